#pragma once
// A guard before an XML document from outside is parsed whole.

#include <QByteArray>

namespace ShallowXml {
// Amazon's XML is a few levels deep: a deeper document is refused before a DOM is built (throws).
void require(const QByteArray &xml, int maxDepth = 256);
} // namespace ShallowXml
