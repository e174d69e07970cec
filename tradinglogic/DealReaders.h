#pragma once

#include "UMisc.h"

#include <QList>
#include <QString>
#include <QStringList>

// The deals tab's reads without widgets: requests built here, responses turned into structs that
// the tab only shows.
namespace readers {

// GetDealsEdIzm: the units the volumes can be shown in (NAME_SH, CODE), in the order of cbDealsUnit.
QString dealUnitsRequest(int sessionId, int filterCode);
QList<referencelists::DealUnit> dealUnitsOf(const QString &response);

// ORDER of a sort code; an unknown code sorts by lot.
QString orderField(int orderCode);

struct DealsQuery
{
    int sectionId = -1;
    int sessionId = -1;
    int filterCode = 0; // SELF_DEAL
    int orderCode = 1;
    int unitCode = 0;     // CODE_ED_IZM
    int firstRow = 1;     // CUR_DEAL
    int currencyCode = 0; // CODE_VAL_OUT
    int pageSize = 30;    // COUNT_DEALS
};
QString dealsRequest(const DealsQuery &query);

inline constexpr int DealColumns = 9;

struct DealListRow
{
    int dealId = 0;    // ID_DEAL
    int selfDeal = 0;  // SELF_DEAL: 1 when the user's firm is a party
    QStringList cells; // the nine columns of sgDeals as shown
};

struct DealsPage
{
    int allCount = 0;
    QList<DealListRow> rows;
    QString sumText = QStringLiteral("0");    // SUM_DEALS in the chosen currency
    QString volumeText = QStringLiteral("0"); // VOL_DEALS in the chosen unit
};
// The first findCount rows are deals; the last row of the response carries the totals.
DealsPage dealsPageOf(const QString &response, int allCount, int findCount, const QString &currency);

// GetRootGoodByDeal: the deal panel's labels, memos and goods.
struct DealGoodRow
{
    QString number;
    QString name; // with the diameter when it has two characters or more
    QString wood;
    QString volume;
    QString startPrice;
    QString curPrice;
    QString vat;
    QString cost;
};

struct DealContent
{
    QString regNumber, numLot, nameGood, lotValue, marka, tax, square, act, valuta, finance;
    QString location, deliveryCondition, deliveryPeriod, payCondition, addInformation;
    bool withParties = false;
    QString nameSaler, nameBuyer;
    QList<DealGoodRow> goods;
    QString sumDeal; // without VAT
    QString sumAct;  // "-" when the rate is no number
    QString cost;    // with VAT
};
QString dealContentRequest(int sectionId, int sessionId, int dealId);
// withParties: the user may see the parties' names (roles 3, 4 and 10).
DealContent dealContentOf(const QString &response, bool withParties);

// DelDeal: startCurSign 1 puts the lot back at its start price, 2 at its current price.
QString delDealRequest(int sectionId, int sessionId, int dealId, int startCurSign);

} // namespace readers
