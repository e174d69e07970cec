// The local exchange's store: a market written before every answer, taken up again by an exchange
// started anew (in the test process, and as a killed program), files that are not ours refused.
#include "DemandRequests.h"
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "ExchangeServer.h"
#include "Market.h"
#include "MarketAgents.h"
#include "MarketParts.h"
#include "MarketStore.h"
#include "ProgramRun.h"
#include "RequestText.h"
#include "SoapClient.h"
#include "TradingService.h"
#include "services/LoginService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

using protocol::CallArgs;
using protocol::ResponseText;
using testsupport::Demand;
using testsupport::samePrices;

namespace {

const QString Exchange = QStringLiteral(TIMBERDESK_EXCHANGE);
// Every request, lot lookup and deal count in these tests is limited to this session.
const int SessionId = 12;
// Sent as IDApplication when logging in and as SoftwareID or strSoftwareID to the discovery and
// update services, so all of them see one application.
const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
// Lot text that restartFindsTheMarketAsItWas counts among corrected lots, before the restart and
// again after it, so the seller's corrections are known to survive.
const QString Correction = QStringLiteral("Вывозка после просыхания дорог, не ранее 1 мая.");

// Builds one request row with section 2 and session 12. ID_DEMAND is added only for a positive
// lotId, so fields() with no argument is the session-level request used by GetPeriodState,
// SetSessionForTrader and Create_Deals_For_Sched.
QString fields(int lotId = 0)
{
    protocol::RequestWriter w;
    w.add(QLatin1String("ID_SECTION"), 2).add(QLatin1String("ID_SESSION"), SessionId);
    if (lotId > 0)
        w.add(QLatin1String("ID_DEMAND"), lotId);
    return w.endRow();
}

// A trader of the exchange over HTTP, logged in through the login service as a client is.
struct HttpTrader
{
    // The exchange's root URL, from ExchangeHost::baseUrl or ExchangeRun::start;
    // killedExchangeGoesOn replaces it with the second run's address and keeps the key.
    QString base;
    // Session key from login; it stays empty until a login succeeds, and the stranger in
    // killedExchangeGoesOn is given a made-up one directly.
    QString key;

    // Logs in with LoginByPassword, using the password that LoginService::passwordDigest derives
    // from the login, and keeps the returned SessionKey. It returns whether a key came back.
    bool login(const QString &login)
    {
        protocol::SoapClient c(QStringLiteral("urn:LoginIntf-ILogin"));
        c.setEndpoint(base + QStringLiteral("/Login.dll/soap/ILoginSRV"));
        using protocol::soap::Value;
        const Value data =
            Value::record(QStringLiteral("AuthorisationData"), QStringLiteral("urn:LoginClasses"),
                          QStringLiteral("TAuthorisationData"),
                          {Value::string(QStringLiteral("Login"), login),
                           Value::string(QStringLiteral("Password"), LoginService::passwordDigest(login)),
                           Value::string(QStringLiteral("IDApplication"), SoftwareId),
                           Value::string(QStringLiteral("ApplicationVersion"), QStringLiteral("1.146.0.0"))});
        try {
            const auto reply = c.call(QStringLiteral("LoginByPassword"), {data});
            key = reply.part(QStringLiteral("AuthorizedUserData"))->memberText(QStringLiteral("SessionKey"));
        } catch (const protocol::SoapError &) {
            key.clear();
        }
        return !key.isEmpty();
    }
    // Builds a new proxy on every call from the current base and key, so changing either one takes
    // effect on the next request.
    protocol::IENGL_SERV server() const
    {
        protocol::IENGL_SERV srv(base + QStringLiteral("/LotHallSrv.dll"));
        srv.setAuthHeader(protocol::TAuthHeader{key});
        return srv;
    }
    // The operation's answer; a fault (an unknown key) gives ErrCode -1 and the fault's text.
    CallArgs call(const QString &operation, const QString &request) const
    {
        CallArgs a;
        a.Request = request;
        // ErrCode afterwards is the server's own code. It is -2 when invoke fails without setting
        // a code, and -1 with the fault's message when the call faults.
        try {
            if (!server().invoke(operation, a) && a.ErrCode == 0)
                a.ErrCode = -2;
        } catch (const protocol::SoapError &e) {
            a.ErrCode = -1;
            a.ErrMsg = e.message();
        }
        return a;
    }
    // A bid some price steps above the minimum, built from the lot's detail as the buy panel does;
    // tried again when an agent's bid came first.
    CallArgs bid(int lotId, int client, int stepsAbove, Demand *sent = nullptr) const
    {
        CallArgs r;
        // Up to three attempts, stopping at the first with ErrCode 0; if all fail, the last
        // failure is returned. Each attempt reads the lot's detail again, so a bid that came in
        // meanwhile raises the base.
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = bidOnce(lotId, client, stepsAbove, sent);
            if (r.ErrCode == 0)
                break;
        }
        return r;
    }
    CallArgs bidOnce(int lotId, int client, int stepsAbove, Demand *sent) const
    {
        // The detail is read fresh each time, so the prices start from the lot's current minimum.
        const CallArgs detail = call(QStringLiteral("GetRootDemandInfo"), fields(lotId));
        const ResponseText text = ResponseText::flat(detail.Response);
        const protocol::ResponseRow row = text.fields();
        Demand d = Demand::fromDetail(row);
        d.sessionId = SessionId;
        d.stepPercent = 5;
        d.client = client;
        // An existing bid (BUY_COUNT above 0) needs one more step to beat it. For example,
        // stepsAbove 3 on a lot with bids gives 4 steps; on a lot without bids it gives 3.
        const int steps = (row.integer(QLatin1String("BUY_COUNT"), 0) > 0 ? 1 : 0) + stepsAbove;
        for (int i = 0; i < d.prices.size(); ++i)
            d.prices[i] = testsupport::roundTo(d.prices[i] + steps * d.step(i), d.precision);
        // The caller gets the demand exactly as sent, whatever the answer, so stored bids can be
        // compared with it later.
        if (sent)
            *sent = d;
        return call(QStringLiteral("AddEngRootDemand"), d.bid());
    }
    // Type and state of the session's current period.
    QPair<int, int> period() const
    {
        const ResponseText text =
            ResponseText::flat(call(QStringLiteral("GetPeriodState"), fields()).Response);
        const protocol::ResponseRow f = text.fields();
        // A missing field reads as -1, so a failed call gives (-1, -1) instead of a real period.
        return {int(f.integer(QLatin1String("ID_TYPE_PERIOD"), -1)),
                int(f.integer(QLatin1String("STATE_PERIOD"), -1))};
    }
};

