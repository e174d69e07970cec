/*
 * Simulates a trading day's participants on one exchange session. A broker follows the scenario's
 * schedule and makes deals, sellers correct terms and answer counter demands, and bidders bid by
 * their strategy. Each Actor calls trading operations through TradingService with its own session
 * key and returns the time it wants to act next. MarketAgents always runs the actor with the
 * earliest due wake. runUntil moves a frozen clock to each wake, and runDue acts at the present
 * time. Random choices come from unitOf over the seed, trader and lot, so they do not depend on
 * calling order. saveState and resume store and rebuild the actors in the fixed order broker,
 * sellers, bidders.
 */
#include "MarketAgents.h"

#include "DemandRequest.h"
#include "Market.h"
#include "Operation.h"
#include "ProtocolCodes.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "TradingService.h"
#include "ops/DemandRules.h"

#include <QDataStream>
#include <QJsonArray>
#include <QSet>
#include <algorithm>
#include <exception>
#include <limits>
#include <random>

namespace agents {

namespace {

namespace stage = protocol::stage;
namespace period = protocol::period;
namespace periodstate = protocol::periodstate;

// This is the wake returned by nextWakeMs when there are no actors at all.
constexpr qint64 Never = std::numeric_limits<qint64>::max();

// A number in [0, 1) fixed by the seed and the arguments: valuations and interests do not depend
// on the order in which agents happen to look at lots.
double unitOf(quint64 seed, quint64 a, quint64 b, quint64 salt)
{
    // Each argument is multiplied by its own odd constant and all are XORed into the seed. The
    // shift-multiply rounds below then spread every input bit across the word. Callers use salt 1
    // for valuations, 2 for a bidder's interest, 3 for seller corrections and 4 for seller
    // answers, so these draws are independent.
    quint64 x =
        seed ^ (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^ (salt * 0x165667B19E3779F9ULL);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    // The top 53 bits divided by 2^53 give a value in [0, 1) that a double holds exactly.
    return double(x >> 11) / double(1ULL << 53);
}

QString money(double v)
{
    // Always two decimals, even for currencies that precisionOf keeps at 0.
    return QString::number(v, 'f', 2);
}

QString at(qint64 ms)
{
    return durationText(ms);
}

// Sets go into the store in order: their own order differs from one process to the next.
QList<int> sorted(const QSet<int> &set)
{
    // A set's iteration order can differ between runs. Sorting makes the stored bytes the same for
    // the same contents.
    QList<int> list = set.values();
    std::sort(list.begin(), list.end());
    return list;
}

QSet<int> setOf(const QList<int> &list)
{
    return QSet<int>(list.cbegin(), list.cend());
}

// Format of the agents' part of the exchange's store.
constexpr quint8 StateFormat = 1;

// A sale list row as a bidder reads it.
struct LotRow
{
    // id is what the operations take; num is the lot number shown in notes.
    int id = 0;
    int num = 0;
    double price = 0;    // current cost with VAT
    qint64 clockMs = -1; // -1: no clock runs
    // Snipers skip lots with no bids yet. Bidder::bid raises prices by a step only when this is
    // above zero.
    int buyCount = 0;
    bool leading = false; // BUY_SELF
    bool own = false;     // SELF_DEMAND
    bool counters = false;
    QString valuta;
};

// Every field stays -1 when GetPeriodState is refused, so neither active() nor bidding() is then
// true.
struct PeriodView
{
    int stage = -1;
    int type = -1;
    int state = -1;
    double priceStep = 0;

    bool active(int periodType) const
    {
        // A period counts only while the session stage is active and the period is both the
        // current type and in the active state.
        return stage == stage::Active && type == periodType && state == periodstate::Active;
    }
    bool bidding() const { return active(period::Bidding) || active(period::FinalBidding); }
};

} // namespace

// Something of the market that acts through the trading operations: a bidder, a seller, the broker.
class Actor
{
public:
    // Keeps a reference to its owner, which must outlive it. The trader's id and login are copied.
    Actor(MarketAgents &owner, const Trader &trader) : traderId(trader.id), login(trader.login), m(owner) {}
    virtual ~Actor() = default;
    // Acts at the exchange time now and says when it wants to act again.
    virtual qint64 act(qint64 now) = 0;
    // What it has done already, kept in the exchange's store so that a restarted exchange does not
    // do it again; when it wakes next is worked out anew.
    virtual void keep(QDataStream &) const {}
    virtual void takeBack(QDataStream &) {}

    // Exchange time, in ms, of the next act. MarketAgents sets it from act()'s result and never
    // lets it fall to or before the time of the act.
    qint64 wake = 0;
    int traderId;
    QString login;
    // The key is empty until start() opens a market session for the trader or resume() restores
    // the stored key.
    QString key;

    // An exception from the service comes back as a refusal carrying its message, so one failing
    // operation does not stop act() or the run that called it.
    OpResult call(const QString &operation, const QString &request)
    {
        try {
            return m.m_trading.run(operation, key, request);
        } catch (const std::exception &e) {
            return OpResult::refuse(QString::fromStdString(e.what()));
        }
    }
    void note(const QString &what, bool ok = true) { m.note(login, what, ok); }

protected:
    Market &market() { return m.m_market; }
    const Scenario &scenario() const { return m.m_scenario; }
    quint64 seed() const { return m.m_seed; }

    // Returns an unfinished writer so callers can append their own fields before endRow(). The
    // section falls back to 2 when the scenario's session is not in the market.
    protocol::RequestWriter sessionFields()
    {
        protocol::RequestWriter w;
        const TradingSession *s = market().sessions.find(scenario().sessionId);
        w.add(QLatin1String("ID_SESSION"), scenario().sessionId)
            .add(QLatin1String("ID_SECTION"), s ? s->sectionId : 2);
        return w;
    }

