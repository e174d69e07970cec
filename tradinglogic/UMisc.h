#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The reference lists of the session and the money helpers every demand and deal screen shares.
// Each list holds one typed record per row the server sent; a missing field reads as empty (texts)
// or as the record's default (numbers). Loaded once at start-up (ReferenceReaders.h); a session
// change needs a restart.

namespace referencelists {

// GetSessionCurrency: CODE_VAL, VAL_NAME_ENG (kept in upper case), PRECISION, IS_NATIONAL_CURRENCY,
// IS_PREFFERED.
struct Currency
{
    int code = 0;      // CODE_VAL; 0 when not a number
    QString name;      // VAL_NAME_ENG in upper case
    int precision = 2; // PRECISION, 0 to 10; 2 when not a number
    bool national = false;
    bool preferred = false; // IS_PREFFERED reads as the integer 1
};

// GetAllDeliveryPeriod: ID_TERM, TERM, SIGN_LONGTIME_DEAL, PERIOD.
struct DeliveryTerm
{
    int id = -1; // ID_TERM; -1 when not a number
    QString name;
    bool longTimeDeal = false;
    int period = 0;
};

// GetBranchesList: ID_CLIENT, ID_FIRM_BRANCH, NAME_SHORT.
struct Branch
{
    int clientId = -1;
    int branchId = 0;
    QString name;
};

// GetPaymentMoments: ID_PAYMENT_MOMENT, PAYMENT_MOMENT, SIGN_TYPE_DAY.
struct PaymentMoment
{
    int id = -1;
    QString name;
    int dayType = 1; // 0 when the moment takes no term in days
};

// GetPaymentConditions: ID_PAYMENT_CONDITION, ID_VOLUME, ID_PAYMENT_TYPE, ID_MOMENT_PREPAYMENT,
// ID_MOMENT_DELAY. A combination allows a field only when it is present; present but not a
// number reads as -1.
struct PaymentCondition
{
    int id = -1;
    std::optional<int> volumeId;
    int paymentType = -1; // 1 full prepayment, 2 partial, 3 none
    std::optional<int> prepaymentMoment;
    std::optional<int> delayMoment;
};

// The deals list's units of measure: short name and code.
struct DealUnit
{
    QString name;
    int code = 0;
};

// One of the trader's clients (FClients): ID_CLIENT as the server wrote it, NAME_CLIENT.
struct ClientEntry
{
    QString id;
    QString name;
};

// The rows of a response as records.
QList<Currency> currenciesOf(const QString &response);
QList<DeliveryTerm> deliveryTermsOf(const QString &response);
QList<Branch> branchesOf(const QString &response);
QList<PaymentMoment> paymentMomentsOf(const QString &response);
QList<PaymentCondition> paymentConditionsOf(const QString &response);
QList<ClientEntry> clientsOf(const QString &response);

} // namespace referencelists

extern QList<referencelists::Currency> CurrencyList;
extern QList<referencelists::DeliveryTerm> DeliveryTermList;
extern QList<referencelists::Branch> BranchList;
extern QStringList VolumeList; // never filled; handed empty to the payment conditions dialog
extern QList<referencelists::PaymentMoment> PaymentMomentList;
extern QList<referencelists::PaymentCondition> PaymentConditionList;
extern QList<referencelists::DealUnit> DealUnitList; // filled by the deals list

// Used by tests to start from empty lists.
void clearReferenceLists();

// The helpers take a currency by its English name, compared without regard to case.
// An unknown name counts as precision 2 (kopecks), so amounts are never shown rounded to whole units.
int CurrencyPrecision(const QString &currency);
// 10 ^ -precision (0.01 for precision 2).
double CurrencyUnit(const QString &currency);
// Half away from zero at the precision, after cleaning the value at precision + 4 digits.
double RoundToCurrency(const QString &currency, double amount);
// "### ### ### ### ### ##0.00", or "### ### ### ### ### ##0" for precision 0.
QString AmountFormat(const QString &currency);
// The volume format: up to four decimals.
inline const QString VolumeFormat = QStringLiteral("### ### ### ### ### ##0.####");

// Index of the preferred currency in CurrencyList: the last with IS_PREFFERED 1, else 0.
int PreferredCurrencyIndex();

// VAT of price x volume at rate percent, as display text; "-" when the rate is not a number.
QString VatAmountText(const QString &price, const QString &volume, const QString &rate,
                      const QString &currency);
// Cost including VAT as display text; a rate that is not a number counts as 0.
QString CostWithVatText(const QString &price, const QString &volume, const QString &rate,
                        const QString &currency);

// Index in DeliveryTermList of the entry whose ID_TERM is termCode, or -1.
int DeliveryTermIndex(const QString &termCode);

// Formats with a picture of the "### ##0.00" kind: digit groups as the blanks in the picture say,
// "0" decimals always shown, "#" decimals only when not zero, "." before the decimals, no
// leading blanks.
QString formatFloat(const QString &picture, double value);
// An amount as the main window shows it: rounded to four decimals, AmountFormat of its currency.
QString amountText(const QString &currency, double amount);
// The number of an amount as a list shows it ("12 345,67 BYN", "264 710"), with how many decimals it
// was shown; nothing when the text holds no number. A sign is not read: costs are never below zero.
std::optional<double> amountOf(const QString &shown, int *decimals = nullptr);
// A volume as shown: VolumeFormat.
QString volumeText(double volume);

// Branches of one client from BranchList, in order.
QList<referencelists::Branch> branchesOfClient(int clientCode);

// The identifier of the client with that name in FClients, as an integer; fallback when absent.
int clientIdByName(const QList<referencelists::ClientEntry> &FClients, const QString &name,
                   int fallback = -1);
// The name of the client with that identifier in FClients; empty when absent.
QString clientNameById(const QList<referencelists::ClientEntry> &FClients, const QString &clientId);
