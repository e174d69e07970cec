#pragma once

#include "TradingServer.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QListWidget;

// The calls that fill the reference lists of UMisc.h and the combo boxes built from them.
// Every combo item carries its integer code as item data (Qt::UserRole).
namespace referencelists {

// Messages with which start-up ends the program when a load of InitializeComponents fails.
inline const QString DeliveryTermsFailedText =
    QStringLiteral("Возникла ошибка при получении сроков поставки. Пожалуйста, перезапустите программу.");
inline const QString PaymentMomentsFailedText =
    QStringLiteral("Возникла ошибка при получении моментов оплаты. Пожалуйста, перезапустите программу.");
inline const QString PaymentConditionsFailedText =
    QStringLiteral("Возникла ошибка при получении условий оплаты. Пожалуйста, перезапустите программу.");

// GetSessionCurrency: appends to CurrencyList and refills cbDealsCurrency (may be null) with
// the English names and CODE_VAL codes, the preferred one selected. False when not read.
bool GetCurrencyList(QComboBox *cbDealsCurrency, TradingServer &server = TradingServer::instance());

// GetAllDeliveryPeriod: true when DeliveryTermList is not empty. A transport failure is not shown.
bool LoadDeliveryTerms(TradingServer &server = TradingServer::instance());
// GetPaymentMoments: true when PaymentMomentList is not empty.
bool LoadPaymentMoments(TradingServer &server = TradingServer::instance());
// GetPaymentConditions: true when PaymentConditionList is not empty.
bool LoadPaymentConditions(TradingServer &server = TradingServer::instance());

// The three loads of InitializeComponents in their order, stopping at the first failure.
// Returns the message with which the program ends, or an empty text when all were read.
QString LoadInitialReferenceLists(TradingServer &server = TradingServer::instance());

// GetAllFinance for the selected lot's demand: refills cbBuyFinance (NAME_FINANCE, ID_FINANCE)
// and selects the position it had before, also after a failure.
void LoadFinanceSources(QComboBox *cbBuyFinance, int demandId,
                        TradingServer &server = TradingServer::instance());

// GetBranchesList: appends to BranchList.
void GetClientBranches(TradingServer &server = TradingServer::instance());

// The boxes GetBuyerClients fills; any may be null.
struct ClientBoxes
{
    QComboBox *cbBuyClientCode = nullptr;
    QComboBox *cbEditClientCode = nullptr;
    QComboBox *cbPer3ClientCode = nullptr;
    QListWidget *lbClientsList = nullptr;
};

// GetBuyerClients: appends ID_CLIENT, NAME_CLIENT pairs to FClients and fills the client boxes,
// the edit ones for a seller (SalerBuyerState 2), cbBuyClientCode otherwise.
void GetBuyerClients(QStringList &FClients, const ClientBoxes &boxes,
                     TradingServer &server = TradingServer::instance());

// Refills a branch box with the branches of a client from BranchList, selects the first and
// enables the box only when there is a choice.
void FillClientBranches(QComboBox *branchBox, int clientCode);

} // namespace referencelists
