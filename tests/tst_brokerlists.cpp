// The lists of the main window under a running poll: the broker's chosen deal stays chosen while the
// list refreshes around it, the window's own tab changes get the reaction a user's switch gets, and
// the shared page size moves no list but the one whose box changed.
#include "DealsTab.h"
#include "ExchangeHost.h"
#include "ExchangeServer.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnDemandsTab.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ReferenceLists.h"
#include "RequestTexts.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "TradersTab.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "UMisc.h"

#include <QComboBox>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;
using testsupport::rq;
using ui::Button;

namespace {

struct Desk
{
    std::unique_ptr<TradingState> state = std::make_unique<TradingState>();
    std::unique_ptr<TradingServer> server;
    std::unique_ptr<TFMain> window;
};

// The user picks item index of a box, as a click in its list does.
void choose(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void clickRow(ui::OwnerDrawnGrid *grid, int row)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, 1));
    QVERIFY(cell.isValid());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void clickTab(QTabWidget *tabs, int page)
{
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(page).center());
}

int requestField(const QString &request, const char *name)
{
    return int(protocol::ResponseText::flat(request).fields().integer(QLatin1String(name), -1));
}

// The deals of session 12 on the exchange, by lot number.
QMap<int, int> dealsByLot(ExchangeHost &host)
{
    QMap<int, int> out;
    host.run([&](ExchangeServer &s) {
        for (const Deal &d : s.market().deals.items) {
            if (d.sessionId == 12)
                out.insert(d.numLot, d.id);
        }
    });
    return out;
}

// A deal of session 12 for lot numLot, made as the seeded ones are: it sorts above them.
int addDeal(ExchangeHost &host, int numLot)
{
    int id = 0;
    host.run([&](ExchangeServer &s) {
        const Deal *model = nullptr;
        for (const Deal &d : s.market().deals.items) {
            if (d.sessionId == 12)
                model = &d;
        }
        if (!model)
            return;
        DealCandidate c;
        c.sessionId = 12;
        c.numLot = numLot;
        c.sellerTraderId = model->sellerTraderId;
        c.sellerFirmId = model->sellerFirmId;
        c.buyerTraderId = model->buyerTraderId;
        c.buyerFirmId = model->buyerFirmId;
        c.currencyId = model->currencyId;
        c.vatRate = model->vatRate;
        c.location = model->location;
        c.goods = model->goods;
        id = createDeal(s.market(), c);
    });
    return id;
}

// The grid row (0-based) that shows the deal, or -1.
int rowOfDeal(const DealsTab *deals, int dealId)
{
    for (int r = 1; r < DealRowEntries; ++r) {
        if (deals->DealRows[size_t(r)].DealId == dealId)
            return r - 1;
    }
    return -1;
}

QString page(const char *idField, int count, int from = 1)
{
    QString rows;
    for (int i = from; i < from + count; ++i)
        rows += rq(QStringLiteral("%1=%2|NUM_LOT=%2|CURRENT_NAME=t%2|NAME_SH=Фирма|FIO=Трейдер %2#")
                       .arg(QLatin1String(idField))
                       .arg(i));
    return rows;
}

} // namespace

class TestBrokerLists : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelReachesTheChosenDeal();
    void noUnitLeavesNoDealToCancel();
    void windowsOwnTabSwitchReactsAsTheUsers();
    void pageSizeRestartsOnlyItsOwnList_data();
    void pageSizeRestartsOnlyItsOwnList();

private:
    void openOnFake(Desk &desk);

    std::unique_ptr<FakeSoapServer> m_fake;
};

void TestBrokerLists::initTestCase()
{
    ui::MessageBox::setTestMode(true);
}

void TestBrokerLists::init()
{
    ui::MessageBox::reset();
    clearReferenceLists();
}

void TestBrokerLists::cleanup()
{
    ui::MessageBox::reset();
    m_fake.reset();
}

