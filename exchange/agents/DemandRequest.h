/*
 * Builds the request texts a buyer or seller panel sends, starting from one demand detail
 * response. Demand::fromDetail reads the detail's per-good fields, numbered from 1, into parallel
 * lists, and it reads the delivery and payment fields into their fragment types. The caller then
 * changes prices and other fields as needed. bid() or correction() writes the row through
 * RequestWriter, and its PRICE comes from cost(). roundTo is the rounding that step() and cost()
 * apply, at the demand's currency precision.
 */
#pragma once

// Bid, counter demand and correction requests built from a demand detail the way the client's panels
// build them: the market's agents send them, and the tests.
#include "RequestFragments.h"
#include "RequestText.h"
#include "ResponseText.h"

#include <QDate>
#include <QList>
#include <QString>
#include <algorithm>
#include <cmath>

namespace agents {

using protocol::ResponseRow;

// Half away from zero at the precision, as the client rounds amounts.
inline double roundTo(double x, int precision)
{
    // The value is first snapped to precision+4 decimals, which drops binary error below that
    // digit. Half a unit is then added away from zero and the result truncated. For example, 12.5
    // at precision 0 gives trunc(13.0) = 13, and -3.7 gives trunc(-4.2) = -4.
    const double unit = std::pow(10.0, -precision);
    return std::trunc(std::nearbyint(x * std::pow(10.0, precision + 4)) / std::pow(10.0, precision + 4) /
                          unit +
                      (x >= 0 ? 0.5 : -0.5)) *
           unit;
}

// NAME_GOOD1, CUR_PRICE2, ...: usable where a Latin-1 name is expected, within one expression.
inline QByteArray numbered(const char *base, int n)
{
    // For example, numbered("ID_GOOD", 3) gives "ID_GOOD3". The detail and request fields for the
    // n-th good are spelled this way.
    return QByteArray(base) + QByteArray::number(n);
}

// "RUB" amounts are kept in whole units. Any other currency text, including an empty one, gets two
// decimals.
inline int precisionOf(const QString &valuta)
{
    return valuta == QLatin1String("RUB") ? 0 : 2;
}

// What a buy or correction panel sends, filled from a demand detail the way the client fills it.
struct Demand
{
    QString id;
    // fromDetail leaves this at 1. Actor::detail replaces it with the scenario's session.
    int sessionId = 1;
    double stepPercent = 2;
    // These four lists are parallel, with one entry per good in the detail's order, and fromDetail
    // fills them together. step() and cost() index them by the same i, so code that edits one must
    // keep their lengths equal.
    QList<int> goodIds;
    QList<double> prices;
    QList<double> start;
    QList<double> volumes;
    double lotValue = 0;
    double vat = 0;
    int precision = 2;
    QString finance;
    QString condition;
    QString addInfo;
    protocol::DeliveryTerms delivery;
    protocol::TPayConditionData pay;
    int client = 0;
    int branch = 0;

    // Goods are read from number 1 upward until the first NAME_GOODn that is empty. A detail with
    // no goods therefore leaves all four lists empty. A missing ID_GOODn becomes -1, and missing
    // delivery and payment integers take the defaults given to integer().
    static Demand fromDetail(const ResponseRow &d)
    {
        Demand r;
        r.id = d.text(QLatin1String("ID_DEMAND"));
        r.lotValue = d.fraction(QLatin1String("GOOD_LOT_VALUE"));
        r.vat = d.fraction(QLatin1String("ACT"));
        r.precision = precisionOf(d.text(QLatin1String("VALUTA")));
        r.finance = d.text(QLatin1String("ID_FINANCE"));
        r.condition = d.text(QLatin1String("DELIVERY_CONDITION"));
        r.addInfo = d.text(QLatin1String("ADD_INFORMATION"));
        for (int n = 1; !d.text(QLatin1String(numbered("NAME_GOOD", n))).isEmpty(); ++n) {
            r.goodIds << int(d.integer(QLatin1String(numbered("ID_GOOD", n)), -1));
            r.prices << d.fraction(QLatin1String(numbered("CUR_PRICE", n)));
            r.start << d.fraction(QLatin1String(numbered("START_PRICE", n)));
            r.volumes << d.fraction(QLatin1String(numbered("LOT_VALUE", n)));
        }
        r.delivery.statTerm = int(d.integer(QLatin1String("STAT_TERM"), -1));
        r.delivery.deliveryMethod = int(d.integer(QLatin1String("DELIVERY_METHOD"), -1));
        const auto date = [&](const char *name) {
            return QDate::fromString(d.text(QLatin1String(name)), QStringLiteral("dd.MM.yyyy"));
        };
        // Each date is read only for the method or term value tested here. Otherwise it stays a
        // default QDate.
        if (r.delivery.deliveryMethod == 3)
            r.delivery.dateBegin = date("DELIVERY_DATE_BEGIN");
        if (r.delivery.statTerm == 32)
            r.delivery.dateEnd = date("DELIVERY_DATE_END");
        r.pay.Prepayment = int(d.integer(QLatin1String("PREPAYMENT_CUR"), 0));
        // The prepayment period is always 45, whatever the detail holds.
        r.pay.PrepaymentPeriod = 45;
        r.pay.PrepaymentMoment = int(d.integer(QLatin1String("PREPAYMENT_MOMENT_CUR"), 0));
        r.pay.PrepaymentDays = int(d.integer(QLatin1String("PREPAYMENT_DAY_CUR"), -1));
        r.pay.Delay1 = int(d.integer(QLatin1String("DEFERRED_1_CUR"), 0));
        r.pay.Delay1Period = int(d.integer(QLatin1String("DEFERRED_TERM_1_CUR"), 0));
        r.pay.Delay2 = int(d.integer(QLatin1String("DEFERRED_2_CUR"), 0));
        r.pay.Delay2Period = int(d.integer(QLatin1String("DEFERRED_TERM_2_CUR"), 0));
        r.pay.DelayMoment = int(d.integer(QLatin1String("DEFERRED_MOMENT_CUR"), 0));
        r.pay.DelayDays = int(d.integer(QLatin1String("DEFERRED_DAY_CUR"), -1));
        r.pay.PayCondition = d.text(QLatin1String("USL_OPL"));
        return r;
    }

