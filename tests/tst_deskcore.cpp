/*
 * Qt Test cases for the desk core. They cover the readers that turn key=value answer rows into
 * lot, period and deal states, and the alert rules that follow those states over a millisecond
 * clock passed in by each case. They also cover the monitor and connection health fed with call
 * traces, per-user settings, the daily activity log and the CSV/XLSX exporters. Most cases build
 * inputs with the helpers in the anonymous namespace, hand them to one component and count the
 * alerts it returns or sends to a Recorder. Every DeskMonitor here has its tick timer stopped, so
 * only the times a case passes in move the clocks. The last case runs the soffice program and
 * reads back what it makes of our CSV files.
 */
#include "Activity.h"
#include "AlertCenter.h"
#include "AlertRules.h"
#include "ConnectionHealth.h"
#include "DeskMonitor.h"
#include "PollReaders.h"
#include "RequestTexts.h"
#include "TableExport.h"
#include "TableReaders.h"
#include "UserSettings.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

using desk::Alert;
using desk::AlertKind;
using desk::CallTrace;
using desk::LotState;

using testsupport::row;

namespace {

// Builds a sale-page lot whose lot text is the id modulo 100, so demand 501 shows as lot "1",
// which is what the expected alert texts name. The clock defaults to 300 s, well above the warning
// threshold.
LotState lot(qint32 id, bool ownLeading, int clock = 300)
{
    LotState l;
    l.demandId = id;
    l.lot = QString::number(id % 100);
    l.ownLeading = ownLeading;
    l.clockSeconds = clock;
    return l;
}

// Counts only alerts of one kind, so a case can ignore whatever else the same call raised.
int countOf(const QList<Alert> &alerts, AlertKind kind)
{
    return int(
        std::count_if(alerts.begin(), alerts.end(), [kind](const Alert &a) { return a.kind == kind; }));
}

// A call that got an answer; ok false with a code stands for a refusal. The fixed finish time and
// the 40 ms default give cases a known last round trip, which givenUpCallsTellNothingOfTheLink
// expects to survive.
CallTrace answered(const QString &operation, bool ok, qint32 code = 0, const QString &message = {},
                   qint64 ms = 40)
{
    CallTrace c;
    c.operation = operation;
    c.answered = true;
    c.ok = ok;
    c.errCode = code;
    c.errMsg = message;
    c.roundTripMs = ms;
    c.finishedAt = QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30));
    return c;
}

// A call that never reached the other side: connectionFailure is set, answered is left false, and
// the failure text is what the lost-connection alert is expected to carry.
CallTrace lostCall(const QString &operation)
{
    CallTrace c;
    c.operation = operation;
    c.connectionFailure = true;
    c.failure = QStringLiteral("Connection refused");
    c.roundTripMs = 3;
    return c;
}

// Serves as both sinks and keeps, in arrival order, every alert shown and every sound kind played,
// so a case can count what reached the user.
struct Recorder : desk::NotificationSink, desk::SoundSink
{
    QList<Alert> alerts;
    QList<AlertKind> sounds;
    void notify(const Alert &alert) override { alerts << alert; }
    void play(AlertKind kind) override { sounds << kind; }
};

} // namespace

// QtTest runs the private slots in declared order; each name ending in _data supplies the rows for
// the slot of the same name without it.
class TestDeskCore : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void pollReadersTakeWhatTheListsShow();
    void clockText_data();
    void clockText();
    void outbidOnceWhenTheLeadIsLost();
    void clockAlert_data();
    void clockAlert();
    void clockAlertRearmsAfterARestartAndStopsWithThePeriod();
    void messagesAndDealsOncePerNewOne();
    void healthFollowsEveryCall_data();
    void healthFollowsEveryCall();
    void monitorTellsLostAndBackOnce();
    void connectionAlertsDoNotFlap_data();
    void connectionAlertsDoNotFlap();
    void ownDealToldWhenTheLedLotRunsOut();
    void lotClocksOfAFasterExchange();
    void startCostAtTheCurrencysPrecision();
    void settingsDecideWhatIsTold();
    void settingsPersistPerUser();
    void activityEntries_data();
    void activityEntries();
    void activityFileOnePerDay();
    void givenUpCallsTellNothingOfTheLink();
    void activityFileOnAFullDisk();
    void cellNumber_data();
    void cellNumber();
    void exportsReadBack();
    void csvCellsStayTextInASpreadsheet();
};

// Runs after every case: an empty file name turns saving off again, so settingsPersistPerUser does
// not leave later cases writing into its deleted temporary folder.
void TestDeskCore::cleanup()
{
    desk::UserSettings::setFile(QString());
}

void TestDeskCore::pollReadersTakeWhatTheListsShow()
{
    // Three rows: a full lot, a row with demand id -1 that must be dropped, and a lot with a
    // padded number and an empty clock. Two lots are expected, the lot text trimmed, "00:04:00"
    // read as 240 s and the empty clock as -1.
    const QString sale =
        row({"ID_DEMAND=501", "NUM_LOT=7", "BUY_SELF=1", "TIME_LIFE=00:04:00", "BUY_COUNT=3"}) +
        row({"ID_DEMAND=-1", "NUM_LOT=8"}) +
        row({"ID_DEMAND=502", "NUM_LOT= 9 ", "BUY_SELF=0", "TIME_LIFE="});
    const QList<LotState> lots = desk::saleLotsOf(sale);
    QCOMPARE(lots.size(), 2);
    QCOMPARE(lots[0].demandId, 501);
    QCOMPARE(lots[0].lot, QStringLiteral("7"));
    QVERIFY(lots[0].ownLeading);
    QCOMPARE(lots[0].clockSeconds, 240);
    QCOMPARE(lots[1].lot, QStringLiteral("9"));
    QVERIFY(!lots[1].ownLeading);
    QCOMPARE(lots[1].clockSeconds, -1);

    // STATE_PERIOD 3 counts as running clocks and 2 does not; the pause case further down relies
    // on the same two values.
    const desk::PeriodPoll poll = desk::periodPollOf(
        row({"ID_TYPE_PERIOD=2", "STATE_PERIOD=3", "COUNT_NEW_MSG=4", "REMAIND_PERIOD=01:00:00"}));
    QCOMPARE(poll.newMessages, 4);
    QVERIFY(poll.clocksRunning());
    QVERIFY(!desk::periodPollOf(row({"ID_TYPE_PERIOD=2", "STATE_PERIOD=2"})).clocksRunning());

    // The deals answer ends with a totals row that is no deal.
    const QList<desk::DealState> deals = desk::dealsOf(
        row({"ID_DEAL=11", "NUM_LOT=7", "REG_NUMBER=02/05032024-001", "SELF_DEAL=1"}) +
        row({"ID_DEAL=12", "NUM_LOT=9", "SELF_DEAL=0"}) + row({"SUM_DEALS=100", "LOT_VALUE=20"}));
    // The totals row (SUM_DEALS, LOT_VALUE) is not counted, leaving the two real deals.
    QCOMPARE(deals.size(), 2);
    QVERIFY(deals[0].own);
    QCOMPARE(deals[0].regNumber, QStringLiteral("02/05032024-001"));
    QVERIFY(!deals[1].own);
}

