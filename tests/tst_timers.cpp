// The main window's timers: clocks, polls and their stopping, with ticks called directly and with
// Qt running the real timers.
#include "CallDisplays.h"
#include "FakeSoapServer.h"
#include "MessageBox.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"

#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <stdexcept>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

namespace {

// Records what the timers ask of the window and answers as the test says.
struct FakeHost : TimerHost
{
    // Each host call is appended in order, and tests compare the whole list, so a missing, extra
    // or reordered call fails.
    QStringList calls;
    int page = 0;
    bool stateChanged = false;
    // Returned as the server's session stage; tests set 15 to have a waiting session come back
    // activated.
    int stage = 14;
    // Returned for any period type; the list poll is expected to run every frequency seconds, so
    // 15 gives 15000 ms.
    int frequency = 15;
    bool refreshThrows = false;
    // Set, a state read does to the timers what the window's read does.
    TradingTimers *timers = nullptr;
    // Passed to followPeriodType on each state read, once timers is set.
    int periodType = 2;

    void GetPeriods() override { calls << QStringLiteral("GetPeriods"); }
    // When timers is set, each read restarts the timers as the window's own read would; the
    // real-timer test relies on this to restart them every 50 ms.
    bool GetCurPeriodState() override
    {
        calls << QStringLiteral("GetCurPeriodState");
        if (timers) {
            timers->followPeriodType(periodType);
            timers->StartTimers();
        }
        return stateChanged;
    }
    // The out parameters are left untouched; only the stage number matters to the timers here.
    int GetSessionStage(int &, QString &) override
    {
        calls << QStringLiteral("GetSessionStage");
        return stage;
    }
    void ApplySessionStage(int s) override { calls << QStringLiteral("ApplySessionStage %1").arg(s); }
    void SetViewByRolePeriod(int role, int period, bool changeTab) override
    {
        calls << QStringLiteral("SetViewByRolePeriod %1 %2 %3").arg(role).arg(period).arg(changeTab);
    }
    int requestFrequency(int) const override { return frequency; }
    int activePage() const override { return page; }
    // The call is logged before the throw, so a failing refresh still shows up in calls.
    void refreshPage(int p) override
    {
        calls << QStringLiteral("refresh %1").arg(p);
        if (refreshThrows)
            throw std::runtime_error("Список не прочитан");
    }
    void clearPage(int p) override { calls << QStringLiteral("clear %1").arg(p); }
    void updateTimeDemand(bool saleTabActive) override
    {
        calls << QStringLiteral("updateTimeDemand %1").arg(saleTabActive);
    }
    void enableBidButtons() override { calls << QStringLiteral("enableBidButtons"); }
};

// Collects the object names of the active QTimer children, sorted so the comparison does not
// depend on the order the timers were created in.
QStringList activeTimers(const TradingTimers &timers)
{
    QStringList names;
    for (QTimer *t : timers.findChildren<QTimer *>())
        if (t->isActive())
            names << t->objectName();
    names.sort();
    return names;
}

} // namespace

// Most tests call the tick slots directly against a fake clock and a fake SOAP server; the
// real-timer tests let Qt's event loop fire them.
class TestTimers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void designIntervalsAndStates();
    void startAndStop_data();
    void startAndStop();

    void exchangeClockFollowsTheServer();
    void serverTimeZoneIsNotApplied();
    void failedSynchronisationKeepsTheClock();
    void periodCountdown_data();
    void periodCountdown();

    void listPollReadsTheActiveTab_data();
    void listPollReadsTheActiveTab();
    void listPollFollowsThePeriodFrequency_data();
    void listPollFollowsThePeriodFrequency();
    void listPollShowsAnErrorAndGoesOn();

    void periodStatePollNoticesActivation_data();
    void periodStatePollNoticesActivation();
    void lotClocksOnlyOnTheSaleTab();
    void bidButtonsComeBackAfterOneTick();
    void scheduledDealsIgnoreRefusals();

    void realTimersKeepTheirPaceWhileTheStateIsRead_data();
    void realTimersKeepTheirPaceWhileTheStateIsRead();
    void periodClockRunsOnTheRealTimer();

    void registrationLostStopsPollsForGood_data();
    void registrationLostStopsPollsForGood();
    void lostRegistrationInTheClockCallStopsPolls();

