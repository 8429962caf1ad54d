// nerio-suite-sim PROGRAMFOLDER [--database FILE] [--interval S] [--delivery-delay S] [--invoice-delay S]
//                 [--speed F] [--once]
// Plays the Nerio suite on the embedded Nerio database of a program folder (default NerioDemo.db): suite
// orders for new Amazon orders, delivery notes with carrier and parcel numbers, invoices with their PDFs in
// BelegePDF/<invoice letter>/. --speed runs its clock F times faster than the wall clock.
#include "SuiteSimulator.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSqlError>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {
volatile std::sig_atomic_t g_stop = 0;
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // it only draws PDFs
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("program folder"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("database file"), QStringLiteral("file"));
    const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("seconds between rounds"), QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption delivery(QStringLiteral("delivery-delay"), QStringLiteral("order to delivery note"), QStringLiteral("s"), QStringLiteral("120"));
    const QCommandLineOption invoiceDelay(QStringLiteral("invoice-delay"), QStringLiteral("shipping to invoice"), QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("clock speed factor"), QStringLiteral("f"), QStringLiteral("1"));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("one round, then end"));
    parser.addOptions({database, interval, delivery, invoiceDelay, speed, once});
    parser.addHelpOption();
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QString folder = QDir(parser.positionalArguments().first()).absolutePath();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("suite"));
    db.setDatabaseName(parser.isSet(database) ? parser.value(database) : folder + QStringLiteral("/NerioDemo.db"));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        std::fprintf(stderr, "nerio-suite-sim: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    SuiteSimulator::Options options;
    options.deliveryDelaySecs = parser.value(delivery).toLongLong();
    options.invoiceDelaySecs = parser.value(invoiceDelay).toLongLong();
    const double factor = qMax(parser.value(speed).toDouble(), 0.001);
    const QDateTime started = QDateTime::currentDateTime();
    QElapsedTimer elapsed;
    elapsed.start();

    try {
        SuiteSimulator sim(db, folder + QStringLiteral("/BelegePDF/"), options);
        auto round = [&] {
            const QDateTime now = started.addMSecs(qint64(elapsed.elapsed() * factor));
            try {
                const SuiteSimulator::Done d = sim.step(now);
                for (const QString &n : d.orders)
                    std::printf("%s Auftrag %s\n", qPrintable(now.toString(Qt::ISODate)), qPrintable(n));
                for (const QString &n : d.deliveryNotes)
                    std::printf("%s Lieferschein %s\n", qPrintable(now.toString(Qt::ISODate)), qPrintable(n));
                for (const QString &n : d.invoices)
                    std::printf("%s Rechnung %s\n", qPrintable(now.toString(Qt::ISODate)), qPrintable(n));
                std::fflush(stdout);
                return true;
            } catch (const std::exception &e) {
                // The database may be busy or gone for a moment: the next round tries again.
                std::fprintf(stderr, "nerio-suite-sim: %s\n", e.what());
                return false;
            }
        };
        if (parser.isSet(once))
            return round() ? 0 : 1;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &app, round);
        timer.start(int(qMax(1.0, parser.value(interval).toDouble() * 1000 / factor)));
        round();
        // The handler only sets a flag (all a signal handler may safely do); the event loop looks at it.
        std::signal(SIGTERM, [](int) { g_stop = 1; });
        std::signal(SIGINT, [](int) { g_stop = 1; });
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, &app, [] {
            if (g_stop)
                QCoreApplication::quit();
        });
        stopCheck.start(100);
        return app.exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nerio-suite-sim: %s\n", e.what());
        return 1;
    }
}
