#include "shell/Scheduler.h"

#include "shell/BusyGate.h"
#include "shell/Clock.h"
#include "shell/Diagnostics.h"
#include "shell/LogBook.h"
#include "shell/ShutdownTime.h"

#include <exception>
#include <stdexcept>

namespace {
qint64 wholeMinutesBetween(const QDateTime &a, const QDateTime &b)
{
    return qAbs(a.secsTo(b)) / 60;
}
const QString kTick = QStringLiteral("Automatiktimer");
} // namespace

QString Scheduler::passName(TailPass pass)
{
    static const char *const names[TailPassCount] = {"GetMissingReports",     "ClearAmazonReports",
                                                     "ReportsAuswerten",      "Letzte9OrderHolen",
                                                     "HoleFeedResults",       "CreateFulfillmentFeed",
                                                     "Rechnungsnummernholen", "Rechnungsfeed"};
    return QString::fromLatin1(names[static_cast<int>(pass)]);
}

Scheduler::Scheduler(SchedulerState &state, Clock &clock, LogBook &log, BusyGate &gate, QObject *parent)
    : QObject(parent), m_state(state), m_clock(clock), m_log(log), m_gate(gate)
{
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    m_timer2.setInterval(60000);
    connect(&m_timer2, &QTimer::timeout, this, &Scheduler::Timer2Timer);
}

void Scheduler::setStep(int step, std::function<bool()> work)
{
    if (step < 1 || step > 13)
        throw std::invalid_argument("work steps are numbered 1 to 13");
    m_steps[step] = std::move(work);
}

void Scheduler::setPass(TailPass pass, std::function<PassResult()> work)
{
    m_passes[static_cast<int>(pass)] = std::move(work);
}

void Scheduler::toSink(const QString &message)
{
    if (m_sink)
        m_sink(QString::fromLatin1(m_timer2.metaObject()->className()), message);
}

void Scheduler::Timer2Timer()
{
    std::optional<BusyGate::Hold> hold = m_gate.tryEnter(kTick);
    if (!hold) {
        qCDebug(lcScheduler) << "tick skipped, busy:" << m_gate.holders();
        if (!m_skipLogged)
            m_log.writelogentry(QStringLiteral("Automatiktimer übersprungen, der vorige Durchlauf läuft noch"));
        m_skipLogged = true;
        return;
    }
    m_skipLogged = false;
    guarded([this] { tick(); });
}

// Runs one part of a tick; what escapes it goes to the sink and the tick goes on with the next part.
void Scheduler::guarded(const std::function<void()> &part)
{
    try {
        part();
    } catch (const std::exception &e) {
        toSink(QString::fromUtf8(e.what()));
    } catch (...) {
        toSink(QStringLiteral("Unbekannter Fehler"));
    }
}

void Scheduler::scoped(const QString &name, const std::function<void()> &work)
{
    if (m_scope)
        m_scope(name, work);
    else
        work();
}

void Scheduler::tick()
{
    if (m_tickStart)
        m_tickStart();
    if (m_state.configurationLoaded) {
        m_log.writelogentry(QStringLiteral("Automatiktimer ausgelöst "));
        guarded([this] { runSteps(); });
    }
    runTail();
    // The grid is only a view: its failure must not keep the program from ending on time.
    if (m_grid)
        guarded(m_grid);
    if (m_tickEnd)
        guarded(m_tickEnd);
    shutdownCheck();
}

void Scheduler::runSteps()
{
    if (m_state.stepCounter > 13)
        m_state.stepCounter = 0;
    m_state.stepCounter += 1;
    for (int k = 1; k <= 13; ++k) {
        if (m_state.stepCounter != k)
            continue;
        const QString name = QStringLiteral("Arbeitsschritt%1").arg(k, 2, 10, QLatin1Char('0'));
        const QDateTime now = m_clock.now();
        const qint64 minutes = wholeMinutesBetween(m_state.lastStart[k], now);
        if (Spacing[k] > 0 && minutes < Spacing[k]) {
            m_log.writelogentry(name + QStringLiteral(" übersprungen ") + QString::number(minutes));
            m_state.stepCounter += 1;
            continue;
        }
        m_state.lastStart[k] = now;
        const bool secrets = m_credentials && m_credentials();
        bool done = false;
        if (secrets && m_steps[k])
            scoped(name, [&] { done = m_steps[k](); });
        if (!secrets)
            qCDebug(lcScheduler) << name << "without MWS credentials";
        m_log.writelogentry(done ? name : name + QStringLiteral(" NIX"));
    }
}

void Scheduler::runTail()
{
    for (int i = 0; i < TailPassCount; ++i) {
        const auto pass = static_cast<TailPass>(i);
        if (!m_passes[i])
            continue;
        if (pass == TailPass::Letzte9OrderHolen) {
            const QDateTime stamp = m_recentStamp ? m_recentStamp() : QDateTime();
            if (stamp.isValid() && wholeMinutesBetween(stamp, m_clock.now()) <= 3)
                continue;
        }
        // A pass that fails waits for the next tick alone: the passes after it, the grid and the shutdown check run.
        guarded([&] {
            scoped(passName(pass), [&] {
                const PassResult r = m_passes[i]();
                if (!r.ok)
                    qCInfo(lcScheduler).noquote() << passName(pass) << "failed:" << r.error;
            });
        });
    }
}

void Scheduler::shutdownCheck()
{
    if (!ShutdownTime::isSet(m_state.shutdownTime) || !m_state.shutdownMoment.isValid())
        return;
    if (m_state.shutdownMoment > m_clock.now())
        return;
    m_log.writelogentry(QStringLiteral("Abschaltzeit erreicht ")
                        + m_state.shutdownMoment.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                        + QStringLiteral(", Programm wird beendet"));
    if (m_end)
        m_end();
}
