/*
 * Tests the buy-demand side panel of the sale-demands list against a fake SOAP server and, in the
 * last test, against a local exchange host. Most tests load one sale row through GetSaleDemands
 * and open the panel in buy or counter mode, which reads GetRootDemandInfo and GetAllFinance. They
 * then drive the cost spin box, combo boxes, date pickers and OK button, and compare the recorded
 * request texts, the message boxes and the status label. init builds global reference lists, a
 * TradingState, a TradingServer aimed at the fake server, and a main window whose buyDemand panel
 * the tests use; cleanup destroys the window, trading server and fake server in that order.
 * Message boxes run in test mode: answers are queued with setNextAnswer and shown boxes are read
 * back afterwards.
 */
#include "BuyDemandPanel.h"
#include "DemandReaders.h"
#include "DemandRequests.h"
#include "ExchangeBuyer.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "GoodsTable.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ReferenceLists.h"
#include "RequestTexts.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "Screenshots.h"
#include "StateIcons.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMain.h"
#include "UMisc.h"

#include <QAction>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

using testsupport::Del;
using testsupport::row;

namespace {

// "A=1", "B=2" -> "A=1␡B=2␡"
QString fields(const QStringList &parts)
{
    // Del follows every part, the last one included, so the text ends with the delimiter and a
    // test can append a final field such as ID_CLIENT=42# directly after it.
    QString text;
    for (const QString &p : parts)
        text += p + Del;
    return text;
}

// One GetSaleDemands row for lot 7, with BUY_COUNT and BUYING both set from the flag. PRICE 6240
// equals the detail's single good at 52 x 100 plus 20 % VAT (5200 x 1.2), so the list price and
// the panel's own goods total agree.
QStringList saleRow(int id, bool buying)
{
    return {QStringLiteral("ID_DEMAND=%1").arg(id),
            QStringLiteral("NUM_LOT=7"),
            QStringLiteral("NAME_GOOD=Лес на корню"),
            QStringLiteral("LOT_VALUE=100"),
            QStringLiteral("PRICE=6240"),
            QStringLiteral("VALUTA=BYN"),
            QStringLiteral("TIME_LIFE=00:04:00"),
            QStringLiteral("BUY_COUNT=%1").arg(buying ? 1 : 0),
            QStringLiteral("BUYING=%1").arg(buying ? 1 : 0)};
}

// One good: volume 100, start 50.00, current 52.00, VAT 20 in BYN.
QStringList detailFields()
{
    // TERM_ID offers 1, 3, 32 and 99, but init loads only terms 1, 3 and 32, so 99 has no entry to
    // show. NAME_CLIENT 42 and branch 421 match the second client, which has exactly one branch in
    // init. The detail carries no total price: the panel works the cost out from the goods rows.
    return {QStringLiteral("ID_DEMAND=501"),
            QStringLiteral("NUM_LOT=7"),
            QStringLiteral("NAME_GOOD=Лес на корню"),
            QStringLiteral("MARKA=6С3Е1Б"),
            QStringLiteral("TAX=2"),
            QStringLiteral("SIZE_GOOD=1.5"),
            QStringLiteral("GOOD_LOT_VALUE=100"),
            QStringLiteral("VALUTA=BYN"),
            QStringLiteral("ACT=20"),
            QStringLiteral("LOCATION=Зембинское лесничество, кв. 12"),
            QStringLiteral("DELIVERY_CONDITION=Самовывоз"),
            QStringLiteral("TERM_ID=1,3,32,99"),
            QStringLiteral("STAT_TERM=3"),
            QStringLiteral("DELIVERY_METHOD=1"),
            QStringLiteral("ID_FINANCE=2"),
            QStringLiteral("NAME_CLIENT=42"),
            QStringLiteral("ID_FIRM_BRANCH_BUYER=421"),
            QStringLiteral("ADD_INFORMATION=Вывоз зимой"),
            QStringLiteral("USL_OPL=30% предоплата"),
            QStringLiteral("PREPAYMENT_CUR=30"),
            QStringLiteral("PREPAYMENT_MOMENT_CUR=1"),
            QStringLiteral("PREPAYMENT_DAY_CUR=5"),
            QStringLiteral("DEFERRED_1_CUR=70"),
            QStringLiteral("DEFERRED_TERM_1_CUR=30"),
            QStringLiteral("DEFERRED_MOMENT_CUR=3"),
            QStringLiteral("DEFERRED_DAY_CUR=10"),
            QStringLiteral("NAME_GOOD1=Пиловочник"),
            QStringLiteral("WOOD1=Сосна"),
            QStringLiteral("LOT_VALUE1=100"),
            QStringLiteral("START_PRICE1=50"),
            QStringLiteral("CUR_PRICE1=52"),
            QStringLiteral("ID_GOOD1=1034")};
}

// The list is taken by value and the edited copy is returned, so detailFields() itself is
// untouched. Matching the name together with its '=' keeps a name from hitting a longer field that
// merely starts with it. Every match is rewritten, and a name that is absent leaves the list as it
// was rather than being appended.
QStringList replaced(QStringList parts, const QString &name, const QString &value)
{
    for (QString &p : parts) {
        if (p.startsWith(name + QLatin1Char('=')))
            p = name + QLatin1Char('=') + value;
    }
    return parts;
}

// Two finance sources, 1 and 2. The detail's ID_FINANCE=2 selects the second, and a detail source
// of 9 has no entry here.
const QString Finances =
    row({QStringLiteral("ID_FINANCE=1"), QStringLiteral("NAME_FINANCE=Собственные средства")}) +
    row({QStringLiteral("ID_FINANCE=2"), QStringLiteral("NAME_FINANCE=Кредит")});

// Right-clicks the box and clicks the item of its context menu as a user does; false when the item
// was there but not enabled (the menu is then closed).
bool clickContextMenuItem(QWidget *box, const QString &item)
{
    // enabled also stays false when no action's text starts with the item, so false means either a
    // disabled item or no such item.
    bool enabled = false;
    // sendEvent below returns only after the target has handled the event, so the menu must be
    // found and clicked from this zero-interval timer while that handling runs. The timer stops on
    // the first poll that finds an active popup and is destroyed when the function returns.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction *action : menu->actions()) {
            // Ampersands are removed so mnemonic markers do not break the match, and startsWith
            // lets an item such as Paste match an action whose text carries more after it.
            if (action->text().remove(QLatin1Char('&')).startsWith(item)) {
                enabled = action->isEnabled();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                break;
            }
        }
        // A click on a disabled action leaves the menu open; it is closed here so the handling of
        // the context-menu event can finish.
        if (menu->isVisible())
            menu->close();
    });
    poll.start();
    // To the widget under the mouse, which hands it on to its parent when it has no menu itself.
    const QPoint at(6, box->height() / 2);
    // For a spin box or date edit the point 6 px from the left at half height usually lies on an
    // inner child. The event's local position is mapped into that child, while its global position
    // is still taken from the box.
    QWidget *target = box->childAt(at) ? box->childAt(at) : box;
    QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(box, at), box->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    return enabled;
}

} // namespace

