// The main window: its view per role and period, the period state read, tab switches, closing,
// and the start-up chain driving it against the local exchange.
#include "BuyDemandPanel.h"
#include "ClientDataModule.h"
#include "DealsTab.h"
#include "DemandInfoPanel.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Formats.h"
#include "MainWindowAdapter.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "RequestTexts.h"
#include "SaleDemandsPanel.h"
#include "Screenshots.h"
#include "TradingServer.h"
#include "TradingService.h"
#include "TradingState.h"
#include "UMain.h"
#include "USessions.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

using testsupport::Del;
using testsupport::rqRow;

namespace {

// A GetPeriodState answer; the given fields replace the defaults of an active period 2.
QString periodState(const QMap<QString, QString> &changes = {})
{
    // The defaults describe an active (state 3) period of type 2 at stage 15 with ten minutes
    // left. QMap keeps keys sorted, so the fields always come out in alphabetical order. For
    // example, {{"STATE_PERIOD","9"}} changes only the state and keeps the other eight fields.
    QMap<QString, QString> fields = {{"ID_TYPE_PERIOD", "2"},
                                     {"STATE_PERIOD", "3"},
                                     {"ID_SESSION_STAGE", "15"},
                                     {"LENGTH_PERIOD", "00:30:00"},
                                     {"REMAIND_PERIOD", "00:10:00"},
                                     {"PRICE_STEP", "1.5"},
                                     {"SIGN_TIME", "0"},
                                     {"COUNT_NEW_MSG", "0"},
                                     {"IS_NEED_CONTROL_DEPOSIT", "0"}};
    // A key that is not among the defaults is added rather than rejected.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        fields[it.key()] = it.value();
    QStringList parts;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    // Fields are joined with Del, and the row ends with '#'.
    return parts.join(Del) + QLatin1Char('#');
}

// Four period types. The second gives its length with a date before the time, and
// periodsFillTheModeratorBox expects it stored as "00:45:00".
const QString PeriodsAnswer =
    rqRow("ID_TYPE_PERIOD=1|NAME_TYPE_PERIOD=Корректировка|TIME_PERIOD=00:30:00") +
    rqRow("ID_TYPE_PERIOD=2|NAME_TYPE_PERIOD=Аукцион|TIME_PERIOD=1900-01-01 00:45:00") +
    rqRow("ID_TYPE_PERIOD=3|NAME_TYPE_PERIOD=Встречные|TIME_PERIOD=00:20:00") +
    rqRow("ID_TYPE_PERIOD=4|NAME_TYPE_PERIOD=Доторговка|TIME_PERIOD=00:15:00");

// Uses the widget's own hidden flag instead of isVisible, so widgets of a window never shown still
// count by their flag. A null widget counts as not shown.
bool shown(const QWidget *w)
{
    return w && !w->isHidden();
}

// Object names of the tabs whose tab is visible, in tab order. Hidden tabs are left out but keep
// their indices.
QStringList shownTabs(const QTabWidget *pages)
{
    QStringList names;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->isTabVisible(i))
            names << pages->widget(i)->objectName();
    return names;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowFrame();
    void viewByRolePeriod_data();
    void viewByRolePeriod();

    void periodsFillTheModeratorBox();
    void stateReadRequestAndLabels();
    void periodTypeChangeRestartsTheSaleRange();
    void stateChangeIsReportedOnce();
    void newMessagesMarkTheTab();
    void stageAndSignTimeInTheStateRead_data();
    void stageAndSignTimeInTheStateRead();
    void priceStepOfTheModerator();
    void numbersAndDatesInTheProcessFormats();
    void refusedStateReadDuringStartUp();
    void editLockSkipsTheRead();
    void pollFrequencyFromTheTradersSide();

    void tabSwitchReadsTheListAtOnce();
    void bidButtonsAreEnabledAgain();
    void moderatorControlsAtStartUp_data();
    void moderatorControlsAtStartUp();
    void buyerClientsGoToTheirSide_data();
    void buyerClientsGoToTheirSide();
    void lostRegistrationStopsThePolls();

    void failedReferenceListStopsThePollsFirst();
    void closing_data();
    void closing();

    void startUpOnTheExchange_data();
    void startUpOnTheExchange();
    void sellerSaleTabRefreshesByItself();

private:
    std::unique_ptr<TClientDataModule> startOnExchange(ExchangeHost &host, const QString &login,
                                                       int *terminations = nullptr);
    void makeWindow();
    void readState(const QString &answer);

    std::unique_ptr<FakeSoapServer> m_fake;
    std::unique_ptr<TFMain> m_window;
};

void TestMainWindow::initTestCase()
{
    // Tests show and close windows; without this, closing the last one would quit the application
    // mid-run.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindow::init()
{
    // The singleton state is reset between tests. Every test then starts from session 12 in
    // section 2, role 5 and side 1.
    TradingState::resetForTests();
    // Message boxes are recorded, not shown. Tests read shownBoxes and lastBox, and script the
    // answer with setNextAnswer.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_fake = std::make_unique<FakeSoapServer>();
    // A standing successful reply for any operation, so requests a test does not script still get
    // an answer.
    m_fake->setStanding(QString(), FakeReply::result(true));
    // Points the trading service at this test's fake server.
    TradingServer::instance().setBasePath(m_fake->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    TradingState &s = TradingState::instance();
    s.SessionKey = QStringLiteral("KEY-12");
    s.SectionId = 2;
    s.SessionId = 12;
    s.Role = 5;
    s.SalerBuyerState = 1;
}

void TestMainWindow::cleanup()
{
    // The window goes before the fake server it talks to, so nothing it does on destruction
    // reaches a freed server.
    m_window.reset();
    m_fake.reset();
    ui::MessageBox::reset();
}

void TestMainWindow::makeWindow()
{
    m_window = std::make_unique<TFMain>();
}

// The periods, then one state read with the given answer.
void TestMainWindow::readState(const QString &answer)
{
    // The state read alone: the broker's period choice reaction is the moderator panel's, tested
    // with it (tst_brokerdesk).
    m_window->onPeriodChoice = nullptr;
    // Periods are read first so the type ids, names and lengths exist when the state answer is
    // parsed. The state reply is only queued; the caller sends the read.
    m_fake->enqueue(QStringLiteral("GetPeriods"), FakeReply::result(true, PeriodsAnswer));
    m_window->GetPeriods();
    m_fake->enqueue(QStringLiteral("GetPeriodState"), FakeReply::result(true, answer));
}

void TestMainWindow::windowFrame()
{
    makeWindow();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("TimberDesk"));
    QVERIFY(m_window->minimumWidth() >= 1000 && m_window->minimumHeight() >= 600);
    QCOMPARE(m_window->btnMinimize->text(), QStringLiteral("_"));
    // The window's close control is RzPanel2 with the caption "X"; the closing test clicks it.
    QCOMPARE(m_window->RzPanel2->text(), QStringLiteral("X"));
    QCOMPARE(m_window->lblExchangeTime->text(), QStringLiteral("00:00:00"));
    QCOMPARE(m_window->lblRemaindTime->text(), QStringLiteral("00:00:00"));
    QCOMPARE(m_window->FPriceStep, 0.0);
    // The expected order of the six pages. The pg constants used elsewhere index into this same
    // order.
    const QStringList tabs = {"tsDemands", "tsDemands3", "tsDeals", "tsTraders", "tsDeposit", "tsMessages"};
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(m_window->pageControl->widget(i)->objectName(), tabs.at(i));
    QCOMPARE(m_window->pageControl->tabText(5), QStringLiteral("Сообщения"));
    // Every grid is the owner-drawn one.
    for (const char *grid : {"sgSaleDemands", "sgSelfDemands", "sgDeals", "sgTraders", "sgRootDeals",
                             "sgPer3CrossDemands", "sgSelf3RootGoods", "sgPer3RootGoods"})
        QVERIFY2(m_window->findChild<ui::OwnerDrawnGrid *>(QLatin1String(grid)), grid);
    for (const char *control :
         {"cbPeriods",       "dtTradeTime",        "dtpLengthPerodTime", "btnSetPeriod",  "btnSetTradeTime",
          "btnStartPeriod",  "btnPausePeriod",     "btnStopPeriod",      "sePriceStep",   "pnActSession",
          "pnCloseSession",  "lbLengthPeriodTime", "btnDelDeal",         "btnFixDeals",   "btnSetPriceStep",
          "panForMacler",    "lblCurrentState",    "lblSessionName",     "lblNamePeriod", "lblPeriodState",
          "sbPanelInfoDeal", "splDemandPer3",      "cbDealFilter",       "cbDealsOrder"})
        QVERIFY2(m_window->findChild<QWidget *>(QLatin1String(control)), control);
    QVERIFY(!m_window->panForMacler->pnCloseSession->isEnabled());
    QVERIFY(m_window->panForMacler->pnActSession->isEnabled());
    // Before any read, the moderator panel starts with a trade time of 5 minutes and a price step
    // of 1.
    QCOMPARE(m_window->panForMacler->dtTradeTime->time(), QTime(0, 5));
    QCOMPARE(m_window->panForMacler->sePriceStep->value(), 1.0);

    // The status line belongs to this window and starts with its design caption.
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("..."));
    // ShowStatus on the TradingServer singleton writes into this window's status label.
    TradingServer::instance().ShowStatus(QStringLiteral("Проверка"));
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Проверка"));
}

