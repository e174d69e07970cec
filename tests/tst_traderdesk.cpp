#include "ActivityPanel.h"
#include "AlertSettingsDialog.h"
#include "BuyDemandPanel.h"
#include "ExchangeBuyer.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "FileChooser.h"
#include "HealthIndicator.h"
#include "Market.h"
#include "MarketPictures.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "ModeratorPanel.h"
#include "OwnerDrawnGrid.h"
#include "PaintSpy.h"
#include "PanelButton.h"
#include "PlanDesk.h"
#include "PollReaders.h"
#include "PriceHistory.h"
#include "PricePathChart.h"
#include "ReferenceLists.h"
#include "RequestText.h"
#include "RequestTexts.h"
#include "SaleDemandsPanel.h"
#include "ShortcutsDialog.h"
#include "ShownText.h"
#include "TableReaders.h"
#include "TraderDesk.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "UMisc.h"
#include "UserSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScatterSeries>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

using desk::Alert;
using desk::AlertKind;
using protocol::RequestWriter;
using testsupport::row;

namespace {

struct Recorder : desk::NotificationSink, desk::SoundSink
{
    QList<Alert> alerts;
    QList<AlertKind> sounds;
    void notify(const Alert &alert) override { alerts << alert; }
    void play(AlertKind kind) override { sounds << kind; }

    // Alerts of the kind whose text names the lot (any lot when empty).
    int count(AlertKind kind, const QString &lot = QString()) const
    {
        return int(std::count_if(alerts.begin(), alerts.end(), [&](const Alert &a) {
            return a.kind == kind &&
                   (lot.isEmpty() || a.text.startsWith(QStringLiteral("Лот %1:").arg(lot)) ||
                    a.text.startsWith(QStringLiteral("Лот %1,").arg(lot)));
        }));
    }
};

// A buyer's window of session 12 with the desk attached.
struct Trader : testsupport::ExchangeBuyer
{
    Recorder rec;
    deskui::TraderDesk *desk = nullptr;

    SaleDemandsPanel *sale() const { return window->saleDemands; }
    // The list poll as its timer runs it: the period state, then the open tab's list.
    void poll() const { window->timers->ServerInfoTimerTimer(); }
    int rowOf(int demandId) const
    {
        for (int r = 1; r <= sale()->sgSaleDemands->rowCount(); ++r)
            if (sale()->SaleDemandRows[r].DemandId == demandId)
                return r;
        return -1;
    }
    QString lotOf(int demandId) const { return sale()->sgSaleDemands->cellText(rowOf(demandId) - 1, 1); }
    // Opens the bid panel on the lot, moves the price by steps and sends the bid.
    void bid(int demandId, int extraSteps = 0) const
    {
        const int row = rowOf(demandId);
        sale()->sgSaleDemands->setCurrentCell(row - 1, 1);
        // An open panel takes the selected lot; opening it again would close it.
        if (SaleDemandsPanel::isSidePanelOpen(sale()->sbPanelBuyDemand))
            sale()->SelectSaleDemand(row, true);
        else
            window->buyDemand->openBuyPanel(BuyDemandPanel::bmBuy);
        for (int i = 0; i < extraSteps; ++i)
            window->buyDemand->seBuyCost->stepBy(1);
        window->timers->TimerBtnBuyEnableTimer();
        window->buyDemand->btnOKBuyDemandClick();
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
        broker.SectionId = 2;
        broker.SessionId = 12;
        broker.Role = 4;
        host.run([this](ExchangeServer &s) {
            broker.SessionKey =
                s.market().openSession(s.market().accounts.byLogin(QStringLiteral("broker"))->id);
        });
        brokerServer = std::make_unique<TradingServer>(broker);
        brokerServer->setBasePath(host.tradingBasePath());
    }
    ~Rig()
    {
        TradingState::instance().SessionId = -1;
        TradingState::instance().SalerBuyerState = 2;
    }

    std::unique_ptr<Trader> trader(const QString &login, const QString &activityFolder = QString(),
                                   const QString &historyFolder = QString())
    {
        auto t = std::make_unique<Trader>();
        testsupport::openBuyerWindow(host, login, *t);
        TradingState &st = *t->state;
        // Start-up is over: the poll reads the period state and the list.
        st.SessionStage = 15;
        st.LoadStage = 4;
        // The exchange's clock once, as start-up reads it; the history is written in its time.
        t->window->timers->SynchroTimerTimer();
        t->window->timers->SynchroTimer->stop();
        if (!referencesLoaded) {
            referencesLoaded = referencelists::loadDeliveryTerms(*t->server) &&
                               referencelists::GetCurrencyList(nullptr, *t->server);
        }
        t->window->SetViewByRolePeriod(5, 2, false);
        deskui::TraderDesk::Options options;
        options.notifications = &t->rec;
        options.sound = &t->rec;
        options.activityFolder = activityFolder;
        options.historyFolder = historyFolder;
        t->desk = new deskui::TraderDesk(*t->window, *t->server, st, options);
        t->desk->monitor().tickTimer()->stop();
        return t;
    }

    // The first lot of the page nobody bids on yet, from the row given down.
    static int freeLot(const Trader &t, int fromRow = 1)
    {
        for (int r = fromRow; r <= t.sale()->sgSaleDemands->rowCount(); ++r)
            if (!t.sale()->SaleDemandRows[r].Buying && !t.sale()->SaleDemandRows[r].SelfDemand)
                return t.sale()->SaleDemandRows[r].DemandId;
        return -1;
    }

    // The exchange's clock all but stands still: lot clocks read the same however long a step takes.
    void freezeClock()
    {
        host.run([](ExchangeServer &s) { s.market().clock.setSpeed(1e-9); });
    }

    void advanceClock(int seconds)
    {
        host.run([seconds](ExchangeServer &s) { s.market().clock.advance(seconds); });
    }

    TradingServer::Reply asBroker(const QString &operation, const QString &request)
    {
        return brokerServer->call(operation, request, TradingServer::NeedsSectionAndSession);
    }

    // The own deals as the deals list reads them.
    TradingServer::Reply readDeals(Trader &t)
    {
        int unit = 0;
        host.run([&unit](ExchangeServer &s) { unit = s.market().deals.units.first().code; });
        return t.server->call(QStringLiteral("GetDeals"),
                              RequestWriter()
                                  .add(QLatin1String("ID_SECTION"), 2)
                                  .add(QLatin1String("SELF_DEAL"), 1)
                                  .add(QLatin1String("ID_SESSION"), 12)
                                  .add(QLatin1String("ORDER"), QStringLiteral("NUM_LOT"))
                                  .add(QLatin1String("CODE_ED_IZM"), unit)
                                  .add(QLatin1String("CUR_DEAL"), 1)
                                  .add(QLatin1String("CODE_VAL_OUT"), 933)
                                  .add(QLatin1String("COUNT_DEALS"), 30)
                                  .endRow(),
                              TradingServer::NeedsSectionAndSession, {6});
    }

