// The request and response texts of the demand operations.
#include "DemandTexts.h"

#include "ProtocolCodes.h"
#include "RequestText.h"

using namespace demandrules;

namespace demandtexts {

// Builds numbered field names such as ID_GOOD3 from a base name and a number.
QString num(const char *base, int n)
{
    return QLatin1String(base) + QString::number(n);
}

// Reads ID_SESSION, an optional ID_SECTION and, when withLot is set, ID_DEMAND. The session's lot
// clocks are brought up to now before the lot is looked up, so any TIME_LIFE written afterwards is
// current. A lot that belongs to another session is reported as not found.
bool findTarget(OpContext &c, Fields &f, Target &t, bool withLot)
{
    qint64 sessionId = 0, demandId = 0, section = 0;
    if (!f.integer(QStringLiteral("ID_SESSION"), sessionId) ||
        !f.optionalInteger(QStringLiteral("ID_SECTION"), section, 0))
        return false;
    if (withLot && !f.integer(QStringLiteral("ID_DEMAND"), demandId))
        return false;
    auto s = c.market.sessions.items.find(int(sessionId));
    if (s == c.market.sessions.items.end())
        return f.fail(QStringLiteral("Торговая сессия %1 не найдена").arg(sessionId));
    t.session = &*s;
    syncClocks(c.market, t.session->id);
    if (withLot) {
        t.lot = c.market.lots.find(int(demandId));
        if (!t.lot || t.lot->sessionId != t.session->id)
            return f.fail(QStringLiteral("Заявка %1 в этой сессии не найдена").arg(demandId));
    }
    return true;
}

// Paging defaults to starting at the first demand with 30 per page. A start below 1, or a count
// outside 1..MaxPage, is refused with both values named in the message.
bool readPaging(Fields &f, int &cur, int &count)
{
    qint64 c = 0, n = 0;
    if (!f.optionalInteger(QStringLiteral("CUR_DEMAND"), c, 1) ||
        !f.optionalInteger(QStringLiteral("COUNT_DEMANDS"), n, 30))
        return false;
    if (c < 1 || n < 1 || n > MaxPage)
        return f.fail(
            QStringLiteral("Неверные границы страницы: CUR_DEMAND=%1, COUNT_DEMANDS=%2").arg(c).arg(n));
    cur = int(c);
    count = int(n);
    return true;
}

bool readDelivery(Fields &f, const Lot &lot, DeliveryTerms &d)
{
    qint64 term = 0, method = 0;
    // The condition is free text. The term, the method and both dates go through the integer and
    // date readers, and a failure in any of them ends the read.
    d.condition = f.text(QStringLiteral("DELIVERY_CONDITION"));
    if (!f.integer(QStringLiteral("STAT_TERM"), term) ||
        !f.integer(QStringLiteral("DELIVERY_METHOD"), method) ||
        !f.date(QStringLiteral("DELIVERY_DATE_BEGIN"), d.begin) ||
        !f.date(QStringLiteral("DELIVERY_DATE_END"), d.end))
        return false;
    d.statTerm = int(term);
    d.method = int(method);
    // The term must be one of the terms the lot offers.
    if (!lot.termIds.contains(d.statTerm))
        return f.fail(QStringLiteral("Срок заготовки %1 для этого лота не предусмотрен").arg(term));
    // Term 32 means harvesting until a date. Other terms accept method 1 or 3, and term 32 accepts
    // method 3 or 99. Method 1 with term 32 is refused.
    const bool untilDate = d.statTerm == 32;
    if (!(d.method == 1 || d.method == 3 || (untilDate && d.method == 99)) || (untilDate && d.method == 1))
        return f.fail(QStringLiteral("Неизвестный способ исчисления срока заготовки: %1").arg(method));
    // Dates that the method or term does not use are cleared, so a stray date sent by the client
    // is neither stored nor echoed back.
    if (d.method != 3)
        d.begin = {};
    if (!untilDate)
        d.end = {};
    if (d.method == 3 && !d.begin.isValid())
        return f.fail(QStringLiteral("Не указана дата начала заготовки"));
    if (untilDate && !d.end.isValid())
        return f.fail(QStringLiteral("Не указана дата окончания заготовки"));
    // Both dates survive the clearing only for term 32 with method 3. Then the end date must not
    // be earlier than the begin date.
    if (d.begin.isValid() && d.end.isValid() && d.end < d.begin)
        return f.fail(QStringLiteral("Дата окончания заготовки должна быть больше даты начала заготовки!"));
    return true;
}

bool readPay(Fields &f, PayTerms &p)
{
    // The table pairs each request field with its PayTerms member, in the same order that
    // writeTerms writes them.
    const struct
    {
        const char *name;
        int PayTerms::*field;
    } items[] = {
        {"PREPAYMENT_CUR", &PayTerms::prepayment},
        {"PREPAYMENT_TERM_CUR", &PayTerms::prepaymentTerm},
        {"PREPAYMENT_MOMENT_CUR", &PayTerms::prepaymentMoment},
        {"PREPAYMENT_DAY_CUR", &PayTerms::prepaymentDay},
        {"DEFERRED_1_CUR", &PayTerms::deferred1},
        {"DEFERRED_TERM_1_CUR", &PayTerms::deferredTerm1},
        {"DEFERRED_2_CUR", &PayTerms::deferred2},
        {"DEFERRED_TERM_2_CUR", &PayTerms::deferredTerm2},
        {"DEFERRED_MOMENT_CUR", &PayTerms::deferredMoment},
        {"DEFERRED_DAY_CUR", &PayTerms::deferredDay},
    };
    for (const auto &item : items) {
        qint64 v = 0;
        if (!f.optionalInteger(QLatin1String(item.name), v, -1))
            return false;
        // 0 and -1 both mean "not set": the client leaves a group out for either.
        p.*item.field = v > 0 ? int(v) : -1;
    }
    p.wording = f.text(QStringLiteral("USL_OPL"));
    // Shares that are not set count as zero. For example, a prepayment of 30 plus deferred1 of 70,
    // with deferred2 not set, sums to 100 and passes, while 30 alone fails.
    const int shares = std::max(p.prepayment, 0) + std::max(p.deferred1, 0) + std::max(p.deferred2, 0);
    if (shares != 100)
        return f.fail(QStringLiteral("Суммарный процент предоплаты и отсрочки должен быть равен 100"));
    if (p.wording.isEmpty())
        return f.fail(QStringLiteral("Не указаны условия оплаты"));
    return true;
}

// ID_GOODn with CUR_PRICEn (and CUR_LOT_VALUEn when asked) for every good of the lot.
bool readGoods(Fields &f, const Lot &lot, QList<double> &prices, QList<double> *volumes)
{
    // Every price starts as NaN, which marks a good not yet named. A price already set at an index
    // reveals that the same good was sent twice.
    prices = QList<double>();
    for (int i = 0; i < lot.goods.size(); ++i)
        prices << std::nan("");
    // Volumes default to the lot's own volumes. One is replaced only when its CUR_LOT_VALUEn is
    // sent.
    if (volumes)
        *volumes = lotVolumes(lot);
    // Goods are read from n = 1 up to the first missing ID_GOODn. A gap in the numbering ends the
    // list, and the check at the end then reports the unread goods.
    for (int n = 1; f.has(num("ID_GOOD", n)); ++n) {
        qint64 id = 0;
        double price = 0;
        if (!f.integer(num("ID_GOOD", n), id) || !f.fraction(num("CUR_PRICE", n), price))
            return false;
        // Goods are matched by id, not by position, so the client may list them in any order.
        int index = -1;
        for (int i = 0; i < lot.goods.size(); ++i) {
            if (lot.goods[i].id == id)
                index = i;
        }
        if (index < 0)
            return f.fail(QStringLiteral("Товар %1 не входит в лот №%2").arg(id).arg(lot.numLot));
        if (!std::isnan(prices[index]))
            return f.fail(QStringLiteral("Товар %1 указан в заявке дважды").arg(id));
        // Written as !(price > 0) so that a NaN price is refused as well.
        if (!(price > 0))
            return f.fail(
                QStringLiteral("Цена товара «%1» должна быть больше нуля").arg(lot.goods[index].name));
        prices[index] = price;
        if (volumes && f.has(num("CUR_LOT_VALUE", n))) {
            double v = 0;
            if (!f.fraction(num("CUR_LOT_VALUE", n), v))
                return false;
            if (!(v > 0))
                return f.fail(QStringLiteral("Количество товара «%1» должно быть больше нуля")
                                  .arg(lot.goods[index].name));
            (*volumes)[index] = v;
        }
    }
    // Every good of the lot must have been given a price.
    for (double p : prices) {
        if (std::isnan(p))
            return f.fail(QStringLiteral("В заявке указаны не все товары лота №%1").arg(lot.numLot));
    }
    return true;
}

// The buyer's client and branch: they must belong to the buyer's firm when the firm has clients.
bool readClient(Fields &f, const Market &m, const Trader &t, BuyDemand &d)
{
    qint64 client = 0, branch = 0, finance = 0;
    if (!f.optionalInteger(QStringLiteral("ID_CLIENT"), client, 0) ||
        !f.optionalInteger(QStringLiteral("ID_FIRM_BRANCH"), branch, 0) ||
        !f.optionalInteger(QStringLiteral("ID_FINANCE"), finance, 0))
        return false;
    // A missing or negative ID_FINANCE is stored as zero.
    d.financeId = int(std::max<qint64>(finance, 0));
    // Whether the caller's firm has any client at all decides whether a client must be chosen.
    bool firmHasClients = false;
    for (const Client &c : m.accounts.clients)
        firmHasClients = firmHasClients || c.firmId == t.firmId;
    // With no client given, a firm that has clients is refused. A firm with none goes on, and the
    // demand's client is left unchanged.
    if (client <= 0) {
        if (firmHasClients)
            return f.fail(QStringLiteral("Не выбран клиент"));
        return true;
    }
    const auto c = m.accounts.clients.constFind(int(client));
    if (c == m.accounts.clients.constEnd() || c->firmId != t.firmId)
        return f.fail(QStringLiteral("Клиент %1 не относится к вашей организации").arg(client));
    d.clientId = c->id;
    // The branch is optional, but a branch that is given must belong to the chosen client.
    if (branch > 0) {
        bool found = false;
        for (const Branch &b : c->branches)
            found = found || b.id == branch;
        if (!found)
            return f.fail(
                QStringLiteral("Подразделение %1 не относится к клиенту %2").arg(branch).arg(c->name));
        d.branchId = int(branch);
    }
    return true;
}

bool readListQuery(Fields &f, ListQuery &q)
{
    qint64 lotNumber = 0, flag = 0, cert = 0, update = 0;
    if (!f.optionalInteger(QStringLiteral("NUM_LOT"), lotNumber, 0))
        return false;
    // NUM_LOT is kept as text and stays empty when it is not sent, so matches compares lot numbers
    // only when one was asked for.
    q.numLot = f.has(QStringLiteral("NUM_LOT")) ? QString::number(lotNumber) : QString();
    q.nameGood = f.text(QStringLiteral("NAME_GOOD"));
    q.marka = f.text(QStringLiteral("MARKA"));
    q.sort = f.text(QStringLiteral("SORT"));
    q.location = f.text(QStringLiteral("LOCATION"));
    // The LOT_VALUE and PRICE bounds are read only when present; otherwise the query keeps its
    // earlier values.
    for (const auto &bound : {qMakePair(QStringLiteral("LOT_VALUE"), &q.minVolume),
                              qMakePair(QStringLiteral("PRICE"), &q.minPrice)}) {
        if (f.has(bound.first) && !f.fraction(bound.first, *bound.second))
            return false;
    }
    const QList<QPair<QString, bool *>> flags = {{QStringLiteral("ALL_ALTER_DEMANDS"), &q.alter},
                                                 {QStringLiteral("ALL_BUY_DEMANDS"), &q.buying},
                                                 {QStringLiteral("SELF_DEMAND"), &q.self},
                                                 {QStringLiteral("SELF_BUY_DEMAND"), &q.selfBuy}};
    // Each flag is on for any positive value.
    for (const auto &fl : flags) {
        if (!f.optionalInteger(fl.first, flag, 0))
            return false;
        *fl.second = flag > 0;
    }
    if (!f.optionalInteger(QStringLiteral("CERTIFICATE"), cert, 0) ||
        !f.optionalInteger(QStringLiteral("UPDATE"), update, 0) || !readPaging(f, q.cur, q.count))
        return false;
    // CERTIFICATE 0 lists all lots, 1 only certified lots and 2 only uncertified lots, as matches
    // applies it.
    if (cert < 0 || cert > 2)
        return f.fail(QStringLiteral("Неверное значение CERTIFICATE: %1").arg(cert));
    q.certificate = int(cert);
    // UPDATE is on only when it is exactly 1.
    q.update = update == 1;
    return true;
}

// Closed lots are never listed. Every other filter applies only when its query field is set.
bool matches(const Market &m, const Lot &lot, const Trader &t, const ListQuery &q)
{
    if (lot.closed)
        return false;
    if (q.correctedOnly && !lot.corrected)
        return false;
    if (!q.numLot.isEmpty() && QString::number(lot.numLot) != q.numLot)
        return false;
    // An empty part matches anything, and the comparison ignores case.
    const auto contains = [](const QString &text, const QString &part) {
        return part.isEmpty() || text.contains(part, Qt::CaseInsensitive);
    };
    if (!contains(lot.name, q.nameGood) || !contains(lot.marka, q.marka) ||
        !contains(lot.location, q.location))
        return false;
    // SORT is compared with the lot's whole tax class, not searched within it.
    if (!q.sort.isEmpty() && lot.tax.compare(q.sort, Qt::CaseInsensitive) != 0)
        return false;
    // A negative bound switches that test off. The price bound is checked against the lot's cost
    // with VAT at current prices and lot volumes, in the lot's own currency.
    if (q.minVolume >= 0 && lot.totalVolume() < q.minVolume)
        return false;
    if (q.minPrice >= 0 && lotCost(m, lot, currentPrices(lot), lotVolumes(lot)) < q.minPrice)
        return false;
    if ((q.certificate == 1 && !lot.certified) || (q.certificate == 2 && lot.certified))
        return false;
    if (q.alter && lot.counters.isEmpty())
        return false;
    if (q.buying && lot.bids.isEmpty())
        return false;
    // SELF_DEMAND keeps lots sold by the caller or the caller's firm. SELF_BUY_DEMAND keeps lots
    // where they have a bid or counter-demand.
    if (q.self && !ownsLot(t, lot))
        return false;
    if (q.selfBuy && !hasOwnDemand(t, lot))
        return false;
    return true;
}

QString speciesList(const Lot &lot)
{
    // Lists the species in the order of the goods, each one only once.
    QStringList woods;
    for (const LotGood &g : lot.goods) {
        if (!woods.contains(g.wood))
            woods << g.wood;
    }
    return woods.join(QStringLiteral(", "));
}

void writeLotHeader(ResponseBuilder &b, const Market &m, const Lot &lot)
{
    const Money money = moneyOf(m, lot.currencyId);
    const auto s = m.sessions.items.constFind(lot.sessionId);
    QStringList terms;
    for (int id : lot.termIds)
        terms << QString::number(id);
    // TAX and SORT both carry the lot's tax class. PRICE_STEP is the session's percentage, or 0
    // when the session is not found.
    b.field(QLatin1String("NUM_LOT"), lot.numLot)
        .field(QLatin1String("NAME_GOOD"), lot.name)
        .field(QLatin1String("MARKA"), lot.marka)
        .field(QLatin1String("TAX"), lot.tax)
        .field(QLatin1String("SORT"), lot.tax)
        .fraction(QLatin1String("SIZE_GOOD"), lot.area)
        .field(QLatin1String("WOOD"), speciesList(lot))
        .field(QLatin1String("NAME_HACK"), lot.hack)
        .field(QLatin1String("PASSABLE"), lot.passable)
        .field(QLatin1String("LOCATION"), lot.location)
        .field(QLatin1String("VALUTA"), money.name)
        .fraction(QLatin1String("ACT"), lot.vatRate)
        .field(QLatin1String("LOT_ED_IZM"), QStringLiteral("м3"))
        .field(QLatin1String("PRICE_ED_IZM"), money.name + QStringLiteral("/м3"))
        .fraction(QLatin1String("PRICE_STEP"), s == m.sessions.items.constEnd() ? 0 : s->priceStep)
        .field(QLatin1String("TERM_ID"), terms.join(QLatin1Char(',')));
}

void writeTerms(ResponseBuilder &b, const Lots &lots, const DeliveryTerms &d, const PayTerms &p,
                const QString &addInformation)
{
    // Dates are written only when valid, and pay fields only when positive, which mirrors what
    // readDelivery and readPay keep.
    b.field(QLatin1String("DELIVERY_CONDITION"), d.condition)
        .field(QLatin1String("DELIVERY_PERIOD"), deliveryWording(lots, d))
        .field(QLatin1String("STAT_TERM"), d.statTerm)
        .field(QLatin1String("DELIVERY_METHOD"), d.method);
    if (d.begin.isValid())
        b.field(QLatin1String("DELIVERY_DATE_BEGIN"), protocol::formatDate(d.begin));
    if (d.end.isValid())
        b.field(QLatin1String("DELIVERY_DATE_END"), protocol::formatDate(d.end));
    const QList<QPair<const char *, int>> pay = {
        {"PREPAYMENT_CUR", p.prepayment},
        {"PREPAYMENT_TERM_CUR", p.prepaymentTerm},
        {"PREPAYMENT_MOMENT_CUR", p.prepaymentMoment},
        {"PREPAYMENT_DAY_CUR", p.prepaymentDay},
        {"DEFERRED_1_CUR", p.deferred1},
        {"DEFERRED_TERM_1_CUR", p.deferredTerm1},
        {"DEFERRED_2_CUR", p.deferred2},
        {"DEFERRED_TERM_2_CUR", p.deferredTerm2},
        {"DEFERRED_MOMENT_CUR", p.deferredMoment},
        {"DEFERRED_DAY_CUR", p.deferredDay},
    };
    for (const auto &item : pay) {
        if (item.second > 0)
            b.field(QLatin1String(item.first), item.second);
    }
    b.field(QLatin1String("USL_OPL"), p.wording).field(QLatin1String("ADD_INFORMATION"), addInformation);
}

void writeGoods(ResponseBuilder &b, const Lot &lot, const QList<double> &start, const QList<double> &cur,
                const QList<double> &volumes, bool comparePrice)
{
    // Goods are numbered from 1 in lot order. COMPARE_PRICE repeats the current price.
    for (int i = 0; i < lot.goods.size(); ++i) {
        const LotGood &g = lot.goods[i];
        const int n = i + 1;
        b.field(num("NAME_GOOD", n), g.name)
            .field(num("DIAMETER", n), g.diameter)
            .field(num("WOOD", n), g.wood)
            .field(num("LOT_VALUE", n), protocol::formatFraction(volumes.value(i)))
            .field(num("START_PRICE", n), protocol::formatFraction(start.value(i)))
            .field(num("CUR_PRICE", n), protocol::formatFraction(cur.value(i)));
        if (comparePrice)
            b.field(num("COMPARE_PRICE", n), protocol::formatFraction(cur.value(i)));
        b.field(num("ID_GOOD", n), QString::number(g.id));
    }
}

QString timeLife(const Lot &lot)
{
    // A negative clock means the lot has no clock, and TIME_LIFE is then empty.
    return lot.clockLeftMs < 0 ? QString() : clockText(lot.clockLeftMs);
}

// Detail of a sale demand: the current edition, or the original one for the comparison.
QString lotDetail(const Market &m, const Lot &lot, const Trader &caller, bool original)
{
    // For the original edition, its stored prices serve as both start and current prices. For the
    // current edition, the start prices are the edition's and the current prices come from the
    // lot.
    const LotEdition &e = original ? lot.original : lot.current;
    const QList<double> cur = original ? e.prices : currentPrices(lot);
    const QList<double> volumes = lotVolumes(lot);
    const BuyDemand *mine = latestOwnBid(caller, lot);
    // The selling side and staff see the lot's client. Any other caller sees the client of their
    // latest bid, or 0 when they have none.
    const int client = ownsLot(caller, lot) || caller.isStaff() ? lot.clientId : (mine ? mine->clientId : 0);
    ResponseBuilder b;
    b.field(QLatin1String("ID_DEMAND"), lot.id);
    writeLotHeader(b, m, lot);
    // LOT_VALUE and GOOD_LOT_VALUE carry the same total. PRICE is the cost with VAT at the prices
    // chosen above.
    b.fraction(QLatin1String("LOT_VALUE"), lot.totalVolume())
        .fraction(QLatin1String("GOOD_LOT_VALUE"), lot.totalVolume())
        .fraction(QLatin1String("PRICE"), lotCost(m, lot, cur, volumes))
        .field(QLatin1String("D_ON"), stamp(e.on))
        .field(QLatin1String("PR_CORRECT"), lot.corrected && !original ? 1 : 0);
    writeTerms(b, m.lots, e.delivery, e.pay, e.addInformation);
    // The finance id of the caller's latest bid is used when it is set; otherwise the lot's
    // finance id is used.
    b.field(QLatin1String("ID_FINANCE"), mine && mine->financeId > 0 ? mine->financeId : lot.financeId)
        .field(QLatin1String("ID_CLIENT"), client)
        .field(QLatin1String("NAME_CLIENT"), client > 0 ? QString::number(client) : QString())
        .field(QLatin1String("ID_FIRM_BRANCH_SALER"), lot.branchId)
        .field(QLatin1String("ID_FIRM_BRANCH_BUYER"), mine ? mine->branchId : 0);
    // Only the current edition carries the clock and the bid count.
    if (!original) {
        b.field(QLatin1String("TIME_LIFE"), timeLife(lot))
            .field(QLatin1String("BUY_COUNT"), int(lot.bids.size()));
    }
    writeGoods(b, lot, e.prices, cur, volumes, !original);
    b.endRow();
    return b.text();
}

void writeSaleRow(ResponseBuilder &b, const Market &m, const Lot &lot, const Trader &t)
{
    const QList<double> volumes = lotVolumes(lot);
    QStringList diameters;
    for (const LotGood &g : lot.goods)
        diameters << g.diameter;
    // SELF_DEMAND marks a lot sold by the caller or the caller's firm.
    b.field(QLatin1String("ID_DEMAND"), lot.id).field(QLatin1String("SELF_DEMAND"), ownsLot(t, lot) ? 1 : 0);
    writeLotHeader(b, m, lot);
    // BUYING says someone other than the caller has bid. BUY_SELF says the latest bid is the
    // caller's own.
    b.fraction(QLatin1String("LOT_VALUE"), lot.totalVolume())
        .fraction(QLatin1String("PRICE"), lotCost(m, lot, currentPrices(lot), volumes))
        .field(QLatin1String("DIAMETER"), diameters.join(QStringLiteral("; ")))
        .field(QLatin1String("TIME_LIFE"), timeLife(lot))
        .field(QLatin1String("BUY_COUNT"), int(lot.bids.size()))
        .field(QLatin1String("BUYING"), othersBid(t, lot) ? 1 : 0)
        .field(QLatin1String("BUY_SELF"), !lot.bids.isEmpty() && ownsDemand(t, lot.bids.last()) ? 1 : 0)
        .field(QLatin1String("ALTER_DEMAND"), lot.counters.isEmpty() ? 0 : 1)
        .field(QLatin1String("PR_CORRECT"), lot.corrected ? 1 : 0)
        .field(QLatin1String("TIME_DEMAND"), stamp(lot.current.on))
        .endRow();
}

} // namespace demandtexts

QString deliveryWording(const Lots &lots, const DeliveryTerms &d)
{
    // Term 32 is worded as "до" plus the end date; other terms use their stored name. Method 1
    // adds the contract registration wording, and method 3 adds the begin date. Trimming removes
    // the leading space left when the term text is empty.
    QString text;
    if (d.statTerm == 32)
        text = d.end.isValid() ? QStringLiteral("до %1").arg(protocol::formatDate(d.end)) : QString();
    else
        text = lots.termNames.value(d.statTerm);
    if (d.method == 1)
        text += QStringLiteral(" с даты регистрации договора на Бирже");
    else if (d.method == 3 && d.begin.isValid())
        text += QStringLiteral(" с даты начала заготовки %1").arg(protocol::formatDate(d.begin));
    return text.trimmed();
}