// Linear search for a lot of session 12 by its number. It returns 0 when there is none, and
// fields(0) then sends no ID_DEMAND.
int lotIdOf(const Market &m, int numLot)
{
    for (const Lot &l : m.lots.items) {
        if (l.sessionId == SessionId && l.numLot == numLot)
            return l.id;
    }
    return 0;
}

// The exchange program over a store, its output read as it comes.
struct ExchangeRun
{
    QProcess process;
    // Everything read from the program's standard output so far; text() and linesOf search all of
    // it, not only the newest part.
    QByteArray out;

    // Returns the address printed after "listening at", or an empty string if the program does not
    // start within 10 s, stops running, or prints no such line within 20 s.
    QString start(const QStringList &args)
    {
        process.start(Exchange, args);
        if (!process.waitForStarted(10000))
            return {};
        static const QRegularExpression listening(QStringLiteral("listening at (\\S+)"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            // What has already been read is matched first, then the loop waits for more, so a line
            // read in the last round is never missed.
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                return m.captured(1);
            // A 1 s wait with no output does not end the loop while the program runs; only a
            // stopped process does.
            if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
                break;
            out += process.readAllStandardOutput();
        }
        return {};
    }
    QString text()
    {
        // Takes in output that arrived since the last read before returning the whole text.
        out += process.readAllStandardOutput();
        return QString::fromUtf8(out);
    }
    // The agents' lines of one of them.
    QStringList linesOf(const QString &who)
    {
        QStringList lines;
        for (const QString &l : text().split(QLatin1Char('\n'))) {
            // A line belongs to who when it contains "] who: ", as the agents' log lines are
            // written.
            if (l.contains(QStringLiteral("] %1: ").arg(who)))
                lines << l;
        }
        return lines;
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // An unreadable or missing file gives empty bytes; refusedFileIsLeftAlone compares these
    // before and after a run.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs SQL on a file outside the exchange, as another program would.
QString sqlOn(const QString &file, const QStringList &statements)
{
    // A new UUID for each call keeps the connection names apart in Qt's connection registry.
    const QString name = QUuid::createUuid().toString();
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Failing to open returns the driver's error text in place of any result.
        if (!db.open())
            return db.lastError().text();
        QSqlQuery q(db);
        for (const QString &s : statements) {
            // Stops at the first failing statement; the statements after it do not run.
            if (!q.exec(s)) {
                error = q.lastError().text();
                break;
            }
            // For statements that return rows, the first column of the first row is appended. The
            // result is therefore either an error text or query output, and callers compare it
            // with an expected value such as "ok".
            if (q.isSelect() && q.next())
                error += q.value(0).toString();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

qint64 percentile(QList<qint64> v, double p)
{
    // An empty list gives 0, so the figures printed for a scenario with no bids are zeros, not a
    // crash.
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    // Index p·size on the sorted copy, capped at the last element. For 10 values, p 0.99 gives
    // int(9.9) = 9, the largest, and p 0.5 gives index 5, the sixth.
    return v[std::min<int>(v.size() - 1, int(p * v.size()))];
}

} // namespace

class TestExchangeStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restartFindsTheMarketAsItWas();
    void killedExchangeGoesOn();
    void refusedFileIsLeftAlone_data();
    void refusedFileIsLeftAlone();
    void publicAddress_data();
    void publicAddress();
    void aBidWritesItsLotOnly();

private:
    // Holds every store file of the tests; it is removed with the test object.
    QTemporaryDir m_dir;
    QString m_plainStore; // a still market's store, closed
};

// Writes a fresh store with the default market. resumed() is false because the file is new, and
// lot/1001 among the written parts shows that the first save writes lots one by one. The server
// closes at the end of the scope, leaving the file that refusedFileIsLeftAlone copies.
void TestExchangeStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_plainStore = m_dir.filePath(QStringLiteral("plain.db"));
    ExchangeOptions o;
    o.storeFile = m_plainStore;
    ExchangeServer server(o);
    QCOMPARE(server.start(), QString());
    QVERIFY(!server.resumed());
    QVERIFY(server.store()->lastWritten().contains(QStringLiteral("lot/1001")));
}

void TestExchangeStore::restartFindsTheMarketAsItWas()
{
    ExchangeOptions o;
    o.scenario = QStringLiteral("short");
    o.startPeriod = 2; // period 1 played through: the broker's first acts, the seller's corrections
    o.storeFile = m_dir.filePath(QStringLiteral("restart.db"));
    auto host = std::make_unique<ExchangeHost>(o);
    QVERIFY2(host->started(), qPrintable(host->error()));
    // A frozen clock moves only by advance, so nothing times out between the save and the
    // comparison after the restart.
    host->run([](ExchangeServer &s) { s.market().clock.freeze(); });

    HttpTrader buyer{host->baseUrl(), {}};
    QVERIFY(buyer.login(QStringLiteral("buyer1")));
    // Selects session 12 for the buyer before any lot request.
    QCOMPARE(buyer.call(QStringLiteral("SetSessionForTrader"), fields()).ErrCode, 0);
    int lotId = 0;
    // run hands the live server to the callable; market data is read only through it while the
    // host exists.
    host->run([&](ExchangeServer &s) { lotId = lotIdOf(s.market(), 3); });
    Demand sent;
    const CallArgs bid = buyer.bid(lotId, 41, 3, &sent);
    QVERIFY2(bid.ErrCode == 0, qPrintable(bid.ErrMsg));
    QStringList written;
    host->run([&](ExchangeServer &s) { written = s.store()->lastWritten(); });
    // A bid writes its own lot and the lots part, not the market. The order is sorted order: '/'
    // sorts before 's', so "lot/N" comes before "lots".
    QCOMPARE(written, (QStringList{QStringLiteral("lot/%1").arg(lotId), QStringLiteral("lots")}));

    const QString text = QStringLiteral("Прошу продлить период");
    const CallArgs message =
        buyer.call(QStringLiteral("SendMessage"), protocol::RequestWriter()
                                                      .add(QLatin1String("ID_SESSION"), SessionId)
                                                      .add(QLatin1String("ID_TO"), BrokerParty)
                                                      .addFreeText(QLatin1String("MSG_TEXT"), text)
                                                      .endRow());
    QVERIFY2(message.ErrCode == 0, qPrintable(message.ErrMsg));
    quint64 messageId = 0;
    host->run([&](ExchangeServer &s) {
        written = s.store()->lastWritten();
        messageId = s.market().communications.messages.last().id;
    });
    // A message writes the communications part and one part for itself, again in sorted order.
    QCOMPARE(written,
             (QStringList{QStringLiteral("communications"), QStringLiteral("message/%1").arg(messageId)}));

    // The lot clocks run out; the broker's deals follow, by the agent or asked for.
    HttpTrader broker{host->baseUrl(), {}};
    QVERIFY(broker.login(QStringLiteral("broker")));
    // The frozen clock is moved forward so the lot clocks run out and deals become possible.
    host->run([](ExchangeServer &s) { s.market().clock.advance(65); });
    // Asks for the deals directly, besides any the broker agent makes on its own.
    QCOMPARE(broker.call(QStringLiteral("Create_Deals_For_Sched"), fields()).ErrCode, 0);

    QMap<QString, QByteArray> before;
    QMap<QString, QByteArray> agentsBefore;
    qint64 nowBefore = 0;
    int deals = 0;
    int corrected = 0;
    QString saveError;
    QStringList unsaved;
    host->run([&](ExchangeServer &s) {
        // Every change went to the store with the answer or the agents' run that made it.
        saveError = s.saveStore();
        unsaved = s.store()->lastWritten();
        // Snapshots of every market part and of the agents' state, taken before the host is
        // destroyed, for byte-by-byte comparison after the restart.
        before = marketparts::write(s.market());
        agentsBefore = s.agents()->saveState();
        nowBefore = s.market().clock.nowMs();
        for (const Deal &d : s.market().deals.items)
            deals += d.sessionId == SessionId;
        for (const Lot &l : s.market().lots.items)
            corrected += l.corrected && l.current.addInformation == Correction;
    });
    QCOMPARE(saveError, QString());
    QCOMPARE(unsaved, QStringList());
    QVERIFY(deals > 0);
    QVERIFY(corrected > 0);
    // Destroying the host closes the store before a second server opens the same file.
    host.reset();

    // Same options, so the same storeFile; resumed() shows the market was read from the file
    // rather than set up from the scenario again.
    ExchangeServer again(o);
    again.market().clock.freeze();
    QCOMPARE(again.start(), QString());
    QVERIFY(again.resumed());
    // What was read back writes as the same bytes: the start wrote nothing.
    QCOMPARE(again.store()->lastWritten(), QStringList());
    const QMap<QString, QByteArray> after = marketparts::write(again.market());
    // The same part names first, then equal bytes for each part, with the part's name printed on a
    // mismatch.
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    QVERIFY(again.agents()->saveState() == agentsBefore);

    // A few things by hand, so that the comparison above is known to compare something.
    const Market &m = again.market();
    const Lot *lot = again.market().lots.find(lotId);
    QVERIFY(lot);
    const int buyerId = m.accounts.byLogin(QStringLiteral("buyer1"))->id;
    const auto own = std::find_if(lot->bids.cbegin(), lot->bids.cend(),
                                  [&](const BuyDemand &b) { return b.traderId == buyerId; });
    QVERIFY(own != lot->bids.cend());
    QVERIFY(samePrices(own->prices, sent.prices));
    QCOMPARE(own->clientId, 41);
    QCOMPARE(m.communications.messages.last().text, text);
    QCOMPARE(int(std::count_if(m.deals.items.cbegin(), m.deals.items.cend(),
                               [](const Deal &d) { return d.sessionId == SessionId; })),
             deals);
    QCOMPARE(int(std::count_if(
                 m.lots.items.cbegin(), m.lots.items.cend(),
                 [](const Lot &l) { return l.corrected && l.current.addInformation == Correction; })),
             corrected);
    // The clock may have moved on during the restart but must not go back.
    QVERIFY(m.clock.nowMs() >= nowBefore);
    QCOMPARE(m.sessions.find(SessionId)->currentType(), 2);

    // The buyer's key still opens the trading server.
    const Trader *t = m.traderByKey(buyer.key);
    QVERIFY(t);
    QCOMPARE(t->login, QStringLiteral("buyer1"));
    QVERIFY(again.trading().run(QStringLiteral("GetPeriodState"), buyer.key, fields()).ok);

    // The broker goes on with the schedule: nothing of period 1 again.
    const int logged = again.agents()->log().size();
    QVERIFY(again.agents()->runDue() > 0);
    for (int i = logged; i < again.agents()->log().size(); ++i) {
        const agents::LogEntry &e = again.agents()->log()[i];
        // The broker must not repeat period 1 acts: no line with "активирует" and none with
        // "начинает период".
        QVERIFY2(!(e.who == QLatin1String("broker") && (e.what.contains(QStringLiteral("активирует")) ||
                                                        e.what.contains(QStringLiteral("начинает период")))),
                 qPrintable(e.what));
    }
}

void TestExchangeStore::killedExchangeGoesOn()
{
    const QString file = m_dir.filePath(QStringLiteral("killed.db"));
    // Port 0 lets the program choose a port; start() reads the real address from its output. The
    // first and second run get the same arguments and so the same file.
    const QStringList args{QStringLiteral("--store"),       file,
                           QStringLiteral("--scenario"),    QStringLiteral("short"),
                           QStringLiteral("--clock-speed"), QStringLiteral("20"),
                           QStringLiteral("--port"),        QStringLiteral("0")};
    ExchangeRun first;
    HttpTrader buyer{first.start(args), {}};
    QVERIFY2(!buyer.base.isEmpty(), qPrintable(first.text()));
    QVERIFY(buyer.login(QStringLiteral("buyer1")));
    QCOMPARE(buyer.call(QStringLiteral("SetSessionForTrader"), fields()).ErrCode, 0);
    // Period 2 starts 1:35 into the day: under five seconds at this speed.
    QTRY_COMPARE_WITH_TIMEOUT(buyer.period(), qMakePair(2, 3), 20000);

    Demand sent;
    int lotId = 0;
    {
        // Lists up to 50 of the session's lots from position 1 and takes the ID_DEMAND of lot
        // number 7; if several rows matched, the last would win, and 0 means not listed.
        const CallArgs list =
            buyer.call(QStringLiteral("GetSaleDemands"), protocol::RequestWriter()
                                                             .add(QLatin1String("ID_SECTION"), 2)
                                                             .add(QLatin1String("ID_SESSION"), SessionId)
                                                             .add(QLatin1String("CUR_DEMAND"), 1)
                                                             .add(QLatin1String("COUNT_DEMANDS"), 50)
                                                             .endRow());
        const ResponseText rows = ResponseText::rows(list.Response);
        for (int i = 0; i < rows.rowCount(); ++i) {
            if (rows.row(i).integer(QLatin1String("NUM_LOT"), 0) == 7)
                lotId = int(rows.row(i).integer(QLatin1String("ID_DEMAND"), 0));
        }
    }
    QVERIFY(lotId > 0);
    const CallArgs bid = buyer.bid(lotId, 41, 2, &sent);
    QVERIFY2(bid.ErrCode == 0, qPrintable(bid.ErrMsg));
    // Exchange time once the bid was answered; the second run's clock must not be earlier.
    const QDateTime acknowledgedAt = buyer.server().GetTime();
    // The broker's activation in the first run makes the later check, that it is not repeated,
    // meaningful.
    QVERIFY(first.text().contains(QStringLiteral("broker: активирует")));

    // Killing the process allows no clean shutdown, so only what was written with each answer can
    // survive.
    first.process.kill();
    QVERIFY(first.process.waitForFinished(10000));
    QCOMPARE(first.process.exitStatus(), QProcess::CrashExit);

    ExchangeRun second;
    buyer.base = second.start(args);
    QVERIFY2(!buyer.base.isEmpty(), qPrintable(second.text()));
    // The second run announces that it resumed from this file.
    QVERIFY2(second.text().contains(QStringLiteral("resumed from %1 at exchange time").arg(file)),
             qPrintable(second.text()));
    // The key still works, a made-up one does not; the clock did not go back; period 2 goes on.
    QVERIFY(buyer.server().GetTime() >= acknowledgedAt);
    HttpTrader stranger{buyer.base, QStringLiteral("0123456789ABCDEF")};
    // An unknown key makes the server fault, which HttpTrader::call turns into -1.
    QCOMPARE(stranger.call(QStringLiteral("GetPeriodState"), fields()).ErrCode, -1);
    QCOMPARE(buyer.period().first, 2); // paused by the schedule at 4:00 on a slow machine
    const CallArgs detail = buyer.call(QStringLiteral("GetRootDemandInfo"), fields(lotId));
    QCOMPARE(detail.ErrCode, 0);
    // The agents act again (every one is due at once) without the schedule's past.
    QTRY_VERIFY_WITH_TIMEOUT(second.linesOf(QStringLiteral("broker")).size() +
                                     second.linesOf(QStringLiteral("agent01")).size() >
                                 0,
                             10000);
    // One more second lets further broker lines arrive before they are checked.
    QTest::qWait(1000);
    for (const QString &line : second.linesOf(QStringLiteral("broker")))
        QVERIFY2(!line.contains(QStringLiteral("активирует")) &&
                     !line.contains(QStringLiteral("«Корректировка заявок продавцами»")),
                 qPrintable(line));

    // Stopped as a service is stopped: everything committed, the file sound.
    second.process.terminate();
    QVERIFY(second.process.waitForFinished(10000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QCOMPARE(sqlOn(file, {QStringLiteral("PRAGMA integrity_check")}), QStringLiteral("ok"));

    Market record;
    // Reads the file straight into a new market with no server; an empty string means it loaded.
    QCOMPARE(MarketStore::loadInto(file, record), QString());
    const Lot *lot = record.lots.find(lotId);
    QVERIFY(lot);
    const int buyerId = record.accounts.byLogin(QStringLiteral("buyer1"))->id;
    QVERIFY(std::any_of(lot->bids.cbegin(), lot->bids.cend(), [&](const BuyDemand &b) {
        return b.traderId == buyerId && samePrices(b.prices, sent.prices);
    }));
    // The buyer's key is still in the file after the second run's shutdown.
    QCOMPARE(record.traderByKey(buyer.key)->id, buyerId);
}

void TestExchangeStore::refusedFileIsLeftAlone_data()
{
    // Each row has the kind of bad file to build and a fragment the error message must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("text file") << "text"
                               << "is not a store of the local exchange";
    QTest::newRow("another program's database") << "foreign"
                                                << "is not a store of the local exchange";
    QTest::newRow("newer format") << "newer"
                                  << "was written by a newer exchange (format 2";
    QTest::newRow("part that cannot be read") << "part"
                                              << "is damaged: part \"lots\" cannot be read";
    QTest::newRow("missing part") << "missing"
                                  << "is damaged: part \"keys\" is missing";
    QTest::newRow("broken page") << "page"
                                 << "is damaged";
}

void TestExchangeStore::refusedFileIsLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString file = m_dir.filePath(kind + QStringLiteral(".db"));
    // Each kind starts from no file, so the file holds only the damage built below.
    QFile::remove(file);
    if (kind == QLatin1String("text")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("lot;price\n1;3631.71\n");
    } else if (kind == QLatin1String("foreign")) {
        // A valid SQLite database that lacks the exchange's tables.
        QCOMPARE(sqlOn(file, {QStringLiteral("CREATE TABLE notes(text TEXT)"),
                              QStringLiteral("INSERT INTO notes VALUES('купить лес')")}),
                 QString());
    } else {
        // The other kinds start from a copy of the valid store and damage it in one way each.
        QVERIFY(QFile::copy(m_plainStore, file));
        // Owner read and write, so the SQL edits and the page overwrite can open the copy.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        if (kind == QLatin1String("newer"))
            error = sqlOn(file, {QStringLiteral("PRAGMA user_version = 2")});
        else if (kind == QLatin1String("part"))
            error = sqlOn(file, {QStringLiteral("UPDATE part SET body = x'0000000500' WHERE name = 'lots'")});
        else if (kind == QLatin1String("missing"))
            error = sqlOn(file, {QStringLiteral("DELETE FROM part WHERE name = 'keys'")});
        QCOMPARE(error, QString());
        if (kind == QLatin1String("page")) {
            // A page of the parts' table overwritten in the middle of the file.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // At least eight pages are needed, so the middle page lies inside the parts' data, not
            // at the file's start.
            QVERIFY(f.size() > 8 * 4096);
            // Rounds half the size down to a page boundary. For 45056 bytes, half is 22528, which
            // gives page 5 at offset 20480.
            f.seek(f.size() / 2 / 4096 * 4096);
            f.write(QByteArray(4096, '\xA5'));
        }
    }
    // The bytes before the run; refusing the file must not change them.
    const QByteArray bytes = fileBytes(file);
    const testsupport::ProgramRun run = testsupport::runProgram(
        Exchange, {QStringLiteral("--store"), file, QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY2(run.finished, qPrintable(run.err));
    // Refusal means exit code 1 and a message naming the program and the file. The program never
    // listens, the file is unchanged, and no write-ahead log with content is left behind.
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("timberdesk-exchange: the store %1 ").arg(file)) &&
                 run.err.contains(reason),
             qPrintable(run.err));
    QVERIFY(!run.out.contains(QStringLiteral("listening")));
    QVERIFY(fileBytes(file) == bytes);
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")) ||
            fileBytes(file + QStringLiteral("-wal")).isEmpty());
}

void TestExchangeStore::publicAddress_data()
{
    // An empty host or port 0 means the exchange uses its own listen address or port for that
    // half.
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("base"); // PORT: the port the exchange listens on
    QTest::newRow("as listened") << QString() << 0 << "http://127.0.0.1:PORT";
    QTest::newRow("a forwarder's port") << QString() << 18090 << "http://127.0.0.1:18090";
    QTest::newRow("name and port") << "exchange.invalid" << 443 << "http://exchange.invalid:443";
    QTest::newRow("name only") << "exchange.invalid" << 0 << "http://exchange.invalid:PORT";
}

void TestExchangeStore::publicAddress()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, base);
    ExchangeOptions o;
    o.publicHost = host;
    o.publicPort = quint16(port);
    ExchangeHost exchange(o);
    QVERIFY2(exchange.started(), qPrintable(exchange.error()));
    // PORT in the expected base becomes the port the exchange actually listens on.
    base.replace(QStringLiteral("PORT"), QString::number(QUrl(exchange.baseUrl()).port()));

