#pragma once
// The SP-API operations the program calls, as Amazon's models name them, with their usage plans.

#include <QString>

#include <vector>

enum class SpOp {
    CreateReport,
    GetReports,
    GetReport,
    GetReportDocument,
    CreateFeedDocument,
    CreateFeed,
    GetFeed,
    GetFeedDocument,
    SearchOrders,
    GetOrder,
    ConfirmShipment,
    GetListingOffersBatch,
    CreateRestrictedDataToken,
};

// One operation: its operationId and model file (samples/spapi/models), method and path template with
// {names}, and the default usage plan of its model (requests per second restored, bucket size).
struct SpApiOperation
{
    SpOp op;
    const char *operationId;
    const char *model;
    const char *method;
    const char *path;
    double rate;
    int burst;
};

namespace SpApiOperations {
const std::vector<SpApiOperation> &all();
const SpApiOperation &of(SpOp op);
} // namespace SpApiOperations
