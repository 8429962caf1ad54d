#pragma once

#include "shell/ProgramState.h"

#include <QObject>
#include <QTimer>

#include <functional>

class Clock;
class LogBook;
class WorkSteps;

// The rhythm of the unattended program. Every trigger of work and its spacing:
//
//   Timer2, every 60 s, enabled by each configuration run, never disabled. One tick:
//     1. only once the local settings are loaded: log "Automatiktimer ausgelöst ", advance the step counter
//        (over 13 -> 0, then +1) and run at most one due work step; a step not due is logged as skipped
//        and the next one is considered in the same tick:
//          01-02, 04-07  report lists and downloads     every 30 min
//          03            order report list              whenever the counter reaches it
//          08            order list of the last day     every 30 min
//          09            lowest competing offers        every 10 min
//          10            FBA shipments report request   every 30 min
//          11-13         listings report requests       every 60 min
//        Spacing counts from the start of the step's previous run; stamps start at today 00:00.
//     2. the tail, on every tick: GetMissingReports, ClearAmazonReports, ReportsAuswerten,
//        Letzte9OrderHolen (only when more than 3 whole minutes after the last one finished),
//        HoleFeedResults, CreateFulfillmentFeed, Rechnungsnummernholen, Rechnungsfeed
//     3. the report grid is refreshed
//     4. the shutdown check: at or after the shutdown moment (a time of day other than 00:00:00)
//        the program ends.
//   A tick never runs inside another: a timer event delivered while a tick is busy (log entries let
//   pending events run) is skipped, and logged once per busy tick.
//   An error that escapes a step or a tail pass ends that tick and goes to the exception sink.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    static constexpr int Spacing[14] = {0, 30, 30, 0, 30, 30, 30, 30, 30, 10, 30, 60, 60, 60};
    static const QString GridStatement;

    Scheduler(SchedulerState &state, Clock &clock, LogBook &log, QObject *parent = nullptr);

    void setWorkSteps(WorkSteps *steps) { m_steps = steps; }
    // Receives errors that end a tick (class name, message).
    void setExceptionSink(std::function<void(const QString &, const QString &)> sink) { m_sink = std::move(sink); }
    // Ends the program at the shutdown moment.
    void setEnd(std::function<void()> end) { m_end = std::move(end); }

    QTimer &timer2() { return m_timer2; }
    void start() { m_timer2.start(); }

    void Timer2Timer();
    bool inTick() const { return m_inTick; }

private:
    void tick();
    void runSteps();
    void runTail();
    void shutdownCheck();

    SchedulerState &m_state;
    Clock &m_clock;
    LogBook &m_log;
    WorkSteps *m_steps = nullptr;
    std::function<void(const QString &, const QString &)> m_sink;
    std::function<void()> m_end;
    QTimer m_timer2;
    bool m_inTick = false;
    bool m_skipLogged = false;
};
