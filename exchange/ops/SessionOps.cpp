// Sessions, stages, periods and the trader's binding to a session.
// Refusal codes: 1 a bad request or unknown id, 2 not allowed for the caller's role, 3 not allowed at
// the session's stage or the period's state.
#include "Market.h"
#include "Operation.h"
#include "RequestText.h"

#include <QJsonArray>
#include <climits>
#include <cmath>
#include <limits>

namespace {

enum RefusalCode { BadRequest = 1, NoRights = 2, WrongState = 3 };

// One day in milliseconds, 86 400 000. Durations must be strictly below it.
const qint64 Day = 24 * 3600 * 1000;

void changed(Market &market)
{
    // Every successful change to a session or period in this file bumps these counters. Binding
    // and unbinding traders does not.
    ++market.sessions.revision;
    ++market.lots.revision; // the lot lists show the price step and depend on the period
}

bool refuseUnlessStaff(const OpContext &ctx, OpResult &refusal)
{
    // The result is inverted: true means the caller is refused and must return the refusal that
    // was filled.
    if (ctx.trader.isStaff())
        return false;
    refusal = OpResult::refuse(QStringLiteral("Управлять торговой сессией могут только сотрудники биржи"),
                               NoRights);
    return true;
}

// A duration field (TIME_LENGTH, TRADE_TIME): present, readable, above zero and below a day.
std::optional<qint64> requiredDuration(const OpContext &ctx, QLatin1String name, OpResult &refusal)
{
    if (!ctx.has(name)) {
        refusal = OpResult::refuse(QStringLiteral("Не указано поле %1").arg(name), BadRequest);
        return std::nullopt;
    }
    const auto ms = parseDuration(ctx.text(name));
    // Both an unparsable text and an out-of-range value are refused. For example, "0:00:00" is
    // zero and "24:00:00" equals Day, so both fail.
    if (!ms || *ms <= 0 || *ms >= Day) {
        refusal = OpResult::refuse(
            QStringLiteral("Неверное значение времени в поле %1: %2 (ожидается от 0:00:01 до 23:59:59)")
                .arg(name, ctx.text(name)),
            BadRequest);
        return std::nullopt;
    }
    return ms;
}

bool refuseIfOver(const TradingSession &s, OpResult &refusal)
{
    // Both Finished and Closed block changes to the period length, trade time and price step.
    // setPeriodState checks only Finished, so a period can still be stopped after the broker
    // closes the session.
    if (s.stage == protocol::stage::Finished) {
        refusal = OpResult::refuse(QStringLiteral("Торговая сессия завершена"), WrongState);
        return true;
    }
    if (s.stage == protocol::stage::Closed) {
        refusal = OpResult::refuse(QStringLiteral("Торговая сессия закрыта брокером"), WrongState);
        return true;
    }
    return false;
}

void stopPeriod(Period &p)
{
    p.state = protocol::periodstate::Stopped;
    p.remainingMs = 0;
    // countedAtMs -1 makes advanceSessions skip the period, and remainingMs 0 is what
    // REMAIND_PERIOD then reports.
    p.countedAtMs = -1;
}

OpResult getSessions(OpContext &ctx)
{
    OpResult refusal;
    const auto section = requiredInteger(ctx, QLatin1String("ID_SECTION"), refusal);
    if (!section)
        return refusal;
    // An absent ID_TYPE_MARKET reads as -1. Since only values above 0 filter, zero or a negative
    // value lists every market type.
    const qint64 market =
        ctx.has(QLatin1String("ID_TYPE_MARKET")) ? ctx.integer(QLatin1String("ID_TYPE_MARKET")) : -1;
    ResponseBuilder out;
    for (const TradingSession &s : ctx.market.sessions.items) {
        // Finished sessions are never listed, whatever the filters.
        if (s.sectionId != *section || (market > 0 && s.typeMarket != market) ||
            s.stage == protocol::stage::Finished)
            continue;
        out.field(QLatin1String("ID_SESSION"), s.id)
            .field(QLatin1String("NAME_SESSION"), s.name)
            .field(QLatin1String("ID_TYPE_MARKET"), s.typeMarket)
            .field(QLatin1String("TYPE_SESSION"), s.typeSession)
            .endRow();
    }
    return out.rows() ? OpResult::success(out.text()) : OpResult::noData();
}

OpResult setSessionForTrader(OpContext &ctx)
{
    OpResult refusal;
    TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    // Binding is refused only for finished sessions. Closed or not yet activated sessions still
    // accept traders.
    if (s->stage == protocol::stage::Finished)
        return OpResult::refuse(QStringLiteral("Торговая сессия завершена"), WrongState);
    s->traders.insert(ctx.trader.id);
    return OpResult::success();
}

OpResult resetInterface(OpContext &ctx)
{
    // Unbinds the caller from every session; no request field is read.
    for (TradingSession &s : ctx.market.sessions.items)
        s.traders.remove(ctx.trader.id);
    return OpResult::success();
}

OpResult getSessionStage(OpContext &ctx)
{
    OpResult refusal;
    const TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    return OpResult::success(
        ResponseBuilder().field(QLatin1String("ID_SESSION_STAGE"), s->stage).endRow().text());
}

OpResult setSessionStage(OpContext &ctx)
{
    // The broker rights check runs before the session and stage fields are read, so a non-broker
    // is refused even with a bad request.
    if (!ctx.trader.isBroker())
        return OpResult::refuse(QStringLiteral("Изменять стадию торговой сессии может только брокер биржи"),
                                NoRights);
    OpResult refusal;
    TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    const auto stage = requiredInteger(ctx, QLatin1String("ID_SESSION_STAGE"), refusal);
    if (!stage)
        return refusal;
    if (s->stage == protocol::stage::Finished)
        return OpResult::refuse(QStringLiteral("Торговая сессия завершена"), WrongState);
    // Allowed moves: Active from any stage but Active and Finished, which also reopens a Closed
    // session. Closed is reached only from Active, and Finished only from Closed. Any other value
    // is refused.
    switch (*stage) {
    case protocol::stage::Active:
        if (s->stage == protocol::stage::Active)
            return OpResult::refuse(QStringLiteral("Торговая сессия уже активирована"), WrongState);
        break;
    case protocol::stage::Closed:
        if (s->stage != protocol::stage::Active)
            return OpResult::refuse(QStringLiteral("Закрыть можно только активированную торговую сессию"),
                                    WrongState);
        // Trading ends with the session: a running period is stopped.
        if (Period *p = s->current(); p && p->running())
            stopPeriod(*p);
        break;
    case protocol::stage::Finished:
        if (s->stage != protocol::stage::Closed)
            return OpResult::refuse(QStringLiteral("Завершить можно только закрытую торговую сессию"),
                                    WrongState);
        break;
    default:
        return OpResult::refuse(QStringLiteral("Недопустимая стадия торговой сессии: %1").arg(*stage),
                                BadRequest);
    }
    // The stage is stored only after the transition passed, so a refused request leaves the
    // session unchanged.
    s->stage = int(*stage);
    changed(ctx.market);
    return OpResult::success();
}

OpResult getPeriods(OpContext &ctx)
{
    OpResult refusal;
    const TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    ResponseBuilder out;
    // Lists every period of the session with its configured length, not with its remaining time.
    for (const Period &p : s->periods) {
        out.field(QLatin1String("ID_TYPE_PERIOD"), p.typeId)
            .field(QLatin1String("NAME_TYPE_PERIOD"), p.name)
            .field(QLatin1String("TIME_PERIOD"), durationText(p.lengthMs))
            .endRow();
    }
    return out.rows() ? OpResult::success(out.text()) : OpResult::noData();
}

OpResult getPeriodState(OpContext &ctx)
{
    OpResult refusal;
    const TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    // current() can be null. All period fields then read -1, an empty name or zero durations,
    // while the session fields are still sent.
    const Period *p = s->current();
    // ID_MSG: the last message the caller's messages frame has; new ones are counted after it.
    const quint64 lastMessage = quint64(qMax<qint64>(0, ctx.integer(QLatin1String("ID_MSG"), 0)));
    // A session not yet activated is closed to everybody but the staff.
    const bool notActivated =
        s->stage == protocol::stage::NotActivated || s->stage == protocol::stage::Preparing;
    // REMAIND_PERIOD is the stored remaining time. It shrinks only when advanceSessions runs, so
    // it is only as fresh as that last call.
    ResponseBuilder out;
    out.field(QLatin1String("ID_TYPE_PERIOD"), p ? p->typeId : -1)
        .field(QLatin1String("NAME_TYPE_PERIOD"), p ? p->name : QString())
        .field(QLatin1String("STATE_PERIOD"), p ? p->state : -1)
        .field(QLatin1String("ID_SESSION_STAGE"), s->stage)
        .field(QLatin1String("LENGTH_PERIOD"), durationText(p ? p->lengthMs : 0))
        .field(QLatin1String("REMAIND_PERIOD"), durationText(p ? p->remainingMs : 0))
        .fraction(QLatin1String("PRICE_STEP"), s->priceStep)
        .field(QLatin1String("TRADE_TIME"), durationText(s->tradeTimeMs))
        .field(QLatin1String("SIGN_TIME"), notActivated && !ctx.trader.isStaff() ? 1 : 0)
        .field(QLatin1String("COUNT_NEW_MSG"), countNewMessages(ctx.market, ctx.trader, s->id, lastMessage))
        .field(QLatin1String("IS_NEED_CONTROL_DEPOSIT"),
               ctx.market.communications.needControlDeposit(s->id) ? 1 : 0)
        .endRow();
    return OpResult::success(out.text());
}

// Index of the period of ID_PERIOD, which may become the current one unless another period still
// runs; -1 with the refusal filled otherwise.
int choosePeriod(OpContext &ctx, TradingSession &s, OpResult &refusal)
{
    const auto type = requiredInteger(ctx, QLatin1String("ID_PERIOD"), refusal);
    if (!type)
        return -1;
    // ID_PERIOD names a period type, which periodIndex turns into an index in s.periods.
    const int index = s.periodIndex(int(*type));
    if (index < 0) {
        refusal =
            OpResult::refuse(QStringLiteral("Период %1 в торговой сессии не найден").arg(*type), BadRequest);
        return -1;
    }
    const Period *current = s.current();
    // The current period can always be chosen again. Switching to another one is refused only
    // while the current one runs.
    if (index != s.currentPeriod && current && current->running()) {
        refusal = OpResult::refuse(
            QStringLiteral("Сначала остановите текущий период \"%1\"").arg(current->name), WrongState);
        return -1;
    }
    return index;
}

OpResult setPeriodState(OpContext &ctx)
{
    OpResult refusal;
    if (refuseUnlessStaff(ctx, refusal))
        return refusal;
    TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    const auto state = requiredInteger(ctx, QLatin1String("STATE"), refusal);
    if (!state)
        return refusal;
    // Any value from Stopped to Active passes. Values other than Active and Paused go to the
    // default branch and stop the period.
    if (*state < protocol::periodstate::Stopped || *state > protocol::periodstate::Active)
        return OpResult::refuse(QStringLiteral("Недопустимое состояние периода: %1").arg(*state), BadRequest);
    if (s->stage == protocol::stage::Finished)
        return OpResult::refuse(QStringLiteral("Торговая сессия завершена"), WrongState);
    // Starting a period needs an activated session; pausing and stopping do not.
    if (*state == protocol::periodstate::Active && !s->activated())
        return OpResult::refuse(QStringLiteral("Торговая сессия не активирована"), WrongState);
    const int index = choosePeriod(ctx, *s, refusal);
    if (index < 0)
        return refusal;
    Period *p = &s->periods[index];
    const qint64 now = ctx.market.clock.nowMs();
    switch (*state) {
    case protocol::periodstate::Active:
        if (p->state == protocol::periodstate::Active)
            return OpResult::refuse(QStringLiteral("Период уже активен"), WrongState);
        // A pause goes on where it stopped; any other start runs the full length.
        if (p->state != protocol::periodstate::Paused)
            p->remainingMs = p->lengthMs;
        p->state = protocol::periodstate::Active;
        // Setting the counting start to now lets advanceSessions subtract elapsed time from this
        // moment on.
        p->countedAtMs = now;
        break;
    case protocol::periodstate::Paused:
        if (p->state != protocol::periodstate::Active)
            return OpResult::refuse(QStringLiteral("Приостановить можно только активный период"), WrongState);
        p->state = protocol::periodstate::Paused;
        // With countedAtMs at -1, advanceSessions no longer counts the period, so its remaining
        // time stays frozen while it is paused.
        p->countedAtMs = -1;
        break;
    default:
        if (p->state == protocol::periodstate::Stopped)
            return OpResult::refuse(QStringLiteral("Период уже остановлен"), WrongState);
        if (p->state == protocol::periodstate::Finished)
            return OpResult::refuse(QStringLiteral("Период уже завершен"), WrongState);
        stopPeriod(*p);
        break;
    }
    // The chosen period becomes the current one whatever state it was left in.
    s->currentPeriod = index;
    changed(ctx.market);
    return OpResult::success();
}

OpResult setPeriod(OpContext &ctx)
{
    OpResult refusal;
    if (refuseUnlessStaff(ctx, refusal))
        return refusal;
    TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    if (refuseIfOver(*s, refusal))
        return refusal;
    // Every field is validated before anything is changed, so a refused request leaves the session
    // untouched.
    const auto length = requiredDuration(ctx, QLatin1String("TIME_LENGTH"), refusal);
    if (!length)
        return refusal;
    std::optional<qint64> tradeTime;
    if (ctx.has(QLatin1String("TRADE_TIME"))) {
        tradeTime = requiredDuration(ctx, QLatin1String("TRADE_TIME"), refusal);
        if (!tradeTime)
            return refusal;
    }
    const int index = choosePeriod(ctx, *s, refusal);
    if (index < 0)
        return refusal;
    Period *p = &s->periods[index];
    if (p->running() && index == s->currentPeriod) {
        // A running period keeps the time it has already used.
        const qint64 remaining = p->remainingMs + *length - p->lengthMs;
        if (remaining <= 0)
            return OpResult::refuse(
                QStringLiteral("Нельзя установить данную продолжительность торгового периода"), WrongState);
        p->remainingMs = remaining;
    } else {
        // The chosen period is prepared to run next with its new length.
        p->state = protocol::periodstate::NotActive;
        p->remainingMs = *length;
        p->countedAtMs = -1;
    }
    p->lengthMs = *length;
    s->currentPeriod = index;
    // TRADE_TIME is optional here. When present it was validated the same way as TIME_LENGTH
    // above.
    if (tradeTime)
        s->tradeTimeMs = *tradeTime;
    changed(ctx.market);
    return OpResult::done(
        QStringLiteral("Установлен период \"%1\" продолжительностью %2").arg(p->name, durationText(*length)));
}

OpResult setTradeTime(OpContext &ctx)
{
    OpResult refusal;
    if (refuseUnlessStaff(ctx, refusal))
        return refusal;
    TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    if (refuseIfOver(*s, refusal))
        return refusal;
    const auto time = requiredDuration(ctx, QLatin1String("TRADE_TIME"), refusal);
    if (!time)
        return refusal;
    s->tradeTimeMs = *time;
    changed(ctx.market);
    return OpResult::done(QStringLiteral("Время подачи заявок установлено: %1").arg(durationText(*time)));
}

OpResult setPriceStep(OpContext &ctx)
{
    OpResult refusal;
    if (refuseUnlessStaff(ctx, refusal))
        return refusal;
    TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    if (refuseIfOver(*s, refusal))
        return refusal;
    if (!ctx.has(QLatin1String("PRICE_STEP")))
        return OpResult::refuse(QStringLiteral("Не указано поле PRICE_STEP"), BadRequest);
    const double step =
        protocol::parseFraction(ctx.fields().value(QLatin1String("PRICE_STEP")), std::nan(""));
    // The comparison is negated so that the NaN produced by an unparsable PRICE_STEP fails as
    // well.
    if (!(step >= 0.01 && step <= 1000000))
        return OpResult::refuse(QStringLiteral("Неверный шаг цены: %1 (допустимо от 0.01 до 1000000)")
                                    .arg(ctx.text(QLatin1String("PRICE_STEP"))),
                                BadRequest);
    s->priceStep = step;
    changed(ctx.market);
    return OpResult::done(QStringLiteral("Шаг цены установлен: %1%").arg(protocol::formatFraction(step)));
}

OpResult getSalerBuyerState(OpContext &ctx)
{
    OpResult refusal;
    const TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    ResponseBuilder out;
    out.field(QLatin1String("BUYER_STATE"), ctx.trader.side());
    // One PERIODn field is written for each period type from First to Last. A type the session
    // lacks reports 15, the same default the seed loader uses for requestFrequency.
    for (int type = protocol::period::First; type <= protocol::period::Last; ++type) {
        const int i = s->periodIndex(type);
        out.field(QStringLiteral("PERIOD%1").arg(type),
                  QString::number(i >= 0 ? s->periods[i].requestFrequency : 15));
    }
    return OpResult::success(out.endRow().text());
}

// Seed reading.

int jsonInt(const QJsonObject &o, const char *name, int fallback = 0)
{
    // The fallback is returned when the key is missing or its value is not a whole number.
    return o.value(QLatin1String(name)).toInt(fallback);
}

QString jsonText(const QJsonObject &o, const char *name)
{
    return o.value(QLatin1String(name)).toString();
}

qint64 jsonDuration(const QJsonObject &o, const char *name, qint64 fallback)
{
    // Text that parseDuration cannot read falls back to the given value.
    return parseDuration(jsonText(o, name)).value_or(fallback);
}

void loadAccounts(const QJsonObject &seed, Accounts &accounts)
{
    // Firms, traders and clients are each read from their own seed array and keyed by id.
    for (const QJsonValue &v : seed.value(QLatin1String("firms")).toArray()) {
        const QJsonObject o = v.toObject();
        Firm f;
        f.id = jsonInt(o, "id");
        f.name = jsonText(o, "name");
        f.unp = jsonText(o, "unp");
        f.address = jsonText(o, "address");
        f.bank = jsonText(o, "bank");
        f.account = jsonText(o, "account");
        accounts.firms.insert(f.id, f);
    }
    for (const QJsonValue &v : seed.value(QLatin1String("traders")).toArray()) {
        const QJsonObject o = v.toObject();
        Trader t;
        t.id = jsonInt(o, "id");
        t.login = jsonText(o, "login");
        t.password = jsonText(o, "password");
        t.role = jsonInt(o, "role");
        t.firmId = jsonInt(o, "firmId");
        t.name = jsonText(o, "name");
        t.buyer = o.value(QLatin1String("buyer")).toBool();
        accounts.traders.insert(t.id, t);
    }
    for (const QJsonValue &v : seed.value(QLatin1String("clients")).toArray()) {
        const QJsonObject o = v.toObject();
        Client c;
        c.id = jsonInt(o, "id");
        c.firmId = jsonInt(o, "firmId");
        c.name = jsonText(o, "name");
        c.unp = jsonText(o, "unp");
        for (const QJsonValue &b : o.value(QLatin1String("branches")).toArray())
            c.branches << Branch{jsonInt(b.toObject(), "id"), jsonText(b.toObject(), "name")};
        accounts.clients.insert(c.id, c);
    }
}

void loadReferences(const QJsonObject &seed, References &refs)
{
    for (const QJsonValue &v : seed.value(QLatin1String("currencies")).toArray()) {
        const QJsonObject o = v.toObject();
        // Missing fields take defaults: 2 decimal places for precision, and false for preferred
        // and national.
        refs.currencies << Currency{jsonInt(o, "id"),
                                    jsonText(o, "name"),
                                    jsonText(o, "englishName"),
                                    jsonInt(o, "precision", 2),
                                    o.value(QLatin1String("preferred")).toBool(),
                                    o.value(QLatin1String("national")).toBool()};
    }
    for (const QJsonValue &v : seed.value(QLatin1String("deliveryTerms")).toArray()) {
        const QJsonObject o = v.toObject();
        refs.deliveryTerms << DeliveryTerm{jsonInt(o, "id"), jsonText(o, "name"),
                                           o.value(QLatin1String("longTime")).toBool(), jsonInt(o, "months")};
    }
    for (const QJsonValue &v : seed.value(QLatin1String("paymentMoments")).toArray()) {
        const QJsonObject o = v.toObject();
        // A moment without dayType counts days (1), so terms are required for it by
        // paymentConditionText.
        refs.paymentMoments << PaymentMoment{jsonInt(o, "id"), jsonText(o, "name"), jsonInt(o, "dayType", 1)};
    }
    for (const QJsonValue &v : seed.value(QLatin1String("paymentConditions")).toArray()) {
        const QJsonObject o = v.toObject();
        // The -1 defaults mark an absent volume or moment. That matches both optionalId's empty
        // field and the -1 that paymentConditionText compares for an unused moment.
        refs.paymentConditions << PaymentCondition{
            jsonInt(o, "id"), jsonInt(o, "volumeId", -1), jsonInt(o, "paymentType", 1),
            jsonInt(o, "prepaymentMoment", -1), jsonInt(o, "delayMoment", -1)};
    }
    for (const QJsonValue &v : seed.value(QLatin1String("finances")).toArray()) {
        const QJsonObject o = v.toObject();
        refs.finances << FinanceSource{jsonInt(o, "id"), jsonText(o, "name")};
    }
}

void loadSessions(const QJsonObject &seed, Market &market)
{
    // Read once, so every period seeded as Active starts counting from load time.
    const qint64 now = market.clock.nowMs();
    for (const QJsonValue &v : seed.value(QLatin1String("sessions")).toArray()) {
        const QJsonObject o = v.toObject();
        TradingSession s;
        s.id = jsonInt(o, "id");
        s.name = jsonText(o, "name");
        s.sectionId = jsonInt(o, "sectionId", 2);
        s.typeMarket = jsonInt(o, "typeMarket", 1);
        s.typeSession = jsonInt(o, "typeSession", 3);
        s.stage = jsonInt(o, "stage", protocol::stage::NotActivated);
        s.priceStep = o.value(QLatin1String("priceStep")).toDouble(1);
        // A session without tradeTime keeps the trade time it was constructed with.
        s.tradeTimeMs = jsonDuration(o, "tradeTime", s.tradeTimeMs);
        if (o.value(QLatin1String("needControlDeposit")).toBool())
            market.communications.depositControl.insert(s.id);
        for (const QJsonValue &c : o.value(QLatin1String("currencies")).toArray())
            s.currencyIds << c.toInt();
        // Traders already working in the session when the exchange starts, as if they had logged in.
        for (const QJsonValue &t : o.value(QLatin1String("working")).toArray()) {
            // Working logins are resolved through the accounts, which must therefore be loaded
            // before the sessions; unknown logins are skipped.
            if (const Trader *trader = market.accounts.byLogin(t.toString()))
                s.traders.insert(trader->id);
        }
        for (const QJsonValue &pv : o.value(QLatin1String("periods")).toArray()) {
            const QJsonObject po = pv.toObject();
            Period p;
            p.typeId = jsonInt(po, "type");
            p.name = jsonText(po, "name");
            p.lengthMs = jsonDuration(po, "length", 15 * 60 * 1000);
            p.state = jsonInt(po, "state", protocol::periodstate::NotActive);
            // Without remaining, a period starts with its full length, or with 0 when it is seeded
            // as Finished.
            p.remainingMs =
                jsonDuration(po, "remaining", p.state == protocol::periodstate::Finished ? 0 : p.lengthMs);
            p.countedAtMs = p.state == protocol::periodstate::Active ? now : -1;
            p.requestFrequency = jsonInt(po, "requestFrequency", 15);
            s.periods << p;
        }
        // currentPeriod names a period type, default 1. A type the session does not have gives
        // index -1, which qMax turns into the first period.
        s.currentPeriod = qMax(0, s.periodIndex(jsonInt(o, "currentPeriod", 1)));
        market.sessions.items.insert(s.id, s);
    }
}

} // namespace

