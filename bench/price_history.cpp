// The price history over an auction day: the full-day scenario of the local exchange on its frozen
// clock, with its session grown to 180 lots, read by buyer1 as the list poll reads it (the period
// state and the lots, every 15 s of exchange time) all day. Prints the store's size, the time the
// history adds to a poll tick against the tick, and the time to draw a lot's chart of 2,000 points.
#include "DeskMonitor.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "MarketAgents.h"
#include "MessageBox.h"
#include "PriceHistory.h"
#include "PricePath.h"
#include "PricePathChart.h"
#include "RequestText.h"
#include "SessionGrowth.h"
#include "Stats.h"
#include "TradingServer.h"
#include "TradingState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

using bench::percentile;

namespace {

// With 180 lots and pages of 60, each tick makes three GetSaleDemands calls, at CUR_DEMAND 1, 61
// and 121.
constexpr int LotCount = 180;
constexpr int PageSize = 60;
// This is exchange time, advanced by runUntil below, not real time.
constexpr qint64 PollMs = 15 * 1000;

qint64 fileSize(const QString &path)
{
    // The store's size counts its write-ahead log too; QFileInfo gives 0 for a file that is not
    // there.
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    ui::MessageBox::setTestMode(true);

    ExchangeOptions options;
    options.scenario = QStringLiteral("day");
    ExchangeHost host(options);
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    qint64 dayMs = 0, startMs = 0;
    int sessionId = 0;
    TradingState &state = TradingState::instance();
    // This runs on the exchange's thread: the clock is frozen so exchange time moves only through
    // runUntil, and startMs is the clock's now less the scenario's elapsed time, so it is the
    // scenario's start in epoch milliseconds.
    host.run([&](ExchangeServer &s) {
        s.market().clock.freeze();
        sessionId = s.agents()->scenario().sessionId;
        dayMs = s.agents()->scenario().schedule.last().atMs;
        startMs = s.market().clock.now().toMSecsSinceEpoch() - s.agents()->nowFromStart();
        bench::growSession(s.market(), sessionId, LotCount);
        // The session key opened for buyer1 goes into the shared TradingState, which the
        // TradingServer below is built on.
        state.SessionKey = s.market().openSession(s.market().accounts.byLogin(QStringLiteral("buyer1"))->id);
    });
    // The quick run stops after half an hour: 1,800,000 ms, which is 121 ticks at 15 s.
    if (quick)
        dayMs = std::min<qint64>(dayMs, 30 * 60 * 1000);
    // The state is filled before the server is constructed from it.
    state.Role = 5;
    state.SectionId = 2;
    state.SessionId = sessionId;
    TradingServer server(state);
    server.setBasePath(host.tradingBasePath());

    // The same calls go to a desk that keeps the history and to one that does not: the difference is
    // what the history costs.
    QTemporaryDir dir;
    qint64 exchangeNow = 0;
    desk::DeskMonitor kept, bare;
    // Both desks have their tick timers stopped, so only the calls fed to observe drive them;
    // exchangeNow is captured by reference and set each tick.
    for (desk::DeskMonitor *m : {&kept, &bare}) {
        m->tickTimer()->stop();
        m->setSessionId([sessionId] { return sessionId; });
        m->setExchangeNow([&exchangeNow] { return exchangeNow; });
    }
    // Only this desk gets a place for its history, so the other sees the same calls and keeps
    // nothing.
    kept.setHistoryPlace(dir.path(), QStringLiteral("bench"), QStringLiteral("trader1"));
    double keptNs = 0, bareNs = 0;
    // Every call is shown to both desks and each one's observe time is summed on its own; the sums
    // are zeroed at the start of each tick.
    server.setCallListener([&](const desk::CallTrace &call) {
        QElapsedTimer t;
        t.start();
        kept.observe(call);
        keptNs += double(t.nsecsElapsed());
        t.restart();
        bare.observe(call);
        bareNs += double(t.nsecsElapsed());
    });

    std::vector<double> tickMs, addedMs;
    int rowsSeen = 0;
    // Ticks fall at 0, 15,000, 30,000 ms and so on, up to and including dayMs.
    for (qint64 at = 0; at <= dayMs; at += PollMs) {
        host.run([&](ExchangeServer &s) {
            s.agents()->runUntil(at);
            exchangeNow = s.market().clock.now().toMSecsSinceEpoch();
        });
        keptNs = bareNs = 0;
        QElapsedTimer tick;
        tick.start();
        server.call(QStringLiteral("GetPeriodState"),
                    protocol::RequestWriter().add(QLatin1String("ID_SESSION"), sessionId).endRow(),
                    TradingServer::NeedsSession);
        // first takes the values 1, 61 and 121.
        for (int first = 1; first <= LotCount; first += PageSize) {
            const TradingServer::Reply page = server.call(QStringLiteral("GetSaleDemands"),
                                                          protocol::RequestWriter()
                                                              .add(QLatin1String("ID_SECTION"), 2)
                                                              .add(QLatin1String("ID_SESSION"), sessionId)
                                                              .add(QLatin1String("CERTIFICATE"), 0)
                                                              .add(QLatin1String("UPDATE"), 1)
                                                              .add(QLatin1String("CUR_DEMAND"), first)
                                                              .add(QLatin1String("COUNT_DEMANDS"), PageSize)
                                                              .endRow(),
                                                          TradingServer::NeedsSectionAndSession, {6});
            // rowsSeen is the highest row reached: a page at first 121 with 60 found gives 60 +
            // 121 - 1 = 180.
            rowsSeen = std::max(rowsSeen, int(page.FindCount) + first - 1);
        }
        // The tick as the client lives it: the calls and one desk's work on them.
        const double whole = double(tick.nsecsElapsed()) - bareNs;
        tickMs.push_back(whole / 1e6);
        // What the history adds is the kept desk's time less the bare desk's for the same calls.
        addedMs.push_back((keptNs - bareNs) / 1e6);
    }
    int bids = 0, dealt = 0;
    host.run([&](ExchangeServer &s) {
        for (const Lot &l : s.market().lots.items) {
            bids += int(l.bids.size());
            dealt += l.closed ? 1 : 0;
        }
    });
    // A null store means no history was kept, which ends the run with 1.
    const history::PriceHistory *store = kept.history();
    if (!store) {
        std::fprintf(stderr, "no history kept\n");
        return 1;
    }
    const QList<history::LotPoint> points = store->allPoints();
    const int actions = int(store->allActions().size()), periods = int(store->periodPoints().size());
    // The store is taken to be the first .sqlite file in the temporary directory.
    const QString file =
        QDir(dir.path()).filePath(QDir(dir.path()).entryList({QStringLiteral("*.sqlite")}).value(0));
    // This size is measured while the store is still open, before the call below closes it.
    const qint64 openSize = fileSize(file);
    kept.setHistoryPlace(QString(), QString(), QString()); // closed: the log is folded into the file
    // Both values are 50th percentiles, that is medians, not means.
    const double meanTick = percentile(tickMs, 0.5), meanAdded = percentile(addedMs, 0.5);
    std::printf("%s: %zu poll ticks of %d lots (%d seen), %.1f h of exchange time\n",
                quick ? "first half hour" : "full day", tickMs.size(), LotCount, rowsSeen,
                double(dayMs) / 3.6e6);
    std::printf("the market: %d bids, %d lots gone to deals\n", bids, dealt);
    std::printf("history: %d lot changes, %d own actions, %d period changes; store %.1f kB closed "
                "(%.1f kB with its write-ahead log while open)\n",
                int(points.size()), actions, periods, double(fileSize(file)) / 1024, double(openSize) / 1024);
    // The sums give the history's share of all tick time over the day, beside the per-tick
    // percentiles.
    double tickSum = 0, addedSum = 0;
    for (size_t i = 0; i < tickMs.size(); ++i) {
        tickSum += tickMs[i];
        addedSum += addedMs[i];
    }
    std::printf("over the day the history took %.1f %% of the ticks' time (%.0f of %.0f ms)\n",
                tickSum > 0 ? 100 * addedSum / tickSum : 0, addedSum, tickSum);
    std::printf("poll tick p50 %.3f ms, p99 %.3f ms; history adds p50 %.3f ms (%.1f %% of the tick), "
                "p99 %.3f ms\n",
                meanTick, percentile(tickMs, 0.99), meanAdded, meanTick > 0 ? 100 * meanAdded / meanTick : 0,
                percentile(addedMs, 0.99));

    // A lot's chart of 2,000 changes: built from the store's rows and drawn.
    QList<history::LotPoint> many;
    // The 2,000 points are made up, 7 s apart, with the price rising by 15 each time, from 3000 up
    // to 3000 + 1999 × 15 = 32,985; odd points are led by Own and even ones by Other.
    for (int i = 0; i < 2000; ++i)
        many << history::LotPoint{startMs + i * 7000, 3000.0 + i * 15,
                                  i % 2 ? history::Leader::Own : history::Leader::Other};
    historyui::PricePathChart chart;
    chart.resize(900, 480);
    chart.show();
    std::vector<double> drawMs;
    for (int i = 0; i < (quick ? 3 : 20); ++i) {
        QElapsedTimer t;
        t.start();
        // The end time is 2,000 × 7,000 ms after the start, one step past the last point at 1,999
        // × 7,000.
        chart.setPath(history::PricePath::of(many, {}, {}, 3000.0, startMs + 2000 * 7000), QString());
        // Grabbing the widget makes it render, so the drawing is inside the timing; a null pixmap
        // ends the run with 1.
        const QPixmap drawn = chart.grab();
        drawMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (drawn.isNull())
            return 1;
    }
    // The line's point count is read from the chart itself, so it can differ from the 2,000 points
    // given.
    std::printf("chart of %d points (%d line points): set and drawn p50 %.1f ms, max %.1f ms\n",
                int(many.size()), chart.pricePath->count(), percentile(drawMs, 0.5), percentile(drawMs, 1.0));
    // The run fails when the history recorded no lot changes at all.
    return points.isEmpty() ? 1 : 0;
}
