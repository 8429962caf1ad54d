// Busy-day harness: a day with many more merchant orders (the demo shop's scenario), shipped and invoiced by the
// suite stand-in as soon as they arrive, and a catalogue of many listings. The program runs as main() wires it, on
// a simulated clock the sandbox follows (its quotas on), one tick a simulated minute. Printed:
//   - orders: the minute the last of them was imported; the last confirmation and the last invoice upload after
//     it; Amazon's floor for the invoices from the same feed quota (15, then one every 120 s), each invoice sent
//     the moment the suite wrote it and no feed spent on confirmations; the ratio to it;
//   - prices: the hours until every listing was asked once, against the floor of Amazon's usage plan
//     (getListingOffersBatch and GetLowestOfferListingsForSKU: 20 SKUs every two seconds).
//   build/bin/bench_busyday [orders=300] [listings=100000]      NERIO_API=SPAPI for the SP-API gateway
#include "SimulatedShop.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int FeedBurst = 15;
constexpr int FeedRestoreSecs = 120;
constexpr double PriceRequestsPerSecond = 0.5;
constexpr int SkusPerPriceRequest = 20;

qint64 scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
}

bool addListings(const QString &database, int n)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("listings"));
        db.setDatabaseName(database);
        if (db.open() && db.transaction()) {
            QSqlQuery q(db);
            ok = q.prepare(QStringLiteral("INSERT INTO apiAmazonArtikel (sku, add_delete) VALUES (?, 'a')"));
            for (int i = 0; ok && i < n; ++i) {
                q.addBindValue(QStringLiteral("BUSY-%1").arg(i, 6, 10, QLatin1Char('0')));
                ok = q.exec();
            }
            ok = db.commit() && ok;
            if (!ok)
                std::fprintf(stderr, "listings: %s\n", qPrintable(q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("listings"));
    return ok;
}

// Amazon's quota alone: each invoice goes the moment it exists and a feed is left (full at the first).
QDateTime invoiceFloor(QList<QDateTime> available)
{
    std::sort(available.begin(), available.end());
    double tokens = FeedBurst;
    QDateTime last, sent;
    for (const QDateTime &a : available) {
        QDateTime t = last.isValid() && last > a ? last : a;
        if (last.isValid())
            tokens = std::min<double>(FeedBurst, tokens + last.msecsTo(t) / (1000.0 * FeedRestoreSecs));
        if (tokens < 1.0) {
            t = t.addMSecs(qint64((1.0 - tokens) * FeedRestoreSecs * 1000.0));
            tokens = 1.0;
        }
        tokens -= 1.0;
        last = sent = t;
    }
    return sent;
}

QString span(const QDateTime &from, const QDateTime &to)
{
    if (!from.isValid() || !to.isValid())
        return QStringLiteral("never");
    const qint64 m = from.secsTo(to) / 60;
    return QStringLiteral("%1 h %2 min").arg(m / 60).arg(m % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the suite stand-in draws its invoice PDFs
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    const int orders = args.size() > 1 ? args.value(1).toInt() : 300;
    const int listings = args.size() > 2 ? args.value(2).toInt() : 100000;
    const bool spapi = qEnvironmentVariable("NERIO_API") == QLatin1String("SPAPI");

    QTemporaryDir work;
    if (qEnvironmentVariableIsSet("NERIO_KEEP")) { // the shop's folder and the sandbox's requests stay for a look
        work.setAutoRemove(false);
        std::printf("work folder: %s\n", qPrintable(work.path()));
    }
    const QString scenario = work.filePath(QStringLiteral("scenario"));
    QProcess make;
    make.start(QStringLiteral("python3"), {QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/make_demo.py"),
                                           QStringLiteral("--extra-orders"), QString::number(orders), QStringLiteral("--out"), scenario});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        std::printf("could not measure: the scenario could not be written (%s)\n", make.readAllStandardError().constData());
        return 1;
    }
    SandboxProcess sandbox(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), scenario, work.filePath(QStringLiteral("received")));
    if (!sandbox.started()) {
        std::printf("could not measure: the sandbox did not start\n");
        return 1;
    }
    sandbox.control(QStringLiteral("throttling?on=1"));
    const QString home = work.filePath(QStringLiteral("shop"));
    const QString key = prepareShopHome(home, sandbox);
    if (listings > 0 && !addListings(home + QStringLiteral("/NerioDemo.db"), listings)) {
        std::printf("could not measure: the listings could not be stored\n");
        return 1;
    }

    const QDateTime start(QDate::currentDate(), QTime(0, 10));
    const QDateTime end = start.addSecs(48 * 3600);
    QDateTime imported, lastConfirmed, lastUploaded, allPriced;
    QList<QDateTime> invoicesWritten;
    qint64 busyItems = 0;
    {
        SimulatedShop shop(home, key, sandbox.endpoint(), sandbox.caFile(), start);
        QSqlDatabase db = shop.suiteDatabase();
        const QString busy = QStringLiteral("FROM ImportAmazon WHERE OrderID LIKE '302-2%'");
        int minute = 0;
        while (shop.clock().now() < end) {
            const SuiteSimulator::Done done = shop.minute();
            const QDateTime now = shop.clock().now();
            for (int i = 0; i < done.invoices.size(); ++i)
                invoicesWritten << now;
            if (!imported.isValid() && scalar(db, QStringLiteral("SELECT count(DISTINCT OrderID) ") + busy) >= orders) {
                imported = now;
                busyItems = scalar(db, QStringLiteral("SELECT count(*) ") + busy);
            }
            if (imported.isValid() && !lastConfirmed.isValid()
                && scalar(db, QStringLiteral("SELECT count(*) ") + busy + QStringLiteral(" AND ShipmentSended IS NOT NULL")) >= busyItems)
                lastConfirmed = now;
            if (imported.isValid() && !lastUploaded.isValid()
                && scalar(db, QStringLiteral("SELECT count(DISTINCT OrderID) ") + busy + QStringLiteral(" AND RechnungGesendet IS NOT NULL"))
                       >= orders)
                lastUploaded = now;
            if (listings > 0 && !allPriced.isValid() && ++minute % 10 == 0
                && scalar(db, QStringLiteral("SELECT count(*) FROM apiAmazonArtikel WHERE sku LIKE 'BUSY-%' AND lowestprice_date IS NULL")) == 0)
                allPriced = now;
            if (lastUploaded.isValid() && lastConfirmed.isValid() && (listings == 0 || allPriced.isValid()))
                break;
        }
    }
    sandbox.terminate();

    std::printf("gateway=%s orders=%d items=%lld listings=%d simulated_from=%s\n", spapi ? "SP-API" : "MWS", orders,
                static_cast<long long>(busyItems), listings, qPrintable(start.toString(Qt::ISODate)));
    if (!imported.isValid()) {
        std::printf("could not measure: the orders were never imported\n");
        return 1;
    }
    // every invoice the suite wrote (the shop's few others too: they draw from the same quota)
    const QList<QDateTime> &busyInvoices = invoicesWritten;
    const QDateTime floor = invoiceFloor(busyInvoices);
    std::printf("imported=%s last_confirmation_after=%s last_invoice_after=%s\n", qPrintable(imported.toString(QStringLiteral("HH:mm"))),
                qPrintable(span(imported, lastConfirmed)), qPrintable(span(imported, lastUploaded)));
    if (!lastUploaded.isValid() || busyInvoices.size() < orders) {
        std::printf("invoices: could not measure (%lld of %d written, last upload %s)\n", static_cast<long long>(busyInvoices.size()), orders,
                    lastUploaded.isValid() ? "seen" : "never seen");
    } else {
        const double ratio = double(imported.secsTo(lastUploaded)) / double(qMax<qint64>(1, imported.secsTo(floor)));
        std::printf("invoices: floor (Amazon's feed quota alone, %d then one per %d s) %s after import; ratio %.3f (goal <= 1.05)\n",
                    FeedBurst, FeedRestoreSecs, qPrintable(span(imported, floor)), ratio);
    }
    if (listings > 0) {
        const double floorHours = listings / double(SkusPerPriceRequest) / PriceRequestsPerSecond / 3600.0;
        if (!allPriced.isValid()) {
            std::printf("prices: could not measure (not every listing asked within %s)\n", qPrintable(span(start, end)));
        } else {
            const double hours = start.secsTo(allPriced) / 3600.0;
            std::printf("prices: every one of %d listings asked within %.1f h (goal <= 24 h); floor (the usage plan alone) %.1f h; ratio %.2f\n",
                        listings, hours, floorHours, hours / floorHours);
        }
    }
    return 0;
}
