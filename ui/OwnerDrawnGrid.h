#pragma once

#include "TableExport.h"

#include <QColor>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <functional>

class QAction;
class QTimer;

// The one owner-drawn string grid of the program. Every list of the main window is a
// configuration of it: columns (caption, alignment, width rule, header wrapping), colours,
// per-row colours and icons from callbacks, and row growth to fit wrapped text. Every grid also
// copies its selection, exports its rows to CSV and XLSX, and remembers the widths and order the
// user gave its columns (under its object name, in the per-user settings).
namespace ui {

struct GridColumn
{
    QString caption;
    Qt::Alignment alignment = Qt::AlignLeft;
    // Width in percent of the grid's outer width, rounded; 0 with fillRest false keeps the width.
    double widthPercent = 0;
    // The width is at least the text width of this sample plus 4 pixels ("234" for a lot number).
    QString minWidthSample;
    // Takes the client width minus the other columns minus fillMargin.
    bool fillRest = false;
    int fillMargin = 12;
    // The header caption wraps at word boundaries and is centred vertically.
    bool wrapHeader = false;
    // Data text wraps at word boundaries; rows grow to fit when the grid's rowsGrow is set.
    bool wrapText = false;
    // The cell shows the icon of the row (iconProvider) centred, and no text.
    bool iconColumn = false;
    // Caption colour of this column's header; invalid: the grid's header colour.
    QColor headerTextColour;

    // Builders: GridColumn::of("Лот", Qt::AlignRight, 3).atLeast("234").
    static GridColumn of(const QString &caption, Qt::Alignment alignment, double widthPercent = 0)
    {
        GridColumn c;
        c.caption = caption;
        c.alignment = alignment;
        c.widthPercent = widthPercent;
        return c;
    }
    GridColumn &atLeast(const QString &sample)
    {
        minWidthSample = sample;
        return *this;
    }
    GridColumn &fill(int margin = 12)
    {
        fillRest = true;
        fillMargin = margin;
        return *this;
    }
    GridColumn &wrappedHeader()
    {
        wrapHeader = true;
        return *this;
    }
    GridColumn &wrappedText()
    {
        wrapText = true;
        return *this;
    }
    GridColumn &icon()
    {
        iconColumn = true;
        return *this;
    }
};

// Colours of one row; an invalid colour leaves the grid's normal colour.
struct RowColours
{
    QColor text;
    QColor background;
};

struct GridStyle
{
    QColor text = QColor(54, 54, 54);
    QColor background = QColor(212, 212, 212);
    QColor lines = QColor(212, 212, 212);
    QColor headerBackground = QColor(0x69, 0x69, 0x69);
    QColor headerText = QColor(0xF9, 0xD8, 0x73);
    QColor selectedBackground = QColor(0, 120, 215);
    QColor selectedText = QColor(255, 255, 255);
    bool boldFont = true;
};

class OwnerDrawnGrid;

// Draws the header of an owner-drawn grid: dark background, light text, wrapped captions.
class GridHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit GridHeader(OwnerDrawnGrid *grid);

    // Height the header needs so that every caption fits (wrapped ones included).
    int neededHeight() const;
    // The user holds the mouse on the header: what changes now is the user's doing.
    bool userDragging() const { return m_userDragging; }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    OwnerDrawnGrid *m_grid;
    bool m_userDragging = false;
};

class GridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit GridDelegate(OwnerDrawnGrid *grid);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The text a one-line cell shows in its width: cut with "…" rather than clipped, so a
    // narrow cost column never reads as a smaller number.
    QString shownText(const QFont &font, const QModelIndex &index, int cellWidth) const;
    QFont cellFont(const QFont &base) const;
    // What QFontMetrics(font).elidedText(text, Qt::ElideRight, width) gives, remembered: every
    // paint asks it of every cell, and laying the text out to cut it costs as much as drawing it.
    QString elidedText(const QFont &font, const QString &text, int width) const;

private:
    OwnerDrawnGrid *m_grid;
    mutable QFont m_elidedFont;
    mutable QHash<QPair<QString, int>, QString> m_elided;
};

