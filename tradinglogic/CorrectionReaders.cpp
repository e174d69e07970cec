/*
 * Writes the request rows and reads the answers behind a seller's demand corrections. demandDataOf
 * turns either a raw answer or an already read DemandDetail into the same TDemandData. That result
 * is the "before" that correctionRefusal compares with the panel's Correction, and
 * editDemandRequest writes the correction once no check refuses it. counterDemandsOf sorts a
 * server Reply into an outcome plus at most CounterQueueSize rows. editionOf reads one edition of
 * a demand into display texts ordered like EditionFields, so changedFields can compare two
 * editions index by index.
 */
#include "CorrectionReaders.h"

#include "ProtocolCodes.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "TradingState.h"
#include "UMisc.h"

#include <algorithm>

using protocol::RequestWriter;
using protocol::ResponseRow;
using protocol::ResponseText;

namespace readers {

namespace {

// Builds base followed by n, for example ("CUR_PRICE", 2) giving "CUR_PRICE2". The result is
// written into the caller's storage and returned as a Latin-1 view onto it, so the view is valid
// only while that storage lives and is not reassigned.
QLatin1String numberedName(const char *base, int n, QByteArray &storage)
{
    storage = QByteArray(base) + QByteArray::number(n);
    return QLatin1String(storage);
}

// The local buffer keeps the numbered name alive for the duration of the text lookup.
QString numberedText(const ResponseRow &fields, const char *base, int n)
{
    QByteArray name;
    return fields.text(numberedName(base, n, name));
}

} // namespace

// Asks for the user's own demands (SELF_DEMAND and UPDATE set to 1), starting at item
// selfCurDemand, with at most state.PageSize items.
QString ownDemandsRequest(const TradingState &state, int selfCurDemand)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), state.SectionId)
        .add(QLatin1String("ID_SESSION"), state.SessionId)
        .add(QLatin1String("SELF_DEMAND"), 1)
        .add(QLatin1String("UPDATE"), 1)
        .add(QLatin1String("CUR_DEMAND"), selfCurDemand)
        .add(QLatin1String("COUNT_DEMANDS"), state.PageSize)
        .endRow();
}

// Compares field by field, including the per-good Values and Prices lists by length and order.
// Doubles are compared exactly, so any difference in a parsed number counts as a change.
bool operator==(const TDemandData &a, const TDemandData &b)
{
    return a.NumLot == b.NumLot && a.LotValue == b.LotValue && a.DeliveryCondition == b.DeliveryCondition &&
           a.DeliveryPeriod == b.DeliveryPeriod && a.DeliveryMethod == b.DeliveryMethod &&
           a.DeliveryDateFrom == b.DeliveryDateFrom && a.DeliveryDateTo == b.DeliveryDateTo &&
           a.PayCondition == b.PayCondition && a.Values == b.Values && a.Prices == b.Prices;
}

// Fields missing from the answer take defaults: NumLot and LotValue become 0, while DeliveryPeriod
// and DeliveryMethod become -1, which correctionRefusal treats as unset.
TDemandData demandDataOf(const QString &response)
{
    const ResponseText answer = ResponseText::flat(response);
    const ResponseRow d = answer.fields();
    TDemandData data;
    data.NumLot = qint32(d.integer(QLatin1String("NUM_LOT"), 0));
    data.LotValue = d.fraction(QLatin1String("LOT_VALUE"), 0);
    data.DeliveryCondition = d.text(QLatin1String("DELIVERY_CONDITION"));
    data.DeliveryPeriod = qint32(d.integer(QLatin1String("STAT_TERM"), -1));
    data.DeliveryMethod = qint32(d.integer(QLatin1String("DELIVERY_METHOD"), -1));
    data.DeliveryDateFrom = d.date(QLatin1String("DELIVERY_DATE_BEGIN"));
    data.DeliveryDateTo = d.date(QLatin1String("DELIVERY_DATE_END"));
    data.PayCondition = d.text(QLatin1String("USL_OPL"));
    // Goods are numbered from 1 until the first empty NAME_GOODn. A gap therefore ends the list,
    // and goods after it are ignored. Values and Prices always grow together, so they stay the
    // same length.
    for (int n = 1; !numberedText(d, "NAME_GOOD", n).isEmpty(); ++n) {
        data.Values << protocol::parseFraction(numberedText(d, "LOT_VALUE", n), 0);
        data.Prices << protocol::parseFraction(numberedText(d, "CUR_PRICE", n), 0);
    }
    return data;
}

