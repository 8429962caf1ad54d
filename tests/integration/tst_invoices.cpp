// Invoices against the sandbox on an embedded Nerio database: the suite's invoice numbers, the PDF uploads and
// their processing results.
#include "FeedsRig.h"

#include <filesystem>
#include <system_error>

namespace {
// A real symbolic link (QFile::link makes a shortcut file on Windows); false where the system refuses one.
bool symlink(const QString &target, const QString &link)
{
    // The error_code overload reports a refused link through e instead of throwing, so the caller
    // can skip its data row rather than abort the run.
    std::error_code e;
    // Passing UTF-16 lets std::filesystem convert to the platform's own path encoding, so a test
    // folder with umlauts in its name works on Windows too.
    std::filesystem::create_symlink(std::filesystem::path(target.toStdU16String()), std::filesystem::path(link.toStdU16String()), e);
    return !e;
}
} // namespace

// The test functions share no database, clock or sandbox: each data row builds its own FeedsRig,
// moves that rig's clock by hand and calls the feed methods directly. What the tests have in
// common is the process time zone set in initTestCase. A pass is one call of Rechnungsfeed() or
// HoleFeedResults(), and simulated time passes between calls through advance().
class TestInvoices : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the zone is in place before a rig is
    // built.
    void initTestCase()
    {
        // The variable has to be set before tzset(), which makes the C library read it again.
        // Without the fixed zone, local times would depend on the machine running the tests.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }


    // ---- invoices ----

    void invoiceNumberLookup_data()
    {
        // A null QVariant in the expected column means that ReferenzRechnung must stay NULL.
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<int>("createdDaysAgo");
        QTest::addColumn<QVariant>("expected");
        // Repeated rows with the same number count as one answer, while two different numbers for
        // one order are ambiguous and leave the column empty.
        QTest::newRow("one number on two invoice rows") << QStringList{"R20.0815", "R20.0815"} << 3 << QVariant(QStringLiteral("R20.0815"));
        QTest::newRow("two numbers") << QStringList{"R1", "R2"} << 3 << QVariant();
        QTest::newRow("none") << QStringList{} << 3 << QVariant();
        // The two ages enclose the limit of the lookup: 454 days is still served, 456 days is not.
        // The behaviour at exactly 455 days is not pinned down here.
        QTest::newRow("454 days old") << QStringList{"R1"} << 454 << QVariant(QStringLiteral("R1"));
        QTest::newRow("456 days old") << QStringList{"R1"} << 456 << QVariant();
    }
    void invoiceNumberLookup()
    {
        QFETCH(QStringList, numbers);
        QFETCH(int, createdDaysAgo);
        QFETCH(QVariant, expected);
        FeedsRig r;
        // This row names no order and is still expected to receive the invoice of A1, so the test
        // leans on the reference the rig gives item 1 by default. Row 2 names A1 explicitly, which
        // checks that the number reaches more than one item row of an order.
        r.item(QStringLiteral("1"), {{"ErstelltDatum", r.clock.now().addDays(-createdDaysAgo)}});
        r.item(QStringLiteral("2"), {{"ErstelltDatum", r.clock.now().addDays(-createdDaysAgo)}, {"ReferenzAuftrag", "A1"}});
        // An order without an invoice row: it shows that the lookup does not spread a number to
        // unrelated items.
        r.item(QStringLiteral("other"), {{"ReferenzAuftrag", "A9"}});
        for (const QString &n : numbers)
            r.exec(QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES (?, 'A1')"), {n});
        r.feeds.Rechnungsnummernholen();
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("ReferenzRechnung")), expected);
        QCOMPARE(r.column(QStringLiteral("2"), QStringLiteral("ReferenzRechnung")), expected);
        QCOMPARE(r.column(QStringLiteral("other"), QStringLiteral("ReferenzRechnung")), QVariant());
        // This closing entry is expected for the data rows without a usable number as well, so it
        // reports the end of the lookup, not a hit.
        QCOMPARE(r.entries.last(), QStringLiteral("Rechnungsnummern übertragen"));
    }

    // Three item rows of one invoiced order: one upload; a row numbered later takes it over.
    // A submission id longer than its column (here a column of 3 characters) is not stored, never cut: the
    // invoice is stamped as sent and is not uploaded again at every tick.
    void aSubmissionIdTooLongForItsColumnStopsNoUpload()
    {
        FeedsRig r;
        // The table is built from the program's own definition with a single width changed.
        // replace() does nothing when its search text is not found, so a change to the
        // RechnungFeedID definition has to be repeated here; otherwise the id fits its column and
        // the checks below fail.
        QString ddl = TableDefinitions::createTable(*TableDefinitions::find(QStringLiteral("ImportAmazon")),
                                                    TableDefinitions::Dialect::Sqlite);
        ddl.replace(QStringLiteral("RechnungFeedID NVARCHAR(25)"), QStringLiteral("RechnungFeedID NVARCHAR(3)"));
        r.exec(QStringLiteral("DROP TABLE ImportAmazon"));
        r.exec(ddl);
        TDatabaseChecker(r.dm.nerio()).createMissingEmbeddedTables();
        // The widths are read again after the table was rebuilt, so that the limit applied to the
        // id is 3, the number expected in the log line further down.
        r.dm.loadColumnWidths();
        r.item(QStringLiteral("1"), {{"OrderID", "302-7"}, {"ReferenzRechnung", "R20.08.15"}});
        // Dots in the invoice number become underscores in the file name: R20.08.15 is looked for
        // as R20_08_15.pdf.
        r.pdf(QStringLiteral("R20_08_15"));
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        const QString feedId = r.invoiceUploads().value(0).id;
        // Guards the premise of the test: an id of 3 characters or fewer would fit the narrowed
        // column. value(0) gives an empty id when nothing was uploaded, which fails here as well.
        QVERIFY(feedId.size() > 3);
        QVERIFY(!r.column(QStringLiteral("1"), QStringLiteral("RechnungGesendet")).isNull());
        QVERIFY(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedID")).isNull());
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("FeedSubmissionId ") + feedId + QStringLiteral(" länger als 3 Zeichen")));
        // Three more passes over 450 simulated seconds. With RechnungFeedID still NULL, the sent
        // stamp alone has to keep the invoice from going out again.
        for (int pass = 0; pass < 3; ++pass) {
            r.advance(150);
            r.feeds.Rechnungsfeed();
        }
        QCOMPARE(r.invoiceUploads().size(), 1);
    }

    void oneInvoiceOneUpload()
    {
        FeedsRig r;
        for (const char *id : {"1", "2", "3"})
            r.item(QLatin1String(id), {{"OrderID", "302-7"}, {"ReferenzRechnung", "R20.08.15"}});
        r.pdf(QStringLiteral("R20_08_15"));
        r.feeds.Rechnungsfeed();
        QVERIFY(r.entries.contains(QStringLiteral("sende Invoice-Feed: R20.08.15")));
        QVERIFY(r.entries.contains(QStringLiteral("PDF-Datei übertragen: R20.08.15")));
        const QString feedId = r.invoiceUploads().value(0).id;
        QVERIFY(r.entries.contains(QStringLiteral("ErhalteneFeedID: ") + feedId));
        // The upload is made for the invoice, not for the item row, so its id has to land in the
        // three rows that carry the number.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedID='%1'").arg(feedId)), 3);
        // count(DISTINCT) ignores NULL, so this proves one common timestamp; that the stamp
        // belongs to three rows follows from the id count above.
        QCOMPARE(r.count(QStringLiteral("SELECT count(DISTINCT RechnungGesendet) FROM ImportAmazon")), 1);
        for (int pass = 0; pass < 3; ++pass) {
            r.advance(60);
            r.feeds.Rechnungsfeed();
        }
        QCOMPARE(r.invoiceUploads().size(), 1);
        // The result reaches every row with one request; a fourth row takes upload and result over.
        r.advance(3700);
        // By now 3 x 60 + 3700 = 3880 seconds have passed since the upload, more than the hour
        // after which results are asked for.
        r.feeds.HoleFeedResults();
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 1);
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult='11'")), 3);
        // This row arrives after the result was stored. It has to copy both the id and the result
        // from its sister rows, since no further upload or result request would bring them.
        r.item(QStringLiteral("4"), {{"OrderID", "302-7"}, {"ReferenzRechnung", "R20.08.15"}});
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        QCOMPARE(r.column(QStringLiteral("4"), QStringLiteral("RechnungFeedID")).toString(), feedId);
        QCOMPARE(r.column(QStringLiteral("4"), QStringLiteral("RechnungFeedResult")).toString(), QStringLiteral("11"));
        QVERIFY(r.entries.contains(QStringLiteral("Rechnung bereits übertragen, übernommen: R20.08.15")));
    }

    void pdfArrivesByteForByte()
    {
        FeedsRig r;
        // The content mixes CRLF, a zero byte and bytes that are not valid UTF-8. Handling it as
        // text or as a C string anywhere on the way would alter or shorten it.
        QByteArray pdf("%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n", 18);
        pdf.append('\0');
        pdf.append("stream\n\x80\x81\xFF\r\nendstream\n%%EOF\n");
        r.item(QStringLiteral("1"), {{"OrderID", "302-1234567-7654321"}, {"ReferenzRechnung", "R20.0815"}});
        r.pdf(QStringLiteral("R20_0815"), pdf);
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        const Received u = r.invoiceUploads().at(0);
        QCOMPARE(u.body, pdf);
        // The checksum is the Base64 form of the 16 raw MD5 bytes, not of their hexadecimal text.
        QCOMPARE(u.md5, QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Md5).toBase64()));
        // Semicolons separate the entries and an equals sign separates name from value. That is
        // why the next test expects both characters to be refused in an invoice number, and a
        // semicolon in an order id.
        QCOMPARE(u.options, QStringLiteral("metadata:orderid=302-1234567-7654321;metadata:invoicenumber=R20.0815;metadata:documenttype=Invoice"));
    }

    // Bad invoices wait with one clear line each; the good one further down is uploaded in the same pass.
    void badInvoicesWaitAndThePassGoesOn_data()
    {
        QTest::addColumn<QString>("orderId");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("file");    // "" none, "dir" unreadable
        QTest::addColumn<QString>("logged");
        // The logged column is searched for as a substring, so it may hold just the fixed start of
        // a message, as in the unreadable case, where the rest is left open.
        QTest::newRow("missing PDF") << "302-1" << "R1" << "" << "KEINE PDF VORHANDEN: R1";
        QTest::newRow("unreadable PDF") << "302-1" << "R1" << "dir" << "PDF nicht lesbar: ";
        // Slash, backslash and colon have a meaning in paths, and the number becomes a file name.
        // These rows provide no file, yet they must log the invalid number and not a missing PDF,
        // so the number has to be checked before the file is looked for.
        QTest::newRow("slash") << "302-1" << "R/1" << "" << "Rechnungsnummer ungültig: R/1";
        QTest::newRow("backslash") << "302-1" << "R\\1" << "" << "Rechnungsnummer ungültig: R\\1";
        QTest::newRow("colon") << "302-1" << "C:R1" << "" << "Rechnungsnummer ungültig: C:R1";
        QTest::newRow("semicolon") << "302-1" << "R1;x" << "" << "Rechnungsnummer ungültig: R1;x";
        QTest::newRow("equals") << "302-1" << "R1=x" << "" << "Rechnungsnummer ungültig: R1=x";
        // Here the PDF does exist, which leaves the order id as the one reason to wait. Passed on
        // unchecked, it would add an entry of its own to the upload options.
        QTest::newRow("order id with semicolon") << "302-1;metadata:x" << "R1" << "file" << "OrderID ungültig: 302-1;metadata:x";
    }
    void badInvoicesWaitAndThePassGoesOn()
    {
        QFETCH(QString, orderId);
        QFETCH(QString, number);
        QFETCH(QString, file);
        QFETCH(QString, logged);
        FeedsRig r;
        // Uploads start with the newest item, so dating the good invoice three days back puts the
        // bad one in front of it. With the order reversed, the test would not show that a pass
        // continues after a bad invoice.
        r.item(QStringLiteral("good"), {{"OrderID", "302-9"}, {"ReferenzRechnung", "R9"}, {"ErstelltDatum", r.clock.now().addDays(-3)}});
        r.pdf(QStringLiteral("R9"));
        r.item(QStringLiteral("bad"), {{"OrderID", orderId}, {"ReferenzRechnung", number}});
        // A directory bearing the PDF's name exists but cannot be read as a file, which gives an
        // unreadable PDF without relying on permissions.
        if (file == QLatin1String("dir"))
            QDir().mkpath(r.invoices + QStringLiteral("R1.pdf"));
        else if (file == QLatin1String("file"))
            r.pdf(QStringLiteral("R1"));
        r.feeds.Rechnungsfeed();
        // filter() matches substrings; exactly one hit means the reason was logged and not
        // repeated. The whole log is printed on failure.
        QVERIFY2(r.entries.filter(logged).size() == 1, qPrintable(r.entries.join('\n')));
        QCOMPARE(r.invoiceUploads().size(), 1);
        // Without a sent stamp the invoice stays open and is tried again in later passes, once its
        // data or file has been put right.
        QCOMPARE(r.column(QStringLiteral("bad"), QStringLiteral("RechnungGesendet")), QVariant());
        QVERIFY(!r.column(QStringLiteral("good"), QStringLiteral("RechnungGesendet")).isNull());
    }

    // Only a complete PDF that is a regular file inside the invoice folder is uploaded; anything else waits with
    // one line per waiting stretch and costs no request.
    void onlyCompleteRegularPdfsAreUploaded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged"); // "" when uploaded
        const QString incomplete = QStringLiteral("PDF noch nicht vollständig: R1.pdf");
        const QString foreign = QStringLiteral("(keine gewöhnliche Datei im Rechnungsordner)");
        QTest::newRow("empty") << "file" << QByteArray() << incomplete;
        // This row has the end marker but lacks the header, the next one has the header but lacks
        // the end marker: both are required.
        QTest::newRow("no header") << "file" << QByteArray("<html>%%EOF") << incomplete;
        QTest::newRow("no end") << "file" << QByteArray("%PDF-1.7\n1 0 obj\n") << incomplete;
        // Blanks and line ends after the end marker are accepted, and they belong to the uploaded
        // body.
        QTest::newRow("end, then blanks and line ends") << "file" << QByteArray("%PDF-1.7\n%%EOF \r\n\n") << "";
        // Both link rows point to complete PDFs, so the refusal can come from nothing but the
        // link. A target inside the folder makes no difference.
        QTest::newRow("link to a file outside") << "link outside" << QByteArray("%PDF-1.7\n%%EOF\n") << foreign;
        QTest::newRow("link inside the folder") << "link inside" << QByteArray("%PDF-1.7\n%%EOF\n") << foreign;
        // Opening a pipe for reading blocks until a writer appears, so the file type has to be
        // checked before the file is opened; otherwise this row would hang.
        QTest::newRow("named pipe") << "fifo" << QByteArray() << foreign;
    }
    void onlyCompleteRegularPdfsAreUploaded()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
        const QString name = r.invoices + QStringLiteral("R1.pdf");
        if (kind == QLatin1String("file")) {
            r.pdf(QStringLiteral("R1"), bytes);
        } else if (kind == QLatin1String("link outside")) {
            writeTestFile(r.dir.path() + QStringLiteral("/passwd"), bytes);
            if (!symlink(r.dir.path() + QStringLiteral("/passwd"), name))
                QSKIP("no symbolic links here");
        } else if (kind == QLatin1String("link inside")) {
            r.pdf(QStringLiteral("R2"), bytes);
            if (!symlink(r.invoices + QStringLiteral("R2.pdf"), name))
                QSKIP("no symbolic links here");
        } else {
#ifdef _WIN32
            QSKIP("no named pipe in a folder on Windows");
#else
            // encodeName() yields the file name in the bytes the system call expects. A failed
            // mkfifo stops the test here, since a missing file would be logged with another text.
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
#endif
        }
        // The passes run at 0, 60 and 120 seconds. For a refused file they show that the reason is
        // logged once and not per pass, for the accepted one that it is sent once.
        for (int pass = 0; pass < 3; ++pass) {
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        if (logged.isEmpty()) {
            QCOMPARE(r.invoiceUploads().size(), 1);
            QCOMPARE(r.invoiceUploads().at(0).body, bytes);
            return;
        }
        // Counts requests and not accepted uploads, so a refused file must not even lead to an
        // attempt.
        QCOMPARE(r.requests(QStringLiteral("SubmitFeed")), 0);
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungGesendet")), QVariant());
        QVERIFY2(r.entries.filter(logged).size() == 1, qPrintable(r.entries.join('\n')));
    }

    // A PDF the suite is still writing: 0 bytes at first, then whole. It is uploaded once, whole, after its
    // size held for a pass.
    void aPdfBeingWrittenIsUploadedWhole()
    {
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R26.0815"}});
        // The third argument matters: where it is left out, as in the other tests, a complete PDF
        // goes out on the first pass. With false, the file has to keep its size from one pass to
        // the next first.
        r.pdf(QStringLiteral("R26_0815"), QByteArray(), false);
        r.feeds.Rechnungsfeed();
        const QByteArray whole("%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
        // The sizes seen by the three passes are 0, 35 and 35 bytes. The first is incomplete, the
        // second is complete but has grown, and the third is unchanged and is sent.
        r.pdf(QStringLiteral("R26_0815"), whole, false);
        r.advance(60);
        r.feeds.Rechnungsfeed(); // grown since the previous pass: waits
        QCOMPARE(r.invoiceUploads().size(), 0);
        r.advance(60);
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        QCOMPARE(r.invoiceUploads().at(0).body, whole);
        // Two passes had to wait, yet the waiting is logged once.
        QCOMPARE(r.entries.filter(QStringLiteral("PDF noch nicht vollständig: R26_0815.pdf")).size(), 1);
        r.advance(60);
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
    }

    void uploadWithoutSubmissionIdWaits()
    {
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
        r.pdf(QStringLiteral("R1"));
        // One SubmitFeed call is answered with status 200 and a text that holds no submission id,
        // as a proxy in between might do. A success status alone must therefore not count as a
        // receipt.
        r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, 200, QStringLiteral("Proxy"));
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungGesendet")), QVariant());
        QCOMPARE(r.entries.filter(QStringLiteral("Antwort ohne FeedSubmissionId: Rechnung R1 wartet")).size(), 1);
        r.advance(60);
        r.feeds.Rechnungsfeed();
        QVERIFY(!r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedID")).isNull());
        // The sandbox lists one upload after two attempts: the first did not reach it as an
        // upload, so the repeat is no duplicate.
        QCOMPARE(r.invoiceUploads().size(), 1);
    }

    // An upload accepted by Amazon whose stamp fails is stamped before any other upload, never sent twice.
    void everyDatabaseFaultOfAnUploadIsRecovered()
    {
        // The helper gets four steps: build a rig, run the work that a database fault interrupts,
        // run the recovery passes without one, and take a snapshot to compare with that of an
        // undisturbed run. The rig is built by a callback because each fault needs an untouched
        // starting state.
        const DatabaseFaultResult faults = forEachDatabaseFault<FeedsRig>({
            .makeRig =
                [] {
                    auto r = std::make_unique<FeedsRig>();
                    // The explicit QString turns the concatenation into a plain string before it
                    // enters the QVariant; with Qt's string builder enabled, operator+ yields a
                    // helper type instead.
                    for (const char *id : {"1", "2"})
                        r->item(QLatin1String(id), {{"OrderID", QVariant(QString(QStringLiteral("302-") + QLatin1String(id)))},
                                                    {"ReferenzRechnung", QVariant(QString(QStringLiteral("R") + QLatin1String(id)))}});
                    // Shares invoice R1 with item 1, so a correct run ends with two uploads but
                    // three rows carrying an id.
                    r->item(QStringLiteral("3"), {{"OrderID", "302-1"}, {"ReferenzRechnung", "R1"}});
                    r->pdf(QStringLiteral("R1"));
                    r->pdf(QStringLiteral("R2"));
                    return r;
                },
            .work = [](FeedsRig &r) { r.feeds.Rechnungsfeed(); },
            .recover =
                [](FeedsRig &r) {
                    // A pass sends one invoice, so two invoices need two passes even without a
                    // fault; the remaining ones give room for stamping an upload whose stamp was
                    // lost.
                    for (int pass = 0; pass < 4; ++pass) {
                        r.advance(60);
                        r.feeds.Rechnungsfeed();
                    }
                },
            .snapshot =
                [](FeedsRig &r) {
                    QStringList numbers;
                    // Section 1 is the second option, for example metadata:invoicenumber=R1. An
                    // invoice sent twice would appear twice in the list and differ from the clean
                    // run.
                    for (const Received &u : r.invoiceUploads())
                        numbers << u.options.section(QLatin1Char(';'), 1, 1);
                    // A fault can change the order in which the invoices go out, and that order is
                    // not what is compared.
                    std::sort(numbers.begin(), numbers.end());
                    return numbers << QString::number(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedID IS NOT NULL")));
                },
        });
        QCOMPARE(faults.clean, (QStringList{"metadata:invoicenumber=R1", "metadata:invoicenumber=R2", "3"}));
        const int injected = faults.injected;
        // A lower bound on the injected faults, so that the test cannot pass without having
        // interrupted anything.
        QVERIFY(injected >= 3);
        qInfo("invoice upload: %d database faults injected, all recovered", injected);
    }

    // The lookup and the result pass: after the N-th database access fails and a clean rerun, the rows equal
    // a clean run's.
    void lookupAndResultsRecoverFromEveryFault_data()
    {
        QTest::addColumn<bool>("results");
        QTest::newRow("invoice number lookup") << false;
        QTest::newRow("processing results") << true;
    }
    void lookupAndResultsRecoverFromEveryFault()
    {
        QFETCH(bool, results);
        // One callable serves as both the work and the recovery. It holds the flag by value and is
        // itself copied into the callbacks, so none of them refers to a local variable of this
        // function.
        const auto call = [results](FeedsRig &r) { results ? r.feeds.HoleFeedResults() : r.feeds.Rechnungsnummernholen(); };
        const DatabaseFaultResult faults = forEachDatabaseFault<FeedsRig>({
            .makeRig =
                [results] {
                    auto r = std::make_unique<FeedsRig>();
                    for (const char *id : {"1", "2", "3"})
                        r->item(QLatin1String(id), {{"OrderID", QVariant(QString(QStringLiteral("302-") + QLatin1String(id)))}});
                    r->exec(QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES ('R1', 'A1'), ('R2', 'A2'), ('R3', 'A3')"));
                    // The results variant first needs numbers, PDFs and uploads. These are
                    // prepared in the setup, so that the work step consists of the result pass
                    // alone.
                    if (results) {
                        r->feeds.Rechnungsnummernholen();
                        for (const char *n : {"R1", "R2", "R3"})
                            r->pdf(QLatin1String(n));
                        // One invoice goes out per pass, here at 0, 60 and 120 seconds.
                        for (int i = 0; i < 3; ++i) {
                            r->feeds.Rechnungsfeed();
                            r->advance(60);
                        }
                        // The clock now stands at 180 + 3600 = 3780 seconds, so even the last
                        // upload is 3660 seconds old and due for its result.
                        r->advance(3600);
                    }
                    return r;
                },
            .work = call,
            .recover =
                [call](FeedsRig &r) {
                    // A result pass ends once it has stored a result, so three invoices need three
                    // passes.
                    for (int pass = 0; pass < 3; ++pass)
                        call(r);
                },
            .snapshot =
                [](FeedsRig &r) {
                    // The submission id is compared by presence and not by value, because the text
                    // of the id is of no interest here. The sort order keeps the rows comparable
                    // between runs.
                    return tableRows(r.dm.nerio().database(),
                                     QStringLiteral("SELECT OrderItemID, ReferenzRechnung, RechnungFeedID IS NOT NULL, "
                                                    "RechnungFeedResult FROM ImportAmazon ORDER BY OrderItemID"));
                },
        });
        const QStringList &clean = faults.clean;
        QCOMPARE(clean.size(), 3);
        // The fields are item, invoice number, id present and result, joined by bars. After the
        // lookup alone there is no upload yet, so just the first two are checked.
        QVERIFY(clean.at(0).startsWith(results ? QStringLiteral("1|R1|1|11") : QStringLiteral("1|R1|")));
        const int injected = faults.injected;
        QVERIFY(injected >= 2);
        qInfo("%d database faults injected, all recovered", injected);
    }

    // ---- processing results ----

    void resultsAfterAnHour_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("asked");
        // The two rows enclose the one-hour wait between an upload and the first question for its
        // result.
        QTest::newRow("59 minutes") << 59 << false;
        QTest::newRow("61 minutes") << 61 << true;
    }
    void resultsAfterAnHour()
    {
        QFETCH(int, minutes);
        QFETCH(bool, asked);
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
        r.pdf(QStringLiteral("R1"));
        r.feeds.Rechnungsfeed();
        r.advance(minutes * 60);
        r.feeds.HoleFeedResults();
        // Below the hour the pass must not send a request at all, rather than send one and drop
        // the answer.
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), asked ? 1 : 0);
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")).isNull(), !asked);
        if (asked) {
            const QString id = r.invoiceUploads().value(0).id;
            // This entry and the next differ only in the hyphen, and both are expected. Merging or
            // rewording them in the program breaks this test.
            QVERIFY(r.entries.contains(QStringLiteral("Hole Feed-Ergebnis: ") + id));
            QVERIFY(r.entries.contains(QStringLiteral("Hole Feedergebnis: ") + id));
            QVERIFY(r.entries.contains(QStringLiteral("11")));
        }
    }

    void notReadyThenTheResult()
    {
        // The sandbox needs 7200 seconds to process a feed, twice the wait before the first
        // question, so there is a stretch in which results are asked for but not ready.
        FeedsRig r({{"feeds.json", QByteArray(R"({"processingDelaySeconds": 7200})")}});
        // Dated two days back so that R2, which goes first as the newest, becomes the older
        // upload. The result passes below depend on that order.
        r.item(QStringLiteral("1"), {{"OrderID", "302-1"}, {"ReferenzRechnung", "R1"}, {"ErstelltDatum", r.clock.now().addDays(-2)}});
        r.item(QStringLiteral("2"), {{"OrderID", "302-2"}, {"ReferenzRechnung", "R2"}});
        r.pdf(QStringLiteral("R1"));
        r.pdf(QStringLiteral("R2"));
        r.feeds.Rechnungsfeed(); // R2, the newest
        r.advance(600);
        r.feeds.Rechnungsfeed(); // R1
        r.advance(3300);
        // R2 is 65 minutes old, R1 55: only R2 is asked for, and it is not ready.
        r.feeds.HoleFeedResults();
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 1);
        QCOMPARE(r.entries.filter(QStringLiteral("FeedProcessingResultNotReady")).size(), 1);
        QVERIFY(r.column(QStringLiteral("2"), QStringLiteral("RechnungFeedResult")).isNull());
        // At 6900 seconds R2 is 115 minutes old and R1 105, both under the 120 minutes of
        // processing. An answer that is not ready does not end the pass, so this one adds two
        // requests to the first.
        r.advance(3000);
        r.feeds.HoleFeedResults(); // both not ready yet: R2 (oldest first), then R1 in the same pass
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 3);
        // At 10500 seconds both results are ready. R1 still stays empty, because storing the
        // result of R2 ends the pass before R1 is asked for.
        r.advance(3600);
        r.feeds.HoleFeedResults(); // R2 ready: stored, the pass ends
        QCOMPARE(r.column(QStringLiteral("2"), QStringLiteral("RechnungFeedResult")).toString(), QStringLiteral("11"));
        QVERIFY(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")).isNull());
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 4);
    }

    void storedResults_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("refusal"); // "" when none is logged
        // The stored value is the digits of the report strung together. Here it opens with 1
        // record processed and 0 successful, the same counts the refusal names as 0 von 1.
        QTest::newRow("flat summary with an error") << "interchange-amazon-mws-FeedProcessingSummary-flat-1error.txt"
                                                    << QVariant(QStringLiteral("10179517"))
                                                    << "0 von 1 erfolgreich";
        // XML reports hold more than 25 digits: the first 25 are stored, all are logged.
        QTest::newRow("minimal XML report") << "cpigroup-FeedSubmissionResult-ProcessingReport-minimal.xml"
                                            << QVariant(QStringLiteral("1083200110283835495143197")) << "";
        QTest::newRow("XML report with errors") << "interchange-amazon-mws-ProcessingReport-7processed-6errors-DE.xml"
                                                << QVariant(QStringLiteral("3200110211234123412347160")) << "1 von 7 erfolgreich";
        // An answer without digits stores nothing, so the column stays NULL and the gap is logged.
        QTest::newRow("empty answer") << "empty.txt" << QVariant() << "";
    }
    void storedResults()
    {
        QFETCH(QString, file);
        QFETCH(QVariant, stored);
        QFETCH(QString, refusal);
        QFile sample(QStringLiteral(NERIO_FIXTURES "/mws/") + file);
        // A sample that cannot be opened gives an empty body; the rows that expect digits then
        // fail on the stored value.
        const QByteArray body = sample.open(QIODevice::ReadOnly) ? sample.readAll() : QByteArray();
        // The rig is owned by this pointer and r merely refers to it, so the pointer has to stay
        // in scope to the end of the test.
        const std::unique_ptr<FeedsRig> rig = resultOfOneUpload(body);
        FeedsRig &r = *rig;
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")), stored);
        // The prefix stops before the feed id, and the check further down covers the end of the
        // line with invoice number and counts, so the id itself is left open.
        const QStringList refused = r.entries.filter(QStringLiteral("Rechnung nicht verarbeitet: FeedID "));
        QCOMPARE(refused.size(), refusal.isEmpty() ? 0 : 1);
        if (!refusal.isEmpty())
            QVERIFY2(refused.at(0).endsWith(QStringLiteral(", Rechnung R1, ") + refusal), qPrintable(refused.at(0)));
        if (file.contains(QLatin1String("flat-1error")))
            QVERIFY(r.entries.contains(QStringLiteral(
                "Fehler im Feed 50001: 79517 Order Id N/A is invalid or shipment has not yet been dispatched.")));
        // A result is logged with its full run of digits, extracted here from the whole body by
        // the program's own function, while the column holds just the shortened value.
        if (stored.isNull())
            QCOMPARE(r.entries.filter(QStringLiteral("Kein Feed-Ergebnis in der Antwort")).size(), 1);
        else
            QVERIFY(r.entries.contains(FeedDocuments::ExtractNumbers(QString::fromLatin1(body))));
    }

    // A result of 10,000 error lines and 5 MB of digits: the first 20 errors, one line with the count of the
    // rest, and no log line over the bound.
    void aHugeResultStaysReadable()
    {
        // The counts come first, then a heading of five tab-separated columns, which the error
        // lines below follow with an empty sku.
        QByteArray body("Feed Processing Summary:\n\tNumber of records processed\t\t10000\n\tNumber of records successful\t\t0\n\n"
                        "original-record-number\tsku\terror-code\terror-type\terror-message\n");
        for (int i = 1; i <= 10000; ++i)
            body += QByteArray::number(i) + "\t\t90001\tError\tUngültige Zeile " + QByteArray::number(i) + '\n';
        // The 5,242,880 digits follow a line end, so they form a line of their own and do not
        // lengthen the last error message.
        body += QByteArray(5 * 1024 * 1024, '7');
        const std::unique_ptr<FeedsRig> rig = resultOfOneUpload(body);
        FeedsRig &r = *rig;
        const QStringList errors = r.entries.filter(QStringLiteral("Fehler im Feed 50001: 90001 "));
        // 20 of the 10000 errors are listed one by one, which leaves the 9980 named in the summary
        // line below.
        QCOMPARE(errors.size(), 20);
        QCOMPARE(errors.first(), QStringLiteral("Fehler im Feed 50001: 90001 Ungültige Zeile 1"));
        QVERIFY(r.entries.contains(QStringLiteral("Feed 50001: 9980 weitere Fehlerzeilen nicht einzeln aufgeführt")));
        // Shortening has to fill the column's share of digits exactly; the run of sevens supplies
        // far more than are needed.
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")).toString().size(), Feeds::ResultDigits);
        // The 40 extra characters leave room for what is added to a shortened entry, such as a
        // note of its length. The failure text shows just the first 200 characters, to keep the
        // test output readable too.
        for (const QString &e : std::as_const(r.entries))
            QVERIFY2(e.size() <= LogBook::MaxEntryChars + 40, qPrintable(e.left(200)));
        // Shows that something really was shortened, whether the note counts characters or digits;
        // the length check alone would also pass if the digits had not been logged at all.
        QVERIFY(!r.entries.filter(QStringLiteral(" Zeichen)")).isEmpty() || !r.entries.filter(QStringLiteral(" Ziffern)")).isEmpty());
    }

};

// Starts the tests with a QCoreApplication, so no display is needed. The class is declared in a
// .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestInvoices)
#include "tst_invoices.moc"
