// Reference lists: currencies, clients and branches, finance sources, delivery and payment terms.
#include "Market.h"
#include "Operation.h"

#include <climits>

namespace {

// Refusal code given to the refusals this file builds itself for missing, malformed or
// out-of-range request fields.
const int BadRequest = 1;

// An id written as an empty field when the reference has none.
QString optionalId(int id)
{
    // Zero and negative ids become an empty field. This covers the -1 that the seed loader gives a
    // payment condition with no volume or moment.
    return id > 0 ? QString::number(id) : QString();
}

OpResult rowsOrNoData(const ResponseBuilder &out)
{
    // A list with no rows answers noData rather than a success with empty text.
    return out.rows() ? OpResult::success(out.text()) : OpResult::noData();
}

OpResult getSessionCurrency(OpContext &ctx)
{
    OpResult refusal;
    // requestedSession checks ID_SESSION and, when present, ID_SECTION. It fills the refusal when
    // the session is missing or lies in another section.
    const TradingSession *s = requestedSession(ctx, refusal);
    if (!s)
        return refusal;
    const References &refs = ctx.market.references;
    QList<const Currency *> list;
    // A session with no currency ids offers every currency in the references. Otherwise only its
    // own ids are listed, in the session's order, and ids the references do not know are dropped
    // without a refusal.
    if (s->currencyIds.isEmpty()) {
        for (const Currency &c : refs.currencies)
            list << &c;
    } else {
        for (int id : s->currencyIds) {
            if (const Currency *c = refs.currency(id))
                list << c;
        }
    }
    ResponseBuilder out;
    for (const Currency *c : list) {
        out.field(QLatin1String("CODE_VAL"), c->id)
            .field(QLatin1String("VAL_NAME"), c->name)
            .field(QLatin1String("VAL_NAME_ENG"), c->englishName)
            .field(QLatin1String("PRECISION"), c->precision)
            .field(QLatin1String("IS_NATIONAL_CURRENCY"), c->national ? 1 : 0)
            .field(QLatin1String("IS_PREFFERED"), c->preferred ? 1 : 0)
            .endRow();
    }
    return rowsOrNoData(out);
}

OpResult getAllDeliveryPeriod(OpContext &ctx)
{
    OpResult refusal;
    // Delivery terms do not depend on the session. The session is looked up only so that a request
    // naming an unknown session, or the wrong section, is refused.
    if (!requestedSession(ctx, refusal))
        return refusal;
    ResponseBuilder out;
    for (const DeliveryTerm &t : ctx.market.references.deliveryTerms) {
        out.field(QLatin1String("ID_TERM"), t.id)
            .field(QLatin1String("TERM"), t.name)
            .field(QLatin1String("SIGN_LONGTIME_DEAL"), t.longTime ? 1 : 0)
            .field(QLatin1String("PERIOD"), t.months)
            .endRow();
    }
    return rowsOrNoData(out);
}

OpResult getPaymentMoments(OpContext &ctx)
{
    ResponseBuilder out;
    // Payment moments and conditions need no request field: the whole reference list is returned.
    for (const PaymentMoment &m : ctx.market.references.paymentMoments) {
        out.field(QLatin1String("ID_PAYMENT_MOMENT"), m.id)
            .field(QLatin1String("PAYMENT_MOMENT"), m.name)
            .field(QLatin1String("SIGN_TYPE_DAY"), m.dayType)
            .endRow();
    }
    return rowsOrNoData(out);
}

OpResult getPaymentConditions(OpContext &ctx)
{
    ResponseBuilder out;
    for (const PaymentCondition &c : ctx.market.references.paymentConditions) {
        // Conditions not tied to a volume or to a moment leave ID_VOLUME, ID_MOMENT_PREPAYMENT or
        // ID_MOMENT_DELAY empty through optionalId.
        out.field(QLatin1String("ID_PAYMENT_CONDITION"), c.id)
            .field(QLatin1String("ID_VOLUME"), optionalId(c.volumeId))
            .field(QLatin1String("ID_PAYMENT_TYPE"), c.paymentType)
            .field(QLatin1String("ID_MOMENT_PREPAYMENT"), optionalId(c.prepaymentMoment))
            .field(QLatin1String("ID_MOMENT_DELAY"), optionalId(c.delayMoment))
            .endRow();
    }
    return rowsOrNoData(out);
}

// The trader's side as the request states it.
bool readSide(const OpContext &ctx, OpResult &refusal)
{
    const auto side = requiredInteger(ctx, QLatin1String("ID_NAPRAV"), refusal);
    if (!side)
        return false;
    // Only the Buyer and Seller side constants pass. Any other integer is refused with BadRequest.
    if (*side != protocol::side::Buyer && *side != protocol::side::Seller) {
        refusal = OpResult::refuse(QStringLiteral("Поле ID_NAPRAV должно быть 1 (покупка) или 2 (продажа)"),
                                   BadRequest);
        return false;
    }
    return true;
}

OpResult getBuyerClients(OpContext &ctx)
{
    OpResult refusal;
    // The checks short-circuit, so the side is read only once the session is found, and the
    // session refusal wins when both fields are wrong.
    if (!requestedSession(ctx, refusal) || !readSide(ctx, refusal))
        return refusal;
    ResponseBuilder out;
    // The list depends only on the caller's firm. A firm with no clients gets noData.
    for (const Client *c : ctx.market.accounts.clientsOf(ctx.trader.firmId)) {
        out.field(QLatin1String("ID_CLIENT"), c->id).field(QLatin1String("NAME_CLIENT"), c->name).endRow();
    }
    return rowsOrNoData(out);
}

OpResult getBranchesList(OpContext &ctx)
{
    OpResult refusal;
    if (!requestedSession(ctx, refusal) || !readSide(ctx, refusal))
        return refusal;
    ResponseBuilder out;
    for (const Client *c : ctx.market.accounts.clientsOf(ctx.trader.firmId)) {
        // One row per branch, each carrying its client's id. A client with no branches adds no
        // row.
        for (const Branch &b : c->branches) {
            out.field(QLatin1String("ID_CLIENT"), c->id)
                .field(QLatin1String("ID_FIRM_BRANCH"), b.id)
                .field(QLatin1String("NAME_SHORT"), b.name)
                .endRow();
        }
    }
    return rowsOrNoData(out);
}

OpResult getAllFinance(OpContext &ctx)
{
    OpResult refusal;
    const auto demand = requiredInteger(ctx, QLatin1String("ID_DEMAND"), refusal);
    if (!demand)
        return refusal;
    // The range is checked before narrowing to int, so an id above INT_MAX cannot wrap to another
    // demand's id. No demand is looked up here; the refusal only words the rejected id as not
    // found.
    if (*demand <= 0 || *demand > INT_MAX)
        return OpResult::refuse(QStringLiteral("Заявка %1 не найдена").arg(*demand), BadRequest);
    const References &refs = ctx.market.references;
    const auto allowed = refs.lotFinances.constFind(int(*demand));
    ResponseBuilder out;
    for (const FinanceSource &f : refs.finances) {
        // A demand with an entry in lotFinances sees only the finance ids listed there; a demand
        // without one sees every source. For example, lotFinances[5] = {2} gives demand 5 only
        // source 2, while demand 6 with no entry gets all sources.
        if (allowed != refs.lotFinances.constEnd() && !allowed->contains(f.id))
            continue;
        out.field(QLatin1String("ID_FINANCE"), f.id).field(QLatin1String("NAME_FINANCE"), f.name).endRow();
    }
    return rowsOrNoData(out);
}

OpResult getPaymentCondTxt(OpContext &ctx)
{
    QString error;
    const QString text = paymentConditionText(ctx.market.references, ctx.fields(), &error);
    // paymentConditionText returns an empty text exactly when it fails, with error filled. On
    // success the text always ends with '.', so it is never empty.
    if (text.isEmpty())
        return OpResult::refuse(error, BadRequest);
    return OpResult::success(text);
}

// "в течение 1 календарного дня", "в течение 30 календарных дней"
QString daysText(int n, int dayCode)
{
    // Numbers ending in 1, except those ending in 11, take the singular form. So 1 and 21 give
    // "дня", while 11, 2 and 30 give "дней". A dayCode other than 1 (bank) or 2 (calendar) adds no
    // adjective: (5, 0) gives "в течение 5 дней".
    const bool one = n % 10 == 1 && n % 100 != 11;
    QString kind;
    if (dayCode == 1)
        kind = one ? QStringLiteral("банковского ") : QStringLiteral("банковских ");
    else if (dayCode == 2)
        kind = one ? QStringLiteral("календарного ") : QStringLiteral("календарных ");
    return QStringLiteral("в течение %1 %2%3")
        .arg(n)
        .arg(kind, one ? QStringLiteral("дня") : QStringLiteral("дней"));
}

// One share with its term and moment: "40% в течение 30 календарных дней с даты вывозки древесины".
QString shareText(int share, int term, int dayCode, const PaymentMoment &moment)
{
    QString text = QStringLiteral("%1%").arg(share);
    // A term is written only when the moment counts days (dayType not 0) and the term is positive.
    // Otherwise the result is just the share and the moment name, such as "100% " followed by the
    // moment name.
    if (moment.dayType != 0 && term > 0)
        text += QLatin1Char(' ') + daysText(term, dayCode);
    return text + QLatin1Char(' ') + moment.name;
}

} // namespace

