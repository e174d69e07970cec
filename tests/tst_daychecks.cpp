// The checks of the unattended day: each must find the fault it is there for, on a small record.
#include "DayChecks.h"
#include "DemandReaders.h"
#include "DemandRules.h"
#include "ExchangeServer.h"
#include "Market.h"
#include "RequestText.h"
#include "TradingServer.h"
#include "TradingService.h"
#include "UMisc.h"

#include <QJsonArray>
#include <QtTest>

using namespace day;

namespace {

// Every lot the checks below read, and every deal they count, belongs to this session. Deal 4 in
// dealsOnTheTab is put in session 13 so that it has to be left out.
constexpr int Session = 12;

// Two fixed decimals, because the record carries costs as text and the checks match them as text.
// For example, 45.2 becomes "45.20".
QString money(double v)
{
    return QString::number(v, 'f', 2);
}

// Builds one AddEngRootDemand line of the activity log. Its fields are the lot number as text, the
// cost, and the exchange's answer. The fifth field is left empty here; the boxes test fills it
// with the refusal's wording. The last field names the lot's id as ID_DEMAND.
ActivityLine bidLine(const Lot &lot, const QString &price, const QString &answer)
{
    return {QStringLiteral("AddEngRootDemand"),
            QString::number(lot.numLot),
            price,
            answer,
            {},
            QStringLiteral("ID_DEMAND=%1 LOT_VALUE=60").arg(lot.id)};
}

// A bid of the trader at the lot's current prices raised by a share.
BuyDemand bid(const Lot &lot, int traderId, double raise)
{
    // Gives one price and one volume per good of the lot, at the same index. With raise 0.05, a
    // current price of 100.00 becomes 105.00, and each volume is the good's full volume.
    BuyDemand b;
    b.traderId = traderId;
    for (int i = 0; i < lot.goods.size(); ++i) {
        b.prices << lot.currentPrice(i) * (1 + raise);
        b.volumes << lot.goods[i].volume;
    }
    return b;
}

} // namespace

// Each slot builds a small record by hand and checks that one day check reports exactly the fault
// planted in it, and nothing for the noise beside it.
class TestDayChecks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void bidsAgainstTheRecord_data();
    void bidsAgainstTheRecord();
    void correctionsInTheRecord();
    void dealsOnTheTab_data();
    void dealsOnTheTab();
    void lastSaleListIsTheExchangesAnswer();
    void boxes_data();
    void boxes();
    void activityCsvRead();

private:
    Market &market() { return m_server->market(); }
    // Looks the trader up by login in the server's accounts. The logins used here (buyer1, buyer2,
    // seller1) are expected to be among them.
    const Trader &trader(const char *login) { return *market().accounts.byLogin(QLatin1String(login)); }
    Lot &lot(int numLot);

    // Rebuilt in init before every test, so the lots, bids and deals one test changes never reach
    // the next.
    std::unique_ptr<ExchangeServer> m_server;
};

void TestDayChecks::init()
{
    ExchangeOptions options;
    // Sets the period the fresh exchange starts in.
    options.startPeriod = 2;
    m_server = std::make_unique<ExchangeServer>(options);
    // start() returns an empty string on success. Comparing it with QString() makes a failed start
    // fail the test and print the error.
    QCOMPARE(m_server->start(), QString());
}

// Finds the lot of Session with that lot number. It must hand back a reference, so a missing lot
// ends the whole run through qFatal instead of returning.
Lot &TestDayChecks::lot(int numLot)
{
    for (Lot &l : market().lots.items) {
        if (l.sessionId == Session && l.numLot == numLot)
            return l;
    }
    qFatal("no lot %d", numLot);
}

