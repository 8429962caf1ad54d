#include "storage/NerioConnection.h"

#include "shell/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlResult>
#include <QUuid>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <stdexcept>

NerioConnection::NerioConnection()
    : m_name(QStringLiteral("nerio-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

NerioConnection::~NerioConnection()
{
    close();
    QSqlDatabase::removeDatabase(m_name);
    QSqlDatabase::removeDatabase(m_name + QStringLiteral("-schema"));
}

QString NerioConnection::oleDbConnectionString(const ErpConnectionSettings &s)
{
    return QStringLiteral("Provider=") + s.effectiveDriver() + QStringLiteral(".1;Password=") + s.password
           + QStringLiteral(";Persist Security Info=True;User ID=") + s.user + QStringLiteral(";Initial Catalog=")
           + s.database + QStringLiteral(";Data Source=") + s.server + QStringLiteral(";Current Language=German");
}

QString NerioConnection::odbcValue(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

QString NerioConnection::odbcConnectionString(const ErpConnectionSettings &s, const QString &odbcDriver,
                                              const Encryption &encryption)
{
    const QString e = encryption.encrypt.trimmed().toLower();
    const bool off = e == QLatin1String("no") || e == QLatin1String("false") || e == QLatin1String("off");
    const bool required = e == QLatin1String("yes") || e == QLatin1String("true") || e == QLatin1String("mandatory");
    const bool strict = e == QLatin1String("strict");
    QString tls;
    if (odbcDriver.contains(QStringLiteral("FreeTDS"), Qt::CaseInsensitive)) {
        // FreeTDS checks the server certificate only against a "ca file" of its configuration.
        tls = QStringLiteral(";Encryption=")
              + (off ? QStringLiteral("off") : strict ? QStringLiteral("strict") : required ? QStringLiteral("require")
                                                                                          : QStringLiteral("request"));
    } else {
        tls = QStringLiteral(";Encrypt=")
              + (off ? QStringLiteral("No") : strict ? QStringLiteral("Strict") : required ? QStringLiteral("Mandatory")
                                                                                        : QStringLiteral("Optional"))
              + QStringLiteral(";TrustServerCertificate=")
              + (encryption.trustServerCertificate ? QStringLiteral("Yes") : QStringLiteral("No"));
    }
    return QStringLiteral("DRIVER=") + odbcValue(odbcDriver) + QStringLiteral(";SERVER=") + odbcValue(s.server)
           + QStringLiteral(";DATABASE=") + odbcValue(s.database) + QStringLiteral(";UID=") + odbcValue(s.user)
           + QStringLiteral(";PWD=") + odbcValue(s.password)
           + QStringLiteral(";TDS_Version=7.4;Language=German;ClientCharset=UTF-8") + tls;
}

bool NerioConnection::isEmbedded(const ErpConnectionSettings &s)
{
    return s.driver.trimmed().compare(QStringLiteral("SQLITE"), Qt::CaseInsensitive) == 0;
}

void NerioConnection::configure(const ErpConnectionSettings &s, const QString &programFolder,
                                const QString &odbcDriver)
{
    close();
    m_settings = s;
    m_programFolder = programFolder;
    m_odbcDriver = odbcDriver;
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);

    if (isEmbedded(s)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        const QString file = s.database.isEmpty() ? QString() : QDir(programFolder).absoluteFilePath(s.database);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_connectTimeout * 1000));
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(odbcConnectionString(s, odbcDriver, m_encryption));
        // The connection time-out bounds every request on the connection: the command time-out.
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                                 .arg(m_connectTimeout)
                                 .arg(CommandTimeoutSecs));
    }
}

bool NerioConnection::open(QString *error)
{
    if (!QSqlDatabase::contains(m_name)) {
        if (error)
            *error = QStringLiteral("Keine Verbindungsdaten");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        return true;
    if (isEmbedded(m_settings)) {
        // An embedded database must exist: never create an empty one from a mistyped name.
        if (db.databaseName().isEmpty() || !QFileInfo::exists(db.databaseName())) {
            qCInfo(lcStorage).noquote() << "embedded database file missing:" << db.databaseName();
            if (error)
                *error = QStringLiteral("Datenbankdatei nicht gefunden: ") + db.databaseName();
            return false;
        }
    }
    ++m_generation;
    if (!db.open()) {
        qCInfo(lcStorage).noquote() << "connection failed:" << db.lastError().text()
                                    << "driver" << m_settings.effectiveDriver() << "server" << m_settings.server;
        if (error)
            *error = db.lastError().text();
        return false;
    }
    if (isEmbedded(m_settings)) {
        struct stat st{};
        if (::stat(QFile::encodeName(db.databaseName()).constData(), &st) == 0) {
            m_fileDevice = quint64(st.st_dev);
            m_fileInode = quint64(st.st_ino);
        }
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return true;
}

QSqlDatabase NerioConnection::schemaDatabase()
{
    if (isEmbedded(m_settings))
        return database(); // one SQLite connection: a second one would only wait for the first
    database(); // same failure as any dataset when the database cannot be reached
    const QString name = m_name + QStringLiteral("-schema");
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(m_name, name);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                                 .arg(ConnectTimeoutSecs)
                                 .arg(SchemaCommandTimeoutSecs));
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    return db;
}

void NerioConnection::close()
{
    ++m_generation;
    const QString schema = m_name + QStringLiteral("-schema");
    if (QSqlDatabase::contains(schema)) {
        QSqlDatabase::database(schema, false).close();
        QSqlDatabase::removeDatabase(schema);
    }
    if (QSqlDatabase::contains(m_name)) {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
}

bool NerioConnection::isOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

namespace {
void setQueryTimeout(QSqlQuery &query, int secs)
{
    // Qt's ODBC driver has no setting for it: the statement handle gets SQL_ATTR_QUERY_TIMEOUT directly.
    const QSqlDriver *driver = query.driver();
    if (!driver || qstrcmp(driver->metaObject()->className(), "QODBCDriver") != 0)
        return; // SQLite: its busy time-out bounds the wait for a lock
    QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "SQLHANDLE") != 0 && qstrcmp(handle.typeName(), "void*") != 0))
        return;
    SQLHANDLE statement = *static_cast<SQLHANDLE *>(handle.data());
    if (statement)
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(secs)), 0);
}
} // namespace

bool NerioConnection::embeddedFileChanged() const
{
    if (!isEmbedded(m_settings) || !isOpen())
        return false;
    const QString file = QSqlDatabase::database(m_name, false).databaseName();
    struct stat st{};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return true;
    return quint64(st.st_dev) != m_fileDevice || quint64(st.st_ino) != m_fileInode;
}

void NerioConnection::limit(QSqlQuery &query) const
{
    setQueryTimeout(query, m_statementTimeout);
}

void NerioConnection::limitSchema(QSqlQuery &query) const
{
    setQueryTimeout(query, qMax(m_statementTimeout, SchemaCommandTimeoutSecs));
}

void NerioConnection::failAccess(int index)
{
    m_accesses = 0;
    m_failAt = index;
    m_faultFired = false;
}

QSqlDatabase NerioConnection::database()
{
    if (m_failAt >= 0 && m_accesses++ == m_failAt) {
        m_failAt = -1;
        m_faultFired = true;
        throw std::runtime_error("Datenbankzugriff fehlgeschlagen (simulierter Fehler)");
    }
    QString error;
    if (!open(&error))
        throw std::runtime_error(error.toStdString());
    return QSqlDatabase::database(m_name, false);
}
