// Soak of the sale tab: 10,000 list-poll ticks against the local exchange, the market touched
// between ticks so that every tick brings and shows the whole page. Prints the process's resident
// memory after 100 ticks and at the end, and its peak; the exchange runs in this process too.
// Ends with 1 when memory grew by more than 2 MB after the first 100 ticks or peaked above 120 MB.
#include "Market.h"
#include "MessageBox.h"
#include "SaleTabBench.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <cstdio>

namespace {

double mb(long kb)
{
    return double(kb) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --quick for the test run: the same path, fewer ticks, and only the peak is judged (a short
    // run's growth is the allocator settling, not a leak).
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int ticks = quick ? 600 : 10000;
    const int warmUp = 100;
    ui::MessageBox::setTestMode(true); // a failure must not wait for a click

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    const std::unique_ptr<TFMain> mainWindow = bench::buyerSaleTab(host);
    TFMain &window = *mainWindow;
    auto *grid = window.findChild<QTableWidget *>(QStringLiteral("sgSaleDemands"));

    const long beforeTicks = bench::statusKb("VmRSS");
    long afterWarmUp = 0;
    int shortPages = 0;
    QElapsedTimer wall;
    wall.start();
    for (int i = 1; i <= ticks; ++i) {
        host.run([](ExchangeServer &x) { ++x.market().lots.revision; });
        window.timers->ServerInfoTimerTimer();
        // What a running window does between ticks: deferred deletions, repaints.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!grid || grid->rowCount() != 60)
            ++shortPages;
        if (i == warmUp)
            afterWarmUp = bench::statusKb("VmRSS");
    }
    const long atEnd = bench::statusKb("VmRSS");
    const long peak = bench::statusKb("VmHWM");
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double growth = mb(atEnd - afterWarmUp);

    std::printf("sale tab soak: %d list-poll ticks in %.1f s (%.2f ms a tick), 60-row page each\n", ticks,
                seconds, 1000.0 * seconds / ticks);
    std::printf("RSS before the first tick %.1f MB, after %d ticks %.1f MB, after %d ticks %.1f MB (growth "
                "%+.2f MB); peak %.1f MB\n",
                mb(beforeTicks), warmUp, mb(afterWarmUp), ticks, mb(atEnd), growth, mb(peak));
    if (shortPages)
        std::printf("ticks without the full page: %d\n", shortPages);
    const bool ok = shortPages == 0 && mb(peak) <= 120.0 && (quick || growth <= 2.0);
    std::printf("%s (targets: growth <= 2 MB%s, peak <= 120 MB)\n", ok ? "within targets" : "OVER TARGET",
                quick ? " not judged in a quick run" : "");
    return ok ? 0 : 1;
}
