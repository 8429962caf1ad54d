// Fuzz target: the date, number and flag conversions on any text.
#include "formats/AmazonDates.h"
#include "formats/ReportConversions.h"
#include "storage/SqlDialect.h"

#include <cstddef>
#include <cstdint>
#include <exception>

// Decodes the input as UTF-8 and passes the same text to each conversion in turn. Strict
// conversions may refuse it by throwing; dates they do accept are checked for validity and, for
// one format, a round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    auto guarded = [](auto f) {
        try {
            f();
        } catch (const std::exception &) {
        }
    };
    // A trap is not a C++ exception, so guarded cannot swallow a broken date rule.
    guarded([&] {
        const QDateTime d = AmazonDates::AmazonDatetoDate(text);
        if (!d.isValid())
            __builtin_trap(); // a converted date is always valid
        if (AmazonDates::AmazonDatetoDate(AmazonDates::DateTimeToAmazonDate(d)) != d)
            __builtin_trap(); // and converts back to itself
    });
    guarded([&] {
        if (!AmazonDates::MESTAmazonDatetoDate(text).isValid())
            __builtin_trap();
    });
    guarded([&] { ReportConversions::money(text); });
    guarded([&] { ReportConversions::number(text); });
    // Called outside guarded on purpose: these must accept any text, and an exception here would
    // end the run.
    ReportConversions::moneyLenient(text);
    ReportConversions::numberLenient(text);
    ReportConversions::flag(text);
    SqlDialect::parseDateTime(text);
    return 0;
}