// Each row sets how many copies of buyer1's bid the exchange holds and what the log says was
// answered for that same cost. When the log sent no accepted bid but the exchange holds one, the
// message counts the log's sends as 0. A lost answer is no fault whether or not the bid arrived.
void TestDayChecks::bidsAgainstTheRecord_data()
{
    QTest::addColumn<int>("inExchange");  // the buyer's bids at that cost in the record
    QTest::addColumn<QStringList>("log"); // the answers the log has for that cost
    QTest::addColumn<QString>("problem"); // empty: none
    const QString lost = QStringLiteral("the log has 1 accepted bid(s), the exchange 0");
    QTest::newRow("accepted and there") << 1 << QStringList{"принято"} << QString();
    QTest::newRow("accepted, not there") << 0 << QStringList{"принято"} << lost;
    // One accepted send against two bids in the exchange is reported as the exchange holding more
    // than the log sent.
    QTest::newRow("sent twice") << 2 << QStringList{"принято"}
                                << QStringLiteral("the exchange has 2 bid(s), the log sent 1");
    QTest::newRow("answer lost, taken") << 1 << QStringList{"ответ не получен"} << QString();
    QTest::newRow("answer lost, not taken") << 0 << QStringList{"нет связи"} << QString();
    QTest::newRow("never sent") << 1 << QStringList()
                                << QStringLiteral("the exchange has 1 bid(s), the log sent 0");
    // A refused send does not count as sent, so a bid the exchange still holds at that cost is a
    // fault.
    QTest::newRow("refused, yet there")
        << 1 << QStringList{"отказ"} << QStringLiteral("the exchange has 1 bid(s), the log sent 0");
}

// Bids are matched by lot and cost text, so the cost must be computed from the very prices and
// volumes of the planted bid.
void TestDayChecks::bidsAgainstTheRecord()
{
    QFETCH(int, inExchange);
    QFETCH(QStringList, log);
    QFETCH(QString, problem);
    const Trader &buyer = trader("buyer1");
    Lot &l = lot(2);
    const BuyDemand b = bid(l, buyer.id, 0.05);
    // Each copy appends the same bid, so inExchange of 2 gives the exchange two identical bids at
    // one cost.
    for (int i = 0; i < inExchange; ++i)
        l.bids << b;
    // Another trader's bid and the buyer's accepted bid on another lot are no business of this cost.
    l.bids << bid(l, trader("buyer2").id, 0.10);
    Lot &other = lot(3);
    other.bids << bid(other, buyer.id, 0.05);

    ClientRecord record;
    record.login = QStringLiteral("buyer1");
    record.final.insert(QStringLiteral("traderId"), buyer.id);
    // The cost demandrules::lotCost gives for the raised prices, in the two-decimal form the log
    // writes.
    const QString price = money(demandrules::lotCost(market(), l, b.prices, b.volumes));
    for (const QString &answer : log)
        record.activity << bidLine(l, price, answer);
    record.activity << bidLine(
        other, money(demandrules::lotCost(market(), other, other.bids[0].prices, other.bids[0].volumes)),
        QStringLiteral("принято"));
    // A refused bid at a cost the record does not have is no fault either.
    record.activity << bidLine(l, QStringLiteral("1.00"), QStringLiteral("отказ"));

    // Only lines and bids of Session are in scope for this call.
    const QStringList problems = checkBids(market(), Session, record);
    if (problem.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    } else {
        // Exactly one problem is expected, so the noise lines must add none. The message must name
        // "lot 2 at " followed by the same cost text the log carried.
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].contains(problem) && problems[0].contains(QStringLiteral("lot 2 at ") + price),
                 qPrintable(problems[0]));
    }
}

// Both lots are logged as corrected and accepted, but only lot 1 carries the corrected mark in the
// exchange. Lot 3 alone is reported, with the login put in front.
void TestDayChecks::correctionsInTheRecord()
{
    Lot &corrected = lot(1);
    Lot &untouched = lot(3);
    // Both flags are set explicitly, so the outcome does not depend on how the fresh market
    // starts.
    corrected.corrected = true;
    untouched.corrected = false;
    ClientRecord record;
    record.login = QStringLiteral("seller1");
    for (const Lot *l : {&corrected, &untouched})
        record.activity << ActivityLine{QStringLiteral("EditNewEngRootDemand"),
                                        QString::number(l->numLot),
                                        {},
                                        QStringLiteral("принято"),
                                        {},
                                        QStringLiteral("ID_DEMAND=%1").arg(l->id)};
    // A refused correction leaves the lot as it was: no fault.
    record.activity << ActivityLine{
        QStringLiteral("EditNewEngRootDemand"),       QStringLiteral("5"), {}, QStringLiteral("отказ"), {},
        QStringLiteral("ID_DEMAND=%1").arg(lot(5).id)};
    // The lot 5 line was refused, so its corrected flag is never consulted and it adds no line.
    QCOMPARE(checkCorrections(market(), record),
             QStringList{"seller1: the correction of lot 3 the log calls accepted is not in the exchange"});
}