std::optional<qint64> requiredInteger(const OpContext &ctx, QLatin1String name, OpResult &refusal)
{
    if (!ctx.has(name)) {
        refusal = OpResult::refuse(QStringLiteral("Не указано поле %1").arg(name), BadRequest);
        return std::nullopt;
    }
    // LLONG_MIN is the failure value, so the literal value LLONG_MIN is itself refused as not an
    // integer.
    const qint64 v = protocol::parseInteger(ctx.fields().value(name), LLONG_MIN);
    if (v == LLONG_MIN) {
        refusal = OpResult::refuse(
            QStringLiteral("Поле %1 должно быть целым числом, получено \"%2\"").arg(name, ctx.text(name)),
            BadRequest);
        return std::nullopt;
    }
    return v;
}

const TradingSession *sessionOf(const OpContext &c, OpResult &refusal)
{
    // Unlike requestedSession, this does not check ID_SECTION, and its not-found refusal carries
    // no code.
    const auto id = c.number(QLatin1String("ID_SESSION"));
    if (!id) {
        refusal = OpResult::badField(QLatin1String("ID_SESSION"));
        return nullptr;
    }
    const auto it = c.market.sessions.items.constFind(int(*id));
    if (*id < 0 || *id > std::numeric_limits<int>::max() || it == c.market.sessions.items.constEnd()) {
        refusal = OpResult::refuse(QStringLiteral("Торговая сессия %1 не найдена").arg(*id));
        return nullptr;
    }
    return &*it;
}

