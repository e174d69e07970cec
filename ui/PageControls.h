#pragma once

#include <functional>

class QEvent;
class QLabel;
class QTableWidget;
class QWidget;

namespace ui {

// Page Down on a grid's last row turns to the next page, Page Up on its first row to the previous.
enum class PageKey { None, Next, Previous };
PageKey pageKeyAtEdge(const QTableWidget *grid, const QEvent *event);
// Turns the page for such a key; true when the event was one.
bool turnPageAtEdge(const QTableWidget *grid, const QEvent *event, const std::function<void()> &next,
                    const std::function<void()> &previous);

// The range caption and the "<<"/">>" buttons of a paged list; `first` is its first item number.
struct PageControls
{
    QLabel *range = nullptr;
    QWidget *previous = nullptr;
    QWidget *next = nullptr;

    // To the item after the caption's last one; false, and nothing changed, when no page is left.
    bool forward(int &first, int pageSize, int total) const;
    // One page back from `first`, the caption ending at the total at most.
    void back(int &first, int pageSize, int total) const;
    void showButtons(int first, int pageSize, int total) const;
    // Another list changed the shared page size: this one keeps its first item, and its caption
    // and buttons tell what its next load will show.
    void keepFirst(int first, int pageSize, int total) const;
};

} // namespace ui