// Qt Test runs each private slot as a test in declaration order, calling init before and cleanup
// after every one; a slot named X_data supplies the rows for X. The unique_ptr members hold the
// fixture. m_panel is a plain pointer copied from m_window->buyDemand, and the fixture never
// deletes it.
class TestBuyDemand : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensWithCurrentCostAndStepsByGoods();
    void lotWithBidsOpensOneStepUp();
    void counterModeGoesDownWhileAboveZero();
    void stepFloorsAtOneCurrencyUnit_data();
    void stepFloorsAtOneCurrencyUnit();
    void fillChoosesClientBranchFinanceAndTerms();
    void userChangesMarkThePanel();
    void changedPanelTakesOnlyAnotherLotOrStep();
    void openingTogglesAndSwitchesModes();
    void costAndDatesTakeNoTypedOrPastedText();

    void bidRequestText();
    void counterRequestCarriesTermsAndPayment();
    void confirmationRound_data();
    void confirmationRound();
    void refusalIsShownOnce();
    void checksStopTheSubmission_data();
    void checksStopTheSubmission();
    void counterDemandTakesTheDetailsFinanceSource_data();
    void counterDemandTakesTheDetailsFinanceSource();
    void buttonsLockedForOneTimerPeriod();
    void withdrawal_data();
    void withdrawal();
    void panelOpensBesideTheList();

    void twoBuyersOnLocalExchange();

private:
    void loadSaleRow(bool buying);
    void openPanel(BuyDemandPanel::Mode mode, const QStringList &detail = detailFields());
    QList<testsupport::RecordedRequest> requestsOf(const QString &op) const;

    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TradingState> m_state;
    std::unique_ptr<TradingServer> m_trading;
    std::unique_ptr<TFMain> m_window;
    BuyDemandPanel *m_panel = nullptr;
};

void TestBuyDemand::init()
{
    // Test mode lets the panel's boxes be answered from queued answers. reset clears what the
    // previous test left, so each test's shownBoxes starts empty.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    // The reference lists are process-wide, so they are cleared and refilled for every test. BYN
    // has precision 2 and RUB precision 0; these set the smallest price step in
    // stepFloorsAtOneCurrencyUnit.
    clearReferenceLists();
    CurrencyList << referencelists::currenciesOf(
        row({QStringLiteral("CODE_VAL=933"), QStringLiteral("VAL_NAME_ENG=BYN"),
             QStringLiteral("PRECISION=2"), QStringLiteral("IS_NATIONAL_CURRENCY=1"),
             QStringLiteral("IS_PREFFERED=1")}) +
        row({QStringLiteral("CODE_VAL=643"), QStringLiteral("VAL_NAME_ENG=RUB"),
             QStringLiteral("PRECISION=0"), QStringLiteral("IS_NATIONAL_CURRENCY=0"),
             QStringLiteral("IS_PREFFERED=0")}));
    // Only terms 1, 3 and 32 are loaded. Term 32 is the one that shows the date-to picker in the
    // panel.
    QString terms;
    const QList<QPair<int, QString>> termNames = {{1, QStringLiteral("в течение 1 месяца")},
                                                  {3, QStringLiteral("в течение 3 месяцев")},
                                                  {32, QStringLiteral("до даты")}};
    for (const auto &t : termNames)
        terms += row({QStringLiteral("ID_TERM=%1").arg(t.first), QStringLiteral("TERM=") + t.second,
                      QStringLiteral("SIGN_LONGTIME_DEAL=0"), QStringLiteral("PERIOD=1")});
    DeliveryTermList << referencelists::deliveryTermsOf(terms);
    // Client 41 has two branches (411 and 412) and client 42 has one (421). With a single branch
    // the branch box is left disabled.
    BranchList << referencelists::branchesOf(
        row({QStringLiteral("ID_CLIENT=41"), QStringLiteral("ID_FIRM_BRANCH=411"),
             QStringLiteral("NAME_SHORT=Минск")}) +
        row({QStringLiteral("ID_CLIENT=41"), QStringLiteral("ID_FIRM_BRANCH=412"),
             QStringLiteral("NAME_SHORT=Борисов")}) +
        row({QStringLiteral("ID_CLIENT=42"), QStringLiteral("ID_FIRM_BRANCH=421"),
             QStringLiteral("NAME_SHORT=Цех")}));

    // The trading server reaches the fake server through its base URL. The window is built on
    // references to m_state and m_trading, so it must be destroyed before either of them.
    m_server = std::make_unique<FakeSoapServer>();
    m_state = std::make_unique<TradingState>();
    m_state->SectionId = 2;
    m_state->SessionId = 57;
    m_state->SessionKey = QStringLiteral("key");
    m_state->Role = 5;
    m_state->SalerBuyerState = 1;
    m_state->CurPeriodType = 2;
    m_state->PeriodState = 3;
    m_trading = std::make_unique<TradingServer>(*m_state);
    m_trading->setBasePath(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    m_window = std::make_unique<TFMain>(*m_state, *m_trading);
    m_window->resize(1400, 900);
    m_window->timers->ServerInfoTimer->stop();
    // A 2 % price step. With a start price of 50.00 one step is 1.00, the figure the cost tests
    // are built on.
    m_window->panForMacler->sePriceStep->setValue(2);
    // Client names by id, plus client combo items carrying 41 and 42 as item data. The detail's
    // NAME_CLIENT=42 then selects index 1.
    m_window->FClients = {{QStringLiteral("41"), QStringLiteral("ЛесТоргИнвест")},
                          {QStringLiteral("42"), QStringLiteral("Лесопилка")}};
    m_panel = m_window->buyDemand;
    m_panel->cbBuyClientCode->addItem(QStringLiteral("ЛесТоргИнвест"), 41);
    m_panel->cbBuyClientCode->addItem(QStringLiteral("Лесопилка"), 42);
    // Fixes the list width at 1300, so the panel widths in openingTogglesAndSwitchesModes come out
    // at 910 (0.7) and 650 (0.5).
    m_window->saleDemands->resize(1300, 700);
}

void TestBuyDemand::cleanup()
{
    // Teardown runs in reverse order of construction: the window refers to the trading server and
    // state, and the trading server talks to the fake server. m_state is left alone here and
    // replaced by the next init.
    m_window.reset();
    m_trading.reset();
    m_server.reset();
    ui::MessageBox::reset();
}

QList<testsupport::RecordedRequest> TestBuyDemand::requestsOf(const QString &op) const
{
    // The server's recording order is kept, so first() and last() are the earliest and latest
    // calls of that operation.
    QList<testsupport::RecordedRequest> found;
    for (const auto &r : m_server->requests()) {
        if (r.operation == op)
            found << r;
    }
    return found;
}

void TestBuyDemand::loadSaleRow(bool buying)
{
    // A queued reply holding one row for demand 501. Loading must leave that demand selected,
    // because later calls such as SelectSaleDemand(1, ...) rely on row 1 being it.
    m_server->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, buying)), 1, 1));
    m_window->saleDemands->LoadSaleDemands();
    QCOMPARE(m_window->saleDemands->SelectedDemandId, 501);
}

void TestBuyDemand::openPanel(BuyDemandPanel::Mode mode, const QStringList &detail)
{
    // Both replies are standing, so reselections and a second open within one test read the same
    // detail and finance list. Every open is required to end with buyFillMark at 1.
    m_server->setStanding(QStringLiteral("GetRootDemandInfo"), FakeReply::result(true, row(detail)));
    m_server->setStanding(QStringLiteral("GetAllFinance"), FakeReply::list(Finances, 2, 2));
    m_panel->openBuyPanel(mode);
    QCOMPARE(m_panel->buyFillMark, 1);
}

