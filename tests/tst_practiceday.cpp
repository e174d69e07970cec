// A short practice day end to end under an X server: the client in practice mode against the local
// exchange's agents at a compressed clock. The user bids on two lots through the widgets, far above
// every rival on one and a step under a rival's valuation on the other, wins the first, loses the
// second, and the report that opens when the broker closes the session says what the exchange
// recorded.
#include "CallWait.h"
#include "ClientDataModule.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "MarketAgents.h"
#include "MessageBox.h"
#include "PanelButton.h"
#include "PracticeMenu.h"
#include "PracticeReportWindow.h"
#include "PracticeRun.h"
#include "PracticeStartup.h"
#include "PriceSpinBox.h"
#include "ProgramComponents.h"
#include "SaleDemandsPanel.h"
#include "Screenshots.h"
#include "TradingState.h"
#include "UMain.h"
#include "UserSettings.h"
#include "ops/DemandRules.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

TFMain *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<TFMain *>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// Cost with VAT of the lot k price steps above its current prices.
double costAbove(const Market &m, const Lot &lot, int k)
{
    const demandrules::Money money = demandrules::moneyOf(m, lot.currencyId);
    const TradingSession &s = *m.sessions.find(lot.sessionId);
    QList<double> prices;
    for (int i = 0; i < lot.goods.size(); ++i) {
        const double step = demandrules::priceStep(s, money, lot.current.prices.value(i));
        prices << money.round(lot.currentPrice(i) + k * step);
    }
    return demandrules::lotCost(m, lot, prices, demandrules::lotVolumes(lot));
}

struct Choice
{
    int win = 0;  // a lot nobody bid on
    int lose = 0; // a lot the step bidder wants and will answer a one-step bid on
};

} // namespace

class TestPracticeDay : public QObject
{
    Q_OBJECT

private slots:
    void winOneLoseOne();
};

