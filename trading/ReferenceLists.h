#pragma once

#include "ReferenceReaders.h"

#include <QList>

class QComboBox;

// The combo boxes built from the reference lists. Every combo item carries its integer code as
// item data (Qt::UserRole).
namespace referencelists {

// GetSessionCurrency into CurrencyList, then cbDealsCurrency (may be null) refilled with the
// English names and CODE_VAL codes, the preferred one selected. False when not read.
bool GetCurrencyList(QComboBox *cbDealsCurrency, TradingServer &server = TradingServer::instance());

// GetAllFinance for the selected lot's demand: refills cbBuyFinance (NAME_FINANCE, ID_FINANCE)
// and selects the position it had before, also after a failure.
void loadFinanceSources(QComboBox *cbBuyFinance, int demandId,
                        TradingServer &server = TradingServer::instance());

// A client box refilled with the clients' names and codes, the first selected.
void fillClientBox(QComboBox *box, const QList<ClientEntry> &clients);

// Refills a branch box with the branches of a client from BranchList, selects the first and
// enables the box only when there is a choice.
void fillClientBranches(QComboBox *branchBox, int clientCode);

} // namespace referencelists
