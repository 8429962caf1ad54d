// Kill-and-restart harness: the program (configuration run, then one tick per simulated minute, as fast as the
// machine allows) and the suite stand-in in one child process against the MWS sandbox and an embedded Nerio
// database; the child is killed with SIGKILL at random moments and started again until the simulated day is
// over. A run without kills on a second sandbox is the reference. Printed: kills, runs, order items,
// duplicates, losses, uploads per invoice, confirmations per item, plain answers left in temp/.
//   build/bin/bench_restarts [kills] [seed] [scenario]   (default 40 kills, seed from the clock, the demo scenario;
//   a busy day: tools/mws-sandbox/scenarios/make_demo.py --extra-orders 40 --out /tmp/busy)
#include "ReceivedFeeds.h"
#include "SimulatedShop.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {
const QString kFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// The child: the program as main() wires it, on a simulated clock that goes on where the last run stopped.
int child(const QString &home, const QString &keyFile, const QString &endpoint, const QString &ca, const QDateTime &end)
{
    QFile stamp(home + QStringLiteral("/simclock"));
    const QDateTime now = stamp.open(QIODevice::ReadOnly) ? QDateTime::fromString(QString::fromLatin1(stamp.readAll()), kFormat) : QDateTime();
    stamp.close();
    if (!now.isValid())
        return 3;
    SimulatedShop shop(home, keyFile, endpoint, ca, now);
    while (shop.clock().now() < end) {
        shop.minute();
        QSaveFile next(stamp.fileName());
        if (next.open(QIODevice::WriteOnly)) {
            next.write(shop.clock().now().toString(kFormat).toLatin1());
            next.commit();
        }
    }
    return 0;
}

struct Outcome
{
    QMap<QString, int> items;        // OrderItemID -> rows
    QMap<QString, int> uploads;      // invoice number -> uploads received by the sandbox
    QMap<QString, int> confirmations; // AmazonOrderItemCode -> fulfillment feeds naming it
    QStringList invoices;            // Rechnung rows
    QStringList unsent;              // invoices without RechnungGesendet
    QStringList plainAnswers;        // files in temp/ that are neither encrypted copies nor own feeds
};

Outcome collect(const QString &home, const QString &received)
{
    Outcome o;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("collect"));
        db.setDatabaseName(home + QStringLiteral("/NerioDemo.db"));
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT OrderItemID, count(*) FROM ImportAmazon GROUP BY OrderItemID"));
        while (q.next())
            o.items.insert(q.value(0).toString(), q.value(1).toInt());
        q.exec(QStringLiteral("SELECT Nummerkomplett FROM Rechnung ORDER BY 1"));
        while (q.next())
            o.invoices << q.value(0).toString();
        q.exec(QStringLiteral("SELECT DISTINCT ReferenzRechnung FROM ImportAmazon WHERE ReferenzRechnung IS NOT NULL AND "
                              "RechnungGesendet IS NULL"));
        while (q.next())
            o.unsent << q.value(0).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("collect"));
    const ReceivedFeeds feeds = ReceivedFeeds::read(received);
    o.uploads = feeds.uploads;
    o.confirmations = feeds.confirmations;
    const QStringList own{QStringLiteral("shipmentfeed.xml"), QStringLiteral("Bestandsfeed.xml")};
    for (const QFileInfo &fi : QDir(home + QStringLiteral("/temp")).entryInfoList(QDir::Files))
        if (!fi.fileName().endsWith(QLatin1String(".enc")) && !own.contains(fi.fileName()))
            o.plainAnswers << fi.fileName();
    return o;
}

struct Run
{
    int runs = 0, kills = 0;
};

Run drive(const QString &home, const QString &key, const SandboxProcess &sandbox, const QDateTime &start, const QDateTime &end,
          int kills, QRandomGenerator &random)
{
    QFile stamp(home + QStringLiteral("/simclock"));
    stamp.open(QIODevice::WriteOnly);
    stamp.write(start.toString(kFormat).toLatin1());
    stamp.close();
    Run r;
    for (;;) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(home + QStringLiteral("-child.err"), QIODevice::Append);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), home, key, sandbox.endpoint(), sandbox.caFile(), end.toString(kFormat)});
        p.waitForStarted();
        ++r.runs;
        if (r.kills < kills) {
            const int wait = 50 + int(random.bounded(950));
            if (!p.waitForFinished(wait)) {
                p.kill(); // SIGKILL
                p.waitForFinished();
                ++r.kills;
                continue;
            }
        } else {
            p.waitForFinished(-1);
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return r;
        std::fprintf(stderr, "child ended with %d (see %s-child.err)\n", p.exitCode(), qPrintable(home));
        if (r.runs > kills + 20)
            return r;
    }
}

