#pragma once
// The program's connection to the Nerio database, SQL Server or embedded.

#include "platform/Platform.h"
#include "shell/ProgramState.h"

#include "storage/SqlConnection.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Encryption of the SQL Server connection ([Database] Encrypt, TrustServerCertificate).
struct SqlServerEncryption
{
    QString encrypt = QStringLiteral("optional"); // optional, mandatory (yes), strict, no
    bool trustServerCertificate = false;
};

// The program's one connection to the Nerio database. The stored driver name picks the client:
// "SQLITE" opens the embedded database file, every other value an installed SQL Server ODBC driver.
class NerioConnection
{
public:
    static constexpr int ConnectTimeoutSecs = 15;
    static constexpr int CommandTimeoutSecs = 30;
    static constexpr int SchemaCommandTimeoutSecs = 60;

    NerioConnection();
    ~NerioConnection();
    NerioConnection(const NerioConnection &) = delete;
    NerioConnection &operator=(const NerioConnection &) = delete;

    // The OLE DB form of the settings, as the suite writes it (values unquoted).
    static QString oleDbConnectionString(const ErpConnectionSettings &s);
    using Encryption = SqlServerEncryption;
    // The ODBC form used to connect; every value is quoted in braces as the driver reads them. FreeTDS
    // and Microsoft's driver name the encryption differently: each gets its own keys.
    static QString odbcConnectionString(const ErpConnectionSettings &s, const QString &odbcDriver,
                                        const Encryption &encryption = {});
    void setEncryption(const Encryption &e) { m_encryption = e; }
    static bool isFreeTds(const QString &odbcDriver);
    // A value in braces as the driver reads it: Microsoft's driver undoubles "}}" (the ODBC rule); FreeTDS reads a
    // braced value up to the "}" that ends the string or stands before ";", and doubles nothing. Empty when the
    // driver cannot carry the value at all (FreeTDS: one that holds "};").
    static std::optional<QString> odbcValue(const QString &value, bool freeTds);
    // Why these settings cannot reach the server through this driver, in German; empty when they can.
    static QString odbcProblem(const ErpConnectionSettings &s, const QString &odbcDriver);
    // FreeTDS 1.3 knows no strict encryption (TDS 8.0): it gets "require" and the log book says so.
    static const QString StrictOnFreeTdsText;
    // What the program calls itself towards SQL Server (sp_who2, sys.dm_exec_sessions).
    static constexpr const char *AppName = "NerioMarkt";
    static bool isEmbedded(const ErpConnectionSettings &s);

    // Shorter limits for tests; the next configure() uses them.
    void setConnectTimeoutSecs(int secs) { m_connectTimeout = secs; }
    int connectTimeoutSecs() const { return m_connectTimeout; }
    void setStatementTimeoutSecs(int secs) { m_statementTimeout = secs; }

    // A line for the log book when the connection had to be opened anew (SQL Server went away).
    void setNotice(std::function<void(const QString &)> notice) { m_notice = std::move(notice); }
    // What the page says when FreeTDS is to log in with Windows but the user names no domain.
    static const QString WindowsLoginNeedsDomain;
    static const QString ReopenedText;

    // Closes the connection and sets what the next open uses. programFolder resolves a relative
    // embedded database path; odbcDriver is the installed ODBC driver for SQL Server.
    void configure(const ErpConnectionSettings &s, const QString &programFolder, const QString &odbcDriver);
    bool open(QString *error = nullptr);
    void close();
    bool isOpen() const;
    // The connection every subsystem uses. Opens it first when it is closed, and anew when it broke
    // underneath; throws DbError when that fails. Statements end at the statement time-out (30 s).
    SqlConnection &sql();
    // The embedded database file's Qt connection (tests and tools); throws for SQL Server.
    QSqlDatabase database();
    // A second connection with the same settings whose statements may run for 60 s (schema upgrade).
    SqlConnection &schemaSql();
    bool isEmbeddedConnection() const { return isEmbedded(m_settings); }
    QString connectionName() const { return m_name; }
    const ErpConnectionSettings &settings() const { return m_settings; }

    // The embedded database file was removed or replaced since the connection opened it (a backup tool
    // moved it): the connection must be closed, or everything written from then on is lost.
    bool embeddedFileChanged() const;
    // Closes a connection whose embedded file changed and tells it ("Datenbankdatei nicht gefunden"); the next
    // access opens it anew, and only once it is back: an embedded database is never created empty.
    void closeIfEmbeddedFileChanged();
    // Counts every open and close: statements prepared on an older connection must not be reused.
    quint64 generation() const { return m_generation; }

    // Test seam: the access with this index (0 = the next one) fails once, as a lost connection or a
    // refused statement would; -1 disarms. Every use of sql() or database() is one access.
    // rowLevel: the fault is a refusal of that row's values (as a text too long for its column), not of the
    // connection.
    void failAccess(int index, bool rowLevel = false);
    bool faultFired() const { return m_faultFired; }
    int accesses() const { return m_accesses; }

private:
    void access();

    ErpConnectionSettings m_settings;
    QString m_programFolder;
    QString m_odbcDriver;
    QString m_name;
    int m_connectTimeout = ConnectTimeoutSecs;
    int m_statementTimeout = CommandTimeoutSecs;
    Encryption m_encryption;
    QString m_problem; // why the settings cannot be used with the driver
    bool m_encryptionNoted = false;
    Platform::FileIdentity m_fileIdentity; // of the embedded file when it was opened
    quint64 m_generation = 0;
    int m_accesses = 0;
    int m_failAt = -1;
    bool m_faultFired = false;
    bool m_faultRowLevel = false;
    std::unique_ptr<SqlConnection> m_sql;
    std::unique_ptr<SqlConnection> m_schema;
    std::function<void(const QString &)> m_notice;
};
