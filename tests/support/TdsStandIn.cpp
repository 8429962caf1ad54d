/*
 * Plays a SQL Server on a loopback port: it reads TDS messages, records the statements in them and
 * writes back scripted rows, errors or silence. One thread accepts connections and gives each its
 * own, which joins packets into messages, handles logins and transaction requests itself and
 * leaves batches and RPC calls to answer(). The state of a connection belongs to its thread and
 * needs no lock; scripts, recorded statements and login data are shared and guarded by m_mutex. A
 * script counts only for statements that arrive after it was added.
 */
#include "TdsStandIn.h"
#include "TdsWire.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>

using namespace TdsWire;

// What the server remembers between the messages of one connection. It lives on the stack of
// serve(), so prepared handles and an open transaction end with the connection.
struct TdsStandIn::Conn
{
    int fd;
    QHash<int, QPair<QString, QStringList>> prepared; // handle -> statement, declared types
    // Numbers both prepared handles and transaction descriptors and only grows. A first prepare
    // takes 1 and leaves 2; a BEGIN after it takes 3.
    int nextHandle = 1;
    // Once set, serve() still reads the client's messages but drops them.
    bool hung = false;
    int id = 0;
    // Counted from transaction manager requests; a BEGIN TRANSACTION in the text of a batch does
    // not change it.
    int trancount = 0;
    // The descriptor of the transaction begun last, sent again when that one ends.
    quint64 descriptor = 0;
    // Whether an error also rolls back the open transaction; a SET XACT_ABORT in a statement
    // changes it.
    bool xactAbort = true;
};

namespace {
// An ERROR token (MS-TDS 2.2.7.10) as SQL Server writes it.
void putError(Writer &w, int number, int errorClass, const QString &text)
{
    // Collected first, because the token's length precedes its content and does not count the
    // token byte or itself.
    QByteArray e;
    e += Writer::le(quint32(number), 4);
    e += char(1); // state
    e += char(errorClass);
    // The length of the message counts characters, not bytes: 10 characters give 0A 00 and 20
    // bytes of text.
    e += Writer::le(quint64(text.size()), 2) + utf16(text);
    // Server name, an empty procedure name and line number 1.
    e += bVarchar(QStringLiteral("NERIO")) + bVarchar(QString()) + Writer::le(1, 4);
    w.u8(0xAA);
    w.u16(int(e.size()));
    w.put(e);
}

// A transaction's begin (8), commit (9) or rollback (10) as ENVCHANGE with its descriptor.
void putTransactionChange(Writer &w, int type, quint64 descriptor)
{
    QByteArray env;
    env += char(type);
    const QByteArray value = QByteArray(1, char(8)) + Writer::le(descriptor, 8);
    const QByteArray none(1, char(0));
    // The new value comes first, then the old one. A begin has the descriptor as new and nothing
    // as old; commit and rollback have it the other way round.
    env += type == 8 ? QByteArray(value + none) : QByteArray(none + value);
    w.u8(0xE3);
    w.u16(int(env.size()));
    w.put(env);
}

// LOGIN7's variable part: the text at the offset and length stored at that place of the fixed part.
QString loginText(const QByteArray &login, int place, bool password = false)
{
    if (login.size() < place + 4)
        return {};
    // The offset counts bytes from the start of the login message, the length counts characters,
    // hence the factor 2 below. A pair that points past the end gives an empty text.
    const int offset = quint8(login[place]) | (quint8(login[place + 1]) << 8);
    const int chars = quint8(login[place + 2]) | (quint8(login[place + 3]) << 8);
    if (offset + chars * 2 > login.size())
        return {};
    QByteArray b = login.mid(offset, chars * 2);
    if (password) // each byte's nibbles swapped and XORed with 0xA5 (MS-TDS 2.2.6.4)
        for (char &c : b) {
            // Undone in reverse order, XOR first and then the swap: 'a' (0x61) arrives as 0xB3,
            // the XOR gives 0x16 and the swap 0x61.
            const quint8 x = quint8(c) ^ 0xA5;
            c = char(quint8((x << 4) | (x >> 4)));
        }
    return QString(reinterpret_cast<const QChar *>(b.constData()), chars);
}
} // namespace

TdsStandIn::TdsStandIn()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listen, 8);
    // Port 0 was bound, which lets the system choose; getsockname() tells the port it took.
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, since run() polls the socket and needs it listening.
    m_thread = std::thread([this] { run(); });
}

