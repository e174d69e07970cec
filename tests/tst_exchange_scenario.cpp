// One trading day on the local exchange through the client's protocol library: login, session
// list, the broker opens bidding, two buyers bid in turn, the lot clock runs out, the deal appears.
#include "DemandRequests.h"
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "RequestTexts.h"
#include "services/LoginService.h"

#include <QtTest>
#include <memory>

using protocol::CallArgs;
using protocol::ResponseText;
using protocol::soap::Value;
using testsupport::Demand;
using testsupport::roundTo;

using testsupport::Del;
using testsupport::rq;

namespace {

// Result of one trading call: whether invoke succeeded, plus the argument block that carries the
// request in and the response text, error message and counts out.
struct Reply
{
    // Holds the value returned by IENGL_SERV::invoke. The tests read ErrMsg and ErrCode from args
    // when it is false.
    bool ok = false;
    CallArgs args;
    // rows() and flat() are two parsings of the same Response string. Lists are read through
    // rows(), single records through flat().fields().
    ResponseText rows() const { return ResponseText::rows(args.Response); }
    ResponseText flat() const { return ResponseText::flat(args.Response); }
};

} // namespace

// Scenario tests against one exchange host that is shared by every slot. Market state carries over
// from one slot to the next, so a later test sees what an earlier one left behind.
class TestExchangeScenario : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the test slots and starts the host that every other call talks to.
    void initTestCase();
    void tradingDay();
    void unchangedAndEmptyLists();
    void badRequestsLeaveTheMarketAlone();

private:
    // Logs in through the login service and returns the session key, or an empty string when the
    // reply has no user data.
    QString login(const QString &name, const QString &password);
    // Sends one trading operation with the given session key and raw request text.
    Reply call(const QString &key, const QString &operation, const QString &request);
    // Returns the ID of the first session whose name contains part, or -1.
    int sessionNamed(const QString &key, const QString &part);

    // Owned here, so the server lives until the test object is destroyed.
    std::unique_ptr<ExchangeHost> m_host;
};

void TestExchangeScenario::initTestCase()
{
    m_host = std::make_unique<ExchangeHost>();
    // A failed start stops the whole run and reports the host's own error text.
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
}

QString TestExchangeScenario::login(const QString &name, const QString &password)
{
    protocol::SoapClient client(QStringLiteral("urn:LoginIntf-ILogin"));
    // Login uses its own SOAP endpoint under the host's base URL, separate from the trading path
    // that call() uses.
    client.setEndpoint(m_host->baseUrl() + QStringLiteral("/Login.dll/soap/ILoginSRV"));
    // The password is sent as LoginService::passwordDigest of the text, never in plain form.
    const Value data =
        Value::record(QStringLiteral("AuthorisationData"), QStringLiteral("urn:LoginClasses"),
                      QStringLiteral("TAuthorisationData"),
                      {Value::string(QStringLiteral("Login"), name),
                       Value::string(QStringLiteral("Password"), LoginService::passwordDigest(password)),
                       Value::string(QStringLiteral("IDApplication"),
                                     QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}")),
                       Value::string(QStringLiteral("ApplicationVersion"), QStringLiteral("1.146.0.0"))});
    const auto reply = client.call(QStringLiteral("LoginByPassword"), {data});
    const Value *user = reply.part(QStringLiteral("AuthorizedUserData"));
    // A missing AuthorizedUserData part means the login failed. The empty key it yields is what
    // tradingDay checks for.
    return user ? user->memberText(QStringLiteral("SessionKey")) : QString();
}

Reply TestExchangeScenario::call(const QString &key, const QString &operation, const QString &request)
{
    // A new client is built for each call, so the only per-user state is the key placed in the
    // auth header.
    protocol::IENGL_SERV server(m_host->tradingBasePath());
    server.setAuthHeader(protocol::TAuthHeader{key});
    Reply r;
    r.args.Request = request;
    r.ok = server.invoke(operation, r.args);
    return r;
}

// Lists the sessions of section 2 and market type 1 and matches on the NAME_SESSION text. If
// nothing matches, or the matching row has no ID_SESSION, the result is -1.
int TestExchangeScenario::sessionNamed(const QString &key, const QString &part)
{
    const ResponseText rows =
        call(key, QStringLiteral("GetSessions"), rq("ID_SECTION=2|ID_TYPE_MARKET=1#")).rows();
    for (int i = 0; i < rows.rowCount(); ++i) {
        if (rows.row(i).text(QLatin1String("NAME_SESSION")).contains(part))
            return int(rows.row(i).integer(QLatin1String("ID_SESSION"), -1));
    }
    return -1;
}