private:
    // The singleton survives between tests, so init resets it and fills in the session values that
    // requests and views read.
    TradingState &m_state = TradingState::instance();
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TradingServer> m_trading;
    std::unique_ptr<QLabel> m_status, m_exchangeTime, m_remaind, m_periodState;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<TradingTimers> m_timers;
    // Returned by the clock passed to setNow; tests move it to make time pass without waiting.
    QDateTime m_now;
};

// Builds every object again for each test: the fake server first, so its URL can become the
// trading base path, then the labels and the host the timers are built on.
void TestTimers::init()
{
    // In test mode boxes are recorded in shownBoxes, so tests can count them without a dialog
    // blocking.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    TradingState::resetForTests();
    m_state.SessionKey = QStringLiteral("KEY-5");
    m_state.SectionId = 2;
    m_state.SessionId = 12;
    m_state.Role = 5;
    m_server = std::make_unique<FakeSoapServer>();
    m_trading = std::make_unique<TradingServer>(m_state);
    m_trading->setBasePath(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    // The status label starts with text, so a test can tell whether a tick cleared it, overwrote
    // it or left it alone.
    m_status = std::make_unique<QLabel>(QStringLiteral("прежний текст"));
    m_trading->setDisplay(statusLabelDisplay(m_status.get()));
    m_exchangeTime = std::make_unique<QLabel>(QStringLiteral("00:00:00"));
    m_remaind = std::make_unique<QLabel>(QStringLiteral("00:00:00"));
    m_periodState = std::make_unique<QLabel>();
    m_host = std::make_unique<FakeHost>();
    m_timers = std::make_unique<TradingTimers>(
        m_state, *m_trading, *m_host,
        TradingTimers::Labels{m_exchangeTime.get(), m_remaind.get(), m_periodState.get()});
    // Lets the trading server stop the timers itself, which is how a lost registration inside a
    // server call halts the polls.
    m_trading->setStopTimers([this](bool all) { m_timers->StopTimers(all); });
    // 11:59:50 local against a server time of 12:00:05 gives the 15 s offset the clock tests
    // expect.
    m_now = QDateTime(QDate(2026, 3, 2), QTime(11, 59, 50));
    m_timers->setNow([this] { return m_now; });
}

// The timers go first because they hold references to the trading server and the host; the labels
// and host are freed when the next init replaces them.
void TestTimers::cleanup()
{
    m_timers.reset();
    m_trading.reset();
    m_server.reset();
    ui::MessageBox::reset();
}

// Looks each timer up by object name, so renaming a timer breaks this test and every test that
// uses activeTimers.
void TestTimers::designIntervalsAndStates()
{
    struct Design
    {
        const char *name;
        int interval;
        bool enabled;
    };
    // Right after construction the bid-button, period-state and deal timers are expected to be
    // idle and the others running.
    const Design design[] = {{"CurTimer", 1000, true},
                             {"ServerInfoTimer", 1000, true},
                             {"SynchroTimer", 1000, true},
                             {"TimerBtnBuyEnable", 1000, false},
                             {"UpdateTimeDemandTimer", 1000, true},
                             {"TimerGetPeriodState", 7000, false},
                             {"tmCreateDeals", 3000, false}};
    for (const Design &d : design) {
        auto *timer = m_timers->findChild<QTimer *>(QLatin1String(d.name));
        QVERIFY2(timer, d.name);
        QCOMPARE(timer->interval(), d.interval);
        QCOMPARE(timer->isActive(), d.enabled);
    }
}

// Only the broker row with period type 2 or 4 in state 3 turns on the scheduled-deal timer; a
// paused period, type 3 or another role leaves it off.
void TestTimers::startAndStop_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("periodType");
    QTest::addColumn<int>("periodState");
    QTest::addColumn<bool>("createDeals");

    QTest::newRow("broker, active buying period 2") << 4 << 2 << 3 << true;
    QTest::newRow("broker, active buying period 4") << 4 << 4 << 3 << true;
    QTest::newRow("broker, paused period 2") << 4 << 2 << 2 << false;
    QTest::newRow("broker, active period 3") << 4 << 3 << 3 << false;
    QTest::newRow("staff role 3") << 3 << 2 << 3 << false;
    QTest::newRow("buyer") << 5 << 2 << 3 << false;
}