// A broker's window on the scripted server, in a paused period 2, its timers stopped.
void TestBrokerLists::openOnFake(Desk &desk)
{
    m_fake = std::make_unique<FakeSoapServer>();
    m_fake->setStanding(QString(), FakeReply::result(true));
    m_fake->setStanding(
        QStringLiteral("GetPeriodState"),
        FakeReply::result(true, rq("ID_TYPE_PERIOD=2|STATE_PERIOD=2|ID_SESSION_STAGE=15|"
                                   "LENGTH_PERIOD=0:30:00|REMAIND_PERIOD=0:20:00|PRICE_STEP=1#")));
    TradingState &st = *desk.state;
    st.SessionKey = QStringLiteral("KEY");
    st.SectionId = 2;
    st.SessionId = 12;
    st.Role = 4;
    st.SalerBuyerState = 2;
    st.SessionStage = 15;
    st.CurPeriodType = 2;
    st.PeriodState = 2;
    st.LoadStage = 4;
    desk.server = std::make_unique<TradingServer>(st);
    desk.server->setBasePath(m_fake->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    desk.window = std::make_unique<TFMain>(st, *desk.server);
    TFMain &w = *desk.window;
    w.timers->StopTimers(true);
    w.timers->UpdateTimeDemandTimer->stop();
    w.deals->fillDealsOrder();
    w.deals->cbDealsCurrency->addItem(QStringLiteral("BYN"), 933);
    w.SetViewByRolePeriod(4, 2, false);
    w.resize(1400, 900);
    w.show();
}

// The broker chooses the third deal; the real poll brings new deals above it, one of them while
// "Снять сделку?" is open; the exchange cancels the deal chosen, and then nothing is chosen.
void TestBrokerLists::cancelReachesTheChosenDeal()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    const QMap<int, int> seeded = dealsByLot(host);
    QCOMPARE(seeded.keys(), (QList<int>{133, 134, 135}));
    const int chosen = seeded.value(135);

    Desk broker;
    TradingState &st = *broker.state;
    host.run([&](ExchangeServer &s) {
        st.SessionKey = s.market().openSession(s.market().accounts.byLogin(QStringLiteral("broker"))->id);
    });
    st.SectionId = 2;
    st.SessionId = 12;
    st.Role = 4;
    st.SalerBuyerState = 2;
    TradingState::instance().SessionId = 12;
    broker.server = std::make_unique<TradingServer>(st);
    broker.server->setBasePath(host.tradingBasePath());
    broker.window = std::make_unique<TFMain>(st, *broker.server);
    TFMain &w = *broker.window;
    w.resize(1600, 1000);
    st.LoadStage = 2;
    int canLogin = 0;
    QString message;
    st.SessionStage = w.GetSessionStage(canLogin, message);
    QVERIFY(w.GetCurrencyList());
    QVERIFY(w.InitializeComponents());
    w.GetSalerBuyer();
    w.GetPeriods();
    w.GetCurPeriodState();
    w.SetViewByRolePeriod(st.Role, st.CurPeriodType, true);
    w.show();
    // A poll every second; no deal made by the schedule meanwhile.
    w.arrRequestFrequency[2] = 1;
    w.timers->tmCreateDeals->stop();
    w.timers->StartTimers();
    w.timers->tmCreateDeals->stop();

    DealsTab *deals = w.deals;
    clickTab(w.pageControl, TFMain::pgDeals);
    QTRY_COMPARE(deals->rpPanNumDeal->text(), QStringLiteral("3"));
    QCOMPARE(deals->sgDeals->cellText(2, 0), QStringLiteral("135"));
    clickRow(deals->sgDeals, 2);
    deals->btnInfoDeal->click();
    QCOMPARE(deals->lblDealNumLot->text(), QStringLiteral("135"));

    // A deal arrives above the choice; the next poll shows it.
    const int above = addDeal(host, 1);
    QVERIFY(above > 0);
    QTRY_VERIFY(rowOfDeal(deals, above) == 0);
    QCOMPARE(deals->sgDeals->currentRow(), rowOfDeal(deals, chosen));
    QCOMPARE(deals->sgDeals->cellText(deals->sgDeals->currentRow(), 0), QStringLiteral("135"));
    QCOMPARE(deals->lblDealNumLot->text(), QStringLiteral("135"));

    // Another arrives while the broker reads the question; the poll runs under it.
    int whileAsked = 0;
    ui::MessageBox::setNextAnswer(Button::Yes, [&] {
        whileAsked = addDeal(host, 2);
        QTRY_VERIFY(rowOfDeal(deals, whileAsked) == 1);
    });
    ui::MessageBox::setNextAnswer(Button::No);
    QVERIFY(w.panForMacler->btnDelDeal->isEnabled());
    w.panForMacler->btnDelDeal->click();
    QVERIFY(whileAsked > 0);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 2);
    QCOMPARE(ui::MessageBox::shownBoxes().at(0).text, QStringLiteral("Снять сделку?"));

    // The exchange cancelled the deal of lot 135 and no other.
    const QMap<int, int> left = dealsByLot(host);
    QVERIFY(!left.values().contains(chosen));
    for (int lot : {1, 2, 133, 134})
        QVERIFY2(left.contains(lot), qPrintable(QString::number(lot)));

    // The chosen deal has left the page: no row is chosen, the panel is empty, the button does
    // nothing.
    QCOMPARE(rowOfDeal(deals, chosen), -1);
    QCOMPARE(deals->sgDeals->currentRow(), -1);
    QVERIFY(deals->lblDealNumLot->text().isEmpty());
    ui::MessageBox::reset();
    w.panForMacler->btnDelDeal->click();
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(dealsByLot(host), left);
    // It stays so through the polls that follow.
    const int polled = addDeal(host, 3);
    QTRY_VERIFY(rowOfDeal(deals, polled) >= 0);
    QCOMPARE(deals->sgDeals->currentRow(), -1);
    w.timers->StopTimers(true);
}