    ExchangeHost host;
    TradingState broker;
    std::unique_ptr<TradingServer> brokerServer;
    bool referencesLoaded = false;
};

} // namespace

class TestTraderDesk : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void outbidAndClockAlertsOncePerEvent();
    void dealAndMessageAlertsFromThePolls();
    void connectionLostAndBackOnceWithStaleLists();
    void healthFollowsAStoppedSlowAndRestartedExchange();
    void activityLogsAcceptedRefusedAnd85();
    void watchedLotsAndShortcuts();
    void alertSettingsPersistAndApply();
    void pageSizeAndPlaceRemembered();
    void exchangeTextShownAsItCame();
    void ownDealToldWhileOnTheLotsList();
    void activityOnAFullDiskToldOnce();
    void historyKeptAcrossARestartAndDrawn();
    void unusableHistoryLeavesTradingAsItIs();
    void historyFollowsTheRealPoll();
    void planAgainstARivalOnTheRealPoll();
    void aLotPastItsLimitIsDrawnDimmed();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTraderDesk::init()
{
    ui::MessageBox::setTestMode(true);
    m_dir = std::make_unique<QTemporaryDir>();
    desk::UserSettings::setFile(m_dir->filePath(QStringLiteral("trader.ini")));
}

void TestTraderDesk::cleanup()
{
    ui::MessageBox::reset();
    desk::UserSettings::setFile(QString());
    m_dir.reset();
}

void TestTraderDesk::outbidAndClockAlertsOncePerEvent()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    rig.freezeClock();
    auto a = rig.trader(QStringLiteral("buyer1"));
    auto b = rig.trader(QStringLiteral("buyer2"));
    a->poll();
    b->poll();
    QVERIFY(rig.referencesLoaded);
    const int demand = Rig::freeLot(*a);
    QVERIFY(demand > 0);
    const QString lot = a->lotOf(demand);

    a->bid(demand);
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    a->poll();
    QVERIFY(a->sale()->SaleDemandRows[a->rowOf(demand)].BuySelf);
    QCOMPARE(a->rec.count(AlertKind::Outbid), 0);

    // The second buyer's window bids one step higher.
    b->poll();
    b->bid(demand);
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));

    a->poll();
    QCOMPARE(a->rec.count(AlertKind::Outbid, lot), 1);
    a->poll();
    a->desk->monitor().tick();
    QCOMPARE(a->rec.count(AlertKind::Outbid), 1);
    QCOMPARE(a->rec.sounds.count(AlertKind::Outbid), 1);
    QVERIFY(a->desk->lblAlertLine->text().contains(
        QStringLiteral("Лот %1: ваша заявка больше не лидирует").arg(lot)));
    QCOMPARE(b->rec.count(AlertKind::Outbid), 0);

    // Five minutes on the lot clock after the bid; 250 s later 50 s are left. The exchange sends the
    // list again once something on it changes: here a bid on another lot.
    QCOMPARE(b->rec.count(AlertKind::ClockRunningOut, lot), 0);
    rig.advanceClock(250);
    a->bid(Rig::freeLot(*a));
    b->poll();
    QCOMPARE(desk::clockSecondsOf(b->sale()->sgSaleDemands->cellText(b->rowOf(demand) - 1, 9)), 50);
    QCOMPARE(b->rec.count(AlertKind::ClockRunningOut, lot), 1);
    for (int i = 0; i < 3; ++i) {
        b->poll();
        b->desk->monitor().tick();
    }
    QCOMPARE(b->rec.count(AlertKind::ClockRunningOut, lot), 1);
    // The outbid buyer neither leads nor watches the lot.
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::ClockRunningOut, lot), 0);
}

void TestTraderDesk::dealAndMessageAlertsFromThePolls()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.trader(QStringLiteral("buyer1"));
    a->poll();
    const int demand = Rig::freeLot(*a);
    const QString lot = a->lotOf(demand);

    // A message from the broker: COUNT_NEW_MSG of the period state rises by one.
    a->poll();
    const int before = a->rec.count(AlertKind::NewMessage);
    QVERIFY(rig.asBroker(QStringLiteral("SendMessage"),
                         RequestWriter()
                             .add(QLatin1String("ID_SECTION"), 2)
                             .add(QLatin1String("ID_SESSION"), 12)
                             .add(QLatin1String("ID_TO"), a->traderId)
                             .add(QLatin1String("MSG_TEXT"), QStringLiteral("Проверьте депозит"))
                             .endRow())
                .ok);
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::NewMessage), before + 1);
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::NewMessage), before + 1);

    // A deal for the buyer's firm: read as the deals list reads its page.
    a->bid(demand);
    QVERIFY(rig.readDeals(*a).called);
    QCOMPARE(a->rec.count(AlertKind::DealConcluded), 0); // the first read tells what exists
    rig.advanceClock(301);
    const TradingServer::Reply made = rig.asBroker(
        QStringLiteral("Create_Deals_For_Sched"),
        RequestWriter().add(QLatin1String("ID_SECTION"), 2).add(QLatin1String("ID_SESSION"), 12).endRow());
    QVERIFY2(made.ok, qPrintable(made.ErrMsg));
    QVERIFY(rig.readDeals(*a).ok);
    QCOMPARE(a->rec.count(AlertKind::DealConcluded, lot), 1);
    QVERIFY(rig.readDeals(*a).ok);
    QCOMPARE(a->rec.count(AlertKind::DealConcluded, lot), 1);
}

void TestTraderDesk::connectionLostAndBackOnceWithStaleLists()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.trader(QStringLiteral("buyer1"));
    a->poll();
    QLabel *refreshed = a->sale()->lblRefreshTime;
    const QColor normal = refreshed->palette().color(QPalette::WindowText);

    rig.host.run([](ExchangeServer &s) { s.stopListening(); });
    a->poll();
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::ConnectionLost), 1);
    QCOMPARE(a->desk->monitor().health().state(), desk::HealthState::Lost);
    QVERIFY(refreshed->palette().color(QPalette::WindowText) != normal);
    QVERIFY(!refreshed->toolTip().isEmpty());
    // The window's own error display is unchanged: its box, one per failed call in test mode.
    QVERIFY(!ui::MessageBox::shownBoxes().isEmpty());

    QString listening;
    rig.host.run([&listening](ExchangeServer &s) { listening = s.listenAgain(); });
    QVERIFY2(listening.isEmpty(), qPrintable(listening));
    a->poll();
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::ConnectionBack), 1);
    QCOMPARE(a->rec.count(AlertKind::ConnectionLost), 1);
    QCOMPARE(refreshed->palette().color(QPalette::WindowText), normal);
    QVERIFY(a->desk->lblAlertLine->text().contains(QStringLiteral("Связь с биржей восстановлена")));
}

