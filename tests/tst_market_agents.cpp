// The living market of the local exchange: its agents' strategies, the broker's schedule, the seller's
// corrections and the practice report, judged by the exchange's own record.
#include "DemandRequests.h"
#include "ExchangeHost.h"
#include "ExchangeServer.h"
#include "Market.h"
#include "MarketAgents.h"
#include "ProtocolCodes.h"
#include "RequestText.h"
#include "TradingService.h"
#include "ops/DemandRules.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using agents::MarketAgents;
using agents::Strategy;
using testsupport::Demand;

namespace {

// Runs scripted exchange days and checks the agents, the broker's schedule, the seller's
// corrections and the practice report against the market's own lots, bids, deals, messages and
// deposits. Day owns one ExchangeServer built from a scenario and a seed, with its clock frozen
// before start. Time moves only through runUntil, which takes milliseconds from the scenario's
// start, with Minute as the unit. Day::bid places a seed trader's bid the way a client does: a lot
// detail request, then AddEngRootDemand under a session key opened once per login. Scenario errors
// are checked both by parseScenario directly and at server start, and one test runs the agents on
// the host's live clock.
constexpr qint64 Minute = 60 * 1000;

// A scenario's day on a frozen clock: every act at its exact time.
struct Day
{
    // The server is never left unstarted on a bad scenario: start's message lands in error, empty
    // on success, so each test checks it itself and scenarioRefusedAtStart can compare its text.
    explicit Day(const QString &scenario, quint64 seed = 1)
    {
        ExchangeOptions o;
        o.scenario = scenario;
        o.randomSeed = seed;
        server = std::make_unique<ExchangeServer>(o);
        // Freezing before start lets the acts due at time zero and every later runUntil happen at
        // exact times, which sameSeedSameDay needs to compare two logs word for word.
        server->market().clock.freeze();
        error = server->start();
    }
    Market &market() { return server->market(); }
    MarketAgents &agents() { return *server->agents(); }
    int sessionId() { return agents().scenario().sessionId; }

    // A bid of a seed trader, built from the lot's detail as the client builds it: the start price
    // on a lot without bids, one price step up otherwise.
    OpResult bid(const QString &login, int numLot, int client, int stepsAbove = 0)
    {
        // Each login gets one session key, opened on its first bid and reused from keys after
        // that.
        const Trader *t = market().accounts.byLogin(login);
        if (!keys.contains(login))
            keys.insert(login, market().openSession(t->id));
        const int lotId = lotIdOf(numLot);
        // The detail request carries the session and the lot's id, not its number, as one request
        // row.
        const QString fields = protocol::RequestWriter()
                                   .add(QLatin1String("ID_SESSION"), sessionId())
                                   .add(QLatin1String("ID_DEMAND"), lotId)
                                   .endRow();
        const OpResult detail =
            server->trading().run(QStringLiteral("GetRootDemandInfo"), keys[login], fields);
        const protocol::ResponseText text = protocol::ResponseText::flat(detail.response);
        // The demand is rebuilt from the detail's fields, and the session, its price step and the
        // client code are then filled in from the market.
        Demand d = Demand::fromDetail(text.fields());
        d.sessionId = sessionId();
        d.stepPercent = market().sessions.find(sessionId())->priceStep;
        d.client = client;
        // Steps counted from the detail's prices. On a lot without bids with stepsAbove 0 this is
        // 0, so the bid is at the start price. On a lot with bids and stepsAbove 8 it is 9, so a
        // price of 100 with a step of 2 becomes 118 before rounding to the lot's precision.
        const int steps = (market().lots.find(lotId)->bids.isEmpty() ? 0 : 1) + stepsAbove;
        for (int i = 0; i < d.prices.size(); ++i)
            d.prices[i] = testsupport::roundTo(d.prices[i] + steps * d.step(i), d.precision);
        // The caller checks the result's ok flag; nothing here fails the test.
        return server->trading().run(QStringLiteral("AddEngRootDemand"), keys[login], d.bid());
    }
    // A linear search of the day's session for the lot numbered numLot, giving 0 when the session
    // has no such lot.
    int lotIdOf(int numLot)
    {
        for (const Lot &l : market().lots.items) {
            if (l.sessionId == sessionId() && l.numLot == numLot)
                return l.id;
        }
        return 0;
    }
    // The trader's bids with their lots.
    QList<QPair<const Lot *, const BuyDemand *>> bidsOf(int traderId)
    {
        // The pairs point into the market's own lists, so use them before the market runs further
        // and its bid lists can grow.
        QList<QPair<const Lot *, const BuyDemand *>> out;
        for (const Lot &l : market().lots.items) {
            for (const BuyDemand &b : l.bids) {
                if (b.traderId == traderId)
                    out << qMakePair(&l, &b);
            }
        }
        return out;
    }

