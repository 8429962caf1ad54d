/*
 * Runs the storage layer against real SQLite files in temporary folders, against a scripted TDS
 * server on the local machine, and against connection strings that are built but never sent. Most
 * tests that need tables build an EmbeddedDb, let TDatabaseChecker or EmbeddedDatabase::prepare
 * create them, write rows through TDM2 or plain SQL, and read the result back. The order matters:
 * the tables must exist before rows or column widths are touched, and parameters are set before a
 * dataset is opened. Time comes from a ManualClock in the tests whose results depend on it. The
 * tests share no state, since each one builds its own folder, connection and clock.
 */
#include "ProgramFixture.h"
#include "TdsStandIn.h"
#include "feeds/FeedTable.h"

#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "reports/ReportDownload.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/Query.h"
#include "storage/TDM2.h"
#include "storage/TDatabaseChecker.h"
#include "storage/TableDefinitions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
// An embedded Nerio database in a temporary folder, reached through the data module.
struct EmbeddedDb
{
    // The order of these three members is a rule: the key path of dm is built from dir, and dm
    // keeps working with the address of clock. C++ initialises them from top to bottom and
    // destroys them in reverse, so dm is gone before the clock and the folder it depends on.
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    TDM2 dm{dir.path() + QStringLiteral("/k.key"), &clock};

    // Leaves a configured connection that has not been opened here. With create=false the database
    // file stays absent, which is the state missingEmbeddedFileIsNotCreated() needs.
    explicit EmbeddedDb(bool create = true)
    {
        // Opening refuses a file that does not exist, so an empty one is put there first; SQLite
        // takes a file of zero bytes as a database without tables. The QFile closes at the end of
        // this block, before the connection is configured.
        if (create) {
            QFile f(file());
            f.open(QIODevice::WriteOnly);
        }
        // The database name is relative and is looked up in the folder given to configure(), so it
        // must stay the same name that file() returns. The ODBC driver name is passed along as
        // well, but plays no part with SQLITE.
        ErpConnectionSettings s;
        s.driver = QStringLiteral("SQLITE");
        s.database = QStringLiteral("nerio.db");
        dm.nerio().configure(s, dir.path(), QStringLiteral("FreeTDS"));
    }
    QString file() const { return dir.path() + QStringLiteral("/nerio.db"); }
    // A failing statement is printed as a warning and does not end the test. The caller gets the
    // query back either way and has to look at lastError() or at the rows when failure matters, as
    // datasetsSelectTheirRows() does for its inserts.
    QSqlQuery exec(const QString &sql)
    {
        QSqlQuery q(dm.nerio().database());
        if (!q.exec(sql))
            qWarning() << sql << q.lastError().text();
        return q;
    }
    // Gives the first column of the first row, or an invalid QVariant when there is no row or the
    // statement failed. An invalid value reads as 0 or as empty text but also reports isNull(), so
    // a test that must tell "no row" from zero has to ask for that.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q = exec(sql);
        return q.next() ? q.value(0) : QVariant();
    }
    // Asks Qt's driver for the table's record, not the definitions in the program, so it shows
    // what the file really holds. Looking the connection up by name opens it if it is closed, and
    // an unknown table gives an empty list.
    QStringList columns(const QString &table)
    {
        QStringList out;
        const QSqlRecord r = QSqlDatabase::database(dm.nerio().connectionName()).record(table);
        for (int i = 0; i < r.count(); ++i)
            out << r.fieldName(i);
        return out;
    }
    // Turns schema and contents into one text, so that two states of the database can be compared
    // with a single QCOMPARE. The schema part is sorted by name to keep its order steady; after it
    // come the rows of the staging tables and then of the suite's tables, with cells joined by
    // "|".
    QString dump()
    {
        QStringList out;
        QSqlQuery q = exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
        while (q.next())
            out << q.value(0).toString() + q.value(1).toString() + q.value(2).toString();
        for (const auto *list : {&TableDefinitions::stagingTables(), &TableDefinitions::suiteTables()})
            for (const auto &t : *list) {
                QSqlQuery rows = exec(QStringLiteral("SELECT * FROM ") + QLatin1String(t.name));
                while (rows.next()) {
                    QStringList cells;
                    for (int i = 0; i < rows.record().count(); ++i)
                        cells << rows.value(i).toString();
                    out << cells.join(QLatin1Char('|'));
                }
            }
        return out.join(QLatin1Char('\n'));
    }
};
} // namespace

