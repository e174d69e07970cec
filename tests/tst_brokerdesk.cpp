// The broker's desk in windows: the moderator panel, the deals tab and the traders tab, against the
// local exchange (a whole day in two windows) and against a scripted server for the rules one
// answer decides.
#include "DealDocument.h"
#include "DealsTab.h"
#include "DemandRequests.h"
#include "ExchangeHost.h"
#include "ExchangeServer.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ReferenceLists.h"
#include "RequestTexts.h"
#include "SaleDemandsPanel.h"
#include "TradersTab.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UDealsList.h"
#include "UMain.h"
#include "UMisc.h"
#include "WorkbookReaders.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;
using ui::Button;

using testsupport::rq;

namespace {

// Builds a GetPeriodState answer for period type 2 in which only the period state varies; stage
// 15, a 30-minute length, 20 minutes left and price step 1 stay fixed. openOnFake's standing
// answer passes 3, and stopAsksToFixDeals passes 1 so the view reads a stopped period after the
// stop.
QString periodStateAnswer(int state)
{
    return rq(QStringLiteral("ID_TYPE_PERIOD=2|STATE_PERIOD=%1|ID_SESSION_STAGE=15|LENGTH_PERIOD=0:30:00|"
                             "REMAIND_PERIOD=0:20:00|PRICE_STEP=1#")
                  .arg(state));
}

QString activePeriod2()
{
    // State 3 is the value brokerRunsTheDay reads from the exchange right after a period starts,
    // while the view shows "АКТИВЕН".
    return periodStateAnswer(3);
}

// The user picks item index of a box, as a click in its list does.
void choose(QComboBox *box, int index)
{
    // setCurrentIndex alone emits only currentIndexChanged, and Qt emits activated only on user
    // interaction. Emitting activated by hand reaches the handlers tied to a real pick, such as
    // period or unit changes, which otherwise would not run.
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void chooseText(QComboBox *box, const QString &text)
{
    // findText returns -1 when no item carries the text; QVERIFY2 then fails the current test with
    // the missing text as its message, and no choice is made.
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    choose(box, index);
}

bool boxShown(const QString &text)
{
    // Scans every box recorded since the last MessageBox::reset(), not just the last one, so a
    // question followed by a result box can still be found by its text.
    for (const ui::ShownBox &box : ui::MessageBox::shownBoxes()) {
        if (box.text == text)
            return true;
    }
    return false;
}

// Screenshots go where the environment says; without it they are not written.
void photograph(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TIMBERDESK_TEST_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // mkpath creates the whole folder chain and does nothing if it already exists.
    QDir().mkpath(folder);
    // grab() renders the widget into a pixmap, saved as "<name>.png"; a failed save fails the
    // test.
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

// A main window of one user as start-up leaves it: session chosen, periods and state read, the view
// set up for the role.
struct Desk
{
    // Created first because the server and the window are both built on this state. Members are
    // destroyed in reverse order, so the window goes before the server and both go before the
    // state they refer to.
    std::unique_ptr<TradingState> state = std::make_unique<TradingState>();
    // Set by openOnExchange or openOnFake, with a base path pointing either at the local exchange
    // or at the scripted server.
    std::unique_ptr<TradingServer> server;
    // The main window under test; its panel and tabs are reached through the accessors below.
    std::unique_ptr<TFMain> window;

    ModeratorPanel *panel() const { return window->panForMacler; }
    DealsTab *deals() const { return window->deals; }
};

} // namespace

// Runs each private slot as a test: brokerRunsTheDay works against the local exchange in m_host,
// and every other slot works against a fresh scripted server in m_fake whose recorded requests it
// checks.
class TestBrokerDesk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The only test on the real exchange. It walks one session from activation to closing, with a
    // broker window and a buyer window open at once.
    void brokerRunsTheDay();

    // Data slots named "<test>_data" fill the rows that QFETCH reads in the test of the same name,
    // one run per row.
    void moderatorQuestions_data();
    void moderatorQuestions();
    void stopAsksToFixDeals_data();
    void stopAsksToFixDeals();
    void closingTheSessionStopsTheRunningPeriod();
    void windowClosesOnceAnotherClosedTheSession();
    void priceStepKeptAfterSuccess();
    void bidTimeGoesToTheStatusLine();
    void fixDealsReportsBothOutcomes_data();
    void fixDealsReportsBothOutcomes();
    void periodChoiceHoldsTheStateReads();
    void scheduledDealsOnRealTimer();
    void cancelDeal_data();
    void cancelDeal();
    void dealsPaging();
    void unitChangeKeepsFilterAndSort();
    void traderSeesOwnDealsWithoutParties();
    void exportButtonFollowsTheRow_data();
    void exportButtonFollowsTheRow();
    void tradersRedrawnOnlyOnChange();

private:
    // Gives the desk a real session key for the login, then runs the window's start-up reads in
    // order.
    void openOnExchange(Desk &desk, const QString &login, int role, int side, int sessionId);
    // Gives the desk a hand-set state for an active period 2 and stops every timer, so only the
    // test's own actions send requests.
    void openOnFake(Desk &desk, int role);
    // Returns the state the exchange holds for the period of the given type in a session.
    int periodState(int sessionId, int periodType);
    // The operation names received since the last forgetRequests(), in the order they arrived.
    QStringList operations() const;
    // What the server received since the last forgetRequests().
    QList<testsupport::RecordedRequest> requests() const { return m_fake->requests().mid(m_skip); }
    // Records the current request count so requests() and operations() leave out everything sent
    // before this point.
    void forgetRequests() { m_skip = m_fake->requestCount(); }

    // One local exchange serves the whole test case; initTestCase starts it and keeps it for every
    // test function.
    std::unique_ptr<ExchangeHost> m_host;
    // Replaced by each openOnFake and released in cleanup, so no standing answer carries from one
    // test into the next.
    std::unique_ptr<FakeSoapServer> m_fake;
    // Root for the exported deal workbooks; it is removed along with the test object.
    QTemporaryDir m_dir;
    // Index into the fake's request list where requests() begins.
    int m_skip = 0;
};

void TestBrokerDesk::initTestCase()
{
    // In test mode, boxes are recorded for shownBoxes() and lastBox() and answered from the queue
    // filled by setNextAnswer.
    ui::MessageBox::setTestMode(true);
    m_host = std::make_unique<ExchangeHost>();
    // If the exchange did not start, the whole case stops here with the host's error as the
    // message.
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
    QVERIFY(m_dir.isValid());
}

void TestBrokerDesk::init()
{
    // Clears recorded boxes and queued answers, then the reference lists, so nothing read in one
    // test leaks into another.
    ui::MessageBox::reset();
    clearReferenceLists();
}

void TestBrokerDesk::cleanup()
{
    ui::MessageBox::reset();
    // Destroys the scripted server after each test. Tests that used only m_host leave it null.
    m_fake.reset();
}

void TestBrokerDesk::openOnExchange(Desk &desk, const QString &login, int role, int side, int sessionId)
{
    TradingState &st = *desk.state;
    // run() executes the lambda against the exchange server and returns once it has finished, so
    // st and the captures stay valid. byLogin must find the login for ->id to be usable.
    m_host->run([&](ExchangeServer &s) {
        st.SessionKey = s.market().openSession(s.market().accounts.byLogin(login)->id);
    });
    st.SectionId = 2;
    st.SessionId = sessionId;
    st.Role = role;
    st.SalerBuyerState = side;
    // The reference lists are read for the process's session.
    TradingState::instance().SessionId = sessionId;
    // The server reads the session key, section and session from the state filled just above, so
    // it must be built after those fields are set.
    desk.server = std::make_unique<TradingServer>(st);
    desk.server->setBasePath(m_host->tradingBasePath());
    desk.window = std::make_unique<TFMain>(st, *desk.server);
    // A fixed size keeps the grids and the screenshots the same on every run.
    desk.window->resize(1600, 1000);
    TFMain &w = *desk.window;
    // The load stage is set before the start-up calls below, which run in the order the window's
    // own start-up uses.
    st.LoadStage = 2;
    w.SetSessionForTrader();
    int canLogin = 0;
    QString message;
    st.SessionStage = w.GetSessionStage(canLogin, message);
    // Clears the lists read for any earlier desk, so this desk reads them for its own session
    // before the currency list and components are built.
    clearReferenceLists();
    // Only the currency list and component set-up report success. A false fails the test, and
    // QVERIFY returns from this helper.
    QVERIFY(w.GetCurrencyList());
    QVERIFY(w.InitializeComponents());
    w.GetSalerBuyer();
    w.GetPeriods();
    w.GetCurPeriodState();
    // Arranges the panels for the role and the period just read from the exchange.
    w.SetViewByRolePeriod(st.Role, st.CurPeriodType, true);
    w.show();
}

int TestBrokerDesk::periodState(int sessionId, int periodType)
{
    // Stays -1 unless the lambda runs and assigns it.
    int state = -1;
    m_host->run([&](ExchangeServer &s) {
        const TradingSession *session = s.market().sessions.find(sessionId);
        // periodIndex turns a period type into its index in periods. For example, type 4 is what
        // cbPeriods index 3 starts later in brokerRunsTheDay.
        const int i = session->periodIndex(periodType);
        state = session->periods[i].state;
    });
    return state;
}

void TestBrokerDesk::brokerRunsTheDay()
{
    Desk broker;
    // Role 4 and side 2 on session 13; the broker's moderator panel is visible only for this role.
    openOnExchange(broker, QStringLiteral("broker"), 4, 2, 13);
    ModeratorPanel *panel = broker.panel();
    TFMain &bw = *broker.window;
    // Before activation only the activate button is live: closing the session and starting a
    // period both wait for stage 15.
    QVERIFY(panel->isVisible());
    QVERIFY(panel->pnActSession->isEnabled());
    QVERIFY(!panel->pnCloseSession->isEnabled());
    QVERIFY(!panel->btnStartPeriod->isEnabled());

    // The broker activates the session.
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->pnActSession->click();
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("Состояние сессии"));
    int stage = 0;
    // Reads the stage straight from the exchange, so the comparison checks what the server holds
    // and not only the window's copy.
    m_host->run([&](ExchangeServer &s) { stage = s.market().sessions.find(13)->stage; });
    QCOMPARE(stage, 15);
    QCOMPARE(broker.state->SessionStage, 15);
    QVERIFY(panel->pnCloseSession->isEnabled());
    QVERIFY(!panel->pnActSession->isEnabled());
    QVERIFY(panel->btnStartPeriod->isEnabled());