void TestExchangeScenario::tradingDay()
{
    const QString broker = login(QStringLiteral("broker"), QStringLiteral("broker"));
    const QString buyer1 =
        login(QStringLiteral("buyer1"), QStringLiteral("buyer1 ")); // a trailing blank is trimmed
    const QString buyer2 = login(QStringLiteral("buyer2"), QStringLiteral("buyer2"));
    // Every later call depends on these three keys, so an empty one stops the test here.
    QVERIFY(!broker.isEmpty() && !buyer1.isEmpty() && !buyer2.isEmpty());

    // A session not yet activated: the broker activates it and opens bidding.
    const int session = sessionNamed(buyer1, QStringLiteral("№13"));
    // Also guards against the -1 that sessionNamed returns when no name contains the text.
    QVERIFY(session > 0);
    const QString ids = QStringLiteral("ID_SECTION=2|ID_SESSION=%1").arg(session);
    // Before activation the session must report stage 14. Setting stage 15 is the broker's step.
    QCOMPARE(call(buyer1, QStringLiteral("GetSessionStage"), rq(ids + "#"))
                 .flat()
                 .fields()
                 .integer(QLatin1String("ID_SESSION_STAGE"), -1),
             14);
    // A buyer's attempt to set the stage is refused. Only the broker's identical request succeeds.
    QVERIFY(!call(buyer1, QStringLiteral("SetSessionStage"), rq(ids + "|ID_SESSION_STAGE=15#")).ok);
    QVERIFY(call(broker, QStringLiteral("SetSessionStage"), rq(ids + "|ID_SESSION_STAGE=15#")).ok);
    // Each buyer joins the session before bidding, using the same ID pair.
    for (const QString &key : {buyer1, buyer2})
        QVERIFY(call(key, QStringLiteral("SetSessionForTrader"), rq(ids + "#")).ok);
    // Period 1 runs out before bidding starts.
    QVERIFY(call(broker, QStringLiteral("SetPeriodState"), rq(ids + "|ID_PERIOD=1|STATE=3#")).ok);
    // Period 1 goes to state 3 and then 1 before period 2 is started. The GetPeriodState check
    // below expects period type 2 in state 3.
    QVERIFY(call(broker, QStringLiteral("SetPeriodState"), rq(ids + "|ID_PERIOD=1|STATE=1#")).ok);
    const Reply started = call(broker, QStringLiteral("SetPeriodState"), rq(ids + "|ID_PERIOD=2|STATE=3#"));
    QVERIFY2(started.ok, qPrintable(started.args.ErrMsg));
    const ResponseText stateText =
        call(buyer1, QStringLiteral("GetPeriodState"), rq(ids + "|ID_MSG=0#")).flat();
    const auto state = stateText.fields();
    QCOMPARE(state.integer(QLatin1String("ID_TYPE_PERIOD"), -1), 2);
    QCOMPARE(state.integer(QLatin1String("STATE_PERIOD"), -1), 3);
    // Taken once from the period state and copied into every prepared demand, where it sizes each
    // price step.
    const double stepPercent = state.fraction(QLatin1String("PRICE_STEP"));
    QVERIFY(stepPercent > 0);

    // Buyer 1 bids the start price on the first lot.
    const Reply page = call(buyer1, QStringLiteral("GetSaleDemands"),
                            rq(ids + "|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#"));
    QVERIFY2(page.ok, qPrintable(page.args.ErrMsg));
    // The first page holds 24 lots. The sale later drops the count to 23, and the cancellation
    // restores 24.
    QCOMPARE(page.args.FindCount, 24);
    // The first listed lot is the one every bid, deal and cancellation below refers to.
    const int lotId = int(page.rows().row(0).integer(QLatin1String("ID_DEMAND"), -1));
    // Fetches the lot's detail again on every call, so it reflects the bids made since the last
    // fetch.
    auto detail = [&](const QString &key) {
        return Demand::fromDetail(call(key, QStringLiteral("GetRootDemandInfo"),
                                       rq(ids + QStringLiteral("|ID_DEMAND=%1#").arg(lotId)))
                                      .flat()
                                      .fields());
    };
    // Adds the request fields that the detail reply does not carry: session, step percent and the
    // bidding client.
    auto prepared = [&](const QString &key, int client) {
        Demand d = detail(key);
        d.sessionId = session;
        d.stepPercent = stepPercent;
        d.client = client;
        return d;
    };
    int client1 = 0, client2 = 0, branch1 = 0, branch2 = 0;
    // Runs inside the server to find, for each buyer's firm, the first client in the account list.
    // The !client guards keep that first match, and branch falls back to 0 when the client has no
    // branches.
    m_host->run([&](ExchangeServer &s) {
        for (const Client &c : s.market().accounts.clients) {
            const Trader *b1 = s.market().traderByKey(buyer1);
            const Trader *b2 = s.market().traderByKey(buyer2);
            if (c.firmId == b1->firmId && !client1) {
                client1 = c.id;
                branch1 = c.branches.isEmpty() ? 0 : c.branches.first().id;
            }
            if (c.firmId == b2->firmId && !client2) {
                client2 = c.id;
                branch2 = c.branches.isEmpty() ? 0 : c.branches.first().id;
            }
        }
    });
    Demand first = prepared(buyer1, client1);
    first.branch = branch1;
    // The first bid is placed at the lot's start prices.
    first.prices = first.start;
    const Reply bid1 = call(buyer1, QStringLiteral("AddEngRootDemand"), first.bid());
    QVERIFY2(bid1.ok, qPrintable(bid1.args.ErrMsg));

    // Buyer 2's next poll shows the lot with a buy demand; a bid at the same price is too low.
    const Reply seen = call(buyer2, QStringLiteral("GetSaleDemands"),
                            rq(ids + "|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#"));
    QVERIFY(seen.ok);
    // After one bid the lot shows BUYING and a BUY_COUNT of 1 to the other buyer.
    QCOMPARE(seen.rows().row(0).integer(QLatin1String("BUYING"), 0), 1);
    QCOMPARE(seen.rows().row(0).integer(QLatin1String("BUY_COUNT"), 0), 1);
    // Buyer 2 takes the prices from the detail as it stands after buyer 1's bid, which is why this
    // bid counts as the same price.
    Demand second = prepared(buyer2, client2);
    second.branch = branch2;
    const Reply tooLow = call(buyer2, QStringLiteral("AddEngRootDemand"), second.bid());
    QVERIFY(!tooLow.ok);
    // The rejection must carry a message, and its code must differ from 85. Code 85 is the
    // confirmation request tested next, so this failure is a different kind of refusal.
    QVERIFY2(!tooLow.args.ErrMsg.isEmpty() && tooLow.args.ErrCode != 85, qPrintable(tooLow.args.ErrMsg));

    // Twenty steps up needs a confirmation; confirmed, it leads.
    for (int i = 0; i < second.prices.size(); ++i)
        second.prices[i] = roundTo(second.prices[i] + 20 * second.step(i), second.precision);
    const Reply jump = call(buyer2, QStringLiteral("AddEngRootDemand"), second.bid());
    QVERIFY(!jump.ok);
    // Code 85 asks for confirmation. Resending the same bid text with LEADING_BUYER=1 appended is
    // accepted.
    QCOMPARE(jump.args.ErrCode, 85);
    const Reply confirmed =
        call(buyer2, QStringLiteral("AddEngRootDemand"), second.bid() + "LEADING_BUYER=1");
    QVERIFY2(confirmed.ok, qPrintable(confirmed.args.ErrMsg));

    // Buyer 1 loses the lead mark, buyer 2 has it.
    const ResponseText row1 = call(buyer1, QStringLiteral("GetSaleDemands"),
                                   rq(ids + "|CERTIFICATE=0|CUR_DEMAND=1|COUNT_DEMANDS=30#"))
                                  .rows();
    // BUY_SELF depends on who asks. It is 0 for the outbid buyer and 1 for the leader.
    QCOMPARE(row1.row(0).integer(QLatin1String("BUY_SELF"), -1), 0);
    const ResponseText row2 = call(buyer2, QStringLiteral("GetSaleDemands"),
                                   rq(ids + "|CERTIFICATE=0|CUR_DEMAND=1|COUNT_DEMANDS=30#"))
                                  .rows();
    QCOMPARE(row2.row(0).integer(QLatin1String("BUY_SELF"), -1), 1);

    // The lot clock runs out; the broker's scheduled deal creation makes the deal.
    const Demand winning = detail(buyer2);
    const QString valuta = call(buyer2, QStringLiteral("GetRootDemandInfo"),
                                rq(ids + QStringLiteral("|ID_DEMAND=%1#").arg(lotId)))
                               .flat()
                               .fields()
                               .text(QLatin1String("VALUTA"));
    QCOMPARE(valuta, QStringLiteral("BYN"));
    const QStringList tradeTime = state.text(QLatin1String("TRADE_TIME")).split(QLatin1Char(':'));
    QCOMPARE(tradeTime.size(), 3);
    // TRADE_TIME is hh:mm:ss. For example, "00:05:00" gives 300 seconds, and the clock is moved to
    // 301 so the lot time is just past.
    const int tradeSeconds = tradeTime[0].toInt() * 3600 + tradeTime[1].toInt() * 60 + tradeTime[2].toInt();
    QVERIFY(tradeSeconds > 0);
    m_host->run([&](ExchangeServer &s) { s.market().clock.advance(tradeSeconds + 1); });
    // Deals are made only when the broker calls scheduled deal creation after the clock has moved.
    const Reply made = call(broker, QStringLiteral("Create_Deals_For_Sched"), rq(ids + "#"));
    QVERIFY2(made.ok, qPrintable(made.args.ErrMsg));

    const Reply deals =
        call(broker, QStringLiteral("GetDeals"),
             rq(QStringLiteral("ID_SECTION=2|SELF_DEAL=0|ID_SESSION=%1|ORDER=NUM_LOT|CODE_ED_IZM=113|"
                               "CUR_DEAL=1|CODE_VAL_OUT=933|COUNT_DEALS=30#")
                    .arg(session)));
    QVERIFY2(deals.ok, qPrintable(deals.args.ErrMsg));
    // AllCount counts deals, while the row list also ends with the totals row.
    QCOMPARE(deals.args.AllCount, 1);
    const ResponseText dealRows = deals.rows();
    QVERIFY(dealRows.rowCount() >= 2); // the deal and the totals row
    const auto totals = dealRows.row(dealRows.rowCount() - 1);
    double volume = 0;
    for (double v : winning.volumes)
        volume += v;
    // Both sides are rounded to three decimals before comparing, so floating sums of the volumes
    // match the server's total.
    QCOMPARE(roundTo(totals.fraction(QLatin1String("VOL_DEALS")), 3), roundTo(volume, 3));
    // Asked in the lot's own currency, the total is the winning bid's cost with VAT.
    QCOMPARE(winning.precision, 2);
    // With precision 2, a tolerance of 0.005 is half of the last shown digit.
    QVERIFY2(
        std::abs(totals.fraction(QLatin1String("SUM_DEALS")) - winning.cost()) < 0.005,
        qPrintable(
            QStringLiteral("%1 vs %2").arg(totals.fraction(QLatin1String("SUM_DEALS"))).arg(winning.cost())));
    // The sold lot leaves the list.
    const Reply after = call(buyer1, QStringLiteral("GetSaleDemands"),
                             rq(ids + "|CERTIFICATE=0|CUR_DEMAND=1|COUNT_DEMANDS=30#"));
    // One lot fewer than the 24 listed before the sale.
    QCOMPARE(after.args.AllCount, 23);

    // The broker cancels the deal and puts the lot back on sale at its start price.
    const int dealId = int(dealRows.row(0).integer(QLatin1String("ID_DEAL"), -1));
    QVERIFY(dealId > 0);
    const Reply cancelled = call(broker, QStringLiteral("DelDeal"),
                                 rq(ids + QStringLiteral("|ID_DEAL=%1|START_CUR_SIGN=1#").arg(dealId)));
    QVERIFY2(cancelled.ok, qPrintable(cancelled.args.ErrMsg));
    const Reply back = call(buyer1, QStringLiteral("GetSaleDemands"),
                            rq(ids + "|CERTIFICATE=0|CUR_DEMAND=1|COUNT_DEMANDS=30#"));
    QCOMPARE(back.args.AllCount, 24);
    const Demand reopened = detail(buyer1);
    // Both the leading bid and buyer 1's bid are gone, so the current prices equal the start
    // prices.
    QCOMPARE(reopened.prices, reopened.start);
}

