#pragma once

#include "ProtocolCodes.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The few fields the desk reads from what the window's polls already receive.
namespace desk {

struct LotState
{
    qint32 demandId = -1;
    QString lot;
    bool ownLeading = false;   // BUY_SELF: the user's own buy demand leads
    int clockSeconds = -1;     // TIME_LIFE in seconds; -1 without a clock
    double cost = 0;           // PRICE: the current cost with VAT
    int bids = 0;              // BUY_COUNT
    bool othersBuying = false; // BUYING: other participants' buy demands are on it
    bool counters = false;     // ALTER_DEMAND: counter demands are queued on it
    QString currency;          // VALUTA
};

struct PeriodPoll
{
    int periodType = -1;
    int periodState = -1;
    int newMessages = 0;
    // Lot clocks run only in an active bidding period.
    bool clocksRunning() const
    {
        return periodState == protocol::periodstate::Active && protocol::period::isBuying(periodType);
    }
};

struct DealState
{
    qint32 dealId = -1;
    QString lot;
    QString regNumber;
    bool own = false;
    double sum = 0; // SUM_DEAL
    QString currency;
};

// Rows of GetSaleDemands or GetCorrectedDemands; rows without a demand are left out.
QList<LotState> saleLotsOf(const QString &response);
// The flat answer of GetPeriodState.
PeriodPoll periodPollOf(const QString &response);
// Rows of GetDeals; the totals row (no ID_DEAL) is left out.
QList<DealState> dealsOf(const QString &response);
// The start cost with VAT of a lot from its detail (GetRootDemandInfo), as the list's PRICE counts a
// cost: each good's start price times its volume at the currency's precision, then with the VAT
// rate (when it is a number) at that precision again; nothing without goods. precisionOf names the
// precision of the detail's currency (VALUTA).
std::optional<double> startCostOf(const QString &detailResponse,
                                  const std::function<int(const QString &currency)> &precisionOf);
// Seconds of the clock part ("hh:mm:ss", hours may pass 24) at the end of a lot clock text; -1
// when there is none.
int clockSecondsOf(const QString &text);

} // namespace desk