void TestMainWindow::viewByRolePeriod_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("buyer");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("changeTab");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("activeTab");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("enabled");

    // A trader in period 1 sees no deals tab. Staff and viewers also see the traders tab.
    const QString t1 = "tsDemands tsDeposit tsMessages";
    const QString t2 = "tsDemands tsDeals tsDeposit tsMessages";
    const QString staff1 = "tsDemands tsTraders tsDeposit tsMessages";
    const QString staff2 = "tsDemands tsDeals tsTraders tsDeposit tsMessages";

    // Traders who buy.
    QTest::newRow("buyer p1 active") << 5 << true << 1 << 3 << 15 << true << t1 << "tsDemands"
                                     << "btnClientsList btnDealAccountList lblCaptionBuyer"
                                     << "";
    QTest::newRow("buyer p2 active")
        << 5 << true << 2 << 3 << 15 << true << t2 << "tsDemands"
        << "btnAddAlterDemand btnAddDemand btnClientsList btnCrossDemand btnDealAccountList lblCaptionBuyer"
        << "";
    // Role 6 with side 1 behaves as a buyer here, like role 5.
    QTest::newRow("buyer p2 paused") << 6 << true << 2 << 2 << 15 << true << t2 << "tsDemands"
                                     << "btnClientsList btnCrossDemand btnDealAccountList lblCaptionBuyer"
                                     << "";
    QTest::newRow("buyer p3 keeps the first tab")
        << 5 << true << 3 << 3 << 15 << true << t2 << "tsDemands"
        << "btnClientsList btnCrossDemand btnDealAccountList lblCaptionBuyer"
        << "";
    QTest::newRow("buyer p4 active") << 5 << true << 4 << 3 << 15 << true << t2 << "tsDemands"
                                     << "btnAddDemand btnClientsList btnDealAccountList lblCaptionBuyer"
                                     << "";
    QTest::newRow("buyer p4 finished") << 5 << true << 4 << 4 << 15 << true << t2 << "tsDemands"
                                       << "btnClientsList btnDealAccountList lblCaptionBuyer"
                                       << "";
    // Traders who sell.
    QTest::newRow("seller p1 active") << 5 << false << 1 << 3 << 15 << true << t1 << "tsDemands"
                                      << "btnDealAccountList btnEditDemand lblCaptionSaler"
                                      << "";
    QTest::newRow("seller p1 not active") << 6 << false << 1 << 0 << 15 << true << t1 << "tsDemands"
                                          << "btnDealAccountList lblCaptionSaler"
                                          << "";
    QTest::newRow("seller p2 active") << 5 << false << 2 << 3 << 15 << true << t2 << "tsDemands"
                                      << "btnCrossDemand btnDealAccountList lblCaptionSaler"
                                      << "";
    // A seller in period 3 also gets tsDemands3 and is moved onto it when changeTab is set. The
    // next row shows the tab stays put without it.
    QTest::newRow("seller p3 switched to own demands")
        << 5 << false << 3 << 3 << 15 << true << "tsDemands tsDemands3 tsDeals tsDeposit tsMessages"
        << "tsDemands3"
        << "btnCrossDemand btnDealAccountList lblCaptionSaler"
        << "";
    QTest::newRow("seller p3 without tab change")
        << 6 << false << 3 << 1 << 15 << false << "tsDemands tsDemands3 tsDeals tsDeposit tsMessages"
        << "tsDemands"
        << "btnCrossDemand btnDealAccountList lblCaptionSaler"
        << "";
    // Viewers.
    QTest::newRow("viewer p1") << 10 << false << 1 << 0 << 15 << true << staff1 << "tsDemands"
                               << "btnDealAccountList lblCaptionViewer lblFieldDealBuyer"
                               << "";
    QTest::newRow("viewer p2") << 10 << false << 2 << 3 << 15 << true << staff2 << "tsDemands"
                               << "btnCrossDemand btnDealAccountList lblCaptionViewer lblFieldDealBuyer"
                               << "";
    QTest::newRow("other role p2") << 7 << false << 2 << 3 << 15 << true << t2 << "tsDemands"
                                   << "btnCrossDemand lblCaptionViewer"
                                   << "";
    // Staff: the moderator panel by stage and state.
    QTest::newRow("broker p1 not active") << 4 << false << 1 << 0 << 15 << true << staff1 << "tsDemands"
                                          << "btnDealAccountList lblFieldDealBuyer panForMacler"
                                          << "btnSetPeriod btnStartPeriod cbPeriods dtTradeTime";
    QTest::newRow("broker p1 paused") << 4 << false << 1 << 2 << 15 << true << staff1 << "tsDemands"
                                      << "btnDealAccountList lblFieldDealBuyer panForMacler"
                                      << "btnSetPeriod btnStartPeriod dtTradeTime";
    QTest::newRow("broker p2 active")
        << 4 << false << 2 << 3 << 15 << true << staff2 << "tsDemands"
        << "btnCrossDemand btnDealAccountList btnDelLastBuyDemand lblFieldDealBuyer panForMacler"
        << "btnPausePeriod btnSetPeriod btnStopPeriod dtTradeTime tmCreateDeals";
    QTest::newRow("broker p2 paused")
        << 4 << false << 2 << 2 << 15 << true << staff2 << "tsDemands"
        << "btnCrossDemand btnDealAccountList btnDelLastBuyDemand lblFieldDealBuyer panForMacler"
        << "btnFixDeals btnSetPeriod btnStartPeriod dtTradeTime";
    QTest::newRow("broker p3 stopped") << 4 << false << 3 << 1 << 15 << true << staff2 << "tsDemands"
                                       << "btnCrossDemand btnDealAccountList lblFieldDealBuyer panForMacler"
                                       << "btnSetPeriod btnStartPeriod cbPeriods dtTradeTime";
    QTest::newRow("broker p4 active")
        << 4 << false << 4 << 3 << 15 << true << staff2 << "tsDemands"
        << "btnDealAccountList btnDelLastBuyDemand lblFieldDealBuyer panForMacler"
        << "btnPausePeriod btnSetPeriod btnStopPeriod dtTradeTime tmCreateDeals";
    QTest::newRow("broker p4 finished")
        << 4 << false << 4 << 4 << 15 << true << staff2 << "tsDemands"
        << "btnDealAccountList btnDelLastBuyDemand lblFieldDealBuyer panForMacler"
        << "btnSetPeriod btnStartPeriod cbPeriods dtTradeTime";
    // At stage 14 the session is not activated: only tmCreateDeals runs, and no period control is
    // enabled.
    QTest::newRow("broker before activation")
        << 4 << false << 2 << 3 << 14 << true << staff2 << "tsDemands"
        << "btnCrossDemand btnDealAccountList btnDelLastBuyDemand lblFieldDealBuyer panForMacler"
        << "tmCreateDeals";
    QTest::newRow("staff p2 paused")
        << 3 << false << 2 << 2 << 15 << true << staff2 << "tsDemands"
        << "btnCrossDemand btnDealAccountList btnDelLastBuyDemand lblFieldDealBuyer panForMacler"
        << "btnFixDeals btnSetPeriod btnStartPeriod dtTradeTime";
}

