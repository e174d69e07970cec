// Sale demands (lots), bids, counter demands and corrections.
#include "Market.h"
#include "Operation.h"
#include "RequestText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <limits>

namespace {

const qint64 NotANumber = std::numeric_limits<qint64>::min();
const int MaxSteps = 10; // a bid further above the minimum asks for confirmation

// ---- money -----------------------------------------------------------------------------------

struct Money
{
    int precision = 2;
    QString name;

    double unit() const { return std::pow(10.0, -precision); }
    // Half away from zero at the precision, after cleaning float noise four digits further, as
    // the client rounds: both sides must arrive at the same totals.
    double round(double x) const
    {
        const double clean =
            std::nearbyint(x * std::pow(10.0, precision + 4)) / std::pow(10.0, precision + 4);
        const double units = clean / unit();
        return std::trunc(units + (units >= 0 ? 0.5 : -0.5)) * unit();
    }
    double costWithVat(double price, double volume, double rate) const
    {
        const double base = round(price * volume);
        return round(base + base * rate / 100);
    }
};

Money moneyOf(const Market &m, int currencyId)
{
    for (const Currency &c : m.references.currencies) {
        if (c.id == currencyId)
            return {c.precision, c.englishName.toUpper()};
    }
    return {};
}

double lotCost(const Market &m, const Lot &lot, const QList<double> &prices, const QList<double> &volumes)
{
    const Money money = moneyOf(m, lot.currencyId);
    double sum = 0;
    for (int i = 0; i < lot.goods.size(); ++i)
        sum += money.costWithVat(prices.value(i), volumes.value(i, lot.goods[i].volume), lot.vatRate);
    return sum;
}

QList<double> lotVolumes(const Lot &lot)
{
    QList<double> v;
    for (const LotGood &g : lot.goods)
        v << g.volume;
    return v;
}

QList<double> currentPrices(const Lot &lot)
{
    QList<double> p;
    for (int i = 0; i < lot.goods.size(); ++i)
        p << lot.currentPrice(i);
    return p;
}

// One price step of a good: a share of its start price, never below one unit of the currency.
double priceStep(const TradingSession &s, const Money &money, double startPrice)
{
    return std::max(money.round(s.priceStep * startPrice / 100), money.unit());
}

// ---- callers ---------------------------------------------------------------------------------

bool ownsLot(const Trader &t, const Lot &lot)
{
    if (!t.isTrader() || t.buyer)
        return false;
    return lot.sellerTraderId == t.id || (t.firmId > 0 && lot.sellerFirmId == t.firmId);
}
bool ownsDemand(const Trader &t, const BuyDemand &d)
{
    return t.isTrader() && (d.traderId == t.id || (t.firmId > 0 && d.firmId == t.firmId));
}

// ---- the lot clock ---------------------------------------------------------------------------

bool biddingActive(const TradingSession &s)
{
    const Period *p = s.current();
    return p && p->state == 3 && (p->typeId == 2 || p->typeId == 4);
}

// Counts the lot clocks of a session up to now. They only run while a bidding period is active,
// so a pause freezes them with the period.
void syncClocks(Market &m, int sessionId)
{
    const auto s = m.sessions.items.constFind(sessionId);
    const bool running = s != m.sessions.items.constEnd() && biddingActive(*s);
    const qint64 now = m.clock.nowMs();
    for (Lot &lot : m.lots.items) {
        if (lot.sessionId != sessionId || lot.clockLeftMs < 0)
            continue;
        if (running)
            lot.clockLeftMs = std::max<qint64>(0, lot.clockLeftMs - (now - lot.clockCountedAtMs));
        lot.clockCountedAtMs = now;
    }
}

void restartClock(Market &m, Lot &lot, const TradingSession &s)
{
    lot.clockLeftMs = s.tradeTimeMs;
    lot.clockCountedAtMs = m.clock.nowMs();
}

QString durationText(qint64 ms)
{
    const qint64 sec = (std::max<qint64>(0, ms) + 999) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(sec / 3600, 2, 10, QLatin1Char('0'))
        .arg(sec / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(sec % 60, 2, 10, QLatin1Char('0'));
}

QString stamp(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// ---- reading requests ------------------------------------------------------------------------

// Reads request fields; the first problem becomes the refusal text.
class Fields
{
public:
    explicit Fields(const OpContext &c) : m_c(c) {}

    bool has(const QString &name) const { return !value(name).trimmed().isEmpty(); }
    QString text(const QString &name) const { return value(name).toString().trimmed(); }

    bool integer(const QString &name, qint64 &out)
    {
        if (!has(name))
            return fail(QStringLiteral("В запросе нет поля %1").arg(name));
        return optionalInteger(name, out, 0);
    }
    bool optionalInteger(const QString &name, qint64 &out, qint64 fallback)
    {
        if (!has(name)) {
            out = fallback;
            return true;
        }
        out = protocol::parseInteger(value(name), NotANumber);
        if (out == NotANumber)
            return fail(QStringLiteral("Поле %1 должно быть целым числом").arg(name));
        return true;
    }
    bool fraction(const QString &name, double &out)
    {
        if (!has(name))
            return fail(QStringLiteral("В запросе нет поля %1").arg(name));
        out = protocol::parseFraction(value(name), std::nan(""));
        if (std::isnan(out))
            return fail(QStringLiteral("Поле %1 должно быть числом").arg(name));
        return true;
    }
    bool date(const QString &name, QDate &out)
    {
        out = {};
        if (!has(name))
            return true;
        out = QDate::fromString(text(name), QStringLiteral("dd.MM.yyyy"));
        if (!out.isValid())
            return fail(QStringLiteral("Поле %1 должно быть датой вида ДД.ММ.ГГГГ").arg(name));
        return true;
    }
    bool fail(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }
    const QString &error() const { return m_error; }
    OpResult refusal() const { return OpResult::refuse(m_error, 1); }

private:
    QStringView value(const QString &name) const { return m_c.fields().value(QStringView(name)); }

    const OpContext &m_c;
    QString m_error;
};

QString num(const char *base, int n)
{
    return QLatin1String(base) + QString::number(n);
}

// The session and, when asked, the lot of a request; syncs the session's lot clocks.
struct Target
{
    TradingSession *session = nullptr;
    Lot *lot = nullptr;
};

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
    d.condition = f.text(QStringLiteral("DELIVERY_CONDITION"));
    if (!f.integer(QStringLiteral("STAT_TERM"), term) ||
        !f.integer(QStringLiteral("DELIVERY_METHOD"), method) ||
        !f.date(QStringLiteral("DELIVERY_DATE_BEGIN"), d.begin) ||
        !f.date(QStringLiteral("DELIVERY_DATE_END"), d.end))
        return false;
    d.statTerm = int(term);
    d.method = int(method);
    if (!lot.termIds.contains(d.statTerm))
        return f.fail(QStringLiteral("Срок заготовки %1 для этого лота не предусмотрен").arg(term));
    const bool untilDate = d.statTerm == 32;
    if (!(d.method == 1 || d.method == 3 || (untilDate && d.method == 99)) || (untilDate && d.method == 1))
        return f.fail(QStringLiteral("Неизвестный способ исчисления срока заготовки: %1").arg(method));
    if (d.method != 3)
        d.begin = {};
    if (!untilDate)
        d.end = {};
    if (d.method == 3 && !d.begin.isValid())
        return f.fail(QStringLiteral("Не указана дата начала заготовки"));
    if (untilDate && !d.end.isValid())
        return f.fail(QStringLiteral("Не указана дата окончания заготовки"));
    if (d.begin.isValid() && d.end.isValid() && d.end < d.begin)
        return f.fail(QStringLiteral("Дата окончания заготовки должна быть больше даты начала заготовки!"));
    return true;
}

bool readPay(Fields &f, PayTerms &p)
{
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
    prices = QList<double>();
    for (int i = 0; i < lot.goods.size(); ++i)
        prices << std::nan("");
    if (volumes)
        *volumes = lotVolumes(lot);
    for (int n = 1; f.has(num("ID_GOOD", n)); ++n) {
        qint64 id = 0;
        double price = 0;
        if (!f.integer(num("ID_GOOD", n), id) || !f.fraction(num("CUR_PRICE", n), price))
            return false;
        int index = -1;
        for (int i = 0; i < lot.goods.size(); ++i) {
            if (lot.goods[i].id == id)
                index = i;
        }
        if (index < 0)
            return f.fail(QStringLiteral("Товар %1 не входит в лот №%2").arg(id).arg(lot.numLot));
        if (!std::isnan(prices[index]))
            return f.fail(QStringLiteral("Товар %1 указан в заявке дважды").arg(id));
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
    d.financeId = int(std::max<qint64>(finance, 0));
    bool firmHasClients = false;
    for (const Client &c : m.accounts.clients)
        firmHasClients = firmHasClients || c.firmId == t.firmId;
    if (client <= 0) {
        if (firmHasClients)
            return f.fail(QStringLiteral("Не выбран клиент"));
        return true;
    }
    const auto c = m.accounts.clients.constFind(int(client));
    if (c == m.accounts.clients.constEnd() || c->firmId != t.firmId)
        return f.fail(QStringLiteral("Клиент %1 не относится к вашей организации").arg(client));
    d.clientId = c->id;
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

// ---- writing answers -------------------------------------------------------------------------

QString speciesList(const Lot &lot)
{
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

// The caller's latest demand on the lot, for the client and branch the panels propose.
const BuyDemand *latestOwnBid(const Trader &t, const Lot &lot)
{
    for (auto it = lot.bids.crbegin(); it != lot.bids.crend(); ++it) {
        if (ownsDemand(t, *it))
            return &*it;
    }
    return nullptr;
}

QString timeLife(const Lot &lot)
{
    return lot.clockLeftMs < 0 ? QString() : durationText(lot.clockLeftMs);
}

// Detail of a sale demand: the current edition, or the original one for the comparison.
QString lotDetail(const Market &m, const Lot &lot, const Trader &caller, bool original)
{
    const LotEdition &e = original ? lot.original : lot.current;
    const QList<double> cur = original ? e.prices : currentPrices(lot);
    const QList<double> volumes = lotVolumes(lot);
    const BuyDemand *mine = latestOwnBid(caller, lot);
    const int client = ownsLot(caller, lot) || caller.isStaff() ? lot.clientId : (mine ? mine->clientId : 0);
    ResponseBuilder b;
    b.field(QLatin1String("ID_DEMAND"), lot.id);
    writeLotHeader(b, m, lot);
    b.fraction(QLatin1String("LOT_VALUE"), lot.totalVolume())
        .fraction(QLatin1String("GOOD_LOT_VALUE"), lot.totalVolume())
        .fraction(QLatin1String("PRICE"), lotCost(m, lot, cur, volumes))
        .field(QLatin1String("D_ON"), stamp(e.on))
        .field(QLatin1String("PR_CORRECT"), lot.corrected && !original ? 1 : 0);
    writeTerms(b, m.lots, e.delivery, e.pay, e.addInformation);
    b.field(QLatin1String("ID_FINANCE"), mine && mine->financeId > 0 ? mine->financeId : lot.financeId)
        .field(QLatin1String("ID_CLIENT"), client)
        .field(QLatin1String("NAME_CLIENT"), client > 0 ? QString::number(client) : QString())
        .field(QLatin1String("ID_FIRM_BRANCH_SALER"), lot.branchId)
        .field(QLatin1String("ID_FIRM_BRANCH_BUYER"), mine ? mine->branchId : 0);
    if (!original) {
        b.field(QLatin1String("TIME_LIFE"), timeLife(lot))
            .field(QLatin1String("BUY_COUNT"), int(lot.bids.size()));
    }
    writeGoods(b, lot, e.prices, cur, volumes, !original);
    b.endRow();
    return b.text();
}

// ---- the sale demands list -------------------------------------------------------------------

struct ListQuery
{
    QString numLot, nameGood, marka, sort, location;
    double minVolume = -1, minPrice = -1;
    bool alter = false, buying = false, self = false, selfBuy = false, correctedOnly = false;
    int certificate = 0;
    int cur = 1, count = 30;
    bool update = false;
    QString key;
};

bool readListQuery(Fields &f, ListQuery &q)
{
    qint64 lotNumber = 0, flag = 0, cert = 0, update = 0;
    if (!f.optionalInteger(QStringLiteral("NUM_LOT"), lotNumber, 0))
        return false;
    q.numLot = f.has(QStringLiteral("NUM_LOT")) ? QString::number(lotNumber) : QString();
    q.nameGood = f.text(QStringLiteral("NAME_GOOD"));
    q.marka = f.text(QStringLiteral("MARKA"));
    q.sort = f.text(QStringLiteral("SORT"));
    q.location = f.text(QStringLiteral("LOCATION"));
    for (const auto &bound : {qMakePair(QStringLiteral("LOT_VALUE"), &q.minVolume),
                              qMakePair(QStringLiteral("PRICE"), &q.minPrice)}) {
        if (f.has(bound.first) && !f.fraction(bound.first, *bound.second))
            return false;
    }
    const QList<QPair<QString, bool *>> flags = {{QStringLiteral("ALL_ALTER_DEMANDS"), &q.alter},
                                                 {QStringLiteral("ALL_BUY_DEMANDS"), &q.buying},
                                                 {QStringLiteral("SELF_DEMAND"), &q.self},
                                                 {QStringLiteral("SELF_BUY_DEMAND"), &q.selfBuy}};
    for (const auto &fl : flags) {
        if (!f.optionalInteger(fl.first, flag, 0))
            return false;
        *fl.second = flag > 0;
    }
    if (!f.optionalInteger(QStringLiteral("CERTIFICATE"), cert, 0) ||
        !f.optionalInteger(QStringLiteral("UPDATE"), update, 0) || !readPaging(f, q.cur, q.count))
        return false;
    if (cert < 0 || cert > 2)
        return f.fail(QStringLiteral("Неверное значение CERTIFICATE: %1").arg(cert));
    q.certificate = int(cert);
    q.update = update == 1;
    q.key = QStringList{q.numLot,
                        q.nameGood,
                        q.marka,
                        q.sort,
                        q.location,
                        QString::number(q.minVolume),
                        QString::number(q.minPrice),
                        QString::number(q.alter),
                        QString::number(q.buying),
                        QString::number(q.self),
                        QString::number(q.selfBuy),
                        QString::number(q.certificate),
                        QString::number(q.cur),
                        QString::number(q.count)}
                .join(QLatin1Char('|'));
    return true;
}

bool hasOwnDemand(const Trader &t, const Lot &lot)
{
    for (const BuyDemand &d : lot.bids + lot.counters) {
        if (ownsDemand(t, d))
            return true;
    }
    return false;
}

bool othersBid(const Trader &t, const Lot &lot)
{
    for (const BuyDemand &d : lot.bids) {
        if (!ownsDemand(t, d))
            return true;
    }
    return false;
}

bool matches(const Market &m, const Lot &lot, const Trader &t, const ListQuery &q)
{
    if (lot.closed)
        return false;
    if (q.correctedOnly && !lot.corrected)
        return false;
    if (!q.numLot.isEmpty() && QString::number(lot.numLot) != q.numLot)
        return false;
    const auto contains = [](const QString &text, const QString &part) {
        return part.isEmpty() || text.contains(part, Qt::CaseInsensitive);
    };
    if (!contains(lot.name, q.nameGood) || !contains(lot.marka, q.marka) ||
        !contains(lot.location, q.location))
        return false;
    if (!q.sort.isEmpty() && lot.tax.compare(q.sort, Qt::CaseInsensitive) != 0)
        return false;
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
    if (q.self && !ownsLot(t, lot))
        return false;
    if (q.selfBuy && !hasOwnDemand(t, lot))
        return false;
    return true;
}

void writeSaleRow(ResponseBuilder &b, const Market &m, const Lot &lot, const Trader &t)
{
    const QList<double> volumes = lotVolumes(lot);
    QStringList diameters;
    for (const LotGood &g : lot.goods)
        diameters << g.diameter;
    b.field(QLatin1String("ID_DEMAND"), lot.id).field(QLatin1String("SELF_DEMAND"), ownsLot(t, lot) ? 1 : 0);
    writeLotHeader(b, m, lot);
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

OpResult saleList(OpContext &c, bool correctedOnly)
{
    Fields f(c);
    Target t;
    ListQuery q;
    q.correctedOnly = correctedOnly;
    if (!findTarget(c, f, t, false) || !readListQuery(f, q))
        return f.refusal();
    const QString listKey =
        QStringLiteral("%1|%2|%3")
            .arg(correctedOnly ? QStringLiteral("GetCorrectedDemands") : QStringLiteral("GetSaleDemands"))
            .arg(t.session->id)
            .arg(q.key);
    if (q.update && c.market.alreadySeen(c.sessionKey, listKey, c.market.lots.revision))
        return OpResult::unchanged();
    QList<const Lot *> found;
    for (const Lot &lot : c.market.lots.items) {
        if (lot.sessionId == t.session->id && matches(c.market, lot, c.trader, q))
            found << &lot;
    }
    std::sort(found.begin(), found.end(), [](const Lot *a, const Lot *b) { return a->numLot < b->numLot; });
    if (q.cur > found.size())
        return OpResult::noData();
    ResponseBuilder b;
    for (int i = q.cur - 1; i < found.size() && i < q.cur - 1 + q.count; ++i)
        writeSaleRow(b, c.market, *found[i], c.trader);
    return OpResult::list(b.text(), int(found.size()), b.rows());
}

// ---- operations ------------------------------------------------------------------------------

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
    if (!me.isTrader() || !me.buyer)
        return f.fail(QStringLiteral("Подавать заявки на покупку могут только трейдеры-покупатели"));
    const Period *p = t.session->current();
    if (t.session->stage != 15)
        return f.fail(QStringLiteral("Торговая сессия не активна"));
    const bool periodFits = p && (counter ? p->typeId == 2 : (p->typeId == 2 || p->typeId == 4));
    if (!periodFits)
        return f.fail(
            counter ? QStringLiteral("Встречные заявки принимаются только во втором периоде")
                    : QStringLiteral("Заявки на покупку принимаются только во втором и четвёртом периодах"));
    if (p->state != 3)
        return f.fail(QStringLiteral("Период торгов не активен, заявки не принимаются"));
    if (t.lot->sellerTraderId == me.id || (me.firmId > 0 && t.lot->sellerFirmId == me.firmId))
        return f.fail(QStringLiteral("Нельзя подать заявку на покупку собственного лота"));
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
        const double minimum = lot.bids.isEmpty() ? start : money.round(lot.currentPrice(i) + step);
        if (d.prices[i] < minimum - money.unit() / 2)
            return OpResult::refuse(
                QStringLiteral("Цена товара «%1 %2» должна быть не ниже %3 (текущая цена плюс шаг цены)")
                    .arg(lot.goods[i].name, lot.goods[i].wood, protocol::formatFraction(minimum)));
        farAbove = farAbove || d.prices[i] > minimum + MaxSteps * step + money.unit() / 2;
    }
    const QString depositShort = depositRefusal(c.market, t.session->id, c.trader.firmId, d.clientId, lot);
    if (!depositShort.isEmpty())
        return OpResult::refuse(depositShort);
    if (farAbove && leading != 1)
        return OpResult::refuse(
            QStringLiteral("Предложенная цена превышает минимально допустимую более чем на %1 шагов цены. "
                           "Подтверждаете заявку на покупку лота №%2?")
                .arg(MaxSteps)
                .arg(lot.numLot),
            85);
    d.id = c.market.lots.nextDemandId++;
    d.traderId = c.trader.id;
    d.firmId = c.trader.firmId;
    d.placedAt = c.market.clock.now();
    // A bid accepts the seller's terms as they stand.
    d.delivery = lot.current.delivery;
    d.pay = lot.current.pay;
    d.addInformation = f.text(QStringLiteral("ADD_INFORMATION"));
    lot.bids << d;
    restartClock(c.market, lot, *t.session);
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Заявка на покупку лота №%1 принята").arg(lot.numLot);
    return r;
}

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
    d.addInformation = f.text(QStringLiteral("ADD_INFORMATION"));
    lot.counters << d;
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Встречная заявка на лот №%1 принята").arg(lot.numLot);
    return r;
}

OpResult withdrawLastBid(OpContext &c)
{
    Fields f(c);
    Target t;
    if (!findTarget(c, f, t, true))
        return f.refusal();
    if (!c.trader.isStaff())
        return OpResult::refuse(QStringLiteral("Снимать заявки на покупку может только персонал биржи"));
    const Period *p = t.session->current();
    if (!p || (p->typeId != 2 && p->typeId != 4))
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
    if (t.session->stage != 15 || !p || (p->typeId != 1 && p->typeId != 3) || p->state != 3)
        return OpResult::refuse(
            QStringLiteral("Корректировка заявок возможна только в активном первом или третьем периоде"));
    if (lot.closed)
        return OpResult::refuse(QStringLiteral("Торги по лоту №%1 завершены").arg(lot.numLot));
    if (!lot.bids.isEmpty())
        return OpResult::refuse(
            QStringLiteral("По лоту №%1 поданы заявки на покупку, корректировка невозможна").arg(lot.numLot));
    double lotValue = 0;
    LotEdition e;
    if (!f.fraction(QStringLiteral("LOT_VALUE"), lotValue) || !readGoods(f, lot, e.prices, nullptr) ||
        !readDelivery(f, lot, e.delivery) || !readPay(f, e.pay))
        return f.refusal();
    if (std::abs(lotValue - lot.totalVolume()) > 1e-6)
        return OpResult::refuse(QStringLiteral("Объём лота не корректируется"));
    const Money money = moneyOf(c.market, lot.currencyId);
    bool pricesChanged = false;
    for (int i = 0; i < e.prices.size(); ++i) {
        e.prices[i] = money.round(e.prices[i]);
        pricesChanged =
            pricesChanged || std::abs(e.prices[i] - lot.current.prices.value(i)) > money.unit() / 2;
    }
    if (pricesChanged && p->typeId == 1)
        return OpResult::refuse(QStringLiteral("В первом периоде цены лота не корректируются"));
    e.addInformation = f.text(QStringLiteral("ADD_INFORMATION"));
    if (!pricesChanged && e.delivery == lot.current.delivery && e.pay == lot.current.pay &&
        e.addInformation == lot.current.addInformation)
        return OpResult::refuse(QStringLiteral("В заявку не внесены изменения, корректировка невозможна"));
    if (!pricesChanged)
        e.prices = lot.current.prices;
    e.on = c.market.clock.now();
    lot.current = e;
    lot.corrected = true;
    ++c.market.lots.revision;
    OpResult r = OpResult::success();
    r.errMsg = QStringLiteral("Заявка на продажу лота №%1 скорректирована").arg(lot.numLot);
    return r;
}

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
    const QString listKey = QStringLiteral("GetBuyDemands|%1|%2|%3").arg(lot.id).arg(cur).arg(count);
    if (update == 1 && c.market.alreadySeen(c.sessionKey, listKey, c.market.lots.revision))
        return OpResult::unchanged();
    if (cur > lot.counters.size())
        return OpResult::noData();
    const Money money = moneyOf(c.market, lot.currencyId);
    ResponseBuilder b;
    for (int i = cur - 1; i < lot.counters.size() && i < cur - 1 + count; ++i) {
        const BuyDemand &d = lot.counters[i];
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
            writeGoods(b, lot, lot.current.prices, d.prices, d.volumes, false);
            b.endRow();
            return OpResult::success(b.text());
        }
    }
    return OpResult::refuse(QStringLiteral("Встречная заявка %1 в этой сессии не найдена").arg(id));
}

// ---- seed ------------------------------------------------------------------------------------

QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &x : v.toArray())
        out << x.toString();
    return out;
}

