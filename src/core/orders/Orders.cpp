/*
 * Connects the order subsystem to the scheduler, the report pass and the gateway in use. Requests
 * for the order list, for order details and for the refresh are handed straight to the gateway;
 * with none set they answer false or an empty FetchedOrders. The three report evaluators are
 * created in addEvaluators and owned here, while Reports is given plain pointers to them.
 */
#include "orders/Orders.h"

#include "orders/FbaShipmentEvaluator.h"
#include "orders/FlatOrderReportEvaluator.h"
#include "orders/OrderFields.h"
#include "orders/OrderReportEvaluator.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/Scheduler.h"
#include "storage/TDM2.h"


#include <exception>

Orders::Orders(const Clock &clock, LogBook &log, TDM2 &dm) : m_clock(clock), m_log(log), m_dm(dm), m_items(dm) {}

// Defined here and not in the header, where ReportEvaluator is only declared: unique_ptr needs the
// complete type to delete it.
Orders::~Orders() = default;

void Orders::registerWork(Scheduler &scheduler)
{
    scheduler.addStep({8, 30, [this] { return AmzGetOrderList(); }});
    // The refresh rests more than 3 whole minutes after its last request.
    scheduler.addPass({.name = QStringLiteral("Letzte9OrderHolen"),
                       .order = PassOrder::Letzte9OrderHolen,
                       .work = PassResult::of([this] { Letzte9OrderHolen(); }),
                       .lastRun = [this] { return m_recentOrdersStamp; },
                       .restMinutes = 3});
}

void Orders::addEvaluators(Reports &reports)
{
    // A second call would replace these objects and destroy the ones whose pointers were already
    // handed out.
    m_xmlReport = std::make_unique<OrderReportEvaluator>(*this, m_clock, m_log, m_dm);
    m_flatReports = std::make_unique<FlatOrderReportEvaluator>(m_log, m_dm);
    m_fbaReport = std::make_unique<FbaShipmentEvaluator>(m_clock, m_log, m_dm);
    for (ReportEvaluator *e : {static_cast<ReportEvaluator *>(m_xmlReport.get()), static_cast<ReportEvaluator *>(m_flatReports.get()),
                               static_cast<ReportEvaluator *>(m_fbaReport.get())})
        reports.addEvaluator(e);
}

bool Orders::Arbeitsschritt08()
{
    // The credentials are loaded before the list is asked for; with no check set, the gateway is
    // not called at all.
    return m_credentials && m_credentials() && AmzGetOrderList();
}

bool Orders::AmzGetOrderList()
{
    return m_gateway && m_gateway->orderList();
}

FetchedOrders Orders::fetchOrders(const QStringList &orderIds)
{
    return m_gateway ? m_gateway->fetchOrders(orderIds) : FetchedOrders{};
}

bool Orders::Letzte9OrderHolen()
{
    // The rest counts from the end of the last request, answered or not.
    if (m_gateway && m_gateway->refresh())
        m_recentOrdersStamp = m_clock.now();
    // False even after a request: only the stamp records that one was made.
    return false;
}