// Builds the same shape from an already read detail, with one value and one price per goods item.
// This keeps a "before" made either way comparable with operator==.
TDemandData demandDataOf(const DemandDetail &d)
{
    TDemandData data;
    data.NumLot = qint32(protocol::parseInteger(d.numLot, 0));
    data.LotValue = protocol::parseFraction(d.lotValue, 0);
    data.DeliveryCondition = d.deliveryCondition;
    data.DeliveryPeriod = d.statTerm;
    data.DeliveryMethod = d.deliveryMethod;
    data.DeliveryDateFrom = d.deliveryDateBegin;
    data.DeliveryDateTo = d.deliveryDateEnd;
    data.PayCondition = d.payCondition;
    for (const GoodsItem &g : d.goods.items) {
        data.Values << protocol::parseFraction(g.volume, 0);
        data.Prices << protocol::parseFraction(g.curPrice, 0);
    }
    return data;
}

// Runs the checks in a fixed order and returns the first failure. Because the "unset terms" check
// comes before the "no change" check, an after with DeliveryPeriod -1 is refused for missing terms
// even when nothing else changed. An empty result means the correction may go out.
QString correctionRefusal(const Correction &c, const TDemandData &before)
{
    if (c.demandId < 0)
        return QStringLiteral("Повторите, пожалуйста, корректировку заявки!");
    if (c.after.DeliveryPeriod < 0 || c.after.DeliveryMethod < 0)
        return QStringLiteral("Необходимо указать сроки заготовки!");
    // The date order is checked only when both pickers hold valid dates; one missing date skips
    // the check.
    if (c.after.DeliveryDateFrom.isValid() && c.after.DeliveryDateTo.isValid() &&
        c.after.DeliveryDateTo < c.after.DeliveryDateFrom)
        return QStringLiteral("Дата окончания заготовки должна быть больше даты начала заготовки!");
    if (c.after == before)
        return QStringLiteral("В заявку не внесены изменения, корректировка невозможна");
    // A negative lot volume is refused only in the SellerReview period type; other period types
    // let it through.
    if (c.periodType == protocol::period::SellerReview && c.after.LotValue < 0)
        return QStringLiteral("Неверно введен объём лота!");
    return QString();
}

QString editDemandRequest(const TradingState &state, const Correction &c)
{
    protocol::DeliveryTerms terms;
    terms.statTerm = c.after.DeliveryPeriod;
    terms.deliveryMethod = c.after.DeliveryMethod;
    // Only valid dates are copied into the terms; otherwise the DeliveryTerms defaults stay in
    // place.
    if (c.after.DeliveryDateFrom.isValid())
        terms.dateBegin = c.after.DeliveryDateFrom;
    if (c.after.DeliveryDateTo.isValid())
        terms.dateEnd = c.after.DeliveryDateTo;

    RequestWriter w;
    // The side is always Seller, and the delivery condition is sent trimmed.
    w.add(QLatin1String("ID_PERIOD"), c.periodId)
        .add(QLatin1String("ID_DEMAND"), c.demandId)
        .add(QLatin1String("ID_SECTION"), state.SectionId)
        .add(QLatin1String("ID_SESSION"), state.SessionId)
        .addFraction(QLatin1String("LOT_VALUE"), c.after.LotValue)
        .addFraction(QLatin1String("PRICE"), c.price)
        .add(QLatin1String("ID_NAPRAV"), protocol::side::Seller)
        .add(QLatin1String("DELIVERY_CONDITION"), c.after.DeliveryCondition.trimmed())
        .addFragment(protocol::DeliveryTermsFragment(terms))
        .addFragment(protocol::PayConditionFragment(c.pay))
        .addFreeText(QLatin1String("ADD_INFORMATION"), c.addInformation);
    // Goods are numbered from 1, one pair per entry of after.Prices. If goodCodes is shorter, the
    // missing codes are sent as -1 through QList::value.
    for (int i = 0; i < c.after.Prices.size(); ++i) {
        QByteArray name;
        w.add(numberedName("ID_GOOD", i + 1, name), c.goodCodes.value(i, -1));
        w.addFraction(numberedName("CUR_PRICE", i + 1, name), c.after.Prices.at(i));
    }
    return w.add(QLatin1String("ID_CLIENT"), c.clientId).endRow();
}

