// The local exchange's sessions, stages, periods and reference lists, called over HTTP as the client
// calls them.
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "RequestTexts.h"
#include "ResponseText.h"

#include <QRegularExpression>
#include <QtTest>
#include <memory>

using testsupport::Del;

namespace {

// "A=1|B=2" with the field separator in place of "|", then the ending.
QString rq(const QString &fields, const QString &ending = QStringLiteral("#"))
{
    // The ending defaults to "#". Callers pass an empty string or Del instead where an operation
    // takes another ending, as GetSessionCurrency, GetPaymentCondTxt and GetAllFinance do here.
    return testsupport::rq(fields) + ending;
}

// The outcome of one call. ok is what invoke returned, and the other fields are copied from the
// call arguments whether or not it succeeded.
struct Reply
{
    bool ok = false;
    QString response;
    QString errMsg;
    int errCode = 0;

    protocol::ResponseText table; // the row split of the response, kept for the rows that point into it

    // Returns a reference, so row views taken from it are only good while this Reply lives. Every
    // test here keeps its Reply in a named variable while reading rows.
    const protocol::ResponseText &rows() const { return table; }
    // Parses the response again on each call and returns by value. It is used for single-record
    // answers such as GetPeriodState, which are read through fields().
    protocol::ResponseText flat() const { return protocol::ResponseText::flat(response); }
};

// Ё and ё lie outside the А–я range in Unicode, so they are listed on their own. A single match
// anywhere in the text is enough.
bool hasCyrillic(const QString &text)
{
    return text.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")));
}

} // namespace

// Each test slot drives a freshly started ExchangeHost through its HTTP interface. It can also
// read or change the host's market directly through m_host->run to set up a case or check its
// effect. Nothing survives from one test to the next, because init builds a new host and cleanup
// destroys it.
class TestExchangeSessions : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before every test function and before every data row, so each case starts
    // from the seed.
    void init();
    // Runs after every test function and data row, and drops the host so no market change leaks
    // into the next case.
    void cleanup();

    void sessionListKeepsTheSawnTimberSession();
    void finishedSessionLeavesTheList();
    void stageChanges_data();
    void stageChanges();
    void closingStopsTheRunningPeriod();
    void periodCountsDownPausesAndFinishes();
    void stoppedPeriodRestartsWithFullLength();
    void onlyOnePeriodRunsAtATime();
    void lengthOfARunningPeriod();
    void moderatorSettings_data();
    void moderatorSettings();
    void signTimeForSessionsNotActivated_data();
    void signTimeForSessionsNotActivated();
    void newMessagesAndDepositControl();
    void salerBuyerState_data();
    void salerBuyerState();
    void bindingToASession();
    void currenciesOfTheSession();
    void deliveryAndPaymentReferences();
    void financeSources();
    void clientsAndBranches_data();
    void clientsAndBranches();
    void paymentConditionWording_data();
    void paymentConditionWording();
    void badRequestsAreRefused_data();
    void badRequestsAreRefused();

private:
    // Sends one operation as the given login. A session key is opened the first time a login is
    // used.
    Reply call(const QString &login, const QString &operation, const QString &request);
    // Reads GetPeriodState for the session. The reply is flat, so the caller reads it through
    // fields().
    protocol::ResponseText state(int session, const QString &login = QStringLiteral("buyer2"));
    // Returns the session's ID_SESSION_STAGE, or -1 when the call is refused or the field is
    // absent. A -1 never equals a stage the tests expect.
    int stage(int session);
    // Moves the market's own clock forward. Period countdowns follow this clock, not wall time.
    void advance(qint64 seconds);
    // Writes the stage straight into the market, skipping the rules SetSessionStage enforces. The
    // session must be in the seed, because the result of find is used directly.
    void setStage(int session, int stage);

    // Created in init and reset in cleanup, so each test owns its own exchange.
    std::unique_ptr<ExchangeHost> m_host;
    // Maps each login to the session key opened for it on the current host.
    QHash<QString, QString> m_keys;
};

void TestExchangeSessions::init()
{
    // A new host per test starts again from the seed data.
    m_host = std::make_unique<ExchangeHost>();
    // If the host did not start, init fails with the host's own error text.
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
    // Keys opened on the previous host's market are dropped, so call opens new ones against this
    // host.
    m_keys.clear();
}

void TestExchangeSessions::cleanup()
{
    m_host.reset();
}

Reply TestExchangeSessions::call(const QString &login, const QString &operation, const QString &request)
{
    // Opens a session at most once per login per test, and reuses the cached key after that.
    if (!m_keys.contains(login)) {
        QString key;
        // The lambda runs against the host's server. It fills key by reference, and key is checked
        // once run has returned.
        m_host->run([&](ExchangeServer &s) {
            // byLogin gives null for a login the seed lacks, and then key stays empty.
            if (const Trader *t = s.market().accounts.byLogin(login))
                key = s.market().openSession(t->id);
        });
        // qFatal aborts the whole test run, not just this case, because a missing seed login makes
        // every later result meaningless.
        if (key.isEmpty())
            qFatal("no trader %s in the seed", qPrintable(login));
        m_keys.insert(login, key);
    }
    // A new client per call, pointed at the host's trading base path.
    protocol::IENGL_SERV srv(m_host->tradingBasePath());
    // The session key opened above goes into the auth header, and the server identifies the login
    // by it.
    srv.setAuthHeader(protocol::TAuthHeader{m_keys.value(login)});
    protocol::CallArgs a;
    a.Request = request;
    Reply r;
    // Response, ErrMsg and ErrCode are copied even when invoke reports failure, so refusal tests
    // can inspect them.
    r.ok = srv.invoke(operation, a);
    r.response = a.Response;
    r.errMsg = a.ErrMsg;
    r.errCode = a.ErrCode;
    // The row split is made once here. flat() parses on demand instead.
    r.table = protocol::ResponseText::rows(r.response);
    return r;
}

protocol::ResponseText TestExchangeSessions::state(int session, const QString &login)
{
    // Every read through state() sends ID_MSG=0. newMessagesAndDepositControl shows that
    // COUNT_NEW_MSG then counts from the start.
    const Reply r = call(login, QStringLiteral("GetPeriodState"),
                         rq(QStringLiteral("ID_SECTION=2|ID_SESSION=%1|ID_MSG=0").arg(session)));
    // A refusal only warns. The flat result then lacks the fields, integer reads give the -1
    // default, and the caller's comparison fails on the value.
    if (!r.ok)
        qWarning("GetPeriodState refused: %s", qPrintable(r.errMsg));
    return r.flat();
}

int TestExchangeSessions::stage(int session)
{
    const Reply r = call(QStringLiteral("buyer2"), QStringLiteral("GetSessionStage"),
                         rq(QStringLiteral("ID_SECTION=2|ID_SESSION=%1").arg(session)));
    // Both a false ok and a non-zero errCode count as refusals here.
    return r.ok && r.errCode == 0 ? int(r.flat().fields().integer(QLatin1String("ID_SESSION_STAGE"), -1))
                                  : -1;
}

void TestExchangeSessions::advance(qint64 seconds)
{
    // Lets the countdown tests jump whole minutes. For example, advance(60) turns a remaining
    // 0:15:00 into 0:14:00.
    m_host->run([seconds](ExchangeServer &s) { s.market().clock.advance(seconds); });
}