void TestDeskCore::clockText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    // Whatever comes before a slash is ignored: 14·60 + 55 = 895. Hours may pass 24 (27·3600 + 1 =
    // 97201), but 61 minutes is no clock and gives -1, as the empty text does.
    QTest::newRow("plain") << "00:14:55" << 895;
    QTest::newRow("bid count prefix") << "3/00:14:55" << 895;
    QTest::newRow("past a day") << "27:00:01" << 97201;
    QTest::newRow("zero") << "00:00:00" << 0;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("not a clock") << "00:61:00" << -1;
}

void TestDeskCore::clockText()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QCOMPARE(desk::clockSecondsOf(text), seconds);
}

void TestDeskCore::outbidOnceWhenTheLeadIsLost()
{
    desk::AlertRules rules;
    // The first read only learns which lots are led. At 1000 ms lot 501 has lost the lead: one
    // Outbid naming "Лот 1". At 2000 ms it is still not led, and the loss is not told twice.
    QCOMPARE(countOf(rules.salePage({lot(501, true), lot(502, false)}, 0), AlertKind::Outbid), 0);
    const QList<Alert> lost = rules.salePage({lot(501, false), lot(502, false)}, 1000);
    QCOMPARE(countOf(lost, AlertKind::Outbid), 1);
    QVERIFY2(lost.first().text.contains(QStringLiteral("Лот 1")), qPrintable(lost.first().text));
    QCOMPARE(countOf(rules.salePage({lot(501, false)}, 2000), AlertKind::Outbid), 0);

    // Led, then off the shown page, then back without the lead: told when it comes back.
    QCOMPARE(countOf(rules.salePage({lot(503, true)}, 3000), AlertKind::Outbid), 0);
    // Lot 503 is off this page but still remembered as led, so its return without the lead at 5000
    // ms is told.
    QCOMPARE(countOf(rules.salePage({lot(601, false)}, 4000), AlertKind::Outbid), 0);
    QCOMPARE(countOf(rules.salePage({lot(503, false)}, 5000), AlertKind::Outbid), 1);
    // Winning the lead back and losing it again is a new event.
    rules.salePage({lot(503, true)}, 6000);
    QCOMPARE(countOf(rules.salePage({lot(503, false)}, 7000), AlertKind::Outbid), 1);
}

void TestDeskCore::clockAlert_data()
{
    QTest::addColumn<bool>("ownLeading");
    QTest::addColumn<bool>("watched");
    QTest::addColumn<int>("clockAtRead");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<int>("alerts");

    // With the default threshold the warning is inclusive of 60 s: 90 − 31 = 59 left warns, 90 −
    // 29 = 61 does not, a clock read at exactly 60 warns at once. A watched lot warns without the
    // lead; a clock already at 0 does not.
    QTest::newRow("own lead falls under the threshold") << true << false << 90 << 31 << 1;
    QTest::newRow("own lead just above") << true << false << 90 << 29 << 0;
    QTest::newRow("exactly at the threshold") << true << false << 60 << 0 << 1;
    QTest::newRow("watched lot") << false << true << 90 << 40 << 1;
    QTest::newRow("neither led nor watched") << false << false << 30 << 0 << 0;
    QTest::newRow("clock at zero is no warning") << true << false << 0 << 0 << 0;
}

void TestDeskCore::clockAlert()
{
    QFETCH(bool, ownLeading);
    QFETCH(bool, watched);
    QFETCH(int, clockAtRead);
    QFETCH(int, secondsLater);
    QFETCH(int, alerts);

    desk::AlertRules rules;
    if (watched)
        rules.toggleWatched(501);
    // Read at 10000 ms, then ticked every 250 ms up to secondsLater seconds after the read.
    QList<Alert> raised = rules.salePage({lot(501, ownLeading, clockAtRead)}, 10000);
    // Ticks more often than the clock changes: the alert still comes once.
    for (qint64 ms = 250; ms <= secondsLater * 1000; ms += 250)
        raised << rules.tick(10000 + ms);
    QCOMPARE(countOf(raised, AlertKind::ClockRunningOut), alerts);
}

void TestDeskCore::clockAlertRearmsAfterARestartAndStopsWithThePeriod()
{
    desk::AlertRules rules;
    rules.setThresholdSeconds(60);
    // With threshold 60, a read showing 50 s warns at once. The read at 1000 ms showing 300 s
    // rearms the lot; the tick at 242000 ms is 241 s later, leaving 59 s, so it warns again, and
    // at 251000 ms (10 s left) nothing new comes.
    QCOMPARE(countOf(rules.salePage({lot(501, true, 50)}, 0), AlertKind::ClockRunningOut), 1);
    // A new bid restarts the clock at five minutes: the next fall is a new event.
    QCOMPARE(countOf(rules.salePage({lot(501, true, 300)}, 1000), AlertKind::ClockRunningOut), 0);
    QCOMPARE(countOf(rules.tick(1000 + 241000), AlertKind::ClockRunningOut), 1);
    QCOMPARE(countOf(rules.tick(1000 + 250000), AlertKind::ClockRunningOut), 0);

    // A paused period freezes the clocks: no time passes for them until it runs again.
    rules.salePage({lot(502, true, 120)}, 500000);
    // Period state 2 pauses: the 400 s from 500000 to 900000 ms do not count, so lot 502 still
    // shows 120 s. After state 3 at 900000 ms, 50 s later it shows 70, and at 961000 ms 61 s have
    // passed, leaving 59, which warns.
    rules.periodPoll(desk::PeriodPoll{2, 2, 0}, 500000);
    QCOMPARE(rules.clockAt(502, 900000), 120);
    QCOMPARE(countOf(rules.tick(900000), AlertKind::ClockRunningOut), 0);
    rules.periodPoll(desk::PeriodPoll{2, 3, 0}, 900000);
    QCOMPARE(rules.clockAt(502, 950000), 70);
    QCOMPARE(countOf(rules.tick(961000), AlertKind::ClockRunningOut), 1);
}