void TestMainWindow::viewByRolePeriod()
{
    QFETCH(int, role);
    QFETCH(bool, buyer);
    QFETCH(int, period);
    QFETCH(int, state);
    QFETCH(int, stage);
    QFETCH(bool, changeTab);
    QFETCH(QString, tabs);
    QFETCH(QString, activeTab);
    QFETCH(QString, visible);
    QFETCH(QString, enabled);

    TradingState &s = TradingState::instance();
    s.Role = role;
    // Side 1 is the buying side and 2 the selling side in every row.
    s.SalerBuyerState = buyer ? 1 : 2;
    s.PeriodState = state;
    s.SessionStage = stage;
    makeWindow();
    // Starts on the messages page so the test sees whether the view moves to the expected tab.
    m_window->pageControl->setCurrentIndex(TFMain::pgMessages); // a tab the view must leave
    // Clears the request log, so the final count holds only what SetViewByRolePeriod sent.
    m_fake->clear();
    // Side panels that were open are closed by the set-up.
    m_window->deals->sbPanelInfoDeal->setFixedWidth(200);
    m_window->deals->sbPanelInfoDeal->show();
    m_window->deals->btnInfoDeal->setText(QStringLiteral("О сделке / Скрыть"));

    m_window->SetViewByRolePeriod(role, period, changeTab);

    QCOMPARE(shownTabs(m_window->pageControl).join(QLatin1Char(' ')), tabs);
    QCOMPARE(m_window->pageControl->currentWidget()->objectName(), activeTab);

    const QStringList watchedVisible = {"btnDelLastBuyDemand", "btnCrossDemand",    "btnEditDemand",
                                        "btnAddDemand",        "btnAddAlterDemand", "btnClientsList",
                                        "btnDealAccountList",  "lblFieldDealBuyer", "panForMacler",
                                        "lblCaptionSaler",     "lblCaptionBuyer",   "lblCaptionViewer"};
    QStringList seen;
    for (const QString &name : watchedVisible)
        if (shown(m_window->findChild<QWidget *>(name)))
            seen << name;
    seen.sort();
    QCOMPARE(seen.join(QLatin1Char(' ')), visible);
    // The deal parties come and go together.
    for (const char *party : {"lblFieldDealSaler", "meDealNameBuyer", "meDealNameSaler"})
        QCOMPARE(shown(m_window->findChild<QWidget *>(QLatin1String(party))),
                 shown(m_window->deals->lblFieldDealBuyer));
    // The delete-last-bid button is disabled in every row, even where it is shown.
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("btnDelLastBuyDemand"))->isEnabled());

    // Only roles 3 and 4 have the moderator panel whose enabled state is checked.
    if (role == 3 || role == 4) {
        const QStringList watchedEnabled = {"cbPeriods",      "dtTradeTime",    "btnSetPeriod",
                                            "btnStartPeriod", "btnPausePeriod", "btnStopPeriod",
                                            "btnFixDeals"};
        QStringList on;
        for (const QString &name : watchedEnabled)
            if (m_window->findChild<QWidget *>(name)->isEnabled())
                on << name;
        // The deal-creation timer joins the list when running, so one string covers controls and
        // timer.
        if (m_window->timers->tmCreateDeals->isActive())
            on << "tmCreateDeals";
        on.sort();
        QCOMPARE(on.join(QLatin1Char(' ')), enabled);
        // The length and trade-time controls are enabled only at stage 15, whatever the period
        // state.
        QCOMPARE(m_window->panForMacler->dtpLengthPerodTime->isEnabled(), stage == 15);
        QCOMPARE(m_window->panForMacler->btnSetTradeTime->isEnabled(), stage == 15);
    }

    QCOMPARE(m_window->deals->sbPanelInfoDeal->width(), 0);
    QCOMPARE(m_window->deals->btnInfoDeal->text(), QStringLiteral("О сделке"));
    // Checked against the window, because the window itself is never shown here.
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("pnCrossPer3"))->isVisibleTo(m_window.get()));
    // Setting up the view is no tab switch by the user: nothing is read.
    QCOMPARE(m_fake->requestCount(), 0);
}

void TestMainWindow::periodsFillTheModeratorBox()
{
    makeWindow();
    int choices = 0;
    // Counts how often the period-choice reaction fires: once per successful read.
    m_window->onPeriodChoice = [&] { ++choices; };
    // A successful periods read is expected to move the load stage from 2 to 3.
    TradingState::instance().LoadStage = 2;
    m_fake->enqueue(QStringLiteral("GetPeriods"), FakeReply::result(true, PeriodsAnswer));
    m_window->GetPeriods();

    QCOMPARE(m_fake->lastRequest().request, rqRow("ID_SECTION=2|ID_SESSION=12|ID_TYPE_MARKET=1"));
    QComboBox *box = m_window->panForMacler->cbPeriods;
    QCOMPARE(box->count(), 4);
    QCOMPARE(box->itemText(1), QStringLiteral("Аукцион"));
    // The first period is selected after the read, not the one that is currently running.
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(choices, 1);
    const TradingState &s = TradingState::instance();
    QCOMPARE(s.PeriodTypeIds, QList<int>({1, 2, 3, 4}));
    QCOMPARE(s.PeriodLengths, QStringList({"00:30:00", "00:45:00", "00:20:00", "00:15:00"}));
    QCOMPARE(s.LoadStage, 3);

    // A refused read keeps what was there.
    m_fake->enqueue(QStringLiteral("GetPeriods"),
                    FakeReply::result(false, {}, QStringLiteral("Нет периодов"), 6));
    m_window->GetPeriods();
    QCOMPARE(box->count(), 4);
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Нет периодов"));
}

