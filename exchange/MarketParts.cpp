/*
 * Turns the Market into a map of named binary parts and back. An Archive pairs a QDataStream fixed
 * at Qt_5_15 with a direction, and one describe function per struct names its fields in order, so
 * a single list drives both writing and reading. write emits six fixed parts plus one part per
 * session, lot, deal and message, named family/id; read demands the fixed parts, clears the item
 * collections and rebuilds them part by part. Running period and lot clocks travel as the moment
 * they end and are re-based on the time the parts were written.
 */
#include "MarketParts.h"

#include "Market.h"
#include "ops/DemandRules.h"

#include <QDataStream>
#include <QList>
#include <QSet>
#include <algorithm>
#include <type_traits>

namespace marketparts {

namespace {

// One description of each struct's fields serves both ways: writing and reading cannot drift apart.
class Archive
{
public:
    // writtenAtMs matters only when reading: it is the exchange time the parts were written at,
    // used to re-base running clocks.
    Archive(QDataStream &stream, bool reading, qint64 writtenAtMs = 0)
        : s(stream), reading(reading), writtenAtMs(writtenAtMs)
    {
    }

    // Returns itself so fields chain, as in a(x)(y)(z).
    template <class T>
    Archive &operator()(T &v)
    {
        io(v);
        return *this;
    }
    bool ok() const { return s.status() == QDataStream::Ok; }

    QDataStream &s;
    const bool reading;
    const qint64 writtenAtMs;

private:
    template <class T>
    void io(T &v)
    {
        // Numbers, strings, dates and date-times go straight through the stream; any other type
        // goes through its describe overload.
        if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, QString> || std::is_same_v<T, QDate> ||
                      std::is_same_v<T, QDateTime>) {
            if (reading)
                s >> v;
            else
                s << v;
        } else {
            describe(*this, v);
        }
    }

    // A count that a damaged part cannot turn into an endless loop: reading stops with the stream.
    quint32 count(int n)
    {
        // Writing sends n; reading replaces it with the stored count, and the loops pair that
        // count with ok() so a short stream ends them.
        quint32 c = quint32(n);
        io(c);
        return c;
    }

    template <class T>
    void io(QList<T> &v)
    {
        const quint32 n = count(v.size());
        if (!reading) {
            for (T &x : v)
                io(x);
            return;
        }
        // Each element is read into a fresh value and appended, so a stored list replaces whatever
        // the target held.
        v.clear();
        for (quint32 i = 0; i < n && ok(); ++i) {
            T x{};
            io(x);
            v.append(x);
        }
    }

    template <class K, class V>
    void io(QMap<K, V> &v)
    {
        const quint32 n = count(v.size());
        if (!reading) {
            for (auto it = v.begin(); it != v.end(); ++it) {
                // The key is copied because map iterators give const keys, while io takes a
                // non-const reference.
                K k = it.key();
                io(k);
                io(it.value());
            }
            return;
        }
        v.clear();
        for (quint32 i = 0; i < n && ok(); ++i) {
            K k{};
            V x{};
            io(k);
            io(x);
            v.insert(k, x);
        }
    }

    // Hashes and sets go in key order: their own order differs from one process to the next.
    template <class K, class V>
    void io(QHash<K, V> &v)
    {
        // Writing copies the hash into a sorted map and writes that; reading reads the map and
        // copies it back, so equal hashes give equal bytes.
        QMap<K, V> sorted;
        if (!reading) {
            for (auto it = v.cbegin(); it != v.cend(); ++it)
                sorted.insert(it.key(), it.value());
        }
        io(sorted);
        if (reading) {
            v.clear();
            for (auto it = sorted.cbegin(); it != sorted.cend(); ++it)
                v.insert(it.key(), it.value());
        }
    }