    // Kept as a pointer so Day can hand out references to the market and agents it owns. keys maps
    // a login to its session key.
    std::unique_ptr<ExchangeServer> server;
    QString error;
    QHash<QString, QString> keys;
};

// The log entries of one actor, in the log's order.
QList<agents::LogEntry> entriesOf(const MarketAgents &a, const QString &login)
{
    QList<agents::LogEntry> out;
    for (const agents::LogEntry &e : a.log()) {
        if (e.who == login)
            out << e;
    }
    return out;
}

} // namespace

// Slots with a _data twin are run once per row of that table.
class TestMarketAgents : public QObject
{
    Q_OBJECT

private slots:
    void sameSeedSameDay();
    void strategiesKeepTheirRules_data();
    void strategiesKeepTheirRules();
    void brokerFollowsTheSchedule();
    void sellerCorrectsOnlyWhereAllowed();
    void practiceReportFollowsTheRecord();
    void lotLostInItsLastSeconds_data();
    void lotLostInItsLastSeconds();
    void scenarioRefusedAtStart_data();
    void scenarioRefusedAtStart();
    void scenarioErrors_data();
    void scenarioErrors();
    void agentsRunOnTheLiveClock();
};

void TestMarketAgents::sameSeedSameDay()
{
    // Two days share seed 7 and a third uses seed 8. All run the short scenario for 16 minutes.
    Day a(QStringLiteral("short"), 7), b(QStringLiteral("short"), 7), c(QStringLiteral("short"), 8);
    QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
    for (Day *d : {&a, &b, &c})
        d->agents().runUntil(16 * Minute);
    // More than 40 entries, so equal logs are not equal by being nearly empty.
    QVERIFY(a.agents().log().size() > 40);
    QCOMPARE(a.agents().logText(), b.agents().logText());
    QVERIFY(a.agents().logText() != c.agents().logText());
    // The market itself, not only the words: the same bids at the same prices.
    for (const Lot &l : a.market().lots.items) {
        const Lot *other = b.market().lots.find(l.id);
        QVERIFY(other);
        QCOMPARE(other->bids.size(), l.bids.size());
        for (int i = 0; i < l.bids.size(); ++i) {
            QCOMPARE(other->bids[i].traderId, l.bids[i].traderId);
            QCOMPARE(other->bids[i].prices, l.bids[i].prices);
        }
    }
}

void TestMarketAgents::strategiesKeepTheirRules_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<qint64>("length");
    // Three seeds of the short scenario, and the first 75 minutes of the day scenario.
    QTest::newRow("short, seed 1") << QStringLiteral("short") << quint64(1) << 16 * Minute;
    QTest::newRow("short, seed 2") << QStringLiteral("short") << quint64(2) << 16 * Minute;
    QTest::newRow("short, seed 5") << QStringLiteral("short") << quint64(5) << 16 * Minute;
    QTest::newRow("day, first hour") << QStringLiteral("day") << quint64(1) << 75 * Minute;
}

