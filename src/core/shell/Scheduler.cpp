#include "platform/Platform.h"
#include "shell/Scheduler.h"

#include "shell/BusyGate.h"
#include "shell/Clock.h"
#include "shell/Diagnostics.h"
#include "shell/LogBook.h"
#include "shell/ShutdownTime.h"

#include <exception>
#include <stdexcept>

#ifdef __GLIBC__
#endif

namespace {
qint64 wholeMinutesBetween(const QDateTime &a, const QDateTime &b)
{
    return qAbs(a.secsTo(b)) / 60;
}
const QString kTick = QStringLiteral("Automatiktimer");
} // namespace

QString Scheduler::stepName(int number)
{
    return QStringLiteral("Arbeitsschritt%1").arg(number, 2, 10, QLatin1Char('0'));
}

Scheduler::Scheduler(SchedulerState &state, Clock &clock, LogBook &log, BusyGate &gate, QObject *parent)
    : QObject(parent), m_state(state), m_clock(clock), m_log(log), m_gate(gate)
{
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    m_timer2.setInterval(60000);
    connect(&m_timer2, &QTimer::timeout, this, &Scheduler::Timer2Timer);
}

void Scheduler::addStep(WorkStep step)
{
    if (step.number < 1 || step.number > StepCycle)
        throw std::invalid_argument("work steps are numbered 1 to 13");
    if (m_steps.count(step.number))
        throw std::invalid_argument("work step registered twice");
    const int number = step.number;
    m_steps.emplace(number, std::move(step));
}

void Scheduler::addPass(TailPassDef pass)
{
    // after every pass of a lower or equal place: equal places keep their registration order
    qsizetype at = 0;
    while (at < m_passes.size() && m_passes.at(at).order <= pass.order)
        ++at;
    m_passes.insert(at, std::move(pass));
}

void Scheduler::setStepWork(int number, std::function<bool()> work)
{
    if (number < 1 || number > StepCycle)
        throw std::invalid_argument("work steps are numbered 1 to 13");
    WorkStep &step = m_steps[number];
    step.number = number;
    step.work = std::move(work);
}

QList<Scheduler::StepInfo> Scheduler::steps() const
{
    QList<StepInfo> out;
    for (const auto &[number, step] : m_steps)
        out.append({number, stepName(number), step.spacingMinutes});
    return out;
}

QStringList Scheduler::passNames() const
{
    QStringList out;
    for (const TailPassDef &p : m_passes)
        out << p.name;
    return out;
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
    // A report of many MB leaves free heap behind that the allocator keeps; running for weeks, the process gives
    // it back once a minute instead of growing by it.
    Platform::trimHeap();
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
    if (m_state.stepCounter > StepCycle)
        m_state.stepCounter = 0;
    m_state.stepCounter += 1;
    for (int k = 1; k <= StepCycle; ++k) {
        if (m_state.stepCounter != k)
            continue;
        const QString name = stepName(k);
        const QDateTime now = m_clock.now();
        const auto found = m_steps.find(k);
        const int spacing = found == m_steps.end() ? 0 : found->second.spacingMinutes;
        const qint64 minutes = wholeMinutesBetween(m_state.lastStart[k], now);
        if (spacing > 0 && minutes < spacing) {
            m_log.writelogentry(name + QStringLiteral(" übersprungen ") + QString::number(minutes));
            m_state.stepCounter += 1;
            continue;
        }
        m_state.lastStart[k] = now;
        const bool secrets = m_credentials && m_credentials();
        bool done = false;
        if (secrets && found != m_steps.end() && found->second.work)
            scoped(name, [&] { done = found->second.work(); });
        if (!secrets)
            qCDebug(lcScheduler) << name << "without MWS credentials";
        m_log.writelogentry(done ? name : name + QStringLiteral(" NIX"));
    }
}

void Scheduler::runTail()
{
    for (const TailPassDef &pass : std::as_const(m_passes)) {
        if (!pass.work)
            continue;
        if (pass.lastRun) {
            const QDateTime stamp = pass.lastRun();
            if (stamp.isValid() && wholeMinutesBetween(stamp, m_clock.now()) <= pass.restMinutes)
                continue;
        }
        // A pass that fails waits for the next tick alone: the passes after it, the grid and the shutdown check run.
        // Its failure goes to the sink as an escaped exception would, after the pass's own scope has ended.
        guarded([&] {
            PassResult r;
            scoped(pass.name, [&] { r = pass.work(); });
            if (!r.ok) {
                qCInfo(lcScheduler).noquote() << pass.name << "failed:" << r.error;
                toSink(r.error);
            }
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