    // This is the smallest amount at the precision: 0.01 at precision 2, 1 at precision 0.
    double unit() const { return std::pow(10.0, -precision); }
    // Price step of good i: a share of its start price, at least one currency unit.
    double step(int i) const { return std::max(roundTo(stepPercent * start[i] / 100, precision), unit()); }
    // Each good's price times volume is rounded, then VAT is added to that base and rounded again.
    // The per-good results are summed without a final rounding, and an empty list gives 0. For
    // example, price 10, volume 3 and vat 20 give a base of 30 and then 36.
    double cost() const
    {
        double sum = 0;
        for (int i = 0; i < prices.size(); ++i) {
            const double base = roundTo(prices[i] * volumes[i], precision);
            sum += roundTo(base + base * vat / 100, precision);
        }
        return sum;
    }

    // Writes a buy demand row. PRICE carries cost(), which includes VAT, while each good's
    // CUR_PRICE and CUR_LOT_VALUE carry the bare price and volume. ID_CLIENT is written last,
    // after the numbered goods, and then the row is ended.
    QString bid() const
    {
        protocol::RequestWriter w;
        w.add(QLatin1String("ID_DEMAND"), id)
            .add(QLatin1String("ID_SECTION"), 2)
            .add(QLatin1String("ID_SESSION"), sessionId)
            .addFraction(QLatin1String("LOT_VALUE"), lotValue)
            .addFraction(QLatin1String("PRICE"), cost())
            .add(QLatin1String("ID_NAPRAV"), 1)
            .add(QLatin1String("ID_FINANCE"), finance)
            .add(QLatin1String("DELIVERY_CONDITION"), condition)
            .addFragment(protocol::DeliveryTermsFragment(delivery))
            .addFragment(protocol::PayConditionFragment(pay))
            .addFreeText(QLatin1String("ADD_INFORMATION"), addInfo)
            .add(QLatin1String("ID_FIRM_BRANCH"), branch);
        for (int i = 0; i < goodIds.size(); ++i) {
            w.add(QLatin1String(numbered("ID_GOOD", i + 1)), goodIds[i])
                .addFraction(QLatin1String(numbered("CUR_PRICE", i + 1)), prices[i])
                .addFraction(QLatin1String(numbered("CUR_LOT_VALUE", i + 1)), volumes[i]);
        }
        return w.add(QLatin1String("ID_CLIENT"), client).endRow();
    }

    // Writes a correction row: periodType goes first as ID_PERIOD, and ID_NAPRAV is 2 instead of
    // bid()'s 1. Unlike bid(), it writes no ID_FINANCE, no branch and no per-good volumes.
    QString correction(int periodType) const
    {
        protocol::RequestWriter w;
        w.add(QLatin1String("ID_PERIOD"), periodType)
            .add(QLatin1String("ID_DEMAND"), id)
            .add(QLatin1String("ID_SECTION"), 2)
            .add(QLatin1String("ID_SESSION"), sessionId)
            .addFraction(QLatin1String("LOT_VALUE"), lotValue)
            .addFraction(QLatin1String("PRICE"), cost())
            .add(QLatin1String("ID_NAPRAV"), 2)
            .add(QLatin1String("DELIVERY_CONDITION"), condition)
            .addFragment(protocol::DeliveryTermsFragment(delivery))
            .addFragment(protocol::PayConditionFragment(pay))
            .addFreeText(QLatin1String("ADD_INFORMATION"), addInfo);
        for (int i = 0; i < goodIds.size(); ++i) {
            w.add(QLatin1String(numbered("ID_GOOD", i + 1)), goodIds[i])
                .addFraction(QLatin1String(numbered("CUR_PRICE", i + 1)), prices[i]);
        }
        return w.add(QLatin1String("ID_CLIENT"), client).endRow();
    }
};

} // namespace agents
