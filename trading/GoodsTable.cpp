/*
 * Configures goods grids, fills them from a demand's goods and reads their numbers back.
 * setUpGoodsTable sets columns, colours, a delegate that draws and sizes cells, and row growth.
 * FillGoodsTable then writes one row per good, with VAT amount and cost only on eight-column
 * grids. GoodsColumnSum, goodsCount and stepGoodsPrices work from the displayed texts rather than
 * the source data, so what the grid shows is what gets summed and stepped. A good's code travels
 * on its number cell under GoodCodeRole.
 */
#include "GoodsTable.h"

#include "DemandReaders.h"
#include "GridColumns.h"
#include "OwnerDrawnGrid.h"
#include "ResponseText.h"
#include "UMisc.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

constexpr int GoodCodeRole = Qt::UserRole + 1;
const QColor GoodsGridColour(176, 176, 176);
const QColor GoodsHeaderColour(105, 105, 105);
const QColor GoodsFontColour(54, 54, 54);
const QColor GoodsHeaderFontColour(249, 216, 115);

// Must match the wrapText columns set in setUpGoodsTable so the delegate's drawing and sizing
// agree with the grid.
bool wraps(int column)
{
    return column == gcName || column == gcWood;
}

int textFlags(int column)
{
    return wraps(column) ? int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap)
                         : int(Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine);
}

// Names and species wrap and centre vertically; the numbers stay on one line at the top.
class GoodsDelegate : public QStyledItemDelegate
{
public:
    explicit GoodsDelegate(ui::OwnerDrawnGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Colours come from the grid per row and selection state, so every cell of a selected row
        // looks the same.
        const bool selected = m_grid->isRowSelected(index.row());
        const ui::RowColours colours = m_grid->rowColours(index.row(), selected);
        painter->save();
        painter->fillRect(option.rect, colours.background);
        painter->setFont(cellFont(option));
        painter->setPen(colours.text);
        painter->drawText(option.rect.adjusted(2, 1, -2, -1), textFlags(index.column()),
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width = m_grid->columnWidth(index.column());
        // Measures the text in the column width with an unbounded height, always word-wrapped. A
        // row is never lower than the default, and taller text gets 3 px extra: base 18 with
        // needed 34 gives 37, while needed 15 gives 18.
        const QRect cell(0, 0, std::max(1, width - 2), 100000);
        const int needed = QFontMetrics(cellFont(option))
                               .boundingRect(cell, textFlags(index.column()) | Qt::TextWordWrap,
                                             index.data(Qt::DisplayRole).toString())
                               .height();
        const int base = m_grid->defaultRowHeight();
        return QSize(width, needed > base ? needed + 3 : base);
    }

private:
    QFont cellFont(const QStyleOptionViewItem &option) const
    {
        QFont font = option.font;
        font.setBold(m_grid->gridStyle().boldFont);
        return font;
    }

    ui::OwnerDrawnGrid *m_grid;
};

QString priceText(const QString &raw, const QString &currency)
{
    // An unparsable raw price shows as an amount of 0.
    return amountText(currency, protocol::parseFraction(raw, 0));
}

} // namespace

void setUpGoodsTable(ui::OwnerDrawnGrid *grid, GoodsLayout layout)
{
    using ui::GridColumn;
    const bool six = layout == GoodsLayout::Self3;
    const QStringList captions = gridcolumns::goodsCaptions(six ? 6 : 8);
    QList<GridColumn> columns;
    if (six) {
        columns = {GridColumn::of(captions[0], Qt::AlignHCenter, 4),
                   GridColumn::of(captions[1], Qt::AlignLeft, 40),
                   GridColumn::of(captions[2], Qt::AlignLeft, 14),
                   GridColumn::of(captions[3], Qt::AlignHCenter, 14),
                   GridColumn::of(captions[4], Qt::AlignHCenter, 14),
                   GridColumn::of(captions[5], Qt::AlignHCenter).fill(6)};
    } else {
        columns = {GridColumn::of(captions[0], Qt::AlignHCenter, 4),
                   GridColumn::of(captions[1], Qt::AlignLeft).fill(layout == GoodsLayout::Per3 ? 12 : 10),
                   GridColumn::of(captions[2], Qt::AlignLeft, 14),
                   GridColumn::of(captions[3], Qt::AlignHCenter, 10),
                   GridColumn::of(captions[4], Qt::AlignHCenter, 11),
                   GridColumn::of(captions[5], Qt::AlignHCenter, 11),
                   GridColumn::of(captions[6], Qt::AlignHCenter, 10),
                   GridColumn::of(captions[7], Qt::AlignHCenter, 10)};
    }
    // Captions already set by the main window win over the defaults.
    for (int c = 0; c < columns.size() && c < grid->columns().size(); ++c) {
        if (!grid->column(c).caption.isEmpty())
            columns[c].caption = grid->column(c).caption;
    }
    for (int c = 1; c < columns.size(); ++c)
        columns[c].wrapHeader = true;
    columns[gcName].wrapText = true;
    columns[gcWood].wrapText = true;

    ui::GridStyle style;
    style.background = GoodsGridColour;
    style.lines = GoodsGridColour;
    style.headerBackground = GoodsHeaderColour;
    style.headerText = GoodsHeaderFontColour;
    style.text = GoodsFontColour;
    grid->setGridStyle(style);
    grid->setItemDelegate(new GoodsDelegate(grid));
    grid->setRowsGrow(true);
    grid->setColumns(columns);
    // An empty grid gets its one blank row, as FillGoodsTable leaves without goods.
    if (grid->rowCount() == 0)
        grid->clearRows(1);
}

