#pragma once

#include "ProtocolCodes.h"

#include <QList>
#include <QString>

// How far the loading of the session's data has come (LoadStage); it never goes back.
namespace loadstage {
enum Code : int {
    Started = 0,
    SessionChosen = 2,
    PeriodsRead = 3,
    StateRead = 4, // from here on the polls refresh the lists
};
} // namespace loadstage

// The process-wide trading state: who the user is, which session, which period, which state.
// Values are those before start-up; start-up, the session choice and the state reads fill them.
struct TradingState
{
    QString SessionKey;
    int Role = 0;
    int TraderId = 0; // who logged in, as the login answered; 0 before
    int FirmId = 0;
    int SectionId = -1;
    int SessionId = -1;
    QString SessionName;
    int TypeMarketId = 1;
    int SessionStage = protocol::stage::NotActivated;
    int CurPeriodType = -1;
    int PeriodState = 0;
    int StateChangePeriodType = 1;
    int SalerBuyerState = protocol::side::Seller;
    int LoadStage = loadstage::Started;
    int PageSize = 30;
    QList<int> PeriodTypeIds;
    QStringList PeriodLengths;
    QString LengthPeriod;
    QString RemaindPeriod;
    bool PeriodEditLock = false;
    bool RegistrationLost = false;

    // True while an error box of the call display is open, so a second one is not stacked on it.
    // It belongs to the start-up data module; kept here because both sides share it.
    bool bShowing = false;

    bool isBuyer() const { return SalerBuyerState == protocol::side::Buyer; }

    static TradingState &instance();
    // Used by tests to start each case from the values before start-up.
    static void resetForTests();
};

inline bool isStaffRole(int role)
{
    return protocol::role::isStaff(role);
}
inline bool isTraderRole(int role)
{
    return protocol::role::isTrader(role);
}
// The broker moderates the session and writes to one trader or to all.
inline bool isBrokerRole(int role)
{
    return role == protocol::role::Broker;
}