    using protocol::soap::Value;
    protocol::SoapClient discovery(QStringLiteral("urn:uPathLoaderIntf-IPathLoaderSrv"));
    discovery.setEndpoint(exchange.baseUrl() + QStringLiteral("/PathLoader.dll/soap/IPathLoaderSrv"));
    const auto paths = discovery.call(QStringLiteral("GetDllPathAndMenu"),
                                      {Value::string(QStringLiteral("SoftwareID"), SoftwareId),
                                       Value::string(QStringLiteral("MenuID"), QStringLiteral("1"))});
    // The first tab-separated field of Paths is the trading server's address, built from the
    // public address.
    QCOMPARE(paths.partText(QStringLiteral("Paths")).section(QLatin1Char('\t'), 0, 0),
             base + QStringLiteral("/LotHallSrv.dll"));
    protocol::SoapClient update(QStringLiteral("urn:UpdateSrvIntf-IUpdateSrv"));
    update.setEndpoint(exchange.baseUrl() + QStringLiteral("/Update.dll/soap/IUpdateSrv"));
    const auto link = update.call(QStringLiteral("GetDownloadLinkNew"),
                                  {Value::string(QStringLiteral("strSoftwareID"), SoftwareId)});
    // The download link must also start with the public base, under Update.dll.
    QVERIFY2(link.partText(QStringLiteral("return")).startsWith(base + QStringLiteral("/Update.dll/")),
             qPrintable(link.partText(QStringLiteral("return"))));
}