// Always starts at item 1 and asks for at most CounterQueueSize items. counterDemandsOf reads the
// answer with the same limit.
QString counterDemandsRequest(const TradingState &state, int demandId)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), state.SectionId)
        .add(QLatin1String("ID_SESSION"), state.SessionId)
        .add(QLatin1String("ID_DEMAND"), demandId)
        .add(QLatin1String("CUR_DEMAND"), 1)
        .add(QLatin1String("UPDATE"), 1)
        .add(QLatin1String("COUNT_DEMANDS"), CounterQueueSize)
        .endRow();
}

// The outcome is set as follows. A reply that was not called stays NotRead. A failed reply becomes
// NoData or Unchanged according to ErrCode, and any other error code stays NotRead. A successful
// reply with FindCount of 0 or less becomes Empty. Only the remaining case reads rows.
CounterDemandsPage counterDemandsOf(const TradingServer::Reply &reply)
{
    CounterDemandsPage page;
    if (!reply.called)
        return page;
    if (!reply.ok) {
        if (reply.ErrCode == protocol::reply::NoData)
            page.outcome = CounterDemandsPage::NoData;
        else if (reply.ErrCode == protocol::reply::Unchanged)
            page.outcome = CounterDemandsPage::Unchanged;
        return page;
    }
    if (reply.FindCount <= 0) {
        page.outcome = CounterDemandsPage::Empty;
        return page;
    }
    page.outcome = CounterDemandsPage::Rows;
    const ResponseText rows = reply.rows();
    // The queue is read from its start and never paged: a longer answer is cut to its size.
    const int count = std::min<int>({reply.FindCount, rows.rowCount(), CounterQueueSize});
    for (int i = 0; i < count; ++i) {
        const ResponseRow item = rows.row(i);
        CounterDemandRow row;
        // ID_DEMAND defaults to 0 and PRICE to 0 when unreadable; LOT_VALUE and VALUTA are kept as
        // text.
        row.id = int(item.integer(QLatin1String("ID_DEMAND"), 0));
        row.lotValue = item.text(QLatin1String("LOT_VALUE"));
        row.currency = item.text(QLatin1String("VALUTA"));
        row.price = item.fraction(QLatin1String("PRICE"), 0);
        row.time = item.timeText(QLatin1String("TIME_DEMAND"));
        row.alterSelf = item.integer(QLatin1String("ALTER_SELF"), 0) > 0;
        page.rows << row;
    }
    return page;
}

