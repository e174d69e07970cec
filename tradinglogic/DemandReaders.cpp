/*
 * Builds the sale tab's requests and parses their replies: the paged list of demands and the
 * detail of one demand. saleDemandsRequest takes section, session and page size from TradingState
 * and the rest from SaleListQuery; saleDemandsPageOf maps a TradingServer reply to an outcome and
 * rows, the two refusal codes it recognises being those saleDemandsHandledCodes returns.
 * demandDetailOf flat-parses the detail, gathers the numbered goods through goodsOf and fills the
 * payment terms on top of resetPayConditionData. The anonymous-namespace helpers turn single rows
 * and numbered fields into values.
 */
#include "DemandReaders.h"

#include "ProtocolCodes.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "TradingState.h"

#include <algorithm>

using protocol::RequestWriter;
using protocol::ResponseRow;
using protocol::ResponseText;

namespace readers {

namespace {

// Request names of the search fields; the tax class travels as SORT.
const char *const SearchNames[SaleListQuery::SearchFields] = {"NUM_LOT",   "NAME_GOOD", "MARKA",   "SORT",
                                                              "LOT_VALUE", "PRICE",     "LOCATION"};

// Besides the protocol separators, carriage returns and line feeds are removed; a text left empty
// after this is not sent at all.
QString searchText(QString text)
{
    // A typed "#" or DEL would end the request early or smuggle in fields of its own.
    text = protocol::withoutSeparators(text);
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

QString clockText(const ResponseRow &item)
{
    const QString time = item.timeText(QLatin1String("TIME_LIFE"));
    const qint64 buyCount = item.integer(QLatin1String("BUY_COUNT"), 0);
    // With no time, or no bids, the time text is returned as it is; BUY_COUNT 3 with time T gives
    // "3/T".
    if (time.isEmpty() || buyCount <= 0)
        return time;
    return QString::number(buyCount) + QLatin1Char('/') + time;
}

SaleDemandRow saleRowOf(const ResponseRow &item)
{
    SaleDemandRow row;
    const qint64 id = item.integer(QLatin1String("ID_DEMAND"), -1);
    // A missing ID_DEMAND (fallback -1) or a negative one returns the default row: DemandId -1 and
    // empty fields.
    if (id < 0)
        return row;
    // A flag counts as set only when above 0; missing, zero or negative values all read as false.
    const auto mark = [&](const char *name) { return item.integer(QLatin1String(name), 0) > 0; };
    row.marks.DemandId = qint32(id);
    row.marks.SelfDemand = mark("SELF_DEMAND");
    row.marks.Buying = mark("BUYING");
    row.marks.BuySelf = mark("BUY_SELF");
    row.marks.AlterDemand = mark("ALTER_DEMAND");
    row.marks.Corrected = mark("PR_CORRECT");
    row.numLot = item.text(QLatin1String("NUM_LOT"));
    row.nameGood = item.text(QLatin1String("NAME_GOOD"));
    row.marka = item.text(QLatin1String("MARKA"));
    row.tax = item.text(QLatin1String("TAX"));
    row.lotValue = item.text(QLatin1String("LOT_VALUE"));
    row.currency = item.text(QLatin1String("VALUTA"));
    row.price = item.fraction(QLatin1String("PRICE"), 0);
    // Only the location is trimmed; the other texts are kept as sent.
    row.location = item.text(QLatin1String("LOCATION")).trimmed();
    row.passable = item.text(QLatin1String("PASSABLE"));
    row.clock = clockText(item);
    return row;
}

QString numbered(const ResponseRow &fields, const char *base, int n)
{
    // Reads the numbered field base + n, as built by numberedName, as text.
    return fields.value(QStringView(protocol::numberedName(QLatin1String(base), n))).toString();
}

} // namespace

QString saleDemandsOperation(DemandFilterMode filter)
{
    // Only dfCorrected changes the operation; in the request it adds no flag of its own.
    return filter == dfCorrected ? QStringLiteral("GetCorrectedDemands") : QStringLiteral("GetSaleDemands");
}

QString saleDemandsRequest(const TradingState &state, const SaleListQuery &query)
{
    RequestWriter w;
    w.add(QLatin1String("ID_SECTION"), state.SectionId).add(QLatin1String("ID_SESSION"), state.SessionId);
    // Search fields go in SearchNames order, and only the non-empty ones are sent.
    for (int i = 0; i < SaleListQuery::SearchFields; ++i) {
        const QString text = searchText(query.search[i]);
        if (!text.isEmpty())
            w.add(QLatin1String(SearchNames[i]), text);
    }
    // Each filter adds at most one flag with value 1; dfAll and dfCorrected add none.
    switch (query.filter) {
    case dfAlterDemands:
        w.add(QLatin1String("ALL_ALTER_DEMANDS"), 1);
        break;
    case dfBuyDemands:
        w.add(QLatin1String("ALL_BUY_DEMANDS"), 1);
        break;
    case dfSelfSale:
        w.add(QLatin1String("SELF_DEMAND"), 1);
        break;
    case dfSelfBuy:
        w.add(QLatin1String("SELF_BUY_DEMAND"), 1);
        break;
    case dfAll:
    case dfCorrected:
        break;
    }
    // A negative certificate index is sent as 0; UPDATE is always 1, and the page size comes from
    // the state, not the query.
    return w.add(QLatin1String("CERTIFICATE"), std::max(0, query.certificate))
        .add(QLatin1String("UPDATE"), 1)
        .add(QLatin1String("CUR_DEMAND"), query.firstItem)
        .add(QLatin1String("COUNT_DEMANDS"), state.PageSize)
        .endRow();
}

QList<qint32> saleDemandsHandledCodes()
{
    // The same two codes that saleDemandsPageOf turns into NoData and Unchanged.
    return {protocol::reply::NoData, protocol::reply::Unchanged};
}

SaleDemandsPage saleDemandsPageOf(const TradingServer::Reply &reply)
{
    SaleDemandsPage page;
    // A reply that was never called, and any failing code other than these two, leaves the outcome
    // NotRead.
    if (!reply.called)
        return page;
    if (!reply.ok) {
        if (reply.ErrCode == protocol::reply::NoData)
            page.outcome = SaleDemandsPage::NoData;
        else if (reply.ErrCode == protocol::reply::Unchanged)
            page.outcome = SaleDemandsPage::Unchanged;
        return page;
    }
    // The counts are copied before the FindCount check, so an Empty page still carries AllCount.
    page.allCount = reply.AllCount;
    page.findCount = reply.FindCount;
    if (reply.FindCount <= 0) {
        page.outcome = SaleDemandsPage::Empty;
        return page;
    }
    page.outcome = SaleDemandsPage::Rows;
    const ResponseText rows = reply.rows();
    // The row store is fixed; a server sending more than a page can hold is cut to it.
    const int count = std::min<int>(reply.FindCount, DemandRowEntries - 1);
    page.rows.reserve(count);
    for (int i = 0; i < count; ++i)
        page.rows << saleRowOf(rows.row(i));
    return page;
}

DemandGoods goodsOf(const ResponseRow &fields)
{
    DemandGoods goods;
    // Rate and currency are read once for the whole lot, not per good.
    goods.vatRate = fields.text(QLatin1String("ACT"));
    goods.currency = fields.text(QLatin1String("VALUTA"));
    for (int n = 1;; ++n) {
        GoodsItem item;
        item.name = numbered(fields, "NAME_GOOD", n);
        if (item.name.isEmpty())
            break;
        item.diameter = numbered(fields, "DIAMETER", n);
        item.wood = numbered(fields, "WOOD", n);
        item.volume = numbered(fields, "LOT_VALUE", n);
        item.startPrice = numbered(fields, "START_PRICE", n);
        item.curPrice = numbered(fields, "CUR_PRICE", n);
        // An ID_GOODn that is no number gives code -1.
        item.code = int(protocol::parseInteger(numbered(fields, "ID_GOOD", n), -1));
        goods.items << item;
    }
    return goods;
}

protocol::TPayConditionData resetPayConditionData()
{
    protocol::TPayConditionData data;
    // Every other field keeps the record's own defaults.
    data.PrepaymentPeriod = 45;
    return data;
}

QString demandDetailRequest(const TradingState &state, int demandId)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), state.SectionId)
        .add(QLatin1String("ID_SESSION"), state.SessionId)
        .add(QLatin1String("ID_DEMAND"), demandId)
        .endRow();
}