void TestTraderDesk::healthFollowsAStoppedSlowAndRestartedExchange()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.trader(QStringLiteral("buyer1"));
    // Qt runs the timers here: the list poll each second and the desk's own tick.
    a->window->arrRequestFrequency[2] = 1;
    a->desk->monitor().health().setSlowMs(400);
    a->window->timers->ServerInfoTimer->start();
    a->desk->monitor().tickTimer()->start();
    QLabel *indicator = a->desk->lblConnectionHealth;

    QTRY_VERIFY(indicator->text().contains(QStringLiteral("На связи")));
    rig.host.run([](ExchangeServer &s) { s.stopListening(); });
    QTRY_VERIFY(indicator->text().contains(QStringLiteral("Нет связи")));
    // The tick ages the last answer while nothing comes.
    const auto shownAge = [indicator] {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("обновлено (\\d+) с назад")).match(indicator->text());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    QTRY_VERIFY(shownAge() >= 2);
    QCOMPARE(a->rec.count(AlertKind::ConnectionLost), 1);

    QString listening;
    rig.host.run([&listening](ExchangeServer &s) {
        s.setReplyDelayMs(600);
        listening = s.listenAgain();
    });
    QVERIFY2(listening.isEmpty(), qPrintable(listening));
    QTRY_VERIFY(indicator->text().contains(QStringLiteral("Медленно")));
    QVERIFY(a->desk->monitor().health().lastRoundTripMs() >= 600);
    QCOMPARE(a->rec.count(AlertKind::ConnectionBack), 1);

    rig.host.run([](ExchangeServer &s) { s.setReplyDelayMs(0); });
    QTRY_VERIFY(indicator->text().contains(QStringLiteral("На связи")));
    QCOMPARE(a->rec.count(AlertKind::ConnectionLost), 1);
    QCOMPARE(a->rec.count(AlertKind::ConnectionBack), 1);
    a->window->timers->StopTimers(true);
}

void TestTraderDesk::activityLogsAcceptedRefusedAnd85()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    const QString folder = m_dir->filePath(QStringLiteral("activity"));
    auto a = rig.trader(QStringLiteral("buyer1"), folder);
    auto b = rig.trader(QStringLiteral("buyer2"));
    a->poll();
    b->poll();
    const int demand = Rig::freeLot(*a);
    const QString lot = a->lotOf(demand);

    a->bid(demand); // accepted
    a->poll();
    a->bid(demand); // refused: the own bid leads already
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    // B outbids; far above the current price the exchange asks A to confirm (85); the answer is yes.
    b->poll();
    b->bid(demand);
    a->poll();
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    // Each answer of this round comes 150 ms late: the log must say so.
    rig.host.run([](ExchangeServer &s) { s.setReplyDelayMs(150); });
    a->bid(demand, 11);
    rig.host.run([](ExchangeServer &s) { s.setReplyDelayMs(0); });

    const deskui::ActivityPanel *panel = a->desk->dockActivity;
    QVERIFY2(panel->entries() >= 4, qPrintable(QString::number(panel->entries())));
    ui::OwnerDrawnGrid *grid = panel->sgActivity;
    // Newest first: confirmed bid, its 85 round, the refusal, the first bid.
    QCOMPARE(grid->cellText(0, 4), QStringLiteral("принято"));
    QCOMPARE(grid->cellText(1, 4), QStringLiteral("запрошено подтверждение (85)"));
    QCOMPARE(grid->cellText(2, 4), QStringLiteral("отказ"));
    QVERIFY(!grid->cellText(2, 6).isEmpty());
    QCOMPARE(grid->cellText(3, 4), QStringLiteral("принято"));
    for (int r = 0; r < 4; ++r) {
        QCOMPARE(grid->cellText(r, 1), QStringLiteral("Заявка на покупку"));
        QCOMPARE(grid->cellText(r, 2), lot);
        QVERIFY(grid->cellText(r, 3).toDouble() > 0);
    }

    // One file per day, named by the day of the entry: a run across midnight writes two.
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("activity-*.csv")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty() && files.size() <= 2);
    QJsonArray rows;
    QString text;
    for (const QString &name : files) {
        QString error;
        const QString file = QDir(folder).filePath(name);
        const QJsonArray dayRows = testsupport::dumpTable(QStringLiteral("csv"), file, &error)
                                       .value(QStringLiteral("rows"))
                                       .toArray();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(dayRows[0].toArray().first().toString(), desk::activityHeaders().first());
        for (int r = 1; r < dayRows.size(); ++r)
            rows.append(dayRows[r]);
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        text += QString::fromUtf8(raw.readAll());
    }
    QCOMPARE(rows.size(), panel->entries());
    const QJsonArray confirmed = rows.last().toArray();
    QCOMPARE(confirmed[1].toString(), QStringLiteral("Заявка на покупку"));
    QCOMPARE(confirmed[2].toString(), QStringLiteral("AddEngRootDemand"));
    QCOMPARE(confirmed[3].toString(), lot);
    QCOMPARE(confirmed[5].toString(), QStringLiteral("принято"));
    QVERIFY2(confirmed[8].toString().toInt() >= 150, qPrintable(confirmed[8].toString()));
    QVERIFY(confirmed[9].toString().contains(QStringLiteral("LEADING_BUYER=1")));
    QCOMPARE(rows[rows.size() - 2].toArray()[6].toString(), QStringLiteral("85"));

    QVERIFY(!text.contains(a->state->SessionKey));
    for (const char *secret : {"PASSWORD", "PIN", "buyer1"})
        QVERIFY2(!text.contains(QLatin1String(secret)), secret);
}

