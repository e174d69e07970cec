// Deals, traders, messages and deposits of the local exchange, over real HTTP.
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "RequestTexts.h"
#include "ResponseText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::Del;

namespace {

// Session that every deal, listing and message request in these cases targets; buildWorld creates
// it together with OtherSessionId so that cases can show data staying inside its own session.
constexpr int SessionId = 57;
constexpr int OtherSessionId = 58;
// ISO 4217 numeric codes, used both as currency ids in the reference data and as the CODE_VAL_OUT
// value of listing requests.
constexpr int Byn = 933;
constexpr int Rub = 643;
constexpr int Usd = 840;

// Who indexes both TraderIds and m_keys, so the enumerators must stay in the same order as the ids
// they stand for.
enum Who { Broker, Staff, Seller, Buyer, OtherBuyer, Viewer };
// Each id matches a trader inserted by buildWorld: 10 and 11 have no firm, 20 sells for firm 1, 21
// and 22 buy for firms 2 and 3, and 30 has no firm.
const int TraderIds[] = {10, 11, 20, 21, 22, 30};

// Builds a request body such as "ID_SESSION=57<Del>ORDER=NUM_LOT#": each pair becomes name=value,
// the pairs are joined with Del, and a '#' closes the record. Values go in exactly as given, so
// cases can send malformed ones.
QString req(const QList<QPair<QString, QString>> &fields)
{
    QStringList parts;
    for (const auto &f : fields)
        parts << f.first + QLatin1Char('=') + f.second;
    // An empty field list still yields the lone "#" terminator.
    return parts.join(Del) + QLatin1Char('#');
}

// Everything one call returns. The out-parameters are copied, and the response text is parsed once
// both as a table and as a single record, so a case can read either shape.
struct Reply
{
    // Result of invoke; false both for refused requests and for empty results, which the cases
    // tell apart by errCode.
    bool ok = false;
    QString response;
    // AllCount and FindCount of the call: in the listings, the size of the whole filtered set and
    // the number of rows on the returned page.
    int all = 0;
    int found = 0;
    QString errMsg;
    int errCode = 0;

    // Rows point into their text: the parses live as long as the reply.
    protocol::ResponseText rowText;
    // Parsed once in call so that flat() only copies fields out of an existing parse.
    protocol::ResponseText flatText;

