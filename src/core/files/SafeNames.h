#pragma once
// File names built from data.

#include <QString>

namespace SafeNames {
// A name from outside (Amazon's data) used as a file name: no path separator, "..", ":" or control character, not
// empty; throws otherwise.
void require(const QString &name);
} // namespace SafeNames