    PeriodView periodState()
    {
        PeriodView v;
        const OpResult r = call(QStringLiteral("GetPeriodState"), sessionFields().endRow());
        if (!r.ok)
            return v;
        const protocol::ResponseText text = protocol::ResponseText::flat(r.response);
        const protocol::ResponseRow f = text.fields();
        v.stage = int(f.integer(QLatin1String("ID_SESSION_STAGE"), -1));
        v.type = int(f.integer(QLatin1String("ID_TYPE_PERIOD"), -1));
        v.state = int(f.integer(QLatin1String("STATE_PERIOD"), -1));
        v.priceStep = f.fraction(QLatin1String("PRICE_STEP"));
        return v;
    }

    // Reads only the first page, MaxPage rows from position 1. A refused call gives an empty list.
    // Rows without a positive ID_DEMAND are dropped, and a TIME_LIFE that does not parse becomes
    // -1.
    QList<LotRow> saleList()
    {
        QList<LotRow> rows;
        const OpResult r =
            call(QStringLiteral("GetSaleDemands"), sessionFields()
                                                       .add(QLatin1String("CUR_DEMAND"), 1)
                                                       .add(QLatin1String("COUNT_DEMANDS"), MaxPage)
                                                       .endRow());
        if (!r.ok)
            return rows;
        const protocol::ResponseText text = protocol::ResponseText::rows(r.response);
        for (int i = 0; i < text.rowCount(); ++i) {
            const protocol::ResponseRow row = text.row(i);
            LotRow l;
            l.id = int(row.integer(QLatin1String("ID_DEMAND"), 0));
            l.num = int(row.integer(QLatin1String("NUM_LOT"), 0));
            l.price = row.fraction(QLatin1String("PRICE"));
            l.clockMs = parseDuration(row.text(QLatin1String("TIME_LIFE"))).value_or(-1);
            l.buyCount = int(row.integer(QLatin1String("BUY_COUNT"), 0));
            l.leading = row.integer(QLatin1String("BUY_SELF"), 0) == 1;
            l.own = row.integer(QLatin1String("SELF_DEMAND"), 0) == 1;
            l.counters = row.integer(QLatin1String("ALTER_DEMAND"), 0) == 1;
            l.valuta = row.text(QLatin1String("VALUTA"));
            if (l.id > 0)
                rows << l;
        }
        return rows;
    }

    // Returns nothing on a refusal, an empty response or a detail without goods, so callers can
    // index prices safely.
    std::optional<Demand> detail(int lotId)
    {
        const OpResult r = call(QStringLiteral("GetRootDemandInfo"),
                                sessionFields().add(QLatin1String("ID_DEMAND"), lotId).endRow());
        if (!r.ok || r.response.isEmpty())
            return std::nullopt;
        Demand d = Demand::fromDetail(protocol::ResponseText::flat(r.response).fields());
        d.sessionId = scenario().sessionId;
        if (d.goodIds.isEmpty())
            return std::nullopt;
        return d;
    }

    // Value of a cost in the national currency, as the agents keep their budgets.
    double national(double cost, const QString &valuta) const
    {
        return demandrules::inNational(m.m_market, cost, valuta);
    }

    MarketAgents &m;
};

namespace {

class Bidder : public Actor
{
public:
    Bidder(MarketAgents &owner, const Trader &t, const BuyerProfile &profile)
        : Actor(owner, t), profile(profile)
    {
    }
    BuyerProfile profile;

    // The generator is reseeded from the seed, the trader and now on every act, so an act at the
    // same time repeats the same draws. A CounterMaker only places counter demands during Bidding,
    // until it has placed its count. Other bidders clear pending outside bidding, so their
    // reaction delays start over in the next bidding period.
    qint64 act(qint64 now) override
    {
        rng.seed(rngSeed(now));
        const PeriodView pv = periodState();
        qint64 next = now + profile.pollMs;
        if (profile.strategy == Strategy::CounterMaker) {
            if (pv.active(period::Bidding) && placed < profile.counters)
                placeCounters();
            return next;
        }
        if (!pv.bidding()) {
            pending.clear();
            return next;
        }
        const QList<LotRow> rows = saleList();
        // Committed: what its leading bids hold, and what the lots it led until they left the list
        // (into its deals) cost it.
        QMap<int, double> leading;
        for (const LotRow &r : rows) {
            if (r.leading)
                leading.insert(r.id, national(r.price, r.valuta));
        }
        // A lot led at the last look that is no longer listed is counted as spent at its last
        // cost. For example, a lot led at 1000 that has left the list adds 1000 to spent once,
        // because led is then replaced.
        for (auto it = led.cbegin(); it != led.cend(); ++it) {
            if (!std::any_of(rows.cbegin(), rows.cend(), [&](const LotRow &r) { return r.id == it.key(); }))
                spent += it.value();
        }
        led = leading;
        double committed = spent;
        for (double cost : std::as_const(leading))
            committed += cost;
        // The skipped cases are: lots it has no interest in, its own lots, lots it already leads,
        // lots whose clock shows 0 and lots past its valuation. Their reaction timers are dropped.
        for (const LotRow &r : rows) {
            if (!wants(r.id) || r.own || r.leading || r.clockMs == 0 || out.contains(r.id)) {
                pending.remove(r.id);
                continue;
            }
            if (profile.strategy == Strategy::Sniper) {
                // Snipers bid only where someone has bid and a clock runs.
                if (r.buyCount == 0 || r.clockMs < 0)
                    continue;
                if (r.clockMs <= profile.windowMs) {
                    bid(r, pv, committed);
                } else {
                    // Looks again somewhere in the first half of the window.
                    const qint64 jitter =
                        qint64(std::uniform_real_distribution<double>(0, 0.5)(rng) * profile.windowMs);
                    // For example, with a clock of 60000 ms and a 10000 ms window it looks again
                    // 50000 to 55000 ms from now.
                    next = std::min(next, now + r.clockMs - profile.windowMs + jitter);
                }
                continue;
            }
            // Non-snipers bid only after their reaction delay has passed since first seeing the
            // lot, and Hesitant bidders wait three times as long.
            const qint64 delay =
                profile.strategy == Strategy::Hesitant ? 3 * profile.reactionMs : profile.reactionMs;
            const auto due = pending.constFind(r.id);
            if (due == pending.constEnd()) {
                pending.insert(r.id, now + delay);
                next = std::min(next, now + delay);
            } else if (*due <= now) {
                pending.remove(r.id);
                if (profile.strategy == Strategy::Hesitant) {
                    // Having passed at a price, a hesitant bidder does not reconsider the lot
                    // until its price changes. The skip draw is taken only when the price is new.
                    if (passedAt.value(r.id, -1) == r.price)
                        continue;
                    if (std::uniform_real_distribution<double>(0, 1)(rng) < profile.skip) {
                        passedAt.insert(r.id, r.price);
                        note(QStringLiteral("не решается на лот №%1 при цене %2")
                                 .arg(r.num)
                                 .arg(money(r.price)));
                        continue;
                    }
                }
                bid(r, pv, committed);
            } else {
                next = std::min(next, *due);
            }
        }
        return next;
    }