    // Returned by reference, so the parse lives only as long as this Reply; a temporary Reply is
    // fine only within one full expression.
    const protocol::ResponseText &rows() const { return rowText; }
    protocol::ResponseRow flat() const { return flatText.fields(); }
};

// Reads a JSON seed from the Qt resource tree. A missing file stops the whole run with qFatal,
// while text that is not a JSON object yields an empty QJsonObject.
QJsonObject seedFile(const QString &name)
{
    QFile f(QStringLiteral(":/exchange/data/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing seed %s", qPrintable(name));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Fills one good of a deal; the sums in the cases come from volume × finalPrice plus VAT, and
// startPrice is read back only as START_PRICE in the deal content.
DealGood good(const QString &name, const QString &diameter, const QString &wood, double volume, double start,
              double final)
{
    DealGood g;
    g.name = name;
    g.diameter = diameter;
    g.wood = wood;
    g.volume = volume;
    g.startPrice = start;
    g.finalPrice = final;
    return g;
}

// Every candidate is sold by trader 20 of firm 1 in SessionId, and the lot number equals the lot
// id. Buyer 21 brings firm 2 with client 100 and branch 501. Any other buyer is put in firm 3 with
// no client or branch (0). That is why deals of buyer 22 appear only in firm 3's views.
DealCandidate candidate(int lotId, int buyer, int currency, double vat, QList<DealGood> goods)
{
    DealCandidate c;
    c.lotId = lotId;
    c.numLot = lotId;
    c.sessionId = SessionId;
    c.sellerTraderId = 20;
    c.sellerFirmId = 1;
    c.buyerTraderId = buyer;
    c.buyerFirmId = buyer == 21 ? 2 : 3;
    c.clientId = buyer == 21 ? 100 : 0;
    c.branchId = buyer == 21 ? 501 : 0;
    c.currencyId = currency;
    c.vatRate = vat;
    c.location = QStringLiteral("Борисовский лесхоз, Зембинское лесничество, кв. 12, выд. 4");
    c.deliveryTerms = QStringLiteral("до 31.12.2025");
    c.payCondition = QStringLiteral("100% предоплата в течение 5 банковских дней");
    c.goods = std::move(goods);
    return c;
}

// The three deals most cases look at; their sums are worked out by hand in the cases below.
DealCandidate dealA()
{
    // Lot 5, buyer 21, BYN at 20 % VAT, two goods: 120.5 × 45.5 = 5482.75 and 80 × 22.25 = 1780,
    // so 7262.75 net, 1452.55 VAT and 8715.30 in all, over a volume of 200.5.
    return candidate(
        5, 21, Byn, 20,
        {good(QStringLiteral("Пиловочник"), QStringLiteral("26-30"), QStringLiteral("Сосна"), 120.5, 40,
              45.5),
         good(QStringLiteral("Балансы"), QStringLiteral("14-24"), QStringLiteral("Ель"), 80, 20, 22.25)});
}

DealCandidate dealB()
{
    // Lot 2, buyer 22, RUB without VAT, one good: 50 × 1200.4 = 60020, the only deal in another
    // currency, so it checks conversion.
    return candidate(
        2, 22, Rub, 0,
        {good(QStringLiteral("Дровяная древесина"), QString(), QStringLiteral("Берёза"), 50, 1000, 1200.4)});
}

DealCandidate dealC()
{
    // Lot 9, buyer 21, BYN at 10 % VAT: 33.3 × 81 = 2697.3 + 269.73 = 2967.03.
    return candidate(
        9, 21, Byn, 10,
        {good(QStringLiteral("Фанкряж"), QStringLiteral("24+"), QStringLiteral("Берёза"), 33.3, 70, 81)});
}

} // namespace

// Lets DealCandidate travel as a QTest data column in createDealFromCandidate_data.
Q_DECLARE_METATYPE(DealCandidate)

class TestExchangeDeals : public QObject
{
    Q_OBJECT

private:
    // Kept for the whole run so the host's seed folder stays valid and empty.
    QTemporaryDir m_emptySeed;
    std::unique_ptr<ExchangeHost> m_host;
    // One session key per Who, opened in initTestCase and sent by call as the auth header.
    QString m_keys[6];

    // Performs one real HTTP round trip as the given participant. A fresh client is built for the
    // host's trading path on each call. invoke fills the CallArgs out-parameters, and these are
    // copied into a Reply together with both parses of the response.
    Reply call(Who who, const QString &operation, const QString &request)
    {
        protocol::IENGL_SERV srv(m_host->tradingBasePath());
        srv.setAuthHeader(protocol::TAuthHeader{m_keys[who]});
        protocol::CallArgs a;
        a.Request = request;
        Reply r;
        r.ok = srv.invoke(operation, a);
        r.response = a.Response;
        r.all = a.AllCount;
        r.found = a.FindCount;
        r.errMsg = a.ErrMsg;
        r.errCode = a.ErrCode;
        r.rowText = protocol::ResponseText::rows(r.response);
        r.flatText = protocol::ResponseText::flat(r.response);
        return r;
    }

    // Creates a deal straight in the market on the server side, without HTTP. createDeal returns 0
    // when it refuses the candidate, so callers test the id against 0. The id is read after run
    // returns.
    int makeDeal(const DealCandidate &c)
    {
        int id = 0;
        m_host->run([&](ExchangeServer &s) { id = createDeal(s.market(), c); });
        return id;
    }

    // Calls GetDeals for section 2 and SessionId. By default it returns lot order, the first page
    // of 30 rows, BYN and unit 113 (м3, as unitsList shows), with SELF_DEAL 0. Cases override only
    // the arguments they exercise.
    Reply deals(Who who, const QString &order = QStringLiteral("NUM_LOT"), int first = 1, int count = 30,
                int currency = Byn, int unit = 113, int filter = 0)
    {
        return call(who, QStringLiteral("GetDeals"),
                    req({{"ID_SECTION", "2"},
                         {"SELF_DEAL", QString::number(filter)},
                         {"ID_SESSION", QString::number(SessionId)},
                         {"ORDER", order},
                         {"CODE_ED_IZM", QString::number(unit)},
                         {"CUR_DEAL", QString::number(first)},
                         {"CODE_VAL_OUT", QString::number(currency)},
                         {"COUNT_DEALS", QString::number(count)}}));
    }

    // Packs the deal and message store revisions into one number. Cases only compare it with an
    // earlier value, to prove that a call did or did not change either store.
    quint64 revisions()
    {
        quint64 r = 0;
        m_host->run([&](ExchangeServer &s) {
            r = s.market().deals.revision * 1000 + s.market().communications.revision;
        });
        return r;
    }

    // Two firms of buyers, one of sellers, staff, a viewer, one session in an active period 2.
    static void buildWorld(Market &m)
    {
        // Every store is replaced first, so each case starts from the same world whatever the
        // previous case made or changed.
        m.accounts = Accounts{};
        m.sessions = Sessions{};
        m.references = References{};
        m.lots = Lots{};
        m.deals = Deals{};
        m.communications = Communications{};
        m.accounts.firms.insert(1, Firm{1,
                                        QStringLiteral("ГЛХУ «Борисовский лесхоз»"),
                                        QStringLiteral("600012345"),
                                        QStringLiteral("г. Борисов, ул. Лесная, 1"),
                                        {},
                                        {}});
        m.accounts.firms.insert(2, Firm{2,
                                        QStringLiteral("ООО «Древпром»"),
                                        QStringLiteral("190456789"),
                                        QStringLiteral("г. Минск, ул. Тимирязева, 65"),
                                        {},
                                        {}});
        m.accounts.firms.insert(
            3, Firm{3, QStringLiteral("ЧУП «Лесторг»"), QStringLiteral("691234567"), {}, {}, {}});
        // Role codes and firm ids are given as the server expects them. Staff (10, 11) and the
        // viewer (30) have firm 0, so no deal ever names them as a party.
        const struct
        {
            int id;
            int role;
            int firm;
            const char *name;
            bool buyer;
        } traders[] = {
            {10, 4, 0, "Маклеров Пётр Ильич", false},    {11, 3, 0, "Биржевая Анна Сергеевна", false},
            {20, 6, 1, "Лесников Иван Петрович", false}, {21, 5, 2, "Покупалов Олег Викторович", true},
            {22, 5, 3, "Торгова Мария Андреевна", true}, {30, 10, 0, "Смотров Денис Олегович", false}};
        for (const auto &t : traders) {
            m.accounts.traders.insert(t.id, Trader{t.id,
                                                   QStringLiteral("user%1").arg(t.id),
                                                   {},
                                                   t.role,
                                                   t.firm,
                                                   QString::fromUtf8(t.name),
                                                   t.buyer});
        }
        // Client 100 of firm 2 with branch 501 is what candidate gives buyer 21. Client 110 of
        // firm 1 with branch 610 is only used by lotWithBid, for the seller side.
        m.accounts.clients.insert(100, Client{100,
                                              2,
                                              QStringLiteral("ОАО «Мебельная фабрика»"),
                                              {Branch{501, QStringLiteral("Филиал «Вилейский»")}},
                                              QStringLiteral("100200300")});
        m.accounts.clients.insert(110, Client{110,
                                              1,
                                              QStringLiteral("ГОЛХУ «Зембинское лесничество»"),
                                              {Branch{610, QStringLiteral("Участок №3")}},
                                              QStringLiteral("600098765")});
        m.references.finances = {FinanceSource{1, QStringLiteral("Собственные средства")},
                                 FinanceSource{2, QStringLiteral("Кредит банка")}};
        // A second client of firm 2, without branches or registration number. The deposit filters
        // and exclusion flags are checked against it.
        m.accounts.clients.insert(101, Client{101, 2, QStringLiteral("ЗАО «Стройдом»"), {}, QString()});
        m.references.currencies = {
            Currency{Byn, QStringLiteral("белорусский рубль"), QStringLiteral("BYN"), 2, true},
            Currency{Rub, QStringLiteral("российский рубль"), QStringLiteral("RUB"), 0, false},
            Currency{Usd, QStringLiteral("доллар США"), QStringLiteral("USD"), 2, false}};
        // Both sessions get the same shape: section 2, four periods of one hour each. Only type 2
        // counts down from now, type 1 is in state 4 and the rest are in state 0. Index 1 in
        // periods holds the type-2 entry, which is the one dealMakingRequests changes.
        for (int id : {SessionId, OtherSessionId}) {
            TradingSession s;
            s.id = id;
            s.name = QStringLiteral("Торги лесом на корню %1").arg(id);
            s.sectionId = 2;
            s.stage = 15;
            for (int type = 1; type <= 4; ++type) {
                Period p;
                p.typeId = type;
                p.state = type == 2 ? 3 : (type == 1 ? 4 : 0);
                p.lengthMs = p.remainingMs = 3600 * 1000;
                // -1 marks a period whose clock is not running; the running one starts counting at
                // the market clock's current time.
                p.countedAtMs = type == 2 ? m.clock.nowMs() : -1;
                s.periods << p;
            }
            s.currentPeriod = 1;
            // Only the seller and both buyers are bound; tradersList and allTradersNameEveryParty
            // change this list to test who is listed.
            s.traders = {20, 21, 22};
            m.sessions.items.insert(id, s);
        }
        // Seeds load after the stores were emptied and filled, so their entries (such as the
        // deposits and message templates) land on the firms and clients made above.
        loadDealSeed(seedFile(QStringLiteral("deals.json")), m);
        loadCommunicationSeed(seedFile(QStringLiteral("communications.json")), m);
    }

private slots:
    // Starts one server for all cases, builds the world and opens a session for every Who in enum
    // order. The keys are opened once here, while init only rebuilds the market before each case.
    void initTestCase()
    {
        QVERIFY(m_emptySeed.isValid());
        ExchangeOptions options;
        // An empty temporary folder means the host loads no seed of its own before buildWorld.
        options.seedFolder = m_emptySeed.path(); // this test builds its own market
        m_host = std::make_unique<ExchangeHost>(options);
        QVERIFY2(m_host->started(), qPrintable(m_host->error()));
        m_host->run([&](ExchangeServer &s) {
            buildWorld(s.market());
            for (int i = 0; i < 6; ++i)
                m_keys[i] = s.market().openSession(TraderIds[i]);
        });
    }

    void init()
    {
        // Runs before every case: the market returns to the same state, with no deals and no
        // messages beyond the seeds. That is why malformedRequests can expect its first deal to
        // get id 1.
        m_host->run([](ExchangeServer &s) { buildWorld(s.market()); });
    }

    // Stops the server while the test object still exists, before QTest leaves the event loop.
    void cleanupTestCase() { m_host.reset(); }

    // Each row changes one field of dealA, so a refusal can only come from that field: session 999
    // and currency 1 are unknown, the goods list is empty, a volume is 0, or a final price is
    // negative.
    void createDealFromCandidate_data()
    {
        QTest::addColumn<DealCandidate>("candidate");
        QTest::addColumn<bool>("made");
        QTest::newRow("valid") << dealA() << true;
        DealCandidate c = dealA();
        c.sessionId = 999;
        QTest::newRow("unknown session") << c << false;
        c = dealA();
        c.currencyId = 1;
        QTest::newRow("unknown currency") << c << false;
        c = dealA();
        c.goods.clear();
        QTest::newRow("no goods") << c << false;
        c = dealA();
        c.goods[1].volume = 0;
        QTest::newRow("good without volume") << c << false;
        c = dealA();
        c.goods[0].finalPrice = -1;
        QTest::newRow("negative price") << c << false;
    }

    // A refused candidate must leave no trace: no id, no revision change and no stored deal. An
    // accepted one adds exactly one deal.
    void createDealFromCandidate()
    {
        QFETCH(DealCandidate, candidate);
        QFETCH(bool, made);
        const quint64 before = revisions();
        const int id = makeDeal(candidate);
        QCOMPARE(id > 0, made);
        QCOMPARE(revisions() != before, made);
        int count = -1;
        m_host->run([&](ExchangeServer &s) { count = s.market().deals.items.size(); });
        QCOMPARE(count, made ? 1 : 0);
    }

    // Deal numbers and registration numbers rise by one per deal made in the section and session.
    // The registration number is "02/" plus today's date as ddMMyyyy, then a three-digit counter.
    void dealNumbersAndOneDealPerLot()
    {
        const int a = makeDeal(dealA());
        const int b = makeDeal(dealB());
        QVERIFY(a > 0 && b > 0 && a != b);
        // Lot 5 already has deal a, so a second deal for the same lot is refused with id 0.
        QCOMPARE(makeDeal(dealA()), 0); // the lot already has its deal
        QString today;
        m_host->run([&](ExchangeServer &s) {
            // The expected date comes from the market's clock rather than the test machine's, so
            // both sides agree on "today".
            today = s.market().clock.now().date().toString(QStringLiteral("ddMMyyyy"));
        });
        Reply r = deals(Broker, QStringLiteral("NUM_DEAL"));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QCOMPARE(r.rows().row(0).text(QLatin1String("REG_NUMBER")), QStringLiteral("02/%1-001").arg(today));
        QCOMPARE(r.rows().row(1).text(QLatin1String("REG_NUMBER")), QStringLiteral("02/%1-002").arg(today));

        // A removed deal's number is not handed out again; the lot can make a deal anew.
        r = call(Broker, QStringLiteral("DelDeal"),
                 req({{"ID_SECTION", "2"},
                      {"ID_SESSION", "57"},
                      {"ID_DEAL", QString::number(b)},
                      {"START_CUR_SIGN", "1"}}));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        // Lot 2 is free again once its deal is removed, so dealB can be made a second time.
        QVERIFY(makeDeal(dealB()) > 0);
        r = deals(Broker, QStringLiteral("NUM_DEAL"));
        // Sorted by NUM_DEAL, row 0 is deal 1 (lot 5) and row 1 is the new deal. It gets number 3
        // rather than the freed 2, which shows numbers are never reused.
        QCOMPARE(r.all, 2);
        QCOMPARE(r.rows().row(1).integer(QLatin1String("NUM_DEAL"), -1), 3);
        QCOMPARE(r.rows().row(1).integer(QLatin1String("NUM_LOT"), -1), 2);
    }

    // Checks one row field by field and the closing totals row. The totals are summed in the
    // listing currency (BYN), so the RUB deal is converted before it is added.
    void listRowsAndTotals()
    {
        const int a = makeDeal(dealA());
        makeDeal(dealB());
        makeDeal(dealC());
        const Reply r = deals(Broker);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QCOMPARE(r.all, 3);
        QCOMPARE(r.found, 3);
        const auto rows = r.rows();
        // The totals row is always appended after the page rows, so its index equals the number of
        // deal rows.
        QCOMPARE(rows.rowCount(), 4); // three deals and the totals row
        // Sorted by lot: B (2), A (5), C (9).
        QCOMPARE(rows.row(0).integer(QLatin1String("NUM_LOT"), -1), 2);
        const auto rowA = rows.row(1);
        QCOMPARE(rowA.integer(QLatin1String("ID_DEAL"), -1), a);
        // Names and species of a multi-good lot are joined with ", " in the order of the goods.
        QCOMPARE(rowA.text(QLatin1String("NAME_GOOD")), QStringLiteral("Пиловочник, Балансы"));
        QCOMPARE(rowA.text(QLatin1String("MARKA")), QStringLiteral("Сосна, Ель"));
        // LOT_VALUE is the summed volume of the goods: 120.5 + 80 = 200.5.
        QCOMPARE(rowA.fraction(QLatin1String("LOT_VALUE")), 200.5);
        // 120.5 x 45.5 = 5482.75 + 20 % VAT 1096.55; 80 x 22.25 = 1780 + 356.
        QCOMPARE(rowA.fraction(QLatin1String("SUM_DEAL")), 8715.30);
        QCOMPARE(rowA.text(QLatin1String("VALUTA")), QStringLiteral("BYN"));
        QCOMPARE(rowA.integer(QLatin1String("SELF_DEAL"), -1), 0); // the broker's firm is no party
        QVERIFY(rowA.text(QLatin1String("REG_NUMBER")).startsWith(QLatin1String("02/")));
        const auto totals = rows.row(3);
        QVERIFY(!totals.contains(QLatin1String("ID_DEAL")));
        // 8715.30 + 60020 RUB at 0.03571 = 2143.31 + 33.3 x 81 = 2697.3 + 269.73.
        QCOMPARE(totals.fraction(QLatin1String("SUM_DEALS")), 13825.64);
        // 50 + 200.5 + 33.3 = 283.8.
        QCOMPARE(totals.fraction(QLatin1String("VOL_DEALS")), 283.8);
    }

    // One row per output currency and unit. Sums and volumes are listed in lot order 2, 5, 9, that
    // is deals B, A, C. Unit 114 divides volumes by 1000 and unit 112 multiplies them by 1000
    // (200.5 → 0.2005 and 200500). In RUB every sum is whole, for example deal B stays 60020.
    void conversion_data()
    {
        QTest::addColumn<int>("currency");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<double>>("sums"); // lots 2, 5, 9
        QTest::addColumn<double>("total");
        QTest::addColumn<QList<double>>("volumes");
        QTest::addColumn<double>("totalVolume");
        QTest::newRow("BYN, m3") << Byn << 113 << "BYN" << QList<double>{2143.31, 8715.30, 2967.03}
                                 << 13825.64 << QList<double>{50, 200.5, 33.3} << 283.8;
        QTest::newRow("USD, thousand m3") << Usd << 114 << "USD" << QList<double>{655.19, 2664.17, 906.99}
                                          << 4226.35 << QList<double>{0.05, 0.2005, 0.0333} << 0.2838;
        QTest::newRow("RUB without decimals, dm3")
            << Rub << 112 << "RUB" << QList<double>{60020, 244058, 83087} << 387165.0
            << QList<double>{50000, 200500, 33300} << 283800.0;
    }

    // All three deals are made before each row, so only the requested currency and unit differ
    // between rows; both the per-deal columns and the totals row must follow them.
    void conversion()
    {
        QFETCH(int, currency);
        QFETCH(int, unit);
        QFETCH(QString, name);
        QFETCH(QList<double>, sums);
        QFETCH(double, total);
        QFETCH(QList<double>, volumes);
        QFETCH(double, totalVolume);
        makeDeal(dealA());
        makeDeal(dealB());
        makeDeal(dealC());
        const Reply r = deals(Broker, QStringLiteral("NUM_LOT"), 1, 30, currency, unit);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        const auto rows = r.rows();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows.row(i).fraction(QLatin1String("SUM_DEAL")), sums[i]);
            QCOMPARE(rows.row(i).fraction(QLatin1String("LOT_VALUE")), volumes[i]);
            QCOMPARE(rows.row(i).text(QLatin1String("VALUTA")), name);
        }
        QCOMPARE(rows.row(3).fraction(QLatin1String("SUM_DEALS")), total);
        QCOMPARE(rows.row(3).fraction(QLatin1String("VOL_DEALS")), totalVolume);
    }

