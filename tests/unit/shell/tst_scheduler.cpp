/*
 * Drives the Scheduler minute by minute on a hand-set clock and checks which steps, tail passes
 * and log lines each tick yields. A Rig wires state, clock, log, gate and scheduler together, and
 * RecordingSteps registers work that merely notes its call or fails on request. Rig::tick calls
 * Timer2Timer and then moves the clock on, so a test that needs the time of a tick must read the
 * clock before it. Within a tick the order is one due step, the passes, the grid refresh and the
 * shutdown check. One test instead compares the real program's registrations with the comment in
 * Scheduler.h.
 */
#include "program/ProgramServices.h"
#include "shell/BusyGate.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/ProgramShell.h"
#include "shell/Scheduler.h"
#include "shell/ShutdownTime.h"
#include "storage/TDM2.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {
// Registers every step and pass and records each call; a pass named in throwIn raises, or returns its failure
// as a value when failAsValue is set.
class RecordingSteps
{
public:
    QStringList calls;
    QString throwIn;
    bool failAsValue = false;
    bool secrets = true;
    std::function<void()> insideStep;
    // Left invalid by default, which does not hold the pass back: notConfiguredRunsOnlyTheTail
    // expects it to run with no stamp set.
    QDateTime recentStamp;

    // The program's rhythm: each step's spacing, the passes in their order.
    static constexpr int Spacing[14] = {0, 30, 30, 0, 30, 30, 30, 30, 30, 10, 30, 60, 60, 60};
    static QStringList passes()
    {
        return {"GetMissingReports",     "ClearAmazonReports",    "ReportsAuswerten",      "Letzte9OrderHolen",
                "HoleFeedResults",       "CreateFulfillmentFeed", "Rechnungsnummernholen", "Rechnungsfeed"};
    }

    void registerWith(Scheduler &s)
    {
        s.setCredentialCheck([this] { return secrets; });
        // Counts from 1 so that Spacing[k] belongs to step k; Spacing[0] is only a filler. Step 9,
        // for example, gets 10 minutes and step 3 gets 0, which makes it due at any time.
        for (int k = 1; k <= 13; ++k)
            s.addStep({k, Spacing[k], [this, k] {
                           calls << QStringLiteral("step%1").arg(k);
                           if (insideStep)
                               insideStep();
                           // Even steps report work done and odd ones report none, so the log
                           // shows "Arbeitsschritt02" but "Arbeitsschritt01 NIX".
                           return k % 2 == 0;
                       }});
        const QStringList names = passes();
        // registered out of order: the place decides
        for (int i = int(names.size()) - 1; i >= 0; --i) {
            // Places run from 10 for the first name to 80 for the eighth. The lambda takes its own
            // copy of the name, because names is gone when the pass runs.
            TailPassDef pass{.name = names.at(i), .order = (i + 1) * 10, .work = [this, name = names.at(i)] {
                                 note(name);
                                 if (failAsValue && throwIn == name)
                                     return PassResult::failed(QStringLiteral("kaputt"));
                                 return PassResult::done();
                             }};
            // This is the one pass here with a rest time: it reads recentStamp through the lambda
            // at each check, so a test can set the stamp after registration.
            if (names.at(i) == QLatin1String("Letzte9OrderHolen")) {
                pass.lastRun = [this] { return recentStamp; };
                pass.restMinutes = 3;
            }
            s.addPass(pass);
        }
        s.setGridRefresh([this] { note(QStringLiteral("grid")); });
    }
    // Records the name before raising, so a failing pass still appears in calls.
    // aFailureStopsNoOtherWork relies on that when it looks for the passes, the failing one
    // included.
    void note(const QString &name)
    {
        calls << name;
        if (throwIn == name && !failAsValue)
            throw std::runtime_error("kaputt");
    }
};

// Members are built in the order they are declared, so state, clock, log and gate must stay above
// the scheduler that is constructed from them.
struct Rig
{
    QTemporaryDir dir;
    ManualClock clock;
    LogBook log{clock, dir.path() + QLatin1Char('/')};
    SchedulerState state;
    BusyGate gate;
    Scheduler scheduler{state, clock, log, gate};
    RecordingSteps steps;
    QStringList entries;
    QStringList sink;
    int ended = 0;