void TestExchangeSessions::setStage(int session, int stage)
{
    // Used by stageChanges to put session 13 at any starting stage, including ones no allowed
    // transition reaches.
    m_host->run([=](ExchangeServer &s) { s.market().sessions.find(session)->stage = stage; });
}

void TestExchangeSessions::sessionListKeepsTheSawnTimberSession()
{
    // Asks for section 2, market type 1. Every row must carry that market type and a positive
    // TYPE_SESSION.
    const Reply r =
        call(QStringLiteral("buyer1"), QStringLiteral("GetSessions"), rq("ID_SECTION=2|ID_TYPE_MARKET=1"));
    QVERIFY2(r.ok, qPrintable(r.errMsg));
    const auto &rows = r.rows();
    // Counts names that contain the Cyrillic fragment tested below. At least three such sessions
    // are required.
    int standing = 0;
    bool sawn = false;
    QSet<qint64> ids;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const auto row = rows.row(i);
        const QString name = row.text(QLatin1String("NAME_SESSION"));
        // The name is upper-cased first, so the case in the seed does not matter. The leading
        // space is part of the fragment.
        if (name.toUpper().contains(QStringLiteral(" КОРН")))
            ++standing;
        // Needs an exact match of the whole name, unlike the fragment test above.
        sawn = sawn || name == QStringLiteral("Торги пиломатериалами");
        // The ids go into a set. The size check below then catches duplicates, and the -1 check
        // catches a row without ID_SESSION.
        ids << row.integer(QLatin1String("ID_SESSION"), -1);
        QCOMPARE(row.integer(QLatin1String("ID_TYPE_MARKET"), -1), 1);
        QVERIFY(row.integer(QLatin1String("TYPE_SESSION"), -1) > 0);
    }
    QVERIFY(standing >= 3);
    QVERIFY(sawn);
    // A duplicate id would make the set smaller than the row count.
    QCOMPARE(ids.size(), rows.rowCount());
    QVERIFY(!ids.contains(-1));

    // The same request for section 7 must be refused with errCode 6.
    const Reply other =
        call(QStringLiteral("buyer1"), QStringLiteral("GetSessions"), rq("ID_SECTION=7|ID_TYPE_MARKET=1"));
    QVERIFY(!other.ok);
    QCOMPARE(other.errCode, 6);
}

void TestExchangeSessions::finishedSessionLeavesTheList()
{
    const QString broker = QStringLiteral("broker");
    // In the seed session 12 is at stage 15 (badRequestsAreRefused checks this). The data rows of
    // stageChanges refuse 15 to 20 directly, so the session goes to 25 first and then to 20.
    QVERIFY(
        call(broker, QStringLiteral("SetSessionStage"), rq("ID_SECTION=2|ID_SESSION=12|ID_SESSION_STAGE=25"))
            .ok);
    QVERIFY(
        call(broker, QStringLiteral("SetSessionStage"), rq("ID_SECTION=2|ID_SESSION=12|ID_SESSION_STAGE=20"))
            .ok);
    // The list is read as buyer1 after the broker's two changes.
    const Reply r =
        call(QStringLiteral("buyer1"), QStringLiteral("GetSessions"), rq("ID_SECTION=2|ID_TYPE_MARKET=1"));
    QVERIFY(r.ok);
    const auto &rows = r.rows();
    // A non-empty list keeps the loop below from passing without checking anything.
    QVERIFY(rows.rowCount() > 0);
    for (int i = 0; i < rows.rowCount(); ++i)
        QVERIFY(rows.row(i).integer(QLatin1String("ID_SESSION"), -1) != 12);
    // A finished session no longer takes traders.
    QVERIFY(!call(QStringLiteral("buyer1"), QStringLiteral("SetSessionForTrader"),
                  rq("ID_SECTION=2|ID_SESSION=12"))
                 .ok);
}

// Each row forces session 13 to from, then asks login to move it to to. For the broker the
// accepted moves are 14→15, 30→15, 15→25, 25→15 and 25→20, and the other broker rows are refused.
// The rows for other logins use accepted moves and must still be refused.
void TestExchangeSessions::stageChanges_data()
{
    // The login that sends SetSessionStage.
    QTest::addColumn<QString>("login");
    // The stage session 13 is forced to before the call.
    QTest::addColumn<int>("from");
    // The stage requested.
    QTest::addColumn<int>("to");
    // Whether the change must be accepted.
    QTest::addColumn<bool>("ok");

    QTest::newRow("broker activates") << "broker" << 14 << 15 << true;
    QTest::newRow("broker activates a preparing session") << "broker" << 30 << 15 << true;
    QTest::newRow("broker closes") << "broker" << 15 << 25 << true;
    QTest::newRow("broker reopens a closed session") << "broker" << 25 << 15 << true;
    QTest::newRow("broker finishes a closed session") << "broker" << 25 << 20 << true;
    QTest::newRow("active session cannot be finished") << "broker" << 15 << 20 << false;
    QTest::newRow("inactive session cannot be closed") << "broker" << 14 << 25 << false;
    QTest::newRow("activating twice") << "broker" << 15 << 15 << false;
    QTest::newRow("finished stays finished") << "broker" << 20 << 15 << false;
    QTest::newRow("unknown stage") << "broker" << 14 << 99 << false;
    QTest::newRow("back to not activated") << "broker" << 15 << 14 << false;
    // Staff is refused here, although moderatorSettings lets staff set the price step, set the bid
    // time and pause a period.
    QTest::newRow("staff") << "staff" << 14 << 15 << false;
    QTest::newRow("buyer") << "buyer1" << 14 << 15 << false;
    QTest::newRow("seller") << "seller1" << 15 << 25 << false;
    QTest::newRow("viewer") << "viewer" << 14 << 15 << false;
}

void TestExchangeSessions::stageChanges()
{
    QFETCH(QString, login);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, ok);

    // The starting stage is set directly, so rows can begin at stages such as 20 or 30.
    setStage(13, from);
    const Reply r = call(login, QStringLiteral("SetSessionStage"),
                         rq(QStringLiteral("ID_SECTION=2|ID_SESSION=13|ID_SESSION_STAGE=%1").arg(to)));
    QCOMPARE(r.ok, ok);
    if (ok) {
        QCOMPARE(r.errCode, 0);
        // An accepted stage must show both in GetSessionStage and in the stage field of
        // GetPeriodState.
        QCOMPARE(stage(13), to);
        QCOMPARE(state(13).fields().integer(QLatin1String("ID_SESSION_STAGE"), -1), to);
    } else {
        // A refusal must carry a non-zero code and a Cyrillic message.
        QVERIFY(r.errCode != 0);
        QVERIFY2(hasCyrillic(r.errMsg), qPrintable(r.errMsg));
        // When the login is not the broker, the message must contain the word checked here.
        if (login != QLatin1String("broker"))
            QVERIFY2(r.errMsg.contains(QStringLiteral("брокер")), qPrintable(r.errMsg));
        // A refused change leaves the forced starting stage in place.
        QCOMPARE(stage(13), from);
    }
    // Other sessions are not touched.
    QCOMPARE(stage(14), 14);
}

