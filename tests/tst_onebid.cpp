// A bid reaches the local exchange once, however the hands on the mouse and keys or the network
// behave: the exchange's own record holds exactly the bids the user meant, and a second try is
// answered by the exchange's refusal, never by a second accepted bid. A bid goes to the lot the user
// chose, whatever the list poll moved meanwhile, or nowhere.
#include "BuyDemandPanel.h"
#include "CallWait.h"
#include "ExchangeBuyer.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ReferenceLists.h"
#include "SaleDemandsPanel.h"
#include "TraderDesk.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "UMisc.h"
#include "UserSettings.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

const QString BidOperation = QStringLiteral("AddEngRootDemand");

struct QuietSinks : desk::NotificationSink, desk::SoundSink
{
    void notify(const desk::Alert &) override {}
    void play(desk::AlertKind) override {}
};

// A buyer's window on session 12, its list read once, with the bids it sent as the client made them.
struct Window : testsupport::ExchangeBuyer
{
    QStringList sentBids;
    int listReads = 0; // sale list reads the exchange answered
    QuietSinks sinks;
    deskui::TraderDesk *desk = nullptr;

    SaleDemandsPanel *sale() const { return window->saleDemands; }
    BuyDemandPanel *panel() const { return window->buyDemand; }
    void poll() const { window->timers->ServerInfoTimerTimer(); }
    int rowOf(int demandId) const
    {
        for (int r = 1; r <= sale()->sgSaleDemands->rowCount(); ++r)
            if (sale()->SaleDemandRows[r].DemandId == demandId)
                return r;
        return -1;
    }
    int freeLot(int fromRow = 1) const
    {
        for (int r = fromRow; r <= sale()->sgSaleDemands->rowCount(); ++r)
            if (!sale()->SaleDemandRows[r].Buying && !sale()->SaleDemandRows[r].SelfDemand)
                return sale()->SaleDemandRows[r].DemandId;
        return -1;
    }
    // The lot whose row is highlighted, -1 with none.
    int highlighted() const
    {
        const QModelIndexList rows = sale()->sgSaleDemands->selectionModel()->selectedRows();
        return rows.size() == 1 ? sale()->SaleDemandRows[rows.first().row() + 1].DemandId : -1;
    }
    // A click on the lot's row, as the user picks it.
    void pick(int demandId) const
    {
        ui::OwnerDrawnGrid *grid = sale()->sgSaleDemands;
        const QRect cell = grid->visualRect(grid->model()->index(rowOf(demandId) - 1, 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    // Ctrl+Enter in the sale list, the question answered Yes (after whileOpen, if given).
    void pressSendKeys(const std::function<void()> &whileOpen = {}) const
    {
        ui::MessageBox::setNextAnswer(ui::Button::Yes, whileOpen);
        QWidget *grid = sale()->sgSaleDemands;
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return, Qt::ControlModifier);
    }
    // The bid panel open on the lot, its buttons usable.
    void openBid(int demandId, int extraSteps = 0) const
    {
        sale()->sgSaleDemands->setCurrentCell(rowOf(demandId) - 1, 1);
        if (SaleDemandsPanel::isSidePanelOpen(sale()->sbPanelBuyDemand))
            sale()->SelectSaleDemand(rowOf(demandId), true);
        else
            panel()->openBuyPanel(BuyDemandPanel::bmBuy);
        for (int i = 0; i < extraSteps; ++i)
            panel()->seBuyCost->stepBy(1);
        window->timers->TimerBtnBuyEnableTimer();
    }
    void showActive() const
    {
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    int questions(const QString &title) const
    {
        int n = 0;
        for (const ui::ShownBox &box : ui::MessageBox::shownBoxes())
            n += box.title == title ? 1 : 0;
        return n;
    }
};

class Rig
{
public:
    Rig()
    {
        clearReferenceLists();
        TradingState::instance().SessionId = 12;
        TradingState::instance().SalerBuyerState = 1;
    }
    ~Rig()
    {
        TradingState::instance().SessionId = -1;
        TradingState::instance().SalerBuyerState = 2;
    }

    std::unique_ptr<Window> open(const QString &login, bool withDesk = false)
    {
        auto w = std::make_unique<Window>();
        testsupport::openBuyerWindow(host, login, *w);
        TradingState &st = *w->state;
        st.SessionStage = 15;
        st.LoadStage = 4;
        w->window->timers->SynchroTimer->stop();
        w->window->timers->CurTimer->stop();
        w->window->timers->UpdateTimeDemandTimer->stop();
        if (!referencesLoaded)
            referencesLoaded = referencelists::loadDeliveryTerms(*w->server) &&
                               referencelists::GetCurrencyList(nullptr, *w->server);
        w->window->SetViewByRolePeriod(5, 2, false);
        if (withDesk) {
            deskui::TraderDesk::Options options;
            options.notifications = &w->sinks;
            options.sound = &w->sinks;
            w->desk = new deskui::TraderDesk(*w->window, *w->server, st, options);
            w->desk->monitor().tickTimer()->stop();
        }
        Window *raw = w.get();
        w->server->setCallListener([raw](const desk::CallTrace &call) {
            if (raw->desk)
                raw->desk->monitor().observe(call);
            if (call.operation == BidOperation)
                raw->sentBids << call.request;
            if (call.operation == QLatin1String("GetSaleDemands"))
                ++raw->listReads;
        });
        w->poll();
        return w;
    }

    // The bids the exchange holds on the lot, all of them or one trader's.
    int bidsOn(int demandId, int traderId = 0)
    {
        int n = 0;
        host.run([&](ExchangeServer &s) {
            if (const Lot *lot = s.market().lots.find(demandId))
                for (const BuyDemand &d : lot->bids)
                    n += traderId == 0 || d.traderId == traderId ? 1 : 0;
        });
        return n;
    }
    // All bids of the trader in session 12.
    int bidsBy(int traderId)
    {
        int n = 0;
        host.run([&](ExchangeServer &s) {
            for (const Lot &lot : s.market().lots.items)
                for (const BuyDemand &d : lot.bids)
                    n += lot.sessionId == 12 && d.traderId == traderId ? 1 : 0;
        });
        return n;
    }
    // The lot leaves the sale list as a sold one does, or comes back to it.
    void setOnSale(int demandId, bool onSale)
    {
        host.run([&](ExchangeServer &s) {
            s.market().lots.find(demandId)->closed = !onSale;
            ++s.market().lots.revision;
        });
    }
    // The open lot of session 12 with the lowest number: the first row of the list.
    int firstLot()
    {
        int id = -1, num = 0;
        host.run([&](ExchangeServer &s) {
            for (const Lot &lot : s.market().lots.items)
                if (lot.sessionId == 12 && !lot.closed && (id < 0 || lot.numLot < num)) {
                    id = lot.id;
                    num = lot.numLot;
                }
        });
        return id;
    }
    void delayAnswers(int ms)
    {
        host.run([ms](ExchangeServer &s) { s.setReplyDelayMs(ms); });
    }

    ExchangeHost host;
    bool referencesLoaded = false;
};

const QString Leads = QStringLiteral("Ваша заявка на покупку уже лидирует по лоту");

} // namespace

class TestOneBid : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void gesturesSendOneBid_data();
    void gesturesSendOneBid();
    void confirmationRound_data();
    void confirmationRound();
    void timeOutAfterTheExchangeTookTheBid();
    void givenUpWhileTheExchangeTakesIt();
    void twoWindowsOfOneTrader();
    void bidFollowsTheChosenLot_data();
    void bidFollowsTheChosenLot();
    void chosenLotGoneSendsNothing_data();
    void chosenLotGoneSendsNothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOneBid::init()
{
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_dir = std::make_unique<QTemporaryDir>();
    desk::UserSettings::setFile(m_dir->filePath(QStringLiteral("trader.ini")));
}

void TestOneBid::cleanup()
{
    ui::MessageBox::reset();
    desk::UserSettings::setFile(QString());
    m_dir.reset();
}

void TestOneBid::gesturesSendOneBid_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("double click") << "double click";
    QTest::newRow("held Ctrl+Enter") << "held keys";
    QTest::newRow("click queued behind a slow answer") << "queued click";
}

void TestOneBid::gesturesSendOneBid()
{
    QFETCH(QString, gesture);
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    const bool keys = gesture == QLatin1String("held keys");
    auto a = rig.open(QStringLiteral("buyer1"), keys);
    a->showActive();
    QVERIFY(QTest::qWaitForWindowActive(a->window.get()));
    const int demand = a->freeLot();
    QVERIFY(demand > 0);
    a->openBid(demand);
    ui::PanelButton *send = a->panel()->btnOKBuyDemand;
    QVERIFY(send->isEnabled());

    if (gesture == QLatin1String("double click")) {
        // As the window system delivers it: press, release, double click (the second press), release.
        const QPoint at = send->rect().center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, send->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(send, &event);
        }
    } else if (keys) {
        // The key goes down once and repeats until the buttons are back, and on a while after.
        ui::MessageBox::setNextAnswer(ui::Button::Yes);
        QWidget *grid = a->sale()->sgSaleDemands;
        grid->setFocus();
        QTest::keyPress(grid, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(send->isEnabled());
        for (int i = 0; i < 20; ++i) {
            ui::MessageBox::setNextAnswer(ui::Button::Yes);
            qt_sendShortcutOverrideEvent(grid, 0, Qt::Key_Return, Qt::ControlModifier, QString(), true);
            QCoreApplication::processEvents();
        }
        QTest::keyRelease(grid, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(a->questions(QStringLiteral("Отправка заявки")), 1);
    } else {
        // The answer takes longer than the buttons' one second. The second click of the user's double
        // click waits in the window system meanwhile and may come after the buttons' timer is due.
        rig.delayAnswers(1300);
        QTest::mouseClick(send, Qt::LeftButton);
        rig.delayAnswers(0);
        QCoreApplication::processEvents();
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(!send->isEnabled());
        // The buttons do come back, by the real timer.
        QTRY_VERIFY(send->isEnabled());
    }
    QCOMPARE(a->sentBids.size(), 1);
    QCOMPARE(rig.bidsOn(demand, a->traderId), 1);
    QVERIFY2(a->window->lblCurrentState->text().contains(QStringLiteral("принята")),
             qPrintable(a->window->lblCurrentState->text()));
    QCOMPARE(a->questions(QStringLiteral("TimberDesk")), 0);
    a->window->hide();
}

void TestOneBid::confirmationRound_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestOneBid::confirmationRound()
{
    QFETCH(bool, confirm);
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.open(QStringLiteral("buyer1"));
    const int demand = a->freeLot();
    // Far above the current price the exchange asks the buyer to confirm (85).
    a->openBid(demand, 11);
    ui::PanelButton *send = a->panel()->btnOKBuyDemand;
    bool enabledWhileAsked = true;
    ui::MessageBox::setNextAnswer(confirm ? ui::Button::Yes : ui::Button::No, [&] {
        // The question waits on the user for longer than the buttons' second.
        QTRY_VERIFY(!a->window->timers->TimerBtnBuyEnable->isActive());
        enabledWhileAsked = send->isEnabled();
    });
    send->click();

    QCOMPARE(a->questions(QStringLiteral("Заявки")), 1);
    QVERIFY(!enabledWhileAsked);
    QVERIFY(!send->isEnabled());
    QCOMPARE(rig.bidsOn(demand), confirm ? 1 : 0);
    // The question's round is one request more, confirmed; never a bid sent twice.
    QCOMPARE(a->sentBids.size(), confirm ? 2 : 1);
    QVERIFY(!a->sentBids.first().contains(QStringLiteral("LEADING_BUYER")));
    if (confirm)
        QVERIFY(a->sentBids.last().endsWith(QStringLiteral("#LEADING_BUYER=1")));
    QCOMPARE(a->questions(QStringLiteral("TimberDesk")), 0);
    QTRY_VERIFY(send->isEnabled());
}

void TestOneBid::timeOutAfterTheExchangeTookTheBid()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.open(QStringLiteral("buyer1"));
    protocol::SoapSettings settings;
    settings.timeoutMs = 1000;
    a->server->setSettings(settings);
    const int demand = a->freeLot();
    a->openBid(demand);

    // The exchange takes the bid and answers after the client has given up.
    rig.delayAnswers(2500);
    a->panel()->btnOKBuyDemand->click();
    rig.delayAnswers(0);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Превышено время ожидания ответа от сервера"));
    QCOMPARE(rig.bidsOn(demand, a->traderId), 1);

    // Not knowing, the user sends again once the button is back: the exchange refuses.
    QTRY_VERIFY(a->panel()->btnOKBuyDemand->isEnabled());
    a->panel()->btnOKBuyDemand->click();
    QCOMPARE(a->sentBids.size(), 2);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 2);
    QVERIFY2(ui::MessageBox::lastBox().text.startsWith(Leads), qPrintable(ui::MessageBox::lastBox().text));
    QCOMPARE(rig.bidsOn(demand, a->traderId), 1);
}

