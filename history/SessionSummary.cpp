/*
 * Counts a session summary from the stored history. summaryOf walks all lot points once to find
 * each lot's first and latest point and the market's bids per minute. It then tallies accepted own
 * bids by the period in force, deals by minute and the user's own deals, and hands the latest
 * points, in the order lots were first met, to traderSide. traderSideOf calls the same traderSide
 * directly on the history's latest points, so both apply one rule set for leading, lost and won
 * lots. Times are floored to minute starts, and gaps between the first and last minute are filled
 * with zeros.
 */
#include "SessionSummary.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace history {

namespace {

constexpr qint64 MinuteMs = 60000;
constexpr double CostEpsilon = 0.005; // costs are in hundredths

// Rounds down to a minute start. For example, 125000 gives 120000, and -1 gives (-1 - 60000 + 1) /
// 60000 * 60000 = -60000, not 0.
qint64 minuteOf(qint64 ms)
{
    // Floor, also for times before the epoch.
    return (ms >= 0 ? ms / MinuteMs : (ms - MinuteMs + 1) / MinuteMs) * MinuteMs;
}

// Refused actions and actions with no positive cost are left out of every count that uses this
// test.
bool isBid(const OwnAction &a)
{
    return a.accepted && a.cost > 0;
}

// Every minute from the first to the last key, the missing ones at zero.
QList<SessionSummary::MinuteCount> everyMinute(const QMap<qint64, int> &perMinute)
{
    // An empty map gives an empty list, so a session with nothing seen draws no axis.
    QList<SessionSummary::MinuteCount> out;
    if (perMinute.isEmpty())
        return out;
    // Keys come from minuteOf, so stepping by a minute from the first key lands on every key. For
    // example, keys 120000 and 300000 give four entries, with 180000 and 240000 at value() 0.
    for (qint64 m = perMinute.firstKey(); m <= perMinute.lastKey(); m += MinuteMs)
        out << SessionSummary::MinuteCount{m, perMinute.value(m)};
    return out;
}

// Leading, lost and won lots from each lot's latest point, the lots in the order of their first
// points.
TraderSide traderSide(const QList<LotPoint> &latestPoints, const QList<OwnAction> &actions,
                      const QList<DealSeen> &deals, qint64 nowMs)
{
    TraderSide t;
    // Lots the user made at least one accepted bid on; only these can be lost.
    QSet<int> bidOn;
    for (const OwnAction &a : actions) {
        if (isBid(a))
            bidOn.insert(a.lotId);
    }
    // Deals name their lot by number.
    QHash<QString, bool> dealOwnByLot; // true when any deal of the lot is the user's
    for (const DealSeen &d : deals) {
        // Trimmed so the text matches QString::number(numLot) used for the points below.
        const QString lot = d.lot.trimmed();
        // Once any deal of the lot is the user's, the flag stays true whatever later deals say.
        dealOwnByLot[lot] = dealOwnByLot.value(lot) || d.own;
        // Won lots keep the order of their first own deal, without repeats.
        if (d.own && !t.wonLots.contains(lot))
            t.wonLots << lot;
    }
    for (const LotPoint &last : latestPoints) {
        const QString lot = QString::number(last.numLot);
        const bool hasDeal = dealOwnByLot.contains(lot);
        // A clock end of 0 means no end is known, and such a clock never counts as over.
        const bool clockOver = last.clockEndMs != 0 && last.clockEndMs <= nowMs;
        // Any deal on the lot, the user's or not, ends the lead.
        if (last.leader == Leader::Own && !clockOver && !hasDeal) {
            t.leadingLots << lot;
            // The sum of the latest costs of the leading lots only.
            t.committed += last.cost;
        }
        // A lot with an own deal is won, never lost, even if another deal on it exists.
        if (bidOn.contains(last.lotId) && !dealOwnByLot.value(lot)) {
            // Past the check above, any deal seen for the lot is not the user's.
            const bool otherDeal = hasDeal;
            const bool otherWhenOver = last.leader == Leader::Other && clockOver;
            if (otherDeal || otherWhenOver)
                t.lostLots << lot;
        }
    }
    return t;
}

} // namespace

TraderSide traderSideOf(const PriceHistory &h, qint64 nowMs)
{
    return traderSide(h.latestPoints(), h.allActions(), h.deals(), nowMs);
}