    template <class T>
    void io(QSet<T> &v)
    {
        // Writing sorts the set's values so equal sets give equal bytes; when reading, the sort
        // runs over an empty list.
        QList<T> sorted = reading ? QList<T>() : v.values();
        std::sort(sorted.begin(), sorted.end());
        io(sorted);
        if (reading)
            v = QSet<T>(sorted.cbegin(), sorted.cend());
    }
};

void describe(Archive &a, Branch &b)
{
    a(b.id)(b.name);
}

void describe(Archive &a, Client &c)
{
    a(c.id)(c.firmId)(c.name)(c.branches)(c.unp);
}

void describe(Archive &a, Firm &f)
{
    a(f.id)(f.name)(f.unp)(f.address)(f.bank)(f.account);
}

void describe(Archive &a, Trader &t)
{
    a(t.id)(t.login)(t.password)(t.role)(t.firmId)(t.name)(t.buyer);
}

void describe(Archive &a, Period &p)
{
    // The fixed fields come first; the clock follows as a flag and then either the end moment or
    // the raw remaining and counted values.
    a(p.typeId)(p.name)(p.state)(p.lengthMs)(p.requestFrequency);
    // A running period is kept as the moment it ends.
    qint8 running = p.state == protocol::periodstate::Active && p.countedAtMs >= 0;
    qint64 end = running ? p.countedAtMs + p.remainingMs : 0;
    a(running);
    if (running)
        a(end);
    else
        a(p.remainingMs)(p.countedAtMs);
    if (a.reading && running) {
        // Re-based to the write time but kept one ms short of the end and at least 0. Counted
        // 10000 with 60000 remaining writes end 70000; read at 30000 that gives counted 30000,
        // remaining 40000; read at 80000 it gives counted 69999, remaining 1.
        p.countedAtMs = std::max<qint64>(0, std::min(a.writtenAtMs, end - 1));
        p.remainingMs = end - p.countedAtMs;
    }
}

void describe(Archive &a, TradingSession &s)
{
    a(s.id)(s.name)(s.sectionId)(s.typeMarket)(s.typeSession)(s.stage)(s.periods)(s.currentPeriod);
    a(s.priceStep)(s.tradeTimeMs)(s.currencyIds)(s.traders);
}

void describe(Archive &a, PayTerms &p)
{
    a(p.prepayment)(p.prepaymentTerm)(p.prepaymentMoment)(p.prepaymentDay)(p.deferred1)(p.deferredTerm1);
    a(p.deferred2)(p.deferredTerm2)(p.deferredMoment)(p.deferredDay)(p.wording);
}

void describe(Archive &a, DeliveryTerms &d)
{
    a(d.condition)(d.statTerm)(d.method)(d.begin)(d.end);
}

void describe(Archive &a, LotGood &g)
{
    a(g.id)(g.name)(g.diameter)(g.wood)(g.volume);
}

void describe(Archive &a, LotEdition &e)
{
    a(e.on)(e.delivery)(e.pay)(e.addInformation)(e.prices);
}

void describe(Archive &a, BuyDemand &d)
{
    a(d.id)(d.traderId)(d.firmId)(d.clientId)(d.branchId)(d.financeId)(d.placedAt)(d.placedAtMs);
    a(d.clockLeftBeforeMs)(d.prices)(d.volumes)(d.delivery)(d.pay)(d.addInformation);
}

// Without its clock, which depends on the session (see lotPart).
void describe(Archive &a, Lot &l)
{
    a(l.id)(l.sessionId)(l.numLot)(l.sellerTraderId)(l.sellerFirmId)(l.clientId)(l.branchId)(l.currencyId);
    a(l.name)(l.marka)(l.tax)(l.location)(l.passable)(l.hack)(l.area)(l.vatRate)(l.certified)(l.termIds);
    a(l.financeId)(l.goods)(l.original)(l.current)(l.corrected)(l.bids)(l.counters)(l.closed);
}

void describe(Archive &a, DealGood &g)
{
    a(g.goodId)(g.name)(g.diameter)(g.wood)(g.volume)(g.startPrice)(g.finalPrice);
}

void describe(Archive &a, Deal &d)
{
    a(d.id)(d.sessionId)(d.lotId)(d.numLot)(d.numDeal)(d.regNumber)(d.date)(d.sellerTraderId);
    a(d.sellerFirmId)(d.buyerTraderId)(d.buyerFirmId)(d.clientId)(d.branchId)(d.sellerClientId);
    a(d.sellerBranchId)(d.currencyId)(d.vatRate)(d.location)(d.deliveryPeriod)(d.payCondition)(d.marka);
    a(d.tax)(d.passable)(d.square)(d.finance)(d.deliveryCondition)(d.addInfo)(d.standard)(d.goods);
}

void describe(Archive &a, Message &m)
{
    a(m.id)(m.sessionId)(m.from)(m.to)(m.time)(m.text);
}

void describe(Archive &a, DepositAccount &d)
{
    a(d.firmId)(d.clientId)(d.currency)(d.full)(d.locked)(d.excludedIn);
}

template <class F>
QByteArray bytesOf(F &&fields)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_15);
    Archive a(s, false);
    fields(a);
    return bytes;
}