void TestMainWindow::stateReadRequestAndLabels()
{
    makeWindow();
    // The remaining time "0:04:59" is shown padded as "00:04:59". The length with a date differs
    // from the stored 00:45:00 for type 2, so the stored length changes and the status line says
    // so.
    readState(periodState({{"REMAIND_PERIOD", "0:04:59"}, {"LENGTH_PERIOD", "1900-01-01 0:30:00"}}));
    // True here means the state changed from what was known. The same answer again gives false in
    // stateChangeIsReportedOnce.
    QVERIFY(m_window->GetCurPeriodState());
    QCOMPARE(m_fake->lastRequest().operation, QStringLiteral("GetPeriodState"));
    QCOMPARE(m_fake->lastRequest().request, rqRow("ID_SECTION=2|ID_SESSION=12|ID_MSG=0"));
    QCOMPARE(m_window->lblRemaindTime->text(), QStringLiteral("00:04:59"));
    QCOMPARE(m_window->lblNamePeriod->text(), QStringLiteral("Аукцион"));
    QCOMPARE(m_window->lblPeriodState->text(), QStringLiteral("АКТИВЕН"));
    QCOMPARE(m_window->panForMacler->cbPeriods->currentIndex(), 1);
    QCOMPARE(m_window->panForMacler->dtpLengthPerodTime->time(), QTime(0, 30));
    QCOMPARE(TradingState::instance().PeriodLengths.value(1), QStringLiteral(" 0:30:00"));
    QCOMPARE(m_window->lblCurrentState->text(),
             QStringLiteral("Продолжительность периода автоматически изменена"));
    // The first state read finishes loading (stage 4) and sets the poll interval to 15000 ms for
    // period 2.
    QCOMPARE(TradingState::instance().LoadStage, 4);
    QCOMPARE(m_window->timers->ServerInfoTimer->interval(), 15000);

    // The messages frame's last message id travels with the next read.
    m_window->lastMessageId = [] { return 41; };
    m_fake->enqueue(QStringLiteral("GetPeriodState"), FakeReply::result(true, periodState()));
    m_window->GetCurPeriodState();
    QCOMPARE(m_fake->lastRequest().request, rqRow("ID_SECTION=2|ID_SESSION=12|ID_MSG=41"));
}

void TestMainWindow::periodTypeChangeRestartsTheSaleRange()
{
    TradingState::instance().CurPeriodType = 1;
    TradingState::instance().PeriodState = 3;
    makeWindow();
    SaleDemandsPanel *sale = m_window->saleDemands;
    // The sale panel is put on its second page of 30 lots before the period type changes from 1 to
    // 2.
    sale->rpPanCurDemand->setText(QStringLiteral("31-60"));
    sale->SaleCurDemand = 31;
    sale->btnPreviousLot->show();

    readState(periodState({{"ID_TYPE_PERIOD", "2"}, {"STATE_PERIOD", "3"}}));
    QVERIFY(m_window->GetCurPeriodState());
    QCOMPARE(sale->rpPanCurDemand->text(), QStringLiteral("1-30"));
    QCOMPARE(sale->SaleCurDemand, 1);
    QVERIFY(sale->btnPreviousLot->isHidden());
    QVERIFY(!sale->btnNextLot->isHidden());
    QCOMPARE(TradingState::instance().CurPeriodType, 2);
}

void TestMainWindow::stateChangeIsReportedOnce()
{
    TradingState &s = TradingState::instance();
    s.CurPeriodType = 2;
    s.PeriodState = 2;
    makeWindow();
    // Sets the label as an earlier read would have left it for state 2.
    m_window->lblPeriodState->setText(TFMain::periodStateText(2));
    QCOMPARE(m_window->lblPeriodState->text(), QStringLiteral("ПАУЗА"));

    readState(periodState({{"ID_TYPE_PERIOD", "2"}, {"STATE_PERIOD", "3"}}));
    // A change from state 2 to 3 returns true and records the period type of the change.
    QVERIFY(m_window->GetCurPeriodState());
    QCOMPARE(m_window->lblPeriodState->text(), QStringLiteral("АКТИВЕН"));
    QCOMPARE(s.PeriodState, 3);
    QCOMPARE(s.StateChangePeriodType, 2);

    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(true, periodState({{"ID_TYPE_PERIOD", "2"}, {"STATE_PERIOD", "3"}})));
    // The same type and state again is not a change: false, and nothing is reported.
    QVERIFY(!m_window->GetCurPeriodState());

    // A state outside the table shows nothing.
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(true, periodState({{"STATE_PERIOD", "9"}})));
    QVERIFY(m_window->GetCurPeriodState());
    QCOMPARE(m_window->lblPeriodState->text(), QString());
}

void TestMainWindow::newMessagesMarkTheTab()
{
    TradingState &s = TradingState::instance();
    s.CurPeriodType = 2;
    s.PeriodState = 3;
    s.LoadStage = 4;
    makeWindow();
    QTabWidget *pages = m_window->pageControl;
    m_window->SetViewByRolePeriod(5, 2, true);
    // The reads of the tab switches find the state unchanged.
    m_fake->setStanding(QStringLiteral("GetPeriodState"), FakeReply::result(true, periodState()));
    pages->setCurrentIndex(TFMain::pgDeals);
    // Three new messages while another page is open: the messages tab shows the count in red.
    readState(periodState({{"COUNT_NEW_MSG", "3"}}));
    m_window->GetCurPeriodState();
    QCOMPARE(pages->tabText(TFMain::pgMessages), QStringLiteral("Сообщения (3)"));
    QCOMPARE(pages->tabBar()->tabTextColor(TFMain::pgMessages), QColor(Qt::red));

    // Opening the messages page removes the count and sets the colour back to silver.
    pages->setCurrentIndex(TFMain::pgMessages);
    QCOMPARE(pages->tabText(TFMain::pgMessages), QStringLiteral("Сообщения"));
    QCOMPARE(pages->tabBar()->tabTextColor(TFMain::pgMessages), QColor(192, 192, 192)); // silver

    // While the messages are open the caption stays.
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(true, periodState({{"COUNT_NEW_MSG", "2"}})));
    m_window->GetCurPeriodState();
    QCOMPARE(pages->tabText(TFMain::pgMessages), QStringLiteral("Сообщения"));
}

void TestMainWindow::stageAndSignTimeInTheStateRead_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("signTime");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("resetInterface");
    QTest::addColumn<QStringList>("running");

    // Timers expected to run after the read: only the clock timers once the session is over, the
    // state poll too for a closed session, and all five otherwise.
    const QStringList clocks = {"CurTimer", "UpdateTimeDemandTimer"};
    const QStringList closed = {"CurTimer", "TimerGetPeriodState", "UpdateTimeDemandTimer"};
    const QStringList all = {"CurTimer", "ServerInfoTimer", "SynchroTimer", "TimerGetPeriodState",
                             "UpdateTimeDemandTimer"};
    // A finished session (stage 20) shows a box, sends ResetInterface and returns false, for
    // trader and broker alike.
    QTest::newRow("finished session") << 5 << "20"
                                      << "0" << false << "Торговая сессия завершена." << true << clocks;
    QTest::newRow("finished session, broker")
        << 4 << "20"
        << "0" << false << "Торговая сессия завершена." << true << clocks;
    // A set sign flag at stage 15 stops a trader with a box. The broker row shows the moderator
    // goes on.
    QTest::newRow("not activated for a trader")
        << 5 << "15"
        << "1" << false << "Торговая сессия не активирована. Попробуйте подключиться позже" << true << clocks;
    QTest::newRow("the broker ignores the sign") << 4 << "15"
                                                 << "1" << true << "" << false << all;
    QTest::newRow("closed session polls the state only") << 5 << "25"
                                                         << "0" << true << "" << false << closed;
    QTest::newRow("active session") << 10 << "15"
                                    << "0" << true << "" << false << all;
}

