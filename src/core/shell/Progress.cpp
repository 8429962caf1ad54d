#include "shell/Progress.h"

#include <QLocale>

namespace {
Progress::Sink &sink()
{
    static Progress::Sink s;
    return s;
}
} // namespace

void Progress::setSink(Sink s)
{
    sink() = std::move(s);
}

void Progress::setInterval(int ms)
{
    s_interval = ms;
}

QString Progress::text(const QString &label, qint64 done, qint64 total, Unit unit)
{
    // Short enough for the status bar's 250 pixels: the share done first, then the size.
    const QLocale de(QLocale::German, QLocale::Germany);
    auto amount = [&](qint64 v) {
        return unit == Unit::Bytes ? de.toString(v / 1048576.0, 'f', 1) + QStringLiteral(" MB") : de.toString(v);
    };
    if (total <= 0)
        return label + QStringLiteral(": ") + amount(done);
    const QString percent = QString::number(qBound(qint64(0), done * 100 / total, qint64(100)));
    if (unit == Unit::Messages)
        return label + QStringLiteral(": ") + amount(done) + QStringLiteral(" von ") + amount(total) + QStringLiteral(" Nachrichten");
    return label + QStringLiteral(": ") + percent + QStringLiteral(" % von ") + amount(total);
}

Progress::Scope::Scope(QString label, qint64 total, Unit unit, bool runEvents)
    : m_label(std::move(label)), m_total(total), m_unit(unit), m_runEvents(runEvents), m_outer(s_current)
{
    s_current = this;
    m_shown.start(); // the first text after one interval: short work shows nothing
}

Progress::Scope::~Scope()
{
    s_current = m_outer;
    if (m_shownOnce && sink())
        sink()(QString(), false); // an outer piece shows itself again at its next step
}

void Progress::Scope::show(qint64 done, qint64 total)
{
    m_shown.restart();
    m_shownOnce = true;
    if (sink())
        sink()(text(m_label, done, total, m_unit), m_runEvents);
}