void TestTraderDesk::watchedLotsAndShortcuts()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.trader(QStringLiteral("buyer1"));
    auto b = rig.trader(QStringLiteral("buyer2"));
    a->window->show();
    QApplication::setActiveWindow(a->window.get());
    QVERIFY(QTest::qWaitForWindowActive(a->window.get()));
    a->poll();
    b->poll();
    const int demand = Rig::freeLot(*a);
    const QString lot = a->lotOf(demand);
    b->bid(demand);
    a->poll();

    // Insert on the sale list marks the lot; the star shows and the mark is kept per session.
    ui::OwnerDrawnGrid *sale = a->sale()->sgSaleDemands;
    const int row = a->rowOf(demand) - 1;
    sale->setCurrentCell(row, 1);
    sale->setFocus();
    QTest::keyClick(sale, Qt::Key_Insert);
    QVERIFY(a->desk->monitor().rules().isWatched(demand));
    QVERIFY(a->desk->actWatchLot->isChecked());
    QCOMPARE(sale->rowBadge(row, 1), QStringLiteral("★"));
    QCOMPARE(desk::UserSettings::watchedLots(12), QSet<qint32>{demand});
    // Between polls the desk counts the clock down itself, as the grid's countdown does.
    qint64 now = a->desk->monitor().nowMs();
    a->desk->monitor().setNow([&now] { return now; });
    a->poll();
    now += 235 * 1000;
    a->desk->monitor().tick();
    QCOMPARE(a->rec.count(AlertKind::ClockRunningOut, lot), 0);
    now += 6 * 1000;
    a->desk->monitor().tick();
    QCOMPARE(a->rec.count(AlertKind::ClockRunningOut, lot), 1);
    a->desk->monitor().tick();
    QCOMPARE(a->rec.count(AlertKind::ClockRunningOut, lot), 1);
    {
        auto again = rig.trader(QStringLiteral("buyer1"));
        again->poll();
        QVERIFY(again->desk->monitor().rules().isWatched(demand));
    }

    // F2 opens the bid panel on the selected lot; Ctrl+Up is one price step, as the box's arrow.
    const int other = Rig::freeLot(*a);
    sale->setCurrentCell(a->rowOf(other) - 1, 1);
    a->sale()->SelectSaleDemand(a->rowOf(other), true);
    QTest::keyClick(sale, Qt::Key_F2);
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(a->sale()->sbPanelBuyDemand));
    TPriceSpinBox *cost = a->window->buyDemand->seBuyCost;
    const double opened = cost->value();
    QTest::keyClick(sale, Qt::Key_Up, Qt::ControlModifier);
    const double raised = cost->value();
    QVERIFY(raised > opened);
    QTest::keyClick(sale, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(cost->value(), opened);
    QTest::keyClick(sale, Qt::Key_Up, Qt::ControlModifier);

    // Ctrl+Enter asks first; No sends nothing, Yes lets the panel send as its button does.
    const int logged = a->desk->dockActivity->entries();
    ui::MessageBox::setNextAnswer(ui::Button::No);
    QTest::keyClick(sale, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("Отправка заявки"));
    QVERIFY(ui::MessageBox::lastBox().text.contains(a->window->buyDemand->lblBuyNumLot->text().trimmed()));
    QCOMPARE(a->desk->dockActivity->entries(), logged);
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    QTest::keyClick(sale, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(a->desk->dockActivity->entries(), logged + 1);
    QVERIFY(a->sale()->SaleDemandRows[a->rowOf(other)].BuySelf);

    // Alt+Page Down and Alt+Page Up page the lots; F5 polls now; F9 shows the activity.
    QTest::keyClick(sale, Qt::Key_PageDown, Qt::AltModifier);
    QVERIFY(a->sale()->rpPanCurDemand->text().startsWith(QStringLiteral("31-")));
    QTest::keyClick(sale, Qt::Key_PageUp, Qt::AltModifier);
    QVERIFY(a->sale()->rpPanCurDemand->text().startsWith(QStringLiteral("1-")));
    QTest::keyClick(sale, Qt::Key_F9);
    QVERIFY(a->desk->dockActivity->isVisible());

    QStringList listed;
    testsupport::whenModal<deskui::ShortcutsDialog>([&listed](deskui::ShortcutsDialog &d) {
        for (int r = 0; r < d.tblShortcuts->rowCount(); ++r)
            listed << d.tblShortcuts->item(r, 0)->text();
        d.accept();
    });
    QTest::keyClick(sale, Qt::Key_F1);
    for (const char *keys :
         {"F2", "Ctrl+Up", "Ctrl+Down", "Ctrl+Return", "Alt+PgDown", "Alt+PgUp", "F5", "Ins", "F9", "Ctrl+C"})
        QVERIFY2(listed.contains(QLatin1String(keys)), keys);
    a->window->hide();
}

void TestTraderDesk::alertSettingsPersistAndApply()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.trader(QStringLiteral("buyer1"));
    testsupport::whenModal<deskui::AlertSettingsDialog>([](deskui::AlertSettingsDialog &d) {
        d.shown[size_t(AlertKind::ConnectionLost)]->setChecked(false);
        d.sound[size_t(AlertKind::Outbid)]->setChecked(false);
        d.seClockThreshold->setValue(120);
        d.btnAlertSettingsOk->click();
    });
    a->desk->btnAlertSettings->click();
    QSettings kept(desk::UserSettings::file(), QSettings::IniFormat);
    QCOMPARE(kept.value(QStringLiteral("Alerts/clockThreshold")).toInt(), 120);
    QCOMPARE(kept.value(QStringLiteral("Alerts/connectionLost")).toBool(), false);
    QCOMPARE(kept.value(QStringLiteral("Alerts/outbidSound")).toBool(), false);
    QCOMPARE(a->desk->monitor().rules().thresholdSeconds(), 120);

    // A new window reads them; a switched-off event is neither told nor sounded.
    auto again = rig.trader(QStringLiteral("buyer1"));
    QCOMPARE(again->desk->monitor().center().settings().thresholdSeconds, 120);
    again->poll();
    rig.host.run([](ExchangeServer &s) { s.stopListening(); });
    again->poll();
    again->poll();
    QCOMPARE(again->desk->monitor().health().state(), desk::HealthState::Lost);
    QCOMPARE(again->rec.count(AlertKind::ConnectionLost), 0);
    QVERIFY(again->rec.sounds.isEmpty());

    // Cancel keeps what there was.
    testsupport::whenModal<deskui::AlertSettingsDialog>([](deskui::AlertSettingsDialog &d) {
        d.seClockThreshold->setValue(30);
        d.btnAlertSettingsCancel->click();
    });
    again->desk->editAlertSettings();
    QCOMPARE(desk::AlertSettings::load().thresholdSeconds, 120);
}

void TestTraderDesk::pageSizeAndPlaceRemembered()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    {
        auto a = rig.trader(QStringLiteral("buyer1"));
        a->window->show();
        a->window->setGeometry(40, 50, 1200, 800);
        QVERIFY(QTest::qWaitForWindowExposed(a->window.get()));
        a->sale()->setPageSize(40);
        QCOMPARE(a->state->PageSize, 40);
        a->window->hide();
    }
    QSettings kept(desk::UserSettings::file(), QSettings::IniFormat);
    QCOMPARE(kept.value(QStringLiteral("Lists/pageSize")).toInt(), 40);
    QVERIFY(!kept.value(QStringLiteral("MainWindow/geometry")).toByteArray().isEmpty());

    auto b = rig.trader(QStringLiteral("buyer1"));
    QCOMPARE(b->state->PageSize, 40);
    QCOMPARE(b->sale()->cbDemandsCount->currentText(), QStringLiteral("40"));
    QCOMPARE(b->sale()->rpPanCurDemand->text(), QStringLiteral("1-40"));
    QCOMPARE(b->window->geometry().size(), QSize(1200, 800));
    b->poll();
    QCOMPARE(b->sale()->sgSaleDemands->rowCount(), 40);
}

