/*
 * Turns the bytes of an answer into text, either through Qt's stateful decoder or through a small
 * table for windows-1252. The constructor picks one of the two for the life of the object, and
 * each call then decodes the next piece. The static decode does the same for a whole body and
 * picks the charset itself.
 */
#include "net/BodyDecoder.h"

#include <QRegularExpression>

BodyDecoder::BodyDecoder(const QString &charset)
{
    const QString c = charset.trimmed().toLower();
    m_cp1252 = c == QLatin1String("windows-1252") || c == QLatin1String("cp1252") || c == QLatin1String("iso-8859-1")
               || c == QLatin1String("latin1");
    if (m_cp1252)
        return;
    if (!c.isEmpty() && c != QLatin1String("utf-8") && c != QLatin1String("utf8"))
        m_decoder = QStringDecoder(c.toLatin1().constData());
    // The decoder is still invalid here for an empty name, for UTF-8 itself and for a name Qt does
    // not know, so all three end as UTF-8.
    if (!m_decoder.isValid())
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
}

QString BodyDecoder::operator()(QByteArrayView bytes)
{
    if (!m_cp1252)
        return m_decoder.decode(bytes);
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (const char ch : bytes) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. Byte 0x80
        // then takes entry 0, the euro sign, while 0xE4 is outside the table and becomes U+00E4
        // directly.
        const auto c = static_cast<unsigned char>(ch);
        *dst++ = (c >= 0x80 && c < 0xA0) ? QChar(high[c - 0x80]) : QChar(char16_t(c));
    }
    return out;
}

QString BodyDecoder::charsetOf(const QString &contentType)
{
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9_.:-]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QString name = charsetRe.match(contentType).captured(1).toLower();
    // Java's name, as Amazon's SP-API documents give it for the EU's flat files
    return name == QLatin1String("cp1252") ? QStringLiteral("windows-1252") : name;
}

QString BodyDecoder::decode(const QByteArray &body, const QString &contentType)
{
    const QString charset = BodyDecoder::charsetOf(contentType);
    if (charset.isEmpty()) {
        // No charset named: UTF-8 when the bytes are valid UTF-8, else what EU flat files are.
        BodyDecoder utf8(QStringLiteral("utf-8"));
        QString text = utf8(body);
        if (!utf8.hasError())
            return text;
        // Reads the body again from its first byte, so no replacement characters from the failed
        // UTF-8 attempt remain.
        return BodyDecoder(QStringLiteral("windows-1252"))(body);
    }
    return BodyDecoder(charset)(body);
}
