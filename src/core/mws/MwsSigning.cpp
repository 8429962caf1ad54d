/*
 * Builds the text that is signed for an MWS request and computes its signature, an HMAC-SHA256 in
 * Base64. Names and values are joined as given, so they must already be encoded with MyEncodeUrl.
 */
#include "mws/MwsSigning.h"

#include <QMessageAuthenticationCode>

#include <algorithm>

namespace MwsSigning {

// Works on UTF-8 bytes, not characters: "ä" is C3 A4 and becomes "%C3%A4", a space becomes "%20".
QString MyEncodeUrl(const QString &source)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = source.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Unsigned, because a negative char would give a wrong index into the hex digits.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0x0F]);
        }
    }
    return out;
}

// The list is taken by value, so sorting leaves the caller's order alone.
QString stringToSign(const QString &host, const QString &path, QList<Param> params)
{
    // Byte order of the names: upper-case letters before lower-case, ".10" before ".2".
    std::stable_sort(params.begin(), params.end(),
                     [](const Param &a, const Param &b) { return a.first.toUtf8() < b.first.toUtf8(); });
    return QStringLiteral("POST\n") + host + QLatin1Char('\n') + path + QLatin1Char('\n') + queryString(params);
}

// The result can contain "+", "/" and "=", so it needs encoding before it joins a query string.
QString signature(const QByteArray &secret, const QString &text)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), secret, QCryptographicHash::Sha256).toBase64());
}

QString queryString(const QList<Param> &params)
{
    QStringList parts;
    parts.reserve(params.size());
    for (const Param &p : params)
        parts << p.first + QLatin1Char('=') + p.second;
    return parts.join(QLatin1Char('&'));
}

} // namespace MwsSigning
