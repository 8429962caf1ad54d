/*
 * Holds the program's database session, either an SQLite file or a server reached through ODBC,
 * and renews it when it is lost. configure() only stores the settings and builds the connection
 * object; the session is opened on demand, because sql(), schemaSql() and database() go through
 * access(), which drops a broken or stale session and calls open(). Failures there leave as
 * DbError, while open() itself reports them by its return value and text. On a server, schema work
 * gets a second session of its own, which close() ends together with the main one.
 */
#include "storage/NerioConnection.h"

#include "platform/Platform.h"
#include "storage/ConnectionProblem.h"
#include "shell/LogCauses.h"

#include "shell/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "storage/OdbcConnection.h"
#include "storage/SqliteConnection.h"

#include <QSqlQuery>
#include <QUuid>


#include <stdexcept>

NerioConnection::NerioConnection()
    : m_name(QStringLiteral("nerio-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

// Both connection objects go before the name is removed from Qt's list, since the SQLite one works
// on the connection of that name.
NerioConnection::~NerioConnection()
{
    close();
    m_sql.reset();
    m_schema.reset();
    QSqlDatabase::removeDatabase(m_name);
}

QString NerioConnection::oleDbConnectionString(const ErpConnectionSettings &s)
{
    return QStringLiteral("Provider=") + s.effectiveDriver() + QStringLiteral(".1;Password=") + s.password
           + QStringLiteral(";Persist Security Info=True;User ID=") + s.user + QStringLiteral(";Initial Catalog=")
           + s.database + QStringLiteral(";Data Source=") + s.server + QStringLiteral(";Current Language=German");
}

bool NerioConnection::isFreeTds(const QString &odbcDriver)
{
    return odbcDriver.contains(QStringLiteral("FreeTDS"), Qt::CaseInsensitive);
}

// Puts a value in braces so that a semicolon in it does not end it. Microsoft's driver reads a
// doubled closing brace as one, so a}b becomes {a}}b}. For FreeTDS the text goes in unchanged, as
// {a}b}, and a value containing "};" gives nullopt because it would end too early.
std::optional<QString> NerioConnection::odbcValue(const QString &value, bool freeTds)
{
    if (freeTds) {
        if (value.contains(QStringLiteral("};")))
            return std::nullopt;
        return QLatin1Char('{') + value + QLatin1Char('}');
    }
    QString v = value;
    v.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

const QString NerioConnection::StrictOnFreeTdsText =
    QStringLiteral("Encrypt=strict kennt der FreeTDS-Treiber nicht: die Verbindung wird mit Encryption=require "
                   "verschlüsselt (ohne Prüfung des Serverzertifikats)");

// Returns the first problem as text for the user, or an empty string. The loop can only find
// something for FreeTDS, as odbcValue() gives nullopt for no other driver.
QString NerioConnection::odbcProblem(const ErpConnectionSettings &s, const QString &odbcDriver)
{
    const bool freeTds = isFreeTds(odbcDriver);
    const std::pair<QString, QString> values[] = {{QStringLiteral("Der Servername"), s.server},
                                                  {QStringLiteral("Der Datenbankname"), s.database},
                                                  {QStringLiteral("Der Benutzername"), s.user},
                                                  {QStringLiteral("Das Passwort"), s.password}};
    for (const auto &[what, value] : values)
        if (!odbcValue(value, freeTds))
            return what + QStringLiteral(" enthält die Zeichenfolge \"};\", die der FreeTDS-Treiber nicht übermitteln "
                                         "kann: bitte ändern oder Microsofts ODBC-Treiber verwenden");
    if (s.windowsLogin && freeTds && !s.user.contains(QLatin1Char('\\')))
        return WindowsLoginNeedsDomain;
    return {};
}

QString NerioConnection::odbcConnectionString(const ErpConnectionSettings &s, const QString &odbcDriver,
                                              const Encryption &encryption)
{
    // Case and outer blanks do not count: " Yes " becomes Encryption=require for FreeTDS and
    // Encrypt=Mandatory for Microsoft's driver. A text that is none of the known words, or empty,
    // asks for encryption without insisting on it (request, Optional).
    const QString e = encryption.encrypt.trimmed().toLower();
    const bool off = e == QLatin1String("no") || e == QLatin1String("false") || e == QLatin1String("off");
    const bool required = e == QLatin1String("yes") || e == QLatin1String("true") || e == QLatin1String("mandatory");
    const bool strict = e == QLatin1String("strict");
    QString tls;
    const bool freeTds = isFreeTds(odbcDriver);
    if (freeTds) {
        // FreeTDS checks the server certificate only against a "ca file" of its configuration; 1.3 has no
        // "strict" (TDS 8.0) and refuses to connect with it.
        tls = QStringLiteral(";Encryption=")
              + (off ? QStringLiteral("off") : strict || required ? QStringLiteral("require") : QStringLiteral("request"));
    } else {
        tls = QStringLiteral(";Encrypt=")
              + (off ? QStringLiteral("No") : strict ? QStringLiteral("Strict") : required ? QStringLiteral("Mandatory")
                                                                                        : QStringLiteral("Optional"))
              + QStringLiteral(";TrustServerCertificate=")
              + (encryption.trustServerCertificate ? QStringLiteral("Yes") : QStringLiteral("No"));
    }
    // The empty braces stand in for a value FreeTDS cannot take. For server, database, user and
    // password such a string is not used to connect, because configure() keeps the text of
    // odbcProblem() and open() refuses with it.
    auto value = [freeTds](const QString &v) { return odbcValue(v, freeTds).value_or(QStringLiteral("{}")); };
    // Windows login: Microsoft's driver logs in as the account the program runs under and takes no user or
    // password; FreeTDS does NTLM when the user is named DOMAIN\name.
    const QString login = s.windowsLogin && !freeTds
                              ? QStringLiteral(";Trusted_Connection=Yes")
                              : QStringLiteral(";UID=") + value(s.user) + QStringLiteral(";PWD=") + value(s.password);
    return QStringLiteral("DRIVER=") + value(odbcDriver) + QStringLiteral(";SERVER=") + value(s.server)
           + QStringLiteral(";DATABASE=") + value(s.database) + login + QStringLiteral(";APP=") + QLatin1String(AppName)
           // FreeTDS is told the protocol version and the client's character set here, so that no freetds.conf
           // must be edited; Microsoft's driver knows both by itself.
           + (freeTds ? QStringLiteral(";TDS_Version=7.4;Language=German;ClientCharset=UTF-8") : QStringLiteral(";Language=German"))
           + tls;
}

bool NerioConnection::isEmbedded(const ErpConnectionSettings &s)
{
    return s.driver.trimmed().compare(QStringLiteral("SQLITE"), Qt::CaseInsensitive) == 0;
}

const QString NerioConnection::WindowsLoginNeedsDomain =
    QStringLiteral("Windows-Anmeldung über FreeTDS: als Benutzername DOMÄNE\\Name eintragen und das Windows-Passwort dazu");

const QString NerioConnection::ReopenedText =
    LogCause::DatabaseReopened + QStringLiteral(", sie wird neu aufgebaut");

// May be called again for other settings. The old sessions are closed and their objects destroyed
// before the Qt connection is removed, because its name is used again. Nothing is connected here,
// so wrong settings show only at the first open().
void NerioConnection::configure(const ErpConnectionSettings &s, const QString &programFolder,
                                const QString &odbcDriver)
{
    close();
    m_sql.reset();
    m_schema.reset();
    m_settings = s;
    m_programFolder = programFolder;
    m_odbcDriver = odbcDriver;
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);

    if (isEmbedded(s)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        // An empty name stays empty, as it would otherwise resolve to the folder itself; open()
        // then reports the file as missing.
        const QString file = s.database.isEmpty() ? QString() : QDir(programFolder).absoluteFilePath(s.database);
        db.setDatabaseName(file);
        // SQLite wants milliseconds: a timeout of 5 becomes 5000.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_connectTimeout * 1000));
        m_sql = std::make_unique<SqliteConnection>(m_name);
    } else {
        // Kept for open() to report. The embedded branch does not clear the text of an earlier
        // server configuration, which is why open() looks at it only when the database is not
        // embedded.
        m_problem = odbcProblem(s, odbcDriver);
        m_encryptionNoted = false;
        m_sql = std::make_unique<OdbcConnection>(odbcConnectionString(s, odbcDriver, m_encryption), m_connectTimeout,
                                                 m_statementTimeout);
    }
}

// Returns true at once when the session is open. Otherwise the checks that need no driver come
// first, so the user gets a text on what to change; on false, error holds the reason if the caller
// passed one.
bool NerioConnection::open(QString *error)
{
    if (!m_sql) {
        if (error)
            *error = QStringLiteral("Keine Verbindungsdaten");
        return false;
    }
    if (m_sql->isOpen())
        return true;
    if (!isEmbedded(m_settings) && !m_problem.isEmpty()) {
        if (error)
            *error = m_problem;
        return false;
    }
    if (!isEmbedded(m_settings) && m_settings.server.trimmed().isEmpty()) {
        // nothing to ask a driver for (a new installation): what to do, not the driver's English
        if (error)
            *error = ConnectionProblem::NotSetUp;
        return false;
    }
    if (isEmbedded(m_settings)) {
        // An embedded database must exist: never create an empty one from a mistyped name.
        const QString file = QSqlDatabase::database(m_name, false).databaseName();
        if (file.isEmpty() || !QFileInfo::exists(file)) {
            qCInfo(lcStorage).noquote() << "embedded database file missing:" << file;
            if (error)
                *error = LogCause::DatabaseFileMissing + QStringLiteral(": ") + file;
            return false;
        }
    }
    // Raised for each attempt that passed the checks and by each close(), so a number noted
    // earlier no longer matches once the session may be another one.
    ++m_generation;
    if (!isEmbedded(m_settings) && !m_encryptionNoted && isFreeTds(m_odbcDriver)
        && m_encryption.encrypt.trimmed().compare(QLatin1String("strict"), Qt::CaseInsensitive) == 0) {
        // Said once per configure(), which resets the mark, and not again at each reconnect.
        m_encryptionNoted = true; // said before the first try: a server that insists on strict refuses require
        if (m_notice)
            m_notice(StrictOnFreeTdsText);
    }
    QString why;
    if (!m_sql->open(&why)) {
        qCInfo(lcStorage).noquote() << "connection failed:" << why << "driver" << m_settings.effectiveDriver() << "server"
                                    << m_settings.server;
        if (error)
            *error = why;
        return false;
    }
    if (isEmbedded(m_settings)) {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        // Remembered for embeddedFileChanged(), which compares it with the file found later under
        // the same name.
        m_fileIdentity = Platform::fileIdentity(db.databaseName());
        QSqlQuery q(db);
        // WAL lets readers go on while one connection writes. The synchronous and cache settings
        // belong to the session, not the file, so they are set after each opening. A negative
        // cache size counts KiB: 16384 KiB are 16 MiB.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // An evaluation of a large report works on more pages than SQLite's default 2 MB hold
        q.exec(QStringLiteral("PRAGMA cache_size=-16384"));
    }
    return true;
}

// The second session does not share the main one's transaction, and its statements may run for at
// least SchemaCommandTimeoutSecs. It is created on first use and stays open for later calls; a
// broken or stale one is closed first so that the open() below really reconnects.
SqlConnection &NerioConnection::schemaSql()
{
    SqlConnection &main = sql(); // same failure as any dataset when the database cannot be reached
    if (isEmbedded(m_settings))
        return main; // one SQLite connection: a second one would only wait for the first
    if (!m_schema)
        m_schema = std::make_unique<OdbcConnection>(odbcConnectionString(m_settings, m_odbcDriver, m_encryption),
                                                    m_connectTimeout, qMax(m_statementTimeout, SchemaCommandTimeoutSecs));
    if (m_schema->isBroken() || m_schema->isStale())
        m_schema->close();
    QString error;
    if (!m_schema->open(&error))
        throw DbError(error, QStringLiteral("08001"), 0, true);
    return *m_schema;
}

// The connection objects stay, so the next open() can connect again with the same settings; an
// open transaction is lost with its session.
void NerioConnection::close()
{
    ++m_generation;
    if (m_schema)
        m_schema->close();
    if (m_sql)
        m_sql->close();
}

bool NerioConnection::isOpen() const
{
    return m_sql && m_sql->isOpen();
}

// False while nothing is open or the database is on a server. A file that is gone has no valid
// identity and counts as changed, like another file put in its place.
bool NerioConnection::embeddedFileChanged() const
{
    if (!isEmbedded(m_settings) || !isOpen())
        return false;
    const QString file = QSqlDatabase::database(m_name, false).databaseName();
    const Platform::FileIdentity now = Platform::fileIdentity(file);
    return !now.valid || !(now == m_fileIdentity);
}

void NerioConnection::closeIfEmbeddedFileChanged()
{
    if (!embeddedFileChanged())
        return;
    // Only closes: the next access() opens the file now under that name, or throws when there is
    // none.
    close();
    if (m_notice)
        m_notice(LogCause::DatabaseFileMissing);
}

// Arms one simulated error, counted from 0: with index 2 the next two calls of access() pass, the
// third throws and later ones pass again. A negative index disarms it. rowLevel picks the error of
// a single refused row instead of a failed database access.
void NerioConnection::failAccess(int index, bool rowLevel)
{
    m_accesses = 0;
    m_failAt = index;
    m_faultFired = false;
    m_faultRowLevel = rowLevel;
}

void NerioConnection::access()
{
    // Tested before the session is touched, so a simulated error leaves it as it was. Accesses are
    // counted only while an error is armed.
    if (m_failAt >= 0 && m_accesses++ == m_failAt) {
        m_failAt = -1;
        m_faultFired = true;
        if (m_faultRowLevel)
            throw DbError(QStringLiteral("String or binary data would be truncated (simulierter Fehler)"),
                          QStringLiteral("22001"), 8152, false, true);
        throw DbError(QStringLiteral("Datenbankzugriff fehlgeschlagen (simulierter Fehler)"));
    }
    if (m_sql && m_sql->isBroken()) {
        // SQL Server went away: what ran on the old connection is gone with it, the next statement opens anew.
        close();
        if (m_notice)
            m_notice(ReopenedText);
    } else if (m_sql && m_sql->isStale()) {
        close(); // the server ended a transaction: its error was reported; the next work starts on a clean session
    }
    QString error;
    if (!open(&error))
        throw DbError(error, QStringLiteral("08001"), 0, true);
}

// Each call is one access and may reconnect, so anything tied to the old session can be gone
// afterwards. The reference itself stays valid until configure() or the destructor replaces or
// destroys the object.
SqlConnection &NerioConnection::sql()
{
    access();
    return *m_sql;
}

QSqlDatabase NerioConnection::database()
{
    // Checked before access(), so a wrong call on a server configuration neither connects nor uses
    // up a simulated error.
    if (!isEmbedded(m_settings))
        throw DbError(QStringLiteral("Keine eingebettete Datenbank"));
    access();
    return QSqlDatabase::database(m_name, false);
}
