// Reports against the MWS sandbox (in this process, on loopback) and an embedded Nerio database.
#include "mws/MwsOrders.h"
#include "TestSupport.h"
#include "SandboxRig.h"
#include "SandboxHttpServer.h"
#include "SelfSignedCertificate.h"

#include "mws/MwsClient.h"
#include "files/TGF.h"
#include "orders/Orders.h"
#include "reports/ReportEvaluator.h"
#include "reports/Reports.h"
#include "reports/ReportTypes.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"
#include "storage/EmbeddedDatabase.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {
using Rig = SandboxRig;

// Marks every report it sees, except those it is told to fail on.
class MarkingEvaluator : public ReportEvaluator
{
public:
    // Set by addTo to the Reports object that was last given this evaluator.
    Reports *reports = nullptr;
    // Bare report ids, without the type, on which evaluateReport throws. A test clears the list
    // between passes to let the same report succeed on its retry.
    QStringList failOn;
    // One "type:id" entry per call, in call order, so a test can compare both which reports were
    // evaluated and their sequence. It grows over several passes unless the test clears it.
    QStringList seen;
    // Takes over the given types, or every type of the table when the list is empty. The evaluator
    // is registered by its address, so it has to outlive the passes that the test runs on these
    // reports.
    void addTo(Reports &r, const QStringList &types = {})
    {
        reports = &r;
        r.removeEvaluators(); // the types not named wait without an evaluation
        for (const ReportTypeInfo &t : ReportTypes::all())
            if (types.isEmpty() || types.contains(QString::fromUtf8(t.name)))
                r.addEvaluator(QString::fromUtf8(t.name), this);
    }
    ReportEvaluation kind() const override { return ReportEvaluation::None; } // added per type
    // The call is noted before the throw, so a report that fails still shows up in seen. That is
    // how a test tells "tried and failed" from "never handed over". The report's text is ignored.
    void evaluateReport(const QString &type, const QString &id, const ReportText &) override
    {
        seen << type + QLatin1Char(':') + id;
        if (failOn.contains(id))
            throw std::runtime_error("Feld 22 fehlt"); // returning marks it
    }
};

// Timestamp in May 2024 with offset zero, both numbers padded to two digits: day(5, 8) gives
// 2024-05-05T08:00:00+00:00.
QString day(int d, int h) { return QStringLiteral("2024-05-%1T%2:00:00+00:00").arg(d, 2, 10, QLatin1Char('0')).arg(h, 2, 10, QLatin1Char('0')); }
} // namespace

// The MWS gateway's order steps of a rig.
MwsOrders &mws(SandboxRig &r)
{
    // The cast is unchecked: it holds only while the rig's order gateway really is an MwsOrders. A
    // rig built with another gateway must not be passed here.
    return static_cast<MwsOrders &>(*r.parts->orderGateway);
}

// Each test builds its own rig, so table rows, log entries, waiting times and the set clock do not
// carry over from one test to the next. Within a test the order of the calls matters, because a
// list step must have recorded a report before the later passes can download, clean up or evaluate
// it.
class TestReports : public QObject
{
    Q_OBJECT

private slots:
    // The row for 501 is in the table before the list step runs. The step then has nothing new to
    // record, returns false and asks for no download, although the listed report has no text in
    // the table yet.
    void knownReportsAreNeitherAddedNorDownloaded()
    {
        Rig r({{"501", "_GET_MERCHANT_LISTINGS_DATA_", day(5, 8), "x"}});
        r.insertRow(QStringLiteral("501"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), QDateTime(QDate(2024, 5, 5), QTime(8, 0)));
        QVERIFY(!r.reports.Arbeitsschritt(4));
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList")).toInt(), 1);
        // A single request in total: the list itself was asked for, and no GetReport followed it.
        QCOMPARE(r.actions().size(), 1);
        QVERIFY(r.actions().first().startsWith(QStringLiteral("GetReportList ")));
        // The list answer stays in the temp folder in encrypted form. The double underscore is the
        // type's own last character followed by the suffix _xml.enc.
        QVERIFY(QFile::exists(r.temp + QStringLiteral("_GET_MERCHANT_LISTINGS_DATA__xml.enc")));
    }

