#pragma once
// The program's MWS operations as data: parameters, documents, saved copies, log lines.

#include <QString>

#include <vector>

// The MWS operations of the program, as data: every request is built from this table.
enum class MwsOp {
    ListOrders,              // AmzGetOrderList
    GetReportList,           // AmzGetReportListByType
    GetReport,               // AmzGetReport
    RequestReport,           // AmzReportAnfordern
    SubmitInventoryFeed,     // SendInventoryFeed
    SubmitFulfillmentFeed,   // SendFulfillmentFeed
    GetLatest9Orders,        // AmzGetLatest9Orders
    GetSingleOrder,          // AmzGetSingleOrder
    SubmitInvoiceFeed,       // SendRechnungFeed
    GetFeedSubmissionResult, // getfeedsubmissionresult
    GetLowestOfferListings,  // AmzGetLowestOfferListings
    ListOrdersByNextToken,   // the order list's further pages
    GetOrderBatch,           // GetOrder for up to 50 new orders of an order report
};

// The arguments a caller passes to an operation; their names stand in the table's {templates}.
enum class MwsArg {
    ReportType,
    MaxCount,
    ReportID,
    SingleOrderID,
    FeedID,
    FeedOrderNumber,
    FeedRechnungsnummer,
    NextToken,
};
QString mwsArgName(MwsArg arg);
constexpr MwsArg AllMwsArgs[] = {MwsArg::ReportType,    MwsArg::MaxCount, MwsArg::ReportID,
                                 MwsArg::SingleOrderID, MwsArg::FeedID,   MwsArg::FeedOrderNumber,
                                 MwsArg::FeedRechnungsnummer, MwsArg::NextToken};

struct MwsParam
{
    enum Kind {
        AccessKey,        // AWSAccessKeyId=enc(access key)
        Literal,          // name=value as given
        SellerId,         // SellerId=<seller id>
        Merchant,         // Merchant=<seller id>
        Marketplace,      // <name>=<marketplace id>
        SignatureMethod,
        SignatureVersion,
        Timestamp,
        Version,
        Arg,              // <name>=enc(<argument arg>)
        DayAgo,           // <name>=enc(local now minus one day, request form)
        ContentMD5,       // ContentMD5Value=enc(Base64 MD5 of the body)
        FeedOptions,      // FeedOptions=enc(invoice metadata)
        Items,            // <name><n>=enc(<item n>), n from 1
    };
    Kind kind;
    const char *name = "";
    const char *value = "";    // Literal
    MwsArg arg = MwsArg::ReportType; // Arg
};

struct MwsOperationDef
{
    MwsOp op;
    const char *method = "";
    const char *action = "";
    const char *version = "";
    const char *path = "/";
    std::vector<MwsParam> params;
    int document = 0;                // XML answer into XMLDocument1 or 2; 0 = the answer stays text
    const char *saveAs = nullptr;    // file in the temp folder; {arg} is replaced by that argument
    bool encryptAfterEvaluation = false; // false: the saved answer is encrypted at once
    bool rawHeaders = false;         // writes "RawHeaders=" on an HTTP error status
    bool logAnswer = false;          // the answer text goes to the log book
    bool logDigest = false;          // MD5 hex, Base64 and string to sign before the request
    const char *before = nullptr;    // log entry before the request; {arg} replaced
    const char *after = nullptr;     // log entry after success; {arg} replaced
};

namespace MwsOperations {
const std::vector<MwsOperationDef> &all();
const MwsOperationDef &get(MwsOp op);
} // namespace MwsOperations
