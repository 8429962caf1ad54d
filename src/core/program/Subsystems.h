#pragma once
// The program's subsystems, wired once for the program, the test rigs, fuzz targets and benchmarks.

#include "feeds/Feeds.h"
#include "orders/Orders.h"
#include "pricing/Pricing.h"
#include "reports/Reports.h"

#include <memory>

class BusyGate;
class CoreContext;
class Scheduler;

// Reports, orders, pricing and feeds on one context: each report type's evaluation added as the type table
// names it, and the passes that must run alone behind the given gate. Whoever builds it gets the program's
// wiring; only the scheduler's registration is left to the caller (a rig drives the steps itself).
class Subsystems
{
public:
    static std::unique_ptr<Subsystems> build(CoreContext &core, BusyGate &gate);

    // The gateways of the interface the context names now (the seller switched between MWS and the SP-API).
    void useGateways(CoreContext &core);

    // Every subsystem's work steps, tail passes and grid refresh.
    void registerWork(Scheduler &scheduler);

    Reports reports;
    Orders orders;
    Pricing pricing;
    Feeds feeds;
    // The gateway each subsystem asks Amazon through: MWS's or the SP-API's, as the context names it.
    std::unique_ptr<ReportGateway> reportGateway;
    std::unique_ptr<PricingGateway> pricingGateway;
    std::unique_ptr<FeedGateway> feedGateway;
    std::unique_ptr<OrderGateway> orderGateway;

private:
    explicit Subsystems(CoreContext &core);
};