    void keep(QDataStream &s) const override
    {
        // takeBack reads exactly this sequence, so the two must change together.
        s << pending << passedAt << sorted(out) << led << spent << sorted(counterLots) << qint32(placed);
    }
    void takeBack(QDataStream &s) override
    {
        QList<int> outList, counterList;
        qint32 placedCount = 0;
        s >> pending >> passedAt >> outList >> led >> spent >> counterList >> placedCount;
        out = setOf(outList);
        counterLots = setOf(counterList);
        placed = placedCount;
    }

private:
    // Shifting the trader id into the high half keeps different traders acting at the same time on
    // different draws.
    quint64 rngSeed(qint64 now) const { return seed() ^ (quint64(traderId) << 32) ^ quint64(now); }

    bool wants(int lotId) const
    {
        // Whether it cares about a lot is fixed per trader and lot: on average the profile's
        // interest share of lots.
        return unitOf(seed(), quint64(traderId), quint64(lotId), 2) < profile.interest;
    }

    // The cap is the demand costed at its start prices times the trader's valuation factor. A
    // BudgetKeeper also limits the cap to budget / lots, turned into the lot's currency by
    // dividing by the national value of one unit. For example, a budget of 90000 over 3 lots at 3
    // per unit caps it at 10000.
    void bid(const LotRow &r, const PeriodView &pv, double &committed)
    {
        std::optional<Demand> d = detail(r.id);
        if (!d)
            return;
        d->stepPercent = pv.priceStep;
        Demand worth = *d;
        const double factor = m.valuationFactor(traderId, r.id);
        for (int i = 0; i < worth.prices.size(); ++i)
            worth.prices[i] = roundTo(worth.start[i] * factor, worth.precision);
        double cap = worth.cost();
        if (profile.strategy == Strategy::BudgetKeeper)
            cap = std::min(cap, profile.budget / profile.lots / std::max(1e-9, national(1, r.valuta)));
        // With no bids yet it bids at the current prices; otherwise every good is raised by one
        // price step.
        for (int i = 0; i < d->prices.size(); ++i) {
            if (r.buyCount > 0)
                d->prices[i] = roundTo(d->prices[i] + d->step(i), d->precision);
        }
        const double cost = d->cost();
        // Going over the cap by more than half a unit puts the lot in out for good. A budget
        // refusal below only skips this act, so the lot can be tried again later.
        if (cost > cap + d->unit() / 2) {
            out.insert(r.id);
            note(QStringLiteral("выходит из торгов по лоту №%1: %2 выше его оценки %3")
                     .arg(r.num)
                     .arg(money(cost), money(cap)));
            return;
        }
        if (committed + national(cost, r.valuta) > profile.budget) {
            note(QStringLiteral("не подаёт заявку на лот №%1: бюджет %2 исчерпан")
                     .arg(r.num)
                     .arg(money(profile.budget)));
            return;
        }
        const OpResult res = call(QStringLiteral("AddEngRootDemand"), d->bid());
        // Only an accepted bid adds to committed, so later lots in the same act see the reduced
        // room.
        if (res.ok)
            committed += national(cost, r.valuta);
        note(QStringLiteral("заявка на лот №%1: %2 %3 — %4")
                 .arg(r.num)
                 .arg(money(cost), r.valuta, res.ok ? QStringLiteral("принята") : res.errMsg),
             res.ok);
    }

    // Each wanted lot that is not its own gets one attempt. The lot is marked before the detail is
    // fetched, so a failed detail or a refusal is not retried. The counter prices are the start
    // prices less the discount share.
    void placeCounters()
    {
        for (const LotRow &r : saleList()) {
            if (placed >= profile.counters)
                return;
            if (r.own || !wants(r.id) || counterLots.contains(r.id))
                continue;
            counterLots.insert(r.id);
            std::optional<Demand> d = detail(r.id);
            if (!d)
                continue;
            for (int i = 0; i < d->prices.size(); ++i)
                d->prices[i] = roundTo(d->start[i] * (1 - profile.discount), d->precision);
            const OpResult res = call(QStringLiteral("AddEngAlterRootDemand"), d->bid());
            // An accepted demand adds 1 and a refusal adds 0.
            placed += res.ok;
            note(QStringLiteral("встречная заявка на лот №%1: %2 %3 — %4")
                     .arg(r.num)
                     .arg(money(d->cost()), r.valuta, res.ok ? QStringLiteral("принята") : res.errMsg),
                 res.ok);
        }
    }

    std::mt19937_64 rng;
    QMap<int, qint64> pending;  // lot -> when it bids, having seen it
    QMap<int, double> passedAt; // hesitant: lot -> the price it passed at
    QSet<int> out;              // lots past its valuation
    QMap<int, double> led;      // lots it led at its last look, with their cost in the national currency
    double spent = 0;           // on lots it led until their deal
    // Lots it has already tried a counter demand on.
    QSet<int> counterLots;
    // Accepted counter demands, compared with profile.counters.
    int placed = 0;
};

class Seller : public Actor
{
public:
    Seller(MarketAgents &owner, const Trader &t, const SellerProfile &profile)
        : Actor(owner, t), profile(profile)
    {
    }
    SellerProfile profile;

