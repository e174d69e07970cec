#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTableWidget>

// A user's hands on the window, for the runs that drive the program by themselves.
namespace hands {

// Presses a button from the event loop rather than from the caller's tick: a box the press opens runs
// its own loop, and the caller's timer must keep ticking inside it.
inline void pressLater(QAbstractButton *button)
{
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// A user's click on a row: press and release on its first visible cell, from the event loop.
inline void clickRow(QTableWidget *grid, int row)
{
    int column = 0;
    while (column < grid->columnCount() - 1 && grid->isColumnHidden(column))
        ++column;
    grid->scrollTo(grid->model()->index(row, column));
    const QPoint at = grid->visualRect(grid->model()->index(row, column)).center();
    grid->setFocus(Qt::MouseFocusReason);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            grid->viewport(),
            new QMouseEvent(type, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
}

} // namespace hands