void TestDeskCore::messagesAndDealsOncePerNewOne()
{
    desk::AlertRules rules;
    // Each poll passes the new-message count as the third field. Counts 0, 1, 1, 3, 0, 1 give 0,
    // 1, 0, 1, 0, 1 alerts: a rise tells once however large it is, a repeated count tells nothing,
    // and after a drop to 0 the next rise is new.
    const auto messages = [&rules](int count) {
        return countOf(rules.periodPoll(desk::PeriodPoll{2, 3, count}, 0), AlertKind::NewMessage);
    };
    QCOMPARE(messages(0), 0);
    QCOMPARE(messages(1), 1);
    QCOMPARE(messages(1), 0);
    QCOMPARE(messages(3), 1);
    QCOMPARE(messages(0), 0); // read
    QCOMPARE(messages(1), 1);

    // Deals as the deals tab reads them: a deal is new only when an earlier read of the same
    // query did not have it; the first read of a query (another page, say) only tells what exists.
    Recorder rec;
    desk::DeskMonitor monitor;
    monitor.tickTimer()->stop();
    monitor.center().setNotificationSink(&rec);
    // Builds a GetDeals trace whose request fixes the query, with CUR_DEAL as the first row of the
    // page. The response holds the given own deals plus a totals row. The lambda returns how many
    // DealConcluded alerts this one observation added.
    const auto read = [&](int first, const QList<int> &ownIds) {
        CallTrace c = answered(QStringLiteral("GetDeals"), true);
        c.request = row({"ID_SECTION=2", "SELF_DEAL=1", "ID_SESSION=12", "ORDER=NUM_LOT", "CODE_ED_IZM=1",
                         QStringLiteral("CUR_DEAL=%1").arg(first), "CODE_VAL_OUT=933", "COUNT_DEALS=30"});
        for (int id : ownIds)
            c.response += row(
                {QStringLiteral("ID_DEAL=%1").arg(id), QStringLiteral("NUM_LOT=%1").arg(id), "SELF_DEAL=1"});
        c.response += row({"SUM_DEALS=100", "VOL_DEALS=20"});
        const int before = countOf(rec.alerts, AlertKind::DealConcluded);
        monitor.observe(c);
        return countOf(rec.alerts, AlertKind::DealConcluded) - before;
    };
    // The first reads of pages 1 and 31 only record what exists. Page 1 gaining deal 3 tells one,
    // unchanged rereads tell nothing, and page 31 gaining 33 and 34 tells two. The last alert
    // names lot 34, with nothing after the comma because no REG_NUMBER was sent.
    QCOMPARE(read(1, {1, 2}), 0);
    QCOMPARE(read(31, {31, 32}), 0); // the next page, read the first time
    QCOMPARE(read(1, {1, 2, 3}), 1);
    QCOMPARE(read(31, {31, 32}), 0);
    QCOMPARE(read(1, {1, 2, 3}), 0);
    QCOMPARE(read(31, {31, 32, 33, 34}), 2);
    QCOMPARE(rec.alerts.last().text, QStringLiteral("Лот 34, сделка "));
}

void TestDeskCore::healthFollowsEveryCall_data()
{
    QTest::addColumn<bool>("connectionFailure");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("state");

    // A 2500 ms answer is Slow while 120 ms and 50 ms are Live; the failure row only requires the
    // state to leave Live.
    QTest::newRow("quick answer") << false << true << 120 << int(desk::HealthState::Live);
    QTest::newRow("refusal is an answer") << false << true << 50 << int(desk::HealthState::Live);
    QTest::newRow("slow answer") << false << true << 2500 << int(desk::HealthState::Slow);
    // One failure is not yet a lost connection (see connectionAlertsDoNotFlap).
    QTest::newRow("no connection") << true << false << 2 << -1;
}

void TestDeskCore::healthFollowsEveryCall()
{
    QFETCH(bool, connectionFailure);
    QFETCH(bool, answered);
    QFETCH(int, ms);
    QFETCH(int, state);

    desk::ConnectionHealth health;
    // Before any answer the age is -1.
    QCOMPARE(health.ageSeconds(0), -1);
    CallTrace first = ::answered(QStringLiteral("GetPeriodState"), true, 0, {}, 80);
    // The first answer is recorded at 10000 ms and record reports true for it.
    QVERIFY(health.record(first, 10000));
    CallTrace call;
    call.answered = answered;
    call.connectionFailure = connectionFailure;
    call.roundTripMs = ms;
    call.failure = connectionFailure ? QStringLiteral("Connection refused") : QString();
    health.record(call, 13000);
    if (state >= 0)
        QCOMPARE(int(health.state()), state);
    else // the indicator leaves green
        QVERIFY(health.state() != desk::HealthState::Live && health.state() != desk::HealthState::Unknown);
    QVERIFY(!health.stale());
    // The age counts from the last answer; a failure does not reset it.
    QCOMPARE(health.ageSeconds(20000), connectionFailure ? 10 : 7);
    QCOMPARE(health.lastRoundTripMs(), connectionFailure ? 80 : ms);
}

void TestDeskCore::monitorTellsLostAndBackOnce()
{
    Recorder rec;
    desk::DeskMonitor monitor;
    monitor.tickTimer()->stop();
    monitor.center().setNotificationSink(&rec);
    monitor.center().setSoundSink(&rec);
    QSignalSpy health(&monitor, &desk::DeskMonitor::healthChanged);
    // One answer, then four failures on two operations: exactly one ConnectionLost with the
    // failure text, and health turns stale. A refusal with code 101 and then an answer bring one
    // ConnectionBack. Each of the two alerts also plays a sound, and healthChanged is expected
    // seven times.
    monitor.observe(answered(QStringLiteral("GetPeriodState"), true));
    for (int i = 0; i < 3; ++i)
        monitor.observe(lostCall(QStringLiteral("GetSaleDemands")));
    monitor.observe(lostCall(QStringLiteral("GetTime")));
    QCOMPARE(countOf(rec.alerts, AlertKind::ConnectionLost), 1);
    QCOMPARE(rec.alerts.last().text, QStringLiteral("Connection refused"));
    QVERIFY(monitor.health().stale());
    monitor.observe(answered(QStringLiteral("GetSaleDemands"), false, 101));
    monitor.observe(answered(QStringLiteral("GetPeriodState"), true));
    QCOMPARE(countOf(rec.alerts, AlertKind::ConnectionBack), 1);
    QCOMPARE(rec.alerts.size(), 2);
    QCOMPARE(rec.sounds.size(), 2);
    QCOMPARE(health.count(), 7);
}

