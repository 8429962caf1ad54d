/*
 * Turns an entry of the operation table into a signed HTTP request, posts it and processes the
 * answer. Credentials and endpoint must be set first, since build() signs with whatever the
 * members hold. execute() runs the whole path: build(), the transport, then decoding, parsing,
 * saving, evaluating and encrypting as the table entry demands. The parsed answer stays in one of
 * two shared documents until a later operation using the same one clears it. HTTP errors and
 * standard exceptions during a request end in the log and in a result with ok=false.
 */
#include "mws/MwsClient.h"

#include "files/DiskSpace.h"
#include "shell/LogCauses.h"
#include "files/SafeNames.h"
#include "formats/ShallowXml.h"

#include "account/AmazonSettings.h"
#include "net/BodyDecoder.h"

#include "shell/Progress.h"

#include "formats/AmazonDates.h"
#include "files/TGF.h"
#include "shell/Clock.h"
#include "shell/Diagnostics.h"
#include "shell/LogBook.h"
#include "shell/SafeFile.h"
#include "storage/TDM2.h"
#include "storage/TableDefinitions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSqlRecord>
#include <QUrl>
#include <QXmlStreamReader>

#include <exception>
#include <stdexcept>

using MwsSigning::MyEncodeUrl;

const QByteArray MwsClient::UserAgent = QByteArrayLiteral("nerio/1.0 (Language=C++)");