    // Period 1 starts.
    QCOMPARE(panel->cbPeriods->currentIndex(), 0);
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnStartPeriod->click();
    QCOMPARE(periodState(13, 1), 3);
    QCOMPARE(bw.lblPeriodState->text(), QStringLiteral("АКТИВЕН"));
    QVERIFY(panel->btnStopPeriod->isEnabled() && !panel->btnStartPeriod->isEnabled());

    // Ten of its fifteen minutes pass: shortening it by more than the five left is refused.
    m_host->run([](ExchangeServer &s) { s.market().clock.advance(600); });
    bw.GetCurPeriodState();
    // Five minutes left, less the moments the test itself took.
    const int left = TradingTimers::secondsOfTimeText(bw.lblRemaindTime->text());
    QVERIFY2(left > 280 && left <= 300, qPrintable(bw.lblRemaindTime->text()));
    // 9 minutes cuts 6 minutes from 15 when only about 5 remain, so the exchange refuses. Setting
    // the time also raises PeriodEditLock, which holds back the state reads while the broker
    // edits.
    panel->dtpLengthPerodTime->setTime(QTime(0, 9));
    QVERIFY(broker.state->PeriodEditLock);
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnSetPeriod->click();
    QVERIFY(boxShown(QStringLiteral("Нельзя установить данную продолжительность торгового периода")));
    // The refusal drops the lock again, and the exchange keeps the old length: 15 * 60 * 1000 =
    // 900000 ms.
    QVERIFY(!broker.state->PeriodEditLock);
    qint64 length = 0;
    m_host->run([&](ExchangeServer &s) { length = s.market().sessions.find(13)->periods[0].lengthMs; });
    QCOMPARE(length, 15 * 60 * 1000);
    // Shortening by three minutes is taken: the period pauses, gets its length and runs on.
    panel->dtpLengthPerodTime->setTime(QTime(0, 12));
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnSetPeriod->click();
    qint64 remaining = 0;
    m_host->run([&](ExchangeServer &s) {
        const Period &p = s.market().sessions.find(13)->periods[0];
        length = p.lengthMs;
        remaining = p.remainingMs;
    });
    QCOMPARE(length, 12 * 60 * 1000);
    QVERIFY2(remaining > 100 * 1000 && remaining <= 120 * 1000, qPrintable(QString::number(remaining)));
    QCOMPARE(periodState(13, 1), 3);
    // The view read the state while the period was paused; the next poll shows it running again.
    QVERIFY(!panel->btnStopPeriod->isEnabled());
    // Calls the poll slot directly instead of waiting for its timer. It reads the state, and the
    // stop button comes back once the period runs again.
    bw.timers->ServerInfoTimerTimer();
    QVERIFY(panel->btnStopPeriod->isEnabled());

    // Period 1 stops; nothing waits for a deal in it.
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnStopPeriod->click();
    // State 1 is the stopped state, which the view shows as "ОСТАНОВЛЕН".
    QCOMPARE(periodState(13, 1), 1);
    QCOMPARE(bw.lblPeriodState->text(), QStringLiteral("ОСТАНОВЛЕН"));

    // Period 2 is chosen and started; the scheduled deal creation runs for it.
    QVERIFY(panel->cbPeriods->isEnabled());
    // Index 1 is period type 2. choose() emits activated, so the panel's handler for a picked
    // period runs.
    choose(panel->cbPeriods, 1);
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnStartPeriod->click();
    QCOMPARE(periodState(13, 2), 3);
    QVERIFY(bw.timers->tmCreateDeals->isActive());
    QCOMPARE(bw.timers->tmCreateDeals->interval(), 3000);

    // The buyer comes in and bids the start price on lot 1.
    Desk buyer;
    // A second window with role 5 and side 1 logs the buyer into the same session on the same
    // exchange.
    openOnExchange(buyer, QStringLiteral("buyer1"), 5, 1, 13);
    int lotId = 0, client = 0;
    m_host->run([&](ExchangeServer &s) {
        for (const Lot &lot : s.market().lots.items) {
            if (lot.sessionId == 13 && lot.numLot == 1)
                lotId = lot.id;
        }
        // Keeps the id of the last client whose firm matches buyer1's firm, and 0 if none matches.
        for (const Client &c : s.market().accounts.clients)
            client =
                c.firmId == s.market().accounts.byLogin(QStringLiteral("buyer1"))->firmId ? c.id : client;
    });
    QVERIFY(lotId > 0 && client > 0);
    // The lot's detail gives the start prices and volumes that the bid is built from.
    const TradingServer::Reply detail =
        buyer.server->call(QStringLiteral("GetRootDemandInfo"),
                           rq(QStringLiteral("ID_SECTION=2|ID_SESSION=13|ID_DEMAND=%1#").arg(lotId)));
    QVERIFY2(detail.ok, qPrintable(detail.ErrMsg));
    testsupport::Demand bid = testsupport::Demand::fromDetail(detail.flat().fields());
    bid.sessionId = 13;
    bid.stepPercent = 5;
    // Bidding exactly the start prices makes bid.cost() the deal sum expected below.
    bid.prices = bid.start;
    bid.client = client;
    const TradingServer::Reply placed = buyer.server->call(QStringLiteral("AddEngRootDemand"), bid.bid());
    QVERIFY2(placed.ok, qPrintable(placed.ErrMsg));
    buyer.window->saleDemands->LoadSaleDemands();
    // The buyer's demand list, reloaded by hand because the timers of this desk are not relied on.
    QCOMPARE(buyer.window->saleDemands->rpPanNumDemand->text(), QStringLiteral("24"));

