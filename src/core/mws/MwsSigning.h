#pragma once
// Signature version 2 of MWS.

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Signature version 2 of MWS: percent-encoding, string to sign and HMAC-SHA256.
namespace MwsSigning {

// A, Z, a-z, 0-9, "-", "_", ".", "~" stay; everything else as %XX of its UTF-8 bytes, upper-case hex.
QString MyEncodeUrl(const QString &source);

// name and value as they stand in the query string (the value already encoded where it is encoded).
using Param = std::pair<QString, QString>;

// "POST\n" host "\n" path "\n" pairs sorted by the byte order of their names, joined by "&".
QString stringToSign(const QString &host, const QString &path, QList<Param> params);
// Base64 of HMAC-SHA256 over the UTF-8 bytes of the text, keyed with the bytes of the secret.
QString signature(const QByteArray &secret, const QString &stringToSign);
QString queryString(const QList<Param> &params);

} // namespace MwsSigning