// A lot's clock runs while its session bids: kept as the moment it runs out, like a period's.
QByteArray lotPart(const Market &m, Lot &lot)
{
    const TradingSession *s = m.sessions.find(lot.sessionId);
    return bytesOf([&](Archive &a) {
        describe(a, lot);
        qint8 running = s && demandrules::biddingActive(*s) && lot.clockLeftMs > 0;
        qint64 value = running ? lot.clockCountedAtMs + lot.clockLeftMs : lot.clockLeftMs;
        a(running)(value);
    });
}

void readLotClock(Archive &a, Lot &lot)
{
    qint8 running = 0;
    qint64 value = 0;
    // A lot's clock is read after its fields, matching the order lotPart writes them in.
    a(running)(value);
    if (running) {
        lot.clockCountedAtMs = std::max<qint64>(0, std::min(a.writtenAtMs, value - 1));
        lot.clockLeftMs = value - lot.clockCountedAtMs;
    } else {
        // A stopped clock keeps the stored time left and is marked as counted at the write time.
        lot.clockLeftMs = value;
        lot.clockCountedAtMs = a.writtenAtMs;
    }
}

// The six fixed parts; read refuses a set of parts missing any of them before touching the market.
const QStringList Required = {QStringLiteral("accounts"), QStringLiteral("keys"),
                              QStringLiteral("sessions"), QStringLiteral("lots"),
                              QStringLiteral("deals"),    QStringLiteral("communications")};

} // namespace

QMap<QString, QByteArray> write(const Market &market)
{
    // The archive only reads what it writes; one description serves both ways.
    Market &m = const_cast<Market &>(market);
    QMap<QString, QByteArray> parts;
    // Per-item part names such as "lot/42"; read splits them back at the slash.
    const auto named = [](const char *family, qint64 id) {
        return QString::fromLatin1(family) + QLatin1Char('/') + QString::number(id);
    };
    parts.insert(QStringLiteral("accounts"),
                 bytesOf([&](Archive &a) { a(m.accounts.firms)(m.accounts.traders)(m.accounts.clients); }));
    parts.insert(QStringLiteral("keys"), bytesOf([&](Archive &a) {
                     quint64 next = m.nextKey();
                     a(m.sessionKeys)(next);
                 }));
    // The sessions part holds just the revision; each session goes into its own part.
    parts.insert(QStringLiteral("sessions"), bytesOf([&](Archive &a) { a(m.sessions.revision); }));
    for (TradingSession &s : m.sessions.items)
        parts.insert(named("session", s.id), bytesOf([&](Archive &a) { a(s); }));
    parts.insert(QStringLiteral("lots"),
                 bytesOf([&](Archive &a) { a(m.lots.revision)(m.lots.nextDemandId); }));
    for (Lot &lot : m.lots.items)
        parts.insert(named("lot", lot.id), lotPart(m, lot));
    parts.insert(QStringLiteral("deals"),
                 bytesOf([&](Archive &a) { a(m.deals.revision)(m.deals.nextId)(m.deals.lastNumDeal); }));
    for (Deal &d : m.deals.items)
        parts.insert(named("deal", d.id), bytesOf([&](Archive &a) { a(d); }));
    Communications &c = m.communications;
    parts.insert(QStringLiteral("communications"),
                 bytesOf([&](Archive &a) { a(c.revision)(c.nextMessageId)(c.deposits)(c.depositControl); }));
    for (Message &msg : c.messages)
        parts.insert(named("message", qint64(msg.id)), bytesOf([&](Archive &a) { a(msg); }));
    return parts;
}