// count is the tab's count exactly as shown, as text, so an empty read can be reported as «».
// Problems come in a fixed order: the count first, then missing deals by id, then unknown ones.
void TestDayChecks::dealsOnTheTab_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QStringList>("problems");
    // Deals 1 and 2 are the buyer firm's, 3 another's, 4 of another session.
    QTest::newRow("all shown") << "buyer" << QList<int>{1, 2} << "2" << 30 << QStringList();
    QTest::newRow("one missing") << "buyer" << QList<int>{1} << "2" << 30
                                 << QStringList{"deal 2 of the exchange is not on the deals tab"};
    QTest::newRow("one missing, counted short")
        << "buyer" << QList<int>{1} << "1" << 30
        << QStringList{"the deals tab counts «1», the exchange has 2",
                       "deal 2 of the exchange is not on the deals tab"};
    QTest::newRow("one unknown") << "buyer" << QList<int>{1, 2, 9} << "2" << 30
                                 << QStringList{
                                        "the deals tab shows deal 9, which the exchange does not have"};
    QTest::newRow("broker sees all") << "broker" << QList<int>{1, 2, 3} << "3" << 30 << QStringList();
    QTest::newRow("broker misses one") << "broker" << QList<int>{1, 3} << "3" << 30
                                       << QStringList{"deal 2 of the exchange is not on the deals tab"};
    // A page of two cannot hold three deals: what it shows must only be real.
    QTest::newRow("broker's page full") << "broker" << QList<int>{1, 3} << "3" << 2 << QStringList();
    // With nothing read, the count mismatch comes first, followed by every deal the broker should
    // see.
    QTest::newRow("nothing read") << "broker" << QList<int>() << "" << 30
                                  << QStringList{"the deals tab counts «», the exchange has 3",
                                                 "deal 1 of the exchange is not on the deals tab",
                                                 "deal 2 of the exchange is not on the deals tab",
                                                 "deal 3 of the exchange is not on the deals tab"};
}

// Builds four deals with ids 1 to 4 from (session, buyer firm) pairs. The seller firm 99999 is
// chosen so that no row is ever the buyer firm's through its seller side.
void TestDayChecks::dealsOnTheTab()
{
    QFETCH(QString, role);
    QFETCH(QList<int>, shown);
    QFETCH(QString, count);
    QFETCH(int, pageSize);
    QFETCH(QStringList, problems);
    // Clears the deals the fresh market came with, so the exchange holds only the four deals built
    // here.
    market().deals.items.clear();
    const int firm = trader("buyer1").firmId;
    const QList<QPair<int, int>> deals = {
        {Session, firm}, {Session, firm}, {Session, firm + 1000}, {13, firm}};
    for (int i = 0; i < deals.size(); ++i) {
        Deal d;
        d.id = i + 1;
        d.sessionId = deals[i].first;
        d.buyerFirmId = deals[i].second;
        d.sellerFirmId = 99999;
        market().deals.items.insert(d.id, d);
    }
    ClientRecord record;
    record.role = role;
    record.login = role;
    // A firmId of 0 stands for the broker, who is expected to see all three deals of the session
    // whatever their firm.
    record.final.insert(QStringLiteral("firmId"), role == QLatin1String("broker") ? 0 : firm);
    QJsonArray ids;
    for (int id : shown)
        ids << id;
    record.final.insert(QStringLiteral("deals"), QJsonObject{{QStringLiteral("ids"), ids},
                                                             {QStringLiteral("count"), count},
                                                             {QStringLiteral("pageSize"), pageSize}});
    QStringList found = checkDeals(market(), Session, record);
    // The text before the first ": " is stripped from each message, leaving only the message
    // itself to compare with the row's problems.
    for (QString &line : found)
        line = line.section(QStringLiteral(": "), 1);
    QCOMPARE(found, problems);
}

