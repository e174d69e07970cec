#pragma once

#include <QString>
#include <QStringList>

namespace protocol {
class ResponseText;
}

// The reference lists of the session and the money helpers every demand and deal screen shares.
// Each list is flat: an entry takes a fixed number of consecutive items (see the *Items constants).
// Loaded once at start-up (ReferenceLists.h); a session change needs a restart.

extern QStringList
    CurrencyList; // CODE_VAL, VAL_NAME_ENG (upper case), PRECISION, IS_NATIONAL_CURRENCY, IS_PREFFERED
extern QStringList DeliveryTermList;     // ID_TERM, TERM, SIGN_LONGTIME_DEAL, PERIOD
extern QStringList BranchList;           // ID_CLIENT, ID_FIRM_BRANCH, NAME_SHORT
extern QStringList VolumeList;           // never filled; handed empty to the payment conditions dialog
extern QStringList PaymentMomentList;    // ID_PAYMENT_MOMENT, PAYMENT_MOMENT, SIGN_TYPE_DAY
extern QStringList PaymentConditionList; // ID_PAYMENT_CONDITION, ID_VOLUME, ID_PAYMENT_TYPE,
                                         // ID_MOMENT_PREPAYMENT, ID_MOMENT_DELAY
extern QStringList DealUnitList;         // unit short name, unit code (filled by the deals list)

inline constexpr int CurrencyItems = 5;
inline constexpr int DeliveryTermItems = 4;
inline constexpr int BranchItems = 3;
inline constexpr int PaymentMomentItems = 3;
inline constexpr int PaymentConditionItems = 5;
inline constexpr int DealUnitItems = 2;
inline constexpr int ClientItems = 2; // FClients: ID_CLIENT, NAME_CLIENT

// Offsets inside a CurrencyList entry.
enum CurrencyItem { ciCode = 0, ciName = 1, ciPrecision = 2, ciNational = 3, ciPreferred = 4 };

// Used by tests to start from empty lists.
void ClearReferenceLists();

// Appending the rows of a response; a missing field is stored as the empty text.
void AppendCurrencies(const protocol::ResponseText &rows);
void AppendDeliveryTerms(const protocol::ResponseText &rows);
void AppendBranches(const protocol::ResponseText &rows);
void AppendPaymentMoments(const protocol::ResponseText &rows);
void AppendPaymentConditions(const protocol::ResponseText &rows);

// Number of entries of a list.
int CurrencyCount();
QString CurrencyName(int entry);
int CurrencyCode(int entry);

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

// Index (entry number) of the preferred currency: the last with IS_PREFFERED 1, else 0.
int PreferredCurrencyIndex();

// VAT of price x volume at rate percent, as display text; "-" when the rate is not a number.
QString VatAmountText(const QString &price, const QString &volume, const QString &rate,
                      const QString &currency);
// Cost including VAT as display text; a rate that is not a number counts as 0.
QString CostWithVatText(const QString &price, const QString &volume, const QString &rate,
                        const QString &currency);

// Item position in DeliveryTermList of the entry whose ID_TERM is termCode (a multiple of
// DeliveryTermItems; its name is the next item), or -1.
int DeliveryTermIndex(const QString &termCode);

// Formats with a picture of the "### ##0.00" kind: digit groups as the blanks in the picture say,
// "0" decimals always shown, "#" decimals only when not zero, "." before the decimals, no
// leading blanks.
QString FormatFloat(const QString &picture, double value);
// An amount as the main window shows it: rounded to four decimals, AmountFormat of its currency.
QString AmountText(const QString &currency, double amount);
// A volume as shown: VolumeFormat.
QString VolumeText(double volume);

// Branches of one client from BranchList: NAME_SHORT captions and ID_FIRM_BRANCH codes, in order.
struct BranchItem
{
    QString caption;
    int code = 0;
};
QList<BranchItem> BranchesOfClient(int clientCode);

// The client identifier that precedes a client's name in FClients; fallback when absent.
int ClientIdByName(const QStringList &FClients, const QString &name, int fallback = -1);
// The name that follows a client's identifier in FClients; empty when absent.
QString ClientNameById(const QStringList &FClients, const QString &clientId);
