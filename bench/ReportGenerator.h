#pragma once
// Large generated flat-file reports in the real column layouts, for the benchmarks.

#include <QString>

// Generates large tab-separated reports of the six flat-file types, in their real column layouts, with a
// few quoted multi-line fields, German umlauts and header lines.
namespace ReportGenerator {
QString generate(const QString &reportType, qint64 approxBytes, int seed = 1, bool strayQuotes = false);
}
