/*
 * Accepts TCP connections on a loopback port the system picks and answers TDS packets with fixed
 * bytes. One thread polls the listening socket and starts a further thread per connection, which
 * reads packet after packet until the client closes or the stop flag is set. Logins and unanswered
 * requests are counted in atomics, so another thread can read them meanwhile. On destruction the
 * flag is raised first, and the accepting thread joins its clients before it ends.
 */
#include "SilentTdsServer.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {
// Fills buf with exactly n bytes, or returns false on end of stream, read error or stop. Each poll
// waits 100 ms at most, so an idle connection still notices the flag. n = 0 succeeds at once, as a
// packet without body needs.
bool readAll(int fd, char *buf, size_t n, const std::atomic<bool> &stop)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (stop.load())
            return false;
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

void sendPacket(int fd, const QByteArray &payload)
{
    QByteArray p;
    // The length counts its own 8 header bytes and goes out high byte first: a 13-byte DONE gives
    // 21, sent as 00 15.
    const int len = 8 + int(payload.size());
    p.append(char(0x04)).append(char(0x01)).append(char(len >> 8)).append(char(len & 0xFF));
    p.append(char(0)).append(char(0)).append(char(1)).append(char(0));
    p.append(payload);
    (void)::write(fd, p.constData(), size_t(p.size()));
}

// Low byte first, unlike the length in the packet header: 258 gives 02 01.
QByteArray le16(int v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char((v >> 8) & 0xFF)); }

QByteArray done()
{
    QByteArray d(1, char(0xFD));
    d += le16(0) + le16(0) + QByteArray(8, '\0');
    return d;
}
} // namespace

SilentTdsServer::SilentTdsServer(const QString &silentMarker) : m_marker(silentMarker)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listen, 8);
    // The address was bound with port 0, so the real port is known only from getsockname().
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

SilentTdsServer::~SilentTdsServer()
{
    // Flag, join, close, in this order: the thread polls the socket until it has ended.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

void SilentTdsServer::run()
{
    std::vector<std::thread> clients;
    while (!m_stop.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const int c = ::accept(m_listen, nullptr, nullptr);
        if (c >= 0)
            clients.emplace_back([this, c] { serve(c); });
    }
    for (std::thread &t : clients)
        t.join();
}

void SilentTdsServer::serve(int client)
{
    char header[8];
    while (readAll(client, header, 8, m_stop)) {
        const int length = (uchar(header[2]) << 8) | uchar(header[3]);
        // A length below 8 would give a negative size without qMax.
        QByteArray body(qMax(0, length - 8), '\0');
        if (!readAll(client, body.data(), size_t(body.size()), m_stop))
            break;
        const uchar type = uchar(header[0]);
        if (type == 0x12) { // pre-login: version, no encryption
            sendPacket(client, QByteArray::fromHex("00000b0006" "0100110001" "ff" "0f0007d00000" "02"));
        } else if (type == 0x10) { // login: acknowledged
            const QByteArray name = QByteArray::fromHex("4e00650072006900"); // "Neri" in UCS-2
            QByteArray ack(1, char(0x01));
            ack += QByteArray::fromHex("74000004");
            ack += char(4) + name + QByteArray::fromHex("0f0007d0");
            QByteArray token(1, char(0xAD));
            token += le16(int(ack.size())) + ack;
            ++m_logins; // counted before the answer: the client may go on at once
            sendPacket(client, token + done());
        } else if (type == 0x01 || type == 0x03 || type == 0x0E) { // SQL batch, RPC, transaction request
            // The statement text travels as UTF-16LE in batches and in the parameters of an RPC.
            const QByteArray marker(reinterpret_cast<const char *>(m_marker.utf16()), m_marker.size() * 2);
            if (body.contains(marker))
                ++m_silent; // never answered
            else
                sendPacket(client, done());
        }
        // attention (0x06) and anything else: no answer
    }
    ::close(client);
}
