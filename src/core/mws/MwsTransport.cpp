/*
 * Sends one POST and blocks the caller until the answer is complete, has broken off or has timed
 * out. The request starts first, then the reply's signals are tied to a local event loop that runs
 * until the reply finishes, and after that the reply is read into the Response. A failure comes
 * back as text in the error field, while an HTTP status such as 503 counts as an answer and leaves
 * that field empty.
 */
#include "mws/MwsTransport.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

MwsTransport::Response MwsTransport::post(const QByteArray &encodedUrl,
                                          const QList<QPair<QByteArray, QByteArray>> &headers,
                                          const QByteArray &body) const
{
    Response r;
    const QUrl url = QUrl::fromEncoded(encodedUrl, QUrl::StrictMode);
    if (!url.isValid()) {
        r.error = QStringLiteral("Ungültige Adresse: ") + url.errorString();
        return r;
    }

    QNetworkRequest request(url);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // This limit restarts whenever bytes move, so it bounds a silence and not the whole transfer.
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
    QEventLoop loop;
    QNetworkReply *reply = manager.post(request, body);

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    bool connectTimedOut = false;
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] {
        connectTimedOut = true;
        reply->abort();
    });
    // Whichever sign of a working connection comes first stops the connect timer. From then on the
    // transfer time-out alone limits the wait.
    auto connected = [&connectTimer] { connectTimer.stop(); };
    QObject::connect(reply, &QNetworkReply::encrypted, &connectTimer, connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &connectTimer, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &connectTimer, connected);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connectTimer.start(connectTimeoutMs);
    // A reply that has already finished sends no further signal, so entering the loop then would
    // wait forever.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    r.headers = reply->rawHeaderPairs();
    if (connectTimedOut)
        r.error = QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau");
    else if (reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ProxyConnectionRefusedError)
        r.error = reply->errorString(); // the connection failed or broke: a partial answer is no answer
    else if (r.status == 0)
        r.error = QStringLiteral("Keine Antwort");
    // Deleted while the timer and the flag still exist, because the handlers refer to both.
    delete reply;
    return r;
}