void TestOneBid::givenUpWhileTheExchangeTakesIt()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.open(QStringLiteral("buyer1"));
    const int demand = a->freeLot(2);
    QVERIFY(demand > 0 && demand != rig.firstLot());
    a->showActive();
    a->openBid(demand);
    // Only the read that follows the given-up bid can show it.
    a->window->timers->StopTimers(true);

    // The exchange takes the bid and answers late; the trader stops waiting before it does.
    rig.delayAnswers(1500);
    bool gaveUp = false;
    QTimer esc;
    esc.setInterval(50);
    connect(&esc, &QTimer::timeout, [&] {
        // As the trader sees it: the window waits for the bid.
        const auto *waitText = a->window->findChild<QLabel *>(QStringLiteral("lblCallWait"));
        if (gaveUp || !protocol::callWaiting() || !waitText->isVisible() ||
            !waitText->text().startsWith(QStringLiteral("Ожидание ответа биржи: заявка")))
            return;
        gaveUp = true;
        QTest::keyClick(a->window.get(), Qt::Key_Escape);
    });
    esc.start();
    QTimer::singleShot(0, a->panel()->btnOKBuyDemand, &QAbstractButton::click);
    QTRY_VERIFY(gaveUp);
    QTRY_VERIFY(!protocol::callWaiting());
    esc.stop();
    QCOMPARE(a->window->lblCurrentState->text(), TradingServer::UnknownOutcomeText);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, TradingServer::UnknownOutcomeText);
    rig.delayAnswers(0);

    // The list read that follows shows the bid; it was sent once and is not sent again.
    QTRY_VERIFY_WITH_TIMEOUT(a->rowOf(demand) > 0 && a->sale()->SaleDemandRows[a->rowOf(demand)].BuySelf,
                             10000);
    QCOMPARE(rig.bidsOn(demand, a->traderId), 1);
    QTest::qWait(300);
    QCOMPARE(a->sentBids.size(), 1);
}

