#pragma once

// A plan's lots as comparable text, one "lot|limit|priority|note" line each, so that a failing
// comparison shows which lot differs and how.
#include "BuyerPlan.h"

#include <QStringList>

namespace testsupport {

inline QString planRow(const plan::PlanLot &l)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(l.lot, QString::number(l.limit, 'g', 17), plan::priorityText(l.priority), l.note);
}

inline QStringList planRows(const QList<plan::PlanLot> &lots)
{
    QStringList out;
    for (const plan::PlanLot &l : lots)
        out << planRow(l);
    return out;
}

} // namespace testsupport
