#pragma once
// The TDS 7.4 packets of the SQL Server stand-in: writing answers, reading requests and their parameters.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sys/socket.h>

#include <atomic>
#include <stdexcept>

namespace TdsWire {
constexpr int kPacket = 4096; // FreeTDS's packet size; every answer is split into packets of it


// Collects an answer's tokens and sends them as TDS packets (type 4) as soon as a packet is full, so a long
// value is never held whole.
class Writer
{
public:
    explicit Writer(int fd) : m_fd(fd) {}
    void put(const QByteArray &b)
    {
        m_buf += b;
        while (m_buf.size() > kPacket - 8) {
            send(m_buf.left(kPacket - 8), false);
            m_buf.remove(0, kPacket - 8);
        }
    }
    void u8(int v) { put(QByteArray(1, char(v))); }
    void u16(int v) { put(le(quint64(v), 2)); }
    void u32(quint32 v) { put(le(v, 4)); }
    void u64(quint64 v) { put(le(v, 8)); }
    void finish() { send(m_buf, true), m_buf.clear(); }
    static QByteArray le(quint64 v, int n)
    {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    }

private:
    void send(const QByteArray &payload, bool last)
    {
        QByteArray p;
        const int len = 8 + int(payload.size());
        p.append(char(0x04)).append(char(last ? 0x01 : 0x00)).append(char(len >> 8)).append(char(len & 0xFF));
        p.append(char(0)).append(char(0)).append(char(1)).append(char(0));
        p.append(payload);
        const char *d = p.constData();
        qsizetype left = p.size();
        while (left > 0) {
            const ssize_t w = ::send(m_fd, d, size_t(left), MSG_NOSIGNAL);
            if (w <= 0)
                return;
            d += w;
            left -= w;
        }
    }
    int m_fd;
    QByteArray m_buf;
};

inline QByteArray utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

inline QByteArray bVarchar(const QString &s)
{
    return QByteArray(1, char(s.size())) + utf16(s);
}

inline const QByteArray kCollation = QByteArray::fromHex("0904d00034"); // Latin1_General_CI_AS

// Reads the request's bytes in order; running past the end throws.
struct Cursor
{
    const QByteArray &b;
    qsizetype at = 0;
    bool atEnd() const { return at >= b.size(); }
    void need(qsizetype n) const
    {
        if (n < 0 || at + n > b.size())
            throw std::out_of_range("short TDS request");
    }
    quint64 uint(int n)
    {
        need(n);
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v |= quint64(quint8(b[at + i])) << (8 * i);
        at += n;
        return v;
    }
    QByteArray bytes(qsizetype n)
    {
        need(n);
        const QByteArray r = b.mid(at, n);
        at += n;
        return r;
    }
    QString text(qsizetype chars)
    {
        const QByteArray r = bytes(chars * 2);
        return QString(reinterpret_cast<const QChar *>(r.constData()), chars);
    }
};

// n bytes from the socket, or false when it closed or the stand-in stops.
bool readAll(int fd, char *buf, size_t n, const std::atomic<bool> &stop);
qint64 signedOf(quint64 v, int bytes);
QDateTime fromDays(qint64 days, const QDate &base, qint64 msecs);
// A parameter's TYPE_INFO and value (MS-TDS 2.2.5.4 / 2.2.5.5). Returns the type byte.
quint8 readParamValue(Cursor &c, QVariant &value);
// "@P1 nvarchar(4000),@P2 int" -> ["nvarchar(4000)", "int"] by the names' order.
QStringList declarations(const QString &decl);
// The name of a stored procedure FreeTDS calls by its number (sp_executesql, sp_prepare, ...).
QString procName(int id);
bool isDml(const QString &sql);
} // namespace TdsWire
