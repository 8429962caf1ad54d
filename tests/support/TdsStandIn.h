#pragma once
// A stand-in SQL Server speaking TDS for FreeTDS, recording every statement.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A stand-in SQL Server on 127.0.0.1 that speaks TDS 7.4 well enough for FreeTDS: pre-login without
// encryption, login, SQL batches and RPC calls (sp_executesql, sp_prepexec, sp_execute, the cursor
// procedures). It records every statement with its declared parameter types and the values as they
// arrived on the wire, and answers what the test scripted: result sets (NVARCHAR(MAX) values as PLP
// chunks), server errors, a dropped socket or no answer at all. Anything not scripted gets an empty DONE.
// It keeps SQL Server's transaction rules per connection: a deadlock victim (1205), a conversion error that
// aborts the batch (245, 8114), any error raised in a trigger and, with XACT_ABORT ON, any error at all roll the
// open transaction back; COMMIT or ROLLBACK without one answers 3902/3903; XACT_STATE() and @@TRANCOUNT tell
// the truth. XACT_ABORT is ON until the client switches it off (a login default SQL Server may have).
// It runs on its own thread, since the ODBC client blocks the test's thread while it waits.
class TdsStandIn
{
public:
    // A text of count repetitions of pattern, sent in pieces without ever being held whole.
    struct Repeat
    {
        QString pattern;
        qint64 count = 0;
        qint64 chars() const { return pattern.size() * count; }
    };

    enum class Type { NVarChar, NVarCharMax, Int, BigInt, Bit, Float, DateTime, VarBinaryMax };
    struct Column
    {
        QString name;
        Type type = Type::NVarChar;
        int size = 50; // characters, NVarChar only
    };

    // One value of a row: a QVariant (null = NULL) or a Repeat for long texts.
    struct Cell
    {
        QVariant value;
        Repeat repeat;
        Cell(const QVariant &v = QVariant()) : value(v) {}
        Cell(const QString &v) : value(v) {}
        Cell(const char *v) : value(QString::fromUtf8(v)) {}
        Cell(int v) : value(v) {}
        Cell(const QDateTime &v) : value(v) {}
        Cell(const QByteArray &v) : value(v) {}
        Cell(const Repeat &r) : repeat(r) {}
    };

    struct Param
    {
        QString name;
        QString declared; // as declared in the statement's parameter list, e.g. "nvarchar(max)"
        quint8 wireType = 0; // the TDS type byte the value travelled with
        QVariant value;      // null for NULL
    };

    struct Statement
    {
        QString kind; // "batch", "sp_executesql", "sp_prepexec", "sp_execute", "sp_cursoropen", ...
        QString sql;
        QList<Param> params;
        int connection = 0; // the login it came on, counted from 1
        bool inTransaction = false; // a transaction was open when it arrived
    };

    struct Answer
    {
        QList<Column> columns;          // a result set when not empty
        QList<QList<Cell>> rows;
        int rowsAffected = -1;          // DONE_COUNT when >= 0
        int error = 0;                  // a server error with this number (e.g. 8152, 1205)
        int errorClass = 16;
        QString message;
        bool inTrigger = false;         // the error is raised by a trigger (which runs with XACT_ABORT ON)
        int errorAfterRows = -1;        // with columns: the error comes after this many rows of the result
        bool drop = false;              // close the socket instead of answering
        bool silent = false;            // never answer (a cancel is still acknowledged)
        bool hang = false;              // never answer anything on this connection again, not even a cancel
        // When set, the answer is what this gives for the statement (runs on the stand-in's thread).
        std::function<Answer(const Statement &)> respond;
    };

    TdsStandIn();
    ~TdsStandIn();
    TdsStandIn(const TdsStandIn &) = delete;
    TdsStandIn &operator=(const TdsStandIn &) = delete;

    int port() const { return m_port; }
    QString server() const { return QStringLiteral("127.0.0.1,%1").arg(m_port); }
    int logins() const { return m_logins.load(); }
    // Logins are refused as SQL Server refuses a wrong password: error 18456, class 14.
    void setRefuseLogins(bool refuse) { m_refuseLogins = refuse; }
    // Only this user with this password may log in (as SQL Server checks them); empty: anyone.
    void setLogin(const QString &user, const QString &password);
    // What each login named as user and application (LOGIN7's UserName and AppName).
    QStringList loginUsers() const;
    // Windows logins (SSPI) asked for: whether an NTLM negotiate came, and the user and password of the login
    // record itself (both empty: the Windows credentials travel only in the SSPI exchange).
    struct IntegratedLogin
    {
        bool ntlm = false;
        QString user, password;
    };
    QList<IntegratedLogin> integratedLogins() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_integratedLogins;
    }
    QStringList appNames() const;
    // XACT_ABORT of a new connection (SQL Server's default is OFF; a server's "user options" may say ON).
    void setXactAbortByDefault(bool on) { m_xactAbortDefault = on; }
    // SQL Server rolls the transaction back on these errors whatever XACT_ABORT says.
    static bool endsTransaction(int error) { return error == 1205 || error == 245 || error == 8114; }

    // Statements whose text contains match get this answer; times < 0: always, else that many times.
    // The newest matching script wins. The list form: the text or a parameter value holds each of them.
    void script(const QString &match, const Answer &answer, int times = -1) { script(QStringList{match}, answer, times); }
    void script(const QStringList &allOf, const Answer &answer, int times = -1);
    void clearScripts();

    // Texts over 4,000 characters are recorded as their length only (a benchmark that stores hundreds of MB).
    void setKeepLongValues(bool keep) { m_keepLongValues = keep; }

    QList<Statement> statements() const;
    QList<Statement> statementsContaining(const QString &text) const;
    void clearStatements();

private:
    struct Script
    {
        QStringList allOf;
        Answer answer;
        int times;
    };
    struct Conn;

    void run();
    void serve(int client);
    bool answer(Conn &c, const Statement &s);

    mutable std::mutex m_mutex;
    std::vector<Script> m_scripts;
    QList<Statement> m_statements;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_logins{0};
    std::atomic<bool> m_refuseLogins{false};
    std::atomic<bool> m_xactAbortDefault{true};
    std::atomic<bool> m_keepLongValues{true};
    QString m_user, m_password;
    QStringList m_loginUsers, m_appNames;
    QList<IntegratedLogin> m_integratedLogins;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};