// Qt Test calls the private slots one after another; a slot ending in _data supplies the rows for
// the slot with the same name before it. QVERIFY and QCOMPARE return from the function they stand
// in when they fail, so the lines after a failed check do not run.
class TestNerioDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Each dataset of the catalogue, run on a small set of rows, selects exactly the rows it is for.
    void datasetsSelectTheirRows_data()
    {
        // The expected list is compared with its order, so a case checks the sorting of the
        // dataset as well as its selection. Names and values are tied to the rows inserted in the
        // test below: changing one of those rows can change several cases.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("queryReports") << "queryReports" << QVariantMap{} << "ReportID" << QStringList{"R1", "R2"};
        QTest::newRow("querySingleItem") << "querySingleItem" << QVariantMap{{"POrderItemID", "I3"}} << "OrderItemID"
                                         << QStringList{"I3"};
        QTest::newRow("queryOrder") << "queryOrder" << QVariantMap{{"POrderID", "O1"}} << "OrderItemID"
                                    << QStringList{"I1", "I2"};
        // Never priced first; "d" and a NULL add_delete are never asked.
        QTest::newRow("queryArtikelGetLowest") << "queryArtikelGetLowest" << QVariantMap{} << "sku"
                                               << QStringList{"B", "E", "A"};
        // I2 is unshipped too, but it has no parcel number and a Lieferversand in 2099, while the
        // clock stands at 5 May 2024, 10:00. I3 is already shipped, so I1 alone remains.
        QTest::newRow("queryUnshippedOrders") << "queryUnshippedOrders" << QVariantMap{} << "OrderItemID"
                                              << QStringList{"I1"};
        // O1 has two item rows, I1 and I2, yet appears once: the result holds orders, not items.
        QTest::newRow("queryLatest9Orders") << "queryLatest9Orders" << QVariantMap{} << "OrderID"
                                            << QStringList{"O1", "O2"};
        // The shipments S1 and S2 belong to I1 and carry 1 and 2 pieces, which makes 3. S3 with
        // its 5 pieces belongs to I3 and must stay out of the sum.
        QTest::newRow("querysumFBA") << "querysumFBA" << QVariantMap{{"POrderItemID", "I1"}} << "myquantity"
                                     << QStringList{"3"};
        // Rechnung holds R-100 twice for A1, and the dataset must return it once. R-200 belongs to
        // A2 and is not selected.
        QTest::newRow("queryholerechnung") << "queryholerechnung" << QVariantMap{{"PReferenzAuftragbest", "A1"}}
                                           << "Nummerkomplett" << QStringList{"R-100"};
    }
    void datasetsSelectTheirRows()
    {
        QFETCH(QString, name);
        QFETCH(QVariantMap, params);
        QFETCH(QString, column);
        QFETCH(QStringList, expected);
        EmbeddedDb db;
        const FeedTable feeds(db.dm); // defines the grid of its shipments waiting for confirmation
        // The tables have to be there before the first insert. The same pair of calls, in the same
        // order, is what the upgrade test runs on an older database.
        TDatabaseChecker checker(db.dm.nerio());
        checker.createMissingEmbeddedTables();
        checker.datenbankcheck();
        // All cases run on this one set of rows, so every dataset also meets rows that are meant
        // for others. An insert that fails ends the test here with its SQL as the message;
        // otherwise a misspelt column would only show up later as a missing row.
        for (const char *sql : {
                 "INSERT INTO apiAmazonReportList (ReportID, ReportACK) VALUES ('R1', 0), ('R2', 0)",
                 "INSERT INTO ImportAmazon (OrderID, OrderItemID, OrderStatus, Paketnummer, ReferenzLieferschein, "
                 "BuyerEmail, Paketdienst, Lieferversand, LatestShipDate, ErstelltDatum, ReferenzAuftrag) VALUES "
                 "('O1', 'I1', 'Unshipped', '123', 'L1', 'a@b.de', 'DHL', '2024-05-05 09:00:00.000', "
                 "'2024-05-06 00:00:00.000', '2024-05-05 08:00:00.000', 'A1')",
                 "INSERT INTO ImportAmazon (OrderID, OrderItemID, OrderStatus, ReferenzLieferschein, BuyerEmail, "
                 "Paketdienst, Lieferversand, ErstelltDatum, ReferenzAuftrag, ReferenzRechnung) VALUES "
                 "('O1', 'I2', 'Unshipped', 'L1', 'a@b.de', 'DHL', '2099-01-01 00:00:00.000', "
                 "'2024-05-05 08:00:00.000', 'A1', 'R-100')",
                 "INSERT INTO ImportAmazon (OrderID, OrderItemID, OrderStatus, Paketnummer, ReferenzLieferschein, "
                 "BuyerEmail, Paketdienst, Lieferversand, ErstelltDatum) VALUES ('O2', 'I3', 'Shipped', '9', 'L2', "
                 "'c@d.de', 'DPD', '2024-05-05 09:00:00.000', '2024-05-05 09:30:00.000')",
                 "INSERT INTO apiAmazonArtikel (sku, add_delete, lowestprice_date) VALUES "
                 "('A', 'a', '2024-05-02 00:00:00.000'), ('B', 'a', NULL), ('C', 'd', NULL), ('D', NULL, NULL), "
                 "('E', '', '2024-05-01 00:00:00.000')",
                 "INSERT INTO apiAmazonTempFBA (shipmentitemid, orderitemid, quantityshipped, itemprice, shippingprice, "
                 "ShippingDiscount) VALUES ('S1', 'I1', 1, 10, 0, 0), ('S2', 'I1', 2, 20, 0, 0), ('S3', 'I3', 5, 1, 0, 0)",
                 "INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES ('R-100', 'A1'), ('R-100', 'A1'), "
                 "('R-200', 'A2')"})
            QVERIFY2(db.exec(QString::fromUtf8(sql)).lastError().type() == QSqlError::NoError, sql);
        // The dataset belongs to the data module and is handed out by reference. Its parameters
        // must be set before open(), which runs the statement with the values it has at that
        // moment.
        Dataset &ds = db.dm.dataset(name);
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            ds.setParam(it.key(), it.value());
        ds.open();
        QStringList got;
        while (ds.next())
            got << ds.value(column).toString();
        // Closed before the comparison, because a failing QCOMPARE returns at once and would leave
        // the dataset open while the database is torn down.
        ds.close();
        QCOMPARE(got, expected);
    }

    void everyDatasetOpensOnTheEmbeddedDatabase()
    {
        EmbeddedDb db;
        TDatabaseChecker checker(db.dm.nerio());
        checker.createMissingEmbeddedTables();
        checker.datenbankcheck();
        // Closing here makes the loop prove that a dataset opens the connection by itself. Without
        // it the connection used for creating the tables would still be open and the check of
        // isOpen() would say nothing.
        db.dm.nerio().close();
        for (const DatasetDef &d : TDM2::datasetDefinitions()) {
            // A definition without a statement of its own has nothing to run at this point, so it
            // is passed over.
            if (d.sql.sqlServer.isEmpty())
                continue;
            Dataset &ds = db.dm.dataset(d.name);
            ds.open(); // the first dataset opens the closed connection
            QVERIFY2(db.dm.nerio().isOpen(), qPrintable(d.name));
            ds.close();
        }
        // SQLite keeps the WAL mode in the database file, but synchronous belongs to a connection
        // and starts anew with each one. Reading both after the close above therefore shows that
        // reopening applies the setting again.
        QCOMPARE(db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(db.scalar(QStringLiteral("PRAGMA synchronous")).toInt(), 1); // NORMAL
    }

    void parametersAreBoundNotSpliced()
    {
        EmbeddedDb db;
        TDatabaseChecker(db.dm.nerio()).createMissingEmbeddedTables();
        // Spliced into the text, this value would make the condition OrderItemID='1' OR '1'='1',
        // which is true for both rows below. Bound as a parameter it is compared as a plain string
        // and equals the key of the second row alone.
        const QString hostile = QStringLiteral("1' OR '1'='1");
        db.dm.appendRow(QStringLiteral("ImportAmazon"), {{"OrderItemID", QStringLiteral("A")}, {"OrderID", QStringLiteral("O1")}});
        db.dm.appendRow(QStringLiteral("ImportAmazon"), {{"OrderItemID", hostile}, {"OrderID", QStringLiteral("O2")}});
        Dataset &item = db.dm.dataset(QStringLiteral("querySingleItem"));
        item.setParam(QStringLiteral("POrderItemID"), hostile);
        item.open();
        QVERIFY(item.next());
        QCOMPARE(item.value(QStringLiteral("OrderID")).toString(), QStringLiteral("O2"));
        // The second next() is the real proof: a condition that had become always true would
        // deliver another row here.
        QVERIFY(!item.next());
        // A parameter never set is NULL and finds nothing.
        Dataset &order = db.dm.dataset(QStringLiteral("queryOrder"));
        // A comparison with NULL is never true in SQL, so the open succeeds and gives no rows.
        // Query is stricter about this, see aStatementStartsWithoutValues().
        order.open();
        QVERIFY(!order.next());
        // A column name cannot be bound as a parameter and has to become part of the SQL text.
        // updateRow() must therefore refuse a key column that is not a plain name, and it does so
        // with invalid_argument, not with a database error.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 db.dm.updateRow(QStringLiteral("ImportAmazon"), QStringLiteral("OrderID=1;--"),
                                                 QStringLiteral("x"), {{"SKU", QStringLiteral("y")}}));
    }

    void newRowDefaults()
    {
        EmbeddedDb db;
        TDatabaseChecker(db.dm.nerio()).createMissingEmbeddedTables();
        // One column is given; the three others read back below have to be filled without the
        // caller's help, and the given one must not be overwritten by a default.
        db.dm.appendRow(QStringLiteral("apiAmazonSettings"), {{"merchantID", QStringLiteral("M1")}});
        QSqlQuery s = db.exec(QStringLiteral("SELECT ApplicationName, ApplicationVersion, BestandsmeldungenAutomatischADA, merchantID FROM apiAmazonSettings"));
        QVERIFY(s.next());
        QCOMPARE(s.value(0).toString(), QStringLiteral("Nerio"));
        QCOMPARE(s.value(1).toString(), QStringLiteral("3.0"));
        QCOMPARE(s.value(2).toInt(), 0);
        QCOMPARE(s.value(3).toString(), QStringLiteral("M1"));

        // The time has single digits in every part, so the text read back shows the padding: 9:8:7
        // and 6 ms become 09:08:07.006. The fixed width matters because SQLite compares such dates
        // as text, and only padded text sorts in the order of time.
        db.dm.appendRow(QStringLiteral("ImportAmazon"),
                        {{"OrderItemID", QStringLiteral("I1")}, {"ErstelltDatum", QDateTime(QDate(2024, 5, 5), QTime(9, 8, 7, 6))}});
        QSqlQuery i = db.exec(QStringLiteral("SELECT ShippingDiscount, ErstelltDatum FROM ImportAmazon"));
        QVERIFY(i.next());
        QVERIFY(!i.value(0).isNull());
        QCOMPARE(i.value(0).toDouble(), 0.0);
        QCOMPARE(i.value(1).toString(), QStringLiteral("2024-05-05 09:08:07.006"));
    }

    // A statement starts from no values: a new text forgets the former one's, and a gateway's statement
    // refuses to run with a value never bound instead of binding NULL or what a former use left.
    void aStatementStartsWithoutValues()
    {
        EmbeddedDb db;
        TDatabaseChecker(db.dm.nerio()).createMissingEmbeddedTables();
        db.exec(QStringLiteral("INSERT INTO ImportAmazon (OrderID, OrderItemID) VALUES ('O1', 'I1'), ('O2', 'I2')"));
        // The pair normally holds one text for SQL Server and one for SQLite. The second is left
        // out here, and the first one runs on SQLite as well.
        const SqlPair byOrder{QStringLiteral("SELECT OrderItemID FROM ImportAmazon WHERE OrderID=:POrderID"), {}};
        // Any dataset would do: its own statement is replaced at once, and it serves as a carrier
        // for a text with one parameter.
        Dataset &d = db.dm.dataset(QStringLiteral("queryReports"));
        d.setText(byOrder);
        d.setParam(QStringLiteral("POrderID"), QStringLiteral("O1"));
        d.load();
        QCOMPARE(d.rows().size(), 1);
        // The text is the same as before, and still the value O1 has to go. The load then runs
        // with NULL and finds nothing; had the value survived, the size would be 1 again.
        d.setText(byOrder);
        d.load();
        QCOMPARE(d.rows().size(), 0);

        QCOMPARE(Query(db.dm, byOrder).bind(QStringLiteral("POrderID"), QStringLiteral("O2")).first()->value(0).toString(),
                 QStringLiteral("I2"));
        // It is a logic_error because a forgotten bind() is a mistake in the calling code, whereas
        // failures of the database arrive as runtime_error. The next line shows that the refusal
        // leaves nothing behind that would disturb a later Query.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, Query(db.dm, byOrder).rows());
        QCOMPARE(Query(db.dm, byOrder).bind(QStringLiteral("POrderID"), QStringLiteral("O1")).rows().size(), 1);
    }

    void serverTimeComesFromTheClockInSqlite()
    {
        EmbeddedDb db;
        TDatabaseChecker(db.dm.nerio()).createMissingEmbeddedTables();
        // Half past midnight on a day far from the fixture's start time: neither the time of the
        // machine nor the initial time of the clock could give this result, and a shift to UTC in
        // a zone east of Greenwich would already change the date.
        db.clock.setNow(QDateTime(QDate(2023, 3, 1), QTime(0, 30)));
        // SQL Server would run the first text, SQLite runs the second. Nobody binds PServerNow
        // here although Query refuses unbound values, so the storage layer has to supply it from
        // the clock.
        const std::optional<QSqlRecord> r =
            Query(db.dm, {QStringLiteral("SELECT GETDATE() AS jetzt"), QStringLiteral("SELECT :PServerNow AS jetzt")}).first();
        QVERIFY(r);
        QCOMPARE(r->value(QStringLiteral("jetzt")).toString(), QStringLiteral("2023-03-01 00:30:00.000"));
    }

    void upgradeBringsAnOlderDatabaseToTheCurrentColumns()
    {
        // Builds the older shape by hand, puts rows into it and then upgrades, because adding a
        // column to a filled table must also settle what the existing rows hold in it.
        EmbeddedDb db;
        // The last argument, false, leaves out the columns that came later. The check on
        // ShippingDiscount further down makes sure of that, since the upgrade would otherwise have
        // nothing to prove.
        for (const auto *list : {&TableDefinitions::stagingTables(), &TableDefinitions::suiteTables()})
            for (const auto &t : *list)
                db.exec(TableDefinitions::createTable(t, TableDefinitions::Dialect::Sqlite, false));
        db.exec(QStringLiteral("INSERT INTO ImportAmazon (OrderItemID) VALUES ('I1'), ('I2')"));
        db.exec(QStringLiteral("INSERT INTO apiAmazonTempFBA (shipmentitemid) VALUES ('S1')"));
        db.exec(QStringLiteral("INSERT INTO Artikel (Artikelnummer) VALUES ('A1')"));
        QVERIFY(!db.columns(QStringLiteral("ImportAmazon")).contains(QStringLiteral("ShippingDiscount")));

        TDatabaseChecker checker(db.dm.nerio());
        QStringList shown;
        // The callback must be set before the checker runs, as it collects the statements in the
        // order in which they are shown.
        checker.setStatementDisplay([&shown](const QString &s) { shown << s; });
        checker.createMissingEmbeddedTables();
        checker.datenbankcheck();

        // The display gets the complete list in its order, followed by the closing text, even
        // where a statement finds its work already done. A statement added to the list is covered
        // by this comparison without a change here.
        QCOMPARE(shown, TDatabaseChecker::sqliteStatements() << TDatabaseChecker::CompletedText);
        // Compares the file with the definitions column by column, so a column added to a
        // definition but forgotten in the upgrade list fails here under its own name. Case is
        // ignored because SQLite ignores it in column names.
        for (const auto *list : {&TableDefinitions::stagingTables(), &TableDefinitions::suiteTables()})
            for (const auto &t : *list)
                for (const auto &c : t.columns)
                    QVERIFY2(db.columns(QLatin1String(t.name)).contains(QLatin1String(c.name), Qt::CaseInsensitive),
                             c.name);
        // Rows that existed before the upgrade get 0 in ShippingDiscount: both rows of
        // ImportAmazon and the one of apiAmazonTempFBA. ReferenzRechnung and IsBusinessOrder stay
        // NULL in those rows, so "not known" remains distinguishable from a value.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShippingDiscount=0")).toInt(), 2);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonTempFBA WHERE ShippingDiscount=0")).toInt(), 1);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ReferenzRechnung IS NULL AND IsBusinessOrder IS NULL")).toInt(), 2);
        QCOMPARE(db.scalar(QStringLiteral("SELECT Gurtmass FROM Artikel")).toDouble(), 0.0);
        QVERIFY(db.columns(QStringLiteral("ShopZB")).contains(QStringLiteral("NerioZB")));
        QVERIFY(db.columns(QStringLiteral("ShopImportierteArtikel")).contains(QStringLiteral("NerioAktiv")));
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('IX_OrderID','IX_OrderItemID')")).toInt(), 2);

        // Running the list again changes nothing and fails nowhere visible: no index is said to be missing.
        const QString before = db.dump();
        // The first run's texts are still in the list and would let shown.last() succeed without a
        // second run. The log is attached only now because the claim about silence concerns the
        // repetition.
        shown.clear();
        QStringList logged;
        checker.setLog([&logged](const QString &line) { logged << line; });
        checker.datenbankcheck();
        QCOMPARE(shown.last(), TDatabaseChecker::CompletedText);
        QCOMPARE(db.dump(), before);
        QCOMPARE(logged, QStringList());
        QVERIFY(db.columns(QStringLiteral("apiAmazonZustand")).contains(QStringLiteral("Schluessel")));
    }

    void sqlServerListAsTheSuiteExpectsIt()
    {
        const QStringList s = TDatabaseChecker::sqlServerStatements();
        // The statements are addressed by position below. The suite's list takes 0 to 37 and the
        // program's additions 38 to 43, so a statement inserted anywhere but at the end moves the
        // later ones and these numbers with them.
        QCOMPARE(s.size(), 38 + 6); // the suite's list, then the indexes the look-ups need and the program's own tables
        QCOMPARE(s.at(7), QStringLiteral("CREATE TABLE dbo.ShopZB (ShopBezeichnung NVARCHAR(25) NOT NULL, "
                                         "ShopZahlungArt NVARCHAR(40) NOT NULL, NerioZB INTEGER) "));
        QVERIFY(s.at(9).endsWith(QStringLiteral("ON DELETE CASCADE  ON UPDATE CASCADE")));
        QCOMPARE(s.at(27), QStringLiteral("CREATE INDEX IX_OrderID ON dbo.ImportAmazon (OrderID)"));
        QCOMPARE(s.at(33), QStringLiteral("ALTER TABLE ImportAmazon ADD ReferenzRechnung nvarchar(10)"));
        QCOMPARE(s.at(37), QStringLiteral("ALTER TABLE apiAmazonArtikel ADD Haendlerversandgruppe NVARCHAR(100)"));
        QCOMPARE(s.at(38), QStringLiteral("CREATE INDEX IX_apiAmazonArtikel_sku ON dbo.apiAmazonArtikel (sku)"));
        // sent only where something is missing: an up-to-date database takes no schema lock
        QCOMPARE(TDatabaseChecker::guarded(s.at(33)),
                 QStringLiteral("IF COL_LENGTH('dbo.ImportAmazon', 'ReferenzRechnung') IS NULL ") + s.at(33));
        QCOMPARE(TDatabaseChecker::guarded(s.at(27)),
                 QStringLiteral("IF INDEXPROPERTY(OBJECT_ID('dbo.ImportAmazon'), 'IX_OrderID', 'IndexID') IS NULL ") + s.at(27));
        QVERIFY(TDatabaseChecker::guarded(s.at(7)).startsWith(QLatin1String("IF OBJECT_ID('dbo.ShopZB', 'U') IS NULL CREATE TABLE")));
        QVERIFY(TDatabaseChecker::guarded(s.at(42)).startsWith(QLatin1String("IF OBJECT_ID('dbo.apiAmazonZustand', 'U') IS NULL CREATE TABLE")));
        QVERIFY(TDatabaseChecker::guarded(s.at(43)).startsWith(QLatin1String("IF OBJECT_ID('dbo.apiAmazonBestand', 'U') IS NULL CREATE TABLE")));
        QVERIFY(TDatabaseChecker::guarded(s.at(9)).startsWith(
            QLatin1String("IF OBJECT_ID('dbo.AuftragImportShopEinstellungenShopZB', 'F') IS NULL ALTER TABLE")));
        // A new kind of statement that guarded() does not recognise would come back without "IF "
        // and fail here with its text. UPDATE is the one exception: it changes rows, not the
        // schema, and has no object whose absence could be tested.
        for (const QString &statement : s)
            QVERIFY2(statement.startsWith(QLatin1String("UPDATE ")) || TDatabaseChecker::guarded(statement).startsWith(QLatin1String("IF ")),
                     qPrintable(statement));
    }

    // Each driver reads braced values its own way: Microsoft's undoubles "}}" (the ODBC rule), FreeTDS reads up to
    // the "}" before ";" or the end and doubles nothing (a doubled "}" would reach the server as two).
    void odbcStringQuotesEveryValueAsItsDriverReadsIt_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString ms = QStringLiteral("ODBC Driver 18 for SQL Server");
        // The expected text is the braced password alone; the test adds what comes before and
        // after it. The rows cover the characters with a meaning in a connection string, namely
        // braces, semicolons, equals signs and blanks at the edges.
        QTest::newRow("plain") << "FreeTDS" << "geheim" << "{geheim}";
        QTest::newRow("semicolon") << "FreeTDS" << "a;b" << "{a;b}";
        QTest::newRow("closing brace, FreeTDS") << "FreeTDS" << "a}b;c=d" << "{a}b;c=d}";
        // Here the value itself ends with a brace, giving "{ab}}". FreeTDS ends the value at the
        // brace directly before the ";", which is the last one, and so reads "ab}".
        QTest::newRow("closing brace at the end, FreeTDS") << "FreeTDS" << "ab}" << "{ab}}";
        QTest::newRow("closing brace, Microsoft") << ms << "a}b;c=d" << "{a}}b;c=d}";
        QTest::newRow("equals and blanks") << "FreeTDS" << " a = b " << "{ a = b }";
        QTest::newRow("non-ASCII") << "FreeTDS" << "Größe€" << "{Größe€}";
        QTest::newRow("empty") << "FreeTDS" << "" << "{}";
    }
    void odbcStringQuotesEveryValueAsItsDriverReadsIt()
    {
        QFETCH(QString, driver);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        // Server, database and user carry special characters too, so the test shows that the
        // quoting applies to them and not to the password alone. The driver name in the settings
        // is the suite's OLE DB provider; the ODBC driver is passed separately.
        ErpConnectionSettings s{QStringLiteral("srv\\INST"), QStringLiteral("Nerio;DB"), QStringLiteral("s}a"), password,
                                QStringLiteral("SQLOLEDB")};
        const bool freeTds = driver == QLatin1String("FreeTDS");
        const QString cs = NerioConnection::odbcConnectionString(s, driver);
        // The user "s}a" becomes {s}a} for FreeTDS and {s}}a} for Microsoft's driver. The
        // comparison runs up to APP and leaves the rest of the string to
        // encryptionKeysPerDriver().
        QVERIFY2(cs.startsWith(QStringLiteral("DRIVER={") + driver + QStringLiteral("};SERVER={srv\\INST};DATABASE={Nerio;DB};UID=")
                               + (freeTds ? QStringLiteral("{s}a}") : QStringLiteral("{s}}a}")) + QStringLiteral(";PWD=")
                               + expected + QStringLiteral(";APP=NerioMarkt;")),
                 qPrintable(cs));
        // "a}b;c=d" holds both a brace and a semicolon but not one directly after the other, so
        // FreeTDS can carry it. The sequence that it cannot carry is the subject of
        // aValueFreeTdsCannotCarryIsSaid().
        QVERIFY(NerioConnection::odbcProblem(s, driver).isEmpty());
    }

    // Windows login: Microsoft's driver is told Trusted_Connection and gets no user or password; FreeTDS keeps
    // DOMAIN\\name and the password (it does NTLM with them).
    void aWindowsLoginAsEachDriverTakesIt()
    {
        ErpConnectionSettings s{QStringLiteral("srv"), QStringLiteral("nerio"), QStringLiteral("FIRMA\\anna"), QStringLiteral("pw"),
                                QStringLiteral("SQLOLEDB")};
        s.windowsLogin = true;
        const QString ms = NerioConnection::odbcConnectionString(s, QStringLiteral("ODBC Driver 18 for SQL Server"));
        // The absence of UID and PWD is checked as well as the presence of Trusted_Connection,
        // since the settings still hold a name and a password that must not get into the string.
        QVERIFY2(ms.contains(QStringLiteral(";Trusted_Connection=Yes;")) && !ms.contains(QStringLiteral("UID=")) && !ms.contains(QStringLiteral("PWD=")),
                 qPrintable(ms));
        const QString freeTds = NerioConnection::odbcConnectionString(s, QStringLiteral("FreeTDS"));
        QVERIFY2(freeTds.contains(QStringLiteral(";UID={FIRMA\\anna};PWD={pw};")) && !freeTds.contains(QStringLiteral("Trusted")),
                 qPrintable(freeTds));
        QVERIFY(NerioConnection::odbcProblem(s, QStringLiteral("FreeTDS")).isEmpty());
        // Without a domain FreeTDS cannot tell a Windows account from an SQL Server login, so this
        // becomes a problem there. Microsoft's driver does not use the name in this mode and has
        // nothing to object to.
        s.user = QStringLiteral("anna");
        QCOMPARE(NerioConnection::odbcProblem(s, QStringLiteral("FreeTDS")), NerioConnection::WindowsLoginNeedsDomain);
        QVERIFY(NerioConnection::odbcProblem(s, QStringLiteral("ODBC Driver 18 for SQL Server")).isEmpty());
        // Switching the flag off brings the ordinary login back, even for Microsoft's driver: the
        // flag decides, not the look of the name.
        s.windowsLogin = false;
        QVERIFY(NerioConnection::odbcConnectionString(s, QStringLiteral("ODBC Driver 18 for SQL Server")).contains(QStringLiteral(";UID={anna};")));
    }

    // A value FreeTDS cannot carry is said in German before any login is tried.
    void aValueFreeTdsCannotCarryIsSaid()
    {
        // FreeTDS ends a braced value at a "}" followed by ";", so {a};b} would give it the
        // password "a". There is no way to escape that sequence for it, while Microsoft's driver
        // takes the doubled form {a}};b}.
        ErpConnectionSettings s{QStringLiteral("srv"), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("a};b"),
                                QStringLiteral("SQLOLEDB")};
        // The compared beginning is 38 characters long, including the blank at its end. The number
        // and the text have to be changed together.
        QCOMPARE(NerioConnection::odbcProblem(s, QStringLiteral("FreeTDS")).left(38),
                 QStringLiteral("Das Passwort enthält die Zeichenfolge "));
        QVERIFY(NerioConnection::odbcProblem(s, QStringLiteral("ODBC Driver 18 for SQL Server")).isEmpty());
        NerioConnection c;
        c.configure(s, QDir::tempPath(), QStringLiteral("FreeTDS"));
        QString why;
        // open() reports the problem through its return value and the text, without throwing.
        // Receiving the same sentence as from odbcProblem() shows that the check comes before the
        // attempt to reach the server.
        QVERIFY(!c.open(&why));
        QVERIFY2(why.startsWith(QStringLiteral("Das Passwort enthält")), qPrintable(why));
    }

    // Each driver gets the encryption in its own words; the defaults behave as the suite's provider did.
    void encryptionKeysPerDriver_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("encrypt");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<QString>("tail");
        const QString ms = QStringLiteral("ODBC Driver 18 for SQL Server");
        // The setting is understood in several spellings: "yes" and "Mandatory" both demand
        // encryption, "no" and "off" both switch it off. The trust flag appears in the Microsoft
        // strings as TrustServerCertificate, Yes or No.
        QTest::newRow("Microsoft default") << ms << "optional" << false << ";Encrypt=Optional;TrustServerCertificate=No";
        QTest::newRow("Microsoft trusted") << ms << "optional" << true << ";Encrypt=Optional;TrustServerCertificate=Yes";
        QTest::newRow("Microsoft mandatory") << ms << "yes" << false << ";Encrypt=Mandatory;TrustServerCertificate=No";
        QTest::newRow("Microsoft off") << ms << "no" << false << ";Encrypt=No;TrustServerCertificate=No";
        QTest::newRow("FreeTDS default") << "FreeTDS" << "optional" << false << ";Encryption=request";
        QTest::newRow("FreeTDS mandatory") << "FreeTDS" << "Mandatory" << false << ";Encryption=require";
        QTest::newRow("FreeTDS strict") << "FreeTDS" << "strict" << false << ";Encryption=require"; // 1.3 has no strict
        QTest::newRow("FreeTDS off") << "FreeTDS" << "off" << false << ";Encryption=off";
    }
    void encryptionKeysPerDriver()
    {
        QFETCH(QString, driver);
        QFETCH(QString, encrypt);
        QFETCH(bool, trust);
        QFETCH(QString, tail);
        const ErpConnectionSettings s{QStringLiteral("srv"), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"),
                                      QStringLiteral("SQLOLEDB")};
        const QString cs = NerioConnection::odbcConnectionString(s, driver, {encrypt, trust});
        // Compares the end of the string, so the encryption keys have to remain the last ones; a
        // key added after them makes every row fail.
        QVERIFY(cs.endsWith(tail));
        QVERIFY(cs.contains(QLatin1String(";Language=German")));
        // FreeTDS's own keys only for FreeTDS
        QCOMPARE(cs.contains(QLatin1String("TDS_Version=7.4")), driver == QLatin1String("FreeTDS"));
        QCOMPARE(cs.contains(QLatin1String("ClientCharset=UTF-8")), driver == QLatin1String("FreeTDS"));
    }

    void oleDbStringDocumentsTheSettings_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("provider");
        QTest::newRow("SQLOLEDB") << "SQLOLEDB" << "SQLOLEDB";
        QTest::newRow("SQLNCLI11") << "SQLNCLI11" << "SQLNCLI11";
        QTest::newRow("empty") << "" << "SQLOLEDB";
    }
    void oleDbStringDocumentsTheSettings()
    {
        QFETCH(QString, driver);
        QFETCH(QString, provider);
        ErpConnectionSettings s{QStringLiteral("srv"), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"), driver};
        // The provider is followed by its version suffix, so SQLNCLI11 becomes
        // "Provider=SQLNCLI11.1". The whole string is compared, which fixes the order of the keys
        // as well.
        QCOMPARE(NerioConnection::oleDbConnectionString(s),
                 QStringLiteral("Provider=") + provider
                     + QStringLiteral(".1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=nerio;"
                                      "Data Source=srv;Current Language=German"));
    }

    // A server that accepts the connection and never answers the login: the login time-out ends the wait.
    void aSilentServerFailsAtTheLoginTimeout()
    {
        QTcpServer silent; // the kernel completes the handshake; nobody ever reads or answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        NerioConnection c;
        // Two seconds keep the test short. The value is set before configure() and open(), so that
        // it holds for the one attempt made here.
        c.setConnectTimeoutSecs(2);
        // SQL Server addresses put the port after a comma, not after a colon. The port is the one
        // the system chose in listen(), so parallel runs do not collide.
        ErpConnectionSettings s{QStringLiteral("127.0.0.1,%1").arg(silent.serverPort()), QStringLiteral("nerio"),
                                QStringLiteral("sa"), QStringLiteral("x"), QStringLiteral("SQLOLEDB")};
        c.configure(s, QDir::tempPath(), QStringLiteral("FreeTDS"));
        QElapsedTimer t;
        t.start();
        QString error;
        QVERIFY(!c.open(&error));
        const qint64 waited = t.elapsed();
        // The lower bound shows that the wait really happened: a refused connection would fail at
        // once and never reach 1500 ms. The upper bound leaves room for a slow machine but still
        // catches a driver that ignores the time-out.
        QVERIFY2(waited >= 1500 && waited < 12000, qPrintable(QString::number(waited)));
        QVERIFY(!error.isEmpty());
    }

    // A server that takes the login and then never answers a statement: the statement ends at its time-out
    // with an error (the caller's guard logs it), the program is not blocked for ever.
    void aStatementTheServerNeverAnswersEndsAtItsTimeout()
    {
        TdsStandIn server;
        // The scripted answer applies to statements that contain the given text. The login and
        // whatever else the connection sends on opening are answered normally, so that the
        // time-out under test is that of the statement and not of the login.
        TdsStandIn::Answer hang;
        hang.hang = true;
        server.script(QStringLiteral("apiAmazonReportList"), hang);
        QTemporaryDir dir;
        TDM2 dm(dir.path() + QStringLiteral("/k.key"));
        dm.nerio().setStatementTimeoutSecs(2);
        dm.nerio().configure({QStringLiteral("127.0.0.1,%1").arg(server.port()), QStringLiteral("nerio"), QStringLiteral("sa"),
                              QStringLiteral("pw"), QStringLiteral("SQLOLEDB")},
                             dir.path(), QStringLiteral("FreeTDS"));
        QString error;
        QVERIFY2(dm.nerio().open(&error), qPrintable(error));
        QCOMPARE(server.logins(), 1);
        QElapsedTimer t;
        t.start();
        Dataset &reports = dm.dataset(QStringLiteral("queryReports"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, reports.open());
        const qint64 waited = t.elapsed();
        QVERIFY2(waited >= 1500 && waited < 15000, qPrintable(QString::number(waited)));
        // The statement reached the server exactly once: after the time-out it is not sent again,
        // which would double the wait for the caller.
        QCOMPARE(server.statementsContaining(QStringLiteral("apiAmazonReportList")).size(), 1);
        // A write to the same table must also end in a runtime_error, so callers can handle
        // reading and writing with one kind of guard.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("1"),
                                              {{QStringLiteral("ReportACK"), 1}}));
        dm.nerio().close();
    }

    void unreachableServerStillStartsTheScheduler()
    {
        QTemporaryDir home;
        ManualClock clock;
        ProgramShell shell(ProgramFolders::at(home.path()), clock);
        shell.log().setRunPendingEvents(false);
        TDM2 dm(home.path() + QStringLiteral("/../k2.key"), &clock);
        ProgramServices services(shell, dm);
        // The order is that of a program start: the services are attached, FormCreate() fills the
        // folders, and then the settings file in those folders gets its connection. Timer1Timer()
        // reads that connection, so it has to be stored before the call.
        shell.setServices(&services);
        shell.FormCreate();
        dm.localSettings().setFilePath(shell.state().folders.settingsFile);
        // Nothing listens on 127.0.0.1 port 1.
        dm.localSettings().storeConnection({QStringLiteral("127.0.0.1,1"), QStringLiteral("nerio"), QStringLiteral("sa"),
                                            QStringLiteral("x;y"), QStringLiteral("SQLNCLI11")});
        QSignalSpy pages(&shell, &ProgramShell::pageRequested);
        QStringList log;
        // Cuts the first 20 characters, which precede the message in every entry, so that
        // log.contains() can compare whole texts.
        connect(&shell.log(), &LogBook::entryAdded, this, [&log](const QString &l) { log << l.mid(20); });

        QElapsedTimer t;
        t.start();
        shell.Timer1Timer();
        // The limit follows the constant for the login time-out, with 5 seconds for everything
        // else in the start. Starting without a database may cost one such wait, not several.
        QVERIFY(t.elapsed() < (NerioConnection::ConnectTimeoutSecs + 5) * 1000);
        QVERIFY(log.contains(ProgramShell::NoDatabaseText));
        // The first page asked for is the one with the connection settings, and timer2 runs
        // regardless. The path entries stay out of the log; configurationRunOnAnEmbeddedDatabase()
        // shows them for a start that does reach its database.
        QCOMPARE(pages.first().at(0).toInt(), int(ProgramShell::PageNetwork));
        QVERIFY(shell.scheduler().timer2().isActive());
        QVERIFY(!log.contains(QStringLiteral("Programmpfad: ") + shell.state().folders.program));
    }

    void missingEmbeddedFileIsNotCreated()
    {
        EmbeddedDb db(false);
        QString error;
        // SQLite itself would create a missing file on opening. An empty database in the place of
        // a lost one would look like a valid start, so open() has to fail before the driver is
        // asked.
        QVERIFY(!db.dm.nerio().open(&error));
        QVERIFY(!QFile::exists(db.file()));
    }

    // A backup tool moves the database file away while the program runs: noticed at the next tick, the
    // connection is closed (nothing is written into the moved file), no empty file is created, and once
    // the file is back the program goes on without a restart.
    // A downloaded report goes into the embedded file piece by piece and comes back the same, whatever its
    // charset and wherever a character falls between two pieces.
    void aLongTextIsStoredAndReadInPieces_data()
    {
        // The unit is the text as bytes from the server and expected is what it means; the test
        // repeats both in step. In the rows called "found" no content type is given and the
        // charset has to be recognised from the bytes.
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utf-8 declared") << QStringLiteral("text/plain; charset=UTF-8")
                                        << QStringLiteral("Łukasz\t😀\tščř\r\n").toUtf8() << QStringLiteral("Łukasz\t😀\tščř\r\n");
        QTest::newRow("utf-8 found") << QString() << QStringLiteral("Привет €\n").toUtf8() << QStringLiteral("Привет €\n");
        // The byte 0xFC cannot occur in UTF-8, so the text has to be read as windows-1252, where
        // 0x80 is the euro sign and 0x93 and 0x94 are the curly quotes. A hexadecimal escape in
        // C++ takes in every hexadecimal digit after it, so the character behind one must not be a
        // digit or a letter from a to f.
        QTest::newRow("windows-1252 found") << QString() << QByteArray("Gr\xfc\xdf \x80 \x93x\x94\n")
                                            << QStringLiteral("Grüß € “x”\n");
    }

    void aLongTextIsStoredAndReadInPieces()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, unit);
        QFETCH(QString, expected);
        EmbeddedDb db;
        EmbeddedDatabase::prepare(db.dm.nerio(), db.dir.path(), QStringLiteral("nerio.db"));
        db.dm.appendRow(QStringLiteral("apiAmazonReportList"), {{QStringLiteral("ReportID"), QStringLiteral("R1")}});
        ReportDownload download(db.dir.path());
        QString want;
        // pieces of odd sizes, so characters of several bytes fall between them
        const qsizetype target = 3 * 1000 * 1000;
        QByteArray pending;
        // The first unit has 21 bytes, so the second cut, at byte 15554, lies 14 bytes into a unit
        // and splits the two bytes of "š". The loop ends when the expected text has three million
        // UTF-16 units; what is left in pending is less than or equal to one piece and is appended
        // afterwards.
        while (want.size() < target) {
            pending += unit;
            want += expected;
            if (pending.size() > 7777) {
                download.append(pending.left(7777));
                pending.remove(0, 7777);
            }
        }
        download.append(pending);
        download.finish(contentType);
        // The two lengths differ and are both needed: 200000 repetitions of the first unit are
        // 3000000 UTF-16 units but 4200000 bytes in UTF-8. A character lost or doubled between two
        // pieces would already show here.
        QCOMPARE(download.utf16Length(), want.size());
        QCOMPARE(download.utf8Length(), want.toUtf8().size());
        // The text is given as a function and its length in UTF-8 separately, so it need not exist
        // as one string in memory. The result is the number of rows written, and the date in the
        // last argument goes into the same row.
        QCOMPARE(db.dm.storeText(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("R1"),
                                 QStringLiteral("ReportTEXT"), [&download] { return download.text(); }, download.utf8Length(),
                                 {{QStringLiteral("ReportGeholt"), db.clock.now()}}),
                 1);
        // readText() finds its row by SQLite's internal row number and not by ReportID, so the
        // number has to be fetched first.
        const qint64 row = db.scalar(QStringLiteral("SELECT rowid FROM apiAmazonReportList WHERE ReportID='R1'")).toLongLong();
        QString back;
        int pieces = 0;
        EmbeddedDatabase::readText(db.dm.nerio().database(), "apiAmazonReportList", "ReportTEXT", row, [&](QStringView p) {
            back += p;
            ++pieces;
        });
        // More than one call proves that the text is really delivered in pieces; a single piece
        // with the whole text would pass the comparison below just as well.
        QVERIFY(pieces > 1);
        QVERIFY(back == want);
        // marking the row keeps its text (the text is moved aside and back, not copied in memory)
        QCOMPARE(db.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("R1"),
                                 {{QStringLiteral("ReportACK"), 1}}, false),
                 1);
        QCOMPARE(db.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='R1'")).toInt(), 1);
        // The second reading adds to the same string, so it must start empty.
        back.clear();
        EmbeddedDatabase::readText(db.dm.nerio().database(), "apiAmazonReportList", "ReportTEXT", row,
                                   [&](QStringView p) { back += p; });
        QVERIFY(back == want);
        QVERIFY(!db.scalar(QStringLiteral("SELECT ReportGeholt FROM apiAmazonReportList WHERE ReportID='R1'")).isNull());
        // the download's file holds no plain text, and goes with the download
        const QStringList files = QDir(db.dir.path()).entryList({QStringLiteral("Download_*")});
        QCOMPARE(files.size(), 1);
        QFile f(db.dir.path() + QLatin1Char('/') + files.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains(unit.left(6)));
    }

    // One rule for every text written into a sized column: cut to the width the database declares and told
    // once for the scope; a key column refused for that row; the embedded file itself refuses what is longer.
    void textsFitTheirColumns()
    {
        EmbeddedDb db;
        EmbeddedDatabase::prepare(db.dm.nerio(), db.dir.path(), QStringLiteral("nerio.db"));
        // The widths are read from the database, so the tables have to exist before this call.
        // Without it appendRow() below would have no widths to cut to.
        db.dm.loadColumnWidths();
        QSqlQuery direct(db.dm.nerio().database());
        // This query goes past the data module and so past its cutting. Eleven characters for a
        // column of ten must then be refused by the file itself, which keeps a forgotten path from
        // storing what SQL Server would reject.
        QVERIFY(!direct.exec(QStringLiteral("INSERT INTO ImportAmazon (OrderItemID, ShipPostalCode) VALUES ('1', '12345678901')")));
        QVERIFY2(direct.lastError().text().contains(QLatin1String("truncated")), qPrintable(direct.lastError().text()));

        QStringList logged;
        // The emoji takes two UTF-16 units, at positions 100 and 101. A cut at a width of 100
        // would leave half of it behind, so the text has to end one unit earlier.
        const QString name = QString(99, QLatin1Char('n')) + QStringLiteral("😀"); // 101 UTF-16 units
        {
            // The object collects the cuts made while it lives and reports them when it is
            // destroyed at the closing brace. That is why the log is still empty at the end of the
            // block and has one line right after it.
            TDM2::TextCuts cuts(db.dm, QStringLiteral("Report 123"), [&logged](const QString &l) { logged << l; });
            for (int i = 0; i < 3; ++i)
                db.dm.appendRow(QStringLiteral("ImportAmazon"),
                                {{QStringLiteral("OrderItemID"), QStringLiteral("I%1").arg(i)},
                                 {QStringLiteral("RecipientName"), name},
                                 {QStringLiteral("ShipPostalCode"), QStringLiteral("123456789012")}});
            db.dm.updateRow(QStringLiteral("ImportAmazon"), QStringLiteral("OrderItemID"), QStringLiteral("I0"),
                            {{QStringLiteral("Paketdienst"), QStringLiteral("Deutsche Post Warenpost International")}});
            QVERIFY(logged.isEmpty());
        }
        // Three rows with two cuts each and one update with one cut make 7. A column is named once
        // however often it was cut, in the order in which the columns first occurred.
        QCOMPARE(logged, QStringList{QStringLiteral("Report 123: 7 Texte auf Spaltenbreite gekürzt (RecipientName, "
                                                    "ShipPostalCode, Paketdienst)")});
        // cut before the emoji, never inside it
        QCOMPARE(db.scalar(QStringLiteral("SELECT RecipientName FROM ImportAmazon WHERE OrderItemID='I1'")).toString(),
                 QString(99, QLatin1Char('n')));
        QCOMPARE(db.scalar(QStringLiteral("SELECT ShipPostalCode FROM ImportAmazon WHERE OrderItemID='I1'")).toString(),
                 QStringLiteral("1234567890"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT Paketdienst FROM ImportAmazon WHERE OrderItemID='I0'")).toString(),
                 QStringLiteral("Deutsche Post Warenpost Intern"));

        // a key column is never cut: that row is refused as a row's fault
        try {
            // A cut key could collide with another row or point to the wrong order, so 101 digits
            // are refused where 100 fit. 22001 is the standard SQLSTATE for a text that is too
            // long, and the message names table and column.
            db.dm.appendRow(QStringLiteral("ImportAmazon"), {{QStringLiteral("OrderItemID"), QString(101, QLatin1Char('9'))}});
            QFAIL("no error");
        } catch (const DbError &e) {
            QCOMPARE(e.sqlState(), QStringLiteral("22001"));
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("ImportAmazon.OrderItemID")), e.what());
        }
        // The three rows of the loop are still there and neither the direct insert nor the refused
        // key has left one behind.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM ImportAmazon")).toInt(), 3);
    }

    // A suite that widened a column keeps its wider texts.
    void aWidenedColumnKeepsItsWidth()
    {
        EmbeddedDb db;
        // The table exists before prepare() runs, with RecipientName set to 200. prepare() has to
        // take it as it is and not bring it back to the program's own definition.
        db.exec(QStringLiteral("CREATE TABLE ImportAmazon (ID TEXT, OrderID NVARCHAR(100), OrderItemID NVARCHAR(100), "
                               "RecipientName NVARCHAR(200), ShippingDiscount FLOAT)"));
        EmbeddedDatabase::prepare(db.dm.nerio(), db.dir.path(), QStringLiteral("nerio.db"));
        db.dm.loadColumnWidths();
        QCOMPARE(db.dm.columnWidths().width(QStringLiteral("ImportAmazon"), QStringLiteral("RecipientName")), 200);
        QCOMPARE(db.dm.columnWidths().width(QStringLiteral("ImportAmazon"), QStringLiteral("OrderID")), 100);
        db.dm.appendRow(QStringLiteral("ImportAmazon"),
                        {{QStringLiteral("OrderItemID"), QStringLiteral("1")}, {QStringLiteral("RecipientName"), QString(150, QLatin1Char('r'))}});
        // 150 characters lie between the program's usual width and the widened one. Their full
        // length shows that both the cutting and the file's own check go by the declared 200.
        QCOMPARE(db.scalar(QStringLiteral("SELECT length(RecipientName) FROM ImportAmazon")).toInt(), 150);
    }

    void aVanishedDatabaseFileIsNoticedAndReopened()
    {
        ProgramFixture p;
        p.start();
        QVERIFY(p.dm->nerio().isOpen());
        const QString db = p.databaseFile();
        // Renaming leaves the open connection attached to the moved file, so without a check of
        // the path the program would go on writing into it unnoticed.
        QVERIFY(QFile::rename(db, db + QStringLiteral(".weg")));
        p.log->clear();
        p.shell->scheduler().Timer2Timer();
        QVERIFY(p.log->contains(QStringLiteral("Datenbankdatei nicht gefunden")));
        QVERIFY(!p.dm->nerio().isOpen());
        // The second tick meets a closed connection and a missing file. It must not try to help
        // itself by opening, which could leave an empty database; the write that follows has to
        // fail loudly for the same reason.
        p.shell->scheduler().Timer2Timer();
        QVERIFY(!QFile::exists(db));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, p.dm->appendRow(QStringLiteral("apiAmazonReportList"), {{"ReportID", "X"}}));

        QVERIFY(QFile::rename(db + QStringLiteral(".weg"), db));
        p.log->clear();
        // With the file back in its place this tick is enough: no message appears and the next
        // append works without any call to open().
        p.shell->scheduler().Timer2Timer();
        QVERIFY(!p.log->contains(QStringLiteral("Datenbankdatei nicht gefunden")));
        p.dm->appendRow(QStringLiteral("apiAmazonReportList"), {{"ReportID", "NACHHER"}, {"ReportACK", 0}});
        // The row is read through a separate connection to the original path, which proves that it
        // went into the returned file. The program's own connection is closed first so that its
        // changes are completely written.
        p.dm->nerio().close();
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(db);
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM apiAmazonReportList WHERE ReportID='NACHHER'")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        // Qt counts the users of a connection. The query and the handle must both be released
        // before removeDatabase(), or Qt warns that the connection is still in use.
        q = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }

    void embeddedDatabasesAreReadableByTheirOwnerOnly()
    {
        QTemporaryDir dir;
        NerioConnection c;
        EmbeddedDatabase::prepare(c, dir.path(), QStringLiteral("neu.db"));
        const QFile::Permissions perms = QFile::permissions(dir.path() + QStringLiteral("/neu.db"));
        QVERIFY(perms & QFile::ReadOwner);
        // Masks the four rights of group and others together, so any one of them makes the test
        // fail. The owner's right to read is checked separately, as a file without any rights
        // would pass this line.
        QVERIFY(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
        c.close();
    }

    void configurationRunOnAnEmbeddedDatabase()
    {
        ProgramFixture p; // settings row pointing at an embedded database with the suite's sysdat row
        ProgramShell &shell = *p.shell;
        shell.FormCreate();
        // A reference, not a copy: the entries that Timer1Timer() writes later have to be visible
        // in it.
        const QStringList &log = p.log->lines;
        QStringList panel;
        // Connected before the timer call because signals are not kept for late listeners. The
        // panel number is filtered, as the same signal serves the other panels of the status bar.
        connect(&shell, &ProgramShell::statusPanelChanged, this, [&panel](int p, const QString &t) {
            if (p == ProgramShell::PanelStatement)
                panel << t;
        });
        shell.Timer1Timer();

        QVERIFY(!log.contains(ProgramShell::NoDatabaseText));
        const QString program = shell.state().folders.program;
        QVERIFY(log.contains(QStringLiteral("Programmpfad: ") + program));
        QVERIFY(log.contains(QStringLiteral("Datenpfad: ") + program));
        // The program folder already ends with a separator, which is why the sub-folder is
        // appended without one.
        QVERIFY(log.contains(QStringLiteral("Rechnungenpfad: ") + program + QStringLiteral("BelegePDF/R/")));
        QCOMPARE(panel.last(), TDatabaseChecker::CompletedText);
        // The run creates this folder itself; the fixture's folder is temporary, so nothing of it
        // remains afterwards.
        QVERIFY(QDir(program + QStringLiteral("BelegePDF")).exists());
    }
};

// Supplies a main() with a QCoreApplication, enough for timers, signals and SQL drivers, so the
// tests run without a display. The moc file has to be included below because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestNerioDatabase)
#include "tst_neriodatabase.moc"