void TestBuyDemand::opensWithCurrentCostAndStepsByGoods()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    // 6240 = 52 x 100 x 1.2, the list price. It is also the spin box minimum, so a buy bid cannot
    // go below the current proposal. The price labels show volume times price without VAT: 50 x
    // 100 for the start price and 52 x 100 for the current price.
    QCOMPARE(m_panel->seBuyCost->text(), QStringLiteral("6 240.00"));
    QCOMPARE(m_panel->seBuyCost->minimum(), 6240.0);
    QCOMPARE(m_panel->lblBuyStartPrice->text(), QStringLiteral("5 000.00"));
    QCOMPARE(m_panel->lblBuyCurPrice->text(), QStringLiteral("5 200.00"));

    // Down at the minimum changes nothing.
    m_panel->seBuyCost->stepBy(-1);
    QCOMPARE(m_panel->seBuyCost->value(), 6240.0);
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCurPrice), QStringLiteral("52.00"));

    // One step up adds 2 % of the start price 50.00 to the good, giving 52 + 1 = 53. VAT is 53 x
    // 100 x 0.2 = 1060 and the total is 5300 + 1060 = 6360; the spin box then shows that goods
    // total.
    m_panel->seBuyCost->stepBy(1);
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCurPrice), QStringLiteral("53.00"));
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcVatAmount), QStringLiteral("1 060.00"));
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCostWithVat), QStringLiteral("6 360.00"));
    QCOMPARE(m_panel->seBuyCost->text(), QStringLiteral("6 360.00"));
    QCOMPARE(m_panel->lblBuySumAct->text(), QStringLiteral("1 060.00"));
    QCOMPARE(m_panel->lblBuyCurPrice->text(), QStringLiteral("5 300.00"));

    // Back down to the proposal, and no further.
    m_panel->seBuyCost->stepBy(-1);
    QCOMPARE(m_panel->seBuyCost->value(), 6240.0);
    m_panel->seBuyCost->stepBy(-1);
    QCOMPARE(m_panel->seBuyCost->value(), 6240.0);
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCurPrice), QStringLiteral("52.00"));
}

void TestBuyDemand::lotWithBidsOpensOneStepUp()
{
    // BUYING=1 means the lot already has a bid, so the panel opens one step above the current
    // price: 53 x 100 x 1.2 = 6360, which is also the minimum. This opening price alone does not
    // mark the panel as changed.
    loadSaleRow(true);
    openPanel(BuyDemandPanel::bmBuy);
    QCOMPARE(m_panel->seBuyCost->text(), QStringLiteral("6 360.00"));
    QCOMPARE(m_panel->seBuyCost->minimum(), 6360.0);
    QVERIFY(!m_window->saleDemands->BuyPanelChanged);
    m_panel->seBuyCost->stepBy(-1);
    QCOMPARE(m_panel->seBuyCost->value(), 6360.0);
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCurPrice), QStringLiteral("53.00"));
}

void TestBuyDemand::counterModeGoesDownWhileAboveZero()
{
    loadSaleRow(false);
    QStringList detail = detailFields();
    detail << QStringLiteral("NAME_GOOD2=Дрова") << QStringLiteral("WOOD2=Берёза")
           << QStringLiteral("LOT_VALUE2=10") << QStringLiteral("START_PRICE2=10")
           << QStringLiteral("CUR_PRICE2=0.30") << QStringLiteral("ID_GOOD2=1035");
    // A second good, with start price 10.00 and current price 0.30, is added. In counter mode the
    // minimum is 0, so the cost may step down.
    openPanel(BuyDemandPanel::bmCounter, detail);
    QCOMPARE(m_panel->seBuyCost->minimum(), 0.0);

    // One step down subtracts 2 % of each good's start price: 52 - 1 = 51 and 0.30 - 0.20 = 0.10.
    m_panel->seBuyCost->stepBy(-1);
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCurPrice), QStringLiteral("51.00"));
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(1, gcCurPrice), QStringLiteral("0.10"));
    // 51 x 100 x 1.2 + 0.10 x 10 x 1.2
    QCOMPARE(m_panel->seBuyCost->value(), 6121.2);

    // The second good would reach -0.10: the first keeps its new price, the second stays.
    m_panel->seBuyCost->stepBy(-1);
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(0, gcCurPrice), QStringLiteral("50.00"));
    QCOMPARE(m_panel->sgBuyRootGoods->cellText(1, gcCurPrice), QStringLiteral("0.10"));
    QCOMPARE(m_panel->seBuyCost->value(), 6001.2);
    // Stepping the cost marks the panel as changed, the state that a later poll with an unchanged
    // lot and step keeps.
    QVERIFY(m_window->saleDemands->BuyPanelChanged);
}

void TestBuyDemand::stepFloorsAtOneCurrencyUnit_data()
{
    // Each row holds the currency, the step as a percent of the start price, the start and current
    // prices, and the price expected after one step up.
    QTest::addColumn<QString>("currency");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("up");

    QTest::newRow("2 % of 50.00") << "BYN" << 2.0 << "50"
                                  << "52"
                                  << "53.00";
    // 0.01 % of 10 is 0.001, which is raised to 0.01 for BYN with precision 2 and to 1 for RUB
    // with precision 0. 5 % of 33.33 is 1.6665, rounded to 1.67, so 40 becomes 41.67.
    QTest::newRow("0.01 % of 10.00 is one kopeck") << "BYN" << 0.01 << "10"
                                                   << "10"
                                                   << "10.01";
    QTest::newRow("0.01 % of 10 roubles is one rouble") << "RUB" << 0.01 << "10"
                                                        << "10"
                                                        << "11";
    QTest::newRow("5 % of 33.33 rounds to 1.67") << "BYN" << 5.0 << "33.33"
                                                 << "40"
                                                 << "41.67";
}

void TestBuyDemand::stepFloorsAtOneCurrencyUnit()
{
    QFETCH(QString, currency);
    QFETCH(double, percent);
    QFETCH(QString, start);
    QFETCH(QString, current);
    QFETCH(QString, up);

    // A standalone grid filled from a one-good detail with VAT 20 and volume 1. stepGoodsPrices is
    // called with true to go up and false to go down, and must return true both times.
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid);
    const QString text =
        row({QStringLiteral("VALUTA=") + currency, QStringLiteral("ACT=20"),
             QStringLiteral("NAME_GOOD1=Пиловочник"), QStringLiteral("LOT_VALUE1=1"),
             QStringLiteral("START_PRICE1=") + start, QStringLiteral("CUR_PRICE1=") + current});
    FillGoodsTable(&grid, readers::demandDetailOf(text).goods, true);
    QVERIFY(stepGoodsPrices(&grid, currency, QStringLiteral("20"), percent, true));
    QCOMPARE(grid.cellText(0, gcCurPrice), up);
    QVERIFY(stepGoodsPrices(&grid, currency, QStringLiteral("20"), percent, false));
    // The values are compared through screenNumber so that 52 and 52.00 count as equal: one step
    // down must land back on the current price.
    QCOMPARE(screenNumber(grid.cellText(0, gcCurPrice)), screenNumber(current));
}