QString paymentConditionText(const References &refs, const protocol::ResponseRow &fields, QString *error)
{
    // error may be null; the failing text is then simply empty.
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return QString();
    };
    // Absent fields read as -1; present ones must be whole numbers.
    QString bad;
    // An absent field and an unreadable one both yield -1. Only the first unreadable field is
    // remembered, so every field is read before bad is checked.
    auto number = [&](const char *name) -> int {
        const QLatin1String key(name);
        if (!fields.contains(key))
            return -1;
        const qint64 v = protocol::parseInteger(fields.value(key), LLONG_MIN);
        if (v == LLONG_MIN || v < INT_MIN || v > INT_MAX) {
            if (bad.isEmpty())
                bad = QStringLiteral("Поле %1 должно быть целым числом, получено \"%2\"")
                          .arg(key, fields.text(key));
            return -1;
        }
        return int(v);
    };
    // Shares are clamped to at least 0, so an absent or negative share counts as 0%. Terms,
    // moments and days keep -1 for "absent".
    const int prepayment = qMax(0, number("PREPAYMENT_CUR"));
    const int prepaymentTerm = number("PREPAYMENT_TERM_CUR");
    const int prepaymentMomentId = number("PREPAYMENT_MOMENT_CUR");
    const int prepaymentDay = number("PREPAYMENT_DAY_CUR");
    const int delay1 = qMax(0, number("DEFERRED_1_CUR"));
    const int delay1Term = number("DEFERRED_TERM_1_CUR");
    const int delay2 = qMax(0, number("DEFERRED_2_CUR"));
    const int delay2Term = number("DEFERRED_TERM_2_CUR");
    const int delayMomentId = number("DEFERRED_MOMENT_CUR");
    const int delayDay = number("DEFERRED_DAY_CUR");
    if (!bad.isEmpty())
        return fail(bad);
    // Each share must be at most 100 and all three must sum to exactly 100. For example, 40+60+0
    // passes and 50+30+0 fails.
    if (prepayment > 100 || delay1 > 100 || delay2 > 100 || prepayment + delay1 + delay2 != 100)
        return fail(QStringLiteral("Суммарный процент предоплаты и отсрочки должен быть равен 100"));
    // A second deferred stage is accepted only after a non-zero first one.
    if (delay2 > 0 && delay1 == 0)
        return fail(QStringLiteral("Не указан размер отсрочки 1-го этапа"));

    // Type 1 is full prepayment, 2 is partial prepayment with a deferral, and 3 is deferral only.
    // For example, 40/60 gives type 2.
    const int type = prepayment == 100 ? 1 : prepayment > 0 ? 2 : 3;
    const PaymentMoment *prepaymentMoment = nullptr;
    const PaymentMoment *delayMoment = nullptr;
    // A prepayment moment is required and must exist only when some prepayment is asked. The
    // prepayment term is never required; shareText omits it when it is 0 or less.
    if (prepayment > 0) {
        if (prepaymentMomentId < 0)
            return fail(QStringLiteral("Не указан момент предоплаты"));
        prepaymentMoment = refs.paymentMoment(prepaymentMomentId);
        if (!prepaymentMoment)
            return fail(QStringLiteral("Неизвестный момент оплаты %1").arg(prepaymentMomentId));
    }
    if (prepayment < 100) {
        if (delayMomentId < 0)
            return fail(QStringLiteral("Не указан момент отсрочки"));
        delayMoment = refs.paymentMoment(delayMomentId);
        if (!delayMoment)
            return fail(QStringLiteral("Неизвестный момент оплаты %1").arg(delayMomentId));
        // Deferral terms are required only when the moment counts days. The second term is
        // required only when a second stage exists.
        if (delayMoment->dayType != 0 && (delay1Term <= 0 || (delay2 > 0 && delay2Term <= 0)))
            return fail(QStringLiteral("Не указан срок отсрочки"));
    }
    // The combination must match a reference condition that is not tied to a volume (volumeId ≤ 0)
    // and has the same type and the same moment ids. An unused moment compares as -1, the seed's
    // default for absent moments.
    const bool allowed = std::any_of(
        refs.paymentConditions.cbegin(), refs.paymentConditions.cend(), [&](const PaymentCondition &c) {
            return c.volumeId <= 0 && c.paymentType == type &&
                   c.prepaymentMoment == (prepaymentMoment ? prepaymentMoment->id : -1) &&
                   c.delayMoment == (delayMoment ? delayMoment->id : -1);
        });
    if (!allowed)
        return fail(QStringLiteral("Невозможно установить данное условие оплаты"));

    QString text;
    if (prepaymentMoment)
        text = QStringLiteral("Предоплата ") +
               shareText(prepayment, prepaymentTerm, prepaymentDay, *prepaymentMoment);
    // Example: 40% prepaid, and 60% deferred 30 calendar days (dayCode 2) on a day-counting
    // moment. This gives "Предоплата 40% <moment>; отсрочка платежа: 60% в течение 30 календарных
    // дней <moment>."
    if (delayMoment) {
        QStringList stages{shareText(delay1, delay1Term, delayDay, *delayMoment)};
        if (delay2 > 0)
            stages << shareText(delay2, delay2Term, delayDay, *delayMoment);
        // The deferral part starts with a capital letter only when there is no prepayment text
        // before it.
        text +=
            (text.isEmpty() ? QStringLiteral("Отсрочка платежа: ") : QStringLiteral("; отсрочка платежа: ")) +
            stages.join(QStringLiteral(", "));
    }
    return text + QLatin1Char('.');
}

void registerReferenceOperations(OperationTable &table)
{
    // Each request operation name is bound to its handler here; an operation not added cannot be
    // called.
    table.add(QStringLiteral("GetSessionCurrency"), getSessionCurrency);
    table.add(QStringLiteral("GetAllDeliveryPeriod"), getAllDeliveryPeriod);
    table.add(QStringLiteral("GetPaymentMoments"), getPaymentMoments);
    table.add(QStringLiteral("GetPaymentConditions"), getPaymentConditions);
    table.add(QStringLiteral("GetBuyerClients"), getBuyerClients);
    table.add(QStringLiteral("GetBranchesList"), getBranchesList);
    table.add(QStringLiteral("GetAllFinance"), getAllFinance);
    table.add(QStringLiteral("GetPaymentCondTxt"), getPaymentCondTxt);
}