    // The lot's clock runs out; the broker's window makes the deal by itself within its 3 s.
    m_host->run([](ExchangeServer &s) { s.market().clock.advance(5 * 60 + 1); });
    int dealId = 0;
    // The lambda is called on each retry of QTRY_VERIFY_WITH_TIMEOUT. It scans the exchange's
    // deals for this lot for up to 10 s while the event loop lets the 3 s timer fire.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            m_host->run([&](ExchangeServer &s) {
                for (const Deal &d : s.market().deals.items) {
                    if (d.sessionId == 13 && d.lotId == lotId)
                        dealId = d.id;
                }
            });
            return dealId > 0;
        }(),
        10000);

    // Both see it on the deals tab, the totals those of the winning bid.
    double volume = 0;
    // The deal's volume is the sum of the bid's volumes, in the default unit.
    for (double v : bid.volumes)
        volume += v;
    for (Desk *desk : {&broker, &buyer}) {
        desk->window->pageControl->setCurrentIndex(TFMain::pgDeals);
        DealsTab *deals = desk->deals();
        // QTRY_COMPARE waits because switching tabs loads the deals, and the buyer's window may
        // not have them yet.
        QTRY_COMPARE(deals->rpPanNumDeal->text(), QStringLiteral("1"));
        // DealRows is indexed from 1 here, while the grid cell below is row 0.
        QCOMPARE(deals->DealRows[1].DealId, dealId);
        QCOMPARE(deals->rpPanVolDeals->text(), volumeText(volume));
        QCOMPARE(deals->rpPanSumDeals->text(), amountText(QStringLiteral("BYN"), bid.cost()));
        QCOMPARE(deals->sgDeals->cellText(0, 8), amountText(QStringLiteral("BYN"), bid.cost()));
        QVERIFY(deals->btnDealAccountList->isEnabled());
    }
    // SelfDeal 1 marks the buyer's own deal, and "Свои" is the filter shown to the trader's role.
    QCOMPARE(buyer.deals()->DealRows[1].SelfDeal, 1);
    QCOMPARE(buyer.deals()->cbDealFilter->currentText(), QStringLiteral("Свои"));
    // The buyer's own deal is drawn green on light grey.
    QCOMPARE(buyer.deals()->sgDeals->rowColours(0, false).text, QColor(0x2E, 0x77, 0x1C));

    // In roubles and thousands of cubic metres the figures are the exchange's conversion.
    DealsTab *deals = broker.deals();
    double rub = 0, byn = 0, perThousand = 0;
    m_host->run([&](ExchangeServer &s) {
        rub = s.market().deals.rates.value(QStringLiteral("RUB"));
        byn = s.market().deals.rates.value(QStringLiteral("BYN"));
        // Keeps the factor of the unit whose short name is "тыс. м3", and 0 if there is none,
        // which the check below rejects.
        for (const DealUnit &u : s.market().deals.units)
            perThousand = u.shortName == QStringLiteral("тыс. м3") ? u.perCubicMetre : perThousand;
    });
    QVERIFY(rub > 0 && byn > 0 && perThousand > 0);
    chooseText(deals->cbDealsCurrency, QStringLiteral("RUB"));
    chooseText(deals->cbDealsUnit, QStringLiteral("тыс. м3"));
    // The sum is the BYN cost converted through both rates and rounded to whole units. For
    // example, cost 300 with byn 30 and rub 1 gives 300 * 30 / 1 = 9000 RUB.
    QCOMPARE(deals->rpPanSumDeals->text(),
             amountText(QStringLiteral("RUB"), testsupport::roundTo(bid.cost() * byn / rub, 0)));
    // The volume is scaled by the unit's factor and rounded to four decimals, e.g. 24.5 m3 at
    // 0.001 gives 0.0245.
    QCOMPARE(deals->rpPanVolDeals->text(), volumeText(std::round(volume * perThousand * 1e4) / 1e4));
    // Guards against a conversion that silently left the BYN figure in place.
    QVERIFY(deals->rpPanSumDeals->text() != amountText(QStringLiteral("BYN"), bid.cost()));

    // The deal panel shows the deal's content with its parties for the broker.
    deals->btnInfoDeal->click();
    QVERIFY(deals->infoPanelOpen());
    QCOMPARE(deals->btnInfoDeal->text(), QStringLiteral("О сделке / Скрыть"));
    QCOMPARE(deals->lblDealCost->text(), amountText(QStringLiteral("BYN"), bid.cost()));
    QVERIFY(!deals->meDealNameBuyer->toPlainText().isEmpty());
    // Both screenshots are taken only when the environment names a folder.
    photograph(&bw, QStringLiteral("deals-tab"));
    photograph(panel, QStringLiteral("moderator-panel"));
    deals->btnInfoDeal->click();
    QVERIFY(!deals->infoPanelOpen());

    // The broker writes the deal's information workbook for the selected row.
    dealexport::Options options;
    options.documentsRoot = m_dir.filePath(QStringLiteral("documents"));
    options.today = QDate(2026, 3, 15);
    QStringList opened;
    // Records the path instead of opening the workbook, so the test never launches another
    // program.
    options.openFile = [&opened](const QString &path) {
        opened << path;
        return true;
    };
    deals->setExportOptions(options);
    // Two answers for two questions: No to the first exports only the selected deal, No to the
    // second leaves the file unopened.
    ui::MessageBox::setNextAnswer(Button::No); // the selected deal only
    ui::MessageBox::setNextAnswer(Button::No); // not opened
    deals->btnDealAccountList->click();
    QVERIFY2(ui::MessageBox::lastBox().text.startsWith(dealexport::SavedText),
             qPrintable(ui::MessageBox::lastBox().text));
    QVERIFY(opened.isEmpty());
    // The list poll is running again once the export has finished.
    QVERIFY(bw.timers->ServerInfoTimer->isActive());
    QString regNumber;
    int numDeal = 0;
    m_host->run([&](ExchangeServer &s) {
        regNumber = s.market().deals.items.value(dealId).regNumber;
        numDeal = s.market().deals.items.value(dealId).numDeal;
    });
    // The workbook lands in the folder dealDocumentsFolder picks for the root and the day, and is
    // named after the deal's number.
    const QString file = dealdocs::dealDocumentsFolder(options.documentsRoot, options.today) +
                         QStringLiteral("/%1.xls").arg(numDeal);
    testsupport::FreexlSheet sheet;
    QString error;
    QVERIFY2(testsupport::readWithFreexl(file, sheet, &error), qPrintable(error));
    // Row 17 holds the deal's registration number in column 0 and its sum followed by the currency
    // in column 8.
    QCOMPARE(sheet.texts.value({17, 0}), regNumber);
    QCOMPARE(sheet.texts.value({17, 8}),
             amountText(QStringLiteral("BYN"), bid.cost()) + QStringLiteral(" BYN"));

    // Staff and viewers see the traders of the session: buyer1 has come in.
    bw.pageControl->setCurrentIndex(TFMain::pgTraders);
    QCOMPARE(bw.traders->rpPanNumTrader->text(), QStringLiteral("1"));
    QCOMPARE(bw.traders->sgTraders->rowCount(), 1);
    QCOMPARE(bw.traders->sgTraders->cellText(0, 1), QStringLiteral("buyer1"));
    QCOMPARE(bw.traders->sgTraders->cellText(0, 2), QStringLiteral("ООО «ЛесТоргИнвест»"));
    photograph(&bw, QStringLiteral("traders-tab"));

    // The broker cancels the deal at the current price; the lot is on sale again.
    bw.pageControl->setCurrentIndex(TFMain::pgDeals);
    QVERIFY(panel->btnDelDeal->isEnabled());
    // Switches back to BYN so the totals after the cancellation compare against plain "0".
    chooseText(deals->cbDealsCurrency, QStringLiteral("BYN"));
    buyer.window->saleDemands->LoadSaleDemands();
    // 23 demands while the deal stands, against 24 before the deal and again after the
    // cancellation.
    QCOMPARE(buyer.window->saleDemands->rpPanNumDemand->text(), QStringLiteral("23"));
    deals->sgDeals->setCurrentCell(0, 0);
    ui::MessageBox::setNextAnswer(Button::Yes);
    // Yes to the cancel question and No to the price question, which cancelDeal_data shows to be
    // the current price (START_CUR_SIGN=2).
    ui::MessageBox::setNextAnswer(Button::No);
    panel->btnDelDeal->click();
    QCOMPARE(deals->rpPanNumDeal->text(), QStringLiteral("0"));
    QCOMPARE(deals->rpPanSumDeals->text(), QStringLiteral("0"));
    buyer.window->saleDemands->LoadSaleDemands();
    QCOMPARE(buyer.window->saleDemands->rpPanNumDemand->text(), QStringLiteral("24"));

    // Stopping period 2 with the bid still leading asks to fix the deals; No stops without fixing.
    ui::MessageBox::setNextAnswer(Button::Yes);
    ui::MessageBox::setNextAnswer(Button::No);
    panel->btnStopPeriod->click();
    QVERIFY(
        boxShown(QStringLiteral("Вы действительно хотите зафиксировать сделки по всем торгуемым лотам?")));
    QCOMPARE(periodState(13, 2), 1);
    int deals13 = -1;
    m_host->run([&](ExchangeServer &s) {
        deals13 = 0;
        // Counts only session 13's deals, which stay at 0 because nothing was fixed.
        for (const Deal &d : s.market().deals.items)
            deals13 += d.sessionId == 13;
    });
    QCOMPARE(deals13, 0);

    // The last period runs to its end; closing the window then closes the session.
    choose(panel->cbPeriods, 3);
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnStartPeriod->click();
    QCOMPARE(periodState(13, 4), 3);
    // 31 minutes lies past the period's 30, so the next read finds it over: state 4, with the
    // change reported for type 4.
    m_host->run([](ExchangeServer &s) { s.market().clock.advance(31 * 60); });
    bw.GetCurPeriodState();
    QCOMPARE(broker.state->PeriodState, 4);
    QCOMPARE(broker.state->StateChangePeriodType, 4);
    ui::MessageBox::setNextAnswer(Button::Yes);
    // With stage 15 and the last period over, closing asks to end the session. Yes sends stage 25
    // and lets the window close.
    QVERIFY(bw.close());
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Вы действительно хотите завершить сессию?"));
    m_host->run([&](ExchangeServer &s) { stage = s.market().sessions.find(13)->stage; });
    QCOMPARE(stage, 25);
    QVERIFY(!bw.isVisible());
    // Closing also stops the list poll.
    QVERIFY(!bw.timers->ServerInfoTimer->isActive());
}

