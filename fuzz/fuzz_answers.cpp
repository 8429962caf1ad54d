// Fuzz target: MWS answers the program evaluates into its tables, chosen by the first byte:
//   '0' ListOrders (order list), '1' GetOrder (order columns), '2' GetLowestOfferListingsForSKU,
//   '3' SubmitFeed answers and feed processing results (XML and flat), '4' the XML order report.
// Runs against an embedded Nerio database; the one request an order report may make goes to a closed port.
#include "feeds/FeedDocuments.h"
#include "mws/MwsClient.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "shell/BusyGate.h"
#include "files/TGF.h"
#include "orders/OrderFields.h"
#include "orders/OrderReportEvaluator.h"
#include "orders/Orders.h"
#include "mws/MwsOrders.h"
#include "mws/MwsPricing.h"
#include "pricing/Pricing.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/TDM2.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {
// Keeps one long-lived program core over an embedded database in a temporary folder and feeds it
// one answer per input. The entry point cuts off the selector byte, then either decodes the rest
// as text (kinds 3 and 4) or parses it as XML and hands the document to the order list, order
// column or price code. Objects and tables outlive a single input, so what an input meets can
// depend on the ones before it.
struct Rig
{
    // Member order matters: initializers below use members declared above them. dir comes first
    // because log, dm and temp build their paths from it, and it is destroyed last, after dm.
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log{clock, dir.path() + QStringLiteral("/log/")};
    TDM2 dm{dir.path() + QStringLiteral("/k.key"), &clock};
    QString temp = dir.path() + QStringLiteral("/temp/");
    CoreContext core{clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), temp};
    MwsClient &client = core.mws;
    BusyGate gate;
    std::unique_ptr<Subsystems> parts = Subsystems::build(core, gate); // as the program wires them
    Reports &reports = parts->reports;
    Orders &orders = parts->orders;
    Pricing &pricing = parts->pricing;
    OrderReportEvaluator orderReport{orders, clock, log, dm};
    int runs = 0;
    Rig()
    {
        log.setRunPendingEvents(false);
        QDir().mkpath(temp);
        EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("fuzz.db"));
        client.setEndpoint(QStringLiteral("https://127.0.0.1:9"));
    }
    // Deletes before inserting, so repeated calls do not pile up rows. The item ID is the order ID
    // plus "-1", as in 058-1233752-8214740-1.
    void seed()
    {
        // Rows the answers may name: two order items and two listings.
        QSqlQuery q(dm.nerio().database());
        q.exec(QStringLiteral("DELETE FROM ImportAmazon"));
        q.exec(QStringLiteral("DELETE FROM apiAmazonArtikel"));
        for (const char *o : {"058-1233752-8214740", "902-3159896-1390916"})
            dm.appendRow(QStringLiteral("ImportAmazon"), {{QStringLiteral("OrderID"), QString::fromLatin1(o)},
                                                             {QStringLiteral("OrderItemID"), QString(QString::fromLatin1(o) + QStringLiteral("-1"))}});
        for (const char *s : {"SKU1", "SKU2"})
            dm.appendRow(QStringLiteral("apiAmazonArtikel"), {{QStringLiteral("sku"), QString::fromLatin1(s)}});
    }
};

// Built on the first input and reused after that. app stands before r so that the application
// object exists while the rig is constructed; argc and argv are static because QCoreApplication
// needs them for its whole lifetime.
Rig &rig()
{
    static int argc = 1;
    static char name[] = "fuzz_answers";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Rig r;
    return r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Rig &r = rig();
    // Post-increment makes the very first input seed the tables (0 % 500), then the 501st, the
    // 1001st and so on.
    if (r.runs++ % 500 == 0)
        r.seed(); // the tables stay small
    const char kind = char(data[0]);
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    try {
        // Kinds 3 and 4 branch off before the XML parse because their bodies may be flat text,
        // which setContent would turn away.
        if (kind == '3') {
            (void)FeedDocuments::submissionId(bytes);
            const QString text = MwsClient::decodeBody(bytes, QString());
            const FeedDocuments::ProcessingSummary s = FeedDocuments::processingSummary(text);
            (void)s.refused();
            (void)FeedDocuments::ExtractNumbers(text.left(4096));
            return 0;
        }
        if (kind == '4') {
            r.orderReport.evaluate(QStringLiteral("_GET_ORDERS_DATA_"), QStringLiteral("F1"), MwsClient::decodeBody(bytes, QString()));
            return 0;
        }
        // Stands before setContent, so bytes it refuses with an exception never reach the DOM
        // parser.
        MwsClient::requireShallowXml(bytes);
        QDomDocument doc;
        // The true turns on namespace processing, which the elementsByTagNameNS lookup below
        // relies on.
        if (!doc.setContent(bytes, true))
            return 0;
        switch (kind) {
        case '0':
            // Unchecked cast: it holds only while Subsystems::build puts an MwsOrders behind
            // orderGateway.
            static_cast<MwsOrders &>(*r.parts->orderGateway).readOrderList(doc);
            break;
        case '1': {
            const QDomNodeList orders = doc.elementsByTagNameNS(QStringLiteral("*"), QStringLiteral("Order"));
            for (int i = 0; i < orders.size() && i < 50; ++i) {
                // Caught per order, so one refused order does not keep the following ones from
                // being read.
                try {
                    (void)OrderFields::orderColumns(orders.at(i).toElement(), OrderFields::Use::OrderList);
                    (void)OrderFields::orderColumns(orders.at(i).toElement(), OrderFields::Use::RecentOrders);
                } catch (const std::exception &) {
                }
            }
            break;
        }
        case '2':
            r.pricing.store(MwsPricing::read(doc, r.log));
            break;
        default:
            break;
        }
    } catch (const std::exception &) {
        // refused input: the program logs it and goes on
    }
    return 0;
}