void FillGoodsTable(ui::OwnerDrawnGrid *grid, const readers::DemandGoods &goods, bool withCodes)
{
    // Six-column grids have no VAT-amount or cost columns, so those cells are written only when
    // eight exist.
    const bool eight = grid->columnCount() >= 8;
    const QString &rate = goods.vatRate;
    const QString &currency = goods.currency;
    // Repaints stay off while cells are written and row heights refit, then resume once.
    grid->setUpdatesEnabled(false);
    grid->clearContents();
    // No goods still leave one blank row, which goodsCount then counts as 0.
    grid->setRowCount(std::max(1, int(goods.items.size())));
    for (int row = 0; row < goods.items.size(); ++row) {
        const readers::GoodsItem &good = goods.items.at(row);
        grid->setCellText(row, gcNumber, QString::number(row + 1));
        if (withCodes)
            grid->item(row, gcNumber)->setData(GoodCodeRole, good.code);
        // A diameter is appended only when it has at least two characters: name "A" with diameter
        // "24" shows "A 24", with "5" just "A".
        grid->setCellText(row, gcName,
                          good.diameter.size() >= 2 ? good.name + QLatin1Char(' ') + good.diameter
                                                    : good.name);
        grid->setCellText(row, gcWood, good.wood);
        grid->setCellText(row, gcVolume, good.volume);
        grid->setCellText(row, gcStartPrice, priceText(good.startPrice, currency));
        grid->setCellText(row, gcCurPrice, priceText(good.curPrice, currency));
        if (eight) {
            grid->setCellText(row, gcVatAmount, VatAmountText(good.curPrice, good.volume, rate, currency));
            grid->setCellText(row, gcCostWithVat,
                              CostWithVatText(good.curPrice, good.volume, rate, currency));
        }
    }
    // Fitted after every text is in place, since row heights come from the delegate's sizeHint of
    // each cell.
    grid->fitRowHeights();
    grid->setUpdatesEnabled(true);
}

double GoodsColumnSum(const ui::OwnerDrawnGrid *grid, int column, const QString &currency)
{
    double sum = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        const double cell = protocol::parseDisplayedNumber(grid->cellText(row, column), 0);
        // Price columns hold unit prices, so each row adds price times volume rounded to the
        // currency: 10.5 at volume 3 adds 31.5. Other columns add their cells as shown, and blank
        // rows parse as 0.
        if (column == gcStartPrice || column == gcCurPrice) {
            const double volume = protocol::parseDisplayedNumber(grid->cellText(row, gcVolume), 0);
            sum += RoundToCurrency(currency, cell * volume);
        } else {
            sum += cell;
        }
    }
    return sum;
}

QString goodsSumText(const ui::OwnerDrawnGrid *grid, int column, const QString &currency)
{
    return amountText(currency, GoodsColumnSum(grid, column, currency));
}

int goodsCount(const ui::OwnerDrawnGrid *grid)
{
    int count = 0;
    // Counting stops at the first empty name, so rows after a blank one are not counted.
    while (count < grid->rowCount() && !grid->cellText(count, gcName).isEmpty())
        ++count;
    return count;
}

int goodCode(const ui::OwnerDrawnGrid *grid, int good)
{
    // good is 1-based. 0 or a number past the last row finds no item and gives -1, as does an item
    // without a stored code.
    const QTableWidgetItem *item = grid->item(good - 1, gcNumber);
    if (!item)
        return -1;
    const QVariant code = item->data(GoodCodeRole);
    return code.isValid() ? code.toInt() : -1;
}

double screenNumber(const QString &text, double fallback)
{
    QString clean = text;
    // For example, "1 234,50" becomes "1234.50" and reads as 1234.5.
    clean.replace(QLatin1Char(','), QLatin1Char('.'));
    clean.remove(QLatin1Char(' '));
    clean.remove(QChar(0xA0));
    return protocol::parseFraction(clean, fallback);
}

bool stepGoodsPrices(ui::OwnerDrawnGrid *grid, const QString &currency, const QString &rate,
                     double stepPercent, bool up)
{
    const int goods = goodsCount(grid);
    for (int r = 0; r < goods; ++r) {
        const double start = screenNumber(grid->cellText(r, gcStartPrice));
        const double current = screenNumber(grid->cellText(r, gcCurPrice));
        // For example, 5 % of a start price of 1000 is 50. A step that rounds below one currency
        // unit is raised to that unit, so a price always moves.
        const double step =
            std::max(RoundToCurrency(currency, stepPercent * start / 100), CurrencyUnit(currency));
        const double next = up ? current + step : current - step;
        if (next <= 0)
            return false;
        // VAT amount and cost are derived from the formatted price text, so they match the price
        // shown rather than the unrounded sum.
        const QString price = amountText(currency, next);
        const QString volume = grid->cellText(r, gcVolume);
        grid->setCellText(r, gcCurPrice, price);
        grid->setCellText(r, gcVatAmount, VatAmountText(price, volume, rate, currency));
        grid->setCellText(r, gcCostWithVat, CostWithVatText(price, volume, rate, currency));
    }
    return true;
}
