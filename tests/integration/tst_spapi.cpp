// The SP-API gateway against the sandbox's SP-API mode, every request held against Amazon's models.
#include "SandboxRig.h"
#include "SpApiModels.h"
#include "TestSupport.h"

#include "spapi/GzipStream.h"
#include "spapi/SpApiReports.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
QString day(int d, int h)
{
    return QStringLiteral("2024-05-%1T%2:00:00+00:00").arg(d, 2, 10, QLatin1Char('0')).arg(h, 2, 10, QLatin1Char('0'));
}

const QString kLite = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_");
const QString kLiteText = QStringLiteral("Händler-SKU\tMenge\tPreis\tProdukt-ID\r\nBecher-ä\t3\t12,50\t4006381333931\r\n");

struct SpRig : SandboxRig
{
    explicit SpRig(const QList<ScenarioReport> &reports = {{"601", kLite, day(5, 8), kLiteText}})
        : SandboxRig(reports, {}, {}, AmazonApi::SpApi)
    {
    }
    // The requests the sandbox saw, as requests.log holds them.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        for (const QByteArray &l : fixtureFile(dir.path() + QStringLiteral("/received/requests.log")).split('\n'))
            if (!l.isEmpty())
                out << QJsonDocument::fromJson(l).object();
        return out;
    }
    int count(const QString &operation) const
    {
        int n = 0;
        for (const QJsonObject &o : requests())
            n += o.value(QStringLiteral("action")).toString() == operation ? 1 : 0;
        return n;
    }
    static QByteArray fixtureFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString storedText(const QString &id)
    {
        return scalar(QStringLiteral("SELECT ReportTEXT FROM apiAmazonReportList WHERE ReportID='%1'").arg(id)).toString();
    }
    // Every SP-API request of the rig, valid against the operation in Amazon's model.
    void conformsToTheModels()
    {
        static const SpApiModels models(QStringLiteral(NERIO_FIXTURES "/spapi/models"));
        int checked = 0;
        for (const QJsonObject &o : requests()) {
            const QString path = o.value(QStringLiteral("path")).toString();
            if (path == QLatin1String("/auth/o2/token") || path.startsWith(QLatin1String("/_")))
                continue;
            const QString problem = models.check(o.value(QStringLiteral("method")).toString(), path, o.value(QStringLiteral("query")).toString(),
                                                 o.value(QStringLiteral("body")).toString());
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            ++checked;
        }
        QVERIFY(checked > 0);
    }
};
} // namespace

class TestSpApi : public QObject
{
    Q_OBJECT

private slots:
    // The list step finds the DONE report, records it under the program's type name and downloads it through
    // the pre-signed URL, decoded as windows-1252 (Amazon's "Cp1252"); one LWA exchange serves every request.
    void aReportArrivesThroughTheReportsApi()
    {
        SpRig r;
        QVERIFY(r.reports.Arbeitsschritt(2));
        QCOMPARE(r.fetched(), QStringList{"601"});
        QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportType FROM apiAmazonReportList")).toString(), kLite);
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportAvailable FROM apiAmazonReportList")).toString().left(10), QStringLiteral("2024-05-05"));
        QVERIFY(!r.reports.Arbeitsschritt(2)); // known: neither added nor downloaded again
        QCOMPARE(r.count(QStringLiteral("LWA")), 1);
        QCOMPARE(r.count(QStringLiteral("getReportDocument")), 1);
        // evaluated as an MWS report is
        r.reports.ReportsAuswerten();
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList")).toInt(), 1);
        QCOMPARE(r.scalar(QStringLiteral("SELECT quantity FROM apiAmazonArtikel WHERE sku='Becher-ä'")).toInt(), 3);
        r.conformsToTheModels();
    }