    // Corrections are made only in the Correction period and counters are answered only in
    // SellerReview. Any other state just waits for the next poll.
    qint64 act(qint64 now) override
    {
        const PeriodView pv = periodState();
        if (pv.active(period::Correction))
            correctTerms();
        else if (pv.active(period::SellerReview))
            answerCounters();
        return now + profile.pollMs;
    }

    void keep(QDataStream &s) const override { s << sorted(corrected) << sorted(answered); }
    void takeBack(QDataStream &s) override
    {
        QList<int> correctedList, answeredList;
        s >> correctedList >> answeredList;
        corrected = setOf(correctedList);
        answered = setOf(answeredList);
    }

private:
    bool chance(int lotId, quint64 salt, double share) const
    {
        return unitOf(seed(), quint64(traderId), quint64(lotId), salt) < share;
    }

    // Each own lot is considered once. It is marked before the chance draw, so a lot not picked is
    // never corrected later. A picked lot gets the fixed text as its additional information, sent
    // as a correction for the Correction period.
    void correctTerms()
    {
        for (const LotRow &r : saleList()) {
            if (!r.own || corrected.contains(r.id))
                continue;
            corrected.insert(r.id);
            if (!chance(r.id, 3, profile.corrections))
                continue;
            std::optional<Demand> d = detail(r.id);
            if (!d)
                continue;
            d->addInfo = QStringLiteral("Вывозка после просыхания дорог, не ранее 1 мая.");
            const OpResult res =
                call(QStringLiteral("EditNewEngRootDemand"), d->correction(period::Correction));
            note(QStringLiteral("исправление условий лота №%1 — %2")
                     .arg(r.num)
                     .arg(res.ok ? QStringLiteral("принято") : res.errMsg),
                 res.ok);
        }
    }

    // Each own lot with counter demands is considered once. The highest PRICE among up to 40
    // listed demands is taken; with equal prices the first listed wins, because the test is
    // strict. The lot's start cost less the reserve share is the least it accepts. For example, a
    // start cost of 10000 and a reserve of 0.1 reject anything below 9000.
    void answerCounters()
    {
        for (const LotRow &r : saleList()) {
            if (!r.own || !r.counters || answered.contains(r.id))
                continue;
            answered.insert(r.id);
            if (!chance(r.id, 4, profile.answers))
                continue;
            const OpResult list =
                call(QStringLiteral("GetBuyDemands"), sessionFields()
                                                          .add(QLatin1String("ID_DEMAND"), r.id)
                                                          .add(QLatin1String("CUR_DEMAND"), 1)
                                                          .add(QLatin1String("COUNT_DEMANDS"), 40)
                                                          .endRow());
            if (!list.ok)
                continue;
            const protocol::ResponseText rows = protocol::ResponseText::rows(list.response);
            int best = -1;
            double bestPrice = -1;
            for (int i = 0; i < rows.rowCount(); ++i) {
                const double price = rows.row(i).fraction(QLatin1String("PRICE"));
                if (price > bestPrice) {
                    bestPrice = price;
                    best = int(rows.row(i).integer(QLatin1String("ID_DEMAND"), -1));
                }
            }
            std::optional<Demand> d = detail(r.id);
            if (best < 0 || !d)
                continue;
            Demand start = *d;
            start.prices = start.start;
            if (bestPrice < start.cost() * (1 - profile.reserve)) {
                note(QStringLiteral("отклоняет встречные заявки на лот №%1: %2 ниже его предела")
                         .arg(r.num)
                         .arg(money(bestPrice)));
                continue;
            }
            const OpResult counter = call(QStringLiteral("GetCrossRootDemandInfo"),
                                          sessionFields().add(QLatin1String("ID_DEMAND"), best).endRow());
            if (!counter.ok)
                continue;
            const protocol::ResponseText text = protocol::ResponseText::flat(counter.response);
            const protocol::ResponseRow c = text.fields();
            // The accepted prices are the counter's CUR_PRICEn, and a good missing from the
            // counter keeps the lot's own price.
            for (int i = 0; i < d->prices.size(); ++i)
                d->prices[i] = c.fraction(QLatin1String(numbered("CUR_PRICE", i + 1)), d->prices[i]);
            const OpResult res =
                call(QStringLiteral("EditNewEngRootDemand"), d->correction(period::SellerReview));
            note(QStringLiteral("принимает встречную заявку на лот №%1: цена %2 — %3")
                     .arg(r.num)
                     .arg(money(d->cost()), res.ok ? QStringLiteral("принято") : res.errMsg),
                 res.ok);
        }
    }

    QSet<int> corrected;
    QSet<int> answered;
};

class Broker : public Actor
{
public:
    Broker(MarketAgents &owner, const Trader &t) : Actor(owner, t) {}

    // Every schedule item already due by now is performed in order, several in one act if they are
    // due. While bidding, scheduled deals are made at most every dealsEveryMs, never more often
    // than each 1000 ms. A note is written only on refusal or when the reply does not end in ":
    // 0". It wakes for the next schedule item, the next deals time, or after one interval,
    // whichever comes first.
    qint64 act(qint64 now) override
    {
        const qint64 start = m.startMs();
        const QList<ScheduleItem> &schedule = scenario().schedule;
        while (next < schedule.size() && start + schedule[next].atMs <= now)
            perform(schedule[next++]);
        const PeriodView pv = periodState();
        const qint64 every = std::max<qint64>(1000, scenario().dealsEveryMs);
        if (pv.bidding() && dealsAt <= now) {
            const OpResult r = call(QStringLiteral("Create_Deals_For_Sched"), sessionFields().endRow());
            if (!r.ok || !r.errMsg.endsWith(QLatin1String(": 0")))
                note(QStringLiteral("сделки по расписанию: %1").arg(r.errMsg), r.ok);
            dealsAt = now + every;
        }
        qint64 wakeAt = now + every;
        if (next < schedule.size())
            wakeAt = std::min(wakeAt, start + schedule[next].atMs);
        if (pv.bidding())
            wakeAt = std::min(wakeAt, std::max(dealsAt, now + 1));
        return wakeAt;
    }