void TestBuyDemand::fillChoosesClientBranchFinanceAndTerms()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    // NAME_CLIENT=42 selects the second client, whose only branch 421 is chosen.
    QCOMPARE(m_panel->cbBuyClientCode->currentText(), QStringLiteral("Лесопилка"));
    QCOMPARE(m_panel->cbBuyBranch->currentData().toInt(), 421);
    QVERIFY(!m_panel->cbBuyBranch->isEnabled()); // a single branch offers no choice
    QCOMPARE(m_panel->cbBuyFinance->currentData().toInt(), 2);
    // STAT_TERM=3 picks the second of the three loaded terms; the unlisted 99 adds no item.
    QCOMPARE(m_panel->cbBuyDelivPeriod->count(), 3); // 99 is not a known term
    QCOMPARE(m_panel->cbBuyDelivPeriod->currentData().toInt(), 3);
    QCOMPARE(m_panel->cbBuyDelivPeriodMethod->currentData().toInt(), 1);
    // Both pickers stay hidden, because the period is not 32 and the method is not 3.
    QVERIFY(m_panel->dtpBuyDelivPeriodDateTo->isHidden());
    QVERIFY(m_panel->dtpBuyDelivPeriodDateFrom->isHidden());
    QCOMPARE(m_panel->lblBuyPriceStep->text(),
             m_window->panForMacler->sePriceStep->text() + QLatin1Char('%'));
    QCOMPARE(m_panel->btnOKBuyDemand->text(), QStringLiteral("Купить лот №7"));
    QCOMPARE(m_panel->beBuyPayCondition->text(), QStringLiteral("30% предоплата"));
    // Payment terms are read from the detail's *_CUR fields. PrepaymentPeriod comes out as 45 even
    // though the detail carries no prepayment term, and Delay2 stays 0 because only one deferral
    // is given.
    QCOMPARE(m_panel->FPayConditionData.Prepayment, 30);
    QCOMPARE(m_panel->FPayConditionData.PrepaymentPeriod, 45);
    QCOMPARE(m_panel->FPayConditionData.Delay2, 0);
    // The finance list is requested per demand, with the demand id as the only field.
    const QString finance = requestsOf(QStringLiteral("GetAllFinance")).last().request;
    QCOMPARE(finance, QStringLiteral("ID_DEMAND=501") + Del);

    // An unknown client falls back to the first, whose branches are refilled.
    m_server->setStanding(QStringLiteral("GetRootDemandInfo"),
                          FakeReply::result(true, row(replaced(detailFields(), QStringLiteral("NAME_CLIENT"),
                                                               QStringLiteral("77")))));
    // With true the panel is refilled from the changed detail. Client 77 is unknown, so index 0
    // (client 41) is chosen, and its two branches enable the branch box with 411 first.
    m_window->saleDemands->SelectSaleDemand(1, true);
    QCOMPARE(m_panel->cbBuyClientCode->currentIndex(), 0);
    QCOMPARE(m_panel->cbBuyBranch->count(), 2);
    QCOMPARE(m_panel->cbBuyBranch->currentData().toInt(), 411);
    QVERIFY(m_panel->cbBuyBranch->isEnabled());
}

void TestBuyDemand::userChangesMarkThePanel()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmCounter);
    QVERIFY(!m_window->saleDemands->BuyPanelChanged);
    // A client change by the user marks the panel and refills the branches for client 41, putting
    // 411 first.
    m_panel->cbBuyClientCode->setCurrentIndex(0);
    QVERIFY(m_window->saleDemands->BuyPanelChanged);
    QCOMPARE(m_panel->cbBuyBranch->currentData().toInt(), 411);

    // A poll keeps the changed panel while lot and step stay; a new step refills it.
    m_window->saleDemands->SelectSaleDemand(1, false);
    QCOMPARE(m_panel->cbBuyClientCode->currentIndex(), 0);
    // With the step changed to 3 the panel no longer matches, so reselecting refills it and the
    // detail's client 42 comes back.
    m_window->panForMacler->sePriceStep->setValue(3);
    m_window->saleDemands->SelectSaleDemand(1, false);
    QCOMPARE(m_panel->cbBuyClientCode->currentIndex(), 1);
    QCOMPARE(m_panel->lblBuyPriceStep->text(), QStringLiteral("3.00%"));

    // Period 32 shows the date-to picker; method 3 the date-from picker too.
    m_panel->cbBuyDelivPeriod->setCurrentIndex(m_panel->cbBuyDelivPeriod->findData(32));
    QVERIFY(!m_panel->dtpBuyDelivPeriodDateTo->isHidden());
    QVERIFY(m_panel->dtpBuyDelivPeriodDateFrom->isHidden());
    // For period 32, the method list starts with an item whose data is 99.
    QCOMPARE(m_panel->cbBuyDelivPeriodMethod->itemData(0).toInt(), 99);
    m_panel->cbBuyDelivPeriodMethod->setCurrentIndex(m_panel->cbBuyDelivPeriodMethod->findData(3));
    QVERIFY(!m_panel->dtpBuyDelivPeriodDateFrom->isHidden());
    // Layout rule: the date-from picker ends 20 px before the panel's maximum width, and the
    // method box ends 10 px to the left of that picker.
    const int w = m_window->saleDemands->sbPanelBuyDemand->maximumWidth();
    QCOMPARE(m_panel->dtpBuyDelivPeriodDateFrom->geometry().right() + 1, w - 20);
    QCOMPARE(m_panel->cbBuyDelivPeriodMethod->geometry().right() + 1,
             m_panel->dtpBuyDelivPeriodDateFrom->x() - 10);
}

void TestBuyDemand::changedPanelTakesOnlyAnotherLotOrStep()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    const QString typed = QStringLiteral("своими силами");
    // Typing into the delivery condition marks the panel as changed.
    m_panel->edBuyDelivCondition->setText(typed);
    m_panel->FPayConditionData.Prepayment = 30;
    QVERIFY(m_window->saleDemands->BuyPanelChanged);

    // The same lot and step again: what the user changed stays, payment terms too.
    m_window->saleDemands->SelectSaleDemand(1, false);
    QCOMPARE(m_panel->edBuyDelivCondition->text(), typed);
    QCOMPARE(m_panel->FPayConditionData.Prepayment, 30);

    // Another price step makes the panel stale: it is filled again, the payment terms stay.
    m_window->panForMacler->sePriceStep->setValue(3);
    m_window->saleDemands->SelectSaleDemand(1, false);
    QCOMPARE(m_panel->edBuyDelivCondition->text(), QStringLiteral("Самовывоз"));
    QCOMPARE(m_panel->lblBuyPriceStep->text(), QStringLiteral("3.00%"));
    QCOMPARE(m_panel->FPayConditionData.Prepayment, 30);

    // A closed panel takes nothing.
    m_panel->toggleBuyPanel();
    // toggleBuyPanel on the open panel closes it; a reselection then leaves the typed text in
    // place.
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(m_window->saleDemands->sbPanelBuyDemand));
    m_panel->edBuyDelivCondition->setText(typed);
    m_window->saleDemands->SelectSaleDemand(1, false);
    QCOMPARE(m_panel->edBuyDelivCondition->text(), typed);
}

void TestBuyDemand::openingTogglesAndSwitchesModes()
{
    loadSaleRow(false);
    SaleDemandsPanel *sale = m_window->saleDemands;
    openPanel(BuyDemandPanel::bmBuy);
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale->sbPanelBuyDemand));
    const int width = sale->sbPanelBuyDemand->maximumWidth();
    // Buy mode opens the panel at 70 % of the list width (910 of 1300). Term and payment are
    // read-only and the finance box is shown.
    QCOMPARE(width, qRound(sale->width() * 0.7));
    QCOMPARE(m_panel->labBuyCaption->text(), QStringLiteral("Заявка на покупку"));
    QVERIFY(!m_panel->cbBuyDelivPeriod->isEnabled());
    QVERIFY(!m_panel->cbBuyFinance->isHidden());
    QVERIFY(!m_panel->beBuyPayCondition->isEnabled());

    // On an open buy panel the counter button switches to counter mode at the same width. Term and
    // payment become editable and the finance box hides.
    sale->btnAddAlterDemand->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale->sbPanelBuyDemand));
    QCOMPARE(sale->sbPanelBuyDemand->maximumWidth(), width);
    QCOMPARE(m_panel->labBuyCaption->text(), QStringLiteral("Встречная заявка на покупку"));
    QCOMPARE(m_panel->btnOKBuyDemand->text(), QStringLiteral("Подать заявку"));
    QVERIFY(m_panel->cbBuyDelivPeriod->isEnabled());
    QVERIFY(m_panel->cbBuyFinance->isHidden());
    QVERIFY(m_panel->beBuyPayCondition->isEnabled());

    // Pressing the counter button again while counter mode is open closes every side panel.
    sale->btnAddAlterDemand->click();
    for (QWidget *panel : sale->sidePanels())
        QVERIFY(!SaleDemandsPanel::isSidePanelOpen(panel));

    // After Cancel the buy panel's maximum width reads half the list width, and after a click on
    // RzPanel21 the panel is not open.
    m_panel->btnCancelBuyDemand->click();
    QCOMPARE(sale->sbPanelBuyDemand->maximumWidth(), qRound(sale->width() * 0.5));
    m_panel->RzPanel21->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale->sbPanelBuyDemand));
}

