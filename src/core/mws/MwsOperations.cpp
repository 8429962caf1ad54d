/*
 * Describes every MWS operation as data: its parameters, API version, path, log lines and what
 * happens to the answer. MwsClient looks an entry up with get(), fills in the parameters in the
 * order listed and then follows the remaining fields while it handles the answer. A new operation
 * therefore mostly means a new entry in build(), not new request code. The table is built once, on
 * first use, and does not change afterwards.
 */
#include "mws/MwsOperations.h"

#include <stdexcept>

// The enum value is the index, so the names must stand in the order of MwsArg and a new argument
// needs its name at the same position. The same names serve as placeholders in saveAs, before and
// after, which makes renaming one a change to those texts too.
QString mwsArgName(MwsArg arg)
{
    static const char *const names[] = {"ReportType", "MaxCount",        "ReportID",           "SingleOrderID",
                                        "FeedID",     "FeedOrderNumber", "FeedRechnungsnummer", "NextToken"};
    return QString::fromLatin1(names[static_cast<int>(arg)]);
}

namespace MwsOperations {

namespace {
using P = MwsParam;
// These five carry no name or value: MwsClient::build() supplies both from the kind, the
// credentials, the timestamp and the entry's version.
const P kAccess{P::AccessKey};
const P kSigMethod{P::SignatureMethod};
const P kSigVersion{P::SignatureVersion};
const P kTimestamp{P::Timestamp};
const P kVersion{P::Version};
P action(const char *a) { return {.kind = P::Literal, .name = "Action", .value = a}; }

// The first name is the one Amazon sees, the second picks the caller's value. They may differ, as
// with "FeedSubmissionId" and MwsArg::FeedID.
P arg(const char *name, MwsArg a) { return {.kind = P::Arg, .name = name, .arg = a}; }
P literal(const char *name, const char *value) { return {.kind = P::Literal, .name = name, .value = value}; }

// Designated initializers must follow the order in which the fields are declared, and a field left
// out keeps its default. An entry thus names just what sets it apart.
std::vector<MwsOperationDef> build()
{
    const char *orders = "2013-09-01";
    const char *ordersPath = "/Orders/2013-09-01";
    const char *reports = "2009-01-01";
    std::vector<MwsOperationDef> t;

    // LastUpdatedAfter is worked out from the clock when the request is built, so each call looks
    // back from its own moment. The marketplace name ends in a fixed ".1" because a single
    // marketplace is sent.
    t.push_back({.op = MwsOp::ListOrders, .method = "AmzGetOrderList", .action = "ListOrders", .version = orders,
                 .path = ordersPath,
                 .params = {kAccess, action("ListOrders"), {P::DayAgo, "LastUpdatedAfter"},
                            {P::Marketplace, "MarketplaceId.Id.1"}, {P::SellerId}, kSigMethod, kSigVersion, kTimestamp,
                            kVersion},
                 .document = 1, .saveAs = "orderliste.xml", .encryptAfterEvaluation = true, .rawHeaders = true,
                 .before = "Hole Orderliste ...", .after = "Orderliste verarbeitet"});

    // Sends the token in place of the date and marketplace filters. It shares document 1 and the
    // file name with ListOrders, so a page has to be evaluated before the next one is fetched.
    t.push_back({.op = MwsOp::ListOrdersByNextToken, .method = "AmzGetOrderListNext", .action = "ListOrdersByNextToken",
                 .version = orders, .path = ordersPath,
                 .params = {kAccess, action("ListOrdersByNextToken"), arg("NextToken", MwsArg::NextToken), {P::SellerId},
                            kSigMethod, kSigVersion, kTimestamp, kVersion},
                 .document = 1, .saveAs = "orderliste.xml", .encryptAfterEvaluation = true, .rawHeaders = true,
                 .before = "Hole Orderliste, nächste Seite ...", .after = "Orderliste verarbeitet"});

    // The name of an Items parameter ends in a dot because build() appends the running number: the
    // first order id goes out as AmazonOrderId.Id.1.
    t.push_back({.op = MwsOp::GetOrderBatch, .method = "AmzGetOrderBatch", .action = "GetOrder", .version = orders,
                 .path = ordersPath,
                 .params = {kAccess, action("GetOrder"), {P::SellerId}, kSigMethod, kSigVersion, kTimestamp, kVersion,
                            {P::Items, "AmazonOrderId.Id."}},
                 .document = 1, .saveAs = "OrderBatch.xml", .encryptAfterEvaluation = true, .rawHeaders = true,
                 .before = "Orders werden geholt"});

    // The report type is part of the file name, so lists of different types do not overwrite each
    // other. The value has to pass the check for file names in execute().
    t.push_back({.op = MwsOp::GetReportList, .method = "AmzGetReportListByType", .action = "GetReportList",
                 .version = reports,
                 .params = {kAccess, literal("Acknowledged", "false"), action("GetReportList"),
                            arg("MaxCount", MwsArg::MaxCount), {P::Merchant},
                            arg("ReportTypeList.Type.1", MwsArg::ReportType), kSigMethod, kSigVersion, kTimestamp,
                            kVersion},
                 .document = 1, .saveAs = "{ReportType}.xml", .rawHeaders = true});

    // Names neither a document nor a file, as a report need not be XML; the caller takes the bytes
    // from the result or through bodySink. ReportType is not sent and serves only the log line,
    // yet a caller has to pass it or the placeholder stays visible there.
    t.push_back({.op = MwsOp::GetReport, .method = "AmzGetReport", .action = "GetReport", .version = reports,
                 .params = {kAccess, action("GetReport"), {P::Merchant}, arg("ReportId", MwsArg::ReportID), kSigMethod,
                            kSigVersion, kTimestamp, kVersion},
                 .before = "Hole Report:{ReportType}|{ReportID}"});

    // Only orders the report; the report itself is fetched later with GetReport. StartDate is
    // taken from the clock like the date filter of ListOrders.
    t.push_back({.op = MwsOp::RequestReport, .method = "AmzReportAnfordern", .action = "RequestReport",
                 .version = reports,
                 .params = {kAccess, action("RequestReport"), {P::Merchant}, kSigVersion, kSigMethod, kTimestamp,
                            kVersion, arg("ReportType", MwsArg::ReportType), {P::Marketplace, "MarketplaceIdList.Id.1"},
                            {P::DayAgo, "StartDate"}},
                 .document = 1, .saveAs = "Reportanforderung{ReportType}.xml", .rawHeaders = true,
                 .after = "Report angefordert: {ReportType}"});

    // Shared start of the two XML feeds. ContentMD5 is part of it, so the signature also covers
    // the posted document.
    const std::vector<P> feed{kAccess, action("SubmitFeed"), {P::Merchant}, kSigVersion, kTimestamp, kVersion,
                              {P::ContentMD5}, kSigMethod};
    // Works on a copy, so adding a type for one feed leaves the common list unchanged for the
    // next.
    auto feedParams = [&feed](const char *type) {
        std::vector<P> p = feed;
        p.push_back(literal("FeedType", type));
        // With "true" Amazon would replace the existing data by the feed's content; "false"
        // changes just what the feed names.
        p.push_back(literal("PurgeAndReplace", "false"));
        return p;
    };
    // logDigest writes both forms of the MD5 and the string to sign to the log. The answer is
    // logged as text and not parsed into a document.
    t.push_back({.op = MwsOp::SubmitInventoryFeed, .method = "SendInventoryFeed", .action = "SubmitFeed",
                 .version = reports, .params = feedParams("_POST_INVENTORY_AVAILABILITY_DATA_"), .logAnswer = true,
                 .logDigest = true, .before = "sende feed:"});
    t.push_back({.op = MwsOp::SubmitFulfillmentFeed, .method = "SendFulfillmentFeed", .action = "SubmitFeed",
                 .version = reports, .params = feedParams("_POST_ORDER_FULFILLMENT_DATA_"), .logAnswer = true,
                 .before = "sende feed:"});

    // Sends the same request as GetOrderBatch but saves under a different file name. How many
    // orders are asked for depends on the caller's items alone.
    t.push_back({.op = MwsOp::GetLatest9Orders, .method = "AmzGetLatest9Orders", .action = "GetOrder",
                 .version = orders, .path = ordersPath,
                 .params = {kAccess, action("GetOrder"), {P::SellerId}, kSigMethod, kSigVersion, kTimestamp, kVersion,
                            {P::Items, "AmazonOrderId.Id."}},
                 .document = 1, .saveAs = "Latest9.xml", .rawHeaders = true, .before = "Latest9Orders werden geholt"});

    // Uses document 2, so looking up one order leaves a list in document 1 untouched. The order id
    // appears in the request, the file name and the log line.
    t.push_back({.op = MwsOp::GetSingleOrder, .method = "AmzGetSingleOrder", .action = "GetOrder", .version = orders,
                 .path = ordersPath,
                 .params = {kAccess, action("GetOrder"), {P::SellerId}, kSigMethod, kSigVersion, kTimestamp, kVersion,
                            arg("AmazonOrderId.Id.1", MwsArg::SingleOrderID)},
                 .document = 2, .saveAs = "SingleOrder{SingleOrderID}.xml", .rawHeaders = true,
                 .before = "Order wird geholt {SingleOrderID}"});

    // Unlike the XML feeds it names the marketplace and adds FeedOptions, which build() composes
    // from the order and invoice numbers. Its answer is parsed into document 1, so an answer that
    // is not valid XML makes the upload count as failed.
    t.push_back({.op = MwsOp::SubmitInvoiceFeed, .method = "SendRechnungFeed", .action = "SubmitFeed",
                 .version = reports,
                 .params = {kAccess, action("SubmitFeed"), {P::Marketplace, "MarketplaceIdList.Id.1"}, {P::Merchant},
                            kSigVersion, kTimestamp, kVersion, {P::ContentMD5}, kSigMethod,
                            literal("FeedType", "_UPLOAD_VAT_INVOICE_"), {P::FeedOptions},
                            literal("PurgeAndReplace", "false")},
                 .document = 1, .before = "sende Invoice-Feed: {FeedRechnungsnummer}"});

    // Has no document, because the processing report is handed on as bytes as it arrives.
    t.push_back({.op = MwsOp::GetFeedSubmissionResult, .method = "getfeedsubmissionresult",
                 .action = "GetFeedSubmissionResult", .version = reports,
                 .params = {kAccess, action("GetFeedSubmissionResult"), {P::Merchant}, kSigVersion, kTimestamp,
                            kVersion, kSigMethod, arg("FeedSubmissionId", MwsArg::FeedID)},
                 .before = "Hole Feedergebnis: {FeedID}"});

    // Asks for new items and leaves out the seller's own offers. The SKUs come from the caller's
    // items and are numbered from 1 like order ids.
    t.push_back({.op = MwsOp::GetLowestOfferListings, .method = "AmzGetLowestOfferListings",
                 .action = "GetLowestOfferListingsForSKU", .version = "2011-10-01", .path = "/Products/2011-10-01",
                 .params = {kAccess, action("GetLowestOfferListingsForSKU"), {P::SellerId}, kSigVersion, kSigMethod,
                            kTimestamp, kVersion, {P::Marketplace, "MarketplaceId"}, literal("ItemCondition", "new"),
                            literal("ExcludeMe", "true"), {P::Items, "SellerSKUList.SellerSKU."}},
                 .document = 1, .saveAs = "getlowestofferlistingsforsku.xml", .encryptAfterEvaluation = true,
                 .rawHeaders = true, .before = "Hole GetLowestOfferListingsForSKU ...",
                 .after = "GetLowestOfferListingsForSKU verarbeitet"});
    return t;
}
} // namespace

const std::vector<MwsOperationDef> &all()
{
    // A local static is initialized once, even when several threads arrive together. References
    // from get() stay valid because the table is never changed.
    static const std::vector<MwsOperationDef> table = build();
    return table;
}

// Throws for an operation without an entry, so the reference returned is always a real one and
// callers need no check.
const MwsOperationDef &get(MwsOp op)
{
    for (const MwsOperationDef &d : all())
        if (d.op == op)
            return d;
    throw std::invalid_argument("unknown MWS operation");
}

} // namespace MwsOperations
