// Sale demands (lots), bids, counter demands and corrections: the operations. Their money and
// clock rules are in DemandRules, their request and response texts in DemandTexts, the seed lots
// in DemandSeed.
#include "DemandRules.h"
#include "DemandTexts.h"
#include "Market.h"
#include "Operation.h"
#include "ProtocolCodes.h"
#include "RequestText.h"

#include <cmath>

using namespace demandrules;
using namespace demandtexts;
namespace stage = protocol::stage;
namespace period = protocol::period;
namespace periodstate = protocol::periodstate;

namespace {

// Lists the lots of the target session that pass matches() for this trader and query, sorted by
// numLot, and returns one page of them. q.cur is 1-based and q.count is the page size, while the
// returned total counts every match. For example, with 7 matches, cur 6 and count 5, the loop
// writes found[5] and found[6] and reports 7. With no matches, cur 1 is already past the end and
// gives noData.
OpResult saleList(OpContext &c, bool correctedOnly)
{
    Fields f(c);
    Target t;
    ListQuery q;
    q.correctedOnly = correctedOnly;
    if (!findTarget(c, f, t, false) || !readListQuery(f, q))
        return f.refusal();
    // The two list operations are cached under different names, so a check for one never answers
    // the other.
    const QString operation =
        correctedOnly ? QStringLiteral("GetCorrectedDemands") : QStringLiteral("GetSaleDemands");
    // With UPDATE asked for, the check is keyed on the session key, the operation name, the raw
    // request text and lots.revision. The operations below that change lots raise that revision,
    // so any such change makes the list be rebuilt.
    if (q.update && c.market.alreadySeen(c.sessionKey, operation, c.requestText, c.market.lots.revision))
        return OpResult::unchanged();
    QList<const Lot *> found;
    for (const Lot &lot : c.market.lots.items) {
        if (lot.sessionId == t.session->id && matches(c.market, lot, c.trader, q))
            found << &lot;
    }
    // Sorting by numLot keeps pages stable whatever order lots.items iterates in.
    std::sort(found.begin(), found.end(), [](const Lot *a, const Lot *b) { return a->numLot < b->numLot; });
    if (q.cur > found.size())
        return OpResult::noData();
    ResponseBuilder b;
    // Converts the 1-based cur to a 0-based index and stops at the page end or at the last match,
    // whichever comes first.
    for (int i = q.cur - 1; i < found.size() && i < q.cur - 1 + q.count; ++i)
        writeSaleRow(b, c.market, *found[i], c.trader);
    return OpResult::list(b.text(), int(found.size()), b.rows());
}

// Returns the detail text of the target lot. The flag is passed to lotDetail: registration sets it
// to true only for GetOriginalRootDemandInfo.
OpResult rootDemandInfo(OpContext &c, bool original)
{
    Fields f(c);
    Target t;
    if (!findTarget(c, f, t, true))
        return f.refusal();
    return OpResult::success(lotDetail(c.market, *t.lot, c.trader, original));
}

// Checks shared by bids and counter demands: who may buy, when, and on which lot.
bool checkBuyer(Fields &f, const OpContext &c, const Target &t, bool counter)
{
    const Trader &me = c.trader;
    // Staff and traders without the buyer flag are refused before any session state is looked at.
    if (!me.isTrader() || !me.buyer)
        return f.fail(QStringLiteral("Подавать заявки на покупку могут только трейдеры-покупатели"));
    const Period *p = t.session->current();
    if (t.session->stage != stage::Active)
        return f.fail(QStringLiteral("Торговая сессия не активна"));
    // p may be null, and periodFits is false in that case, so the dereference of p below only runs
    // with a period. Counter demands fit only the Bidding period; bids fit any period that
    // isBuying accepts.
    const bool periodFits = p && (counter ? p->typeId == period::Bidding : period::isBuying(p->typeId));
    if (!periodFits)
        return f.fail(
            counter ? QStringLiteral("Встречные заявки принимаются только во втором периоде")
                    : QStringLiteral("Заявки на покупку принимаются только во втором и четвёртом периодах"));
    if (p->state != periodstate::Active)
        return f.fail(QStringLiteral("Период торгов не активен, заявки не принимаются"));
    // A lot counts as the buyer's own if the same trader sells it, or if both share a firm. A
    // firmId of 0 or less never matches by firm.
    if (t.lot->sellerTraderId == me.id || (me.firmId > 0 && t.lot->sellerFirmId == me.firmId))
        return f.fail(QStringLiteral("Нельзя подать заявку на покупку собственного лота"));
    // A clockLeftMs of 0 means the trade time ran out. -1, which is set when a lot has no bids,
    // still admits demands.
    if (t.lot->closed || t.lot->clockLeftMs == 0)
        return f.fail(QStringLiteral("Торги по лоту №%1 завершены").arg(t.lot->numLot));
    return true;
}

OpResult addBid(OpContext &c)
{
    Fields f(c);
    Target t;
    if (!findTarget(c, f, t, true) || !checkBuyer(f, c, t, false))
        return f.refusal();
    Lot &lot = *t.lot;
    // lot.bids is kept in placement order, so the last entry is the leading bid. A trader cannot
    // outbid their own lead.
    if (!lot.bids.isEmpty() && ownsDemand(c.trader, lot.bids.last()))
        return OpResult::refuse(
            QStringLiteral("Ваша заявка на покупку уже лидирует по лоту №%1").arg(lot.numLot));
    BuyDemand d;
    double lotValue = 0;
    qint64 leading = 0;
    if (!f.fraction(QStringLiteral("LOT_VALUE"), lotValue) || !readGoods(f, lot, d.prices, &d.volumes) ||
        !readClient(f, c.market, c.trader, d) ||
        !f.optionalInteger(QStringLiteral("LEADING_BUYER"), leading, 0))
        return f.refusal();
    // Standing timber is sold by the whole felling site.
    const QList<double> volumes = lotVolumes(lot);
    // The bid must take the whole lot: LOT_VALUE must equal totalVolume(), and each good's volume
    // must match lotVolumes(), both within 1e-6. With goods of 120 and 80, only LOT_VALUE 200 with
    // volumes 120 and 80 passes, and 199.5 is refused.
    bool wholeLot = std::abs(lotValue - lot.totalVolume()) < 1e-6;
    for (int i = 0; i < volumes.size(); ++i)
        wholeLot = wholeLot && std::abs(d.volumes[i] - volumes[i]) < 1e-6;
    if (!wholeLot)
        return OpResult::refuse(QStringLiteral("Лот №%1 продаётся целиком: объём заявки должен быть равен %2")
                                    .arg(lot.numLot)
                                    .arg(protocol::formatFraction(lot.totalVolume())));
    const Money money = moneyOf(c.market, lot.currencyId);
    bool farAbove = false;
    for (int i = 0; i < lot.goods.size(); ++i) {
        d.prices[i] = money.round(d.prices[i]);
        const double start = lot.current.prices.value(i);
        const double step = priceStep(*t.session, money, start);
        // Before the first bid, the floor is the start price. After it, the floor is the current
        // price plus one step, rounded to the currency. With a current price of 1000, a step of 50
        // and a unit of 0.01, the floor is 1050. The half-unit tolerance accepts 1050.00 and
        // refuses 1049.99.
        const double minimum = lot.bids.isEmpty() ? start : money.round(lot.currentPrice(i) + step);
        if (d.prices[i] < minimum - money.unit() / 2)
            return OpResult::refuse(
                QStringLiteral("Цена товара «%1 %2» должна быть не ниже %3 (текущая цена плюс шаг цены)")
                    .arg(lot.goods[i].name, lot.goods[i].wood, protocol::formatFraction(minimum)));
        // Flags the bid when any good exceeds its floor by more than MaxSteps steps, plus half a
        // unit. It does not refuse on its own.
        farAbove = farAbove || d.prices[i] > minimum + MaxSteps * step + money.unit() / 2;
    }
    // The deposit is checked before the confirmation question, so a buyer is never asked to
    // confirm a bid that would then be refused for funds.
    const QString depositShort = depositRefusal(c.market, t.session->id, c.trader.firmId, d.clientId, lot);
    if (!depositShort.isEmpty())
        return OpResult::refuse(depositShort);
    // LEADING_BUYER equal to 1 is the buyer's confirmation. Without it, a far-above bid gets the
    // ConfirmationNeeded reply and nothing is stored. The client must resend the same request with
    // the flag.
    if (farAbove && leading != 1)
        return OpResult::refuse(
            QStringLiteral("Предложенная цена превышает минимально допустимую более чем на %1 шагов цены. "
                           "Подтверждаете заявку на покупку лота №%2?")
                .arg(MaxSteps)
                .arg(lot.numLot),
            protocol::reply::ConfirmationNeeded);
    // Bids and counter demands draw ids from the same nextDemandId counter, so their ids never
    // collide within lots.
    d.id = c.market.lots.nextDemandId++;
    d.traderId = c.trader.id;
    d.firmId = c.trader.firmId;
    d.placedAt = c.market.clock.now();
    d.placedAtMs = c.market.clock.nowMs();
    // Keeps the time that was left before this bid restarts the clock.
    d.clockLeftBeforeMs = lot.clockLeftMs;
    // A bid accepts the seller's terms as they stand.
    d.delivery = lot.current.delivery;
    d.pay = lot.current.pay;
    d.addInformation = f.text(QStringLiteral("ADD_INFORMATION"));
    lot.bids << d;
    // The clock is restarted only after the bid is appended, so it is restarted with the new bid
    // already in lot.bids.
    restartClock(c.market, lot, *t.session);
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Заявка на покупку лота №%1 принята").arg(lot.numLot);
    return r;
}

// A counter demand has none of the bid's lead, whole-lot or price-floor checks. It carries its own
// delivery and payment terms and goes to lot.counters. It leaves lot.bids and the clock untouched,
// but it still raises the revision so that lists refresh.
OpResult addCounter(OpContext &c)
{
    Fields f(c);
    Target t;
    if (!findTarget(c, f, t, true) || !checkBuyer(f, c, t, true))
        return f.refusal();
    Lot &lot = *t.lot;
    BuyDemand d;
    if (!readGoods(f, lot, d.prices, &d.volumes) || !readClient(f, c.market, c.trader, d) ||
        !readDelivery(f, lot, d.delivery) || !readPay(f, d.pay))
        return f.refusal();
    d.id = c.market.lots.nextDemandId++;
    d.traderId = c.trader.id;
    d.firmId = c.trader.firmId;
    d.placedAt = c.market.clock.now();
    d.placedAtMs = c.market.clock.nowMs();
    d.addInformation = f.text(QStringLiteral("ADD_INFORMATION"));
    lot.counters << d;
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Встречная заявка на лот №%1 принята").arg(lot.numLot);
    return r;
}

// Removes only the leading bid, and only exchange staff may do it. It needs a buying period, but
// unlike a bid it does not check the session stage or the period state.
OpResult withdrawLastBid(OpContext &c)
{
    Fields f(c);
    Target t;
    if (!findTarget(c, f, t, true))
        return f.refusal();
    if (!c.trader.isStaff())
        return OpResult::refuse(QStringLiteral("Снимать заявки на покупку может только персонал биржи"));
    const Period *p = t.session->current();
    if (!p || !period::isBuying(p->typeId))
        return OpResult::refuse(
            QStringLiteral("Заявки на покупку снимаются только во втором и четвёртом периодах"));
    Lot &lot = *t.lot;
    if (lot.closed)
        return OpResult::refuse(QStringLiteral("Торги по лоту №%1 завершены").arg(lot.numLot));
    if (lot.bids.isEmpty())
        return OpResult::refuse(QStringLiteral("По лоту №%1 нет заявок на покупку").arg(lot.numLot));
    lot.bids.removeLast();
    // The previous bid leads again and gets a full trade time; without bids the clock stops.
    if (lot.bids.isEmpty())
        lot.clockLeftMs = -1;
    else
        restartClock(c.market, lot, *t.session);
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Последняя заявка на покупку лота №%1 снята").arg(lot.numLot);
    return r;
}

// Lets the seller replace the current edition of an unbid lot: its terms, and in the SellerReview
// period also its prices. The lot volume stays fixed.
OpResult correctDemand(OpContext &c)
{
    Fields f(c);
    Target t;
    qint64 period = 0, napr = 0;
    if (!findTarget(c, f, t, true) || !f.optionalInteger(QStringLiteral("ID_PERIOD"), period, 0) ||
        !f.optionalInteger(QStringLiteral("ID_NAPRAV"), napr, 2))
        return f.refusal();
    Lot &lot = *t.lot;
    if (!ownsLot(c.trader, lot))
        return OpResult::refuse(QStringLiteral("Корректировать можно только собственные заявки на продажу"));
    const Period *p = t.session->current();
    if (t.session->stage != stage::Active || !p ||
        (p->typeId != period::Correction && p->typeId != period::SellerReview) ||
        p->state != periodstate::Active)
        return OpResult::refuse(
            QStringLiteral("Корректировка заявок возможна только в активном первом или третьем периоде"));
    if (lot.closed)
        return OpResult::refuse(QStringLiteral("Торги по лоту №%1 завершены").arg(lot.numLot));
    // Once any bid exists, the seller's terms are frozen, because bids accept lot.current as it
    // stands.
    if (!lot.bids.isEmpty())
        return OpResult::refuse(
            QStringLiteral("По лоту №%1 поданы заявки на покупку, корректировка невозможна").arg(lot.numLot));
    double lotValue = 0;
    LotEdition e;
    if (!f.fraction(QStringLiteral("LOT_VALUE"), lotValue) || !readGoods(f, lot, e.prices, nullptr) ||
        !readDelivery(f, lot, e.delivery) || !readPay(f, e.pay))
        return f.refusal();
    // LOT_VALUE must repeat the existing total volume within 1e-6. Any other value is refused, not
    // applied.
    if (std::abs(lotValue - lot.totalVolume()) > 1e-6)
        return OpResult::refuse(QStringLiteral("Объём лота не корректируется"));
    const Money money = moneyOf(c.market, lot.currencyId);
    bool pricesChanged = false;
    for (int i = 0; i < e.prices.size(); ++i) {
        e.prices[i] = money.round(e.prices[i]);
        // Prices are compared after rounding, and a price counts as changed only if it differs by
        // more than half a unit. With a unit of 0.01, 100.004 rounds to 100.00 and counts as
        // unchanged.
        pricesChanged =
            pricesChanged || std::abs(e.prices[i] - lot.current.prices.value(i)) > money.unit() / 2;
    }
    // In the Correction period, only delivery, payment and additional information may change.
    // Price changes are allowed only in SellerReview.
    if (pricesChanged && p->typeId == period::Correction)
        return OpResult::refuse(QStringLiteral("В первом периоде цены лота не корректируются"));
    e.addInformation = f.text(QStringLiteral("ADD_INFORMATION"));
    if (!pricesChanged && e.delivery == lot.current.delivery && e.pay == lot.current.pay &&
        e.addInformation == lot.current.addInformation)
        return OpResult::refuse(QStringLiteral("В заявку не внесены изменения, корректировка невозможна"));
    // When prices count as unchanged, the stored values are kept exactly rather than the rounded
    // input.
    if (!pricesChanged)
        e.prices = lot.current.prices;
    e.on = c.market.clock.now();
    // The whole edition is replaced, not merged. lot.corrected stays true from then on.
    lot.current = e;
    lot.corrected = true;
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Заявка на продажу лота №%1 скорректирована").arg(lot.numLot);
    return r;
}

// Pages over the target lot's counter demands in the order they were placed. cur and count default
// to 1 and 40 before readPaging.
OpResult counterList(OpContext &c)
{
    Fields f(c);
    Target t;
    int cur = 1, count = 40;
    qint64 update = 0;
    if (!findTarget(c, f, t, true) || !readPaging(f, cur, count) ||
        !f.optionalInteger(QStringLiteral("UPDATE"), update, 0))
        return f.refusal();
    const Lot &lot = *t.lot;
    // The cache is keyed under GetBuyDemands, the name this operation is registered with.
    if (update == 1 && c.market.alreadySeen(c.sessionKey, QStringLiteral("GetBuyDemands"), c.requestText,
                                            c.market.lots.revision))
        return OpResult::unchanged();
    if (cur > lot.counters.size())
        return OpResult::noData();
    const Money money = moneyOf(c.market, lot.currencyId);
    ResponseBuilder b;
    for (int i = cur - 1; i < lot.counters.size() && i < cur - 1 + count; ++i) {
        const BuyDemand &d = lot.counters[i];
        // LOT_VALUE is the sum of the demand's own volumes. For volumes of 30 and 20 it is 50.
        // PRICE is the demand's cost computed by lotCost.
        double volume = 0;
        for (double v : d.volumes)
            volume += v;
        b.field(QLatin1String("ID_DEMAND"), d.id)
            .field(QLatin1String("NUM_LOT"), lot.numLot)
            .fraction(QLatin1String("SIZE_GOOD"), lot.area)
            .fraction(QLatin1String("LOT_VALUE"), volume)
            .fraction(QLatin1String("PRICE"), lotCost(c.market, lot, d.prices, d.volumes))
            .field(QLatin1String("VALUTA"), money.name)
            .field(QLatin1String("TIME_DEMAND"), stamp(d.placedAt))
            .field(QLatin1String("ALTER_SELF"), ownsDemand(c.trader, d) ? 1 : 0)
            .endRow();
    }
    return OpResult::list(b.text(), int(lot.counters.size()), b.rows());
}

// Looks up a counter demand by ID_DEMAND across every lot of the target session and answers for
// the first match. ID_ROOT_DEMAND carries the lot id.
OpResult counterDetail(OpContext &c)
{
    Fields f(c);
    Target t;
    qint64 id = 0;
    if (!findTarget(c, f, t, false) || !f.integer(QStringLiteral("ID_DEMAND"), id))
        return f.refusal();
    for (const Lot &lot : c.market.lots.items) {
        if (lot.sessionId != t.session->id)
            continue;
        for (const BuyDemand &d : lot.counters) {
            if (d.id != id)
                continue;
            double volume = 0;
            for (double v : d.volumes)
                volume += v;
            ResponseBuilder b;
            b.field(QLatin1String("ID_DEMAND"), d.id).field(QLatin1String("ID_ROOT_DEMAND"), lot.id);
            writeLotHeader(b, c.market, lot);
            b.fraction(QLatin1String("LOT_VALUE"), volume)
                .fraction(QLatin1String("GOOD_LOT_VALUE"), volume)
                .fraction(QLatin1String("PRICE"), lotCost(c.market, lot, d.prices, d.volumes))
                .field(QLatin1String("TIME_DEMAND"), stamp(d.placedAt))
                .field(QLatin1String("ALTER_SELF"), ownsDemand(c.trader, d) ? 1 : 0);
            writeTerms(b, c.market.lots, d.delivery, d.pay, d.addInformation);
            // Writes the lot's current prices next to the demand's prices and volumes, so the
            // seller's offer and the counter offer show side by side.
            writeGoods(b, lot, lot.current.prices, d.prices, d.volumes, false);
            b.endRow();
            return OpResult::success(b.text());
        }
    }
    return OpResult::refuse(QStringLiteral("Встречная заявка %1 в этой сессии не найдена").arg(id));
}

} // namespace