    // For this listings type the list step also downloads the report at once, with no call of
    // GetMissingReports. Order reports behave differently: their list step only records them.
    void listStepRecordsAndDownloads()
    {
        Rig r({{"601", "_GET_MERCHANT_LISTINGS_DATA_LITE_", day(5, 8), "Händler-SKU\tMenge\r\nA\t1\r\n"}});
        QVERIFY(r.reports.Arbeitsschritt(2));
        QCOMPARE(r.fetched(), QStringList{"601"});
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportTEXT FROM apiAmazonReportList")).toString(),
                 QStringLiteral("Händler-SKU\tMenge\r\nA\t1\r\n")); // decoded by its charset (windows-1252)
        // The date is stored as text with a blank instead of the T, with milliseconds and without
        // the offset. Other checks compare this exact form.
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportAvailable FROM apiAmazonReportList")).toString(),
                 QStringLiteral("2024-05-05 08:00:00.000"));
        QVERIFY(r.entries.contains(QStringLiteral("Hole Report:_GET_MERCHANT_LISTINGS_DATA_LITE_|601")));
    }

    void fbaStepWritesItsExtraLines()
    {
        Rig r({{"701", "_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_", day(5, 8), "amazon-order-id\r\n"}});
        QVERIFY(r.reports.Arbeitsschritt(5));
        // Only the first three entries are compared, so these lines have to come before whatever
        // the download itself writes.
        QCOMPARE(r.entries.mid(0, 3), (QStringList{"AmzGetReportListByType _GET_AMAZON_FULFILLED_SHIPMENTS_DATA_ liefert TRUE",
                                                   "GetReportListResult gefunden", "701"}));
    }

    void orderReportsAreRecordedThenFetchedOnePerPassNewestFirst()
    {
        QList<ScenarioReport> list;
        // Ids and dates rise together, so the newest report also has the highest id. For i = 49
        // the day is 1 + 49 / 24 = 3, the hour 49 % 24 = 1 and the minute 49, which makes report
        // 1049 of 2024-05-03T01:49 the newest of all.
        for (int i = 0; i < 50; ++i)
            list.append({QString::number(1000 + i), QStringLiteral("_GET_ORDERS_DATA_"),
                         QStringLiteral("2024-05-0%1T%2:%3:00+00:00").arg(1 + i / 24).arg(i % 24, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
                         QStringLiteral("<AmazonEnvelope/>")});
        Rig r(list);
        QVERIFY(r.reports.Arbeitsschritt(3));
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList")).toInt(), 50);
        // Fifty rows from one request and no text yet: for order reports the list step leaves the
        // downloads to GetMissingReports.
        QCOMPARE(r.fetched(), QStringList());
        QCOMPARE(r.actions().size(), 1);
        // One report is fetched per pass, so three passes bring the three newest and leave 47 rows
        // waiting.
        for (int pass = 0; pass < 3; ++pass) {
            r.advance(60);
            r.reports.GetMissingReports();
        }
        QCOMPARE(r.fetched(), (QStringList{"1049", "1048", "1047"}));
        // A second list step finds nothing new.
        QVERIFY(!r.reports.Arbeitsschritt(3));
    }

    // One unreadable list entry never costs the others; ids from MWS are encoded in requests and escaped in
    // log lines, so an id with a blank downloads and one with a line break forges no log line.
    void badListEntriesAreLoggedAndSkipped()
    {
        // Written to the log as it is, the part after the line break would look like an entry of
        // its own, with date and time.
        const QString forged = QStringLiteral("F\r\n01.01.2020 00:00:00 Programm startet FORGED");
        Rig r({{"1", "_GET_ORDERS_DATA_", day(5, 1), "<a/>"},
               {"2", "_GET_ORDERS_DATA_", "kaputt", "<b/>"},
               {"", "_GET_ORDERS_DATA_", day(5, 3), "<c/>"},
               {"3", "_GET_ORDERS_DATA_", day(5, 4), "<d/>"},
               {"4 5&x=1", "_GET_ORDERS_DATA_", day(5, 5), "<e/>"},
               {forged, "_GET_ORDERS_DATA_", day(5, 6), "<f/>"}});
        r.reports.Arbeitsschritt(3);
        QStringList ids;
        QSqlQuery q(r.dm.nerio().database());
        q.exec(QStringLiteral("SELECT ReportID FROM apiAmazonReportList WHERE ReportAvailable IS NOT NULL ORDER BY ReportAvailable"));
        while (q.next())
            ids << q.value(0).toString();
        // Six entries were listed. Report 2 drops out for its unreadable date and the third entry
        // for its empty id, which leaves 1, 3, "4 5&x=1" and the id with the line break.
        QCOMPARE(ids.size(), 4);
        // The fourth id is left out of the comparison because it does not come back as it was
        // sent: an XML parser turns the CR LF into a single LF.
        QCOMPARE(ids.mid(0, 3), (QStringList{"1", "3", "4 5&x=1"}));
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList")).toInt(), 4); // none without date
        QVERIFY(r.entries.contains(QStringLiteral("Report 2: AvailableDate 'kaputt' nicht lesbar, Eintrag übergangen")));
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Report ohne ReportId übergangen: _GET_ORDERS_DATA_ ")));

        // The id with the line break has the latest date, so it is first in line and its failures
        // use up passes too. Eight passes leave room for them beside the three downloads that must
        // succeed.
        for (int i = 0; i < 8; ++i) {
            r.advance(60);
            r.reports.GetMissingReports();
        }
        // The forged id came back from the XML with its line break normalised, so the sandbox does not know
        // it: that download fails (and backs off), the other three arrive.
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList WHERE ReportTEXT IS NOT NULL")).toInt(), 3);
        // Without encoding, the & would end the id in the request and start a parameter named x,
        // and the sandbox would be asked for another report.
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportTEXT FROM apiAmazonReportList WHERE ReportID='4 5&x=1'")).toString(),
                 QStringLiteral("<e/>"));
        for (const QString &line : r.entries) // "Protocol Exception:" keeps the service's answer as its lines
            if (!line.startsWith(QStringLiteral("Protocol Exception:")))
                QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
        // The break appears as a backslash and an n inside one line. There is no \r before it,
        // since the CR was already gone after parsing.
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Hole Report:_GET_ORDERS_DATA_|F\\n01.01.2020")));
    }

    // A row without id never holds up the downloads of older reports.
    void anEmptyIdDoesNotStopTheMissingReports()
    {
        Rig r({{"OLD", "_GET_FLAT_FILE_ORDERS_DATA_", day(3, 8), "order-id\r\n"}});
        // This row is newer than OLD, so a pass that goes from the newest to the oldest meets it
        // first. OLD must still be fetched in that same pass.
        r.insertRow(QString(), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(QDate(2024, 5, 5), QTime(9, 0)));
        r.insertRow(QStringLiteral("OLD"), QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_"), QDateTime(QDate(2024, 5, 3), QTime(8, 0)));
        r.reports.GetMissingReports();
        QCOMPARE(r.fetched(), QStringList{"OLD"});
    }

    // The download succeeds and returns true, but its text is stored only in a row that already
    // exists; none is created. A report therefore has to be recorded by a list step before it is
    // fetched.
    void getReportForAnIdWithoutRowChangesNothing()
    {
        Rig r({{"801", "_GET_FLAT_FILE_ORDERS_DATA_", day(5, 8), "order-id\r\n"}});
        QVERIFY(r.reports.AmzGetReport(QStringLiteral("801"), QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_")));
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList")).toInt(), 0);
    }

    // An answer that is not the report (a proxy's HTML page with status 200) is never stored as its text:
    // the report would be evaluated as that page and marked done. The next download stores the real one.
    void anAnswerWithoutTheReportsChecksumIsNotStored()
    {
        Rig r({{"911", "_GET_ORDERS_DATA_", day(4, 8), "<AmazonEnvelope/>"}});
        QVERIFY(r.reports.Arbeitsschritt(3));
        // The list step above only recorded the report, so the replaced answer hits the first
        // download. It is limited to one answer, and the second download gets the real report.
        r.sandbox->nonXmlNext(QStringLiteral("GetReport"), 1);
        r.reports.GetMissingReports();
        // The text has to stay NULL rather than become empty or hold the page: the row then still
        // counts as not downloaded, and the later pass fetches it again.
        QVERIFY(r.scalar(QStringLiteral("SELECT ReportTEXT FROM apiAmazonReportList WHERE ReportID='911'")).isNull());
        QVERIFY(r.entries.contains(QStringLiteral("Report 911 nicht übernommen: Prüfsumme (Content-MD5) stimmt nicht")));
        r.advance(70); // after the back-off of a failed download
        r.reports.GetMissingReports();
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportTEXT FROM apiAmazonReportList WHERE ReportID='911'")).toString(),
                 QStringLiteral("<AmazonEnvelope/>"));
    }

    void aFailingDownloadDoesNotBlockTheOthers()
    {
        // Timeline in seconds: at 0 report 902 fails and has to wait 60, at 30 the pass takes 901
        // instead, and at 70 the wait is over and 902 arrives. Without the wait, 902 as the newest
        // would be tried again at 30 and 901 would stay behind it.
        Rig r({{"901", "_GET_ORDERS_DATA_", day(4, 8), "<a/>"}, {"902", "_GET_ORDERS_DATA_", day(4, 9), "<b/>"}});
        QVERIFY(r.reports.Arbeitsschritt(3));
        r.sandbox->failNext(QStringLiteral("GetReport"), 1, 500, QStringLiteral("InternalError"));
        r.reports.GetMissingReports(); // 902, the newest, fails
        // A request answered with an error does not count as fetched, so the list is still empty
        // here.
        QCOMPARE(r.fetched(), QStringList());
        r.advance(30);
        r.reports.GetMissingReports(); // 902 waits: 901 is fetched
        QCOMPARE(r.fetched(), QStringList{"901"});
        r.advance(40);
        r.reports.GetMissingReports(); // the back-off of one minute has passed
        QCOMPARE(r.fetched(), (QStringList{"901", "902"}));
        // The wait grows with the number of failures and stops at an hour. The values fit a
        // doubling from one minute: the third failure gives 1 * 2 * 2 = 4, while the twentieth
        // would give 524288 and is held at 60.
        QCOMPARE(Reports::backOffMinutes(1), 1);
        QCOMPARE(Reports::backOffMinutes(3), 4);
        QCOMPARE(Reports::backOffMinutes(20), 60);
    }

    // Covers what ClearAmazonReports does by type and age. Of several listings reports only the
    // newest is still worth a download, and the older ones are marked as fetched without text.
    // Order reports are kept one by one, since each may hold different orders.
    void cleanUp()
    {
        Rig r({});
        const QDate d(2024, 5, 5);
        const QString listings = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_");
        for (int h : {8, 9, 10})
            r.insertRow(QStringLiteral("L%1").arg(h), listings, QDateTime(d, QTime(h, 0)));
        r.insertRow(QStringLiteral("F1"), QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_"), QDateTime(d, QTime(7, 0)));
        r.insertRow(QStringLiteral("O1"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d, QTime(8, 0)));
        r.insertRow(QStringLiteral("O2"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d, QTime(9, 0)));
        // The age limit lies between the 31 days of this row and the 29 days of KEEP. The exact
        // day is not pinned by this test.
        r.insertRow(QStringLiteral("OLD"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d.addDays(-31), QTime(10, 0)));
        r.insertRow(QStringLiteral("KEEP"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d.addDays(-29), QTime(10, 0)),
                    QDateTime(d.addDays(-29), QTime(11, 0)), QStringLiteral("<x/>"), 1);
        // Only an hour old, yet it must be gone after the clean-up: this type is removed whatever
        // its age.
        r.insertRow(QStringLiteral("FS"), QStringLiteral("FeedSummaryReport"), QDateTime(d, QTime(9, 0)));

        r.reports.ClearAmazonReports();

        auto geholt = [&](const QString &id) {
            return r.scalar(QStringLiteral("SELECT ReportGeholt FROM apiAmazonReportList WHERE ReportID='%1'").arg(id));
        };
        QVERIFY(geholt(QStringLiteral("L10")).isNull());
        // The fetch date of a passed-over report is its own available date, not the time of the
        // clean-up. With a date set, GetMissingReports no longer has a reason to load it.
        QCOMPARE(geholt(QStringLiteral("L9")).toString(), QStringLiteral("2024-05-05 09:00:00.000"));
        QCOMPARE(geholt(QStringLiteral("L8")).toString(), QStringLiteral("2024-05-05 08:00:00.000"));
        QVERIFY(geholt(QStringLiteral("F1")).isNull());
        QVERIFY(geholt(QStringLiteral("O1")).isNull());
        QVERIFY(geholt(QStringLiteral("O2")).isNull());
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList WHERE ReportID IN ('OLD','FS')")).toInt(), 0);
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonReportList WHERE ReportID='KEEP'")).toInt(), 1);

        // The grid keeps its rows but no read open on the database: the log can be checkpointed.
        QCOMPARE(r.dm.dataset(QStringLiteral("queryReports")).rows().size(), 6);
        {
            // The inner block ends the life of the connection object and its query before
            // removeDatabase is called. Qt warns about a connection still in use when one of them
            // is alive at that point.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(r.dir.path() + QStringLiteral("/nerio.db"));
            QVERIFY(other.open());
            QSqlQuery cp(other);
            // A TRUNCATE checkpoint needs every reader to be finished. It runs on a second
            // connection, so a query left open by the grid would show up as busy in the first
            // column of the result.
            QVERIFY(cp.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
            QVERIFY(cp.next());
            QCOMPARE(cp.value(0).toInt(), 0); // not busy
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }

    // The grid shows the first characters of a report, never loads the whole text.
    void gridShowsTheBeginningOfEachText()
    {
        Rig r({});
        const QDate d(2024, 5, 5);
        const QString longText = QStringLiteral("Händler-SKU\t") + QString(20000, QLatin1Char('x'));
        // The text is far longer than the limit and has an umlaut near its start, so the cut is
        // seen to count characters and not bytes. The 100 shown are the 11 of the first word, a
        // tab and 88 times x.
        r.insertRow(QStringLiteral("LONG"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), QDateTime(d, QTime(9, 0)), QDateTime(d, QTime(9, 1)), longText);
        r.insertRow(QStringLiteral("NONE"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d, QTime(8, 0)));
        r.insertRow(QStringLiteral("DONE"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d, QTime(10, 0)), QDateTime(d, QTime(10, 1)),
                    QStringLiteral("<x/>"), 1);
        r.reports.refreshReportGrid();
        const QList<QSqlRecord> &rows = r.dm.dataset(QStringLiteral("queryReports")).rows();
        // DONE is the newest of the three but has been evaluated, so LONG of 9:00 comes first and
        // NONE of 8:00 second.
        QCOMPARE(rows.size(), 2); // evaluated reports are not shown; newest first
        QCOMPARE(rows.at(0).value(QStringLiteral("ReportID")).toString(), QStringLiteral("LONG"));
        QCOMPARE(rows.at(0).value(QStringLiteral("ReportTEXT")).toString(), longText.left(100));
        QCOMPARE(rows.at(0).value(QStringLiteral("ReportType")).toString(), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"));
        // A report that was not downloaded shows NULL, not an empty text, so the two cases stay
        // distinct in the grid.
        QVERIFY(rows.at(1).value(QStringLiteral("ReportTEXT")).isNull());
    }

    void requestCarriesTheStartDateOfTheDayBefore()
    {
        Rig r({});
        // Half past midnight on 1 March 2023: the day before lies in another month, and 2023 is no
        // leap year, so the expected start is 28 February at the same time of day.
        r.clock.setNow(QDateTime(QDate(2023, 3, 1), QTime(0, 30)));
        r.syncTime();
        QVERIFY(r.reports.Arbeitsschritt(11));
        // The colons of the time must be percent-encoded in the request, hence %3A.
        QVERIFY(r.actions().last().contains(QStringLiteral("StartDate=2023-02-28T00%3A30%3A00Z")));
        QCOMPARE(r.entries.last(), QStringLiteral("Report angefordert: _GET_MERCHANT_LISTINGS_DATA_"));
        // Only the encrypted copy of the request's answer may remain; the plain .xml beside it has
        // to be gone.
        QVERIFY(QFile::exists(r.temp + QStringLiteral("Reportanforderung_GET_MERCHANT_LISTINGS_DATA__xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("Reportanforderung_GET_MERCHANT_LISTINGS_DATA_.xml")));

        r.entries.clear();
        r.sandbox->failNext(QStringLiteral("RequestReport"), 1, 400, QStringLiteral("InvalidParameterValue"));
        // The refused request makes the step return false and leaves exactly two log entries,
        // first the headers and then the answer. The list was emptied above so that the count
        // covers this step alone.
        QVERIFY(!r.reports.Arbeitsschritt(10));
        QCOMPARE(r.entries.size(), 2);
        QVERIFY(r.entries.at(0).startsWith(QStringLiteral("RawHeaders=\r\n")));
        QVERIFY(r.entries.at(1).startsWith(QStringLiteral("Protocol Exception:\r\n")));
    }

    void evaluationPass()
    {
        Rig r({});
        const QDate d(2024, 5, 5);
        const QString flat = QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_");
        // N2 goes into the table before N1 although it is newer, so the expected sequence can only
        // come from sorting by date and not from the order of insertion.
        r.insertRow(QStringLiteral("N2"), flat, QDateTime(d, QTime(9, 0)), QDateTime(d, QTime(9, 5)), QStringLiteral("order-id\r\n2\r\n"));
        r.insertRow(QStringLiteral("N1"), flat, QDateTime(d, QTime(8, 0)), QDateTime(d, QTime(8, 5)), QStringLiteral("order-id\r\n1\r\n"));
        r.insertRow(QStringLiteral("BAD"), QStringLiteral("_GET_ORDERS_DATA_"), QDateTime(d, QTime(7, 0)), QDateTime(d, QTime(7, 5)), QStringLiteral("<x/>"));
        // Fetched date set but no text, the state in which ClearAmazonReports leaves a passed-over
        // listings report. There is nothing to evaluate, so it is not handed to the evaluator and
        // stays unmarked.
        r.insertRow(QStringLiteral("SKIPPED"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), QDateTime(d, QTime(6, 0)), QDateTime(d, QTime(6, 0)));
        // Recorded but not downloaded: no fetch date and no text, so this pass leaves it alone.
        r.insertRow(QStringLiteral("RECORDED"), flat, QDateTime(d, QTime(10, 0)));
        r.insertRow(QStringLiteral("LITE"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_"), QDateTime(d, QTime(5, 0)), QDateTime(d, QTime(5, 1)), QStringLiteral("Händler-SKU\r\n"));

        MarkingEvaluator eval;
        eval.failOn = {QStringLiteral("BAD")};
        eval.addTo(r.reports, {QStringLiteral("_GET_ORDERS_DATA_"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_"),
                               QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_")});
        r.reports.ReportsAuswerten();

        // Types in order, oldest first; the failing report does not stop the others.
        QCOMPARE(eval.seen, (QStringList{"_GET_ORDERS_DATA_:BAD", "_GET_MERCHANT_LISTINGS_DATA_LITE_:LITE",
                                         "_GET_FLAT_FILE_ORDERS_DATA_:N1", "_GET_FLAT_FILE_ORDERS_DATA_:N2"}));
        QVERIFY(r.entries.contains(QStringLiteral("Fehler bei Auswertung Report BAD (_GET_ORDERS_DATA_): Feld 22 fehlt")));
        auto ack = [&](const QString &id) {
            return r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='%1'").arg(id)).toInt();
        };
        // The exception kept BAD unmarked, which is what brings it back in the next pass.
        QCOMPARE(ack(QStringLiteral("BAD")), 0);
        QCOMPARE(ack(QStringLiteral("N1")), 1);
        QCOMPARE(ack(QStringLiteral("SKIPPED")), 0);
        // The mark carries the time of the rig's clock, not a date of the report.
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACKDate FROM apiAmazonReportList WHERE ReportID='N1'")).toString(),
                 QStringLiteral("2024-05-05 10:00:00.000"));
        // Working copy of the flat file: only the encrypted copy remains; it holds the last report's lines.
        QVERIFY(!QFile::exists(r.temp + flat + QStringLiteral(".csv")));
        // Both flat reports use the same file name, so the copy of N2, evaluated last, has
        // replaced that of N1. The call turns the encrypted copy back into the .csv that is read
        // here.
        r.tgf.dateientschluesseln(r.temp + flat + QStringLiteral(".csv"));
        QFile copy(r.temp + flat + QStringLiteral(".csv"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("order-id\r\n2\r\n"));

        // The next pass takes only the failed one again.
        eval.seen.clear();
        eval.failOn.clear();
        r.reports.ReportsAuswerten();
        QCOMPARE(eval.seen, QStringList{"_GET_ORDERS_DATA_:BAD"});

        // A type without an evaluation is not read: its reports wait unmarked.
        r.insertRow(QStringLiteral("A1"), QStringLiteral("_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_"), QDateTime(d, QTime(11, 0)),
                    QDateTime(d, QTime(11, 5)), QStringLiteral("amazon-order-id\r\n3\r\n"));
        eval.seen.clear();
        r.reports.ReportsAuswerten();
        QVERIFY(eval.seen.isEmpty());
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='A1'")).toInt(), 0);
        // Registering an evaluator for this type is refused with an exception instead of being
        // accepted and then ignored.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, r.reports.addEvaluator(QStringLiteral("FeedSummaryReport"), &eval));
    }

    // An older report that failed while a newer one of its type was evaluated: a type that only corrects rows
    // sets the older one aside (it would put back older values); a type that creates rows retries it.
    void anOlderReportAfterANewerOne_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("setAside");
        // The cases come from the program's own type table, so a type added there with a rank
        // above zero is tested without a change here. Types with rank zero take no part in the
        // evaluation.
        for (const ReportTypeInfo &t : ReportTypes::all())
            if (t.evaluationRank > 0)
                QTest::newRow(t.name) << QString::fromUtf8(t.name) << t.correctsRows;
    }
    void anOlderReportAfterANewerOne()
    {
        QFETCH(QString, type);
        QFETCH(bool, setAside);
        Rig r({});
        const QDate d(2024, 5, 5);
        // First pass: OLD throws and stays unmarked, NEW is marked. Second pass: OLD is now behind
        // an evaluated newer report, and correctsRows of its type decides whether it is handed
        // over again.
        r.insertRow(QStringLiteral("OLD"), type, QDateTime(d, QTime(8, 0)), QDateTime(d, QTime(8, 5)), QStringLiteral("x\r\n"));
        r.insertRow(QStringLiteral("NEW"), type, QDateTime(d, QTime(9, 0)), QDateTime(d, QTime(9, 5)), QStringLiteral("x\r\n"));
        MarkingEvaluator eval;
        eval.failOn = {QStringLiteral("OLD")}; // a deadlock victim, once
        eval.addTo(r.reports, {type});
        r.reports.ReportsAuswerten();
        QCOMPARE(eval.seen, (QStringList{type + QStringLiteral(":OLD"), type + QStringLiteral(":NEW")}));
        eval.seen.clear();
        eval.failOn.clear();
        r.entries.clear();
        r.reports.ReportsAuswerten();
        // When set aside, OLD is not handed over at all but marked directly. That is why ReportACK
        // is 1 in both cases, and only the log line tells them apart.
        QCOMPARE(eval.seen, setAside ? QStringList() : QStringList{type + QStringLiteral(":OLD")});
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='OLD'")).toInt(), 1);
        QCOMPARE(r.entries.contains(
                     QStringLiteral("Report OLD übergangen: ein neuerer Report desselben Typs ist schon ausgewertet")),
                 setAside);
        // a newer report failing behind an older one is simply retried
        r.insertRow(QStringLiteral("NEWER"), type, QDateTime(d, QTime(10, 0)), QDateTime(d, QTime(10, 5)), QStringLiteral("x\r\n"));
        eval.seen.clear();
        eval.failOn = {QStringLiteral("NEWER")};
        r.reports.ReportsAuswerten();
        eval.failOn.clear();
        r.reports.ReportsAuswerten();
        // Two calls for the same report, the failed one and its retry. The rule for setting aside
        // looks only for newer evaluated reports, so the marked OLD and NEW do not hold NEWER
        // back.
        QCOMPARE(eval.seen, (QStringList{type + QStringLiteral(":NEWER"), type + QStringLiteral(":NEWER")}));
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='NEWER'")).toInt(), 1);
    }

    // One database fault anywhere in list, download, clean-up or evaluation, then clean passes: the rows
    // end up as a clean run leaves them, no report lost and none twice.
    void everySingleDatabaseFaultIsRecovered()
    {
        // Only the two order reports share a type. No listings report is therefore passed over by
        // the clean-up, and a clean run has to fetch and evaluate all seven.
        const QList<ScenarioReport> scenario{
            {"L1", "_GET_MERCHANT_LISTINGS_DATA_LITER_", day(5, 6), "Händler-SKU\tMenge\r\nA\t1\r\n"},
            {"L2", "_GET_MERCHANT_LISTINGS_DATA_LITE_", day(5, 6), "Händler-SKU\tMenge\r\nA\t2\r\n"},
            {"O1", "_GET_ORDERS_DATA_", day(5, 5), "<AmazonEnvelope/>"},
            {"O2", "_GET_ORDERS_DATA_", day(5, 7), "<AmazonEnvelope><x/></AmazonEnvelope>"},
            {"F1", "_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_", day(5, 7), "amazon-order-id\r\n1\r\n"},
            {"A1", "_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_", day(5, 8), "amazon-order-id\r\n2\r\n"},
            {"X1", "_GET_FLAT_FILE_ORDERS_DATA_", day(5, 8), "order-id\r\n3\r\n"}};
        // What a tick does with these reports; an error ends only that call, as it ends the tick.
        auto pass = [](Rig &r) {
            // Each call is guarded on its own: a fault in one list step must not keep the
            // following steps, downloads or evaluation from running in the same pass.
            auto guarded = [](const std::function<void()> &f) {
                try {
                    f();
                } catch (const std::exception &) {
                }
            };
            for (int step = 1; step <= 7; ++step)
                guarded([&] { r.reports.Arbeitsschritt(step); });
            for (int i = 0; i < 3; ++i) {
                r.advance(121); // past the back-off of a failed download
                guarded([&] { r.reports.GetMissingReports(); });
            }
            guarded([&] { r.reports.ClearAmazonReports(); });
            guarded([&] { r.reports.ReportsAuswerten(); });
        };
        // The fetch date enters only as set or not set. Its value depends on the pass in which the
        // download succeeded, so a recovered run could never match the clean one if it were
        // compared.
        auto rows = [](Rig &r) {
            return tableRows(r.dm.nerio().database(), QStringLiteral("SELECT ReportID, ReportType, ReportAvailable, ReportTEXT, ReportACK, "
                                                                     "ReportGeholt IS NOT NULL FROM apiAmazonReportList ORDER BY ReportID"));
        };
        // Each rig with its stand-in evaluation, kept as long as the rig.
        struct MarkedRig : Rig
        {
            MarkingEvaluator eval;
            // The base rig and eval both exist when the body runs, so the evaluator can be
            // registered here. With no types named it covers the whole table.
            explicit MarkedRig(const QList<ScenarioReport> &s) : Rig(s) { eval.addTo(reports); }
        };
        // Work runs with a fault, recover runs the same pass twice without one, and snapshot gives
        // the rows to compare. Every run gets a new rig, so one fault cannot influence the next.
        // The second recovery pass gives a report another turn when the first had to finish
        // earlier work.
        const DatabaseFaultResult faults = forEachDatabaseFault<MarkedRig>({
            .makeRig = [&] { return std::make_unique<MarkedRig>(scenario); },
            .work = pass,
            .recover =
                [&](MarkedRig &r) {
                    pass(r);
                    pass(r);
                },
            .snapshot = rows,
        });
        const QStringList &clean = faults.clean;
        QCOMPARE(clean.size(), scenario.size());
        // The last two columns of the snapshot are ReportACK and whether a fetch date is set.
        // Checking the clean run first keeps the comparison from passing on rows that were never
        // processed.
        for (const QString &row : clean)
            QVERIFY2(row.endsWith(QStringLiteral("|1|1")), qPrintable(row)); // fetched and evaluated
        const int injected = faults.injected;
        // Guards against a run in which hardly any fault was injected and the comparison would
        // prove nothing.
        QVERIFY(injected > 20);
        qInfo("database faults injected: %d, all recovered", injected);
    }

    void singleOrderKeepsOnlyTheEncryptedCopy()
    {
        // The umlaut in the name checks the way from the answer to the parsed document.
        QJsonObject orders{{"orders", QJsonArray{QJsonObject{{"AmazonOrderId", "302-1"}, {"BuyerName", "Jörg"},
                                                             {"LastUpdateDate", "2024-05-05T08:00:00Z"}}}}};
        Rig r({}, orders);
        QVERIFY(mws(r).AmzGetSingleOrder(QStringLiteral("302-1")));
        QCOMPARE(r.entries.first(), QStringLiteral("Order wird geholt 302-1"));
        const QString copy = r.temp + QStringLiteral("SingleOrder302-1_xml.enc");
        QVERIFY(QFile::exists(copy));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("SingleOrder302-1.xml")));
        // The parsed answer stays available in the client after the call, so the data can be used
        // although the plain file is gone.
        QCOMPARE(r.client.XMLDocument2().elementsByTagName(QStringLiteral("BuyerName")).at(0).toElement().text(), QStringLiteral("Jörg"));
        QFile before(copy);
        before.open(QIODevice::ReadOnly);
        const QByteArray first = before.readAll();
        before.close();

        // One failure is enough to make the call return false, so it does not retry by itself. The
        // copy of the earlier success must then stay byte for byte as it was, hence the comparison
        // of the file before and after.
        r.sandbox->failNext(QStringLiteral("GetOrder"), 1, 503, QStringLiteral("RequestThrottled"));
        QVERIFY(!mws(r).AmzGetSingleOrder(QStringLiteral("302-1")));
        QFile after(copy);
        after.open(QIODevice::ReadOnly);
        QCOMPARE(after.readAll(), first);
    }
};

// Runs without a GUI, so no display is needed. The .moc include below is required because a class
// with Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(TestReports)
#include "tst_reports.moc"
