#pragma once
// How far a long piece of work is, for the status bar.

#include <QElapsedTimer>
#include <QString>

#include <functional>

// Long work (a report download, an evaluation) tells the seller how far it is: a text such as
// "Auswertung 5012: 4 % von 300,0 MB", at most a few times a second.
// The sink shows it (the status bar) and may let the window catch up; an empty text ends the display.
class Progress
{
public:
    enum class Unit { Bytes, Messages };
    using Sink = std::function<void(const QString &text, bool runEvents)>;

    static void setSink(Sink sink);
    // Test seam: the shortest time between two texts (default 250 ms).
    static void setInterval(int ms);

    // One piece of work; the innermost one is current. runEvents: the sink may run pending events (not
    // inside a network request's own loop).
    class Scope
    {
    public:
        Scope(QString label, qint64 total, Unit unit, bool runEvents = true);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

        void at(qint64 done) { at(done, m_total); }
        void at(qint64 done, qint64 total)
        {
            if (m_shown.isValid() && m_shown.elapsed() < s_interval)
                return;
            show(done, total);
        }

    private:
        void show(qint64 done, qint64 total);

        QString m_label;
        qint64 m_total;
        Unit m_unit;
        bool m_runEvents;
        QElapsedTimer m_shown;
        bool m_shownOnce = false;
        Scope *m_outer;
    };

    // The innermost piece of work, or nullptr.
    static Scope *current() { return s_current; }
    static QString text(const QString &label, qint64 done, qint64 total, Unit unit);

private:
    static inline Scope *s_current = nullptr;
    static inline int s_interval = 250;
};
