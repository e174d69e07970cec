#pragma once

// buyer1's sale tab on an in-process local exchange, as the poll benches drive it.
#include "ExchangeHost.h"
#include "Market.h"
#include "ProcessMemory.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMain.h"

#include <memory>

namespace bench {

// buyer1 logged in on the host's exchange, the main window built on the sale tab of session 12
// with pages of 60 rows and its first reads done, as after start-up.
inline std::unique_ptr<TFMain> buyerSaleTab(ExchangeHost &host)
{
    TradingState &s = TradingState::instance();
    host.run([&](ExchangeServer &x) {
        s.SessionKey = x.market().openSession(x.market().accounts.byLogin(QStringLiteral("buyer1"))->id);
    });
    s.Role = 5;
    s.SectionId = 2;
    s.SessionId = 12;
    s.SalerBuyerState = 1;
    s.PageSize = 60;
    TradingServer::instance().setBasePath(host.tradingBasePath());

    auto window = std::make_unique<TFMain>();
    window->InitializeComponents();
    window->GetPeriods();
    window->GetCurPeriodState();
    s.LoadStage = 4;
    return window;
}

} // namespace bench
