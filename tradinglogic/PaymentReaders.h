#pragma once

#include <QString>
#include <optional>

// The server read of the payment conditions dialog: the wording of the payment terms as the
// server composes it (GetPaymentCondTxt). No Widgets.
namespace readers {

// The terms as the dialog shows them; a blank edit or an unchosen moment is absent.
struct PaymentTermsChoice
{
    std::optional<int> prepayment;       // PREPAYMENT_CUR, with the prepayment term below
    int prepaymentTerm = -1;             // PREPAYMENT_TERM_CUR
    std::optional<int> prepaymentMoment; // PREPAYMENT_MOMENT_CUR
    std::optional<int> delay1;           // DEFERRED_1_CUR
    std::optional<int> delay1Term;       // DEFERRED_TERM_1_CUR
    std::optional<int> delay2;           // DEFERRED_2_CUR
    std::optional<int> delay2Term;       // DEFERRED_TERM_2_CUR
    std::optional<int> delayMoment;      // DEFERRED_MOMENT_CUR
    bool delayInDays = false;            // the deferral terms count calendar days (DEFERRED_DAY_CUR)
};

// The terms closed by the field separator; days are always calendar days, the application is 5.
QString paymentConditionTextRequest(const PaymentTermsChoice &choice);

} // namespace readers