void TestExchangeSessions::closingStopsTheRunningPeriod()
{
    // In the seed, session 12 runs period type 2 in state 3. The other tests treat state 3 as
    // running.
    auto before = state(12);
    QCOMPARE(before.fields().integer(QLatin1String("ID_TYPE_PERIOD"), -1), 2);
    QCOMPARE(before.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);

    // Closing goes through the same 15 to 25 move that stageChanges accepts.
    QVERIFY(call(QStringLiteral("broker"), QStringLiteral("SetSessionStage"),
                 rq("ID_SECTION=2|ID_SESSION=12|ID_SESSION_STAGE=25"))
                .ok);
    // Closing also stops the period: state 1, with no time remaining.
    auto after = state(12);
    QCOMPARE(after.fields().integer(QLatin1String("ID_SESSION_STAGE"), -1), 25);
    QCOMPARE(after.fields().integer(QLatin1String("STATE_PERIOD"), -1), 1);
    QCOMPARE(after.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:00:00"));

    // No period starts in a closed session.
    const Reply start = call(QStringLiteral("broker"), QStringLiteral("SetPeriodState"),
                             rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=3"));
    // Starting period 2 again is refused while the session stays closed.
    QVERIFY(!start.ok);
    // The period stays stopped after the refusal.
    QCOMPARE(state(12).fields().integer(QLatin1String("STATE_PERIOD"), -1), 1);
}

void TestExchangeSessions::periodCountsDownPausesAndFinishes()
{
    const QString broker = QStringLiteral("broker");
    // Session 13 is not activated in the seed, so starting a period is refused. The message must
    // contain the Cyrillic fragment checked below.
    const Reply early =
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=1|STATE=3"));
    QVERIFY(!early.ok);
    QVERIFY2(early.errMsg.contains(QStringLiteral("не активирована")), qPrintable(early.errMsg));

    // The session is activated first, with stage 15.
    QVERIFY(
        call(broker, QStringLiteral("SetSessionStage"), rq("ID_SECTION=2|ID_SESSION=13|ID_SESSION_STAGE=15"))
            .ok);
    // Period 1 is started with state 3.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=1|STATE=3"))
            .ok);

    // A period that has just started shows its full length, 0:15:00, as the time remaining.
    auto s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("ID_TYPE_PERIOD"), -1), 1);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);
    QCOMPARE(s.fields().text(QLatin1String("LENGTH_PERIOD")), QStringLiteral("0:15:00"));
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:15:00"));

    // Sixty seconds off fifteen minutes leaves 0:14:00.
    advance(60);
    QCOMPARE(state(13).fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:14:00"));

    // State 2 pauses the period.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=1|STATE=2"))
            .ok);
    // The 300 seconds spent paused do not count. The time remaining stays at 0:14:00.
    advance(300);
    s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 2);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:14:00"));
    // Pausing twice is refused and changes nothing.
    QVERIFY(
        !call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=1|STATE=2"))
             .ok);

    // Resuming with state 3 continues from 0:14:00, not from the full length.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=1|STATE=3"))
            .ok);
    s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:14:00"));

    // 840 seconds were left, so 839 more leave 1 second, shown as 0:00:01, and the period still
    // runs.
    advance(839);
    s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:00:01"));

    // Two more seconds pass the end by one. The period moves to state 4, and the time remaining
    // stops at 0:00:00 rather than going negative.
    advance(2);
    // Read as seller1 to show that the finish is seen by other logins too.
    s = state(13, QStringLiteral("seller1"));
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 4);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:00:00"));
    QCOMPARE(s.fields().integer(QLatin1String("ID_TYPE_PERIOD"), -1), 1);

    // The next period starts from the finished one.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|STATE=3"))
            .ok);
    // Period 2 starts from its full length of 0:30:00, with nothing carried over from period 1.
    s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("ID_TYPE_PERIOD"), -1), 2);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:30:00"));
}

void TestExchangeSessions::stoppedPeriodRestartsWithFullLength()
{
    const QString broker = QStringLiteral("broker");
    // Session 12's running period 2 shows 1:50:00 after 600 seconds, so it had 2:00:00 at the seed
    // clock.
    advance(600);
    QCOMPARE(state(12).fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("1:50:00"));
    // State 1 stops the period.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=1"))
            .ok);
    // Time spent while stopped is not counted, and the remaining time reads 0:00:00.
    advance(100);
    auto s = state(12);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 1);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:00:00"));
    // Stopping a period that is already stopped is refused.
    QVERIFY(
        !call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=1"))
             .ok);

    // Starting again after a stop restores the full 2:00:00. Resuming after a pause keeps the time
    // remaining instead.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=3"))
            .ok);
    s = state(12);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("2:00:00"));
}

void TestExchangeSessions::onlyOnePeriodRunsAtATime()
{
    const QString broker = QStringLiteral("broker");
    // While period 2 runs in session 12, starting period 3, stopping period 1 and changing period
    // 4 must all be refused.
    for (const char *request :
         {"ID_SECTION=2|ID_SESSION=12|ID_PERIOD=3|STATE=3", "ID_SECTION=2|ID_SESSION=12|ID_PERIOD=1|STATE=1",
          "ID_SECTION=2|ID_SESSION=12|ID_PERIOD=4|TIME_LENGTH=0:20:00|TRADE_TIME=0:05:00"}) {
        // Only the third request carries TIME_LENGTH, and that choice sends it to SetPeriod
        // instead of SetPeriodState.
        const QString op = QString::fromLatin1(request).contains(QLatin1String("TIME_LENGTH"))
                               ? QStringLiteral("SetPeriod")
                               : QStringLiteral("SetPeriodState");
        const Reply r = call(broker, op, rq(QString::fromLatin1(request)));
        // The raw request is the failure message, so a failing case shows which request slipped
        // through.
        QVERIFY2(!r.ok, request);
        // Each refusal must name the running period by the Cyrillic text checked here.
        QVERIFY2(r.errMsg.contains(QStringLiteral("Основные торги")), qPrintable(r.errMsg));
    }
    // After the three refusals, period 2 is still the running one.
    const auto s = state(12);
    QCOMPARE(s.fields().integer(QLatin1String("ID_TYPE_PERIOD"), -1), 2);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);
}

