#pragma once

#include <QString>

namespace readers {
struct DemandGoods;
}
namespace ui {
class OwnerDrawnGrid;
}

// The goods of a demand: one grid configuration shared by the information, buy, correction,
// counter-demand and own-demand panels. Good n (1-based) is table row n - 1 of the grid.

enum GoodsColumn {
    gcNumber = 0,
    gcName = 1,
    gcWood = 2,
    gcVolume = 3,
    gcStartPrice = 4,
    gcCurPrice = 5,
    gcVatAmount = 6,
    gcCostWithVat = 7,
};

enum class GoodsLayout {
    Standard, // eight columns, the name column takes the rest minus 10
    Per3,     // eight columns, the rest minus 12 (sgPer3RootGoods)
    Self3,    // six columns, the last takes the rest minus 6 (sgSelf3RootGoods)
};

// Columns, widths, colours, drawing and row growth of a goods grid. Keeps the header captions
// the grid already has.
void setUpGoodsTable(ui::OwnerDrawnGrid *grid, GoodsLayout layout = GoodsLayout::Standard);

// Fills the grid with the goods of a demand (readers::goodsOf); with withCodes every row keeps its
// ID_GOODn (see goodCode). Without goods one blank row remains.
void FillGoodsTable(ui::OwnerDrawnGrid *grid, const readers::DemandGoods &goods, bool withCodes);

// Sum of a column over the goods rows, read back from the display texts: columns 4 and 5 sum
// RoundToCurrency(price x volume), every other column sums its plain cells.
double GoodsColumnSum(const ui::OwnerDrawnGrid *grid, int column, const QString &currency);

// A sum as the demand panels show it: rounded to four decimals, AmountFormat of the currency.
QString goodsSumText(const ui::OwnerDrawnGrid *grid, int column, const QString &currency);

// Number of goods shown (rows whose name cell is not empty).
int goodsCount(const ui::OwnerDrawnGrid *grid);
// ID_GOODn of good n as kept by FillGoodsTable with codes; -1 when none was kept.
int goodCode(const ui::OwnerDrawnGrid *grid, int good);

// One up or down step of every good of a goods grid (columns 4 and 5 read back from the screen,
// 5 to 7 rewritten). A step is stepPercent of the good's start price, at least one currency unit.
// Going down stops at the first good that would not stay above 0; goods already changed keep
// their new prices. Returns false when it stopped early.
bool stepGoodsPrices(ui::OwnerDrawnGrid *grid, const QString &currency, const QString &rate,
                     double stepPercent, bool up);

// A number read back from the screen: "," as ".", blanks removed.
double screenNumber(const QString &text, double fallback = 0);
