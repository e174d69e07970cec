#pragma once

#include "TradingServer.h"
#include "UMisc.h"

#include <QList>
#include <QString>
#include <optional>

// The calls that fill the reference lists of UMisc.h. No Widgets: the combo boxes built from these
// lists are filled by ReferenceLists.h.
namespace referencelists {

// Messages with which start-up ends the program when a load of InitializeComponents fails.
inline const QString DeliveryTermsFailedText =
    QStringLiteral("Возникла ошибка при получении сроков поставки. Пожалуйста, перезапустите программу.");
inline const QString PaymentMomentsFailedText =
    QStringLiteral("Возникла ошибка при получении моментов оплаты. Пожалуйста, перезапустите программу.");
inline const QString PaymentConditionsFailedText =
    QStringLiteral("Возникла ошибка при получении условий оплаты. Пожалуйста, перезапустите программу.");

// GetSessionCurrency: appends to CurrencyList; false when not read.
bool loadCurrencies(TradingServer &server = TradingServer::instance());

// GetAllDeliveryPeriod: true when DeliveryTermList is not empty. A transport failure is not shown.
bool loadDeliveryTerms(TradingServer &server = TradingServer::instance());
// GetPaymentMoments: true when PaymentMomentList is not empty.
bool loadPaymentMoments(TradingServer &server = TradingServer::instance());
// GetPaymentConditions: true when PaymentConditionList is not empty.
bool loadPaymentConditions(TradingServer &server = TradingServer::instance());

// The three loads of InitializeComponents in their order, stopping at the first failure.
// Returns the message with which the program ends, or an empty text when all were read.
QString loadInitialReferenceLists(TradingServer &server = TradingServer::instance());

// GetBranchesList: appends to BranchList.
void GetClientBranches(TradingServer &server = TradingServer::instance());

// GetBuyerClients: the trader's clients; nothing when the session is not chosen or the call failed.
std::optional<QList<ClientEntry>> readBuyerClients(TradingServer &server = TradingServer::instance());

// GetAllFinance for a lot's demand: the finance sources it admits; nothing when not read.
struct FinanceSource
{
    int id = 0; // ID_FINANCE
    QString name;
};
std::optional<QList<FinanceSource>> readFinanceSources(int demandId,
                                                       TradingServer &server = TradingServer::instance());
QList<FinanceSource> financeSourcesOf(const QString &response);

} // namespace referencelists
