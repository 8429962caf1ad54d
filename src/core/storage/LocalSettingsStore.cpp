/*
 * Reads and writes a small SQLite file that holds the connection rows and a timer row.
 * readConfiguration and storeConnection are complete passes: they open the file, bring its tables
 * up to date, make sure the default row is there, do their work and close it again. The row and
 * timer methods in between expect an open file with both tables. They share one named Qt
 * connection that db() registers on first use, and passwords pass through the cipher on their way
 * into and out of the table.
 */
#include "storage/LocalSettingsStore.h"

#include "platform/Platform.h"
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <cmath>
#include <stdexcept>

const char *const LocalSettingsStore::CreateLocalSysdat =
    "CREATE TABLE LOCALSYSDAT (Mandant NVARCHAR(50) NOT NULL PRIMARY KEY, SQLSERVER NVARCHAR(150), "
    "SQLBENUTZER NVARCHAR(50), SQLPASSWORT NVARCHAR(50), SQLDATENBANKNAME NVARCHAR(50), "
    "SQLDRIVER NVARCHAR(50), PFADDATABASE NVARCHAR(200))";
const char *const LocalSettingsStore::CreatePTimer =
    "CREATE TABLE PTIMER (Automatik INTEGER NOT NULL PRIMARY KEY, LETZTERLAUF DATETIME, INTERVALL INTEGER)";
const char *const LocalSettingsStore::AlterPTimer = "ALTER TABLE PTIMER ADD AUTOMATISCHBEENDENUM DATETIME";
const char *const LocalSettingsStore::AlterLocalSysdat = "ALTER TABLE LOCALSYSDAT ADD WINDOWSANMELDUNG INTEGER";
const QString LocalSettingsStore::DefaultMandant = QStringLiteral("Mandant01");

namespace {
const QString kStoredFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QDate kZeroDate(1899, 12, 30); // the date part of a pure time of day

// The column order is what readRow() counts by, from 0 for Mandant to 7 for WINDOWSANMELDUNG. A
// row written before that last column existed holds NULL there and counts as 0, no Windows login.
const char *const kSelectRow =
    "SELECT Mandant, SQLSERVER, SQLBENUTZER, SQLPASSWORT, SQLDATENBANKNAME, SQLDRIVER, PFADDATABASE, "
    "COALESCE(WINDOWSANMELDUNG, 0) "
    "FROM LOCALSYSDAT ";
} // namespace

// Qt keeps its connections by name for the whole process, so a random name keeps two stores apart.
// The cipher is held by reference and must outlive the store.
LocalSettingsStore::LocalSettingsStore(const SecretCipher &cipher)
    : m_cipher(cipher),
      m_connectionName(QStringLiteral("localsettings-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

LocalSettingsStore::~LocalSettingsStore()
{
    // Closed in a call of its own, so that no QSqlDatabase handle is left in scope when the name
    // is removed; Qt warns about a connection still in use.
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase LocalSettingsStore::db() const
{
    if (!QSqlDatabase::contains(m_connectionName))
        return QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // The false keeps Qt from opening the connection by itself: only open() does that, after it
    // has set the path and options.
    return QSqlDatabase::database(m_connectionName, false);
}

void LocalSettingsStore::require(bool ok, const char *what) const
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + m_path.toStdString());
}

void LocalSettingsStore::open()
{
    // A path set by setFilePath() takes effect here, since a file still open under the old path is
    // closed first.
    close();
    if (!QFile::exists(m_path)) {
        // Created before SQLite touches it, so the file is never readable by others.
        QFile f(m_path);
        require(f.open(QIODevice::WriteOnly), "Einstellungsdatei kann nicht angelegt werden");
        f.close();
    }
    Platform::restrictToOwner(m_path);
    QSqlDatabase d = db();
    d.setDatabaseName(m_path);
    // A statement waits up to 5 seconds for a lock another program holds before it fails.
    d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!d.open())
        throw std::runtime_error("Einstellungsdatei kann nicht geöffnet werden: " + d.lastError().text().toStdString());
    // SQLite opens lazily: make sure it really is a database.
    QSqlQuery probe(d);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        const std::string err = probe.lastError().text().toStdString();
        // Closed again, so that isOpen() does not report a file that turned out to be no database.
        d.close();
        throw std::runtime_error("Einstellungsdatei kann nicht gelesen werden: " + err);
    }
}

void LocalSettingsStore::close()
{
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase d = QSqlDatabase::database(m_connectionName, false);
        if (d.isOpen())
            d.close();
    }
}

