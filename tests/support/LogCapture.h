#pragma once
// The log book's entries collected for a test.

#include "shell/LogBook.h"

#include <QObject>
#include <QStringList>

// Collects the texts of the log book's entries (without their time stamp), in order. Pending events do not
// run after each entry while it is attached, so a test decides when events run.
class LogCapture
{
public:
    explicit LogCapture(LogBook &log)
    {
        log.setRunPendingEvents(false);
        QObject::connect(&log, &LogBook::entryAdded, &log, [this](const QString &line) { lines << line.mid(20); });
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool contains(const QString &text) const { return lines.contains(text); }
    bool anyStartsWith(const QString &prefix) const
    {
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    bool anyContains(const QString &text) const
    {
        for (const QString &l : lines)
            if (l.contains(text))
                return true;
        return false;
    }
    void clear() { lines.clear(); }

    QStringList lines;
};