// A window on the scripted server, its state as start-up leaves it in an active period 2.
void TestBrokerDesk::openOnFake(Desk &desk, int role)
{
    // A new scripted server on every call; m_skip restarts with it.
    m_fake = std::make_unique<FakeSoapServer>();
    m_skip = 0;
    // A standing success under an empty operation name, next to the GetPeriodState answer for an
    // active period 2.
    m_fake->setStanding(QString(), FakeReply::result(true));
    m_fake->setStanding(QStringLiteral("GetPeriodState"), FakeReply::result(true, activePeriod2()));
    TradingState &st = *desk.state;
    st.SessionKey = QStringLiteral("KEY");
    st.SectionId = 2;
    st.SessionId = 12;
    st.Role = role;
    st.SalerBuyerState = 2;
    st.SessionStage = 15;
    st.CurPeriodType = 2;
    st.PeriodState = 3;
    st.LoadStage = 4;
    // Period type ids and lengths line up by index with cbPeriods below, so index 2 is type 3 with
    // 0:15:00.
    st.PeriodTypeIds = {1, 2, 3, 4};
    st.PeriodLengths = QStringList{QStringLiteral("0:15:00"), QStringLiteral("0:30:00"),
                                   QStringLiteral("0:15:00"), QStringLiteral("0:30:00")};
    desk.server = std::make_unique<TradingServer>(st);
    // The client posts to the fake's URL with this path appended.
    desk.server->setBasePath(m_fake->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    desk.window = std::make_unique<TFMain>(st, *desk.server);
    TFMain &w = *desk.window;
    // Stops every timer so no poll sends requests behind the test's back.
    w.timers->StopTimers(true);
    w.timers->CurTimer->stop();
    w.timers->UpdateTimeDemandTimer->stop();
    for (const char *name : {"Корректировка", "Основные торги", "Встречные", "Повторные торги"})
        w.panForMacler->cbPeriods->addItem(QString::fromUtf8(name));
    // Index 1 is period type 2, matching CurPeriodType.
    w.panForMacler->cbPeriods->setCurrentIndex(1);
    {
        // Blocks the signals so setting 30 minutes does not raise PeriodEditLock the way an edit
        // does in brokerRunsTheDay.
        const QSignalBlocker quiet(w.panForMacler->dtpLengthPerodTime);
        w.panForMacler->dtpLengthPerodTime->setTime(QTime(0, 30));
    }
    w.deals->fillDealsOrder();
    // The item data 933 reaches GetDeals requests as CODE_VAL_OUT=933.
    w.deals->cbDealsCurrency->addItem(QStringLiteral("BYN"), 933);
    // This call starts tmCreateDeals for an active period, which is why the timer is stopped again
    // on the next line.
    w.SetViewByRolePeriod(role, 2, false);
    w.timers->tmCreateDeals->stop();
    w.resize(1400, 900);
    w.show();
    // Drops every request made during set-up, so each test sees only what its own actions send.
    forgetRequests();
}

QStringList TestBrokerDesk::operations() const
{
    QStringList out;
    for (const testsupport::RecordedRequest &r : requests())
        out << r.operation;
    return out;
}

// Each action asks first, with its own title and words; No sends nothing.
void TestBrokerDesk::moderatorQuestions_data()
{
    // Each row names a panel button by objectName and gives the title and text its question must
    // show.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("close session") << "pnCloseSession"
                                   << "Состояние сессии"
                                   << "Вы действительно хотите завершить сессию?";
    QTest::newRow("start") << "btnStartPeriod"
                           << "Состояние периода"
                           << "Стартовать период?";
    QTest::newRow("pause") << "btnPausePeriod"
                           << "Состояние периода"
                           << "Установить состояние периода \"Пауза\"?";
    QTest::newRow("stop") << "btnStopPeriod"
                          << "Состояние периода"
                          << "Установить состояние периода \"Остановлен\"?";
    QTest::newRow("length") << "btnSetPeriod"
                            << "Период \\ продолжительность периода"
                            << "Изменить период \\ продолжительность периода?";
    QTest::newRow("bid time") << "btnSetTradeTime"
                              << "Время подачи заявок"
                              << "Изменить время подачи заявок?";
    QTest::newRow("price step") << "btnSetPriceStep"
                                << "Шаг цены"
                                << "Изменить шаг цены?";
}

void TestBrokerDesk::moderatorQuestions()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Desk desk;
    openOnFake(desk, 4);
    // findChild looks the button up by objectName among the panel's descendants; a null result
    // fails with the name.
    auto *pressed = desk.panel()->findChild<QPushButton *>(button);
    QVERIFY2(pressed, qPrintable(button));
    pressed->setEnabled(true); // when each is enabled is tested with the period states
    ui::MessageBox::setNextAnswer(Button::No);
    pressed->click();
    // Exactly one box: the question. No must send nothing and show no further box.
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    const ui::ShownBox box = ui::MessageBox::lastBox();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, ui::Icon::Question);
    QCOMPARE(box.buttons, (ui::Buttons{Button::Yes, Button::No}));
    QCOMPARE(operations(), QStringList());
}