// The UPDATE=1 flag makes a repeated read by the same key with no change in between fail with code
// 101. A page starting past the end fails with code 6.
void TestExchangeScenario::unchangedAndEmptyLists()
{
    const QString buyer = login(QStringLiteral("buyer3"), QStringLiteral("buyer3"));
    const int session = sessionNamed(buyer, QStringLiteral("№12"));
    const QString list =
        QStringLiteral("ID_SECTION=2|ID_SESSION=%1|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#")
            .arg(session);
    // The first read by this key succeeds. It is what the next identical read counts as already
    // seen.
    QVERIFY(call(buyer, QStringLiteral("GetSaleDemands"), rq(list)).ok);
    const Reply again = call(buyer, QStringLiteral("GetSaleDemands"), rq(list));
    QVERIFY(!again.ok);
    QCOMPARE(again.args.ErrCode, 101);
    // Another key has not read it yet.
    const QString other = login(QStringLiteral("buyer2"), QStringLiteral("buyer2"));
    // The "already read" mark is kept per key. A different login reads the same list successfully.
    QVERIFY(call(other, QStringLiteral("GetSaleDemands"), rq(list)).ok);

    // Without UPDATE=1, and with CUR_DEMAND far beyond the session's lots, the request fails with
    // code 6 instead of returning an empty page.
    const Reply past =
        call(buyer, QStringLiteral("GetSaleDemands"),
             rq(QStringLiteral("ID_SECTION=2|ID_SESSION=%1|CERTIFICATE=0|CUR_DEMAND=9000|COUNT_DEMANDS=30#")
                    .arg(session)));
    QVERIFY(!past.ok);
    QCOMPARE(past.args.ErrCode, 6);
}

