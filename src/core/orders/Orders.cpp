#include "orders/Orders.h"

#include "mws/MwsClient.h"
#include "shell/Scheduler.h"

void Orders::registerWork(Scheduler &scheduler)
{
    scheduler.setRecentOrdersStamp([this] { return m_recentOrdersStamp; });
}

bool Orders::AmzGetSingleOrder(const QString &SingleOrderID)
{
    MwsCall call;
    call.args = {{MwsArg::SingleOrderID, SingleOrderID}};
    return m_mws.execute(MwsOp::GetSingleOrder, call).ok;
}
