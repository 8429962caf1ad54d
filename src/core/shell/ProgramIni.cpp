/*
 * Reads and writes single ini settings, each described by a Key of group, name and default. Reads
 * go through text, which falls back to the default, and flag and changelogDate interpret what it
 * returns. Writes go through setText. No values are kept in the object, only the path, so reads
 * and writes meet in the file.
 */
#include "shell/ProgramIni.h"

#include <QSettings>

// The keys hold only pointers to literals, so they are ready before any code runs, even for other
// static objects.
const ProgramIni::Key ProgramIni::ChangelogDate{"changelog", "changelogdate", "2016-01-01T00:00:00.000"};
const ProgramIni::Key ProgramIni::MwsEndpoint{"MWS", "Endpoint", "https://mws-eu.amazonservices.com"};
const ProgramIni::Key ProgramIni::MwsCaCertificates{"MWS", "CaCertificates", ""};
const ProgramIni::Key ProgramIni::AmazonApi{"Amazon", "Api", "MWS"};
const ProgramIni::Key ProgramIni::SpApiEndpoint{"Amazon", "SpApiEndpoint", "https://sellingpartnerapi-eu.amazon.com"};
const ProgramIni::Key ProgramIni::LwaEndpoint{"Amazon", "LwaEndpoint", "https://api.amazon.com/auth/o2/token"};
const ProgramIni::Key ProgramIni::SpApiCaCertificates{"Amazon", "CaCertificates", ""};
const ProgramIni::Key ProgramIni::LwaClientId{"Amazon", "LwaClientId", ""};
const ProgramIni::Key ProgramIni::LwaClientSecret{"Amazon", "LwaClientSecret", ""};
const ProgramIni::Key ProgramIni::LwaRefreshToken{"Amazon", "LwaRefreshToken", ""};
const ProgramIni::Key ProgramIni::UpdateHidden{"Update", "NichtMehrAnzeigen", ""};
const ProgramIni::Key ProgramIni::ServiceHost{"Service", "Host", "https://service.neriomarkt.de"};
const ProgramIni::Key ProgramIni::HelpHost{"Service", "HelpHost", "https://hilfe.neriomarkt.de"};
const ProgramIni::Key ProgramIni::ServiceCaCertificates{"Service", "CaCertificates", ""};
// As the suite's OLE DB provider behaved: encryption when the server asks for it, certificates checked.
const ProgramIni::Key ProgramIni::DbEncrypt{"Database", "Encrypt", "optional"};
const ProgramIni::Key ProgramIni::DbTrustServerCertificate{"Database", "TrustServerCertificate", "false"};
const ProgramIni::Key ProgramIni::EncryptionKey{"Files", "EncryptionKey", "Nm4rkt-Aes-128!k"};
#ifdef Q_OS_WIN
// Only the default differs by platform; group and name are the same, so an entry in the ini file
// overrides either.
const ProgramIni::Key ProgramIni::OdbcDriver{"Database", "OdbcDriver", "ODBC Driver 18 for SQL Server"};
#else
const ProgramIni::Key ProgramIni::OdbcDriver{"Database", "OdbcDriver", "FreeTDS"};
#endif

namespace {
QString settingsKey(const ProgramIni::Key &key)
{
    // QSettings takes the part before the slash as the section, so "MWS/CaCertificates" and
    // "Amazon/CaCertificates" stay separate settings.
    return QLatin1String(key.group) + QLatin1Char('/') + QLatin1String(key.name);
}
const QString kDateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
} // namespace

ProgramIni::ProgramIni(const QString &iniFile) : m_path(iniFile) {}

QString ProgramIni::text(const Key &key) const
{
    // Opened anew for each call, so an edit made to the file meanwhile is seen at the next read.
    QSettings ini(m_path, QSettings::IniFormat);
    // The default applies only when the key is absent; a key present with nothing after "=" gives
    // an empty text.
    return ini.value(settingsKey(key), QString::fromUtf8(key.defaultValue)).toString();
}

bool ProgramIni::flag(const Key &key) const
{
    const QString v = text(key).trimmed().toLower();
    // Any other text counts as no, including an empty one, "on" or "ja".
    return v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1");
}

void ProgramIni::setText(const Key &key, const QString &value)
{
    QSettings ini(m_path, QSettings::IniFormat);
    ini.setValue(settingsKey(key), value);
    // Brings the value to the file before the call returns, instead of leaving that to the
    // destructor.
    ini.sync();
}

QDateTime ProgramIni::changelogDate() const
{
    QDateTime d = QDateTime::fromString(text(ChangelogDate), kDateFormat);
    // A damaged or empty entry falls back to the table's default, 1 January 2016 at midnight, so
    // callers get a valid date.
    if (!d.isValid())
        d = QDateTime::fromString(QString::fromUtf8(ChangelogDate.defaultValue), kDateFormat);
    return d;
}

void ProgramIni::setChangelogDate(const QDateTime &value)
{
    // Uses the format changelogDate parses, so milliseconds survive. An invalid date is stored as
    // empty text and read back as the default.
    setText(ChangelogDate, value.toString(kDateFormat));
}
