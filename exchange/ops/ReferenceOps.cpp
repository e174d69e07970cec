// Reference lists: currencies, clients and branches, finance sources, delivery and payment terms.
#include "Market.h"
#include "Operation.h"

void registerReferenceOperations(OperationTable &) {}