// The composition of a stand in forestry notation: shares in tenths with species codes, "6С3Е1Б".
QString standFormula(const QJsonArray &stand, const QMap<QString, QString> &codes)
{
    QString out;
    for (const QJsonValue &part : stand)
        out += QString::number(part.toArray().at(1).toInt()) + codes.value(part.toArray().at(0).toString());
    return out;
}

PayTerms payFrom(const QJsonObject &o)
{
    PayTerms p;
    p.prepayment = o.value(QLatin1String("prepayment")).toInt(-1);
    p.prepaymentTerm = o.value(QLatin1String("prepaymentTerm")).toInt(-1);
    p.prepaymentMoment = o.value(QLatin1String("prepaymentMoment")).toInt(-1);
    p.prepaymentDay = o.value(QLatin1String("prepaymentDay")).toInt(-1);
    p.deferred1 = o.value(QLatin1String("deferred1")).toInt(-1);
    p.deferredTerm1 = o.value(QLatin1String("deferredTerm1")).toInt(-1);
    p.deferred2 = o.value(QLatin1String("deferred2")).toInt(-1);
    p.deferredTerm2 = o.value(QLatin1String("deferredTerm2")).toInt(-1);
    p.deferredMoment = o.value(QLatin1String("deferredMoment")).toInt(-1);
    p.deferredDay = o.value(QLatin1String("deferredDay")).toInt(-1);
    p.wording = o.value(QLatin1String("wording")).toString();
    return p;
}

} // namespace

