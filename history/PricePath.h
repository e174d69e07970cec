#pragma once

#include "PriceHistory.h"

#include <QList>
#include <optional>

namespace history {

// What a lot's price chart draws, built from what the client stored of it. No Widgets.
struct PricePath
{
    struct Step
    {
        qint64 atMs = 0;
        double cost = 0;
        Leader leader = Leader::None;
    };
    // An own bid and whether the exchange took it.
    struct Mark
    {
        qint64 atMs = 0;
        double cost = 0;
        bool accepted = false;
        QString answer;
    };

    QList<Step> steps;           // each change of the lot's cost or leader, in time order
    QList<Mark> own;             // own bids with a cost and an answer
    QList<qint64> periodChanges; // times the period changed
    std::optional<double> startCost;
    qint64 endMs = 0; // the last step holds until then
    // False when the client first saw the lot with bids on it already: what came before is unknown.
    bool seenFromStart = true;

    static PricePath of(const QList<LotPoint> &points, const QList<OwnAction> &actions,
                        const QList<PriceHistory::PeriodPoint> &periods, std::optional<double> startCost,
                        qint64 nowMs);

    qint64 firstSeenMs() const { return steps.isEmpty() ? 0 : steps.first().atMs; }
    // The step in force at the time; nullptr before the first.
    const Step *stepAt(qint64 atMs) const;
};

} // namespace history
