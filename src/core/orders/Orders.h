#pragma once

#include "mws/MwsClient.h"

#include <QDateTime>
#include <QDomDocument>
#include <QString>
#include <QVariantMap>

#include <memory>

class Clock;
class LogBook;
class Reports;
class Scheduler;
class TDM2;
class TGF;
class ReportEvaluator;

// Order data from MWS into ImportAmazon: the order reports and the FBA shipments report (evaluations added
// to the report pass), the order list of the last day (work step 8), the recent orders refresh (tail pass)
// and the single order fetch the XML order report uses.
class Orders
{
public:
    Orders(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, TGF &tgf, const QString &tempFolder);
    ~Orders();

    // Step 8, the recent orders pass and its stamp.
    void registerWork(Scheduler &scheduler);
    // The evaluations of the XML and flat-file order reports and of the FBA shipments report.
    void addEvaluators(Reports &reports);

    // GetOrder for one order: the answer stays in XMLDocument2 and is kept as the encrypted copy of
    // "SingleOrder" + id + ".xml" in the temp folder. Uses the credentials of the last LoadAmazonSecrets.
    bool AmzGetSingleOrder(const QString &SingleOrderID) { return getSingleOrder(SingleOrderID).ok; }
    MwsResult getSingleOrder(const QString &orderId);
    // The <Order> element of that order's saved answer, read back from its encrypted copy (the plain file
    // exists only while it is read). A null element when the answer holds none.
    QDomElement savedSingleOrder(const QString &orderId, QDomDocument &into);

    // Work step 8: ListOrders of the last 24 hours into the existing rows of each listed order.
    bool Arbeitsschritt08();
    bool AmzGetOrderList();
    void OrderlisteVerarbeiten(const QDomDocument &doc);

    // The recent orders refresh: the nine newest rows without LatestShipDate, one GetOrder request.
    bool Letzte9OrderHolen();
    bool AmzGetLatest9Orders(const QStringList &orderIds);
    // When the last refresh request ended; invalid = never since the start.
    QDateTime recentOrdersStamp() const { return m_recentOrdersStamp; }

private:
    // Restores an answer saved in the temp folder from its encrypted copy and parses it.
    bool readAnswer(const QString &fileName, QDomDocument &into);
    // The order's columns; an unreadable one is logged and gives none.
    QVariantMap orderColumns(const QDomElement &order, const QString &orderId, int use);

    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    MwsClient &m_mws;
    TGF &m_tgf;
    QString m_temp;
    QDateTime m_recentOrdersStamp;
    std::unique_ptr<ReportEvaluator> m_xmlReport;
    std::unique_ptr<ReportEvaluator> m_flatReports;
    std::unique_ptr<ReportEvaluator> m_fbaReport;
};