// Every bid of every bidder against what its strategy allows: the sniper's fall in the last seconds
// of a lot's clock, none is above the bidder's valuation, none takes its committed money past its
// budget, and the counter-demand maker never bids.
void TestMarketAgents::strategiesKeepTheirRules()
{
    QFETCH(QString, scenario);
    QFETCH(quint64, seed);
    QFETCH(qint64, length);
    Day day(scenario, seed);
    QVERIFY2(day.error.isEmpty(), qPrintable(day.error));
    day.agents().runUntil(length);
    const Market &m = day.market();
    // The session's trade time in ms. A lead placed less than this long before a later bid cannot
    // yet have run out.
    const qint64 tradeTime = m.sessions.find(day.sessionId())->tradeTimeMs;

    // Bids counted per strategy, so the end of the test can check that each bidding strategy took
    // part.
    QMap<Strategy, int> bidsBy;
    for (const MarketAgents::AgentInfo &a : day.agents().agents()) {
        if (!a.buyer)
            continue;
        for (const auto &[lot, b] : day.bidsOf(a.traderId)) {
            ++bidsBy[a.strategy];
            QVERIFY2(a.strategy != Strategy::CounterMaker, qPrintable(a.login));
            // The bid's cost is in the lot's currency, as is the bidder's valuation, which must
            // exist for any lot it bid on. The 0.01 allows for rounding.
            const double cost = demandrules::lotCost(m, *lot, b->prices, b->volumes);
            const std::optional<double> value = day.agents().valuation(a.traderId, lot->id);
            QVERIFY(value);
            const double worth = *value;
            QVERIFY2(cost <= worth + 0.01, qPrintable(QStringLiteral("%1 bid %2 on lot %3 worth %4 to it")
                                                          .arg(a.login)
                                                          .arg(cost)
                                                          .arg(lot->numLot)
                                                          .arg(worth)));
            // clockLeftBeforeMs is the lot's clock just before the bid, which must be above zero
            // and within the sniper's window.
            if (a.strategy == Strategy::Sniper)
                QVERIFY2(b->clockLeftBeforeMs > 0 && b->clockLeftBeforeMs <= a.profile.windowMs,
                         qPrintable(QStringLiteral("sniper %1 bid with %2 ms left on lot %3")
                                        .arg(a.login)
                                        .arg(b->clockLeftBeforeMs)
                                        .arg(lot->numLot)));

            // What the bidder had committed at that moment, counted as little as it can be: a lot it
            // went on to win, and a lead that cannot yet have run out.
            double committed = 0;
            // For each lot, the last bid numbered below b is its lead at the moment b came. Only
            // leads held by this bidder count.
            for (const Lot &l : m.lots.items) {
                const BuyDemand *lead = nullptr;
                for (const BuyDemand &x : l.bids) {
                    if (x.id < b->id) // demands are numbered in the order they came
                        lead = &x;
                }
                if (!lead || lead == b || lead->traderId != a.traderId)
                    continue;
                const bool wonIt = l.closed && &l.bids.last() == lead;
                // A lead counts if it won its lot, or if b came within the trade time. With a
                // trade time of 60000, a lead placed at 100000 counts for a bid at 150000 but not
                // for one at 170000, unless that lead won.
                if (wonIt || b->placedAtMs < lead->placedAtMs + tradeTime)
                    committed += demandrules::inNational(
                        m, demandrules::lotCost(m, l, lead->prices, lead->volumes), l.currencyId);
            }
            // Both sides are in national money, since the lots can be in different currencies and
            // the budget is one figure.
            QVERIFY2(committed + demandrules::inNational(m, cost, lot->currencyId) <= a.profile.budget + 0.01,
                     qPrintable(QStringLiteral("%1 committed %2 + %3 over its budget %4")
                                    .arg(a.login)
                                    .arg(committed)
                                    .arg(cost)
                                    .arg(a.profile.budget)));
        }
    }
    // Every bidding strategy took part, and on a frozen clock the exchange refused none of their bids.
    for (Strategy s : {Strategy::Step, Strategy::Sniper, Strategy::BudgetKeeper, Strategy::Hesitant})
        QVERIFY2(bidsBy.value(s) > 0, qPrintable(agents::strategyName(s)));
    // Every log entry of every actor must be ok, including the broker's and the sellers'.
    for (const agents::LogEntry &e : day.agents().log())
        QVERIFY2(e.ok, qPrintable(e.who + QStringLiteral(": ") + e.what));
}

