// A seller's corrections as a buyer sees them on the local exchange: the corrected mark in the sale
// list and the comparison of the two editions, changes in red.
#include "BuyDemandPanel.h"
#include "CorrectionPanels.h"
#include "CorrectionReaders.h"
#include "CounterDemandsPanel.h"
#include "DemandReaders.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "GoodsTable.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnDemandsTab.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "PriceSpinBox.h"
#include "ReferenceLists.h"
#include "ReferenceReaders.h"
#include "RequestTexts.h"
#include "SaleDemandsPanel.h"
#include "SideFrames.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UCompareDemands.h"
#include "UMain.h"
#include "UMisc.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QtTest>
#include <memory>

namespace {

// The session every desk and every helper here works in: open writes it into each desk's state,
// and setPeriod and the lot searches look the session and its lots up by it.
const int SessionId = 12;
// Pure red; a field or price counts as changed only when its colour equals this exactly, so a near
// shade would not count.
const QColor Red(0xFF, 0, 0);

// One client window on the local exchange with its own state, server proxy, main window and side
// frames, filled by open. Members are destroyed in reverse order of declaration, so the frames go
// first, then the window, then the server, and the state they were built from goes last.
struct Desk
{
    // Made with the Desk so that open can fill it before the server and the window are built from
    // it.
    std::unique_ptr<TradingState> state = std::make_unique<TradingState>();
    std::unique_ptr<TradingServer> server;
    std::unique_ptr<TFMain> window;
    std::shared_ptr<SideFrames> frames;
    // The exchange's id of the account open logged in; the lot searches use it to find this
    // trader's lots.
    int traderId = 0;
    // Every call this desk made to the exchange, in order.
    QList<desk::CallTrace> calls;

    // Counts the traced calls of one operation, each match adding 1. Tests use it to prove that
    // nothing reached the exchange (a count of 0) or to wait until a timer has polled a given
    // number of times.
    int callsOf(const QString &operation) const
    {
        int n = 0;
        for (const desk::CallTrace &c : calls)
            n += c.operation == operation;
        return n;
    }
    // Walks the trace from its end, so it gives the most recent request of that operation; an
    // empty string if the operation was never called.
    QString lastRequestOf(const QString &operation) const
    {
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->operation == operation)
                return it->request;
        }
        return {};
    }

    // One pass of the server-info timer's handler, run by hand. The timers are stopped again
    // straight after, so no timer-driven read comes between the test's own steps.
    void poll()
    {
        window->timers->ServerInfoTimerTimer();
        window->StopTimers(true);
    }
};

// Screenshots go to the folder named in TIMBERDESK_TEST_SHOTS, or by default to a shots folder
// beside the test program. The folder is made on demand, and the path returned is absolute.
QString shotPath(const QString &name)
{
    const QString folder = qEnvironmentVariable(
        "TIMBERDESK_TEST_SHOTS", QCoreApplication::applicationDirPath() + QStringLiteral("/shots"));
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(name);
}

// A plain text edit draws its text in the Text role, while labels use WindowText. Reading the
// wrong role would miss a red field.
QColor textColour(const QWidget *w)
{
    return qobject_cast<const QPlainTextEdit *>(w) ? w->palette().color(QPalette::Text)
                                                   : w->palette().color(QPalette::WindowText);
}

// A user's click on a row of a grid.
void clickRow(QTableWidget *grid, int row)
{
    // Column 1 is clicked; the helper scrolls to the item first so that its visual rectangle lies
    // inside the viewport and the click lands on it.
    QTableWidgetItem *item = grid->item(row, 1);
    QVERIFY(item);
    grid->scrollToItem(item);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(item).center());
}

// The demand id of each row, from row 0 down. It is compared with the id lists that
// queueCounterDemands returns, so the order matters.
QList<int> queueIds(const ui::OwnerDrawnGrid *grid)
{
    QList<int> ids;
    for (int r = 0; r < grid->rowCount(); ++r)
        ids << counterqueue::demandIdOf(grid, r);
    return ids;
}

// The fields whose new-edition control (the true argument) is drawn red, in the order of
// readers::EditionFields. The tests compare the result with lists written in that same order.
QStringList redFields(const TFCompareDemands &frame)
{
    QStringList red;
    for (const QString &field : readers::EditionFields) {
        if (textColour(frame.valueControl(field, true)) == Red)
            red << field;
    }
    return red;
}

} // namespace

// Each test gets a fresh local exchange from init, which cleanup drops again, so a correction or
// queued demand in one test is never seen by the next.
class TestSellerDesk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void correctionsComparedByTheBuyer();
    void comparisonWithoutInitialEdition();
    void sellerCorrectsAndTakesOverACounterDemand();
    void eachQueueGridShowsItsOwnLot();
    void refusedInitialEditionReachesTheStatusLine();

private:
    // Opens a session on the exchange for the login and builds a whole desk on it; buyerState is 2
    // for the seller and 1 for the buyer in every call here.
    void open(Desk &desk, const QString &login, int buyerState);
    // Makes the period of the given type current in the session; desks see the change only at
    // their next poll.
    void setPeriod(int type);
    // Id of the seller's first lot in the session that has no bids, at least two goods and no
    // correction yet; -1 if there is none.
    int ownLotWithoutBids(int sellerId);
    // Buyer counter demands queued on a lot, each a little cheaper than the last; their ids.
    QList<int> queueCounterDemands(int lot, int buyerId, int count);
    // Loads the lot's detail as the seller, lets change edit the loaded correction, and then sends
    // it, unless the client's own check refuses it first.
    TradingServer::Reply correct(Desk &seller, int lot,
                                 const std::function<void(readers::Correction &)> &change);
    // Entry index of the demand in the desk's sale list, 1-based; -1 if the list does not show it.
    int rowOfDemand(Desk &desk, int demandId);

    // The exchange of the running test, made in init and reset in cleanup.
    std::unique_ptr<ExchangeHost> m_host;
};

