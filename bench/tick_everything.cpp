// The sale tab's list-poll tick with the trader's desk on (alerts, connection health, the activity
// log, the price history and the buyer's plan with its columns), the window shown and the grid
// painted, beside the bare calls the tick makes (the period state and the page of lots) and beside
// the same window without the desk. Pages of 60 and of 100 lots of session 12 grown to 180 lots;
// each page once as it was (the market only touched) and once with every lot's price moved; then
// the repaint of the grid after every row changed.
#include "ENGL_SERVIntf.h"
#include "ExchangeBuyer.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PlanDesk.h"
#include "PriceHistory.h"
#include "ReferenceLists.h"
#include "SaleDemandsPanel.h"
#include "SessionGrowth.h"
#include "Stats.h"
#include "TraderDesk.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "UMisc.h"
#include "UserSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using bench::median;

namespace {

constexpr int SessionId = 12;
constexpr int LotCount = 180;
constexpr int MovedEvery = 5; // rounds

// Alerts are raised and shown in the window; the desktop and the speaker are left alone.
struct Quiet : desk::NotificationSink, desk::SoundSink
{
    void notify(const desk::Alert &) override {}
    void play(desk::AlertKind) override {}
};

// A buyer's window of session 12 as start-up leaves it, shown, with the desk when it has folders.
struct Buyer : testsupport::ExchangeBuyer
{
    Quiet quiet;
    deskui::TraderDesk *desk = nullptr;
    QStringList calls; // the trading calls made, as the listener saw them

    ui::OwnerDrawnGrid *grid() const { return window->saleDemands->sgSaleDemands; }

    // The list poll as its timer runs it, and the paint it asks for.
    void tick()
    {
        window->timers->ServerInfoTimerTimer();
        // The tick starts the period state's own timer: its reads are not this bench's.
        window->timers->TimerGetPeriodState->stop();
        QApplication::processEvents();
    }
};

std::unique_ptr<Buyer> openBuyer(ExchangeHost &host, const QString &login, const QString &folder)
{
    auto b = std::make_unique<Buyer>();
    testsupport::openBuyerWindow(host, login, *b);
    TradingState &st = *b->state;
    st.SessionStage = 15;
    st.LoadStage = 4;
    b->window->timers->SynchroTimerTimer();
    b->window->timers->SynchroTimer->stop();
    referencelists::loadDeliveryTerms(*b->server);
    referencelists::GetCurrencyList(nullptr, *b->server);
    b->window->SetViewByRolePeriod(5, 2, false);
    if (!folder.isEmpty()) {
        deskui::TraderDesk::Options options;
        options.notifications = &b->quiet;
        options.sound = &b->quiet;
        options.activityFolder = folder + QStringLiteral("/activity");
        options.historyFolder = folder + QStringLiteral("/history");
        b->desk = new deskui::TraderDesk(*b->window, *b->server, st, options);
        b->desk->monitor().tickTimer()->stop();
        QObject::connect(&b->desk->monitor(), &desk::DeskMonitor::callObserved,
                         [p = b.get()](const desk::CallTrace &c) { p->calls << c.operation; });
    } else {
        b->server->setCallListener([p = b.get()](const desk::CallTrace &c) { p->calls << c.operation; });
    }
    return b;
}

// The page size the list asks for, and a window tall enough to draw every row of it.
void usePageSize(Buyer &b, int pageSize)
{
    b.state->PageSize = pageSize;
    b.window->saleDemands->followPageSize(pageSize);
    b.window->resize(1400, 600 + pageSize * b.grid()->defaultRowHeight());
    b.window->show();
    b.tick();
}

// Rows of the grid the viewport shows.
int rowsShown(const Buyer &b)
{
    const int last = b.grid()->rowAt(b.grid()->viewport()->height() - 1);
    return last < 0 ? b.grid()->rowCount() : last + 1;
}

// Every lot of the session seen on the page in the plan, its limit 20 % above its cost now.
void planThePage(Buyer &b)
{
    plan::BuyerPlan p;
    for (const desk::LotState &l : b.desk->monitor().seenLots())
        p.lots << plan::PlanLot{l.lot, std::round(l.cost * 120) / 100, plan::Priority::Want, QString()};
    p.budget = 1e9;
    b.desk->planDesk->setPlan(p);
}

struct Call
{
    QString operation, request;
};

struct Samples
{
    std::vector<double> bare, plain, desk;
};

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 4 : 150;
    ui::MessageBox::setTestMode(true);
    QTemporaryDir dir;
    desk::UserSettings::setFile(dir.filePath(QStringLiteral("trader.ini")));
    clearReferenceLists();
    TradingState::instance().SessionId = SessionId;
    TradingState::instance().SalerBuyerState = 1;

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    host.run([](ExchangeServer &s) { bench::growSession(s.market(), SessionId, LotCount); });
    // Lot clocks read the same however long a round takes.
    host.run([](ExchangeServer &s) { s.market().clock.setSpeed(1e-9); });