void TestDeskCore::connectionAlertsDoNotFlap_data()
{
    // A space-separated script of calls; "timeout" is a failure with timedOut set.
    QTest::addColumn<QString>("calls"); // answered calls "ok", failures "fail", a time-out "timeout"
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("back");
    QTest::addColumn<bool>("stale");

    // Expected: a single failure, or failures with answers between them, never counts as lost. Two
    // failures in a row do, even with no answer before them ("lost twice"), and so does one
    // time-out. An answer after a loss tells ConnectionBack once.
    QTest::newRow("one failure between answers") << "ok fail ok" << 0 << 0 << false;
    QTest::newRow("one failure, not yet lost") << "ok fail" << 0 << 0 << false;
    QTest::newRow("failures apart") << "ok fail ok fail ok fail ok" << 0 << 0 << false;
    QTest::newRow("two failures in a row") << "ok fail fail" << 1 << 0 << true;
    QTest::newRow("back after an answer") << "ok fail fail fail ok" << 1 << 1 << false;
    QTest::newRow("a time-out at once") << "ok timeout" << 1 << 0 << true;
    QTest::newRow("lost twice") << "fail fail ok fail ok fail fail" << 2 << 1 << true;
}

void TestDeskCore::connectionAlertsDoNotFlap()
{
    QFETCH(QString, calls);
    QFETCH(int, lost);
    QFETCH(int, back);
    QFETCH(bool, stale);

    Recorder rec;
    desk::DeskMonitor monitor;
    monitor.tickTimer()->stop();
    monitor.center().setNotificationSink(&rec);
    for (const QString &call : calls.split(QLatin1Char(' '))) {
        if (call == QLatin1String("ok")) {
            monitor.observe(answered(QStringLiteral("GetPeriodState"), true));
            continue;
        }
        CallTrace failed = lostCall(QStringLiteral("GetSaleDemands"));
        // Only this flag tells a time-out apart from a plain failure; everything else in the trace
        // stays the same.
        failed.timedOut = call == QLatin1String("timeout");
        monitor.observe(failed);
        // The indicator leaves green with the first failure.
        QVERIFY(monitor.health().state() != desk::HealthState::Live);
    }
    QCOMPARE(countOf(rec.alerts, AlertKind::ConnectionLost), lost);
    QCOMPARE(countOf(rec.alerts, AlertKind::ConnectionBack), back);
    QCOMPARE(monitor.health().stale(), stale);
}

void TestDeskCore::ownDealToldWhenTheLedLotRunsOut()
{
    desk::AlertRules rules;
    const auto deals = [](const QList<Alert> &a) { return countOf(a, AlertKind::DealConcluded); };
    // Led with 3 s left; the clock runs out, the lot waits for its deal, then leaves the list.
    QCOMPARE(deals(rules.salePage({lot(501, true, 3), lot(503, true, 200), lot(504, false, 2)}, 0)), 0);
    QCOMPARE(deals(rules.tick(4000)), 0);
    QCOMPARE(deals(rules.salePage({lot(501, true, 0), lot(503, true, 196), lot(504, false, 0)}, 4000)), 0);
    const QList<Alert> gone = rules.salePage({lot(505, false)}, 6000);
    QCOMPARE(deals(gone), 1); // 503 left with its clock running (a filter), 504 was not led
    QCOMPARE(countOf(gone, AlertKind::Outbid), 0);
    QCOMPARE(gone.first().text, QStringLiteral("Лот 1: время вышло, ваша заявка лидировала"));
    // The same page read again does not tell the deal a second time.
    QCOMPARE(deals(rules.salePage({lot(505, false)}, 7000)), 0);
    // Another page read in the led lot's last seconds takes it off the page too: no deal.
    QCOMPARE(deals(rules.salePage({lot(506, true, 2)}, 8000, QStringLiteral("page 1"))), 0);
    QCOMPARE(deals(rules.salePage({lot(507, false)}, 9000, QStringLiteral("page 2"))), 0);
    QCOMPARE(deals(rules.salePage({lot(507, false)}, 9500, QStringLiteral("page 2"))), 0);
    // The deals list read afterwards has the same deal: not told again.
    QCOMPARE(deals(rules.deals(QStringLiteral("q"), {})), 0);
    QCOMPARE(
        deals(rules.deals(QStringLiteral("q"), {desk::DealState{77, QStringLiteral("1"), {}, true, 0, {}}})),
        0);
    QCOMPARE(
        deals(rules.deals(QStringLiteral("q"), {desk::DealState{77, QStringLiteral("1"), {}, true, 0, {}},
                                                desk::DealState{78, QStringLiteral("3"), {}, true, 0, {}}})),
        1);
}

void TestDeskCore::lotClocksOfAFasterExchange()
{
    // A practice exchange runs its clock three times as fast: 15 s of a lot clock pass between
    // polls 5 s apart. The countdown follows what the clocks showed, and the led lot leaving the
    // list right after its clock ran out is its deal.
    desk::AlertRules rules;
    const auto deals = [](const QList<Alert> &a) { return countOf(a, AlertKind::DealConcluded); };
    // Lot 601 drops 50, 35, 20 over reads 5 s apart, which is 15 s per 5 s, three times our pace.
    // At 12000 ms, 2 s after the last read, 20 − 2·3 = 14, within one second either way.
    QCOMPARE(deals(rules.salePage({lot(601, true, 50), lot(602, false, 300)}, 0)), 0);
    QCOMPARE(deals(rules.salePage({lot(601, true, 35), lot(602, false, 285)}, 5000)), 0);
    QCOMPARE(deals(rules.salePage({lot(601, true, 20), lot(602, false, 270)}, 10000)), 0);
    QVERIFY2(qAbs(rules.clockAt(601, 12000) - 14) <= 1,
             qPrintable(QString::number(rules.clockAt(601, 12000))));
    // A bid puts a clock back: no sample of the rate.
    QCOMPARE(deals(rules.salePage({lot(601, true, 8), lot(602, false, 300)}, 14000)), 0);
    QVERIFY2(qAbs(rules.clockAt(602, 16000) - 294) <= 1,
             qPrintable(QString::number(rules.clockAt(602, 16000))));
    // 8 s left at the last read, 5 s of ours ago: counted at our pace 3 s would be left, and no deal.
    QCOMPARE(deals(rules.salePage({lot(602, false, 285)}, 19000)), 1);

    // The broker shortens every clock once: one read's drop is no pace of the exchange.
    desk::AlertRules shortened;
    // Both lots drop from 300 to 60 in one 5 s step. That single uniform drop is not taken as a
    // pace, so one second later the lot shows 59, counted at our own pace.
    shortened.salePage({lot(701, true, 300), lot(702, false, 300)}, 0);
    shortened.salePage({lot(701, true, 60), lot(702, false, 60)}, 5000);
    QCOMPARE(shortened.clockAt(701, 6000), 59);
}

