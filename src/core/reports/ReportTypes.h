#pragma once
// The table of the report types the program handles.

#include "formats/FlatFileReader.h"

#include <QString>

#include <vector>

// The evaluation a report type's reports go through; an evaluator states which one it is.
enum class ReportEvaluation { None, OrderXml, FlatOrders, FbaShipments, ListingsQuantity, ListingsPrice, ListingsFull };

// Everything the program knows about each report type it handles, in one table. The list and request
// steps, the evaluation order, the clean-up, the working copies and the header lines are derived from it.
struct ReportTypeInfo
{
    const char *name;
    int listStep = 0;               // Arbeitsschritt that lists (and downloads) it; 0: none
    int listSpacing = 30;           // minutes between two runs of that step; 0: whenever the counter reaches it
    const char *maxCount = "1";     // MaxCount of that list request
    bool downloadOnList = true;     // false: recorded by the list, fetched one per pass by GetMissingReports
    int requestStep = 0;            // Arbeitsschritt that requests it; 0: never requested
    int requestSpacing = 60;        // minutes between two requests
    int evaluationRank = 0;         // position in the evaluation pass, from 1
    ReportEvaluation evaluation = ReportEvaluation::None;
    bool thinned = false;           // the clean-up skips all but the newest Recorded one
    bool workingCopy = false;       // the pass leaves an encrypted working copy of its lines
    int headerPosition = -1;        // a header line carries headerWord at this field; -1: XML
    const char *headerWord = "";
    // The same header word in English: the Reports API does not always honour the marketplace's language
    // (reports are cached across locales), so a listings report may come with "seller-sku".
    const char *headerWordEnglish = "";
    bool logListDetails = false;    // its list step writes what it found into the log book
    // Its reports only correct rows to what Amazon says now: an older one not evaluated before a newer one
    // was is set aside (it would put back older values). Reports that create rows are retried alone.
    bool correctsRows = false;
    // Its name in the SP-API Reports API; nullptr: not offered to a seller's app (the Orders API stands in).
    const char *spApiName = nullptr;
    // Its documents carry buyer data: getReportDocument needs a Restricted Data Token.
    bool spApiRestricted = false;
};

namespace ReportTypes {
const std::vector<ReportTypeInfo> &all();
// nullptr for a type the program does not handle.
const ReportTypeInfo *find(const QString &name);
// The header line of that type's flat file (no position: the type has none).
FlatFileReader::Header header(const QString &name);
const ReportTypeInfo *byListStep(int step);
const ReportTypeInfo *byRequestStep(int step);
// The types that go through that evaluation.
std::vector<const ReportTypeInfo *> evaluatedBy(ReportEvaluation evaluation);
// The types in the order of the evaluation pass.
std::vector<const ReportTypeInfo *> evaluationOrder();
} // namespace ReportTypes