// A units read that leaves no unit chosen loads no deals: the deals shown before go, and with
// them the broker's choice.
void TestBrokerLists::noUnitLeavesNoDealToCancel()
{
    Desk desk;
    openOnFake(desk);
    TFMain &w = *desk.window;
    DealsTab *deals = w.deals;
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::list(rq("ID_DEAL=41|NUM_LOT=5#SUM_DEALS=10|VOL_DEALS=2#"), 1, 1));
    clickTab(w.pageControl, TFMain::pgDeals);
    w.timers->StopTimers(true);
    QCOMPARE(deals->sgDeals->cellText(0, 0), QStringLiteral("5"));
    QCOMPARE(deals->chosenDealId(), 41);

    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(QString(), 0, 0));
    deals->refreshDeals();
    QCOMPARE(deals->sgDeals->cellText(0, 0), QString());
    m_fake->clear();
    w.panForMacler->btnDelDeal->click();
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(m_fake->requestCount(), 0);

    // Another filter whose deals cannot be read: the rows of the old filter go too.
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::list(rq("ID_DEAL=41|NUM_LOT=5#SUM_DEALS=10|VOL_DEALS=2#"), 1, 1));
    deals->refreshDeals();
    QCOMPARE(deals->sgDeals->cellText(0, 0), QStringLiteral("5"));
    m_fake->setStanding(QStringLiteral("GetDeals"), FakeReply::result(false, {}, QStringLiteral("Сбой"), 1));
    QVERIFY(deals->cbDealFilter->count() > 1);
    deals->cbDealFilter->setCurrentIndex(1);
    emit deals->cbDealFilter->activated(1); // as the user's choice in the list
    QCOMPARE(deals->sgDeals->cellText(0, 0), QString());
    QCOMPARE(deals->chosenDealId(), 0);
}

// A new period state moves the broker from the deals tab to the lots: "Снять сделку" goes off and
// the lot clocks run there, on the real timers.
void TestBrokerLists::windowsOwnTabSwitchReactsAsTheUsers()
{
    Desk desk;
    openOnFake(desk);
    TFMain &w = *desk.window;
    m_fake->setStanding(QStringLiteral("GetSaleDemands"),
                        FakeReply::list(rq("ID_DEMAND=71|NUM_LOT=7|TIME_LIFE=0:10:00|BUY_COUNT=0#"), 1, 1));
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::list(rq("ID_DEAL=41|NUM_LOT=5#SUM_DEALS=10|VOL_DEALS=2#"), 1, 1));
    w.arrRequestFrequency[2] = 3;

    clickTab(w.pageControl, TFMain::pgDeals);
    QCOMPARE(w.pageControl->currentIndex(), int(TFMain::pgDeals));
    QVERIFY(w.panForMacler->btnDelDeal->isEnabled());

    // The period runs again; the poll sees it and the window opens the lots tab by itself.
    m_fake->setStanding(
        QStringLiteral("GetPeriodState"),
        FakeReply::result(true, rq("ID_TYPE_PERIOD=2|STATE_PERIOD=3|ID_SESSION_STAGE=15|"
                                   "LENGTH_PERIOD=0:30:00|REMAIND_PERIOD=0:20:00|PRICE_STEP=1#")));
    w.timers->StartTimers();
    QTRY_COMPARE(w.pageControl->currentIndex(), int(TFMain::pgDemands));
    QVERIFY(!w.panForMacler->btnDelDeal->isEnabled());
    // Every poll reads the lot at 00:10:00; between polls its clock counts down.
    QTRY_COMPARE(w.saleDemands->sgSaleDemands->cellText(0, 1), QStringLiteral("7"));
    QTRY_VERIFY2(w.saleDemands->sgSaleDemands->cellText(0, 9).startsWith(QStringLiteral("00:09:5")),
                 qPrintable(w.saleDemands->sgSaleDemands->cellText(0, 9)));
    w.timers->StopTimers(true);
}