TdsStandIn::~TdsStandIn()
{
    // The socket is closed only after the join, as run() polls it until then. The join also waits
    // for the connection threads, which notice the flag in readAll().
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

// Adds a rule: a statement that contains all texts of allOf gets this answer. A later rule wins
// over an earlier one, as answer() searches from the end. With times = 3 it serves three
// statements and is then passed over; a negative number never runs out. An empty allOf matches
// every statement.
void TdsStandIn::script(const QStringList &allOf, const Answer &answer, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back({allOf, answer, times});
}

// With an empty user the check is off, and a login with user and password passes unless
// m_refuseLogins is set.
void TdsStandIn::setLogin(const QString &user, const QString &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = user;
    m_password = password;
}

// Holds refused users too, in order of arrival; Windows logins are kept in m_integratedLogins
// instead.
QStringList TdsStandIn::loginUsers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loginUsers;
}

QStringList TdsStandIn::appNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appNames;
}

// An answer already picked is not affected, because answer() works on its own copy.
void TdsStandIn::clearScripts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
}

QList<TdsStandIn::Statement> TdsStandIn::statements() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statements;
}

// Searches the copy that statements() returns. The lock must not be taken here as well:
// statements() takes it, and a std::mutex cannot be locked twice by one thread.
QList<TdsStandIn::Statement> TdsStandIn::statementsContaining(const QString &text) const
{
    QList<Statement> out;
    for (const Statement &s : statements())
        if (s.sql.contains(text, Qt::CaseInsensitive))
            out << s;
    return out;
}

void TdsStandIn::clearStatements()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statements.clear();
}

void TdsStandIn::run()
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
    // These threads use this object and must end before run() does; a std::thread destroyed
    // unjoined would also terminate the program.
    for (std::thread &t : clients)
        t.join();
}