void TestPracticeDay::winOneLoseOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    desk::UserSettings::setFile(dir.filePath(QStringLiteral("trader.ini")));
    desk::UserSettings::setActivityFolder(dir.filePath(QStringLiteral("activity")));

    ExchangeOptions options;
    options.scenario = QStringLiteral("short");
    options.randomSeed = 1;
    options.clockSpeed = 2; // the user's bids at twice real speed, the rest of the day faster
    options.startPeriod = 2;
    ExchangeHost host(options);
    QVERIFY2(host.started(), qPrintable(host.error()));

    practice::PracticeRun run;
    run.baseUrl = host.baseUrl();
    run.scenario = QStringLiteral("short");
    run.sessionId = 12;
    run.login = QStringLiteral("buyer1");
    run.reportFolder = dir.filePath(QStringLiteral("activity"));
    PracticeStartup startup(run.login, run.sessionId);
    TClientDataModule module(programComponents(&run));
    QCOMPARE(module.DataModuleCreate(), StartupOutcome::MainWindowShown);
    TFMain *window = mainWindow();
    QVERIFY(window);
    QVERIFY(window->lblPractice->isVisible());
    auto *sale = window->findChild<SaleDemandsPanel *>();
    QVERIFY(sale);
    QTRY_VERIFY_WITH_TIMEOUT(sale->sgSaleDemands->rowCount() > 3, 20000);

    // The lots, chosen from the exchange's state once the step bidder has bid.
    Choice lots;
    int buyer = 0, stepBidder = 0;
    const auto choose = [&] {
        lots = {};
        host.run([&](ExchangeServer &s) {
            const Market &m = s.market();
            buyer = m.accounts.byLogin(QStringLiteral("buyer1"))->id;
            stepBidder = m.accounts.byLogin(QStringLiteral("agent01"))->id;
            for (const Lot &l : m.lots.items) {
                if (l.sessionId != 12 || l.closed)
                    continue;
                if (l.bids.isEmpty() && !lots.win)
                    lots.win = l.numLot;
                const bool wanted = std::any_of(l.bids.cbegin(), l.bids.cend(),
                                                [&](const BuyDemand &b) { return b.traderId == stepBidder; });
                if (wanted && !lots.lose && (l.clockLeftMs < 0 || l.clockLeftMs > 40000) &&
                    *s.agents()->valuation(stepBidder, l.id) >= costAbove(m, l, 2))
                    lots.lose = l.numLot;
            }
        });
        return lots.win && lots.lose;
    };
    QTRY_VERIFY_WITH_TIMEOUT(choose(), 20000);

    // A bid through the widgets: the lot's row clicked, the bid panel opened, its price raised by
    // presses of the arrow, and sent.
    const auto bid = [&](int numLot, int presses) {
        QTableWidget *grid = sale->sgSaleDemands;
        int row = -1;
        for (int r = 0; r < grid->rowCount() && row < 0; ++r) {
            if (grid->item(r, 1) && grid->item(r, 1)->text().trimmed() == QString::number(numLot))
                row = r;
        }
        QVERIFY2(row >= 0, qPrintable(QStringLiteral("lot %1 not listed").arg(numLot)));
        // A click while a call waits is swallowed, as the user's would be: click between calls.
        QTRY_VERIFY_WITH_TIMEOUT(sale->btnAddDemand->isEnabled() && !protocol::callWaiting(), 10000);
        const QRect cell = grid->visualRect(grid->model()->index(row, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(!protocol::callWaiting());
        QTest::mouseClick(sale->btnAddDemand, Qt::LeftButton);
        auto *cost = window->findChild<TPriceSpinBox *>(QStringLiteral("seBuyCost"));
        QTRY_VERIFY(cost && cost->isVisible());
        for (int i = 0; i < presses; ++i)
            cost->stepBy(1);
        auto *ok = window->findChild<QPushButton *>(QStringLiteral("btnOKBuyDemand"));
        QVERIFY(ok && ok->isEnabled());
        QTRY_VERIFY(!protocol::callWaiting());
        ui::MessageBox::setNextAnswer(ui::Button::Yes);
        QTest::mouseClick(ok, Qt::LeftButton);
    };
    const auto bidsOn = [&](int numLot) {
        int n = 0;
        host.run([&](ExchangeServer &s) {
            for (const Lot &l : s.market().lots.items) {
                if (l.sessionId == 12 && l.numLot == numLot)
                    n = int(std::count_if(l.bids.cbegin(), l.bids.cend(),
                                          [&](const BuyDemand &b) { return b.traderId == buyer; }));
            }
        });
        return n;
    };
    bid(lots.win, 8);
    QTRY_COMPARE_WITH_TIMEOUT(bidsOn(lots.win), 1, 10000);
    auto *close = window->findChild<QPushButton *>(QStringLiteral("btnCancelBuyDemand"));
    QVERIFY(close);
    QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled() && !protocol::callWaiting(), 10000);
    QTest::mouseClick(close, Qt::LeftButton);
    bid(lots.lose, 0);
    QTRY_COMPARE_WITH_TIMEOUT(bidsOn(lots.lose), 1, 10000);
    QVERIFY(testsupport::saveScreenshot(window, QStringLiteral("practice-day-bids.png")));

    // The broker closes the session by the schedule; the report opens by itself.
    host.run([](ExchangeServer &s) { s.market().clock.setSpeed(40); });
    auto *menu = window->findChild<PracticeMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY_WITH_TIMEOUT(menu->reportWindow() && menu->reportWindow()->isVisible(), 180000);
    const std::optional<practice::Report> &report = menu->reportWindow()->report();
    QVERIFY(report);
    QVERIFY(report->closed);
    const QList<practice::ReportRow> rows = report->rowsUserFirst();
    QCOMPARE(rows.first().who, QStringLiteral("buyer1"));
    QCOMPARE(rows.first().won, 1);
    QCOMPARE(rows.first().lost, 1);
    QCOMPARE(rows.first().bids, 2);
    QCOMPARE(rows.first().outbid, 1);

    // Each participant's figures against the exchange's own record: bids, lots won with what they
    // cost, lots lost.
    host.run([&](ExchangeServer &s) {
        const Market &m = s.market();
        for (const practice::ReportRow &row : rows) {
            const Trader *t = m.accounts.byLogin(row.who);
            QVERIFY(t);
            int bids = 0, lost = 0, won = 0;
            double paid = 0;
            for (const Lot &l : m.lots.items) {
                bool took = false;
                for (const BuyDemand &b : l.bids) {
                    bids += b.traderId == t->id;
                    took = took || b.traderId == t->id;
                }
                lost += took && l.bids.last().traderId != t->id && (l.closed || l.clockLeftMs == 0);
            }
            for (const Deal &d : m.deals.items) {
                if (d.buyerTraderId != t->id)
                    continue;
                ++won;
                const demandrules::Money money = demandrules::moneyOf(m, d.currencyId);
                double cost = 0;
                for (const DealGood &g : d.goods)
                    cost += money.costWithVat(g.finalPrice, g.volume, d.vatRate);
                paid += demandrules::inNational(m, cost, d.currencyId);
            }
            QCOMPARE(row.bids, bids);
            QCOMPARE(row.won, won);
            QCOMPARE(row.lost, lost);
            QVERIFY2(qAbs(row.paid - paid) < 0.005, qPrintable(row.who));
        }
        // The won lot went to the user at the price the user sent, the lost one to the step bidder.
        for (const Deal &d : m.deals.items) {
            if (d.numLot == lots.win)
                QCOMPARE(d.buyerTraderId, buyer);
            if (d.numLot == lots.lose)
                QCOMPARE(d.buyerTraderId, stepBidder);
        }
    });
    QVERIFY(menu->reportWindow()->tblPracticeReport->rowCount() == rows.size());
    QVERIFY(testsupport::saveScreenshot(menu->reportWindow(), QStringLiteral("practice-day-report.png")));
    window->StopTimers(true);
}

QTEST_MAIN(TestPracticeDay)
#include "tst_practiceday.moc"