void TestSellerDesk::initTestCase()
{
    // Message boxes are in test mode for every test. The tests read what would have been shown
    // through lastBox and shownBoxes.
    ui::MessageBox::setTestMode(true);
}

void TestSellerDesk::init()
{
    // Cleared before each test so that shownBoxes holds only the boxes of the current test.
    ui::MessageBox::reset();
    m_host = std::make_unique<ExchangeHost>();
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
}

void TestSellerDesk::cleanup()
{
    ui::MessageBox::reset();
    m_host.reset();
}

// The exchange opens the session and gives the key; the desk's state is then filled before the
// server and the window are built, so their first calls carry that key and session.
void TestSellerDesk::open(Desk &desk, const QString &login, int buyerState)
{
    QString key;
    // run executes the lambda on the exchange's side; the account is found by login and its id
    // kept for later lot searches.
    m_host->run([&](ExchangeServer &s) {
        const ::Trader *account = s.market().accounts.byLogin(login);
        desk.traderId = account->id;
        key = s.market().openSession(account->id);
    });
    TradingState &st = *desk.state;
    st.SessionKey = key;
    st.SectionId = 2;
    st.SessionId = SessionId;
    st.Role = 5;
    // The one value that differs between the two sides: the seller passes 2 and the buyer passes
    // 1.
    st.SalerBuyerState = buyerState;
    st.SessionStage = 15;
    st.LoadStage = 4;
    desk.server = std::make_unique<TradingServer>(st);
    desk.server->setBasePath(m_host->tradingBasePath());
    // The listener keeps a reference to desk. That holds because the desk owns the server, so the
    // listener never outlives the calls list it appends to.
    desk.server->setCallListener([&desk](const desk::CallTrace &call) { desk.calls << call; });
    desk.window = std::make_unique<TFMain>(st, *desk.server);
    desk.frames = attachSideFrames(*desk.window, *desk.server, st, QStringLiteral("{test}"));
    // The side frames are attached before CreateFrames; the comparison tests later reach the
    // compare frame through desk.frames.
    desk.window->CreateFrames();
    desk.window->resize(1400, 900);
    // Timers stay stopped for the whole test, so only explicit polls read the exchange; the first
    // of those polls follows at once and loads the current period.
    desk.window->StopTimers(true);
    desk.poll();
}

// Periods whose type comes before the given one get state 4 and the rest get 0; then the entry at
// index type - 1 gets state 3 and becomes current. For example, setPeriod(3) sets types 1 and 2 to
// 4 and makes entry 2 current, so the list must hold at least type periods.
void TestSellerDesk::setPeriod(int type)
{
    m_host->run([&](ExchangeServer &s) {
        TradingSession &session = s.market().sessions.items[SessionId];
        session.stage = 15;
        for (Period &p : session.periods)
            p.state = p.typeId < type ? 4 : 0;
        session.currentPeriod = type - 1;
        session.periods[type - 1].state = 3;
    });
}

// The id < 0 test keeps the first match in the order of the exchange's lot list. At least two
// goods are required because the period-3 check needs a second good that stays unchanged.
int TestSellerDesk::ownLotWithoutBids(int sellerId)
{
    int id = -1;
    m_host->run([&](ExchangeServer &s) {
        for (const Lot &lot : s.market().lots.items) {
            if (id < 0 && lot.sessionId == SessionId && lot.sellerTraderId == sellerId &&
                lot.bids.isEmpty() && lot.goods.size() >= 2 && !lot.corrected)
                id = lot.id;
        }
    });
    return id;
}

// Each demand offers every good at the lot's current price times (0.95 - 0.05 * k), for the full
// volume, with the lot's delivery and payment terms. At a price of 60, three demands offer 57, 54
// and 51.
QList<int> TestSellerDesk::queueCounterDemands(int lot, int buyerId, int count)
{
    QList<int> ids;
    m_host->run([&](ExchangeServer &s) {
        Market &m = s.market();
        Lot &l = m.lots.items[lot];
        const ::Trader &buyer = m.accounts.traders[buyerId];
        for (int k = 0; k < count; ++k) {
            BuyDemand d;
            // Ids come from the exchange's own counter, so they rise in queue order and never
            // clash with demands placed through a client.
            d.id = m.lots.nextDemandId++;
            d.traderId = buyer.id;
            d.firmId = buyer.firmId;
            d.placedAt = m.clock.now();
            for (int i = 0; i < l.goods.size(); ++i) {
                d.prices << l.current.prices.value(i) * (0.95 - 0.05 * k);
                d.volumes << l.goods.at(i).volume;
            }
            d.delivery = l.current.delivery;
            d.pay = l.current.pay;
            l.counters << d;
            ids << d.id;
        }
        // The revision is raised once after the whole batch, so a client's next read sees the
        // queue as changed.
        ++m.lots.revision;
    });
    return ids;
}

