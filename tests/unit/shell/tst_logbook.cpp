/*
 * Checks that log entries reach both the entryAdded signal and a text file named after the clock's
 * day. The tests follow one path: a temporary folder and a ManualClock go into a LogBook, entries
 * are written, and the spied signal or the raw bytes of the day's file are compared. The hand-set
 * clock makes stamps and file names predictable.
 */
#include "shell/Clock.h"
#include "shell/LogBook.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestLogBook : public QObject
{
    Q_OBJECT

private:
    // Gives empty bytes when the file cannot be opened, so a missing log file fails the comparison
    // with the expected text.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void entriesGoToScreenAndDailyFile()
    {
        QTemporaryDir dir;
        const QString logFolder = dir.path() + QStringLiteral("/log/");
        QDir().mkpath(logFolder);
        ManualClock clock(QDateTime(QDate(2024, 5, 5), QTime(10, 0, 7)));
        LogBook log(clock, logFolder);
        QSignalSpy spy(&log, &LogBook::entryAdded);

        log.writelogentry(QStringLiteral("Programm startet"));
        log.writelogentry(QString());
        // writeBlock keeps the line feed raw, whereas writelogentry writes CR and LF as the
        // visible characters \r\n, which keeps the second stamp below on the same line.
        log.writeBlock(QStringLiteral("Prüfe ÄÖÜ\nRawHeaders=x"));
        log.writelogentry(QStringLiteral("Datei x\r\n05.05.2024 10:00:08 gefälscht")); // a line, escaped

        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("05.05.2024 10:00:07 Programm startet"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("05.05.2024 10:00:07 "));
        QCOMPARE(read(logFolder + QStringLiteral("2024_05_05.txt")),
                 QStringLiteral("05.05.2024 10:00:07 Programm startet\r\n05.05.2024 10:00:07 \r\n"
                                "05.05.2024 10:00:07 Prüfe ÄÖÜ\nRawHeaders=x\r\n"
                                "05.05.2024 10:00:07 Datei x\\r\\n05.05.2024 10:00:08 gefälscht\r\n")
                     .toUtf8());
    }

    // The file is UTF-8 on every system, so a name outside the ANSI code page arrives whole.
    void namesOutsideTheAnsiCodePageArriveWhole()
    {
        QTemporaryDir dir;
        ManualClock clock(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        LogBook log(clock, dir.path() + QLatin1Char('/'));
        log.writelogentry(QStringLiteral("Käufer Łukasz Wróbel"));
        // A hex escape takes in all hex digits that follow, so \xB3 directly before "bel" would
        // swallow the b and e. Splitting the literal ends the escape.
        QCOMPARE(read(dir.path() + QStringLiteral("/2024_05_05.txt")), QByteArray("05.05.2024 10:00:00 K\xC3\xA4" "ufer \xC5\x81" "ukasz Wr\xC3\xB3" "bel\r\n"));
    }

    void firstEntryAfterMidnightStartsNewFile()
    {
        QTemporaryDir dir;
        const QString logFolder = dir.path() + QLatin1Char('/');
        ManualClock clock(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)));
        LogBook log(clock, logFolder);
        log.writelogentry(QStringLiteral("alt"));
        // 23:59:59 plus two seconds is 00:00:01 on 1 January, so day, month and year of the file
        // name all change.
        clock.advanceSecs(2);
        log.writelogentry(QStringLiteral("neu"));
        QCOMPARE(read(logFolder + QStringLiteral("2024_12_31.txt")), QByteArray("31.12.2024 23:59:59 alt\r\n"));
        QCOMPARE(read(logFolder + QStringLiteral("2025_01_01.txt")), QByteArray("01.01.2025 00:00:01 neu\r\n"));
    }

    void deletedLogFolderDoesNotBreakTheCaller()
    {
        QTemporaryDir dir;
        const QString logFolder = dir.path() + QStringLiteral("/log/");
        QDir().mkpath(logFolder);
        ManualClock clock;
        LogBook log(clock, logFolder);
        QSignalSpy spy(&log, &LogBook::entryAdded);
        // The folder goes after the LogBook is built, so the write itself meets the missing
        // folder; it must still signal and must not recreate it.
        QVERIFY(QDir(logFolder).removeRecursively());

        log.writelogentry(QStringLiteral("trotzdem"));

        QCOMPARE(spy.count(), 1);
        QVERIFY(!QDir(logFolder).exists());
    }
};

QTEST_GUILESS_MAIN(TestLogBook)
#include "tst_logbook.moc"