void TestDeskCore::startCostAtTheCurrencysPrecision()
{
    // Each good at the precision, then with VAT at the precision again, as the list's PRICE is.
    const QString detail = QStringLiteral("VALUTA=%1\x7f"
                                          "ACT=20\x7f"
                                          "NAME_GOOD1=Сосна\x7fLOT_VALUE1=3\x7fSTART_PRICE1=123.4\x7f"
                                          "NAME_GOOD2=Ель\x7fLOT_VALUE2=1\x7fSTART_PRICE2=0.45#");
    // RUB rounds to whole units, any other currency to two decimals.
    const auto precision = [](const QString &currency) { return currency == QLatin1String("RUB") ? 0 : 2; };
    // 370.2 -> 370 -> 444; 0.45 -> 0 (half away from zero of 0.45 is 0) -> 0.
    QCOMPARE(*desk::startCostOf(detail.arg(QStringLiteral("RUB")), precision), 444.0);
    // 370.20 -> 444.24; 0.45 -> 0.54.
    QCOMPARE(*desk::startCostOf(detail.arg(QStringLiteral("BYN")), precision), 444.78);
    // A detail with no goods gives no cost at all rather than 0.
    QVERIFY(!desk::startCostOf(QStringLiteral("VALUTA=BYN#"), precision));
}

void TestDeskCore::settingsDecideWhatIsTold()
{
    Recorder rec;
    desk::AlertCenter center;
    center.setNotificationSink(&rec);
    center.setSoundSink(&rec);
    QSignalSpy line(&center, &desk::AlertCenter::raised);
    desk::AlertSettings s;
    // NewMessage is hidden and Outbid silenced. The expected result is two alerts shown, only
    // ConnectionLost sounded, and raised emitted twice, so a hidden alert does not reach the alert
    // line either.
    s.shown[size_t(AlertKind::NewMessage)] = false;
    s.sound[size_t(AlertKind::Outbid)] = false;
    center.setSettings(s);
    center.raise({Alert{AlertKind::NewMessage, {}, {}}, Alert{AlertKind::Outbid, {}, {}},
                  Alert{AlertKind::ConnectionLost, {}, {}}});
    QCOMPARE(rec.alerts.size(), 2);
    QCOMPARE(rec.sounds, QList<AlertKind>{AlertKind::ConnectionLost});
    QCOMPARE(line.count(), 2);
}

void TestDeskCore::settingsPersistPerUser()
{
    // Without a file nothing is kept and the defaults stand.
    desk::AlertSettings changed;
    // Saved while no file is set, so load must still equal the defaults.
    changed.thresholdSeconds = 120;
    changed.shown[size_t(AlertKind::DealConcluded)] = false;
    changed.sound[size_t(AlertKind::ConnectionBack)] = false;
    changed.save();
    QVERIFY(desk::AlertSettings::load() == desk::AlertSettings());

    QTemporaryDir dir;
    // The TimberDesk folder does not exist yet, so saving has to create it.
    const QString file = dir.filePath(QStringLiteral("TimberDesk/trader.ini"));
    desk::UserSettings::setFile(file);
    changed.save();
    QVERIFY(QFile::exists(file));
    // Private to the user, as every file the desk writes.
    QCOMPARE(QFileInfo(file).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(file).path()).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(desk::AlertSettings::load() == changed);

    // A stored threshold of 1 s is read back as MinThreshold.
    desk::UserSettings::setValue(QStringLiteral("Alerts/clockThreshold"), 1);
    QCOMPARE(desk::AlertSettings::load().thresholdSeconds, desk::AlertSettings::MinThreshold);

    // Watched lots are kept per first argument: each set is stored and read back on its own, and
    // an empty set reads back empty.
    desk::UserSettings::setWatchedLots(12, {501, 77});
    desk::UserSettings::setWatchedLots(13, {9});
    QCOMPARE(desk::UserSettings::watchedLots(12), (QSet<qint32>{77, 501}));
    QCOMPARE(desk::UserSettings::watchedLots(13), QSet<qint32>{9});
    desk::UserSettings::setWatchedLots(13, {});
    QVERIFY(desk::UserSettings::watchedLots(13).isEmpty());

    // The default places follow the XDG variables.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QCOMPARE(desk::UserSettings::defaultFile(), file);
    qputenv("XDG_CONFIG_HOME", config);
}

void TestDeskCore::activityEntries_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("outcome"); // 0 accepted, 1 refused, 2 no connection
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("lot");
    QTest::addColumn<QString>("details");

    // The bid request used by the first four rows.
    const QString bid = row({"ID_DEMAND=501", "ID_SECTION=2", "ID_SESSION=12", "LOT_VALUE=120.5",
                             "PRICE=6364.8", "ID_CLIENT=42"});
    // Details keep ID_DEMAND, LOT_VALUE, LEADING_BUYER and ID_CLIENT, but not ID_SECTION,
    // ID_SESSION or PRICE. The lot "7" comes from lotOf for demand 501.
    QTest::newRow("accepted bid") << "AddEngRootDemand" << bid << 0 << 0 << "Заявка на покупку"
                                  << "принято"
                                  << "7"
                                  << "ID_DEMAND=501 LOT_VALUE=120.5 ID_CLIENT=42";
    // A refusal with code 85 becomes AskedToConfirm, and the code shows in the answer text.
    QTest::newRow("85 round") << "AddEngRootDemand" << bid << 1 << 85 << "Заявка на покупку"
                              << "запрошено подтверждение (85)"
                              << "7"
                              << "ID_DEMAND=501 LOT_VALUE=120.5 ID_CLIENT=42";
    QTest::newRow("confirmed bid") << "AddEngRootDemand" << bid + "LEADING_BUYER=1" << 0 << 0
                                   << "Заявка на покупку"
                                   << "принято"
                                   << "7"
                                   << "ID_DEMAND=501 LOT_VALUE=120.5 LEADING_BUYER=1 ID_CLIENT=42";
    QTest::newRow("refused counter demand") << "AddEngAlterRootDemand" << bid << 1 << 4 << "Встречная заявка"
                                            << "отказ"
                                            << "7"
                                            << "ID_DEMAND=501 LOT_VALUE=120.5 ID_CLIENT=42";
    // Demand 999 is unknown to lotOf, so the lot stays empty; a trace with no connection carries
    // code 0.
    QTest::newRow("withdrawal without connection")
        << "DelEngLastBuyDemandById" << row({"ID_SECTION=2", "ID_SESSION=12", "ID_DEMAND=999"}) << 2 << 0
        << "Снятие заявки на покупку"
        << "нет связи"
        << ""
        << "ID_DEMAND=999";
    QTest::newRow("moderator's period state")
        << "SetPeriodState" << row({"ID_SECTION=2", "ID_SESSION=12", "STATE=2"}) << 0 << 0
        << "Состояние периода"
        << "принято"
        << ""
        << "STATE=2";
    // Fields nobody should ever log stay out even if a request carried them.
    QTest::newRow("secrets stay out")
        << "SetPriceStep"
        << row({"ID_SESSION=12", "PRICE_STEP=5", "PASSWORD=hunter2", "PIN=1234", "ACCOUNT=KEY-12"}) << 0 << 0
        << "Шаг цены"
        << "принято"
        << ""
        << "PRICE_STEP=5";
}

