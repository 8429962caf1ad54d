#pragma once
// The seller's log book: one line per entry, on screen and in the daily file.

#include <QObject>
#include <QString>


class Clock;

// The program's only record of what it did: one German text line per entry, shown newest first on
// screen and appended to the daily file log/YYYY_MM_DD.txt. Never fails for the caller.
class LogBook : public QObject
{
    Q_OBJECT
public:
    LogBook(const Clock &clock, const QString &logFolder, QObject *parent = nullptr);

    // One line: control characters are shown escaped (text from outside can neither break the line nor
    // forge another); text beyond MaxEntryChars characters is left out, the entry then ends "… (N Zeichen)".
    // The developer channel (nerio.log) names the place in the code that wrote it (the caller's file and line:
    // std::source_location is missing with clang 14 and libstdc++, the builtins are there on GCC, clang and MSVC).
    void writelogentry(const QString &entrytext, const char *file = __builtin_FILE(), int line = __builtin_LINE()) noexcept;
    // A failure: the entry as writelogentry writes it, and its cause in the seller's words reported to whoever
    // sums up the running tick (the status line), so no cause depends on matching the log book's text.
    void writeFault(const QString &cause, const QString &entrytext, const char *file = __builtin_FILE(), int line = __builtin_LINE()) noexcept;
    // The cause of a failure whose entry is already written (an answer's block).
    void reportFault(const QString &cause) noexcept;
    // An entry the log book keeps as a block of lines (a raw answer, request headers, a string to sign).
    void writeBlock(const QString &entrytext, const char *file = __builtin_FILE(), int line = __builtin_LINE()) noexcept;
    static constexpr int MaxEntryChars = 1000;
    static QString bounded(const QString &entrytext);

    QString fileNameFor(const QDate &day) const;
    // Text from outside (MWS data, error messages) for a log line: control characters shown escaped
    // ("\r", "\n", "\t", "\x1d"), so one entry stays one line and cannot forge another.
    static QString escaped(const QString &text);
    static QString entryLine(const QDateTime &at, const QString &entrytext);
    // "feeds/Feeds.cpp:146": the source below src/core (or src/) and the line.
    static QString sourceOf(const char *file, int line);

    // Pending events run after every entry, as the desktop program always did; tests may switch it off.
    void setRunPendingEvents(bool on) { m_runPendingEvents = on; }

signals:
    void entryAdded(const QString &line);
    void faultReported(const QString &cause);

private:
    void write(const QString &entrytext) noexcept;

    const Clock &m_clock;
    QString m_folder;
    bool m_runPendingEvents = true;
};