int SessionSummary::totalBids() const
{
    int total = 0;
    for (const MinuteCount &m : bidsPerMinute)
        total += m.count;
    return total;
}

SessionSummary summaryOf(const PriceHistory &h, qint64 nowMs)
{
    SessionSummary s;
    const QList<LotPoint> points = h.allPoints();
    const QList<OwnAction> actions = h.allActions();
    const QList<DealSeen> deals = h.deals();
    // Sorted by time so that upper_bound below can search the list. The stable sort keeps changes
    // with equal times in stored order, so the last stored one is taken as in force.
    QList<PriceHistory::PeriodPoint> periods = h.periodPoints();
    std::stable_sort(periods.begin(), periods.end(),
                     [](const PriceHistory::PeriodPoint &a, const PriceHistory::PeriodPoint &b) {
                         return a.atMs < b.atMs;
                     });

    // Each lot's first and latest point, and the market's bids by minute.
    QHash<int, LotPoint> first, latest;
    QList<int> lotOrder;
    QMap<qint64, int> bidsByMinute;
    // Each point is compared with the previous point of the same lot in the list, not with any
    // ordering by time.
    for (const LotPoint &p : points) {
        const auto last = latest.constFind(p.lotId);
        if (last == latest.constEnd()) {
            first.insert(p.lotId, p);
            lotOrder << p.lotId;
            // The lot's bids at first sight are not counted, but its minute still opens the axis.
            bidsByMinute[minuteOf(p.atMs)] += 0; // the lot was seen then: the axis starts there
        } else {
            // For example, bids 3 to 5 add 2. Bids 5 to 5 with the cost going from 100.00 to
            // 100.50 add 1. A falling count adds 0.
            int added = std::max(0, p.bids - last->bids);
            if (added == 0 && p.cost > last->cost + CostEpsilon)
                added = 1;
            bidsByMinute[minuteOf(p.atMs)] += added;
        }
        latest.insert(p.lotId, p);
    }
    s.bidsPerMinute = everyMinute(bidsByMinute);

    for (const OwnAction &a : actions) {
        if (!isBid(a))
            continue;
        // The period in force: the last change at or before the bid.
        const auto after =
            std::upper_bound(periods.cbegin(), periods.cend(), a.atMs,
                             [](qint64 t, const PriceHistory::PeriodPoint &p) { return t < p.atMs; });
        // A bid before every change, or with no changes at all, goes under type 0.
        ++s.bidsPerPeriod[after == periods.cbegin() ? 0 : (after - 1)->type];
    }

    QMap<qint64, int> dealsByMinute;
    for (const DealSeen &d : deals) {
        ++dealsByMinute[minuteOf(d.atMs)];
        if (d.own) {
            s.ownDeals << SessionSummary::Deal{d.dealId, d.lot.trimmed(), d.sum, d.currency};
            s.ownDealsTotal += d.sum;
        }
    }
    // Equal sums keep the order the deals were stored in.
    std::stable_sort(
        s.ownDeals.begin(), s.ownDeals.end(),
        [](const SessionSummary::Deal &a, const SessionSummary::Deal &b) { return a.sum > b.sum; });
    s.dealsOverTime = everyMinute(dealsByMinute);
    // Turns counts per minute into a running total. Counts 2, 0, 3 become 2, 2, 5, so the last
    // entry is the number of deals.
    int seen = 0;
    for (SessionSummary::MinuteCount &m : s.dealsOverTime)
        m.count = seen += m.count;

    QList<LotPoint> latestPoints;
    // Walks lots in first-seen order, so the trader lists built below follow that order.
    for (int lotId : qAsConst(lotOrder)) {
        const LotPoint &last = latest[lotId];
        latestPoints << last;
        // The cost must rise by more than CostEpsilon over the first point, so a change below a
        // hundredth is not taken as a bid.
        if (last.bids > 0 || last.cost > first[lotId].cost + CostEpsilon)
            ++s.lotsWithBids;
        else
            ++s.lotsWithoutBids;
    }
    TraderSide trader = traderSide(latestPoints, actions, deals, nowMs);
    s.leadingLots = std::move(trader.leadingLots);
    s.lostLots = std::move(trader.lostLots);
    s.wonLots = std::move(trader.wonLots);
    s.committed = trader.committed;
    return s;
}

} // namespace history