namespace {

enum SumKind { skBase, skVat, skWithVat };

// Sums over the goods as shown, so that what the columns show is what is added up.
double sumGoods(const QList<EditionGood> &goods, const QString &currency, const QString &act, SumKind kind,
                bool startPrice)
{
    // The rate is a percentage parsed from ACT, or 0 when unreadable. Each good's base, price
    // times volume, is rounded to the currency before it is added, and so is each good's VAT. The
    // total is therefore the sum of rounded per-good amounts, not a rounding of the overall total.
    // For example, rate 20 and a base of 100 add a VAT of 20.
    const double rate = protocol::parseFraction(act, 0);
    double sum = 0;
    for (const EditionGood &g : goods) {
        // Volumes and prices are parsed as displayed numbers because editionOf has already
        // formatted the prices with amountText.
        const double q = protocol::parseDisplayedNumber(g.volume, 0);
        const double p = protocol::parseDisplayedNumber(startPrice ? g.startPrice : g.price, 0);
        const double b = RoundToCurrency(currency, p * q);
        switch (kind) {
        case skBase:
            sum += b;
            break;
        case skVat:
            sum += RoundToCurrency(currency, rate * b / 100);
            break;
        case skWithVat:
            sum += RoundToCurrency(currency, b + rate * b / 100);
            break;
        }
    }
    return sum;
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

} // namespace

// One request row carrying the section, session and demand ids passed in, not those of
// TradingState.
QString originalEditionRequest(int sectionId, int sessionId, int demandId)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_DEMAND"), demandId)
        .endRow();
}

// Reads the numbered goods first and builds the sums from them afterwards. The sums therefore come
// from the same formatted prices the columns show.
Edition editionOf(const QString &response, bool current)
{
    const ResponseText answer = ResponseText::flat(response);
    const ResponseRow d = answer.fields();
    const auto text = [&d](const char *name) { return d.text(QLatin1String(name)); };
    const QString currency = text("VALUTA");
    const QString act = text("ACT");
    Edition e;
    e.dOn = text("D_ON");
    for (int n = 1;; ++n) {
        EditionGood g;
        g.name = numberedText(d, "NAME_GOOD", n);
        if (g.name.isEmpty())
            break;
        const QString diameter = numberedText(d, "DIAMETER", n);
        // A diameter is appended only when it has at least 2 characters; shorter texts are
        // dropped.
        if (diameter.size() >= 2)
            g.name += QLatin1Char(' ') + diameter;
        g.id = int(protocol::parseInteger(numberedText(d, "ID_GOOD", n), -1));
        g.wood = numberedText(d, "WOOD", n);
        g.volume = numberedText(d, "LOT_VALUE", n);
        const auto amount = [&currency](const QString &value) {
            return amountText(currency, protocol::parseFraction(value, 0)).trimmed();
        };
        g.startPrice = amount(numberedText(d, "START_PRICE", n));
        // The current edition takes COMPARE_PRICEn as its price, the initial one CUR_PRICEn. Both
        // start prices come from START_PRICEn.
        g.price = amount(numberedText(d, current ? "COMPARE_PRICE" : "CUR_PRICE", n));
        e.goods << g;
    }
    const auto sum = [&](SumKind kind, bool start) {
        return amountText(currency, sumGoods(e.goods, currency, act, kind, start)).trimmed();
    };
    const double lotValue = d.fraction(QLatin1String("LOT_VALUE"), 0);
    // The 18 texts must stay in exactly the order of EditionFields, since changedFields matches
    // them by index. The VAT sum becomes "-" when ACT is not a number, and the price step is the
    // fixed text "2 %".
    e.values = {
        text("NUM_LOT"),
        text("NAME_GOOD"),
        volumeText(lotValue),
        sum(skBase, true),
        sum(skBase, false),
        currency,
        act,
        isNumber(act) ? sum(skVat, false) : QStringLiteral("-"),
        sum(skWithVat, false),
        QStringLiteral("2 %"),
        text("MARKA"),
        text("TAX"),
        text("SIZE_GOOD"),
        text("LOCATION"),
        text("DELIVERY_CONDITION"),
        text("USL_OPL"),
        text("DELIVERY_PERIOD"),
        text("ADD_INFORMATION"),
    };
    return e;
}

// QList::value gives an empty string past the end of a list. A shorter values list therefore
// differs only where the other edition has non-empty text.
QStringList changedFields(const Edition &current, const Edition &initial)
{
    QStringList changed;
    for (int i = 0; i < EditionFields.size(); ++i) {
        if (current.values.value(i) != initial.values.value(i))
            changed << EditionFields.at(i);
    }
    return changed;
}

} // namespace readers