void TestBrokerDesk::stopAsksToFixDeals_data()
{
    // The answer given to the second question, and the operations expected from the stop.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("sent");
    // Cancel keeps the period running, so only the check for lots still waiting is sent.
    QTest::newRow("cancel: no state change") << int(Button::Cancel) << QStringList{"NoDemandForDeal"};
    QTest::newRow("no: stopped without fixing")
        << int(Button::No) << QStringList{"NoDemandForDeal", "SetPeriodState", "GetPeriodState"};
    QTest::newRow("yes: fixed, then stopped")
        << int(Button::Yes)
        << QStringList{"NoDemandForDeal", "FixedDeals", "SetPeriodState", "GetPeriodState"};
}

// The first queued Yes confirms the stop, and the row's answer goes to the fix question.
void TestBrokerDesk::stopAsksToFixDeals()
{
    QFETCH(int, answer);
    QFETCH(QStringList, sent);
    Desk desk;
    openOnFake(desk, 4);
    // A false answer with code 1 and a lot count tells the panel that lots still wait for deals,
    // which brings up the fix question.
    m_fake->setStanding(QStringLiteral("NoDemandForDeal"),
                        FakeReply::result(false, {}, QStringLiteral("Лотов: 2"), 1));
    m_fake->setStanding(QStringLiteral("FixedDeals"),
                        FakeReply::result(true, {}, QStringLiteral("Зафиксировано сделок: 2")));
    // After the stop the state read returns state 1, so the labels show a stopped period.
    m_fake->setStanding(QStringLiteral("GetPeriodState"), FakeReply::result(true, periodStateAnswer(1)));
    ui::MessageBox::setNextAnswer(Button::Yes);
    ui::MessageBox::setNextAnswer(Button(answer));
    desk.panel()->btnStopPeriod->click();
    // Deal list reads are left out because they depend on the deals tab refreshing, not on the
    // stop itself.
    QStringList seen = operations();
    seen.removeAll(QStringLiteral("GetDealsEdIzm"));
    seen.removeAll(QStringLiteral("GetDeals"));
    QCOMPARE(seen, sent);
    if (sent.contains(QStringLiteral("SetPeriodState"))) {
        // Both the check and the state change carry STATE=1 for period 2 of session 12.
        for (const testsupport::RecordedRequest &r : requests()) {
            if (r.operation == QLatin1String("SetPeriodState") ||
                r.operation == QLatin1String("NoDemandForDeal"))
                QCOMPARE(r.request, rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=1#"));
        }
        QCOMPARE(desk.window->lblCurrentState->text(), QStringLiteral("Период остановлен"));
        QCOMPARE(desk.window->lblPeriodState->text(), QStringLiteral("ОСТАНОВЛЕН"));
    }
    // On Yes, the fix result text from the server reaches a box.
    if (sent.contains(QStringLiteral("FixedDeals")))
        QVERIFY(boxShown(QStringLiteral("Зафиксировано сделок: 2")));
}

void TestBrokerDesk::closingTheSessionStopsTheRunningPeriod()
{
    Desk desk;
    openOnFake(desk, 4);
    // A remaining time and the running timers stand for a period in progress, which closing the
    // session must stop.
    desk.window->lblRemaindTime->setText(QStringLiteral("00:12:00"));
    desk.window->timers->StartTimers();
    ui::MessageBox::setNextAnswer(Button::Yes);
    desk.panel()->pnCloseSession->setEnabled(true);
    desk.panel()->pnCloseSession->click();
    // Ending the session sends stage 25 first and then STATE=1 for the running period, with no
    // state read in between.
    QCOMPARE(operations(), QStringList({"SetSessionStage", "SetPeriodState"}));
    QCOMPARE(requests()[0].request, rq("ID_SECTION=2|ID_SESSION=12|ID_SESSION_STAGE=25#"));
    QCOMPARE(requests()[1].request, rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=1#"));
    QCOMPARE(desk.state->SessionStage, 25);
    QCOMPARE(desk.window->lblCurrentState->text(), QStringLiteral("Период остановлен"));
    QCOMPARE(desk.window->lblRemaindTime->text(), QStringLiteral("00:00:00"));
    QCOMPARE(desk.window->lblPeriodState->text(), QStringLiteral("ОСТАНОВЛЕН"));
    // After closing, only activation stays enabled; closing, starting and the period choice are
    // all off.
    QVERIFY(desk.panel()->pnActSession->isEnabled());
    for (QWidget *w : {static_cast<QWidget *>(desk.panel()->pnCloseSession),
                       static_cast<QWidget *>(desk.panel()->btnStartPeriod),
                       static_cast<QWidget *>(desk.panel()->cbPeriods)})
        QVERIFY(!w->isEnabled());
    // The lists stop; the period state poll goes on.
    QVERIFY(!desk.window->timers->ServerInfoTimer->isActive());
    QVERIFY(desk.window->timers->TimerGetPeriodState->isActive());
    // Reading a deal's content afterwards does not bring the list poll back.
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::list(rq("ID_DEAL=5|NUM_LOT=2#SUM_DEALS=1|VOL_DEALS=1#"), 1, 1));
    desk.deals()->refreshDeals();
    // Opening the panel reads the deal's content but leaves ServerInfoTimer stopped, unlike on an
    // open session.
    desk.deals()->openInfoPanel();
    QVERIFY(operations().contains(QStringLiteral("GetRootGoodByDeal")));
    QVERIFY(!desk.window->timers->ServerInfoTimer->isActive());

    // A refused stage shows the server's text in an error box and changes nothing.
    m_fake->setStanding(QStringLiteral("SetSessionStage"),
                        FakeReply::result(false, {}, QStringLiteral("Торговая сессия уже активирована")));
    ui::MessageBox::setNextAnswer(Button::Yes);
    desk.panel()->pnActSession->click();
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Error);
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Торговая сессия уже активирована"));
    QCOMPARE(desk.state->SessionStage, 25);
}

// The last period is over and another of the staff closed the session: the window does not try to
// close it again (the exchange refuses that and the window would stay open for good), it asks the
// usual question and closes.
void TestBrokerDesk::windowClosesOnceAnotherClosedTheSession()
{
    Desk desk;
    openOnFake(desk, 4);
    // Type 4, state 4 and stage 25: the last period is over and the session is already closed.
    m_fake->setStanding(
        QStringLiteral("GetPeriodState"),
        FakeReply::result(true, rq("ID_TYPE_PERIOD=4|STATE_PERIOD=4|ID_SESSION_STAGE=25|"
                                   "LENGTH_PERIOD=0:30:00|REMAIND_PERIOD=0:00:00|PRICE_STEP=1#")));
    desk.window->GetCurPeriodState();
    QCOMPARE(desk.state->StateChangePeriodType, 4);
    QCOMPARE(desk.state->PeriodState, 4);
    forgetRequests();
    ui::MessageBox::reset();
    // Test mode is set again right after the reset, before the close asks its question.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::setNextAnswer(Button::Yes);
    QVERIFY(desk.window->close());
    // Exactly one box, the plain exit question; the window sends no SetSessionStage and closes.
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Завершить программу?"));
    QVERIFY(!operations().contains(QStringLiteral("SetSessionStage")));
    QVERIFY(!desk.window->isVisible());
}

