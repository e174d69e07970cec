#pragma once

#include "DemandReaders.h"
#include "RequestFragments.h"
#include "TradingServer.h"

#include <QDate>
#include <QList>
#include <QString>

struct TradingState;

// The server reads of a seller's corrections: the own demands page, the correction request with
// its local checks, the queue of counter demands and the two editions of a demand compared.
namespace readers {

// ---- own demands -------------------------------------------------------------------------------

// GetSaleDemands with SELF_DEMAND=1; the answer is read by saleDemandsPageOf.
QString ownDemandsRequest(const TradingState &state, int selfCurDemand);

// ---- correction --------------------------------------------------------------------------------

// A demand's correctable terms; two of them decide whether a correction changes anything.
struct TDemandData
{
    qint32 NumLot = 0;
    double LotValue = 0;
    QString DeliveryCondition;
    qint32 DeliveryPeriod = -1;
    qint32 DeliveryMethod = -1;
    QDate DeliveryDateFrom; // invalid when not used
    QDate DeliveryDateTo;
    QString PayCondition;
    QList<double> Values;
    QList<double> Prices;
};
bool operator==(const TDemandData &a, const TDemandData &b);
inline bool operator!=(const TDemandData &a, const TDemandData &b)
{
    return !(a == b);
}

// FDemandDataBefore of a GetRootDemandInfo answer, as text or as read for the panels.
TDemandData demandDataOf(const QString &response);
TDemandData demandDataOf(const DemandDetail &detail);

// What a correction panel holds when the seller asks to correct.
struct Correction
{
    int periodType = 1;   // CurPeriodType: 1 or 3
    int periodId = -1;    // ID_PERIOD: PeriodTypeIds at the chosen period
    int demandId = -1;    // the panel's demand number, -1 when unreadable
    TDemandData after;    // FDemandDataAfter; its dates are those of the visible pickers
    double price = 0;     // PRICE: the cost with VAT
    QList<int> goodCodes; // ID_GOODn, one per entry of after.Prices
    protocol::TPayConditionData pay;
    QString addInformation;
    QString clientId; // ID_CLIENT
};

// The first local check that fails, as its message; empty when the correction may be sent.
QString correctionRefusal(const Correction &c, const TDemandData &before);
// EditNewEngRootDemand.
QString editDemandRequest(const TradingState &state, const Correction &c);

// ---- counter demands ---------------------------------------------------------------------------

// GetBuyDemands: the queue of one sale demand from its first item, 40 at most.
QString counterDemandsRequest(const TradingState &state, int demandId);
inline constexpr int CounterQueueSize = 40;

struct CounterDemandRow
{
    int id = 0;             // ID_DEMAND
    QString lotValue;       // LOT_VALUE
    QString currency;       // VALUTA
    double price = 0;       // PRICE
    QString time;           // TIME_DEMAND: trimmed, last 8 characters
    bool alterSelf = false; // ALTER_SELF above 0: the user's own counter demand
};

struct CounterDemandsPage
{
    enum Outcome { NotRead, NoData, Unchanged, Empty, Rows };
    Outcome outcome = NotRead;
    QList<CounterDemandRow> rows;
};
CounterDemandsPage counterDemandsOf(const TradingServer::Reply &reply);

// ---- comparison of two editions ----------------------------------------------------------------

// The value controls of one edition column, by their names without "New"/"Old".
inline const QStringList EditionFields = {
    QStringLiteral("lblInfoNumLot"),
    QStringLiteral("meInfoNameGood"),
    QStringLiteral("lblInfoLotValue"),
    QStringLiteral("lblInfoStartPrice"),
    QStringLiteral("lblInfoCurPrice"),
    QStringLiteral("lblInfoValuta"),
    QStringLiteral("lblInfoAct"),
    QStringLiteral("lblInfoSumAct"),
    QStringLiteral("lblInfoCost"),
    QStringLiteral("lblInfoPriceStep"),
    QStringLiteral("lblInfoSostav"),
    QStringLiteral("lblInfoTax"),
    QStringLiteral("lblInfoSquare"),
    QStringLiteral("meInfoLocation"),
    QStringLiteral("meInfoDeliveryCondition"),
    QStringLiteral("meInfoPayCondition"),
    QStringLiteral("meInfoDeliveryPeriod"),
    QStringLiteral("meInfoAddInfo"),
};

struct EditionGood
{
    int id = -1;        // ID_GOODn
    QString name;       // NAME_GOODn, with DIAMETERn after a blank when it has 2 characters or more
    QString wood;       // WOODn
    QString volume;     // LOT_VALUEn as sent
    QString startPrice; // START_PRICEn, formatted
    QString price;      // current edition: COMPARE_PRICEn; initial: CUR_PRICEn; formatted
};

struct Edition
{
    QString dOn;           // D_ON
    QList<QString> values; // in the order of EditionFields
    QList<EditionGood> goods;
};
// GetOriginalRootDemandInfo: the initial edition of a demand, for the comparison frame's own ids.
QString originalEditionRequest(int sectionId, int sessionId, int demandId);
// An edition's answer; current picks COMPARE_PRICEn as the good's price, else CUR_PRICEn.
Edition editionOf(const QString &response, bool current);
// Names (of EditionFields) whose texts differ between the two editions.
QStringList changedFields(const Edition &current, const Edition &initial);

} // namespace readers