void TestMainWindow::stageAndSignTimeInTheStateRead()
{
    QFETCH(int, role);
    QFETCH(QString, stage);
    QFETCH(QString, signTime);
    QFETCH(QString, box);
    QFETCH(bool, resetInterface);
    QFETCH(QStringList, running);
    TradingState &s = TradingState::instance();
    s.Role = role;
    s.SessionStage = 15;
    makeWindow();
    // Stops all timers first, so the ones running afterwards are exactly those the read started.
    m_window->StopTimers(true);
    QList<int> stageReactions;
    // Records stage reactions instead of running them, which leaves SessionStage at 15.
    m_window->onApplySessionStage = [&](int st) { stageReactions << st; };

    readState(periodState({{"ID_SESSION_STAGE", stage}, {"SIGN_TIME", signTime}, {"STATE_PERIOD", "1"}}));
    QTEST(m_window->GetCurPeriodState(), "result");
    QCOMPARE(ui::MessageBox::shownBoxes().size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QCOMPARE(ui::MessageBox::lastBox().text, box);
    bool reset = false;
    // ResetInterface may be sent among other requests, so the whole log is scanned.
    for (const auto &request : m_fake->requests())
        reset = reset || request.operation == QLatin1String("ResetInterface");
    QCOMPARE(reset, resetInterface);
    QStringList active;
    for (QTimer *t : m_window->timers->findChildren<QTimer *>())
        if (t->isActive())
            active << t->objectName();
    active.sort();
    QCOMPARE(active, running);
    // The stage reaction runs for a stage other than the known one; SessionStage stays.
    QCOMPARE(stageReactions, stage == QLatin1String("15") ? QList<int>() : QList<int>{stage.toInt()});
    QCOMPARE(s.SessionStage, 15);
}

void TestMainWindow::priceStepOfTheModerator()
{
    TradingState::instance().Role = 4;
    makeWindow();
    QDoubleSpinBox *box = m_window->panForMacler->sePriceStep;
    readState(periodState({{"PRICE_STEP", "1.5"}}));
    m_window->GetCurPeriodState();
    QCOMPARE(box->value(), 1.5);
    QCOMPARE(m_window->FPriceStep, 1.5);

    // A step the moderator is typing survives a read whose step has not changed (1.5 again). When
    // the server's step changes to 3, it replaces the typed value.
    box->setValue(2.25); // being typed
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(true, periodState({{"PRICE_STEP", "1.5"}})));
    m_window->GetCurPeriodState();
    QCOMPARE(box->value(), 2.25);

    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(true, periodState({{"PRICE_STEP", "3"}})));
    m_window->GetCurPeriodState();
    QCOMPARE(box->value(), 3.0);

    // A trader's box follows every read.
    TradingState::instance().Role = 5;
    box->setValue(2.25);
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(true, periodState({{"PRICE_STEP", "3"}})));
    m_window->GetCurPeriodState();
    QCOMPARE(box->value(), 3.0);
}

void TestMainWindow::numbersAndDatesInTheProcessFormats()
{
    // The program's own formats: a Russian locale with "." as the decimal separator.
    struct RestoreLocale
    {
        const QLocale locale;
        ~RestoreLocale() { QLocale::setDefault(locale); }
    } restore;
    platform::applyProcessFormats();
    makeWindow();

    readState(periodState({{"PRICE_STEP", "1.5"}, {"LENGTH_PERIOD", "0:30:00"}}));
    m_window->GetCurPeriodState();
    QCOMPARE(m_window->panForMacler->sePriceStep->text(), QStringLiteral("1.50"));
    QCOMPARE(m_window->panForMacler->dtpLengthPerodTime->text(), QStringLiteral("00:30:00"));

    BuyDemandPanel *bid = m_window->buyDemand;
    bid->seBuyCost->setDecimals(2);
    bid->seBuyCost->setValue(1234567.5);
    // The expected format groups thousands with spaces and uses "." for the fraction; dates are
    // day.month.year.
    QCOMPARE(bid->seBuyCost->text(), QStringLiteral("1 234 567.50"));
    bid->dtpBuyDelivPeriodDateTo->setDate(QDate(2026, 3, 2));
    QCOMPARE(bid->dtpBuyDelivPeriodDateTo->text(), QStringLiteral("02.03.2026"));

    // Every box that shows a fraction does so with a point.
    for (QDoubleSpinBox *box : m_window->findChildren<QDoubleSpinBox *>())
        QVERIFY2(box->locale().decimalPoint() == QLatin1Char('.'), qPrintable(box->objectName()));
}

void TestMainWindow::refusedStateReadDuringStartUp()
{
    makeWindow();
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(false, {}, QStringLiteral("Сессия не найдена"), 12));
    // While the window has not been shown, a refused read returns true and leaves the load stage
    // at 0.
    QVERIFY(m_window->GetCurPeriodState()); // not shown yet: start-up goes on
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Сессия не найдена"));
    QCOMPARE(TradingState::instance().LoadStage, 0);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::result(false, {}, QStringLiteral("Сессия не найдена"), 12));
    // Once the window is shown, the same refusal returns false.
    QVERIFY(!m_window->GetCurPeriodState());

    // With no section chosen, the read fails before any request and only the status line says why.
    TradingState::instance().SectionId = -1;
    const int before = m_fake->requestCount();
    QVERIFY(!m_window->GetCurPeriodState());
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Не выбрана секция"));
    QCOMPARE(m_fake->requestCount(), before);
}

void TestMainWindow::editLockSkipsTheRead()
{
    makeWindow();
    // Under the edit lock the state read returns true without a request, and the periods read
    // sends nothing either.
    TradingState::instance().PeriodEditLock = true;
    QVERIFY(m_window->GetCurPeriodState());
    m_window->GetPeriods();
    QCOMPARE(m_fake->requestCount(), 0);
}

void TestMainWindow::pollFrequencyFromTheTradersSide()
{
    makeWindow();
    // Poll periods per period type in seconds. The non-numeric "x" for period 3 falls back to 15.
    m_fake->enqueue(
        QStringLiteral("GetSalerBuyerState"),
        FakeReply::result(true, rqRow("BUYER_STATE=2|PERIOD1=20|PERIOD2=5|PERIOD3=x|PERIOD4=30")));
    m_window->GetSalerBuyer();
    QCOMPARE(m_fake->lastRequest().request, rqRow("ID_SESSION=12"));
    QCOMPARE(TradingState::instance().SalerBuyerState, 2);
    QCOMPARE(m_window->arrRequestFrequency[1], 20);
    QCOMPARE(m_window->arrRequestFrequency[2], 5);
    QCOMPARE(m_window->arrRequestFrequency[3], 15);
    QCOMPARE(m_window->arrRequestFrequency[4], 30);

    readState(periodState({{"ID_TYPE_PERIOD", "2"}}));
    m_window->GetCurPeriodState();
    // For period type 2 the poll interval becomes 5 s from arrRequestFrequency[2], i.e. 5 × 1000
    // ms.
    QCOMPARE(m_window->timers->ServerInfoTimer->interval(), 5000);
}