// Handles one message per round and answers it before it reads the next. Setting open to false
// ends the loop after the current answer, and the socket is closed at the bottom.
void TdsStandIn::serve(int client)
{
    Conn conn{client, {}, 1, false};
    // Read once per connection, so a later change of the default reaches new connections only.
    conn.xactAbort = m_xactAbortDefault.load();
    QByteArray message;
    char header[8];
    bool open = true;
    while (open && readAll(client, header, 8, m_stop)) {
        // High byte first and with the 8 header bytes: 10 00 is 4096, which leaves a body of 4088.
        const int length = (uchar(header[2]) << 8) | uchar(header[3]);
        QByteArray body(qMax(0, length - 8), '\0');
        if (!readAll(client, body.data(), size_t(body.size()), m_stop))
            break;
        message += body;
        // Status bit 0x01 marks the last packet. A message of 10,000 bytes in packets of 4096
        // comes as bodies of 4088, 4088 and 1824 bytes.
        if (!(uchar(header[1]) & 0x01))
            continue; // more packets of the same message follow
        const uchar type = uchar(header[0]);
        const QByteArray payload = message;
        // Emptied before the branches below, since several of them leave with continue and the
        // next message must start afresh.
        message.clear();
        Writer w(client);
        // Tested before the type, so even an attention, the client's cancel, gets no answer on a
        // hung connection.
        if (conn.hung)
            continue; // a server that hangs reads on and answers nothing
        if (type == 0x12) { // pre-login: version, no encryption
            w.put(QByteArray::fromHex("00000b0006" "0100110001" "ff" "0f0007d00000" "02"));
            w.finish();
        } else if (type == 0x10) { // login: user and password checked as SQL Server does
            // The size is tested first: the offset and length of the SSPI block, read below, end
            // at byte 81.
            if (payload.size() > 82 && (quint8(payload[25]) & 0x80)) {
                // fIntSecurity: a Windows login (SSPI). The stand-in knows no domain: it takes the NTLM negotiate
                // apart and refuses as a server refuses an account of a domain it does not trust.
                const int at = quint8(payload[78]) | (quint8(payload[79]) << 8);
                const int length = quint8(payload[80]) | (quint8(payload[81]) << 8);
                // mid() stops at the end of the payload, so a length too large gives a shorter
                // block.
                const QByteArray sspi = payload.mid(at, length);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // The literal keeps its zero byte, so all eight bytes of the signature are
                    // compared.
                    m_integratedLogins << IntegratedLogin{sspi.startsWith(QByteArrayLiteral("NTLMSSP\0")), loginText(payload, 40),
                                                          loginText(payload, 44, true)};
                }
                putError(w, 18452, 14,
                         QStringLiteral("Login failed. The login is from an untrusted domain and cannot be used with Integrated "
                                        "authentication."));
                // Status 0x02 in the DONE marks the error; the client needs this token to see the
                // end of the answer.
                w.u8(0xFD), w.u16(0x02), w.u16(0), w.u64(0);
                w.finish();
                open = false;
                continue;
            }
            // 40, 44 and 48 are the places of the offset and length pairs for user, password and
            // program name.
            const QString user = loginText(payload, 40);
            const QString password = loginText(payload, 44, true);
            bool refuse = m_refuseLogins.load();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before the decision, so a refused attempt shows up as well.
                m_loginUsers << user;
                m_appNames << loginText(payload, 48);
                // Both comparisons are exact, upper and lower case included.
                if (!m_user.isEmpty() && (user != m_user || password != m_password))
                    refuse = true;
            }
            if (refuse) { // ERROR, then DONE with the error flag
                putError(w, 18456, 14, QStringLiteral("Login failed for user '%1'.").arg(user));
                w.u8(0xFD), w.u16(0x02), w.u16(0), w.u64(0);
                w.finish();
                open = false;
                continue;
            }
            QByteArray ack;
            ack += char(0x01);
            ack += QByteArray::fromHex("74000004");
            ack += bVarchar(QStringLiteral("Nerio")) + QByteArray::fromHex("0f0007d0");
            // Numbered only once the login is accepted; a refused one uses up no number.
            conn.id = ++m_connections;
            ++m_logins; // counted before the answer: the client may go on at once
            w.u8(0xAD);
            w.u16(int(ack.size()));
            w.put(ack);
            w.u8(0xFD), w.u16(0), w.u16(0), w.u64(0);
            w.finish();
        } else if (type == 0x06) { // attention: acknowledged
            // Status 0x20 is the acknowledgement a cancelling client waits for. After a silent
            // answer the connection still gets here, so a timed-out client can go on using it.
            w.u8(0xFD), w.u16(0x20), w.u16(0), w.u64(0);
            w.finish();
        } else if (type == 0x0E) { // transaction manager: begin, commit, rollback
            Statement s;
            s.kind = QStringLiteral("transaction");
            s.connection = conn.id;
            // Taken before the request has its effect: a BEGIN is recorded as outside a
            // transaction, its COMMIT as inside.
            s.inTransaction = conn.trancount > 0;
            int request = 0;
            bool beginNew = false;
            // An exception from the cursor leaves request and beginNew as far as they were read;
            // with request still 0 the record says "TM 0" and the answer is a plain DONE.
            try {
                Cursor c{payload};
                // The first four bytes hold the length of all headers, themselves included: with
                // 22 the request starts at byte 22.
                c.at = qsizetype(c.uint(4));
                request = int(c.uint(2));
                if (request == 7 || request == 8) { // the name, then whether a new transaction follows at once
                    // Read only to move past the name to the flag behind it.
                    c.text(qsizetype(c.uint(1)));
                    beginNew = c.uint(1) & 0x01;
                }
            } catch (const std::exception &) {
            }
            s.sql = request == 5 ? QStringLiteral("BEGIN TRANSACTION")
                    : request == 7 ? QStringLiteral("COMMIT")
                    : request == 8 ? QStringLiteral("ROLLBACK")
                                   : QStringLiteral("TM %1").arg(request);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_statements << s;
            }
            // A commit or rollback with nothing open gets 3902 or 3903, is still recorded, and
            // leaves the connection usable. This also happens after an error in answer() has
            // rolled the transaction back.
            if ((request == 7 || request == 8) && conn.trancount == 0) {
                putError(w, request == 7 ? 3902 : 3903, 16,
                         QStringLiteral("The %1 TRANSACTION request has no corresponding BEGIN TRANSACTION.")
                             .arg(request == 7 ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")));
                w.u8(0xFD), w.u16(0x02), w.u16(0), w.u64(0);
                w.finish();
                continue;
            }
            if (request == 5) {
                ++conn.trancount;
                // Stored as well as sent, because the commit or rollback must name the same
                // descriptor as its old value.
                putTransactionChange(w, 8, conn.descriptor = quint64(++conn.nextHandle));
            } else if (request == 7 || request == 8) {
                conn.trancount = 0;
                putTransactionChange(w, request == 7 ? 9 : 10, conn.descriptor);
                // The end of the old transaction is written before the begin of the new one, so
                // the client is left with the new descriptor.
                if (beginNew) {
                    conn.trancount = 1;
                    putTransactionChange(w, 8, conn.descriptor = quint64(++conn.nextHandle));
                }
            }
            w.u8(0xFD), w.u16(0), w.u16(0), w.u64(0);
            w.finish();
        } else if (type == 0x01 || type == 0x03) {
            Statement s;
            try {
                Cursor c{payload};
                c.at = qsizetype(c.uint(4)); // ALL_HEADERS
                if (type == 0x01) {
                    s.kind = QStringLiteral("batch");
                    // What remains is UTF-16, so half the bytes are the characters.
                    s.sql = c.text((payload.size() - c.at) / 2);
                } else {
                    const int nameLen = int(c.uint(2));
                    // 0xFFFF in place of a name length says that a number for a well-known
                    // procedure follows.
                    s.kind = nameLen == 0xFFFF ? procName(int(c.uint(2))) : c.text(nameLen);
                    c.uint(2); // option flags
                    QList<Param> all;
                    while (!c.atEnd()) {
                        const quint8 peek = quint8(payload[c.at]);
                        if (peek == 0x80 || peek == 0xFF || peek == 0xFE)
                            break; // a second call in the same request: not used by the program
                        Param p;
                        p.name = c.text(qsizetype(c.uint(1)));
                        // Unused, but it must be read: type and value come right after it.
                        c.uint(1); // status
                        p.wireType = readParamValue(c, p.value);
                        all << p;
                    }
                    // Keeps the parameters from index from on and pairs them with the declarations
                    // by position: with from = 2, all[2] gets decl[0]. Where declarations run
                    // short, the declared type stays empty.
                    auto takeValues = [&](int from, const QStringList &decl) {
                        for (int i = from; i < all.size(); ++i) {
                            Param p = all.at(i);
                            p.declared = decl.value(i - from);
                            s.params << p;
                        }
                    };
                    if (s.kind == QLatin1String("sp_executesql")) {
                        // The statement is parameter 0, the declarations are parameter 1 and the
                        // values start at 2.
                        s.sql = all.value(0).value.toString();
                        takeValues(2, declarations(all.value(1).value.toString()));
                    } else if (s.kind == QLatin1String("sp_prepexec") || s.kind == QLatin1String("sp_prepare")) {
                        // Parameter 0 is the handle to be returned, 1 the declarations, 2 the
                        // statement. Only sp_prepexec carries values, from 3 on.
                        s.sql = all.value(2).value.toString();
                        const QStringList decl = declarations(all.value(1).value.toString());
                        const int handle = conn.nextHandle++;
                        conn.prepared.insert(handle, {s.sql, decl});
                        if (s.kind == QLatin1String("sp_prepexec"))
                            takeValues(3, decl);
                        // Put in front after takeValues(), so the handle is params[0], where
                        // answer() reads it for the output parameter.
                        s.params.prepend(Param{QStringLiteral("@handle"), QStringLiteral("int"), 0x26, handle});
                    } else if (s.kind == QLatin1String("sp_execute")) {
                        // An unknown handle gives an empty statement and no declarations.
                        const auto known = conn.prepared.value(all.value(0).value.toInt());
                        s.sql = known.first;
                        takeValues(1, known.second);
                    } else if (s.kind.startsWith(QLatin1String("sp_cursor"))) {
                        // The first string that is not empty is taken as the statement.
                        for (const Param &p : all)
                            if (p.value.typeId() == QMetaType::QString && s.sql.isEmpty())
                                s.sql = p.value.toString();
                        s.params = all;
                    } else {
                        s.params = all;
                    }
                }
            } catch (const std::exception &e) {
                // The message is still recorded and answered; the text of the exception stands in
                // for the SQL.
                s.kind = QStringLiteral("unreadable");
                s.sql = QString::fromUtf8(e.what());
            }
            s.connection = conn.id;
            s.inTransaction = conn.trancount > 0;
            {
                // Only the record is shortened, answer() gets the full values. A string of 5000
                // characters is kept as "<5000 Zeichen>", one of exactly 4000 stays whole.
                Statement kept = s;
                if (!m_keepLongValues)
                    for (Param &p : kept.params)
                        if (p.value.typeId() == QMetaType::QString && p.value.toString().size() > 4000)
                            p.value = QStringLiteral("<%1 Zeichen>").arg(p.value.toString().size());
                // Recorded before the answer goes out, so a client that has its result can count
                // on finding the statement.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_statements << kept;
            }
            open = answer(conn, s);
        }
        // anything else: no answer
    }
    ::close(client);
}

