// Sessions, stages, periods and the trader's binding to a session.
#include "Market.h"
#include "Operation.h"

void registerSessionOperations(OperationTable &) {}
void advanceSessions(Market &) {}
void loadSessionSeed(const QJsonObject &, Market &) {}