void TestBrokerLists::pageSizeRestartsOnlyItsOwnList_data()
{
    QTest::addColumn<int>("changed");
    QTest::newRow("lots") << 0;
    QTest::newRow("own demands") << 1;
    QTest::newRow("deals") << 2;
    QTest::newRow("traders") << 3;
}

// Each of the four lists stands on its second page; one box changes to 40.
void TestBrokerLists::pageSizeRestartsOnlyItsOwnList()
{
    QFETCH(int, changed);
    Desk desk;
    openOnFake(desk);
    TFMain &w = *desk.window;
    m_fake->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(page("ID_DEMAND", 30), 100, 30));
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::list(page("ID_DEAL", 30) + rq("SUM_DEALS=1|VOL_DEALS=1#"), 100, 30));
    m_fake->setStanding(QStringLiteral("GetInfoTraders"), FakeReply::list(page("ID", 30), 100, 30));

    struct List
    {
        QComboBox *box;
        QLabel *range;
        std::function<void()> load;
        QAbstractButton *next;
        QString operation;
        const char *first;
        const char *count;
    };
    const QList<List> lists = {
        {w.saleDemands->cbDemandsCount, w.saleDemands->rpPanCurDemand,
         [&] { w.saleDemands->LoadSaleDemands(); }, w.saleDemands->btnNextLot,
         QStringLiteral("GetSaleDemands"), "CUR_DEMAND", "COUNT_DEMANDS"},
        {w.ownDemands->cbDemands3Count, w.ownDemands->rpPanCurSelfDemand,
         [&] { w.ownDemands->LoadOwnDemands(); }, w.ownDemands->btnNextSelfLot,
         QStringLiteral("GetSaleDemands"), "CUR_DEMAND", "COUNT_DEMANDS"},
        {w.deals->cbDealsCount, w.deals->rpPanCurDeal, [&] { w.deals->refreshDeals(); }, w.deals->btnNextDeal,
         QStringLiteral("GetDeals"), "CUR_DEAL", "COUNT_DEALS"},
        {w.traders->cbTradersCount, w.traders->rpPanCurTrader, [&] { w.traders->loadTraders(); },
         w.traders->btnNextTrader, QStringLiteral("GetInfoTraders"), "CUR_TRADER", "COUNT_TRADERS"},
    };
    // The last request of a list: the own list is told from the sale list by SELF_DEMAND=1.
    const auto lastRequest = [this](const List &list, bool own) {
        QString found;
        for (const testsupport::RecordedRequest &r : m_fake->requests()) {
            if (r.operation == list.operation && (requestField(r.request, "SELF_DEMAND") == 1) == own)
                found = r.request;
        }
        return found;
    };
    for (const List &list : lists) {
        list.load();
        QCOMPARE(list.range->text(), QStringLiteral("1-30"));
        list.next->click();
        QCOMPARE(list.range->text(), QStringLiteral("31-60"));
    }

    choose(lists.at(changed).box, lists.at(changed).box->findData(40));
    QCOMPARE(desk.state->PageSize, 40);
    for (int i = 0; i < lists.size(); ++i) {
        const List &list = lists.at(i);
        QCOMPARE(list.box->currentText(), QStringLiteral("40"));
        // The list whose box changed starts again; the others keep their first item.
        const int first = i == changed ? 1 : 31;
        QCOMPARE(list.range->text(), QStringLiteral("%1-%2").arg(first).arg(first + 39));
        list.load();
        const QString request = lastRequest(list, i == 1);
        QCOMPARE(requestField(request, list.first), first);
        QCOMPARE(requestField(request, list.count), 40);
    }
}

QTEST_MAIN(TestBrokerLists)
#include "tst_brokerlists.moc"
