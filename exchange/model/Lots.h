#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

struct Market;

// Payment terms of a demand as the request fragments carry them; -1 means "not set".
struct PayTerms
{
    int prepayment = -1;
    int prepaymentTerm = -1;
    int prepaymentMoment = -1;
    int prepaymentDay = -1;
    int deferred1 = -1;
    int deferredTerm1 = -1;
    int deferred2 = -1;
    int deferredTerm2 = -1;
    int deferredMoment = -1;
    int deferredDay = -1;
    QString wording; // USL_OPL

    bool operator==(const PayTerms &o) const
    {
        return prepayment == o.prepayment && prepaymentTerm == o.prepaymentTerm &&
               prepaymentMoment == o.prepaymentMoment && prepaymentDay == o.prepaymentDay &&
               deferred1 == o.deferred1 && deferredTerm1 == o.deferredTerm1 && deferred2 == o.deferred2 &&
               deferredTerm2 == o.deferredTerm2 && deferredMoment == o.deferredMoment &&
               deferredDay == o.deferredDay && wording == o.wording;
    }
    bool operator!=(const PayTerms &o) const { return !(*this == o); }
};

// Harvesting (delivery) terms: condition text, period kind, method and dates.
struct DeliveryTerms
{
    QString condition; // DELIVERY_CONDITION
    int statTerm = -1; // STAT_TERM, a delivery term code
    int method = -1;   // DELIVERY_METHOD: 1 from the contract's registration, 3 from a start date, 99 none
    QDate begin;       // DELIVERY_DATE_BEGIN, method 3 only
    QDate end;         // DELIVERY_DATE_END, term 32 only

    bool operator==(const DeliveryTerms &o) const
    {
        return condition == o.condition && statTerm == o.statTerm && method == o.method && begin == o.begin &&
               end == o.end;
    }
    bool operator!=(const DeliveryTerms &o) const { return !(*this == o); }
};

// One good of a lot: an assortment of one species.
struct LotGood
{
    int id = 0; // ID_GOODn
    QString name;
    QString diameter;
    QString wood;
    double volume = 0;
};

// The correctable part of a sale demand. The first edition is kept for comparison.
struct LotEdition
{
    QDateTime on; // D_ON
    DeliveryTerms delivery;
    PayTerms pay;
    QString addInformation;
    QList<double> prices; // start price per good, in goods order
};

// A buy demand (bid) or a counter demand on a lot.
struct BuyDemand
{
    int id = 0;
    int traderId = 0;
    int firmId = 0;
    int clientId = 0;
    int branchId = 0;
    int financeId = 0;
    QDateTime placedAt;
    qint64 placedAtMs = 0;         // the same on the exchange's clock
    qint64 clockLeftBeforeMs = -1; // what the lot clock had left when it came; -1 when none ran
    QList<double> prices;          // per good
    QList<double> volumes;         // per good
    DeliveryTerms delivery;
    PayTerms pay;
    QString addInformation;
};

struct Lot
{
    int id = 0; // ID_DEMAND of the sale demand
    int sessionId = 0;
    int numLot = 0;
    int sellerTraderId = 0;
    int sellerFirmId = 0;
    int clientId = 0; // the seller's client and branch, when the firm has them
    int branchId = 0;
    int currencyId = 0;
    QString name;     // NAME_GOOD of the lot
    QString marka;    // composition of the stand
    QString tax;      // tax class
    QString location; // region, forestry, district, quarter and compartment
    QString passable; // accessibility of the site
    QString hack;     // felling method
    double area = 0;  // hectares
    double vatRate = 20;
    bool certified = false;
    QList<int> termIds; // delivery terms the lot allows
    int financeId = 1;  // finance source proposed to bidders
    QList<LotGood> goods;
    LotEdition original;
    LotEdition current;
    bool corrected = false;
    QList<BuyDemand> bids;     // the last one leads
    QList<BuyDemand> counters; // queued counter demands
    // The lot clock: left until the deal, counted only while a bidding period is active; -1 without bids.
    qint64 clockLeftMs = -1;
    qint64 clockCountedAtMs = 0;
    bool closed = false; // handed over for a deal

    double totalVolume() const
    {
        double v = 0;
        for (const LotGood &g : goods)
            v += g.volume;
        return v;
    }
    // Current price of good i: the leading bid's, else the start price.
    double currentPrice(int i) const
    {
        return bids.isEmpty() ? current.prices.value(i) : bids.last().prices.value(i);
    }
};

// Sale demands (lots), their goods, bids and counter demands. The demand side owns the details;
// the deal side only uses what closeLotsForDeals hands over.
struct Lots
{
    quint64 revision = 0; // bumped on every change the lists show
    QMap<int, Lot> items;
    QMap<int, QString> termNames; // delivery term code -> wording used in DELIVERY_PERIOD
    int nextDemandId = 1001;      // lots, bids and counter demands share one numbering

    Lot *find(int id)
    {
        auto it = items.find(id);
        return it == items.end() ? nullptr : &*it;
    }
};

// One good of a lot as it goes into a deal.
struct DealGood
{
    int goodId = 0;
    QString name;
    QString diameter;
    QString wood;
    double volume = 0;
    double startPrice = 0;
    double finalPrice = 0;
};

// What a lot leaves behind when its trading ends with a leading buy demand.
struct DealCandidate
{
    int lotId = 0;
    int sessionId = 0;
    int numLot = 0;
    int sellerTraderId = 0;
    int sellerFirmId = 0;
    int buyerTraderId = 0;
    int buyerFirmId = 0;
    int clientId = 0;
    int branchId = 0;
    int currencyId = 0;
    double vatRate = 0; // percent
    QString location;
    QString deliveryTerms; // wording
    QString payCondition;  // USL_OPL wording of the leading bid
    QList<DealGood> goods;
};

// Closes the lots of the session whose clock has run out (every lot with a buy demand when
// `all` is true) and returns them; lots without a buy demand are left alone.
QList<DealCandidate> closeLotsForDeals(Market &market, int sessionId, bool all);

// How many lots of the session closeLotsForDeals(market, sessionId, true) would close now.
int lotsAwaitingDeals(const Market &market, int sessionId);

// Puts the lot of a cancelled deal back on sale: from its start price (the bids are dropped) or
// from the price it reached (the bids stay and its clock starts again). False for an unknown lot.
bool reopenLot(Market &market, int lotId, bool fromStartPrice);

// Wording of harvesting terms for DELIVERY_PERIOD.
QString deliveryWording(const Lots &lots, const DeliveryTerms &terms);
