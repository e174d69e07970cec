#pragma once

#include "OwnerDrawnGrid.h"

#include <QStringList>

// Column sets shared by several grids of the main window.
namespace gridcolumns {

// The goods of a demand or deal: "№" ... "Стоимость (с учётом НДС)"; count 6 gives the first six.
inline QStringList goodsCaptions(int count = 8)
{
    const QStringList all = {QStringLiteral("№"),
                             QStringLiteral("Вид древесины"),
                             QStringLiteral("Порода"),
                             QStringLiteral("Количество"),
                             QStringLiteral("Стартовая цена"),
                             QStringLiteral("Текущая цена"),
                             QStringLiteral("Сумма НДС"),
                             QStringLiteral("Стоимость (с учётом НДС)")};
    return all.mid(0, count);
}

// Columns with captions only, for grids whose widths are set by their own panels.
inline QList<ui::GridColumn> plain(const QStringList &captions)
{
    QList<ui::GridColumn> columns;
    for (const QString &caption : captions) {
        ui::GridColumn column;
        column.caption = caption;
        columns << column;
    }
    return columns;
}

// Row 0 of a grid: the captions, as many columns as given.
inline void setHeaderCaptions(QTableWidget *grid, const QStringList &captions)
{
    if (auto *owner = qobject_cast<ui::OwnerDrawnGrid *>(grid)) {
        QList<ui::GridColumn> columns = owner->columns();
        while (columns.size() < captions.size())
            columns << ui::GridColumn{};
        for (int c = 0; c < captions.size(); ++c)
            columns[c].caption = captions.at(c);
        owner->setColumns(columns);
        return;
    }
    grid->setColumnCount(qMax(grid->columnCount(), int(captions.size())));
    grid->setHorizontalHeaderLabels(captions);
}

} // namespace gridcolumns
