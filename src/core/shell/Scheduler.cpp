#include "shell/Scheduler.h"

#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/ShutdownTime.h"
#include "shell/WorkSteps.h"

#include <exception>

const QString Scheduler::GridStatement =
    QStringLiteral("SELECT TOP 100 * FROM apiAmazonReportList WHERE ReportACK=0 ORDER BY ReportAvailable DESC");

namespace {
WorkSteps g_nothing; // until the subsystems provide their work
qint64 wholeMinutesBetween(const QDateTime &a, const QDateTime &b)
{
    return qAbs(a.secsTo(b)) / 60;
}
} // namespace

Scheduler::Scheduler(SchedulerState &state, Clock &clock, LogBook &log, QObject *parent)
    : QObject(parent), m_state(state), m_clock(clock), m_log(log)
{
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    m_timer2.setInterval(60000);
    connect(&m_timer2, &QTimer::timeout, this, &Scheduler::Timer2Timer);
}

void Scheduler::Timer2Timer()
{
    if (m_inTick) {
        if (!m_skipLogged)
            m_log.writelogentry(QStringLiteral("Automatiktimer übersprungen, der vorige Durchlauf läuft noch"));
        m_skipLogged = true;
        return;
    }
    m_inTick = true;
    m_skipLogged = false;
    try {
        tick();
    } catch (const std::exception &e) {
        if (m_sink)
            m_sink(QString::fromLatin1(m_timer2.metaObject()->className()), QString::fromUtf8(e.what()));
    } catch (...) {
        if (m_sink)
            m_sink(QString::fromLatin1(m_timer2.metaObject()->className()), QStringLiteral("Unbekannter Fehler"));
    }
    m_inTick = false;
}

void Scheduler::tick()
{
    if (m_state.configurationLoaded) {
        m_log.writelogentry(QStringLiteral("Automatiktimer ausgelöst "));
        runSteps();
    }
    runTail();
    // The grid is only a view: its failure must not keep the program from ending on time.
    try {
        (m_steps ? m_steps : &g_nothing)->refreshReportGrid();
    } catch (const std::exception &e) {
        if (m_sink)
            m_sink(QString::fromLatin1(m_timer2.metaObject()->className()), QString::fromUtf8(e.what()));
    }
    shutdownCheck();
}

void Scheduler::runSteps()
{
    WorkSteps &steps = m_steps ? *m_steps : g_nothing;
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
        const bool done = steps.LoadAmazonSecrets() && steps.Arbeitsschritt(k);
        m_log.writelogentry(done ? name : name + QStringLiteral(" NIX"));
    }
}

void Scheduler::runTail()
{
    WorkSteps &steps = m_steps ? *m_steps : g_nothing;
    steps.GetMissingReports();
    steps.ClearAmazonReports();
    steps.ReportsAuswerten();
    const QDateTime stamp = m_state.recentOrdersStamp;
    if (!stamp.isValid() || wholeMinutesBetween(stamp, m_clock.now()) > 3)
        steps.Letzte9OrderHolen();
    steps.HoleFeedResults();
    steps.CreateFulfillmentFeed();
    steps.Rechnungsnummernholen();
    steps.Rechnungsfeed();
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