void TestOneBid::twoWindowsOfOneTrader()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.open(QStringLiteral("buyer1"));
    auto b = rig.open(QStringLiteral("buyer1"));
    const int demand = a->freeLot();
    a->openBid(demand);
    b->openBid(demand);
    const double price = b->panel()->seBuyCost->value();

    a->panel()->btnOKBuyDemand->click();
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    // The second window still shows the old price and sends it.
    QCOMPARE(b->panel()->seBuyCost->value(), price);
    b->panel()->btnOKBuyDemand->click();
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QVERIFY2(ui::MessageBox::lastBox().text.startsWith(Leads), qPrintable(ui::MessageBox::lastBox().text));
    QCOMPARE(rig.bidsOn(demand), 1);
    QCOMPARE(rig.bidsOn(demand, a->traderId), 1);
}

void TestOneBid::bidFollowsTheChosenLot_data()
{
    QTest::addColumn<bool>("arrives");
    QTest::newRow("a lot above is sold") << false;
    QTest::newRow("a lot arrives above") << true;
}

void TestOneBid::bidFollowsTheChosenLot()
{
    QFETCH(bool, arrives);
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    const int first = rig.firstLot();
    if (arrives)
        rig.setOnSale(first, false);
    auto a = rig.open(QStringLiteral("buyer1"), true);
    a->showActive();
    QVERIFY(QTest::qWaitForWindowActive(a->window.get()));
    const int chosen = a->freeLot(3);
    QVERIFY(chosen > 0);
    const int chosenRow = a->rowOf(chosen);
    const QString chosenLot = a->sale()->sgSaleDemands->cellText(chosenRow - 1, 1);
    a->pick(chosen);
    a->sale()->btnAddDemand->click();
    QCOMPARE(a->panel()->lblBuyNumLot->text(), chosenLot);

    // The real poll, each second, while the list changes above the choice.
    a->window->arrRequestFrequency[2] = 1;
    a->window->timers->ServerInfoTimer->start(1000);
    rig.setOnSale(first, arrives);
    QTRY_COMPARE(a->rowOf(chosen), chosenRow + (arrives ? 1 : -1));
    const int reads = a->listReads;
    QTRY_VERIFY(a->listReads > reads);
    QCOMPARE(a->highlighted(), chosen);
    QCOMPARE(a->panel()->lblBuyDemand->text(), QString::number(chosen));
    QCOMPARE(a->panel()->lblBuyNumLot->text(), chosenLot);

    QTRY_VERIFY(a->panel()->btnOKBuyDemand->isEnabled());
    a->pressSendKeys();
    QCOMPARE(a->questions(QStringLiteral("Отправка заявки")), 1);
    QVERIFY2(ui::MessageBox::lastBox().text.contains(QStringLiteral("лот %1 ").arg(chosenLot)),
             qPrintable(ui::MessageBox::lastBox().text));
    QCOMPARE(rig.bidsOn(chosen, a->traderId), 1);
    QCOMPARE(rig.bidsBy(a->traderId), 1);
    a->window->timers->StopTimers(true);
    a->window->hide();
}