void TestBuyDemand::costAndDatesTakeNoTypedOrPastedText()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    // The window is shown and exposed so that focus, key and mouse events reach the spin box. The
    // clipboard holds a number that would change the cost if any paste got through.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QApplication::clipboard()->setText(QStringLiteral("999 999.00"));
    TPriceSpinBox *cost = m_panel->seBuyCost;
    const QString shown = cost->text();
    QCOMPARE(shown, QStringLiteral("6 240.00"));

    cost->setFocus();
    // Paste, Shift+Insert, cut, select all followed by Delete and Backspace, and a typed digit:
    // none of them may change the text.
    const QList<QPair<int, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Insert, Qt::ShiftModifier},
        {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_A, Qt::ControlModifier},
        {Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_Backspace, Qt::NoModifier},
        {Qt::Key_9, Qt::NoModifier}};
    for (const auto &[key, modifiers] : keys)
        QTest::keyClick(cost, Qt::Key(key), modifiers);
    QCOMPARE(cost->text(), shown);

    // For each item the text must stay the same, whether the item is disabled or absent.
    for (const QString &item : {QStringLiteral("Paste"), QStringLiteral("Cut"), QStringLiteral("Delete")}) {
        QVERIFY2(!clickContextMenuItem(cost, item), qPrintable(item));
        QCOMPARE(cost->text(), shown);
    }
    // The arrows still step the goods, and the bid carries their total.
    QTest::keyClick(cost, Qt::Key_Up);
    QCOMPARE(cost->text(), QStringLiteral("6 360.00"));
    // The menu's Step up works like the arrow key: 54 x 100 x 1.2 = 6480.
    QVERIFY(clickContextMenuItem(cost, QStringLiteral("Step up")));
    QCOMPARE(cost->text(), QStringLiteral("6 480.00"));

    // The pickers, open in counter mode: dates come from the calendar only.
    openPanel(BuyDemandPanel::bmCounter);
    // Both pickers are shown explicitly. Their Step up item must be unavailable, and neither the
    // date nor its dd.MM.yyyy text may move.
    for (QDateEdit *picker : {m_panel->dtpBuyDelivPeriodDateTo, m_panel->dtpBuyDelivPeriodDateFrom}) {
        picker->show();
        picker->setDate(QDate(2026, 5, 1));
        const QString name = picker->objectName();
        QVERIFY2(!clickContextMenuItem(picker, QStringLiteral("Step up")), qPrintable(name));
        QCOMPARE(picker->date(), QDate(2026, 5, 1));
        QCOMPARE(picker->text(), QStringLiteral("01.05.2026"));
        // The calendar still opens from the arrow.
        QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
        // QTRY_VERIFY waits, because the calendar popup appears through the event loop.
        QTRY_VERIFY2(picker->calendarWidget()->isVisible(), qPrintable(name));
        // The calendar's popup window is closed so the next picker starts without an open popup.
        picker->calendarWidget()->window()->close();
    }
}

void TestBuyDemand::bidRequestText()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    // One step up, so the bid goes out as PRICE=6360 with CUR_PRICE1=53.
    m_panel->seBuyCost->stepBy(1);
    // Leading and trailing spaces are trimmed and the line break becomes a space in
    // ADD_INFORMATION.
    m_panel->meBuyAddInfo->setPlainText(QStringLiteral(" Вывоз\nзимой "));
    // A queued success reply for the bid and a standing list reply for the reload that follows it.
    m_server->enqueue(
        QStringLiteral("AddEngRootDemand"),
        FakeReply::result(true, QString(), QStringLiteral("Заявка на покупку лота №7 принята")));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    m_panel->btnOKBuyDemand->click();

    // The fields are in the exact order the request is compared in: Del after each one, then
    // ID_CLIENT closed by '#'. PREPAYMENT_TERM_CUR=45 matches FPayConditionData.PrepaymentPeriod,
    // since the detail sent no such field.
    const QString expected = fields({"ID_DEMAND=501",
                                     "ID_SECTION=2",
                                     "ID_SESSION=57",
                                     "LOT_VALUE=100",
                                     "PRICE=6360",
                                     "ID_NAPRAV=1",
                                     "ID_FINANCE=2",
                                     "DELIVERY_CONDITION=Самовывоз",
                                     "STAT_TERM=3",
                                     "DELIVERY_METHOD=1",
                                     "PREPAYMENT_CUR=30",
                                     "PREPAYMENT_TERM_CUR=45",
                                     "PREPAYMENT_MOMENT_CUR=1",
                                     "PREPAYMENT_DAY_CUR=5",
                                     "DEFERRED_1_CUR=70",
                                     "DEFERRED_TERM_1_CUR=30",
                                     "DEFERRED_MOMENT_CUR=3",
                                     "DEFERRED_DAY_CUR=10",
                                     "USL_OPL=30% предоплата",
                                     "ADD_INFORMATION=Вывоз зимой",
                                     "ID_FIRM_BRANCH=421",
                                     "ID_GOOD1=1034",
                                     "CUR_PRICE1=53",
                                     "CUR_LOT_VALUE1=100"}) +
                             QStringLiteral("ID_CLIENT=42#");
    const auto sent = requestsOf(QStringLiteral("AddEngRootDemand"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().request, expected);
    // The account is the session key set in init.
    QCOMPARE(sent.first().account, QStringLiteral("key"));

    // The local exchange's picture of a bid says the same.
    const protocol::ResponseText detail = protocol::ResponseText::flat(row(detailFields()));
    // testsupport::Demand rebuilds the request from the same detail with session 57, price 53,
    // client 42 and branch 421. The exact match ties the local exchange's bid format to the
    // panel's.
    testsupport::Demand demand = testsupport::Demand::fromDetail(detail.fields());
    demand.sessionId = 57;
    demand.prices = {53};
    demand.client = 42;
    demand.branch = 421;
    QCOMPARE(demand.bid(), expected);

    QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Заявка на покупку лота №7 принята"));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    // Reloaded, then the same row reselected and refilled.
    QVERIFY(requestsOf(QStringLiteral("GetSaleDemands")).size() >= 2);
    // There are at least two list loads, the one from loadSaleRow and the reload after the bid.
    // The last request is GetAllFinance, from refilling the reselected row, which also leaves
    // BuyPanelChanged cleared.
    QCOMPARE(m_server->requests().last().operation, QStringLiteral("GetAllFinance"));
    QVERIFY(!m_window->saleDemands->BuyPanelChanged);
}