void TestDeskCore::activityEntries()
{
    QFETCH(QString, operation);
    QFETCH(QString, request);
    QFETCH(int, outcome);
    QFETCH(int, code);
    QFETCH(QString, action);
    QFETCH(QString, answer);
    QFETCH(QString, lot);
    QFETCH(QString, details);

    // Outcome 2 is a lost call; otherwise the call is answered, ok only for outcome 0, with a
    // message fitting the outcome.
    CallTrace call = outcome == 2 ? lostCall(operation)
                                  : answered(operation, outcome == 0, code,
                                             outcome == 0 ? QStringLiteral("Заявка принята")
                                                          : QStringLiteral("Цена ниже текущей"),
                                             230);
    call.request = request;
    // Only demand 501 has a known lot.
    const auto lotOf = [](qint32 id) { return id == 501 ? QStringLiteral("7") : QString(); };
    const std::optional<desk::ActivityEntry> e = desk::activityOf(call, lotOf);
    QVERIFY(e);
    QCOMPARE(e->action, action);
    QCOMPARE(e->answer, answer);
    QCOMPARE(e->lot, lot);
    QCOMPARE(e->details, details);
    QCOMPARE(e->code, outcome == 2 ? 0 : code);
    using Outcome = desk::ActivityEntry::Outcome;
    QCOMPARE(e->outcome, outcome == 0   ? Outcome::Accepted
                         : outcome == 2 ? Outcome::NotDelivered
                         : code == 85   ? Outcome::AskedToConfirm
                                        : Outcome::Refused);
    QCOMPARE(e->message, outcome == 2   ? QStringLiteral("Connection refused")
                         : outcome == 0 ? QStringLiteral("Заявка принята")
                                        : QStringLiteral("Цена ниже текущей"));
    // The joined fields must not contain any of the secret values from the last row.
    const QString line = desk::activityFields(*e).join(QLatin1Char(';'));
    for (const char *secret : {"hunter2", "1234", "KEY-12"})
        QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));

    // Reads and what the client does by itself are no actions of the user.
    call.operation = QStringLiteral("GetSaleDemands");
    QVERIFY(!desk::activityOf(call, lotOf));
    call.operation = QStringLiteral("Create_Deals_For_Sched");
    QVERIFY(!desk::activityOf(call, lotOf));
}

void TestDeskCore::givenUpCallsTellNothingOfTheLink()
{
    // Abandoned rather than failed or answered, after 4000 ms.
    CallTrace givenUp;
    givenUp.operation = QStringLiteral("AddEngRootDemand");
    givenUp.abandoned = true;
    givenUp.failure = QStringLiteral("Запрос прерван пользователем");
    givenUp.roundTripMs = 4000;

    // The trader stopped waiting: neither a failure of the link nor an answer.
    Recorder rec;
    desk::DeskMonitor monitor;
    monitor.tickTimer()->stop();
    monitor.center().setNotificationSink(&rec);
    // After one answer and three given-up calls, health stays Live, the round trip stays at that
    // answer's 40 ms instead of 4000, and no alert comes.
    monitor.observe(answered(QStringLiteral("GetPeriodState"), true));
    for (int i = 0; i < 3; ++i)
        monitor.observe(givenUp);
    QCOMPARE(monitor.health().state(), desk::HealthState::Live);
    QCOMPARE(monitor.health().lastRoundTripMs(), 40);
    QVERIFY(rec.alerts.isEmpty());

    // A given-up bid may have been taken: its line says the answer did not come.
    const std::optional<desk::ActivityEntry> e = desk::activityOf(givenUp, {});
    QVERIFY(e);
    QCOMPARE(e->answer, QStringLiteral("ответ не получен"));
    QCOMPARE(e->outcome, desk::ActivityEntry::Outcome::NotKnown);
    QCOMPARE(e->message, QStringLiteral("Запрос прерван пользователем"));
}

void TestDeskCore::activityFileOnePerDay()
{
    QTemporaryDir dir;
    desk::ActivityFile file(dir.filePath(QStringLiteral("activity")));
    desk::ActivityEntry e;
    // Two entries at 23:59:59 on the 5th; adding 2 s moves the third to 00:00:01 on the 6th, so it
    // goes into the next day's file, named from the prefix and the date.
    e.at = QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59));
    e.action = QStringLiteral("Заявка на покупку");
    e.message = QStringLiteral("Цена; ниже \"текущей\"");
    QVERIFY(file.append(e));
    QVERIFY(file.append(e));
    e.at = e.at.addSecs(2);
    QVERIFY(file.append(e));
    QCOMPARE(QFileInfo(file.pathFor(QDate(2024, 3, 5))).fileName(),
             QStringLiteral("activity-2024-03-05.csv"));

    QString error;
    // The day's file starts with a BOM and holds a header plus two entries. Column 7 is the
    // message, whose ';' and quotes must read back intact.
    const QJsonObject first =
        testsupport::dumpTable(QStringLiteral("csv"), file.pathFor(QDate(2024, 3, 5)), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(first.value(QStringLiteral("bom")).toBool());
    const QJsonArray rows = first.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 3); // one header, two entries
    QCOMPARE(rows[0].toArray().first().toString(), QStringLiteral("Время"));
    QCOMPARE(rows[1].toArray()[7].toString(), e.message);
    const QJsonObject second =
        testsupport::dumpTable(QStringLiteral("csv"), file.pathFor(QDate(2024, 3, 6)), &error);
    QCOMPARE(second.value(QStringLiteral("rows")).toArray().size(), 2);

    // Private to the user: the folder 0700, the files 0600.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(file.folder()).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(file.pathFor(QDate(2024, 3, 5))).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(file.pathFor(QDate(2024, 3, 5))).permissions() & QFileDevice::WriteOwner);

    // This folder cannot be created, so append fails and leaves a reason in lastError.
    desk::ActivityFile nowhere(QStringLiteral("/proc/timberdesk-no-such-folder"));
    QVERIFY(!nowhere.append(e));
    QVERIFY(!nowhere.lastError().isEmpty());
}