    // GetDealsEdIzm here is sent without req, as a body ending in Del and not '#'. Three units
    // come back, м3 (code 113) first and тыс. м3 second.
    void unitsList()
    {
        const Reply r = call(Buyer, QStringLiteral("GetDealsEdIzm"),
                             QStringLiteral("ID_SESSION=57") + Del + QStringLiteral("SELF_DEAL=1") + Del);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        const auto rows = r.rows();
        QCOMPARE(rows.rowCount(), 3);
        QCOMPARE(rows.row(0).text(QLatin1String("NAME_SH")), QStringLiteral("м3"));
        QCOMPARE(rows.row(0).integer(QLatin1String("CODE"), -1), 113);
        QCOMPARE(rows.row(1).text(QLatin1String("NAME_SH")), QStringLiteral("тыс. м3"));
    }

    // Builds 75 deals in one server-side run. Lots run 100 down to 26, volumes are 10 + (i × 7)
    // mod 13 (between 10 and 22), and names cycle through four entries. i divisible by 3 gives
    // buyer 22 (firm 3) for 25 deals, the other 50 go to buyer 21.
    void pagingSortAndFilter()
    {
        // 75 deals: lots numbered backwards, volumes and names cycling, every third with the other buyer.
        const QStringList names = {QStringLiteral("Пиловочник"), QStringLiteral("Балансы"),
                                   QStringLiteral("Фанкряж"), QStringLiteral("Дрова")};
        int made = 0;
        m_host->run([&](ExchangeServer &s) {
            for (int i = 0; i < 75; ++i) {
                DealCandidate c = candidate(
                    100 - i, i % 3 == 0 ? 22 : 21, Byn, 20,
                    {good(names[i % 4], {}, QStringLiteral("Сосна"), 10 + (i * 7) % 13, 30, 30 + i % 5)});
                made += createDeal(s.market(), c) > 0 ? 1 : 0;
            }
        });
        QCOMPARE(made, 75);
        Reply first = deals(Broker);
        QVERIFY2(first.ok, qPrintable(first.errMsg));
        // The totals row sits at index found; its values for the first page are the reference for
        // every other page.
        const double total = first.rows().row(first.found).fraction(QLatin1String("SUM_DEALS"));
        const double volume = first.rows().row(first.found).fraction(QLatin1String("VOL_DEALS"));
        QSet<int> seen;
        int rowsSeen = 0;
        // Pages of 30 starting at rows 1, 31 and 61 give 30, 30 and 15 rows. Row i of the page
        // starting at start holds lot 26 + start − 1 + i, for example start 31, i 0 gives lot 56.
        for (int start : {1, 31, 61}) {
            const Reply r = deals(Broker, QStringLiteral("NUM_LOT"), start, 30);
            QVERIFY2(r.ok, qPrintable(r.errMsg));
            QCOMPARE(r.all, 75);
            QCOMPARE(r.found, start == 61 ? 15 : 30);
            const auto rows = r.rows();
            QCOMPARE(rows.rowCount(), r.found + 1);
            // The totals cover the whole filtered set on every page.
            QCOMPARE(rows.row(r.found).fraction(QLatin1String("SUM_DEALS")), total);
            QCOMPARE(rows.row(r.found).fraction(QLatin1String("VOL_DEALS")), volume);
            for (int i = 0; i < r.found; ++i) {
                seen << int(rows.row(i).integer(QLatin1String("ID_DEAL"), -1));
                QCOMPARE(rows.row(i).integer(QLatin1String("NUM_LOT"), -1), 26 + start - 1 + i);
            }
            rowsSeen += r.found;
        }
        // Together the three pages return each of the 75 deals once: no row is lost or repeated
        // across page borders.
        QCOMPARE(rowsSeen, 75);
        QCOMPARE(seen.size(), 75);

        // A first row past the end gives an empty page, still with the totals.
        const Reply past = deals(Broker, QStringLiteral("NUM_LOT"), 76, 30);
        QVERIFY(past.ok);
        QCOMPARE(past.found, 0);
        QCOMPARE(past.rows().row(0).fraction(QLatin1String("SUM_DEALS")), total);

        // Each order sorts the whole set.
        const QList<QPair<QString, QLatin1String>> orders = {
            {QStringLiteral("LOT_VALUE"), QLatin1String("LOT_VALUE")},
            {QStringLiteral("PRICE_DEAL"), QLatin1String("SUM_DEAL")},
            {QStringLiteral("NUM_DEAL"), QLatin1String("NUM_DEAL")}};
        // PRICE_DEAL sorts by the SUM_DEAL column, so the pair maps each order to the column that
        // must then rise from row to row.
        for (const auto &o : orders) {
            const Reply r = deals(Broker, o.first, 1, 75);
            QCOMPARE(r.found, 75);
            for (int i = 1; i < 75; ++i)
                QVERIFY2(r.rows().row(i - 1).fraction(o.second) <= r.rows().row(i).fraction(o.second),
                         qPrintable(o.first));
        }
        // Text order is checked with QString's operator<=, a comparison of UTF-16 code units.
        const Reply byName = deals(Broker, QStringLiteral("NAME_GOOD"), 1, 75);
        for (int i = 1; i < 75; ++i) {
            QVERIFY(byName.rows().row(i - 1).text(QLatin1String("NAME_GOOD")) <=
                    byName.rows().row(i).text(QLatin1String("NAME_GOOD")));
        }

        // A buyer sees the own firm's deals only, whatever filter is asked, each marked as own.
        for (int filter : {0, 1}) {
            const Reply own = deals(OtherBuyer, QStringLiteral("NUM_LOT"), 1, 60, Byn, 113, filter);
            QVERIFY2(own.ok, qPrintable(own.errMsg));
            QCOMPARE(own.all, 25);
            for (int i = 0; i < own.found; ++i)
                QCOMPARE(own.rows().row(i).integer(QLatin1String("SELF_DEAL"), -1), 1);
        }
        // The seller is a party to every deal.
        QCOMPARE(deals(Seller, QStringLiteral("NUM_LOT"), 1, 30, Byn, 113, 1).all, 75);

        // The register of unreliable participants: empty at first, then the deals of firm 3.
        QCOMPARE(deals(Broker, QStringLiteral("NUM_LOT"), 1, 30, Byn, 113, 3).errCode, 6);
        m_host->run([](ExchangeServer &s) { s.market().deals.unreliableFirms.insert(3); });
        QCOMPARE(deals(Broker, QStringLiteral("NUM_LOT"), 1, 30, Byn, 113, 3).all, 25);
    }