void TestTraderDesk::exchangeTextShownAsItCame()
{
    // A lot number and a refusal as a hostile or careless server may send them.
    const QString lot = QStringLiteral("7<b></b> по цене 100,00?<!--");
    const QString refusal =
        QStringLiteral("Отказ: <b>цена</b> <img src=x> <a href=\"http://x\">подробнее</a>");
    clearReferenceLists();
    CurrencyList << referencelists::currenciesOf(
        row({"CODE_VAL=933", "VAL_NAME_ENG=BYN", "PRECISION=2", "IS_NATIONAL_CURRENCY=1", "IS_PREFFERED=1"}));
    DeliveryTermList << referencelists::deliveryTermsOf(
        row({"ID_TERM=3", "TERM=в течение 3 месяцев", "SIGN_LONGTIME_DEAL=0", "PERIOD=1"}));
    BranchList << referencelists::branchesOf(row({"ID_CLIENT=42", "ID_FIRM_BRANCH=421", "NAME_SHORT=Цех"}));
    testsupport::FakeSoapServer server;
    TradingState st;
    st.SectionId = 2;
    st.SessionId = 57;
    st.SessionKey = QStringLiteral("key");
    st.Role = 5;
    st.SalerBuyerState = 1;
    st.CurPeriodType = 2;
    st.PeriodState = 3;
    TradingServer trading(st);
    trading.setBasePath(server.baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    TFMain window(st, trading);
    window.resize(1400, 900);
    window.timers->ServerInfoTimer->stop();
    window.panForMacler->sePriceStep->setValue(2);
    window.FClients = {{QStringLiteral("42"), QStringLiteral("Лесопилка")}};
    window.buyDemand->cbBuyClientCode->addItem(QStringLiteral("Лесопилка"), 42);
    // The real notifier; with no bus and no tray its note shows in the window.
    Recorder rec;
    deskui::TraderDesk::Options options;
    options.sound = &rec;
    options.bus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                QStringLiteral("traderdesk-nobus"));
    auto *desk = new deskui::TraderDesk(window, trading, st, options);
    desk->monitor().tickTimer()->stop();
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const auto saleRow = [&lot](bool ownLeading) {
        return row({"ID_DEMAND=501", QStringLiteral("NUM_LOT=") + lot, "NAME_GOOD=Лес на корню",
                    "LOT_VALUE=100", "PRICE=6240", "VALUTA=BYN", "TIME_LIFE=00:04:00", "BUY_COUNT=1",
                    "BUYING=1", QStringLiteral("BUY_SELF=%1").arg(ownLeading ? 1 : 0)});
    };
    server.enqueue(QStringLiteral("GetSaleDemands"), testsupport::FakeReply::list(saleRow(true), 1, 1));
    window.saleDemands->LoadSaleDemands();
    QCOMPARE(window.saleDemands->SelectedDemandId, 501);
    server.setStanding(
        QStringLiteral("GetRootDemandInfo"),
        testsupport::FakeReply::result(
            true, row({"ID_DEMAND=501", QStringLiteral("NUM_LOT=") + lot, "NAME_GOOD=Лес на корню",
                       "GOOD_LOT_VALUE=100", "VALUTA=BYN", "ACT=20", "TERM_ID=3", "STAT_TERM=3",
                       "DELIVERY_METHOD=1", "ID_FINANCE=2", "NAME_CLIENT=42", "ID_FIRM_BRANCH_BUYER=421",
                       "NAME_GOOD1=Пиловочник", "WOOD1=Сосна", "LOT_VALUE1=100", "START_PRICE1=50",
                       "CUR_PRICE1=52", "ID_GOOD1=1034"})));
    server.setStanding(QStringLiteral("GetAllFinance"),
                       testsupport::FakeReply::list(row({"ID_FINANCE=2", "NAME_FINANCE=Кредит"}), 1, 1));
    window.buyDemand->openBuyPanel(BuyDemandPanel::bmBuy);
    QCOMPARE(window.buyDemand->buyFillMark, 1);
    QCOMPARE(testsupport::shownText(window.buyDemand->lblBuyNumLot), lot);

    // Ctrl+Enter asks with the lot and the price as they are: the real box, read as it shows.
    ui::MessageBox::setTestMode(false);
    const auto boxText = [](QMessageBox &box) {
        return testsupport::shownText(box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")));
    };
    QString asked;
    testsupport::whenModal<QMessageBox>([&](QMessageBox &box) {
        asked = boxText(box);
        box.button(QMessageBox::No)->click();
    });
    ui::OwnerDrawnGrid *sale = window.saleDemands->sgSaleDemands;
    sale->setFocus();
    QTest::keyClick(sale, Qt::Key_Return, Qt::ControlModifier);
    const QString price = window.buyDemand->seBuyCost->text().trimmed();
    QCOMPARE(asked, QStringLiteral("Отправить заявку на лот %1 по цене %2?").arg(lot, price));

    // Yes: the exchange refuses with markup in its text; the box shows the text, and the reload
    // after it finds the own lead gone, which the window's note tells.
    server.enqueue(QStringLiteral("AddEngRootDemand"), testsupport::FakeReply::result(false, {}, refusal, 4));
    server.setStanding(QStringLiteral("GetSaleDemands"), testsupport::FakeReply::list(saleRow(false), 1, 1));
    QString refused;
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTimer boxes;
    boxes.setInterval(0);
    connect(&boxes, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box->text().startsWith(QStringLiteral("Отправить заявку"))) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        boxes.stop();
        refused = boxText(*box);
        box->button(QMessageBox::Ok)->click();
    });
    boxes.start();
    QTest::keyClick(sale, Qt::Key_Return, Qt::ControlModifier);
    QStringList sent;
    for (const auto &r : server.requests())
        sent << r.operation;
    QCOMPARE(refused, refusal);
    QVERIFY2(sent.contains(QStringLiteral("AddEngRootDemand")), qPrintable(sent.join(QLatin1Char(' '))));
    ui::MessageBox::setTestMode(true);
    const QString outbid = QStringLiteral("Лот %1: ваша заявка больше не лидирует").arg(lot);
    auto *note = window.findChild<QLabel *>(QStringLiteral("lblNotificationText"));
    QVERIFY(note);
    QCOMPARE(testsupport::shownText(note), outbid);
    QVERIFY2(testsupport::shownText(desk->lblAlertLine).endsWith(outbid),
             qPrintable(testsupport::shownText(desk->lblAlertLine)));

    // A refused list read puts the text into the status line as it came.
    server.enqueue(QStringLiteral("GetSaleDemands"), testsupport::FakeReply::result(false, {}, refusal, 4));
    window.saleDemands->LoadSaleDemands();
    QCOMPARE(testsupport::shownText(window.lblCurrentState), refusal);
    window.hide();
    clearReferenceLists();
}