// Maps protocol operation names to handlers. The two lists and the two lot-detail operations each
// share one function, which a flag steers.
void registerDemandOperations(OperationTable &table)
{
    table.add(QStringLiteral("GetSaleDemands"), [](OpContext &c) { return saleList(c, false); });
    table.add(QStringLiteral("GetCorrectedDemands"), [](OpContext &c) { return saleList(c, true); });
    table.add(QStringLiteral("GetRootDemandInfo"), [](OpContext &c) { return rootDemandInfo(c, false); });
    table.add(QStringLiteral("GetOriginalRootDemandInfo"),
              [](OpContext &c) { return rootDemandInfo(c, true); });
    table.add(QStringLiteral("AddEngRootDemand"), addBid);
    table.add(QStringLiteral("AddEngAlterRootDemand"), addCounter);
    table.add(QStringLiteral("DelEngLastBuyDemandById"), withdrawLastBid);
    table.add(QStringLiteral("EditNewEngRootDemand"), correctDemand);
    table.add(QStringLiteral("GetBuyDemands"), counterList);
    table.add(QStringLiteral("GetCrossRootDemandInfo"), counterDetail);
}

// Counts the open lots of the session that hold at least one bid. These are the lots
// closeLotsForDeals would close when called with all set.
int lotsAwaitingDeals(const Market &market, int sessionId)
{
    int n = 0;
    for (const Lot &lot : market.lots.items)
        n += lot.sessionId == sessionId && !lot.closed && !lot.bids.isEmpty();
    return n;
}