void TestMarketAgents::brokerFollowsTheSchedule()
{
    Day day(QStringLiteral("short"));
    QVERIFY2(day.error.isEmpty(), qPrintable(day.error));
    const QList<agents::ScheduleItem> schedule = day.agents().scenario().schedule;
    // A reference into the market, so it shows each change the schedule makes as runUntil moves
    // on.
    const TradingSession &s = *day.market().sessions.find(day.sessionId());
    QCOMPARE(s.stage, int(protocol::stage::Active)); // the start's own acts ran at once

    // Just before and just after each item the session is as the item leaves it.
    for (const agents::ScheduleItem &item : schedule) {
        // The state is checked right after the item's own act has run at its time. Item kinds not
        // listed are not checked.
        day.agents().runUntil(item.atMs);
        const int index = s.periodIndex(item.period);
        switch (item.kind) {
        case agents::ScheduleItem::Start:
        case agents::ScheduleItem::Resume:
            QCOMPARE(s.currentType(), item.period);
            QCOMPARE(s.periods[index].state, int(protocol::periodstate::Active));
            break;
        case agents::ScheduleItem::Pause:
            QCOMPARE(s.periods[index].state, int(protocol::periodstate::Paused));
            break;
        case agents::ScheduleItem::Length:
            QCOMPARE(s.periods[index].lengthMs, item.lengthMs);
            break;
        case agents::ScheduleItem::Close:
            QCOMPARE(s.stage, int(protocol::stage::Closed));
            break;
        default:
            break;
        }
    }
    // Each act and a message to every trader at its time; deals made by the schedule in period 2.
    const QList<agents::LogEntry> acts = entriesOf(day.agents(), QStringLiteral("broker"));
    // Every schedule item must have a broker entry at the same time that starts with the broadcast
    // message prefix.
    for (const agents::ScheduleItem &item : schedule) {
        const bool told = std::any_of(acts.cbegin(), acts.cend(), [&](const agents::LogEntry &e) {
            return e.atMs == item.atMs && e.what.startsWith(QStringLiteral("сообщение всем"));
        });
        QVERIFY2(told, qPrintable(QString::number(item.atMs)));
    }
    // Broadcasts of this session only. The count must equal the schedule's length, so there is
    // exactly one message per item and no extra ones.
    int messages = 0;
    for (const Message &msg : day.market().communications.messages)
        messages += msg.sessionId == day.sessionId() && msg.to == AllTradersParty;
    QCOMPARE(messages, int(schedule.size()));
    // The broker's log must show the scheduled deal run with its result text, and the market must
    // hold at least one deal.
    const bool dealsMade = std::any_of(acts.cbegin(), acts.cend(), [](const agents::LogEntry &e) {
        return e.what.startsWith(QStringLiteral("сделки по расписанию: Создано сделок:"));
    });
    QVERIFY(dealsMade);
    QVERIFY(!day.market().deals.items.isEmpty());
}

void TestMarketAgents::sellerCorrectsOnlyWhereAllowed()
{
    Day day(QStringLiteral("short"));
    QVERIFY2(day.error.isEmpty(), qPrintable(day.error));
    const Market &m = day.market();
    const int seller = m.accounts.byLogin(QStringLiteral("seller2"))->id;
    // The Bidding period's start as an offset from the scenario start. The scenario is expected to
    // have one.
    const qint64 secondPeriod = *day.agents().scenario().periodStart(protocol::period::Bidding);

    // The first period changes terms, never prices.
    day.agents().runUntil(secondPeriod - 1000);
    int corrected = 0;
    for (const Lot &l : m.lots.items) {
        if (l.sessionId != day.sessionId() || !l.corrected)
            continue;
        ++corrected;
        QCOMPARE(l.sellerTraderId, seller);
        QCOMPARE(l.current.prices, l.original.prices);
        QVERIFY(l.current.addInformation != l.original.addInformation);
    }
    QVERIFY(corrected > 0);

    // The third period takes over counter demands: the lot's start prices become the counter's.
    day.agents().runUntil(16 * Minute);
    int takenOver = 0;
    for (const Lot &l : m.lots.items) {
        if (l.sessionId != day.sessionId() || l.current.prices == l.original.prices)
            continue;
        QCOMPARE(l.sellerTraderId, seller);
        const bool fromCounter = std::any_of(l.counters.cbegin(), l.counters.cend(), [&](const BuyDemand &c) {
            return c.prices == l.current.prices;
        });
        QVERIFY(fromCounter);
        ++takenOver;
    }
    QVERIFY(takenOver > 0);
    for (const agents::LogEntry &e : entriesOf(day.agents(), QStringLiteral("seller2")))
        QVERIFY2(e.ok, qPrintable(e.what));
}