void TestTimers::startAndStop()
{
    QFETCH(int, role);
    QFETCH(int, periodType);
    QFETCH(int, periodState);
    QFETCH(bool, createDeals);
    m_state.Role = role;
    m_state.CurPeriodType = periodType;
    m_state.PeriodState = periodState;
    // Starts from a full stop, so the active list shows only what StartTimers itself turns on.
    m_timers->StopTimers(true);

    m_timers->StartTimers();
    QStringList running = {"CurTimer", "ServerInfoTimer", "SynchroTimer", "TimerGetPeriodState",
                           "UpdateTimeDemandTimer"};
    if (createDeals)
        running << "tmCreateDeals";
    running.sort();
    QCOMPARE(activeTimers(*m_timers), running);

    // The local clocks and the bid-button timer are never stopped here.
    m_timers->TimerBtnBuyEnable->start();
    // A partial stop halts the list poll, the clock synchronisation and the deals but leaves the
    // period-state poll running.
    m_timers->StopTimers(false);
    QCOMPARE(activeTimers(*m_timers),
             QStringList({"CurTimer", "TimerBtnBuyEnable", "TimerGetPeriodState", "UpdateTimeDemandTimer"}));
    // The full stop halts the period-state poll as well.
    m_timers->StopTimers(true);
    QCOMPARE(activeTimers(*m_timers),
             QStringList({"CurTimer", "TimerBtnBuyEnable", "UpdateTimeDemandTimer"}));
}

// Worked case: server 12:00:05 minus local 11:59:50 gives an offset of 15000 ms; one second later
// the label reads 12:00:06, and 08:59:00 plus 15 s reads 08:59:15.
void TestTimers::exchangeClockFollowsTheServer()
{
    m_timers->CurTimerTimer();
    QCOMPARE(m_exchangeTime->text(), QStringLiteral("00:00:00")); // untouched before synchronisation

    m_server->enqueue(QStringLiteral("GetTime"),
                      FakeReply::serverTime(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 5))));
    m_timers->SynchroTimerTimer();
    QVERIFY(m_timers->ClockSynchronised);
    QCOMPARE(m_timers->ClockOffset, qint64(15000));
    // After the first synchronisation the interval is expected to go from 1000 ms to 300000 ms.
    QCOMPARE(m_timers->SynchroTimer->interval(), 300000);
    QCOMPARE(m_server->lastRequest().operation, QStringLiteral("GetTime"));

    m_now = m_now.addSecs(1);
    m_timers->CurTimerTimer();
    QCOMPARE(m_exchangeTime->text(), QStringLiteral("12:00:06"));

    // A morning hour gets its leading zero.
    m_now = QDateTime(QDate(2026, 3, 3), QTime(8, 59, 0));
    m_timers->CurTimerTimer();
    QCOMPARE(m_exchangeTime->text(), QStringLiteral("08:59:15"));
}

void TestTimers::serverTimeZoneIsNotApplied()
{
    // The reply carries a +3 h offset; the test expects the server's wall-clock time to be kept as
    // is, without conversion to UTC or to local time.
    const QDateTime moscow(QDate(2026, 3, 2), QTime(12, 0, 5), Qt::OffsetFromUTC, 3 * 3600);
    m_server->enqueue(QStringLiteral("GetTime"), FakeReply::serverTime(moscow));
    m_timers->SynchroTimerTimer();
    QCOMPARE(m_timers->ExchangeTime.time(), QTime(12, 0, 5));
    m_timers->CurTimerTimer();
    QCOMPARE(m_exchangeTime->text(), QStringLiteral("12:00:05"));
}

// A fault leaves the clock unsynchronised, puts the fault text in the status label and shows
// exactly one box; the timer keeps running at the 300000 ms interval.
void TestTimers::failedSynchronisationKeepsTheClock()
{
    m_server->enqueue(QStringLiteral("GetTime"), FakeReply::fault(QStringLiteral("Сервер недоступен")));
    m_timers->SynchroTimerTimer();
    QVERIFY(!m_timers->ClockSynchronised);
    QCOMPARE(m_status->text(), QStringLiteral("Сервер недоступен"));
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    m_timers->CurTimerTimer();
    QCOMPARE(m_exchangeTime->text(), QStringLiteral("00:00:00"));
    QCOMPARE(m_timers->SynchroTimer->interval(), 300000);
    QVERIFY(m_timers->SynchroTimer->isActive()); // the next tick tries again
}

