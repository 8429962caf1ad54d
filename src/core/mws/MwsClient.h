#pragma once
// The MWS request pipeline: build, sign, send and log one operation of the table.

#include "mws/MwsOperations.h"
#include "mws/MwsSigning.h"
#include "net/HttpTransport.h"

#include <QByteArray>
#include <QDomDocument>
#include <QMap>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class Clock;
class LogBook;
class TDM2;
class TGF;

struct MwsCredentials
{
    QString accessKeyId;
    QString secretKey; // never logged, shown or sent
    QString sellerId;
    QString marketplaceId;
};

// What a caller passes to one operation.
struct MwsCall
{
    QMap<MwsArg, QString> args;
    QStringList items;           // order ids or SKUs, in order
    QByteArray body;             // the feed body exactly as sent
    // Evaluation of an XML answer inside the operation's guard (before its file is encrypted).
    std::function<void(QDomDocument &)> evaluate;
    // The bytes of a successful answer as they arrive (a report's download); the result then holds no body.
    std::function<void(const QByteArray &)> bodySink;
};

struct MwsResult
{
    bool ok = false;
    int status = 0;
    QByteArray body;      // the answer bytes as received
    QString contentType;
    QString text;         // the answer decoded by its declared charset (UTF-8 when none)
    QString savedCopy;    // the encrypted copy written, if any
    QByteArray contentMd5; // the Content-MD5 header of the answer (Base64), empty when none came
};

// The common request pipeline: every MWS operation is built from the operation table, signed with
// signature version 2 and sent as one HTTPS POST; failures are logged and give ok=false.
class MwsClient
{
public:
    static const QByteArray UserAgent; // "nerio/1.0 (Language=C++)"

    MwsClient(const Clock &clock, LogBook &log, TDM2 &dm, TGF &tgf, const QString &tempFolder);

    // Endpoint "scheme://host[:port]"; the port defaults to the scheme's.
    void setEndpoint(const QString &endpoint);
    void setCaCertificates(const QString &pemFile) { m_transport.caCertificatesFile = pemFile; }
    HttpTransport &transport() { return m_transport; }

    bool LoadAmazonSecrets();
    void setCredentials(const MwsCredentials &c) { m_credentials = c; }
    const MwsCredentials &credentials() const { return m_credentials; }
    // When Amazon last answered a request without error; invalid: not since the start.
    const QDateTime &lastAnswered() const { return m_lastAnswered; }

    // Builds the query parameters (with Signature last) and the string to sign, without sending.
    struct Built
    {
        QList<MwsSigning::Param> params;
        QString stringToSign;
        QString queryString;
        QByteArray url;
        QString contentMd5Base64;
    };
    Built build(MwsOp op, const MwsCall &call, const QString &timestamp) const;

    MwsResult execute(MwsOp op, const MwsCall &call = {});

    QDomDocument &XMLDocument1() { return m_doc1; }
    QDomDocument &XMLDocument2() { return m_doc2; }

    // Every header line of a request, in the order sent: all are set here, so that "RawHeaders=" can list
    // exactly what went out (the transport adds none of its own).
    QList<QPair<QByteArray, QByteArray>> requestHeaders(qsizetype bodySize) const;
    // Text feeds: trimmed, CR LF -> LF, UTF-8 without byte-order mark.
    static QByteArray textFeedBody(const QString &text);
    static QString feedOptions(const QString &orderNumber, const QString &invoiceNumber);
    // The answer text decoded by the charset of its Content-Type; when none is named, UTF-8 if the bytes
    // are valid UTF-8, else windows-1252.
    static QString decodeBody(const QByteArray &body, const QString &contentType);
    // MWS answers are a few levels deep: a deeper document is refused before a DOM is built (throws).
    static void requireShallowXml(const QByteArray &xml, int maxDepth = 256);
    // The <Code> of an MWS error answer, and the seller's cause for it (empty: no fault, only "not yet").
    static QString errorCode(const QByteArray &body);
    static QString errorCause(int status, const QByteArray &body, const QString &action);

private:
    QString fill(const char *templ, const MwsCall &call) const;

    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    TGF &m_tgf;
    QString m_temp;
    QString m_scheme = QStringLiteral("https");
    QString m_host = QStringLiteral("mws-eu.amazonservices.com");
    int m_port = 443;
    HttpTransport m_transport;
    MwsCredentials m_credentials;
    QDateTime m_lastAnswered;
    QDomDocument m_doc1;
    QDomDocument m_doc2;
};