// Replays the client's last GetSaleDemands read. The stored operation and request are run again
// against the market as it stands, and the stored rows are compared with the new answer.
void TestDayChecks::lastSaleListIsTheExchangesAnswer()
{
    const Trader &buyer = trader("buyer1");
    const QString operation = QStringLiteral("GetSaleDemands");
    // Asks for up to 30 rows from the first one, for section 2 of Session. The last case below
    // depends on this text containing "ID_SESSION=12" literally.
    const QString request = protocol::RequestWriter()
                                .add(QLatin1String("ID_SECTION"), 2)
                                .add(QLatin1String("ID_SESSION"), Session)
                                .add(QLatin1String("CERTIFICATE"), 0)
                                .add(QLatin1String("UPDATE"), 1)
                                .add(QLatin1String("CUR_DEMAND"), 1)
                                .add(QLatin1String("COUNT_DEMANDS"), 30)
                                .endRow();
    // buyer1's own bid on lot 1 is what makes the first row carry the BuySelf mark checked further
    // down.
    lot(1).bids << bid(lot(1), buyer.id, 0.05);

    // The list as the client filled it from the exchange's answer.
    TradingService trading(market());
    // Runs the operation in-process with a session of buyer1. The result is then wrapped as a
    // successful TradingServer::Reply, so that the client's own reader parses it.
    const OpResult r = trading.run(operation, market().openSession(buyer.id), request);
    QVERIFY(r.ok);
    TradingServer::Reply reply;
    reply.called = reply.ok = true;
    reply.Response = r.response;
    reply.AllCount = r.allCount;
    reply.FindCount = r.findCount;
    const readers::SaleDemandsPage page = readers::saleDemandsPageOf(reply);
    // At least three rows are needed, because row 2 is changed below and the check is meant to
    // single it out.
    QVERIFY(page.rows.size() >= 3);
    QJsonArray rows;
    for (const readers::SaleDemandRow &row : page.rows) {
        QJsonArray cells;
        // Only cell 6 holds anything: the row's price as amountText writes it, trimmed. This is
        // the cell the check compares; the other nine stay empty.
        for (int c = 0; c < 10; ++c)
            cells << (c == 6 ? amountText(row.currency, row.price).trimmed() : QString());
        rows << QJsonObject{{QStringLiteral("demandId"), row.marks.DemandId},
                            {QStringLiteral("buySelf"), row.marks.BuySelf},
                            {QStringLiteral("buying"), row.marks.Buying},
                            {QStringLiteral("cells"), cells}};
    }
    QVERIFY(rows[0].toObject().value(QLatin1String("buySelf")).toBool());
    ClientRecord record;
    record.login = QStringLiteral("buyer1");
    record.final.insert(QStringLiteral("traderId"), buyer.id);
    record.final.insert(QStringLiteral("sale"), QJsonObject{{QStringLiteral("operation"), operation},
                                                            {QStringLiteral("request"), request},
                                                            {QStringLiteral("rows"), rows}});
    // Nothing has changed since the read, so the list must pass as it is.
    QVERIFY2(checkLastSaleList(market(), record).isEmpty(),
             qPrintable(checkLastSaleList(market(), record).join('\n')));

    // A rival's bid after the client's last read: the second row no longer is what the exchange says.
    lot(2).bids << bid(lot(2), trader("buyer2").id, 0.05);
    // The revision is raised together with the direct edit of lot 2's bids, so the check sees the
    // market as changed.
    ++market().lots.revision;
    QStringList problems = checkLastSaleList(market(), record);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(QStringLiteral("sale row 2")), qPrintable(problems[0]));

    // A row the exchange no longer lists.
    lot(2).bids.removeLast();
    rows.append(QJsonObject{{QStringLiteral("demandId"), 99999}});
    QJsonObject sale = record.final.value(QLatin1String("sale")).toObject();
    sale.insert(QStringLiteral("rows"), rows);
    record.final.insert(QStringLiteral("sale"), sale);
    problems = checkLastSaleList(market(), record);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(QStringLiteral("demand 99999")), qPrintable(problems[0]));

    // A request the exchange refuses leaves nothing to compare: that is a fault, not a pass.
    sale.insert(QStringLiteral("rows"), QJsonArray());
    // Changing the session to 999 makes the exchange refuse the replayed request. If the request
    // text lacked "ID_SESSION=12", replace() would change nothing and the test would fail.
    sale.insert(QStringLiteral("request"),
                QString(request).replace(QStringLiteral("ID_SESSION=12"), QStringLiteral("ID_SESSION=999")));
    record.final.insert(QStringLiteral("sale"), sale);
    problems = checkLastSaleList(market(), record);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(QStringLiteral("refuses")), qPrintable(problems[0]));
}