// Only period state 3 counts down; reaching zero in state 3 switches the state text to ЗАВЕРШЕН
// whatever its case, while other states leave both labels as they are.
void TestTimers::periodCountdown_data()
{
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<int>("periodState");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("expectedRemaining");
    QTest::addColumn<QString>("expectedStateText");

    QTest::newRow("last second ends the period") << "00:00:01" << 3 << "АКТИВЕН"
                                                 << "00:00:00"
                                                 << "ЗАВЕРШЕН";
    QTest::newRow("pause stands still") << "00:00:01" << 2 << "ПАУЗА"
                                        << "00:00:01"
                                        << "ПАУЗА";
    QTest::newRow("pause at zero stays active text") << "00:00:00" << 2 << "АКТИВЕН"
                                                     << "00:00:00"
                                                     << "АКТИВЕН";
    QTest::newRow("counts down") << "00:10:00" << 3 << "АКТИВЕН"
                                 << "00:09:59"
                                 << "АКТИВЕН";
    QTest::newRow("hours roll over") << "01:00:00" << 3 << "АКТИВЕН"
                                     << "00:59:59"
                                     << "АКТИВЕН";
    // "0:04:59" is parsed and the result comes back padded as "00:04:58".
    QTest::newRow("one-digit hour") << "0:04:59" << 3 << "АКТИВЕН"
                                    << "00:04:58"
                                    << "АКТИВЕН";
    QTest::newRow("stays at zero, lower case state") << "00:00:00" << 3 << "активен"
                                                     << "00:00:00"
                                                     << "ЗАВЕРШЕН";
    QTest::newRow("stopped period at zero") << "00:00:00" << 1 << "ОСТАНОВЛЕН"
                                            << "00:00:00"
                                            << "ОСТАНОВЛЕН";
    // Text that cannot be parsed is read as zero, so in state 3 the period ends at once.
    QTest::newRow("unreadable counts as zero") << "--:--" << 3 << "АКТИВЕН"
                                               << "00:00:00"
                                               << "ЗАВЕРШЕН";
}

void TestTimers::periodCountdown()
{
    QFETCH(QString, remaining);
    QFETCH(int, periodState);
    QFETCH(QString, stateText);
    m_state.PeriodState = periodState;
    m_remaind->setText(remaining);
    m_periodState->setText(stateText);

    m_timers->CurTimerTimer();
    QTEST(m_remaind->text(), "expectedRemaining");
    QTEST(m_periodState->text(), "expectedStateText");
    // The countdown only changes the labels: the period state and the server must stay untouched.
    QCOMPARE(m_state.PeriodState, periodState); // display only
    QCOMPARE(m_server->requestCount(), 0);
}

// Load stage 4 reads the state and then refreshes the page, stage 3 only clears it, stage 2 first
// reads the periods and stage 0 clears alone; a changed state sets the view (role 5 from init,
// period type 2, tab change on) before the refresh.
void TestTimers::listPollReadsTheActiveTab_data()
{
    QTest::addColumn<int>("loadStage");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("stateChanged");
    QTest::addColumn<QStringList>("calls");

    for (int page = 0; page <= 5; ++page)
        QTest::addRow("loaded, page %d", page)
            << 4 << page << false << QStringList{"GetCurPeriodState", QStringLiteral("refresh %1").arg(page)};
    QTest::newRow("state change sets up the view")
        << 4 << 2 << true << QStringList{"GetCurPeriodState", "SetViewByRolePeriod 5 2 1", "refresh 2"};
    QTest::newRow("periods read: lists emptied")
        << 3 << 1 << false << QStringList{"GetCurPeriodState", "clear 1"};
    QTest::newRow("session chosen: periods read") << 2 << 3 << false << QStringList{"GetPeriods", "clear 3"};
    QTest::newRow("nothing loaded") << 0 << 0 << false << QStringList{"clear 0"};
}

