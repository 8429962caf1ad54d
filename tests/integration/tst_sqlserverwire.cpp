// The SQL Server path on the wire: the program's data layer through FreeTDS against a TDS stand-in that
// records every statement with its declared parameter types and values.
#include "ProcessMemory.h"
#include "TdsStandIn.h"

#include "mws/MwsClient.h"
#include "files/TGF.h"
#include "orders/Orders.h"
#include "pricing/Pricing.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "reports/Reports.h"
#include "shell/BusyGate.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "program/StatusLine.h"
#include "storage/ConnectionProblem.h"
#include "feeds/FeedTable.h"
#include "feeds/StockTable.h"
#include "pricing/ArticleTable.h"
#include "storage/NerioConnection.h"
#include "storage/OdbcConnection.h"
#include "storage/TDM2.h"
#include "storage/TDatabaseChecker.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using T = TdsStandIn;

namespace {
struct Wire
{
    TdsStandIn server;
    QTemporaryDir dir;
    TDM2 dm{dir.path() + QStringLiteral("/k.key")};

    explicit Wire(int statementTimeout = 5, const QString &user = QStringLiteral("sa"),
                  const QString &password = QStringLiteral("pw"))
    {
        server.setLogin(user, password);
        dm.nerio().setConnectTimeoutSecs(5);
        dm.nerio().setStatementTimeoutSecs(statementTimeout);
        dm.nerio().configure({server.server(), QStringLiteral("nerio"), user, password, QStringLiteral("SQLOLEDB")},
                             dir.path(), QStringLiteral("FreeTDS"));
    }
    // The statements the program sent (FreeTDS's own set-up batches left out).
    QList<T::Statement> sent(const QString &containing) const { return server.statementsContaining(containing); }
    // Every statement but each session's own setting at its start.
    QList<T::Statement> work() const
    {
        QList<T::Statement> out;
        for (const T::Statement &st : server.statements())
            if (st.sql != QLatin1String("SET XACT_ABORT OFF"))
                out << st;
        return out;
    }
};

// The stored text of a report as SQL Server gives it: its length, then the slices asked for.
void scriptStoredText(TdsStandIn &server, const QString &reportId, const QString &text)
{
    T::Answer size;
    size.columns = {{QStringLiteral("Units"), T::Type::BigInt}};
    size.rows = {{T::Cell(QVariant(qlonglong(text.size())))}};
    server.script({QStringLiteral("DATALENGTH(ReportTEXT)/2 AS Units"), reportId}, size);
    T::Answer slices;
    slices.respond = [text](const T::Statement &s) {
        T::Answer a;
        a.columns = {{QStringLiteral("Teil"), T::Type::NVarCharMax}};
        const qint64 from = s.params.value(0).value.toLongLong();
        const qint64 count = s.params.value(1).value.toLongLong();
        a.rows = {{text.mid(from - 1, count)}};
        return a;
    };
    server.script({QStringLiteral("SUBSTRING(ReportTEXT"), reportId}, slices);
}

void resetPeakRss()
{
    ProcessMemory::resetPeak(); // earlier cases cannot hide a peak
}

qint64 peakRssKb()
{
    return qMax<qint64>(0, ProcessMemory::peakKb());
}

QString allScripts()
{
    return QStringLiteral("Grüße ÄÖÜß Łukasz Wójcik ščř Привет 😀 €");
}
} // namespace

// The report pass on SQL Server: the stand-in, the program's client (MWS unreachable) and reports subsystem.
struct Road
{
    Wire w;
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0))};
    LogBook log{clock, w.dir.path() + QStringLiteral("/log/")};
    QStringList entries;
    QString temp = w.dir.path() + QStringLiteral("/temp/");
    CoreContext core{clock, log, w.dm, QStringLiteral("Abc!23xyz_45QWE+"), temp};
    MwsClient &client = core.mws;
    BusyGate gate;
    std::unique_ptr<Subsystems> parts = Subsystems::build(core, gate);
    Reports &reports = parts->reports;

    Road()
    {
        QDir().mkpath(temp);
        QObject::connect(&log, &LogBook::entryAdded, &log, [this](const QString &l) { entries << l.mid(20); });
        client.setEndpoint(QStringLiteral("https://127.0.0.1:9"));
    }
    // One downloaded report of that type waiting for the pass, with its text.
    void waiting(const QString &type, const QString &id, const QString &text)
    {
        T::Answer list;
        list.columns = {{QStringLiteral("ReportID"), T::Type::NVarChar, 50}, {QStringLiteral("HatText"), T::Type::Int}};
        list.rows = {{id, 1}};
        w.server.script({QStringLiteral("AS HatText"), type}, list);
        scriptStoredText(w.server, id, text);
    }
};