void TestBrokerDesk::priceStepKeptAfterSuccess()
{
    Desk desk;
    openOnFake(desk, 4);
    // The window's last known step, which a state read compares with the answer's PRICE_STEP.
    desk.window->FPriceStep = 1;
    QDoubleSpinBox *box = desk.panel()->sePriceStep;
    box->setValue(0.5);
    ui::MessageBox::setNextAnswer(Button::Yes);
    desk.panel()->btnSetPriceStep->click();
    // The box's value is sent as PRICE_STEP, and on success it becomes FPriceStep.
    QCOMPARE(m_fake->lastRequest().request, rq("ID_SECTION=2|ID_SESSION=12|PRICE_STEP=0.5#"));
    QCOMPARE(desk.window->FPriceStep, 0.5);
    // The broker types on; a state read with the same step leaves the box alone.
    box->setValue(0.7);
    m_fake->setStanding(
        QStringLiteral("GetPeriodState"),
        FakeReply::result(true, rq("ID_TYPE_PERIOD=2|STATE_PERIOD=3|ID_SESSION_STAGE=15|"
                                   "LENGTH_PERIOD=0:30:00|REMAIND_PERIOD=0:20:00|PRICE_STEP=0.5#")));
    // The answer's step of 0.5 equals FPriceStep, so the read leaves the 0.7 being typed
    // untouched.
    desk.window->GetCurPeriodState();
    QCOMPARE(box->value(), 0.7);

    // A refused step keeps FPriceStep and puts the reason in the status line.
    m_fake->setStanding(QStringLiteral("SetPriceStep"),
                        FakeReply::result(false, {}, QStringLiteral("Неверный шаг")));
    ui::MessageBox::setNextAnswer(Button::Yes);
    // The refused step keeps 0.5 and shows the server's reason in the status line.
    desk.panel()->btnSetPriceStep->click();
    QCOMPARE(desk.window->FPriceStep, 0.5);
    QCOMPARE(desk.window->lblCurrentState->text(), QStringLiteral("Неверный шаг"));
}

void TestBrokerDesk::bidTimeGoesToTheStatusLine()
{
    Desk desk;
    openOnFake(desk, 4);
    // 7 min 30 s is sent as TRADE_TIME=0:07:30, with the hour unpadded.
    desk.panel()->dtTradeTime->setTime(QTime(0, 7, 30));
    ui::MessageBox::setNextAnswer(Button::No);
    desk.panel()->btnSetTradeTime->click();
    QVERIFY(operations().isEmpty());
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("Время подачи заявок"));
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Изменить время подачи заявок?"));
    // The server's text goes to the status line whatever the result.
    m_fake->setStanding(QStringLiteral("SetTradeTime"),
                        FakeReply::result(false, {}, QStringLiteral("Торговая сессия завершена")));
    ui::MessageBox::setNextAnswer(Button::Yes);
    desk.panel()->btnSetTradeTime->click();
    QCOMPARE(m_fake->lastRequest().request, rq("ID_SECTION=2|ID_SESSION=12|TRADE_TIME=0:07:30#"));
    QCOMPARE(desk.window->lblCurrentState->text(), QStringLiteral("Торговая сессия завершена"));
    // Two boxes in total, both questions: the refusal goes to the status line and not to a box.
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 2);
}

void TestBrokerDesk::fixDealsReportsBothOutcomes_data()
{
    // The same message is expected in the box and the status line for success and for refusal.
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("fixed") << true << "Зафиксировано сделок: 4";
    QTest::newRow("refused") << false << "В периоде подачи заявок на продажу сделки не фиксируются";
}

void TestBrokerDesk::fixDealsReportsBothOutcomes()
{
    QFETCH(bool, ok);
    QFETCH(QString, message);
    Desk desk;
    openOnFake(desk, 4);
    // Enabled in a paused period after period 1.
    QVERIFY(!desk.panel()->btnFixDeals->isEnabled());
    desk.state->PeriodState = 2;
    desk.window->SetViewByRolePeriod(4, 2, false);
    QVERIFY(desk.panel()->btnFixDeals->isEnabled());
    m_fake->setStanding(QStringLiteral("FixedDeals"), FakeReply::result(ok, {}, message));
    ui::MessageBox::setNextAnswer(Button::Yes);
    desk.panel()->btnFixDeals->click();
    QCOMPARE(ui::MessageBox::shownBoxes().first().text,
             QStringLiteral("Вы действительно хотите зафиксировать сделки по всем торгуемым лотам?"));
    // Fixing sends the current period type, here 2.
    QCOMPARE(requests().first().request, rq("ID_SECTION=2|ID_SESSION=12|ID_TYPE_PERIOD=2#"));
    QCOMPARE(ui::MessageBox::lastBox().text, message);
    QCOMPARE(desk.window->lblCurrentState->text(), message);
    // Fixed deals are read again at once.
    QCOMPARE(operations().contains(QStringLiteral("GetDealsEdIzm")), ok);
}

