// Deals: creation, lists, totals, deletion and the workbook reads.
#include "Market.h"
#include "Operation.h"

void registerDealOperations(OperationTable &) {}
void loadDealSeed(const QJsonObject &, Market &) {}