void TestMainWindow::tabSwitchReadsTheListAtOnce()
{
    TradingState &s = TradingState::instance();
    s.Role = 4;
    s.LoadStage = 4;
    s.CurPeriodType = 2;
    s.PeriodState = 3;
    makeWindow();
    m_window->SetViewByRolePeriod(4, 2, true);
    QStringList reads;
    // Replaces each page's list read with a recorder, to see that the switch reads the list at
    // once.
    m_window->setListPoll(TFMain::pgDeals, [&] { reads << "deals"; });
    m_window->setListPoll(TFMain::pgTraders, [&] { reads << "traders"; });
    m_fake->setStanding(
        QStringLiteral("GetPeriodState"),
        FakeReply::result(true, periodState({{"ID_TYPE_PERIOD", "2"}, {"STATE_PERIOD", "3"}})));

    // Switching to deals reads them immediately, enables deal deletion for the moderator and stops
    // the demand-time timer.
    m_window->pageControl->setCurrentIndex(TFMain::pgDeals);
    QCOMPARE(reads, QStringList{"deals"});
    QVERIFY(m_window->panForMacler->btnDelDeal->isEnabled());
    QVERIFY(!m_window->timers->UpdateTimeDemandTimer->isActive());
    QCOMPARE(m_window->timers->ServerInfoTimer->interval(), 15000);

    m_window->pageControl->setCurrentIndex(TFMain::pgTraders);
    QCOMPARE(reads, QStringList({"deals", "traders"}));
    QVERIFY(!m_window->panForMacler->btnDelDeal->isEnabled());

    // Back on demands, the timer runs again and sale demands are read through the fake.
    m_window->pageControl->setCurrentIndex(TFMain::pgDemands);
    QVERIFY(m_window->timers->UpdateTimeDemandTimer->isActive());
    QCOMPARE(m_fake->requests().last().operation, QStringLiteral("GetSaleDemands"));
}

void TestMainWindow::bidButtonsAreEnabledAgain()
{
    makeWindow();
    QWidget *send = m_window->buyDemand->btnOKBuyDemand;
    QWidget *close = m_window->buyDemand->btnCancelBuyDemand;
    send->setEnabled(false);
    close->setEnabled(false);
    m_window->timers->TimerBtnBuyEnable->start();
    // The timer slot is called directly instead of waiting. It re-enables both buttons and stops
    // its own timer.
    m_window->timers->TimerBtnBuyEnableTimer();
    QVERIFY(send->isEnabled());
    QVERIFY(close->isEnabled());
    QVERIFY(!m_window->timers->TimerBtnBuyEnable->isActive());
}

void TestMainWindow::moderatorControlsAtStartUp_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("activate");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("periodControls");
    QTest::newRow("not activated") << 14 << true << false << true;
    QTest::newRow("active") << 15 << false << true << true;
    QTest::newRow("closed") << 25 << true << false << false;
    QTest::newRow("finished") << 20 << true << false << true;
}

void TestMainWindow::moderatorControlsAtStartUp()
{
    QFETCH(int, stage);
    QFETCH(bool, activate);
    QFETCH(bool, close);
    QFETCH(bool, periodControls);
    makeWindow();
    ModeratorPanel *panel = m_window->panForMacler;
    for (QWidget *w : panel->findChildren<QWidget *>())
        w->setEnabled(true);
    // Everything is enabled except the close button, so setModeratorControls has to move both in
    // each direction.
    panel->pnCloseSession->setEnabled(false);
    m_window->setModeratorControls(stage);
    QCOMPARE(panel->pnActSession->isEnabled(), activate);
    QCOMPARE(panel->pnCloseSession->isEnabled(), close);
    for (QWidget *w :
         {static_cast<QWidget *>(panel->btnSetPeriod), static_cast<QWidget *>(panel->btnSetTradeTime),
          static_cast<QWidget *>(panel->btnStartPeriod), static_cast<QWidget *>(panel->btnPausePeriod),
          static_cast<QWidget *>(panel->btnStopPeriod), static_cast<QWidget *>(panel->cbPeriods),
          static_cast<QWidget *>(panel->dtTradeTime), static_cast<QWidget *>(panel->dtpLengthPerodTime)})
        QVERIFY2(w->isEnabled() == periodControls, qPrintable(w->objectName()));
}

void TestMainWindow::buyerClientsGoToTheirSide_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QStringList>("buyBox");
    QTest::addColumn<bool>("buyBoxEnabled");
    const QStringList two{"ООО «ЛесТоргИнвест»", "ООО «Северный пиломатериал»"};
    QTest::newRow("buyer with two clients") << 1 << two << true;
    QTest::newRow("seller") << 2 << QStringList{} << false;
}

void TestMainWindow::buyerClientsGoToTheirSide()
{
    QFETCH(int, side);
    QFETCH(QStringList, buyBox);
    QFETCH(bool, buyBoxEnabled);
    TradingState::instance().SalerBuyerState = side;
    makeWindow();
    QComboBox *cbBuyClientCode = m_window->buyDemand->cbBuyClientCode;
    // A stale entry that the read is expected to clear.
    cbBuyClientCode->addItem(QStringLiteral("stale"));
    m_fake->enqueue(
        QStringLiteral("GetBuyerClients"),
        FakeReply::result(true, rqRow("ID_CLIENT=41|NAME_CLIENT=ООО «ЛесТоргИнвест»") +
                                    rqRow("ID_CLIENT=42|NAME_CLIENT=ООО «Северный пиломатериал»")));
    m_window->GetBuyerClients();

    // ID_NAPRAV carries the side, 1 or 2, as the request parameter.
    QCOMPARE(m_fake->lastRequest().request, rqRow(QStringLiteral("ID_SESSION=12|ID_NAPRAV=%1").arg(side)));
    // Both clients are kept for either side, but only the buyer's bid box lists them and stays
    // enabled.
    QCOMPARE(m_window->FClients.size(), 2);
    QCOMPARE(m_window->FClients.at(1).id, QStringLiteral("42"));
    QStringList shownInBox;
    for (int i = 0; i < cbBuyClientCode->count(); ++i)
        shownInBox << cbBuyClientCode->itemText(i);
    QCOMPARE(shownInBox, buyBox);
    QCOMPARE(cbBuyClientCode->isEnabled(), buyBoxEnabled);
    // The clients panel lists them either way.
    QCOMPARE(m_window->clientsList->lbClientsList->count(), 2);
    QCOMPARE(m_window->clientsList->lbClientsList->item(0)->text(), QStringLiteral("ООО «ЛесТоргИнвест»"));
}

void TestMainWindow::lostRegistrationStopsThePolls()
{
    TradingState::instance().LoadStage = 4;
    makeWindow();
    m_window->StartTimers();
    m_fake->enqueue(QStringLiteral("GetPeriodState"),
                    FakeReply::fault(QStringLiteral("Вы не зарегистрированы в системе")));
    m_window->timers->ServerInfoTimerTimer();
    QVERIFY(TradingState::instance().RegistrationLost);
    QCOMPARE(m_window->lblCurrentState->text(),
             QStringLiteral("Вы не зарегистрированы! Пожалуйста зарегистрируйтесь"));
    QVERIFY(!m_window->timers->TimerGetPeriodState->isActive());
    QVERIFY(!m_window->timers->SynchroTimer->isActive());

    const int before = m_fake->requestCount();
    // Restarting the timers after the loss has no effect. The state-poll slot sends nothing and
    // leaves the info timer stopped.
    m_window->StartTimers();
    m_window->timers->TimerGetPeriodStateTimer();
    QVERIFY(!m_window->timers->ServerInfoTimer->isActive());
    QCOMPARE(m_fake->requestCount(), before);
}

