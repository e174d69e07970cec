// Sale demands, bids, counter demands and corrections of the local exchange, over real HTTP.
#include "DemandRequests.h"
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "RequestFragments.h"
#include "RequestText.h"
#include "RequestTexts.h"
#include "ResponseText.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

using protocol::CallArgs;
using protocol::ResponseRow;
using protocol::ResponseText;
using testsupport::Demand;
using testsupport::numbered;
using testsupport::roundTo;
using testsupport::samePrices;

using testsupport::Del;

namespace {

// The enumerator values are used as trader ids. init gives each one a trader record and a session
// key, and call() looks the caller up by this value. Seller1 and Seller2 sit in firms 2 and 3,
// Buyer1 and Buyer2 in firms 4 and 5, and the three others share firm 1.
enum Who { Staff = 3, Broker = 4, Viewer = 10, Seller1 = 11, Seller2 = 12, Buyer1 = 21, Buyer2 = 22 };
// The timber session that the seed fills with lots. Every helper below that builds a request
// defaults to it.
const int SessionId = 1;
// A second session built like the first but left without lots. Listing it ends in error 6, the
// same code the tests expect for any list with no rows.
const int SawnSessionId = 2;
// The number of lots the seed gives SessionId. Paging, search bounds and the closing test all
// count against it.
const int LotsInSession = 132;

// One call's outcome. ok is what invoke returned, and args holds both the request sent and the
// response or error fields filled in by the server.
struct Reply
{
    bool ok = false;
    CallArgs args;
    // Parses Response as a table of rows, which is the shape of the list operations.
    ResponseText rows() const { return ResponseText::rows(args.Response); }
    // Parses Response as one flat field set, which is the shape of the single-demand detail
    // operations.
    ResponseText flat() const { return ResponseText::flat(args.Response); }
};

// Payment terms the dialog would produce for a full prepayment.
protocol::TPayConditionData fullPrepayment(const QString &wording)
{
    // Only the prepayment share and the wording vary between tests. The period, moment and day
    // fields are fixed values, so two results differ only by wording.
    protocol::TPayConditionData p;
    p.Prepayment = 100;
    p.PrepaymentPeriod = 45;
    p.PrepaymentMoment = 1;
    p.PrepaymentDays = 2;
    p.PayCondition = wording;
    return p;
}

// Turns "h:m:s" into seconds, for example "00:05:00" gives 300. Any text without exactly three
// colon-separated parts, including the empty TIME_LIFE of a lot without bids, gives -1.
qint64 seconds(const QString &hms)
{
    const QStringList p = hms.split(QLatin1Char(':'));
    return p.size() == 3 ? p[0].toLongLong() * 3600 + p[1].toLongLong() * 60 + p[2].toLongLong() : -1;
}

// Builds a list request for section 2 and session 1 as key=value pairs, with "\x7f" after each
// field and '#' at the end. CERTIFICATE=0 leaves the certificate split off, so the unfiltered list
// holds every lot. UPDATE=1 asks the server to answer 101 when the same request would return
// nothing new. For example, listRequest("NUM_LOT=17", 3, 2) asks for two rows starting at the
// third match.
QString listRequest(const QString &filter, int cur = 1, int count = 30, bool update = false)
{
    // Section and session are fixed, so these lists always read SessionId.
    QString r = QStringLiteral("ID_SECTION=2\x7fID_SESSION=1\x7f");
    // An empty filter adds no field at all, not an empty one.
    if (!filter.isEmpty())
        r += filter + Del;
    r += QStringLiteral("CERTIFICATE=0\x7f");
    if (update)
        r += QStringLiteral("UPDATE=1\x7f");
    return r + QStringLiteral("CUR_DEMAND=%1\x7f"
                              "COUNT_DEMANDS=%2#")
                   .arg(cur)
                   .arg(count);
}

// Serves the detail, original-detail, withdrawal and counter-demand operations alike, because they
// all address one demand by ID_DEMAND.
QString detailRequest(int demandId, int session = SessionId)
{
    return QStringLiteral("ID_SECTION=2\x7fID_SESSION=%1\x7fID_DEMAND=%2#").arg(session).arg(demandId);
}

// Keeps the server's row order. A missing ID_DEMAND shows as -1, so an odd row fails the ordered
// comparisons instead of being skipped.
QList<int> ids(const ResponseText &rows)
{
    QList<int> out;
    for (int i = 0; i < rows.rowCount(); ++i)
        out << int(rows.row(i).integer(QLatin1String("ID_DEMAND"), -1));
    return out;
}

} // namespace

// QtTest runs init before and cleanup after each slot, so every test starts from a freshly built
// market and none sees another's bids, corrections or clocks.
class TestExchangeDemands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Checks that the seed is reproducible and looks like real data.
    void seedIsBelievableAndFixed();
    void paging_data();
    void paging();
    void search_data();
    void search();
    void certificateFilterSplitsTheList();
    void displayFilters();
    void marksFollowTheCaller();
    void bidPrices_data();
    void bidPrices();
    void bidRefusals_data();
    void bidRefusals();
    // Drives the lot clock with the market's clock, not with wall time.
    void lotClockRestartsAndFreezes();
    void staffWithdrawsLastBid();
    void sellerCorrections();
    void counterDemandsQueue();
    void unchangedAndEmptyLists();
    // Calls closeLotsForDeals directly on the market rather than over HTTP.
    void closingLotsForDeals();
    void malformedRequests_data();
    void malformedRequests();

private:
    // Sends one operation as the given trader and returns the result even on failure, so tests can
    // check ErrCode and ErrMsg.
    Reply call(int who, const QString &operation, const QString &request);
    // Moves SessionId to another period. Earlier periods are marked finished and later ones not
    // started.
    void setPeriod(int type, int state, int stage = 15);
    // The n-th BYN lot of a seller, by lot number.
    int lotOf(int seller, int n = 0);
    // Reads a lot's detail as the given trader, whose view affects marks such as own-lead flags.
    Demand detail(int who, int lotId);
    // Finds a lot's row in a list. If it is absent, the returned row is empty and the callers'
    // defaults show.
    ResponseRow rowOf(const ResponseText &rows, int lotId);
    // Places a bid that is valid by price rules unless stepsAboveMinimum pushes it past the
    // confirmation limit.
    Reply bid(int who, int lotId, double stepsAboveMinimum = 0);
    // Always acts as Seller1, the owner of every lot the correction tests touch.
    Reply correct(const Demand &d, int periodType);

    // Built in init and released in cleanup, so each test owns its server and market.
    std::unique_ptr<ExchangeHost> m_host;
    // An empty folder stands in as the seed folder, so the host loads nothing on its own and init
    // seeds the market by hand.
    QTemporaryDir m_emptySeed;
    // Maps trader id to the session key from openSession. An id missing from it gives an empty key
    // in call().
    QHash<int, QString> m_keys;
};