void TestTraderDesk::ownDealToldWhileOnTheLotsList()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    auto a = rig.trader(QStringLiteral("buyer1"));
    auto b = rig.trader(QStringLiteral("buyer2"));
    a->poll();
    const int demand = Rig::freeLot(*a);
    QVERIFY(demand > 0);
    const QString lot = a->lotOf(demand);
    a->bid(demand);
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    const auto clockOfLot = [&a, demand] {
        const int row = a->rowOf(demand);
        return row < 1 ? -1 : desk::clockSecondsOf(a->sale()->sgSaleDemands->cellText(row - 1, 9));
    };
    a->poll();
    const int left = clockOfLot();
    QVERIFY(left > 2);

    // Qt runs the list poll each second and the desk's tick; the trader stays on the lots list,
    // so the deals list is never read.
    a->window->arrRequestFrequency[2] = 1;
    a->window->timers->ServerInfoTimer->start();
    a->desk->monitor().tickTimer()->start();
    rig.advanceClock(left);
    // The exchange sends the list again once something on it changes: another buyer's bid.
    b->poll();
    b->bid(Rig::freeLot(*b));
    QTRY_COMPARE_WITH_TIMEOUT(clockOfLot(), 0, 10000);
    QCOMPARE(a->rec.count(AlertKind::DealConcluded), 0);

    // The broker's scheduled deal creation takes the lot off the list.
    const TradingServer::Reply made = rig.asBroker(
        QStringLiteral("Create_Deals_For_Sched"),
        RequestWriter().add(QLatin1String("ID_SECTION"), 2).add(QLatin1String("ID_SESSION"), 12).endRow());
    QVERIFY2(made.ok, qPrintable(made.ErrMsg));
    QTRY_COMPARE(a->rec.count(AlertKind::DealConcluded, lot), 1);
    QTRY_COMPARE(a->rowOf(demand), -1);
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::DealConcluded), 1);
    QCOMPARE(a->rec.count(AlertKind::Outbid), 0);
    QCOMPARE(a->window->pageControl->currentIndex(), int(TFMain::pgDemands));
    a->window->timers->StopTimers(true);
    a->desk->monitor().tickTimer()->stop();

    // The deals list read later has the deal already told.
    QVERIFY(rig.readDeals(*a).ok);
    QVERIFY(rig.readDeals(*a).ok);
    QCOMPARE(a->rec.count(AlertKind::DealConcluded), 1);
}

void TestTraderDesk::activityOnAFullDiskToldOnce()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    const QString folder = m_dir->filePath(QStringLiteral("activity"));
    QVERIFY(QDir().mkpath(folder));
    // /dev/full takes the file open and refuses every byte, as a full disk does; the days around
    // today too, so the test does not depend on the hour it runs at.
    for (int day = -1; day <= 1; ++day)
        QVERIFY(QFile::link(QStringLiteral("/dev/full"),
                            desk::ActivityFile(folder).pathFor(QDate::currentDate().addDays(day))));
    auto a = rig.trader(QStringLiteral("buyer1"), folder);
    a->poll();
    const int demand = Rig::freeLot(*a);
    a->bid(demand);
    QVERIFY2(a->desk->lblAlertLine->text().contains(QStringLiteral("«Мои действия» не записываются в файл")),
             qPrintable(a->desk->lblAlertLine->text()));
    a->desk->lblAlertLine->clear();
    a->poll();
    a->bid(demand); // refused: the own bid leads already
    QCOMPARE(a->desk->lblAlertLine->text(), QString());
    QCOMPARE(a->desk->dockActivity->entries(), 2);
}

// Exchange time as the history writes it: the test moves it by hand.
struct FixedTime
{
    qint64 ms = 1'800'000'000'000;
    template <typename Window>
    void attach(Window &t)
    {
        t.desk->monitor().setExchangeNow([this] { return ms; });
    }
};