void TestMainWindow::failedReferenceListStopsThePollsFirst()
{
    makeWindow();
    m_fake->enqueue(QStringLiteral("GetAllDeliveryPeriod"),
                    FakeReply::result(false, {}, QStringLiteral("Нет данных"), 1));
    QStringList running;
    bool lost = false;
    // Runs while the box is open. It captures the running timers and the registration flag at that
    // moment.
    ui::MessageBox::setNextAnswer(ui::Button::Ok, [&] {
        for (const QTimer *timer : m_window->timers->findChildren<QTimer *>())
            if (timer->isActive())
                running << timer->objectName();
        lost = TradingState::instance().RegistrationLost;
        // A failure that comes up meanwhile changes only the status line.
        TradingServer::instance().ShowException(QStringLiteral("HTTP 503 Service Unavailable"));
    });
    QVERIFY(!m_window->InitializeComponents());
    running.sort();
    QCOMPARE(running, QStringList({"CurTimer", "UpdateTimeDemandTimer"}));
    QVERIFY(lost);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text,
             QStringLiteral(
                 "Возникла ошибка при получении сроков поставки. Пожалуйста, перезапустите программу."));
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Сервер временно недоступен"));
    // bShowing is expected to be false again once the box has closed.
    QVERIFY(!TradingState::instance().bShowing);
}

void TestMainWindow::closing_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("lastChangeType");
    QTest::addColumn<int>("periodState");
    QTest::addColumn<int>("answer");
    // Values of 0 or more wire a close-session action that sets the stage to that value.
    QTest::addColumn<int>("stageAfterCloseAction"); // -1: no close-session action wired
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("resetInterface");

    const int yes = int(ui::Button::Yes), no = int(ui::Button::No);
    // Only a buyer who leaves makes the window send ResetInterface.
    QTest::newRow("buyer leaves") << 5 << 1 << 2 << 3 << yes << 0 << true << true << true;
    QTest::newRow("buyer stays") << 6 << 1 << 2 << 3 << no << 0 << false << true << false;
    QTest::newRow("seller leaves") << 5 << 2 << 2 << 3 << yes << 0 << true << true << false;
    QTest::newRow("viewer leaves") << 10 << 2 << 4 << 4 << yes << 0 << true << true << false;
    QTest::newRow("broker mid-session") << 4 << 2 << 3 << 4 << yes << 0 << true << true << false;
    // A broker after the last period (change type 4, state 4) is not asked. The close-session
    // action runs instead, and the window closes only if the stage becomes 25.
    QTest::newRow("broker closes the session") << 4 << 2 << 4 << 4 << yes << 25 << true << false << false;
    QTest::newRow("broker keeps the session") << 3 << 2 << 4 << 4 << yes << 15 << false << false << false;
    QTest::newRow("staff without the close-session action")
        << 4 << 2 << 4 << 4 << yes << -1 << true << true << false;
}

void TestMainWindow::closing()
{
    QFETCH(int, role);
    QFETCH(int, side);
    QFETCH(int, lastChangeType);
    QFETCH(int, periodState);
    QFETCH(int, answer);
    QFETCH(int, stageAfterCloseAction);
    QFETCH(bool, asked);
    TradingState &s = TradingState::instance();
    s.Role = role;
    s.SalerBuyerState = side;
    s.StateChangePeriodType = lastChangeType;
    s.PeriodState = periodState;
    s.SessionStage = 15;
    makeWindow();
    int closeActions = 0;
    // The close-session action is wired only when the column value is 0 or more; otherwise it is
    // cleared.
    if (stageAfterCloseAction >= 0)
        m_window->onCloseSession = [&] {
            ++closeActions;
            s.SessionStage = stageAfterCloseAction;
        };
    else
        m_window->onCloseSession = nullptr;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Clears the request log, so only what closing sends is counted.
    m_fake->clear();
    ui::MessageBox::setNextAnswer(ui::Button(answer));

    m_window->RzPanel2->click();
    QTEST(!m_window->isVisible(), "closes");
    // The action runs only when no question was asked and an action is wired.
    QCOMPARE(closeActions, asked || stageAfterCloseAction < 0 ? 0 : 1);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("Завершение работы"));
        QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Завершить программу?"));
        QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Question);
    }
    bool reset = false;
    for (const auto &request : m_fake->requests())
        reset = reset || request.operation == QLatin1String("ResetInterface");
    QTEST(reset, "resetInterface");
}

namespace {

// Start-up doubles: discovery finds the local exchange, the login opens a session for a trader.
struct ExchangeRig
{
    ExchangeHost *host = nullptr;
    QString login;
    QStringList log;
};

class RigUpdater : public startup::Updater
{
public:
    // Reports no files to prepare and no ini path, so the chain passes the update step.
    int PrepareFiles(const QString &) override { return 0; }
    QString GetIniPath(const QString &) override { return {}; }
    int Execute() override { return 0; }
};

class RigPathLoader : public startup::PathLoader
{
public:
    explicit RigPathLoader(ExchangeRig &rig) : m_rig(rig) {}
    // The trading service of the local exchange is the base path. The other three paths are left
    // empty.
    bool Execute() override
    {
        BasePath = m_rig.host->tradingBasePath();
        Paths = QStringList{BasePath, QString(), QString(), QString()};
        return true;
    }

private:
    ExchangeRig &m_rig;
};

class RigLogin : public startup::Login
{
public:
    explicit RigLogin(ExchangeRig &rig) : m_rig(rig) {}
    // Opens a session for the rig's login on the exchange's own thread and copies the trader's ids
    // and role. It succeeds only when the session key is not empty.
    bool Execute() override
    {
        m_rig.host->run([&](ExchangeServer &s) {
            const Trader *t = s.market().accounts.byLogin(m_rig.login);
            SessionKey = s.market().openSession(t->id);
            TraderID = t->id;
            FirmID = t->firmId;
            Role = t->role;
        });
        return !SessionKey.isEmpty();
    }

private:
    ExchangeRig &m_rig;
};

class RigNoticeBoard : public startup::NoticeBoard
{
public:
    bool Execute() override { return true; }
};

} // namespace

void TestMainWindow::startUpOnTheExchange_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("buttons");

    QTest::newRow("buyer") << "buyer1"
                           << "tsDemands tsDeals tsDeposit tsMessages"
                           << "lblCaptionBuyer"
                           << QStringList{"btnAddDemand", "btnAddAlterDemand", "btnClientsList",
                                          "btnCrossDemand"};
    QTest::newRow("seller") << "seller1"
                            << "tsDemands tsDeals tsDeposit tsMessages"
                            << "lblCaptionSaler" << QStringList{"btnCrossDemand"};
    QTest::newRow("broker") << "broker"
                            << "tsDemands tsDeals tsTraders tsDeposit tsMessages"
                            << "" << QStringList{"btnCrossDemand", "btnDelLastBuyDemand", "panForMacler"};
}

// The start-up chain with the given login on the exchange; the user picks session 12.
std::unique_ptr<TClientDataModule> TestMainWindow::startOnExchange(ExchangeHost &host, const QString &login,
                                                                   int *terminations)
{
    // Shared so the factory lambdas keep the rig alive after this function returns, for as long as
    // the data module holds them.
    auto rig = std::make_shared<ExchangeRig>();
    rig->host = &host;
    rig->login = login;
    startup::StartupFactory factory;
    factory.createUpdater = [] { return std::make_unique<RigUpdater>(); };
    factory.createPathLoader = [rig] { return std::make_unique<RigPathLoader>(*rig); };
    factory.createLogin = [rig] { return std::make_unique<RigLogin>(*rig); };
    factory.createNoticeBoard = [] { return std::make_unique<RigNoticeBoard>(); };
    factory.createSessionChoice = [] { return createSessionChoice(); };
    factory.createMainWindow = [] { return createMainWindow(); };
    factory.terminate = [terminations] {
        if (terminations)
            ++*terminations;
    };

    // Looked for until it opens: the calls before it let timers run while they wait.
    auto *chooser = new QTimer(QCoreApplication::instance());
    chooser->setInterval(10);
    QObject::connect(chooser, &QTimer::timeout, chooser, [chooser] {
        auto *dialog = qobject_cast<TFSessions *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // deleteLater frees the timer once control returns to the event loop. stop keeps this tick
        // from repeating meanwhile.
        chooser->deleteLater();
        chooser->stop();
        dialog->cbSessions->setCurrentIndex(dialog->cbSessions->findData(12));
        dialog->btnInput->click();
    });
    chooser->start();
    // Only built here; the caller runs the chain with DataModuleCreate.
    return std::make_unique<TClientDataModule>(std::move(factory), QCoreApplication::applicationFilePath());
}