void TestExchangeDemands::init()
{
    // Without the folder there is no host to start, and every later step would fail.
    QVERIFY(m_emptySeed.isValid());
    ExchangeOptions options;
    options.seedFolder = m_emptySeed.path(); // nothing in it: the test builds its own market
    m_host = std::make_unique<ExchangeHost>(options);
    // Stops the test with the host's own error text when the server did not come up.
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
    // The whole market is assembled inside the server's run callback, before any request reaches
    // it.
    m_host->run([this](ExchangeServer &s) {
        Market &m = s.market();
        // BYN has two decimals and RUB none. lotOf picks BYN lots only, so price arithmetic in the
        // tests always rounds to two decimals.
        Currency byn;
        byn.id = 933;
        byn.englishName = QStringLiteral("BYN");
        byn.precision = 2;
        Currency rub;
        rub.id = 643;
        rub.englishName = QStringLiteral("RUB");
        rub.precision = 0;
        m.references.currencies = {byn, rub};
        // Each entry gives trader id, role, firm and the buyer flag. The roles stay numbers here
        // and are not named.
        const struct
        {
            int id, role, firm;
            bool buyer;
        } people[] = {{Staff, 3, 1, false},   {Broker, 4, 1, false},  {Viewer, 10, 1, false},
                      {Seller1, 5, 2, false}, {Seller2, 6, 3, false}, {Buyer1, 5, 4, true},
                      {Buyer2, 6, 5, true}};
        for (const auto &p : people) {
            Trader t;
            t.id = p.id;
            t.role = p.role;
            t.firmId = p.firm;
            t.buyer = p.buyer;
            // Logins follow the id, for example trader 21 logs in as "t21".
            t.login = QStringLiteral("t%1").arg(p.id);
            m.accounts.traders.insert(t.id, t);
        }
        // Registers a client of a firm with its branches. Bids and counter demands must name one
        // of these, as bidRefusals checks.
        const auto client = [&](int id, int firm, const QString &name, QList<Branch> branches) {
            Client c;
            c.id = id;
            c.firmId = firm;
            c.name = name;
            c.branches = branches;
            m.accounts.clients.insert(id, c);
        };
        // The only client of firm 2, Seller1's firm. seedIsBelievableAndFixed expects Seller1's
        // lots to carry this client's name in their location.
        client(21, 2, QStringLiteral("ГЛХУ «Борисовский лесхоз»"),
               {{211, QStringLiteral("Зембинское лесничество")},
                {212, QStringLiteral("Лошницкое лесничество")}});
        // Firm 4 (Buyer1) has two clients. Branch 421 belongs to client 42, which is why pairing
        // 41 with 421 is refused as a branch of another client.
        client(41, 4, QStringLiteral("ООО «ЛесТоргИнвест»"), {{411, QStringLiteral("Головной офис")}});
        client(42, 4, QStringLiteral("ООО «Северный пиломатериал»"), {{421, QStringLiteral("Склад")}});
        // The only client of firm 5 (Buyer2). bid() uses it for any bidder other than Buyer1, and
        // Buyer1 is refused when naming it.
        client(51, 5, QStringLiteral("ЗАО «Древпром»"), {{511, QStringLiteral("Завод")}});

        // Both sessions get the same settings. A trade time of 300000 ms is the 300 seconds the
        // lot clock shows right after a bid.
        for (int id : {SessionId, SawnSessionId}) {
            TradingSession session;
            session.id = id;
            session.name = id == SessionId ? QStringLiteral("Аукцион леса на корню №1")
                                           : QStringLiteral("Торги пиломатериалами");
            session.stage = 15;
            session.priceStep = 2;
            session.tradeTimeMs = 300000;
            session.currencyIds = {933, 643};
            // Periods are stored in type order, so type t sits at index t-1, which is the
            // convention setPeriod relies on.
            for (int type = 1; type <= 4; ++type) {
                Period p;
                p.typeId = type;
                session.periods << p;
            }
            // Index 1 is period type 2 with state 3. Tests therefore start in the running bidding
            // period, where the control rows of bidRefusals expect bids to pass.
            session.currentPeriod = 1;
            session.periods[1].state = 3;
            m.sessions.items.insert(id, session);
        }
        // The lots come from a resource bundled with the test. seedIsBelievableAndFixed repeats
        // this load with the same references, accounts and sessions.
        QFile seed(QStringLiteral(":/exchange/data/lots.json"));
        QVERIFY(seed.open(QIODevice::ReadOnly));
        loadDemandSeed(QJsonDocument::fromJson(seed.readAll()).object(), m);
        // Keys are opened only after every trader is in the market, one per trader, and call()
        // sends them as the auth header.
        for (const Trader &t : m.accounts.traders)
            m_keys.insert(t.id, m.openSession(t.id));
    });
}

void TestExchangeDemands::cleanup()
{
    // The host is released before the keys are cleared, because the keys only mean something to
    // that market.
    m_host.reset();
    m_keys.clear();
}

Reply TestExchangeDemands::call(int who, const QString &operation, const QString &request)
{
    // A new proxy per call, pointed at the running host's trading base path, so no client state
    // carries over between calls.
    protocol::IENGL_SERV srv(m_host->tradingBasePath());
    srv.setAuthHeader(protocol::TAuthHeader{m_keys.value(who)});
    Reply r;
    r.args.Request = request;
    // args are filled whatever the outcome, so failed calls still carry ErrCode and ErrMsg.
    r.ok = srv.invoke(operation, r.args);
    return r;
}

void TestExchangeDemands::setPeriod(int type, int state, int stage)
{
    // Only SessionId is changed. The sawn-timber session keeps its initial period.
    m_host->run([&](ExchangeServer &s) {
        TradingSession &session = s.market().sessions.items[SessionId];
        session.stage = stage;
        for (Period &p : session.periods)
            p.state = p.typeId < type ? 4 : 0;
        session.currentPeriod = type - 1;
        // Written after the loop, so it overrides the 0 that the loop gave the chosen period.
        session.periods[type - 1].state = state;
    });
}

// Returns -1 when the seller has fewer than n+1 matching lots.
int TestExchangeDemands::lotOf(int seller, int n)
{
    int id = -1;
    m_host->run([&](ExchangeServer &s) {
        for (const Lot &lot : s.market().lots.items) {
            // n is decremented only when the session, seller and currency already match, thanks to
            // short-circuit evaluation. So n counts matching lots only, and n = 1 returns the
            // seller's second BYN lot in container order.
            if (lot.sessionId == SessionId && lot.sellerTraderId == seller && lot.currencyId == 933 &&
                n-- == 0) {
                id = lot.id;
                break;
            }
        }
    });
    return id;
}

Demand TestExchangeDemands::detail(int who, int lotId)
{
    const Reply r = call(who, QStringLiteral("GetRootDemandInfo"), detailRequest(lotId));
    // A failed read is only logged. The Demand is still built from whatever fields came back, so
    // the caller's later comparisons fail instead.
    if (!r.ok)
        qWarning() << "GetRootDemandInfo" << r.args.ErrMsg;
    const ResponseText flat = r.flat();
    return Demand::fromDetail(flat.fields());
}

ResponseRow TestExchangeDemands::rowOf(const ResponseText &rows, int lotId)
{
    for (int i = 0; i < rows.rowCount(); ++i) {
        if (rows.row(i).integer(QLatin1String("ID_DEMAND"), -1) == lotId)
            return rows.row(i);
    }
    // rowCount() is one past the last row, which the row accessor turns into an empty row.
    // integer() lookups on it then return the caller's default.
    return rows.row(rows.rowCount()); // an empty row
}

// A bid of the given number of steps above the admissible minimum, with the buyer's first client.
Reply TestExchangeDemands::bid(int who, int lotId, double stepsAboveMinimum)
{
    // The detail is read as the bidder, with the same view the trader's client would have.
    const ResponseText info = call(who, QStringLiteral("GetRootDemandInfo"), detailRequest(lotId)).flat();
    Demand d = Demand::fromDetail(info.fields());
    // With bids, the lowest admissible price per good is the current price plus one step. Without
    // bids, it is the start price.
    const bool hasBids = info.fields().integer(QLatin1String("BUY_COUNT"), 0) > 0;
    for (int i = 0; i < d.prices.size(); ++i)
        d.prices[i] = roundTo(
            (hasBids ? d.prices[i] + d.step(i) : d.start[i]) + stepsAboveMinimum * d.step(i), d.precision);
    // Buyer1 bids for client 41 and branch 411. Every other caller gets 51 and 511, which only fit
    // Buyer2's firm.
    d.client = who == Buyer1 ? 41 : 51;
    d.branch = who == Buyer1 ? 411 : 511;
    return call(who, QStringLiteral("AddEngRootDemand"), d.bid());
}

Reply TestExchangeDemands::correct(const Demand &d, int periodType)
{
    // correction() shapes the request for the given period type. The server still checks that type
    // against the session's actual period.
    return call(Seller1, QStringLiteral("EditNewEngRootDemand"), d.correction(periodType));
}