// A busy day (every lot of session 12, forty agents): a bid rewrites its lot and the lots' counters,
// not the market. The figures go to the test's output.
void TestExchangeStore::aBidWritesItsLotOnly()
{
    // Exchange time is counted in milliseconds.
    constexpr qint64 Minute = 60 * 1000;
    ExchangeOptions o;
    o.scenario = QStringLiteral("day");
    o.startPeriod = 2;
    o.storeFile = m_dir.filePath(QStringLiteral("day.db"));
    ExchangeServer server(o);
    server.market().clock.freeze();
    QCOMPARE(server.start(), QString());
    agents::MarketAgents &agents = *server.agents();
    const qint64 from = agents.nowFromStart();

    QList<qint64> agentWriteUs, agentBytes, readUs;
    // Agents run in 5 s steps for five minutes, 60 runs in all, with one timed save after each.
    for (qint64 t = from + 5000; t <= from + 5 * Minute; t += 5000) {
        agents.runUntil(t);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(server.saveStore(), QString());
        agentWriteUs << timer.nsecsElapsed() / 1000;
        agentBytes << server.store()->lastWrittenBytes();
        // A poll that changes nothing costs a comparison and no write.
        timer.restart();
        QCOMPARE(server.saveStore(), QString());
        readUs << timer.nsecsElapsed() / 1000;
        QCOMPARE(server.store()->lastWritten(), QStringList());
    }

    const Market &m = server.market();
    const int buyerId = m.accounts.byLogin(QStringLiteral("buyer1"))->id;
    // Opens a session directly on the market, without a login request; the save that follows must
    // write only the keys part.
    const QString key = server.market().openSession(buyerId);
    QCOMPARE(server.saveStore(), QString());
    QCOMPARE(server.store()->lastWritten(), QStringList{QStringLiteral("keys")});
    server.trading().run(QStringLiteral("SetSessionForTrader"), key, fields());
    QCOMPARE(server.saveStore(), QString());
    // Total size of all parts: what a save of the whole market would write.
    qint64 marketBytes = 0;
    for (const QByteArray &b : marketparts::write(m))
        marketBytes += b.size();

    QList<qint64> bidBytes, bidWriteUs;
    int lots = 0;
    for (const Lot &l : m.lots.items)
        lots += l.sessionId == SessionId;
    // Every third lot number, stopping after 40 measured bids.
    for (int num = 1; num <= lots && bidBytes.size() < 40; num += 3) {
        const int lotId = lotIdOf(m, num);
        // A copy taken before the bid, so lot.bids shows whether the lot already had bids.
        const Lot lot = m.lots.items.value(lotId);
        // Closed lots and lots in other currencies are skipped.
        if (lot.closed || lot.currencyId != 933)
            continue;
        // Time passes between the bids: the running lot clocks are counted down by each request, which
        // changes no lot but those whose clock runs out now.
        server.market().clock.advance(2);
        // Expected parts: the bid's lot, the lots part, and every other lot of the session whose
        // clock runs out by now (counted at plus left not after now). They are sorted to match
        // lastWritten.
        QStringList expected{QStringLiteral("lot/%1").arg(lotId), QStringLiteral("lots")};
        for (const Lot &l : m.lots.items) {
            if (l.id != lotId && l.sessionId == SessionId && l.clockLeftMs > 0 &&
                l.clockCountedAtMs + l.clockLeftMs <= m.clock.nowMs())
                expected << QStringLiteral("lot/%1").arg(l.id);
        }
        std::sort(expected.begin(), expected.end());
        const OpResult detail = server.trading().run(QStringLiteral("GetRootDemandInfo"), key, fields(lotId));
        const ResponseText text = ResponseText::flat(detail.response);
        Demand d = Demand::fromDetail(text.fields());
        d.sessionId = SessionId;
        d.stepPercent = 5;
        d.client = 41;
        for (int i = 0; i < d.prices.size(); ++i)
            d.prices[i] =
                testsupport::roundTo(d.prices[i] + (lot.bids.isEmpty() ? 0 : 1) * d.step(i), d.precision);
        const OpResult r = server.trading().run(QStringLiteral("AddEngRootDemand"), key, d.bid());
        // A refused bid is still followed by a save so the store keeps up, but its parts are not
        // checked.
        if (!r.ok) {
            QCOMPARE(server.saveStore(), QString());
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(server.saveStore(), QString());
        bidWriteUs << timer.nsecsElapsed() / 1000;
        QCOMPARE(server.store()->lastWritten(), expected);
        // Only bids that wrote just their lot and the lots part count toward the bytes, so lots
        // expiring at the same time do not inflate the figure.
        if (expected.size() == 2)
            bidBytes << server.store()->lastWrittenBytes();
    }
    QVERIFY(bidBytes.size() >= 10);
    // p99 times 50 below the market's size: a bid writes under 2% of the whole. For a market of
    // 1,000,000 bytes, p99 must stay under 20,000.
    QVERIFY2(percentile(bidBytes, 0.99) * 50 < marketBytes,
             qPrintable(QStringLiteral("%1 of %2").arg(percentile(bidBytes, 0.99)).arg(marketBytes)));

    // The figures go to the output only; the checks above have already decided the result.
    qInfo("day scenario, %d lots of session 12, market %lld bytes in %d parts", lots, marketBytes,
          int(marketparts::write(m).size()));
    qInfo("a bid: %lld bytes written (p50; p99 %lld), save %lld us p50, %lld us p99 (%d bids)",
          percentile(bidBytes, 0.5), percentile(bidBytes, 0.99), percentile(bidWriteUs, 0.5),
          percentile(bidWriteUs, 0.99), int(bidBytes.size()));
    qInfo("agents every 5 s of exchange time: %lld bytes (p50; p99 %lld), save %lld us p50, %lld us p99 (%d "
          "runs)",
          percentile(agentBytes, 0.5), percentile(agentBytes, 0.99), percentile(agentWriteUs, 0.5),
          percentile(agentWriteUs, 0.99), int(agentWriteUs.size()));
    qInfo("a request that changes nothing: %lld us p50, %lld us p99", percentile(readUs, 0.5),
          percentile(readUs, 0.99));
}

QTEST_GUILESS_MAIN(TestExchangeStore)
#include "tst_exchange_store.moc"
