/*
 * Turns messages into time-stamped lines, sends them to listeners by signal and appends them to a
 * file per day. Single-line entries pass through escaped and then write, while blocks go to write
 * directly and keep their line breaks. Fault causes travel by a separate signal. Exceptions are
 * caught inside the noexcept methods, because one that escaped would end the program.
 */
#include "shell/LogBook.h"

#include "shell/Diagnostics.h"

#include "shell/Clock.h"

#include <QCoreApplication>
#include <QFile>

LogBook::LogBook(const Clock &clock, const QString &logFolder, QObject *parent)
    : QObject(parent), m_clock(clock), m_folder(logFolder)
{
}

QString LogBook::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029 || u == 0x85)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString LogBook::fileNameFor(const QDate &day) const
{
    return m_folder + day.toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".txt");
}

QString LogBook::entryLine(const QDateTime &at, const QString &entrytext)
{
    return at.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QLatin1Char(' ') + entrytext;
}

QString LogBook::bounded(const QString &entrytext)
{
    if (entrytext.size() <= MaxEntryChars)
        return entrytext;
    // A text of 1500 characters keeps its first 1000 and ends "… (1500 Zeichen)". For single-line
    // entries the number counts the escaped text.
    return entrytext.left(MaxEntryChars) + QStringLiteral("… (%1 Zeichen)").arg(entrytext.size());
}

QString LogBook::sourceOf(const char *fileName, int line)
{
    QString file = QString::fromUtf8(fileName);
    // The longer root comes first: "/x/src/core/feeds/Feeds.cpp" becomes "feeds/Feeds.cpp",
    // whereas "/src/" would leave "core/" in front. Without either root the whole path stays.
    for (const QLatin1String root : {QLatin1String("/src/core/"), QLatin1String("/src/")}) {
        const qsizetype at = file.lastIndexOf(root);
        if (at >= 0) {
            file = file.mid(at + root.size());
            break;
        }
    }
    return file + QLatin1Char(':') + QString::number(line);
}

void LogBook::writelogentry(const QString &text, const char *file, int line) noexcept
{
    try {
        qCDebug(lcLog).noquote() << sourceOf(file, line) << text.left(200);
        write(escaped(text));
    } catch (...) {
    }
}

void LogBook::writeFault(const QString &cause, const QString &text, const char *file, int line) noexcept
{
    // The entry is written before its cause is reported, and pending events may run between the
    // two.
    writelogentry(text, file, line);
    try {
        emit faultReported(cause);
    } catch (...) {
    }
}

void LogBook::reportFault(const QString &cause) noexcept
{
    try {
        emit faultReported(cause);
    } catch (...) {
    }
}

void LogBook::writeBlock(const QString &text, const char *file, int line) noexcept
{
    try {
        qCDebug(lcLog).noquote() << sourceOf(file, line) << "(block)";
    } catch (...) {
    }
    write(text);
}

void LogBook::write(const QString &text) noexcept
{
    try {
        // An answer of many MB is never one line of the log book.
        const QString entrytext = bounded(text);
        // Listeners get the line before the file is touched, so an entry still reaches them when
        // the file cannot be opened.
        emit entryAdded(entryLine(m_clock.now(), entrytext));

        // The file name and the line take the time again: an entry belongs to the day it is written.
        const QDateTime at = m_clock.now();
        QFile file(fileNameFor(at.date()));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // UTF-8 on every system: the system's ANSI code page would turn a buyer's "Ł" into "?" on Windows
            file.write((entryLine(at, entrytext) + QStringLiteral("\r\n")).toUtf8());
            // Closed before events run, since a handler may write an entry of its own and come
            // back into this method.
            file.close();
        }

        if (m_runPendingEvents && QCoreApplication::instance())
            QCoreApplication::processEvents();
    } catch (...) {
        // Logging must never take the caller down.
    }
}
