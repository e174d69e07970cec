#pragma once

#include "PriceHistory.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace history {

// The session at a glance, counted from what the client stored of it. No Widgets.
struct SessionSummary
{
    // A count in one minute of exchange time; minuteMs is the minute's start.
    struct MinuteCount
    {
        qint64 minuteMs = 0;
        int count = 0;
    };
    struct Deal
    {
        int dealId = 0;
        QString lot;
        double sum = 0;
        QString currency;
    };

    // The trader's side. Lots are named by their number (NUM_LOT), as the deals list names them.
    // Leading: the lot's latest point has the user leading, its clock has not run out and no deal
    // was seen for it.
    QStringList leadingLots;
    // Lost: the user bid on the lot (an accepted own action with a cost) and then another took it:
    // a deal not the user's, or another leading when its clock ran out.
    QStringList lostLots;
    // Won: lots of the user's own deals.
    QStringList wonLots;
    // The latest cost of the lots the user leads: what the leading bids hold of the deposit.
    double committed = 0;
    // The client does not read a trader's deposit; empty means not known.
    std::optional<double> freeDeposit;
    // Accepted own bids by the period type in force when they were made; 0 for those made before
    // any period was seen.
    QMap<int, int> bidsPerPeriod;
    // The user's own deals, the largest sum first, and their total.
    QList<Deal> ownDeals;
    double ownDealsTotal = 0;

    // The broker's side. Bids across the market in each minute, from the first to the last minute a
    // lot changed: the rise of each lot's bid count between two points, or one bid when its cost
    // rose with the count unchanged. What a lot had when first seen is not counted: its time is not
    // known.
    QList<MinuteCount> bidsPerMinute;
    // A lot has bids when its latest count is above zero or its cost rose over the first seen.
    int lotsWithBids = 0;
    int lotsWithoutBids = 0;
    // Deals seen by the end of each minute, from the minute of the first deal to that of the last.
    QList<MinuteCount> dealsOverTime;

    int totalBids() const;
};

SessionSummary summaryOf(const PriceHistory &h, qint64 nowMs);

// The trader's side of the summary alone, as summaryOf gives it (the same lots in the same order, the
// same sum), from each lot's latest point rather than from all of them: the plan reads it at every
// poll, and a day's points only grow.
struct TraderSide
{
    QStringList leadingLots;
    QStringList lostLots;
    QStringList wonLots;
    double committed = 0;
};
TraderSide traderSideOf(const PriceHistory &h, qint64 nowMs);

} // namespace history