    // A requested report goes as createReport with its SP-API name and the marketplace; once done it is listed.
    void aRequestedReportIsCreatedThenListed()
    {
        SpRig r(QList<ScenarioReport>{});
        QVERIFY(r.reports.AmzReportAnfordern(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_")));
        const QJsonObject create = r.requests().last();
        QCOMPARE(create.value(QStringLiteral("action")).toString(), QStringLiteral("createReport"));
        const QJsonObject body = QJsonDocument::fromJson(create.value(QStringLiteral("body")).toString().toUtf8()).object();
        QCOMPARE(body.value(QStringLiteral("reportType")).toString(), QStringLiteral("GET_MERCHANT_LISTINGS_DATA"));
        QCOMPARE(body.value(QStringLiteral("marketplaceIds")).toArray().first().toString(), QStringLiteral("A1PA6795UKMFR9"));
        r.conformsToTheModels();
    }

    // Faults: a clear German line, nothing stored, the report downloaded at a later turn.
    void faultsStoreNothingAndRetry_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::newRow("refresh token revoked") << "revoke" << "LWA lehnt das Refresh-Token ab (invalid_grant)";
        QTest::newRow("expired document URL") << "expired" << "Dokument-Adresse abgelaufen (HTTP 403";
        QTest::newRow("GZIP that does not inflate") << "corrupt" << "GZIP-Dokument lässt sich nicht entpacken";
        QTest::newRow("throttled") << "429" << "SP-API drosselt getReportDocument (HTTP 429)";
    }
    void faultsStoreNothingAndRetry()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        SpRig r;
        if (fault == QLatin1String("revoke"))
            r.sandbox->revokeRefreshToken();
        else if (fault == QLatin1String("429"))
            r.sandbox->failNext(QStringLiteral("getReportDocument"), 1, 429, QStringLiteral("QuotaExceeded"));
        else
            r.sandbox->setDocuments(fault);
        r.reports.Arbeitsschritt(2);
        QVERIFY2(r.capture.anyContains(line), qPrintable(r.entries.join(QLatin1Char('\n'))));
        QVERIFY(r.fetched().isEmpty());
        if (fault == QLatin1String("429"))
            QVERIFY(r.capture.anyContains(QStringLiteral("(RequestId "))); // Amazon's id goes with the error

        // mended: the next turn takes it (a recorded report by GetMissingReports)
        SpRig mended;
        mended.reports.Arbeitsschritt(2);
        QCOMPARE(mended.fetched(), QStringList{"601"});
        if (fault != QLatin1String("revoke")) {
            r.sandbox->setDocuments(QString());
            r.advance(3600);
            r.reports.GetMissingReports();
            QCOMPARE(r.fetched(), QStringList{"601"});
            QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
            r.conformsToTheModels();
        }
        mended.conformsToTheModels();
    }

    // A GZIP document is inflated as it arrives.
    void aGzipDocumentIsInflated()
    {
        SpRig r;
        r.sandbox->setDocuments(QStringLiteral("gzip"));
        QVERIFY(r.reports.Arbeitsschritt(2));
        QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
    }

    // The program's own copy of getReports' usage plan (burst 10, one per 45 s): an eleventh list waits
    // without a request instead of meeting a 429.
    void theUsagePlanIsKeptWithoutThrottling()
    {
        SpRig r(QList<ScenarioReport>{});
        r.sandbox->setThrottling(true);
        for (int i = 0; i < 11; ++i)
            r.reports.Arbeitsschritt(2);
        QCOMPARE(r.count(QStringLiteral("getReports")), 10);
        for (const QJsonObject &o : r.requests())
            QVERIFY(o.value(QStringLiteral("status")).toInt() != 429);
        r.advance(46);
        r.reports.Arbeitsschritt(2);
        QCOMPARE(r.count(QStringLiteral("getReports")), 11);
    }

    // The oracle itself refuses what the models do not allow.
    void theModelsRefuseWrongRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("problem");
        QTest::newRow("valid") << "GET" << "/reports/2021-06-30/reports" << "reportTypes=GET_X&pageSize=10" << "" << "";
        QTest::newRow("unknown path") << "GET" << "/reports/2021-06-30/nothing" << "" << "" << "no operation";
        QTest::newRow("page too large") << "GET" << "/reports/2021-06-30/reports" << "pageSize=101" << "" << "out of range";
        QTest::newRow("unknown status") << "GET" << "/reports/2021-06-30/reports" << "processingStatuses=READY" << "" << "enum";
        QTest::newRow("unknown parameter") << "GET" << "/reports/2021-06-30/reports" << "MaxCount=1" << "" << "unknown query";
        QTest::newRow("body without marketplaces") << "POST" << "/reports/2021-06-30/reports" << "" << R"({"reportType":"GET_X"})"
                                                   << "marketplaceIds is required";
        QTest::newRow("marketplaces as text") << "POST" << "/reports/2021-06-30/reports" << ""
                                              << R"({"reportType":"GET_X","marketplaceIds":"A1PA6795UKMFR9"})" << "no array";
    }
    void theModelsRefuseWrongRequests()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, body);
        QFETCH(QString, problem);
        const SpApiModels models(QStringLiteral(NERIO_FIXTURES "/spapi/models"));
        const QString got = models.check(method, path, query, body);
        QVERIFY2(problem.isEmpty() ? got.isEmpty() : got.contains(problem), qPrintable(got));
    }

    // Cut or damaged GZIP is an error, never a shorter text.
    void gzipDamageIsAnError()
    {
        QByteArray out;
        GzipStream cut([&out](const QByteArray &b) { out += b; });
        cut.add(QByteArray::fromHex("1f8b08000000000000034b4c4a06"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cut.finish());
        GzipStream junk([&out](const QByteArray &b) { out += b; });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, junk.add(QByteArray(100, 'x')));
    }
};

QTEST_MAIN(TestSpApi)
#include "tst_spapi.moc"