void TestOneBid::chosenLotGoneSendsNothing_data()
{
    QTest::addColumn<bool>("whileAsked");
    QTest::newRow("sold before the keys") << false;
    QTest::newRow("sold while the question is open") << true;
}

void TestOneBid::chosenLotGoneSendsNothing()
{
    QFETCH(bool, whileAsked);
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.open(QStringLiteral("buyer1"), true);
    a->showActive();
    QVERIFY(QTest::qWaitForWindowActive(a->window.get()));
    const int chosen = a->freeLot(3);
    QVERIFY(chosen > 0);
    a->pick(chosen);
    a->sale()->btnAddDemand->click();
    QTRY_VERIFY(a->panel()->btnOKBuyDemand->isEnabled());

    a->window->arrRequestFrequency[2] = 1;
    a->window->timers->ServerInfoTimer->start(1000);
    const auto sellAndWait = [&] {
        rig.setOnSale(chosen, false);
        QTRY_COMPARE(a->rowOf(chosen), -1);
    };
    if (whileAsked) {
        a->pressSendKeys(sellAndWait);
        QCOMPARE(a->questions(QStringLiteral("Отправка заявки")), 1);
    } else {
        sellAndWait();
    }
    // Another poll and the bid buttons' timer: still nothing can go out.
    const int reads = a->listReads;
    QTRY_VERIFY(a->listReads > reads);
    a->window->timers->TimerBtnBuyEnableTimer();
    QCOMPARE(a->highlighted(), -1);
    QVERIFY(!a->panel()->btnOKBuyDemand->isEnabled());
    QCOMPARE(a->panel()->lblBuyLotGone->text(),
             QStringLiteral("Лот больше не показан в списке: выберите лот снова"));
    QVERIFY(a->panel()->lblBuyLotGone->isVisible());
    const int asked = a->questions(QStringLiteral("Отправка заявки"));
    a->pressSendKeys();
    QCOMPARE(a->questions(QStringLiteral("Отправка заявки")), asked);
    a->panel()->btnOKBuyDemandClick();
    QVERIFY(a->sentBids.isEmpty());
    QCOMPARE(rig.bidsBy(a->traderId), 0);

    // Chosen again, the panel shows that lot and sends to it.
    const int next = a->freeLot(2);
    a->pick(next);
    QCOMPARE(a->panel()->lblBuyDemand->text(), QString::number(next));
    QVERIFY(!a->panel()->lblBuyLotGone->isVisible());
    QTRY_VERIFY(a->panel()->btnOKBuyDemand->isEnabled());
    a->pressSendKeys();
    QCOMPARE(rig.bidsOn(next, a->traderId), 1);
    QCOMPARE(rig.bidsBy(a->traderId), 1);
    a->window->timers->StopTimers(true);
    a->window->hide();
}

QTEST_MAIN(TestOneBid)
#include "tst_onebid.moc"
