/*
 * Builds the four subsystems on one CoreContext and connects them in two steps. build() makes the
 * links that last for the object's life, then calls useGateways() for those that depend on
 * core.api and may be made again later. Each subsystem talks through a gateway that this object
 * owns, while the subsystem itself holds only a raw pointer. The callbacks capture the context by
 * reference, so the CoreContext must outlive the Subsystems.
 */
#include "program/Subsystems.h"

#include "program/CoreContext.h"

#include "mws/MwsFeeds.h"
#include "mws/MwsOrders.h"
#include "mws/MwsPricing.h"
#include "mws/MwsReports.h"
#include "spapi/SpApiFeeds.h"
#include "spapi/SpApiOrders.h"
#include "spapi/SpApiPricing.h"
#include "spapi/SpApiReports.h"

Subsystems::Subsystems(CoreContext &core)
    : reports(core.clock, core.log, core.dm, core.tgf, core.temp),
      orders(core.clock, core.log, core.dm), pricing(core.clock, core.log, core.dm),
      feeds(core.clock, core.log, core.dm, core.tgf, core.temp)
{
}

std::unique_ptr<Subsystems> Subsystems::build(CoreContext &core, BusyGate &gate)
{
    std::unique_ptr<Subsystems> s(new Subsystems(core));
    s->orders.addEvaluators(s->reports);
    s->pricing.addEvaluators(s->reports);
    s->reports.setGate(&gate);
    s->feeds.setGate(&gate);
    s->feeds.setKeptState(&core.kept);
    s->feeds.setCredentialCheck([&core] { return core.loadCredentials(); });
    s->pricing.setCredentialCheck([&core] { return core.loadCredentials(); });
    s->useGateways(core);
    return s;
}

void Subsystems::useGateways(CoreContext &core)
{
    // the subsystems let go of the old gateways before they go
    orders.setGateway(nullptr);
    feeds.setGateway(nullptr);
    reports.setGateway(nullptr);
    pricing.setGateway(nullptr);
    if (core.api == AmazonApi::SpApi) {
        // These assignments destroy the previous gateways, which is why the pointers are cleared
        // first. The order gateway of either interface also takes the orders subsystem itself, so
        // the two refer to each other.
        reportGateway = std::make_unique<SpApiReports>(core.clock, core.log, core.dm, core.spapi, core.kept, core.temp);
        orderGateway = std::make_unique<SpApiOrders>(core.clock, core.log, orders, core.spapi, core.kept);
        feedGateway = std::make_unique<SpApiFeeds>(core.log, core.spapi);
        pricingGateway = std::make_unique<SpApiPricing>(core.spapi);
    } else {
        reportGateway = std::make_unique<MwsReports>(core.clock, core.log, core.dm, core.mws, core.temp);
        pricingGateway = std::make_unique<MwsPricing>(core.clock, core.log, core.mws);
        feedGateway = std::make_unique<MwsFeeds>(core.log, core.mws);
        orderGateway = std::make_unique<MwsOrders>(core.clock, core.log, core.mws, core.tgf, core.temp, orders);
    }
    orders.setGateway(orderGateway.get());
    orders.setCredentialCheck([&core] { return core.loadCredentials(); });
    feeds.setGateway(feedGateway.get());
    // The seller id comes from the MWS credentials whichever interface is active, and is looked up
    // when asked for, not copied here.
    feeds.setSellerId([&core] { return core.mws.credentials().sellerId; });
    reports.setGateway(reportGateway.get());
    pricing.setGateway(pricingGateway.get());
}

void Subsystems::registerWork(Scheduler &scheduler)
{
    reports.registerWork(scheduler);
    orders.registerWork(scheduler);
    pricing.registerWork(scheduler);
    feeds.registerWork(scheduler);
}