void TestTraderDesk::historyKeptAcrossARestartAndDrawn()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    rig.freezeClock();
    const QString folder = m_dir->filePath(QStringLiteral("history"));
    FixedTime time;
    auto a = rig.trader(QStringLiteral("buyer1"), QString(), folder);
    auto b = rig.trader(QStringLiteral("buyer2"));
    time.attach(*a);
    a->poll();
    b->poll();
    const int demand = Rig::freeLot(*a);
    QVERIFY(demand > 0);

    // Three moves of the price: the own bid, a rival's, the own answer; and one refusal between.
    a->bid(demand);
    time.ms += 1000;
    a->poll();
    b->poll();
    b->bid(demand);
    time.ms += 1000;
    a->poll();
    time.ms += 1000;
    a->bid(demand);
    a->bid(demand); // refused: the own bid leads already
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    time.ms += 1000;
    a->poll();
    const history::PriceHistory *store = a->desk->monitor().history();
    QVERIFY(store);
    const int stored = int(store->allPoints().size());
    QSignalSpy written(&a->desk->monitor(), &desk::DeskMonitor::historyWritten);
    time.ms += 1000;
    a->poll(); // nothing changed
    QCOMPARE(int(store->allPoints().size()), stored);
    QCOMPARE(written.count(), 0);

    const QList<history::LotPoint> points = store->lotPoints(demand);
    QCOMPARE(points.size(), 4); // first seen, then the three moves
    const QList<history::Leader> leaders = {history::Leader::None, history::Leader::Own,
                                            history::Leader::Other, history::Leader::Own};
    for (int i = 0; i < points.size(); ++i) {
        QCOMPARE(points.at(i).leader, leaders.at(i));
        // The first bid on a free lot may be at its start cost; each later one is above.
        if (i > 1)
            QVERIFY(points.at(i).cost > points.at(i - 1).cost);
    }
    const QList<history::OwnAction> actions = store->actions(demand);
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.at(0).accepted, true);
    QCOMPARE(actions.at(1).accepted, true);
    QCOMPARE(actions.at(2).accepted, false);
    QCOMPARE(actions.at(1).cost, points.at(3).cost);

    // The client starts again: the same history comes back and is drawn.
    a.reset();
    auto again = rig.trader(QStringLiteral("buyer1"), QString(), folder);
    time.attach(*again);
    again->poll();
    again->sale()->sgSaleDemands->setCurrentCell(again->rowOf(demand) - 1, 1);
    again->sale()->btnInfoDemand->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(again->sale()->sbPanelInfoDemand));
    const historyui::PricePathChart *chart = again->desk->pictures->chPricePath;
    QCOMPARE(again->desk->monitor().history()->lotPoints(demand).size(), 4);

    // The line steps at each stored change and holds the last cost until now.
    QVector<QPointF> expected;
    for (int i = 0; i < points.size(); ++i) {
        if (i > 0)
            expected << QPointF(points.at(i).atMs, points.at(i - 1).cost);
        expected << QPointF(points.at(i).atMs, points.at(i).cost);
    }
    expected << QPointF(time.ms, points.last().cost);
    const QVector<QPointF> line = chart->pricePath->pointsVector();
    QCOMPARE(line, expected);
    QCOMPARE(chart->ownAccepted->count(), 2);
    QCOMPARE(chart->ownRefused->count(), 1);
    QCOMPARE(chart->ownAccepted->at(1), QPointF(actions.at(1).atMs, actions.at(1).cost));
    QCOMPARE(chart->ownRefused->at(0), QPointF(actions.at(2).atMs, actions.at(2).cost));
    // The start cost the detail tells is the free lot's cost when first seen.
    QCOMPARE(chart->startLine->count(), 2);
    QCOMPARE(chart->startLine->at(0).y(), points.at(0).cost);
    QVERIFY(chart->path().seenFromStart);
    QVERIFY(!chart->lblPathNote->isVisible());
    QVERIFY(chart->hoverText(QPointF(points.at(2).atMs + 500, points.at(2).cost))
                .contains(QStringLiteral("Лидер: другой участник")));

    // The bigger window: saved as PNG of its size and as a PDF that renders.
    again->desk->pictures->btnPricePathWindow->click();
    historyui::PricePathWindow *window = again->desk->pictures->fmPricePath;
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->chPricePathBig->pricePath->pointsVector(), line);
    const QString png = m_dir->filePath(QStringLiteral("path.png"));
    const QString pdf = m_dir->filePath(QStringLiteral("path.pdf"));
    ui::FileChooser::setNextAnswer(png);
    window->findChild<QPushButton *>(QStringLiteral("btnSavePng"))->click();
    ui::FileChooser::setNextAnswer(pdf);
    window->findChild<QPushButton *>(QStringLiteral("btnSavePdf"))->click();
    ui::FileChooser::reset();
    const QImage image(png);
    QCOMPARE(image.size(), window->chPricePathBig->size() * window->chPricePathBig->devicePixelRatioF());
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("20"),
                  QStringLiteral("-singlefile"), pdf, m_dir->filePath(QStringLiteral("page"))});
    QVERIFY(render.waitForFinished(20000));
    QCOMPARE(render.exitCode(), 0);
    QVERIFY(!QImage(m_dir->filePath(QStringLiteral("page.png"))).isNull());
}

void TestTraderDesk::unusableHistoryLeavesTradingAsItIs()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    const QString folder = m_dir->filePath(QStringLiteral("history"));
    // The file this login's history would go to is no database.
    QVERIFY(QDir().mkpath(folder));
    QFile damaged(history::PriceHistory::fileFor(folder, QUrl(rig.host.tradingBasePath()).authority(), 12,
                                                 QStringLiteral("trader0")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();

    auto a = rig.trader(QStringLiteral("buyer1"), QString(), folder);
    QSignalSpy failed(&a->desk->monitor(), &desk::DeskMonitor::historyFailed);
    a->poll();
    QVERIFY(a->desk->lblAlertLine->text().contains(QStringLiteral("История торгов не ведётся: ")));
    const int demand = Rig::freeLot(*a);
    a->bid(demand);
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    a->poll();
    QVERIFY(a->sale()->SaleDemandRows[a->rowOf(demand)].BuySelf);
    QCOMPARE(failed.count(), 1); // said once, not at every poll
    QVERIFY(!a->desk->monitor().history());
    QCOMPARE(damaged.size(), 8192); // the user's file is left as it was
}

void TestTraderDesk::historyFollowsTheRealPoll()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    const QString folder = m_dir->filePath(QStringLiteral("history"));
    auto a = rig.trader(QStringLiteral("buyer1"), QString(), folder);
    auto b = rig.trader(QStringLiteral("buyer2"));
    a->poll();
    b->poll();
    // A lot down the list, not the first: its path must stay the chart's while the list refreshes.
    const int demand = Rig::freeLot(*a, 3);
    QVERIFY(demand > 0);
    QVERIFY(a->desk->monitor().history());
    QCOMPARE(a->desk->monitor().history()->lotPoints(demand).size(), 1);
    a->sale()->sgSaleDemands->setCurrentCell(a->rowOf(demand) - 1, 1);
    a->sale()->btnInfoDemand->click();
    const historyui::PricePathChart *chart = a->desk->pictures->chPricePath;
    QCOMPARE(chart->path().steps.size(), 1);

    // The list poll on its own timer: a rival's bid on the chosen lot reaches the history and the
    // chart with no call of the test.
    QTimer *poll = a->window->timers->ServerInfoTimer;
    TradingTimers::setInterval(poll, 50);
    TradingTimers::enable(poll);
    b->bid(demand);
    QTRY_COMPARE_WITH_TIMEOUT(a->desk->monitor().history()->lotPoints(demand).size(), 2, 10000);
    QCOMPARE(a->desk->monitor().history()->lotPoints(demand).last().leader, history::Leader::Other);
    QTRY_COMPARE_WITH_TIMEOUT(chart->path().steps.size(), 2, 10000);
    QCOMPARE(a->rowOf(demand) - 1, a->sale()->sgSaleDemands->currentRow());
    QCOMPARE(chart->path().steps.last().cost, a->desk->monitor().history()->lotPoints(demand).last().cost);
    QCOMPARE(chart->path().steps.last().leader, history::Leader::Other);
    poll->stop();
}

