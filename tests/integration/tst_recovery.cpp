// The embedded Nerio database file goes away in the middle of an evaluation and comes back later: the
// program logs it, writes nowhere else, and goes on at the next tick without a restart; no row is lost or
// written twice.
#include "ProgramFixture.h"

#include "shell/Progress.h"

#include <QFile>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTest>

class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void theDatabaseFileGoesAwayDuringAnEvaluation()
    {
        ProgramFixture p;
        p.start();
        QStringList lines;
        for (int i = 0; i < 400; ++i) {
            p.dm->appendRow(QStringLiteral("ImportAmazon"), {{QStringLiteral("OrderID"), QStringLiteral("302-%1").arg(i)},
                                                                {QStringLiteral("OrderItemID"), QStringLiteral("I%1").arg(i)},
                                                                {QStringLiteral("IsPrime"), 0}});
            QStringList f(46);
            f[0] = QStringLiteral("302-%1").arg(i);
            f[1] = QStringLiteral("I%1").arg(i);
            f[41] = QStringLiteral("true");
            lines << f.join(QLatin1Char('\t'));
        }
        {
            QSqlQuery q(p.dm->nerio().database());
            q.prepare(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, "
                                     "ReportTEXT) VALUES ('F', '_GET_FLAT_FILE_ORDERS_DATA_', '2024-05-05 09:00:00.000', "
                                     "'2024-05-05 09:01:00.000', 0, ?)"));
            q.addBindValue(lines.join(QStringLiteral("\r\n")));
            QVERIFY(q.exec());
        }
        const QString file = p.databaseFile();
        bool moved = false;
        Progress::setInterval(0);
        const auto restore = qScopeGuard([] {
            Progress::setSink(nullptr);
            Progress::setInterval(250);
        });
        Progress::setSink([&](const QString &text, bool) {
            if (!moved && text.startsWith(QStringLiteral("Auswertung F: "))) {
                moved = QFile::rename(file, file + QStringLiteral(".away"));
            }
        });
        p.log->clear();
        p.shell->scheduler().Timer2Timer();
        QVERIFY(moved);
        Progress::setSink(nullptr);
        Progress::setInterval(250);

        // The next tick finds the file gone: logged, the connection closed, nothing created in its place.
        p.clock.advanceSecs(60);
        p.shell->scheduler().Timer2Timer();
        QVERIFY(p.log->contains(QStringLiteral("Datenbankdatei nicht gefunden")));
        QVERIFY(!QFile::exists(file));
        p.clock.advanceSecs(60);
        p.shell->scheduler().Timer2Timer();
        QVERIFY(!QFile::exists(file));

        // Back again: the next tick works on it, without a restart.
        QVERIFY(QFile::rename(file + QStringLiteral(".away"), file));
        p.log->clear();
        p.clock.advanceSecs(60);
        p.shell->scheduler().Timer2Timer();
        QVERIFY(p.dm->nerio().isOpen());
        QSqlQuery q(p.dm->nerio().database());
        QVERIFY(q.exec(QStringLiteral("SELECT count(*), sum(IsPrime), count(DISTINCT OrderItemID) FROM ImportAmazon")) && q.next());
        QCOMPARE(q.value(0).toInt(), 400);
        QCOMPARE(q.value(1).toInt(), 400); // every line evaluated once, in the file that is back
        QCOMPARE(q.value(2).toInt(), 400);
        QVERIFY(q.exec(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='F'")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(!p.log->contains(QStringLiteral("Datenbankdatei nicht gefunden")));
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