class TstSqlServerWire : public QObject
{
    Q_OBJECT

private slots:
    // What FreeTDS says when a connection fails, as the seller reads it.
    void connectionProblemsInGerman_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("login refused") << "login" << "Anmeldung fehlgeschlagen für Benutzer 'sa'";
        QTest::newRow("unknown host") << "host" << "Server 'nirgendwo.invalid' nicht gefunden (Name unbekannt) — Servername prüfen";
        QTest::newRow("nobody listening") << "port"
                                          << "Port 1 auf 127.0.0.1 nicht erreichbar (Verbindung abgelehnt): läuft SQL Server dort mit "
                                             "TCP/IP, und lässt die Firewall den Port durch?";
        QTest::newRow("instance without SQL Server Browser")
            << "instance" << "Instanz 'NERIO' auf 127.0.0.1 nicht gefunden: läuft der Dienst SQL Server Browser (UDP 1434)? Oder "
                             "Server als 'Name,Port' angeben";
        QTest::newRow("no server yet") << "empty" << ConnectionProblem::NotSetUp;
    }
    void connectionProblemsInGerman()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        Wire w;
        ErpConnectionSettings s{w.server.server(), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"),
                                QStringLiteral("SQLOLEDB")};
        if (fault == QLatin1String("login"))
            w.server.setRefuseLogins(true);
        else if (fault == QLatin1String("host"))
            s.server = QStringLiteral("nirgendwo.invalid");
        else if (fault == QLatin1String("instance"))
            s.server = QStringLiteral("127.0.0.1\\NERIO");
        else if (fault == QLatin1String("empty"))
            s.server.clear();
        else
            s.server = QStringLiteral("127.0.0.1,1");
        QString why;
        if (fault == QLatin1String("instance")) {
            // FreeTDS asks the Browser itself for 19 s and then says what it says for any unreachable server
            why = QStringLiteral("[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist");
        } else {
            NerioConnection c;
            c.setConnectTimeoutSecs(5);
            c.configure(s, w.dir.path(), QStringLiteral("FreeTDS"));
            QVERIFY(!c.open(&why));
        }
        QCOMPARE(ConnectionProblem::describe(why, s, 5), expected);
    }

    // A Windows login through FreeTDS: NTLM with the user as DOMAIN\\name, neither user nor password in the login
    // record; the server's refusal of the account comes back in German. Without a domain the page says what to enter
    // and no login is tried.
    void aWindowsLoginGoesByNtlm()
    {
        Wire w;
        ErpConnectionSettings s{w.server.server(), QStringLiteral("nerio"), QStringLiteral("FIRMA\\anna"), QStringLiteral("Geheim!1"),
                                QStringLiteral("SQLOLEDB")};
        s.windowsLogin = true;
        NerioConnection c;
        c.setConnectTimeoutSecs(5);
        c.configure(s, w.dir.path(), QStringLiteral("FreeTDS"));
        QString why;
        QVERIFY(!c.open(&why));
        const QList<TdsStandIn::IntegratedLogin> logins = w.server.integratedLogins();
        QCOMPARE(logins.size(), 1);
        QVERIFY(logins.first().ntlm);
        QVERIFY2(logins.first().password.isEmpty(), qPrintable(logins.first().password));
        QVERIFY(w.server.loginUsers().isEmpty()); // no SQL login was tried
        QCOMPARE(ConnectionProblem::describe(why, s, 5), ConnectionProblem::WindowsLoginRefused);

        s.user = QStringLiteral("anna");
        NerioConnection noDomain;
        noDomain.configure(s, w.dir.path(), QStringLiteral("FreeTDS"));
        QVERIFY(!noDomain.open(&why));
        QCOMPARE(why, NerioConnection::WindowsLoginNeedsDomain);
        QCOMPARE(w.server.integratedLogins().size(), 1);
    }

    void textsTravelAsNVarCharWithTheirExactValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("declared");
        QTest::newRow("ascii") << QStringLiteral("Hello") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("umlauts") << QStringLiteral("Müller Straße") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("polish") << QStringLiteral("Łukasz Wójcik") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("czech") << QStringLiteral("ščř") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("cyrillic") << QStringLiteral("Привет") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("emoji") << QStringLiteral("Tasse 😀") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("empty") << QString(QLatin1String("")) << QStringLiteral("nvarchar(4000)");
        QTest::newRow("4000") << QString(4000, QLatin1Char('x')) << QStringLiteral("nvarchar(4000)");
        QTest::newRow("4001") << QString(4001, QLatin1Char('y')) << QStringLiteral("nvarchar(max)");
        QString big;
        while (big.size() < 10 * 1000 * 1000)
            big += allScripts();
        QTest::newRow("10 MB of all of them") << big << QStringLiteral("nvarchar(max)");
    }

    void textsTravelAsNVarCharWithTheirExactValue()
    {
        QFETCH(QString, text);
        QFETCH(QString, declared);
        Wire w;
        const int changed = w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"),
                                           QStringLiteral("R1"), {{QStringLiteral("ReportTEXT"), text}});
        QCOMPARE(changed, 1);
        const QList<T::Statement> s = w.sent(QStringLiteral("UPDATE apiAmazonReportList"));
        QCOMPARE(s.size(), 1);
        QCOMPARE(s.first().kind, QStringLiteral("sp_executesql"));
        QCOMPARE(s.first().params.size(), 2);
        const T::Param p = s.first().params.first();
        QCOMPARE(p.declared, declared);
        QCOMPARE(p.value.toString().size(), text.size());
        QVERIFY(p.value.toString() == text);
        QCOMPARE(s.first().params.at(1).value.toString(), QStringLiteral("R1"));
    }

    // The status line's counts on SQL Server: the server's clock (GETDATE()) in the statement, the day's start
    // bound as a date-time, the answers read back as the counts.
    void theStatusLineCountsOnTheWire()
    {
        Wire w;
        const auto count = [](qlonglong n) {
            T::Answer a;
            a.columns = {{QStringLiteral("Anzahl"), T::Type::Int}};
            a.rows = {{T::Cell(QVariant(n))}};
            return a;
        };
        w.server.script(QStringLiteral("ErstelltDatum >= @P1"), count(12));
        w.server.script(QStringLiteral("DATEADD(day, 1, GETDATE())"), count(3));
        w.server.script(QStringLiteral("SELECT DISTINCT OrderID, ReferenzRechnung"), count(2));
        QTemporaryDir logs;
        const QDateTime now(QDate(2024, 5, 5), QTime(22, 5));
        const StatusSummary s = StatusLine::read(w.dm, logs.filePath(QStringLiteral("none.txt")), now);
        QCOMPARE(s.importedToday, 12);
        QCOMPARE(s.waitingShipments, 3);
        QCOMPARE(s.waitingInvoices, 2);
        const QList<T::Statement> today = w.sent(QStringLiteral("ErstelltDatum >= @P1"));
        QCOMPARE(today.size(), 1);
        QCOMPARE(today.first().params.size(), 1);
        QVERIFY2(today.first().params.first().declared.startsWith(QStringLiteral("datetime")),
                 qPrintable(today.first().params.first().declared));
        QCOMPARE(today.first().params.first().value.toDateTime(), QDateTime(now.date(), QTime(0, 0)));
        QVERIFY(w.sent(QStringLiteral("PServerNow")).isEmpty()); // the server's own clock, nothing bound for it
    }

    // The stock levels on the wire: the changed ones read once per SKU, the sent ones written in a transaction
    // with their exact types; a transaction the server ends (a deadlock) fails the whole store, not one row.
    void stockLevelsOnTheWire_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("stored") << 0;
        QTest::newRow("deadlock victim on the second row") << 1205;
    }
    void stockLevelsOnTheWire()
    {
        QFETCH(int, error);
        Wire w;
        T::Answer changed;
        changed.columns = {{QStringLiteral("sku"), T::Type::NVarChar, 40}, {QStringLiteral("Menge"), T::Type::Int}};
        changed.rows = {{QStringLiteral("Becher-ä"), 7}, {QStringLiteral("Becher-ä"), 3}, {QStringLiteral("Kanne"), 0}};
        w.server.script(QStringLiteral("FROM apiAmazonArtikel a INNER JOIN Artikel ar"), changed);
        T::Answer none; // no row yet: the insert follows
        none.rowsAffected = 0;
        w.server.script(QStringLiteral("UPDATE apiAmazonBestand SET Menge"), none);
        if (error) {
            T::Answer refuse;
            refuse.error = error;
            refuse.message = QStringLiteral("Transaction was deadlocked");
            w.server.script({QStringLiteral("INSERT INTO apiAmazonBestand"), QStringLiteral("Kanne")}, refuse, 1);
        }
        StockTable table(w.dm);
        const QList<StockTable::Level> levels = table.changedLevels();
        QCOMPARE(levels.size(), 2); // a SKU linked to two articles goes once
        QCOMPARE(levels.first().sku, QStringLiteral("Becher-ä"));
        QCOMPARE(levels.first().quantity, 7);
        QVERIFY(w.sent(QStringLiteral("SELECT DISTINCT TOP 2000 a.sku")).size() == 1);
        const QDateTime at(QDate(2024, 5, 5), QTime(10, 0));
        if (error) {
            QVERIFY_THROWS_EXCEPTION(DbError, table.storeSent(levels, QStringLiteral("50001"), at));
            QVERIFY(w.sent(QStringLiteral("COMMIT")).isEmpty());
            return;
        }
        table.storeSent(levels, QStringLiteral("50001"), at);
        const QList<T::Statement> inserts = w.sent(QStringLiteral("INSERT INTO apiAmazonBestand"));
        QCOMPARE(inserts.size(), 2);
        for (const T::Statement &st : inserts + w.sent(QStringLiteral("UPDATE apiAmazonBestand")))
            QVERIFY(st.inTransaction);
        QCOMPARE(w.sent(QStringLiteral("COMMIT")).size(), 1);
        QStringList values;
        for (const T::Param &p : inserts.first().params)
            values << p.declared.section(QLatin1Char('('), 0, 0) + QLatin1Char('=') + p.value.toString();
        QVERIFY2(values.contains(QStringLiteral("nvarchar=Becher-ä")) && values.contains(QStringLiteral("nvarchar=50001")),
                 qPrintable(values.join(QLatin1Char(' '))));
        QVERIFY2(values.filter(QRegularExpression(QStringLiteral("^int=7$"))).size() == 1, qPrintable(values.join(QLatin1Char(' '))));
    }

    // A busy day on the wire: the next confirmation's rows the longest shipped first, their stamps in one statement
    // with a parameter each; the catch-up's stale prices chosen on the server's clock, nothing bound for it.
    void aBusyDayOnTheWire()
    {
        Wire w;
        FeedTable feeds(w.dm);
        feeds.unshippedShipments();
        const QList<T::Statement> next = w.sent(QStringLiteral("SELECT TOP 100 * FROM ImportAmazon"));
        QCOMPARE(next.size(), 1);
        QVERIFY2(next.first().sql.endsWith(QStringLiteral("ORDER BY Lieferversand, OrderID, OrderItemID")), qPrintable(next.first().sql));
        QVariantList ids;
        for (int i = 0; i < FeedTable::ShipmentsPerBusyFeed; ++i)
            ids << QUuid::createUuid().toString(QUuid::WithoutBraces);
        feeds.markShipped(ids, QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        const QList<T::Statement> stamps = w.sent(QStringLiteral("UPDATE ImportAmazon SET ShipmentSended"));
        QCOMPARE(stamps.size(), 1);
        QCOMPARE(stamps.first().params.size(), FeedTable::ShipmentsPerBusyFeed + 1);
        QCOMPARE(stamps.first().params.last().value.toString(), ids.last().toString());

        ArticleTable articles(w.dm);
        articles.stalePriceBatch();
        const QList<T::Statement> stale = w.sent(QStringLiteral("DATEADD(hour, -12, GETDATE())"));
        QCOMPARE(stale.size(), 1);
        QVERIFY(stale.first().params.isEmpty());
    }

    void textsReadBackWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << allScripts();
        QTest::newRow("1280") << QString(1280, QLatin1Char('a'));
        QString big;
        while (big.size() < 3 * 1000 * 1000)
            big += allScripts();
        QTest::newRow("3 MB of all of them") << big;
    }

    void textsReadBackWhole()
    {
        QFETCH(QString, text);
        Wire w;
        T::Answer a;
        a.columns = {{QStringLiteral("ReportTEXT"), T::Type::NVarCharMax}, {QStringLiteral("Name"), T::Type::NVarChar, 200},
                     {QStringLiteral("n"), T::Type::Int}, {QStringLiteral("d"), T::Type::DateTime}};
        a.rows = {{text, allScripts(), 7, QDateTime(QDate(2026, 12, 13), QTime(21, 5, 7, 250))},
                  {T::Cell(), T::Cell(), T::Cell(), T::Cell()}};
        w.server.script(QStringLiteral("FROM apiAmazonReportList"), a);
        Dataset &d = w.dm.dataset(QStringLiteral("queryReports"));
        d.setText({QStringLiteral("SELECT * FROM apiAmazonReportList WHERE ReportID=:PReportID"), {}});
        d.setParam(QStringLiteral("PReportID"), QStringLiteral("R1"));
        d.open();
        QVERIFY(d.next());
        QVERIFY(d.value(QStringLiteral("ReportTEXT")).toString() == text);
        QCOMPARE(d.value(QStringLiteral("Name")).toString(), allScripts());
        QCOMPARE(d.value(QStringLiteral("n")).toInt(), 7);
        QCOMPARE(d.value(QStringLiteral("d")).toDateTime().time(), QTime(21, 5, 7, 250));
        QVERIFY(d.next());
        QVERIFY(d.value(QStringLiteral("ReportTEXT")).isNull());
        QVERIFY(d.value(QStringLiteral("n")).isNull());
        QVERIFY(!d.next());
        d.close();
        const QList<T::Statement> s = w.sent(QStringLiteral("FROM apiAmazonReportList"));
        QCOMPARE(s.size(), 1);
        QCOMPARE(s.first().kind, QStringLiteral("sp_executesql"));
        QCOMPARE(s.first().params.first().value.toString(), QStringLiteral("R1"));
    }

    void nullsAndOtherTypesKeepTheirType()
    {
        Wire w;
        const QDateTime at(QDate(2026, 12, 13), QTime(21, 5, 7, 250));
        w.dm.appendRow(QStringLiteral("ImportAmazon"),
                       {{QStringLiteral("OrderID"), QStringLiteral("302-1")}, {QStringLiteral("QuantityPurchased"), 3},
                        {QStringLiteral("ErstelltDatum"), at}, {QStringLiteral("ItemPrice"), 12.5},
                        {QStringLiteral("IsPremiumOrder"), true},
                        {QStringLiteral("Paketnummer"), QVariant(QMetaType::fromType<QString>())}});
        const QList<T::Statement> s = w.sent(QStringLiteral("INSERT INTO ImportAmazon"));
        QCOMPARE(s.size(), 1);
        QMap<QString, T::Param> byColumn;
        const QString cols = s.first().sql.section(QLatin1Char('('), 1, 1).section(QLatin1Char(')'), 0, 0);
        const QStringList names = cols.split(QStringLiteral(", "));
        QCOMPARE(names.size(), s.first().params.size());
        for (int i = 0; i < names.size(); ++i)
            byColumn.insert(names.at(i), s.first().params.at(i));
        QCOMPARE(byColumn.value(QStringLiteral("ErstelltDatum")).value.toDateTime().time(), QTime(21, 5, 7, 250));
        QVERIFY(byColumn.value(QStringLiteral("ErstelltDatum")).declared.startsWith(QLatin1String("datetime")));
        QCOMPARE(byColumn.value(QStringLiteral("IsPremiumOrder")).declared, QStringLiteral("bit"));
        QCOMPARE(byColumn.value(QStringLiteral("ItemPrice")).declared, QStringLiteral("float"));
        QCOMPARE(byColumn.value(QStringLiteral("ItemPrice")).value.toDouble(), 12.5);
        QCOMPARE(byColumn.value(QStringLiteral("QuantityPurchased")).declared, QStringLiteral("int"));
        QCOMPARE(byColumn.value(QStringLiteral("QuantityPurchased")).value.toInt(), 3);
        QVERIFY(byColumn.value(QStringLiteral("Paketnummer")).value.isNull());
        QCOMPARE(byColumn.value(QStringLiteral("OrderID")).value.toString(), QStringLiteral("302-1"));
    }

    // Every statement goes as one plain request: no server cursor, whatever it selects or writes, and a
    // statement that starts while another still has rows to give does not fail ("connection busy").
    void noServerCursorsAndNoBusyConnection()
    {
        Wire w;
        T::Answer rows;
        rows.columns = {{QStringLiteral("ReportID"), T::Type::NVarChar, 50}, {QStringLiteral("HatText"), T::Type::Int}};
        for (int i = 0; i < 50; ++i)
            rows.rows << QList<T::Cell>{QStringLiteral("R%1").arg(i), 1};
        w.server.script(QStringLiteral("HatText"), rows);
        Dataset &reports = w.dm.dataset(QStringLiteral("queryReports"));
        reports.setText({QStringLiteral("SELECT ReportID, 1 AS HatText FROM apiAmazonReportList WHERE ReportType=:PType"), {}});
        reports.setParam(QStringLiteral("PType"), QStringLiteral("_GET_ORDERS_DATA_"));
        reports.open();
        QStringList seen;
        while (reports.next()) {
            seen << reports.value(QStringLiteral("ReportID")).toString();
            // a write in the middle of reading: the rows still to come are read first
            w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), seen.last(),
                           {{QStringLiteral("ReportACK"), 1}});
        }
        reports.close();
        QCOMPARE(seen.size(), 50);
        QCOMPARE(seen.last(), QStringLiteral("R49"));
        QCOMPARE(w.sent(QStringLiteral("UPDATE apiAmazonReportList")).size(), 50);
        for (const T::Statement &s : w.server.statements())
            QVERIFY2(!s.kind.startsWith(QLatin1String("sp_cursor")) && s.kind != QLatin1String("unreadable"),
                     qPrintable(s.kind + QLatin1Char(' ') + s.sql));
    }

    // The widths come from the server's own column definitions: a widened column keeps its wider texts.
    void widthsAreTheServersOwn()
    {
        Wire w;
        T::Answer widths;
        widths.columns = {{QStringLiteral("TABLE_NAME"), T::Type::NVarChar, 128},
                          {QStringLiteral("COLUMN_NAME"), T::Type::NVarChar, 128},
                          {QStringLiteral("CHARACTER_MAXIMUM_LENGTH"), T::Type::Int}};
        widths.rows = {{QStringLiteral("ImportAmazon"), QStringLiteral("RecipientName"), 150},
                       {QStringLiteral("ImportAmazon"), QStringLiteral("BuyerName"), -1}};
        w.server.script(QStringLiteral("INFORMATION_SCHEMA.COLUMNS"), widths);
        w.dm.loadColumnWidths();
        const QList<T::Statement> asked = w.sent(QStringLiteral("INFORMATION_SCHEMA.COLUMNS"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().params.size(), 5);
        w.dm.updateRow(QStringLiteral("ImportAmazon"), QStringLiteral("OrderItemID"), QStringLiteral("1"),
                       {{QStringLiteral("RecipientName"), QString(160, QLatin1Char('r'))},
                        {QStringLiteral("BuyerName"), QString(500, QLatin1Char('b'))},
                        {QStringLiteral("ShipPostalCode"), QString(12, QLatin1Char('1'))}});
        const T::Statement update = w.sent(QStringLiteral("UPDATE ImportAmazon")).first();
        QCOMPARE(update.sql, QStringLiteral("UPDATE ImportAmazon SET BuyerName=@P1, RecipientName=@P2, ShipPostalCode=@P3 "
                                            "WHERE OrderItemID=@P4"));
        QCOMPARE(update.params.at(0).value.toString().size(), 500); // (MAX)
        QCOMPARE(update.params.at(1).value.toString().size(), 150);
        QCOMPARE(update.params.at(2).value.toString().size(), 10); // as the table definitions say
    }

    // The schema upgrade sends each change guarded by its own check, waits for a lock only briefly, builds indexes
    // online where the edition can, and says in the log book which index it could not build.
    void theUpgradeIsGuarded_data()
    {
        QTest::addColumn<int>("edition");
        QTest::newRow("Standard") << 2;
        QTest::newRow("Enterprise") << 3;
    }
    void theUpgradeIsGuarded()
    {
        QFETCH(int, edition);
        Wire w;
        T::Answer engine;
        engine.columns = {{QStringLiteral("Edition"), T::Type::Int}};
        engine.rows = {{edition}};
        w.server.script(QStringLiteral("SERVERPROPERTY('EngineEdition')"), engine);
        T::Answer locked; // another session holds the table
        locked.error = 1222;
        locked.message = QStringLiteral("Lock request time out period exceeded.");
        w.server.script(QStringLiteral("CREATE INDEX IX_apiAmazonArtikel_sku"), locked);
        TDatabaseChecker checker(w.dm.nerio());
        QStringList shown, logged;
        checker.setStatementDisplay([&shown](const QString &t) { shown << t; });
        checker.setLog([&logged](const QString &t) { logged << t; });
        checker.datenbankcheck();
        QCOMPARE(shown.last(), TDatabaseChecker::CompletedText);
        QList<T::Statement> sent = w.work();
        QVERIFY(sent.size() > 2);
        QCOMPARE(sent.at(0).sql, QStringLiteral("SET LOCK_TIMEOUT 5000"));
        QVERIFY(sent.at(1).sql.contains(QLatin1String("EngineEdition")));
        sent = sent.mid(2);
        QCOMPARE(sent.size(), TDatabaseChecker::sqlServerStatements().size());
        for (const T::Statement &st : sent) {
            QCOMPARE(st.kind, QStringLiteral("batch"));
            QVERIFY2(st.sql.startsWith(QLatin1String("IF ")) || st.sql.startsWith(QLatin1String("UPDATE ")), qPrintable(st.sql));
            if (st.sql.contains(QLatin1String("CREATE INDEX")))
                QCOMPARE(st.sql.endsWith(QLatin1String(" WITH (ONLINE = ON)")), edition == 3);
        }
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().startsWith(QLatin1String("Index IX_apiAmazonArtikel_sku nicht angelegt (Tabelle ist von einer "
                                                         "anderen Sitzung gesperrt): ")),
                 qPrintable(logged.first()));
        QVERIFY(logged.first().endsWith(QStringLiteral("neuer Versuch beim nächsten Programmstart")));
    }

    // Every named dataset goes as one plain statement, in its SQL Server form, its parameters bound.
    void everyDatasetIsAPlainStatement()
    {
        Wire w;
        int opened = 0;
        for (const DatasetDef &def : TDM2::datasetDefinitions()) {
            if (def.sql.sqlServer.isEmpty())
                continue;
            Dataset &d = w.dm.dataset(def.name);
            for (const QString &p : def.params)
                d.setParam(p, QStringLiteral("Ł1"));
            d.load();
            ++opened;
        }
        const QList<T::Statement> sent = w.work();
        QCOMPARE(sent.size(), opened);
        for (const T::Statement &s : sent) {
            QVERIFY2(s.kind == QLatin1String("batch") || s.kind == QLatin1String("sp_executesql"), qPrintable(s.kind));
            QVERIFY2(!s.sql.contains(QLatin1Char(':')) && !s.sql.contains(QLatin1String("LIMIT")), qPrintable(s.sql));
            for (const T::Param &p : s.params)
                QCOMPARE(p.value.toString(), QStringLiteral("Ł1"));
        }
    }

    // A value the server refuses is an error of that statement with the server's number and text; the
    // connection stays usable for the next statement.
    void aRefusedValueFailsOnlyItsStatement_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated") << 8152 << QStringLiteral("String or binary data would be truncated.");
        QTest::newRow("deadlock") << 1205
                                  << QStringLiteral("Transaction (Process ID 52) was deadlocked on lock resources with another "
                                                    "process and has been chosen as the deadlock victim. Rerun the transaction.");
    }

    void aRefusedValueFailsOnlyItsStatement()
    {
        QFETCH(int, number);
        QFETCH(QString, message);
        Wire w;
        T::Answer refuse;
        refuse.error = number;
        refuse.message = message;
        w.server.script(QStringLiteral("UPDATE ImportAmazon"), refuse, 1);
        try {
            w.dm.updateRow(QStringLiteral("ImportAmazon"), QStringLiteral("OrderItemID"), QStringLiteral("111"),
                           {{QStringLiteral("RecipientName"), QString(200, QLatin1Char('n'))}});
            QFAIL("no error");
        } catch (const DbError &e) {
            QCOMPARE(e.nativeCode(), number);
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1String("ImportAmazon (OrderItemID=111): ")), e.what());
            QVERIFY(!e.connectionLost());
        }
        QCOMPARE(w.dm.updateRow(QStringLiteral("ImportAmazon"), QStringLiteral("OrderItemID"), QStringLiteral("111"),
                                {{QStringLiteral("RecipientName"), QStringLiteral("Łukasz")}}),
                 1);
        QCOMPARE(w.server.logins(), 1);
    }

    // SQL Server goes away in the middle of the work: that statement fails as a lost connection, the next
    // access opens a new one (with one line for the log book) and goes on.
    void aDroppedConnectionIsOpenedAnew()
    {
        Wire w;
        QStringList notices;
        w.dm.nerio().setNotice([&notices](const QString &l) { notices << l; });
        T::Answer drop;
        drop.drop = true;
        w.server.script(QStringLiteral("ReportACK"), drop, 1);
        w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("1"),
                       {{QStringLiteral("ReportGeholt"), QDateTime::currentDateTime()}});
        try {
            w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("1"),
                           {{QStringLiteral("ReportACK"), 1}});
            QFAIL("no error");
        } catch (const DbError &e) {
            QVERIFY2(e.connectionLost(), e.what());
        }
        QCOMPARE(w.server.logins(), 1);
        QCOMPARE(w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("1"),
                                {{QStringLiteral("ReportACK"), 1}}),
                 1);
        QCOMPARE(w.server.logins(), 2);
        QCOMPARE(notices, QStringList{NerioConnection::ReopenedText});
        QCOMPARE(w.sent(QStringLiteral("ReportACK")).size(), 2);
    }

    // A statement the server never answers ends at the statement time-out; the program goes on.
    void theStatementTimeoutStillFires()
    {
        Wire w(2);
        T::Answer silent;
        silent.silent = true;
        w.server.script(QStringLiteral("FROM apiAmazonReportList"), silent, 1);
        QElapsedTimer t;
        t.start();
        Dataset &reports = w.dm.dataset(QStringLiteral("queryReports"));
        QVERIFY_THROWS_EXCEPTION(DbError, reports.open());
        const qint64 waited = t.elapsed();
        QVERIFY2(waited >= 1500 && waited < 15000, qPrintable(QString::number(waited)));
        T::Answer one;
        one.columns = {{QStringLiteral("ReportID"), T::Type::NVarChar, 50}};
        one.rows = {{QStringLiteral("R7")}};
        w.server.script(QStringLiteral("FROM apiAmazonReportList"), one);
        reports.open();
        QVERIFY(reports.next());
        QCOMPARE(reports.value(QStringLiteral("ReportID")).toString(), QStringLiteral("R7"));
        reports.close();
    }

    // A downloaded report goes to SQL Server as an empty text and then appended piece by piece (a driver holds only
    // one piece), all in one transaction, exactly its text: a character pair split at a piece border stays whole.
    void aStoredTextIsSentInPiecesInOneTransaction()
    {
        Wire w;
        QString text;
        while (text.size() < 2 * TDM2::TextPiece + 5000)
            text += allScripts();
        text.insert(TDM2::TextPiece - 1, QStringLiteral("😀")); // a pair across the first border
        qint64 at = 0;
        const TextSource source{text.size(), [&](QChar *buf, qint64 max) {
                                    const qint64 n = qMin<qint64>(max, text.size() - at);
                                    std::copy_n(text.constData() + at, n, buf);
                                    at += n;
                                    return n;
                                }};
        QCOMPARE(w.dm.storeText(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("R9"),
                                QStringLiteral("ReportTEXT"), [&] { return source; }, text.toUtf8().size(),
                                {{QStringLiteral("ReportGeholt"), QDateTime(QDate(2026, 12, 13), QTime(9, 0))}}),
                 1);
        const QList<T::Statement> s = w.sent(QStringLiteral("UPDATE apiAmazonReportList"));
        QVERIFY(s.size() >= 4);
        QCOMPARE(s.first().sql, QStringLiteral("UPDATE apiAmazonReportList SET ReportTEXT=N'', ReportGeholt=@P1 WHERE ReportID=@P2"));
        QString stored;
        for (const T::Statement &st : s.mid(1)) {
            QCOMPARE(st.sql, QStringLiteral("UPDATE apiAmazonReportList SET ReportTEXT.WRITE(@P1, NULL, 0) WHERE ReportID=@P2"));
            QVERIFY(st.params.first().value.toString().size() <= TDM2::TextPiece);
            QVERIFY(!st.params.first().value.toString().back().isHighSurrogate());
            QCOMPARE(st.params.at(1).value.toString(), QStringLiteral("R9"));
            stored += st.params.first().value.toString();
        }
        for (const T::Statement &st : s)
            QVERIFY(st.inTransaction);
        QCOMPARE(stored.size(), text.size());
        QVERIFY(stored == text);
        QVERIFY(!w.sent(QStringLiteral("COMMIT")).isEmpty());
    }

    // A report of 300 million characters is read in slices: memory grows by a few slices, not by the report.
    void aHugeStoredTextIsReadInSlices()
    {
        Wire w(30);
        ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0))};
        LogBook log{clock, w.dir.path() + QStringLiteral("/log/")};
        CoreContext core{clock, log, w.dm, QStringLiteral("Abc!23xyz_45QWE+"), w.dir.path()};
        BusyGate gate;
        const std::unique_ptr<Subsystems> parts = Subsystems::build(core, gate);
        Reports &reports = parts->reports;
        const QString pattern = QStringLiteral("302-1234567\tSKU-Ł😀\t19.99\r\n"); // 28 units, a pair among them
        const qint64 total = 300LL * 1000 * 1000;
        const qint64 repeats = total / pattern.size();
        T::Answer size;
        size.columns = {{QStringLiteral("Units"), T::Type::BigInt}};
        size.rows = {{T::Cell(QVariant(repeats * pattern.size()))}};
        w.server.script({QStringLiteral("AS Units"), QStringLiteral("BIG")}, size);
        T::Answer slices;
        slices.respond = [&](const T::Statement &s) {
            // SUBSTRING as SQL Server counts under the usual collations: in UTF-16 units
            const qint64 from = s.params.value(0).value.toLongLong() - 1;
            const qint64 end = qMin(from + s.params.value(1).value.toLongLong(), repeats * pattern.size());
            QString piece;
            piece.reserve(qMax<qint64>(0, end - from));
            for (qint64 i = from; i < end; ++i)
                piece += pattern.at(i % pattern.size());
            T::Answer a;
            a.columns = {{QStringLiteral("Teil"), T::Type::NVarCharMax}};
            a.rows = {{piece}};
            return a;
        };
        w.server.script({QStringLiteral("SUBSTRING(ReportTEXT"), QStringLiteral("BIG")}, slices);
        const std::optional<ReportText> text = reports.storedText(QStringLiteral("BIG"));
        QVERIFY(text);
        QCOMPARE(text->size(), repeats * pattern.size());
        resetPeakRss();
        const qint64 before = peakRssKb();
        qint64 units = 0, lines = 0;
        QChar last;
        text->forEachPiece([&](QStringView piece) {
            units += piece.size();
            lines += piece.count(QLatin1Char('\n'));
            last = piece.back();
        });
        const qint64 grown = peakRssKb() - before;
        QCOMPARE(units, repeats * pattern.size());
        QCOMPARE(lines, repeats);
        QCOMPARE(last, QLatin1Char('\n'));
        // the report is 600 MB in UTF-16: the reading may hold a few slices of 2 MB, on both sides of the wire
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 KB").arg(grown)));
    }

    // A listing is found by its exact SKU with a predicate the index on sku can serve, and written back by it.
    void listingsFindTheirRowBySeekingTheExactSku()
    {
        Road road;
        T::Answer found;
        found.columns = {{QStringLiteral("sku"), T::Type::NVarChar, 40}};
        found.rows = {{QStringLiteral("Ab 1 ")}};
        road.w.server.script({QStringLiteral("SELECT sku FROM apiAmazonArtikel"), QStringLiteral("Ab 1 ")}, found);
        road.waiting(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_"), QStringLiteral("L1"),
                     QStringLiteral("Händler-SKU\tMenge\r\nAb 1 \t7\r\n"));
        road.reports.ReportsAuswerten();
        const QList<T::Statement> finds = road.w.sent(QStringLiteral("SELECT sku FROM apiAmazonArtikel"));
        QCOMPARE(finds.size(), 1);
        QCOMPARE(finds.first().sql, QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE sku=@P1 AND sku=@P2 COLLATE "
                                                   "Latin1_General_BIN2 AND DATALENGTH(sku)=DATALENGTH(@P3)"));
        for (const T::Param &p : finds.first().params)
            QCOMPARE(p.value.toString(), QStringLiteral("Ab 1 "));
        const QList<T::Statement> updates = road.w.sent(QStringLiteral("UPDATE apiAmazonArtikel SET quantity"));
        QCOMPARE(updates.size(), 1);
        QVERIFY2(updates.first().sql.endsWith(QLatin1String("WHERE sku=@P3 AND sku=@P4 COLLATE Latin1_General_BIN2 AND "
                                                            "DATALENGTH(sku)=DATALENGTH(@P5)")),
                 qPrintable(updates.first().sql));
        QCOMPARE(updates.first().params.at(0).value.toInt(), 7);
        QCOMPARE(road.w.sent(QStringLiteral("SET ReportACK")).size(), 1);
        // the lines are written in a transaction of their own
        QStringList transaction;
        for (const T::Statement &st : road.w.server.statements())
            if (st.kind == QLatin1String("transaction"))
                transaction << st.sql;
        // (FreeTDS begins the next one with the commit and rolls that empty one back when autocommit returns)
        QCOMPARE(transaction.mid(0, 2), (QStringList{QStringLiteral("BEGIN TRANSACTION"), QStringLiteral("COMMIT")}));
    }

    // The XML order report's road on SQL Server: the report's text read whole, every item written as an INSERT
    // with its exact Unicode texts, the report marked, and no statement through a server cursor.
    void theXmlOrderReportArrivesAsInsertsWithItsExactTexts()
    {
        Road road;
        Wire &w = road.w;
        Reports &reports = road.reports;
        QStringList &entries = road.entries;

        const QStringList buyers{QStringLiteral("Łukasz Wójcik"), QStringLiteral("Jiří Dvořák"), QStringLiteral("Ольга 😀")};
        QString xml = QStringLiteral("<?xml version=\"1.0\"?><AmazonEnvelope><MessageType>OrderReport</MessageType>");
        for (int i = 0; i < buyers.size(); ++i)
            xml += QStringLiteral("<Message><MessageID>%1</MessageID><OrderReport><AmazonOrderID>302-%1</AmazonOrderID>"
                                  "<OrderDate>2026-12-12T10:00:00+00:00</OrderDate><BillingData><BuyerName>%2</BuyerName>"
                                  "</BillingData><FulfillmentData><Address><Name>%2</Name><City>Kraków ąęł</City>"
                                  "</Address></FulfillmentData><Item><AmazonOrderItemCode>I%1</AmazonOrderItemCode>"
                                  "<SKU>S-%1</SKU><Title>Tasse „Spaß“ ✓</Title><Quantity>1</Quantity><ItemPrice><Component>"
                                  "<Type>Principal</Type><Amount currency=\"EUR\">19.99</Amount></Component></ItemPrice>"
                                  "</Item></OrderReport></Message>")
                       .arg(i + 1)
                       .arg(buyers.at(i));
        xml += QStringLiteral("</AmazonEnvelope>");
        while (xml.size() < 5000)
            xml.insert(xml.indexOf(QStringLiteral("<Message>")), QStringLiteral("\n"));

        road.waiting(QStringLiteral("_GET_ORDERS_DATA_"), QStringLiteral("X1"), xml);

        reports.ReportsAuswerten();

        const QList<T::Statement> inserts = w.sent(QStringLiteral("INSERT INTO ImportAmazon"));
        QCOMPARE(inserts.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QStringList values;
            for (const T::Param &p : inserts.at(i).params) {
                values << p.value.toString();
                if (p.value.typeId() == QMetaType::QString && !p.value.isNull())
                    QVERIFY2(p.declared.startsWith(QLatin1String("nvarchar")), qPrintable(p.declared));
            }
            QVERIFY2(values.contains(buyers.at(i)), qPrintable(values.join(QLatin1Char('|'))));
            QVERIFY(values.contains(QStringLiteral("Kraków ąęł")));
            QVERIFY(values.contains(QStringLiteral("Tasse „Spaß“ ✓")));
            QVERIFY(values.contains(QStringLiteral("I%1").arg(i + 1)));
        }
        const QList<T::Statement> marks = w.sent(QStringLiteral("SET ReportACK"));
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().params.last().value.toString(), QStringLiteral("X1"));
        for (const T::Statement &s : w.server.statements())
            QVERIFY2(!s.kind.startsWith(QLatin1String("sp_cursor")), qPrintable(s.kind + QLatin1Char(' ') + s.sql));
        QVERIFY2(!entries.join(QLatin1Char('\n')).contains(QLatin1String("Fehler bei Auswertung")),
                 qPrintable(entries.join(QLatin1Char('\n'))));

        // SQL Server goes away at the second item of the next report: that report stays unmarked, and the next
        // pass opens a new connection and finishes it.
        w.server.clearStatements();
        road.waiting(QStringLiteral("_GET_ORDERS_DATA_"), QStringLiteral("X2"), xml);
        T::Answer drop;
        drop.drop = true;
        w.server.script({QStringLiteral("INSERT INTO ImportAmazon"), QStringLiteral("I2")}, drop, 1);
        reports.ReportsAuswerten();
        QVERIFY(w.sent(QStringLiteral("SET ReportACK")).isEmpty());
        QVERIFY(entries.last().startsWith(QLatin1String("Fehler bei Auswertung Report X2")));
        reports.ReportsAuswerten();
        QCOMPARE(w.sent(QStringLiteral("SET ReportACK")).size(), 1);
        QCOMPARE(w.server.logins(), 2);
    }

    // SQL Server ends the open transaction by itself on a deadlock, a batch-aborting conversion error and any error
    // in a trigger: then the lines before are gone too, so the report counts nothing as stored, stays unmarked and
    // is evaluated again in a transaction of its own. A plain duplicate key ends only its statement: one line lost.
    void aTransactionTheServerEndsFailsTheWholeReport_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("inTrigger");
        QTest::addColumn<bool>("ends");
        QTest::newRow("deadlock victim") << 1205 << false << true;
        QTest::newRow("conversion error") << 245 << false << true;
        QTest::newRow("duplicate key in a trigger") << 2627 << true << true;
        QTest::newRow("reference in a trigger") << 547 << true << true;
        QTest::newRow("plain duplicate key") << 2627 << false << false;
        QTest::newRow("plain truncation") << 8152 << false << false;
    }
    void aTransactionTheServerEndsFailsTheWholeReport()
    {
        QFETCH(int, number);
        QFETCH(bool, inTrigger);
        QFETCH(bool, ends);
        Road road;
        TdsStandIn &server = road.w.server;
        T::Answer found; // every SKU has its row
        found.respond = [](const T::Statement &st) {
            T::Answer a;
            a.columns = {{QStringLiteral("sku"), T::Type::NVarChar, 40}};
            a.rows = {{st.params.value(0).value.toString()}};
            return a;
        };
        server.script(QStringLiteral("SELECT sku FROM apiAmazonArtikel"), found);
        T::Answer refuse;
        refuse.error = number;
        refuse.message = QStringLiteral("Fehler %1 vom Server").arg(number);
        refuse.inTrigger = inTrigger;
        server.script({QStringLiteral("UPDATE apiAmazonArtikel SET quantity"), QStringLiteral("S3")}, refuse, 1);
        QString text = QStringLiteral("Händler-SKU\tMenge\r\n");
        for (int i = 1; i <= 5; ++i)
            text += QStringLiteral("S%1\t%1\r\n").arg(i);
        road.waiting(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_"), QStringLiteral("L1"), text);

        road.reports.ReportsAuswerten();
        const QString log = road.entries.join(QLatin1Char('\n'));
        const QList<T::Statement> updates = road.w.sent(QStringLiteral("UPDATE apiAmazonArtikel SET quantity"));
        for (const T::Statement &u : updates) // no line ran outside the transaction
            QVERIFY2(u.inTransaction, qPrintable(u.params.value(3).value.toString()));
        if (!ends) {
            QCOMPARE(updates.size(), 5);
            QCOMPARE(log.count(QStringLiteral("übergangen")), 1);
            QCOMPARE(road.w.sent(QStringLiteral("SET ReportACK")).size(), 1);
            QCOMPARE(server.logins(), 1);
            return;
        }
        QCOMPARE(updates.size(), 3); // S1, S2 and the refused S3; nothing after it
        QVERIFY2(!log.contains(QStringLiteral("übergangen")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("Fehler bei Auswertung Report L1")) && log.contains(OdbcConnection::TransactionEndedText.trimmed()),
                 qPrintable(log));
        QVERIFY(road.w.sent(QStringLiteral("SET ReportACK")).isEmpty());

        // the next pass: a clean connection, the report in a transaction of its own, marked once
        server.clearStatements();
        road.reports.ReportsAuswerten();
        const QList<T::Statement> again = road.w.sent(QStringLiteral("UPDATE apiAmazonArtikel SET quantity"));
        QCOMPARE(again.size(), 5);
        for (const T::Statement &u : again)
            QVERIFY(u.inTransaction);
        QVERIFY(!road.w.sent(QStringLiteral("BEGIN TRANSACTION")).isEmpty());
        QCOMPARE(road.w.sent(QStringLiteral("SET ReportACK")).size(), 1);
        QCOMPARE(server.logins(), 2);
        for (const T::Statement &st : server.statements()) // no COMMIT or ROLLBACK the server had to refuse
            QVERIFY(st.kind != QLatin1String("transaction") || st.sql == QLatin1String("BEGIN TRANSACTION") || st.inTransaction);
    }

    // An error inside rows that were read ahead (another statement started) belongs to their result: the other
    // statement runs, the result gives the rows before the error and then the error.
    void anErrorInRowsReadAheadStaysWithItsResult_data()
    {
        QTest::addColumn<bool>("transaction");
        QTest::newRow("autocommit") << false;
        QTest::newRow("in a transaction the error ends") << true;
    }
    void anErrorInRowsReadAheadStaysWithItsResult()
    {
        QFETCH(bool, transaction);
        Wire w;
        T::Answer rows;
        rows.columns = {{QStringLiteral("n"), T::Type::Int}};
        rows.rows = {{1}, {2}, {3}, {4}};
        rows.error = 245;
        rows.message = QStringLiteral("Conversion failed when converting the nvarchar value 'x' to data type int.");
        rows.errorAfterRows = 2;
        w.server.script(QStringLiteral("SELECT n FROM Vorab"), rows);
        SqlConnection &db = w.dm.nerio().sql();
        if (transaction)
            db.begin();
        std::unique_ptr<SqlStatement> first = db.statement();
        first->prepare(QStringLiteral("SELECT n FROM Vorab"));
        first->exec();
        QVERIFY(first->next());
        QCOMPARE(first->value(0).toInt(), 1);
        std::unique_ptr<SqlStatement> second = db.statement();
        second->prepare(QStringLiteral("UPDATE Danach SET x=1"));
        if (transaction) {
            // the server rolled the transaction back: the update must not run as if it were still open
            QVERIFY_THROWS_EXCEPTION(DbError, second->exec());
            QVERIFY(w.sent(QStringLiteral("UPDATE Danach")).isEmpty());
        } else {
            second->exec();
            QCOMPARE(second->rowsAffected(), 1);
        }
        QVERIFY(first->next());
        QCOMPARE(first->value(0).toInt(), 2);
        try {
            first->next();
            QFAIL("the error was lost");
        } catch (const DbError &e) {
            QCOMPARE(e.nativeCode(), 245);
            QCOMPARE(e.rowLevel(), !transaction);
        }
        if (transaction) {
            db.rollback(); // nothing left to roll back: quiet
            QVERIFY(db.isStale());
            w.dm.nerio().sql(); // the next access starts on a clean connection
            QCOMPARE(w.server.logins(), 2);
        }
    }

    // Binary values are read whole in pieces: not one byte lost at the piece borders.
    void longBinaryValuesReadBackWhole()
    {
        Wire w;
        QByteArray blob(200000, '\0');
        for (int i = 0; i < blob.size(); ++i)
            blob[i] = char(i % 251);
        T::Answer a;
        a.columns = {{QStringLiteral("Pdf"), T::Type::VarBinaryMax}};
        a.rows = {{T::Cell(blob)}};
        w.server.script(QStringLiteral("SELECT Pdf"), a);
        std::unique_ptr<SqlStatement> q = w.dm.nerio().sql().statement();
        q->prepare(QStringLiteral("SELECT Pdf FROM Belege"));
        q->exec();
        QVERIFY(q->next());
        const QByteArray read = q->value(0).toByteArray();
        QCOMPARE(read.size(), blob.size());
        QVERIFY(read == blob);
    }

    // DATETIME keeps 1/300 s and rounds: a time sent as 23:59:59.999 would be stored as the next day.
    void aDateTimeStaysOnItsDay()
    {
        Wire w;
        const QDateTime late(QDate(2026, 12, 13), QTime(23, 59, 59, 999));
        w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("R1"),
                       {{QStringLiteral("ReportGeholt"), late}});
        const T::Param p = w.sent(QStringLiteral("UPDATE apiAmazonReportList")).first().params.first();
        const QDateTime sent = p.value.toDateTime();
        QCOMPARE(sent.date(), late.date());
        QCOMPARE(sent.time().second(), 59);
        // what DATETIME makes of it: the nearest 1/300 s, still within the second
        const qint64 ticks = qRound64(sent.time().msecsSinceStartOfDay() * 0.3);
        QVERIFY2(ticks < qint64(24) * 3600 * 300, qPrintable(sent.toString(Qt::ISODateWithMs)));
    }

    // The login carries the values as the seller typed them, a "}" in the password included, and the program's name.
    void theLoginCarriesTheExactCredentialsAndTheProgramsName()
    {
        Wire w(5, QStringLiteral("nerio}user"), QStringLiteral("a}b;c=d{e}"));
        QCOMPARE(w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("R1"),
                                {{QStringLiteral("ReportACK"), 1}}),
                 1);
        QCOMPARE(w.server.loginUsers(), QStringList{QStringLiteral("nerio}user")});
        QCOMPARE(w.server.appNames(), QStringList{QStringLiteral("NerioMarkt")});
        // the session runs with XACT_ABORT OFF whatever the server's default
        const QList<T::Statement> first = w.server.statements();
        QVERIFY(!first.isEmpty());
        QCOMPARE(first.first().sql, QStringLiteral("SET XACT_ABORT OFF"));
    }

    // The widths and types come from the schema the program's names resolve to: a same-named table in another
    // schema (an archive) mixes nothing in. VARCHAR widths count bytes of the column's code page: UTF-8 texts are
    // cut to the bytes, and characters CP1252 lacks are said once.
    void widthsCountAsTheColumnsOwnTypeInTheProgramsSchema()
    {
        Wire w;
        QStringList notices;
        w.dm.setNotice([&notices](const QString &l) { notices << l; });
        T::Answer widths; // the server's catalogue, filtered as the statement asks
        widths.respond = [](const T::Statement &st) {
            const bool filtered = st.sql.contains(QLatin1String("TABLE_SCHEMA IN (SCHEMA_NAME(), N'dbo')"));
            T::Answer a;
            a.columns = {{QStringLiteral("TABLE_NAME"), T::Type::NVarChar, 128}, {QStringLiteral("COLUMN_NAME"), T::Type::NVarChar, 128},
                         {QStringLiteral("CHARACTER_MAXIMUM_LENGTH"), T::Type::Int}, {QStringLiteral("DATA_TYPE"), T::Type::NVarChar, 128},
                         {QStringLiteral("COLLATION_NAME"), T::Type::NVarChar, 128}, {QStringLiteral("CodePage"), T::Type::Int}};
            a.rows = {{QStringLiteral("ImportAmazon"), QStringLiteral("ShipCity"), 10, QStringLiteral("varchar"),
                       QStringLiteral("Latin1_General_100_CI_AS_SC_UTF8"), 65001},
                      {QStringLiteral("ImportAmazon"), QStringLiteral("BuyerName"), 50, QStringLiteral("varchar"),
                       QStringLiteral("Latin1_General_CI_AS"), 1252},
                      {QStringLiteral("ImportAmazon"), QStringLiteral("RecipientName"), 150, QStringLiteral("nvarchar"),
                       QStringLiteral("Latin1_General_CI_AS"), 0}};
            if (!filtered) // archiv.ImportAmazon, narrower
                a.rows << QList<T::Cell>{QStringLiteral("ImportAmazon"), QStringLiteral("RecipientName"), 20,
                                         QStringLiteral("nvarchar"), QStringLiteral("Latin1_General_CI_AS"), 0};
            return a;
        };
        w.server.script(QStringLiteral("INFORMATION_SCHEMA.COLUMNS"), widths);
        w.dm.loadColumnWidths();
        w.dm.updateRow(QStringLiteral("ImportAmazon"), QStringLiteral("OrderItemID"), QStringLiteral("1"),
                       {{QStringLiteral("ShipCity"), QStringLiteral("Kraków ąęł")},
                        {QStringLiteral("BuyerName"), QStringLiteral("Łukasz Wójcik")},
                        {QStringLiteral("RecipientName"), QString(60, QLatin1Char('r'))}});
        const T::Statement update = w.sent(QStringLiteral("UPDATE ImportAmazon")).first();
        QCOMPARE(update.sql, QStringLiteral("UPDATE ImportAmazon SET BuyerName=@P1, RecipientName=@P2, ShipCity=@P3 "
                                            "WHERE OrderItemID=@P4"));
        QCOMPARE(update.params.at(0).value.toString(), QStringLiteral("Łukasz Wójcik"));
        QCOMPARE(update.params.at(1).value.toString().size(), 60); // the archive's 20 mixed nothing in
        QCOMPARE(update.params.at(2).value.toString(), QStringLiteral("Kraków ą")); // 10 bytes in UTF-8
        QVERIFY2(notices.join(QLatin1Char('\n')).contains(QStringLiteral("ImportAmazon.BuyerName: Zeichen, die die Spalte nicht speichern kann")),
                 qPrintable(notices.join(QLatin1Char('\n'))));
        QVERIFY(notices.join(QLatin1Char('\n')).contains(QStringLiteral("ImportAmazon.ShipCity: Text auf Spaltenbreite gekürzt")));
        QVERIFY(!notices.join(QLatin1Char('\n')).contains(QStringLiteral("RecipientName")));
    }

    // The SKU look-up compares the bound value as the column's own type, so the exact match holds on NVARCHAR,
    // VARCHAR and NCHAR columns (DATALENGTH of an NVARCHAR parameter is twice a VARCHAR's); a type it cannot serve
    // exactly is said once.
    void theSkuIsFoundOnEveryColumnType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("collation");
        QTest::addColumn<QString>("value");
        QTest::newRow("nvarchar") << "nvarchar" << 40 << "Latin1_General_CI_AS" << "@P%1";
        QTest::newRow("varchar") << "varchar" << 40 << "Latin1_General_CI_AS"
                                 << "CAST(@P%1 COLLATE Latin1_General_CI_AS AS varchar(8000))";
        QTest::newRow("nchar") << "nchar" << 40 << "Latin1_General_CI_AS" << "CAST(@P%1 AS nchar(40))";
        QTest::newRow("char") << "char" << 40 << "German_PhoneBook_CI_AS"
                              << "CAST(@P%1 COLLATE German_PhoneBook_CI_AS AS char(40))";
        QTest::newRow("ntext") << "ntext" << 1073741823 << "Latin1_General_CI_AS" << "@P%1";
    }
    void theSkuIsFoundOnEveryColumnType()
    {
        QFETCH(QString, type);
        QFETCH(int, width);
        QFETCH(QString, collation);
        QFETCH(QString, value);
        Road road;
        QStringList notices;
        road.w.dm.setNotice([&notices](const QString &l) { notices << l; });
        T::Answer widths;
        widths.columns = {{QStringLiteral("TABLE_NAME"), T::Type::NVarChar, 128}, {QStringLiteral("COLUMN_NAME"), T::Type::NVarChar, 128},
                          {QStringLiteral("CHARACTER_MAXIMUM_LENGTH"), T::Type::Int}, {QStringLiteral("DATA_TYPE"), T::Type::NVarChar, 128},
                          {QStringLiteral("COLLATION_NAME"), T::Type::NVarChar, 128}, {QStringLiteral("CodePage"), T::Type::Int}};
        widths.rows = {{QStringLiteral("apiAmazonArtikel"), QStringLiteral("sku"), width, type, collation, 1252}};
        road.w.server.script(QStringLiteral("INFORMATION_SCHEMA.COLUMNS"), widths);
        road.w.dm.loadColumnWidths();
        QCOMPARE(notices.size(), type == QLatin1String("ntext") ? 1 : 0);
        T::Answer found;
        found.columns = {{QStringLiteral("sku"), T::Type::NVarChar, 40}};
        found.rows = {{QStringLiteral("Ab 1")}};
        road.w.server.script({QStringLiteral("SELECT sku FROM apiAmazonArtikel"), QStringLiteral("Ab 1")}, found);
        road.waiting(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_"), QStringLiteral("L1"),
                     QStringLiteral("Händler-SKU\tMenge\r\nAb 1\t7\r\n"));
        road.reports.ReportsAuswerten();
        auto exact = [&value](int first) {
            return QStringLiteral("sku=%1 AND sku=%2 COLLATE Latin1_General_BIN2 AND DATALENGTH(sku)=DATALENGTH(%3)")
                .arg(value.arg(first), value.arg(first + 1), value.arg(first + 2));
        };
        const QList<T::Statement> finds = road.w.sent(QStringLiteral("SELECT sku FROM apiAmazonArtikel"));
        QCOMPARE(finds.size(), 1);
        QCOMPARE(finds.first().sql, QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE ") + exact(1));
        const QList<T::Statement> updates = road.w.sent(QStringLiteral("UPDATE apiAmazonArtikel SET quantity"));
        QCOMPARE(updates.size(), 1);
        QVERIFY2(updates.first().sql.endsWith(QStringLiteral(" WHERE ") + exact(3)), qPrintable(updates.first().sql));
        QCOMPARE(road.w.sent(QStringLiteral("SET ReportACK")).size(), 1);
    }

    // A listings report on SQL Server commits every 100 lines: row locks the suite's users wait for are held briefly,
    // and every line is inside a transaction (the hundredth once ran after its batch's commit, on its own).
    void listingsCommitInShortTransactions()
    {
        Road road;
        T::Answer found;
        found.respond = [](const T::Statement &st) {
            T::Answer a;
            a.columns = {{QStringLiteral("sku"), T::Type::NVarChar, 40}};
            a.rows = {{st.params.value(0).value.toString()}};
            return a;
        };
        road.w.server.script(QStringLiteral("SELECT sku FROM apiAmazonArtikel"), found);
        QString text = QStringLiteral("Händler-SKU\tMenge\r\n");
        for (int i = 1; i <= 250; ++i)
            text += QStringLiteral("S%1\t%1\r\n").arg(i);
        road.waiting(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_"), QStringLiteral("L1"), text);
        road.reports.ReportsAuswerten();
        int lines = 0, most = 0;
        for (const T::Statement &st : road.w.server.statements()) {
            if (st.sql.startsWith(QLatin1String("UPDATE apiAmazonArtikel SET quantity"))) {
                QVERIFY(st.inTransaction);
                most = qMax(most, ++lines);
            } else if (st.sql == QLatin1String("COMMIT")) {
                lines = 0;
            }
        }
        QCOMPARE(most, 100);
        QCOMPARE(road.w.sent(QStringLiteral("UPDATE apiAmazonArtikel SET quantity")).size(), 250);
        QCOMPARE(road.w.sent(QStringLiteral("SET ReportACK")).size(), 1);
    }

    // FreeTDS 1.3 has no strict encryption: the connection asks for "require" and the log book says so once.
    void strictEncryptionOnFreeTdsIsSaidOnce()
    {
        Wire w;
        QStringList notices;
        NerioConnection c;
        c.setNotice([&notices](const QString &l) { notices << l; });
        c.setEncryption({QStringLiteral("strict"), false});
        c.setConnectTimeoutSecs(5);
        c.configure({w.server.server(), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"), QStringLiteral("SQLOLEDB")},
                    w.dir.path(), QStringLiteral("FreeTDS"));
        QString why;
        c.open(&why); // the stand-in offers no encryption: FreeTDS with "require" gives up, never with a configuration error
        c.close();
        c.open(&why);
        QCOMPARE(notices, QStringList{NerioConnection::StrictOnFreeTdsText});
        QVERIFY2(!why.contains(QLatin1String("configuration"), Qt::CaseInsensitive), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TstSqlServerWire)
#include "tst_sqlserverwire.moc"
