#pragma once
// A small HTTPS server on loopback for client tests.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QSslServer;
class QSslSocket;

// A small HTTPS/1.1 server on 127.0.0.1 for client tests: canned replies, delays, recorded requests.
class TestHttpsServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // the request-target exactly as sent
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QList<QByteArray> headerLines;         // as sent, in order
        QByteArray body;
    };
    struct Reply
    {
        Reply(int s = 200, QByteArray b = {}) : status(s), body(std::move(b)) {}
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/xml";
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;      // wait before answering
        bool never = false;   // never answer
        qint64 declaredLength = -1; // Content-Length to declare; -1: the body's size
        int trickleMs = 0;    // after the headers, one byte of the body every trickleMs, for as long as asked
    };
    using Handler = std::function<Reply(const Request &)>;

    explicit TestHttpsServer(QObject *parent = nullptr);
    ~TestHttpsServer() override;

    bool start();
    quint16 port() const;
    QString caFile() const { return m_caFile; }
    QString endpoint() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    void setHandler(Handler h) { m_handler = std::move(h); }
    const QList<Request> &requests() const { return m_requests; }

private:
    void onReadable(QSslSocket *socket);
    void answer(QSslSocket *socket, const Reply &reply);

    QSslServer *m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QMap<QSslSocket *, QByteArray> m_buffers;
    QString m_caFile;
    QString m_dir;
};
