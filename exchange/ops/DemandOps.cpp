// Sale demands (lots), bids, counter demands and corrections.
#include "Market.h"
#include "Operation.h"

void registerDemandOperations(OperationTable &) {}
QList<DealCandidate> closeLotsForDeals(Market &, int, bool)
{
    return {};
}
void loadDemandSeed(const QJsonObject &, Market &) {}
