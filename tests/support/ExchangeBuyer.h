#pragma once

#include "ExchangeHost.h"
#include "Market.h"
#include "ModeratorPanel.h"
#include "ReferenceLists.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMain.h"

#include <QDoubleSpinBox>
#include <QTimer>
#include <memory>

namespace testsupport {

// A buyer's trading window on the local exchange, logged in and in session 12's active bidding
// period as start-up leaves it; the list poll is left to the test.
struct ExchangeBuyer
{
    std::unique_ptr<TradingState> state = std::make_unique<TradingState>();
    std::unique_ptr<TradingServer> server;
    std::unique_ptr<TFMain> window;
    int traderId = 0;
};

inline void openBuyerWindow(ExchangeHost &host, const QString &login, ExchangeBuyer &buyer)
{
    host.run([&](ExchangeServer &s) {
        const ::Trader *account = s.market().accounts.byLogin(login);
        buyer.traderId = account->id;
        buyer.state->SessionKey = s.market().openSession(account->id);
    });
    TradingState &st = *buyer.state;
    st.SectionId = 2;
    st.SessionId = 12;
    st.Role = 5;
    st.SalerBuyerState = 1;
    st.CurPeriodType = 2;
    st.PeriodState = 3;
    buyer.server = std::make_unique<TradingServer>(st);
    buyer.server->setBasePath(host.tradingBasePath());
    buyer.window = std::make_unique<TFMain>(st, *buyer.server);
    buyer.window->resize(1400, 900);
    buyer.window->timers->ServerInfoTimer->stop();
    buyer.window->panForMacler->sePriceStep->setValue(5);
    buyer.window->GetBuyerClients();
    referencelists::GetClientBranches(*buyer.server);
}

} // namespace testsupport
