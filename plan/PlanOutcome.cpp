/*
 * Sorts the day's lot results against the buyer's plan and renders that sorting as one line of
 * text. compareWithPlan skips results for lots the plan does not hold and puts each planned lot
 * into one of three lists. outcomeText then writes each list as a count, followed by the lots and
 * their amounts in words.
 */
#include "PlanOutcome.h"

#include "PlanArithmetic.h"

namespace plan {

PlanOutcome compareWithPlan(const BuyerPlan &plan, const QList<LotResult> &results)
{
    PlanOutcome outcome;
    // Counts every lot in the plan, including planned lots that have no result at all.
    outcome.planned = int(plan.lots.size());
    for (const LotResult &r : results) {
        const PlanLot *planned = plan.find(r.lot);
        if (!planned)
            continue;
        // A win at exactly the limit counts as within it. A loss above the limit lands in no list:
        // with a limit of 100, a loss at 120 is dropped, while a loss at 90 is kept with cost 90.
        if (r.won && r.cost <= planned->limit)
            outcome.wonWithinLimit << r.lot;
        else if (r.won)
            outcome.overpaid << PlanOutcome::Amount{r.lot, r.cost - planned->limit};
        else if (r.cost <= planned->limit)
            outcome.lostUnderLimit << PlanOutcome::Amount{r.lot, r.cost};
    }
    return outcome;
}

QString outcomeText(const PlanOutcome &outcome, int precision, const QString &currency)
{
    auto listed = [](int count, const QStringList &items) {
        // An empty list shows as its bare count, such as "0"; otherwise the items follow the count
        // in brackets.
        return items.isEmpty() ? QString::number(count)
                               : QStringLiteral("%1 (%2)").arg(count).arg(items.join(QStringLiteral(", ")));
    };
    QStringList within, over, missed;
    for (const QString &lot : outcome.wonWithinLimit)
        within << QStringLiteral("№ %1").arg(lot);
    for (const PlanOutcome::Amount &a : outcome.overpaid)
        over << QStringLiteral("№ %1 — на %2").arg(a.lot, amountWords(a.amount, precision, currency));
    for (const PlanOutcome::Amount &a : outcome.lostUnderLimit)
        missed << QStringLiteral("№ %1 ушёл за %2").arg(a.lot, amountWords(a.amount, precision, currency));
    return QStringLiteral(
               "План (лотов: %1): выиграно в пределах: %2 · переплачено: %3 · проиграно, не дойдя до "
               "предела: %4")
        .arg(outcome.planned)
        .arg(listed(int(outcome.wonWithinLimit.size()), within), listed(int(outcome.overpaid.size()), over),
             listed(int(outcome.lostUnderLimit.size()), missed));
}

} // namespace plan