TradingSession *requestedSession(OpContext &ctx, OpResult &refusal)
{
    const auto id = requiredInteger(ctx, QLatin1String("ID_SESSION"), refusal);
    if (!id)
        return nullptr;
    // Only positive ids that fit an int are looked up; 0, negative or larger ids read as not
    // found.
    TradingSession *s = *id > 0 && *id <= INT_MAX ? ctx.market.sessions.find(int(*id)) : nullptr;
    if (!s) {
        refusal = OpResult::refuse(QStringLiteral("Торговая сессия %1 не найдена").arg(*id), BadRequest);
        return nullptr;
    }
    // ID_SECTION is optional, but when given it must be an integer equal to the session's section.
    if (ctx.has(QLatin1String("ID_SECTION"))) {
        const auto section = requiredInteger(ctx, QLatin1String("ID_SECTION"), refusal);
        if (!section)
            return nullptr;
        if (*section != s->sectionId) {
            refusal = OpResult::refuse(
                QStringLiteral("Торговая сессия %1 не относится к секции %2").arg(*id).arg(*section),
                BadRequest);
            return nullptr;
        }
    }
    return s;
}

void registerSessionOperations(OperationTable &table)
{
    // Each request operation name is bound to its handler here.
    table.add(QStringLiteral("GetSessions"), getSessions);
    table.add(QStringLiteral("SetSessionForTrader"), setSessionForTrader);
    table.add(QStringLiteral("ResetInterface"), resetInterface);
    table.add(QStringLiteral("GetSessionStage"), getSessionStage);
    table.add(QStringLiteral("SetSessionStage"), setSessionStage);
    table.add(QStringLiteral("GetPeriods"), getPeriods);
    table.add(QStringLiteral("GetPeriodState"), getPeriodState);
    table.add(QStringLiteral("SetPeriodState"), setPeriodState);
    table.add(QStringLiteral("SetPeriod"), setPeriod);
    table.add(QStringLiteral("SetTradeTime"), setTradeTime);
    table.add(QStringLiteral("SetPriceStep"), setPriceStep);
    table.add(QStringLiteral("GetSalerBuyerState"), getSalerBuyerState);
}

