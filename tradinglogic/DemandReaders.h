#pragma once

#include "RequestFragments.h"
#include "TradingServer.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>

struct TradingState;

namespace protocol {
class ResponseRow;
}

// The marks kept beside each row of a demand grid (from the row's SELF_DEMAND, BUYING, BUY_SELF,
// ALTER_DEMAND and PR_CORRECT, each true when above 0).
struct DemandRowInfo
{
    qint32 DemandId = -1;
    bool SelfDemand = false;
    bool Buying = false;
    bool BuySelf = false;
    bool AlterDemand = false;
    bool Corrected = false;

    bool operator==(const DemandRowInfo &o) const
    {
        return DemandId == o.DemandId && SelfDemand == o.SelfDemand && Buying == o.Buying &&
               BuySelf == o.BuySelf && AlterDemand == o.AlterDemand && Corrected == o.Corrected;
    }
    bool operator!=(const DemandRowInfo &o) const { return !(*this == o); }
};
// Entry r stands for grid row r (1-based); entry 0 is the header's.
inline constexpr int DemandRowEntries = 100;
using DemandRowStore = std::array<DemandRowInfo, DemandRowEntries>;

// Item data of cbDemandFilter.
enum DemandFilterMode {
    dfAll = 0,
    dfAlterDemands = 1,
    dfBuyDemands = 2,
    dfCorrected = 3,
    dfSelfSale = 4,
    dfSelfBuy = 5,
};

// The server reads of the sale tab: the page of lots and the detail of one demand. Each builds its
// request and turns the response into a plain struct; the panels only apply what these return.
namespace readers {

// ---- sale list ---------------------------------------------------------------------------------

// What the sale list asks for: the search row, the two filters and the page.
struct SaleListQuery
{
    static constexpr int SearchFields = 7; // lot, name, composition, tax class, volume, cost, location
    std::array<QString, SearchFields> search;
    DemandFilterMode filter = dfAll;
    int certificate = 0; // index of cbCertificateFilter
    int firstItem = 1;   // CUR_DEMAND
};

// GetCorrectedDemands for the corrected filter, GetSaleDemands otherwise.
QString saleDemandsOperation(DemandFilterMode filter);
QString saleDemandsRequest(const TradingState &state, const SaleListQuery &query);

// One row of the page; a row without ID_DEMAND has DemandId -1 and nothing else.
struct SaleDemandRow
{
    DemandRowInfo marks;
    QString numLot;   // NUM_LOT
    QString nameGood; // NAME_GOOD
    QString marka;    // MARKA
    QString tax;      // TAX
    QString lotValue; // LOT_VALUE
    QString currency; // VALUTA
    double price = 0; // PRICE
    QString location; // LOCATION, trimmed
    QString passable; // PASSABLE
    QString clock;    // TIME_LIFE, with "BUY_COUNT/" in front while there are bids
};

struct SaleDemandsPage
{
    enum Outcome {
        NotRead,   // no answer, or a refusal the call pattern has shown: the list stays as it is
        NoData,    // code 6: the list is emptied and its counters set to 0
        Unchanged, // code 101: the list stays as it is
        Empty,     // an answer without rows (FindCount 0)
        Rows,
    };
    Outcome outcome = NotRead;
    int allCount = 0;  // AllCount
    int findCount = 0; // FindCount
    QList<SaleDemandRow> rows;
};
// The reply's ErrCodes the sale list answers itself.
QList<qint32> saleDemandsHandledCodes();
SaleDemandsPage saleDemandsPageOf(const TradingServer::Reply &reply);

// ---- demand detail -----------------------------------------------------------------------------

// Good n of a demand (NAME_GOODn ... ID_GOODn); the goods end at the first empty NAME_GOODn.
struct GoodsItem
{
    QString name;       // NAME_GOODn
    QString diameter;   // DIAMETERn
    QString wood;       // WOODn
    QString volume;     // LOT_VALUEn
    QString startPrice; // START_PRICEn
    QString curPrice;   // CUR_PRICEn
    int code = -1;      // ID_GOODn
};

struct DemandGoods
{
    QString vatRate;  // ACT, for every good
    QString currency; // VALUTA
    QList<GoodsItem> items;
};
DemandGoods goodsOf(const protocol::ResponseRow &fields);

// GetRootDemandInfo (and the other demand details of the same layout), flat-parsed.
struct DemandDetail
{
    QString numLot;            // NUM_LOT
    QString nameGood;          // NAME_GOOD
    QString lotValue;          // LOT_VALUE
    QString goodLotValue;      // GOOD_LOT_VALUE
    QString tax;               // TAX
    QString marka;             // MARKA
    QString sizeGood;          // SIZE_GOOD
    QString nameHack;          // NAME_HACK
    QString location;          // LOCATION
    QString deliveryCondition; // DELIVERY_CONDITION
    QString deliveryPeriod;    // DELIVERY_PERIOD
    QString payCondition;      // USL_OPL
    QString addInformation;    // ADD_INFORMATION
    QStringList termIds;       // TERM_ID, comma-separated codes, each trimmed
    int statTerm = -1;         // STAT_TERM
    int deliveryMethod = -1;   // DELIVERY_METHOD
    QDate deliveryDateBegin;   // DELIVERY_DATE_BEGIN; invalid when absent
    QDate deliveryDateEnd;     // DELIVERY_DATE_END
    QString nameClient;        // NAME_CLIENT: the server puts a client identifier here
    QString idClient;          // ID_CLIENT
    int branchBuyer = -1;      // ID_FIRM_BRANCH_BUYER
    int branchSaler = -1;      // ID_FIRM_BRANCH_SALER
    QString financeId;         // ID_FINANCE as written: a text that is no number chooses nothing
    DemandGoods goods;
    // The payment terms of the detail (the *_CUR fields), on top of the reset record.
    protocol::TPayConditionData payment;

    const QString &currency() const { return goods.currency; }
    const QString &vatRate() const { return goods.vatRate; }
};

// The payment terms record before anything is read into it: prepayment term 45 days.
protocol::TPayConditionData resetPayConditionData();

QString demandDetailRequest(const TradingState &state, int demandId);
DemandDetail demandDetailOf(const QString &response);

} // namespace readers
