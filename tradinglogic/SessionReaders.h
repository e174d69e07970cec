#pragma once

#include "ProtocolCodes.h"

#include <QList>
#include <QString>
#include <array>

struct TradingState;

// The server reads of the session and its periods: each builds its request from the trading state
// and turns the response into a plain struct with the fallbacks the window relies on. No Widgets:
// the window calls the server and applies what these return.
namespace readers {

// GetSessionStage: ID_SESSION_STAGE, 14 (not activated) when missing.
QString sessionStageRequest(const TradingState &state);
int sessionStageOf(const QString &response);

// GetPeriods: one entry per row, in the server's order (types 1 to 4).
struct PeriodInfo
{
    int typeId = -1; // ID_TYPE_PERIOD
    QString name;    // NAME_TYPE_PERIOD
    QString length;  // TIME_PERIOD, trimmed, last 8 characters
};
QString periodsRequest(const TradingState &state);
QList<PeriodInfo> periodsOf(const QString &response);

// GetPeriodState: the current period as the flat answer gives it.
struct PeriodStateSnapshot
{
    int periodType = -1;        // ID_TYPE_PERIOD
    int periodState = -1;       // STATE_PERIOD
    int sessionStage = -1;      // ID_SESSION_STAGE
    QString lengthPeriod;       // LENGTH_PERIOD, trimmed, last 8 characters
    QString remaindPeriod;      // REMAIND_PERIOD, the same
    double priceStep = 0;       // PRICE_STEP
    int signTime = 0;           // SIGN_TIME: 1 while the session is not activated
    int newMessages = 0;        // COUNT_NEW_MSG
    int needControlDeposit = 0; // IS_NEED_CONTROL_DEPOSIT

    // SIGN_TIME 1: the session is not activated yet.
    bool sessionNotActivated() const { return signTime == 1; }
};
// lastMessageId: ID_MSG, the last message the messages frame received (0 without it).
QString periodStateRequest(const TradingState &state, int lastMessageId);
PeriodStateSnapshot periodStateOf(const QString &response);

// GetSalerBuyerState: the trader's side and the poll period of each period type.
struct SalerBuyerSnapshot
{
    int salerBuyerState = protocol::side::Seller; // a buyer only for BUYER_STATE 1
    // Poll period in seconds per period type 1 to 4 (PERIOD1 .. PERIOD4, 15 when missing);
    // index 0 unused.
    std::array<int, 5> requestFrequency{{15, 15, 15, 15, 15}};
};
QString salerBuyerStateRequest(const TradingState &state);
SalerBuyerSnapshot salerBuyerStateOf(const QString &response);

// SetSessionForTrader and ResetInterface read nothing back.
QString sessionForTraderRequest(const TradingState &state);

// GetSessions: the standing-timber sessions of the section, in the server's order.
struct SessionEntry
{
    int sessionId = 0;    // ID_SESSION
    int typeMarketId = 0; // ID_TYPE_MARKET
    int typeSession = 0;  // TYPE_SESSION, kept, not used
    QString name;         // NAME_SESSION
};
QString sessionsRequest(const TradingState &state);
QList<SessionEntry> sessionsOf(const QString &response);

} // namespace readers
