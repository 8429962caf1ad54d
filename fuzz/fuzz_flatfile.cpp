// Fuzz target: a downloaded flat-file report read as each report type, every field through the conversions.
#include "formats/FlatFileReader.h"
#include "formats/ReportConversions.h"
#include "reports/ReportTypes.h"
#include "mws/MwsClient.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // As the download decodes it: no charset named.
    const QString text = MwsClient::decodeBody(bytes, QString());
    for (const ReportTypeInfo &t : ReportTypes::all()) {
        if (t.headerPosition < 0)
            continue;
        FlatFileReader::WarningLimit warnings([](const QString &) {}, QStringLiteral("F"));
        FlatFileReader::forEachDataLine(
            ReportTypes::header(QString::fromUtf8(t.name)), text,
            [](const FlatRecord &r) {
                for (int i = 0; i < qMin<qsizetype>(r.fields.size(), 50); ++i) {
                    const QString &f = r.field(i);
                    try {
                        ReportConversions::money(f);
                    } catch (const std::exception &) {
                    }
                    try {
                        ReportConversions::date(f);
                    } catch (const std::exception &) {
                    }
                    ReportConversions::moneyLenient(f);
                    ReportConversions::flag(f);
                }
                try {
                    r.field(int(r.fields.size())); // a missing field is an error, never a crash
                } catch (const std::out_of_range &) {
                }
            },
            [&warnings](int line) { warnings(line); });
        warnings.finish();
    }
    return 0;
}