void TestTimers::listPollReadsTheActiveTab()
{
    QFETCH(int, loadStage);
    QFETCH(int, page);
    QFETCH(bool, stateChanged);
    m_state.LoadStage = loadStage;
    m_state.CurPeriodType = 2;
    m_host->page = page;
    m_host->stateChanged = stateChanged;
    // The poll is stopped first, so the final check shows that the list tick starts it again.
    m_timers->TimerGetPeriodState->stop();

    m_timers->ServerInfoTimerTimer();
    QTEST(m_host->calls, "calls");
    QVERIFY(m_timers->TimerGetPeriodState->isActive());
    // The tick is expected to empty the status label set in init.
    QCOMPARE(m_status->text(), QString());
}

// Worked cases: from the start-up 1000 ms or the tab-switch 150 ms, frequency 5 gives 5000 ms and
// 20 gives 20000 ms; an interval already set stays; period type -1 keeps or restores 1000 ms;
// frequency 0 falls back to 15000 ms.
void TestTimers::listPollFollowsThePeriodFrequency_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("periodType");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("expected");

    QTest::newRow("first tick, period 2 every 5 s") << 1000 << 2 << 5 << 5000;
    QTest::newRow("after a tab switch") << 150 << 4 << 20 << 20000;
    QTest::newRow("already set") << 15000 << 2 << 5 << 15000;
    QTest::newRow("no period yet keeps the start-up pace") << 1000 << -1 << 5 << 1000;
    QTest::newRow("tab switch without a period") << 150 << -1 << 5 << 1000;
    QTest::newRow("zero frequency would spin") << 1000 << 3 << 0 << 15000;
}

void TestTimers::listPollFollowsThePeriodFrequency()
{
    QFETCH(int, interval);
    QFETCH(int, periodType);
    QFETCH(int, frequency);
    m_state.CurPeriodType = periodType;
    m_host->frequency = frequency;
    m_timers->ServerInfoTimer->setInterval(interval);
    m_timers->ServerInfoTimerTimer();
    QTEST(m_timers->ServerInfoTimer->interval(), "expected");
}

// The exception text from the refresh goes to the status label, and the poll must still be running
// afterwards.
void TestTimers::listPollShowsAnErrorAndGoesOn()
{
    m_state.LoadStage = 4;
    m_host->refreshThrows = true;
    m_timers->ServerInfoTimerTimer();
    QCOMPARE(m_status->text(), QStringLiteral("Список не прочитан"));
    QVERIFY(m_timers->ServerInfoTimer->isActive());
}

// Stages 14 and 30 ask the server for the stage first; on 15 the stage is applied and stored, and
// roles 4 and 3 get a box. Stages 15 and 25 go straight to the state read.
void TestTimers::periodStatePollNoticesActivation_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("stageBefore");
    QTest::addColumn<int>("serverStage");
    QTest::addColumn<int>("stageAfter");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("box");

    const QStringList activated = {"GetSessionStage", "ApplySessionStage 15", "GetCurPeriodState"};
    QTest::newRow("broker sees the activation") << 4 << 14 << 15 << 15 << activated << true;
    QTest::newRow("staff role 3 too") << 3 << 30 << 15 << 15 << activated << true;
    QTest::newRow("trader without a box") << 5 << 14 << 15 << 15 << activated << false;
    QTest::newRow("still waiting") << 4 << 14 << 14 << 14
                                   << QStringList{"GetSessionStage", "GetCurPeriodState"} << false;
    QTest::newRow("active session reads the state only")
        << 4 << 15 << 15 << 15 << QStringList{"GetCurPeriodState"} << false;
    QTest::newRow("closed session reads the state only")
        << 5 << 25 << 15 << 25 << QStringList{"GetCurPeriodState"} << false;
}

void TestTimers::periodStatePollNoticesActivation()
{
    QFETCH(int, role);
    QFETCH(int, stageBefore);
    QFETCH(int, serverStage);
    QFETCH(bool, box);
    m_state.Role = role;
    m_state.SessionStage = stageBefore;
    m_state.LoadStage = 4;
    m_host->stage = serverStage;

    m_timers->TimerGetPeriodStateTimer();
    QTEST(m_state.SessionStage, "stageAfter");
    QTEST(m_host->calls, "calls");
    QCOMPARE(ui::MessageBox::shownBoxes().size(), box ? 1 : 0);
    if (box) {
        QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Сессия активирована"));
        QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));
    }
}