void TestMainWindow::startUpOnTheExchange()
{
    QFETCH(QString, login);
    QFETCH(QString, tabs);
    QFETCH(QString, caption);
    QFETCH(QStringList, buttons);
    TradingState::resetForTests();
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));

    int terminations = 0;
    const auto dataModule = startOnExchange(host, login, &terminations);
    // The chain ends with the window shown and terminate never called.
    QCOMPARE(dataModule->DataModuleCreate(), StartupOutcome::MainWindowShown);
    QCOMPARE(terminations, 0);
    auto *adapter = dynamic_cast<MainWindowAdapter *>(dataModule->mainWindow());
    QVERIFY(adapter);
    TFMain &window = adapter->form();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isMaximized() || window.windowState().testFlag(Qt::WindowMaximized));

    const TradingState &s = TradingState::instance();
    QCOMPARE(s.SessionId, 12);
    QCOMPARE(s.SessionStage, 15);
    QCOMPARE(s.CurPeriodType, 2);
    QCOMPARE(s.PeriodState, 3);
    QCOMPARE(s.LoadStage, 4);
    QCOMPARE(window.windowTitle(), QStringLiteral("TimberDesk"));
    QCOMPARE(window.lblSessionName->text(), QStringLiteral("С е с с и я: Аукцион леса на корню №12"));
    QVERIFY(shown(window.lblSessionName));
    // A trader reads the whole name: it is painted on screen and not cut at the label's edge.
    QVERIFY(!window.lblSessionName->visibleRegion().isEmpty());
    // The whole session name fits in the label's contents rectangle at its current font.
    QVERIFY(window.lblSessionName->fontMetrics().horizontalAdvance(window.lblSessionName->text()) <=
            window.lblSessionName->contentsRect().width());
    QCOMPARE(window.XELVOLabel->text(), QStringLiteral("Эльвобиржа"));
    QVERIFY(window.lblPVersion->text().startsWith(QStringLiteral("В е р с и я - ")));
    QCOMPARE(window.lblPeriodState->text(), QStringLiteral("АКТИВЕН"));
    QCOMPARE(window.lblNamePeriod->text(), window.panForMacler->cbPeriods->itemText(1));
    QVERIFY(!window.lblNamePeriod->text().isEmpty());
    QVERIFY(window.lblRemaindTime->text() != QStringLiteral("00:00:00"));

    QCOMPARE(shownTabs(window.pageControl).join(QLatin1Char(' ')), tabs);
    QCOMPARE(window.pageControl->currentWidget(), window.tsDemands);
    for (QLabel *label : {window.lblCaptionSaler, window.lblCaptionBuyer, window.lblCaptionViewer})
        QCOMPARE(shown(label), label->objectName() == caption);
    for (const QString &button : buttons)
        QVERIFY2(shown(window.findChild<QWidget *>(button)), qPrintable(button));
    if (login == QLatin1String("broker")) {
        QVERIFY(!window.panForMacler->pnActSession->isEnabled());
        QVERIFY(window.panForMacler->pnCloseSession->isEnabled());
        QVERIFY(window.panForMacler->btnStopPeriod->isEnabled());
    } else {
        QVERIFY(window.panForMacler->isHidden());
    }

    // The first page of lots.
    SaleDemandsPanel *sale = window.saleDemands;
    // The exchange holds 132 lots; the first page shows lots 1 to 30.
    QCOMPARE(sale->rpPanNumDemand->text(), QStringLiteral("132"));
    QCOMPARE(sale->rpPanCurDemand->text(), QStringLiteral("1-30"));
    QCOMPARE(sale->sgSaleDemands->rowCount(), 30);
    QVERIFY(!sale->sgSaleDemands->cellText(0, 1).isEmpty());
    QCOMPARE(sale->sgSaleDemands->horizontalHeaderItem(9)->text(), QStringLiteral("Время"));

    // The offscreen screen is small; the picture is taken at a desktop size.
    window.showNormal();
    window.resize(1440, 900);
    QVERIFY(testsupport::saveScreenshot(&window,
                                        QStringLiteral("mainwindow-%1.png").arg(QTest::currentDataTag())));

    // Stops the polls and answers Yes to the closing question, so close() does not leave timers or
    // an open box behind.
    window.StopTimers(true);
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    window.close();
}

void TestMainWindow::sellerSaleTabRefreshesByItself()
{
    TradingState::resetForTests();
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    // The broker moves session 12 to period 1, the sellers' period; the exchange tells the
    // traders to read their lists every second.
    host.run([](ExchangeServer &s) {
        const QString broker =
            s.market().openSession(s.market().accounts.byLogin(QStringLiteral("broker"))->id);
        for (const char *request : {"ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=1",
                                    "ID_SECTION=2|ID_SESSION=12|ID_PERIOD=1|STATE=3"})
            QVERIFY(
                s.trading().run(QStringLiteral("SetPeriodState"), broker, rqRow(QLatin1String(request))).ok);
        for (Period &p : s.market().sessions.find(12)->periods)
            p.requestFrequency = 1;
    });

    const auto dataModule = startOnExchange(host, QStringLiteral("seller1"));
    QCOMPARE(dataModule->DataModuleCreate(), StartupOutcome::MainWindowShown);
    TFMain &window = static_cast<MainWindowAdapter *>(dataModule->mainWindow())->form();
    const TradingState &state = TradingState::instance();
    QCOMPARE(state.CurPeriodType, 1);
    QCOMPARE(state.SalerBuyerState, 2);
    QCOMPARE(window.pageControl->currentWidget(), window.tsDemands);
    ui::OwnerDrawnGrid *grid = window.saleDemands->sgSaleDemands;
    QVERIFY(grid->rowCount() > 1);
    // The lot number in column 1 identifies the lot whose name is changed on the server.
    const QString lotNumber = grid->cellText(0, 1);

    // The state poll runs well ahead of the list poll, as its 7 s do beside the usual 15 s.
    window.timers->TimerGetPeriodState->setInterval(200);
    // Another seller's correction reaches the server; nobody touches this window.
    const QString renamed = QStringLiteral("Лесосека после корректировки");
    host.run([&](ExchangeServer &s) {
        for (Lot &lot : s.market().lots.items)
            if (lot.sessionId == 12 && QString::number(lot.numLot) == lotNumber)
                lot.name = renamed;
        // The revision is raised so the exchange reports the lots as changed.
        ++s.market().lots.revision;
    });
    // Waits up to 5 s for the new name to appear in column 2 with no user action.
    QTRY_COMPARE_WITH_TIMEOUT(grid->cellText(0, 2), renamed, 5000);

    window.StopTimers(true);
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    window.close();
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
