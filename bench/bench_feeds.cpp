// Feed tail benchmark: the four feed passes of one tick over 200,000 ImportAmazon rows (150,000 confirmed
// and invoiced, 20,000 waiting for an invoice number, 30,000 not yet in the suite) with nothing to send:
// milliseconds per tail and rows written. Floor, measured in the same run on the same file: the tail's
// selections and the rows its two update statements look at, as plain SQLite statements.
//   build/bin/bench_feeds [rows]
#include "feeds/Feeds.h"
#include "mws/MwsClient.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "shell/BusyGate.h"
#include "files/TGF.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/SqlDialect.h"
#include "storage/TDM2.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace {
// Lays the rows out in three blocks by index: confirmed ones with order, delivery note and
// invoice, then waiting ones with an order alone, then rows that the suite's tables know nothing
// about. Each block is built so that the tail finds nothing to send, and a change to its empty
// columns can turn it into work. One transaction spans all the inserts, which spares a commit for
// each row.
void fill(QSqlDatabase db, int rows, const QDateTime &now)
{
    // Whole-number division leaves the remainder to the last block: 10 rows give 7 confirmed, 1
    // waiting and 2 outside the suite.
    const int confirmed = rows * 3 / 4, waiting = rows / 10;
    db.transaction();
    QSqlQuery item(db), order(db), note(db), invoice(db);
    item.prepare(QStringLiteral("INSERT INTO ImportAmazon (ID, OrderID, OrderItemID, OrderStatus, BuyerEmail, ErstelltDatum, "
                                "ReferenzAuftrag, ReferenzLieferschein, Lieferversand, Paketdienst, Paketnummer, ShipmentSended, "
                                "ReferenzRechnung, RechnungGesendet, RechnungFeedID, RechnungFeedResult) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    order.prepare(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES (?, ?)"));
    note.prepare(QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES (?, ?, ?, ?)"));
    invoice.prepare(QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES (?, ?)"));
    const QString shipped = SqlDialect::dateTimeText(now.addDays(-3));
    // A typed null that is stored as SQL NULL. The selections test with IS NULL, which an empty
    // string would not meet.
    const QVariant none(QMetaType::fromType<QString>());
    for (int i = 0; i < rows; ++i) {
        const bool done = i < confirmed, inSuite = i < confirmed + waiting;
        const QString n = QString::number(i);
        const QString auftrag = QStringLiteral("A") + n, lieferschein = QStringLiteral("L") + n, rechnung = QStringLiteral("R") + n;
        // The sixteen values follow the column order of the INSERT, as they are bound by position.
        // The dates reach back 399 days at most, so all rows lie inside the 455 days that floorMs
        // looks at. Confirmed rows have their sent dates and feed result filled, which keeps them
        // out of the selections for open work.
        const QVariantList v{QUuid::createUuid().toString(), QString(QStringLiteral("302-") + n), QString(QStringLiteral("I") + n),
                             done ? QStringLiteral("Shipped") : QStringLiteral("Unshipped"), QStringLiteral("k@marketplace.amazon.de"),
                             SqlDialect::dateTimeText(now.addDays(-(i % 400))), inSuite ? QVariant(auftrag) : none,
                             done ? QVariant(lieferschein) : none, done ? QVariant(shipped) : none,
                             done ? QVariant(QStringLiteral("DHL")) : none, done ? QVariant(QString(QStringLiteral("JJD") + n)) : none,
                             done ? QVariant(shipped) : none, done ? QVariant(rechnung) : none, done ? QVariant(shipped) : none,
                             done ? QVariant(QString(QStringLiteral("5000") + n)) : none, done ? QVariant(QStringLiteral("11")) : none};
        for (int k = 0; k < v.size(); ++k)
            item.bindValue(k, v.at(k));
        item.exec();
        // Rows of the last block end here, with no order to be joined to.
        if (!inSuite)
            continue;
        order.bindValue(0, auftrag);
        order.bindValue(1, done ? QVariant(lieferschein) : none);
        order.exec();
        // A waiting row has its order but neither note nor invoice, so the search for its invoice
        // number looks and finds none.
        if (!done)
            continue;
        note.bindValue(0, lieferschein);
        note.bindValue(1, shipped);
        note.bindValue(2, QStringLiteral("DHL"));
        note.bindValue(3, QString(QStringLiteral("JJD") + n));
        note.exec();
        invoice.bindValue(0, rechnung);
        invoice.bindValue(1, auftrag);
        invoice.exec();
    }
    db.commit();
}

// The tail's selections and the rows its update statements look at, straight on the file.
qint64 floorMs(QSqlDatabase db, const QDateTime &now)
{
    const QString since = SqlDialect::dateTimeText(now.addDays(-455));
    // On the default 200,000 rows the first join counts the 20,000 waiting rows and the second the
    // 150,000 confirmed ones; the other four return no rows, so their cost is the search alone.
    const QStringList statements{
        QStringLiteral("SELECT count(*) FROM ImportAmazon i, Auftrag a WHERE i.ReferenzAuftrag=a.Nummerkomplett AND i.ReferenzLieferschein IS NULL"),
        QStringLiteral("SELECT count(*) FROM ImportAmazon i, Lieferschein l WHERE i.ReferenzLieferschein=l.Nummerkomplett"),
        QStringLiteral("SELECT * FROM ImportAmazon WHERE orderstatus<>'Shipped' AND Orderstatus<>'Cancelled' AND Paketnummer is not null "
                       "AND ReferenzLieferschein is not null AND BuyerEmail is not null AND Paketdienst is not null AND ShipmentSended IS NULL "
                       "AND Lieferversand is not null LIMIT 9"),
        QStringLiteral("SELECT i.ID, r.Nummerkomplett FROM ImportAmazon i JOIN Rechnung r ON r.ReferenzAuftragbest=i.ReferenzAuftrag WHERE "
                       "i.ReferenzAuftrag IS NOT NULL AND i.ReferenzRechnung IS NULL AND i.ErstelltDatum>'%1'").arg(since),
        QStringLiteral("SELECT ID, OrderID FROM ImportAmazon WHERE ReferenzRechnung IS NOT NULL AND RechnungGesendet IS NULL "
                       "ORDER BY ErstelltDatum DESC LIMIT 100"),
        QStringLiteral("SELECT ID, RechnungFeedID FROM ImportAmazon WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL "
                       "ORDER BY RechnungGesendet LIMIT 50")};
    QElapsedTimer t;
    t.start();
    for (const QString &sql : statements) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.exec(sql);
        // SQLite works out rows as they are fetched, so the empty loop is needed to make each
        // statement do its full work. Forward-only reading keeps Qt from storing the rows on the
        // way.
        while (q.next()) {
        }
    }
    return t.elapsed();
}

// SQLite counts the rows changed through this connection since it was opened, so it has to be the
// connection the feeds write on. An update that sets a value to what it already was counts as
// well. Only the difference of two readings means anything here.
qint64 totalChanges(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT total_changes()"));
    return q.next() ? q.value(0).toLongLong() : -1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0 rows.
    const int rows = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 200000;
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log(clock, dir.path() + QStringLiteral("/log/"));
    log.setRunPendingEvents(false);
    TDM2 dm(dir.path() + QStringLiteral("/k.key"), &clock);
    const QString temp = dir.path() + QStringLiteral("/temp/");
    QDir().mkpath(temp);
    CoreContext core(clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), temp);
    BusyGate gate;
    const std::unique_ptr<Subsystems> parts = Subsystems::build(core, gate); // as the program wires them
    Feeds &feeds = parts->feeds;
    const QString invoices = dir.path() + QStringLiteral("/BelegePDF/R/");
    // The function holds a reference to the string, so invoices must stay in scope while the
    // passes run.
    feeds.setInvoiceFolder([&invoices] { return invoices; });
    // Comes before fill, which inserts into tables that have to exist by then, and before the
    // connection is fetched.
    EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("nerio.db"));
    QSqlDatabase db = dm.nerio().database();
    fill(db, rows, clock.now());

    // One tick's four passes, called directly and without a timer between them. Invoice numbers
    // are fetched before the invoice feed, so a number found in a tick could go out in the same
    // tick.
    auto tail = [&] {
        feeds.HoleFeedResults();
        feeds.CreateFulfillmentFeed();
        feeds.Rechnungsnummernholen();
        feeds.Rechnungsfeed();
    };
    tail(); // first use: statements prepared, pages cached
    // The floor gets its warm-up too, so neither side is measured on a cold cache.
    floorMs(db, clock.now());
    const int runs = 5;
    // Read after the warm-up, so rows written by the first tail do not count.
    const qint64 before = totalChanges(db);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i)
        tail();
    // The timer knows whole milliseconds only; five runs in 61 ms give 12.2 ms for one.
    const double tailMs = double(t.elapsed()) / runs;
    // Taken before the floor runs and divided by nothing: it is the sum over all five tails, and a
    // single row written in one of them shows.
    const qint64 written = totalChanges(db) - before;
    qint64 floor = 0;
    for (int i = 0; i < runs; ++i)
        floor += floorMs(db, clock.now());
    // Each floor run is cut to whole milliseconds before it is added, so on few rows the average
    // can come out as 0 and the ratio then has no meaning.
    const double floorAvg = double(floor) / runs;
    std::printf("rows %d; floor (the tail's selections as plain SQLite statements): %.1f ms\n", rows, floorAvg);
    std::printf("feed tail with nothing to send: %.1f ms, ratio %.2f to the floor (goal <= 3); rows written %lld (goal 0)\n", tailMs,
                tailMs / floorAvg, static_cast<long long>(written));
    // Only written rows make the exit status 1; a slow tail shows in the printed ratio but does
    // not fail the run.
    return written == 0 ? 0 : 1;
}
