#pragma once
// One blocking HTTPS request with a deadline, a body cap and verified TLS.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

// One blocking HTTPS request (POST, or GET for the service host): waits in a local event loop, with a connect and a read time-out, an overall
// deadline and a cap on the body's size. A new network access object per request: no connection is reused
// between operations. Error texts name the host, never the address with its query (it holds the signature).
//
// The deadline: once connect + read time-out have passed, the answer must keep an average of at least
// minBytesPerSecond since then (a full listings report of several hundred MB gets its time, an answer that
// trickles a byte every few seconds is cut off after the first 25 s).
class HttpTransport
{
public:
    struct Response
    {
        int status = 0;               // HTTP status; 0 when no answer came
        QByteArray body;
        QString contentType;
        QString error;                // transport error text when no HTTP answer came
        // What kind of failure the error is, for the seller's cause (the text is for the log).
        enum class Failure { None, Timeout, Unreachable, Redirect, TooLarge, Sink, Other } failure = Failure::None;
        QString sinkCause; // the seller's cause a body sink gave (a full volume)
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // The seller's German cause for a failed request to a service ("Amazon"): empty when an answer came.
    QString cause(const Response &r, const QString &service) const;

    int connectTimeoutMs = 5000;
    int readTimeoutMs = 20000;
    qint64 minBytesPerSecond = 32 * 1024;
    qint64 maxBodyBytes = 768LL * 1024 * 1024; // larger than any real report, small enough to hold
    QString caCertificatesFile; // PEM trusted in addition to the system CAs
    bool systemProxy = false;   // use the system's proxy settings (MWS requests go direct)
    // False for requests that carry a secret in a header or the body (an access token, LWA credentials): a
    // redirect to another host (or port, or scheme) is not followed and the request fails.
    bool redirectsToOtherHosts = true;
    // Bytes received so far and the declared total (-1 when unknown), while the answer arrives.
    std::function<void(qint64 received, qint64 total)> progress;
    // When set, the bytes of a status-200 answer go here as they arrive instead of into the body (a report
    // of hundreds of MB is never held). What it throws fails the request.
    std::function<void(const QByteArray &)> bodySink;

    Response post(const QByteArray &encodedUrl, const QList<QPair<QByteArray, QByteArray>> &headers,
                  const QByteArray &body) const;
    Response get(const QByteArray &encodedUrl, const QList<QPair<QByteArray, QByteArray>> &headers) const;
    // An upload to a pre-signed URL (SP-API feed documents).
    Response put(const QByteArray &encodedUrl, const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body) const;

private:
    enum class Method { Get, Post, Put };
    Response send(Method method, const QByteArray &encodedUrl, const QList<QPair<QByteArray, QByteArray>> &headers,
                  const QByteArray &body) const;
};