// The user bids through the trading operations among the agents; the report says what the record
// says, down to the reaction time.
void TestMarketAgents::practiceReportFollowsTheRecord()
{
    Day day(QStringLiteral("short"));
    QVERIFY2(day.error.isEmpty(), qPrintable(day.error));
    MarketAgents &a = day.agents();
    const qint64 secondPeriod = *a.scenario().periodStart(protocol::period::Bidding);
    const int buyer = day.market().accounts.byLogin(QStringLiteral("buyer1"))->id;
    const int lot = day.lotIdOf(4); // the step bidder wants it

    // One second into the Bidding period the user bids on lot 4 at its start price, or one step
    // above if it already has bids.
    a.runUntil(secondPeriod + 1000);
    QVERIFY(day.bid(QStringLiteral("buyer1"), 4, 41).ok);
    // Wait for the outbid, then answer it 7 s later.
    qint64 t = secondPeriod + 1000;
    // Polls in one-second steps until another trader leads. It gives up three minutes into the
    // period, and the check below then fails.
    while (day.market().lots.find(lot)->bids.last().traderId == buyer && t < secondPeriod + 3 * Minute)
        a.runUntil(t += 1000);
    const qint64 outbidAt = day.market().lots.find(lot)->bids.last().placedAtMs;
    QVERIFY(day.market().lots.find(lot)->bids.last().traderId != buyer);
    // placedAtMs is on the market's clock, so startMs is taken off to get the scenario offset
    // runUntil wants. The extra 7000 ms is the reaction the report must show as 7 s.
    a.runUntil(outbidAt - a.startMs() + 7000);
    // Far above what any rival values it at: the lot is the user's.
    QVERIFY(day.bid(QStringLiteral("buyer1"), 4, 41, 8).ok);
    a.runUntil(16 * Minute);

    const Market &m = day.market();
    const QJsonObject report = a.report(QStringLiteral("buyer1"));
    QCOMPARE(report.value(QStringLiteral("closed")).toBool(), true);
    const QJsonArray rows = report.value(QStringLiteral("rows")).toArray();
    // Five buying agents is the short scenario's count.
    QCOMPARE(rows.size(), 1 + 5); // the user, then every buying agent
    const QJsonObject me = rows.first().toObject();
    // A field missing from the row reads as 0.
    const auto figure = [&me](const char *name) { return me.value(QLatin1String(name)).toDouble(); };
    QCOMPARE(me.value(QStringLiteral("who")).toString(), QStringLiteral("buyer1"));
    QCOMPARE(figure("bids"), 2.0);
    QCOMPARE(figure("outbid"), 1.0);
    QCOMPARE(figure("reactionSec"), 7.0);
    QCOMPARE(figure("won"), 1.0);
    QCOMPARE(figure("lost"), 0.0);
    QCOMPARE(figure("lostLastSeconds"), 0.0);
    QCOMPARE(figure("committed"), 0.0); // its one lead went into its deal

    // The money as the deal's own figures, the best rival as the bidders' valuations.
    const Deal *deal = nullptr;
    for (const Deal &d : m.deals.items) {
        if (d.lotId == lot)
            deal = &d;
    }
    QVERIFY(deal);
    QCOMPARE(deal->buyerTraderId, buyer);
    // Final and start costs are summed per good with VAT in the deal's currency. They are
    // converted to national money below, as the report gives them.
    const demandrules::Money money = demandrules::moneyOf(m, deal->currencyId);
    double paid = 0, start = 0;
    for (const DealGood &g : deal->goods) {
        paid += money.costWithVat(g.finalPrice, g.volume, deal->vatRate);
        start += money.costWithVat(g.startPrice, g.volume, deal->vatRate);
    }
    QCOMPARE(figure("paid"), demandrules::inNational(m, paid, deal->currencyId));
    QCOMPARE(figure("startCost"), demandrules::inNational(m, start, deal->currencyId));
    // The best rival is the highest valuation among the bidding agents, excluding CounterMaker. It
    // must be below what the user paid, so the user's bid beat every rival.
    double rival = 0;
    for (const MarketAgents::AgentInfo &agent : a.agents()) {
        if (agent.buyer && agent.strategy != Strategy::CounterMaker)
            rival = std::max(rival, *a.valuation(agent.traderId, lot));
    }
    QVERIFY(rival > 0 && rival < paid);
    QCOMPARE(figure("rivalValuation"), demandrules::inNational(m, rival, deal->currencyId));
    // The firm's free deposit: each account's full amount less its locked part and what
    // heldDeposit reports for it.
    double deposit = 0;
    for (const DepositAccount &account : m.communications.deposits) {
        if (account.firmId == m.accounts.traders.value(buyer).firmId)
            deposit += account.full - account.locked - heldDeposit(m, account);
    }
    QCOMPARE(figure("deposit"), deposit);

    // Each agent's bids, deals and lost lots as the record has them.
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const Trader *t = m.accounts.byLogin(row.value(QStringLiteral("who")).toString());
        QVERIFY(t);
        QCOMPARE(row.value(QStringLiteral("bids")).toInt(), day.bidsOf(t->id).size());
        int won = 0, lost = 0;
        for (const Deal &d : m.deals.items)
            won += d.buyerTraderId == t->id;
        for (const Lot &l : m.lots.items) {
            const bool took = std::any_of(l.bids.cbegin(), l.bids.cend(),
                                          [&](const BuyDemand &b) { return b.traderId == t->id; });
            lost += took && l.bids.last().traderId != t->id && (l.closed || l.clockLeftMs == 0);
        }
        QCOMPARE(row.value(QStringLiteral("won")).toInt(), won);
        QCOMPARE(row.value(QStringLiteral("lost")).toInt(), lost);
    }
}

