/*
 * Creates, lists and downloads Amazon reports and keeps them as rows of the report table. Listing
 * first creates the types that are due, then adds a row for each finished report not yet known
 * and, for some types, downloads it at once. A download goes from report to document to URL, and
 * its bytes pass through an optional inflater into a temporary file before the text is stored. The
 * table decides what is new, while the kept state remembers when a type was last created.
 */
#include "spapi/SpApiReports.h"

#include "files/DiskSpace.h"

#include "reports/ReportDownload.h"
#include "reports/ReportTable.h"
#include "reports/ReportTypes.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "spapi/GzipStream.h"
#include "spapi/SpApiClient.h"
#include "storage/KeptState.h"
#include "net/HttpTransport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>
#include <utility>

SpApiReports::SpApiReports(const Clock &clock, LogBook &log, TDM2 &dm, SpApiClient &client, KeptState &kept, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_table(dm, clock), m_client(client), m_kept(kept), m_temp(tempFolder),
      m_maxInflated(HttpTransport().maxBodyBytes)
{
}

QString SpApiReports::apiName(const QString &reportType)
{
    const ReportTypeInfo *t = ReportTypes::find(reportType);
    return t && t->spApiName ? QString::fromLatin1(t->spApiName) : QString();
}

// True only when at least one new row was added; a failed call and a list without news both give
// false. A report created here is not waited for: it turns up in a later list once it is DONE.
bool SpApiReports::list(const ReportTypeInfo &type)
{
    const QString mwsName = QString::fromUtf8(type.name);
    if (!type.spApiName)
        return false; // not offered to an app: the Orders API brings its orders
    if (type.requestStep == 0) {
        // MWS's sellers scheduled these in Seller Central; an app creates them itself
        const QString key = QStringLiteral("reports.created.") + QLatin1String(type.spApiName);
        const QDateTime last = QDateTime::fromString(m_kept.value(key).value(QStringLiteral("at")).toString(), Qt::ISODate);
        const QDateTime now = m_clock.utcNow();
        // A missing or unreadable time counts as due, and so does one in the future, or a clock
        // set back would block creation until it caught up. Created at 10:00:00, a type is refused
        // at 10:59:59 (3599 s) and created at 11:00:00. The time is kept only after a successful
        // create, so a failed one is tried again at the next list.
        if ((!last.isValid() || last.secsTo(now) >= ScheduledEverySecs || now < last) && create(type))
            m_kept.setValue(key, {{QStringLiteral("at"), now.toString(Qt::ISODate)}});
    }
    SpApiCall call;
    call.query = {{QStringLiteral("reportTypes"), apiName(mwsName)},
                  {QStringLiteral("processingStatuses"), QStringLiteral("DONE")},
                  {QStringLiteral("marketplaceIds"), m_client.marketplaceId()},
                  {QStringLiteral("pageSize"), QString::fromLatin1(type.maxCount)}};
    const SpApiResult r = m_client.execute(SpOp::GetReports, call);
    if (!r.ok)
        return false;
    bool inserted = false;
    for (const QJsonValue &v : r.json.object().value(QStringLiteral("reports")).toArray()) {
        const QJsonObject rep = v.toObject();
        const QString id = rep.value(QStringLiteral("reportId")).toString();
        if (id.isEmpty() || rep.value(QStringLiteral("reportType")).toString() != apiName(mwsName))
            continue;
        // Amazon names the same finished reports in list after list; the id check keeps each to
        // one row.
        if (m_table.rowsWithId(id) > 0)
            continue;
        QDateTime available = QDateTime::fromString(rep.value(QStringLiteral("processingEndTime")).toString(), Qt::ISODateWithMs);
        if (!available.isValid()) {
            m_log.writelogentry(QStringLiteral("Report ") + id + QStringLiteral(": processingEndTime nicht lesbar, Eintrag übergangen"));
            continue;
        }
        // stored as the MWS gateway stores AvailableDate: the local time
        available = available.toLocalTime();
        // The row must exist before the download below, which stores its text only where exactly
        // one row has the id.
        m_table.add(id, mwsName, QDateTime(available.date(), available.time()));
        inserted = true;
        if (type.downloadOnList)
            download(id, mwsName); // a failed download does not stop the list
    }
    return inserted;
}

bool SpApiReports::request(const QString &reportType)
{
    const ReportTypeInfo *type = ReportTypes::find(reportType);
    return type && type->spApiName && create(*type);
}

// True means that Amazon accepted the request, not that the report is ready. The type must have an
// spApiName; both callers check that first.
bool SpApiReports::create(const ReportTypeInfo &type)
{
    QJsonObject body{{QStringLiteral("reportType"), QLatin1String(type.spApiName)},
                     {QStringLiteral("marketplaceIds"), QJsonArray{m_client.marketplaceId()}}};
    // From the day before, as MWS's StartDate; the model's default start is "now", which leaves a shipments
    // or orders report empty. The listings reports have no range.
    const bool listings = type.evaluation == ReportEvaluation::ListingsQuantity || type.evaluation == ReportEvaluation::ListingsPrice
                          || type.evaluation == ReportEvaluation::ListingsFull;
    // The Z in the format is a plain letter, right only because the time is UTC: at 08:00 UTC on
    // the 10th the range starts on the 9th at 08:00:00Z.
    if (!listings)
        body.insert(QStringLiteral("dataStartTime"), m_clock.utcNow().addDays(-1).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    SpApiCall call;
    call.body = QJsonDocument(body);
    return m_client.execute(SpOp::CreateReport, call).ok;
}

bool SpApiReports::download(const QString &reportId, const QString &)
{
    const SpApiResult report = m_client.execute(SpOp::GetReport, {{{QStringLiteral("reportId"), reportId}}, {}, {}});
    if (!report.ok)
        return false;
    const QString documentId = report.json.object().value(QStringLiteral("reportDocumentId")).toString();
    // A report still in the works has no document id yet; the row stays as it is and a later call
    // asks again.
    if (documentId.isEmpty()) {
        m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(" noch ohne Dokument: weiter beim nächsten Durchlauf"));
        return false;
    }
    // a restricted type's document is asked with a token for its own path
    bool restricted = false;
    // The type comes from Amazon's answer, not from the caller, whose second argument is ignored.
    // A type not in the table is asked without the restricted token.
    const QString apiType = report.json.object().value(QStringLiteral("reportType")).toString();
    for (const ReportTypeInfo &t : ReportTypes::all())
        if (t.spApiName && apiType == QLatin1String(t.spApiName))
            restricted = t.spApiRestricted;
    const SpApiResult doc =
        m_client.execute(SpOp::GetReportDocument, {{{QStringLiteral("reportDocumentId"), documentId}}, {}, {}, restricted});
    if (!doc.ok)
        return false;
    const QString url = doc.json.object().value(QStringLiteral("url")).toString();
    const bool gzip = doc.json.object().value(QStringLiteral("compressionAlgorithm")).toString() == QLatin1String("GZIP");
    try {
        // Declared before the inflater, whose callback writes into it, so the file is destroyed
        // after the inflater.
        ReportDownload file(m_temp);
        // Inflated only when the bytes are GZIP: a store that already decoded them (or answers with a
        // Content-Encoding of its own) must not be inflated twice. The inflated size has the plain cap.
        std::optional<GzipStream> inflater;
        QByteArray start; // the first bytes, until the magic is known
        bool decided = false;
        const auto take = [&](const QByteArray &b) {
            if (!decided) {
                start += b;
                // GZIP is known by its first two bytes, and a chunk may hold just one. Chunks of 1
                // and 4095 bytes are joined, and all 4096 go on together to the inflater or the
                // file.
                if (start.size() < 2)
                    return;
                decided = true;
                if (GzipStream::isGzip(start))
                    inflater.emplace([&file](const QByteArray &piece) { file.append(piece); }, m_maxInflated);
                const QByteArray first = std::exchange(start, {});
                inflater ? inflater->add(first) : file.append(first);
                return;
            }
            inflater ? inflater->add(b) : file.append(b);
        };
        QString contentType, problem, cause;
        std::optional<GzipStream::TooLarge> tooLarge; // the transport ends the request with its text: kept here
        const bool got = m_client.download(
            url,
            [&](const QByteArray &b) {
                try {
                    take(b);
                } catch (const GzipStream::TooLarge &e) {
                    tooLarge.emplace(e);
                    throw;
                }
            },
            &contentType, &problem, &cause);
        // Must come before the check of got: the transport reports the abort as an ordinary
        // failure, and the report would then be fetched again instead of set aside.
        if (tooLarge)
            throw *tooLarge;
        if (!got) {
            m_log.writeFault(cause.isEmpty() ? QStringLiteral("Ein Dokument von Amazon wurde nicht geladen: ") + problem.left(160) : cause,
                             QStringLiteral("Report ") + reportId + QStringLiteral(" nicht übernommen: ") + problem);
            return false;
        }
        // A body of a single byte never reaches the decision in take and would be lost without
        // this; it is written as plain text.
        if (!decided && !start.isEmpty())
            file.append(start);
        // Only an empty or one-byte body gets here undecided. The throw lands in the general
        // handler below, so nothing is stored.
        if (gzip && !decided)
            throw std::runtime_error("als GZIP angekündigt, aber leer");
        // The inflater feeds the file, so it is finished first.
        if (inflater)
            inflater->finish();
        file.finish(contentType);
        // The text is passed as a callback that refers to the local file, so it may only be called
        // while storeText runs.
        if (m_table.rowsWithId(reportId) == 1)
            m_table.storeText(reportId, [&file] { return file.text(); }, file.utf8Length());
    } catch (const GzipStream::TooLarge &e) {
        // the same bytes every time: set aside instead of inflated again every minute
        m_table.skip(reportId);
        m_log.writeFault(QStringLiteral("Ein Dokument von Amazon ist zu groß und wurde beiseitegelegt (Report ") + reportId + QLatin1Char(')'),
                         QStringLiteral("Report ") + reportId + QStringLiteral(" beiseitegelegt: ") + QString::fromUtf8(e.what()));
        return false;
    } catch (const std::exception &e) {
        // nothing stored: the report is downloaded again at its next turn
        const QString full = DiskSpace::causeOf(e);
        m_log.writeFault(full.isEmpty() ? QStringLiteral("Ein Dokument von Amazon wurde nicht übernommen: ") + QString::fromUtf8(e.what()).left(160)
                                        : full,
                         QStringLiteral("Report ") + reportId + QStringLiteral(" nicht übernommen: ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}
