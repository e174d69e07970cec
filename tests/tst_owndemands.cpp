// The seller's period-3 tab on scripted answers: the own list's pages, a changed correction panel
// that a refresh keeps, and the list poll with the timer running.
#include "CorrectionPanels.h"
#include "CorrectionReaders.h"
#include "CounterDemandsPanel.h"
#include "FakeSoapServer.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnDemandsTab.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "PriceSpinBox.h"
#include "RequestTexts.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "UMisc.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::rqRow;

namespace {

// Builds `count` list rows with demand ids first to first+count-1; the lot number equals the id,
// so cell column 1 shows that number. With first 31 and count 15 the rows cover demands 31 to 45.
QString ownRows(int first, int count)
{
    QString text;
    // The bound is first + count, so count 0 gives an empty string, which a list reply reads as no
    // rows.
    for (int id = first; id < first + count; ++id)
        text += rqRow(QStringLiteral("ID_DEMAND=%1|NUM_LOT=%1|SELF_DEMAND=1|NAME_GOOD=Лесосека %1|MARKA=6Е4С|"
                                     "TAX=2|LOT_VALUE=100|PRICE=6240|VALUTA=BYN|LOCATION=Кв. 3|PASSABLE=да")
                          .arg(id));
    return text;
}

// One good: volume 100, start price 50, current 52, VAT 20 %: 6 240.00 with VAT.
const QString Detail = rqRow(QStringLiteral(
    "ID_DEMAND=1|NUM_LOT=1|NAME_GOOD=Лесосека 1|LOT_VALUE=100|VALUTA=BYN|ACT=20|USL_OPL=Предоплата|"
    "DELIVERY_PERIOD=До конца года|DELIVERY_CONDITION=Сплошная рубка|TERM_ID=12,32|STAT_TERM=12|"
    "DELIVERY_METHOD=1|ID_CLIENT=7|NAME_GOOD1=Ель|WOOD1=хвойная|LOT_VALUE1=100|"
    "START_PRICE1=50|CUR_PRICE1=52|ID_GOOD1=301"));

// Reply to GetPeriodState that repeats what init puts into m_state: period type 3, state 3, stage
// 15. Its PRICE_STEP of 2 matches the step set on sePriceStep.
const QString PeriodThree = testsupport::rq(
    QStringLiteral("ID_TYPE_PERIOD=3|STATE_PERIOD=3|ID_SESSION_STAGE=15|LENGTH_PERIOD=00:30:00|"
                   "REMAIND_PERIOD=00:10:00|PRICE_STEP=2|SIGN_TIME=0|COUNT_NEW_MSG=0|"
                   "IS_NEED_CONTROL_DEPOSIT=0#"));

} // namespace

// Each test starts from the window that init builds fresh. A fake SOAP server answers it: standing
// replies answer every call of an operation, and enqueued replies are used up in order. Checks
// read back the requests the fake recorded.
class TestOwnDemands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pagesOfTheOwnList();
    void refreshKeepsAChangedPanel();
    void ownListPolledByTheTimer();
    void emptyQueueBesideTheOwnDemand();
    void saleTabCounterQueue();
    void unchangedWithNothingKeptShowsNoOtherRows();
    void oneClickReadsTheDemandOnce_data();
    void oneClickReadsTheDemandOnce();
    void correctionRefusalsReachTheStatusLine_data();
    void correctionRefusalsReachTheStatusLine();

private:
    int requestsOf(const QString &operation) const;
    QString lastRequestOf(const QString &operation) const;

    // Shared with the server and the window. The tests read PageSize back after a combo change,
    // which shows the window writes into this object.
    TradingState m_state;
    std::unique_ptr<testsupport::FakeSoapServer> m_fake;
    std::unique_ptr<TradingServer> m_server;
    // Built on *m_server, so it has to go before the server does. cleanup resets it first.
    std::unique_ptr<TFMain> m_window;
    // Borrowed from m_window and never deleted here. It is only valid until cleanup resets the
    // window.
    OwnDemandsTab *m_own = nullptr;
};

