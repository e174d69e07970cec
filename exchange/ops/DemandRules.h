#pragma once

// The money, caller and lot clock rules of the demand operations.
#include "Market.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cmath>

namespace demandrules {

// A bid further above the minimum than this many price steps asks for confirmation.
inline constexpr int MaxSteps = 10;

struct Money
{
    int precision = 2;
    QString name;

    double unit() const { return std::pow(10.0, -precision); }
    // Half away from zero at the precision, after cleaning float noise four digits further, as
    // the client rounds: both sides must arrive at the same totals.
    double round(double x) const
    {
        const double clean =
            std::nearbyint(x * std::pow(10.0, precision + 4)) / std::pow(10.0, precision + 4);
        const double units = clean / unit();
        return std::trunc(units + (units >= 0 ? 0.5 : -0.5)) * unit();
    }
    double costWithVat(double price, double volume, double rate) const
    {
        const double base = round(price * volume);
        return round(base + base * rate / 100);
    }
};

Money moneyOf(const Market &m, int currencyId);
// A cost in the national currency at the exchange's rates; as it is when the currency has no rate.
double inNational(const Market &m, double cost, const QString &currencyName);
inline double inNational(const Market &m, double cost, int currencyId)
{
    return inNational(m, cost, moneyOf(m, currencyId).name);
}
// Cost with VAT of the lot's goods at these prices and volumes.
double lotCost(const Market &m, const Lot &lot, const QList<double> &prices, const QList<double> &volumes);
QList<double> lotVolumes(const Lot &lot);
QList<double> currentPrices(const Lot &lot);
// One price step of a good: a share of its start price, never below one unit of the currency.
double priceStep(const TradingSession &s, const Money &money, double startPrice);

// Whose a lot or a demand is: the trader's own or the firm's.
bool ownsLot(const Trader &t, const Lot &lot);
bool ownsDemand(const Trader &t, const BuyDemand &d);
bool hasOwnDemand(const Trader &t, const Lot &lot);
bool othersBid(const Trader &t, const Lot &lot);
// The caller's latest demand on the lot, for the client and branch the panels propose.
const BuyDemand *latestOwnBid(const Trader &t, const Lot &lot);

// Lot clocks run only while a bidding period is active.
bool biddingActive(const TradingSession &s);
// Counts the lot clocks of a session up to now; a pause freezes them with the period.
void syncClocks(Market &m, int sessionId);
void restartClock(Market &m, Lot &lot, const TradingSession &s);
// The lot clock as TIME_LIFE carries it: "hh:mm:ss", whole seconds rounded up.
QString clockText(qint64 ms);
QString stamp(const QDateTime &t);

} // namespace demandrules