void TestMarketAgents::lotLostInItsLastSeconds_data()
{
    // These rows put the report's last-seconds limit at 30 s or above and below 40 s. A lot still
    // in play is not lost at all.
    QTest::addColumn<qint64>("leftWhenOutbid");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("lastSeconds");
    QTest::newRow("10 s left, dealt") << qint64(10000) << true << 1 << 1;
    QTest::newRow("30 s left, dealt") << qint64(30000) << true << 1 << 1;
    QTest::newRow("40 s left, dealt") << qint64(40000) << true << 1 << 0;
    QTest::newRow("10 s left, still in play") << qint64(10000) << false << 0 << 0;
}

// A lot taken from the user with so little on its clock that there was no time to answer.
void TestMarketAgents::lotLostInItsLastSeconds()
{
    QFETCH(qint64, leftWhenOutbid);
    QFETCH(bool, closed);
    QFETCH(int, lost);
    QFETCH(int, lastSeconds);
    Day day(QStringLiteral("short"));
    QVERIFY2(day.error.isEmpty(), qPrintable(day.error));
    Market &m = day.market();
    // Lot 3's bids are replaced by hand: the user's at 1000 and agent01's at 50000. The report is
    // then read straight from the market with no agent run.
    Lot &lot = *m.lots.find(day.lotIdOf(3));
    BuyDemand mine, theirs;
    mine.traderId = m.accounts.byLogin(QStringLiteral("buyer1"))->id;
    mine.placedAtMs = 1000;
    theirs.traderId = m.accounts.byLogin(QStringLiteral("agent01"))->id;
    theirs.placedAtMs = 50000;
    theirs.clockLeftBeforeMs = leftWhenOutbid;
    lot.bids = {mine, theirs};
    lot.closed = closed;
    // A dealt lot's clock is 0, while an open lot keeps the time it had when outbid.
    lot.clockLeftMs = closed ? 0 : leftWhenOutbid;
    const QJsonObject report = day.agents().report(QStringLiteral("buyer1"));
    const QJsonObject me = report.value(QStringLiteral("rows")).toArray().first().toObject();
    QCOMPARE(me.value(QStringLiteral("outbid")).toInt(), 1);
    // The user placed no bid after being outbid, so there is no reaction time and the report gives
    // -1.
    QCOMPARE(me.value(QStringLiteral("reactionSec")).toDouble(), -1.0); // never answered
    QCOMPARE(me.value(QStringLiteral("lost")).toInt(), lost);
    QCOMPARE(me.value(QStringLiteral("lostLastSeconds")).toInt(), lastSeconds);
}

void TestMarketAgents::scenarioRefusedAtStart_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // Each scenario here parses but names something the seed lacks, so the refusal comes from
    // server start.
    QTest::newRow("no such session") << QByteArray(R"({"session": 99})")
                                     << QStringLiteral("the scenario's session 99 is not in the seed");
    QTest::newRow("a buyer as seller")
        << QByteArray(R"({"sellers": [{"login": "buyer2"}]})")
        << QStringLiteral("the scenario's seller \"buyer2\" is no seller of the seed");
    QTest::newRow("practice buyer who sells")
        << QByteArray(R"({"practice": {"buyer": "seller1"}})")
        << QStringLiteral("the scenario's practice buyer \"seller1\" is no buyer of the seed");
    QTest::newRow("practice seller unknown")
        << QByteArray(R"({"practice": {"seller": "nobody"}})")
        << QStringLiteral("the scenario's practice seller \"nobody\" is no seller of the seed");
}