void TestOwnDemands::init()
{
    // Boxes are recorded rather than shown, so a test can read shownBoxes and lastBox without
    // blocking.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    // Starts from a default state so nothing carries over from the previous test.
    m_state = TradingState();
    m_state.SessionKey = QStringLiteral("KEY-3");
    m_state.SectionId = 2;
    m_state.SessionId = 57;
    m_state.Role = 5;
    m_state.SalerBuyerState = 2;
    m_state.CurPeriodType = 3;
    m_state.PeriodState = 3;
    m_state.SessionStage = 15;
    // StateRead and the period fields above put the window straight into a period 3 view, without
    // a login sequence.
    m_state.LoadStage = loadstage::StateRead;
    // A page size of 30 splits the 45-row list into 1-30 and 31-45.
    m_state.PageSize = 30;
    m_fake = std::make_unique<testsupport::FakeSoapServer>();
    m_server = std::make_unique<TradingServer>(m_state);
    m_server->setBasePath(m_fake->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    m_window = std::make_unique<TFMain>(m_state, *m_server);
    // Stops polling so requests come only from the test's own actions. ownListPolledByTheTimer
    // turns one timer back on.
    m_window->StopTimers(true);
    m_window->resize(1400, 900);
    // The step of 2 is the percentage used in the worked price: 2 % of a start price of 50 is 1
    // per unit.
    m_window->panForMacler->sePriceStep->setValue(2);
    m_window->SetViewByRolePeriod(5, 3, true);
    // Set after SetViewByRolePeriod. Index 2 of the period combo selects id 43, which becomes
    // ID_PERIOD in the correction request.
    m_state.PeriodTypeIds = {41, 42, 43, 44};
    {
        // Fills and selects the combo without running its change handlers, so setup sends no extra
        // requests.
        const QSignalBlocker quiet(m_window->panForMacler->cbPeriods);
        m_window->panForMacler->cbPeriods->addItems({"1", "2", "3", "4"});
        m_window->panForMacler->cbPeriods->setCurrentIndex(2);
    }
    clearReferenceLists();
    // Term 12 is the STAT_TERM in Detail, so the detail finds its delivery term in this list.
    DeliveryTermList << referencelists::DeliveryTerm{12, QStringLiteral("До конца года"), false, 0};
    m_own = m_window->ownDemands;
    // Every detail read gets Detail back, whatever demand it asks for.
    m_fake->setStanding(QStringLiteral("GetRootDemandInfo"), FakeReply::result(true, Detail));
    // Code 6 means no counter queue, so the counter reads made by selecting a row come back empty
    // unless a test replaces this reply.
    m_fake->setStanding(QStringLiteral("GetBuyDemands"), FakeReply::result(false, {}, {}, 6));
    m_fake->setStanding(QStringLiteral("GetPeriodState"), FakeReply::result(true, PeriodThree));
}

void TestOwnDemands::cleanup()
{
    // Goes in reverse order of construction: the window uses the server and the server talks to
    // the fake.
    m_window.reset();
    m_server.reset();
    m_fake.reset();
    clearReferenceLists();
    ui::MessageBox::reset();
}

// Counts the recorded requests whose operation matches. Each comparison adds 1 or 0.
int TestOwnDemands::requestsOf(const QString &operation) const
{
    int n = 0;
    for (const testsupport::RecordedRequest &r : m_fake->requests())
        n += r.operation == operation;
    return n;
}

// Walks the recorded requests from the end and returns the request text of the newest match. It
// returns an empty string when that operation was never called.
QString TestOwnDemands::lastRequestOf(const QString &operation) const
{
    const QList<testsupport::RecordedRequest> seen = m_fake->requests();
    for (auto it = seen.crbegin(); it != seen.crend(); ++it) {
        if (it->operation == operation)
            return it->request;
    }
    return {};
}

void TestOwnDemands::pagesOfTheOwnList()
{
    // The period 3 view for this role opens the own demands tab.
    QCOMPARE(m_window->pageControl->currentWidget(), m_window->tsDemands3);
    m_fake->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 30), 45, 30));
    m_own->LoadOwnDemands();
    // The first request of the test is the list read from item 1.
    QCOMPARE(m_fake->requests().first().request, readers::ownDemandsRequest(m_state, 1));
    // The total of 45 comes from the reply's count field, while the page holds 30 rows.
    QCOMPARE(m_own->rpPanNumSelfDemand->text(), QStringLiteral("45"));
    QCOMPARE(m_own->sgSelfDemands->rowCount(), 30);
    // The first row is selected and its demand shown in the information and the panel.
    QCOMPARE(m_own->lblSelf3NumLot->text(), QStringLiteral("1"));
    QCOMPARE(m_own->pnDemandPer3->lblNumDemand->text(), QStringLiteral("1"));
    // Detail gives 52 × 100 = 5 200, and adding 20 % VAT gives 6 240.00.
    QCOMPARE(m_own->lblSelf3Cost->text(), QStringLiteral("6 240.00"));

    // Second page: 15 rows, ids 31 to 45.
    m_fake->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(31, 15), 45, 15));
    m_own->btnNextSelfLot->click();
    // Next asks from item 31, which is SelfCurDemand 1 plus a page size of 30.
    QCOMPARE(lastRequestOf(QStringLiteral("GetSaleDemands")), readers::ownDemandsRequest(m_state, 31));
    QCOMPARE(m_own->SelfCurDemand, 31);
    QCOMPARE(m_own->rpPanCurSelfDemand->text(), QStringLiteral("31-45"));
    // 31 + 15 − 1 = 45 reaches the total, so there is no next page.
    QVERIFY(m_own->btnNextSelfLot->isHidden());
    QVERIFY(!m_own->btnPreviousSelfLot->isHidden());
    QCOMPARE(m_own->sgSelfDemands->rowCount(), 15);

    // Back on the first page the server has nothing new for this request: 101 means the first
    // page as it was read, not the rows of the second.
    m_fake->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::result(false, {}, {}, 101));
    // The grid must come back with the 30 rows kept from the first read, not the 15 from page two.
    m_own->btnPreviousSelfLot->click();
    QCOMPARE(lastRequestOf(QStringLiteral("GetSaleDemands")), readers::ownDemandsRequest(m_state, 1));
    QCOMPARE(m_own->sgSelfDemands->rowCount(), 30);
    QCOMPARE(m_own->sgSelfDemands->cellText(29, 1), QStringLiteral("30"));
    QCOMPARE(m_own->SelfDemandRows[1].DemandId, 1);
    QCOMPARE(m_own->rpPanCurSelfDemand->text(), QStringLiteral("1-30"));
    QCOMPARE(m_own->SelfCurDemand, 1);
    QVERIFY(m_own->btnPreviousSelfLot->isHidden());
    QVERIFY(!m_own->btnNextSelfLot->isHidden());

    // Another page size restarts the own list at item 1 and leaves the sale list's page.
    m_window->saleDemands->SaleCurDemand = 31;
    // The reply for page size 40 holds 40 rows out of the same 45.
    m_fake->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 40), 45, 40));
    const int before = requestsOf(QStringLiteral("GetSaleDemands"));
    // Choosing 40 must write PageSize and reload from item 1 with exactly one request. It must
    // also leave the sale list's SaleCurDemand of 31 alone.
    m_own->cbDemands3Count->setCurrentIndex(m_own->cbDemands3Count->findData(40));
    QCOMPARE(m_state.PageSize, 40);
    QCOMPARE(m_own->rpPanCurSelfDemand->text(), QStringLiteral("1-40"));
    QCOMPARE(m_window->saleDemands->SaleCurDemand, 31);
    QCOMPARE(requestsOf(QStringLiteral("GetSaleDemands")), before + 1);
    QVERIFY(lastRequestOf(QStringLiteral("GetSaleDemands")).contains(QStringLiteral("COUNT_DEMANDS=40#")));
    QCOMPARE(lastRequestOf(QStringLiteral("GetSaleDemands")), readers::ownDemandsRequest(m_state, 1));
    QCOMPARE(m_own->sgSelfDemands->rowCount(), 40);
    QCOMPARE(m_own->sgSelfDemands->cellText(39, 1), QStringLiteral("40"));
}

