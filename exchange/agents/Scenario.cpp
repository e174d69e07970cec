/*
 * Turns a scenario's JSON, a built-in one or a file, into a Scenario: session, lots, timing,
 * practice logins, period lengths, a schedule of session actions, bidder profiles and sellers. A
 * Reader keeps the first problem met while reading goes on, so one pass checks the whole text and
 * the scenario is either taken whole or refused with that first message. Bad values fall back to
 * defaults meanwhile, but any recorded problem refuses the result. After reading, the schedule is
 * sorted by time. The remaining functions name strategies and answer questions over a parsed
 * scenario.
 */
#include "Scenario.h"

#include "model/Sessions.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace agents {

namespace {

// Each read returns its fallback on a missing or bad value, so parsing continues and only error
// decides the outcome.
struct Reader
{
    QString error;

    // Later failures never overwrite the first; returns false so it can end a check.
    bool fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }
    // A missing key gives the fallback; a present one must pass parseDuration, and a failure
    // records the error and still returns the fallback.
    qint64 duration(const QJsonObject &o, const char *name, qint64 fallback)
    {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isUndefined())
            return fallback;
        const auto ms = parseDuration(v.toString());
        if (!ms) {
            fail(QStringLiteral("\"%1\" must be a time like \"0:01:30\"").arg(QLatin1String(name)));
            return fallback;
        }
        return *ms;
    }
    // Bounds are inclusive and the value must be a JSON number: a quoted "5" fails, and priceStep
    // 0 against a low of 0.01 fails and yields the fallback.
    double number(const QJsonObject &o, const char *name, double fallback, double low, double high)
    {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isUndefined())
            return fallback;
        if (!v.isDouble() || v.toDouble() < low || v.toDouble() > high) {
            fail(QStringLiteral("\"%1\" must be a number from %2 to %3")
                     .arg(QLatin1String(name))
                     .arg(low)
                     .arg(high));
            return fallback;
        }
        return v.toDouble();
    }
};

// Maps a strategy's JSON name to its Strategy; built once on first use.
const QMap<QString, Strategy> &strategies()
{
    static const QMap<QString, Strategy> names = {{QStringLiteral("step"), Strategy::Step},
                                                  {QStringLiteral("sniper"), Strategy::Sniper},
                                                  {QStringLiteral("budget"), Strategy::BudgetKeeper},
                                                  {QStringLiteral("hesitant"), Strategy::Hesitant},
                                                  {QStringLiteral("counter"), Strategy::CounterMaker}};
    return names;
}

const QMap<QString, ScheduleItem::Kind> &actions()
{
    static const QMap<QString, ScheduleItem::Kind> names = {
        {QStringLiteral("activate"), ScheduleItem::Activate},
        {QStringLiteral("start"), ScheduleItem::Start},
        {QStringLiteral("pause"), ScheduleItem::Pause},
        {QStringLiteral("resume"), ScheduleItem::Resume},
        {QStringLiteral("stop"), ScheduleItem::Stop},
        {QStringLiteral("length"), ScheduleItem::Length},
        {QStringLiteral("message"), ScheduleItem::Message},
        {QStringLiteral("close"), ScheduleItem::Close}};
    return names;
}

// These kinds act on one period of the session, so their schedule entries must name period 1 to 4;
// Activate, Message and Close need none.
bool needsPeriod(ScheduleItem::Kind k)
{
    return k == ScheduleItem::Start || k == ScheduleItem::Pause || k == ScheduleItem::Resume ||
           k == ScheduleItem::Stop || k == ScheduleItem::Length;
}

} // namespace

// Display names, used as the strategy column of the practice report; a value outside the switch
// gives an empty name.
QString strategyName(Strategy s)
{
    switch (s) {
    case Strategy::Step:
        return QStringLiteral("шаговый");
    case Strategy::Sniper:
        return QStringLiteral("снайпер");
    case Strategy::BudgetKeeper:
        return QStringLiteral("бережливый");
    case Strategy::Hesitant:
        return QStringLiteral("нерешительный");
    case Strategy::CounterMaker:
        return QStringLiteral("встречные заявки");
    }
    return {};
}

