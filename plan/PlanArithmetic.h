#pragma once

#include "BuyerPlan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The day's arithmetic against the buyer's plan: how each lot stands to its limit, how much money the
// leading bids hold against the budget, and whether a new bid keeps within it. Amounts are rounded
// half away from zero at the currency's precision, after cleaning float noise four digits further,
// as the client rounds amounts everywhere. No Widgets.
namespace plan {

// A lot as the client last saw it.
struct LotNow
{
    QString lot;
    double cost = 0; // the lot's cost with VAT
    QString currency;
    bool ownLeading = false;
};

// The plan's view of one lot.
struct LotStanding
{
    double limit = 0;
    double margin = 0;      // limit - cost, rounded half away from zero to the currency's precision
    bool overLimit = false; // cost above the limit
    bool nearLimit = false; // cost at or above 90 % of the limit, not above it
};

// Nothing when the lot is not in the plan.
std::optional<LotStanding> standingOf(const BuyerPlan &plan, const LotNow &lot, int precision);

// The day's arithmetic against the plan.
struct Day
{
    // The budget's: the currency of the first planned lot in the list given, else of the first lot.
    QString currency;
    // Costs of the lots my bids lead, in that currency (all leading lots, planned or not).
    double committed = 0;
    std::optional<double> budgetLeft; // budget - committed, when there is a budget
    // Planned lots: on the list (not won or lost) / among wonLots / among lostLots.
    int open = 0, won = 0, lost = 0;
    QStringList otherCurrencyLots; // leading lots in another currency: not counted in committed
    QString message;               // what the buyer should know of the above, or empty
};

// A planned lot in both wonLots and lostLots counts as won.
Day dayOf(const BuyerPlan &plan, const QList<LotNow> &lots, const QStringList &wonLots,
          const QStringList &lostLots, int precision);

// Would a new leading bid on the lot at newCost take the committed money past the budget? The lot's
// own present leading cost is replaced, not added. A lot in another currency than the budget's is
// refused from that budget with a clear message. passes is true when there is no budget; message is
// empty when it passes.
struct BudgetCheck
{
    bool passes = true;
    double committedAfter = 0;
    QString message;
};
BudgetCheck budgetCheck(const BuyerPlan &plan, const Day &day, const LotNow &lot, double newCost,
                        int precision);

// The words a box or alert uses for an amount: digits grouped by blanks, the currency's precision,
// a decimal comma, the currency name: "12 345,00 BYN" / "12 345 RUB".
QString amountWords(double amount, int precision, const QString &currency);

// Half away from zero at the precision, after cleaning the value at precision + 4 digits (so that
// 2.345 is 2.35, not the 2.34 its double would give).
double roundAt(double amount, int precision);

} // namespace plan
