/*
 * Writes the lines of a listings report into the article table, with one evaluator per report
 * type. evaluateReport drives the run: it opens the batch, checks the SKU's width, hands the line
 * to evaluateLine, commits and then calls finishReport. Each evaluateLine checks the field count,
 * converts the fields and passes its statements to write(). The report id, the skip counter and
 * the line hook are members that serve one report at a time, so skip(), note() and write() rely on
 * evaluateReport having set them.
 */
#include "pricing/ListingsEvaluator.h"
#include "storage/EvaluationBatch.h"
#include "reports/ReportTypes.h"

#include "formats/FlatFileReader.h"
#include "formats/ReportConversions.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"

#include <cmath>
#include <stdexcept>

namespace Conv = ReportConversions;

namespace {
constexpr int kLogLimit = 20;  // skipped lines logged one by one

// Rounds to the nearest whole number, halves away from zero: a parsed 2.5 gives 3, -2.5 gives -3.
int wholeNumber(const QString &t) { return int(std::lround(Conv::numberLenient(t))); }

} // namespace

ListingsEvaluator::ListingsEvaluator(const Clock &clock, LogBook &log, TDM2 &dm)
    : m_table(dm), m_log(log), m_clock(clock), m_dm(dm)
{
}

void ListingsEvaluator::skip(const Line &line, const QString &why)
{
    if (++m_skipped <= kLogLimit)
        m_log.writelogentry(QStringLiteral("Report ") + m_reportId + QStringLiteral(", Zeile ")
                            + QString::number(line.record.line) + QStringLiteral(", SKU ") + line.sku + QStringLiteral(": ")
                            + why + QStringLiteral(", Zeile übergangen"));
}

void ListingsEvaluator::note(const Line &line, const QString &what)
{
    m_log.writelogentry(QStringLiteral("Report ") + m_reportId + QStringLiteral(", Zeile ") + QString::number(line.record.line)
                        + QStringLiteral(", SKU ") + line.sku + QStringLiteral(": ") + what);
}

void ListingsEvaluator::write(const Line &line, const std::function<void()> &statements)
{
    m_startLine();
    oneItem(m_log, m_reportId, QStringLiteral("Zeile %1, SKU %2").arg(line.record.line).arg(line.sku), statements);
}

void ListingsEvaluator::evaluateReport(const QString &type, const QString &reportId, const ReportText &text)
{
    m_log.writelogentry(QStringLiteral("Auswertung beginnt ") + type);
    m_reportId = reportId;
    m_skipped = 0;
    const int skuWidth = m_table.skuWidth();
    EvaluationBatch batch(m_dm.nerio().sql(), m_dm.dialect().isSqlite());
    // The hook refers to the local batch, so it is cleared after the commit, before the batch goes
    // out of scope.
    m_startLine = [&batch] { batch.line(); };
    const QVariant now = m_dm.dialect().toDb(m_clock.now());

    FlatFileReader::forEachDataLine(ReportTypes::header(type), text, [&](const FlatRecord &r) {
        // value() gives an empty SKU when the line is too short for the field; the field count
        // check in evaluateLine then skips the line.
        const QString sku = r.fields.value(skuField());
        const Line line{r, sku, now};
        if (skuWidth > 0 && !m_table.skuFits(sku)) // never cut: two listings would merge
            return skip(line, QStringLiteral("SKU länger als %1 Zeichen").arg(skuWidth));
        evaluateLine(line);
    });
    // Commits the last lines before finishReport, whose statements work on the stored rows.
    batch.commit();
    m_startLine = nullptr;
    if (m_skipped > kLogLimit)
        m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(": ") + QString::number(m_skipped - kLogLimit)
                            + QStringLiteral(" weitere Zeilen übergangen"));
    finishReport(type);
    m_log.writelogentry(QStringLiteral("Auswertung fertig ") + type);
}

void QuantityListingsEvaluator::evaluateLine(const Line &line)
{
    const FlatRecord &r = line.record;
    if (r.fields.size() < 2)
        return skip(line, QStringLiteral("Feld 1 fehlt"));
    // Passed over without a log entry and not counted as skipped.
    if (!m_table.known(line.sku))
        return; // a SKU without a row is not this report's to create
    write(line, [&] { m_table.setQuantity(line.sku, wholeNumber(r.fields.at(1)), line.now); });
}

void PriceListingsEvaluator::evaluateLine(const Line &line)
{
    const FlatRecord &r = line.record;
    const bool exists = m_table.known(line.sku);
    // A known SKU needs fields 0 to 2, a new one also field 3 for its product id: a line of three
    // fields updates an existing row but is skipped for a new SKU.
    if (r.fields.size() < (exists ? 3 : 4))
        return skip(line, QStringLiteral("Zeile hat nur %1 Felder").arg(r.fields.size()));
    const int quantity = wholeNumber(r.fields.at(1));
    const QVariant price = Conv::moneyLenient(r.fields.at(2));
    if (exists) {
        write(line, [&] { m_table.setQuantityAndPrice(line.sku, quantity, price, line.now); });
        return;
    }
    const QVariantMap values{{QStringLiteral("quantity"), quantity},
                             {QStringLiteral("current_price"), price},
                             {QStringLiteral("imported_date"), line.now},
                             {QStringLiteral("sku"), line.sku},
                             {QStringLiteral("product_id"), r.fields.at(3)}};
    write(line, [&] { m_table.addListing(values); });
}

void FullListingsEvaluator::evaluateLine(const Line &line)
{
    const FlatRecord &r = line.record;
    if (r.fields.size() < 40)
        return skip(line, QStringLiteral("Zeile hat nur %1 von 40 Feldern").arg(r.fields.size()));
    // The order is the one writeFullLine expects: quantity, price, import time, the texts, and
    // last the date, which may be absent.
    QVariantList values{wholeNumber(r.fields.at(5)), Conv::moneyLenient(r.fields.at(4)), line.now};
    const std::vector<ArticleTable::FullText> &texts = ArticleTable::fullTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QString value = r.fields.at(texts[i].field); // unchanged: an empty field is an empty text, not NULL
        if (value.isNull())
            value = QStringLiteral("");
        values << m_table.fitFullText(i, value); // counted, told once for the report
    }
    bool withDate = true;
    try {
        // If the conversion throws, nothing has been appended, so the list is one value shorter
        // and withDate = false tells writeFullLine so.
        values << Conv::germanDate(r.fields.at(6));
    } catch (const Conv::ConversionError &) {
        withDate = false;
        note(line, QStringLiteral("created_date '") + r.fields.at(6) + QStringLiteral("' nicht lesbar, bleibt wie es war"));
    }
    const bool update = m_table.known(line.sku);
    write(line, [&] { m_table.writeFullLine(line.sku, update, withDate, values); });
}

void FullListingsEvaluator::finishReport(const QString &reportType)
{
    m_log.writelogentry(QStringLiteral("Auswertung Teil 1 fertig ") + reportType);
    m_table.align();
}