// Picks an answer and writes it. A matching script comes first, then the transaction state, then a
// default Answer. Drop, silence and hang leave early; the rest sends an error, rows or a row
// count. False tells serve() to close the connection; an SQL error returns true and keeps it open.
bool TdsStandIn::answer(Conn &conn, const Statement &s)
{
    std::optional<Answer> scripted;
    // Scripts are matched against the statement plus its string parameters below 1000 characters,
    // each on its own line, so a rule can also tell calls apart by a value.
    QString seen = s.sql;
    for (const Param &p : s.params)
        if (p.value.typeId() == QMetaType::QString && p.value.toString().size() < 1000)
            seen += QLatin1Char('\n') + p.value.toString();
    auto matches = [&seen](const QStringList &allOf) {
        for (const QString &m : allOf)
            if (!seen.contains(m, Qt::CaseInsensitive))
                return false;
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // From the newest rule back; a used-up one (times 0) is skipped, so an older match takes
        // over.
        for (auto it = m_scripts.rbegin(); it != m_scripts.rend(); ++it) {
            if (it->times != 0 && matches(it->allOf)) {
                scripted = it->answer;
                if (it->times > 0)
                    --it->times;
                break;
            }
        }
    }
    static const QRegularExpression xactAbort(QStringLiteral("SET\\s+XACT_ABORT\\s+(ON|OFF)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch abortSetting = xactAbort.match(s.sql);
    // Done for scripted statements too, and before the answer, so an error in the same batch
    // already follows the new setting. The first SET in the text decides.
    if (abortSetting.hasMatch())
        conn.xactAbort = abortSetting.captured(1).compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
    if (!scripted && (s.sql.contains(QLatin1String("XACT_STATE()"), Qt::CaseInsensitive)
                      || s.sql.contains(QLatin1String("@@TRANCOUNT"), Qt::CaseInsensitive))) {
        Answer state; // what the server knows: an open transaction or none
        state.columns = {{QStringLiteral("State"), Type::Int}};
        // With two transactions open, XACT_STATE() gives 1 and @@TRANCOUNT gives 2; with none,
        // both give 0. A statement that names both gets the value of XACT_STATE().
        state.rows = {{Cell(conn.trancount > 0 ? (s.sql.contains(QLatin1String("XACT_STATE()"), Qt::CaseInsensitive) ? 1 : conn.trancount) : 0)}};
        scripted = state;
    }
    Answer a = scripted.value_or(Answer{});
    // Called after the lock is released, so the function may use statements() or script(). Its
    // result replaces the whole answer.
    if (a.respond)
        a = a.respond(s);
    // The socket is only shut down here; serve() still owns the descriptor and closes it once.
    if (a.drop) {
        ::shutdown(conn.fd, SHUT_RDWR);
        return false;
    }
    // Silence concerns this statement alone; a hang, below, covers all that follow on the
    // connection.
    if (a.silent)
        return true;
    if (a.hang) {
        conn.hung = true;
        return true;
    }

    // A batch ends with DONE (0xFD). An RPC closes its statement with DONEINPROC (0xFF) and the
    // whole call with DONEPROC (0xFE).
    const bool rpc = s.kind != QLatin1String("batch");
    Writer w(conn.fd);
    // In status, 0x01 announces more results, 0x02 an error, and 0x10 says that count is valid.
    auto done = [&w](int token, int status, quint64 count) {
        w.u8(token), w.u16(status), w.u16(0xC1), w.u64(count);
    };
    // An error as SQL Server ends it: the transaction rolled back where its rules say so, then the final DONE.
    auto fail = [&] {
        putError(w, a.error, a.errorClass, a.message);
        // The rollback is told to the client before the final DONE, which ends the answer. Without
        // an open transaction there is nothing to tell.
        if (conn.trancount > 0 && (a.inTrigger || conn.xactAbort || endsTransaction(a.error))) {
            conn.trancount = 0;
            putTransactionChange(w, 10, conn.descriptor);
        }
        done(rpc ? 0xFE : 0xFD, 0x02, 0);
        w.finish();
        return true;
    };
    // The error replaces the result when there are no columns or errorAfterRows is negative.
    // Otherwise columns and some rows go first, and fail() follows them.
    if (a.error && (a.columns.isEmpty() || a.errorAfterRows < 0))
        return fail();
    const int inner = rpc ? 0xFF : 0xFD;
    if (!a.columns.isEmpty()) {
        w.u8(0x81);
        w.u16(int(a.columns.size()));
        for (const Column &col : a.columns) {
            w.u32(0);
            w.u16(0x0001); // nullable
            switch (col.type) {
            // The size is in characters here but in bytes on the wire: 50 goes out as 100.
            case Type::NVarChar: w.u8(0xE7), w.u16(col.size * 2), w.put(kCollation); break;
            // 0xFFFF as size declares a max type, whose values are sent as a total length and
            // chunks.
            case Type::NVarCharMax: w.u8(0xE7), w.u16(0xFFFF), w.put(kCollation); break;
            // Int and BigInt share one nullable type and differ in its length; each value then
            // carries its own length byte.
            case Type::Int: w.u8(0x26), w.u8(4); break;
            case Type::BigInt: w.u8(0x26), w.u8(8); break;
            case Type::Bit: w.u8(0x68), w.u8(1); break;
            case Type::Float: w.u8(0x6D), w.u8(8); break;
            case Type::DateTime: w.u8(0x6F), w.u8(8); break;
            case Type::VarBinaryMax: w.u8(0xA5), w.u16(0xFFFF); break;
            }
            w.put(bVarchar(col.name));
        }
        // With 5 rows, errorAfterRows = 2 sends two of them, and 9 sends all five before the
        // error.
        const qsizetype sent = a.error ? qMin<qsizetype>(a.errorAfterRows, a.rows.size()) : a.rows.size();
        for (const QList<Cell> &row : a.rows.mid(0, sent)) {
            w.u8(0xD1);
            for (int i = 0; i < a.columns.size(); ++i) {
                const Column &col = a.columns.at(i);
                const Cell cell = row.value(i);
                // A repeated pattern is kept outside value, so an empty value there does not mean
                // NULL.
                const bool isNull = cell.repeat.count == 0 && cell.value.isNull();
                switch (col.type) {
                case Type::NVarChar:
                    if (isNull) {
                        // NULL is the length 0xFFFF; an empty text has length 0.
                        w.u16(0xFFFF);
                    } else {
                        const QByteArray b = utf16(cell.value.toString());
                        w.u16(int(b.size()));
                        w.put(b);
                    }
                    break;
                case Type::NVarCharMax:
                    if (isNull) {
                        // A length with all bits set is NULL for the max types.
                        w.u64(~quint64(0));
                    } else if (cell.repeat.count > 0) {
                        const QByteArray unit = utf16(cell.repeat.pattern);
                        // Whole patterns per chunk, at least one. "abc" takes 6 bytes, so 1333 fit
                        // into 8000; a count of 3000 goes out as 1333, 1333 and 334 patterns, the
                        // last chunk with 2004 bytes.
                        const qint64 perChunk = qMax<qint64>(1, 8000 / unit.size());
                        w.u64(quint64(cell.repeat.chars()) * 2);
                        QByteArray chunk;
                        for (qint64 i = 0; i < perChunk; ++i)
                            chunk += unit;
                        for (qint64 left = cell.repeat.count; left > 0; left -= perChunk) {
                            const QByteArray part = left >= perChunk ? chunk : chunk.left(qsizetype(left * unit.size()));
                            w.u32(quint32(part.size()));
                            w.put(part);
                        }
                        w.u32(0);
                    } else {
                        const QByteArray b = utf16(cell.value.toString());
                        w.u64(quint64(b.size()));
                        // An empty text must write no chunk: its length 0 would already be the
                        // terminator, and the client would read the next one as a new value or
                        // token.
                        if (!b.isEmpty()) {
                            w.u32(quint32(b.size()));
                            w.put(b);
                        }
                        w.u32(0);
                    }
                    break;
                case Type::VarBinaryMax: {
                    if (isNull) {
                        w.u64(~quint64(0));
                        break;
                    }
                    const QByteArray b = cell.value.toByteArray();
                    w.u64(quint64(b.size()));
                    // 20,000 bytes go out as 8000, 8000 and 4000; an empty value has just the
                    // terminator.
                    for (qsizetype at = 0; at < b.size(); at += 8000) {
                        const QByteArray part = b.mid(at, 8000);
                        w.u32(quint32(part.size()));
                        w.put(part);
                    }
                    w.u32(0);
                    break;
                }
                case Type::Int:
                case Type::BigInt: {
                    const int n = col.type == Type::Int ? 4 : 8;
                    if (isNull) {
                        // Length 0 is NULL for Int and BigInt, and likewise for Bit, Float and
                        // DateTime below.
                        w.u8(0);
                    } else {
                        w.u8(n);
                        // Negative numbers travel in two's complement: -1 as Int is FF FF FF FF.
                        w.put(Writer::le(quint64(cell.value.toLongLong()), n));
                    }
                    break;
                }
                case Type::Bit:
                    if (isNull)
                        w.u8(0);
                    else
                        w.u8(1), w.u8(cell.value.toBool() ? 1 : 0);
                    break;
                case Type::Float:
                    if (isNull) {
                        w.u8(0);
                    } else {
                        const double d = cell.value.toDouble();
                        quint64 bits;
                        // Copies the bit pattern; a cast would convert the number and lose its
                        // fraction.
                        std::memcpy(&bits, &d, 8);
                        w.u8(8);
                        w.u64(bits);
                    }
                    break;
                case Type::DateTime:
                    if (isNull) {
                        w.u8(0);
                    } else {
                        const QDateTime d = cell.value.toDateTime();
                        // Days before 1900 come out negative and keep their sign through the cast
                        // in two's complement.
                        const qint64 days = QDate(1900, 1, 1).daysTo(d.date());
                        const qint64 ms = d.time().msecsSinceStartOfDay();
                        w.u8(8);
                        w.u32(quint32(days));
                        // The time counts in 1/300 seconds, rounded by the added 5: 1000 ms give
                        // 300, and 7 ms give 26 / 10 = 2.
                        w.u32(quint32((ms * 3 + 5) / 10));
                    }
                    break;
                }
            }
        }
        // After the rows sent so far, the error's own DONE ends the answer in place of the one
        // below.
        if (a.error)
            return fail();
        // An RPC sets 0x01, because its return status and DONEPROC still follow.
        done(inner, 0x10 | (rpc ? 0x01 : 0), quint64(a.rows.size()));
    } else {
        // A rowsAffected of 0 or more is taken as it is. With a negative one, a statement that
        // isDml() accepts counts as one row, and others have no count (-1).
        const qint64 count = a.rowsAffected >= 0 ? a.rowsAffected : (isDml(s.sql) ? 1 : -1);
        // A batch without a count writes nothing here and gets its DONE at the end. qMax keeps -1
        // from becoming a huge unsigned number.
        if (count >= 0 || rpc)
            done(inner, (count >= 0 ? 0x10 : 0) | (rpc ? 0x01 : 0), quint64(qMax<qint64>(0, count)));
    }
    if (rpc) {
        w.u8(0x79), w.u32(0); // return status
        // The client learns its handle only from this token and sends it back with sp_execute,
        // where serve() looks up the statement.
        if (s.kind == QLatin1String("sp_prepexec") || s.kind == QLatin1String("sp_prepare")) {
            w.u8(0xAC); // the prepared handle as output parameter
            w.u16(0);
            w.put(bVarchar(QStringLiteral("@handle")));
            w.u8(0x01);
            w.u32(0), w.u16(0);
            // Type int with size 4, then the value's length 4 and the handle from params[0].
            w.u8(0x26), w.u8(4), w.u8(4), w.u32(quint32(s.params.value(0).value.toInt()));
        }
        // Written last, without the 0x01 bit: it closes the whole call.
        done(0xFE, 0, 0);
    } else if (!a.columns.isEmpty() || a.rowsAffected < 0) {
        // the batch's own final DONE was the one above or none: end the answer
        if (a.columns.isEmpty() && !isDml(s.sql))
            done(0xFD, 0, 0);
    }
    w.finish();
    return true;
}
