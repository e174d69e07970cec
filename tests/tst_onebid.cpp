// A bid reaches the local exchange once, however the hands on the mouse and keys or the network
// behave: the exchange's own record holds exactly the bids the user meant, and a second try is
// answered by the exchange's refusal, never by a second accepted bid.
#include "BuyDemandPanel.h"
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
    int freeLot() const
    {
        for (int r = 1; r <= sale()->sgSaleDemands->rowCount(); ++r)
            if (!sale()->SaleDemandRows[r].Buying && !sale()->SaleDemandRows[r].SelfDemand)
                return sale()->SaleDemandRows[r].DemandId;
        return -1;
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
    void twoWindowsOfOneTrader();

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

QTEST_MAIN(TestOneBid)
#include "tst_onebid.moc"