void TestExchangeSessions::lengthOfARunningPeriod()
{
    const QString broker = QStringLiteral("broker");
    // Session 13 is activated first, because periods are refused in a session that is not
    // activated.
    QVERIFY(
        call(broker, QStringLiteral("SetSessionStage"), rq("ID_SECTION=2|ID_SESSION=13|ID_SESSION_STAGE=15"))
            .ok);
    // Choosing a period that does not run yet prepares it with the new length and bid time.
    Reply r = call(broker, QStringLiteral("SetPeriod"),
                   rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|ID_TYPE_MARKET=1|TRADE_TIME=0:04:00|TIME_"
                      "LENGTH=0:40:00|STATE=0"));
    // The literal is split in the middle of the field name, but adjacent literals join, so the
    // server receives TIME_LENGTH. STATE=0 prepares period 2 without starting it.
    QVERIFY2(r.ok, qPrintable(r.errMsg));
    QCOMPARE(r.errCode, 0);
    // The prepared period reads state 0, with the new length of 0:40:00 and the new bid time of
    // 0:04:00.
    auto s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("ID_TYPE_PERIOD"), -1), 2);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 0);
    QCOMPARE(s.fields().text(QLatin1String("LENGTH_PERIOD")), QStringLiteral("0:40:00"));
    QCOMPARE(s.fields().text(QLatin1String("TRADE_TIME")), QStringLiteral("0:04:00"));

    // The length goes back to 0:30:00 before the start, so the arithmetic below starts from thirty
    // minutes.
    QVERIFY(call(broker, QStringLiteral("SetPeriod"),
                 rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|ID_TYPE_MARKET=1|TRADE_TIME=0:04:00|TIME_LENGTH="
                    "0:30:00|STATE=0"))
                .ok);
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|STATE=3"))
            .ok);
    // Twenty minutes run out of thirty, leaving 0:10:00.
    advance(20 * 60);
    QCOMPARE(state(13).fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:10:00"));

    // As the moderator's client does it: pause, set the length, resume.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|STATE=2"))
            .ok);
    // Twenty minutes have already run, so a length of 0:15:00 is shorter than the elapsed time. It
    // is refused with the exact message compared below.
    r = call(broker, QStringLiteral("SetPeriod"),
             rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|ID_TYPE_MARKET=1|TRADE_TIME=0:04:00|TIME_LENGTH=0:15:"
                "00|STATE=2"));
    QVERIFY(!r.ok);
    QCOMPARE(r.errMsg, QStringLiteral("Нельзя установить данную продолжительность торгового периода"));
    s = state(13);
    // The refused change leaves the length and the time remaining as they were.
    QCOMPARE(s.fields().text(QLatin1String("LENGTH_PERIOD")), QStringLiteral("0:30:00"));
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:10:00"));

    // A length of 0:25:00 is accepted. The time remaining becomes 25 minus the 20 elapsed, which
    // is 0:05:00. STATE=2 keeps the period paused.
    r = call(broker, QStringLiteral("SetPeriod"),
             rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|ID_TYPE_MARKET=1|TRADE_TIME=0:04:00|TIME_LENGTH=0:25:"
                "00|STATE=2"));
    QVERIFY2(r.ok, qPrintable(r.errMsg));
    // Resuming starts the countdown from the recomputed five minutes.
    QVERIFY(
        call(broker, QStringLiteral("SetPeriodState"), rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|STATE=3"))
            .ok);
    s = state(13);
    QCOMPARE(s.fields().integer(QLatin1String("STATE_PERIOD"), -1), 3);
    QCOMPARE(s.fields().text(QLatin1String("LENGTH_PERIOD")), QStringLiteral("0:25:00"));
    QCOMPARE(s.fields().text(QLatin1String("REMAIND_PERIOD")), QStringLiteral("0:05:00"));

    // GetPeriods lists the four periods in id order, with Cyrillic names. Period 2 reports the new
    // 0:25:00, and the other three report their seed lengths.
    const Reply periods = call(QStringLiteral("buyer1"), QStringLiteral("GetPeriods"),
                               rq("ID_SECTION=2|ID_SESSION=13|ID_TYPE_MARKET=1"));
    QVERIFY(periods.ok);
    const auto &rows = periods.rows();
    QCOMPARE(rows.rowCount(), 4);
    const QStringList lengths{QStringLiteral("0:15:00"), QStringLiteral("0:25:00"), QStringLiteral("0:15:00"),
                              QStringLiteral("0:30:00")};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rows.row(i).integer(QLatin1String("ID_TYPE_PERIOD"), -1), i + 1);
        QVERIFY(hasCyrillic(rows.row(i).text(QLatin1String("NAME_TYPE_PERIOD"))));
        QCOMPARE(rows.row(i).text(QLatin1String("TIME_PERIOD")), lengths[i]);
    }
}

// Each row sends one operation for session 12 and then reads stateField from GetPeriodState. The
// expected value is checked whether or not the call was accepted. On refused rows it is the seed
// value: price step 5, bid time 0:05:00, period state 3, or length 2:00:00.
void TestExchangeSessions::moderatorSettings_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("stateField");
    QTest::addColumn<QString>("expected");

    QTest::newRow("price step by the broker") << "broker"
                                              << "SetPriceStep"
                                              << "PRICE_STEP=0.5" << true << "PRICE_STEP"
                                              << "0.5";
    QTest::newRow("price step by staff") << "staff"
                                         << "SetPriceStep"
                                         << "PRICE_STEP=2.25" << true << "PRICE_STEP"
                                         << "2.25";
    // The refused price steps are a word, a comma decimal, zero, a negative value, and any value
    // sent by a buyer.
    QTest::newRow("price step not a number") << "broker"
                                             << "SetPriceStep"
                                             << "PRICE_STEP=abc" << false << "PRICE_STEP"
                                             << "5";
    QTest::newRow("price step with a comma") << "broker"
                                             << "SetPriceStep"
                                             << "PRICE_STEP=0,5" << false << "PRICE_STEP"
                                             << "5";
    QTest::newRow("price step zero") << "broker"
                                     << "SetPriceStep"
                                     << "PRICE_STEP=0" << false << "PRICE_STEP"
                                     << "5";
    QTest::newRow("price step negative") << "broker"
                                         << "SetPriceStep"
                                         << "PRICE_STEP=-1" << false << "PRICE_STEP"
                                         << "5";
    QTest::newRow("price step by a buyer") << "buyer1"
                                           << "SetPriceStep"
                                           << "PRICE_STEP=1" << false << "PRICE_STEP"
                                           << "5";
    QTest::newRow("bid time") << "broker"
                              << "SetTradeTime"
                              << "TRADE_TIME=0:03:00" << true << "TRADE_TIME"
                              << "0:03:00";
    // Two-digit hours are accepted and read back without the leading zero: 01:00:00 becomes
    // 1:00:00.
    QTest::newRow("bid time with two-digit hours") << "staff"
                                                   << "SetTradeTime"
                                                   << "TRADE_TIME=01:00:00" << true << "TRADE_TIME"
                                                   << "1:00:00";
    // 75 minutes is refused. So are zero, text that is not a time, and any value sent by a seller.
    QTest::newRow("bid time out of range") << "broker"
                                           << "SetTradeTime"
                                           << "TRADE_TIME=0:75:00" << false << "TRADE_TIME"
                                           << "0:05:00";
    QTest::newRow("bid time zero") << "broker"
                                   << "SetTradeTime"
                                   << "TRADE_TIME=0:00:00" << false << "TRADE_TIME"
                                   << "0:05:00";
    QTest::newRow("bid time not a time") << "broker"
                                         << "SetTradeTime"
                                         << "TRADE_TIME=five" << false << "TRADE_TIME"
                                         << "0:05:00";
    QTest::newRow("bid time by a seller") << "seller1"
                                          << "SetTradeTime"
                                          << "TRADE_TIME=0:03:00" << false << "TRADE_TIME"
                                          << "0:05:00";
    QTest::newRow("pause by a buyer") << "buyer1"
                                      << "SetPeriodState"
                                      << "ID_PERIOD=2|STATE=2" << false << "STATE_PERIOD"
                                      << "3";
    QTest::newRow("pause by the viewer") << "viewer"
                                         << "SetPeriodState"
                                         << "ID_PERIOD=2|STATE=2" << false << "STATE_PERIOD"
                                         << "3";
    // Staff may pause the running period, which then reads state 2.
    QTest::newRow("pause by staff") << "staff"
                                    << "SetPeriodState"
                                    << "ID_PERIOD=2|STATE=2" << true << "STATE_PERIOD"
                                    << "2";
    // A buyer may not change the length, and the seed length of 2:00:00 stays.
    QTest::newRow("length by a buyer") << "buyer1"
                                       << "SetPeriod"
                                       << "ID_PERIOD=2|TIME_LENGTH=3:00:00" << false << "LENGTH_PERIOD"
                                       << "2:00:00";
}