    // An empty listing is a failed call with errCode 6, not a success with zero rows. A deal made
    // in OtherSessionId does not change that for SessionId.
    void emptyListIsNoData()
    {
        const Reply r = deals(Broker);
        QVERIFY(!r.ok);
        QCOMPARE(r.errCode, 6);
        // Deals of another session do not show.
        DealCandidate c = dealA();
        c.sessionId = OtherSessionId;
        QVERIFY(makeDeal(c) > 0);
        QCOMPARE(deals(Broker).errCode, 6);
    }

    // Only the broker and staff may delete. START_CUR_SIGN accepts 1 and 2 and refuses 3. Parties
    // to the deal and the viewer are refused even with a valid sign.
    void delDeal_data()
    {
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("sign");
        QTest::addColumn<bool>("removed");
        QTest::newRow("broker, start price") << int(Broker) << "1" << true;
        QTest::newRow("staff, current price") << int(Staff) << "2" << true;
        QTest::newRow("buyer party") << int(Buyer) << "1" << false;
        QTest::newRow("seller party") << int(Seller) << "2" << false;
        QTest::newRow("viewer") << int(Viewer) << "1" << false;
        QTest::newRow("broker, bad sign") << int(Broker) << "3" << false;
    }

    // Deal C is made as well, so a refused deletion leaves two deals and a performed one leaves
    // one. The revision check proves a refusal writes nothing.
    void delDeal()
    {
        QFETCH(int, who);
        QFETCH(QString, sign);
        QFETCH(bool, removed);
        const int id = makeDeal(dealA());
        makeDeal(dealC());
        const quint64 before = revisions();
        const Reply r = call(Who(who), QStringLiteral("DelDeal"),
                             req({{"ID_SECTION", "2"},
                                  {"ID_SESSION", "57"},
                                  {"ID_DEAL", QString::number(id)},
                                  {"START_CUR_SIGN", sign}}));
        QCOMPARE(r.ok, removed);
        QVERIFY(!r.errMsg.isEmpty()); // the client shows the text in both outcomes
        QCOMPARE(revisions() != before, removed);
        QCOMPARE(deals(Broker).all, removed ? 1 : 2);
    }