// What a correction panel sends after the seller's changes to the loaded detail.
TradingServer::Reply TestSellerDesk::correct(Desk &seller, int lot,
                                             const std::function<void(readers::Correction &)> &change)
{
    // The seller's own read of the detail; the correction is built from it so that untouched
    // fields go out exactly as the exchange holds them.
    const TradingServer::Reply info = seller.server->call(QStringLiteral("GetRootDemandInfo"),
                                                          readers::demandDetailRequest(*seller.state, lot));
    const readers::DemandDetail detail = readers::demandDetailOf(info.Response);
    const readers::TDemandData before = readers::demandDataOf(info.Response);
    readers::Correction c;
    c.periodType = seller.state->CurPeriodType;
    // The period id is set to the same value as the period type.
    c.periodId = c.periodType;
    c.demandId = lot;
    // The correction starts as a copy of the loaded edition, so a change that edits nothing leaves
    // it equal to before, and correctionRefusal refuses it.
    c.after = before;
    c.price = info.flat().fields().fraction(QLatin1String("PRICE"));
    for (const readers::GoodsItem &g : detail.goods.items)
        c.goodCodes << g.code;
    c.pay = detail.payment;
    c.addInformation = detail.addInformation;
    c.clientId = detail.idClient;
    change(c);
    // A refusal becomes a reply with only its text set; called stays at its default, which the
    // first test reads as proof that nothing was sent.
    if (!readers::correctionRefusal(c, before).isEmpty()) {
        TradingServer::Reply refused;
        refused.ErrMsg = readers::correctionRefusal(c, before);
        return refused;
    }
    return seller.server->call(QStringLiteral("EditNewEngRootDemand"),
                               readers::editDemandRequest(*seller.state, c));
}

// Sale entries are 1-based while grid rows are 0-based, which is why callers pass row - 1 to the
// grid. The scan stops at the entry table's size or at the grid's row count, whichever comes
// first.
int TestSellerDesk::rowOfDemand(Desk &desk, int demandId)
{
    const SaleDemandsPanel &sale = *desk.window->saleDemands;
    for (int r = 1; r < DemandRowEntries && r <= sale.sgSaleDemands->rowCount(); ++r) {
        if (sale.SaleDemandRows[r].DemandId == demandId)
            return r;
    }
    return -1;
}

void TestSellerDesk::correctionsComparedByTheBuyer()
{
    // Period 1 is set before either desk opens, so both load period 1 in their first poll.
    setPeriod(1);
    Desk seller, buyer;
    open(seller, QStringLiteral("seller1"), 2);
    open(buyer, QStringLiteral("buyer1"), 1);
    QCOMPARE(seller.state->CurPeriodType, 1);
    const int lot = ownLotWithoutBids(seller.traderId);
    QVERIFY(lot > 0);

    // Unchanged, the correction never leaves the client.
    const TradingServer::Reply same = correct(seller, lot, [](readers::Correction &) {});
    QVERIFY(!same.called);
    // The refusal text comes from the client's own check in correct, not from the exchange.
    QCOMPARE(same.ErrMsg, QStringLiteral("В заявку не внесены изменения, корректировка невозможна"));

    const QString wording = QStringLiteral("50% предоплата, 50% через 30 дней после вывоза");
    // The wording goes both into the payment terms that are sent and into the edition's
    // PayCondition, the field that the comparison shows.
    const TradingServer::Reply payment = correct(seller, lot, [&wording](readers::Correction &c) {
        c.pay.Prepayment = 50;
        c.pay.Delay1 = 50;
        c.pay.Delay1Period = 30;
        c.pay.DelayMoment = 1;
        c.pay.PayCondition = wording;
        c.after.PayCondition = wording;
    });
    QVERIFY2(payment.ok, qPrintable(payment.ErrMsg));

    // The buyer learns of the correction only at its next poll.
    buyer.poll();
    const int row = rowOfDemand(buyer, lot);
    QVERIFY(row > 0);
    SaleDemandsPanel &sale = *buyer.window->saleDemands;
    QVERIFY(sale.SaleDemandRows[row].Corrected);

    buyer.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(buyer.window.get()));
    // "Скорректированные" lists the corrected demands only, this one among them.
    QComboBox *filter = sale.cbDemandFilter;
    // The filter is chosen by its item data, and the displayed text is then checked, so a change
    // in the item order does not break the step.
    filter->setCurrentIndex(filter->findData(int(dfCorrected)));
    QCOMPARE(filter->currentText(), QStringLiteral("Скорректированные"));
    const int filtered = rowOfDemand(buyer, lot);
    QVERIFY(filtered > 0);
    // With the filter on, every listed entry carries the corrected mark.
    for (int r = 1; r <= sale.sgSaleDemands->rowCount(); ++r)
        QVERIFY(sale.SaleDemandRows[r].Corrected);
    filter->setCurrentIndex(filter->findData(int(dfAll)));
    // Back on all demands, the lot returns to its first row, and the list also holds other
    // demands.
    QCOMPARE(rowOfDemand(buyer, lot), row);
    QVERIFY(sale.sgSaleDemands->rowCount() > 1);

    // The compare button opens the side panel first; selecting the row then loads the frame for
    // that lot.
    sale.btnCompareDemands->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    sale.SelectSaleDemand(row, false);
    TFCompareDemands &frame = *buyer.frames->compare;
    QCOMPARE(frame.DemandID(), lot);
    QVERIFY(frame.IsCorrected());
    QCOMPARE(redFields(frame), QStringList{QStringLiteral("meInfoPayCondition")});
    QCOMPARE(static_cast<QPlainTextEdit *>(frame.valueControl(QStringLiteral("meInfoPayCondition"), true))
                 ->toPlainText(),
             wording);
    QVERIFY(frame.lblEditionNew->text().startsWith(QStringLiteral("Заявка от ")));
    QVERIFY(frame.lblEditionOld->text().startsWith(QStringLiteral("Заявка от ")));
    // The two labels name editions from different moments, so their texts differ.
    QVERIFY(frame.lblEditionOld->text() != frame.lblEditionNew->text());
    // Reads a goods cell's foreground brush; the cell item has to exist.
    const auto priceRed = [&frame](int r, int c) {
        return frame.sgRootGoods->item(r, c)->data(Qt::ForegroundRole).value<QBrush>().color() == Red;
    };
    // A correction of the payment terms alone colours no good's new or start price.
    for (int r = 0; r < frame.sgRootGoods->rowCount(); ++r)
        QVERIFY(!priceRed(r, TFCompareDemands::gcPriceNew) && !priceRed(r, TFCompareDemands::gcStartNew));

    // Period 3: the first good a step up; the sums over it and its price in the grid turn red.
    setPeriod(3);
    seller.poll();
    QCOMPARE(seller.state->CurPeriodType, 3);
    const TradingServer::Reply price = correct(seller, lot, [](readers::Correction &c) {
        c.after.Prices[0] = c.after.Prices[0] * 1.02;
        c.price += 1; // the total is the panel's; the exchange keeps the goods' prices
    });
    QVERIFY2(price.ok, qPrintable(price.ErrMsg));
    // The new period's view closed the side panels.
    buyer.poll();
    // The period change closed the compare panel, so the button opens it again before the row is
    // selected.
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    sale.btnCompareDemands->click();
    sale.SelectSaleDemand(rowOfDemand(buyer, lot), false);
    // The frame compares with the initial edition, so the payment terms changed in period 1 stay
    // red beside the four price and sum fields.
    QCOMPARE(redFields(frame),
             (QStringList{QStringLiteral("lblInfoStartPrice"), QStringLiteral("lblInfoCurPrice"),
                          QStringLiteral("lblInfoSumAct"), QStringLiteral("lblInfoCost"),
                          QStringLiteral("meInfoPayCondition")}));
    // A correction moves the good's start and current price together; the other goods stay.
    QVERIFY(priceRed(0, TFCompareDemands::gcPriceNew));
    QVERIFY(priceRed(0, TFCompareDemands::gcStartNew));
    // The old price of 58.90 times 1.02 is 60.078, shown as 60.08.
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceNew), QStringLiteral("60.08"));
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceOld), QStringLiteral("58.90"));
    QVERIFY(!priceRed(1, TFCompareDemands::gcPriceNew));
    QVERIFY(!priceRed(1, TFCompareDemands::gcStartNew));

    // Saved for a person to look at; the path is printed in the test's log.
    const QString shot = shotPath(QStringLiteral("comparison-panel.png"));
    QVERIFY(buyer.window->grab().save(shot));
    qInfo("screenshot: %s", qPrintable(shot));

    // The frame's close button closes the side panel as the compare button does.
    frame.pnClose->click();
    // After the close button, the compare button's caption is back to its closed text.
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    QCOMPARE(sale.btnCompareDemands->text(), QStringLiteral("Сравнить"));
}