void TestExchangeSessions::moderatorSettings()
{
    QFETCH(QString, login);
    QFETCH(QString, operation);
    QFETCH(QString, fields);
    QFETCH(bool, ok);
    QFETCH(QString, stateField);
    QFETCH(QString, expected);

    // The row's fields follow the fixed section and session of the request.
    const Reply r = call(login, operation, rq(QStringLiteral("ID_SECTION=2|ID_SESSION=12|") + fields));
    QCOMPARE(r.ok, ok);
    // Only refusals have to carry a non-zero code and a Cyrillic message.
    if (!ok) {
        QVERIFY(r.errCode != 0);
        QVERIFY2(hasCyrillic(r.errMsg), qPrintable(r.errMsg));
    }
    // Traders read what the moderator set.
    QCOMPARE(state(12).fields().text(QLatin1String(stateField.toLatin1())), expected);
}

// For session 13, which is not activated, SIGN_TIME is 1 for buyer, seller and viewer logins and 0
// for staff and the broker. For the active session 12 a buyer gets 0.
void TestExchangeSessions::signTimeForSessionsNotActivated_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("session");
    QTest::addColumn<int>("sign");

    QTest::newRow("buyer, not activated") << "buyer1" << 13 << 1;
    QTest::newRow("seller, not activated") << "seller2" << 13 << 1;
    QTest::newRow("viewer, not activated") << "viewer" << 13 << 1;
    QTest::newRow("staff, not activated") << "staff" << 13 << 0;
    QTest::newRow("broker, not activated") << "broker" << 13 << 0;
    QTest::newRow("buyer, active") << "buyer1" << 12 << 0;
}

void TestExchangeSessions::signTimeForSessionsNotActivated()
{
    QFETCH(QString, login);
    QFETCH(int, session);
    QFETCH(int, sign);
    // Reads as the row's login, because SIGN_TIME depends on who asks.
    const auto s = state(session, login);
    QCOMPARE(s.fields().integer(QLatin1String("SIGN_TIME"), -1), sign);
}

void TestExchangeSessions::newMessagesAndDepositControl()
{
    // Reads the period state as buyer1, counting new messages after lastMessage.
    auto read = [this](int session, quint64 lastMessage) {
        const Reply r =
            call(QStringLiteral("buyer1"), QStringLiteral("GetPeriodState"),
                 rq(QStringLiteral("ID_SECTION=2|ID_SESSION=%1|ID_MSG=%2").arg(session).arg(lastMessage)));
        return r.flat();
    };
    // The seed may already hold messages for session 12. The test therefore compares against this
    // count, and -1 would mean the field is missing.
    const qint64 before = read(12, 0).fields().integer(QLatin1String("COUNT_NEW_MSG"), -1);
    QVERIFY(before >= 0);
    quint64 id = 0;
    // A broker message to all traders is added to session 12 directly. The post-increment hands
    // this message the current next id.
    m_host->run([&](ExchangeServer &s) {
        Communications &c = s.market().communications;
        id = c.nextMessageId++;
        c.messages << Message{id,
                              12,
                              BrokerParty,
                              AllTradersParty,
                              QStringLiteral("10:00:00"),
                              QStringLiteral("Период торгов продлён")};
    });
    // Counting from 0 now includes the new message.
    QCOMPARE(read(12, 0).fields().integer(QLatin1String("COUNT_NEW_MSG"), -1), before + 1);
    // With ID_MSG set to the new id nothing newer exists, so the count is 0. With id−1 only the
    // new message counts, so the count is 1.
    QCOMPARE(read(12, id).fields().integer(QLatin1String("COUNT_NEW_MSG"), -1), 0);
    QCOMPARE(read(12, id - 1).fields().integer(QLatin1String("COUNT_NEW_MSG"), -1), 1);

    // In the seed session 12 has no deposit control and session 14 has it.
    QCOMPARE(read(12, 0).fields().integer(QLatin1String("IS_NEED_CONTROL_DEPOSIT"), -1), 0);
    QCOMPARE(read(14, 0).fields().integer(QLatin1String("IS_NEED_CONTROL_DEPOSIT"), -1), 1);
    // SetNeedControlDeposit with NCD_SIGN=1 turns deposit control on for session 12, and the next
    // read shows it.
    QVERIFY(call(QStringLiteral("broker"), QStringLiteral("SetNeedControlDeposit"),
                 rq("ID_SECTION=2|ID_SESSION=12|NCD_SIGN=1"))
                .ok);
    QCOMPARE(read(12, 0).fields().integer(QLatin1String("IS_NEED_CONTROL_DEPOSIT"), -1), 1);
}

// Both buyer logins get BUYER_STATE 1. The seller, the broker and the viewer get 2.
void TestExchangeSessions::salerBuyerState_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("buyerState");

    QTest::newRow("buyer role 5") << "buyer1" << 1;
    QTest::newRow("buyer role 6") << "buyer3" << 1;
    QTest::newRow("seller") << "seller2" << 2;
    QTest::newRow("broker") << "broker" << 2;
    QTest::newRow("viewer") << "viewer" << 2;
}

void TestExchangeSessions::salerBuyerState()
{
    QFETCH(QString, login);
    QFETCH(int, buyerState);
    // This request has no ID_SECTION. Only the first row of the reply is read.
    const Reply r = call(login, QStringLiteral("GetSalerBuyerState"), rq("ID_SESSION=12"));
    QVERIFY2(r.ok, qPrintable(r.errMsg));
    const auto row = r.rows().row(0);
    QCOMPARE(row.integer(QLatin1String("BUYER_STATE"), -1), buyerState);
    // Bidding periods are polled faster in the seed.
    const QList<int> frequencies{15, 5, 15, 5};
    // Builds the field names PERIOD1 to PERIOD4 and compares each with frequencies[i-1].
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(row.integer(QLatin1String(QStringLiteral("PERIOD%1").arg(i).toLatin1()), -1),
                 frequencies[i - 1]);
}

void TestExchangeSessions::bindingToASession()
{
    // Looks in the market for trader id 3 among the session's traders. Only buyer1 binds below, so
    // the test relies on that id belonging to buyer1 in the seed.
    auto bound = [this](int session) {
        bool in = false;
        m_host->run([&](ExchangeServer &s) { in = s.market().sessions.find(session)->traders.contains(3); });
        return in;
    };
    // No one is bound to session 12 at the start.
    QVERIFY(!bound(12));
    QVERIFY(call(QStringLiteral("buyer1"), QStringLiteral("SetSessionForTrader"),
                 rq("ID_SECTION=2|ID_SESSION=12"))
                .ok);
    // Binding to session 12 leaves session 13 untouched.
    QVERIFY(bound(12));
    QVERIFY(!bound(13));
    // ResetInterface, sent with an empty request, removes the binding again.
    QVERIFY(call(QStringLiteral("buyer1"), QStringLiteral("ResetInterface"), QString()).ok);
    QVERIFY(!bound(12));
}

