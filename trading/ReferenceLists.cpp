/*
 * Fills combo boxes from reference data: currencies read through the server, a demand's finance
 * sources, given clients and a client's branches. Each fill clears its box, adds every entry's
 * name with its code as item data, then picks a selection.
 */
#include "ReferenceLists.h"

#include "ResponseText.h"

#include <QComboBox>

namespace referencelists {

namespace {

void selectFirst(QComboBox *box)
{
    if (box->count() > 0)
        box->setCurrentIndex(0);
}

} // namespace

bool GetCurrencyList(QComboBox *cbDealsCurrency, TradingServer &server)
{
    // A failed read returns before the box is touched, so it keeps its old items.
    if (!loadCurrencies(server))
        return false;
    if (cbDealsCurrency) {
        cbDealsCurrency->clear();
        for (const Currency &currency : CurrencyList)
            cbDealsCurrency->addItem(currency.name, currency.code);
        // The selection comes from PreferredCurrencyIndex, not from the box's previous position.
        cbDealsCurrency->setCurrentIndex(PreferredCurrencyIndex());
    }
    return true;
}

void loadFinanceSources(QComboBox *cbBuyFinance, int demandId, TradingServer &server)
{
    if (!cbBuyFinance)
        return;
    // The index is taken before clear(), which resets it; e.g. position 3 is restored only if the
    // new list has at least 4 entries, and a failed read leaves the box empty with -1.
    const int selected = cbBuyFinance->currentIndex();
    cbBuyFinance->clear();
    if (const auto sources = readFinanceSources(demandId, server)) {
        for (const FinanceSource &source : *sources)
            cbBuyFinance->addItem(source.name, source.id);
    }
    // A position the new list does not have leaves nothing selected.
    cbBuyFinance->setCurrentIndex(selected < cbBuyFinance->count() ? selected : -1);
}

void fillClientBox(QComboBox *box, const QList<ClientEntry> &clients)
{
    box->clear();
    for (const ClientEntry &client : clients)
        box->addItem(client.name, int(protocol::parseInteger(client.id, 0)));
    selectFirst(box);
}

void fillClientBranches(QComboBox *branchBox, int clientCode)
{
    if (!branchBox)
        return;
    branchBox->clear();
    for (const Branch &branch : branchesOfClient(clientCode))
        branchBox->addItem(branch.name, branch.branchId);
    selectFirst(branchBox);
    // A single branch or none leaves the box disabled.
    branchBox->setEnabled(branchBox->count() > 1);
}

} // namespace referencelists