    explicit Rig(const QDateTime &start)
    {
        clock.setNow(start);
        log.setRunPendingEvents(false);
        // The stamp "05.05.2024 10:00:00 " is 10 + 1 + 8 + 1 = 20 characters long; cutting it
        // leaves just the message. Connected without a receiver object, the lambda runs during the
        // emit, so entries is complete when tick returns.
        QObject::connect(&log, &LogBook::entryAdded, [this](const QString &l) { entries << l.mid(20); });
        steps.registerWith(scheduler);
        scheduler.setExceptionSink([this](const QString &c, const QString &m) { sink << c + QStringLiteral(" / ") + m; });
        scheduler.setEnd([this] { ++ended; });
        // As start-up leaves it: stamps at today 00:00, configuration read.
        for (int k = 1; k <= 13; ++k)
            state.lastStart[k] = QDateTime(start.date(), QTime(0, 0));
        state.configurationLoaded = true;
    }
    // One tick, then a minute passes; returns the log lines of that tick.
    QStringList tick()
    {
        // Clears lines and calls first, so after a tick both lists describe that tick alone.
        entries.clear();
        steps.calls.clear();
        scheduler.Timer2Timer();
        clock.advanceSecs(60);
        return entries;
    }
    // Works out the moment from the current clock, so it has to be called before the clock is
    // moved past the time. Afterwards the moment would fall on the next day.
    void setShutdown(const QTime &t)
    {
        state.shutdownTime = t;
        state.shutdownMoment = ShutdownTime::moment(t, clock.now());
    }
};
} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    // The program's registered rhythm is the one the comment in Scheduler.h tells: each step's spacing and
    // the tail passes in their order.
    void theRegisteredRhythmIsTheDocumentedOne()
    {
        // The header is read as text from the source tree at run time, so its comment is test
        // data: a new layout there must still suit the patterns below.
        QFile header(QStringLiteral(NERIO_SOURCE_DIR "/src/core/shell/Scheduler.h"));
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(header.readAll()).split(QLatin1Char('\n'));
        // For a line such as "//  04-08, 10  text every 30 min" group 1 is "04-08, 10" and group 3
        // is "30". With "whenever" group 3 stays empty, which becomes spacing 0 below.
        static const QRegularExpression stepLine(QStringLiteral("^//\\s+(\\d\\d(?:-\\d\\d)?(?:, \\d\\d(?:-\\d\\d)?)*)\\s+.*?(every (\\d+) min|whenever)"));
        static const QRegularExpression identifier(QStringLiteral("^[A-Z][A-Za-z0-9]+$"));
        QMap<int, int> documented;
        QStringList documentedPasses;
        bool inTail = false;
        for (const QString &line : lines) {
            if (line.contains(QLatin1String("2. the tail")))
                inTail = true;
            else if (line.contains(QLatin1String("3. the report grid")))
                inTail = false;
            if (inTail) {
                static const QRegularExpression owner(QStringLiteral("\\s*\\([^)]*\\)\\s*$"));
                // Drops the slashes and a closing bracketed remark, then keeps the text up to the
                // first double space, which is the column of names. The identifier pattern then
                // discards ordinary words and phrases.
                const QString names = QString(line.mid(2)).remove(owner).trimmed().section(QStringLiteral("  "), 0, 0);
                for (const QString &n : names.split(QStringLiteral(", ")))
                    if (identifier.match(n.trimmed()).hasMatch())
                        documentedPasses << n.trimmed();
                continue;
            }
            const auto m = stepLine.match(line);
            if (!m.hasMatch())
                continue;
            const int spacing = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
            for (const QString &range : m.captured(1).split(QStringLiteral(", "))) {
                // "04-08" gives 4 from the first two characters and 8 from the two after the
                // hyphen; a plain "09" has size 2 and stands for itself.
                const int from = range.left(2).toInt();
                const int to = range.size() > 2 ? range.mid(3, 2).toInt() : from;
                for (int k = from; k <= to; ++k)
                    documented[k] = spacing;
            }
        }
        // Compared first, so a header whose step lines no longer match the pattern fails here on
        // the count.
        QCOMPARE(documented.size(), Scheduler::StepCycle);

        QTemporaryDir home, keys;
        // shell and dm are declared before services, which is built from them, and therefore
        // outlive it.
        ManualClock clock(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        ProgramShell shell(ProgramFolders::at(home.path()), clock);
        TDM2 dm(keys.path() + QStringLiteral("/settings.key"));
        ProgramServices services(shell, dm);
        QMap<int, int> registered;
        for (const Scheduler::StepInfo &step : shell.scheduler().steps()) {
            registered[step.number] = step.spacingMinutes;
            QCOMPARE(step.name, QStringLiteral("Arbeitsschritt%1").arg(step.number, 2, 10, QLatin1Char('0')));
        }
        QCOMPARE(registered, documented);
        QCOMPARE(shell.scheduler().passNames(), documentedPasses);
        // Ten passes in the real program, two more than RecordingSteps registers, so a new pass
        // has to be counted here as well.
        QCOMPARE(documentedPasses.size(), 10);
    }

    // Tick k falls at 10:00 plus k - 1 minutes. In the first round all stamps are from midnight,
    // so one step runs per tick; later a tick passes over steps that are not due until it finds
    // one that is.
    void rotationFromTen()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        for (int k = 1; k <= 13; ++k) {
            const QStringList lines = r.tick();
            const QString name = QStringLiteral("Arbeitsschritt%1").arg(k, 2, 10, QLatin1Char('0'));
            QCOMPARE(lines, (QStringList{QStringLiteral("Automatiktimer ausgelöst "),
                                         k % 2 == 0 ? name : name + QStringLiteral(" NIX")}));
        }
        QCOMPARE(r.tick(), QStringList{QStringLiteral("Automatiktimer ausgelöst ")}); // tick 14: idle
        // Tick 15: step 1 began 14 minutes ago, step 2 13 minutes ago, step 3 runs.
        QCOMPARE(r.tick(), (QStringList{"Automatiktimer ausgelöst ", "Arbeitsschritt01 übersprungen 14",
                                        "Arbeitsschritt02 übersprungen 13", "Arbeitsschritt03 NIX"}));
        // Tick 16 passes steps 4 to 13, none due.
        const QStringList next = r.tick();
        // One line for the timer and ten for steps 4 to 13. At 10:15 step 9, begun at 10:08, is 7
        // minutes old and short of its 10; step 13, begun at 10:12, gives the 3.
        QCOMPARE(next.size(), 11);
        QCOMPARE(next.last(), QStringLiteral("Arbeitsschritt13 übersprungen 3"));
        QVERIFY(r.steps.calls.first() == QStringLiteral("GetMissingReports"));
    }

    void startJustAfterMidnight()
    {
        // The start-up stamps at 00:00 are 5 minutes 40 seconds old, which counts as 5 whole
        // minutes, too few for the 30 of steps 1 and 2. Step 3 has no spacing and runs.
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(0, 5, 40)));
        QCOMPARE(r.tick(), (QStringList{"Automatiktimer ausgelöst ", "Arbeitsschritt01 übersprungen 5",
                                        "Arbeitsschritt02 übersprungen 5", "Arbeitsschritt03 NIX"}));
    }

    void stepsNeedTheirCredentials()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        r.steps.secrets = false;
        QCOMPARE(r.tick().last(), QStringLiteral("Arbeitsschritt01 NIX"));
        // The log line alone proves nothing, since step 1 also logs NIX after running; the
        // recorded calls show it was not entered.
        QVERIFY(!r.steps.calls.contains(QStringLiteral("step1")));
    }

    void stepNineRunsEveryTenOrElevenMinutes()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        QList<QDateTime> runs;
        for (int i = 0; i < 6 * 60; ++i) {
            const QDateTime at = r.clock.now();
            r.tick();
            if (r.steps.calls.contains(QStringLiteral("step9")))
                runs << at;
        }
        // Keeps the loop below from passing on an almost empty list; six hours allow at most about
        // 36 runs.
        QVERIFY(runs.size() > 20);
        // Starting at 2 leaves out the gap after the first run, which belongs to the opening round
        // where all steps are due.
        for (int i = 2; i < runs.size(); ++i) {
            const qint64 gap = runs[i - 1].secsTo(runs[i]) / 60;
            QVERIFY2(gap == 10 || gap == 11, qPrintable(QString::number(gap)));
        }
    }

    void notConfiguredRunsOnlyTheTail()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        r.state.configurationLoaded = false;
        // Without a configuration not even the timer line is logged and the step counter stays
        // put, yet passes and grid refresh go on.
        QVERIFY(r.tick().isEmpty());
        QCOMPARE(r.steps.calls, (QStringList{"GetMissingReports", "ClearAmazonReports", "ReportsAuswerten",
                                             "Letzte9OrderHolen", "HoleFeedResults", "CreateFulfillmentFeed",
                                             "Rechnungsnummernholen", "Rechnungsfeed", "grid"}));
        QCOMPARE(r.state.stepCounter, 0);
    }

    void recentOrdersWaitMoreThanThreeMinutes_data()
    {
        QTest::addColumn<QTime>("at");
        QTest::addColumn<bool>("runs");
        // Whole minutes count, measured from the stamp 10:00:30. 10:04:29 is 3:59 later, counts as
        // 3 and is not more than 3; 10:04:30 is exactly 4 and runs; 10:03:00 is only 2:30.
        QTest::newRow("10:04:29") << QTime(10, 4, 29) << false;
        QTest::newRow("10:04:30") << QTime(10, 4, 30) << true;
        QTest::newRow("10:03:00") << QTime(10, 3, 0) << false;
    }
    void recentOrdersWaitMoreThanThreeMinutes()
    {
        QFETCH(QTime, at);
        QFETCH(bool, runs);
        Rig r(QDateTime(QDate(2024, 5, 5), at));
        r.steps.recentStamp = QDateTime(QDate(2024, 5, 5), QTime(10, 0, 30));
        r.tick();
        QCOMPARE(r.steps.calls.contains(QStringLiteral("Letzte9OrderHolen")), runs);
    }

    // A pass or step that fails goes to the sink and waits for the next tick alone: every other pass, the grid
    // refresh and the shutdown check still run in that tick.
    void aFailureStopsNoOtherWork_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("asValue");
        QTest::newRow("first pass") << QStringLiteral("GetMissingReports") << false;
        QTest::newRow("evaluation") << QStringLiteral("ReportsAuswerten") << false;
        QTest::newRow("shipping confirmations") << QStringLiteral("CreateFulfillmentFeed") << false;
        QTest::newRow("last pass") << QStringLiteral("Rechnungsfeed") << false;
        QTest::newRow("failure as a value") << QStringLiteral("ReportsAuswerten") << true;
    }

    void aFailureStopsNoOtherWork()
    {
        QFETCH(QString, failing);
        QFETCH(bool, asValue);
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        // Set at 10:00:00 for 10:00:30, then the clock moves to 10:01:00, so this same tick must
        // also reach the shutdown after the failure.
        r.setShutdown(QTime(10, 0, 30));
        r.clock.advanceSecs(60);
        r.steps.throwIn = failing;
        r.steps.failAsValue = asValue;
        r.tick();
        // A raised exception and a failure returned as a value must reach the sink in the same
        // form, and just once.
        QCOMPARE(r.sink, QStringList{QStringLiteral("QTimer / kaputt")});
        for (const QString &pass : RecordingSteps::passes()) {
            if (pass != QLatin1String("Letzte9OrderHolen")) // waits for its own stamp
                QVERIFY2(r.steps.calls.contains(pass), qPrintable(pass));
        }
        QCOMPARE(r.steps.calls.last(), QStringLiteral("grid"));
        QCOMPARE(r.ended, 1);
        QCOMPARE(r.state.stepCounter, 1);
    }

    void aFailingStepStopsNoPass()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        r.clock.advanceSecs(60);
        r.steps.insideStep = [] { throw std::runtime_error("Schritt kaputt"); };
        r.tick();
        QCOMPARE(r.sink, QStringList{QStringLiteral("QTimer / Schritt kaputt")});
        QVERIFY(r.steps.calls.contains(QStringLiteral("Rechnungsfeed")));
        QCOMPARE(r.steps.calls.last(), QStringLiteral("grid"));
    }

    void gridFailureDoesNotStopTheShutdown()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(18, 0)));
        r.setShutdown(QTime(18, 0, 30));
        r.clock.advanceSecs(60);
        // The grid refresh comes before the shutdown check, so an exception escaping from it would
        // keep the program from ending.
        r.steps.throwIn = QStringLiteral("grid");
        r.tick();
        QCOMPARE(r.sink.size(), 1);
        QCOMPARE(r.ended, 1);
    }

    void shutdown_data()
    {
        QTest::addColumn<QTime>("setAt");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QDateTime>("endsAt"); // invalid: never within two days
        const QDate d(2024, 5, 5);
        // Ticks fall 20 seconds past the minute because the test adds them to setAt, so the first
        // tick after 18:30:00 is at 18:30:20. Set at 19:00, the time has passed for that day and
        // means the next one.
        QTest::newRow("18:30 set at 18:00") << QTime(18, 0) << QTime(18, 30) << QDateTime(d, QTime(18, 30, 20));
        QTest::newRow("18:30 set at 19:00") << QTime(19, 0) << QTime(18, 30) << QDateTime(d.addDays(1), QTime(18, 30, 20));
        // A time of 00:00 means no shutdown at all, not one at midnight.
        QTest::newRow("never") << QTime(18, 0) << QTime(0, 0) << QDateTime();
    }
    void shutdown()
    {
        QFETCH(QTime, setAt);
        QFETCH(QTime, time);
        QFETCH(QDateTime, endsAt);
        Rig r(QDateTime(QDate(2024, 5, 5), setAt.addSecs(20)));
        r.setShutdown(time);
        QDateTime endedAt;
        QStringList lastLines;
        // 2 * 24 * 60 = 2880 ticks cover two days, enough for a moment on the next day and a bound
        // for the row that never ends.
        for (int i = 0; i < 2 * 24 * 60 && !r.ended; ++i) {
            endedAt = r.clock.now();
            lastLines = r.tick();
        }
        if (!endsAt.isValid()) {
            QCOMPARE(r.ended, 0);
            return;
        }
        QCOMPARE(r.ended, 1);
        QCOMPARE(endedAt, endsAt);
        // The line names the planned moment, 18:30:00, and not the time of the tick that noticed
        // it.
        QCOMPARE(lastLines.last(), QStringLiteral("Abschaltzeit erreicht ")
                                       + QDateTime(endsAt.date(), time).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                                       + QStringLiteral(", Programm wird beendet"));
    }

    void unregisteredWorkIsNixOrSkipped()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        BusyGate gate;
        // Shares state, clock and log with the Rig, so its lines arrive in r.entries, but has no
        // steps, grid refresh or end handler. It must be ticked directly, since r.tick() drives
        // the Rig's own scheduler.
        Scheduler bare{r.state, r.clock, r.log, gate};
        bool asked = false;
        // Assigns and returns true in one go: the check is noted and passes.
        bare.setCredentialCheck([&] { return asked = true; });
        bare.addPass({.name = QStringLiteral("Rechnungsfeed"), .order = PassOrder::Rechnungsfeed, .work = [&] {
                          r.steps.calls << QStringLiteral("Rechnungsfeed");
                          return PassResult::done();
                      }});
        r.entries.clear();
        bare.Timer2Timer();
        // The credentials are still checked first, as for every step; nothing else ran.
        QCOMPARE(r.entries, (QStringList{"Automatiktimer ausgelöst ", "Arbeitsschritt01 NIX"}));
        QVERIFY(asked);
        QCOMPARE(r.steps.calls, QStringList{"Rechnungsfeed"});
    }

    void aTickWaitsForTheConfigurationRun()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        {
            // The gate stays taken as long as run lives, so the inner block sets the length of the
            // busy stretch and its closing brace frees the gate.
            const auto run = r.gate.tryEnter(QStringLiteral("Konfiguration"));
            QVERIFY(run);
            QCOMPARE(r.tick(), QStringList{"Automatiktimer übersprungen, der vorige Durchlauf läuft noch"});
            QVERIFY(r.steps.calls.isEmpty());
            QVERIFY(r.tick().isEmpty()); // logged once per busy stretch
        }
        QCOMPARE(r.tick().first(), QStringLiteral("Automatiktimer ausgelöst "));
        // The tick takes the gate itself and must have given it back on return, or the next one
        // would be refused.
        QVERIFY(!r.gate.isBusy());
    }

    void aTickNeverRunsInsideAnother()
    {
        Rig r(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        int inner = 0;
        // If a nested tick got through, it would reach a step and call this lambda again, so inner
        // would rise above 1.
        r.steps.insideStep = [&] {
            // Pending events run inside a step: two timer events fall due meanwhile.
            ++inner;
            r.scheduler.Timer2Timer();
            r.scheduler.Timer2Timer();
        };
        const QStringList lines = r.tick();
        QCOMPARE(inner, 1);
        QCOMPARE(lines.count(QStringLiteral("Automatiktimer ausgelöst ")), 1);
        // Both refused ticks belong to one busy stretch and share a single line.
        QCOMPARE(lines.count(QStringLiteral("Automatiktimer übersprungen, der vorige Durchlauf läuft noch")), 1);
        QCOMPARE(r.state.stepCounter, 1);
        // An empty function is skipped by the check in the step, so the next tick runs plainly. It
        // reaches step 2, which shows that the refused ticks used up no step.
        r.steps.insideStep = nullptr;
        QCOMPARE(r.tick().last(), QStringLiteral("Arbeitsschritt02"));
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