void TestOwnDemands::refreshKeepsAChangedPanel()
{
    // Standing, so every reload in this test gets the same three rows.
    m_fake->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 3), 3, 3));
    m_own->LoadOwnDemands();
    Per3DemandPanel &panel = *m_own->pnDemandPer3;
    // The own demand is selected and can be corrected, so the cost spin box starts out enabled.
    QVERIFY(panel.btnEditDemand3->isEnabled() && panel.sePer3Cost->isEnabled());
    QCOMPARE(panel.sePer3Cost->value(), 6240.0);

    // One step of 2 % of 50 up: 53 x 100 with 20 % VAT.
    panel.sePer3Cost->stepBy(1);
    // A user step marks the panel as changed. That flag is what makes the next reload leave it
    // alone.
    QVERIFY(m_own->Per3PanelChanged);
    // One step raises the unit price from 53 to 53 × 100 = 5 300, and adding 20 % VAT gives 6 360.
    QCOMPARE(panel.sePer3Cost->value(), 6360.0);
    QCOMPARE(panel.lblPer3CurPrice->text(), QStringLiteral("5 300.00"));

    const int details = requestsOf(QStringLiteral("GetRootDemandInfo"));
    // With Per3PanelChanged set, a reload sends no detail read and keeps 6 360.
    m_own->LoadOwnDemands();
    QCOMPARE(requestsOf(QStringLiteral("GetRootDemandInfo")), details);
    QCOMPARE(panel.sePer3Cost->value(), 6360.0);

    // The seller clicks into the list: the change is dropped and the demand read again.
    emit m_own->sgSelfDemands->cellPressed(0, 1);
    QCOMPARE(requestsOf(QStringLiteral("GetRootDemandInfo")), details + 1);
    QVERIFY(!m_own->Per3PanelChanged);
    // The detail read again restores 52 × 100 × 1.2 = 6 240.
    QCOMPARE(panel.sePer3Cost->value(), 6240.0);

    // The correction of the step sends every good's new price and the new total; the payment terms
    // are those the detail gave (none of its *_CUR fields: shares 0, days -1).
    panel.sePer3Cost->stepBy(1);
    m_fake->enqueue(QStringLiteral("EditNewEngRootDemand"),
                    FakeReply::result(true, {}, QStringLiteral("Заявка скорректирована")));
    // The price is stepped up to 6 360 again before the correction is sent.
    panel.btnEditDemand3->click();
    // On failure this prints the text of the box that was shown, because a successful correction
    // shows none.
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    testsupport::RecordedRequest sent;
    // Keeps the last EditNewEngRootDemand request that was recorded.
    for (const testsupport::RecordedRequest &r : m_fake->requests()) {
        if (r.operation == QStringLiteral("EditNewEngRootDemand"))
            sent = r;
    }
    // ID_PERIOD 43 comes from the period combo set up in init. PRICE 6360 is the new total and
    // CUR_PRICE1 53 is the good's new unit price.
    QCOMPARE(
        sent.request,
        rqRow(QStringLiteral("ID_PERIOD=43|ID_DEMAND=1|ID_SECTION=2|ID_SESSION=57|LOT_VALUE=100|PRICE=6360|"
                             "ID_NAPRAV=2|DELIVERY_CONDITION=Сплошная рубка|STAT_TERM=12|DELIVERY_METHOD=1|"
                             "DEFERRED_MOMENT_CUR=0|DEFERRED_DAY_CUR=-1|USL_OPL=Предоплата|ADD_INFORMATION=|"
                             "ID_GOOD1=301|CUR_PRICE1=53|ID_CLIENT=7")));
    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Заявка скорректирована"));
    // A successful correction clears the change mark, so later reloads read the detail again.
    QVERIFY(!m_own->Per3PanelChanged);
}