// open counts the boxes shown at once, and icon is the icon value checkBoxes reads. sound true
// means no problem is expected. A box saying the same thing as the refusal logged for the act is
// sound; text that no act received is not.
void TestDayChecks::boxes_data()
{
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sound");
    QTest::newRow("error table") << 1 << 1 << "Ошибка подключения к серверу" << true;
    QTest::newRow("time-out") << 1 << 1 << "Превышено время ожидания ответа от сервера" << true;
    QTest::newRow("session over") << 1 << 1 << "Торговая сессия завершена." << true;
    QTest::newRow("the exchange's refusal of an act") << 1 << 1 << "Цена ниже допустимой" << true;
    QTest::newRow("a question") << 1 << 4 << "Вы действительно хотите зафиксировать сделки?" << true;
    // Two boxes open at the same time are a fault even when the text is the same as in the sound
    // first row.
    QTest::newRow("two at once") << 2 << 1 << "Ошибка подключения к серверу" << false;
    QTest::newRow("transport's own words") << 1 << 1 << "Connection closed" << false;
    QTest::newRow("a refusal no act had") << 1 << 1 << "Неизвестная ошибка" << false;
    QTest::newRow("nothing said") << 1 << 1 << "" << false;
    // A lone "?" with the question icon is not taken for a real question.
    QTest::newRow("a question mark alone") << 1 << 4 << "?" << false;
}

// The logged refusal, "Цена ниже допустимой", is the only act wording the box may repeat.
void TestDayChecks::boxes()
{
    QFETCH(int, open);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(bool, sound);
    ClientRecord record;
    record.login = QStringLiteral("buyer1");
    record.activity << ActivityLine{QStringLiteral("AddEngRootDemand"),
                                    QStringLiteral("1"),
                                    QStringLiteral("1.00"),
                                    QStringLiteral("отказ"),
                                    QStringLiteral("Цена ниже допустимой"),
                                    {}};
    // One box titled TimberDesk with this row's open count, icon and text.
    record.boxes << BoxSeen{0, open, icon, QStringLiteral("TimberDesk"), text};
    // checkBoxes returns nothing exactly when the row marks the box as sound.
    QCOMPARE(checkBoxes(record).isEmpty(), sound);
}

void TestDayChecks::activityCsvRead()
{
    // As the activity log writes it: a byte order mark, quotes around a field with ";" and '"'.
    const QString text = QStringLiteral("\uFEFFВремя;Действие\r\n"
                                        "14.12.2026 06:05:52;\"Заявка; \"\"срочно\"\"\"\r\n"
                                        "x;\r\n");
    // The byte order mark is dropped from the first cell. CRLF ends a row, and "" inside a quoted
    // field gives one quote. A ";" at the end of a line yields a last, empty field, and the final
    // CRLF does not open a fourth row.
    const QList<QStringList> rows = csvRows(text);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"Время", "Действие"}));
    QCOMPARE(rows[1], (QStringList{"14.12.2026 06:05:52", "Заявка; \"срочно\""}));
    QCOMPARE(rows[2], (QStringList{"x", ""}));
}

// A core application is enough here, since no widget is created.
QTEST_GUILESS_MAIN(TestDayChecks)
#include "tst_daychecks.moc"
