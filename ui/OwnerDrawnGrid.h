#pragma once

#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <functional>

// The one owner-drawn string grid of the program. Every list of the main window is a
// configuration of it: columns (caption, alignment, width rule, header wrapping), colours,
// per-row colours and icons from callbacks, and row growth to fit wrapped text.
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

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    OwnerDrawnGrid *m_grid;
};

class GridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit GridDelegate(OwnerDrawnGrid *grid);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    OwnerDrawnGrid *m_grid;
};

class OwnerDrawnGrid : public QTableWidget
{
    Q_OBJECT
public:
    // row is the 0-based row of the table (the header is not a row here).
    using RowColourProvider = std::function<RowColours(int row, bool selected)>;
    using IconProvider = std::function<QIcon(int row, bool selected)>;

    explicit OwnerDrawnGrid(QWidget *parent = nullptr);

    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return m_columns; }
    const GridColumn &column(int c) const { return m_columns.at(c); }

    void setGridStyle(const GridStyle &style);
    const GridStyle &gridStyle() const { return m_style; }
    void setRowColourProvider(RowColourProvider provider) { m_rowColours = std::move(provider); }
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

signals:
    // After the column widths were recomputed (a resize): panels place their controls by them.
    void columnsLaidOut();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<GridColumn> m_columns;
    GridStyle m_style;
    RowColourProvider m_rowColours;
    IconProvider m_icons;
    GridHeader *m_header;
    bool m_rowsGrow = false;
    bool m_inResize = false;
};

} // namespace ui