void TestBuyDemand::counterRequestCarriesTermsAndPayment()
{
    loadSaleRow(false);
    // Term 32 and method 3 bring up both date pickers, so the request carries both dates.
    QStringList detail = replaced(detailFields(), QStringLiteral("STAT_TERM"), QStringLiteral("32"));
    detail = replaced(detail, QStringLiteral("DELIVERY_METHOD"), QStringLiteral("3"));
    // Dates with a time part and without leading zeros are read too.
    detail << QStringLiteral("DELIVERY_DATE_BEGIN=1.2.2027 0:00:00")
           << QStringLiteral("DELIVERY_DATE_END=30.06.2027");
    openPanel(BuyDemandPanel::bmCounter, detail);
    // One step down in counter mode: 51 x 100 x 1.2 = 6120.
    m_panel->seBuyCost->stepBy(-1);
    // editPayConditions stands in for the payment dialog; returning true accepts the edited data.
    m_panel->editPayConditions = [](protocol::TPayConditionData &data) {
        data.Prepayment = 100;
        data.PrepaymentMoment = 2;
        data.PrepaymentDays = 0;
        data.Delay1 = 0;
        data.PayCondition = QStringLiteral("100% предоплата");
        return true;
    };
    // Triggering the button's action runs the hook. The new condition text shows and the panel is
    // marked as changed.
    m_panel->beBuyPayConditionButton->trigger();
    QCOMPARE(m_panel->beBuyPayCondition->text(), QStringLiteral("100% предоплата"));
    QVERIFY(m_window->saleDemands->BuyPanelChanged);

    // A refusal with code 12; its text is shown in a single box.
    m_server->enqueue(
        QStringLiteral("AddEngAlterRootDemand"),
        FakeReply::result(false, QString(), QStringLiteral("Встречные заявки не принимаются"), 12));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    m_panel->btnOKBuyDemand->click();

    // Unlike the buy request, the dates are sent zero-padded without a time part. There is no
    // PREPAYMENT_DAY_CUR and no DEFERRED_* field, since PrepaymentDays and Delay1 are 0.
    // ID_FINANCE=2 still comes from the detail.
    const QString expected = fields({"ID_DEMAND=501",
                                     "ID_SECTION=2",
                                     "ID_SESSION=57",
                                     "LOT_VALUE=100",
                                     "PRICE=6120",
                                     "ID_NAPRAV=1",
                                     "ID_FINANCE=2",
                                     "DELIVERY_CONDITION=Самовывоз",
                                     "STAT_TERM=32",
                                     "DELIVERY_METHOD=3",
                                     "DELIVERY_DATE_BEGIN=01.02.2027",
                                     "DELIVERY_DATE_END=30.06.2027",
                                     "PREPAYMENT_CUR=100",
                                     "PREPAYMENT_TERM_CUR=45",
                                     "PREPAYMENT_MOMENT_CUR=2",
                                     "USL_OPL=100% предоплата",
                                     "ADD_INFORMATION=Вывоз зимой",
                                     "ID_FIRM_BRANCH=421",
                                     "ID_GOOD1=1034",
                                     "CUR_PRICE1=51",
                                     "CUR_LOT_VALUE1=100"}) +
                             QStringLiteral("ID_CLIENT=42#");
    const auto sent = requestsOf(QStringLiteral("AddEngAlterRootDemand"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().request, expected);
    // Counter mode posts only AddEngAlterRootDemand.
    QVERIFY(requestsOf(QStringLiteral("AddEngRootDemand")).isEmpty());
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Встречные заявки не принимаются"));

    // A dialog ended without OK leaves the record as it was.
    m_panel->editPayConditions = [](protocol::TPayConditionData &data) {
        data.Prepayment = 5;
        return false;
    };
    m_panel->beBuyPayConditionButton->trigger();
    QCOMPARE(m_panel->FPayConditionData.Prepayment, 30); // refilled by the reselection
}

void TestBuyDemand::confirmationRound_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes sends again") << true;
    QTest::newRow("No ends") << false;
}

void TestBuyDemand::confirmationRound()
{
    QFETCH(bool, yes);
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    // The exchange's confirmation question, code 85, is queued twice, with a success reply after
    // it.
    const QString question = QStringLiteral("Цена выше минимальной более чем на 10 шагов. Подтверждаете?");
    m_server->enqueue(QStringLiteral("AddEngRootDemand"), FakeReply::result(false, QString(), question, 85));
    m_server->enqueue(QStringLiteral("AddEngRootDemand"), FakeReply::result(false, QString(), question, 85));
    m_server->enqueue(QStringLiteral("AddEngRootDemand"),
                      FakeReply::result(true, QString(), QStringLiteral("Заявка принята")));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    // Two answers are queued, one for each question.
    const ui::Button answer = yes ? ui::Button::Yes : ui::Button::No;
    ui::MessageBox::setNextAnswer(answer);
    ui::MessageBox::setNextAnswer(answer);
    const int listReads = requestsOf(QStringLiteral("GetSaleDemands")).size();
    m_panel->btnOKBuyDemand->click();

    const auto sent = requestsOf(QStringLiteral("AddEngRootDemand"));
    const auto boxes = ui::MessageBox::shownBoxes();
    QCOMPARE(boxes.first().title, QStringLiteral("Заявки"));
    QCOMPARE(boxes.first().text, question);
    QCOMPARE(boxes.first().buttons, (ui::Buttons{ui::Button::Yes, ui::Button::No}));
    QCOMPARE(boxes.first().icon, ui::Icon::Information);
    // On Yes the panel sends again. The first request ends at '#', the second appends
    // LEADING_BUYER=1 after it, and the third repeats the second, so two questions are shown
    // before success. On No nothing more is sent and the status label stays empty.
    if (yes) {
        QCOMPARE(sent.size(), 3);
        QVERIFY(sent[0].request.endsWith(QLatin1Char('#')));
        QCOMPARE(sent[1].request, sent[0].request + QStringLiteral("LEADING_BUYER=1"));
        QCOMPARE(sent[2].request, sent[1].request);
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Заявка принята"));
    } else {
        QCOMPARE(sent.size(), 1);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(m_window->lblCurrentState->text(), QString());
    }
    // The list is reloaded whether or not the user confirmed.
    QVERIFY(requestsOf(QStringLiteral("GetSaleDemands")).size() > listReads);
}

void TestBuyDemand::refusalIsShownOnce()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    // Refusal code 3 is shown in exactly one box under the application's own title, not the Заявки
    // title used for questions.
    m_server->enqueue(QStringLiteral("AddEngRootDemand"),
                      FakeReply::result(false, QString(), QStringLiteral("Период торгов не активен"), 3));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    m_panel->btnOKBuyDemand->click();
    QCOMPARE(requestsOf(QStringLiteral("AddEngRootDemand")).size(), 1);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Период торгов не активен"));

    // A transport failure is shown as such and refreshes nothing.
    ui::MessageBox::reset();
    // Calling the timer slot directly unlocks the buttons that the first click locked.
    m_window->timers->TimerBtnBuyEnableTimer();
    // HTTP 500: the request is still recorded, but the list is not reloaded and the one box
    // carries a different text from the earlier refusal.
    m_server->enqueue(QStringLiteral("AddEngRootDemand"), FakeReply::http(500, "Internal Server Error"));
    const int listReads = requestsOf(QStringLiteral("GetSaleDemands")).size();
    m_panel->btnOKBuyDemand->click();
    QCOMPARE(requestsOf(QStringLiteral("AddEngRootDemand")).size(), 2);
    QCOMPARE(requestsOf(QStringLiteral("GetSaleDemands")).size(), listReads);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QVERIFY(ui::MessageBox::lastBox().text != QStringLiteral("Период торгов не активен"));
}