DemandDetail demandDetailOf(const QString &response)
{
    const ResponseText answer = ResponseText::flat(response);
    const ResponseRow d = answer.fields();
    const auto text = [&d](const char *name) { return d.text(QLatin1String(name)); };
    const auto integer = [&d](const char *name, int fallback) {
        return int(d.integer(QLatin1String(name), fallback));
    };
    DemandDetail detail;
    detail.numLot = text("NUM_LOT");
    detail.nameGood = text("NAME_GOOD");
    detail.lotValue = text("LOT_VALUE");
    detail.goodLotValue = text("GOOD_LOT_VALUE");
    detail.tax = text("TAX");
    detail.marka = text("MARKA");
    detail.sizeGood = text("SIZE_GOOD");
    detail.nameHack = text("NAME_HACK");
    detail.location = text("LOCATION");
    detail.deliveryCondition = text("DELIVERY_CONDITION");
    detail.deliveryPeriod = text("DELIVERY_PERIOD");
    detail.payCondition = text("USL_OPL");
    detail.addInformation = text("ADD_INFORMATION");
    // Empty pieces are dropped and each code trimmed: "1, 2,,3" gives "1", "2" and "3".
    for (const QString &code : text("TERM_ID").split(QLatin1Char(','), Qt::SkipEmptyParts))
        detail.termIds << code.trimmed();
    // Integer fields fall back to -1 here, while the payment amounts below fall back to 0.
    detail.statTerm = integer("STAT_TERM", -1);
    detail.deliveryMethod = integer("DELIVERY_METHOD", -1);
    detail.deliveryDateBegin = d.date(QLatin1String("DELIVERY_DATE_BEGIN"));
    detail.deliveryDateEnd = d.date(QLatin1String("DELIVERY_DATE_END"));
    detail.nameClient = text("NAME_CLIENT");
    detail.idClient = text("ID_CLIENT");
    detail.branchBuyer = integer("ID_FIRM_BRANCH_BUYER", -1);
    detail.branchSaler = integer("ID_FIRM_BRANCH_SALER", -1);
    detail.financeId = text("ID_FINANCE");
    detail.goods = goodsOf(d);

    protocol::TPayConditionData &pay = detail.payment;
    // Starts from the reset record, so the 45-day prepayment period stays, since no field read
    // here overwrites it.
    pay = resetPayConditionData();
    // DeliveryValue is always -1 in a detail read.
    pay.DeliveryValue = -1;
    pay.Prepayment = integer("PREPAYMENT_CUR", 0);
    pay.PrepaymentMoment = integer("PREPAYMENT_MOMENT_CUR", 0);
    pay.PrepaymentDays = integer("PREPAYMENT_DAY_CUR", -1);
    pay.Delay1 = integer("DEFERRED_1_CUR", 0);
    pay.Delay1Period = integer("DEFERRED_TERM_1_CUR", 0);
    pay.Delay2 = integer("DEFERRED_2_CUR", 0);
    pay.Delay2Period = integer("DEFERRED_TERM_2_CUR", 0);
    pay.DelayMoment = integer("DEFERRED_MOMENT_CUR", 0);
    pay.DelayDays = integer("DEFERRED_DAY_CUR", -1);
    // The pay condition text is the same USL_OPL already in payCondition.
    pay.PayCondition = detail.payCondition;
    return detail;
}

} // namespace readers
