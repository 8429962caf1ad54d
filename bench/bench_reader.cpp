// Reader benchmark: generates a tab-separated report of each type (default 200 MB of text) and reads it
// with the report reader. Reports MB/s, the floor (one scan for the TABs and line ends of the same text, in the
// same run) and the ratio of the reader's time to it, and peak memory (goal: >= 300 MB/s).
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
    std::printf("%-46s %8s %10s %10s %10s %6s %12s\n", "type", "MB", "records", "MB/s", "floor", "ratio", "peak_kb");
    for (const QString &type : types) {
        // The text is held as the database hands it over: a QString of the whole report (UTF-16).
        const QString text = ReportGenerator::generate(type, mb * 1024 * 1024);
        const double megabytes = double(text.size()) / (1024.0 * 1024.0);
        qint64 records = 0;
        QElapsedTimer t;
        t.start();
        FlatFileReader::forEachDataLine(ReportTypes::header(type), text, [&records](const FlatRecord &) { ++records; });
        const double secs = t.nsecsElapsed() / 1e9;
        // The floor: one pass that finds every TAB and line end of the same text, the least any reader does.
        t.restart();
        qint64 marks = 0;
        const char16_t *p = QStringView(text).utf16();
        for (const char16_t *e = p + text.size(); p < e; ++p)
            marks += (*p <= u'\r') & (*p == u'\t' || *p == u'\n' || *p == u'\r');
        const double floorSecs = t.nsecsElapsed() / 1e9;
        std::printf("%-46s %8.1f %10lld %10.1f %10.1f %6.1f %12ld%s\n", qPrintable(type), megabytes, static_cast<long long>(records),
                    megabytes / secs, megabytes / floorSecs, secs / floorSecs, BenchUtil::procStatusKb("VmHWM:"),
                    marks > 0 ? "" : " (no marks?)");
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