void TestExchangeDemands::seedIsBelievableAndFixed()
{
    QList<QStringList> first, second;
    // The seed is loaded twice, each time into a fresh market, and the two fingerprints must
    // match. This shows the load gives the same lots every time.
    for (auto *out : {&first, &second}) {
        m_host->run([&](ExchangeServer &s) {
            Market copy; // a second load into a fresh market must give the same lots
            copy.references = s.market().references;
            copy.accounts = s.market().accounts;
            copy.sessions = s.market().sessions;
            QFile seed(QStringLiteral(":/exchange/data/lots.json"));
            QVERIFY(seed.open(QIODevice::ReadOnly));
            loadDemandSeed(QJsonDocument::fromJson(seed.readAll()).object(), copy);
            for (const Lot &lot : copy.lots.items) {
                QStringList goods;
                for (int i = 0; i < lot.goods.size(); ++i)
                    goods << lot.goods[i].name + lot.goods[i].wood + QString::number(lot.current.prices[i]);
                *out << QStringList{QString::number(lot.sessionId),
                                    QString::number(lot.numLot),
                                    lot.name,
                                    lot.location,
                                    lot.marka,
                                    goods.join(QLatin1Char(';'))};
            }
        });
    }
    QCOMPARE(first, second);

    // A page size of 200 exceeds the 132 lots, so one call returns the whole session.
    const Reply all = call(Viewer, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    QVERIFY2(all.ok, qPrintable(all.args.ErrMsg));
    QCOMPARE(all.args.AllCount, LotsInSession);
    const ResponseText rows = all.rows();
    QSet<QString> currencies, sellersLocations;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow r = rows.row(i);
        // Rows come in lot-number order with no gaps, starting at 1.
        QCOMPARE(r.integer(QLatin1String("NUM_LOT"), -1), i + 1);
        QVERIFY(r.text(QLatin1String("NAME_GOOD")).startsWith(QStringLiteral("Древесина на корню (")));
        QVERIFY(r.text(QLatin1String("LOCATION")).contains(QStringLiteral("лесничество")));
        QVERIFY(r.text(QLatin1String("LOCATION")).contains(QStringLiteral("кв. ")));
        // MARKA must be one or more groups of digits each followed by non-digits, with nothing
        // else before or after.
        QVERIFY(QRegularExpression(QStringLiteral("^(\\d+\\D+)+$"))
                    .match(r.text(QLatin1String("MARKA")))
                    .hasMatch());
        QVERIFY(r.fraction(QLatin1String("LOT_VALUE")) > 0);
        QVERIFY(r.fraction(QLatin1String("PRICE")) > 0);
        // No lot has a bid yet, so no lot clock is running.
        QVERIFY(r.text(QLatin1String("TIME_LIFE")).isEmpty());
        currencies << r.text(QLatin1String("VALUTA"));
    }
    QCOMPARE(currencies, (QSet<QString>{QStringLiteral("BYN"), QStringLiteral("RUB")}));
    // The seller with a client of its own sells from that client's districts.
    const Demand own = detail(Seller1, lotOf(Seller1));
    const Reply d = call(Seller1, QStringLiteral("GetRootDemandInfo"), detailRequest(lotOf(Seller1)));
    QVERIFY(d.flat().fields().text(QLatin1String("LOCATION")).contains(QStringLiteral("Борисовский лесхоз")));
    QVERIFY(own.goodIds.size() >= 2);

    const Reply sawn = call(Viewer, QStringLiteral("GetSaleDemands"),
                            QStringLiteral("ID_SECTION=2\x7fID_SESSION=2\x7f"
                                           "CUR_DEMAND=1\x7f"
                                           "COUNT_DEMANDS=30#"));
    // A session with no lots answers with a failure rather than an empty success.
    QVERIFY(!sawn.ok);
    QCOMPARE(sawn.args.ErrCode, 6);
}

void TestExchangeDemands::paging_data()
{
    // cur is the 1-based first position, count the page size, found the expected number of rows,
    // and firstLot the lot number of the first row.
    QTest::addColumn<int>("cur");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("firstLot");

    QTest::newRow("1-30") << 1 << 30 << 30 << 1;
    QTest::newRow("31-60") << 31 << 30 << 30 << 31;
    // 132 - 121 + 1 = 12 rows are left, fewer than the 30 asked for.
    QTest::newRow("121-132 of 132") << 121 << 30 << 12 << 121;
    // A page of 60 starting at the last lot holds that lot alone.
    QTest::newRow("last item alone") << 132 << 60 << 1 << 132;
    // A start one past the end is an empty list. firstLot is not used then.
    QTest::newRow("past the end") << 133 << 30 << 0 << -1;
}

void TestExchangeDemands::paging()
{
    QFETCH(int, cur);
    QFETCH(int, count);
    QFETCH(int, found);
    QFETCH(int, firstLot);
    const Reply r = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest({}, cur, count));
    // An empty page is reported as error 6, not as ok with zero rows.
    if (found == 0) {
        QVERIFY(!r.ok);
        QCOMPARE(r.args.ErrCode, 6);
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.args.ErrMsg));
    // AllCount stays the session total on every page, while FindCount is the number of rows on
    // this page.
    QCOMPARE(r.args.AllCount, LotsInSession);
    QCOMPARE(r.args.FindCount, found);
    const ResponseText rows = r.rows();
    QCOMPARE(rows.rowCount(), found);
    for (int i = 0; i < found; ++i)
        QCOMPARE(rows.row(i).integer(QLatin1String("NUM_LOT"), -1), firstLot + i);
}

void TestExchangeDemands::search_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("needle");

    // The expectation is taken from the unfiltered list: rows whose field holds the needle.
    QTest::newRow("name, any case") << "NAME_GOOD=ЕЛЬ"
                                    << "NAME_GOOD"
                                    << "ель";
    // The filter is lower-case while the needle is capitalised, so the server is expected to
    // ignore case in locations as well.
    QTest::newRow("location") << "LOCATION=зембинское"
                              << "LOCATION"
                              << "Зембинское";
    QTest::newRow("composition") << "MARKA=6С"
                                 << "MARKA"
                                 << "6С";
    // An exact match keeps lot 17 and leaves out lots such as 117 or 170.
    QTest::newRow("lot number") << "NUM_LOT=17"
                                << "NUM_LOT"
                                << "=17";
    // The request says SORT while the list column checked is TAX, so the server must map one to
    // the other.
    QTest::newRow("tax class travels as SORT") << "SORT=3"
                                               << "TAX"
                                               << "=3";
    QTest::newRow("volume at least") << "LOT_VALUE=300"
                                     << "LOT_VALUE"
                                     << ">=300";
}

void TestExchangeDemands::search()
{
    QFETCH(QString, filter);
    QFETCH(QString, field);
    QFETCH(QString, needle);
    const Reply all = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    QVERIFY(all.ok);
    const ResponseText allRows = all.rows();
    QList<int> expected;
    for (int i = 0; i < allRows.rowCount(); ++i) {
        // field is ASCII, so converting it to Latin-1 loses nothing.
        const QString value = allRows.row(i).text(QLatin1String(field.toLatin1()));
        const bool hit = needle.startsWith(QLatin1String(">=")) ? value.toDouble() >= needle.mid(2).toDouble()
                         : needle.startsWith(QLatin1Char('='))  ? value == needle.mid(1)
                                                                : value.contains(needle, Qt::CaseInsensitive);
        if (hit)
            expected << int(allRows.row(i).integer(QLatin1String("ID_DEMAND"), -1));
    }
    // The needle must match some lots but not all of them, or an ignored filter would pass
    // unnoticed.
    QVERIFY(!expected.isEmpty());
    QVERIFY(expected.size() < LotsInSession);

    const Reply r = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest(filter, 1, 200));
    QVERIFY2(r.ok, qPrintable(r.args.ErrMsg));
    // With a filter, AllCount is the number of matches rather than the session total.
    QCOMPARE(r.args.AllCount, int(expected.size()));
    QCOMPARE(ids(r.rows()), expected);

    // The second page of a narrowed list starts where the first ended.
    if (expected.size() > 2) {
        // Page start 3 with size 2 must begin at the third match, so positions count within the
        // filtered list.
        const Reply page = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest(filter, 3, 2));
        QVERIFY(page.ok);
        QCOMPARE(page.args.AllCount, int(expected.size()));
        QCOMPARE(ids(page.rows()).value(0), expected[2]);
    }
}

void TestExchangeDemands::certificateFilterSplitsTheList()
{
    // The expected split is read straight from the market, independently of the list operation
    // under test.
    QSet<int> certified;
    m_host->run([&](ExchangeServer &s) {
        for (const Lot &lot : s.market().lots.items) {
            if (lot.sessionId == SessionId && lot.certified)
                certified << lot.id;
        }
    });
    QList<int> with, without;
    // CERTIFICATE=1 gives the certified lots and 2 the others.
    for (const auto &[index, out] : {std::make_pair(1, &with), std::make_pair(2, &without)}) {
        const Reply r = call(Viewer, QStringLiteral("GetSaleDemands"),
                             QStringLiteral("ID_SECTION=2\x7fID_SESSION=1\x7f"
                                            "CERTIFICATE=%1\x7f"
                                            "CUR_DEMAND=1\x7f"
                                            "COUNT_DEMANDS=200#")
                                 .arg(index));
        QVERIFY(r.ok);
        *out = ids(r.rows());
    }
    QVERIFY(!with.isEmpty() && !without.isEmpty());
    // The sizes add up to the session and the first set equals the certified lots, so together the
    // two lists split the session with nothing missing.
    QCOMPARE(with.size() + without.size(), LotsInSession);
    QCOMPARE(QSet<int>(with.begin(), with.end()), certified);
}

