#include "formats/ShallowXml.h"

#include <QString>
#include <QXmlStreamReader>

#include <stdexcept>

void ShallowXml::require(const QByteArray &xml, int maxDepth)
{
    // Qt's DOM parser takes quadratic time on deep nesting: count the depth with a streaming reader first.
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType t = reader.readNext();
        if (t == QXmlStreamReader::StartElement && ++depth > maxDepth)
            throw std::runtime_error(QStringLiteral("XML zu tief verschachtelt (über %1 Ebenen)").arg(maxDepth).toStdString());
        if (t == QXmlStreamReader::EndElement)
            --depth;
    }
}