QString deliveryWording(const Lots &lots, const DeliveryTerms &d)
{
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

int lotsAwaitingDeals(const Market &market, int sessionId)
{
    int n = 0;
    for (const Lot &lot : market.lots.items)
        n += lot.sessionId == sessionId && !lot.closed && !lot.bids.isEmpty();
    return n;
}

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

void advanceDemands(Market &market)
{
    for (const TradingSession &s : std::as_const(market.sessions.items))
        syncClocks(market, s.id);
}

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
    if (!out.isEmpty())
        ++market.lots.revision;
    return out;
}

// Lots are made from the compact lists of lots.json for the standing-timber sessions, the sellers
// and the currencies that market.json brought, in a fixed order so every start gives the same lots.
void loadDemandSeed(const QJsonObject &seed, Market &market)
{
    Lots &lots = market.lots;
    for (const QJsonValue &t : seed.value(QLatin1String("deliveryTerms")).toArray())
        lots.termNames.insert(t[QLatin1String("id")].toInt(), t[QLatin1String("name")].toString());

    QList<const Trader *> sellers;
    for (const Trader &t : market.accounts.traders) {
        if (t.isTrader() && !t.buyer)
            sellers << &t;
    }
    QList<const TradingSession *> sessions;
    for (const TradingSession &s : market.sessions.items) {
        if (s.name.contains(QStringLiteral(" на корню")))
            sessions << &s;
    }
    const QJsonArray forestries = seed.value(QLatin1String("forestries")).toArray();
    const QJsonArray stands = seed.value(QLatin1String("stands")).toArray();
    const QJsonArray assortments = seed.value(QLatin1String("assortments")).toArray();
    const QJsonArray payTerms = seed.value(QLatin1String("payTerms")).toArray();
    if (sellers.isEmpty() || sessions.isEmpty() || forestries.isEmpty() || stands.isEmpty() ||
        assortments.size() < 4 || payTerms.isEmpty())
        return;

    QMap<QString, QString> codes;
    QMap<QString, double> basePrice;
    for (const QJsonValue &s : seed.value(QLatin1String("species")).toArray()) {
        codes.insert(s[QLatin1String("name")].toString(), s[QLatin1String("code")].toString());
        basePrice.insert(s[QLatin1String("name")].toString(), s[QLatin1String("price")].toDouble());
    }
    const QStringList taxes = strings(seed.value(QLatin1String("taxClasses")));
    const QStringList hacks = strings(seed.value(QLatin1String("fellingMethods")));
    const QStringList passable = strings(seed.value(QLatin1String("accessibility")));
    const QStringList conditions = strings(seed.value(QLatin1String("deliveryConditions")));
    const QStringList notes = strings(seed.value(QLatin1String("addInformation")));
    const QJsonObject rates = seed.value(QLatin1String("currencyRates")).toObject();
    const QList<int> termIds = lots.termNames.keys();
    if (taxes.isEmpty() || hacks.isEmpty() || passable.isEmpty() || conditions.isEmpty() || notes.isEmpty() ||
        termIds.isEmpty())
        return;
    const double vat = seed.value(QLatin1String("vatRate")).toDouble(20);
    const int financeId = seed.value(QLatin1String("financeId")).toInt(1);
    const QDate today = market.clock.now().date();
    const QDate nextMonth = QDate(today.year(), today.month(), 1).addMonths(1);

    int g = 0; // running number over all sessions, so the sessions do not repeat each other
    for (int si = 0; si < sessions.size(); ++si) {
        const TradingSession &session = *sessions[si];
        QList<int> currencies;
        for (const Currency &cur : market.references.currencies) {
            if (session.currencyIds.isEmpty() || session.currencyIds.contains(cur.id))
                currencies << cur.id;
        }
        const int count =
            seed.value(si == 0 ? QLatin1String("firstSessionLots") : QLatin1String("otherSessionLots"))
                .toInt();
        for (int i = 0; i < count; ++i, ++g) {
            Lot lot;
            lot.id = lots.nextDemandId++;
            lot.sessionId = session.id;
            lot.numLot = i + 1;
            const Trader &seller = *sellers[g % sellers.size()];
            lot.sellerTraderId = seller.id;
            lot.sellerFirmId = seller.firmId;
            lot.currencyId = currencies.isEmpty() ? 0 : currencies[g % 6 == 5 ? 1 % currencies.size() : 0];
            const Money money = moneyOf(market, lot.currencyId);
            const double rate = rates.value(money.name).toDouble(1);

            // A seller whose client lists its forestry districts sells from them; otherwise the lists decide.
            const Client *own = nullptr;
            for (const Client &c : market.accounts.clients) {
                if (c.firmId == seller.firmId && !own)
                    own = &c;
            }
            const QString site =
                QStringLiteral("кв. %1, выд. %2").arg(12 + (g * 37) % 160).arg(1 + (g * 11) % 38);
            if (own && !own->branches.isEmpty()) {
                const Branch &district = own->branches[(g / sellers.size()) % own->branches.size()];
                lot.clientId = own->id;
                lot.branchId = district.id;
                QString region;
                for (const QJsonValue &f : forestries) {
                    if (own->name.contains(f[QLatin1String("forestry")].toString()))
                        region = f[QLatin1String("region")].toString() + QStringLiteral(", ");
                }
                lot.location = QStringLiteral("%1%2, %3, %4").arg(region, own->name, district.name, site);
            } else {
                lot.clientId = own ? own->id : 0;
                const QJsonObject forestry = forestries[g % forestries.size()].toObject();
                const QStringList districts = strings(forestry[QLatin1String("districts")]);
                lot.location =
                    QStringLiteral("%1, %2, %3 лесничество, %4")
                        .arg(forestry[QLatin1String("region")].toString(),
                             forestry[QLatin1String("forestry")].toString(),
                             districts.value((g / forestries.size()) % std::max(1, int(districts.size()))),
                             site);
            }
            const QJsonArray stand = stands[(g * 3 + g / 10) % stands.size()].toArray();
            lot.marka = standFormula(stand, codes);
            const int taxIndex = (g * 2 + g / 5) % taxes.size();
            lot.tax = taxes[taxIndex];
            lot.hack = hacks[g % hacks.size()];
            lot.passable = passable[(g / 2) % passable.size()];
            lot.area = (6 + (g * 29) % 60) / 10.0;
            lot.vatRate = vat;
            lot.certified = g % 5 < 3;
            lot.termIds = termIds;
            lot.financeId = financeId;

            // Goods: the leading species as large and medium timber, the second as medium, the rest as
            // firewood.
            const double total = 60 + (g * 47) % 380;
            QStringList species;
            for (int k = 0; k < stand.size(); ++k) {
                const QString wood = stand[k].toArray().at(0).toString();
                const double share = stand[k].toArray().at(1).toInt() / 10.0;
                species << wood.toLower();
                QList<QPair<int, double>> parts;
                if (k == 0)
                    parts = {{0, 0.55}, {1, 0.45}};
                else if (k == 1)
                    parts = {{1, 1.0}};
                else
                    parts = {{3, 1.0}};
                for (const auto &part : parts) {
                    const QJsonObject a = assortments[part.first].toObject();
                    LotGood good;
                    good.id = lot.id * 10 + int(lot.goods.size()) + 1;
                    good.name = a[QLatin1String("name")].toString();
                    good.diameter = a[QLatin1String("diameter")].toString();
                    good.wood = wood;
                    good.volume = std::max(1.0, std::round(total * share * part.second));
                    lot.goods << good;
                    const double price = basePrice.value(wood, 40) * a[QLatin1String("factor")].toDouble(1) *
                                         (1 - 0.065 * taxIndex) * (0.95 + ((g * 7 + k * 3) % 11) / 100.0) *
                                         rate;
                    lot.current.prices << std::max(money.unit(), money.round(price));
                }
            }
            lot.name = QStringLiteral("Древесина на корню (%1)").arg(species.join(QStringLiteral(", ")));

            DeliveryTerms &d = lot.current.delivery;
            d.condition = conditions[g % conditions.size()];
            d.statTerm = termIds[(g / 3) % termIds.size()];
            d.method = g % 4 == 3 ? 3 : (d.statTerm == 32 ? 99 : 1);
            if (d.method == 3)
                d.begin = nextMonth;
            if (d.statTerm == 32)
                d.end = nextMonth.addMonths(8).addDays(-1);
            lot.current.pay = payFrom(payTerms[(g / 2) % payTerms.size()].toObject());
            lot.current.addInformation = notes[g % notes.size()];
            lot.current.on = QDateTime(today.addDays(-1 - g % 4), QTime(9, 0).addSecs(60 * ((g * 13) % 480)));
            lot.original = lot.current;
            lots.items.insert(lot.id, lot);
        }
    }
    ++lots.revision;
}