void TestExchangeSessions::currenciesOfTheSession()
{
    const Reply r =
        call(QStringLiteral("buyer1"), QStringLiteral("GetSessionCurrency"), rq("ID_SESSION=12", QString()));
    QVERIFY2(r.ok, qPrintable(r.errMsg));
    const auto &rows = r.rows();
    // Session 12 offers three currencies. Exactly one is preferred and exactly one has precision
    // 0. Every other precision must be 2.
    QCOMPARE(rows.rowCount(), 3);
    int preferred = 0;
    int wholeUnits = 0;
    QStringList names;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const auto row = rows.row(i);
        QVERIFY(row.integer(QLatin1String("CODE_VAL"), -1) > 0);
        names << row.text(QLatin1String("VAL_NAME_ENG"));
        const qint64 precision = row.integer(QLatin1String("PRECISION"), -1);
        QVERIFY(precision == 0 || precision == 2);
        wholeUnits += precision == 0;
        preferred += row.integer(QLatin1String("IS_PREFFERED"), 0) == 1;
        // Only the field's presence is checked, not its value.
        QVERIFY(row.contains(QLatin1String("IS_NATIONAL_CURRENCY")));
    }
    // Compared as a list, so the order BYN, RUB, USD matters.
    QCOMPARE(names, (QStringList{QStringLiteral("BYN"), QStringLiteral("RUB"), QStringLiteral("USD")}));
    QCOMPARE(preferred, 1);
    QCOMPARE(wholeUnits, 1);

    // Each session offers its own currencies.
    const Reply one =
        call(QStringLiteral("buyer1"), QStringLiteral("GetSessionCurrency"), rq("ID_SESSION=14", QString()));
    // Session 14 offers only BYN.
    QVERIFY(one.ok);
    QCOMPARE(one.rows().rowCount(), 1);
    QCOMPARE(one.rows().row(0).text(QLatin1String("VAL_NAME_ENG")), QStringLiteral("BYN"));
}

void TestExchangeSessions::deliveryAndPaymentReferences()
{
    const Reply terms =
        call(QStringLiteral("buyer1"), QStringLiteral("GetAllDeliveryPeriod"), rq("ID_SESSION=12"));
    QVERIFY2(terms.ok, qPrintable(terms.errMsg));
    QSet<qint64> termIds;
    for (int i = 0; i < terms.rows().rowCount(); ++i) {
        const auto row = terms.rows().row(i);
        termIds << row.integer(QLatin1String("ID_TERM"), -1);
        QVERIFY(hasCyrillic(row.text(QLatin1String("TERM"))));
        QVERIFY(row.contains(QLatin1String("SIGN_LONGTIME_DEAL")));
        QVERIFY(row.contains(QLatin1String("PERIOD")));
    }
    QVERIFY(termIds.contains(32));
    QVERIFY(termIds.size() >= 3);

    // The request is entirely empty, with no fields and no ending.
    const Reply moments = call(QStringLiteral("buyer1"), QStringLiteral("GetPaymentMoments"), QString());
    QVERIFY2(moments.ok, qPrintable(moments.errMsg));
    QSet<QString> momentIds;
    for (int i = 0; i < moments.rows().rowCount(); ++i) {
        const auto row = moments.rows().row(i);
        // Moment ids are kept as text, because the condition rows below are compared against them
        // as text.
        momentIds << row.text(QLatin1String("ID_PAYMENT_MOMENT"));
        QVERIFY(hasCyrillic(row.text(QLatin1String("PAYMENT_MOMENT"))));
        const qint64 dayType = row.integer(QLatin1String("SIGN_TYPE_DAY"), -1);
        // SIGN_TYPE_DAY may only be 0 or 1.
        QVERIFY(dayType == 0 || dayType == 1);
    }
    QVERIFY(momentIds.size() >= 3);

    // What the payment dialog offers: conditions without a volume, for each payment type, with the
    // moments that type needs, all of them known moments.
    const Reply conditions =
        call(QStringLiteral("buyer1"), QStringLiteral("GetPaymentConditions"), QString());
    QVERIFY2(conditions.ok, qPrintable(conditions.errMsg));
    QSet<qint64> usableTypes;
    for (int i = 0; i < conditions.rows().rowCount(); ++i) {
        const auto row = conditions.rows().row(i);
        const QString pre = row.text(QLatin1String("ID_MOMENT_PREPAYMENT"));
        const QString delay = row.text(QLatin1String("ID_MOMENT_DELAY"));
        // An empty moment is allowed, and any non-empty one must be among the moments listed
        // above.
        QVERIFY(pre.isEmpty() || momentIds.contains(pre));
        QVERIFY(delay.isEmpty() || momentIds.contains(delay));
        const qint64 type = row.integer(QLatin1String("ID_PAYMENT_TYPE"), -1);
        QVERIFY(type >= 1 && type <= 3);
        // Together these two checks fix the rule. Type 1 has a prepayment moment and no delay
        // moment, type 3 the reverse, and type 2 has both.
        QCOMPARE(pre.isEmpty(), type == 3);
        QCOMPARE(delay.isEmpty(), type == 1);
        // Only rows without a volume count as offered. Each of the types 1, 2 and 3 must have at
        // least one such row.
        if (row.text(QLatin1String("ID_VOLUME")).isEmpty())
            usableTypes << type;
    }
    QCOMPARE(usableTypes, (QSet<qint64>{1, 2, 3}));
}

void TestExchangeSessions::financeSources()
{
    const Reply all =
        call(QStringLiteral("buyer1"), QStringLiteral("GetAllFinance"), rq("ID_DEMAND=812", QString(Del)));
    QVERIFY2(all.ok, qPrintable(all.errMsg));
    QVERIFY(all.rows().rowCount() >= 2);
    for (int i = 0; i < all.rows().rowCount(); ++i) {
        QVERIFY(all.rows().row(i).integer(QLatin1String("ID_FINANCE"), -1) > 0);
        QVERIFY(hasCyrillic(all.rows().row(i).text(QLatin1String("NAME_FINANCE"))));
    }
    // A lot that admits fewer sources gets only those.
    m_host->run([](ExchangeServer &s) { s.market().references.lotFinances.insert(7, {2}); });
    // lotFinances is keyed by the same number that goes out as ID_DEMAND. After restricting 7 to
    // source 2, only that source is returned.
    const Reply one =
        call(QStringLiteral("buyer1"), QStringLiteral("GetAllFinance"), rq("ID_DEMAND=7", QString(Del)));
    QVERIFY(one.ok);
    QCOMPARE(one.rows().rowCount(), 1);
    QCOMPARE(one.rows().row(0).integer(QLatin1String("ID_FINANCE"), -1), 2);
}