    void keep(QDataStream &s) const override { s << qint32(next) << dealsAt; }
    void takeBack(QDataStream &s) override
    {
        qint32 item = 0;
        s >> item >> dealsAt;
        next = item;
    }

private:
    QString periodName(int type)
    {
        const TradingSession *s = market().sessions.find(scenario().sessionId);
        const int i = s ? s->periodIndex(type) : -1;
        // With no session or no such period, the type number is shown instead.
        return i >= 0 ? s->periods[i].name : QString::number(type);
    }

    void setState(int type, int state, const QString &what)
    {
        const OpResult r = call(QStringLiteral("SetPeriodState"), sessionFields()
                                                                      .add(QLatin1String("ID_PERIOD"), type)
                                                                      .add(QLatin1String("STATE"), state)
                                                                      .endRow());
        note(QStringLiteral("%1 «%2» — %3")
                 .arg(what, periodName(type), r.ok ? QStringLiteral("выполнено") : r.errMsg),
             r.ok);
    }

    void tell(const ScheduleItem &item, const QString &defaultText)
    {
        // The item's own message replaces the default. If both are empty, nothing is sent, which
        // is how a Message item without text does nothing.
        const QString text = item.message.isEmpty() ? defaultText : item.message;
        if (text.isEmpty())
            return;
        const OpResult r =
            call(QStringLiteral("SendMessage"), sessionFields()
                                                    .add(QLatin1String("ID_TO"), AllTradersParty)
                                                    .addFreeText(QLatin1String("MSG_TEXT"), text)
                                                    .endRow());
        note(QStringLiteral("сообщение всем: «%1»%2")
                 .arg(text, r.ok ? QString() : QStringLiteral(" — ") + r.errMsg),
             r.ok);
    }

    void perform(const ScheduleItem &item)
    {
        switch (item.kind) {
        case ScheduleItem::Activate: {
            const OpResult r =
                call(QStringLiteral("SetSessionStage"),
                     sessionFields().add(QLatin1String("ID_SESSION_STAGE"), int(stage::Active)).endRow());
            note(QStringLiteral("активирует торговую сессию — %1")
                     .arg(r.ok ? QStringLiteral("выполнено") : r.errMsg),
                 r.ok);
            tell(item, QStringLiteral("Уважаемые участники! Торговая сессия активирована."));
            break;
        }
        case ScheduleItem::Start: {
            // A period that still runs is stopped first, as the broker's panel asks.
            const PeriodView pv = periodState();
            // Only a period of another type that is active or paused is stopped. Starting the
            // period that already runs just sets its state again.
            if (pv.type != item.period &&
                (pv.state == periodstate::Active || pv.state == periodstate::Paused))
                setState(pv.type, periodstate::Stopped, QStringLiteral("останавливает период"));
            setState(item.period, periodstate::Active, QStringLiteral("начинает период"));
            tell(item,
                 QStringLiteral("Уважаемые участники! Начался период «%1».").arg(periodName(item.period)));
            break;
        }
        case ScheduleItem::Pause:
            setState(item.period, periodstate::Paused, QStringLiteral("приостанавливает период"));
            tell(item, QStringLiteral(
                           "Уважаемые участники! Торговый период приостановлен по техническим причинам."));
            break;
        case ScheduleItem::Resume:
            setState(item.period, periodstate::Active, QStringLiteral("возобновляет период"));
            tell(item, QStringLiteral("Уважаемые участники! Торговый период возобновлён."));
            break;
        case ScheduleItem::Stop:
            setState(item.period, periodstate::Stopped, QStringLiteral("останавливает период"));
            tell(item,
                 QStringLiteral("Уважаемые участники! Период «%1» завершён.").arg(periodName(item.period)));
            break;
        case ScheduleItem::Length: {
            const OpResult r = call(QStringLiteral("SetPeriod"),
                                    sessionFields()
                                        .add(QLatin1String("ID_PERIOD"), item.period)
                                        .add(QLatin1String("TIME_LENGTH"), durationText(item.lengthMs))
                                        .endRow());
            note(QStringLiteral("продолжительность периода «%1»: %2 — %3")
                     .arg(periodName(item.period), durationText(item.lengthMs),
                          r.ok ? QStringLiteral("выполнено") : r.errMsg),
                 r.ok);
            tell(item, QStringLiteral("Уважаемые участники! Продолжительность периода «%1» изменена: %2.")
                           .arg(periodName(item.period), durationText(item.lengthMs)));
            break;
        }
        case ScheduleItem::Message:
            tell(item, {});
            break;
        case ScheduleItem::Close: {
            // The farewell goes out while the session is still open, before its stage is set to
            // closed.
            tell(item, QStringLiteral("Торговая сессия завершена. Благодарим за участие в торгах."));
            const OpResult r =
                call(QStringLiteral("SetSessionStage"),
                     sessionFields().add(QLatin1String("ID_SESSION_STAGE"), int(stage::Closed)).endRow());
            note(QStringLiteral("закрывает торговую сессию — %1")
                     .arg(r.ok ? QStringLiteral("выполнено") : r.errMsg),
                 r.ok);
            break;
        }
        }
    }