void TestDeskCore::activityFileOnAFullDisk()
{
    QTemporaryDir dir;
    // The temporary folder itself serves as the log folder.
    desk::ActivityFile file(dir.path());
    desk::ActivityEntry e;
    e.at = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    e.action = QStringLiteral("Заявка на покупку");
    // /dev/full takes the file open and refuses every byte, as a full disk does.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), file.pathFor(e.at.date())));
    QVERIFY(!file.append(e));
    QVERIFY2(file.lastError().contains(QStringLiteral("space"), Qt::CaseInsensitive),
             qPrintable(file.lastError()));
}

void TestDeskCore::cellNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<double>("value");
    // Blanks, including the no-break blank, may group thousands in threes; a comma may be the
    // decimal point, and padding is trimmed.
    QTest::newRow("integer") << "7" << true << 7.0;
    QTest::newRow("grouped amount") << "1 234 567.89" << true << 1234567.89;
    QTest::newRow("no-break blank") << QStringLiteral("12\u00A0500") << true << 12500.0;
    QTest::newRow("decimal comma") << "0,25" << true << 0.25;
    QTest::newRow("negative") << "-15.5" << true << -15.5;
    QTest::newRow("padded") << " 42 " << true << 42.0;
    // A leading zero keeps a code as text, and "12 34" is no valid three-digit grouping. Clocks,
    // dates, deal codes, words and the empty text are not numbers either.
    QTest::newRow("leading zero code") << "007" << false << 0.0;
    QTest::newRow("lot clock") << "3/00:14:55" << false << 0.0;
    QTest::newRow("date") << "12.01.2024" << false << 0.0;
    QTest::newRow("wrong grouping") << "12 34" << false << 0.0;
    QTest::newRow("deal code") << "02/05032024-001" << false << 0.0;
    QTest::newRow("text") << "Сосна" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void TestDeskCore::cellNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    QFETCH(double, value);
    // The value is compared only when the text is taken as a number.
    const std::optional<double> n = desk::cellNumber(text);
    QCOMPARE(bool(n), isNumber);
    if (n)
        QCOMPARE(*n, value);
}

void TestDeskCore::exportsReadBack()
{
    QTemporaryDir dir;
    desk::Table table;
    // The name holds ':' and brackets, which have to be replaced in the sheet name below.
    table.name = QStringLiteral("Лоты: сессия [12]");
    table.headers = QStringList{QStringLiteral("Лот"), QStringLiteral("Наименование"),
                                QStringLiteral("Стоимость"), QStringLiteral("Время")};
    table.rows = QList<QStringList>{
        {QStringLiteral("7"), QStringLiteral("Сосна; ель \"спелая\""), QStringLiteral("1 234.50"),
         QStringLiteral("3/00:14:55")},
        {QStringLiteral("12"), QStringLiteral("Берёза\nосина"), QStringLiteral("900"), QString()}};

    const QString csvPath = dir.filePath(QStringLiteral("lots.csv"));
    // Both writers return an empty string on success and a reason otherwise.
    QCOMPARE(desk::writeCsv(csvPath, table), QString());
    QString error;
    const QJsonObject csv = testsupport::dumpTable(QStringLiteral("csv"), csvPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(csv.value(QStringLiteral("bom")).toBool());
    const QJsonArray csvRows = csv.value(QStringLiteral("rows")).toArray();
    QCOMPARE(csvRows.size(), 3);
    // The header and every cell, including ';', quotes and an embedded newline, must read back
    // unchanged.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(csvRows[0].toArray()[c].toString(), table.headers[c]);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            QCOMPARE(csvRows[r + 1].toArray()[c].toString(), table.rows[r][c]);

    const QString xlsxPath = dir.filePath(QStringLiteral("lots.xlsx"));
    QCOMPARE(desk::writeXlsx(xlsxPath, table), QString());
    // The ".part" file must be gone once the write succeeds.
    QVERIFY(!QFile::exists(xlsxPath + QStringLiteral(".part")));
    const QJsonObject xlsx = testsupport::dumpTable(QStringLiteral("xlsx"), xlsxPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // ':', '[' and ']' each become '_'.
    QCOMPARE(xlsx.value(QStringLiteral("sheet")).toString(), QStringLiteral("Лоты_ сессия _12_"));
    const QJsonArray rows = xlsx.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 3);
    // Each cell is read back as an object with its value "v", type "t" and a "bold" flag; only the
    // header is bold.
    const auto cell = [&rows](int r, int c) { return rows[r].toArray()[c].toObject(); };
    QCOMPARE(cell(0, 1).value(QStringLiteral("v")).toString(), QStringLiteral("Наименование"));
    QVERIFY(cell(0, 1).value(QStringLiteral("bold")).toBool());
    QVERIFY(!cell(1, 1).value(QStringLiteral("bold")).toBool());
    // Numbers as numbers, the rest as the grid shows it.
    QCOMPARE(cell(1, 0).value(QStringLiteral("t")).toString(), QStringLiteral("int"));
    QCOMPARE(cell(1, 2).value(QStringLiteral("t")).toString(), QStringLiteral("float"));
    QCOMPARE(cell(1, 2).value(QStringLiteral("v")).toDouble(), 1234.5);
    QCOMPARE(cell(1, 3).value(QStringLiteral("v")).toString(), QStringLiteral("3/00:14:55"));
    QCOMPARE(cell(2, 1).value(QStringLiteral("v")).toString(), QStringLiteral("Берёза\nосина"));
    QCOMPARE(cell(2, 3).value(QStringLiteral("t")).toString(), QStringLiteral("NoneType"));

    // A folder that cannot be written gives a reason and leaves nothing behind.
    const QString bad = dir.filePath(QStringLiteral("missing/lots.xlsx"));
    QVERIFY(!desk::writeXlsx(bad, table).isEmpty());
    QVERIFY(!desk::writeCsv(dir.filePath(QStringLiteral("missing/lots.csv")), table).isEmpty());
    QVERIFY(!QFile::exists(bad));

    // Tabs go between cells and a newline between rows, with none after the last. A newline inside
    // a cell becomes a space, and the empty last cell leaves a trailing tab.
    QCOMPARE(desk::tsvText(table.rows), QStringLiteral("7\tСосна; ель \"спелая\"\t1 234.50\t3/00:14:55\n"
                                                       "12\tБерёза осина\t900\t"));
}

namespace {

// The cells of the first sheet as LibreOffice reads a CSV file of ours (";" between fields,
// UTF-8): for each, its text and whether LibreOffice made it a formula or a number.
struct SheetCell
{
    // Cell text with child elements included and outer blanks trimmed.
    QString text;
    // Set when the cell carries a table:formula attribute.
    bool formula = false;
    // Set when office:value-type is "float".
    bool number = false;
};

// Has soffice convert the CSV into a flat .fods file beside it, then reads that file's rows and
// cells. On a time-out, or when no .fods appears, it sets *error and returns an empty list.
QList<QList<SheetCell>> openInLibreOffice(const QString &csv, QString *error)
{
    const QFileInfo in(csv);
    const QString out = in.absolutePath();
    QProcess soffice;
    // The -env option gives this run its own profile in the output folder instead of the user's.
    soffice.start(QStringLiteral("soffice"),
                  {QStringLiteral("-env:UserInstallation=") +
                       QUrl::fromLocalFile(out + QStringLiteral("/lo-profile")).toString(),
                   QStringLiteral("--headless"), QStringLiteral("--norestore"),
                   QStringLiteral("--infilter=CSV:59,34,76,1"), QStringLiteral("--convert-to"),
                   QStringLiteral("fods"), QStringLiteral("--outdir"), out, csv});
    // Waits up to 240000 ms, which is four minutes.
    if (!soffice.waitForFinished(240000)) {
        *error = QStringLiteral("soffice did not finish");
        return {};
    }
    // soffice names the output after the input's base name.
    QFile fods(out + QLatin1Char('/') + in.completeBaseName() + QStringLiteral(".fods"));
    if (!fods.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("soffice wrote no .fods: ") + QString::fromUtf8(soffice.readAllStandardError());
        return {};
    }
    QList<QList<SheetCell>> rows;
    QXmlStreamReader xml(&fods);
    const QString table = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
    const QString office = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
    // Each table-row opens a new list and each table-cell goes into the last one; a cell seen
    // before any row is skipped.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("table-row")) {
            rows.append(QList<SheetCell>());
        } else if (xml.name() == QLatin1String("table-cell") && !rows.isEmpty()) {
            SheetCell cell;
            cell.formula = xml.attributes().hasAttribute(table, QStringLiteral("formula"));
            cell.number =
                xml.attributes().value(office, QStringLiteral("value-type")) == QLatin1String("float");
            // One element may stand for several equal cells in a row; a missing count reads as 0
            // and is raised to 1.
            const int repeated =
                std::max(1, xml.attributes().value(table, QStringLiteral("number-columns-repeated")).toInt());
            // Reads to the end of the cell, so the text of nested paragraphs is included.
            cell.text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            for (int i = 0; i < repeated; ++i)
                rows.last().append(cell);
        }
    }
    return rows;
}

} // namespace