void advanceSessions(Market &market)
{
    const qint64 now = market.clock.nowMs();
    bool any = false;
    for (TradingSession &s : market.sessions.items) {
        for (Period &p : s.periods) {
            // Only Active periods with a counting start are advanced; paused, stopped and
            // not-yet-started periods keep their time.
            if (p.state != protocol::periodstate::Active || p.countedAtMs < 0)
                continue;
            // For example, counting from 1000 ms, a call at 61000 ms takes a 300000 ms remainder
            // to 240000 ms and restarts counting at 61000 ms.
            p.remainingMs -= now - p.countedAtMs;
            p.countedAtMs = now;
            // Running out clamps the remainder to 0 and finishes the period; it does not move on
            // to another period.
            if (p.remainingMs <= 0) {
                p.remainingMs = 0;
                p.state = protocol::periodstate::Finished;
                p.countedAtMs = -1;
                any = true;
            }
        }
    }
    // The revisions change only when a period finished, not on every call that merely shortened
    // remaining times.
    if (any)
        changed(market);
}

void loadSessionSeed(const QJsonObject &seed, Market &market)
{
    // The order matters: loadSessions looks up working traders by login, so the accounts must
    // already be loaded.
    loadAccounts(seed, market.accounts);
    loadReferences(seed, market.references);
    loadSessions(seed, market);
}