bool LocalSettingsStore::isOpen() const
{
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

bool LocalSettingsStore::Fbefehl(const QString &tempsql)
{
    try {
        QSqlQuery q(db());
        return q.exec(tempsql);
    } catch (...) {
        return false;
    }
}

// The order matters, because each ALTER needs its table. On a new file all four statements
// succeed; on a file that is up to date all four fail, and the results are ignored on purpose.
void LocalSettingsStore::Fdatenbankcheck()
{
    Fbefehl(QString::fromLatin1(CreateLocalSysdat));
    Fbefehl(QString::fromLatin1(CreatePTimer));
    Fbefehl(QString::fromLatin1(AlterPTimer));
    Fbefehl(QString::fromLatin1(AlterLocalSysdat)); // a file of an earlier version gains the column
}

namespace {
// Expects a query that has run with the columns of kSelectRow and takes its next row; no row gives
// nullopt. Decrypting here means both lookups hand out the password in the clear.
std::optional<LocalSettingsRow> readRow(QSqlQuery &q, const SecretCipher &cipher)
{
    if (!q.next())
        return std::nullopt;
    LocalSettingsRow r;
    r.mandant = q.value(0).toString();
    r.server = q.value(1).toString();
    r.user = q.value(2).toString();
    r.password = cipher.decrypt(q.value(3).toString());
    r.database = q.value(4).toString();
    r.driver = q.value(5).toString();
    r.dataPath = q.value(6).toString();
    r.windowsLogin = q.value(7).toInt() != 0;
    return r;
}
} // namespace

std::optional<LocalSettingsRow> LocalSettingsStore::findRow(const QString &mandant)
{
    QSqlQuery q(db());
    q.prepare(QLatin1String(kSelectRow) + QStringLiteral("WHERE Mandant = ?"));
    q.addBindValue(mandant);
    require(q.exec(), "LOCALSYSDAT kann nicht gelesen werden");
    return readRow(q, m_cipher);
}

std::optional<LocalSettingsRow> LocalSettingsStore::firstRow()
{
    QSqlQuery q(db());
    require(q.exec(QLatin1String(kSelectRow) + QStringLiteral("ORDER BY Mandant LIMIT 1")),
            "LOCALSYSDAT kann nicht gelesen werden");
    return readRow(q, m_cipher);
}

// The other columns stay NULL and read back as empty texts and no Windows login. A Mandant that
// exists already violates the primary key and throws.
void LocalSettingsStore::appendRow(const QString &mandant, const QString &driver)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO LOCALSYSDAT (Mandant, SQLDRIVER) VALUES (?, ?)"));
    q.addBindValue(mandant);
    q.addBindValue(driver);
    require(q.exec(), "LOCALSYSDAT kann nicht geschrieben werden");
}

// Writes all columns but the key, so the caller must start from a row it has read or lose the
// fields it left empty. The UPDATE adds no row: a Mandant that is not there changes nothing and
// raises no error. The values are bound in the order of the question marks, the key last.
void LocalSettingsStore::postRow(const LocalSettingsRow &row)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("UPDATE LOCALSYSDAT SET SQLSERVER=?, SQLBENUTZER=?, SQLPASSWORT=?, "
                             "SQLDATENBANKNAME=?, SQLDRIVER=?, PFADDATABASE=?, WINDOWSANMELDUNG=? WHERE Mandant=?"));
    q.addBindValue(row.server);
    q.addBindValue(row.user);
    q.addBindValue(m_cipher.encrypt(row.password));
    q.addBindValue(row.database);
    q.addBindValue(row.driver);
    q.addBindValue(row.dataPath);
    q.addBindValue(row.windowsLogin ? 1 : 0);
    q.addBindValue(row.mandant);
    require(q.exec(), "LOCALSYSDAT kann nicht geschrieben werden");
}

LocalSettingsRow LocalSettingsStore::defaultRow(const QString &driverOfNewRow)
{
    std::optional<LocalSettingsRow> row = findRow(DefaultMandant);
    if (!row) {
        appendRow(DefaultMandant, driverOfNewRow);
        // Read back instead of built here, so the caller gets what the table really holds.
        row = findRow(DefaultMandant);
    }
    if (!row)
        throw std::runtime_error("LOCALSYSDAT: Zeile Mandant01 kann nicht angelegt werden");
    return *row;
}

// The timer row is added before the shutdown time is read. A time that cannot be read becomes
// 00:00 with shutdownTimeUnreadable set, so the caller can tell it from a stored midnight.
LocalConfiguration LocalSettingsStore::readConfiguration(const QDateTime &now)
{
    open();
    Fdatenbankcheck();
    const LocalSettingsRow row = defaultRow(QStringLiteral("MSSQLOLEDB"));
    LocalConfiguration c;
    c.erp.server = row.server;
    c.erp.database = row.database;
    c.erp.user = row.user;
    c.erp.password = row.password;
    c.erp.driver = row.driver;
    c.erp.windowsLogin = row.windowsLogin;
    c.dataPath = row.dataPath;
    if (!hasTimerRow())
        appendDefaultTimerRow(now);
    c.shutdownTime = shutdownTime();
    if (!c.shutdownTime.isValid()) {
        c.shutdownTimeUnreadable = true;
        c.shutdownTime = QTime(0, 0);
    }
    close();
    return c;
}