void TestTraderDesk::planAgainstARivalOnTheRealPoll()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    rig.freezeClock();
    auto a = rig.trader(QStringLiteral("buyer1"), QString(), m_dir->filePath(QStringLiteral("history")));
    auto b = rig.trader(QStringLiteral("buyer2"));
    a->poll();
    b->poll();
    // A planned lot down the list, not the first.
    const int demand = Rig::freeLot(*a, 3);
    QVERIFY(demand > 0);
    const desk::LotState start = a->desk->monitor().seenLots().value(demand);
    QVERIFY(start.cost > 0);
    // Room for two steps of 5 % but not three.
    plan::BuyerPlan myPlan;
    myPlan.lots << plan::PlanLot{start.lot, std::round(start.cost * 112) / 100, plan::Priority::Must,
                                 QStringLiteral("делянка у дороги")};
    myPlan.budget = 1'000'000;
    deskui::PlanDesk *planDesk = a->desk->planDesk;
    planDesk->setPlan(myPlan);
    ui::OwnerDrawnGrid *grid = a->sale()->sgSaleDemands;
    QCOMPARE(grid->columnCount(), deskui::PlanDesk::ColMargin + 1);
    QCOMPARE(grid->cellText(a->rowOf(demand) - 1, deskui::PlanDesk::ColLimit),
             amountText(start.currency, myPlan.lots.first().limit).trimmed());
    QVERIFY(!planDesk->pnPlanDay->isHidden());
    QVERIFY2(planDesk->lblPlanDay->text().contains(
                 QStringLiteral("лотов плана: в торгах 1, выиграно 0, проиграно 0")),
             qPrintable(planDesk->lblPlanDay->text()));
    grid->setCurrentCell(a->rowOf(demand) - 1, 1);

    // The rival raises the lot three steps past the start while the list poll runs on its own timer.
    QTimer *poll = a->window->timers->ServerInfoTimer;
    TradingTimers::setInterval(poll, 50);
    TradingTimers::enable(poll);
    const QColor normal = grid->rowColours(a->rowOf(demand) - 1, false).text;
    b->poll();
    b->bid(demand, 3);
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    const int row = a->rowOf(demand) - 1;
    QTRY_VERIFY_WITH_TIMEOUT(
        grid->cellText(a->rowOf(demand) - 1, deskui::PlanDesk::ColMargin).startsWith('-'), 10000);
    poll->stop();
    QCOMPARE(grid->currentRow(), a->rowOf(demand) - 1);
    QVERIFY(grid->rowColours(a->rowOf(demand) - 1, false).text != normal);
    QCOMPARE(a->rec.count(AlertKind::PlanLimitNear), 1);
    a->poll();
    QCOMPARE(a->rec.count(AlertKind::PlanLimitNear), 1); // once, not at every poll

    // Only my plan: the other lots are hidden.
    planDesk->cbOnlyPlan->setChecked(true);
    for (int r = 0; r < grid->rowCount(); ++r)
        QCOMPARE(grid->isRowHidden(r), r != row);
    planDesk->cbOnlyPlan->setChecked(false);

    // A bid above the limit is asked about, naming the limit; "no" sends nothing.
    int sent = 0;
    auto bidsOfBuyer1 = [&] {
        int n = 0;
        rig.host.run([&](ExchangeServer &s) {
            const int trader = s.market().accounts.byLogin(QStringLiteral("buyer1"))->id;
            for (const BuyDemand &d : s.market().lots.find(demand)->bids)
                n += d.traderId == trader ? 1 : 0;
        });
        return n;
    };
    sent = bidsOfBuyer1();
    ui::MessageBox::reset();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::setNextAnswer(ui::Button::No);
    a->bid(demand);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QVERIFY2(ui::MessageBox::lastBox().text.contains(
                 QStringLiteral("выше вашего предела ") +
                 plan::amountWords(myPlan.lots.first().limit, 2, start.currency)),
             qPrintable(ui::MessageBox::lastBox().text));
    QVERIFY(!a->window->buyDemand->lblBuyPlanLimit->isHidden());
    QCOMPARE(bidsOfBuyer1(), sent);
    // A poll that moves the panel's price while the question waits: nothing goes out.
    BuyDemandPanel *panel = a->window->buyDemand;
    const auto planQuestion = panel->beforeSend;
    panel->beforeSend = [&](int id, double cost) {
        const bool yes = planQuestion(id, cost);
        panel->seBuyCost->stepBy(1);
        return yes;
    };
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    a->bid(demand);
    QCOMPARE(bidsOfBuyer1(), sent);
    QCOMPARE(a->window->lblCurrentState->text(),
             QStringLiteral("Заявка не отправлена: лот или цена изменились, пока шёл вопрос"));
    panel->beforeSend = planQuestion;
    // "Yes" sends it.
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    a->bid(demand);
    QCOMPARE(bidsOfBuyer1(), sent + 1);

    // Another program locks the history file: the store stops, the plan stays in force.
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        const QStringList files =
            QDir(m_dir->filePath(QStringLiteral("history"))).entryList({QStringLiteral("*.sqlite")});
        QCOMPARE(files.size(), 1);
        other.setDatabaseName(QDir(m_dir->filePath(QStringLiteral("history"))).filePath(files.first()));
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        b->poll();
        b->bid(demand);
        a->poll();
        QVERIFY(!a->desk->monitor().history());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QCOMPARE(planDesk->plan().lots.size(), 1);
    QCOMPARE(grid->columnCount(), deskui::PlanDesk::ColMargin + 1);
    QVERIFY(!grid->cellText(a->rowOf(demand) - 1, deskui::PlanDesk::ColLimit).isEmpty());
}

void TestTraderDesk::aLotPastItsLimitIsDrawnDimmed()
{
    Rig rig;
    QVERIFY2(rig.host.started(), qPrintable(rig.host.error()));
    rig.freezeClock();
    auto a = rig.trader(QStringLiteral("buyer1"), QString(), m_dir->filePath(QStringLiteral("history")));
    a->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(a->window.get()));
    a->poll();
    const int demand = Rig::freeLot(*a, 2);
    QVERIFY(demand > 0);
    const desk::LotState start = a->desk->monitor().seenLots().value(demand);
    plan::BuyerPlan myPlan;
    myPlan.lots << plan::PlanLot{start.lot, start.cost * 2, plan::Priority::Want, QString()};
    a->desk->planDesk->setPlan(myPlan);
    ui::OwnerDrawnGrid *grid = a->sale()->sgSaleDemands;
    const int row = a->rowOf(demand) - 1;
    QVERIFY(row != grid->currentRow());
    const QColor normal = grid->rowColours(row, false).text;
    const QRect rowRect(0, grid->rowViewportPosition(row), grid->viewport()->width(), grid->rowHeight(row));
    testsupport::PaintSpy spy(grid->viewport());
    spy.take();

    // A limit under the cost: the whole row is drawn again, dimmed.
    myPlan.lots[0].limit = start.cost / 2;
    a->desk->planDesk->setPlan(myPlan);
    QVERIFY(grid->rowColours(row, false).text != normal);
    QVERIFY(testsupport::covers(spy.take(), rowRect));
    // A poll that brings the page unchanged draws nothing of the list again.
    rig.host.run([](ExchangeServer &s) { ++s.market().lots.revision; });
    a->poll();
    QVERIFY(spy.take().isEmpty());
    myPlan.lots[0].limit = start.cost * 2;
    a->desk->planDesk->setPlan(myPlan);
    QCOMPARE(grid->rowColours(row, false).text, normal);
    QVERIFY(testsupport::covers(spy.take(), rowRect));
}

QTEST_MAIN(TestTraderDesk)
#include "tst_traderdesk.moc"
