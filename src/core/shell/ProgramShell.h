#pragma once
// The process's life: folders, configuration run, exception sink, end.

#include "shell/BusyGate.h"
#include "shell/LogBook.h"
#include "shell/ProgramIni.h"
#include "shell/ProgramState.h"
#include "shell/Scheduler.h"
#include "shell/ShellServices.h"
#include "shell/StatusSummary.h"

#include <QObject>
#include <QTimer>

#include <memory>

class Clock;

// The life of the process as the main window drives it: folders, the configuration run, the
// exception sink and the end of the program. The window is a view over this object.
class ProgramShell : public QObject
{
    Q_OBJECT
public:
    enum StatusPanel { PanelCode = 0, PanelInternet = 1, PanelEmpty = 2, PanelInternetState = 3, PanelStatement = 4 };
    enum Page { PageReports, PageSettings, PageNetwork, PageTest, PageUnshipped };

    static const QString NoInternetText;     // "KEIN INTERNET VERFÜGBAR"
    static const QString NoDatabaseText;     // "Keine Verbindung zur Datenbank, Einstellungen prüfen"

    ProgramShell(const ProgramFolders &folders, Clock &clock, QObject *parent = nullptr);
    ~ProgramShell() override;

    void setServices(ShellServices *services) { m_services = services; }
    ShellServices *services() const { return m_services; }

    LogBook &log() { return *m_log; }
    void writelogentry(const QString &entrytext, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        m_log->writelogentry(entrytext, file, line);
    }
    Clock &clock() { return m_clock; }
    ProgramState &state() { return m_state; }
    const ProgramState &state() const { return m_state; }
    ProgramIni &ini() { return *m_ini; }
    QTimer &timer1() { return m_timer1; }
    Scheduler &scheduler() { return *m_scheduler; }
    // The one gate for work on the shared connection: ticks, the configuration run, clicks.
    BusyGate &gate() { return m_gate; }

    // The shutdown dialog's result: stored in PTIMER, the moment computed anew.
    void setShutdownTime(const QTime &time);

    // Window creation: program folder as current directory, log and temp folders, initial state.
    void FormCreate();
    // First show: first log entry, support files, scheduler stamps, then the configuration run in 1 s.
    void FormShow();
    // The configuration run. Errors end the run and go to the exception sink. While other work holds the
    // gate the run waits: the start-up timer is armed again.
    void Timer1Timer();
    // Starts the configuration run about one second from now.
    void startConfigurationRun();

    void ApplicationEvents1Exception(const QString &senderClass, const QString &message);
    void ActBeendenExecute();

    // "Produkt Rechtshinweis Version x.y  (dd.MM.yyyy hh:mm:ss)"
    static QString infoLine(const QString &product, const QString &legal, const QString &version,
                            const QDateTime &built);

signals:
    void statusPanelChanged(int panel, const QString &text);
    void pageRequested(int page);
    void servicePagesHidden();
    void infoLineChanged(const QString &text);
    void captionChanged(const QString &caption);
    void changelogHidden();
    void changelogRequested(const QString &file);
    void bringToFrontRequested();
    void closeRequested();
    void shutdownTimeChanged();
    void reportGridRefreshed();
    void tickStarted();
    // While a tick runs: what it does now ("Durchlauf läuft (seit 10:31): Arbeitsschritt 5, Download …").
    void runProgress(const QString &text);
    void statusLineChanged(const StatusSummary &summary);

private:
    void configurationRun();
    void deriveDataFolders(const QString &dataPath);
    void showChangelogWhenNew();

    Clock &m_clock;
    ProgramState m_state;
    std::unique_ptr<LogBook> m_log;
    std::unique_ptr<ProgramIni> m_ini;
    ShellServices *m_services = nullptr;
    BusyGate m_gate;
    QTimer m_timer1;
    std::unique_ptr<Scheduler> m_scheduler;
    bool m_ending = false;
    bool m_unfinishedDownloadsRemoved = false; // the first configuration run removes what a killed run left
};