void LocalSettingsStore::storeConnection(const ErpConnectionSettings &erp)
{
    open();
    Fdatenbankcheck();
    // The existing row is read first because postRow() writes every field: this way the data path
    // survives. The driver given here matters only until postRow() writes the same one.
    LocalSettingsRow row = defaultRow(erp.driver);
    row.server = erp.server;
    row.database = erp.database;
    row.user = erp.user;
    row.password = erp.password;
    row.driver = erp.driver;
    row.windowsLogin = erp.windowsLogin;
    postRow(row);
    close();
}

bool LocalSettingsStore::hasTimerRow()
{
    QSqlQuery q(db());
    require(q.exec(QStringLiteral("SELECT count(*) FROM PTIMER")), "PTIMER kann nicht gelesen werden");
    return q.next() && q.value(0).toInt() > 0;
}

// The new row has its last run one day before now, and its shutdown time is stored as 1899-12-30
// 00:00:00.000, which timeOfDay() reads as midnight.
void LocalSettingsStore::appendDefaultTimerRow(const QDateTime &now)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("INSERT INTO PTIMER (Automatik, LETZTERLAUF, INTERVALL, AUTOMATISCHBEENDENUM) "
                             "VALUES (0, ?, 30, ?)"));
    q.addBindValue(dateTimeText(now.addDays(-1)));
    q.addBindValue(dateTimeText(QDateTime(kZeroDate, QTime(0, 0))));
    require(q.exec(), "PTIMER kann nicht geschrieben werden");
}

QTime LocalSettingsStore::shutdownTime()
{
    QSqlQuery q(db());
    require(q.exec(QStringLiteral("SELECT AUTOMATISCHBEENDENUM FROM PTIMER ORDER BY Automatik LIMIT 1")),
            "PTIMER kann nicht gelesen werden");
    if (!q.next())
        return QTime(0, 0);
    return timeOfDay(q.value(0));
}

// Milliseconds are dropped and the time is stored with the zero date, so 18:30:15 becomes
// 1899-12-30 18:30:15.000. A PTIMER row must exist: in an empty table MIN gives NULL, the WHERE
// matches nothing and nothing is stored.
void LocalSettingsStore::storeShutdownTime(const QTime &time)
{
    const QTime t(time.hour(), time.minute(), time.second());
    QSqlQuery q(db());
    q.prepare(QStringLiteral("UPDATE PTIMER SET Automatik=1, AUTOMATISCHBEENDENUM=? "
                             "WHERE Automatik=(SELECT MIN(Automatik) FROM PTIMER)"));
    q.addBindValue(dateTimeText(QDateTime(kZeroDate, t)));
    require(q.exec(), "PTIMER kann nicht geschrieben werden");
}

QString LocalSettingsStore::dateTimeText(const QDateTime &value)
{
    return value.toString(kStoredFormat);
}

// Tries date-times first, then pure times, then a number, and returns whole seconds. NULL and
// blank text are midnight; text that fits none of the forms gives an invalid time, which
// readConfiguration() tells apart from midnight.
QTime LocalSettingsStore::timeOfDay(const QVariant &stored)
{
    if (stored.isNull())
        return QTime(0, 0);
    const QString text = stored.toString().trimmed();
    if (text.isEmpty())
        return QTime(0, 0);
    for (const QString &fmt : {kStoredFormat, QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                               QStringLiteral("yyyy-MM-ddTHH:mm:ss"), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")}) {
        const QDateTime dt = QDateTime::fromString(text, fmt);
        if (dt.isValid())
            return QTime(dt.time().hour(), dt.time().minute(), dt.time().second());
    }
    for (const QString &fmt : {QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm")}) {
        const QTime t = QTime::fromString(text, fmt);
        if (t.isValid())
            return QTime(t.hour(), t.minute(), t.second());
    }
    bool isNumber = false;
    const double days = text.toDouble(&isNumber); // a day fraction, as older tools stored it
    if (isNumber) {
        // An absurd number (1e300, NaN, inf) is no time: converting it would be undefined.
        if (!std::isfinite(days) || std::fabs(days) > 1e7)
            return QTime();
        // Whole days are cut off and the rest is rounded to seconds: 2.75 leaves 0.75, which is
        // 64800 s or 18:00:00. The modulo catches rounding up to a full day: 0.999999 gives 86400
        // s, which becomes 0 and so 00:00:00.
        const double frac = days - static_cast<qint64>(days);
        return QTime(0, 0).addSecs(static_cast<int>(frac * 86400.0 + 0.5) % 86400);
    }
    return QTime();
}