void TestOwnDemands::ownListPolledByTheTimer()
{
    m_fake->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 2), 2, 2));
    // Starts with an empty list so that any rows found afterwards came from a poll.
    m_own->ClearOwnDemands();
    // A 50 ms interval lets polls run well inside the 5 s wait below.
    m_window->timers->ServerInfoTimer->setInterval(50);
    TradingTimers::enable(m_window->timers->ServerInfoTimer);
    QTRY_VERIFY_WITH_TIMEOUT(requestsOf(QStringLiteral("GetSaleDemands")) > 0, 5000);
    // Stops polling before the checks so no more requests are added while they run.
    m_window->StopTimers(true);
    // Every poll reads the list from item 1.
    for (const testsupport::RecordedRequest &r : m_fake->requests()) {
        if (r.operation == QStringLiteral("GetSaleDemands"))
            QCOMPARE(r.request, readers::ownDemandsRequest(m_state, 1));
    }
    // The rows of the polled reply were taken into SelfDemandRows.
    QCOMPARE(m_own->SelfDemandRows[2].DemandId, 2);
}

void TestOwnDemands::emptyQueueBesideTheOwnDemand()
{
    m_fake->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 3), 3, 3));
    // An empty list with a total of 0 stands in for an empty counter queue.
    m_fake->setStanding(QStringLiteral("GetBuyDemands"), FakeReply::list(QString(), 0, 0));
    m_own->LoadOwnDemands();
    // Row 1 holds demand 2, which the pane and the checks below refer to.
    m_own->sgSelfDemands->setCurrentCell(1, 1);
    m_own->btnCross3InfoDemand->click();
    QVERIFY(m_own->counterPaneShown());
    QCOMPARE(m_own->sgPer3CrossDemands->rowCount(), 1);
    // The empty queue leaves one blank row, whose demand id reads as -1.
    QCOMPARE(counterqueue::demandIdOf(m_own->sgPer3CrossDemands, 0), -1);
    // The blank row takes nothing over: no detail is read, the own demand stays in the panel.
    emit m_own->sgPer3CrossDemands->cellPressed(0, 1);
    QCOMPARE(requestsOf(QStringLiteral("GetCrossRootDemandInfo")), 0);
    // After pressing the blank row, the panel and the selection still belong to demand 2.
    QCOMPARE(m_own->pnDemandPer3->lblNumDemand->text(), QStringLiteral("2"));
    QCOMPARE(m_own->sgSelfDemands->currentRow(), 1);
    QCOMPARE(m_own->SelfDemandRows[2].DemandId, 2);

    // Closing the pane: caption back, the change mark cleared.
    m_own->pnDemandPer3->btnDelDemand3->click();
    QVERIFY(!m_own->counterPaneShown());
    QCOMPARE(m_own->btnCross3InfoDemand->text(), QStringLiteral("Встречные заявки"));
}

