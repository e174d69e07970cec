/*
 * Holds the plan's money arithmetic: rounding, amount formatting, a lot's standing to its limit,
 * the day's totals and the check of a new bid against the budget. Precision is clamped to 0
 * through 10. Comparisons go through signAt, so any difference smaller than precision + 4 digits
 * counts as equality. dayOf settles the budget's currency and the committed money, and budgetCheck
 * takes that Day to test a bid that replaces the lot's present one.
 */
#include "PlanArithmetic.h"

#include <QSet>
#include <cmath>

namespace plan {

namespace {

// The exchange's currencies have 0 to 10 decimals.
constexpr int MaxPrecision = 10;

int clampedPrecision(int precision)
{
    // -1 becomes 0 and 12 becomes 10.
    return qBound(0, precision, MaxPrecision);
}

double powerOfTen(int n)
{
    double p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// The sign of x once cleaned at precision + 4 digits: float noise left by a subtraction or a
// product is no difference.
int signAt(double x, int precision)
{
    // At precision 2, 1e-9 becomes 0.001 and rounds to 0, so the sign is 0. 0.0001 becomes 100, so
    // the sign is 1.
    const double cleaned = std::nearbyint(x * powerOfTen(clampedPrecision(precision) + 4));
    return cleaned > 0 ? 1 : cleaned < 0 ? -1 : 0;
}

bool sameCurrency(const QString &a, const QString &b)
{
    // " byn" matches "BYN".
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

bool among(const QStringList &lots, const QString &lot)
{
    // Only the list entries are trimmed; callers pass a lot that is already trimmed.
    for (const QString &l : lots) {
        if (l.trimmed() == lot)
            return true;
    }
    return false;
}

} // namespace

double roundAt(double amount, int precision)
{
    // NaN and infinities come back unchanged.
    if (!std::isfinite(amount))
        return amount;
    const int p = clampedPrecision(precision);
    // Kept as an integer count of 10^-(p+4), so the half added below meets an exact value.
    const double units = std::nearbyint(amount * powerOfTen(p + 4)) / 1e4;
    // For negative values the half is subtracted, so -234.5 becomes -235: away from zero.
    const double whole = std::trunc(units >= 0 ? units + 0.5 : units - 0.5);
    return whole / powerOfTen(p) + 0.0; // + 0.0: no "-0" out of a small negative
}

QString amountWords(double amount, int precision, const QString &currency)
{
    const int p = clampedPrecision(precision);
    const double rounded = roundAt(amount, p);
    QString words;
    if (!std::isfinite(rounded)) {
        // Non-finite amounts keep QString::number's text.
        words = QString::number(rounded);
    } else {
        // The digits are taken from the absolute value and the sign is added separately, so the
        // grouping never counts the '-'.
        const QString digits = QString::number(std::fabs(rounded), 'f', p);
        const int point = p > 0 ? int(digits.indexOf(QLatin1Char('.'))) : int(digits.size());
        if (rounded < 0)
            words += QLatin1Char('-');
        for (int i = 0; i < point; ++i) {
            // A blank goes before each group of three counted from the right. "12345" has point 5,
            // and i = 2 gives "12 345".
            if (i > 0 && (point - i) % 3 == 0)
                words += QLatin1Char(' ');
            words += digits.at(i);
        }
        if (p > 0)
            words += QLatin1Char(',') + digits.mid(point + 1);
    }
    // An empty currency adds no trailing blank.
    if (!currency.isEmpty())
        words += QLatin1Char(' ') + currency;
    return words;
}

std::optional<LotStanding> standingOf(const BuyerPlan &plan, const LotNow &lot, int precision)
{
    const PlanLot *planned = plan.find(lot.lot);
    if (!planned)
        return std::nullopt;
    LotStanding s;
    s.limit = planned->limit;
    // The margin is negative when the cost is over the limit.
    s.margin = roundAt(planned->limit - lot.cost, precision);
    // Noise does not make a lot over its limit. Limit 100 and cost 100.00000001 at precision 2
    // gives a sign of 0.
    s.overLimit = signAt(lot.cost - planned->limit, precision) > 0;
    // cost >= 0.9 * limit, in whole numbers so that exactly 90 % is near.
    s.nearLimit = !s.overLimit && signAt(lot.cost * 10 - planned->limit * 9, precision) >= 0;
    return s;
}

Day dayOf(const BuyerPlan &plan, const QList<LotNow> &lots, const QStringList &wonLots,
          const QStringList &lostLots, int precision)
{
    Day day;
    bool found = false;
    // The currency comes from the first listed lot that the plan holds; the match ignores
    // surrounding blanks.
    for (const LotNow &l : lots) {
        if (plan.find(l.lot)) {
            day.currency = l.currency;
            found = true;
            break;
        }
    }
    // With no planned lot on the list, the first lot's currency is used. An empty list leaves the
    // currency empty.
    if (!found && !lots.isEmpty())
        day.currency = lots.first().currency;

    double committed = 0;
    QStringList otherCurrencies;
    QSet<QString> listed;
    for (const LotNow &l : lots) {
        // Every listed lot is recorded, leading or not, so open can count planned lots that are
        // still on sale.
        listed.insert(l.lot.trimmed());
        if (!l.ownLeading)
            continue;
        // Each foreign currency is named once, while every leading lot in it is listed.
        if (sameCurrency(l.currency, day.currency)) {
            committed += l.cost;
        } else {
            day.otherCurrencyLots << l.lot;
            if (!otherCurrencies.contains(l.currency))
                otherCurrencies << l.currency;
        }
    }
    // The sum is rounded once, at the end. budgetLeft may come out negative.
    day.committed = roundAt(committed, precision);
    if (plan.budget)
        day.budgetLeft = roundAt(*plan.budget - day.committed, precision);

    QSet<QString> counted;
    for (const PlanLot &p : plan.lots) {
        const QString lot = p.lot.trimmed();
        // A lot planned twice is counted once.
        if (counted.contains(lot))
            continue;
        counted.insert(lot);
        // Won is tested first, so a lot in both lists counts as won. A planned lot that is not
        // won, not lost and not listed is not counted at all.
        if (among(wonLots, lot))
            ++day.won;
        else if (among(lostLots, lot))
            ++day.lost;
        else if (listed.contains(lot))
            ++day.open;
    }

    QStringList said;
    if (!day.otherCurrencyLots.isEmpty()) {
        const bool one = day.otherCurrencyLots.size() == 1;
        // The wording depends on whether there is a budget, and on one lot versus several.
        const QString notCounted =
            plan.budget ? (one ? QStringLiteral("в бюджет не входит") : QStringLiteral("в бюджет не входят"))
                        : QStringLiteral("в деньги лидирующих заявок в %1 не %2")
                              .arg(day.currency, one ? QStringLiteral("входит") : QStringLiteral("входят"));
        said << QStringLiteral("%1 %2 в другой валюте (%3): %4")
                    .arg(one ? QStringLiteral("Лот") : QStringLiteral("Лоты"),
                         day.otherCurrencyLots.join(QStringLiteral(", ")),
                         otherCurrencies.join(QStringLiteral(", ")), notCounted);
    }
    // Warned only when the budget is exceeded by more than noise.
    if (day.budgetLeft && signAt(*day.budgetLeft, precision) < 0)
        said << QStringLiteral("Деньги в лидирующих заявках (%1) больше бюджета %2")
                    .arg(amountWords(day.committed, precision, day.currency),
                         amountWords(*plan.budget, precision, day.currency));
    // Joined by ". ", and empty when there is nothing to say.
    day.message = said.join(QStringLiteral(". "));
    return day;
}

BudgetCheck budgetCheck(const BuyerPlan &plan, const Day &day, const LotNow &lot, double newCost,
                        int precision)
{
    BudgetCheck check;
    // A day that saw no lot yet takes its currency from the first lot bid on.
    const QString currency = day.currency.isEmpty() ? lot.currency : day.currency;
    // For a lot in another currency, committedAfter stays as it is. It is refused only when there
    // is a budget; without one it passes with no message.
    if (!sameCurrency(lot.currency, currency)) {
        check.committedAfter = day.committed;
        if (plan.budget) {
            check.passes = false;
            check.message =
                QStringLiteral("Лот %1 в другой валюте (%2): бюджет в %3 заявку на него не покрывает")
                    .arg(lot.lot, lot.currency, currency);
        }
        return check;
    }
    // The lot's own leading cost is replaced. Committed 500 with this lot leading at 100 and a new
    // cost of 150 gives 550.
    const double present = lot.ownLeading ? lot.cost : 0;
    check.committedAfter = roundAt(day.committed - present + newCost, precision);
    if (!plan.budget)
        return check;
    // Reaching the budget exactly passes: a budget of 550 and 550 after gives a sign of 0.
    check.passes = signAt(*plan.budget - check.committedAfter, precision) >= 0;
    if (!check.passes)
        check.message = QStringLiteral("Заявка на лот %1 (%2) доведёт деньги в лидирующих заявках до %3 — "
                                       "больше бюджета %4")
                            .arg(lot.lot, amountWords(newCost, precision, currency),
                                 amountWords(check.committedAfter, precision, currency),
                                 amountWords(*plan.budget, precision, currency));
    return check;
}

} // namespace plan