void TestBuyDemand::checksStopTheSubmission_data()
{
    // breakIt names the single field spoiled before submitting. message is the expected refusal,
    // or empty when the request must go out. buy picks buy mode, otherwise counter mode.
    QTest::addColumn<QString>("breakIt");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("buy"); // buy mode; otherwise counter mode
    QTest::newRow("demand id") << "demand"
                               << "Повторите, пожалуйста, подачу заявки!" << false;
    QTest::newRow("period") << "period"
                            << "Необходимо указать сроки заготовки!" << false;
    QTest::newRow("dates") << "dates"
                           << "Дата окончания заготовки должна быть больше даты начала заготовки!" << false;
    QTest::newRow("volume") << "volume"
                            << "Неверно введен объём лота!" << false;
    QTest::newRow("finance") << "finance"
                             << "Не выбран источник финансирования!" << true;
    // The box is hidden in counter mode: no refusal over it.
    QTest::newRow("finance, counter mode") << "finance"
                                           << "" << false;
    QTest::newRow("branch") << "branch"
                            << "Не выбрано подразделение!" << false;
    QTest::newRow("client") << "client"
                            << "Не выбран код клиента!" << false;
    // Equal begin and end dates are accepted; only an end before the begin is refused.
    QTest::newRow("equal dates pass") << "equal"
                                      << "" << false;
}

void TestBuyDemand::checksStopTheSubmission()
{
    QFETCH(QString, breakIt);
    QFETCH(QString, message);
    QFETCH(bool, buy);
    loadSaleRow(false);
    // Term 32 and method 3 show both pickers, so the date check applies. Both dates are set to the
    // same day so that only the spoiled field can fail.
    QStringList detail = replaced(detailFields(), QStringLiteral("STAT_TERM"), QStringLiteral("32"));
    detail = replaced(detail, QStringLiteral("DELIVERY_METHOD"), QStringLiteral("3"));
    openPanel(buy ? BuyDemandPanel::bmBuy : BuyDemandPanel::bmCounter, detail);
    const QDate day(2027, 3, 1);
    m_panel->dtpBuyDelivPeriodDateFrom->setDate(day);
    m_panel->dtpBuyDelivPeriodDateTo->setDate(day);
    if (breakIt == QLatin1String("demand"))
        m_panel->lblBuyDemand->setText(QStringLiteral("-1"));
    else if (breakIt == QLatin1String("period"))
        m_panel->cbBuyDelivPeriodMethod->setCurrentIndex(-1);
    else if (breakIt == QLatin1String("dates"))
        m_panel->dtpBuyDelivPeriodDateTo->setDate(day.addDays(-1));
    else if (breakIt == QLatin1String("volume"))
        m_panel->lblBuyLotValue->setText(QStringLiteral("0"));
    else if (breakIt == QLatin1String("finance"))
        m_panel->cbBuyFinance->setCurrentIndex(-1);
    else if (breakIt == QLatin1String("branch"))
        m_panel->cbBuyBranch->setCurrentIndex(-1);
    else if (breakIt == QLatin1String("client"))
        m_panel->cbBuyClientCode->setCurrentIndex(-1);

    const QString operation =
        buy ? QStringLiteral("AddEngRootDemand") : QStringLiteral("AddEngAlterRootDemand");
    m_server->setStanding(operation, FakeReply::result(true));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    m_panel->btnOKBuyDemandClick();
    const int sent = requestsOf(operation).size();
    // A refusal sends nothing, shows one box, and leaves the OK button enabled for another try.
    if (message.isEmpty()) {
        QCOMPARE(sent, 1);
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    } else {
        QCOMPARE(sent, 0);
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text, message);
        QVERIFY(m_panel->btnOKBuyDemand->isEnabled());
    }
}

void TestBuyDemand::counterDemandTakesTheDetailsFinanceSource_data()
{
    QTest::addColumn<QString>("detailSource"); // ID_FINANCE of the detail
    QTest::addColumn<QString>("sent");
    QTest::newRow("a listed source") << "2"
                                     << "ID_FINANCE=2";
    // An empty or unlisted source is sent empty. It is not replaced by the choice that the earlier
    // buy-mode open left in the now hidden box.
    QTest::newRow("no source") << ""
                               << "ID_FINANCE=";
    QTest::newRow("a source the list lacks") << "9"
                                             << "ID_FINANCE=";
}

void TestBuyDemand::counterDemandTakesTheDetailsFinanceSource()
{
    QFETCH(QString, detailSource);
    QFETCH(QString, sent);
    loadSaleRow(false);
    // The box keeps a choice from an earlier lot.
    openPanel(BuyDemandPanel::bmBuy);
    QCOMPARE(m_panel->cbBuyFinance->currentData().toInt(), 2);
    // Counter mode hides the finance box, and the request then takes its source from the detail.
    openPanel(BuyDemandPanel::bmCounter,
              replaced(detailFields(), QStringLiteral("ID_FINANCE"), detailSource));
    QVERIFY(m_panel->cbBuyFinance->isHidden());

    m_server->setStanding(QStringLiteral("AddEngAlterRootDemand"), FakeReply::result(true));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    m_panel->btnOKBuyDemand->click();
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    const auto requests = requestsOf(QStringLiteral("AddEngAlterRootDemand"));
    QCOMPARE(requests.size(), 1);
    // The neighbour ID_NAPRAV=1 fixes where the field must sit, so a match elsewhere in the
    // request cannot pass.
    QVERIFY2(requests.first().request.contains(QStringLiteral("ID_NAPRAV=1") + Del + sent + Del),
             qPrintable(requests.first().request));
}

void TestBuyDemand::buttonsLockedForOneTimerPeriod()
{
    loadSaleRow(false);
    openPanel(BuyDemandPanel::bmBuy);
    m_server->setStanding(QStringLiteral("AddEngRootDemand"), FakeReply::result(true));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    QTimer *timer = m_window->timers->TimerBtnBuyEnable;
    // The unlock timer is idle before the click. The click disables OK and Cancel and starts the
    // timer as a one-second single shot.
    QVERIFY(!timer->isActive());
    m_panel->btnOKBuyDemand->click();
    QVERIFY(!m_panel->btnOKBuyDemand->isEnabled());
    QVERIFY(!m_panel->btnCancelBuyDemand->isEnabled());
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 1000);
    // A second click while locked sends nothing.
    m_panel->btnOKBuyDemand->click();
    QCOMPARE(requestsOf(QStringLiteral("AddEngRootDemand")).size(), 1);

    // Calling the timer slot directly stands in for its timeout and re-enables both buttons.
    m_window->timers->TimerBtnBuyEnableTimer();
    QVERIFY(!timer->isActive());
    QVERIFY(m_panel->btnOKBuyDemand->isEnabled());
    QVERIFY(m_panel->btnCancelBuyDemand->isEnabled());
}

void TestBuyDemand::withdrawal_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("ok");
    // yes answers the confirmation box; ok is the result the server returns.
    QTest::newRow("withdrawn") << true << true;
    QTest::newRow("refused") << true << false;
    QTest::newRow("not asked for") << false << true;
}

