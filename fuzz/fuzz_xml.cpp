// Fuzz target: an MWS answer as the client handles it: decoded, refused when too deep, parsed, and read as
// a report list.
#include "mws/MwsClient.h"
#include "mws/MwsReports.h"

#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    MwsClient::decodeBody(bytes, QStringLiteral("text/xml; charset=windows-1252"));
    MwsClient::decodeBody(bytes, QString());
    try {
        MwsClient::requireShallowXml(bytes);
    } catch (const std::exception &) {
        return 0;
    }
    QDomDocument doc;
    if (!doc.setContent(bytes))
        return 0;
    if (const auto entries = MwsReports::parseReportList(doc))
        for (const MwsReports::ReportListEntry &e : *entries)
            (void)e.id.size();
    return 0;
}
