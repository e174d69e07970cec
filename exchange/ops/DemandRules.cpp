// The money, caller and lot clock rules of the demand operations.
#include "DemandRules.h"

#include "ProtocolCodes.h"

namespace demandrules {

Money moneyOf(const Market &m, int currencyId)
{
    for (const Currency &c : m.references.currencies) {
        if (c.id == currencyId)
            return {c.precision, c.englishName.toUpper()};
    }
    return {};
}

double inNational(const Market &m, double cost, const QString &currencyName)
{
    const double rate = m.deals.rates.value(currencyName.toUpper(), 0);
    return rate > 0 ? cost * rate : cost;
}

double lotCost(const Market &m, const Lot &lot, const QList<double> &prices, const QList<double> &volumes)
{
    const Money money = moneyOf(m, lot.currencyId);
    double sum = 0;
    for (int i = 0; i < lot.goods.size(); ++i)
        sum += money.costWithVat(prices.value(i), volumes.value(i, lot.goods[i].volume), lot.vatRate);
    return sum;
}

QList<double> lotVolumes(const Lot &lot)
{
    QList<double> v;
    for (const LotGood &g : lot.goods)
        v << g.volume;
    return v;
}

QList<double> currentPrices(const Lot &lot)
{
    QList<double> p;
    for (int i = 0; i < lot.goods.size(); ++i)
        p << lot.currentPrice(i);
    return p;
}

// One price step of a good: a share of its start price, never below one unit of the currency.
double priceStep(const TradingSession &s, const Money &money, double startPrice)
{
    return std::max(money.round(s.priceStep * startPrice / 100), money.unit());
}

// ---- callers ---------------------------------------------------------------------------------

bool ownsLot(const Trader &t, const Lot &lot)
{
    if (!t.isTrader() || t.buyer)
        return false;
    return lot.sellerTraderId == t.id || (t.firmId > 0 && lot.sellerFirmId == t.firmId);
}
bool ownsDemand(const Trader &t, const BuyDemand &d)
{
    return t.isTrader() && (d.traderId == t.id || (t.firmId > 0 && d.firmId == t.firmId));
}

// ---- the lot clock ---------------------------------------------------------------------------

bool biddingActive(const TradingSession &s)
{
    const Period *p = s.current();
    return p && p->state == protocol::periodstate::Active && protocol::period::isBuying(p->typeId);
}

// Counts the lot clocks of a session up to now. They only run while a bidding period is active,
// so a pause freezes them with the period.
void syncClocks(Market &m, int sessionId)
{
    const auto s = m.sessions.items.constFind(sessionId);
    const bool running = s != m.sessions.items.constEnd() && biddingActive(*s);
    const qint64 now = m.clock.nowMs();
    for (Lot &lot : m.lots.items) {
        if (lot.sessionId != sessionId || lot.clockLeftMs < 0)
            continue;
        if (running)
            lot.clockLeftMs = std::max<qint64>(0, lot.clockLeftMs - (now - lot.clockCountedAtMs));
        lot.clockCountedAtMs = now;
    }
}

void restartClock(Market &m, Lot &lot, const TradingSession &s)
{
    lot.clockLeftMs = s.tradeTimeMs;
    lot.clockCountedAtMs = m.clock.nowMs();
}

QString clockText(qint64 ms)
{
    const qint64 sec = (std::max<qint64>(0, ms) + 999) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(sec / 3600, 2, 10, QLatin1Char('0'))
        .arg(sec / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(sec % 60, 2, 10, QLatin1Char('0'));
}

QString stamp(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

bool hasOwnDemand(const Trader &t, const Lot &lot)
{
    for (const BuyDemand &d : lot.bids + lot.counters) {
        if (ownsDemand(t, d))
            return true;
    }
    return false;
}

bool othersBid(const Trader &t, const Lot &lot)
{
    for (const BuyDemand &d : lot.bids) {
        if (!ownsDemand(t, d))
            return true;
    }
    return false;
}

// The caller's latest demand on the lot, for the client and branch the panels propose.
const BuyDemand *latestOwnBid(const Trader &t, const Lot &lot)
{
    for (auto it = lot.bids.crbegin(); it != lot.bids.crend(); ++it) {
        if (ownsDemand(t, *it))
            return &*it;
    }
    return nullptr;
}

} // namespace demandrules
