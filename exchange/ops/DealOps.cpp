// Deals: creation, lists, totals, deletion and the workbook reads.
#include "Market.h"
#include "Operation.h"
#include "RequestText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace oplit;

namespace {

// The session named by ID_SESSION, or a refusal.
// The deal named by ID_DEAL within the session, readable by the caller, or a refusal.
const Deal *dealOf(const OpContext &c, int sessionId, OpResult &refusal)
{
    // A missing or non-numeric ID_DEAL is a field error, while a well-formed but unknown id is a
    // refusal that names the id.
    const auto id = c.number("ID_DEAL"_L1);
    if (!id) {
        refusal = OpResult::badField("ID_DEAL"_L1);
        return nullptr;
    }
    const auto it = c.market.deals.items.constFind(int(*id));
    // A deal from another session is reported as not found, the same as an unknown id, so a deal
    // is reachable only through its own session.
    if (*id <= 0 || *id > std::numeric_limits<int>::max() || it == c.market.deals.items.constEnd() ||
        it->sessionId != sessionId) {
        refusal = OpResult::refuse(QStringLiteral("Сделка %1 не найдена").arg(*id));
        return nullptr;
    }
    // A trader sees only the deals of the own firm.
    if (c.trader.isTrader() && !it->hasParty(c.trader.firmId)) {
        // The test uses the caller's firm, not the trader, so any trader of a firm that is a party
        // can read the deal.
        refusal = OpResult::refuse(QStringLiteral("Сделка %1 заключена другими участниками").arg(*id));
        return nullptr;
    }
    return &*it;
}

// The deal of ID_DEAL in the session of ID_SESSION, or nothing with the refusal set.
const Deal *requestedDeal(const OpContext &c, OpResult &refusal)
{
    // sessionOf fills the refusal when the session is unknown; otherwise dealOf may fill it.
    const TradingSession *session = sessionOf(c, refusal);
    return session ? dealOf(c, session->id, refusal) : nullptr;
}

const Currency *currencyById(const References &refs, int id)
{
    // This is a linear search over the reference list, and the first currency with that id is
    // returned.
    for (const Currency &c : refs.currencies) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

double roundTo(double value, int precision)
{
    // This rounds to the given number of decimals, with halves going away from zero. For example,
    // roundTo(3.14159, 2) is 3.14.
    const double f = std::pow(10.0, precision);
    return std::round(value * f) / f;
}

struct Amounts
{
    double sum = 0; // without VAT
    double vat = 0;
    double cost = 0; // with VAT
};

// Money of a deal in its own currency, rounded good by good as the client rounds them.
Amounts amountsOf(const Deal &d, int precision)
{
    // Each good is rounded on its own before summing. For example, price 10.5 and volume 3 at 20%
    // VAT with precision 2 give sum 31.5, VAT 6.3 and cost 37.8. Because totals add rounded parts,
    // they can differ from rounding the whole once.
    Amounts a;
    for (const DealGood &g : d.goods) {
        const double sum = roundTo(g.finalPrice * g.volume, precision);
        const double vat = roundTo(sum * d.vatRate / 100, precision);
        a.sum += sum;
        a.vat += vat;
        a.cost += sum + vat;
    }
    return a;
}

QString joinedDistinct(const Deal &d, QString DealGood::*member)
{
    // Values appear in order of first occurrence after trimming. The comparison is exact, so names
    // differing only in case both stay. For example, "Pine", " Pine " and "Oak" give "Pine, Oak".
    QStringList out;
    for (const DealGood &g : d.goods) {
        const QString v = (g.*member).trimmed();
        if (!v.isEmpty() && !out.contains(v))
            out << v;
    }
    return out.join(QStringLiteral(", "));
}

QString goodsName(const Deal &d)
{
    return joinedDistinct(d, &DealGood::name);
}

QString markaOf(const Deal &d)
{
    // A deal-level marka, copied from the lot in createDeal or set by the seed, takes priority
    // over the goods' woods.
    return d.marka.isEmpty() ? joinedDistinct(d, &DealGood::wood) : d.marka;
}

QString firmName(const Market &m, int firmId)
{
    const auto it = m.accounts.firms.constFind(firmId);
    return it == m.accounts.firms.constEnd() ? QString() : it->name;
}

QString participantText(const Firm &f)
{
    // The name alone is used when no address is known; otherwise the text is "name, address".
    return f.address.isEmpty() ? f.name : f.name + QStringLiteral(", ") + f.address;
}

QString currencyName(const Market &m, int currencyId)
{
    const Currency *c = currencyById(m.references, currencyId);
    return c ? c->englishName : QString();
}

int precisionOf(const Market &m, int currencyId)
{
    // Unknown currencies round to two decimals.
    const Currency *c = currencyById(m.references, currencyId);
    return c ? c->precision : 2;
}

// These are the only ORDER values getDeals accepts. NUM_LOT is also the default and the fallback
// in compareRows.
const QStringList Orders = {u"NUM_LOT"_s,   u"REG_NUM"_s,    u"NAME_GOOD"_s, u"WOOD"_s,
                            u"DIAMETER"_s,  u"SIZE"_s,       u"SORT"_s,      u"LOCATION"_s,
                            u"LOT_VALUE"_s, u"PRICE_DEAL"_s, u"NUM_DEAL"_s};

// One deal with its converted cost and scaled volume, computed once so that sorting and totals
// reuse them.
struct DealRow
{
    const Deal *deal;
    double cost;   // in the output currency
    double volume; // in the output unit
};

// Negative, zero or positive as a goes before, with or after b in the order.
int compareRows(const DealRow &a, const DealRow &b, const QString &order)
{
    // Text keys compare ignoring case, and numeric keys compare as numbers. SIZE parses the stored
    // area text, where a non-number reads as 0.
    const Deal &x = *a.deal;
    const Deal &y = *b.deal;
    auto num = [](double l, double r) { return l < r ? -1 : (l > r ? 1 : 0); };
    auto text = [](const QString &l, const QString &r) { return l.compare(r, Qt::CaseInsensitive); };
    // DIAMETER uses only the first good, and a deal without goods sorts as an empty text.
    auto firstGood = [](const Deal &d, QString DealGood::*m) {
        return d.goods.isEmpty() ? QString() : d.goods[0].*m;
    };
    if (order == QLatin1String("REG_NUM"))
        return text(x.regNumber, y.regNumber);
    if (order == QLatin1String("NAME_GOOD"))
        return text(goodsName(x), goodsName(y));
    if (order == QLatin1String("WOOD"))
        return text(markaOf(x), markaOf(y));
    if (order == QLatin1String("DIAMETER"))
        return text(firstGood(x, &DealGood::diameter), firstGood(y, &DealGood::diameter));
    if (order == QLatin1String("SIZE"))
        return num(x.square.toDouble(), y.square.toDouble());
    if (order == QLatin1String("SORT"))
        return text(x.tax, y.tax);
    if (order == QLatin1String("LOCATION"))
        return text(x.location, y.location);
    if (order == QLatin1String("LOT_VALUE"))
        return num(a.volume, b.volume);
    if (order == QLatin1String("PRICE_DEAL"))
        return num(a.cost, b.cost);
    if (order == QLatin1String("NUM_DEAL"))
        return num(x.numDeal, y.numDeal);
    // NUM_LOT, and any order not matched above, compares by lot number.
    return num(x.numLot, y.numLot);
}

OpResult getDeals(OpContext &c)
{
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    // SELF_DEAL 0 lists all deals of the session, 1 lists those where the caller's firm is a
    // party, and 3 lists those with an unreliable seller or buyer.
    const auto filter = c.number("SELF_DEAL"_L1);
    if (!filter || (*filter != 0 && *filter != 1 && *filter != 3))
        return OpResult::badField("SELF_DEAL"_L1);
    const auto unitCode = c.number("CODE_ED_IZM"_L1);
    const DealUnit *unit = nullptr;
    // The loop does not break, so when two units share a code the later one is used. A missing
    // CODE_ED_IZM leaves unit null, and the request is refused as an unknown unit.
    for (const DealUnit &u : c.market.deals.units) {
        if (unitCode && u.code == *unitCode)
            unit = &u;
    }
    if (!unit)
        return OpResult::refuse(
            QStringLiteral("Неизвестная единица измерения: %1").arg(c.text("CODE_ED_IZM"_L1)));
    const auto currencyCode = c.number("CODE_VAL_OUT"_L1);
    const Currency *out = currencyCode ? currencyById(c.market.references, int(*currencyCode)) : nullptr;
    if (!out)
        return OpResult::refuse(QStringLiteral("Неизвестная валюта: %1").arg(c.text("CODE_VAL_OUT"_L1)));
    const auto first = c.number("CUR_DEAL"_L1);
    if (!first || *first < 1)
        return OpResult::badField("CUR_DEAL"_L1);
    const auto count = c.number("COUNT_DEALS"_L1);
    if (!count || *count < 1 || *count > MaxPage)
        return OpResult::badField("COUNT_DEALS"_L1);
    // ORDER is trimmed and upper-cased, so " reg_num " is accepted. An absent ORDER means NUM_LOT.
    const QString order = c.has("ORDER"_L1) ? c.text("ORDER"_L1).trimmed().toUpper() : u"NUM_LOT"_s;
    if (!Orders.contains(order))
        return OpResult::refuse(QStringLiteral("Неизвестный порядок сортировки: %1").arg(order));

    // Traders see their own deals whatever they ask for.
    const int mode = c.trader.isTrader() ? 1 : int(*filter);
    // Rates are keyed by upper-case English currency name, as loadDealSeed stores them, and 0
    // stands for no rate.
    const double outRate = c.market.deals.rates.value(out->englishName.toUpper(), 0);
    QList<DealRow> rows;
    for (const Deal &d : c.market.deals.items) {
        if (d.sessionId != session->id)
            continue;
        if (mode == 1 && !d.hasParty(c.trader.firmId))
            continue;
        if (mode == 3 && !c.market.deals.unreliableFirms.contains(d.sellerFirmId) &&
            !c.market.deals.unreliableFirms.contains(d.buyerFirmId))
            continue;
        // Conversion uses both rates. For example, a deal in a currency with rate 3.5, shown in
        // one with rate 1, is multiplied by 3.5, so a cost of 100 becomes 350. A deal already in
        // the output currency needs no rate at all.
        double factor = 1;
        if (d.currencyId != out->id) {
            const QString from = currencyName(c.market, d.currencyId).toUpper();
            const double fromRate = c.market.deals.rates.value(from, 0);
            // One deal without a usable rate refuses the whole request, not just that row.
            if (fromRate <= 0 || outRate <= 0)
                return OpResult::refuse(
                    QStringLiteral("Нет курса для пересчёта %1 в %2").arg(from, out->englishName));
            factor = fromRate / outRate;
        }
        // The cost is computed at the deal currency's precision, converted, then rounded again at
        // the output currency's precision. The volume is scaled by the unit's perCubicMetre.
        const Amounts a = amountsOf(d, precisionOf(c.market, d.currencyId));
        rows.append({&d, roundTo(a.cost * factor, out->precision), d.volume() * unit->perCubicMetre});
    }
    if (rows.isEmpty())
        return OpResult::noData();
    // Ties fall back to deal id, which gives a total order, so consecutive pages never overlap.
    std::stable_sort(rows.begin(), rows.end(), [&order](const DealRow &a, const DealRow &b) {
        const int r = compareRows(a, b, order);
        return r != 0 ? r < 0 : a.deal->id < b.deal->id;
    });

    ResponseBuilder out_;
    // The totals run over all matching rows, not just the page.
    double sumAll = 0;
    double volAll = 0;
    for (const DealRow &r : rows) {
        sumAll += r.cost;
        volAll += r.volume;
    }
    // Both bounds are clamped to the row count, so a CUR_DEAL past the end yields an empty page,
    // but the totals row is still written.
    const int from = int(std::min<qint64>(*first - 1, rows.size()));
    const int to = int(std::min<qint64>(from + *count, rows.size()));
    for (int i = from; i < to; ++i) {
        const Deal &d = *rows[i].deal;
        out_.field("ID_DEAL"_L1, d.id)
            .field("NUM_DEAL"_L1, d.numDeal)
            .field("SELF_DEAL"_L1, d.hasParty(c.trader.firmId) ? 1 : 0)
            .field("NUM_LOT"_L1, d.numLot)
            .field("REG_NUMBER"_L1, d.regNumber)
            .field("NAME_GOOD"_L1, goodsName(d))
            .field("MARKA"_L1, markaOf(d))
            .field("TAX"_L1, d.tax)
            .field("LOCATION"_L1, d.location)
            .fraction("LOT_VALUE"_L1, roundTo(rows[i].volume, 4))
            .field("PASSABLE"_L1, d.passable)
            .fraction("SUM_DEAL"_L1, rows[i].cost)
            .field("VALUTA"_L1, out->englishName)
            .endRow();
    }
    // The totals go into one extra row after the page, and the row count passed below counts only
    // the deal rows.
    out_.fraction("SUM_DEALS"_L1, roundTo(sumAll, out->precision))
        .fraction("VOL_DEALS"_L1, roundTo(volAll, 4))
        .endRow();
    return OpResult::list(out_.text(), rows.size(), to - from);
}

OpResult getDealsUnits(OpContext &c)
{
    OpResult refusal;
    if (!sessionOf(c, refusal))
        return refusal;
    // The session and SELF_DEAL are checked even though the unit list depends on neither.
    const auto filter = c.number("SELF_DEAL"_L1);
    if (!filter || (*filter != 0 && *filter != 1 && *filter != 3))
        return OpResult::badField("SELF_DEAL"_L1);
    if (c.market.deals.units.isEmpty())
        return OpResult::noData();
    ResponseBuilder out;
    for (const DealUnit &u : c.market.deals.units)
        out.field("NAME_SH"_L1, u.shortName).field("CODE"_L1, u.code).endRow();
    return OpResult::list(out.text(), out.rows(), out.rows());
}

OpResult getRootGoodByDeal(OpContext &c)
{
    OpResult refusal;
    const Deal *d = requestedDeal(c, refusal);
    if (!d)
        return refusal;
    // SUM_DEAL is the cost with VAT in the deal's own currency, and LOT_VALUE is the unconverted
    // volume.
    const Amounts a = amountsOf(*d, precisionOf(c.market, d->currencyId));
    ResponseBuilder out;
    out.field("ID_DEAL"_L1, d->id)
        .field("NUM_DEAL"_L1, d->numDeal)
        .field("REG_NUMBER"_L1, d->regNumber)
        .field("NUM_LOT"_L1, d->numLot)
        .field("NAME_GOOD"_L1, goodsName(*d))
        .fraction("LOT_VALUE"_L1, d->volume())
        .field("MARKA"_L1, markaOf(*d))
        .field("TAX"_L1, d->tax)
        .field("SIZE_GOOD"_L1, d->square)
        .fraction("ACT"_L1, d->vatRate)
        .fraction("SUM_DEAL"_L1, a.cost)
        .field("VALUTA"_L1, currencyName(c.market, d->currencyId))
        .field("NAME_FINANCE"_L1, d->finance)
        .field("LOCATION"_L1, d->location)
        .field("DELIVERY_CONDITION"_L1, d->deliveryCondition)
        .field("DELIVERY_PERIOD"_L1, d->deliveryPeriod)
        .field("USL_OPL"_L1, d->payCondition)
        .field("ADD_INFORMATION"_L1, d->addInfo);
    // The parties' names are for the exchange's staff and viewers only.
    if (!c.trader.isTrader()) {
        out.field("NAME_SALER"_L1, firmName(c.market, d->sellerFirmId))
            .field("NAME_BUYER"_L1, firmName(c.market, d->buyerFirmId));
    }
    // Goods are numbered from 1 in the field names, as in NAME_GOOD1 and DIAMETER1, all in the
    // same single row as the deal fields.
    for (int i = 0; i < d->goods.size(); ++i) {
        const DealGood &g = d->goods[i];
        const QString n = QString::number(i + 1);
        out.field(QStringLiteral("NAME_GOOD") + n, g.name)
            .field(QStringLiteral("DIAMETER") + n, g.diameter)
            .field(QStringLiteral("WOOD") + n, g.wood)
            .field(QStringLiteral("LOT_VALUE") + n, protocol::formatFraction(g.volume))
            .field(QStringLiteral("START_PRICE") + n, protocol::formatFraction(g.startPrice))
            .field(QStringLiteral("CUR_PRICE") + n, protocol::formatFraction(g.finalPrice));
    }
    out.endRow();
    return OpResult::success(out.text());
}

OpResult getFirmsParams(OpContext &c)
{
    OpResult refusal;
    const Deal *d = requestedDeal(c, refusal);
    if (!d)
        return refusal;
    const Accounts &acc = c.market.accounts;
    ResponseBuilder out;
    int type = 1;
    // The seller is written as type 1 and the buyer as type 2.
    for (int firmId : {d->sellerFirmId, d->buyerFirmId}) {
        // value() gives a default-constructed Firm for an unknown id, so that party's row still
        // appears, built from the default.
        const Firm f = acc.firms.value(firmId);
        out.field("ID_FIRM_TYPE"_L1, type++)
            .field("PARTICIPANT"_L1, participantText(f))
            .field("REG_NUMBER"_L1, f.unp)
            .endRow();
    }
    // The buyer's client and branch (types 3 and 5), then the seller's (4 and 6).
    const struct
    {
        int clientId;
        int branchId;
        int clientType;
        int firmId;
    } sides[] = {{d->clientId, d->branchId, 3, d->buyerFirmId},
                 {d->sellerClientId, d->sellerBranchId, 4, d->sellerFirmId}};
    for (const auto &side : sides) {
        // A side whose client id is not in the register gets neither a client row nor a branch
        // row.
        const auto client = acc.clients.constFind(side.clientId);
        if (client == acc.clients.constEnd())
            continue;
        // A firm acting for itself is its own client: one register entry, named as the party is.
        const Firm party = acc.firms.value(side.firmId);
        // An empty client unp never counts as the firm itself; both texts must be present and
        // equal.
        const bool itself = !client->unp.isEmpty() && client->unp == party.unp;
        out.field("ID_FIRM_TYPE"_L1, side.clientType)
            .field("PARTICIPANT"_L1, itself ? participantText(party) : client->name)
            .field("REG_NUMBER"_L1, client->unp)
            .endRow();
        // Branch rows get type 5 for the buyer and 6 for the seller. A branch id matching none of
        // the client's branches adds no row.
        for (const Branch &b : client->branches) {
            if (b.id == side.branchId)
                out.field("ID_FIRM_TYPE"_L1, side.clientType + 2).field("PARTICIPANT"_L1, b.name).endRow();
        }
    }
    return OpResult::list(out.text(), out.rows(), out.rows());
}

OpResult getTradersParams(OpContext &c)
{
    OpResult refusal;
    const Deal *d = requestedDeal(c, refusal);
    if (!d)
        return refusal;
    ResponseBuilder out;
    // There are always two rows, seller first, and an unknown trader id gives a row from a
    // default-constructed Trader. The trader's login is sent as REG_NUMBER.
    for (int traderId : {d->sellerTraderId, d->buyerTraderId}) {
        const Trader t = c.market.accounts.traders.value(traderId);
        out.field("FIO"_L1, t.name).field("REG_NUMBER"_L1, t.login).endRow();
    }
    return OpResult::list(out.text(), 2, 2);
}

OpResult getDealParams(OpContext &c)
{
    OpResult refusal;
    const Deal *d = requestedDeal(c, refusal);
    if (!d)
        return refusal;
    const int precision = precisionOf(c.market, d->currencyId);
    const Amounts a = amountsOf(*d, precision);
    const bool combined = d->goods.size() > 1;
    const double volume = d->volume();
    // A combined lot has no one price; the average is given for completeness.
    const double price =
        combined ? (volume > 0 ? roundTo(a.sum / volume, precision) : 0) : d->goods[0].finalPrice;
    // The first unit in the list names the volume, and "м3" is used when there are no units.
    const QString unit = c.market.deals.units.isEmpty() ? u"м3"_s : c.market.deals.units[0].shortName;
    ResponseBuilder out;
    out.field("NUM_DEAL"_L1, d->numDeal)
        .field("REG_NUMBER"_L1, d->regNumber)
        .field("NAME_GOOD"_L1, goodsName(*d))
        .field("STANDART"_L1, d->standard)
        .field("LOCATION"_L1, d->location)
        .fraction("LOT_VALUE"_L1, volume)
        .field("NAME_ED_IZM"_L1, unit)
        .field("COMBINED_LOT"_L1, combined ? 1 : 0)
        .field("VALUTA"_L1, currencyName(c.market, d->currencyId))
        .fraction("PRICE"_L1, price)
        .fraction("ACT"_L1, d->vatRate)
        .fraction("SUM_ACT"_L1, a.vat)
        .fraction("SUM_DEAL"_L1, a.cost)
        .field("USL_OPL"_L1, d->payCondition)
        .field("DELIVERY_PERIOD"_L1, d->deliveryPeriod)
        .field("ADD_INFORMATION"_L1, d->addInfo)
        .field("NAME_FINANCE"_L1, d->finance)
        .endRow();
    return OpResult::success(out.text());
}

OpResult delDeal(OpContext &c)
{
    if (!c.trader.isStaff())
        return OpResult::staffOnly();
    OpResult refusal;
    const Deal *d = requestedDeal(c, refusal);
    if (!d)
        return refusal;
    // START_CUR_SIGN must be 1 or 2. The value 1 is passed to reopenLot as true and 2 as false.
    const auto sign = c.number("START_CUR_SIGN"_L1);
    if (!sign || (*sign != 1 && *sign != 2))
        return OpResult::badField("START_CUR_SIGN"_L1);
    // Everything needed after removal is copied first, because d points into the map and dangles
    // once the deal is removed.
    const QString reg = d->regNumber;
    const int lotId = d->lotId;
    const int dealId = d->id; // d points into the map: copy the key before removing
    c.market.deals.items.remove(dealId);
    ++c.market.deals.revision;
    // The lot is reopened only after the deal is gone and the revision has been bumped.
    reopenLot(c.market, lotId, *sign == 1);
    return OpResult::done(QStringLiteral("Сделка %1 снята").arg(reg));
}

// Turns the closed lots into deals; returns how many were made.
int makeDeals(Market &market, int sessionId, bool all)
{
    int made = 0;
    // Only candidates that createDeal accepts with a positive id are counted; rejected ones are
    // dropped without a message.
    for (const DealCandidate &candidate : closeLotsForDeals(market, sessionId, all)) {
        if (createDeal(market, candidate) > 0)
            ++made;
    }
    return made;
}

OpResult fixedDeals(OpContext &c)
{
    if (!c.trader.isStaff())
        return OpResult::staffOnly();
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    const auto period = c.number("ID_TYPE_PERIOD"_L1);
    // ID_TYPE_PERIOD comes from the request, not from the session's current period. Only its range
    // and whether it is 1 matter.
    if (!period || *period < 1 || *period > 4)
        return OpResult::badField("ID_TYPE_PERIOD"_L1);
    if (*period == 1)
        return OpResult::refuse(QStringLiteral("В периоде подачи заявок на продажу сделки не фиксируются"));
    // all is true here, while the scheduled path passes false; closeLotsForDeals decides which
    // lots each choice closes.
    const int made = makeDeals(c.market, session->id, true);
    return OpResult::done(QStringLiteral("Зафиксировано сделок: %1").arg(made));
}

OpResult createScheduledDeals(OpContext &c)
{
    if (!c.trader.isStaff())
        return OpResult::staffOnly();
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    const Period *p = session->current();
    // Only the session's current period counts: it must be a buying period and Active, so a Paused
    // one is refused.
    if (!p || !protocol::period::isBuying(p->typeId) || p->state != protocol::periodstate::Active)
        return OpResult::refuse(
            QStringLiteral("Сделки по расписанию создаются только в активном периоде 2 или 4"));
    const int made = makeDeals(c.market, session->id, false);
    return OpResult::done(QStringLiteral("Создано сделок: %1").arg(made));
}

OpResult noDemandForDeal(OpContext &c)
{
    if (!c.trader.isStaff())
        return OpResult::staffOnly();
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    // This check only reports and never changes lots. Any lot still waiting for a deal turns the
    // answer into a refusal that gives the count.
    const int pending = lotsAwaitingDeals(c.market, session->id);
    if (pending > 0)
        return OpResult::refuse(QStringLiteral("Лотов с заявками на покупку: %1").arg(pending));
    return OpResult::done(QStringLiteral("Лотов с заявками на покупку нет"));
}

} // namespace

int createDeal(Market &market, const DealCandidate &candidate)
{
    const auto session = market.sessions.items.constFind(candidate.sessionId);
    // For an unknown session, an empty goods list or an unknown currency, nothing is created and 0
    // is returned.
    if (session == market.sessions.items.constEnd() || candidate.goods.isEmpty() ||
        !currencyById(market.references, candidate.currencyId))
        return 0;
    for (const DealGood &g : candidate.goods) {
        // The tests are written as negations so that a NaN volume or price is rejected too. Volume
        // must be above zero and price zero or more.
        if (!(g.volume > 0) || !(g.finalPrice >= 0))
            return 0;
    }
    // There is at most one deal per lot and session, and a lot id of 0 or below skips this check.
    for (const Deal &d : market.deals.items) {
        if (candidate.lotId > 0 && d.sessionId == candidate.sessionId && d.lotId == candidate.lotId)
            return 0;
    }
    Deal d;
    d.id = market.deals.nextId++;
    d.sessionId = candidate.sessionId;
    d.lotId = candidate.lotId;
    d.numLot = candidate.numLot;
    // Deal numbers run per session starting from 1. The counter is bumped before use, and delDeal
    // never lowers it, so numbers of removed deals are not reused.
    d.numDeal = ++market.deals.lastNumDeal[candidate.sessionId];
    d.date = market.clock.now().date();
    // The section id is padded to two digits, the date written as ddMMyyyy and the deal number
    // padded to three. For example, section 2 and deal 7 give 02/ddMMyyyy-007 with the date filled
    // in.
    d.regNumber = QStringLiteral("%1/%2-%3")
                      .arg(session->sectionId, 2, 10, QLatin1Char('0'))
                      .arg(d.date.toString(QStringLiteral("ddMMyyyy")))
                      .arg(d.numDeal, 3, 10, QLatin1Char('0'));
    d.sellerTraderId = candidate.sellerTraderId;
    d.sellerFirmId = candidate.sellerFirmId;
    d.buyerTraderId = candidate.buyerTraderId;
    d.buyerFirmId = candidate.buyerFirmId;
    d.clientId = candidate.clientId;
    d.branchId = candidate.branchId;
    d.currencyId = candidate.currencyId;
    d.vatRate = candidate.vatRate;
    d.location = candidate.location;
    d.deliveryPeriod = candidate.deliveryTerms;
    d.payCondition = candidate.payCondition;
    d.goods = candidate.goods;
    // Lot details are copied only when the lot exists and belongs to the same session; otherwise
    // those fields keep their defaults.
    if (const Lot *lot = market.lots.find(candidate.lotId); lot && lot->sessionId == candidate.sessionId) {
        d.marka = lot->marka;
        d.tax = lot->tax;
        d.passable = lot->passable;
        d.square = lot->area > 0 ? protocol::formatFraction(lot->area) : QString();
        d.sellerClientId = lot->clientId;
        d.sellerBranchId = lot->branchId;
        // The last bid is the leading one, and its delivery condition, extra information and
        // finance source go into the deal. An unknown finance id leaves the finance name empty.
        if (!lot->bids.isEmpty()) {
            const BuyDemand &lead = lot->bids.last();
            d.deliveryCondition = lead.delivery.condition;
            d.addInfo = lead.addInformation;
            for (const FinanceSource &f : market.references.finances) {
                if (f.id == lead.financeId)
                    d.finance = f.name;
            }
        }
    }
    // The id taken from nextId is new, so this insert does not replace an existing deal.
    market.deals.items.insert(d.id, d);
    ++market.deals.revision;
    return d.id;
}

void registerDealOperations(OperationTable &table)
{
    table.add(QStringLiteral("GetDeals"), getDeals);
    table.add(QStringLiteral("GetDealsEdIzm"), getDealsUnits);
    table.add(QStringLiteral("GetRootGoodByDeal"), getRootGoodByDeal);
    table.add(QStringLiteral("GetFirmsParamsByDeal"), getFirmsParams);
    table.add(QStringLiteral("GetTradersParamsByDeal"), getTradersParams);
    table.add(QStringLiteral("GetDealParamsByID"), getDealParams);
    table.add(QStringLiteral("DelDeal"), delDeal);
    table.add(QStringLiteral("FixedDeals"), fixedDeals);
    table.add(QStringLiteral("Create_Deals_For_Sched"), createScheduledDeals);
    table.add(QStringLiteral("NoDemandForDeal"), noDemandForDeal);
}

void loadDealSeed(const QJsonObject &seed, Market &market)
{
    Deals &deals = market.deals;
    // A unit without perCubicMetre gets factor 1, the same as cubic metres.
    for (const QJsonValue &v : seed.value(QLatin1String("units")).toArray()) {
        const QJsonObject o = v.toObject();
        deals.units.append({o.value(QLatin1String("code")).toInt(), o.value(QLatin1String("name")).toString(),
                            o.value(QLatin1String("perCubicMetre")).toDouble(1)});
    }
    const QJsonObject rates = seed.value(QLatin1String("rates")).toObject();
    for (auto it = rates.constBegin(); it != rates.constEnd(); ++it)
        deals.rates.insert(it.key().toUpper(), it.value().toDouble());
    for (const QJsonValue &v : seed.value(QLatin1String("unreliableFirms")).toArray())
        deals.unreliableFirms.insert(v.toInt());

    // Deals of lots sold in an earlier round: they are no longer on sale, so they have no lot here.
    const auto trader = [&market](const QJsonObject &o, const char *name) {
        // Parties are looked up by login, and a concluded deal with an unknown seller or buyer
        // login is skipped.
        return market.accounts.byLogin(o.value(QLatin1String(name)).toString());
    };
    for (const QJsonValue &v : seed.value(QLatin1String("concluded")).toArray()) {
        const QJsonObject o = v.toObject();
        const Trader *seller = trader(o, "seller");
        const Trader *buyer = trader(o, "buyer");
        if (!seller || !buyer)
            continue;
        DealCandidate c;
        c.sessionId = o.value(QLatin1String("session")).toInt();
        c.numLot = o.value(QLatin1String("lot")).toInt();
        c.sellerTraderId = seller->id;
        c.sellerFirmId = seller->firmId;
        c.buyerTraderId = buyer->id;
        c.buyerFirmId = buyer->firmId;
        c.currencyId = o.value(QLatin1String("currency")).toInt();
        c.vatRate = o.value(QLatin1String("vat")).toDouble();
        c.location = o.value(QLatin1String("location")).toString();
        c.deliveryTerms = o.value(QLatin1String("deliveryTerms")).toString();
        c.payCondition = o.value(QLatin1String("payCondition")).toString();
        for (const QJsonValue &g : o.value(QLatin1String("goods")).toArray()) {
            const QJsonObject go = g.toObject();
            c.goods << DealGood{0,
                                go.value(QLatin1String("name")).toString(),
                                go.value(QLatin1String("diameter")).toString(),
                                go.value(QLatin1String("wood")).toString(),
                                go.value(QLatin1String("volume")).toDouble(),
                                go.value(QLatin1String("start")).toDouble(),
                                go.value(QLatin1String("price")).toDouble()};
        }
        // The entry goes through createDeal, so the same checks apply, and a rejected entry is
        // skipped silently.
        const int id = createDeal(market, c);
        if (id <= 0)
            continue;
        // The deal exists because createDeal just inserted it under this id. The seed's texts then
        // overwrite anything copied from a lot.
        Deal &d = deals.items[id];
        d.marka = o.value(QLatin1String("marka")).toString();
        d.tax = o.value(QLatin1String("tax")).toString();
        d.passable = o.value(QLatin1String("passable")).toString();
        // Unlike createDeal, an area of 0 is still written here as a formatted number.
        d.square = protocol::formatFraction(o.value(QLatin1String("area")).toDouble());
        d.deliveryCondition = o.value(QLatin1String("deliveryCondition")).toString();
        d.finance = o.value(QLatin1String("finance")).toString();
    }
}
