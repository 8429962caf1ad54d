/*
 * Turns the raw bytes of a client's TDS request into values a test can compare: one parameter
 * after another becomes a QVariant, and the declared types are cut out of the statement's
 * parameter list. The Cursor is the shared state of the decoding: its position must end exactly
 * behind one value, or the next parameter is read from the wrong place. Small helpers fill a
 * buffer from the socket, widen signed integers, build dates and classify procedures and
 * statements.
 */
#include "TdsWire.h"

#include <QRegularExpression>

#include <poll.h>
#include <unistd.h>

namespace TdsWire {
// Waits in slices of 100 ms, so a set stop flag is noticed even while the client sends nothing. A
// poll time-out or error just tries again; a closed socket or a read error gives false, with buf
// possibly part filled.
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

// Sign-extends a little-endian integer of the given width: 0xFFFE with 2 bytes has bit 15 set,
// gets ones above it and becomes -2. Eight bytes are left out because shifting a 64-bit value by
// 64 is undefined.
qint64 signedOf(quint64 v, int bytes)
{
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1)
        return qint64(v | (~quint64(0) << (8 * bytes)));
    return qint64(v);
}

QDateTime fromDays(qint64 days, const QDate &base, qint64 msecs)
{
    return QDateTime(base.addDays(days), QTime(0, 0)).addMSecs(msecs);
}

// A parameter's TYPE_INFO and value (MS-TDS 2.2.5.4 / 2.2.5.5). Returns the type byte.
quint8 readParamValue(Cursor &c, QVariant &value)
{
    const quint8 type = quint8(c.uint(1));
    value = QVariant();
    switch (type) {
    case 0x1F: // NULL
        return type;
    case 0x30: value = qint64(c.uint(1)); return type;
    case 0x32: value = c.uint(1) != 0; return type;
    case 0x34: value = signedOf(c.uint(2), 2); return type;
    case 0x38: value = signedOf(c.uint(4), 4); return type;
    case 0x7F: value = signedOf(c.uint(8), 8); return type;
    case 0x3E: {
        const quint64 bits = c.uint(8);
        double d;
        std::memcpy(&d, &bits, 8);
        value = d;
        return type;
    }
    case 0x3D: {
        const qint64 days = signedOf(c.uint(4), 4);
        const quint64 ticks = c.uint(4);
        // A tick is 1/300 s, and adding 1 before dividing by 3 rounds to the nearest millisecond:
        // 1, 2 and 3 ticks give 3, 7 and 10 ms.
        value = fromDays(days, QDate(1900, 1, 1), qint64((ticks * 10 + 1) / 3));
        return type;
    }
    case 0x26: case 0x68: case 0x6D: case 0x6F: case 0x24: case 0x6E: { // INTN BITN FLTN DATETIMN GUID MONEYN
        c.uint(1); // max length
        const int len = int(c.uint(1));
        // Length 0 is NULL in these nullable types; value stays the invalid QVariant set at the
        // top.
        if (len == 0)
            return type;
        const quint64 v = len <= 8 ? c.uint(len) : 0;
        if (type == 0x26)
            value = signedOf(v, len);
        else if (type == 0x68)
            value = v != 0;
        else if (type == 0x6D) {
            if (len == 8) {
                double d;
                std::memcpy(&d, &v, 8);
                value = d;
            } else {
                float f;
                const quint32 v32 = quint32(v);
                std::memcpy(&f, &v32, 4);
                value = double(f);
            }
        } else if (type == 0x6F) {
            // The length tells the two forms apart: 8 bytes hold days in the low half and 1/300 s
            // ticks in the high half, 4 bytes hold 16-bit days and 16-bit minutes since midnight.
            if (len == 8)
                value = fromDays(signedOf(v & 0xFFFFFFFF, 4), QDate(1900, 1, 1), qint64(((v >> 32) * 10 + 1) / 3));
            else
                value = fromDays(qint64(v & 0xFFFF), QDate(1900, 1, 1), qint64(v >> 16) * 60000);
        } else {
            value = QStringLiteral("<%1 bytes>").arg(len);
        }
        return type;
    }
    case 0x6A: case 0x6C: { // DECIMALN NUMERICN
        c.uint(1);
        c.uint(1); // precision
        const int scale = int(c.uint(1));
        const int len = int(c.uint(1));
        if (len == 0)
            return type;
        // len counts the sign byte too, so the magnitude is one byte shorter.
        const bool positive = c.uint(1) == 1;
        const QByteArray mag = c.bytes(len - 1);
        double d = 0;
        // The magnitude is little-endian, hence the walk from the last byte: 39 30 (hex) gives 48
        // * 256 + 57 = 12345, and scale 2 makes it 123.45. The result is a double, so very long
        // decimals lose their last digits.
        for (qsizetype i = mag.size() - 1; i >= 0; --i)
            d = d * 256 + quint8(mag[i]);
        for (int i = 0; i < scale; ++i)
            d /= 10;
        value = positive ? d : -d;
        return type;
    }
    case 0x28: case 0x29: case 0x2A: case 0x2B: { // DATEN TIMEN DATETIME2N DATETIMEOFFSETN
        const int scale = type == 0x28 ? 0 : int(c.uint(1));
        const int len = int(c.uint(1));
        if (len == 0)
            return type;
        // Taking all len bytes at once keeps c in step even where part of them is not decoded,
        // such as the offset at the end of type 0x2B.
        const QByteArray raw = c.bytes(len);
        Cursor r{raw};
        const int timeBytes = type == 0x28 ? 0 : (scale <= 2 ? 3 : scale <= 4 ? 4 : 5);
        qint64 units = timeBytes ? qint64(r.uint(timeBytes)) : 0;
        // Brings the fraction to scale 7: at scale 3 one unit is a millisecond and becomes 10000
        // units of 100 ns, which the division by 10000 below turns back into 1 ms.
        for (int i = scale; i < 7; ++i)
            units *= 10; // in 100 ns
        if (type == 0x29) {
            value = QTime(0, 0).addMSecs(int(units / 10000));
            return type;
        }
        const qint64 days = qint64(r.uint(3));
        value = fromDays(days, QDate(1, 1, 1), units / 10000);
        return type;
    }
    case 0xE7: case 0xEF: case 0xA7: case 0xAF: case 0xA5: case 0xAD: { // (N)VARCHAR (N)CHAR VARBINARY BINARY
        const int max = int(c.uint(2));
        const bool chars = type != 0xA5 && type != 0xAD;
        const bool wide = type == 0xE7 || type == 0xEF;
        if (chars)
            c.bytes(5); // collation
        QByteArray data;
        bool isNull = false;
        if (max == 0xFFFF) { // PLP
            const quint64 total = c.uint(8);
            // All ones mark NULL. Any other total is ignored, because the chunks run until one of
            // length 0; a client may therefore leave the total open.
            if (total == ~quint64(0)) {
                isNull = true;
            } else {
                for (;;) {
                    const quint64 chunk = c.uint(4);
                    if (chunk == 0)
                        break;
                    data += c.bytes(qsizetype(chunk));
                }
            }
        } else {
            const int len = int(c.uint(2));
            if (len == 0xFFFF)
                isNull = true;
            else
                data = c.bytes(len);
        }
        // A typed null keeps NULL apart from an empty text, which arrives with length 0 and
        // becomes a non-null value.
        if (isNull)
            value = wide || chars ? QVariant(QMetaType::fromType<QString>()) : QVariant(QMetaType::fromType<QByteArray>());
        else if (wide)
            value = QString(reinterpret_cast<const QChar *>(data.constData()), data.size() / 2);
        else if (chars)
            value = QString::fromLatin1(data);
        else
            value = data;
        return type;
    }
    case 0x23: case 0x63: case 0x22: { // TEXT NTEXT IMAGE
        c.uint(4);
        if (type != 0x22)
            c.bytes(5);
        const quint64 len = c.uint(4);
        if (len == 0xFFFFFFFF)
            return type;
        const QByteArray data = c.bytes(qsizetype(len));
        if (type == 0x63)
            value = QString(reinterpret_cast<const QChar *>(data.constData()), data.size() / 2);
        else if (type == 0x23)
            value = QString::fromLatin1(data);
        else
            value = data;
        return type;
    }
    default:
        // Without knowing the type, its length is unknown as well, so the parameters behind it
        // could not be found.
        throw std::runtime_error("TDS stand-in: parameter type not understood: " + std::to_string(type));
    }
}