void TestExchangeDemands::displayFilters()
{
    // Three different lots, so each display filter below must return exactly one of them.
    const int corrected = lotOf(Seller1, 0);
    const int traded = lotOf(Seller1, 1);
    const int countered = lotOf(Seller2, 0);

    // Terms can be corrected in period 1, before bidding opens.
    setPeriod(1, 3);
    Demand c = detail(Seller1, corrected);
    c.pay = fullPrepayment(QStringLiteral("Предоплата 100% в течение 10 банковских дней"));
    const Reply edited = correct(c, 1);
    QVERIFY2(edited.ok, qPrintable(edited.args.ErrMsg));

    // Bids and counter demands both need period 2 running.
    setPeriod(2, 3);
    QVERIFY(bid(Buyer1, traded).ok);
    // The counter demand repeats the lot's current prices. Only the client is set, and the branch
    // stays as the detail gave it.
    Demand counter = detail(Buyer2, countered);
    counter.client = 51;
    QVERIFY(call(Buyer2, QStringLiteral("AddEngAlterRootDemand"), counter.bid()).ok);

    // A refusal comes back as a one-element list holding the negated error code, so one QCOMPARE
    // covers both lists and errors.
    const auto list = [&](int who, const QString &op, const QString &filter) {
        const Reply r = call(who, op, listRequest(filter, 1, 200));
        return r.ok ? ids(r.rows()) : QList<int>{-r.args.ErrCode};
    };
    const QString sale = QStringLiteral("GetSaleDemands");
    QCOMPARE(list(Viewer, sale, QStringLiteral("ALL_BUY_DEMANDS=1")), QList<int>{traded});
    QCOMPARE(list(Viewer, sale, QStringLiteral("ALL_ALTER_DEMANDS=1")), QList<int>{countered});
    QCOMPARE(list(Viewer, QStringLiteral("GetCorrectedDemands"), {}), QList<int>{corrected});
    QCOMPARE(list(Buyer1, sale, QStringLiteral("SELF_BUY_DEMAND=1")), QList<int>{traded});
    QCOMPARE(list(Buyer2, sale, QStringLiteral("SELF_BUY_DEMAND=1")), QList<int>{countered});
    // Buyer1 owns no lots, so its own-lots filter is empty and gives error 6.
    QCOMPARE(list(Buyer1, sale, QStringLiteral("SELF_DEMAND=1")), QList<int>{-6});
    // A filter and a search narrow together.
    QCOMPARE(list(Viewer, QStringLiteral("GetCorrectedDemands"), QStringLiteral("NUM_LOT=999")),
             QList<int>{-6});

    // Counts Seller1's lots in every currency, unlike lotOf, because the own-lots filter does not
    // look at currency.
    int ownCount = 0;
    m_host->run([&](ExchangeServer &s) {
        for (const Lot &lot : s.market().lots.items)
            ownCount += lot.sessionId == SessionId && lot.sellerTraderId == Seller1;
    });
    const Reply own = call(Seller1, sale, listRequest(QStringLiteral("SELF_DEMAND=1"), 1, 200));
    QVERIFY(own.ok);
    QCOMPARE(own.args.AllCount, ownCount);
    const ResponseText rows = own.rows();
    // Every row in the own-lots list must carry SELF_DEMAND = 1.
    for (int i = 0; i < rows.rowCount(); ++i)
        QCOMPARE(rows.row(i).integer(QLatin1String("SELF_DEMAND"), 0), 1);
}