void TestMarketAgents::scenarioRefusedAtStart()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    // The file goes in a temporary directory removed at the test's end. Its path is passed where a
    // scenario name such as "short" goes.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("scenario.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    Day day(file.fileName());
    QCOMPARE(day.error, error);
}

void TestMarketAgents::scenarioErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // An empty expected text means any non-empty reason is accepted.
    QTest::newRow("not JSON") << QByteArray("{\"name\": ") << QString();
    QTest::newRow("an array") << QByteArray("[]") << QStringLiteral("not a JSON object");
    QTest::newRow("unknown strategy") << QByteArray(R"({"agents": [{"strategy": "whale"}]})")
                                      << QStringLiteral("agents: unknown strategy \"whale\"");
    QTest::newRow("bad time") << QByteArray(R"({"tradeTime": "5 min"})")
                              << QStringLiteral("\"tradeTime\" must be a time like \"0:01:30\"");
    QTest::newRow("start without a period")
        << QByteArray(R"({"schedule": [{"at": "0:00:00", "do": "start"}]})")
        << QStringLiteral("schedule: \"start\" needs a period from 1 to 4");
    QTest::newRow("unknown action") << QByteArray(R"({"schedule": [{"at": "0:00:00", "do": "dance"}]})")
                                    << QStringLiteral("schedule: unknown action \"dance\"");
    QTest::newRow("period five")
        << QByteArray(R"({"periods": {"5": "0:10:00"}})")
        << QStringLiteral("\"periods\": \"5\" must be a period 1 to 4 with a length like \"0:15:00\"");
    QTest::newRow("spread out of range")
        << QByteArray(R"({"valuationSpread": 3})")
        << QStringLiteral("\"valuationSpread\" must be a number from 0 to 0.9");
    QTest::newRow("no polls") << QByteArray(R"({"requestFrequency": 0})")
                              << QStringLiteral("\"requestFrequency\" must be a number from 1 to 3600");
    QTest::newRow("seller without login")
        << QByteArray(R"({"sellers": [{}]})") << QStringLiteral("sellers: each needs a \"login\"");
    QTest::newRow("negative count") << QByteArray(R"({"agents": [{"strategy": "step", "count": -1}]})")
                                    << QStringLiteral("\"count\" must be a number from 0 to 1000");
    // Each count alone is within 0 to 1000, but 400 plus 200 makes 600 agents, over the total
    // limit of 500.
    QTest::newRow("too many agents")
        << QByteArray(
               R"({"agents": [{"strategy": "step", "count": 400}, {"strategy": "sniper", "count": 200}]})")
        << QStringLiteral("more than 500 agents");
}

void TestMarketAgents::scenarioErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString why;
    // A failed parse gives no scenario and must always explain why.
    QVERIFY(!agents::parseScenario(json, &why));
    QVERIFY(!why.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(why, error);
}

// The exchange's own timer runs the agents on its running clock: a quarter of an hour at 60 times
// real speed brings the agents' bids and the schedule's deals within seconds.
void TestMarketAgents::agentsRunOnTheLiveClock()
{
    ExchangeOptions o;
    o.scenario = QStringLiteral("short");
    o.clockSpeed = 60;
    // At clock speed 60, each real second is a minute of market time, so a 15-second wait covers a
    // quarter of an hour.
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));
    // Bids summed over all lots and the deal count, both read from inside host.run.
    const auto count = [&host] {
        int bids = 0, deals = 0;
        host.run([&](ExchangeServer &s) {
            for (const Lot &l : s.market().lots.items)
                bids += l.bids.size();
            deals = s.market().deals.items.size();
        });
        return qMakePair(bids, deals);
    };
    // The QTRY macros poll until the condition holds or 15000 ms pass, bids first and then deals.
    QTRY_VERIFY_WITH_TIMEOUT(count().first > 5, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(count().second > 0, 15000);
}

// The test needs no GUI application. The moc include is there because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestMarketAgents)
#include "tst_market_agents.moc"
