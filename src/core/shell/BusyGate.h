#pragma once
// One gate for work on the shared Nerio connection.

#include <QString>
#include <QStringList>

#include <optional>

// One gate for work that uses the shared Nerio connection and datasets. Writing a log entry lets pending
// events run, so a timer or a click can arrive in the middle of other work: whoever finds the gate busy
// skips, waits for a later chance or is refused, and changes nothing.
class BusyGate
{
public:
    // Held while the work runs; leaving the scope opens the gate again.
    class Hold
    {
    public:
        Hold(BusyGate *gate, QString what) : m_gate(gate), m_what(std::move(what)) {}
        Hold(Hold &&other) noexcept : m_gate(other.m_gate), m_what(std::move(other.m_what)) { other.m_gate = nullptr; }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        Hold &operator=(Hold &&) = delete;
        ~Hold()
        {
            if (m_gate)
                m_gate->m_holders.removeOne(m_what);
        }

    private:
        BusyGate *m_gate;
        QString m_what;
    };

    // Work that runs alone: a tick, the configuration run, a click that needs the database.
    std::optional<Hold> tryEnter(const QString &what)
    {
        if (!m_holders.isEmpty())
            return std::nullopt;
        m_holders << what;
        return Hold(this, what);
    }
    // A pass inside other work that must not run inside itself.
    std::optional<Hold> tryEnterNested(const QString &what)
    {
        if (m_holders.contains(what))
            return std::nullopt;
        m_holders << what;
        return Hold(this, what);
    }

    bool isBusy() const { return !m_holders.isEmpty(); }
    // What holds the gate now, outermost first.
    const QStringList &holders() const { return m_holders; }

private:
    QStringList m_holders;
};