// "@P1 nvarchar(4000),@P2 int" -> ["nvarchar(4000)", "int"] by the names' order.
QStringList declarations(const QString &decl)
{
    QStringList out;
    int depth = 0;
    QString cur;
    auto flush = [&] {
        const QString t = cur.trimmed();
        if (!t.isEmpty()) {
            const int space = t.indexOf(QLatin1Char(' '));
            out << (space < 0 ? QString() : t.mid(space + 1).trimmed().toLower());
        }
        cur.clear();
    };
    // Only commas outside parentheses separate parameters: "@a decimal(10,2),@b int" gives
    // "decimal(10,2)" and "int". A piece without a space adds an empty string, so later types keep
    // their positions.
    for (QChar ch : decl) {
        if (ch == QLatin1Char('('))
            ++depth;
        else if (ch == QLatin1Char(')'))
            --depth;
        if (ch == QLatin1Char(',') && depth == 0)
            flush();
        else
            cur += ch;
    }
    flush();
    return out;
}

// The id is the index into the table, so the order of the names matters: 10 is sp_executesql.
// Numbers outside 1 to 15 come back as text such as "proc16".
QString procName(int id)
{
    static const char *names[] = {"",           "sp_cursor",     "sp_cursoropen",  "sp_cursorprepare", "sp_cursorexecute",
                                  "sp_cursorprepexec", "sp_cursorunprepare", "sp_cursorfetch", "sp_cursoroption", "sp_cursorclose",
                                  "sp_executesql", "sp_prepare", "sp_execute",     "sp_prepexec",      "sp_prepexecrpc",
                                  "sp_unprepare"};
    return id > 0 && id < 16 ? QString::fromLatin1(names[id]) : QStringLiteral("proc%1").arg(id);
}

// Looks only at the first word after white space; a batch that starts with SET, WITH or a comment
// is not DML here, even if an INSERT follows.
bool isDml(const QString &sql)
{
    static const QRegularExpression dml(QStringLiteral("^\\s*(INSERT|UPDATE|DELETE)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    return dml.match(sql).hasMatch();
}

} // namespace TdsWire
