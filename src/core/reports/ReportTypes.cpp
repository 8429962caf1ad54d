/*
 * Holds one constant table of report types and answers lookups on it by name, step number,
 * evaluation and evaluation order. Callers receive references or pointers into that table, which
 * is built on the first call of all() and lives until the program ends, so they may be kept and
 * must not be deleted. The lookups scan the rows afresh and store nothing, so a change to a row
 * reaches the steps, the clean-up and the evaluation pass together.
 */
#include "reports/ReportTypes.h"

#include <algorithm>

namespace ReportTypes {

const std::vector<ReportTypeInfo> &all()
{
    // List step numbers, request step numbers other than 0 and evaluation ranks are each unique
    // here. Keep them so: the step lookups return the first match, and equal ranks would leave the
    // sort free to swap two types.
    static const std::vector<ReportTypeInfo> table{
        {.name = "_GET_MERCHANT_LISTINGS_DATA_LITER_", .listStep = 1, .requestStep = 13, .evaluationRank = 3,
         .evaluation = ReportEvaluation::ListingsQuantity,
         .thinned = true, .headerPosition = 0, .headerWord = "Händler-SKU", .headerWordEnglish = "seller-sku", .correctsRows = true,
         .spApiName = "GET_MERCHANT_LISTINGS_DATA_LITER"},
        {.name = "_GET_MERCHANT_LISTINGS_DATA_LITE_", .listStep = 2, .requestStep = 12, .evaluationRank = 2,
         .evaluation = ReportEvaluation::ListingsPrice,
         .thinned = true, .headerPosition = 0, .headerWord = "Händler-SKU", .headerWordEnglish = "seller-sku", .correctsRows = true,
         .spApiName = "GET_MERCHANT_LISTINGS_DATA_LITE"},
        {.name = "_GET_ORDERS_DATA_", .listStep = 3, .listSpacing = 0, .maxCount = "50", .downloadOnList = false, .evaluationRank = 1,
         .evaluation = ReportEvaluation::OrderXml},
        {.name = "_GET_MERCHANT_LISTINGS_DATA_", .listStep = 4, .requestStep = 11, .evaluationRank = 4,
         .evaluation = ReportEvaluation::ListingsFull,
         .thinned = true, .headerPosition = 3, .headerWord = "Händler-SKU", .headerWordEnglish = "seller-sku", .correctsRows = true,
         .spApiName = "GET_MERCHANT_LISTINGS_DATA"},
        {.name = "_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_", .listStep = 5, .requestStep = 10, .requestSpacing = 30, .evaluationRank = 7,
         .evaluation = ReportEvaluation::FbaShipments,
         .thinned = true, .workingCopy = true, .headerPosition = 0, .headerWord = "amazon-order-id",
         .logListDetails = true, .spApiName = "GET_AMAZON_FULFILLED_SHIPMENTS_DATA_GENERAL"},
        {.name = "_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_", .listStep = 6, .evaluationRank = 6,
         .evaluation = ReportEvaluation::FlatOrders,
         .workingCopy = true, .headerPosition = 0, .headerWord = "amazon-order-id", .correctsRows = true,
         .spApiName = "GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_GENERAL"},
        {.name = "_GET_FLAT_FILE_ORDERS_DATA_", .listStep = 7, .evaluationRank = 5, .evaluation = ReportEvaluation::FlatOrders,
         .workingCopy = true,
         .headerPosition = 0, .headerWord = "order-id", .correctsRows = true,
         .spApiName = "GET_FLAT_FILE_ORDER_REPORT_DATA_SHIPPING", .spApiRestricted = true},
    };
    return table;
}

const ReportTypeInfo *find(const QString &name)
{
    for (const ReportTypeInfo &t : all())
        if (name == QLatin1String(t.name))
            return &t;
    return nullptr;
}

const ReportTypeInfo *byListStep(int step)
{
    for (const ReportTypeInfo &t : all())
        if (t.listStep == step)
            return &t;
    return nullptr;
}

// The step > 0 test is needed because types that are never requested carry requestStep 0; without
// it, step 0 would find _GET_ORDERS_DATA_.
const ReportTypeInfo *byRequestStep(int step)
{
    for (const ReportTypeInfo &t : all())
        if (step > 0 && t.requestStep == step)
            return &t;
    return nullptr;
}

// One evaluation may own several types: FlatOrders yields both the all-orders and the plain orders
// flat file. None yields an empty list, even if a row were left unassigned.
std::vector<const ReportTypeInfo *> evaluatedBy(ReportEvaluation evaluation)
{
    std::vector<const ReportTypeInfo *> out;
    for (const ReportTypeInfo &t : all())
        if (evaluation != ReportEvaluation::None && t.evaluation == evaluation)
            out.push_back(&t);
    return out;
}

// Sorts pointers, not rows, so the table keeps its own order. With the present ranks,
// _GET_ORDERS_DATA_ (1) comes first and the fulfilled shipments (7) last.
std::vector<const ReportTypeInfo *> evaluationOrder()
{
    std::vector<const ReportTypeInfo *> out;
    for (const ReportTypeInfo &t : all())
        if (t.evaluationRank > 0)
            out.push_back(&t);
    std::sort(out.begin(), out.end(),
              [](const ReportTypeInfo *a, const ReportTypeInfo *b) { return a->evaluationRank < b->evaluationRank; });
    return out;
}

// An unknown name and an XML type both give the default Header. The words are decoded as UTF-8
// because "Händler-SKU" is not plain ASCII.
FlatFileReader::Header header(const QString &name)
{
    const ReportTypeInfo *t = find(name);
    if (!t || t->headerPosition < 0)
        return {};
    return {t->headerPosition, QString::fromUtf8(t->headerWord), QString::fromUtf8(t->headerWordEnglish)};
}

} // namespace ReportTypes
