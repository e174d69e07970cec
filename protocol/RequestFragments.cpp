/*
 * Builds the name=value fields of delivery terms and payment conditions for a request, each field
 * closed by FieldSeparator so fragments can be joined as they stand; numbers and dates go through
 * formatInteger and formatDate.
 */
#include "RequestFragments.h"

#include "RequestText.h"

namespace protocol {

namespace {

void append(QString &out, QLatin1String name, const QString &value)
{
    out += name;
    out += QLatin1Char('=');
    out += value;
    out += FieldSeparator;
}

void append(QString &out, QLatin1String name, qint64 value)
{
    append(out, name, formatInteger(value));
}

} // namespace

QString DeliveryTermsFragment(const DeliveryTerms &terms)
{
    QString out;
    // STAT_TERM and DELIVERY_METHOD are written even when empty; each date only when set.
    append(out, QLatin1String("STAT_TERM"), terms.statTerm);
    append(out, QLatin1String("DELIVERY_METHOD"), terms.deliveryMethod);
    if (terms.dateBegin)
        append(out, QLatin1String("DELIVERY_DATE_BEGIN"), formatDate(*terms.dateBegin));
    if (terms.dateEnd)
        append(out, QLatin1String("DELIVERY_DATE_END"), formatDate(*terms.dateEnd));
    return out;
}

QString PayConditionFragment(const TPayConditionData &d)
{
    QString out;
    // Each amount block is written only when its amount is positive; for example Prepayment 0 and
    // Delay1 30 give DEFERRED_1_CUR, DEFERRED_TERM_1_CUR, the deferred moment and day, then
    // USL_OPL.
    if (d.Prepayment > 0) {
        append(out, QLatin1String("PREPAYMENT_CUR"), d.Prepayment);
        append(out, QLatin1String("PREPAYMENT_TERM_CUR"), d.PrepaymentPeriod);
        append(out, QLatin1String("PREPAYMENT_MOMENT_CUR"), d.PrepaymentMoment);
        if (d.PrepaymentDays > 0)
            append(out, QLatin1String("PREPAYMENT_DAY_CUR"), d.PrepaymentDays);
    }
    if (d.Delay1 > 0) {
        append(out, QLatin1String("DEFERRED_1_CUR"), d.Delay1);
        append(out, QLatin1String("DEFERRED_TERM_1_CUR"), d.Delay1Period);
    }
    if (d.Delay2 > 0) {
        append(out, QLatin1String("DEFERRED_2_CUR"), d.Delay2);
        append(out, QLatin1String("DEFERRED_TERM_2_CUR"), d.Delay2Period);
    }
    // A Prepayment of 100 or more leaves out the deferred moment and day; USL_OPL is always the
    // last field.
    if (d.Prepayment < 100) {
        append(out, QLatin1String("DEFERRED_MOMENT_CUR"), d.DelayMoment);
        append(out, QLatin1String("DEFERRED_DAY_CUR"), d.DelayDays);
    }
    append(out, QLatin1String("USL_OPL"), d.PayCondition);
    return out;
}

} // namespace protocol
