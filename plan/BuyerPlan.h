#pragma once

#include <QList>
#include <QString>
#include <optional>

// The buyer's plan for a session: per lot the most the buyer will pay, how much the lot matters and
// a note; for the session the money the leading bids may hold at once. Kept on this computer only,
// never sent to the exchange. No Widgets.
namespace plan {

enum class Priority { Must = 1, Want = 2, Maybe = 3 };

// The words of a priority as the client shows and writes them ("обязательно", "хочу", "возможно").
QString priorityText(Priority priority);
// The priority a cell of an imported file names (the words above, any case, or 1 to 3; "must",
// "want", "maybe" too); nothing when it names none.
std::optional<Priority> priorityOf(const QString &text);

struct PlanLot
{
    QString lot;      // the lot number (NUM_LOT) as the sale list shows it
    double limit = 0; // the most the buyer pays: the lot's cost with VAT, in the lot's currency
    Priority priority = Priority::Want;
    QString note;
};

struct BuyerPlan
{
    QList<PlanLot> lots;
    std::optional<double> budget; // in the currency of the session's lots

    const PlanLot *find(const QString &lot) const;
    bool isEmpty() const { return lots.isEmpty() && !budget; }
};

} // namespace plan