template<typename Map> int above(const Map &m, int n)
{
    int c = 0;
    for (auto v : m)
        c += v > n ? 1 : 0;
    return c;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the suite stand-in draws its invoice PDFs
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return child(args.value(2), args.value(3), args.value(4), args.value(5), QDateTime::fromString(args.value(6), kFormat));

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int kills = args.size() > 1 ? args.value(1).toInt() : 40;
    const quint32 seed = args.size() > 2 ? args.value(2).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator random(seed);
    QTemporaryDir work;
    const QString scenario = args.size() > 3 ? args.value(3) : QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo");
    // One simulated day and two hours: orders, shipments, invoices and, an hour after each upload, its result.
    const QDateTime start(QDate::currentDate(), QTime(0, 10));
    const QDateTime end = start.addSecs(26 * 3600);

    Outcome reference, killed;
    Run run;
    {
        SandboxProcess sandbox(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), scenario, work.filePath(QStringLiteral("ref-received")));
        const QString home = work.filePath(QStringLiteral("reference"));
        const QString key = prepareShopHome(home, sandbox);
        drive(home, key, sandbox, start, end, 0, random);
        reference = collect(home, work.filePath(QStringLiteral("ref-received")));
        sandbox.terminate();
    }
    {
        SandboxProcess sandbox(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), scenario, work.filePath(QStringLiteral("received")));
        const QString home = work.filePath(QStringLiteral("killed"));
        const QString key = prepareShopHome(home, sandbox);
        run = drive(home, key, sandbox, start, end, kills, random);
        killed = collect(home, work.filePath(QStringLiteral("received")));
        sandbox.terminate();
    }

    int lost = 0;
    for (auto it = reference.items.cbegin(); it != reference.items.cend(); ++it)
        lost += killed.items.contains(it.key()) ? 0 : 1;
    int unknown = 0;
    for (auto it = killed.items.cbegin(); it != killed.items.cend(); ++it)
        unknown += reference.items.contains(it.key()) ? 0 : 1;
    int invoicesNeverUploaded = 0;
    for (const QString &inv : killed.invoices)
        invoicesNeverUploaded += killed.uploads.value(inv) == 0 ? 1 : 0;
    int itemsNeverConfirmed = 0;
    for (auto it = reference.confirmations.cbegin(); it != reference.confirmations.cend(); ++it)
        itemsNeverConfirmed += killed.confirmations.value(it.key()) == 0 ? 1 : 0;

    std::printf("seed=%u simulated=%s..%s\n", seed, qPrintable(start.toString(kFormat)), qPrintable(end.toString(kFormat)));
    std::printf("runs=%d kills=%d\n", run.runs, run.kills);
    std::printf("order_items reference=%lld after_kills=%lld duplicates=%d losses=%d unexpected=%d\n",
                static_cast<long long>(reference.items.size()), static_cast<long long>(killed.items.size()), above(killed.items, 1), lost,
                unknown);
    std::printf("invoices reference=%lld after_kills=%lld never_uploaded=%d uploaded_more_than_once=%d unsent_rows=%lld\n",
                static_cast<long long>(reference.invoices.size()), static_cast<long long>(killed.invoices.size()), invoicesNeverUploaded,
                above(killed.uploads, 1), static_cast<long long>(killed.unsent.size()));
    std::printf("confirmed_items reference=%lld after_kills=%lld never_confirmed=%d confirmed_more_than_once=%d\n",
                static_cast<long long>(reference.confirmations.size()), static_cast<long long>(killed.confirmations.size()),
                itemsNeverConfirmed, above(killed.confirmations, 1));
    std::printf("plain_answers_in_temp=%lld %s\n", static_cast<long long>(killed.plainAnswers.size()),
                qPrintable(killed.plainAnswers.join(QLatin1Char(' '))));
    // every kind of double it can see counts, in the reference run as well: a run without kills that sends
    // something twice is as wrong as one with them
    std::printf("reference_doubles items=%d uploads=%d confirmations=%d\n", above(reference.items, 1), above(reference.uploads, 1),
                above(reference.confirmations, 1));
    const bool ok = lost == 0 && above(killed.items, 1) == 0 && unknown == 0 && invoicesNeverUploaded == 0 && itemsNeverConfirmed == 0
                    && above(killed.uploads, 1) == 0 && above(killed.confirmations, 1) == 0 && above(reference.items, 1) == 0
                    && above(reference.uploads, 1) == 0 && above(reference.confirmations, 1) == 0 && killed.plainAnswers.isEmpty()
                    && killed.invoices.size() == reference.invoices.size();
    std::printf("%s\n", ok ? "OK: nothing lost, nothing twice" : "FAILED");
    return ok ? 0 : 1;
}
