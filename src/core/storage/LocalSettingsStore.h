#pragma once
// The local settings file: connection row and shutdown time.

#include "shell/ProgramState.h"
#include "storage/SecretCipher.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QTime>

#include <optional>

// One row of LOCALSYSDAT. The password is held in the clear only in memory.
struct LocalSettingsRow
{
    QString mandant;
    QString server;
    QString user;
    QString password;
    QString database;
    QString driver;
    QString dataPath;
    bool windowsLogin = false;

    bool operator==(const LocalSettingsRow &) const = default;
};

// The local settings file "NerioMarktSettings.db" with its tables LOCALSYSDAT and PTIMER.
// The file is opened only for short moments, so other programs may copy or replace it in between.
class LocalSettingsStore
{
public:
    static const char *const CreateLocalSysdat;
    static const char *const CreatePTimer;
    static const char *const AlterPTimer;
    static const char *const AlterLocalSysdat;
    static const QString DefaultMandant; // "Mandant01"

    explicit LocalSettingsStore(const SecretCipher &cipher);
    ~LocalSettingsStore();
    LocalSettingsStore(const LocalSettingsStore &) = delete;
    LocalSettingsStore &operator=(const LocalSettingsStore &) = delete;

    void setFilePath(const QString &path) { m_path = path; }
    QString filePath() const { return m_path; }

    // Creates the file (mode 0600) when missing. Throws std::runtime_error when it cannot be opened.
    void open();
    void close();
    bool isOpen() const;

    // Runs one statement; false on any error, which leaves no other trace.
    bool Fbefehl(const QString &tempsql);
    // Ensures both tables; each statement fails harmlessly when its change is in place.
    void Fdatenbankcheck();

    // Exact, case-sensitive lookup by key.
    std::optional<LocalSettingsRow> findRow(const QString &mandant);
    void appendRow(const QString &mandant, const QString &driver);
    // The first row in Mandant order (what the settings page shows).
    std::optional<LocalSettingsRow> firstRow();
    // Writes the row back by its key; the password is stored encrypted.
    void postRow(const LocalSettingsRow &row);

    // The row "Mandant01", added with that driver when it is missing.
    LocalSettingsRow defaultRow(const QString &driverOfNewRow);
    // Opens the file, ensures its tables and default rows, reads the connection, data path and shutdown
    // time and closes the file again. Throws when the file cannot be opened or read.
    LocalConfiguration readConfiguration(const QDateTime &now);

    // Opens the file, ensures its tables and the row "Mandant01", stores the connection in it and closes
    // the file again (set-up tools and tests; the settings page posts its own row).
    void storeConnection(const ErpConnectionSettings &erp);

    bool hasTimerRow();
    void appendDefaultTimerRow(const QDateTime &now);
    // AUTOMATISCHBEENDENUM of the first PTIMER row; empty counts as 00:00:00, an unreadable value
    // (text that is no time, an absurd number) gives an invalid time.
    QTime shutdownTime();
    // Sets Automatik 1 and the shutdown time on the first PTIMER row.
    void storeShutdownTime(const QTime &time);

    static QString dateTimeText(const QDateTime &value);
    static QTime timeOfDay(const QVariant &stored);

private:
    QSqlDatabase db() const;
    void require(bool ok, const char *what) const;

    const SecretCipher &m_cipher;
    QString m_path;
    QString m_connectionName;
};