void TestExchangeDemands::marksFollowTheCaller()
{
    const int lot = lotOf(Seller1);
    QVERIFY(bid(Buyer1, lot).ok);

    // The flags are read in the order SELF_DEMAND, BUYING, BUY_SELF, BUY_COUNT, each defaulting to
    // -1 when missing.
    const auto marks = [&](int who) {
        const Reply r = call(who, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
        const ResponseText rows = r.rows();
        const ResponseRow row = rowOf(rows, lot);
        return QList<qint64>{
            row.integer(QLatin1String("SELF_DEMAND"), -1), row.integer(QLatin1String("BUYING"), -1),
            row.integer(QLatin1String("BUY_SELF"), -1), row.integer(QLatin1String("BUY_COUNT"), -1)};
    };
    using M = QList<qint64>;
    // The owner sees its own lot and the bid on it. Only the leading bidder, Buyer1, gets BUY_SELF
    // = 1 and BUYING = 0.
    QCOMPARE(marks(Seller1), (M{1, 1, 0, 1}));
    QCOMPARE(marks(Seller2), (M{0, 1, 0, 1}));
    QCOMPARE(marks(Buyer1), (M{0, 0, 1, 1}));
    QCOMPARE(marks(Buyer2), (M{0, 1, 0, 1}));
    QCOMPARE(marks(Broker), (M{0, 1, 0, 1}));

    // Buyer2 outbids Buyer1, so BUY_SELF moves to Buyer2 and Buyer1 now sees BUYING like everyone
    // else.
    const Reply over = bid(Buyer2, lot);
    QVERIFY2(over.ok, qPrintable(over.args.ErrMsg));
    QCOMPARE(marks(Buyer1), (M{0, 1, 0, 2}));
    QCOMPARE(marks(Buyer2), (M{0, 1, 1, 2}));

    // Other lots carry no marks.
    const Reply r = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    const ResponseText rows = r.rows();
    const ResponseRow other = rowOf(rows, lotOf(Seller2));
    // A missing field would add its -1 default and pull the sum below zero, so every flag must be
    // present as well as zero.
    QCOMPARE(other.integer(QLatin1String("BUYING"), -1) + other.integer(QLatin1String("BUY_SELF"), -1) +
                 other.integer(QLatin1String("ALTER_DEMAND"), -1) +
                 other.integer(QLatin1String("PR_CORRECT"), -1),
             0);
}

void TestExchangeDemands::bidPrices_data()
{
    QTest::addColumn<bool>("priorBid");
    // The same step count is added to every good.
    QTest::addColumn<int>("steps");     // steps above the admissible minimum, on every good
    // Taken off after rounding, in multiples of the lot's unit().
    QTest::addColumn<int>("lastShort"); // currency units taken off the last good
    // Non-zero values are the ErrCode the server must return.
    QTest::addColumn<int>("code");      // 0 accepted

    QTest::newRow("first bid at the start price") << false << 0 << 0 << 0;
    // One unit under the start price on the last good is already refused with code 1.
    QTest::newRow("first bid one unit below start") << false << 0 << 1 << 1;
    QTest::newRow("raise of exactly one step") << true << 0 << 0 << 0;
    QTest::newRow("raise one unit short of a step on one good") << true << 0 << 1 << 1;
    // -1 step with a prior bid lands exactly on the leader's price, which is below the required
    // raise.
    QTest::newRow("same price as the leader") << true << -1 << 0 << 1;
    QTest::newRow("ten steps above the minimum") << true << 10 << 0 << 0;
    // Ten steps above the minimum pass, but eleven ask for confirmation with code 85, even on a
    // first bid.
    QTest::newRow("eleven steps above the minimum") << true << 11 << 0 << 85;
    QTest::newRow("first bid eleven steps above start") << false << 11 << 0 << 85;
}

void TestExchangeDemands::bidPrices()
{
    QFETCH(bool, priorBid);
    QFETCH(int, steps);
    QFETCH(int, lastShort);
    QFETCH(int, code);
    const int lot = lotOf(Seller1);
    // Buyer2 bids first so that Buyer1's bid is a raise over a leader.
    if (priorBid)
        QVERIFY(bid(Buyer2, lot).ok);

    Demand before = detail(Buyer1, lot);
    Demand d = before;
    for (int i = 0; i < d.prices.size(); ++i)
        d.prices[i] =
            roundTo((priorBid ? d.prices[i] + d.step(i) : d.start[i]) + steps * d.step(i), d.precision);
    d.prices.last() -= lastShort * d.unit();
    // Client 42 with branch 421 is a valid pair of Buyer1's firm, so the price alone decides the
    // outcome.
    d.client = 42;
    d.branch = 421;
    const Reply r = call(Buyer1, QStringLiteral("AddEngRootDemand"), d.bid());
    QCOMPARE(r.ok, code == 0);
    QCOMPARE(r.args.ErrCode, code);
    // ErrMsg carries text even on an accepted bid.
    QVERIFY(!r.args.ErrMsg.isEmpty());
    if (code == 85) {
        // Before confirmation the lot's prices must be unchanged.
        QVERIFY(samePrices(detail(Buyer1, lot).prices, before.prices));
        // The client repeats the request with the confirmation after its closing "#".
        const Reply confirmed =
            call(Buyer1, QStringLiteral("AddEngRootDemand"), d.bid() + QStringLiteral("LEADING_BUYER=1"));
        QVERIFY2(confirmed.ok, qPrintable(confirmed.args.ErrMsg));
    }
    const Demand after = detail(Buyer1, lot);
    // A refused bid (code 1) leaves the old prices. An accepted or confirmed one leaves the bid's
    // prices.
    QVERIFY(samePrices(after.prices, code == 1 ? before.prices : d.prices));
    if (code != 1) {
        // The list shows the new cost as the client would compute it.
        const Reply list = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
        const ResponseText rows = list.rows();
        QCOMPARE(rowOf(rows, lot).fraction(QLatin1String("PRICE")), d.cost());
        // The confirmed or accepted bid makes Buyer1 the leader.
        QCOMPARE(rowOf(rows, lot).integer(QLatin1String("BUY_SELF"), 0), 1);
    }
}

void TestExchangeDemands::bidRefusals_data()
{
    QTest::addColumn<int>("who");
    QTest::addColumn<int>("periodType");
    QTest::addColumn<int>("periodState");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("change");
    // accepted means the bid passes and BUY_COUNT grows by exactly one.
    QTest::addColumn<bool>("accepted");

    // The two control rows show that the unchanged bid from bidRefusals passes in both bidding
    // periods, 2 and 4.
    QTest::newRow("buyer in period 2 (control)") << int(Buyer1) << 2 << 3 << 15 << "" << true;
    QTest::newRow("buyer in period 4 (control)") << int(Buyer1) << 4 << 3 << 15 << "" << true;
    QTest::newRow("seller") << int(Seller2) << 2 << 3 << 15 << "" << false;
    QTest::newRow("broker") << int(Broker) << 2 << 3 << 15 << "" << false;
    QTest::newRow("viewer") << int(Viewer) << 2 << 3 << 15 << "" << false;
    QTest::newRow("period 1") << int(Buyer1) << 1 << 3 << 15 << "" << false;
    QTest::newRow("period 3") << int(Buyer1) << 3 << 3 << 15 << "" << false;
    // State 2 in period 2 is the pause, which takes no bids.
    QTest::newRow("period 2 paused") << int(Buyer1) << 2 << 2 << 15 << "" << false;
    // Stage 25 instead of 15 in a running period 2.
    QTest::newRow("session closed by the broker") << int(Buyer1) << 2 << 3 << 25 << "" << false;
    QTest::newRow("a good left out") << int(Buyer1) << 2 << 3 << 15 << "dropGood" << false;
    QTest::newRow("part of the lot") << int(Buyer1) << 2 << 3 << 15 << "halfVolume" << false;
    QTest::newRow("another firm's client") << int(Buyer1) << 2 << 3 << 15 << "foreignClient" << false;
    QTest::newRow("branch of another client") << int(Buyer1) << 2 << 3 << 15 << "foreignBranch" << false;
    QTest::newRow("no client chosen") << int(Buyer1) << 2 << 3 << 15 << "noClient" << false;
    QTest::newRow("good of another lot") << int(Buyer1) << 2 << 3 << 15 << "foreignGood" << false;
    // Buyer1 bids first and then tries to raise over its own lead.
    QTest::newRow("raising the own lead") << int(Buyer1) << 2 << 3 << 15 << "leadAgain" << false;
}

void TestExchangeDemands::bidRefusals()
{
    QFETCH(int, who);
    QFETCH(int, periodType);
    QFETCH(int, periodState);
    QFETCH(int, stage);
    QFETCH(QString, change);
    QFETCH(bool, accepted);
    const int lot = lotOf(Seller1);
    // The leading bid is placed in the default period 2, before setPeriod changes anything.
    if (change == QLatin1String("leadAgain"))
        QVERIFY(bid(Buyer1, lot).ok);
    setPeriod(periodType, periodState, stage);
    // The count is read as Viewer, so the caller's marks do not affect it.
    const int countBefore = int(call(Viewer, QStringLiteral("GetRootDemandInfo"), detailRequest(lot))
                                    .flat()
                                    .fields()
                                    .integer(QLatin1String("BUY_COUNT"), -1));

    // Without an earlier bid, the detail's current prices are sent as the bid, and the control
    // rows show these are accepted.
    Demand d = detail(who, lot);
    if (change == QLatin1String("leadAgain")) {
        // A one-step raise is otherwise valid, so the refusal in leadAgain can only come from
        // Buyer1 already leading.
        for (int i = 0; i < d.prices.size(); ++i)
            d.prices[i] = roundTo(d.prices[i] + d.step(i), d.precision);
    }
    // Client 41 with branch 411 is Buyer1's valid pair. The changes below spoil one part of an
    // otherwise valid bid.
    d.client = 41;
    d.branch = 411;
    if (change == QLatin1String("dropGood")) {
        d.goodIds.removeLast();
        d.prices.removeLast();
        d.volumes.removeLast();
    } else if (change == QLatin1String("halfVolume")) {
        // Halving the lot volume and every good volume keeps them consistent with each other, so
        // the only defect is a partial lot.
        d.lotValue /= 2;
        for (double &v : d.volumes)
            v /= 2;
    } else if (change == QLatin1String("foreignClient")) {
        d.client = 51;
        d.branch = 511;
    } else if (change == QLatin1String("foreignBranch")) {
        d.branch = 421;
    } else if (change == QLatin1String("noClient")) {
        d.client = 0;
    } else if (change == QLatin1String("foreignGood")) {
        // The first good is swapped for one from Seller2's lot, leaving count, prices and volumes
        // in shape.
        d.goodIds.first() = detail(who, lotOf(Seller2)).goodIds.first();
    }
    const Reply r = call(who, QStringLiteral("AddEngRootDemand"), d.bid());
    QCOMPARE(r.ok, accepted);
    const int countAfter = int(call(Viewer, QStringLiteral("GetRootDemandInfo"), detailRequest(lot))
                                   .flat()
                                   .fields()
                                   .integer(QLatin1String("BUY_COUNT"), -1));
    // A refused bid must not be counted.
    QCOMPARE(countAfter, countBefore + (accepted ? 1 : 0));
    if (!accepted) {
        QCOMPARE(r.args.ErrCode, 1);
        // Refusals carry a Cyrillic message for the user.
        QVERIFY(r.args.ErrMsg.contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))));
    }
}

