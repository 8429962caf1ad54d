/*
 * Runs one HTTP request per call and blocks until it has ended. The three public verbs all lead to
 * send, which starts the request, connects handlers for redirects, size, speed and the body sink,
 * and waits in a local event loop. A handler that gives up records a text and a kind in shared
 * local variables and aborts the reply, which ends the loop. After the loop send turns the outcome
 * into a Response, and cause later words its failure kind for the user. Timers and other events of
 * the calling thread still run during the wait; user input is held back.
 */
#include "net/HttpTransport.h"

#include "files/DiskSpace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaEnum>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {
// Asks the system for the proxy of each address. It is set on a single request's manager, so the
// proxy settings of the rest of the program stay as they are.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return systemProxyForQuery(query); }
};
} // namespace

HttpTransport::Response HttpTransport::post(const QByteArray &encodedUrl,
                                          const QList<QPair<QByteArray, QByteArray>> &headers,
                                          const QByteArray &body) const
{
    return send(Method::Post, encodedUrl, headers, body);
}

HttpTransport::Response HttpTransport::put(const QByteArray &encodedUrl, const QList<QPair<QByteArray, QByteArray>> &headers,
                                         const QByteArray &body) const
{
    return send(Method::Put, encodedUrl, headers, body);
}

HttpTransport::Response HttpTransport::get(const QByteArray &encodedUrl,
                                         const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    return send(Method::Get, encodedUrl, headers, {});
}

