#pragma once
// Subsystems against an in-process sandbox on an embedded database.

#include "LogCapture.h"
#include "MwsSandbox.h"
#include "SandboxHttpServer.h"

#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "shell/BusyGate.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// One report of a test scenario: its id, type, available date as MWS writes it, and body.
struct ScenarioReport
{
    QString id, type, available, body;
};

void writeTestFile(const QString &path, const QByteArray &data);

// The MWS sandbox in this process on loopback, with a scenario written from the test's reports and orders,
// an embedded Nerio database holding the scenario's seller, and the program's client and subsystems, wired by
// Subsystems::build as the program wires them, on a manual clock (5 May 2024, 10:00).
class SandboxRig
{
public:
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log{clock, dir.path() + QStringLiteral("/log/")};
    LogCapture capture{log};
    QStringList &entries = capture.lines;
    TDM2 dm{dir.path() + QStringLiteral("/k.key"), &clock};
    QString temp = dir.path() + QStringLiteral("/temp/");
    // wired as the program wires them
    CoreContext core{clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), temp};
    TGF &tgf = core.tgf;
    MwsClient &client = core.mws;
    BusyGate gate;
    std::unique_ptr<Subsystems> parts; // built by the constructor for the gateway it is given
    Reports &reports = parts->reports;
    Orders &orders = parts->orders;
    Pricing &pricing = parts->pricing;
    Feeds &feeds = parts->feeds;
    std::unique_ptr<MwsSandbox> sandbox;
    std::unique_ptr<SandboxHttpServer> server;
    QString endpoint; // https://127.0.0.1:<port> of the sandbox

    // extraFiles: further files of the scenario folder (name -> content), e.g. "offers.json".
    // api: the gateway the subsystems use; with SP-API the client is pointed at the same sandbox (its LWA
    // endpoint included) with the scenario's app credentials.
    explicit SandboxRig(const QList<ScenarioReport> &scenarioReports, const QJsonObject &orders = {},
                        const QMap<QString, QByteArray> &extraFiles = {}, AmazonApi api = AmazonApi::Mws);
    void syncTime();
    void advance(qint64 secs);
    // "Action query" of every request the sandbox received.
    QStringList actions() const;
    QVariant scalar(const QString &sql);
    void insertRow(const QString &id, const QString &type, const QDateTime &available, const QVariant &geholt = {},
                   const QString &text = {}, int ack = 0);
    // Ids of the reports with a text, in the order they were fetched.
    QStringList fetched();
};
