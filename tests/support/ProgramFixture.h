#pragma once
// The whole program in a temporary folder, wired as main() wires it.

#include "shell/ProgramIni.h"
#include "LogCapture.h"

#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "storage/TDM2.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

// The whole program in a temporary program folder, wired as main() wires it: a settings file whose row
// points at an embedded Nerio database with every table, optionally MWS endpoint and credentials.
class ProgramFixture
{
public:
    struct Options
    {
        QDateTime start{QDate(2024, 5, 5), QTime(10, 0)};
        bool embeddedDatabase = true; // false: the settings row keeps its defaults (no database)
        QString mwsEndpoint;
        QString mwsCaFile;
        // Tests talk to loopback only: by default a port where nothing listens.
        QString serviceHost = QStringLiteral("https://127.0.0.1:9");
        QString serviceCaFile;
        struct Credentials
        {
            QString merchantId, marketplaceId, accessKeyId, secretAccessKey;
        };
        std::optional<Credentials> credentials;
        QString invoiceLetter = QStringLiteral("R");
        // Further ini keys, written before the program reads the ini.
        QList<QPair<ProgramIni::Key, QString>> ini;
    };

    ProgramFixture() : ProgramFixture(Options{}) {}
    explicit ProgramFixture(const Options &options);
    ~ProgramFixture();

    QString home() const { return m_home.path(); }
    QString databaseFile() const;
    // FormCreate, then the configuration run at once (no timer); the scheduler's timer stays off so tests
    // drive ticks themselves.
    void start();

    ManualClock clock;
    std::unique_ptr<ProgramShell> shell;
    std::unique_ptr<TDM2> dm;
    std::unique_ptr<ProgramServices> services;
    std::unique_ptr<LogCapture> log;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_keys;
};
