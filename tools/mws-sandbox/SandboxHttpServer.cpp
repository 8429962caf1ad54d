/*
 * Turns each HTTP request into an MwsSandbox::Request, lets the sandbox answer it and writes the
 * reply to the socket as HTTP/1.1 text. handleRequest and missingHandler both end in write, which
 * closes the connection, so a connection carries one answer.
 */
#include "SandboxHttpServer.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// Only a reference is kept, so the sandbox must outlive the server.
SandboxHttpServer::SandboxHttpServer(MwsSandbox &sandbox, QObject *parent)
    : QAbstractHttpServer(parent), m_sandbox(sandbox)
{
}

bool SandboxHttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    MwsSandbox::Request r;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: r.method = "GET"; break;
    case QHttpServerRequest::Method::Post: r.method = "POST"; break;
    case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
    default: r.method = "OTHER"; break;
    }
    const QUrl url = request.url();
    r.path = url.path(QUrl::FullyEncoded).toUtf8();
    r.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    for (const auto &h : request.headers())
        r.headers.insert(h.first.toLower(), h.second);
    r.body = request.body();
    r.fromLoopback = socket->peerAddress().isLoopback();

    const MwsSandbox::Reply reply = m_sandbox.handle(r);
    if (reply.delayMs > 0) {
        // The client may hang up during the delay. QPointer becomes null when the socket is
        // deleted, and the reply is then dropped. The reply itself is captured by value, as the
        // local one is gone when the timer fires.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [guard, reply] {
            if (guard)
                write(guard, reply);
        });
    } else {
        write(socket, reply);
    }
    // Also true while a delayed reply is still pending: false would make the base class call
    // missingHandler.
    return true;
}

void SandboxHttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    MwsSandbox::Reply r;
    r.status = 404;
    r.contentType = "text/plain";
    r.body = "not found\n";
    write(socket, r);
}

void SandboxHttpServer::write(QTcpSocket *socket, const MwsSandbox::Reply &reply)
{
    static const QMap<int, QByteArray> reasons{{200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"},
                                               {403, "Forbidden"}, {404, "Not Found"}, {500, "Internal Server Error"},
                                               {503, "Service Unavailable"}};
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasons.value(reply.status, "Error") + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    // The full size is announced even when truncate sends half: a body of 1000 bytes announces
    // 1000 and sends 500, so the client sees it break off.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.truncate ? reply.body.left(reply.body.size() / 2) : reply.body;
    socket->write(out);
    socket->flush();
    socket->disconnectFromHost();
}
