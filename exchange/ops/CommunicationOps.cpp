// Traders of a session, messages with templates, and deposit control.
#include "Market.h"
#include "Operation.h"

void registerCommunicationOperations(OperationTable &) {}
void loadCommunicationSeed(const QJsonObject &, Market &) {}
