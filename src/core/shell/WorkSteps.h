#pragma once

// The work the scheduler drives, implemented by the subsystems above the shell. A step or pass that is
// not built yet does nothing and returns false. Any of them may throw: that ends the tick.
class WorkSteps
{
public:
    virtual ~WorkSteps() = default;

    virtual bool LoadAmazonSecrets() { return false; }
    // Arbeitsschritt01 .. Arbeitsschritt13, called only after LoadAmazonSecrets succeeded.
    virtual bool Arbeitsschritt(int /*step*/) { return false; }

    virtual bool GetMissingReports() { return false; }
    virtual bool ClearAmazonReports() { return false; }
    virtual bool ReportsAuswerten() { return false; }
    virtual bool Letzte9OrderHolen() { return false; }
    virtual bool HoleFeedResults() { return false; }
    virtual bool CreateFulfillmentFeed() { return false; }
    virtual bool Rechnungsnummernholen() { return false; }
    virtual bool Rechnungsfeed() { return false; }

    // "SELECT TOP 100 * FROM apiAmazonReportList WHERE ReportACK=0 ORDER BY ReportAvailable DESC"
    virtual void refreshReportGrid() {}
};