    // Reads one deal through the four detail calls. Numbered fields such as NAME_GOOD2 or
    // CUR_PRICE2 refer to the goods in order, starting at 1. A number past the last good
    // (NAME_GOOD3 for two goods) comes back empty.
    void dealContent()
    {
        const int a = makeDeal(dealA());
        const int b = makeDeal(dealB());
        const QString request =
            req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_DEAL", QString::number(a)}});

        Reply r = call(Broker, QStringLiteral("GetRootGoodByDeal"), request);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        auto f = r.flat();
        QCOMPARE(f.integer(QLatin1String("NUM_LOT"), -1), 5);
        // ACT carries the deal's VAT rate, 20 for dealA.
        QCOMPARE(f.fraction(QLatin1String("ACT")), 20.0);
        QCOMPARE(f.text(QLatin1String("VALUTA")), QStringLiteral("BYN"));
        QCOMPARE(f.text(QLatin1String("USL_OPL")), dealA().payCondition);
        QCOMPARE(f.text(QLatin1String("NAME_SALER")), QStringLiteral("ГЛХУ «Борисовский лесхоз»"));
        QCOMPARE(f.text(QLatin1String("NAME_BUYER")), QStringLiteral("ООО «Древпром»"));
        QCOMPARE(f.text(QLatin1String("NAME_GOOD2")), QStringLiteral("Балансы"));
        QCOMPARE(f.text(QLatin1String("DIAMETER1")), QStringLiteral("26-30"));
        QCOMPARE(f.fraction(QLatin1String("CUR_PRICE2")), 22.25);
        QCOMPARE(f.fraction(QLatin1String("START_PRICE1")), 40.0);
        QVERIFY(f.text(QLatin1String("NAME_GOOD3")).isEmpty());

        // The buyer reads the own deal without the parties' names; another firm's deal is refused.
        r = call(Buyer, QStringLiteral("GetRootGoodByDeal"), request);
        QVERIFY(r.ok);
        QVERIFY(!r.flat().contains(QLatin1String("NAME_SALER")));
        r = call(Buyer, QStringLiteral("GetRootGoodByDeal"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_DEAL", QString::number(b)}}));
        QVERIFY(!r.ok);
        QVERIFY(!r.errMsg.isEmpty());
        // The deal does not belong to the other session.
        r = call(Broker, QStringLiteral("GetRootGoodByDeal"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "58"}, {"ID_DEAL", QString::number(a)}}));
        QVERIFY(!r.ok);

        // Rows run seller firm, buyer firm, then the buyer's client (ID_FIRM_TYPE 3) and branch
        // (type 5) from candidate's client 100 and branch 501. The seller side of dealA has no
        // client or branch, so four rows in all.
        r = call(Buyer, QStringLiteral("GetFirmsParamsByDeal"), request);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        auto rows = r.rows();
        QCOMPARE(rows.rowCount(), 4);
        QVERIFY(rows.row(0)
                    .text(QLatin1String("PARTICIPANT"))
                    .startsWith(QStringLiteral("ГЛХУ «Борисовский лесхоз»")));
        QCOMPARE(rows.row(0).text(QLatin1String("REG_NUMBER")), QStringLiteral("600012345"));
        QCOMPARE(rows.row(1).text(QLatin1String("REG_NUMBER")), QStringLiteral("190456789"));
        QCOMPARE(rows.row(2).integer(QLatin1String("ID_FIRM_TYPE"), -1), 3);
        QCOMPARE(rows.row(2).text(QLatin1String("PARTICIPANT")), QStringLiteral("ОАО «Мебельная фабрика»"));
        QCOMPARE(rows.row(2).text(QLatin1String("REG_NUMBER")), QStringLiteral("100200300"));
        QCOMPARE(rows.row(3).integer(QLatin1String("ID_FIRM_TYPE"), -1), 5);
        QCOMPARE(rows.row(3).text(QLatin1String("PARTICIPANT")), QStringLiteral("Филиал «Вилейский»"));

        // The seller trader comes first and the buyer second; REG_NUMBER of a trader row holds the
        // login that buildWorld gave it ("user21").
        r = call(Seller, QStringLiteral("GetTradersParamsByDeal"), request);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        rows = r.rows();
        QCOMPARE(rows.row(0).text(QLatin1String("FIO")), QStringLiteral("Лесников Иван Петрович"));
        QCOMPARE(rows.row(1).text(QLatin1String("FIO")), QStringLiteral("Покупалов Олег Викторович"));
        QCOMPARE(rows.row(1).text(QLatin1String("REG_NUMBER")), QStringLiteral("user21"));

        r = call(Broker, QStringLiteral("GetDealParamsByID"), request);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        f = r.flat();
        QCOMPARE(f.integer(QLatin1String("NUM_DEAL"), -1), 1);
        QCOMPARE(f.integer(QLatin1String("COMBINED_LOT"), -1), 1);
        // SUM_ACT is the VAT of the whole deal: 1096.55 + 356 = 1452.55. COMBINED_LOT is 1 because
        // dealA has two goods.
        QCOMPARE(f.fraction(QLatin1String("SUM_ACT")), 1452.55);
        QCOMPARE(f.fraction(QLatin1String("SUM_DEAL")), 8715.30);
        QCOMPARE(f.fraction(QLatin1String("LOT_VALUE")), 200.5);
        QCOMPARE(f.text(QLatin1String("NAME_ED_IZM")), QStringLiteral("м3"));
        QCOMPARE(f.text(QLatin1String("DELIVERY_PERIOD")), dealA().deliveryTerms);

        // A single-good lot has its price; RUB amounts have no decimals.
        r = call(Broker, QStringLiteral("GetDealParamsByID"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_DEAL", QString::number(b)}}));
        f = r.flat();
        QCOMPARE(f.integer(QLatin1String("COMBINED_LOT"), -1), 0);
        QCOMPARE(f.fraction(QLatin1String("PRICE")), 1200.4);
        QCOMPARE(f.fraction(QLatin1String("SUM_DEAL")), 60020.0);
        QCOMPARE(f.fraction(QLatin1String("SUM_ACT")), 0.0);
    }

    // A lot on sale with a leading bid of buyer 21, as the demand side keeps it.
    static Lot lotWithBid(Market &m)
    {
        Lot lot;
        lot.id = 1501;
        lot.sessionId = SessionId;
        lot.numLot = 14;
        lot.sellerTraderId = 20;
        lot.sellerFirmId = 1;
        lot.clientId = 110;
        lot.branchId = 610;
        lot.currencyId = Byn;
        lot.name = QStringLiteral("Пиловочник");
        lot.marka = QStringLiteral("7С2Б1Е");
        lot.tax = QStringLiteral("2");
        lot.location = QStringLiteral("Зембинское лесничество, кв. 41, выд. 7");
        lot.passable = QStringLiteral("круглогодично");
        lot.area = 2.4;
        lot.vatRate = 20;
        lot.goods = {
            LotGood{1, QStringLiteral("Пиловочник"), QStringLiteral("26+"), QStringLiteral("Сосна"), 100}};
        lot.current.prices = {50};
        lot.original = lot.current;
        BuyDemand bid;
        bid.id = 1601;
        bid.traderId = 21;
        bid.firmId = 2;
        bid.clientId = 100;
        bid.branchId = 501;
        bid.financeId = 2;
        // Bid time and lot clock both come from the market clock, so they agree with the server's
        // notion of now.
        bid.placedAt = m.clock.now();
        bid.prices = {55};
        bid.volumes = {100};
        bid.delivery.condition = QStringLiteral("Самовывоз");
        bid.addInformation = QStringLiteral("Вывозка после 1 мая");
        bid.pay.wording = QStringLiteral("Предоплата 100%");
        lot.bids = {bid};
        lot.clockLeftMs = 60 * 1000;
        lot.clockCountedAtMs = m.clock.nowMs();
        return lot;
    }

    // A deal made for a lot that exists in the market takes further details from that lot and its
    // bid. These include MARKA, TAX and PASSABLE in the listing, and the finance source, delivery
    // condition, extra information and area in the content.
    void dealShowsLotDetails()
    {
        int id = 0;
        m_host->run([&](ExchangeServer &s) {
            Market &m = s.market();
            const Lot lot = lotWithBid(m);
            m.lots.items.insert(lot.id, lot);
            DealCandidate c =
                candidate(lot.id, 21, Byn, 20, {good(QStringLiteral("Пиловочник"), {}, {}, 100, 50, 55)});
            id = createDeal(m, c);
        });
        QVERIFY(id > 0);
        const QString request =
            req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_DEAL", QString::number(id)}});
        const Reply list = deals(Broker);
        QCOMPARE(list.rows().row(0).text(QLatin1String("MARKA")), QStringLiteral("7С2Б1Е"));
        QCOMPARE(list.rows().row(0).text(QLatin1String("TAX")), QStringLiteral("2"));
        QCOMPARE(list.rows().row(0).text(QLatin1String("PASSABLE")), QStringLiteral("круглогодично"));
        const Reply content = call(Broker, QStringLiteral("GetRootGoodByDeal"), request);
        // The bid's financeId 2 is looked up in the finance sources buildWorld set, giving "Кредит
        // банка".
        QCOMPARE(content.flat().text(QLatin1String("NAME_FINANCE")), QStringLiteral("Кредит банка"));
        QCOMPARE(content.flat().text(QLatin1String("DELIVERY_CONDITION")), QStringLiteral("Самовывоз"));
        QCOMPARE(content.flat().text(QLatin1String("ADD_INFORMATION")),
                 QStringLiteral("Вывозка после 1 мая"));
        QCOMPARE(content.flat().fraction(QLatin1String("SIZE_GOOD")), 2.4);
        // Both sides' clients and branches, by type.
        const Reply firms = call(Broker, QStringLiteral("GetFirmsParamsByDeal"), request);
        QMap<int, QString> byType;
        // The first two rows are the seller and buyer firms; from row 2 on, rows are keyed by type
        // so the check does not depend on their order. Types 3 and 5 come from the buyer's client
        // and branch, types 4 and 6 from the lot's client 110 and branch 610.
        for (int i = 2; i < firms.rows().rowCount(); ++i) {
            const auto row = firms.rows().row(i);
            byType.insert(int(row.integer(QLatin1String("ID_FIRM_TYPE"), -1)),
                          row.text(QLatin1String("PARTICIPANT")));
        }
        QCOMPARE(byType.value(3), QStringLiteral("ОАО «Мебельная фабрика»"));
        QCOMPARE(byType.value(4), QStringLiteral("ГОЛХУ «Зембинское лесничество»"));
        QCOMPARE(byType.value(5), QStringLiteral("Филиал «Вилейский»"));
        QCOMPARE(byType.value(6), QStringLiteral("Участок №3"));
    }

    // Follows the lot through a stop request, a scheduled run and fixing. Only FixedDeals makes
    // the deal, and afterwards the stop no longer needs to ask.
    void fixingClosesLotsWithBids()
    {
        m_host->run([&](ExchangeServer &s) {
            const Lot lot = lotWithBid(s.market());
            s.market().lots.items.insert(lot.id, lot);
        });
        const QString stop =
            req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_PERIOD", "2"}, {"STATE", "1"}});
        // The lot still trades with a bid: the stop asks first, and asking changes nothing.
        Reply r = call(Broker, QStringLiteral("NoDemandForDeal"), stop);
        QVERIFY(!r.ok);
        QVERIFY(!r.errMsg.isEmpty());
        QCOMPARE(call(Broker, QStringLiteral("NoDemandForDeal"), stop).ok, false);
        QCOMPARE(deals(Broker).errCode, 6);
        // Its clock has not run out: the scheduled creation leaves it alone.
        QVERIFY(call(Broker, QStringLiteral("Create_Deals_For_Sched"),
                     req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}}))
                    .ok);
        QCOMPARE(deals(Broker).errCode, 6);
        r = call(Broker, QStringLiteral("FixedDeals"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_TYPE_PERIOD", "2"}}));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        // The result message reports the number of deals fixed; 1 here, for the one lot with a
        // bid.
        QCOMPARE(r.errMsg, QStringLiteral("Зафиксировано сделок: 1"));
        const Reply list = deals(Buyer);
        QCOMPARE(list.all, 1);
        QCOMPARE(list.rows().row(0).integer(QLatin1String("NUM_LOT"), -1), 14);
        // 100 × 55 = 5500 plus 20 % VAT 1100 gives 6600, at the bid price and not the start price
        // 50.
        QCOMPARE(list.rows().row(0).fraction(QLatin1String("SUM_DEAL")), 6600.0); // 100 x 55 + 20 %
        // Every lot with a bid now has its deal, so the same stop request goes through.
        QVERIFY(call(Broker, QStringLiteral("NoDemandForDeal"), stop).ok);
        // Fixing again makes no second deal.
        r = call(Broker, QStringLiteral("FixedDeals"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_TYPE_PERIOD", "2"}}));
        QCOMPARE(r.errMsg, QStringLiteral("Зафиксировано сделок: 0"));
    }

    // Checks the rights and period rules of the deal-making calls in a market without any lot with
    // a bid. With no lots at all, the stop needs no question and fixing reports 0 deals.
    void dealMakingRequests()
    {
        const QString session = req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}});
        // Traders may not make deals.
        QVERIFY(!call(Buyer, QStringLiteral("Create_Deals_For_Sched"), session).ok);
        QVERIFY(!call(Seller, QStringLiteral("FixedDeals"),
                      req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_TYPE_PERIOD", "2"}}))
                     .ok);
        // No lot with a buy demand in this market: nothing to fix, the stop needs no question.
        Reply r = call(Broker, QStringLiteral("Create_Deals_For_Sched"), session);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        r = call(Broker, QStringLiteral("FixedDeals"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_TYPE_PERIOD", "2"}}));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QCOMPARE(r.errMsg, QStringLiteral("Зафиксировано сделок: 0"));
        r = call(Broker, QStringLiteral("NoDemandForDeal"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_PERIOD", "2"}, {"STATE", "1"}}));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        // Nor in period 1.
        r = call(Broker, QStringLiteral("FixedDeals"),
                 req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_TYPE_PERIOD", "1"}}));
        QVERIFY(!r.ok);

        // Scheduled deals only while period 2 or 4 runs.
        m_host->run([](ExchangeServer &s) { s.market().sessions.items[SessionId].periods[1].state = 2; });
        QVERIFY(!call(Broker, QStringLiteral("Create_Deals_For_Sched"), session).ok);
        // Period 2 is ended (state 4) and period 3 becomes current and running; scheduled deals
        // are refused there as well.
        m_host->run([](ExchangeServer &s) {
            auto &ses = s.market().sessions.items[SessionId];
            ses.periods[1].state = 4;
            ses.currentPeriod = 2;
            ses.periods[2].state = 3;
            ses.periods[2].countedAtMs = s.market().clock.nowMs();
        });
        QVERIFY(!call(Broker, QStringLiteral("Create_Deals_For_Sched"), session).ok);
    }

    // Adds 42 buyers, alternately of firms 2 and 3, to SessionId, giving 45 bound traders with 20,
    // 21 and 22. Their names carry a two-digit index, so each name is distinct.
    void tradersList()
    {
        m_host->run([](ExchangeServer &s) {
            Market &m = s.market();
            for (int i = 0; i < 42; ++i) {
                const int id = 1000 + i;
                m.accounts.traders.insert(id,
                                          Trader{id,
                                                 QStringLiteral("buyer%1").arg(id),
                                                 {},
                                                 5,
                                                 2 + i % 2,
                                                 QStringLiteral("Трейдер %1").arg(i, 2, 10, QLatin1Char('0')),
                                                 true});
                m.sessions.items[SessionId].traders << id;
            }
            // Staff trader 10 is bound to the session as well but must not appear, so the count
            // stays 45.
            m.sessions.items[SessionId].traders << 10; // staff bound to the session are no traders
        });
        const auto page = [&](int first) {
            return call(Broker, QStringLiteral("GetInfoTraders"),
                        req({{"ID_SECTION", "2"},
                             {"ID_SESSION", "57"},
                             {"CUR_TRADER", QString::number(first)},
                             {"COUNT_TRADERS", "30"}}));
        };
        const Reply one = page(1);
        QVERIFY2(one.ok, qPrintable(one.errMsg));
        // Pages of 30 from rows 1 and 31 give 30 and 15 rows, and the 45 distinct CURRENT_NAME
        // values (the logins) cover every trader once.
        QCOMPARE(one.all, 45);
        QCOMPARE(one.found, 30);
        const Reply two = page(31);
        QCOMPARE(two.found, 15);
        QSet<QString> names;
        for (const Reply *r : {&one, &two}) {
            for (int i = 0; i < r->found; ++i) {
                const auto row = r->rows().row(i);
                QVERIFY(!row.text(QLatin1String("NAME_SH")).isEmpty());
                QVERIFY(!row.text(QLatin1String("FIO")).isEmpty());
                names << row.text(QLatin1String("CURRENT_NAME"));
            }
        }
        QCOMPARE(names.size(), 45);
        QVERIFY(names.contains(QStringLiteral("user20")));
        QVERIFY(!names.contains(QStringLiteral("user10")));
        // A buyer may not list the traders.
        QVERIFY(!call(Buyer, QStringLiteral("GetInfoTraders"),
                      req({{"ID_SECTION", "2"},
                           {"ID_SESSION", "57"},
                           {"CUR_TRADER", "1"},
                           {"COUNT_TRADERS", "30"}}))
                     .ok);
        // With no trader bound to session 58, the viewer's listing ends in errCode 6, the no-data
        // outcome, rather than an error.
        m_host->run([](ExchangeServer &s) { s.market().sessions.items[OtherSessionId].traders.clear(); });
        QCOMPARE(call(Viewer, QStringLiteral("GetInfoTraders"),
                      req({{"ID_SECTION", "2"},
                           {"ID_SESSION", "58"},
                           {"CUR_TRADER", "1"},
                           {"COUNT_TRADERS", "30"}}))
                     .errCode,
                 6);
    }

    // Sends four messages and checks what each participant receives. The order is buyer → broker,
    // broker → 21, broker → all, staff → 22. The buyer then sees three messages, the other buyer
    // the last two (the broadcast and staff's message), the viewer only the broadcast, and the
    // broker all four.
    void messagesRoundTrip()
    {
        const auto send = [&](Who who, int to, const QString &text) {
            return call(who, QStringLiteral("SendMessage"),
                        req({{"ID_SECTION", "2"},
                             {"ID_SESSION", "57"},
                             {"ID_TO", QString::number(to)},
                             {"MSG_TEXT", text}}));
        };
        // ID_MSG is exclusive: only messages with a greater id are returned, and 0 returns the
        // whole session history a participant may see.
        const auto receive = [&](Who who, qint64 after) {
            return call(who, QStringLiteral("ReceiveMessage"),
                        req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}, {"ID_MSG", QString::number(after)}}));
        };
        QVERIFY(send(Buyer, BrokerParty, QStringLiteral("Прошу продлить время подачи заявок")).ok);
        // A trader may write only to the broker party. A text of spaces only is refused, a viewer
        // may not send, and the broker may not write to unknown trader 999.
        QVERIFY(!send(Buyer, 22, QStringLiteral("Напрямую другому трейдеру")).ok);
        QVERIFY(!send(Buyer, BrokerParty, QStringLiteral("   ")).ok);
        QVERIFY(!send(Viewer, BrokerParty, QStringLiteral("Наблюдатель")).ok);
        QVERIFY(!send(Broker, 999, QStringLiteral("Неизвестному")).ok);

        Reply r = receive(Broker, 0);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QCOMPARE(r.rows().rowCount(), 1);
        const auto first = r.rows().row(0);
        QCOMPARE(first.integer(QLatin1String("ID_FROM"), 0), 21);
        QCOMPARE(first.integer(QLatin1String("ID_TO"), 0), BrokerParty);
        QCOMPARE(first.text(QLatin1String("MSG_TEXT")), QStringLiteral("Прошу продлить время подачи заявок"));
        // MSG_TIME is always eight characters long.
        QCOMPARE(first.text(QLatin1String("MSG_TIME")).size(), 8);
        const qint64 firstId = first.integer(QLatin1String("ID_MSG"), -1);
        QVERIFY(firstId > 0);

        QVERIFY(send(Broker, 21, QStringLiteral("Время продлено на 5 минут")).ok);
        QVERIFY(send(Broker, AllTradersParty, QStringLiteral("Период 2 начнётся в 11:00")).ok);
        QVERIFY(send(Staff, 22, QStringLiteral("Проверьте условия оплаты")).ok);

        // The buyer, after the own message: the reply and the broadcast, oldest first.
        r = receive(Buyer, firstId);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        auto rows = r.rows();
        QCOMPARE(rows.rowCount(), 2);
        QCOMPARE(rows.row(0).integer(QLatin1String("ID_FROM"), 0), BrokerParty);
        QCOMPARE(rows.row(0).integer(QLatin1String("ID_TO"), 0), 21);
        QCOMPARE(rows.row(1).integer(QLatin1String("ID_TO"), 0), AllTradersParty);
        QVERIFY(rows.row(0).integer(QLatin1String("ID_MSG"), -1) > firstId);
        QVERIFY(rows.row(1).integer(QLatin1String("ID_MSG"), -1) >
                rows.row(0).integer(QLatin1String("ID_MSG"), -1));
        // From the start the buyer also gets the own message, but never the other buyer's.
        QCOMPARE(receive(Buyer, 0).rows().rowCount(), 3);
        QCOMPARE(receive(OtherBuyer, 0).rows().rowCount(), 2);
        QCOMPARE(receive(Viewer, 0).rows().rowCount(), 1);
        QCOMPARE(receive(Broker, 0).rows().rowCount(), 4);
        // Nothing newer than the last id: no data.
        const qint64 last = rows.row(1).integer(QLatin1String("ID_MSG"), -1);
        // Nothing newer than the last message the buyer can see gives errCode 6. The message staff
        // sent to 22 has a smaller id than the broadcast, so it does not count here.
        r = receive(Buyer, last);
        QVERIFY(!r.ok);
        QCOMPARE(r.errCode, 6);
        // Messages stay in their session.
        QCOMPARE(call(Broker, QStringLiteral("ReceiveMessage"),
                      req({{"ID_SECTION", "2"}, {"ID_SESSION", "58"}, {"ID_MSG", "0"}}))
                     .errCode,
                 6);
        int newForBuyer = -1;
        m_host->run([&](ExchangeServer &s) {
            Market &m = s.market();
            // countNewMessages is checked server-side against the HTTP result: after firstId,
            // trader 21 has two new messages.
            newForBuyer = countNewMessages(m, m.accounts.traders[21], SessionId, quint64(firstId));
        });
        QCOMPARE(newForBuyer, 2);

        // A long text is cut to 400 characters.
        QVERIFY(send(Buyer, BrokerParty, QString(450, QLatin1Char('x'))).ok);
        r = receive(Broker, last);
        QCOMPARE(r.rows().row(r.rows().rowCount() - 1).text(QLatin1String("MSG_TEXT")).size(), 400);
    }

    // Only trader 20 is bound to the session. The buyer still sees its own row next to 20's, so
    // its own messages can be shown by name.
    void allTradersNameEveryParty()
    {
        // The buyer is not bound to the session yet still sees the own row, so the own messages show.
        m_host->run([](ExchangeServer &s) { s.market().sessions.items[SessionId].traders = {20}; });
        const QString request = req({{"ID_SECTION", "2"}, {"ID_SESSION", "57"}});
        Reply r = call(Buyer, QStringLiteral("GetAllTraders"), request);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QSet<int> ids;
        for (int i = 0; i < r.rows().rowCount(); ++i)
            ids << int(r.rows().row(i).integer(QLatin1String("ID_TRADER"), -1));
        QCOMPARE(ids, (QSet<int>{20, 21}));
        // The broker sees the writers of the session's messages too.
        QVERIFY(call(OtherBuyer, QStringLiteral("SendMessage"),
                     req({{"ID_SECTION", "2"},
                          {"ID_SESSION", "57"},
                          {"ID_TO", "-2"},
                          {"MSG_TEXT", "Добрый день"}}))
                    .ok);
        r = call(Broker, QStringLiteral("GetAllTraders"), request);
        ids.clear();
        for (int i = 0; i < r.rows().rowCount(); ++i) {
            const auto row = r.rows().row(i);
            ids << int(row.integer(QLatin1String("ID_TRADER"), -1));
            if (row.integer(QLatin1String("ID_TRADER"), -1) == 22) {
                QCOMPARE(row.text(QLatin1String("FIO_TRADER")), QStringLiteral("Торгова Мария Андреевна"));
                QCOMPARE(row.text(QLatin1String("NAME_FIRM")), QStringLiteral("ЧУП «Лесторг»"));
            }
        }
        QCOMPARE(ids, (QSet<int>{20, 22}));
    }

    // GetMessageTempl returns the seeded templates as '#'-separated lines, in seed order and with
    // nothing added. An ID_SOFT that is not a number is refused.
    void templates()
    {
        const Reply r = call(Broker, QStringLiteral("GetMessageTempl"), QStringLiteral("ID_SOFT=5#"));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        const QStringList lines = r.response.split(QLatin1Char('#'), Qt::SkipEmptyParts);
        const QJsonArray seeded =
            seedFile(QStringLiteral("communications.json")).value(QLatin1String("templates")).toArray();
        QCOMPARE(lines.size(), seeded.size());
        QVERIFY(lines.size() >= 3);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], seeded[i].toString());
        QVERIFY(!call(Broker, QStringLiteral("GetMessageTempl"), QStringLiteral("ID_SOFT=x#")).ok);
    }

    // The seed has three deposit rows: clients 100 and 101 of firm 2, and firm 3 on its own
    // account. For each row FREE_DEPOSIT equals FULL_DEPOSIT minus LOCK_DEPOSIT, the currency is
    // BYN and no row is excluded from control at first.
    void depositsFromSeed()
    {
        // Two clients of firm 2, and firm 3 buying on its own account.
        const auto list = [&](Who who, const QString &firm = {}, const QString &client = {}) {
            return call(who, QStringLiteral("GetFirmDepositInfo"),
                        req({{"ID_SESSION", "57"},
                             {"FIRM_NAME_SH", firm},
                             {"CLIENT_NAME_SH", client},
                             {"CUR_RECORD", "1"},
                             {"COUNT_RECORDS", "30"}}));
        };
        Reply r = list(Broker);
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QCOMPARE(r.all, 3);
        const auto rows = r.rows();
        for (int i = 0; i < 3; ++i) {
            const auto row = rows.row(i);
            QCOMPARE(row.fraction(QLatin1String("FREE_DEPOSIT")),
                     row.fraction(QLatin1String("FULL_DEPOSIT")) -
                         row.fraction(QLatin1String("LOCK_DEPOSIT")));
            QVERIFY(row.fraction(QLatin1String("FULL_DEPOSIT")) > 0);
            QCOMPARE(row.text(QLatin1String("NAME_CODE_VAL")), QStringLiteral("BYN"));
            QCOMPARE(row.integer(QLatin1String("IS_EXCLUDED_FROM_DEPOSIT_CTRL"), -1), 0);
        }
        // The firm filter matches a part of the short name regardless of case: "лесторг" finds
        // "ЧУП «Лесторг»". With a client filter too, both must match.
        QCOMPARE(list(Broker, QStringLiteral("лесторг")).all, 1);
        QCOMPARE(list(Broker, QStringLiteral("Древпром"), QStringLiteral("Стройдом")).all, 1);
        QCOMPARE(list(Broker, QStringLiteral("Нет такой")).errCode, 6);
        // A buyer sees the own firm only.
        r = list(Buyer);
        QCOMPARE(r.all, 2);
        for (int i = 0; i < r.found; ++i)
            QCOMPARE(r.rows().row(i).integer(QLatin1String("ID_FIRM"), -1), 2);
        QCOMPARE(list(Seller).errCode, 6);
    }

    // Adds 73 clients of firm 3 and reloads the communication seed with a single deposit of firm
    // 2's client 100. The 73 new clients have no deposit entry, yet the listing holds 75 rows, so
    // clients without one are listed as well.
    void depositPaging()
    {
        m_host->run([](ExchangeServer &s) {
            Market &m = s.market();
            for (int i = 0; i < 73; ++i) {
                const int id = 2000 + i;
                m.accounts.clients.insert(
                    id,
                    Client{
                        id, 3, QStringLiteral("Клиент %1").arg(i, 2, 10, QLatin1Char('0')), {}, QString()});
            }
            // The communication store is emptied before reloading, so the replaced deposits list
            // is the only deposit data.
            m.communications = Communications{};
            QJsonObject seed = seedFile(QStringLiteral("communications.json"));
            seed.insert(
                QLatin1String("deposits"),
                QJsonArray{QJsonObject{{"firm", 2}, {"client", 100}, {"full", 150000.5}, {"locked", 50000}}});
            loadCommunicationSeed(seed, m);
        });
        QStringList clients;
        // Three pages of 30 from rows 1, 31 and 61 give 30, 30 and 15 rows. Client 100 shows
        // 150000.5 in full and 150000.5 − 50000 = 100000.5 free.
        for (int first : {1, 31, 61}) {
            // The viewer, who has no firm, may list the deposits of every firm.
            const Reply r = call(Viewer, QStringLiteral("GetFirmDepositInfo"),
                                 req({{"ID_SESSION", "57"},
                                      {"FIRM_NAME_SH", ""},
                                      {"CLIENT_NAME_SH", ""},
                                      {"CUR_RECORD", QString::number(first)},
                                      {"COUNT_RECORDS", "30"}}));
            QVERIFY2(r.ok, qPrintable(r.errMsg));
            QCOMPARE(r.all, 75);
            QCOMPARE(r.found, first == 61 ? 15 : 30);
            for (int i = 0; i < r.found; ++i) {
                const auto row = r.rows().row(i);
                clients << row.text(QLatin1String("CLIENT_NAME_SH"));
                if (row.integer(QLatin1String("ID_CLIENT"), -1) == 100) {
                    QCOMPARE(row.fraction(QLatin1String("FULL_DEPOSIT")), 150000.5);
                    QCOMPARE(row.fraction(QLatin1String("FREE_DEPOSIT")), 100000.5);
                }
            }
        }
        QCOMPARE(clients.size(), 75);
        QCOMPARE(QSet<QString>(clients.begin(), clients.end()).size(), 75);
    }

    void depositControlFlags()
    {
        const auto control = [&](Who who, const QString &sign) {
            return call(who, QStringLiteral("SetNeedControlDeposit"),
                        req({{"ID_SESSION", "57"}, {"NCD_SIGN", sign}}));
        };
        const auto exclude = [&](Who who, const QString &firm, const QString &client, const QString &sign) {
            return call(who, QStringLiteral("SetExcludedFDC"),
                        req({{"ID_SESSION", "57"},
                             {"ID_FIRM", firm},
                             {"ID_CLIENT", client},
                             {"EXCLUDED_FDC_SIGN", sign}}));
        };
        // Returns the exclusion flag of a client on the first page of 30 deposit rows, or −1 when
        // that client is not on it.
        const auto excludedFlag = [&](int clientId) {
            const Reply r = call(Broker, QStringLiteral("GetFirmDepositInfo"),
                                 req({{"ID_SESSION", "57"},
                                      {"FIRM_NAME_SH", ""},
                                      {"CLIENT_NAME_SH", ""},
                                      {"CUR_RECORD", "1"},
                                      {"COUNT_RECORDS", "30"}}));
            for (int i = 0; i < r.found; ++i) {
                if (r.rows().row(i).integer(QLatin1String("ID_CLIENT"), -1) == clientId)
                    return r.rows().row(i).integer(QLatin1String("IS_EXCLUDED_FROM_DEPOSIT_CTRL"), -1);
            }
            return qint64(-1);
        };
        const auto flag = [&](int session) {
            bool on = false;
            m_host->run(
                [&](ExchangeServer &s) { on = s.market().communications.needControlDeposit(session); });
            return on;
        };

        // A buyer may not switch deposit control. The broker switches it on for SessionId only,
        // and sign 2 is refused without touching the flag. Staff may switch it off again.
        QVERIFY(!control(Buyer, QStringLiteral("1")).ok);
        QVERIFY(!flag(SessionId));
        Reply r = control(Broker, QStringLiteral("1"));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QVERIFY(flag(SessionId));
        QVERIFY(!flag(OtherSessionId));
        QVERIFY(!control(Broker, QStringLiteral("2")).ok);
        QVERIFY(flag(SessionId));
        QVERIFY(control(Staff, QStringLiteral("0")).ok);
        QVERIFY(!flag(SessionId));

        // The exclusion flag is set per firm, client and session; a buyer is refused, and the
        // broker's change shows only on client 100.
        QVERIFY(!exclude(Buyer, QStringLiteral("2"), QStringLiteral("100"), QStringLiteral("1")).ok);
        QCOMPARE(excludedFlag(100), 0);
        r = exclude(Broker, QStringLiteral("2"), QStringLiteral("100"), QStringLiteral("1"));
        QVERIFY2(r.ok, qPrintable(r.errMsg));
        QCOMPARE(excludedFlag(100), 1);
        QCOMPARE(excludedFlag(101), 0);
        // The exclusion belongs to its session.
        const Reply other = call(Broker, QStringLiteral("GetFirmDepositInfo"),
                                 req({{"ID_SESSION", "58"},
                                      {"FIRM_NAME_SH", ""},
                                      {"CLIENT_NAME_SH", "Мебельная"},
                                      {"CUR_RECORD", "1"},
                                      {"COUNT_RECORDS", "30"}}));
        QCOMPARE(other.rows().row(0).integer(QLatin1String("IS_EXCLUDED_FROM_DEPOSIT_CTRL"), -1), 0);
        QVERIFY(exclude(Broker, QStringLiteral("2"), QStringLiteral("100"), QStringLiteral("0")).ok);
        QCOMPARE(excludedFlag(100), 0);
        // A pair without a deposit is refused.
        QVERIFY(!exclude(Broker, QStringLiteral("3"), QStringLiteral("100"), QStringLiteral("1")).ok);
    }

    // Each row sends one defect to one call. The deal-list rows start from a complete GetDeals
    // field list and change one field; the index passed to with picks the field in that list's
    // order, so index 2 is ID_SESSION and index 7 is COUNT_DEALS.
    void malformedRequests_data()
    {
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("request");
        const auto add = [](const char *name, Who who, const char *op,
                            const QList<QPair<QString, QString>> &f) {
            QTest::newRow(name) << int(who) << QString::fromLatin1(op) << req(f);
        };
        const QList<QPair<QString, QString>> deals = {
            {"ID_SECTION", "2"},    {"SELF_DEAL", "0"}, {"ID_SESSION", "57"},    {"ORDER", "NUM_LOT"},
            {"CODE_ED_IZM", "113"}, {"CUR_DEAL", "1"},  {"CODE_VAL_OUT", "933"}, {"COUNT_DEALS", "30"}};
        const auto with = [&](int index, const QString &value) {
            auto f = deals;
            f[index].second = value;
            return f;
        };
        // Dropping index 2 leaves every field but ID_SESSION.
        add("deals: no session", Broker, "GetDeals", deals.mid(0, 2) + deals.mid(3));
        add("deals: session not a number", Broker, "GetDeals", with(2, "abc"));
        add("deals: unknown session", Broker, "GetDeals", with(2, "999"));
        add("deals: unknown filter", Broker, "GetDeals", with(1, "7"));
        // An ORDER outside the known sort names is refused as a whole rather than matched in part.
        add("deals: unknown order", Broker, "GetDeals", with(3, "PRICE; DROP"));
        add("deals: unknown unit", Broker, "GetDeals", with(4, "1"));
        add("deals: first row 0", Broker, "GetDeals", with(5, "0"));
        add("deals: unknown currency", Broker, "GetDeals", with(6, "1"));
        add("deals: page size 0", Broker, "GetDeals", with(7, "0"));
        add("units: no filter", Broker, "GetDealsEdIzm", {{"ID_SESSION", "57"}});
        add("content: deal not a number", Broker, "GetRootGoodByDeal",
            {{"ID_SESSION", "57"}, {"ID_DEAL", "x"}});
        add("content: unknown deal", Broker, "GetDealParamsByID", {{"ID_SESSION", "57"}, {"ID_DEAL", "999"}});
        add("delete: unknown deal", Broker, "DelDeal",
            {{"ID_SESSION", "57"}, {"ID_DEAL", "999"}, {"START_CUR_SIGN", "1"}});
        // ID_DEAL 1 exists here because malformedRequests always makes deal 1 first, so only the
        // missing sign can cause the refusal.
        add("delete: no sign", Broker, "DelDeal", {{"ID_SESSION", "57"}, {"ID_DEAL", "1"}});
        add("fix: no period", Broker, "FixedDeals", {{"ID_SESSION", "57"}});
        add("fix: period 9", Broker, "FixedDeals", {{"ID_SESSION", "57"}, {"ID_TYPE_PERIOD", "9"}});
        add("traders: no page", Broker, "GetInfoTraders", {{"ID_SESSION", "57"}, {"CUR_TRADER", "1"}});
        add("send: no recipient", Buyer, "SendMessage", {{"ID_SESSION", "57"}, {"MSG_TEXT", "Текст"}});
        add("send: unknown session", Buyer, "SendMessage",
            {{"ID_SESSION", "5"}, {"ID_TO", "-2"}, {"MSG_TEXT", "Текст"}});
        add("receive: negative id", Buyer, "ReceiveMessage", {{"ID_SESSION", "57"}, {"ID_MSG", "-5"}});
        add("deposits: first record 0", Broker, "GetFirmDepositInfo",
            {{"ID_SESSION", "57"}, {"CUR_RECORD", "0"}, {"COUNT_RECORDS", "30"}});
        add("deposits: page too large", Broker, "GetFirmDepositInfo",
            {{"ID_SESSION", "57"}, {"CUR_RECORD", "1"}, {"COUNT_RECORDS", "100000"}});
        add("control: sign 2", Broker, "SetNeedControlDeposit", {{"ID_SESSION", "57"}, {"NCD_SIGN", "2"}});
        add("exclude: no client", Broker, "SetExcludedFDC",
            {{"ID_SESSION", "57"}, {"ID_FIRM", "2"}, {"EXCLUDED_FDC_SIGN", "1"}});
    }

    // Deal 1 is made before every row so that a request can name an existing deal. Each malformed
    // request must fail with a message and an errCode other than 0, 6 (no data) and 101. It must
    // also leave both revisions and the single deal untouched.
    void malformedRequests()
    {
        QFETCH(int, who);
        QFETCH(QString, operation);
        QFETCH(QString, request);
        const int id = makeDeal(dealA());
        QCOMPARE(id, 1);
        const quint64 before = revisions();
        const Reply r = call(Who(who), operation, request);
        QVERIFY(!r.ok);
        QVERIFY(r.errCode != 0 && r.errCode != 6 && r.errCode != 101);
        QVERIFY(!r.errMsg.isEmpty());
        QCOMPARE(revisions(), before);
        QCOMPARE(deals(Broker).all, 1);
    }
};

// Runs the cases with a QCoreApplication, since the test needs an event loop but no GUI.
QTEST_GUILESS_MAIN(TestExchangeDeals)
#include "tst_exchange_deals.moc"