void TestBrokerDesk::periodChoiceHoldsTheStateReads()
{
    Desk desk;
    openOnFake(desk, 4);
    // A stopped period allows picking another one from cbPeriods.
    desk.state->PeriodState = 1;
    desk.window->SetViewByRolePeriod(4, 2, false);
    ModeratorPanel *panel = desk.panel();
    // Index 2 is type 3. Picking it raises PeriodEditLock and shows PeriodLengths[2], 0:15:00.
    choose(panel->cbPeriods, 2);
    QVERIFY(desk.state->PeriodEditLock);
    QCOMPARE(panel->dtpLengthPerodTime->time(), QTime(0, 15));
    // While locked the read still returns true but sends no GetPeriodState.
    QVERIFY(desk.window->GetCurPeriodState());
    QVERIFY(!operations().contains(QStringLiteral("GetPeriodState")));
    // "Старт" lets the reads go on, for the period chosen.
    ui::MessageBox::setNextAnswer(Button::Yes);
    panel->btnStartPeriod->click();
    QVERIFY(!desk.state->PeriodEditLock);
    // Start sends the chosen type, index 2 + 1 = 3, and then reads the state again.
    QCOMPARE(requests().first().request, rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=3|STATE=3#"));
    QVERIFY(operations().contains(QStringLiteral("GetPeriodState")));
}

void TestBrokerDesk::scheduledDealsOnRealTimer()
{
    Desk desk;
    openOnFake(desk, 4);
    QTimer *timer = desk.window->timers->tmCreateDeals;
    // openOnFake stopped the timer; applying the view again for an active period 2 starts it.
    QVERIFY(!timer->isActive());
    desk.window->SetViewByRolePeriod(4, 2, false);
    QVERIFY(timer->isActive());
    // 50 ms instead of 3000, so three ticks arrive well within QTRY_VERIFY's default five seconds.
    timer->setInterval(50);
    auto created = [this] { return operations().count(QStringLiteral("Create_Deals_For_Sched")); };
    QTRY_VERIFY(created() >= 3);
    // Each tick sends only the section and session.
    QCOMPARE(m_fake->lastRequest().request, rq("ID_SECTION=2|ID_SESSION=12#"));
    // A pause stops it.
    desk.state->PeriodState = 2;
    desk.window->SetViewByRolePeriod(4, 2, false);
    QVERIFY(!timer->isActive());
    const int before = created();
    QTest::qWait(200);
    QCOMPARE(created(), before);
}

void TestBrokerDesk::cancelDeal_data()
{
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("sign");
    // Yes to the second question sends START_CUR_SIGN=1, and No sends 2.
    QTest::newRow("start price") << int(Button::Yes) << "1";
    QTest::newRow("current price") << int(Button::No) << "2";
}

void TestBrokerDesk::cancelDeal()
{
    QFETCH(int, second);
    QFETCH(QString, sign);
    Desk desk;
    openOnFake(desk, 4);
    // One deal, id 41, in the list, so the cancel has a selected deal.
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(
        QStringLiteral("GetDeals"),
        FakeReply::list(rq("ID_DEAL=41|NUM_LOT=5|SUM_DEAL=10|VALUTA=BYN#SUM_DEALS=10|VOL_DEALS=2#"), 1, 1));
    desk.window->pageControl->setCurrentIndex(TFMain::pgDeals);
    // The delete button is enabled only while the deals tab is current.
    QVERIFY(desk.panel()->btnDelDeal->isEnabled());
    m_fake->setStanding(QStringLiteral("DelDeal"),
                        FakeReply::result(false, {}, QStringLiteral("Сделка 41 не найдена")));
    ui::MessageBox::setNextAnswer(Button::Yes);
    ui::MessageBox::setNextAnswer(Button(second));
    // Forgets the reads made by the tab switch, so only DelDeal remains to be counted.
    forgetRequests();
    desk.panel()->btnDelDeal->click();
    QCOMPARE(operations(), QStringList{"DelDeal"});
    QCOMPARE(m_fake->lastRequest().request,
             rq(QStringLiteral("ID_SECTION=2|ID_SESSION=12|ID_DEAL=41|START_CUR_SIGN=%1#").arg(sign)));
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Сделка 41 не найдена"));
    QCOMPARE(desk.window->lblCurrentState->text(), QStringLiteral("Сделка 41 не найдена"));
    // No to the first question sends nothing.
    forgetRequests();
    // A single No answers the first question, and no second question follows.
    ui::MessageBox::setNextAnswer(Button::No);
    desk.panel()->btnDelDeal->click();
    QVERIFY(operations().isEmpty());
    // Away from the deals tab the button is off.
    desk.window->pageControl->setCurrentIndex(TFMain::pgDemands);
    QVERIFY(!desk.panel()->btnDelDeal->isEnabled());
}

void TestBrokerDesk::dealsPaging()
{
    Desk desk;
    openOnFake(desk, 4);
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    QString page;
    // 30 rows make up one page. The fake returns the same rows for every page and reports 75 in
    // all.
    for (int i = 1; i <= 30; ++i)
        page += rq(QStringLiteral("ID_DEAL=%1|NUM_LOT=%1|SUM_DEAL=1|VALUTA=BYN#").arg(i));
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::list(page + rq("SUM_DEALS=75|VOL_DEALS=1#"), 75, 30));
    DealsTab *deals = desk.deals();
    desk.window->pageControl->setCurrentIndex(TFMain::pgDeals);
    // 75 is the total from the answer, while the grid holds one page of 30.
    QCOMPARE(deals->rpPanNumDeal->text(), QStringLiteral("75"));
    QCOMPARE(deals->sgDeals->rowCount(), 30);
    QVERIFY(deals->btnPreviousDeal->isHidden());
    deals->btnNextDeal->click();
    deals->btnNextDeal->click();
    // Pages run 1-30, 31-60 and 61-75, so two clicks reach the last page and request CUR_DEAL=61.
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("61-75"));
    QVERIFY(deals->btnNextDeal->isHidden());
    QVERIFY(m_fake->lastRequest().request.contains(rq("|CUR_DEAL=61|")));
    // click() still runs on a hidden button, but past the last page the range stays 61-75.
    deals->btnNextDeal->click(); // hidden, and past the end anyway
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("61-75"));
    // Page Up on the first data row goes back a page.
    deals->sgDeals->setFocus();
    deals->sgDeals->setCurrentCell(0, 0);
    // Page Up on the first data row loads the previous page, 31-60, and shows both arrows.
    QTest::keyClick(deals->sgDeals, Qt::Key_PageUp);
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("31-60"));
    QVERIFY(m_fake->lastRequest().request.contains(rq("|CUR_DEAL=31|")));
    QVERIFY(!deals->btnPreviousDeal->isHidden() && !deals->btnNextDeal->isHidden());
    // Page Down on the last row goes on.
    deals->sgDeals->setCurrentCell(29, 0);
    // Page Down on row 29, the last of 30, loads the next page.
    QTest::keyClick(deals->sgDeals, Qt::Key_PageDown);
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("61-75"));

    // No deals: the counters show 0 and the list starts over.
    m_fake->setStanding(QStringLiteral("GetDeals"),
                        FakeReply::result(false, {}, QStringLiteral("Нет данных"), 6));
    deals->refreshDeals();
    QCOMPARE(deals->rpPanNumDeal->text(), QStringLiteral("0"));
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("1-30"));
    // An empty grid keeps one blank row.
    QCOMPARE(deals->sgDeals->rowCount(), 1);
    QVERIFY(desk.window->lblCurrentState->text().isEmpty());
}

void TestBrokerDesk::unitChangeKeepsFilterAndSort()
{
    Desk desk;
    openOnFake(desk, 4);
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"),
                        FakeReply::list(rq("NAME_SH=м3|CODE=113#NAME_SH=тыс. м3|CODE=114#"), 2, 2));
    m_fake->setStanding(
        QStringLiteral("GetDeals"),
        FakeReply::list(rq("ID_DEAL=1|SUM_DEAL=1|VALUTA=BYN#SUM_DEALS=1|VOL_DEALS=1#"), 31, 1));
    DealsTab *deals = desk.deals();
    desk.window->pageControl->setCurrentIndex(TFMain::pgDeals);
    choose(deals->cbDealFilter, 1); // "Реестр неблагонадежных"
    // A click on the header of "Наименование" sorts by it and draws that caption white.
    QTest::mouseClick(deals->sgDeals->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(deals->sgDeals->horizontalHeader()->sectionViewportPosition(2) + 5, 5));
    QCOMPARE(deals->cbDealsOrder->currentText(), QStringLiteral("Наименование"));
    QCOMPARE(deals->sgDeals->column(2).headerTextColour, QColor(Qt::white));
    QVERIFY(!deals->sgDeals->column(0).headerTextColour.isValid());
    QVERIFY(m_fake->lastRequest().request.contains(rq("|ORDER=NAME_GOOD|")));
    deals->btnNextDeal->click();
    // A total of 31 on pages of 30 leaves one deal on page 2, shown as 31-31.
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("31-31"));

    forgetRequests();
    chooseText(deals->cbDealsUnit, QStringLiteral("тыс. м3"));
    QCOMPARE(operations(), QStringList{"GetDeals"});
    // A unit change sends only GetDeals, back on page 1, and keeps the filter (SELF_DEAL=3 for
    // filter index 1) and the sort.
    QCOMPARE(m_fake->lastRequest().request,
             rq("ID_SECTION=2|SELF_DEAL=3|ID_SESSION=12|ORDER=NAME_GOOD|CODE_ED_IZM=114|CUR_DEAL=1|"
                "CODE_VAL_OUT=933|COUNT_DEALS=30#"));
    QCOMPARE(deals->rpPanCurDeal->text(), QStringLiteral("1-30"));
    // The next poll keeps the unit the user chose.
    deals->refreshDeals();
    QCOMPARE(deals->cbDealsUnit->currentText(), QStringLiteral("тыс. м3"));
    QVERIFY(m_fake->lastRequest().request.contains(rq("|CODE_ED_IZM=114|")));
}

