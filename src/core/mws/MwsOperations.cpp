#include "mws/MwsOperations.h"

#include <stdexcept>

namespace MwsOperations {

namespace {
using P = MwsParam;
const P kAccess{P::AccessKey};
const P kSigMethod{P::SignatureMethod};
const P kSigVersion{P::SignatureVersion};
const P kTimestamp{P::Timestamp};
const P kVersion{P::Version};
P action(const char *a) { return {P::Literal, "Action", a}; }

std::vector<MwsOperationDef> build()
{
    const char *orders = "2013-09-01";
    const char *ordersPath = "/Orders/2013-09-01";
    const char *reports = "2009-01-01";
    std::vector<MwsOperationDef> t;

    t.push_back({MwsOp::ListOrders, "AmzGetOrderList", "ListOrders", orders, ordersPath,
                 {kAccess, action("ListOrders"), {P::DayAgo, "LastUpdatedAfter"}, {P::Marketplace, "MarketplaceId.Id.1"},
                  {P::SellerId}, kSigMethod, kSigVersion, kTimestamp, kVersion},
                 1, "orderliste.xml", true, true, false, false, "Hole Orderliste ...", "Orderliste verarbeitet"});

    t.push_back({MwsOp::GetReportList, "AmzGetReportListByType", "GetReportList", reports, "/",
                 {kAccess, {P::Literal, "Acknowledged", "false"}, action("GetReportList"), {P::Arg, "MaxCount", "MaxCount"},
                  {P::Merchant}, {P::Arg, "ReportTypeList.Type.1", "ReportType"}, kSigMethod, kSigVersion, kTimestamp,
                  kVersion},
                 1, "{ReportType}.xml", false, true});

    t.push_back({MwsOp::GetReport, "AmzGetReport", "GetReport", reports, "/",
                 {kAccess, action("GetReport"), {P::Merchant}, {P::Arg, "ReportId", "ReportID"}, kSigMethod, kSigVersion,
                  kTimestamp, kVersion},
                 0, nullptr, false, false, false, false, "Hole Report:{ReportType}|{ReportID}"});

    t.push_back({MwsOp::RequestReport, "AmzReportAnfordern", "RequestReport", reports, "/",
                 {kAccess, action("RequestReport"), {P::Merchant}, kSigVersion, kSigMethod, kTimestamp, kVersion,
                  {P::Arg, "ReportType", "ReportType"}, {P::Marketplace, "MarketplaceIdList.Id.1"}, {P::DayAgo, "StartDate"}},
                 1, "Reportanforderung{ReportType}.xml", false, true, false, false, nullptr,
                 "Report angefordert: {ReportType}"});

    const std::vector<P> feed{kAccess, action("SubmitFeed"), {P::Merchant}, kSigVersion, kTimestamp, kVersion,
                              {P::ContentMD5}, kSigMethod};
    auto feedParams = [&feed](const char *type) {
        std::vector<P> p = feed;
        p.push_back({P::Literal, "FeedType", type});
        p.push_back({P::Literal, "PurgeAndReplace", "false"});
        return p;
    };
    t.push_back({MwsOp::SubmitInventoryFeed, "SendInventoryFeed", "SubmitFeed", reports, "/",
                 feedParams("_POST_INVENTORY_AVAILABILITY_DATA_"), 0, nullptr, false, false, true, true, "sende feed:"});
    t.push_back({MwsOp::SubmitFulfillmentFeed, "SendFulfillmentFeed", "SubmitFeed", reports, "/",
                 feedParams("_POST_ORDER_FULFILLMENT_DATA_"), 0, nullptr, false, false, true, false, "sende feed:"});

    t.push_back({MwsOp::GetLatest9Orders, "AmzGetLatest9Orders", "GetOrder", orders, ordersPath,
                 {kAccess, action("GetOrder"), {P::SellerId}, kSigMethod, kSigVersion, kTimestamp, kVersion,
                  {P::Items, "AmazonOrderId.Id."}},
                 1, "Latest9.xml", false, true, false, false, "Latest9Orders werden geholt"});

    t.push_back({MwsOp::GetSingleOrder, "AmzGetSingleOrder", "GetOrder", orders, ordersPath,
                 {kAccess, action("GetOrder"), {P::SellerId}, kSigMethod, kSigVersion, kTimestamp, kVersion,
                  {P::Arg, "AmazonOrderId.Id.1", "SingleOrderID"}},
                 2, "SingleOrder{SingleOrderID}.xml", false, true, false, false, "Order wird geholt {SingleOrderID}"});

    t.push_back({MwsOp::SubmitInvoiceFeed, "SendRechnungFeed", "SubmitFeed", reports, "/",
                 {kAccess, action("SubmitFeed"), {P::Marketplace, "MarketplaceIdList.Id.1"}, {P::Merchant}, kSigVersion,
                  kTimestamp, kVersion, {P::ContentMD5}, kSigMethod, {P::Literal, "FeedType", "_UPLOAD_VAT_INVOICE_"},
                  {P::FeedOptions}, {P::Literal, "PurgeAndReplace", "false"}},
                 1, nullptr, false, false, false, false, "sende Invoice-Feed: {FeedRechnungsnummer}"});

    t.push_back({MwsOp::GetFeedSubmissionResult, "getfeedsubmissionresult", "GetFeedSubmissionResult", reports, "/",
                 {kAccess, action("GetFeedSubmissionResult"), {P::Merchant}, kSigVersion, kTimestamp, kVersion, kSigMethod,
                  {P::Arg, "FeedSubmissionId", "FeedID"}},
                 0, nullptr, false, false, false, false, "Hole Feedergebnis: {FeedID}"});

    t.push_back({MwsOp::GetLowestOfferListings, "AmzGetLowestOfferListings", "GetLowestOfferListingsForSKU", "2011-10-01",
                 "/Products/2011-10-01",
                 {kAccess, action("GetLowestOfferListingsForSKU"), {P::SellerId}, kSigVersion, kSigMethod, kTimestamp,
                  kVersion, {P::Marketplace, "MarketplaceId"}, {P::Literal, "ItemCondition", "new"},
                  {P::Literal, "ExcludeMe", "true"}, {P::ItemsEncoded, "SellerSKUList.SellerSKU."}},
                 1, "getlowestofferlistingsforsku.xml", true, true, false, false, "Hole GetLowestOfferListingsForSKU ...",
                 "GetLowestOfferListingsForSKU verarbeitet"});
    return t;
}
} // namespace

const std::vector<MwsOperationDef> &all()
{
    static const std::vector<MwsOperationDef> table = build();
    return table;
}

const MwsOperationDef &get(MwsOp op)
{
    for (const MwsOperationDef &d : all())
        if (d.op == op)
            return d;
    throw std::invalid_argument("unknown MWS operation");
}

} // namespace MwsOperations