void TestDeskCore::csvCellsStayTextInASpreadsheet()
{
    // What a goods name or a message from the exchange may begin with, beside plain numbers.
    const QStringList hostile = {QStringLiteral("=HYPERLINK(\"http://127.0.0.1/x?\"&A1;\"Сосна\")"),
                                 QStringLiteral("+1+2"), QStringLiteral("-2+3"), QStringLiteral("@SUM(1;2)"),
                                 QStringLiteral("=1+1")};
    QTemporaryDir dir;
    desk::Table table;
    table.headers = QStringList{QStringLiteral("Наименование"), QStringLiteral("Сумма")};
    // Each hostile name is paired with the plain negative amount "-15.5", which must stay a
    // number.
    for (const QString &text : hostile)
        table.rows << QStringList{text, QStringLiteral("-15.5")};
    table.rows << QStringList{QStringLiteral("Сосна"), QStringLiteral("-1 234.50")};
    const QString exported = dir.filePath(QStringLiteral("lots.csv"));
    QCOMPARE(desk::writeCsv(exported, table), QString());

    desk::ActivityFile activity(dir.filePath(QStringLiteral("activity")));
    desk::ActivityEntry e;
    e.at = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    e.action = QStringLiteral("Заявка на покупку");
    // The lot and the message of the logged entry are hostile too; the price "-7" should stay a
    // number.
    e.lot = QStringLiteral("=1+1");
    e.message = hostile.first();
    e.price = QStringLiteral("-7");
    QVERIFY(activity.append(e));

    QString error;
    const QList<QList<SheetCell>> lots = openInLibreOffice(exported, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One header row, five hostile rows and the plain "Сосна" row: 1 + 5 + 1 = 7.
    QCOMPARE(lots.size(), hostile.size() + 2);
    for (int r = 0; r < hostile.size(); ++r) {
        // value() gives an empty SheetCell for a missing column, so a short row fails the checks
        // instead of reading past the end.
        const SheetCell &name = lots[r + 1].value(0);
        QVERIFY2(!name.formula && !name.number, qPrintable(hostile[r]));
        // endsWith lets the writer put something before the text, as long as the text itself is
        // kept whole.
        QVERIFY2(name.text.endsWith(hostile[r]), qPrintable(name.text));
        // A negative amount stays a number.
        QVERIFY(lots[r + 1].value(1).number);
    }
    // Grouped by blanks LibreOffice keeps it as text, but as it was: no apostrophe before it.
    QCOMPARE(lots.last().value(1).text, QStringLiteral("-1 234.50"));
    QCOMPARE(lots.last().value(0).text, QStringLiteral("Сосна"));

    // The day's activity file should hold a header and the one entry. Columns 3 (lot) and 7
    // (message) must be plain text, while column 4, the price, is a number.
    const QList<QList<SheetCell>> logged = openInLibreOffice(activity.pathFor(e.at.date()), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(logged.size(), 2);
    for (int c : {3, 7}) {
        QVERIFY2(!logged[1].value(c).formula && !logged[1].value(c).number,
                 qPrintable(logged[1].value(c).text));
        QVERIFY(logged[1].value(c).text.endsWith(c == 3 ? e.lot : e.message));
    }
    QVERIFY(logged[1].value(4).number);
}

QTEST_MAIN(TestDeskCore)
#include "tst_deskcore.moc"
