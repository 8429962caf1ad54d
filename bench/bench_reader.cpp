// Reader benchmark: generates a tab-separated report of each type (default 200 MB of text) and reads it
// with the report reader. Reports MB/s and peak memory.
//   build/bin/bench_reader [megabytes] [type]
#include "BenchUtil.h"
#include "reports/ReportTypes.h"
#include "ReportGenerator.h"

#include "formats/FlatFileReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QStringList types{QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_"), QStringLiteral("_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_"),
                      QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"),
                      QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_"), QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_")};
    if (argc > 2)
        types = {QString::fromLocal8Bit(argv[2])};
    std::printf("%-46s %8s %10s %10s %12s\n", "type", "MB", "records", "MB/s", "peak_kb");
    for (const QString &type : types) {
        // The text is held as the database hands it over: a QString of the whole report (UTF-16).
        const QString text = ReportGenerator::generate(type, mb * 1024 * 1024);
        const double megabytes = double(text.size()) / (1024.0 * 1024.0);
        qint64 records = 0;
        QElapsedTimer t;
        t.start();
        FlatFileReader::forEachDataLine(ReportTypes::header(type), text, [&records](const FlatRecord &) { ++records; });
        const double secs = t.nsecsElapsed() / 1e9;
        std::printf("%-46s %8.1f %10lld %10.1f %12ld\n", qPrintable(type), megabytes, static_cast<long long>(records),
                    megabytes / secs, BenchUtil::procStatusKb("VmHWM:"));
    }
    // Stray quotes: the same size of report where a field of every line only starts with a quote. Reading
    // must stay linear: the floor is the clean report of the same size, read in the same run.
    {
        const QString type = QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_");
        auto rate = [&type](const QString &text, qint64 *warnings) {
            QElapsedTimer t;
            t.start();
            qint64 records = 0;
            FlatFileReader::forEachDataLine(ReportTypes::header(type), text, [&records](const FlatRecord &) { ++records; },
                                            [warnings](int) { ++*warnings; });
            return double(text.size()) / (1024.0 * 1024.0) / (t.nsecsElapsed() / 1e9);
        };
        const qint64 size = qMin<qint64>(mb, 50) * 1024 * 1024;
        qint64 cleanWarnings = 0, strayWarnings = 0;
        const double clean = rate(ReportGenerator::generate(type, size), &cleanWarnings);
        const double stray = rate(ReportGenerator::generate(type, size, 1, true), &strayWarnings);
        std::printf("stray quotes: clean %.1f MB/s (floor), stray %.1f MB/s, %lld lines warned, time ratio %.2f (goal <= 2)\n",
                    clean, stray, static_cast<long long>(strayWarnings), clean / stray);
    }
    return 0;
}
