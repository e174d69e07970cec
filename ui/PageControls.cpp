/*
 * Turns Page Up or Page Down at a grid's first or last row into page turns, and keeps a paged
 * list's range caption and its "<<"/">>" buttons in step with the list's first item number.
 * forward and back move the caller's `first` through the reference, then rewrite the caption and
 * set the buttons through showButtons; keepFirst does the same without moving.
 */
#include "PageControls.h"

#include "Paging.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>

namespace paging = protocol::paging;

namespace ui {

PageKey pageKeyAtEdge(const QTableWidget *grid, const QEvent *event)
{
    // Only key presses can turn a page; any other event yields None.
    if (event->type() != QEvent::KeyPress)
        return PageKey::None;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    const int row = grid->currentRow();
    // Page Down turns only from the last row, e.g. row 4 of 5 rows.
    if (key == Qt::Key_PageDown && row == grid->rowCount() - 1)
        return PageKey::Next;
    // Row -1, with no current row, counts as the first row, so Page Up still turns back.
    if (key == Qt::Key_PageUp && row <= 0)
        return PageKey::Previous;
    return PageKey::None;
}

bool turnPageAtEdge(const QTableWidget *grid, const QEvent *event, const std::function<void()> &next,
                    const std::function<void()> &previous)
{
    switch (pageKeyAtEdge(grid, event)) {
    case PageKey::Next:
        next();
        return true;
    case PageKey::Previous:
        previous();
        return true;
    case PageKey::None:
        break;
    }
    return false;
}

bool PageControls::forward(int &first, int pageSize, int total) const
{
    if (!paging::canGoNext(first, pageSize, total))
        return false;
    // The next first item is parsed from the caption, so the caption must still show the current
    // page here; it is rewritten only after this.
    first = paging::nextFirst(range->text());
    range->setText(paging::rangeCaption(first, pageSize, total));
    showButtons(first, pageSize, total);
    return true;
}

void PageControls::back(int &first, int pageSize, int total) const
{
    first = paging::previousFirst(first, pageSize);
    range->setText(paging::rangeCaption(first, pageSize, total));
    showButtons(first, pageSize, total);
}

void PageControls::showButtons(int first, int pageSize, int total) const
{
    previous->setVisible(paging::previousVisible(first));
    next->setVisible(paging::nextVisible(first, pageSize, total));
}

void PageControls::keepFirst(int first, int pageSize, int total) const
{
    if (total <= 0) {
        // Nothing read yet, or nothing there: the list is on its first page.
        range->setText(paging::initialCaption(pageSize));
        previous->hide();
        next->show();
        return;
    }
    range->setText(paging::rangeCaption(first, pageSize, total));
    showButtons(first, pageSize, total);
}

} // namespace ui
