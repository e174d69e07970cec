// The practice report: each bidder's day as the exchange recorded it.
#include "Market.h"
#include "MarketAgents.h"
#include "ops/DemandRules.h"

#include <QHash>
#include <QJsonArray>
#include <algorithm>

namespace agents {

namespace {

// An outbid with this little left on the lot's clock loses the lot in its last seconds.
constexpr qint64 LastSecondsMs = 30000;

// One row of the report, summed over the session's lots the trader bid on, with money in the
// national currency. deposit stays -1 when no deposit account of the trader's firm is found.
struct Figures
{
    int won = 0;
    int lost = 0;
    double paid = 0;
    double startCost = 0;
    double rivalValuation = 0;
    int outbid = 0;
    qint64 reactionSum = 0;
    int reactions = 0;
    int lostLastSeconds = 0;
    double committed = 0;
    double deposit = -1;
    int bids = 0;
};

} // namespace

QJsonObject MarketAgents::report(const QString &login) const
{
    const Market &m = m_market;
    const int sessionId = m_scenario.sessionId;
    // Maps each lot of this session to its deal; since QHash::insert replaces, a later deal for
    // the same lot wins.
    QHash<int, const Deal *> dealOfLot;
    for (const Deal &d : m.deals.items) {
        if (d.sessionId == sessionId)
            dealOfLot.insert(d.lotId, &d);
    }

    struct Who
    {
        int traderId;
        QString login;
        QString strategy;
    };
    // The user's row comes first, and only when the login is a buying trader; the buying agents
    // follow in agent order.
    QList<Who> people;
    if (const Trader *user = m.accounts.byLogin(login); user && user->isTrader() && user->buyer)
        people << Who{user->id, user->login, QStringLiteral("Вы")};
    QList<int> bidders;
    for (const AgentInfo &a : agents()) {
        if (!a.buyer)
            continue;
        people << Who{a.traderId, a.login, strategyName(a.strategy)};
        // Counter makers get a row of their own but stay out of bidders, so their valuations never
        // count as a rival's.
        if (a.strategy != Strategy::CounterMaker)
            bidders << a.traderId;
    }

    QJsonArray rows;
    for (const Who &who : people) {
        Figures f;
        for (const Lot &lot : m.lots.items) {
            if (lot.sessionId != sessionId)
                continue;
            const QList<BuyDemand> &bids = lot.bids;
            bool took = false;
            // Clock left on the lot at the trader's latest outbid there, -1 if never outbid; it
            // tells a last-seconds loss.
            qint64 lastOutbidLeft = -1;
            for (int i = 0; i < bids.size(); ++i) {
                if (bids[i].traderId != who.traderId)
                    continue;
                took = true;
                ++f.bids;
                // The next bid of someone else takes the lead away; the trader's next bid answers it.
                if (i + 1 < bids.size() && bids[i + 1].traderId != who.traderId) {
                    ++f.outbid;
                    lastOutbidLeft = bids[i + 1].clockLeftBeforeMs;
                    // Reaction runs from the outbid to the trader's next own bid on the lot:
                    // outbid at 10000 ms, answered at 14500 ms, adds 4500 ms. An outbid left
                    // unanswered adds to outbid only.
                    for (int j = i + 2; j < bids.size(); ++j) {
                        if (bids[j].traderId == who.traderId) {
                            f.reactionSum += bids[j].placedAtMs - bids[i + 1].placedAtMs;
                            ++f.reactions;
                            break;
                        }
                    }
                }
            }
            // A lot the trader never bid on adds nothing, not even a loss.
            if (!took)
                continue;
            const Deal *deal = dealOfLot.value(lot.id);
            // The last bid holds the lead; bids is not empty here, since took was set.
            const bool leads = bids.last().traderId == who.traderId;
            // Both paid and startCost sum each good's cost with VAT in the deal's currency, then
            // convert the totals to national money.
            if (deal && deal->buyerTraderId == who.traderId) {
                ++f.won;
                const demandrules::Money money = demandrules::moneyOf(m, deal->currencyId);
                double paid = 0, start = 0;
                for (const DealGood &g : deal->goods) {
                    paid += money.costWithVat(g.finalPrice, g.volume, deal->vatRate);
                    start += money.costWithVat(g.startPrice, g.volume, deal->vatRate);
                }
                f.paid += demandrules::inNational(m, paid, deal->currencyId);
                f.startCost += demandrules::inNational(m, start, deal->currencyId);
                // The best valuation among the other bidding agents, 0 when there are none; for
                // the user every such agent counts.
                double rival = 0;
                for (int b : bidders) {
                    if (b != who.traderId)
                        rival = std::max(rival, valuation(b, lot.id).value_or(0));
                }
                f.rivalValuation += demandrules::inNational(m, rival, deal->currencyId);
            } else if (!leads && (lot.closed || lot.clockLeftMs == 0)) {
                // Lost once it is over for the lot; a lot still in play may yet be answered.
                ++f.lost;
                // Outbid last with 20000 ms left counts as lost in the last seconds; with 45000 ms
                // left it does not.
                if (lastOutbidLeft >= 0 && lastOutbidLeft <= LastSecondsMs)
                    ++f.lostLastSeconds;
            } else if (!lot.closed) {
                f.committed += demandrules::inNational(
                    m, demandrules::lotCost(m, lot, bids.last().prices, bids.last().volumes), lot.currencyId);
            }
        }
        const auto trader = m.accounts.traders.constFind(who.traderId);
        for (const DepositAccount &a : m.communications.deposits) {
            // The first account lifts -1 to 0; each adds full minus locked minus what heldDeposit
            // gives: 1000 full, 200 locked, 300 held adds 500.
            if (trader != m.accounts.traders.constEnd() && a.firmId == trader->firmId)
                f.deposit = std::max(0.0, f.deposit) + a.full - a.locked - heldDeposit(m, a);
        }
        rows.append(QJsonObject{
            {QStringLiteral("who"), who.login},
            {QStringLiteral("strategy"), who.strategy},
            {QStringLiteral("won"), f.won},
            {QStringLiteral("lost"), f.lost},
            {QStringLiteral("paid"), f.paid},
            {QStringLiteral("startCost"), f.startCost},
            {QStringLiteral("rivalValuation"), f.rivalValuation},
            {QStringLiteral("outbid"), f.outbid},
            {QStringLiteral("reactionSec"),
             f.reactions ? double(f.reactionSum) / f.reactions / 1000.0 : -1.0},
            {QStringLiteral("lostLastSeconds"), f.lostLastSeconds},
            {QStringLiteral("committed"), f.committed},
            {QStringLiteral("deposit"), f.deposit},
            {QStringLiteral("bids"), f.bids},
        });
    }
    const TradingSession *s = m.sessions.find(sessionId);
    // False when the session is not found.
    const bool closed = s && (s->stage == protocol::stage::Closed || s->stage == protocol::stage::Finished);
    return {{QStringLiteral("scenario"), m_scenario.name},
            {QStringLiteral("session"), sessionId},
            {QStringLiteral("closed"), closed},
            {QStringLiteral("user"), login},
            {QStringLiteral("rows"), rows}};
}

} // namespace agents
