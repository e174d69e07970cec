/*
 * Turns the dialog's payment-term choice into the GetPaymentCondTxt request. Only the fields the
 * user set are written, plus the fixed day kind and application identifier, and the text is closed
 * with the field separator instead of a row end.
 */
#include "PaymentReaders.h"

#include "RequestText.h"

namespace readers {

namespace {

constexpr int CalendarDays = 2;
constexpr int ApplicationId = 5;

} // namespace

QString paymentConditionTextRequest(const PaymentTermsChoice &c)
{
    protocol::RequestWriter w;
    if (c.prepayment) {
        // The term is written only together with a prepayment, even while it is still -1.
        w.add(QLatin1String("PREPAYMENT_CUR"), *c.prepayment);
        w.add(QLatin1String("PREPAYMENT_TERM_CUR"), c.prepaymentTerm);
    }
    if (c.prepaymentMoment)
        w.add(QLatin1String("PREPAYMENT_MOMENT_CUR"), *c.prepaymentMoment);
    w.add(QLatin1String("PREPAYMENT_DAY_CUR"), CalendarDays);
    // The four deferral fields share one rule, each written only when set, so they are paired with
    // their names and written in this order.
    const std::pair<const char *, const std::optional<int> *> deferred[] = {
        {"DEFERRED_1_CUR", &c.delay1},
        {"DEFERRED_TERM_1_CUR", &c.delay1Term},
        {"DEFERRED_2_CUR", &c.delay2},
        {"DEFERRED_TERM_2_CUR", &c.delay2Term}};
    for (const auto &[name, value] : deferred) {
        if (*value)
            w.add(QLatin1String(name), **value);
    }
    if (c.delayMoment)
        w.add(QLatin1String("DEFERRED_MOMENT_CUR"), *c.delayMoment);
    // DEFERRED_DAY_CUR is written only when chosen, while PREPAYMENT_DAY_CUR is always written.
    if (c.delayInDays)
        w.add(QLatin1String("DEFERRED_DAY_CUR"), CalendarDays);
    return w.add(QLatin1String("ID_APPLICATION"), ApplicationId).endWithSeparator();
}

} // namespace readers
