#pragma once

#include <QList>
#include <QString>

// The traders tab's read without widgets.
namespace readers {

inline constexpr int MaxPageRows = 100;

struct TraderRow
{
    QString currentName; // CURRENT_NAME
    QString firm;        // NAME_SH
    QString fio;         // FIO

    bool operator==(const TraderRow &o) const
    {
        return currentName == o.currentName && firm == o.firm && fio == o.fio;
    }
};

struct TradersPage
{
    int allCount = 0;
    QList<TraderRow> rows; // the first FindCount rows of the response
};

QString tradersRequest(int sectionId, int sessionId, int firstRow, int pageSize);
TradersPage tradersPageOf(const QString &response, int allCount, int findCount);

} // namespace readers