void TestBrokerDesk::traderSeesOwnDealsWithoutParties()
{
    Desk desk;
    // Role 5 gets the single "Свои" filter, and the party fields are hidden for it.
    openOnFake(desk, 5);
    DealsTab *deals = desk.deals();
    QCOMPARE(deals->cbDealFilter->count(), 1);
    QCOMPARE(deals->cbDealFilter->currentText(), QStringLiteral("Свои"));
    QVERIFY(deals->lblFieldDealSaler->isHidden() && deals->meDealNameBuyer->isHidden());
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(
        QStringLiteral("GetDeals"),
        FakeReply::list(rq("ID_DEAL=0|NUM_LOT=1#ID_DEAL=8|SELF_DEAL=1|NUM_LOT=2#SUM_DEALS=1|VOL_DEALS=1#"), 2,
                        2));
    m_fake->setStanding(QStringLiteral("GetRootGoodByDeal"),
                        FakeReply::result(true, rq("REG_NUMBER=02/1|NAME_SALER=Лесхоз|NAME_BUYER=Фирма#")));
    desk.window->pageControl->setCurrentIndex(TFMain::pgDeals);
    QVERIFY(m_fake->lastRequest().request.contains(rq("|SELF_DEAL=1|")));
    // A row without a deal id changes nothing, not even with the panel open.
    deals->sgDeals->setCurrentCell(0, 0);
    QVERIFY(!deals->btnDealAccountList->isEnabled());
    forgetRequests();
    deals->btnInfoDeal->click();
    QVERIFY(deals->infoPanelOpen());
    QVERIFY(!operations().contains(QStringLiteral("GetRootGoodByDeal")));
    deals->sgDeals->setCurrentCell(1, 0);
    QVERIFY(deals->btnDealAccountList->isEnabled());
    // Row 1's read fills the number from REG_NUMBER but leaves the seller's name empty although
    // the answer holds one.
    QCOMPARE(deals->lblNumDeal->text(), QStringLiteral("02/1"));
    QVERIFY(deals->meDealNameSaler->toPlainText().isEmpty());
    // The list poll was stopped for the read and runs again.
    QVERIFY(desk.window->timers->ServerInfoTimer->isActive());
    // The panel's own close control shuts it and restores the short caption.
    deals->RzPanel3->click();
    QVERIFY(!deals->infoPanelOpen());
    QCOMPARE(deals->btnInfoDeal->text(), QStringLiteral("О сделке"));
}

void TestBrokerDesk::exportButtonFollowsTheRow_data()
{
    // Roles 5 and 6 are traders, 3 staff, 4 broker and 10 viewer. A trader gets export only for a
    // SELF_DEAL=1 row.
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("selfDeal");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("trader, another firm's deal") << 5 << 0 << false;
    QTest::newRow("trader, own deal") << 6 << 1 << true;
    QTest::newRow("staff") << 3 << 0 << true;
    QTest::newRow("broker") << 4 << 0 << true;
    QTest::newRow("viewer") << 10 << 0 << true;
}

void TestBrokerDesk::exportButtonFollowsTheRow()
{
    QFETCH(int, role);
    QFETCH(int, selfDeal);
    QFETCH(bool, enabled);
    Desk desk;
    openOnFake(desk, role);
    m_fake->setStanding(QStringLiteral("GetDealsEdIzm"), FakeReply::list(rq("NAME_SH=м3|CODE=113#"), 1, 1));
    m_fake->setStanding(
        QStringLiteral("GetDeals"),
        FakeReply::list(
            rq(QStringLiteral("ID_DEAL=5|SELF_DEAL=%1|NUM_LOT=2#SUM_DEALS=1|VOL_DEALS=1#").arg(selfDeal)), 1,
            1));
    desk.window->pageControl->setCurrentIndex(TFMain::pgDeals);
    // The button is shown to every role; only its enabled state depends on role and row.
    QVERIFY(desk.deals()->btnDealAccountList->isVisible());
    QCOMPARE(desk.deals()->btnDealAccountList->isEnabled(), enabled);
}

void TestBrokerDesk::tradersRedrawnOnlyOnChange()
{
    Desk desk;
    openOnFake(desk, 10);
    QString thirty;
    // 30 traders per page out of 45 in all, each row with a login, firm and name.
    for (int i = 1; i <= 30; ++i)
        thirty += rq(QStringLiteral("CURRENT_NAME=t%1|NAME_SH=Фирма|FIO=Трейдер %1#").arg(i));
    m_fake->setStanding(QStringLiteral("GetInfoTraders"), FakeReply::list(thirty, 45, 30));
    TradersTab *traders = desk.window->traders;
    desk.window->pageControl->setCurrentIndex(TFMain::pgTraders);
    QCOMPARE(m_fake->lastRequest().request, rq("ID_SECTION=2|ID_SESSION=12|CUR_TRADER=1|COUNT_TRADERS=30#"));
    QCOMPARE(traders->sgTraders->rowCount(), 30);
    // Column 0 holds the running row number, so row 29 shows 30.
    QCOMPARE(traders->sgTraders->cellText(29, 0), QStringLiteral("30"));
    const int rebuilds = traders->rebuildCount();
    traders->sgTraders->setCurrentCell(7, 2);
    // An identical answer causes no rebuild, so the selected row 7 survives the reload.
    traders->loadTraders();
    QCOMPARE(traders->rebuildCount(), rebuilds);
    QCOMPARE(traders->sgTraders->currentRow(), 7);

    // A blank more is a change, compared as sent; the grid shows the names trimmed.
    m_fake->setStanding(QStringLiteral("GetInfoTraders"),
                        FakeReply::list(QString(thirty).replace(QStringLiteral("FIO=Трейдер 1#"),
                                                                QStringLiteral("FIO=Трейдер 1 #")),
                                        45, 30));
    traders->loadTraders();
    QCOMPARE(traders->rebuildCount(), rebuilds + 1);
    QCOMPARE(traders->sgTraders->cellText(0, 3), QStringLiteral("Трейдер 1"));

    // The first 25 unchanged, the page shorter: rebuilt.
    QString twentyFive;
    for (int i = 1; i <= 25; ++i)
        twentyFive += rq(QStringLiteral("CURRENT_NAME=t%1|NAME_SH=Фирма|FIO=Трейдер %1#").arg(i));
    // The first 25 rows are the same but the page is shorter, so the grid is rebuilt with 25 rows.
    m_fake->setStanding(QStringLiteral("GetInfoTraders"), FakeReply::list(twentyFive, 45, 25));
    traders->loadTraders();
    QCOMPARE(traders->rebuildCount(), rebuilds + 2);
    QCOMPARE(traders->sgTraders->rowCount(), 25);

    // 45 traders by 30: ">>" shows 31-45 and hides itself.
    traders->btnNextTrader->click();
    QCOMPARE(traders->rpPanCurTrader->text(), QStringLiteral("31-45"));
    QVERIFY(traders->btnNextTrader->isHidden());
    QVERIFY(m_fake->lastRequest().request.contains(rq("|CUR_TRADER=31|")));

    // A new page size is every list's.
    choose(traders->cbTradersCount, 2);
    QCOMPARE(desk.state->PageSize, 50);
    QCOMPARE(traders->rpPanCurTrader->text(), QStringLiteral("1-50"));
    QCOMPARE(desk.deals()->cbDealsCount->currentText(), QStringLiteral("50"));
    QCOMPARE(desk.window->saleDemands->cbDemandsCount->currentText(), QStringLiteral("50"));

    // No traders: "0" and an empty grid; another refusal keeps the grid.
    m_fake->setStanding(QStringLiteral("GetInfoTraders"),
                        FakeReply::result(false, {}, QStringLiteral("Нет данных"), 6));
    traders->loadTraders();
    QCOMPARE(traders->rpPanNumTrader->text(), QStringLiteral("0"));
    QCOMPARE(traders->sgTraders->rowCount(), 1);
    QVERIFY(traders->sgTraders->cellText(0, 1).isEmpty());
}

// QTEST_MAIN supplies main and creates the application object that widgets need. It runs each
// private slot in turn, feeding each test the rows of its _data slot.
QTEST_MAIN(TestBrokerDesk)
#include "tst_brokerdesk.moc"
