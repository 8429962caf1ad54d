#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// One blocking HTTPS POST: waits in a local event loop, with a connect and a read time-out.
// A new network access object per request: no connection is reused between operations.
class MwsTransport
{
public:
    struct Response
    {
        int status = 0;               // HTTP status; 0 when no answer came
        QByteArray body;
        QString contentType;
        QString error;                // transport error text when no HTTP answer came
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    int connectTimeoutMs = 5000;
    int readTimeoutMs = 20000;
    QString caCertificatesFile; // PEM trusted in addition to the system CAs

    Response post(const QByteArray &encodedUrl, const QList<QPair<QByteArray, QByteArray>> &headers,
                  const QByteArray &body) const;
};