// Page 0 passes true and page 2 passes false to updateTimeDemand.
void TestTimers::lotClocksOnlyOnTheSaleTab()
{
    m_host->page = 0;
    m_timers->UpdateTimeDemandTimerTimer();
    m_host->page = 2;
    m_timers->UpdateTimeDemandTimerTimer();
    QCOMPARE(m_host->calls, QStringList({"updateTimeDemand 1", "updateTimeDemand 0"}));
}

// The bid-button timer acts once: its tick stops it and re-enables the buttons.
void TestTimers::bidButtonsComeBackAfterOneTick()
{
    m_timers->TimerBtnBuyEnable->start();
    m_timers->TimerBtnBuyEnableTimer();
    QVERIFY(!m_timers->TimerBtnBuyEnable->isActive());
    QCOMPARE(m_host->calls, QStringList{"enableBidButtons"});
}

// The refusal carries a false result, an error text and code 6; the test expects it to leave the
// status label and boxes alone.
void TestTimers::scheduledDealsIgnoreRefusals()
{
    m_server->enqueue(QStringLiteral("Create_Deals_For_Sched"),
                      FakeReply::result(false, {}, QStringLiteral("Нет лотов"), 6));
    m_timers->tmCreateDealsTimer();
    const auto request = m_server->lastRequest();
    QCOMPARE(request.operation, QStringLiteral("Create_Deals_For_Sched"));
    // Section and session ids are joined by \x7F and the body ends with '#'; the session key is
    // sent as the account.
    QCOMPARE(request.request, QStringLiteral("ID_SECTION=2\x7FID_SESSION=12#"));
    QCOMPARE(request.account, QStringLiteral("KEY-5"));
    QCOMPARE(m_status->text(), QStringLiteral("прежний текст"));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestTimers::realTimersKeepTheirPaceWhileTheStateIsRead_data()
{
    QTest::addColumn<QString>("timer");
    // The bid-button and deal timers get 300 ms, so they fire several times within the 5 s wait.
    QTest::addColumn<int>("interval"); // shortened interval; 0 keeps the one it has
    QTest::addColumn<QString>("seen"); // an operation the server sees or a call on the window
    QTest::addColumn<int>("times");

    // The list poll gets its 1 s from the period frequency; the clock synchronisation's first
    // tick comes 1 s after start. Both are longer than the state poll below.
    QTest::newRow("list poll") << "ServerInfoTimer" << 0 << "refresh 0" << 2;
    QTest::newRow("clock synchronisation") << "SynchroTimer" << 0 << "GetTime" << 1;
    QTest::newRow("scheduled deals") << "tmCreateDeals" << 300 << "Create_Deals_For_Sched" << 2;
    QTest::newRow("lot clocks") << "UpdateTimeDemandTimer" << 300 << "updateTimeDemand 1" << 2;
    QTest::newRow("bid buttons") << "TimerBtnBuyEnable" << 300 << "enableBidButtons" << 1;
}

// Each state read restarts the timers every 50 ms; if a restart reset a running timer's countdown,
// a 1 s or 300 ms timer would never fire, so seeing it fire shows the pace is kept.
void TestTimers::realTimersKeepTheirPaceWhileTheStateIsRead()
{
    QFETCH(QString, timer);
    QFETCH(int, interval);
    QFETCH(QString, seen);
    QFETCH(int, times);
    // A broker in an active buying period: every timer family has work.
    m_state.Role = 4;
    m_state.SessionStage = 15;
    m_state.CurPeriodType = 2;
    m_state.PeriodState = 3;
    m_state.LoadStage = 4;
    m_host->frequency = 1;
    // With timers set, each state read calls followPeriodType and StartTimers on the live object.
    m_host->timers = m_timers.get();
    // Standing replies answer every request, however many ticks fire.
    m_server->setStanding(QStringLiteral("GetTime"), FakeReply::serverTime(QDateTime::currentDateTime()));
    m_server->setStanding(QStringLiteral("Create_Deals_For_Sched"), FakeReply::result(true));

    auto *observed = m_timers->findChild<QTimer *>(timer);
    QVERIFY(observed);
    if (interval > 0)
        observed->setInterval(interval);
    // The state is read far more often than the observed timer fires, as on the exchange, where
    // the 7 s state poll runs beside a 15 s list poll.
    m_timers->TimerGetPeriodState->setInterval(50);
    m_timers->StartTimers();
    // StartTimers does not start the bid-button timer, so the test starts it by hand.
    if (timer == QLatin1String("TimerBtnBuyEnable"))
        observed->start();

    // Some expected items are window calls and others are server operations, so both logs are
    // counted.
    const auto count = [&] {
        int n = int(m_host->calls.count(seen));
        for (const auto &request : m_server->requests())
            n += request.operation == seen ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(count() >= times, 5000);
    // More than two state reads shows the restarts really happened while the observed timer was
    // waiting.
    QVERIFY(m_host->calls.count(QStringLiteral("GetCurPeriodState")) > 2);
}

void TestTimers::periodClockRunsOnTheRealTimer()
{
    // The fake clock is cleared, since this test runs the real CurTimer, which is already active
    // from construction.
    m_timers->setNow({});
    m_state.PeriodState = 3;
    m_periodState->setText(QStringLiteral("АКТИВЕН"));
    m_remaind->setText(QStringLiteral("00:00:02"));
    m_timers->CurTimer->setInterval(100);
    // At 100 ms per tick, two ticks bring 00:00:02 to 00:00:00 and end the period.
    QTRY_COMPARE_WITH_TIMEOUT(m_remaind->text(), QStringLiteral("00:00:00"), 3000);
    QCOMPARE(m_periodState->text(), QStringLiteral("ЗАВЕРШЕН"));
}

void TestTimers::registrationLostStopsPollsForGood_data()
{
    QTest::addColumn<QString>("tick");
    QTest::newRow("list poll") << "ServerInfoTimer";
    QTest::newRow("clock synchronisation") << "SynchroTimer";
    QTest::newRow("period state poll") << "TimerGetPeriodState";
}

// With the registration lost, a tick of any poll stops every timer except the two local clocks and
// neither calls the host nor contacts the server; the second round shows that a restart does not
// undo this.
void TestTimers::registrationLostStopsPollsForGood()
{
    QFETCH(QString, tick);
    m_state.RegistrationLost = true;
    m_state.LoadStage = 4;
    m_state.SessionStage = 14;
    const QStringList clocksOnly = {"CurTimer", "UpdateTimeDemandTimer"};
    for (int round = 0; round < 2; ++round) {
        // A later state read restarts the polls; the next tick stops them again.
        m_timers->StartTimers();
        if (tick == QLatin1String("ServerInfoTimer"))
            m_timers->ServerInfoTimerTimer();
        else if (tick == QLatin1String("SynchroTimer"))
            m_timers->SynchroTimerTimer();
        else
            m_timers->TimerGetPeriodStateTimer();
        QCOMPARE(activeTimers(*m_timers), clocksOnly);
    }
    QVERIFY(m_host->calls.isEmpty());
    QCOMPARE(m_server->requestCount(), 0);
}

// The fault text in the clock reply is expected to set RegistrationLost and stop the polls through
// the stop callback wired in init.
void TestTimers::lostRegistrationInTheClockCallStopsPolls()
{
    m_timers->StartTimers();
    m_server->enqueue(QStringLiteral("GetTime"),
                      FakeReply::fault(QStringLiteral("Вы не зарегистрированы в системе")));
    m_timers->SynchroTimerTimer();
    QVERIFY(m_state.RegistrationLost);
    QCOMPARE(activeTimers(*m_timers), QStringList({"CurTimer", "UpdateTimeDemandTimer"}));
    // Starting the list poll again by hand still ends with it stopped on its first tick, and the
    // only request is the GetTime call above.
    m_timers->ServerInfoTimer->start();
    m_timers->ServerInfoTimerTimer();
    QVERIFY(!m_timers->ServerInfoTimer->isActive());
    QCOMPARE(m_server->requestCount(), 1);
}

QTEST_MAIN(TestTimers)
#include "tst_timers.moc"
