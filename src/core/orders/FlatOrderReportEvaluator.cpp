/*
 * Corrects order rows that are already stored from two kinds of tab-separated report, and inserts
 * none. The report type picks one of two paths; each walks the text line by line, reads the stored
 * row or rows through m_items, compares them with the line and sends an update just where
 * something differs. That comparison is what makes a second evaluation of the same report
 * harmless: with the rows unchanged since, there is nothing left to write. Lines that cannot be
 * used are logged and left, and the walk goes on with the next one.
 */
#include "orders/FlatOrderReportEvaluator.h"
#include "reports/ReportTypes.h"

#include "formats/FlatFileReader.h"
#include "formats/ReportConversions.h"
#include "reports/Reports.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"

#include <QSqlRecord>

namespace Conv = ReportConversions;

namespace {
const QString kOrders = QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_");
const QString kAllOrders = QStringLiteral("_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_");

// NULL counts as 0 / false.
int stored(const QVariant &v) { return v.isNull() ? 0 : v.toInt(); }
} // namespace

FlatOrderReportEvaluator::FlatOrderReportEvaluator(LogBook &log, TDM2 &dm)
    : m_log(log), m_dm(dm), m_items(dm)
{
}

void FlatOrderReportEvaluator::evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text)
{
    m_log.writelogentry(QStringLiteral("Auswertung beginnt ") + reportType);
    // Any type other than kOrders takes the second path, so a further report type routed to this
    // class would be read with the all-orders layout.
    if (reportType == kOrders)
        ordersReport(reportId, text);
    else
        allOrdersReport(reportId, text);
    m_log.writelogentry(QStringLiteral("Auswertung fertig ") + reportType);
}

void FlatOrderReportEvaluator::skipped(const QString &reportId, int line, const QString &orderId, const QString &why)
{
    // This just writes the log entry; the caller has to leave the line itself with a return.
    m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(", Zeile ") + QString::number(line)
                        + QStringLiteral(", Order ") + orderId + QStringLiteral(": ") + why
                        + QStringLiteral(", Zeile übergangen"));
}

void FlatOrderReportEvaluator::ordersReport(const QString &reportId, const ReportText &text)
{
    struct Flag
    {
        const char *header;
        const char *column;
        int fallback; // position without a header line
        int position = -1;
    };
    // The array is local to the call, so the positions start at -1 for every report and none
    // carries over from the report before.
    Flag flags[] = {{"is-prime", "IsPrime", 41}, {"is-premium-order", "IsPremiumOrder", 43},
                    {"is-amazon-invoiced", "IsAmazonInvoiced", 44}};
    const FlatFileReader::Header header = ReportTypes::header(kOrders);
    bool sawHeader = false;
    FlatFileReader::forEachRecord(text, [&](const FlatRecord &r) {
        if (FlatFileReader::isHeader(r, header)) {
            sawHeader = true;
            // indexOf gives -1 for a name the header lacks, and the range test further down passes
            // over such a flag.
            for (Flag &f : flags)
                f.position = int(r.fields.indexOf(QLatin1String(f.header))); // a flag the header lacks is not read
            return;
        }
        if (r.fields.size() < 2) {
            skipped(reportId, r.line, r.fields.value(0), QStringLiteral("Feld 1 fehlt"));
            return;
        }
        const QString orderId = r.fields.at(0);
        const QString itemId = r.fields.at(1);
        const std::optional<QSqlRecord> found = m_items.item(itemId);
        const QSqlRecord row = found ? *found : QSqlRecord();
        // The key is compared again here, exactly, because a database may match text regardless of
        // case or trailing spaces. The empty record stands in when no row was found, so row can be
        // used without a further test.
        if (!found || row.value(QStringLiteral("OrderItemID")).toString() != itemId) {
            m_log.writelogentry(itemId + QStringLiteral(" OrderItem nicht vorhanden |OrderID: ")
                                + orderId);
            return;
        }
        QVariantMap changes;
        for (const Flag &f : flags) {
            // The range test covers short lines too. Without a header, a line of 42 fields still
            // gives the flag at 41, while those at 43 and 44 lie past its end and keep their
            // stored values.
            const int at = sawHeader ? f.position : f.fallback;
            if (at < 0 || at >= r.fields.size())
                continue;
            const std::optional<bool> v = Conv::flag(r.fields.at(at));
            // A text that is no flag changes nothing. With a stored NULL, false counts as equal
            // and writes nothing, while true is written as 1.
            if (v && stored(row.value(QLatin1String(f.column))) != (*v ? 1 : 0))
                changes.insert(QLatin1String(f.column), *v ? 1 : 0);
        }
        if (!changes.isEmpty())
            oneItem(m_log, reportId, QStringLiteral("Item ") + itemId,
                    [&] { m_items.updateItem(itemId, changes); });
    });
}

void FlatOrderReportEvaluator::allOrdersReport(const QString &reportId, const ReportText &text)
{
    FlatFileReader::forEachDataLine(ReportTypes::header(kAllOrders), text, [&](const FlatRecord &r) {
        const QString orderId = r.fields.value(0);
        // Fields 0, 3 and 4 are read below, hence at least five.
        if (r.fields.size() < 5) {
            skipped(reportId, r.line, orderId, QStringLiteral("Zeile hat nur %1 Felder").arg(r.fields.size()));
            return;
        }
        const QString status = r.fields.at(4);
        const QList<QSqlRecord> rows = m_items.orderRows(orderId);
        if (rows.isEmpty()) {
            m_log.writelogentry(orderId + QStringLiteral(" Order nicht vorhanden"));
            return;
        }
        // Converted at the first row that needs it and then reused for the order's other rows. A
        // failed conversion returns before the first update, so such a line changes no row at all;
        // if every status already matches, its date is not even looked at.
        std::optional<QDateTime> updated;
        for (const QSqlRecord &row : rows) {
            if (row.value(QStringLiteral("OrderID")).toString() != orderId) {
                m_log.writelogentry(orderId + QStringLiteral(" Order nicht vorhanden"));
                continue;
            }
            const QVariant current = row.value(QStringLiteral("OrderStatus"));
            if (!current.isNull() && current.toString() == status)
                continue; // NULL differs from any status
            if (!updated) {
                try {
                    updated = Conv::date(r.fields.at(3));
                } catch (const Conv::ConversionError &e) {
                    skipped(reportId, r.line, orderId, QString::fromUtf8(e.what()));
                    return;
                }
            }
            const QVariant itemId = row.value(QStringLiteral("OrderItemID"));
            oneItem(m_log, reportId, QStringLiteral("Order ") + orderId + QStringLiteral(", Item ") + itemId.toString(), [&] {
                // Status and date go into one update, so they cannot drift apart. Report status
                // Shipped against rows holding Shipped, NULL and Unshipped updates the second and
                // third; a newer date alone moves nothing.
                m_items.updateItem(itemId, {{QStringLiteral("OrderStatus"), status}, {QStringLiteral("LastUpdateDate"), *updated}});
            });
        }
    });
}