QString read(const QMap<QString, QByteArray> &parts, qint64 writtenAtMs, Market &market)
{
    // Missing fixed parts are reported before anything in the market is cleared.
    for (const QString &name : Required) {
        if (!parts.contains(name))
            return QStringLiteral("part \"%1\" is missing").arg(name);
    }
    // Sessions, lots and deals are rebuilt only from item parts, so their items are cleared first;
    // the fixed parts overwrite their other fields when read.
    market.sessions.items.clear();
    market.lots.items.clear();
    market.deals.items.clear();
    // Messages gather by id: parts iterate in name order, where "message/10" sorts before
    // "message/9", and the map restores numeric order.
    QMap<quint64, Message> messages;
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        const QString &name = it.key();
        const QString family = name.section(QLatin1Char('/'), 0, 0);
        // A fixed part's name has no slash. An item part's name must end in an integer equal to
        // the id the part holds, so "lot/x", or a lot part holding id 7 under "lot/8", is refused.
        bool idOk = !name.contains(QLatin1Char('/'));
        const qint64 id = idOk ? 0 : name.section(QLatin1Char('/'), 1).toLongLong(&idOk);
        QDataStream s(it.value());
        s.setVersion(QDataStream::Qt_5_15);
        Archive a(s, true, writtenAtMs);
        bool known = idOk;
        if (name == QLatin1String("accounts")) {
            a(market.accounts.firms)(market.accounts.traders)(market.accounts.clients);
        } else if (name == QLatin1String("keys")) {
            quint64 next = 0;
            a(market.sessionKeys)(next);
            market.setNextKey(next);
        } else if (name == QLatin1String("sessions")) {
            a(market.sessions.revision);
        } else if (name == QLatin1String("lots")) {
            a(market.lots.revision)(market.lots.nextDemandId);
        } else if (name == QLatin1String("deals")) {
            a(market.deals.revision)(market.deals.nextId)(market.deals.lastNumDeal);
        } else if (name == QLatin1String("communications")) {
            Communications &c = market.communications;
            a(c.revision)(c.nextMessageId)(c.deposits)(c.depositControl);
        } else if (family == QLatin1String("session")) {
            TradingSession session;
            a(session);
            known = known && session.id == id;
            market.sessions.items.insert(session.id, session);
        } else if (family == QLatin1String("lot")) {
            Lot lot;
            describe(a, lot);
            readLotClock(a, lot);
            known = known && lot.id == id;
            market.lots.items.insert(lot.id, lot);
        } else if (family == QLatin1String("deal")) {
            Deal deal;
            a(deal);
            known = known && deal.id == id;
            market.deals.items.insert(deal.id, deal);
        } else if (family == QLatin1String("message")) {
            Message msg;
            a(msg);
            known = known && qint64(msg.id) == id;
            messages.insert(msg.id, msg);
        } else {
            known = false;
        }
        // A part is refused for an unknown name, a stream error or bytes left over after its
        // description.
        if (!known || !a.ok() || !s.atEnd())
            return QStringLiteral("part \"%1\" cannot be read").arg(name);
    }
    market.communications.messages = messages.values();
    return {};
}

} // namespace marketparts
