/*
 * Builds the request texts for the deposit page, the session-wide control switch and a pair's
 * exclusion, and reads the page's rows into FirmDeposit records. The window sends pageRequest and
 * passes the answer to recordsOf. It then uses controlMark for each row and actionButtons for the
 * selection. Both take the session's control flag, so a zero flag makes every mark "-" and leaves
 * only the all-pairs button with something to offer.
 */
#include "DepositReaders.h"

#include "RequestText.h"
#include "ResponseText.h"

using protocol::RequestWriter;
using protocol::ResponseRow;
using protocol::ResponseText;

namespace readers::deposits {

QString pageRequest(int sessionId, const QString &firmName, const QString &clientName, int firstRecord,
                    const QString &pageSize)
{
    // The fields go in this order on one row ended by endRow; the page size is written as the text
    // given, not as a number.
    return RequestWriter()
        .add(QLatin1String("ID_SESSION"), sessionId)
        // Blanks stay: the filters go as typed but for the separators.
        .add(QLatin1String("FIRM_NAME_SH"), protocol::withoutSeparators(firmName))
        .add(QLatin1String("CLIENT_NAME_SH"), protocol::withoutSeparators(clientName))
        .add(QLatin1String("CUR_RECORD"), firstRecord)
        .add(QLatin1String("COUNT_RECORDS"), pageSize)
        .endRow();
}

// Each response row gives one record, in the server's order; an answer without rows gives an empty
// list.
TFirmDepositInfo recordsOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    TFirmDepositInfo out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow row = rows.row(i);
        FirmDeposit r;
        r.FirmID = row.text(QLatin1String("ID_FIRM"));
        r.FirmName = row.text(QLatin1String("FIRM_NAME_SH"));
        r.ClientID = row.text(QLatin1String("ID_CLIENT"));
        r.ClientName = row.text(QLatin1String("CLIENT_NAME_SH"));
        r.Currency = row.text(QLatin1String("NAME_CODE_VAL"));
        r.FullDeposit = row.text(QLatin1String("FULL_DEPOSIT"));
        r.FreeDeposit = row.text(QLatin1String("FREE_DEPOSIT"));
        r.LockDeposit = row.text(QLatin1String("LOCK_DEPOSIT"));
        // A missing exclusion field reads as 0, so the pair counts as under control; any value but
        // 1 is also not excluded, and the quint8 cast keeps only the low byte.
        r.State = quint8(row.integer(QLatin1String("IS_EXCLUDED_FROM_DEPOSIT_CTRL"), 0));
        out << r;
    }
    return out;
}

QString controlMark(int isNeedControlDeposit, const FirmDeposit &record)
{
    // A "+" needs both a non-zero session flag and a pair that is not excluded: flag 1 with State
    // 1 gives "-", and flag 0 gives "-" for every pair.
    return isNeedControlDeposit != 0 && !record.excluded() ? QStringLiteral("+") : QStringLiteral("-");
}

QString needControlRequest(int sessionId, bool on)
{
    return RequestWriter()
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("NCD_SIGN"), on ? 1 : 0)
        .endRow();
}

QString excludedRequest(int sessionId, const FirmDeposit &record, bool exclude)
{
    return RequestWriter()
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_FIRM"), record.FirmID)
        .add(QLatin1String("ID_CLIENT"), record.ClientID)
        .add(QLatin1String("EXCLUDED_FDC_SIGN"), exclude ? 1 : 0)
        .endRow();
}

ActionButtons actionButtons(int isNeedControlDeposit, const FirmDeposit *selected)
{
    ActionButtons b;
    // With control off for the session, only the all-pairs caption changes; the current-pair
    // button stays disabled with an empty caption, which means unchanged.
    if (isNeedControlDeposit == 0) {
        b.allCaption = QStringLiteral("Включить контроль всем");
        return b;
    }
    b.allCaption = QStringLiteral("Отключить контроль всем");
    // The current-pair caption offers the opposite of the pair's state: an excluded pair offers to
    // switch control on, any other pair to switch it off.
    if (selected) {
        b.curEnabled = true;
        b.curCaption =
            selected->excluded() ? QStringLiteral("Включить контроль") : QStringLiteral("Отключить контроль");
    }
    return b;
}

} // namespace readers::deposits
