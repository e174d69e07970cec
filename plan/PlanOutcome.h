#pragma once

#include "BuyerPlan.h"

#include <QList>
#include <QString>

namespace plan {

// How a lot ended for the buyer: won at the cost paid, or lost at the winner's last cost.
struct LotResult
{
    QString lot;
    double cost = 0;
    bool won = false;
};

// The day's results against the plan.
struct PlanOutcome
{
    struct Amount
    {
        QString lot;
        double amount = 0;
    };
    QStringList wonWithinLimit;
    QList<Amount> overpaid;       // won above the limit, by how much
    QList<Amount> lostUnderLimit; // lost while the last cost stayed at or under the limit: the cost
    int planned = 0;

    bool isEmpty() const
    {
        return wonWithinLimit.isEmpty() && overpaid.isEmpty() && lostUnderLimit.isEmpty();
    }
};

PlanOutcome compareWithPlan(const BuyerPlan &plan, const QList<LotResult> &results);
// One line for the practice report: "План (лотов: 4): выиграно в пределах: 2 (№ 1, № 4) · …".
QString outcomeText(const PlanOutcome &outcome, int precision, const QString &currency);

} // namespace plan
