#pragma once
// The program as main() wires it and the suite stand-in, in one process, on a simulated clock against a sandbox.

#include "SandboxProcess.h"
#include "SuiteSimulator.h"

#include "net/HttpTransport.h"
#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "storage/TDM2.h"

#include <QSqlDatabase>

#include <memory>

// A seller's home folder for the shop: the ini pointing at the sandbox (its SP-API mode with NERIO_API=SPAPI),
// the demo database and the sandbox seller's credentials (nerio-demo-setup). Returns the key file.
QString prepareShopHome(const QString &home, const SandboxProcess &sandbox);

class SimulatedShop
{
public:
    // The program after its configuration run at start, on a clock the sandbox follows (every minute and every
    // pause of the program).
    SimulatedShop(const QString &home, const QString &keyFile, const QString &endpoint, const QString &ca, const QDateTime &start);
    ~SimulatedShop();

    // One timer tick, one round of the suite, then on to the tick's next minute (a tick that took longer goes on
    // at once, as the program's one-minute timer does).
    SuiteSimulator::Done minute();
    ManualClock &clock() { return m_clock; }
    QSqlDatabase suiteDatabase() const { return m_suiteDb; }

private:
    void tellSandbox();

    QString m_endpoint;
    ManualClock m_clock;
    ProgramShell m_shell;
    TDM2 m_dm;
    ProgramServices m_services;
    QSqlDatabase m_suiteDb;
    std::unique_ptr<SuiteSimulator> m_suite;
    HttpTransport m_control;
};