void TestExchangeSessions::clientsAndBranches_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("side");
    QTest::addColumn<QList<int>>("clients");
    QTest::addColumn<int>("branches");

    // The side number goes out as ID_NAPRAV: 1 for the buyer rows and 2 for the seller and viewer
    // rows. The branch count is the total over all of the login's clients.
    QTest::newRow("buyer with two clients") << "buyer1" << 1 << QList<int>{41, 42} << 3;
    QTest::newRow("buyer of another firm") << "buyer3" << 1 << QList<int>{61} << 2;
    QTest::newRow("seller") << "seller1" << 2 << QList<int>{21} << 3;
    QTest::newRow("viewer has none") << "viewer" << 2 << QList<int>{} << 0;
}

void TestExchangeSessions::clientsAndBranches()
{
    QFETCH(QString, login);
    QFETCH(int, side);
    QFETCH(QList<int>, clients);
    QFETCH(int, branches);

    // GetBuyerClients and GetBranchesList receive the same request.
    const QString request = rq(QStringLiteral("ID_SESSION=12|ID_NAPRAV=%1").arg(side));
    const Reply c = call(login, QStringLiteral("GetBuyerClients"), request);
    const Reply b = call(login, QStringLiteral("GetBranchesList"), request);
    // An empty client list marks the refused case. Both calls must then return errCode 6, and
    // nothing else is checked.
    if (clients.isEmpty()) {
        QCOMPARE(c.errCode, 6);
        QCOMPARE(b.errCode, 6);
        return;
    }
    QVERIFY2(c.ok, qPrintable(c.errMsg));
    QVERIFY2(b.ok, qPrintable(b.errMsg));
    QList<int> ids;
    for (int i = 0; i < c.rows().rowCount(); ++i) {
        ids << int(c.rows().row(i).integer(QLatin1String("ID_CLIENT"), -1));
        QVERIFY(!c.rows().row(i).text(QLatin1String("NAME_CLIENT")).isEmpty());
    }
    // Compared as a list, so the order of the clients matters too.
    QCOMPARE(ids, clients);
    QCOMPARE(b.rows().rowCount(), branches);
    for (int i = 0; i < b.rows().rowCount(); ++i) {
        const auto row = b.rows().row(i);
        // Every branch must belong to one of the login's clients.
        QVERIFY(clients.contains(int(row.integer(QLatin1String("ID_CLIENT"), -1))));
        QVERIFY(row.integer(QLatin1String("ID_FIRM_BRANCH"), -1) > 0);
        QVERIFY(!row.text(QLatin1String("NAME_SHORT")).isEmpty());
    }
}

void TestExchangeSessions::paymentConditionWording_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("ok");
    // On accepted rows the text is compared with the whole response. On refused rows only the
    // fragment must appear in the message.
    QTest::addColumn<QString>("text"); // the wording, or a part of the refusal

    // %1 takes the prepayment moment. The string literals join into one template with no deferred
    // share.
    const QString fullPrepayment =
        "PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=%1|PREPAYMENT_DAY_CUR=2|DEFERRED_1_"
        "CUR=0|"
        "DEFERRED_TERM_1_CUR=0|DEFERRED_2_CUR=0|DEFERRED_TERM_2_CUR=0|ID_APPLICATION=5|";
    // Moment 1 yields the 45-day wording. Moment 5 yields wording with no term, even though
    // PREPAYMENT_TERM_CUR is still 45.
    QTest::newRow("full prepayment in days")
        << fullPrepayment.arg(1) << true
        << "Предоплата 100% в течение 45 календарных дней с даты регистрации договора на Бирже.";
    QTest::newRow("full prepayment on the day")
        << fullPrepayment.arg(5) << true << "Предоплата 100% в день регистрации договора на Бирже.";
    // 30 + 40 + 30 = 100, and the two deferred stages share DEFERRED_MOMENT_CUR 3.
    QTest::newRow("prepayment and two stages") << "PREPAYMENT_CUR=30|PREPAYMENT_TERM_CUR=45|PREPAYMENT_"
                                                  "MOMENT_CUR=1|PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=40|"
                                                  "DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=30|DEFERRED_TERM_2_"
                                                  "CUR=60|DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_CUR=2|"
                                                  "ID_APPLICATION=5|"
                                               << true
                                               << "Предоплата 30% в течение 45 календарных дней с даты "
                                                  "регистрации договора на Бирже; отсрочка платежа: "
                                                  "40% в течение 30 календарных дней с даты вывозки "
                                                  "древесины с лесосеки, 30% в течение 60 календарных "
                                                  "дней с даты вывозки древесины с лесосеки.";
    // 70 + 30 = 100. The term 21 takes a different noun form in the wording than 30, 45 or 60 do.
    QTest::newRow("one stage of 21 days")
        << "PREPAYMENT_CUR=70|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=5|PREPAYMENT_DAY_CUR=2|DEFERRED_1_"
           "CUR=30|"
           "DEFERRED_TERM_1_CUR=21|DEFERRED_2_CUR=0|DEFERRED_TERM_2_CUR=0|DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_"
           "CUR=2|"
           "ID_APPLICATION=5|"
        << true
        << "Предоплата 70% в день регистрации договора на Бирже; отсрочка платежа: 30% в течение 21 "
           "календарного дня с даты вывозки древесины с лесосеки.";
    // With no prepayment and no prepayment moment, the wording opens with the deferral. Here 40 +
    // 60 = 100.
    QTest::newRow("no prepayment")
        << "PREPAYMENT_CUR=0|PREPAYMENT_TERM_CUR=45|PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=40|DEFERRED_TERM_1_"
           "CUR=30|"
           "DEFERRED_2_CUR=60|DEFERRED_TERM_2_CUR=60|DEFERRED_MOMENT_CUR=4|DEFERRED_DAY_CUR=2|ID_APPLICATION="
           "5|"
        << true
        << "Отсрочка платежа: 40% в течение 30 календарных дней с даты подписания акта освидетельствования "
           "лесосеки, 60% в течение 60 календарных дней с даты подписания акта освидетельствования лесосеки.";
    // 0 + 50 + 60 = 110, so the shares are refused.
    QTest::newRow("shares above 100")
        << "PREPAYMENT_CUR=0|PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=50|DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=60|"
           "DEFERRED_TERM_2_CUR=60|DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_CUR=2|ID_APPLICATION=5|"
        << false << "должен быть равен 100";
    // Moment 3 is refused for full prepayment, and moment 2 below is refused as well. Both give
    // the same message.
    QTest::newRow("moment not allowed for full prepayment")
        << fullPrepayment.arg(3) << false << "Невозможно установить данное условие оплаты";
    QTest::newRow("moment allowed only for a volume")
        << fullPrepayment.arg(2) << false << "Невозможно установить данное условие оплаты";
    // A moment the service does not know is refused, and the message must contain 99.
    QTest::newRow("unknown moment") << fullPrepayment.arg(99) << false << "99";
    // A deferred share without a moment is refused. A deferred share without a term is refused
    // too.
    QTest::newRow("deferral without a moment") << "PREPAYMENT_CUR=70|PREPAYMENT_TERM_CUR=45|PREPAYMENT_"
                                                  "MOMENT_CUR=1|PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=30|"
                                                  "DEFERRED_TERM_1_CUR=30|ID_APPLICATION=5|"
                                               << false << "момент отсрочки";
    QTest::newRow("deferral without a term") << "PREPAYMENT_CUR=70|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_"
                                                "CUR=1|PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=30|"
                                                "DEFERRED_MOMENT_CUR=3|ID_APPLICATION=5|"
                                             << false << "срок отсрочки";
    // A non-numeric share is refused, and the message must name PREPAYMENT_CUR.
    QTest::newRow("share not a number")
        << QString(fullPrepayment.arg(1)).replace("PREPAYMENT_CUR=100", "PREPAYMENT_CUR=сто") << false
        << "PREPAYMENT_CUR";
}