void TestOwnDemands::saleTabCounterQueue()
{
    // This test works on the sale tab's counter queue rather than the own list.
    SaleDemandsPanel &sale = *m_window->saleDemands;
    m_window->pageControl->setCurrentWidget(m_window->tsDemands);
    m_fake->enqueue(
        QStringLiteral("GetSaleDemands"),
        FakeReply::list(rqRow(QStringLiteral("ID_DEMAND=17|NUM_LOT=17|PRICE=1|VALUTA=BYN")), 1, 1));
    // Loads one sale demand, id 17, whose counter queue is read further down.
    sale.LoadSaleDemands();
    // 45 queued: the first 40, numbered; the second is the user's own.
    QString queue;
    // Ids run from 901 to 945. Only i == 2 (id 902, row index 1) is marked ALTER_SELF.
    for (int i = 1; i <= 45; ++i)
        queue += rqRow(QStringLiteral("ID_DEMAND=%1|LOT_VALUE=60|PRICE=3135.84|VALUTA=BYN|"
                                      "TIME_DEMAND=13.12.2026 12:14:47|ALTER_SELF=%2")
                           .arg(900 + i)
                           .arg(i == 2 ? 1 : 0));
    m_fake->enqueue(QStringLiteral("GetBuyDemands"), FakeReply::list(queue, 45, 45));
    m_fake->setStanding(QStringLiteral("GetCrossRootDemandInfo"), FakeReply::result(true, Detail));
    QVERIFY(!sale.btnCrossDemand->isHidden());
    // Opening the side panel reads the queue and the detail of its first row.
    sale.btnCrossDemand->click();
    CounterDemandsPanel &panel = *m_window->crossDemands;
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale.PanCrossDemand));
    ui::OwnerDrawnGrid *grid = panel.sgCrossDemands;
    // Of the 45 rows queued, 40 are shown, numbered 1 to 40 in column 0.
    QCOMPARE(grid->rowCount(), 40);
    QCOMPARE(grid->cellText(0, 0), QStringLiteral("1"));
    QCOMPARE(grid->cellText(39, 0), QStringLiteral("40"));
    QCOMPARE(grid->cellText(0, 2), QStringLiteral("3 135.84"));
    // Column 3 shows only the time part of TIME_DEMAND.
    QCOMPARE(grid->cellText(0, 3), QStringLiteral("12:14:47"));
    const testsupport::RecordedRequest *queueRead = nullptr;
    // The requests are copied into `seen`, which lives until the end of the test, so queueRead
    // does not point into a temporary.
    const QList<testsupport::RecordedRequest> seen = m_fake->requests();
    for (const testsupport::RecordedRequest &r : seen) {
        if (r.operation == QStringLiteral("GetBuyDemands"))
            queueRead = &r;
    }
    QVERIFY(queueRead);
    // The queue is read for sale demand 17, the one loaded above.
    QCOMPARE(queueRead->request, readers::counterDemandsRequest(m_state, 17));

    // Row 1 is chosen on opening: its detail, the sums over its goods.
    QCOMPARE(m_fake->lastRequest().operation, QStringLiteral("GetCrossRootDemandInfo"));
    QCOMPARE(m_fake->lastRequest().request, readers::demandDetailRequest(m_state, 901));
    // The sums come from Detail's goods: 52 × 100 = 5 200, VAT 20 % of that is 1 040, and the
    // total is 6 240.
    QCOMPARE(panel.lblCrossCurPrice->text(), QStringLiteral("5 200.00"));
    QCOMPARE(panel.lblCrossSumAct->text(), QStringLiteral("1 040.00"));
    QCOMPARE(panel.lblCrossCost->text(), QStringLiteral("6 240.00"));
    QCOMPARE(panel.meCrossUslOpl->toPlainText(), QStringLiteral("Предоплата"));

    // The user's own counter demand: green on grey, light yellow when selected; others plain.
    QCOMPARE(grid->rowColours(1, false).text, QColor(46, 119, 28));
    QCOMPARE(grid->rowColours(1, false).background, QColor(238, 238, 238));
    QCOMPARE(grid->rowColours(1, true).text, QColor(255, 255, 128));
    QCOMPARE(grid->rowColours(0, false).text, grid->gridStyle().text);
    QCOMPARE(grid->rowColours(0, false).background, QColor(192, 192, 192));

    // Opened again after the user chose row 5: row 1's detail is shown and row 1 is highlighted.
    grid->setCurrentCell(4, 1);
    QCOMPARE(m_fake->lastRequest().request, readers::demandDetailRequest(m_state, 905));
    // The first click closes the panel and the second opens it again, using a freshly queued queue
    // reply.
    sale.btnCrossDemand->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.PanCrossDemand));
    m_fake->enqueue(QStringLiteral("GetBuyDemands"), FakeReply::list(queue, 45, 45));
    sale.btnCrossDemand->click();
    // Reopening selects row 1 again (id 901) rather than the row chosen before.
    QCOMPARE(m_fake->lastRequest().request, readers::demandDetailRequest(m_state, 901));
    QCOMPARE(grid->currentRow(), 0);

    // No queue any more (code 6): one blank row, the detail emptied.
    m_fake->enqueue(QStringLiteral("GetBuyDemands"), FakeReply::result(false, {}, {}, 6));
    // Selecting the sale demand again reads the queue, which now gets the code 6 reply.
    sale.SelectSaleDemand(1, false);
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(panel.lblCrossCost->text(), QString());
    QCOMPARE(panel.sgCrossRootGoods->rowCount(), 1);
}

