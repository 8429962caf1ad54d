#pragma once
// The sandbox served over HTTPS on loopback.

#include "MwsSandbox.h"

#include <QAbstractHttpServer>

// Serves the sandbox over HTTPS on loopback; writes each reply itself, so delays and truncated
// bodies can be injected.
class SandboxHttpServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit SandboxHttpServer(MwsSandbox &sandbox, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    static void write(QTcpSocket *socket, const MwsSandbox::Reply &reply);
    MwsSandbox &m_sandbox;
};
