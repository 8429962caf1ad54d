#pragma once
// The state the shell and the scheduler share.

#include "shell/ProgramFolders.h"

#include <QDateTime>
#include <QString>
#include <QTime>

#include <array>

// Connection settings of the Nerio database, as read from the local settings row.
struct ErpConnectionSettings
{
    QString server;
    QString database;
    QString user;
    QString password;
    QString driver; // an empty driver is used as "SQLOLEDB"
    // The Windows account the program runs under logs in (Microsoft's driver: Trusted_Connection; FreeTDS: the
    // user as DOMAIN\name with that account's password, NTLM).
    bool windowsLogin = false;

    QString effectiveDriver() const
    {
        return driver.trimmed().isEmpty() ? QStringLiteral("SQLOLEDB") : driver;
    }
};

// What the configuration run reads from the local settings file.
struct LocalConfiguration
{
    ErpConnectionSettings erp;
    QString dataPath;            // PFADDATABASE as stored
    QTime shutdownTime{0, 0};    // AUTOMATISCHBEENDENUM of the first PTIMER row
    bool shutdownTimeUnreadable = false; // stored value was no time: read as "never"
};

// What the scheduler keeps in memory between ticks.
struct SchedulerState
{
    int stepCounter = 0;
    bool configurationLoaded = false;
    static constexpr int StepCycle = 13;
    std::array<QDateTime, StepCycle + 1> lastStart{}; // index 1..13
    QTime shutdownTime{0, 0};              // 00:00:00 = never
    QDateTime shutdownMoment;
};

// Program-wide state owned by the main window.
struct ProgramState
{
    ProgramFolders folders;
    QString dataFolder;     // PFADDATABASE, or the program folder
    QString exportFolder;   // data folder + "ExportAmazonArtikel/"
    QString receiptsFolder; // data folder + "BelegePDF/"
    QString invoiceFolder;  // receipts folder + invoice letter + "/"
    ErpConnectionSettings erp;
    QDateTime programStart;
    QString internetState;
    SchedulerState scheduler;
};