// Both windows on the local exchange, driven through their panels: a period-1 correction of the
// payment terms, then in period 3 a buyer's counter demand taken over and raised by two steps.
void TestSellerDesk::sellerCorrectsAndTakesOverACounterDemand()
{
    // Both desks start in period 1; the test moves to periods 2 and 3 later through setPeriod and
    // polls.
    setPeriod(1);
    Desk seller, buyer;
    open(seller, QStringLiteral("seller1"), 2);
    open(buyer, QStringLiteral("buyer1"), 1);
    // The reference loads read the process-wide state.
    clearReferenceLists();
    // Set back to -1 at the end of the test, so the next test does not see this session in the
    // process-wide state.
    TradingState::instance().SessionId = SessionId;
    // The delivery terms and currencies are loaded before the panel opens; the check on the
    // delivery period combo box below relies on them.
    QVERIFY(referencelists::loadDeliveryTerms(*seller.server));
    QVERIFY(referencelists::GetCurrencyList(nullptr, *seller.server));
    referencelists::GetClientBranches(*seller.server);
    referencelists::GetClientBranches(*buyer.server);
    buyer.window->GetBuyerClients();
    for (Desk *desk : {&seller, &buyer}) {
        desk->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(desk->window.get()));
    }
    const int lot = ownLotWithoutBids(seller.traderId);
    QVERIFY(lot > 0);

    // Period 1: the own demand in the correction panel.
    SaleDemandsPanel &sellerSale = *seller.window->saleDemands;
    // The list is loaded by hand, since timers are stopped, so that the lot's row exists before it
    // is selected.
    sellerSale.LoadSaleDemands();
    const int sellerRow = rowOfDemand(seller, lot);
    QVERIFY(sellerRow > 0);
    sellerSale.sgSaleDemands->setCurrentCell(sellerRow - 1, 1);
    QVERIFY(sellerSale.btnEditDemand->isVisible() && sellerSale.btnEditDemand->isEnabled());
    sellerSale.btnEditDemand->click();
    EditDemandPanel &edit = *seller.window->editDemand;
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sellerSale.sbPanelEditDemand));
    QCOMPARE(edit.lblEditDemand->text(), QString::number(lot));
    QVERIFY(edit.cbEditDelivPeriod->currentIndex() >= 0);
    // In a correction, the client code and branch stay fixed.
    QVERIFY(!edit.cbEditClientCode->isEnabled() && !edit.cbEditBranch->isEnabled());
    // Kept so the check after the correction can show that a change of payment terms leaves the
    // cost as it was.
    const QString costBefore = edit.lblEditCost->text();
    QVERIFY(!costBefore.isEmpty());

    // Nothing changed: refused on the spot, nothing reaches the exchange.
    edit.btnOKEditDemand->click();
    QCOMPARE(ui::MessageBox::lastBox().text,
             QStringLiteral("В заявку не внесены изменения, корректировка невозможна"));
    // The refusal is the client's own; the trace holds no correction call.
    QCOMPARE(seller.callsOf(QStringLiteral("EditNewEngRootDemand")), 0);
    // Cleared so that the checks after the real correction see only its boxes.
    ui::MessageBox::reset();

    // The payment terms from the dialog; the rest of the panel as loaded.
    const QString wording = QStringLiteral("30% предоплата, 70% через 45 дней после вывоза");
    // The scripted dialog stands in for the user's choice: it fills the terms and returns true, as
    // an accepted dialog would.
    edit.editPayConditions = [&wording](protocol::TPayConditionData &d) {
        d.Prepayment = 30;
        d.Delay1 = 70;
        d.Delay1Period = 45;
        d.DelayMoment = 1;
        d.PayCondition = wording;
        return true;
    };
    edit.payConditionButton->trigger();
    // Taking the dialog's terms marks the panel as changed; the send then goes through.
    QVERIFY(sellerSale.EditPanelChanged);
    QCOMPARE(edit.beEditPayCondition->text(), wording);
    edit.btnOKEditDemand->click();
    // An empty list of boxes means that no error or warning came back from the send.
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    QVERIFY2(seller.window->lblCurrentState->text().contains(QStringLiteral("скорректирована")),
             qPrintable(seller.window->lblCurrentState->text()));
    // Reloaded and filled again from the corrected demand.
    QVERIFY(!sellerSale.EditPanelChanged);
    QCOMPARE(edit.beEditPayCondition->text(), wording);
    QCOMPARE(edit.lblEditCost->text(), costBefore);

    // The buyer sees the mark, and exactly the payment terms red in the comparison.
    buyer.poll();
    SaleDemandsPanel &sale = *buyer.window->saleDemands;
    const int buyerRow = rowOfDemand(buyer, lot);
    QVERIFY(buyerRow > 0);
    QVERIFY(sale.SaleDemandRows[buyerRow].Corrected);
    // Selected through the current cell rather than a click; the compare button then opens the
    // frame for it.
    sale.sgSaleDemands->setCurrentCell(buyerRow - 1, 1);
    sale.btnCompareDemands->click();
    TFCompareDemands &frame = *buyer.frames->compare;
    QCOMPARE(frame.DemandID(), lot);
    QCOMPARE(redFields(frame), QStringList{QStringLiteral("meInfoPayCondition")});
    QVERIFY(buyer.window->grab().save(shotPath(QStringLiteral("correction-compared.png"))));
    // The second click closes the compare panel again before the period changes.
    sale.btnCompareDemands->click();

    // Period 2: the buyer queues a counter demand one step below the current cost.
    setPeriod(2);
    buyer.poll();
    sale.LoadSaleDemands();
    sale.sgSaleDemands->setCurrentCell(rowOfDemand(buyer, lot) - 1, 1);
    // The buy panel opens in counter mode for the selected lot; one step down from the cost it
    // proposes gives the counter cost that is sent.
    buyer.window->buyDemand->openBuyPanel(BuyDemandPanel::bmCounter);
    buyer.window->buyDemand->seBuyCost->stepBy(-1);
    const double counterCost = buyer.window->buyDemand->seBuyCost->value();
    buyer.window->buyDemand->btnOKBuyDemandClick();
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    // The newest counter on the lot is the one just placed; -1 remains if the queue is empty.
    int counterId = -1;
    m_host->run([&](ExchangeServer &s) {
        const Lot &l = s.market().lots.items[lot];
        if (!l.counters.isEmpty())
            counterId = l.counters.last().id;
    });
    QVERIFY(counterId > 0);

    // Period 3: the seller's tab opens by itself with the own demands.
    setPeriod(3);
    seller.poll();
    // The poll that sees period 3 switches the seller's window to the period-3 tab by itself.
    QCOMPARE(seller.window->pageControl->currentWidget(), seller.window->tsDemands3);
    OwnDemandsTab &own = *seller.window->ownDemands;
    seller.poll();
    int ownRow = -1;
    // The own-demand entries are 1-based like the sale entries; the loop keeps the last matching
    // entry.
    for (int r = 1; r <= own.sgSelfDemands->rowCount(); ++r) {
        if (own.SelfDemandRows[r].DemandId == lot)
            ownRow = r;
    }
    QVERIFY(ownRow > 0);
    QVERIFY(own.SelfDemandRows[ownRow].AlterDemand);
    own.sgSelfDemands->setCurrentCell(ownRow - 1, 1);
    // The lot number shown in the period-3 tab matches the one in the correction panel.
    QCOMPARE(own.lblSelf3NumLot->text(), edit.lblEditNumLot->text());
    QCOMPARE(own.meSelf3UslOpl->toPlainText(), wording);

    // The queue beside the demand holds the buyer's counter demand; a click takes it over.
    own.btnCross3InfoDemand->click();
    QVERIFY(own.counterPaneShown());
    QCOMPARE(own.btnCross3InfoDemand->text(), QStringLiteral("Встречные / Скрыть"));
    // The buyer's counter is the first row of the queue beside the demand.
    QCOMPARE(counterqueue::demandIdOf(own.sgPer3CrossDemands, 0), counterId);
    Per3DemandPanel &panel = *own.pnDemandPer3;
    // The counter label stays hidden until a counter demand has been taken over.
    QVERIFY(panel.lblPer3CrossDemand->isHidden());
    const QRect cell = own.sgPer3CrossDemands->visualItemRect(own.sgPer3CrossDemands->item(0, 1));
    QTest::mouseClick(own.sgPer3CrossDemands->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(!panel.lblPer3CrossDemand->isHidden());
    QCOMPARE(panel.lblNumDemand->text(), QString::number(lot));
    QVERIFY(own.Per3PanelChanged);
    // Taking the counter over puts its cost into the panel, and the panel counts as changed.
    QCOMPARE(panel.sePer3Cost->value(), counterCost);

    // A refresh does not overwrite what was taken over.
    own.sgSelfDemands->clearFocus();
    seller.poll();
    // After the refresh, the label and the cost still show the counter that was taken over.
    QVERIFY(!panel.lblPer3CrossDemand->isHidden());
    QCOMPARE(panel.sePer3Cost->value(), counterCost);

    // Two steps up, then sent.
    panel.sePer3Cost->stepBy(1);
    panel.sePer3Cost->stepBy(1);
    const double sent = panel.sePer3Cost->value();
    // Two steps up from the counter cost give a higher cost.
    QVERIFY(sent > counterCost);
    // The per-good current prices in the panel at the moment of sending; the exchange must keep
    // exactly these, each within 1e-6.
    QList<double> prices;
    for (int n = 1; n <= goodsCount(panel.sgPer3RootGoods); ++n)
        prices << screenNumber(panel.sgPer3RootGoods->cellText(n - 1, gcCurPrice));
    QVERIFY(seller.window->grab().save(shotPath(QStringLiteral("period3-tab.png"))));
    panel.btnEditDemand3->click();
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    QList<double> kept;
    m_host->run([&](ExchangeServer &s) { kept = s.market().lots.items[lot].current.prices; });
    QCOMPARE(kept.size(), prices.size());
    for (int i = 0; i < kept.size(); ++i)
        QVERIFY2(qAbs(kept.at(i) - prices.at(i)) < 1e-6, qPrintable(QString::number(kept.at(i))));
    // The panel shows the own demand again, now at the sent cost.
    QVERIFY(!own.Per3PanelChanged);
    QVERIFY(panel.lblPer3CrossDemand->isHidden());
    QCOMPARE(panel.sePer3Cost->value(), sent);

    // The buyer's list shows the new cost.
    buyer.poll();
    const int after = rowOfDemand(buyer, lot);
    QVERIFY(after > 0);
    // Column 6 of the buyer's sale list shows the sent cost, formatted with the currency from the
    // panel's label.
    QCOMPARE(sale.sgSaleDemands->cellText(after - 1, 6), amountText(panel.lblPer3Valuta->text(), sent));
    // Restores the process-wide session set at the start of the test.
    TradingState::instance().SessionId = -1;
}

