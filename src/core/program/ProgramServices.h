#pragma once
// The composition root: builds the subsystems and answers the shell's calls.

#include "shell/ShellServices.h"
#include "shell/StatusSummary.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "service/Service.h"
#include "storage/TDatabaseChecker.h"

#include <QList>

#include <functional>

class QThread;

class ProgramShell;
class TDM2;

// The composition root: builds the context and the subsystems (Subsystems::build, as every rig does), hands
// them the shell's clock, log book, gate and scheduler, and answers the configuration run's calls by
// delegating. No business rule lives here.
class ProgramServices : public ShellServices
{
public:
    ProgramServices(ProgramShell &shell, TDM2 &dm);
    ~ProgramServices() override;

    void supportFilesCheck() override;
    std::optional<QString> internetCheck() override;
    bool updateCheck() override;
    // The notice of this version is not shown again (a newer one is).
    void hideUpdate(const QString &version);
    void closeConnections() override;
    LocalConfiguration readLocalConfiguration(const QDateTime &now) override;
    bool openNerioConnection(const ErpConnectionSettings &erp) override;
    void schemaUpgrade() override;
    QString invoiceLetter() override;
    void startScheduler() override;
    void storeShutdownTime(const QTime &time) override;
    void reportCleanup() override;
    void refreshStatus() override;
    // The status line as the log book and the database give it now.
    StatusSummary statusSummary();

    // The connection test of the network settings page: opens a connection of its own with the given
    // settings and closes it again; the program's connection and its settings stay untouched. The reason of
    // a failure in German.
    enum class TestResult { Connected, Failed, Busy };
    TestResult testConnection(const ErpConnectionSettings &erp, QString *error = nullptr);
    // The same test on a thread of its own: the window keeps answering while a server takes its time. done runs
    // on context's thread when it ends (not at all when context is gone by then).
    void startConnectionTest(const ErpConnectionSettings &erp, QObject *context, std::function<void(TestResult, const QString &why)> done);
    bool connectionTestRunning() const { return !m_connectionTests.isEmpty(); }
    // A new embedded database file in the program folder, to try the program without a SQL Server: the
    // suite's and the program's tables, empty, and the settings row for the Amazon credentials. fileName is a
    // plain name (no folder); an existing file is never touched. The reason in German when it fails.
    bool createEmbeddedDatabase(const QString &fileName, QString *why);
    // Why the configuration run's connection failed, in German; empty when it stands.
    const QString &connectionProblem() const { return m_connectionProblem; }

    CoreContext &core() { return m_core; }
    // The interface the ini names now (the running one changes to it at the next tick).
    AmazonApi chosenApi() const;
    // The app's LWA credentials as the ini holds them (decrypted), and storing new ones: encrypted into the
    // ini and handed to the running client.
    LwaCredentials storedLwaCredentials() const;
    void storeLwaCredentials(const LwaCredentials &c);
    Reports &reports() { return m_parts->reports; }
    Orders &orders() { return m_parts->orders; }
    TGF &tgf() { return m_core.tgf; }
    MwsClient &mws() { return m_core.mws; }
    Feeds &feeds() { return m_parts->feeds; }
    Service &service() { return m_service; }

private:
    ProgramShell &m_shell;
    TDM2 &m_dm;
    QString m_statementText; // the panel's text outside long work
    QString m_connectionProblem;
    QStringList m_tickLines;   // the entries of the running tick, for its summary
    bool m_inTick = false;
    QMetaObject::Connection m_tickLinesConnection;
    QStringList m_tickFaults; // the causes the running tick's code reported
    QMetaObject::Connection m_tickFaultsConnection;
    void endOfTick();
    QList<QThread *> m_connectionTests; // waited for before the services go
    void followApiChoice();
    void showRunning(const QString &progress);
    QDateTime m_tickStartedAt;
    QString m_runningPart; // the step or pass the tick runs now
    TDatabaseChecker m_checker;
    CoreContext m_core;
    std::unique_ptr<Subsystems> m_parts;
    Service m_service;
};
