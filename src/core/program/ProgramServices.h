#pragma once

#include "shell/ShellServices.h"
#include "shell/WorkSteps.h"
#include "mws/MwsClient.h"
#include "mws/TGF.h"
#include "orders/Orders.h"
#include "reports/Reports.h"
#include "storage/TDatabaseChecker.h"

class ProgramShell;
class TDM2;

// Wires the configuration run of the shell to the subsystems that do each step.
class ProgramServices : public ShellServices, public WorkSteps
{
public:
    ProgramServices(ProgramShell &shell, TDM2 &dm);

    void closeConnections() override;
    LocalConfiguration readLocalConfiguration(const QDateTime &now) override;
    bool openNerioConnection(const ErpConnectionSettings &erp) override;
    void schemaUpgrade() override;
    QString invoiceLetter() override;
    void startScheduler() override;
    void storeShutdownTime(const QTime &time) override;

    // Work steps and tail passes: those not built yet do nothing and return false.
    bool LoadAmazonSecrets() override;
    bool Arbeitsschritt(int step) override;
    bool GetMissingReports() override;
    bool ClearAmazonReports() override;
    bool ReportsAuswerten() override;
    void refreshReportGrid() override;
    void reportCleanup() override;

    // The connection test of the network settings page: opens the Nerio database with the given
    // settings and closes it again; the connection keeps the settings for its next use.
    bool testConnection(const ErpConnectionSettings &erp, QString *error = nullptr);

private:
    ProgramShell &m_shell;
    TDM2 &m_dm;
    TDatabaseChecker m_checker;
    TGF m_tgf;
    MwsClient m_mws;
    Reports m_reports;
    Orders m_orders;

public:
    Reports &reports() { return m_reports; }
    Orders &orders() { return m_orders; }
    TGF &tgf() { return m_tgf; }
    MwsClient &mws() { return m_mws; }
};