// The sale tab's queue and the period-3 queue read the same operation for different lots. Each
// grid shows the queue of the lot chosen in it, even when the exchange answers "nothing changed"
// because the other grid read that lot last, and a click reads that lot's counter demand.
void TestSellerDesk::eachQueueGridShowsItsOwnLot()
{
    // Both queue grids are used here, and the period-3 tab exists only in period 3.
    setPeriod(3);
    Desk seller;
    open(seller, QStringLiteral("seller1"), 2);
    int buyerId = 0;
    QList<int> lots;
    m_host->run([&](ExchangeServer &s) {
        buyerId = s.market().accounts.byLogin(QStringLiteral("buyer1"))->id;
        // Two of the seller's lots with empty queues, so each queue holds only what this test
        // adds.
        for (const Lot &lot : s.market().lots.items) {
            if (lots.size() < 2 && lot.sessionId == SessionId && lot.sellerTraderId == seller.traderId &&
                lot.counters.isEmpty())
                lots << lot.id;
        }
    });
    QCOMPARE(lots.size(), 2);
    const int x = lots.at(0), y = lots.at(1);
    // X gets three counters and Y gets two, so the two queues differ in both length and ids.
    const QList<int> xQueue = queueCounterDemands(x, buyerId, 3);
    const QList<int> yQueue = queueCounterDemands(y, buyerId, 2);
    // The lot numbers are read so the labels can show which lot a counter demand belongs to.
    int xNumLot = 0, yNumLot = 0;
    m_host->run([&](ExchangeServer &s) {
        xNumLot = s.market().lots.items[x].numLot;
        yNumLot = s.market().lots.items[y].numLot;
    });
    seller.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(seller.window.get()));
    QTabWidget *tabs = seller.window->pageControl;
    SaleDemandsPanel &sale = *seller.window->saleDemands;
    OwnDemandsTab &own = *seller.window->ownDemands;
    CounterDemandsPanel &cross = *seller.window->crossDemands;
    // Same scan as rowOfDemand over the own-demand entries, which are also 1-based.
    const auto ownRowOf = [&own](int demandId) {
        for (int r = 1; r <= own.sgSelfDemands->rowCount(); ++r) {
            if (own.SelfDemandRows[r].DemandId == demandId)
                return r;
        }
        return -1;
    };

    // The sale tab: lot X chosen, its queue opened.
    tabs->setCurrentWidget(seller.window->tsDemands);
    // Timers are stopped after every tab switch, so the only calls made are the ones the test's
    // clicks cause.
    seller.window->StopTimers(true);
    sale.LoadSaleDemands();
    QVERIFY(rowOfDemand(seller, x) > 0 && rowOfDemand(seller, y) > 0);
    clickRow(sale.sgSaleDemands, rowOfDemand(seller, x) - 1);
    QVERIFY(!sale.btnCrossDemand->isHidden());
    sale.btnCrossDemand->click();
    // The sale tab's queue grid shows X's three counter demands, in the order they were queued.
    QCOMPARE(queueIds(cross.sgCrossDemands), xQueue);

    // The period-3 tab: the own demand Y and its queue.
    tabs->setCurrentWidget(seller.window->tsDemands3);
    seller.window->StopTimers(true);
    own.LoadOwnDemands();
    QVERIFY(ownRowOf(y) > 0);
    clickRow(own.sgSelfDemands, ownRowOf(y) - 1);
    QCOMPARE(queueIds(own.sgPer3CrossDemands), yQueue);

    // Back on the sale tab, lot Y chosen: the exchange has nothing new for Y's queue, and the grid
    // shows Y's queue all the same; a click reads Y's counter demand.
    tabs->setCurrentWidget(seller.window->tsDemands);
    seller.window->StopTimers(true);
    clickRow(sale.sgSaleDemands, rowOfDemand(seller, y) - 1);
    // The exchange has nothing new for Y's queue because the period-3 grid read it last, yet this
    // grid still shows Y's queue.
    QCOMPARE(queueIds(cross.sgCrossDemands), yQueue);
    // Row 1 is Y's second counter demand, and the request sent is its detail read, compared word
    // for word.
    clickRow(cross.sgCrossDemands, 1);
    QCOMPARE(seller.lastRequestOf(QStringLiteral("GetCrossRootDemandInfo")),
             readers::demandDetailRequest(*seller.state, yQueue.at(1)));
    QCOMPARE(cross.lblCrossNumLot->text(), QString::number(yNumLot));

    // The period-3 tab, own demand X: its queue, not the one the grid showed; the third counter
    // demand taken over into the correction panel.
    tabs->setCurrentWidget(seller.window->tsDemands3);
    seller.window->StopTimers(true);
    clickRow(own.sgSelfDemands, ownRowOf(x) - 1);
    QCOMPARE(queueIds(own.sgPer3CrossDemands), xQueue);
    own.btnCross3InfoDemand->click();
    // Toggling the counter pane keeps X's queue.
    QCOMPARE(queueIds(own.sgPer3CrossDemands), xQueue);
    // Row 2 is X's third counter demand, the one that is taken over.
    clickRow(own.sgPer3CrossDemands, 2);
    QCOMPARE(seller.lastRequestOf(QStringLiteral("GetCrossRootDemandInfo")),
             readers::demandDetailRequest(*seller.state, xQueue.at(2)));
    QCOMPARE(own.pnDemandPer3->lblPer3NumLot->text(), QString::number(xNumLot));
    // The panel's demand number is the own demand X, not the id of the counter demand taken over.
    QCOMPARE(own.pnDemandPer3->lblNumDemand->text(), QString::number(x));

    // The sale tab under the real poll: unchanged reads, then a buyer queues on Y; the grid stays on
    // Y's queue, with the new one at its end.
    tabs->setCurrentWidget(seller.window->tsDemands);
    // The number of list reads before the real timer starts; the wait below needs two more of
    // them.
    const int listReads = seller.callsOf(QStringLiteral("GetSaleDemands"));
    seller.window->arrRequestFrequency[3] = 1;
    // A 50 ms interval with the request frequency set to 1 makes the timer poll quickly enough for
    // the 10-second waits.
    seller.window->timers->ServerInfoTimer->setInterval(50);
    TradingTimers::enable(seller.window->timers->ServerInfoTimer);
    QTRY_VERIFY_WITH_TIMEOUT(seller.callsOf(QStringLiteral("GetSaleDemands")) >= listReads + 2, 10000);
    QCOMPARE(queueIds(cross.sgCrossDemands), yQueue);
    // The new counter demand's id is higher than the earlier ones, so it goes at the end of Y's
    // queue.
    const QList<int> longer = yQueue + queueCounterDemands(y, buyerId, 1);
    QTRY_COMPARE_WITH_TIMEOUT(queueIds(cross.sgCrossDemands), longer, 10000);
    // The timer is stopped before the click, so no poll redraws the grid in the middle of it.
    seller.window->StopTimers(true);
    // Row 2 of the longer queue is Y's newest counter demand.
    clickRow(cross.sgCrossDemands, 2);
    QCOMPARE(seller.lastRequestOf(QStringLiteral("GetCrossRootDemandInfo")),
             readers::demandDetailRequest(*seller.state, longer.at(2)));
    QCOMPARE(cross.lblCrossNumLot->text(), QString::number(yNumLot));
}