void TestBuyDemand::withdrawal()
{
    QFETCH(bool, yes);
    QFETCH(bool, ok);
    // Role 4 is set before the list loads, and the row has BUYING=1.
    m_state->Role = 4;
    loadSaleRow(true);
    // A refusal comes with code 7 and its own text.
    m_server->enqueue(QStringLiteral("DelEngLastBuyDemandById"),
                      FakeReply::result(ok, QString(),
                                        ok ? QStringLiteral("Снята") : QStringLiteral("Нет заявок"),
                                        ok ? 0 : 7));
    m_server->setStanding(QStringLiteral("GetSaleDemands"), FakeReply::list(row(saleRow(501, false)), 1, 1));
    ui::MessageBox::setNextAnswer(yes ? ui::Button::Yes : ui::Button::No);
    const int listReads = requestsOf(QStringLiteral("GetSaleDemands")).size();
    m_panel->btnDelLastBuyDemandClick();

    const auto boxes = ui::MessageBox::shownBoxes();
    QCOMPARE(boxes.first().title, QStringLiteral("Заявки"));
    QCOMPARE(boxes.first().text, QStringLiteral("Снять заявку на покупку?"));
    QCOMPARE(boxes.first().icon, ui::Icon::Information);
    const auto sent = requestsOf(QStringLiteral("DelEngLastBuyDemandById"));
    if (!yes) {
        QVERIFY(sent.isEmpty());
        return;
    }
    QCOMPARE(sent.size(), 1);
    // The request carries section, session and demand, with '#' ending the last field.
    QCOMPARE(sent.first().request, QStringLiteral("ID_SECTION=2") + Del + QStringLiteral("ID_SESSION=57") +
                                       Del + QStringLiteral("ID_DEMAND=501#"));
    // Success shows the server text in the status label and reloads the list once. A refusal shows
    // the text in a second box and reloads nothing.
    if (ok) {
        QCOMPARE(m_window->lblCurrentState->text(), QStringLiteral("Снята"));
        QCOMPARE(requestsOf(QStringLiteral("GetSaleDemands")).size(), listReads + 1);
        QCOMPARE(boxes.size(), 1);
    } else {
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.last().text, QStringLiteral("Нет заявок"));
        QCOMPARE(requestsOf(QStringLiteral("GetSaleDemands")).size(), listReads);
    }
}

void TestBuyDemand::panelOpensBesideTheList()
{
    loadSaleRow(true);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    openPanel(BuyDemandPanel::bmBuy);
    // The list stays usable beside the open panel, and the bid can be sent from it.
    QVERIFY(m_panel->isVisible());
    QVERIFY(m_window->saleDemands->sgSaleDemands->isVisible());
    // The panel takes only part of the list's width, so the list and the panel are visible side by
    // side.
    QVERIFY(m_window->saleDemands->sbPanelBuyDemand->width() > 0);
    QVERIFY(m_window->saleDemands->sbPanelBuyDemand->width() < m_window->saleDemands->width());
    QVERIFY(m_panel->btnOKBuyDemand->isVisible() && m_panel->btnOKBuyDemand->isEnabled());
    QCOMPARE(m_panel->btnOKBuyDemand->text(), QStringLiteral("Купить лот №7"));
    // Writing the screenshot must succeed.
    QVERIFY(testsupport::saveScreenshot(m_window.get(), QStringLiteral("buydemand_panel.png")));
}

void TestBuyDemand::twoBuyersOnLocalExchange()
{
    // A real local exchange; host.error() is printed if it fails to start.
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    testsupport::ExchangeBuyer a, b;
    // The process-wide TradingState is used instead of m_state, because the reference loads read
    // it; its fields are set again at the end of the test.
    clearReferenceLists();
    // The reference loads read the process-wide state.
    TradingState::instance().SessionId = 12;
    TradingState::instance().SalerBuyerState = 1;
    testsupport::openBuyerWindow(host, QStringLiteral("buyer1"), a);
    testsupport::openBuyerWindow(host, QStringLiteral("buyer2"), b);
    // Terms and currencies are loaded from the exchange through buyer A's server.
    QVERIFY(referencelists::loadDeliveryTerms(*a.server));
    QVERIFY(referencelists::GetCurrencyList(nullptr, *a.server));

    // A bids on the first lot without bids.
    SaleDemandsPanel *saleA = a.window->saleDemands;
    saleA->LoadSaleDemands();
    // SaleDemandRows is indexed from 1 while grid cells start at 0, hence rowA - 1 when selecting
    // a cell.
    int rowA = 1;
    // Rows that already have bids are skipped, so A opens at the current price rather than one
    // step up.
    while (rowA <= saleA->sgSaleDemands->rowCount() && saleA->SaleDemandRows[rowA].Buying)
        ++rowA;
    const int lot = saleA->SaleDemandRows[rowA].DemandId;
    QVERIFY(lot > 0);
    saleA->sgSaleDemands->setCurrentCell(rowA - 1, 1);
    a.window->buyDemand->openBuyPanel(BuyDemandPanel::bmBuy);
    const double priceA = a.window->buyDemand->seBuyCost->value();
    QVERIFY(priceA > 0);
    // The bid must pass without any box, the status must mention acceptance, and A's row must be
    // marked as its own lead.
    a.window->buyDemand->btnOKBuyDemandClick();
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    QVERIFY2(a.window->lblCurrentState->text().contains(QStringLiteral("принята")),
             qPrintable(a.window->lblCurrentState->text()));
    QVERIFY(saleA->SaleDemandRows[rowA].BuySelf);

    // B's next poll shows the lot with a buy demand at A's price.
    SaleDemandsPanel *saleB = b.window->saleDemands;
    // B's poll finds the same lot by id. Column 6 shows A's price formatted in the lot's currency.
    saleB->LoadSaleDemands();
    int rowB = 1;
    while (rowB <= saleB->sgSaleDemands->rowCount() && saleB->SaleDemandRows[rowB].DemandId != lot)
        ++rowB;
    QVERIFY(saleB->SaleDemandRows[rowB].Buying);
    QVERIFY(!saleB->SaleDemandRows[rowB].BuySelf);
    const QString currency = a.window->buyDemand->lblBuyValuta->text();
    QCOMPARE(saleB->sgSaleDemands->cellText(rowB - 1, 6), amountText(currency, priceA));

    // B bids one step higher.
    saleB->sgSaleDemands->setCurrentCell(rowB - 1, 1);
    // With a bid present, B opens one step up, so B's price must exceed A's.
    b.window->buyDemand->openBuyPanel(BuyDemandPanel::bmBuy);
    const double priceB = b.window->buyDemand->seBuyCost->value();
    QVERIFY(priceB > priceA);
    b.window->buyDemand->btnOKBuyDemandClick();
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    QVERIFY(saleB->SaleDemandRows[rowB].BuySelf);

    // A's row loses its own-leading icon.
    saleA->LoadSaleDemands();
    QVERIFY(!saleA->SaleDemandRows[rowA].BuySelf);
    QVERIFY(saleA->SaleDemandRows[rowA].Buying);
    // The row icon is drawn at 16 x 16 and compared pixel by pixel with the siOthersBuying state
    // pixmap.
    const QImage icon = saleA->sgSaleDemands->rowIcon(rowA - 1, false).pixmap(16, 16).toImage();
    QCOMPARE(icon, ui::statePixmap(ui::siOthersBuying).toImage());
    QCOMPARE(saleA->sgSaleDemands->cellText(rowA - 1, 6), amountText(currency, priceB));

    // A outbids B by far more than ten steps: the exchange asks, and the confirmed request passes.
    saleA->LoadSaleDemands();
    // Reselecting with true refills A's panel from the current detail before the cost is stepped.
    saleA->SelectSaleDemand(rowA, true);
    // Eleven step-ups carry the bid past the ten-step limit, so the exchange asks for
    // confirmation; one Yes is queued for it.
    for (int i = 0; i < 11; ++i)
        a.window->buyDemand->seBuyCost->stepBy(1);
    const double farPrice = a.window->buyDemand->seBuyCost->value();
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    // Unlocks the buttons that are still locked from A's earlier bid.
    a.window->timers->TimerBtnBuyEnableTimer();
    a.window->buyDemand->btnOKBuyDemandClick();
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("Заявки"));
    QVERIFY(saleA->SaleDemandRows[rowA].BuySelf);
    QCOMPARE(saleA->sgSaleDemands->cellText(rowA - 1, 6), amountText(currency, farPrice));
    // Set at the end so that the process-wide state does not keep this session.
    TradingState::instance().SessionId = -1;
    TradingState::instance().SalerBuyerState = 2;
}

QTEST_MAIN(TestBuyDemand)
#include "tst_buydemand.moc"
