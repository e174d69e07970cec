/*
 * Builds the deal tab's server requests and turns their replies into the plain structs the tab
 * shows: the units list, a page of deals with its totals, and the content of one deal. Three reads
 * pair a request function, which chains named fields through RequestWriter, with an "Of" function
 * that parses the reply as rows or as one flat field set through ResponseText; the deletion has a
 * request only. Amounts go through amountText and the VAT helpers so the cells and the totals
 * share one rounding. No state is kept between calls.
 */
#include "DealReaders.h"

#include "RequestText.h"
#include "ResponseText.h"
#include "UMisc.h"

#include <cmath>
#include <limits>

using protocol::RequestWriter;
using protocol::ResponseRow;
using protocol::ResponseText;

namespace readers {

QString dealUnitsRequest(int sessionId, int filterCode)
{
    // Closed with endWithSeparator, unlike the other requests here, which end with endRow.
    return RequestWriter()
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("SELF_DEAL"), filterCode)
        .endWithSeparator();
}

QList<referencelists::DealUnit> dealUnitsOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    QList<referencelists::DealUnit> units;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow row = rows.row(i);
        // A row without CODE gets unit code 0.
        units.append({row.text(QLatin1String("NAME_SH")), int(row.integer(QLatin1String("CODE"), 0))});
    }
    return units;
}

QString orderField(int orderCode)
{
    // Index i holds the field of sort code i + 1, so code 1 is NUM_LOT and code 10 gives
    // fields[9], PRICE_DEAL.
    static const char *const fields[] = {"NUM_LOT", "REG_NUM",  "NAME_GOOD", "WOOD",       "DIAMETER", "SIZE",
                                         "SORT",    "LOCATION", "LOT_VALUE", "PRICE_DEAL", "NUM_DEAL"};
    // Codes outside 1..11, including 0 and negatives, sort by lot like code 1.
    if (orderCode < 1 || orderCode > int(std::size(fields)))
        return QStringLiteral("NUM_LOT");
    return QLatin1String(fields[orderCode - 1]);
}

QString dealsRequest(const DealsQuery &q)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), q.sectionId)
        .add(QLatin1String("SELF_DEAL"), q.filterCode)
        .add(QLatin1String("ID_SESSION"), q.sessionId)
        .add(QLatin1String("ORDER"), orderField(q.orderCode))
        .add(QLatin1String("CODE_ED_IZM"), q.unitCode)
        .add(QLatin1String("CUR_DEAL"), q.firstRow)
        .add(QLatin1String("CODE_VAL_OUT"), q.currencyCode)
        .add(QLatin1String("COUNT_DEALS"), q.pageSize)
        .endRow();
}

DealsPage dealsPageOf(const QString &response, int allCount, int findCount, const QString &currency)
{
    const ResponseText rows = ResponseText::rows(response);
    DealsPage page;
    page.allCount = allCount;
    // Deal rows are clamped to the rows present and to zero for a negative count; findCount 30
    // with 31 rows reads 30 deals and leaves the last row for the totals.
    const int count = qMax(0, qMin(findCount, rows.rowCount()));
    for (int i = 0; i < count; ++i) {
        const ResponseRow row = rows.row(i);
        DealListRow deal;
        deal.dealId = int(row.integer(QLatin1String("ID_DEAL"), 0));
        deal.selfDeal = int(row.integer(QLatin1String("SELF_DEAL"), 0));
        // Each row's sum is formatted in that row's own VALUTA, while the totals use the currency
        // passed in.
        const QString valuta = row.text(QLatin1String("VALUTA"));
        deal.cells = QStringList{row.text(QLatin1String("NUM_LOT")),
                                 row.text(QLatin1String("REG_NUMBER")),
                                 row.text(QLatin1String("NAME_GOOD")),
                                 row.text(QLatin1String("MARKA")),
                                 row.text(QLatin1String("TAX")),
                                 row.text(QLatin1String("LOCATION")),
                                 row.text(QLatin1String("LOT_VALUE")),
                                 row.text(QLatin1String("PASSABLE")),
                                 amountText(valuta, row.fraction(QLatin1String("SUM_DEAL")))};
        page.rows.append(deal);
    }
    // With no rows the "0" defaults of DealsPage stay as the totals.
    if (rows.rowCount() > 0) {
        const ResponseRow totals = rows.row(rows.rowCount() - 1);
        page.sumText = amountText(currency, totals.fraction(QLatin1String("SUM_DEALS")));
        // The volume is rounded to four decimals before formatting: 12.345678 becomes 12.3457.
        page.volumeText = volumeText(std::round(totals.fraction(QLatin1String("VOL_DEALS")) * 1e4) / 1e4);
    }
    return page;
}

