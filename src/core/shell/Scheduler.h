#pragma once
// The one-minute tick: work steps, tail passes, grid, summary, shutdown.

#include "shell/ProgramState.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <QList>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>

class BusyGate;
class Clock;
class LogBook;

// What a tail pass reports: failure as a value the scheduler logs (diagnostics), never a silent true.
struct PassResult
{
    bool ok = true;
    QString error;

    static PassResult done() { return {}; }
    static PassResult failed(const QString &why) { return {false, why}; }
    // A pass whose work reports failure by throwing: done when it returns, failed with the exception's text.
    static std::function<PassResult()> of(std::function<void()> work)
    {
        return [work = std::move(work)] {
            try {
                work();
            } catch (const std::exception &e) {
                return failed(QString::fromUtf8(e.what()));
            }
            return done();
        };
    }
};

// The rhythm of the unattended program. Every trigger of work and its spacing:
//
//   Timer2, every 60 s, enabled by each configuration run, never disabled. One tick:
//     0. the embedded Nerio database file is checked: removed or replaced, the connection is closed and
//        opened again once the file is back (program/ProgramServices)
//     1. only once the local settings are loaded: log "Automatiktimer ausgelöst ", advance the step counter
//        (over 13 -> 0, then +1) and run at most one due work step; a step not due is logged as skipped
//        and the next one is considered in the same tick:
//          01-02, 04-07  report lists and downloads     every 30 min    (Reports)
//          03            order report list              whenever the counter reaches it (Reports)
//          08            order list of the last day     every 30 min    (Orders)
//          09            lowest competing offers        every 10 min    (Pricing)
//          10            FBA shipments report request   every 30 min    (Reports)
//          11-13         listings report requests       every 60 min    (Reports)
//        Spacing counts from the start of the step's previous run; stamps start at today 00:00.
//        Every step first needs the MWS credentials (LoadAmazonSecrets); a step not registered runs as "NIX".
//     2. the tail, on every tick, in this order (a pass not registered is skipped):
//          GetMissingReports, ClearAmazonReports, ReportsAuswerten                      (Reports)
//          Letzte9OrderHolen, only when more than 3 whole minutes after the last one     (Orders, owns the stamp)
//          HoleFeedResults, CreateFulfillmentFeed, Rechnungsnummernholen, Rechnungsfeed (Feeds)
//          Bestandsabgleich, only every 15 minutes and while the stock box is ticked     (Feeds)
//          PreiseNachholen, prices not asked for 12 hours, up to 8 s, not in step 9's tick (Pricing)
//     3. the report grid is refreshed (Reports)
//     4. the shutdown check: at or after the shutdown moment (a time of day other than 00:00:00)
//        the program ends.
//   A tick runs only through the busy gate: a timer event delivered while a tick or the configuration run
//   is busy (log entries let pending events run) is skipped, and logged once per busy stretch.
//   An error that escapes the work step or a tail pass goes to the exception sink; the rest of the tick runs
//   (the other passes, the grid refresh, the shutdown check).
// One work step: its number in the rotation, its spacing in minutes (0: whenever the counter reaches it) and
// its work (true: done; false: logged "NIX"). Its name is "Arbeitsschritt" and the two-digit number.
struct WorkStep
{
    int number = 0;
    int spacingMinutes = 0;
    std::function<bool()> work;
};

// One tail pass: its name (the name it is logged and scoped by), its place in the tail (lower first) and its
// work. With lastRun, it runs only when more than restMinutes whole minutes passed since then.
struct TailPassDef
{
    QString name;
    int order = 0;
    std::function<PassResult()> work = {};
    std::function<QDateTime()> lastRun = {};
    int restMinutes = 0;
};

// The places of the tail passes, in the order the comment above gives.
namespace PassOrder {
constexpr int GetMissingReports = 10;
constexpr int ClearAmazonReports = 20;
constexpr int ReportsAuswerten = 30;
constexpr int Letzte9OrderHolen = 40;
constexpr int HoleFeedResults = 50;
constexpr int CreateFulfillmentFeed = 60;
constexpr int Rechnungsnummernholen = 70;
constexpr int Rechnungsfeed = 80;
constexpr int Bestandsabgleich = 90;
constexpr int PreiseNachholen = 100;
} // namespace PassOrder

class Scheduler : public QObject
{
    Q_OBJECT
public:
    static constexpr int StepCycle = SchedulerState::StepCycle; // the counter runs 1..13, then starts over
    static QString stepName(int number);

    Scheduler(SchedulerState &state, Clock &clock, LogBook &log, BusyGate &gate, QObject *parent = nullptr);

    // Registration by the subsystems that own the work.
    void setCredentialCheck(std::function<bool()> loadSecrets) { m_credentials = std::move(loadSecrets); }
    // Throws std::invalid_argument for a number outside 1..StepCycle or one registered twice.
    void addStep(WorkStep step);
    void addPass(TailPassDef pass);
    // Replaces the work of a step, its spacing kept (a step not registered gets spacing 0): a test's seam.
    void setStepWork(int number, std::function<bool()> work);
    void setGridRefresh(std::function<void()> refresh) { m_grid = std::move(refresh); }
    // Runs first in every tick (checks of the connection the tick is about to use).
    void setTickStart(std::function<void()> check) { m_tickStart = std::move(check); }
    // After the tail and the grid, before the shutdown check: the tick's summary.
    void setTickEnd(std::function<void()> end) { m_tickEnd = std::move(end); }

    // What is registered: each step's number, name and spacing; the tail passes' names in their order.
    struct StepInfo
    {
        int number;
        QString name;
        int spacingMinutes;
    };
    QList<StepInfo> steps() const;
    QStringList passNames() const;

    // Runs every work step and tail pass (by its name) inside what the program puts around it.
    void setPassScope(std::function<void(const QString &, const std::function<void()> &)> scope) { m_scope = std::move(scope); }
    // Receives errors that end a tick (class name, message).
    void setExceptionSink(std::function<void(const QString &, const QString &)> sink) { m_sink = std::move(sink); }
    // Ends the program at the shutdown moment.
    void setEnd(std::function<void()> end) { m_end = std::move(end); }

    QTimer &timer2() { return m_timer2; }
    void start() { m_timer2.start(); }

    void Timer2Timer();

private:
    void tick();
    void runSteps();
    void runTail();
    void shutdownCheck();
    void toSink(const QString &message);
    void guarded(const std::function<void()> &part);
    void scoped(const QString &name, const std::function<void()> &work);

    SchedulerState &m_state;
    Clock &m_clock;
    LogBook &m_log;
    BusyGate &m_gate;
    std::function<bool()> m_credentials;
    std::map<int, WorkStep> m_steps;
    QList<TailPassDef> m_passes; // kept in their order
    std::function<void()> m_grid;
    std::function<void()> m_tickStart;
    std::function<void()> m_tickEnd;
    std::function<void(const QString &, const QString &)> m_sink;
    std::function<void(const QString &, const std::function<void()> &)> m_scope;
    std::function<void()> m_end;
    QTimer m_timer2;
    bool m_skipLogged = false;
};