// A 101 for a request this client holds no answer of reads as a first load: no rows, and never
// the rows of the page shown before.
void TestOwnDemands::unchangedWithNothingKeptShowsNoOtherRows()
{
    // First page of 30 out of 45, so Next is offered.
    m_fake->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 30), 45, 30));
    m_own->LoadOwnDemands();
    // The 101 arrives for the request from item 31, for which no earlier answer was kept.
    m_fake->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::result(false, {}, {}, 101));
    m_own->btnNextSelfLot->click();
    QCOMPARE(lastRequestOf(QStringLiteral("GetSaleDemands")), readers::ownDemandsRequest(m_state, 31));
    QCOMPARE(m_own->sgSelfDemands->rowCount(), 1);
    QCOMPARE(m_own->sgSelfDemands->cellText(0, 1), QString());
    // Row entry 1 has the id of a default DemandRowInfo, so nothing from page one was carried
    // over.
    QCOMPARE(m_own->SelfDemandRows[1].DemandId, DemandRowInfo().DemandId);
}

// Covers a row other than the current one and the current row itself. Pressing row 0 must still
// read its demand once.
void TestOwnDemands::oneClickReadsTheDemandOnce_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("another row") << 2;
    QTest::newRow("the current row") << 0;
}

// A user's click on a row of the own list reads its queue and its detail once.
void TestOwnDemands::oneClickReadsTheDemandOnce()
{
    QFETCH(int, row);
    // Row r holds demand r + 1, which the expected requests below use.
    m_fake->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 3), 3, 3));
    m_own->LoadOwnDemands();
    QCOMPARE(m_own->sgSelfDemands->currentRow(), 0);
    // The window has to be shown and exposed so the click lands on real cell rectangles.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const int queues = requestsOf(QStringLiteral("GetBuyDemands"));
    const int details = requestsOf(QStringLiteral("GetRootDemandInfo"));
    ui::OwnerDrawnGrid *grid = m_own->sgSelfDemands;
    // Clicks the centre of column 1 in the chosen row.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(grid->item(row, 1)).center());
    QCOMPARE(grid->currentRow(), row);
    // A single click gives one counter queue read and one detail read, not one per signal.
    QCOMPARE(requestsOf(QStringLiteral("GetBuyDemands")), queues + 1);
    QCOMPARE(requestsOf(QStringLiteral("GetRootDemandInfo")), details + 1);
    QCOMPARE(lastRequestOf(QStringLiteral("GetRootDemandInfo")),
             readers::demandDetailRequest(m_state, row + 1));
    QCOMPARE(lastRequestOf(QStringLiteral("GetBuyDemands")),
             readers::counterDemandsRequest(m_state, row + 1));

    // A key moves the row without a press: read once as well.
    QTest::keyClick(grid, row == 0 ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(requestsOf(QStringLiteral("GetRootDemandInfo")), details + 2);
    QCOMPARE(requestsOf(QStringLiteral("GetBuyDemands")), queues + 2);
}