HttpTransport::Response HttpTransport::send(Method method, const QByteArray &encodedUrl,
                                          const QList<QPair<QByteArray, QByteArray>> &headers,
                                          const QByteArray &body) const
{
    Response r;
    // Strict mode rejects a malformed address instead of repairing it, so what is sent is what the
    // caller encoded.
    const QUrl url = QUrl::fromEncoded(encodedUrl, QUrl::StrictMode);
    if (!url.isValid()) {
        r.error = QStringLiteral("Ungültige Adresse");
        r.failure = Response::Failure::Other;
        return r;
    }

    QNetworkRequest request(url);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    // Under the user-verified policy Qt holds each redirect until redirectAllowed is emitted,
    // which the handler below does for the same server. The other policy lets Qt follow by itself,
    // but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirectsToOtherHosts ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                                         : QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Ends the request after this long without any bytes moving. An answer that trickles keeps
    // resetting it, which is why the deadline below exists as well.
    request.setTransferTimeout(readTimeoutMs);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caCertificatesFile.isEmpty()) {
        QFile pem(caCertificatesFile);
        if (pem.open(QIODevice::ReadOnly))
            tls.addCaCertificates(QSslCertificate::fromData(pem.readAll(), QSsl::Pem));
    }
    request.setSslConfiguration(tls);

    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    if (systemProxy)
        manager.setProxyFactory(new SystemProxyFactory); // the manager owns it
    QEventLoop loop;
    QNetworkReply *reply = method == Method::Post ? manager.post(request, body)
                           : method == Method::Put ? manager.put(request, body)
                                                   : manager.get(request);
    // 4 << 20 is 4 MiB, the most Qt may hold unread before it stops taking more from the
    // connection.
    if (bodySink) {
        // The network waits while the sink takes what came. Told again once the answer has begun: Qt's HTTP
        // thread ignores a limit that reaches it before its request is under way.
        reply->setReadBufferSize(4 << 20);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { reply->setReadBufferSize(4 << 20); });
    }
    const QString host = url.host();

    QTimer connectTimer;
    QString failure; // set when the program ends the request itself
    // Read only when the failure text is set, so the two must be set together.
    Response::Failure kind = Response::Failure::Other;
    QString sinkCause; // a full volume, from the sink that wrote the answer away
    if (!redirectsToOtherHosts) {
        // Qt repeats the request's headers (and a 307's body) to wherever a redirect points.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl &to) {
            const QUrl target = url.resolved(to);
            if (target.scheme() == url.scheme() && target.host().compare(host, Qt::CaseInsensitive) == 0
                && target.port(443) == url.port(443)) {
                emit reply->redirectAllowed();
                return;
            }
            // The comma puts both assignments under the one condition, so an earlier failure keeps
            // its text and its kind.
            if (failure.isEmpty())
                failure = QStringLiteral("Umleitung zu %1 nicht gefolgt (Zugangsdaten gehen nur an %2)").arg(target.authority(), url.authority()),
                kind = Response::Failure::Redirect;
            reply->abort();
        });
    }
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] {
        failure = QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau");
        kind = Response::Failure::Timeout;
        reply->abort();
    });
    // An https connection reports encrypted first; a plain one has no such signal and is noticed
    // by its upload or its headers.
    auto connected = [&connectTimer] { connectTimer.stop(); };
    QObject::connect(reply, &QNetworkReply::encrypted, &connectTimer, connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &connectTimer, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &connectTimer, connected);
    // A declared size over the cap is refused before its first byte is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        // An answer without a declared length reads as 0 and passes here. The running count in the
        // next handler still holds it to the cap.
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > maxBodyBytes && failure.isEmpty()) {
            failure = QStringLiteral("Antwort zu groß (%1 Bytes angekündigt, höchstens %2)").arg(declared).arg(maxBodyBytes);
            kind = Response::Failure::TooLarge;
            reply->abort();
        }
    });
    QElapsedTimer started;
    started.start();
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 got, qint64 total) {
        // Kept for the deadline check, which has no other view of how much has arrived.
        received = got;
        if (progress)
            progress(got, total);
        if (got > maxBodyBytes && failure.isEmpty()) {
            failure = QStringLiteral("Antwort zu groß (über %1 Bytes)").arg(maxBodyBytes);
            kind = Response::Failure::TooLarge;
            reply->abort();
        }
    });
    // The overall deadline, checked a few times a second.
    QTimer deadline;
    deadline.setInterval(250);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        // With the default values the grace time is 5000 + 20000 = 25000 ms. After 35 s the answer
        // must have brought 10000 * 32768 / 1000 = 327680 bytes, or it is cut off. Bytes that came
        // during the grace time count too, so a fast start gives some reserve.
        const qint64 grace = qint64(connectTimeoutMs) + readTimeoutMs;
        const qint64 elapsed = started.elapsed();
        if (elapsed > grace && received < (elapsed - grace) * minBytesPerSecond / 1000 && failure.isEmpty()) {
            failure = QStringLiteral("Zeitüberschreitung: %1 Bytes in %2 s").arg(received).arg(elapsed / 1000);
            kind = Response::Failure::Timeout;
            reply->abort();
        }
    });
    // Hands the waiting bytes to the body sink. False means they were not its business: no sink is
    // set, the request has already failed, or the status is not 200, so an error page ends in the
    // body. True means the sink was in charge, even if it threw.
    auto sink = [&]() {
        if (!bodySink || !failure.isEmpty() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return false;
        try {
            const QByteArray bytes = reply->readAll();
            if (!bytes.isEmpty())
                bodySink(bytes);
        } catch (const std::exception &e) {
            // The exception must stop here, since Qt does not support exceptions passing through
            // its event loop. The failure is recorded before the abort, so a signal raised by the
            // abort finds it and does not call the sink again.
            failure = QString::fromUtf8(e.what());
            kind = Response::Failure::Sink;
            sinkCause = DiskSpace::causeOf(e);
            reply->abort();
        }
        return true;
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, [&] { sink(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connectTimer.start(connectTimeoutMs);
    deadline.start();
    // If the reply has finished before this point its signal is gone, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The last bytes may still be buffered after the final readyRead, so the sink is called once
    // more; if it declines, they become the body. This call can itself set a failure, so the check
    // of the failure text has to come after it.
    if (reply->isOpen() && failure.isEmpty() && !sink())
        r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    r.headers = reply->rawHeaderPairs();
    // The program's own reason goes first: its abort also leaves the reply as cancelled, which the
    // next branch would report as a time-out.
    if (!failure.isEmpty()) {
        r.error = failure + QStringLiteral(" (") + host + QLatin1Char(')');
        r.failure = kind;
        r.sinkCause = sinkCause;
    } else if ((reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ProxyConnectionRefusedError)
             || reply->error() == QNetworkReply::ProtocolFailure || reply->error() == QNetworkReply::ProtocolUnknownError)
        // The connection failed or broke, or the answer's transfer encoding did not decode: a partial answer
        // is no answer. Qt's own text names the whole
        // address, signature included: only the kind of error and the host are told.
    {
        r.error = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()))
                  + QStringLiteral(" (") + host + QLatin1Char(')');
        // the transfer time-out ends the reply as "cancelled"
        const QNetworkReply::NetworkError e = reply->error();
        // Qt numbers its connection errors up to UnknownNetworkError, so HostNotFoundError gives
        // Unreachable, while ProtocolFailure lies above and gives Other. The two time-out codes
        // are in the lower range and must be tested first.
        r.failure = e == QNetworkReply::TimeoutError || e == QNetworkReply::OperationCanceledError ? Response::Failure::Timeout
                    : e <= QNetworkReply::UnknownNetworkError ? Response::Failure::Unreachable
                                                              : Response::Failure::Other;
    } else if (r.status == 0) {
        // Proxy errors are outside the range tested above, so one that came without an HTTP status
        // ends here.
        r.error = QStringLiteral("Keine Antwort (") + host + QLatin1Char(')');
        r.failure = Response::Failure::Unreachable;
    }
    // Deleting the reply drops the handlers while the local variables they refer to still exist.
    // It also has to precede the end of the manager, which is the reply's parent.
    delete reply;
    return r;
}

// Depends on the failure kind alone. An answer with status 503 has kind None and gives an empty
// text, so the caller has to check the status separately.
QString HttpTransport::cause(const Response &r, const QString &service) const
{
    switch (r.failure) {
    case Response::Failure::None:
        return {};
    case Response::Failure::Timeout:
        return service + QStringLiteral(" antwortet nicht (Zeitüberschreitung nach %1 s) — Netzwerk prüfen").arg(readTimeoutMs / 1000);
    case Response::Failure::Unreachable:
        return service + QStringLiteral(" nicht erreichbar — Netzwerkeinstellungen prüfen");
    case Response::Failure::Redirect:
        return service + QStringLiteral(" leitet auf einen anderen Server um: nicht gefolgt, die Zugangsdaten bleiben geschützt");
    case Response::Failure::TooLarge:
        return service + QStringLiteral(" schickt eine Antwort über der Größengrenze: nicht angenommen");
    case Response::Failure::Sink:
        // A sink failure without a cause of its own gets the general text at the end, with the
        // exception's message in it.
        if (!r.sinkCause.isEmpty())
            return r.sinkCause;
        break;
    case Response::Failure::Other:
        break;
    }
    // At most 160 characters of the technical text are shown.
    return service + QStringLiteral(" nicht erreichbar: ") + r.error.left(160);
}