// Returns false for an unknown lot id. fromStartPrice drops every bid and stops the clock with -1.
// Otherwise the existing bids stay and the clock restarts, unless the lot's session cannot be
// found, in which case the clock is left as it was.
bool reopenLot(Market &market, int lotId, bool fromStartPrice)
{
    auto lot = market.lots.items.find(lotId);
    if (lot == market.lots.items.end())
        return false;
    lot->closed = false;
    if (fromStartPrice) {
        lot->bids.clear();
        lot->clockLeftMs = -1;
    } else if (const auto s = market.sessions.items.constFind(lot->sessionId);
               s != market.sessions.items.constEnd()) {
        restartClock(market, *lot, *s);
    }
    ++market.lots.revision;
    return true;
}

// Brings the lot clocks of every session up to date, one session at a time.
void advanceDemands(Market &market)
{
    for (const TradingSession &s : std::as_const(market.sessions.items))
        syncClocks(market, s.id);
}

// Syncs the clocks first, so that clockLeftMs reflects the current time. It then closes the lots
// with bids whose time ran out, or every lot with bids when all is set, and turns each into a deal
// with its leading bid. Lots without bids stay open.
QList<DealCandidate> closeLotsForDeals(Market &market, int sessionId, bool all)
{
    syncClocks(market, sessionId);
    QList<DealCandidate> out;
    for (Lot &lot : market.lots.items) {
        if (lot.sessionId != sessionId || lot.closed || lot.bids.isEmpty() || !(all || lot.clockLeftMs == 0))
            continue;
        lot.closed = true;
        const BuyDemand &lead = lot.bids.last();
        DealCandidate d;
        d.lotId = lot.id;
        d.sessionId = lot.sessionId;
        d.numLot = lot.numLot;
        d.sellerTraderId = lot.sellerTraderId;
        d.sellerFirmId = lot.sellerFirmId;
        d.buyerTraderId = lead.traderId;
        d.buyerFirmId = lead.firmId;
        d.clientId = lead.clientId;
        d.branchId = lead.branchId;
        d.currencyId = lot.currencyId;
        d.vatRate = lot.vatRate;
        d.location = lot.location;
        d.deliveryTerms = deliveryWording(market.lots, lead.delivery);
        d.payCondition = lead.pay.wording;
        // Each good carries the seller's current price and the leading bid's price. When the bid
        // has no volume at that index, the good's own volume is used.
        for (int i = 0; i < lot.goods.size(); ++i) {
            const LotGood &g = lot.goods[i];
            d.goods << DealGood{g.id,
                                g.name,
                                g.diameter,
                                g.wood,
                                lead.volumes.value(i, g.volume),
                                lot.current.prices.value(i),
                                lead.prices.value(i)};
        }
        out << d;
    }
    // The revision is raised only when at least one lot was closed, so unchanged lists stay
    // cached.
    if (!out.isEmpty())
        ++market.lots.revision;
    return out;
}