MwsClient::MwsClient(const Clock &clock, LogBook &log, TDM2 &dm, TGF &tgf, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_dm(dm), m_tgf(tgf), m_temp(tempFolder)
{
}

// Takes only scheme, host and port; a path in the endpoint is ignored. Text without a host part,
// such as "example.com" with no "//" before it, changes nothing and the former endpoint stays in
// force.
void MwsClient::setEndpoint(const QString &endpoint)
{
    const QUrl url(endpoint.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return;
    m_scheme = url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme().toLower();
    m_host = url.host();
    m_port = url.port(m_scheme == QLatin1String("http") ? 80 : 443);
}

// Gives true only when all four values are filled. An incomplete row still replaces the current
// credentials, whereas a failed read leaves them as they were; both give false and no exception
// derived from std::exception gets out.
bool MwsClient::LoadAmazonSecrets()
{
    try {
        const QVariantMap row = AmazonSettings(m_dm).firstRowComplete();
        MwsCredentials c;
        c.accessKeyId = row.value(QStringLiteral("accessKeyID")).toString();
        c.secretKey = row.value(QStringLiteral("secretAccessKey")).toString();
        c.sellerId = row.value(QStringLiteral("merchantID")).toString();
        c.marketplaceId = row.value(QStringLiteral("marketplaceID")).toString();
        m_credentials = c;
        const bool complete = !c.accessKeyId.isEmpty() && !c.secretKey.isEmpty() && !c.sellerId.isEmpty()
                              && !c.marketplaceId.isEmpty();
        if (!complete) // which ones are missing, never their values
            qCInfo(lcMws) << "credentials incomplete: accessKeyID" << !c.accessKeyId.isEmpty() << "secretAccessKey"
                          << !c.secretKey.isEmpty() << "merchantID" << !c.sellerId.isEmpty() << "marketplaceID"
                          << !c.marketplaceId.isEmpty();
        return complete;
    } catch (const std::exception &e) {
        qCInfo(lcMws) << "credentials not readable:" << e.what();
        return false;
    }
}

// Serves both log lines and file names. A placeholder is an argument's name in braces, as in
// "{ReportID}"; one whose argument the caller did not pass stays in the text as it is.
QString MwsClient::fill(const char *templ, const MwsCall &call) const
{
    QString s = QString::fromUtf8(templ);
    for (auto it = call.args.begin(); it != call.args.end(); ++it)
        s.replace(QLatin1Char('{') + mwsArgName(it.key()) + QLatin1Char('}'), LogBook::escaped(it.value()));
    return s;
}

QString MwsClient::feedOptions(const QString &orderNumber, const QString &invoiceNumber)
{
    return QStringLiteral("metadata:orderid=") + orderNumber + QStringLiteral(";metadata:invoicenumber=")
           + invoiceNumber + QStringLiteral(";metadata:documenttype=Invoice");
}

// The MD5 in build() is taken from the body as passed, so a text has to go through here before it
// is put into MwsCall::body, not afterwards.
QByteArray MwsClient::textFeedBody(const QString &text)
{
    static const QRegularExpression edges(QStringLiteral("^[\\s\\x00-\\x1f\\x7f]+|[\\s\\x00-\\x1f\\x7f]+$"));
    QString t = text;
    // The byte-order mark is not white space for the expression. Left in front, it would keep the
    // blanks behind it from being trimmed.
    if (t.startsWith(QChar(0xFEFF)))
        t.remove(0, 1);
    t.remove(edges);
    // The pair goes first: replacing single CRs before it would turn one CR LF into two line
    // feeds. "a\r\nb\rc" becomes "a\nb\nc".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.toUtf8();
}

QString MwsClient::decodeBody(const QByteArray &body, const QString &contentType)
{
    return BodyDecoder::decode(body, contentType);
}

void MwsClient::requireShallowXml(const QByteArray &xml, int maxDepth)
{
    ShallowXml::require(xml, maxDepth);
}

QList<QPair<QByteArray, QByteArray>> MwsClient::requestHeaders(qsizetype bodySize) const
{
    // The port appears in Host only when it is not the scheme's usual one: https on 443 gives the
    // bare host, https on 8443 gives "host:8443".
    const bool defaultPort = m_port == (m_scheme == QLatin1String("http") ? 80 : 443);
    const QByteArray host = (defaultPort ? m_host : m_host + QLatin1Char(':') + QString::number(m_port)).toUtf8();
    return {{"Host", host},
            {"Accept", "text/plain, */*"},
            {"Accept-Language", "de-DE"},
            {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
            {"User-Agent", UserAgent},
            {"x-amazon-user-agent", UserAgent},
            {"Content-Length", QByteArray::number(bodySize)},
            {"Connection", "Keep-Alive"},
            {"Accept-Encoding", "identity"}};
}

// Uses the credentials and endpoint as they are now. The timestamp comes from the caller, but a
// DayAgo parameter still reads the clock, so two calls with equal arguments can differ there.
MwsClient::Built MwsClient::build(MwsOp op, const MwsCall &call, const QString &timestamp) const
{
    const MwsOperationDef &def = MwsOperations::get(op);
    Built b;
    // The string to sign carries the access key encoded; the query string carries it raw.
    QList<MwsSigning::Param> signing;
    auto add = [&b, &signing](const QString &name, const QString &value, const QString &signedValue) {
        b.params.append({name, value});
        signing.append({name, signedValue});
    };
    // Every parameter of the loop below goes through here, so the text that is signed and the text
    // that is sent are the same.
    auto plain = [&add](const QString &name, const QString &value) { add(name, value, value); };
    // Hashes the very bytes that execute() posts. Where the table asks for ContentMD5, the
    // signature thereby covers the body too. The 16 raw bytes give 24 Base64 characters, which may
    // include "+", "/" and "=" and so need encoding as a parameter.
    const QByteArray md5 = QCryptographicHash::hash(call.body, QCryptographicHash::Md5);
    b.contentMd5Base64 = QString::fromLatin1(md5.toBase64());

    for (const MwsParam &p : def.params) {
        const QString name = QString::fromUtf8(p.name);
        const QString value = QString::fromUtf8(p.value);
        switch (p.kind) {
        // Every value from outside is percent-encoded the way the signature encodes it: for the usual
        // letters, digits, "-" and "_" that changes nothing, and an id with a blank or "&" stays one value.
        case MwsParam::AccessKey: plain(QStringLiteral("AWSAccessKeyId"), MyEncodeUrl(m_credentials.accessKeyId)); break;
        case MwsParam::Literal: plain(name, value); break;
        case MwsParam::SellerId: plain(QStringLiteral("SellerId"), MyEncodeUrl(m_credentials.sellerId)); break;
        case MwsParam::Merchant: plain(QStringLiteral("Merchant"), MyEncodeUrl(m_credentials.sellerId)); break;
        case MwsParam::Marketplace: plain(name, MyEncodeUrl(m_credentials.marketplaceId)); break;
        case MwsParam::SignatureMethod: plain(QStringLiteral("SignatureMethod"), QStringLiteral("HmacSHA256")); break;
        case MwsParam::SignatureVersion: plain(QStringLiteral("SignatureVersion"), QStringLiteral("2")); break;
        case MwsParam::Timestamp: plain(QStringLiteral("Timestamp"), MyEncodeUrl(timestamp)); break;
        case MwsParam::Version: plain(QStringLiteral("Version"), QString::fromUtf8(def.version)); break;
        case MwsParam::Arg: plain(name, MyEncodeUrl(call.args.value(p.arg))); break;
        case MwsParam::DayAgo:
            plain(name, MyEncodeUrl(AmazonDates::DateTimeToAmazonDate(m_clock.dayAgo())));
            break;
        case MwsParam::ContentMD5: plain(QStringLiteral("ContentMD5Value"), MyEncodeUrl(b.contentMd5Base64)); break;
        case MwsParam::FeedOptions:
            plain(QStringLiteral("FeedOptions"),
                  MyEncodeUrl(feedOptions(call.args.value(MwsArg::FeedOrderNumber),
                                          call.args.value(MwsArg::FeedRechnungsnummer))));
            break;
        case MwsParam::Items: {
            int n = 0;
            for (const QString &item : call.items) {
                // Empty items take no number, so the sequence has no gaps: "A", "", "B" under
                // "AmazonOrderId.Id." become AmazonOrderId.Id.1=A and AmazonOrderId.Id.2=B.
                if (item.isEmpty())
                    continue;
                ++n;
                plain(name + QString::number(n), MyEncodeUrl(item));
            }
            break;
        }
        }
    }
    // The signature covers everything collected so far and cannot cover itself, so it is appended
    // only after the string to sign is made. A parameter added below this line would be sent
    // unsigned.
    b.stringToSign = MwsSigning::stringToSign(m_host, QString::fromUtf8(def.path), signing);
    const QString signature = MyEncodeUrl(MwsSigning::signature(m_credentials.secretKey.toUtf8(), b.stringToSign));
    b.params.append({QStringLiteral("Signature"), signature});
    b.queryString = MwsSigning::queryString(b.params);
    b.url = (m_scheme + QStringLiteral("://") + m_host + QLatin1Char(':') + QString::number(m_port)
             + QString::fromUtf8(def.path) + QLatin1Char('?') + b.queryString)
                .toUtf8();
    return b;
}

// Callers must look at ok, not wait for an exception: it becomes true only after every step has
// succeeded, the evaluation included. On an HTTP error status and body are still filled, which
// lets a caller tell throttling from a refusal.
MwsResult MwsClient::execute(MwsOp op, const MwsCall &call)
{
    // Stands outside the try block, so an operation missing from the table reaches the caller as
    // an exception instead of ok=false.
    const MwsOperationDef &def = MwsOperations::get(op);
    MwsResult result;
    QString saved;
    QString cause; // the seller's cause when the request fails, for the status line
    try {
        if (def.saveAs) {
            // Names built from Amazon's data never leave the temp folder.
            for (auto it = call.args.begin(); it != call.args.end(); ++it)
                if (QString::fromUtf8(def.saveAs).contains(QLatin1Char('{') + mwsArgName(it.key()) + QLatin1Char('}')))
                    SafeNames::require(it.value());
            saved = m_temp + fill(def.saveAs, call);
        }

        const Built b = build(op, call, AmazonDates::GetTimeStamp(m_clock));
        // Logged before the request goes out, so the entries exist even when sending fails. The
        // first two are the same MD5, once in hex and once in Base64.
        if (def.logDigest) {
            m_log.writelogentry(QString::fromLatin1(QCryptographicHash::hash(call.body, QCryptographicHash::Md5).toHex()));
            m_log.writelogentry(b.contentMd5Base64);
            m_log.writeBlock(b.stringToSign);
        }
        if (def.before)
            m_log.writelogentry(fill(def.before, call));

        const QList<QPair<QByteArray, QByteArray>> headers = requestHeaders(call.body.size());
        // A report may be hundreds of MB: its download shows how far it is (the request's own loop
        // repaints the window).
        std::optional<Progress::Scope> progress;
        if (op == MwsOp::GetReport)
            progress.emplace(QStringLiteral("Download ") + call.args.value(MwsArg::ReportID), -1, Progress::Unit::Bytes, false);
        m_transport.progress = [&progress](qint64 got, qint64 total) {
            if (progress)
                progress->at(got, total);
        };
        m_transport.bodySink = call.bodySink;
        // The transport outlives this call, while the callback refers to the local progress. The
        // destructor clears both callbacks on each way out, exceptions included. Being declared
        // after progress, reset is destroyed before it, so the callback never refers to a dead
        // object.
        struct Reset
        {
            HttpTransport &t;
            ~Reset() { t.progress = nullptr, t.bodySink = nullptr; }
        } reset{m_transport};
        const HttpTransport::Response response = m_transport.post(b.url, headers, call.body);
        result.status = response.status;
        result.body = response.body;
        result.contentType = response.contentType;
        // Header names are case-insensitive in HTTP, so "content-md5" counts as well. If the
        // header comes more than once, the last one wins.
        for (const auto &h : response.headers)
            if (h.first.compare("Content-MD5", Qt::CaseInsensitive) == 0)
                result.contentMd5 = h.second.trimmed();
        // No usable HTTP answer came. The cause is kept outside the try block because the
        // exception carries only the technical text, and the handler below logs both.
        if (!response.error.isEmpty()) {
            cause = m_transport.cause(response, QStringLiteral("Amazon"));
            throw std::runtime_error(QString(QString::fromLatin1(def.action) + QStringLiteral(": ") + response.error).toStdString());
        }
        // An error answer is returned, not thrown: it is neither decoded, parsed nor saved, and
        // m_lastAnswered does not move.
        if (response.status >= 400) {
            if (def.rawHeaders) {
                QStringList lines;
                for (const auto &h : headers)
                    lines << QString::fromLatin1(h.first) + QStringLiteral(": ") + QString::fromLatin1(h.second);
                m_log.writeBlock(QStringLiteral("RawHeaders=\r\n") + lines.join(QStringLiteral("\r\n")));
            }
            QString body = QString::fromUtf8(response.body);
            body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            m_log.writeBlock(QStringLiteral("Protocol Exception:\r\n") + body);
            // An empty cause stands for a feed result that is not ready yet; the answer is in the
            // log by then, but no fault is reported.
            if (const QString c = errorCause(response.status, response.body, QString::fromLatin1(def.action)); !c.isEmpty())
                m_log.reportFault(c);
            return result;
        }
        result.text = decodeBody(response.body, response.contentType);

        if (def.document != 0) {
            QDomDocument &doc = def.document == 2 ? m_doc2 : m_doc1;
            // Cleared before the checks, so that after a rejected answer nobody reads the previous
            // operation's data from the shared document.
            doc.clear();
            QString parseError;
            int errorLine = 0;
            requireShallowXml(response.body);
            if (!doc.setContent(response.body, &parseError, &errorLine))
                throw std::runtime_error(
                    QStringLiteral("Ungültiges XML (Zeile %1): %2").arg(errorLine).arg(parseError).toStdString());
            if (!saved.isEmpty()) {
                SafeFile file(saved);
                // Comparing the written length catches a short write; commit() comes last, so only
                // a completely written file is committed.
                if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size()
                    || !file.commit()) {
                    // Comes first so that a full disk can be reported as such; the general message
                    // follows only if this call returns.
                    DiskSpace::throwIfFull(saved);
                    throw std::runtime_error("Datei kann nicht geschrieben werden: " + saved.toStdString() + " ("
                                             + file.errorString().toStdString() + ")");
                }
                // Entries with encryptAfterEvaluation wait until evaluate has returned or thrown;
                // the others are encrypted at once, before the evaluation starts.
                if (!def.encryptAfterEvaluation)
                    result.savedCopy = m_tgf.dateiverschluesseln(saved);
            }
            try {
                if (call.evaluate)
                    call.evaluate(doc);
            } catch (...) {
                // An answer with buyers' names and addresses never stays in plain form, evaluated or not.
                if (!saved.isEmpty() && def.encryptAfterEvaluation)
                    result.savedCopy = m_tgf.dateiverschluesseln(saved);
                // Passed on to the outer handler, which logs the failure and gives ok=false
                // although Amazon answered properly.
                throw;
            }
            if (!saved.isEmpty() && def.encryptAfterEvaluation)
                result.savedCopy = m_tgf.dateiverschluesseln(saved);
        }
        if (def.logAnswer)
            m_log.writeBlock(result.text);
        if (def.after)
            m_log.writelogentry(fill(def.after, call));
        result.ok = true;
        m_lastAnswered = m_clock.now();
    } catch (const std::exception &e) {
        // The transport's cause has priority, then a full disk. With neither, the text becomes an
        // ordinary log entry instead of a fault.
        if (cause.isEmpty())
            cause = DiskSpace::causeOf(e);
        if (cause.isEmpty())
            m_log.writelogentry(QStringLiteral("Unknown Exception: ") + QString::fromUtf8(e.what()));
        else
            m_log.writeFault(cause, QStringLiteral("Unknown Exception: ") + QString::fromUtf8(e.what()));
        result.ok = false;
    }
    return result;
}

// Searches the bytes instead of parsing XML, so a damaged or cut-off error answer can still yield
// its code. Without a complete pair of tags the result is empty.
QString MwsClient::errorCode(const QByteArray &body)
{
    const qsizetype start = body.indexOf("<Code>");
    const qsizetype end = start < 0 ? -1 : body.indexOf("</Code>", start);
    // 6 is the length of "<Code>". In "<Code>AccessDenied</Code>" start is 0 and end is 18, which
    // leaves 12 bytes. The limit of 80 bytes keeps a garbled answer from producing an endless
    // code.
    return end < 0 ? QString() : QString::fromUtf8(body.mid(start + 6, qMin<qsizetype>(end - start - 6, 80))).trimmed();
}

// Known codes give fixed causes. An unknown or missing code falls through to the general sentence:
// status 500 for ListOrders gives "Amazon meldet einen Fehler (HTTP 500 bei ListOrders)".
QString MwsClient::errorCause(int status, const QByteArray &body, const QString &action)
{
    const QString code = errorCode(body);
    if (code == QLatin1String("InvalidAccessKeyId"))
        return LogCause::UnknownAccessKey;
    if (code == QLatin1String("SignatureDoesNotMatch"))
        return LogCause::SignatureMismatch;
    // InvalidParameterValue can concern any parameter, so it counts as missing access only when
    // the message names the seller.
    if (code == QLatin1String("AccessDenied") || code == QLatin1String("Unauthorized")
        || (code == QLatin1String("InvalidParameterValue") && body.contains("Invalid seller")))
        return LogCause::NoAccessForSeller;
    if (code == QLatin1String("RequestThrottled") || code == QLatin1String("QuotaExceeded"))
        return LogCause::ThrottledCause;
    // Amazon's "come back later" for a feed's result is no fault
    if (code == QLatin1String("FeedProcessingResultNotReady"))
        return {};
    return QStringLiteral("Amazon meldet einen Fehler (HTTP %1 bei %2)").arg(status).arg(action);
}