// Each seller is one agent, each buyer profile stands for count bidders: two sellers and profiles
// of 3 and 5 give 10.
int Scenario::agentCount() const
{
    int n = int(sellers.size());
    for (const BuyerProfile &b : buyers)
        n += b.count;
    return n;
}

// The first Start of that period in schedule order, which after parsing is time order.
std::optional<qint64> Scenario::periodStart(int periodType) const
{
    for (const ScheduleItem &i : schedule) {
        if (i.kind == ScheduleItem::Start && i.period == periodType)
            return i.atMs;
    }
    return std::nullopt;
}

std::optional<Scenario> parseScenario(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = doc.isNull() ? parseError.errorString() : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    Reader r;
    Scenario s;
    s.name = o.value(QLatin1String("name")).toString();
    // Without "session" the default stays; a fractional number is cut to an int.
    s.sessionId = int(r.number(o, "session", s.sessionId, 1, 1e9));
    const QJsonValue lots = o.value(QLatin1String("lots"));
    // The text "seed" sets -1; a number must be 1 to 100000, and a bad one gives -1 too; without
    // "lots" the default stays.
    if (lots.isString() && lots.toString() == QLatin1String("seed"))
        s.lots = -1;
    else if (!lots.isUndefined())
        s.lots = int(r.number(o, "lots", -1, 1, 100000));
    // A missing or bad tradeTime, priceStep or requestFrequency comes out as -1.
    s.tradeTimeMs = r.duration(o, "tradeTime", -1);
    s.priceStep = r.number(o, "priceStep", -1, 0.01, 100);
    s.depositControl = o.value(QLatin1String("depositControl")).toBool(false);
    s.valuationSpread = r.number(o, "valuationSpread", s.valuationSpread, 0, 0.9);
    s.dealsEveryMs = r.duration(o, "dealsEvery", s.dealsEveryMs);
    s.requestFrequency = int(r.number(o, "requestFrequency", -1, 1, 3600));
    const QJsonObject practice = o.value(QLatin1String("practice")).toObject();
    s.practiceBuyer = practice.value(QLatin1String("buyer")).toString(s.practiceBuyer);
    s.practiceSeller = practice.value(QLatin1String("seller")).toString(s.practiceSeller);
    // Keys must read as 1 to 4; a key that is no number reads as 0 and fails, as does a zero or
    // unreadable length.
    const QJsonObject periods = o.value(QLatin1String("periods")).toObject();
    for (auto it = periods.begin(); it != periods.end(); ++it) {
        const int type = it.key().toInt();
        const auto length = parseDuration(it.value().toString());
        if (type < 1 || type > 4 || !length || *length <= 0)
            r.fail(
                QStringLiteral("\"periods\": \"%1\" must be a period 1 to 4 with a length like \"0:15:00\"")
                    .arg(it.key()));
        else
            s.periodLengths.insert(type, *length);
    }

    for (const QJsonValue &v : o.value(QLatin1String("schedule")).toArray()) {
        const QJsonObject e = v.toObject();
        ScheduleItem item;
        const QString action = e.value(QLatin1String("do")).toString();
        // An unknown action is reported and the entry skipped; entries with other faults are still
        // added, though the recorded error refuses the scenario anyway.
        if (!actions().contains(action)) {
            r.fail(QStringLiteral("schedule: unknown action \"%1\"").arg(action));
            continue;
        }
        item.kind = actions().value(action);
        item.atMs = r.duration(e, "at", -1);
        if (item.atMs < 0)
            r.fail(QStringLiteral("schedule: \"%1\" has no \"at\" time").arg(action));
        // A missing, fractional or non-number period reads as 0.
        item.period = int(e.value(QLatin1String("period")).toInt(0));
        if (needsPeriod(item.kind) && (item.period < 1 || item.period > 4))
            r.fail(QStringLiteral("schedule: \"%1\" needs a period from 1 to 4").arg(action));
        // Optional, 0 when absent; only a Length entry must carry a positive one.
        item.lengthMs = r.duration(e, "length", 0);
        if (item.kind == ScheduleItem::Length && item.lengthMs <= 0)
            r.fail(QStringLiteral("schedule: \"length\" needs a length"));
        item.message = e.value(QLatin1String("message")).toString();
        if (item.kind == ScheduleItem::Message && item.message.trimmed().isEmpty())
            r.fail(QStringLiteral("schedule: \"message\" needs a text"));
        s.schedule << item;
    }
    // Actions of one moment keep the file's order.
    std::stable_sort(s.schedule.begin(), s.schedule.end(),
                     [](const ScheduleItem &a, const ScheduleItem &b) { return a.atMs < b.atMs; });

    // Each entry is one bidder profile; count may be 0. poll and window are raised to at least
    // 1000 ms, reaction has no floor.
    for (const QJsonValue &v : o.value(QLatin1String("agents")).toArray()) {
        const QJsonObject a = v.toObject();
        const QString name = a.value(QLatin1String("strategy")).toString();
        if (!strategies().contains(name)) {
            r.fail(QStringLiteral("agents: unknown strategy \"%1\"").arg(name));
            continue;
        }
        BuyerProfile b;
        b.strategy = strategies().value(name);
        b.count = int(r.number(a, "count", 1, 0, 1000));
        b.budget = r.number(a, "budget", b.budget, 0, 1e12);
        b.pollMs = std::max<qint64>(1000, r.duration(a, "poll", b.pollMs));
        b.reactionMs = r.duration(a, "reaction", b.reactionMs);
        b.windowMs = std::max<qint64>(1000, r.duration(a, "window", b.windowMs));
        b.interest = r.number(a, "interest", b.interest, 0, 1);
        b.premium = r.number(a, "premium", b.premium, -0.5, 2);
        b.spread = r.number(a, "spread", b.spread, 0, 0.9);
        b.skip = r.number(a, "skip", b.skip, 0, 1);
        b.lots = int(r.number(a, "lots", b.lots, 1, 10000));
        b.discount = r.number(a, "discount", b.discount, 0, 0.9);
        b.counters = int(r.number(a, "counters", b.counters, 0, 10000));
        s.buyers << b;
    }
    // Every seller needs a login; its shares and poll are read like a bidder's.
    for (const QJsonValue &v : o.value(QLatin1String("sellers")).toArray()) {
        const QJsonObject a = v.toObject();
        SellerProfile seller;
        seller.login = a.value(QLatin1String("login")).toString();
        if (seller.login.isEmpty())
            r.fail(QStringLiteral("sellers: each needs a \"login\""));
        seller.corrections = r.number(a, "corrections", seller.corrections, 0, 1);
        seller.answers = r.number(a, "answers", seller.answers, 0, 1);
        seller.reserve = r.number(a, "reserve", seller.reserve, 0, 0.9);
        seller.pollMs = std::max<qint64>(1000, r.duration(a, "poll", seller.pollMs));
        s.sellers << seller;
    }
    // Every act looks over all agents: a market far beyond the forty of a day is refused.
    constexpr int MaxAgents = 500;
    if (s.agentCount() > MaxAgents)
        r.fail(QStringLiteral("more than %1 agents").arg(MaxAgents));
    if (!r.error.isEmpty()) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return s;
}

std::optional<Scenario> readScenario(const QString &nameOrFile, QString *error)
{
    // Only "short" and "day" load from the Qt resources; any other text is a file path, and errors
    // are prefixed with that name.
    const bool builtIn = nameOrFile == QLatin1String("short") || nameOrFile == QLatin1String("day");
    QFile file(builtIn ? QStringLiteral(":/exchange/scenarios/%1.json").arg(nameOrFile) : nameOrFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read scenario \"%1\"").arg(nameOrFile);
        return std::nullopt;
    }
    QString why;
    auto s = parseScenario(file.readAll(), &why);
    if (!s && error)
        *error = QStringLiteral("scenario \"%1\": %2").arg(nameOrFile, why);
    return s;
}

} // namespace agents
