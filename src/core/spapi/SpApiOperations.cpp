/*
 * Holds the fixed table that maps each SpOp to its operation name, method, path template and usage
 * plan, and looks up single rows in it. Callers get references into one static table, so they stay
 * valid until the program ends and nothing is copied.
 */
#include "spapi/SpApiOperations.h"

#include <stdexcept>

namespace SpApiOperations {

// Built at the first call and constant from then on. The last two numbers of a row are requests
// restored per second and bucket size: createFeed with 0.0083 and 15 allows 15 requests at once,
// then about one every two minutes (1 / 0.0083 = 120 s).
const std::vector<SpApiOperation> &all()
{
    // Usage plans as the models' operation descriptions give them (snapshot 2026-08).
    static const std::vector<SpApiOperation> table{
        {SpOp::CreateReport, "createReport", "reports_2021-06-30.json", "POST", "/reports/2021-06-30/reports", 0.0167, 15},
        {SpOp::GetReports, "getReports", "reports_2021-06-30.json", "GET", "/reports/2021-06-30/reports", 0.0222, 10},
        {SpOp::GetReport, "getReport", "reports_2021-06-30.json", "GET", "/reports/2021-06-30/reports/{reportId}", 2, 15},
        {SpOp::GetReportDocument, "getReportDocument", "reports_2021-06-30.json", "GET",
         "/reports/2021-06-30/documents/{reportDocumentId}", 0.0167, 15},
        {SpOp::CreateFeedDocument, "createFeedDocument", "feeds_2021-06-30.json", "POST", "/feeds/2021-06-30/documents", 0.5, 15},
        {SpOp::CreateFeed, "createFeed", "feeds_2021-06-30.json", "POST", "/feeds/2021-06-30/feeds", 0.0083, 15},
        {SpOp::GetFeed, "getFeed", "feeds_2021-06-30.json", "GET", "/feeds/2021-06-30/feeds/{feedId}", 2, 15},
        {SpOp::GetFeedDocument, "getFeedDocument", "feeds_2021-06-30.json", "GET", "/feeds/2021-06-30/documents/{feedDocumentId}",
         0.0222, 10},
        {SpOp::SearchOrders, "searchOrders", "orders_2026-01-01.json", "GET", "/orders/2026-01-01/orders", 0.0056, 20},
        {SpOp::GetOrder, "getOrder", "orders_2026-01-01.json", "GET", "/orders/2026-01-01/orders/{orderId}", 0.5, 30},
        {SpOp::ConfirmShipment, "confirmShipment", "ordersV0.json", "POST", "/orders/v0/orders/{orderId}/shipmentConfirmation", 2, 10},
        {SpOp::GetListingOffersBatch, "getListingOffersBatch", "productPricingV0.json", "POST",
         "/batches/products/pricing/v0/listingOffers", 0.5, 1},
        {SpOp::CreateRestrictedDataToken, "createRestrictedDataToken", "tokens_2021-03-01.json", "POST",
         "/tokens/2021-03-01/restrictedDataToken", 1, 10},
    };
    return table;
}

// Searches the table from the top, which is cheap at this size. A new enumerator needs its row in
// all(), otherwise the lookup throws invalid_argument at run time.
const SpApiOperation &of(SpOp op)
{
    for (const SpApiOperation &o : all())
        if (o.op == op)
            return o;
    throw std::invalid_argument("unknown SP-API operation");
}

} // namespace SpApiOperations