// Codes 6 and 101 have their own meanings in list reads; here they must be treated like any other
// refusal.
void TestOwnDemands::correctionRefusalsReachTheStatusLine_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("no data") << 6;
    QTest::newRow("nothing changed") << 101;
    QTest::newRow("other") << 1;
}

// A refused correction is told in the status line and in a box, whatever its code.
void TestOwnDemands::correctionRefusalsReachTheStatusLine()
{
    QFETCH(int, code);
    // Three rows, with the first one selected, give the panel a demand to correct.
    m_fake->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(ownRows(1, 3), 3, 3));
    m_own->LoadOwnDemands();
    // Step the price once so there is a change to send.
    m_own->pnDemandPer3->sePer3Cost->stepBy(1);
    // Clears the status line so the check below can only pass on the refusal text.
    m_window->lblCurrentState->clear();
    const QString refusal = QStringLiteral("Заявка не скорректирована (%1)").arg(code);
    m_fake->enqueue(QStringLiteral("EditNewEngRootDemand"), FakeReply::result(false, {}, refusal, code));
    m_own->pnDemandPer3->btnEditDemand3->click();
    // A refusal is not retried: exactly one correction request goes out.
    QCOMPARE(requestsOf(QStringLiteral("EditNewEngRootDemand")), 1);
    QCOMPARE(m_window->lblCurrentState->text(), refusal);
    QCOMPARE(ui::MessageBox::lastBox().text, refusal);
}

QTEST_MAIN(TestOwnDemands)
#include "tst_owndemands.moc"