void TestExchangeScenario::badRequestsLeaveTheMarketAlone()
{
    const QString broker = login(QStringLiteral("broker"), QStringLiteral("broker"));
    quint64 before = 0;
    // The lots revision is read inside the server before and after the bad calls. If it is equal
    // afterwards, none of them changed the lots.
    m_host->run([&](ExchangeServer &s) { before = s.market().lots.revision; });
    // The bad inputs are: empty text, a bare terminator, a non-numeric ID, a negative session with
    // an unknown demand, 1000 delimiters, and stray separators.
    const QStringList requests = {QString(),
                                  QStringLiteral("#"),
                                  QStringLiteral("ID_SESSION=abc#"),
                                  rq("ID_SECTION=2|ID_SESSION=-5|ID_DEMAND=99999999#"),
                                  QString(Del).repeated(1000),
                                  QStringLiteral("=#=#=")};
    for (const QString &op : {QStringLiteral("AddEngRootDemand"), QStringLiteral("SetPeriodState"),
                              QStringLiteral("DelDeal"), QStringLiteral("GetRootDemandInfo")}) {
        // Four operations times six requests gives 24 calls. Each must fail with a non-empty
        // message, and the failing operation and request are shown in the test output.
        for (const QString &r : requests) {
            const Reply reply = call(broker, op, r);
            QVERIFY2(!reply.ok, qPrintable(op + ": " + r));
            QVERIFY2(!reply.args.ErrMsg.isEmpty(), qPrintable(op));
        }
    }
    quint64 after = 0;
    m_host->run([&](ExchangeServer &s) { after = s.market().lots.revision; });
    QCOMPARE(after, before);

    // Malformed XML is a fault, and the server goes on serving.
    protocol::HttpRequest bad;
    bad.url = QUrl(m_host->tradingBasePath() + QStringLiteral("/soap/IENGL_SERV"));
    bad.body = "<soap:Envelope><oops";
    bad.headers = {{"Content-Type", "text/xml"}};
    const auto response = protocol::HttpTransport::send(bad);
    // The server answers with status 500 and a SOAP fault. The normal call after it shows that the
    // server still serves requests.
    QCOMPARE(response.status, 500);
    QVERIFY(response.body.contains("faultstring"));
    QVERIFY(call(broker, QStringLiteral("GetSessionStage"), rq("ID_SECTION=2|ID_SESSION=12#")).ok);
}

// Creates the application and runs every private slot of the test class in order.
QTEST_MAIN(TestExchangeScenario)
#include "tst_exchange_scenario.moc"
