/*
 * A lock named after the title decides which process is first. A process that loses connects to
 * the first one's local socket, and that connection alone brings the first one forward: the
 * handler emits raiseRequested() without reading what was sent. Lock and server are members, so
 * they last as long as the guard.
 */
#include "shell/SingleInstanceGuard.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

SingleInstanceGuard::SingleInstanceGuard(const QString &title, QObject *parent)
    : QObject(parent), m_title(title)
{
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    m_lock = std::make_unique<Platform::InstanceLock>(m_title);
    if (!m_lock->tryLock()) {
        QLocalSocket socket;
        socket.connectToServer(m_title + QStringLiteral(".instance"));
        // One second at most for the connection and one for the write; acquire() returns false
        // even when nobody answers.
        if (socket.waitForConnected(1000)) {
            socket.write("raise\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        return false;
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = m_title + QStringLiteral(".instance");
    QLocalServer::removeServer(name); // left over by a crashed first instance; we hold the lock
    // If listening fails this process still counts as the first instance, since the lock alone
    // decides that.
    if (m_server->listen(name)) {
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server->nextPendingConnection()) {
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                emit raiseRequested();
            }
        });
    }
    return true;
}
