/*
 * Serves scripted HTTPS replies on loopback from the event loop of the thread it lives in, so that
 * loop must run while a client waits. start() creates a certificate, leaves it as a PEM file for
 * the client to trust and listens. Incoming bytes collect per socket until a request is complete;
 * it is then recorded, given to the handler and answered, and the usual reply ends with the
 * connection closed.
 */
#include "TestHttpsServer.h"

#include <memory>

#include "SelfSignedCertificate.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUuid>

TestHttpsServer::TestHttpsServer(QObject *parent) : QObject(parent), m_server(new QSslServer(this))
{
    m_handler = [](const Request &) { return Reply{}; };
}

TestHttpsServer::~TestHttpsServer()
{
    // An empty path would mean the current directory, which must not be deleted when start() never
    // ran.
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

bool TestHttpsServer::start()
{
    const SelfSignedCertificate cert = SelfSignedCertificate::create();
    m_dir = QDir::temp().filePath(QStringLiteral("https-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(m_dir);
    m_caFile = m_dir + QStringLiteral("/ca.pem");
    QFile f(m_caFile);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(cert.certificatePem);
    f.close();

    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(cert.certificatePem, QSsl::Pem));
    conf.setPrivateKey(QSslKey(cert.privateKeyPem, QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(conf);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
            if (!socket)
                continue;
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            // The map is keyed by address; without this a later socket at the same address would
            // inherit old bytes.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        }
    });
    // Port 0 lets the system pick a free one, so port() and endpoint() are useful only after
    // start() returned true.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpsServer::port() const
{
    return m_server->serverPort();
}

void TestHttpsServer::onReadable(QSslSocket *socket)
{
    QByteArray &buf = m_buffers[socket];
    buf += socket->readAll();
    // TLS may deliver a request in pieces, so an incomplete one stays in the buffer for the next
    // readyRead.
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request r;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            // A repeated header keeps its last value here, while headerLines holds each
            // occurrence.
            r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            r.headerLines << lines[i].trimmed();
        }
    }
    const int length = r.headers.value("content-length", "0").toInt();
    // The 4 is the blank line's "\r\n\r\n": with end 100 and length 20 the request is complete at
    // 124 bytes.
    if (buf.size() < end + 4 + length)
        return;
    r.body = buf.mid(end + 4, length);
    buf.clear();
    m_requests.append(r);
    const Reply reply = m_handler(r);
    if (reply.never)
        return;
    // With the socket as context, the delayed answer is dropped if the client hangs up and the
    // socket is deleted first.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] { answer(socket, reply); });
    else
        answer(socket, reply);
}

void TestHttpsServer::answer(QSslSocket *socket, const Reply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    // A declared length above the body's size makes the reply break off early for the client.
    out += "Content-Length: " + QByteArray::number(reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size()) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.trickleMs > 0) {
        socket->write(out);
        auto *timer = new QTimer(socket);
        // The body is repeated, "abc" going out as a, b, c, a, and so on; the "x" avoids a modulo
        // by zero. The timer belongs to the socket and ends with it, so the client has to give up
        // first.
        const QByteArray body = reply.body.isEmpty() ? QByteArray("x") : reply.body;
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, body, sent] {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(body.mid((*sent)++ % body.size(), 1));
        });
        timer->start(reply.trickleMs);
        return;
    }
    socket->write(out + reply.body);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}