    int next = 0;       // the schedule's next item
    qint64 dealsAt = 0; // when deals are made next
};

} // namespace

MarketAgents::MarketAgents(Market &market, TradingService &trading, Scenario scenario, quint64 seed)
    : m_market(market), m_trading(trading), m_scenario(std::move(scenario)), m_seed(seed)
{
}

MarketAgents::~MarketAgents() = default;

namespace {

// A fresh day of the scenario's session: its periods not yet run, its lots without bids.
void shapeSession(Market &market, const Scenario &sc, TradingSession &s)
{
    s.stage = stage::NotActivated;
    for (Period &p : s.periods) {
        p.lengthMs = sc.periodLengths.value(p.typeId, p.lengthMs);
        p.state = periodstate::NotActive;
        p.remainingMs = p.lengthMs;
        p.countedAtMs = -1;
        if (sc.requestFrequency > 0)
            p.requestFrequency = sc.requestFrequency;
    }
    s.currentPeriod = std::max(0, s.periodIndex(period::First));
    if (sc.tradeTimeMs > 0)
        s.tradeTimeMs = sc.tradeTimeMs;
    if (sc.priceStep > 0)
        s.priceStep = sc.priceStep;
    if (sc.depositControl)
        market.communications.depositControl.insert(s.id);
    else
        market.communications.depositControl.remove(s.id);
    ++market.sessions.revision;

    for (auto it = market.lots.items.begin(); it != market.lots.items.end();) {
        if (it->sessionId == s.id && sc.lots > 0 && it->numLot > sc.lots) {
            it = market.lots.items.erase(it);
            continue;
        }
        if (it->sessionId == s.id) {
            it->bids.clear();
            it->counters.clear();
            it->clockLeftMs = -1;
            it->closed = false;
        }
        ++it;
    }
    ++market.lots.revision;
    for (auto it = market.deals.items.begin(); it != market.deals.items.end();) {
        if (it->sessionId == s.id)
            it = market.deals.items.erase(it);
        else
            ++it;
    }
    ++market.deals.revision;
}

} // namespace

// Returns an empty string on success and a message otherwise. The session is reshaped and the
// start time taken before any actor exists. Each actor then gets a market session key and selects
// the scenario's session, and all wake at the start. runDue lets them act at once.
QString MarketAgents::start()
{
    TradingSession *session = m_market.sessions.find(m_scenario.sessionId);
    if (!session)
        return QStringLiteral("the scenario's session %1 is not in the seed").arg(m_scenario.sessionId);
    shapeSession(m_market, m_scenario, *session);
    m_startMs = m_market.clock.nowMs();
    const QString refused = addActors(nullptr);
    if (!refused.isEmpty())
        return refused;
    for (const auto &a : m_actors) {
        a->key = m_market.openSession(a->traderId);
        a->call(QStringLiteral("SetSessionForTrader"),
                protocol::RequestWriter().add(QLatin1String("ID_SESSION"), m_scenario.sessionId).endRow());
        a->wake = m_startMs;
    }
    note(QStringLiteral("exchange"),
         QStringLiteral("сценарий «%1», зерно %2: лотов %3, агентов %4")
             .arg(m_scenario.name)
             .arg(m_seed)
             .arg(std::count_if(m_market.lots.items.cbegin(), m_market.lots.items.cend(),
                                [&](const Lot &l) { return l.sessionId == m_scenario.sessionId; }))
             .arg(m_actors.size()),
         true);
    runDue();
    return {};
}

// Actors are added as the broker, then the sellers in scenario order, then the bidders in scenario
// order. resume() relies on this order to match stored entries. The broker is the first broker
// trader found. The practice logins are checked but get no actor. Passing bidderIds reuses stored
// accounts, and nullptr creates new firms, traders and deposits.
QString MarketAgents::addActors(const QList<int> *bidderIds)
{
    const Trader *broker = nullptr;
    for (const Trader &t : m_market.accounts.traders) {
        if (t.isBroker() && !broker)
            broker = &t;
    }
    if (!broker)
        return QStringLiteral("the seed has no broker for the scenario's schedule");
    m_actors.push_back(std::make_unique<Broker>(*this, *broker));

    // The practice logins must be able to trade as what they practise.
    const Trader *practiceBuyer = m_market.accounts.byLogin(m_scenario.practiceBuyer);
    if (!practiceBuyer || !practiceBuyer->isTrader() || !practiceBuyer->buyer)
        return QStringLiteral("the scenario's practice buyer \"%1\" is no buyer of the seed")
            .arg(m_scenario.practiceBuyer);
    const Trader *practiceSeller = m_market.accounts.byLogin(m_scenario.practiceSeller);
    if (!practiceSeller || !practiceSeller->isTrader() || practiceSeller->buyer)
        return QStringLiteral("the scenario's practice seller \"%1\" is no seller of the seed")
            .arg(m_scenario.practiceSeller);

    for (const SellerProfile &profile : m_scenario.sellers) {
        const Trader *t = m_market.accounts.byLogin(profile.login);
        if (!t || !t->isTrader() || t->buyer)
            return QStringLiteral("the scenario's seller \"%1\" is no seller of the seed").arg(profile.login);
        m_actors.push_back(std::make_unique<Seller>(*this, *t, profile));
    }

    // Back from the store the bidders' firms and accounts are there already.
    if (bidderIds) {
        int i = 0;
        for (const BuyerProfile &profile : m_scenario.buyers) {
            for (int k = 0; k < profile.count; ++k, ++i) {
                // Past the end of the list, value() yields 0, and that id must then match a buyer
                // for the bidder to be accepted.
                const auto t = m_market.accounts.traders.constFind(bidderIds->value(i));
                if (t == m_market.accounts.traders.cend() || !t->buyer)
                    return QStringLiteral("the store has no account of the scenario's bidder %1").arg(i + 1);
                m_actors.push_back(std::make_unique<Bidder>(*this, *t, profile));
            }
        }
        return {};
    }

    // Each bidder is a firm of its own, with a deposit as large as its budget.
    static const char *const names[] = {"Бор",         "Сосновый край", "Лесопромторг", "ДревЭкспорт",
                                        "Полесье-Лес", "Неман-Вуд",     "Пуща",         "Ельник",
                                        "ЛесИнвест",   "Дубрава"};
    int n = 0;
    // Ids start at 9000 and move up past any already taken. Each id found this way is then used by
    // the new firm or trader.
    int firmId = 9000;
    int traderId = 9000;
    for (const BuyerProfile &profile : m_scenario.buyers) {
        for (int i = 0; i < profile.count; ++i) {
            ++n;
            while (m_market.accounts.firms.contains(firmId))
                ++firmId;
            while (m_market.accounts.traders.contains(traderId))
                ++traderId;
            Firm f;
            f.id = firmId;
            // The ten names repeat, and the number keeps them apart. For example, agent 3 and
            // agent 13 both use the third name, with suffixes 3 and 13.
            f.name = QStringLiteral("ООО «%1-%2»").arg(QString::fromUtf8(names[(n - 1) % 10])).arg(n);
            f.unp = QString::number(190000000 + n);
            m_market.accounts.firms.insert(f.id, f);
            Trader t;
            t.id = traderId;
            t.login = QStringLiteral("agent%1").arg(n, 2, 10, QLatin1Char('0'));
            // A seed of its own may have taken the name: the agent takes the next free one.
            for (int k = 2; m_market.accounts.byLogin(t.login); ++k)
                t.login = QStringLiteral("agent%1-%2").arg(n, 2, 10, QLatin1Char('0')).arg(k);
            t.password = t.login;
            t.role = protocol::role::Trader;
            t.firmId = f.id;
            t.name = QStringLiteral("Агент %1 (%2)").arg(n).arg(strategyName(profile.strategy));
            t.buyer = true;
            m_market.accounts.traders.insert(t.id, t);
            DepositAccount a;
            a.firmId = f.id;
            a.currency = QStringLiteral("BYN");
            // The deposit equals the budget, limited to 1e12.
            a.full = std::min(profile.budget, 1e12);
            m_market.communications.deposits << a;
            m_actors.push_back(std::make_unique<Bidder>(*this, m_market.accounts.traders[t.id], profile));
        }
    }
    return {};
}

// The "agents" part holds the format, scenario name, seed, start time and actor count, then each
// actor's trader id and key in actor order. Each actor's own state goes under "agent/i" with i its
// position. Every stream uses the Qt 5.15 format, as resume() expects.
QMap<QString, QByteArray> MarketAgents::saveState() const
{
    const auto stream = [](QByteArray &bytes) {
        auto s = std::make_unique<QDataStream>(&bytes, QIODevice::WriteOnly);
        s->setVersion(QDataStream::Qt_5_15);
        return s;
    };
    QMap<QString, QByteArray> parts;
    QByteArray head;
    auto h = stream(head);
    *h << StateFormat << m_scenario.name << m_seed << m_startMs << quint32(m_actors.size());
    for (int i = 0; i < int(m_actors.size()); ++i) {
        const Actor &a = *m_actors[size_t(i)];
        *h << qint32(a.traderId) << a.key;
        QByteArray own;
        a.keep(*stream(own));
        parts.insert(QStringLiteral("agent/%1").arg(i), own);
    }
    h.reset();
    parts.insert(QStringLiteral("agents"), head);
    return parts;
}

// Everything must match exactly, or the store is called damaged. The head must read through to its
// end with no leftovers, and there must be exactly one own part per actor plus the head. The
// scenario name and seed must match this object's, and the session must exist. The actors are
// rebuilt, and their count and trader ids must match the stored ones in order. The stored start
// time is kept, so log times and schedule times stay relative to the original day.
QString MarketAgents::resume(const QMap<QString, QByteArray> &state)
{
    const QString damaged = QStringLiteral("the scenario's agents in the store cannot be read");
    QDataStream s(state.value(QStringLiteral("agents")));
    s.setVersion(QDataStream::Qt_5_15);
    quint8 format = 0;
    QString name;
    quint64 seed = 0;
    quint32 count = 0;
    s >> format;
    if (s.status() != QDataStream::Ok || format != StateFormat)
        return damaged;
    s >> name >> seed >> m_startMs >> count;
    QList<QPair<qint32, QString>> saved; // trader id and key of each agent
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        qint32 traderId = 0;
        QString key;
        s >> traderId >> key;
        saved << qMakePair(traderId, key);
    }
    if (s.status() != QDataStream::Ok || !s.atEnd() || state.size() != saved.size() + 1)
        return damaged;
    if (name != m_scenario.name || seed != m_seed)
        return QStringLiteral(
                   "the store holds the day of scenario «%1» with seed %2, not of «%3» with seed %4")
            .arg(name)
            .arg(seed)
            .arg(m_scenario.name)
            .arg(m_seed);
    if (!m_market.sessions.find(m_scenario.sessionId))
        return QStringLiteral("the scenario's session %1 is not in the store").arg(m_scenario.sessionId);
    // The bidders come after the broker and the sellers, as start() adds them.
    QList<int> bidderIds;
    // Index 0 is the broker, and the next sellers.size() entries are the sellers.
    for (int i = 1 + int(m_scenario.sellers.size()); i < saved.size(); ++i)
        bidderIds << saved[i].first;
    const QString refused = addActors(&bidderIds);
    if (!refused.isEmpty())
        return refused;
    if (m_actors.size() != size_t(saved.size()))
        return QStringLiteral("the store holds %1 agents, the scenario has %2")
            .arg(saved.size())
            .arg(m_actors.size());
    const qint64 now = m_market.clock.nowMs();
    for (int i = 0; i < saved.size(); ++i) {
        Actor &a = *m_actors[size_t(i)];
        if (a.traderId != saved[i].first)
            return QStringLiteral("the store's agent %1 is not the scenario's %2")
                .arg(saved[i].first)
                .arg(a.login);
        const auto own = state.constFind(QStringLiteral("agent/%1").arg(i));
        if (own == state.cend())
            return damaged;
        QDataStream o(*own);
        o.setVersion(QDataStream::Qt_5_15);
        a.takeBack(o);
        if (o.status() != QDataStream::Ok || !o.atEnd())
            return damaged;
        // The key the agent had: a restart leaves the market's keys as they were.
        a.key = saved[i].second;
        // Every restored actor acts on the next run, and works out its later wakes anew.
        a.wake = now;
    }
    note(QStringLiteral("exchange"),
         QStringLiteral("сценарий «%1», зерно %2: день продолжается, агентов %3")
             .arg(m_scenario.name)
             .arg(m_seed)
             .arg(m_actors.size()),
         true);
    return {};
}

// Returns -1 when no wake is at or before by. Of equal wakes the lowest index wins, so the broker
// goes before sellers, and sellers before bidders.
int MarketAgents::dueActor(qint64 by) const
{
    int first = -1;
    for (int i = 0; i < int(m_actors.size()); ++i) {
        const qint64 wake = m_actors[size_t(i)]->wake;
        if (wake <= by && (first < 0 || wake < m_actors[size_t(first)]->wake))
            first = i;
    }
    return first;
}

void MarketAgents::actNow(int index)
{
    Actor &actor = *m_actors[size_t(index)];
    const qint64 now = m_market.clock.nowMs();
    // Every act moves its agent's next one past now: a run of acts always ends.
    actor.wake = std::max(actor.act(now), now + 1);
}

// The clock is frozen and moved to each actor's wake before it acts, so each act sees its own
// time. An actor whose new wake is still within end acts again in the same run. Finally the clock
// is set to end and unfrozen only if it was running before.
void MarketAgents::runUntil(qint64 msFromStart)
{
    const qint64 end = m_startMs + msFromStart;
    const bool wasFrozen = m_market.clock.frozen();
    m_market.clock.freeze();
    for (int i = dueActor(end); i >= 0; i = dueActor(end)) {
        m_market.clock.moveTo(m_actors[size_t(i)]->wake);
        actNow(i);
    }
    m_market.clock.moveTo(end);
    if (!wasFrozen)
        m_market.clock.unfreeze();
}

// Acts every actor due at the current time without moving the clock, and returns how many acts
// ran. Each act moves its wake past now, so the loop ends.
int MarketAgents::runDue()
{
    const qint64 now = m_market.clock.nowMs();
    int acts = 0;
    for (int i = dueActor(now); i >= 0; i = dueActor(now), ++acts)
        actNow(i);
    return acts;
}

qint64 MarketAgents::nextWakeMs() const
{
    qint64 next = Never;
    for (const auto &a : m_actors)
        next = std::min(next, a->wake);
    // Like the log times, this is counted from the start of the day.
    return next == Never ? Never : next - m_startMs;
}

qint64 MarketAgents::nowFromStart() const
{
    return m_market.clock.nowMs() - m_startMs;
}

void MarketAgents::note(const QString &who, const QString &what, bool ok)
{
    // The entry's time is ms since the day's start. The echo callback, when set, gets the same
    // line that logText() writes.
    LogEntry e{m_market.clock.nowMs() - m_startMs, who, what, ok};
    m_log << e;
    if (m_echo)
        m_echo(QStringLiteral("[%1] %2: %3").arg(at(e.atMs), e.who, e.what));
}

QString MarketAgents::logText() const
{
    QString out;
    for (const LogEntry &e : m_log)
        out += QStringLiteral("[%1] %2: %3\n").arg(at(e.atMs), e.who, e.what);
    return out;
}

QList<MarketAgents::AgentInfo> MarketAgents::agents() const
{
    QList<AgentInfo> out;
    for (const auto &a : m_actors) {
        AgentInfo info;
        info.traderId = a->traderId;
        info.login = a->login;
        // Only bidders carry a strategy and profile. Every other actor is marked as no buyer.
        if (const auto *b = dynamic_cast<const Bidder *>(a.get())) {
            info.strategy = b->profile.strategy;
            info.profile = b->profile;
        } else {
            info.buyer = false;
        }
        out << info;
    }
    return out;
}

const BuyerProfile *MarketAgents::bidderProfile(int traderId) const
{
    for (const auto &a : m_actors) {
        if (const auto *b = dynamic_cast<const Bidder *>(a.get()); b && b->traderId == traderId)
            return &b->profile;
    }
    return nullptr;
}

double MarketAgents::valuationFactor(int traderId, int lotId) const
{
    const BuyerProfile *profile = bidderProfile(traderId);
    const double premium = profile ? profile->premium : 0;
    const double spread = profile && profile->spread >= 0 ? profile->spread : m_scenario.valuationSpread;
    const double u = unitOf(m_seed, quint64(traderId), quint64(lotId), 1);
    return std::max(0.1, 1 + premium + spread * (2 * u - 1));
}

// Returns nothing for an unknown lot, a trader without a bidder profile, or a CounterMaker.
// Otherwise each of the lot's current prices is scaled by the factor and rounded in the lot's
// currency, then costed by demandrules.
std::optional<double> MarketAgents::valuation(int traderId, int lotId) const
{
    const auto lot = m_market.lots.items.constFind(lotId);
    const BuyerProfile *profile = bidderProfile(traderId);
    if (lot == m_market.lots.items.constEnd() || !profile || profile->strategy == Strategy::CounterMaker)
        return std::nullopt;
    const demandrules::Money money = demandrules::moneyOf(m_market, lot->currencyId);
    const double factor = valuationFactor(traderId, lotId);
    QList<double> prices;
    for (double p : lot->current.prices)
        prices << money.round(p * factor);
    return demandrules::lotCost(m_market, *lot, prices, demandrules::lotVolumes(*lot));
}

QJsonObject MarketAgents::info() const
{
    return {{QStringLiteral("scenario"), m_scenario.name},
            {QStringLiteral("session"), m_scenario.sessionId},
            {QStringLiteral("buyer"), m_scenario.practiceBuyer},
            {QStringLiteral("seller"), m_scenario.practiceSeller}};
}

} // namespace agents