// The frame alone on scripted answers: what it asks for, and an initial edition the server refuses.
void TestSellerDesk::comparisonWithoutInitialEdition()
{
    using testsupport::FakeReply;
    using testsupport::rqRow;
    // Answers each operation with the reply queued for it and records the last request it was
    // sent.
    testsupport::FakeSoapServer fake;
    TradingState state;
    state.SessionKey = QStringLiteral("key");
    state.SectionId = 2;
    state.SessionId = 57;
    TradingServer server(state);
    server.setBasePath(fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    int exits = 0;
    // The lambda counts the frame's exits; the close button at the end has to call it exactly
    // once.
    TFCompareDemands frame(nullptr, 2, 57, 1, server, [&exits] { ++exits; });
    frame.resize(900, 700);
    frame.setDemandID(17);

    // A single good whose start price is 5 in both editions, so the start price never turns red
    // here.
    const QString goods = QStringLiteral("VALUTA=BYN|ACT=20|NAME_GOOD1=Ель|DIAMETER1=26|LOT_VALUE1=10|"
                                         "START_PRICE1=5|ID_GOOD1=301|");
    // The current edition at price 6 with deferred payment, against an initial edition at price 5
    // with prepayment; this gives four red fields, the current price, the sum, the cost and the
    // payment terms.
    const QString current = rqRow(
        goods + QStringLiteral("D_ON=12.03.2027 10:00:00|USL_OPL=Отсрочка|COMPARE_PRICE1=6|CUR_PRICE1=6"));
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 FakeReply::result(true, rqRow(goods + QStringLiteral("D_ON=01.03.2027 9:00:00|"
                                                                      "USL_OPL=Предоплата|CUR_PRICE1=5"))));
    // Comparing fetches the initial edition by section, session and demand id, under the session
    // key as the account.
    frame.CompareDemands(current);
    QCOMPARE(fake.lastRequest().operation, QStringLiteral("GetOriginalRootDemandInfo"));
    QCOMPARE(fake.lastRequest().request, rqRow(QStringLiteral("ID_SECTION=2|ID_SESSION=57|ID_DEMAND=17")));
    QCOMPARE(fake.lastRequest().account, QStringLiteral("key"));
    // The old-price column's header carries the date of the initial edition.
    QCOMPARE(frame.sgRootGoods->horizontalHeaderItem(TFCompareDemands::gcPriceOld)->text(),
             QStringLiteral("Текущая цена на 01.03.2027 9:00:00"));
    // The name cell joins the good's name and its diameter with a space.
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcName), QStringLiteral("Ель 26"));
    const QStringList changed = {QStringLiteral("lblInfoCurPrice"), QStringLiteral("lblInfoSumAct"),
                                 QStringLiteral("lblInfoCost"), QStringLiteral("meInfoPayCondition")};
    QCOMPARE(redFields(frame), changed);

    // Refused: the initial column, the grid's initial prices and the marks of before all cleared.
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 FakeReply::result(false, QString(), QStringLiteral("Нет исходной заявки")));
    // A refused reply leaves nothing to compare with.
    frame.CompareDemands(current);
    // Every old-edition control, whether a text edit or a label, is cleared.
    for (const QString &field : readers::EditionFields) {
        const QWidget *old = frame.valueControl(field, false);
        const QString text = qobject_cast<const QPlainTextEdit *>(old)
                                 ? static_cast<const QPlainTextEdit *>(old)->toPlainText()
                                 : static_cast<const QLabel *>(old)->text();
        QVERIFY2(text.isEmpty(), qPrintable(field));
    }
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceOld), QString());
    // Without an initial edition, the header loses its date.
    QCOMPARE(frame.sgRootGoods->horizontalHeaderItem(TFCompareDemands::gcPriceOld)->text(),
             QStringLiteral("Текущая цена"));
    QCOMPARE(redFields(frame), QStringList());
    // Nothing to compare the goods with: no price is red.
    QVERIFY(!frame.sgRootGoods->item(0, TFCompareDemands::gcPriceNew)->data(Qt::ForegroundRole).isValid());

    // A failed call keeps neither the initial edition nor the marks of the comparison before.
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 FakeReply::result(true, rqRow(goods + QStringLiteral("D_ON=01.03.2027 9:00:00|"
                                                                      "USL_OPL=Предоплата|CUR_PRICE1=5"))));
    // A good answer brings back the same four red fields as before, so the fault below starts from
    // a marked state.
    frame.CompareDemands(current);
    QCOMPARE(redFields(frame), changed);
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 FakeReply::fault(QStringLiteral("Сбой сервера")));
    frame.CompareDemands(current);
    // The fault clears those marks, the old price and the old payment terms.
    QCOMPARE(redFields(frame), QStringList());
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceOld), QString());
    QCOMPARE(
        static_cast<const QPlainTextEdit *>(frame.valueControl(QStringLiteral("meInfoPayCondition"), false))
            ->toPlainText(),
        QString());

    // Comparing never calls the exit callback; only the close button does.
    QCOMPARE(exits, 0);
    frame.pnClose->click();
    QCOMPARE(exits, 1);
}