    const std::unique_ptr<Buyer> full = openBuyer(host, QStringLiteral("buyer1"), dir.path());
    const std::unique_ptr<Buyer> plain = openBuyer(host, QStringLiteral("buyer2"), QString());
    protocol::IENGL_SERV bare(host.tradingBasePath());
    bare.setAuthHeader(protocol::TAuthHeader{full->state->SessionKey});

    // The page comes whole again though nothing in it changed.
    auto touchMarket = [&] { host.run([](ExchangeServer &s) { ++s.market().lots.revision; }); };
    // Every lot's price moves by a step up or back down: each reader sees every row changed.
    bool up = true;
    auto moveEveryPrice = [&] {
        const double factor = up ? 1.01 : 1 / 1.01;
        up = !up;
        host.run([factor](ExchangeServer &s) {
            for (Lot &l : s.market().lots.items) {
                if (l.sessionId != SessionId)
                    continue;
                QList<double> &prices = l.bids.isEmpty() ? l.current.prices : l.bids.last().prices;
                for (double &p : prices)
                    p = std::round(p * factor * 100) / 100;
            }
            ++s.market().lots.revision;
        });
    };

    std::printf("session %d of %d lots, buyer1 with the desk (history, activity file, plan of the page's "
                "lots), buyer2 without it; medians of %d interleaved rounds\n",
                SessionId, LotCount, rounds);
    bool sound = true;
    for (int pageSize : {60, 100}) {
        usePageSize(*full, pageSize);
        usePageSize(*plain, pageSize);
        planThePage(*full);

        // The calls of one tick, to make them bare.
        QList<Call> calls;
        const QMetaObject::Connection seen = QObject::connect(
            &full->desk->monitor(), &desk::DeskMonitor::callObserved, [&calls](const desk::CallTrace &c) {
                calls << Call{c.operation, c.request};
            });
        touchMarket();
        full->tick();
        QObject::disconnect(seen);
        QStringList names;
        for (const Call &c : calls)
            names << c.operation;

        auto bareCalls = [&] {
            for (const Call &c : calls) {
                protocol::CallArgs a;
                a.Request = c.request;
                bare.invoke(c.operation, a);
            }
            QApplication::processEvents();
        };
        Samples same, moved;
        std::vector<double> repaintPlain, repaintDesk;
        QStringList odd; // ticks that made other calls (a timer of the window's own)
        auto timed = [&](const std::function<void()> &change, Samples &into) {
            change();
            QElapsedTimer t;
            t.start();
            bareCalls();
            into.bare.push_back(msSince(t));
            for (Buyer *b : {plain.get(), full.get()}) {
                // The bare calls read with buyer1's key: its page must come whole again.
                touchMarket();
                b->calls.clear();
                t.restart();
                b->tick();
                (b == full.get() ? into.desk : into.plain).push_back(msSince(t));
                if (b->calls != names)
                    odd << b->calls.join(QLatin1Char('+'));
            }
        };
        for (int i = 0; i < rounds; ++i) {
            timed(touchMarket, same);
            // Fewer of these: each adds a point per row to the history, which should stay near a day's.
            if (i % MovedEvery != 0)
                continue;
            timed(moveEveryPrice, moved);
            // The grid as it is after a page where every row changed, drawn again at once.
            for (Buyer *b : {plain.get(), full.get()}) {
                QElapsedTimer t;
                t.start();
                b->grid()->viewport()->repaint();
                (b == full.get() ? repaintDesk : repaintPlain).push_back(msSince(t));
            }
        }

        const int rows = full->grid()->rowCount();
        std::printf("\npage size %d: %d rows, %d drawn (%d without the desk); a tick calls %s\n", pageSize,
                    rows, rowsShown(*full), rowsShown(*plain), qPrintable(names.join(QStringLiteral(" + "))));
        for (const auto &[what, s] : {std::pair<const char *, const Samples &>{"page as it was", same},
                                      std::pair<const char *, const Samples &>{"every price moved", moved}}) {
            const double b = median(s.bare), p = median(s.plain), d = median(s.desk);
            std::printf(
                "  %-18s bare calls %7.3f ms | tick without desk %7.3f ms (%.2f) | with desk %7.3f ms "
                "(%.2f)\n",
                what, b, p, b > 0 ? p / b : 0, d, b > 0 ? d / b : 0);
        }
        std::printf(
            "  repaint of the grid after every row changed: without desk %.3f ms, with desk %.3f ms\n",
            median(repaintPlain), median(repaintDesk));
        if (const history::PriceHistory *h = full->desk->monitor().history())
            std::printf("  history now holds %d lot changes\n", int(h->allPoints().size()));
        if (!odd.isEmpty())
            std::printf("  %d ticks made other calls: %s\n", int(odd.size()),
                        qPrintable(odd.join(QStringLiteral(", "))));
        // The row store holds 99 rows: a page of 100 shows 99.
        sound = sound && rows == std::min(pageSize, DemandRowEntries - 1) && calls.size() == 2 &&
                full->desk->monitor().history() &&
                full->grid()->columnCount() == deskui::PlanDesk::ColMargin + 1;
    }
    return sound ? 0 : 1;
}
