/*
 * Converts priorities to and from their Russian words, and finds a plan's lot by its trimmed
 * number.
 */
#include "BuyerPlan.h"

namespace plan {

QString priorityText(Priority priority)
{
    switch (priority) {
    case Priority::Must:
        return QStringLiteral("обязательно");
    case Priority::Want:
        return QStringLiteral("хочу");
    case Priority::Maybe:
        // Maybe, and any value outside the enum, fall through to "возможно".
        break;
    }
    return QStringLiteral("возможно");
}

std::optional<Priority> priorityOf(const QString &text)
{
    // Trimmed and lower-cased, so " ХОЧУ " and "2" both give Want. The digit is compared with the
    // enum's values 1 to 3.
    const QString t = text.trimmed().toLower();
    for (Priority p : {Priority::Must, Priority::Want, Priority::Maybe}) {
        if (t == priorityText(p) || t == QString::number(int(p)))
            return p;
    }
    if (t == QLatin1String("must"))
        return Priority::Must;
    if (t == QLatin1String("want"))
        return Priority::Want;
    if (t == QLatin1String("maybe"))
        return Priority::Maybe;
    return std::nullopt;
}

const PlanLot *BuyerPlan::find(const QString &lot) const
{
    // Only the wanted number is trimmed, and stored lots are compared as they are. With
    // duplicates, the first one wins.
    const QString wanted = lot.trimmed();
    for (const PlanLot &l : lots) {
        if (l.lot == wanted)
            return &l;
    }
    return nullptr;
}

} // namespace plan