void TestExchangeDemands::lotClockRestartsAndFreezes()
{
    const int lot = lotOf(Seller1);
    const auto left = [&] {
        const Reply r = call(Viewer, QStringLiteral("GetRootDemandInfo"), detailRequest(lot));
        // A lot without a running clock gives -1 through seconds().
        return seconds(r.flat().fields().text(QLatin1String("TIME_LIFE")));
    };
    const auto advance = [&](int sec) {
        m_host->run([&](ExchangeServer &s) { s.market().clock.advance(sec); });
    };
    const auto near = [](qint64 actual, qint64 expected) {
        // Allows up to two seconds less than expected, never more.
        return actual <= expected && actual >= expected - 2;
    };

    QCOMPARE(left(), -1); // no bid, no clock
    QVERIFY(bid(Buyer1, lot).ok);
    // 300 seconds is the session's 300000 ms trade time.
    QVERIFY2(near(left(), 300), qPrintable(QString::number(left())));
    advance(120);
    QVERIFY2(near(left(), 180), qPrintable(QString::number(left())));
    QVERIFY(bid(Buyer2, lot).ok);
    // A new bid restarts the clock at the full trade time.
    QVERIFY2(near(left(), 300), qPrintable(QString::number(left())));

    // A pause freezes the lot clock with the period. Clocks are counted at each demand request,
    // so the reads here stand for the clients' polling around the pause.
    advance(100);
    QVERIFY(near(left(), 200));
    // Pausing period 2 freezes the lot clock.
    setPeriod(2, 2);
    advance(500);
    // 500 seconds pass during the pause without the clock moving.
    QVERIFY2(near(left(), 200), qPrintable(QString::number(left())));
    setPeriod(2, 3);
    advance(150);
    // Once resumed, 150 seconds take 200 down to 50.
    QVERIFY2(near(left(), 50), qPrintable(QString::number(left())));

    // The list shows the count of buy demands in front of the time.
    const Reply list = call(Viewer, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    const ResponseText rows = list.rows();
    QCOMPARE(rowOf(rows, lot).integer(QLatin1String("BUY_COUNT"), -1), 2);
    QVERIFY(near(seconds(rowOf(rows, lot).text(QLatin1String("TIME_LIFE"))), 50));

    // Once run out, the lot takes no more bids.
    advance(60);
    // Sixty more seconds pass the remaining 50, and the clock stops at 0 rather than going
    // negative.
    QCOMPARE(left(), 0);
    const Reply late = bid(Buyer1, lot);
    QVERIFY(!late.ok);
    // An expired lot refuses the bid with the same code 1 as other refusals.
    QCOMPARE(late.args.ErrCode, 1);
}

void TestExchangeDemands::staffWithdrawsLastBid()
{
    const int lot = lotOf(Seller1);
    // Prices before any bid, against which the final withdrawal is compared.
    const Demand start = detail(Viewer, lot);
    QVERIFY(bid(Buyer1, lot).ok);
    const Demand first = detail(Viewer, lot);
    QVERIFY(bid(Buyer2, lot).ok);
    // The second bid must move the prices, or the withdrawal below would show nothing.
    QVERIFY(detail(Viewer, lot).prices != first.prices);

    const QString request = detailRequest(lot);
    // A buyer may not withdraw bids.
    const Reply byBuyer = call(Buyer1, QStringLiteral("DelEngLastBuyDemandById"), request);
    QVERIFY(!byBuyer.ok);
    QCOMPARE(detail(Viewer, lot).prices.size(), first.prices.size());

    // Staff removes only the last bid, Buyer2's.
    const Reply once = call(Staff, QStringLiteral("DelEngLastBuyDemandById"), request);
    QVERIFY2(once.ok, qPrintable(once.args.ErrMsg));
    // Success still carries a message.
    QVERIFY(!once.args.ErrMsg.isEmpty());
    // The prices return to those after Buyer1's bid.
    QCOMPARE(detail(Viewer, lot).prices, first.prices);
    const Reply list = call(Buyer1, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    const ResponseText rows = list.rows();
    QCOMPARE(rowOf(rows, lot).integer(QLatin1String("BUY_SELF"), -1), 1);
    // Buyer1 leads again and the count drops back to 1.
    QCOMPARE(rowOf(rows, lot).integer(QLatin1String("BUY_COUNT"), -1), 1);

    // Buyer 1 leads again, so buyer 2 may raise over the restored price.
    QVERIFY(call(Broker, QStringLiteral("DelEngLastBuyDemandById"), request).ok);
    const Reply empty = call(Viewer, QStringLiteral("GetRootDemandInfo"), request);
    QVERIFY(empty.flat().fields().text(QLatin1String("TIME_LIFE")).isEmpty());
    QCOMPARE(detail(Viewer, lot).prices, start.prices);
    // Withdrawing with no bids left is refused with a message.
    const Reply none = call(Broker, QStringLiteral("DelEngLastBuyDemandById"), request);
    QVERIFY(!none.ok);
    QVERIFY(!none.args.ErrMsg.isEmpty());

    // In period 3 even the broker cannot withdraw.
    setPeriod(3, 3);
    QVERIFY(!call(Broker, QStringLiteral("DelEngLastBuyDemandById"), request).ok);
}

void TestExchangeDemands::sellerCorrections()
{
    const int lot = lotOf(Seller1);
    setPeriod(1, 3);
    const Demand original = detail(Seller1, lot);
    // The original's D_ON is kept to show later that a correction changes it in the current
    // edition only.
    const QString originalOn = call(Seller1, QStringLiteral("GetRootDemandInfo"), detailRequest(lot))
                                   .flat()
                                   .fields()
                                   .text(QLatin1String("D_ON"));

    Demand unchanged = original;
    // A correction that changes nothing is refused with this exact message.
    const Reply nothing = correct(unchanged, 1);
    QVERIFY(!nothing.ok);
    QCOMPARE(nothing.args.ErrMsg, QStringLiteral("В заявку не внесены изменения, корректировка невозможна"));

    Demand priced = original;
    // One unit off a price is refused in period 1, where only terms may change.
    priced.prices.first() -= priced.unit();
    QVERIFY(!correct(priced, 1).ok); // prices stay in the first period

    Demand terms = original;
    terms.pay = fullPrepayment(QStringLiteral("Предоплата 100% в течение 10 банковских дней"));
    // Payment, delivery term, delivery method and dates all change together in one correction.
    terms.delivery.statTerm = 32;
    terms.delivery.deliveryMethod = 99;
    // The begin date is cleared while the end date moves four months ahead.
    terms.delivery.dateBegin.reset();
    terms.delivery.dateEnd = QDate::currentDate().addMonths(4);
    // Seller2 does not own the lot, so the same correction is refused for it.
    QVERIFY(!call(Seller2, QStringLiteral("EditNewEngRootDemand"), terms.correction(1)).ok);
    const Reply done = correct(terms, 1);
    QVERIFY2(done.ok, qPrintable(done.args.ErrMsg));

    const Reply now = call(Buyer1, QStringLiteral("GetRootDemandInfo"), detailRequest(lot));
    const ResponseText nowFlat = now.flat();
    // The current edition shows the corrected terms and PR_CORRECT = 1.
    QCOMPARE(nowFlat.fields().text(QLatin1String("USL_OPL")), terms.pay.PayCondition);
    QCOMPARE(nowFlat.fields().integer(QLatin1String("STAT_TERM"), -1), 32);
    QCOMPARE(nowFlat.fields().text(QLatin1String("DELIVERY_DATE_END")),
             protocol::formatDate(*terms.delivery.dateEnd));
    QCOMPARE(nowFlat.fields().integer(QLatin1String("PR_CORRECT"), -1), 1);
    // The original edition stays readable with its old wording and D_ON.
    const Reply old = call(Buyer1, QStringLiteral("GetOriginalRootDemandInfo"), detailRequest(lot));
    QVERIFY(old.ok);
    const ResponseText oldFlat = old.flat();
    QCOMPARE(oldFlat.fields().text(QLatin1String("USL_OPL")), original.pay.PayCondition);
    QCOMPARE(oldFlat.fields().text(QLatin1String("D_ON")), originalOn);
    QVERIFY(nowFlat.fields().text(QLatin1String("D_ON")) != originalOn);

    // The corrected lot is the only entry in the corrected list.
    const Reply corrected = call(Buyer1, QStringLiteral("GetCorrectedDemands"), listRequest({}));
    QVERIFY(corrected.ok);
    QCOMPARE(ids(corrected.rows()), QList<int>{lot});
    QCOMPARE(corrected.rows().row(0).integer(QLatin1String("PR_CORRECT"), 0), 1);
    // The same correction again changes nothing.
    QVERIFY(!correct(detail(Seller1, lot), 1).ok);

    setPeriod(2, 3);
    Demand again = detail(Seller1, lot);
    again.pay = fullPrepayment(QStringLiteral("Предоплата 100% в течение 5 банковских дней"));
    // Period 2 takes no corrections, and the refusal carries a message.
    const Reply inTwo = correct(again, 2);
    QVERIFY(!inTwo.ok);
    QVERIFY(!inTwo.args.ErrMsg.isEmpty());

    // In the third period the seller may move prices; the original edition keeps the old ones.
    setPeriod(3, 3);
    Demand cheaper = detail(Seller1, lot);
    // Three steps off the first good's price, rounded to the lot's precision.
    cheaper.prices.first() = roundTo(cheaper.prices.first() - 3 * cheaper.step(0), cheaper.precision);
    QVERIFY2(correct(cheaper, 3).ok, "price correction in period 3");
    // The new price becomes the lot's start price.
    QCOMPARE(detail(Buyer1, lot).start.first(), cheaper.prices.first());
    const Reply kept = call(Buyer1, QStringLiteral("GetOriginalRootDemandInfo"), detailRequest(lot));
    const ResponseText keptFlat = kept.flat();
    // The original edition keeps the first start price.
    QCOMPARE(keptFlat.fields().fraction(QLatin1String("START_PRICE1")), original.start.first());

    // A lot that is already traded is no longer corrected.
    const int traded = lotOf(Seller1, 1);
    setPeriod(2, 3);
    // A bid is placed in period 2 so that the lot counts as traded.
    QVERIFY(bid(Buyer1, traded).ok);
    setPeriod(3, 3);
    Demand late = detail(Seller1, traded);
    late.pay = fullPrepayment(QStringLiteral("Предоплата 100% в течение 7 банковских дней"));
    // Once a lot has a bid, even a terms correction is refused in period 3.
    QVERIFY(!correct(late, 3).ok);
}

void TestExchangeDemands::counterDemandsQueue()
{
    const int lot = lotOf(Seller1);
    Demand mine = detail(Buyer1, lot);
    // Ninety percent of each current price.
    for (double &p : mine.prices)
        p = roundTo(p * 0.9, mine.precision); // a counter demand may ask for less
    mine.client = 41;
    mine.branch = 411;
    // The terms are filled in so that the seller's view of the counter demand can be checked field
    // by field.
    mine.pay = fullPrepayment(QStringLiteral("Предоплата 100% в течение 20 банковских дней"));
    mine.delivery.statTerm = 32;
    mine.delivery.deliveryMethod = 3;
    mine.delivery.dateBegin = QDate::currentDate().addMonths(1);
    mine.delivery.dateEnd = QDate::currentDate().addMonths(5);
    QVERIFY(call(Buyer1, QStringLiteral("AddEngAlterRootDemand"), mine.bid()).ok);
    // Buyer2's counter demand uses the lot's own prices and terms, with client 51.
    Demand theirs = detail(Buyer2, lot);
    theirs.client = 51;
    QVERIFY(call(Buyer2, QStringLiteral("AddEngAlterRootDemand"), theirs.bid()).ok);

    // UPDATE=1, so an unchanged repeat of this exact request answers 101.
    const QString queueRequest = QStringLiteral("ID_SECTION=2\x7fID_SESSION=1\x7fID_DEMAND=%1\x7f"
                                                "CUR_DEMAND=1\x7fUPDATE=1\x7f"
                                                "COUNT_DEMANDS=40#")
                                     .arg(lot);
    const Reply queue = call(Buyer1, QStringLiteral("GetBuyDemands"), queueRequest);
    QVERIFY2(queue.ok, qPrintable(queue.args.ErrMsg));
    // Both counter demands are listed, with Buyer1's first.
    QCOMPARE(queue.args.AllCount, 2);
    QCOMPARE(queue.args.FindCount, 2);
    const ResponseText rows = queue.rows();
    // ALTER_SELF marks only the caller's own counter demand.
    QCOMPARE(rows.row(0).integer(QLatin1String("ALTER_SELF"), -1), 1);
    QCOMPARE(rows.row(1).integer(QLatin1String("ALTER_SELF"), -1), 0);
    QCOMPARE(rows.row(0).fraction(QLatin1String("PRICE")), mine.cost());
    // TIME_DEMAND is eight characters, as in hh:mm:ss.
    QCOMPARE(rows.row(0).timeText(QLatin1String("TIME_DEMAND")).size(), 8);
    // Nothing changed since the previous read, so the same request gives 101.
    QCOMPARE(call(Buyer1, QStringLiteral("GetBuyDemands"), queueRequest).args.ErrCode, 101);

    const int counterId = int(rows.row(0).integer(QLatin1String("ID_DEMAND"), -1));
    // The seller reads the counter demand by its own id, not by the lot id.
    const Reply info = call(Seller1, QStringLiteral("GetCrossRootDemandInfo"), detailRequest(counterId));
    QVERIFY2(info.ok, qPrintable(info.args.ErrMsg));
    const Demand shown = Demand::fromDetail(info.flat().fields());
    QVERIFY(samePrices(shown.prices, mine.prices));
    QCOMPARE(shown.pay.PayCondition, mine.pay.PayCondition);
    QCOMPARE(shown.delivery.dateEnd, mine.delivery.dateEnd);
    QCOMPARE(shown.delivery.dateBegin, mine.delivery.dateBegin);

    // Counter demands neither move the price nor start the lot clock.
    const Reply list = call(Viewer, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    const ResponseText listRows = list.rows();
    // One counter demand flag, no buy demands and no clock: counter demands leave both the price
    // and the timer alone.
    QCOMPARE(rowOf(listRows, lot).integer(QLatin1String("ALTER_DEMAND"), -1), 1);
    QCOMPARE(rowOf(listRows, lot).integer(QLatin1String("BUY_COUNT"), -1), 0);
    QVERIFY(rowOf(listRows, lot).text(QLatin1String("TIME_LIFE")).isEmpty());

    Demand badShares = mine;
    // Ninety percent prepayment is refused.
    badShares.pay.Prepayment = 90;
    QVERIFY(!call(Buyer1, QStringLiteral("AddEngAlterRootDemand"), badShares.bid()).ok);
    Demand badDates = mine;
    // An end date one day before the begin date is refused with this message.
    badDates.delivery.dateEnd = mine.delivery.dateBegin->addDays(-1);
    const Reply dates = call(Buyer1, QStringLiteral("AddEngAlterRootDemand"), badDates.bid());
    QCOMPARE(dates.args.ErrMsg,
             QStringLiteral("Дата окончания заготовки должна быть больше даты начала заготовки!"));
    // A seller cannot file counter demands.
    QVERIFY(!call(Seller2, QStringLiteral("AddEngAlterRootDemand"), mine.bid()).ok);
    setPeriod(4, 3);
    // Period 4 refuses counter demands.
    QVERIFY(!call(Buyer1, QStringLiteral("AddEngAlterRootDemand"), mine.bid()).ok);
    // Refused requests leave the queue unchanged, so it still answers 101.
    QCOMPARE(call(Buyer1, QStringLiteral("GetBuyDemands"), queueRequest).args.ErrCode, 101);

    const Reply emptyQueue = call(Buyer1, QStringLiteral("GetBuyDemands"),
                                  QStringLiteral("ID_SECTION=2\x7fID_SESSION=1\x7fID_DEMAND=%1\x7f"
                                                 "CUR_DEMAND=1\x7f"
                                                 "COUNT_DEMANDS=40#")
                                      .arg(lotOf(Seller2)));
    // A lot without counter demands gives error 6.
    QCOMPARE(emptyQueue.args.ErrCode, 6);

    // Two grids read two queues by turns: each request has a memory of its own, so the 101 of one
    // is never the answer to the other.
    QString otherQueue = queueRequest;
    otherQueue.replace(QStringLiteral("ID_DEMAND=%1").arg(lot),
                       QStringLiteral("ID_DEMAND=%1").arg(lotOf(Seller2)));
    // The other lot's queue is empty and seen for the first time, so it gives 6.
    QCOMPARE(call(Buyer1, QStringLiteral("GetBuyDemands"), otherQueue).args.ErrCode, 6);
    QCOMPARE(call(Buyer1, QStringLiteral("GetBuyDemands"), queueRequest).args.ErrCode, 101);
    // An unchanged empty result is remembered too, so the repeat gives 101, not 6.
    QCOMPARE(call(Buyer1, QStringLiteral("GetBuyDemands"), otherQueue).args.ErrCode, 101);
}

void TestExchangeDemands::unchangedAndEmptyLists()
{
    const QString op = QStringLiteral("GetSaleDemands");
    const QString page1 = listRequest({}, 1, 30, true);
    // The first read of a page always returns rows.
    QVERIFY(call(Buyer1, op, page1).ok);
    const Reply again = call(Buyer1, op, page1);
    QVERIFY(!again.ok);
    QCOMPARE(again.args.ErrCode, 101);
    // Another page, another filter, another reader or no UPDATE is a list of its own.
    QVERIFY(call(Buyer1, op, listRequest({}, 31, 30, true)).ok);
    QVERIFY(call(Buyer1, op, listRequest(QStringLiteral("NAME_GOOD=сосна"), 1, 30, true)).ok);
    // Back on the first page with nothing changed: the memory is per request, not per grid.
    QCOMPARE(call(Buyer1, op, page1).args.ErrCode, 101);
    // Buyer2 has never read this page, so it gets the rows.
    QVERIFY(call(Buyer2, op, page1).ok);
    // Without UPDATE, the same request returns rows every time.
    QVERIFY(call(Buyer1, op, listRequest({}, 1, 30, false)).ok);
    QVERIFY(call(Buyer1, op, listRequest({}, 1, 30, false)).ok);
    // GetCorrectedDemands keeps its own memory for the same request text. With no corrected lots
    // it gives 6 first and 101 after that.
    QCOMPARE(call(Buyer1, QStringLiteral("GetCorrectedDemands"), page1).args.ErrCode, 6);
    QCOMPARE(call(Buyer1, QStringLiteral("GetCorrectedDemands"), page1).args.ErrCode, 101);

    // Any change shows again once.
    QVERIFY(bid(Buyer2, lotOf(Seller1)).ok);
    const Reply changed = call(Buyer1, op, page1);
    QVERIFY(changed.ok);
    // Buyer1 no longer leads after that bid, so the lot shows BUYING = 1.
    QCOMPARE(rowOf(changed.rows(), lotOf(Seller1)).integer(QLatin1String("BUYING"), -1), 1);
    QCOMPARE(call(Buyer1, op, page1).args.ErrCode, 101);

    // No lot matches this location, so the list gives 6.
    const Reply none = call(Buyer1, op, listRequest(QStringLiteral("LOCATION=Антарктида")));
    QVERIFY(!none.ok);
    QCOMPARE(none.args.ErrCode, 6);
}

void TestExchangeDemands::closingLotsForDeals()
{
    const int early = lotOf(Seller1, 0);
    const int late = lotOf(Seller1, 1);
    QVERIFY(bid(Buyer1, early).ok);
    // Buyer2 bids one step above the minimum and leads the early lot.
    const Reply raise = bid(Buyer2, early, 1);
    QVERIFY2(raise.ok, qPrintable(raise.args.ErrMsg));
    const Demand leading = detail(Viewer, early);
    // 200 seconds pass, leaving 100 on the early lot's clock.
    m_host->run([](ExchangeServer &s) { s.market().clock.advance(200); });
    // The late lot's clock starts at 300.
    QVERIFY(bid(Buyer1, late).ok);

    QList<DealCandidate> closed;
    // Nothing has expired yet, so nothing closes.
    m_host->run([&](ExchangeServer &s) { closed = closeLotsForDeals(s.market(), SessionId, false); });
    QVERIFY(closed.isEmpty());

    m_host->run([&](ExchangeServer &s) {
        // 150 more seconds end the early lot (350 > 300) and leave 150 on the late one.
        s.market().clock.advance(150);
        closed = closeLotsForDeals(s.market(), SessionId, false);
    });
    QCOMPARE(closed.size(), 1);
    const DealCandidate &deal = closed.first();
    QCOMPARE(deal.lotId, early);
    QCOMPARE(deal.sessionId, SessionId);
    QCOMPARE(deal.sellerTraderId, int(Seller1));
    // The winner is Buyer2 with firm 5 and the client and branch that bid() gave it.
    QCOMPARE(deal.buyerTraderId, int(Buyer2));
    QCOMPARE(deal.buyerFirmId, 5);
    QCOMPARE(deal.clientId, 51);
    QCOMPARE(deal.branchId, 511);
    QCOMPARE(deal.currencyId, 933);
    QCOMPARE(deal.vatRate, leading.vat);
    QCOMPARE(deal.payCondition, leading.pay.PayCondition);
    QVERIFY(!deal.deliveryTerms.isEmpty());
    QCOMPARE(deal.goods.size(), leading.goodIds.size());
    for (int i = 0; i < deal.goods.size(); ++i) {
        QCOMPARE(deal.goods[i].goodId, leading.goodIds[i]);
        // Each good carries the leader's final price, its start price and its volume, in lot
        // order.
        QCOMPARE(deal.goods[i].finalPrice, leading.prices[i]);
        QCOMPARE(deal.goods[i].startPrice, leading.start[i]);
        QCOMPARE(deal.goods[i].volume, leading.volumes[i]);
    }

    // The sold lot leaves the list and takes no more bids.
    const Reply list = call(Viewer, QStringLiteral("GetSaleDemands"), listRequest({}, 1, 200));
    // The sold lot leaves the sale list.
    QCOMPARE(list.args.AllCount, LotsInSession - 1);
    QVERIFY(!ids(list.rows()).contains(early));
    QVERIFY(!bid(Buyer1, early).ok);

    // A second call without the flag finds nothing more to close.
    m_host->run([&](ExchangeServer &s) { closed = closeLotsForDeals(s.market(), SessionId, false); });
    QVERIFY(closed.isEmpty());
    // With the flag set, the late lot closes although 150 seconds are still left on its clock.
    m_host->run([&](ExchangeServer &s) { closed = closeLotsForDeals(s.market(), SessionId, true); });
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().lotId, late);
    QCOMPARE(closed.first().buyerTraderId, int(Buyer1));
    m_host->run([&](ExchangeServer &s) { closed = closeLotsForDeals(s.market(), SessionId, true); });
    // Lots without bids are never closed.
    QVERIFY(closed.isEmpty()); // lots without bids stay on sale
    QCOMPARE(call(Viewer, QStringLiteral("GetSaleDemands"), listRequest({})).args.AllCount,
             LotsInSession - 2);
}

void TestExchangeDemands::malformedRequests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("request");

    const QString list = QStringLiteral("GetSaleDemands");
    // The rows below cover empty or missing fields, non-numeric values, out-of-range numbers,
    // unknown ids and demands addressed outside their session. Each one must be refused.
    QTest::newRow("empty request") << list << "";
    QTest::newRow("no session") << list
                                << "ID_SECTION=2\x7f"
                                   "CUR_DEMAND=1\x7f"
                                   "COUNT_DEMANDS=30#";
    QTest::newRow("session not a number") << list << "ID_SECTION=2\x7fID_SESSION=abc#";
    QTest::newRow("unknown session") << list << "ID_SECTION=2\x7fID_SESSION=999#";
    // Pages start at 1, so 0 is out of range.
    QTest::newRow("page from 0") << list
                                 << "ID_SESSION=1\x7f"
                                    "CUR_DEMAND=0\x7f"
                                    "COUNT_DEMANDS=30#";
    QTest::newRow("page size text") << list
                                    << "ID_SESSION=1\x7f"
                                       "CUR_DEMAND=1\x7f"
                                       "COUNT_DEMANDS=много#";
    QTest::newRow("lot number text") << list << "ID_SESSION=1\x7fNUM_LOT=первый#";
    QTest::newRow("volume text") << list << "ID_SESSION=1\x7fLOT_VALUE=сто#";
    // The certificate filter takes 0, 1 or 2, as the other tests use, so 7 is out of range.
    QTest::newRow("certificate 7") << list
                                   << "ID_SESSION=1\x7f"
                                      "CERTIFICATE=7#";
    QTest::newRow("detail without demand") << "GetRootDemandInfo"
                                           << "ID_SECTION=2\x7fID_SESSION=1#";
    QTest::newRow("detail of unknown demand") << "GetRootDemandInfo"
                                              << "ID_SECTION=2\x7fID_SESSION=1\x7fID_DEMAND=7#";
    QTest::newRow("detail in the wrong session") << "GetOriginalRootDemandInfo"
                                                 << "ID_SECTION=2\x7fID_SESSION=2\x7fID_DEMAND=1001#";
    // A bid whose price is text.
    QTest::newRow("bid price text") << "AddEngRootDemand"
                                    << "ID_DEMAND=1001\x7fID_SECTION=2\x7fID_SESSION=1\x7fLOT_VALUE=1\x7f"
                                       "ID_GOOD1=10011\x7f"
                                       "CUR_PRICE1=дорого\x7fID_CLIENT=41#";
    QTest::newRow("bid without goods") << "AddEngRootDemand"
                                       << "ID_DEMAND=1001\x7fID_SESSION=1\x7fLOT_VALUE=1#";
    QTest::newRow("withdrawal without demand") << "DelEngLastBuyDemandById"
                                               << "ID_SECTION=2\x7fID_SESSION=1#";
    // A correction with no terms at all.
    QTest::newRow("correction without terms") << "EditNewEngRootDemand"
                                              << "ID_DEMAND=1001\x7fID_SESSION=1#";
    QTest::newRow("queue of unknown demand") << "GetBuyDemands"
                                             << "ID_SESSION=1\x7fID_DEMAND=-5#";
    QTest::newRow("unknown counter demand") << "GetCrossRootDemandInfo"
                                            << "ID_SESSION=1\x7fID_DEMAND=1001#";
}

void TestExchangeDemands::malformedRequests()
{
    QFETCH(QString, operation);
    QFETCH(QString, request);
    // Each operation is sent by a trader allowed to use it, so the refusal comes from the request
    // and not from the caller's rights.
    const int who = operation == QLatin1String("DelEngLastBuyDemandById") ? int(Broker)
                    : operation == QLatin1String("EditNewEngRootDemand")  ? int(Seller1)
                                                                          : int(Buyer1);
    // The lots revision is read before and after the call. Equal values show the refused request
    // left the lots untouched.
    quint64 revision = 0;
    m_host->run([&](ExchangeServer &s) { revision = s.market().lots.revision; });
    const Reply r = call(who, operation, request);
    QVERIFY(!r.ok);
    // Every malformed request gives code 1 with a Cyrillic message.
    QCOMPARE(r.args.ErrCode, 1);
    QVERIFY(r.args.ErrMsg.contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))));
    quint64 after = 0;
    m_host->run([&](ExchangeServer &s) { after = s.market().lots.revision; });
    QCOMPARE(after, revision);
    // All 132 lots are still on sale afterwards.
    QCOMPARE(call(Viewer, QStringLiteral("GetSaleDemands"), listRequest({})).args.AllCount, LotsInSession);
}

// Runs the suite without a GUI application.
QTEST_GUILESS_MAIN(TestExchangeDemands)
#include "tst_exchange_demands.moc"