QString dealContentRequest(int sectionId, int sessionId, int dealId)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_DEAL"), dealId)
        .endRow();
}

DealContent dealContentOf(const QString &response, bool withParties)
{
    const ResponseText flat = ResponseText::flat(response);
    const ResponseRow f = flat.fields();
    DealContent d;
    d.regNumber = f.text(QLatin1String("REG_NUMBER"));
    d.numLot = f.text(QLatin1String("NUM_LOT"));
    d.nameGood = f.text(QLatin1String("NAME_GOOD"));
    d.lotValue = f.text(QLatin1String("LOT_VALUE"));
    d.marka = f.text(QLatin1String("MARKA"));
    d.tax = f.text(QLatin1String("TAX"));
    d.square = f.text(QLatin1String("SIZE_GOOD"));
    d.act = f.text(QLatin1String("ACT"));
    d.valuta = f.text(QLatin1String("VALUTA"));
    d.finance = f.text(QLatin1String("NAME_FINANCE"));
    d.location = f.text(QLatin1String("LOCATION"));
    d.deliveryCondition = f.text(QLatin1String("DELIVERY_CONDITION"));
    d.deliveryPeriod = f.text(QLatin1String("DELIVERY_PERIOD"));
    d.payCondition = f.text(QLatin1String("USL_OPL"));
    d.addInformation = f.text(QLatin1String("ADD_INFORMATION"));
    d.withParties = withParties;
    // Without the right to see the parties, both names stay empty.
    if (withParties) {
        d.nameSaler = f.text(QLatin1String("NAME_SALER"));
        d.nameBuyer = f.text(QLatin1String("NAME_BUYER"));
    }

    // The NaN fallback tells a rate that fails to parse from a zero rate, so an ACT of "0" still
    // counts as rated.
    const bool rated = !std::isnan(protocol::parseFraction(d.act, std::numeric_limits<double>::quiet_NaN()));
    double sum = 0;
    double vat = 0;
    double cost = 0;
    // Goods are read as NAME_GOOD1, NAME_GOOD2 and so on, and the list ends at the first empty
    // name, so a gap drops every later good.
    for (int n = 1;; ++n) {
        auto field = [&f, n](const char *base) {
            const QString name = protocol::numberedName(QLatin1String(base), n);
            return f.value(QStringView(name)).toString();
        };
        const QString name = field("NAME_GOOD");
        if (name.isEmpty())
            break;
        DealGoodRow g;
        g.number = QString::number(n);
        const QString diameter = field("DIAMETER");
        // A diameter shorter than two characters is left off: "Pine" with "24" becomes "Pine 24",
        // with "5" stays "Pine".
        g.name = diameter.size() >= 2 ? name + QLatin1Char(' ') + diameter : name;
        g.wood = field("WOOD");
        g.volume = field("LOT_VALUE");
        const QString start = field("START_PRICE");
        const QString current = field("CUR_PRICE");
        g.startPrice = amountText(d.valuta, protocol::parseFraction(start));
        g.curPrice = amountText(d.valuta, protocol::parseFraction(current));
        // VAT and cost with VAT both come from the current price text, the volume and the rate.
        g.vat = VatAmountText(current, g.volume, d.act, d.valuta);
        g.cost = CostWithVatText(current, g.volume, d.act, d.valuta);
        // The totals add up the cells as shown: the deal's sum is of the prices the grid shows.
        sum += RoundToCurrency(d.valuta, protocol::parseDisplayedNumber(g.curPrice) *
                                             protocol::parseFraction(g.volume));
        // VAT and cost totals re-read the shown cells, so each total is the sum of what the grid
        // shows even where rounding each row differs from rounding the total.
        vat += protocol::parseDisplayedNumber(g.vat);
        cost += protocol::parseDisplayedNumber(g.cost);
        d.goods.append(g);
    }
    // With no goods all three totals are the formatted zero.
    d.sumDeal = amountText(d.valuta, sum);
    // The VAT sum is still added up for an unrated deal but shown as "-".
    d.sumAct = rated ? amountText(d.valuta, vat) : QStringLiteral("-");
    d.cost = amountText(d.valuta, cost);
    return d;
}

// startCurSign is sent as given, without a range check.
QString delDealRequest(int sectionId, int sessionId, int dealId, int startCurSign)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_DEAL"), dealId)
        .add(QLatin1String("START_CUR_SIGN"), startCurSign)
        .endRow();
}

} // namespace readers