void TestExchangeSessions::paymentConditionWording()
{
    QFETCH(QString, fields);
    QFETCH(bool, ok);
    QFETCH(QString, text);

    const Reply r =
        call(QStringLiteral("buyer1"), QStringLiteral("GetPaymentCondTxt"), rq(fields, QString()));
    QCOMPARE(r.ok, ok);
    if (ok) {
        QCOMPARE(r.response, text);
    } else {
        // A refusal must leave the response empty.
        QVERIFY(r.response.isEmpty());
        QVERIFY(r.errCode != 0);
        QVERIFY2(r.errMsg.contains(text), qPrintable(r.errMsg));
    }
}

// Each row must be refused. mentions is the field name or offending value that the message has to
// contain.
void TestExchangeSessions::badRequestsAreRefused_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("state without session") << "buyer1"
                                           << "GetPeriodState" << rq("ID_SECTION=2|ID_MSG=0") << "ID_SESSION";
    QTest::newRow("state, session not a number")
        << "buyer1"
        << "GetPeriodState" << rq("ID_SECTION=2|ID_SESSION=abc|ID_MSG=0") << "abc";
    QTest::newRow("state, unknown session")
        << "buyer1"
        << "GetPeriodState" << rq("ID_SECTION=2|ID_SESSION=999|ID_MSG=0") << "999";
    QTest::newRow("state, other section")
        << "buyer1"
        << "GetPeriodState" << rq("ID_SECTION=3|ID_SESSION=12|ID_MSG=0") << "3";
    // The request is entirely empty, with no fields and no ending.
    QTest::newRow("stage, empty request") << "buyer1"
                                          << "GetSessionStage" << QString() << "ID_SESSION";
    QTest::newRow("periods, fraction id") << "buyer1"
                                          << "GetPeriods" << rq("ID_SECTION=2|ID_SESSION=12.5") << "12.5";
    QTest::newRow("sessions without section") << "buyer1"
                                              << "GetSessions" << rq("ID_TYPE_MARKET=1") << "ID_SECTION";
    QTest::newRow("binding, unknown session")
        << "buyer1"
        << "SetSessionForTrader" << rq("ID_SECTION=2|ID_SESSION=0") << "0";
    QTest::newRow("buyer state, unknown session") << "buyer1"
                                                  << "GetSalerBuyerState" << rq("ID_SESSION=-12") << "-12";
    QTest::newRow("stage without value")
        << "broker"
        << "SetSessionStage" << rq("ID_SECTION=2|ID_SESSION=12") << "ID_SESSION_STAGE";
    QTest::newRow("stage not a number")
        << "broker"
        << "SetSessionStage" << rq("ID_SECTION=2|ID_SESSION=12|ID_SESSION_STAGE=x") << "x";
    QTest::newRow("stage, unknown session")
        << "broker"
        << "SetSessionStage" << rq("ID_SECTION=2|ID_SESSION=77|ID_SESSION_STAGE=25") << "77";
    QTest::newRow("unknown period") << "broker"
                                    << "SetPeriodState"
                                    << rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=9|STATE=2") << "9";
    QTest::newRow("unknown period state")
        << "broker"
        << "SetPeriodState" << rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|STATE=7") << "7";
    QTest::newRow("period state missing")
        << "broker"
        << "SetPeriodState" << rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2") << "STATE";
    QTest::newRow("period without length")
        << "broker"
        << "SetPeriod" << rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|TRADE_TIME=0:05:00") << "TIME_LENGTH";
    QTest::newRow("period length not a time")
        << "broker"
        << "SetPeriod" << rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|TIME_LENGTH=long") << "long";
    QTest::newRow("period with a bad bid time")
        << "broker"
        << "SetPeriod" << rq("ID_SECTION=2|ID_SESSION=12|ID_PERIOD=2|TIME_LENGTH=3:00:00|TRADE_TIME=-0:01:00")
        << "TRADE_TIME";
    QTest::newRow("price step missing") << "broker"
                                        << "SetPriceStep" << rq("ID_SECTION=2|ID_SESSION=12") << "PRICE_STEP";
    QTest::newRow("bid time, unknown session")
        << "broker"
        << "SetTradeTime" << rq("ID_SECTION=2|ID_SESSION=99|TRADE_TIME=0:03:00") << "99";
    QTest::newRow("currencies, empty session")
        << "buyer1"
        << "GetSessionCurrency" << rq("ID_SESSION=", QString()) << "ID_SESSION";
    QTest::newRow("delivery terms, unknown session") << "buyer1"
                                                     << "GetAllDeliveryPeriod" << rq("ID_SESSION=5") << "5";
    QTest::newRow("clients, bad side") << "buyer1"
                                       << "GetBuyerClients" << rq("ID_SESSION=12|ID_NAPRAV=3") << "ID_NAPRAV";
    QTest::newRow("branches without side") << "buyer1"
                                           << "GetBranchesList" << rq("ID_SESSION=12") << "ID_NAPRAV";
    QTest::newRow("finance, demand not a number")
        << "buyer1"
        << "GetAllFinance" << rq("ID_DEMAND=x", QString(Del)) << "x";
    QTest::newRow("finance, negative demand") << "buyer1"
                                              << "GetAllFinance" << rq("ID_DEMAND=-4", QString(Del)) << "-4";
}

void TestExchangeSessions::badRequestsAreRefused()
{
    QFETCH(QString, login);
    QFETCH(QString, operation);
    QFETCH(QString, request);
    QFETCH(QString, mentions);

    // Captures the sessions' revision and, for each session, its id, stage, current period, price
    // step and bid time. A refusal that changed any of these would change the text.
    auto snapshot = [this] {
        QString text;
        m_host->run([&](ExchangeServer &s) {
            const Sessions &all = s.market().sessions;
            text = QString::number(all.revision);
            for (const TradingSession &t : all.items)
                text += QStringLiteral("|%1:%2:%3:%4:%5")
                            .arg(t.id)
                            .arg(t.stage)
                            .arg(t.currentPeriod)
                            .arg(t.priceStep)
                            .arg(t.tradeTimeMs);
        });
        return text;
    };
    const QString before = snapshot();
    const Reply r = call(login, operation, request);
    QVERIFY(!r.ok);
    // The refusal must carry a code other than 0, other than 6 (the code the section and no-client
    // checks above expect), and other than 101.
    QVERIFY(r.errCode != 0 && r.errCode != 6 && r.errCode != 101);
    QVERIFY2(hasCyrillic(r.errMsg), qPrintable(r.errMsg));
    QVERIFY2(r.errMsg.contains(mentions), qPrintable(r.errMsg));
    // The refused request left the sessions exactly as they were.
    QCOMPARE(snapshot(), before);
    // The exchange still answers.
    QCOMPARE(stage(12), 15);
}

// QTEST_MAIN supplies main(). The moc include that follows is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestExchangeSessions)
#include "tst_exchange_sessions.moc"
