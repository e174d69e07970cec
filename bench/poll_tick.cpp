// The sale tab's list-poll tick against the local exchange (a 60-row page every time), beside a
// bare SOAP call that brings the same page: what the window adds to the network round trip.
#include "ENGL_SERVIntf.h"
#include "Market.h"
#include "MessageBox.h"
#include "SaleDemandsPanel.h"
#include "SaleTabBench.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int ticks = quick ? 5 : 300;
    ui::MessageBox::setTestMode(true); // a failure must not wait for a click

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    const std::unique_ptr<TFMain> mainWindow = bench::buyerSaleTab(host);
    TFMain &window = *mainWindow;
    // Every tick must bring the whole page, not "nothing changed": the market moves between ticks.
    auto touchMarket = [&] { host.run([](ExchangeServer &x) { ++x.market().lots.revision; }); };

    std::vector<double> tickMs;
    for (int i = 0; i < ticks; ++i) {
        touchMarket();
        QElapsedTimer t;
        t.start();
        window.timers->ServerInfoTimerTimer();
        tickMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Where a tick's time goes: the state read and the list read on their own.
    std::vector<double> stateMs, listMs;
    for (int i = 0; i < ticks; ++i) {
        touchMarket();
        QElapsedTimer t;
        t.start();
        window.GetCurPeriodState();
        stateMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        window.saleDemands->LoadSaleDemands();
        listMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    auto *grid = window.findChild<QTableWidget *>(QStringLiteral("sgSaleDemands"));
    const int rows = grid ? grid->rowCount() : -1;

    protocol::IENGL_SERV bare(host.tradingBasePath());
    bare.setAuthHeader(protocol::TAuthHeader{TradingState::instance().SessionKey});
    const QString request = QStringLiteral("ID_SECTION=2\x7fID_SESSION=12\x7f"
                                           "CERTIFICATE=0\x7fUPDATE=1\x7f"
                                           "CUR_DEMAND=1\x7f"
                                           "COUNT_DEMANDS=60#");
    std::vector<double> callMs;
    int found = 0;
    for (int i = 0; i < ticks; ++i) {
        touchMarket();
        protocol::CallArgs a;
        a.Request = request;
        QElapsedTimer t;
        t.start();
        bare.invoke(QStringLiteral("GetSaleDemands"), a);
        callMs.push_back(double(t.nsecsElapsed()) / 1e6);
        found = a.FindCount;
    }

    const double tick = median(tickMs), call = median(callMs);
    std::printf("sale tab list-poll tick: median %.3f ms over %d ticks (%d rows shown)\n", tick, ticks, rows);
    std::printf("bare GetSaleDemands call: median %.3f ms over %d calls (%d rows)\n", call, ticks, found);
    std::printf("tick / bare call: %.2f\n", call > 0 ? tick / call : 0.0);
    std::printf("  of a tick: period state read %.3f ms, list read and fill %.3f ms\n", median(stateMs),
                median(listMs));
    return rows == found && found == 60 ? 0 : 1;
}
