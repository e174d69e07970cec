#pragma once

#include <QList>
#include <QString>

// Deposit control without widgets: the requests of GetFirmDepositInfo, SetNeedControlDeposit and
// SetExcludedFDC, the records of a page, and what the two action buttons offer.
namespace readers::deposits {

// One firm-and-client pair of the page; the amounts stay as the server wrote them.
struct FirmDeposit
{
    QString FirmID;
    QString FirmName;
    QString ClientID;
    QString ClientName;
    QString Currency;
    QString FullDeposit;
    QString FreeDeposit;
    QString LockDeposit;
    quint8 State = 0; // 1: the pair is excluded from deposit control

    bool excluded() const { return State == 1; }
};

using TFirmDepositInfo = QList<FirmDeposit>;

// Filters go as typed, less "#" and DEL: an empty text means no filter.
QString pageRequest(int sessionId, const QString &firmName, const QString &clientName, int firstRecord,
                    const QString &pageSize);
TFirmDepositInfo recordsOf(const QString &response);
// Column 7 of the grid: "+" while the session's control covers the pair.
QString controlMark(int isNeedControlDeposit, const FirmDeposit &record);

QString needControlRequest(int sessionId, bool on);
QString excludedRequest(int sessionId, const FirmDeposit &record, bool exclude);

// The action buttons for the selected record (null: none selected or no records).
struct ActionButtons
{
    bool curEnabled = false;
    QString curCaption; // empty: unchanged
    bool allEnabled = true;
    QString allCaption;
};
ActionButtons actionButtons(int isNeedControlDeposit, const FirmDeposit *selected);

} // namespace readers::deposits
