#include "orders/Orders.h"

#include "mws/MwsClient.h"

bool Orders::AmzGetSingleOrder(const QString &SingleOrderID)
{
    MwsCall call;
    call.args = {{QStringLiteral("SingleOrderID"), SingleOrderID}};
    return m_mws.execute(MwsOp::GetSingleOrder, call).ok;
}
