#pragma once

// The list poll of a buyer's window on the scripted server: the trading state after start-up
// (section 2, session 12, period 2 active) and standing answers to both reads of the poll (the
// period state, then one lot, No. 77).
#include "FakeSoapServer.h"
#include "RequestTexts.h"
#include "TradingServer.h"
#include "TradingState.h"

namespace testsupport {

inline QString pollStateAnswer()
{
    return rqRow(QStringLiteral(
        "ID_TYPE_PERIOD=2|STATE_PERIOD=3|ID_SESSION_STAGE=15|LENGTH_PERIOD=00:30:00|REMAIND_PERIOD=00:10:00|"
        "PRICE_STEP=1.5|SIGN_TIME=0|COUNT_NEW_MSG=0|IS_NEED_CONTROL_DEPOSIT=0"));
}

inline QString pollLotAnswer()
{
    return rqRow(QStringLiteral(
        "ID_DEMAND=501|NUM_LOT=77|NAME_GOOD=Ель|MARKA=10Е|TAX=2|LOT_VALUE=120.5|PRICE=1000|VALUTA=BYN|"
        "LOCATION=Лесничество|PASSABLE=Да|TIME_LIFE=00:10:00|BUY_COUNT=0"));
}

// The server answers every poll; the trading server of the windows calls it with these settings.
inline void answerThePoll(FakeSoapServer &server, const protocol::SoapSettings &settings)
{
    server.setStanding(QStringLiteral("GetPeriodState"), FakeReply::result(true, pollStateAnswer()));
    server.setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(pollLotAnswer(), 1, 1));
    TradingServer::instance().setBasePath(server.baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    TradingServer::instance().setSettings(settings);
}

// A buyer (role 5) in session 12 of section 2, period 2 active, its state read.
inline void enterBuyerSession(TradingState &s)
{
    s.SessionKey = QStringLiteral("KEY-12");
    s.SectionId = 2;
    s.SessionId = 12;
    s.Role = 5;
    s.SalerBuyerState = 1;
    s.SessionStage = 15;
    s.CurPeriodType = 2;
    s.PeriodState = 3;
    s.LoadStage = 4;
}

} // namespace testsupport