class OwnerDrawnGrid : public QTableWidget
{
    Q_OBJECT
public:
    // row is the 0-based row of the table (the header is not a row here).
    using RowColourProvider = std::function<RowColours(int row, bool selected)>;
    using IconProvider = std::function<QIcon(int row, bool selected)>;
    // A short mark drawn at the left of a cell of the badge column (empty: none).
    using RowBadgeProvider = std::function<QString(int row)>;

    explicit OwnerDrawnGrid(QWidget *parent = nullptr);

    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return m_columns; }
    const GridColumn &column(int c) const { return m_columns.at(c); }

    void setGridStyle(const GridStyle &style);
    const GridStyle &gridStyle() const { return m_style; }
    void setRowColourProvider(RowColourProvider provider) { m_rowColours = std::move(provider); }
    const RowColourProvider &rowColourProvider() const { return m_rowColours; }
    void setIconProvider(IconProvider provider) { m_icons = std::move(provider); }
    // Rows grow to fit their wrapped text instead of keeping the default height.
    void setRowsGrow(bool grow) { m_rowsGrow = grow; }
    bool rowsGrow() const { return m_rowsGrow; }

    // What a cell is drawn with: the callback's colours over the grid's normal ones.
    RowColours rowColours(int row, bool selected) const;
    QIcon rowIcon(int row, bool selected) const;
    bool isRowSelected(int row) const { return row >= 0 && row == currentRow(); }

    // Text of a cell, empty when the cell has no item.
    QString cellText(int row, int column) const;
    // Writes a cell, creating its item when needed.
    void setCellText(int row, int column, const QString &text);
    // Empties the grid to the given number of blank rows.
    void clearRows(int rows = 1);

    // Applies the width rules of the columns to the current grid width, then the header growth.
    void applyColumnWidths();
    // The header grows to its captions' needed height plus 1; it never shrinks below the default.
    void fitHeaderHeight();
    // Rows back to the default height, or grown to their wrapped text when rowsGrow is set.
    void fitRowHeights();
    int defaultRowHeight() const;

    void setRowBadge(int column, RowBadgeProvider provider);
    QString rowBadge(int row, int column) const;
    // Draws again the badge cells whose badge is not the one drawn last (after the rows changed).
    void refreshBadges();
    // Draws the row again: its colours or icon changed with no cell's text.
    void updateRow(int row);
    // What a cell shows at its column's present width.
    QString shownCellText(int row, int column) const;

    // The rows as shown: the columns in their shown order without icon or hidden columns, the
    // rows without hidden or blank ones.
    desk::Table shownTable() const;
    QList<QStringList> selectedRows() const;
    // The selected rows to the clipboard as tab-separated text (also Ctrl+C).
    void copySelection();
    // Writes the shown rows to a .csv or .xlsx file by its suffix; empty on success, else why not.
    QString exportTo(const QString &path) const;
    enum class ExportFormat { Csv, Xlsx };
    // Asks where to save, exports, and shows a failure in a box.
    void exportAs(ExportFormat format);
    // Name of the exported sheet and of the suggested file; the object name when unset.
    void setExportName(const QString &name) { m_exportName = name; }
    QString exportName() const;

    // Actions of the owner appended to the grid's context menu.
    void addContextAction(QAction *action);
    // The user may drag columns to another place (the default); off where controls are laid out
    // under the columns in their order.
    void setColumnsMovable(bool movable);
    // Widths the user set and the order of the columns, as kept under the object name.
    void restoreLayout();
    void resetLayout();
    int userWidth(int column) const { return m_userWidths.value(column, -1); }

signals:
    // After the column widths were recomputed (a resize): panels place their controls by them.
    void columnsLaidOut();
    void exported(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;

private:
    QList<int> exportedColumns() const;
    void onSectionResized(int column, int newSize);
    void saveLayout();

    QList<GridColumn> m_columns;
    GridStyle m_style;
    RowColourProvider m_rowColours;
    IconProvider m_icons;
    GridHeader *m_header;
    bool m_rowsGrow = false;
    bool m_inResize = false;
    bool m_applyingWidths = false;
    bool m_layoutRestored = false;
    int m_badgeColumn = -1;
    RowBadgeProvider m_badges;
    QStringList m_badgesShown; // by row, as refreshBadges last saw them
    QHash<int, int> m_userWidths;
    QList<QAction *> m_contextActions;
    QString m_exportName;
    QTimer *m_saveLayout;
};

} // namespace ui
