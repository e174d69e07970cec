/*
 * Builds a lot's price path from its stored points, own actions and period points. Consecutive
 * points with the same cost and leader collapse into one step. Own actions with a positive cost
 * become marks. A period change is a change of type at or after the lot was first seen, and the
 * first period never counts. endMs reaches the latest of now, the last step and the last mark.
 * stepAt then looks up the step in force at a given time.
 */
#include "PricePath.h"

#include <algorithm>

namespace history {

PricePath PricePath::of(const QList<LotPoint> &points, const QList<OwnAction> &actions,
                        const QList<PriceHistory::PeriodPoint> &periods, std::optional<double> startCost,
                        qint64 nowMs)
{
    PricePath path;
    path.startCost = startCost;
    for (const LotPoint &p : points) {
        // The clock and the counter marks do not move the price line.
        if (!path.steps.isEmpty() && path.steps.last().cost == p.cost && path.steps.last().leader == p.leader)
            continue;
        path.steps << Step{p.atMs, p.cost, p.leader};
    }
    for (const OwnAction &a : actions) {
        if (a.cost > 0)
            path.own << Mark{a.atMs, a.cost, a.accepted, a.answer};
    }
    const qint64 first = path.firstSeenMs();
    std::optional<int> lastType;
    for (const PriceHistory::PeriodPoint &p : periods) {
        if (lastType && *lastType != p.type && p.atMs >= first)
            path.periodChanges << p.atMs;
        lastType = p.type;
    }
    if (!points.isEmpty()) {
        const LotPoint &firstPoint = points.first();
        // The 0.005 margin absorbs rounding. With a start cost of 100, a first cost of 100.004
        // still counts as seen from the start, while 100.01 does not.
        const bool aboveStart = startCost && firstPoint.cost > *startCost + 0.005;
        path.seenFromStart = firstPoint.bids == 0 && !aboveStart;
    }
    qint64 end = path.steps.isEmpty() ? nowMs : std::max(nowMs, path.steps.last().atMs);
    if (!path.own.isEmpty())
        end = std::max(end, path.own.last().atMs);
    path.endMs = end;
    return path;
}

const PricePath::Step *PricePath::stepAt(qint64 atMs) const
{
    const auto after = std::upper_bound(steps.cbegin(), steps.cend(), atMs,
                                        [](qint64 t, const Step &s) { return t < s.atMs; });
    // Returns the last step at or before atMs, or null for a time before the first step or when
    // there are no steps.
    return after == steps.cbegin() ? nullptr : &*(after - 1);
}

} // namespace history