// The comparison's read of the initial edition follows the call pattern: a refusal's text reaches
// the status line.
void TestSellerDesk::refusedInitialEditionReachesTheStatusLine()
{
    // A display that records each status text and ignores failure boxes, so the test sees only
    // what reaches the status line.
    struct StatusLine : CallDisplay
    {
        QStringList texts;
        void showStatus(const QString &text) override { texts << text; }
        void showFailureBox(const QString &) override {}
    };
    testsupport::FakeSoapServer fake;
    TradingState state;
    state.SessionKey = QStringLiteral("key");
    state.SectionId = 2;
    state.SessionId = 57;
    TradingServer server(state);
    server.setBasePath(fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    auto status = std::make_shared<StatusLine>();
    // The server reports each call's outcome to this display.
    server.setDisplay(status);
    TFCompareDemands frame(nullptr, 2, 57, 1, server, [] {});
    frame.setDemandID(17);
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 testsupport::FakeReply::result(false, QString(), QStringLiteral("Нет исходной заявки"), 1));
    frame.CompareDemands(
        testsupport::rqRow(QStringLiteral("VALUTA=BYN|NAME_GOOD1=Ель|LOT_VALUE1=10|CUR_PRICE1=6")));
    QCOMPARE(fake.lastRequest().operation, QStringLiteral("GetOriginalRootDemandInfo"));
    // Exactly one status text arrives, and it is the refusal's own text.
    QCOMPARE(status->texts, QStringList{QStringLiteral("Нет исходной заявки")});
}

// Builds the test application and runs every private slot in order of declaration.
QTEST_MAIN(TestSellerDesk)
#include "tst_sellerdesk.moc"
