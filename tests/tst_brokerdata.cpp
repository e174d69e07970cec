// The broker's desk without windows: the requests of the moderator's actions, the deals and
// traders lists, and the answers turned into what the tabs show.
#include "DealReaders.h"
#include "ModeratorRequests.h"
#include "RequestTexts.h"
#include "ResponseText.h"
#include "TraderReaders.h"
#include "UMisc.h"

#include <QtTest>

using testsupport::rq;

namespace {

// Resets the reference lists and loads two currencies: BYN (933) with precision 2 and RUB (643)
// with precision 0. These precisions decide the decimals in the formatted sums checked below.
void loadCurrencies()
{
    clearReferenceLists();
    CurrencyList = referencelists::currenciesOf(
        rq("CODE_VAL=933|VAL_NAME_ENG=BYN|PRECISION=2|IS_NATIONAL_CURRENCY=1|IS_PREFFERED=1#"
           "CODE_VAL=643|VAL_NAME_ENG=RUB|PRECISION=0|IS_NATIONAL_CURRENCY=0|IS_PREFFERED=0#"));
}

} // namespace

class TestBrokerData : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, so every test sees the same currency list.
    void initTestCase() { loadCurrencies(); }
    void moderatorRequests_data();
    void moderatorRequests();
    void lengthRule_data();
    void lengthRule();
    void dealsRequestOrder_data();
    void dealsRequestOrder();
    void dealsPage();
    void dealsPageWithoutRows();
    void dealContent_data();
    void dealContent();
    void dealSumOfTheShownPrices_data();
    void dealSumOfTheShownPrices();
    void dealContentHidesPartiesFromTraders();
    void unitsAndCancellation();
    void tradersPage();
};

// Each row pairs a request built by moderator:: with its expected text. Section and session come
// first, then the action's own fields in a fixed key order.
void TestBrokerData::moderatorRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");
    QTest::newRow("activate") << moderator::sessionStageRequest(2, 13, 15)
                              << rq("ID_SECTION=2|ID_SESSION=13|ID_SESSION_STAGE=15#");
    QTest::newRow("pause") << moderator::periodStateRequest(2, 13, 2, 2)
                           << rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=2|STATE=2#");
    // QTime(0, 5) is written as 0:05:00, with no leading zero on the hour, while the length goes
    // through as given.
    QTest::newRow("set period")
        << moderator::setPeriodRequest(2, 13, 1, 1, QTime(0, 5), QStringLiteral("0:25:00"), 3)
        << rq("ID_SECTION=2|ID_SESSION=13|ID_PERIOD=1|ID_TYPE_MARKET=1|TRADE_TIME=0:05:00|"
              "TIME_LENGTH=0:25:00|STATE=3#");
    QTest::newRow("bid time") << moderator::tradeTimeRequest(2, 13, QTime(1, 2, 3))
                              << rq("ID_SECTION=2|ID_SESSION=13|TRADE_TIME=1:02:03#");
    QTest::newRow("price step 0.5") << moderator::priceStepRequest(2, 13, 0.5)
                                    << rq("ID_SECTION=2|ID_SESSION=13|PRICE_STEP=0.5#");
    QTest::newRow("fix deals") << moderator::fixDealsRequest(2, 13, 4)
                               << rq("ID_SECTION=2|ID_SESSION=13|ID_TYPE_PERIOD=4#");
    QTest::newRow("scheduled deals") << moderator::scheduledDealsRequest(2, 13)
                                     << rq("ID_SECTION=2|ID_SESSION=13#");
}

void TestBrokerData::moderatorRequests()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request, expected);
}

// With 30 minutes set and 600 s left, 1800 - 600 = 1200 s = 20:00 has run. A new length below
// 20:00 is refused (15, 19:59). Exactly 20:00 is allowed and ends the period now. A longer length
// is allowed even with 1 s left.
void TestBrokerData::lengthRule_data()
{
    QTest::addColumn<QTime>("oldLength");
    QTest::addColumn<QTime>("newLength");
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<bool>("refused");
    QTest::newRow("30 -> 15 with 10 left") << QTime(0, 30) << QTime(0, 15) << 600 << true;
    QTest::newRow("30 -> 25 with 10 left") << QTime(0, 30) << QTime(0, 25) << 600 << false;
    QTest::newRow("30 -> 20 with 10 left: ends now") << QTime(0, 30) << QTime(0, 20) << 600 << false;
    QTest::newRow("30 -> 19:59 with 10 left") << QTime(0, 30) << QTime(0, 19, 59) << 600 << true;
    QTest::newRow("longer is always allowed") << QTime(0, 30) << QTime(1, 0) << 1 << false;
}

void TestBrokerData::lengthRule()
{
    QFETCH(QTime, oldLength);
    QFETCH(QTime, newLength);
    QFETCH(int, secondsLeft);
    QFETCH(bool, refused);
    QCOMPARE(moderator::lengthRefused(oldLength, newLength, secondsLeft), refused);
}

void TestBrokerData::dealsRequestOrder_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("order");
    const char *orders[] = {"NUM_LOT", "REG_NUM",  "NAME_GOOD", "WOOD",       "DIAMETER", "SIZE",
                            "SORT",    "LOCATION", "LOT_VALUE", "PRICE_DEAL", "NUM_DEAL"};
    // Codes 1 to 11 map in order to the column names and each row is named after its column. Code
    // 0 and code 12 fall back to NUM_LOT.
    for (int code = 1; code <= 11; ++code)
        QTest::newRow(orders[code - 1]) << code << QString::fromLatin1(orders[code - 1]);
    QTest::newRow("no selection") << 0 << QStringLiteral("NUM_LOT");
    QTest::newRow("unknown code") << 12 << QStringLiteral("NUM_LOT");
}

void TestBrokerData::dealsRequestOrder()
{
    QFETCH(int, code);
    QFETCH(QString, order);
    // filterCode goes out as SELF_DEAL, firstRow as CUR_DEAL, currencyCode as CODE_VAL_OUT and
    // pageSize as COUNT_DEALS, with the keys in the order shown.
    readers::DealsQuery q;
    q.sectionId = 2;
    q.sessionId = 13;
    q.filterCode = 3;
    q.orderCode = code;
    q.unitCode = 114;
    q.firstRow = 31;
    q.currencyCode = 643;
    q.pageSize = 30;
    QCOMPARE(readers::dealsRequest(q),
             rq(QStringLiteral("ID_SECTION=2|SELF_DEAL=3|ID_SESSION=13|ORDER=%1|CODE_ED_IZM=114|CUR_DEAL=31|"
                               "CODE_VAL_OUT=643|COUNT_DEALS=30#")
                    .arg(order)));
}

void TestBrokerData::dealsPage()
{
    // Two deal records, the second lacking most fields, followed by a totals record with SUM_DEALS
    // and VOL_DEALS.
    const QString response =
        rq("ID_DEAL=7|SELF_DEAL=1|NUM_LOT=3|REG_NUMBER=02/13122026-001|NAME_GOOD=Деловая|MARKA=6С4Б|TAX=2|"
           "LOCATION=Борисов|LOT_VALUE=120.5|PASSABLE=круглый год|SUM_DEAL=1234567.891|VALUTA=BYN#"
           "ID_DEAL=9|NUM_LOT=12|REG_NUMBER=02/13122026-002|SUM_DEAL=45000|VALUTA=RUB#"
           "SUM_DEALS=1279567.891|VOL_DEALS=1234.56789#");
    // 75 comes back as allCount, independent of how many deal records the text holds.
    const readers::DealsPage page = readers::dealsPageOf(response, 75, 2, QStringLiteral("BYN"));
    QCOMPARE(page.allCount, 75);
    QCOMPARE(page.rows.size(), 2);
    QCOMPARE(page.rows[0].dealId, 7);
    QCOMPARE(page.rows[0].selfDeal, 1);
    // ID_DEAL, SELF_DEAL and VALUTA are not cells. The sum 1234567.891 in BYN, precision 2,
    // becomes "1 234 567.89" with space-separated thousands.
    QCOMPARE(page.rows[0].cells, QStringList({"3", "02/13122026-001", "Деловая", "6С4Б", "2", "Борисов",
                                              "120.5", "круглый год", "1 234 567.89"}));
    // A missing SELF_DEAL is not the user's deal; each row's sum is in its own currency.
    QCOMPARE(page.rows[1].selfDeal, 0);
    // RUB has precision 0, so 45000 is shown as "45 000".
    QCOMPARE(page.rows[1].cells.last(), QStringLiteral("45 000"));
    // The totals row is not a deal; its sum is in the chosen currency, the volume to four decimals.
    QCOMPARE(page.sumText, QStringLiteral("1 279 567.89"));
    // 1234.56789 rounds to four decimals: "1 234.5679".
    QCOMPARE(page.volumeText, QStringLiteral("1 234.5679"));
    // The same totals in RUB: 1279567.891 rounds to the whole number 1 279 568.
    QCOMPARE(readers::dealsPageOf(response, 75, 2, QStringLiteral("RUB")).sumText,
             QStringLiteral("1 279 568"));
}

void TestBrokerData::dealsPageWithoutRows()
{
    // An empty answer with zero counts gives no rows and totals of plain "0".
    const readers::DealsPage empty = readers::dealsPageOf(QString(), 0, 0, QStringLiteral("BYN"));
    QVERIFY(empty.rows.isEmpty());
    QCOMPARE(empty.sumText, QStringLiteral("0"));
    QCOMPARE(empty.volumeText, QStringLiteral("0"));
}

// Goods are 20 × 60 = 1200 and 10 × 60 = 600, so the sum is 1800.00. At 20 %, the first good's VAT
// is 240.00, the act sum is 360.00 and the cost is 1800 + 360 = 2160.00. Without VAT, both are "-"
// and the cost equals the sum.
void TestBrokerData::dealContent_data()
{
    QTest::addColumn<QString>("act");
    QTest::addColumn<QString>("vat");
    QTest::addColumn<QString>("sumAct");
    QTest::addColumn<QString>("cost");
    QTest::newRow("20 %") << "20"
                          << "240.00"
                          << "360.00"
                          << "2 160.00";
    QTest::newRow("no VAT") << "Без НДС"
                            << "-"
                            << "-"
                            << "1 800.00";
}

void TestBrokerData::dealContent()
{
    QFETCH(QString, act);
    QFETCH(QString, vat);
    QFETCH(QString, sumAct);
    QFETCH(QString, cost);
    const QString response =
        rq(QStringLiteral("REG_NUMBER=02/13122026-001|NUM_LOT=3|NAME_GOOD=Лес|LOT_VALUE=30|MARKA=10С|TAX=1|"
                          "SIZE_GOOD=2.5|ACT=%1|VALUTA=BYN|NAME_FINANCE=Собственные средства|LOCATION=кв. 12|"
                          "DELIVERY_CONDITION=Вывозка|DELIVERY_PERIOD=до 31.12|USL_OPL=предоплата|"
                          "ADD_INFORMATION=нет|NAME_SALER=Лесхоз|NAME_BUYER=Покупатель|"
                          "NAME_GOOD1=Деловая крупная|DIAMETER1=26 и выше|WOOD1=Сосна|LOT_VALUE1=20|"
                          "START_PRICE1=50|CUR_PRICE1=60|"
                          "NAME_GOOD2=Дрова|DIAMETER2=-|WOOD2=Береза|LOT_VALUE2=10|START_PRICE2=55.5|"
                          "CUR_PRICE2=60#")
               .arg(act));
    // true is the view that keeps the parties' names. With false they come back empty, as the test
    // further down shows.
    const readers::DealContent d = readers::dealContentOf(response, true);
    QCOMPARE(d.regNumber, QStringLiteral("02/13122026-001"));
    QCOMPARE(d.square, QStringLiteral("2.5"));
    QCOMPARE(d.payCondition, QStringLiteral("предоплата"));
    QCOMPARE(d.nameSaler, QStringLiteral("Лесхоз"));
    QCOMPARE(d.goods.size(), 2);
    // A diameter of one character is not added to the name.
    QCOMPARE(d.goods[0].name, QStringLiteral("Деловая крупная 26 и выше"));
    QCOMPARE(d.goods[1].name, QStringLiteral("Дрова"));
    // START_PRICE2=55.5 is shown with two decimals.
    QCOMPARE(d.goods[1].startPrice, QStringLiteral("55.50"));
    QCOMPARE(d.goods[0].vat, vat);
    QCOMPARE(d.sumDeal, QStringLiteral("1 800.00"));
    QCOMPARE(d.sumAct, sumAct);
    QCOMPARE(d.cost, cost);
}

void TestBrokerData::dealSumOfTheShownPrices_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sum");
    // 10.006 is shown as 10.01, and 10.01 × 100 = 1 001.00, where the unrounded price would give
    // 1000.60. 10.004 gives 10.00 and 1 000.00.
    QTest::newRow("rounded up") << "10.006"
                                << "10.01"
                                << "1 001.00";
    QTest::newRow("rounded down") << "10.004"
                                  << "10.00"
                                  << "1 000.00";
}

// "Сумма сделки" is the price the goods grid shows times the quantity, not the unrounded price's.
void TestBrokerData::dealSumOfTheShownPrices()
{
    QFETCH(QString, price);
    QFETCH(QString, shown);
    QFETCH(QString, sum);
    // A single good of quantity 100 whose current price varies by row.
    const readers::DealContent d = readers::dealContentOf(
        rq(QStringLiteral("VALUTA=BYN|ACT=20|NAME_GOOD1=Дрова|LOT_VALUE1=100|START_PRICE1=9|CUR_PRICE1=%1#")
               .arg(price)),
        false);
    QCOMPARE(d.goods.size(), 1);
    QCOMPARE(d.goods[0].curPrice, shown);
    QCOMPARE(d.sumDeal, sum);
}

void TestBrokerData::dealContentHidesPartiesFromTraders()
{
    // Without goods or VALUTA, the names are still cleared and the cost is "0.00".
    const readers::DealContent d =
        readers::dealContentOf(rq("NAME_SALER=Лесхоз|NAME_BUYER=Покупатель#"), false);
    QVERIFY(d.nameSaler.isEmpty() && d.nameBuyer.isEmpty());
    QVERIFY(d.goods.isEmpty());
    QCOMPARE(d.cost, QStringLiteral("0.00"));
}

void TestBrokerData::unitsAndCancellation()
{
    // The units request ends with the separator, not "#".
    QCOMPARE(readers::dealUnitsRequest(13, 0), rq("ID_SESSION=13|SELF_DEAL=0|"));
    // Each record gives one unit: the name from NAME_SH and the code from CODE.
    const QList<referencelists::DealUnit> units =
        readers::dealUnitsOf(rq("NAME_SH=м3|CODE=113#NAME_SH=тыс. м3|CODE=114#"));
    QCOMPARE(units.size(), 2);
    QCOMPARE(units[1].name, QStringLiteral("тыс. м3"));
    QCOMPARE(units[1].code, 114);
    // The last argument is sent as START_CUR_SIGN.
    QCOMPARE(readers::delDealRequest(2, 13, 7, 2),
             rq("ID_SECTION=2|ID_SESSION=13|ID_DEAL=7|START_CUR_SIGN=2#"));
    QCOMPARE(readers::dealContentRequest(2, 13, 7), rq("ID_SECTION=2|ID_SESSION=13|ID_DEAL=7#"));
}

void TestBrokerData::tradersPage()
{
    // The first row 31 goes out as CUR_TRADER and the page size 30 as COUNT_TRADERS.
    QCOMPARE(readers::tradersRequest(2, 12, 31, 30),
             rq("ID_SECTION=2|ID_SESSION=12|CUR_TRADER=31|COUNT_TRADERS=30#"));
    // The second record has only CURRENT_NAME, so its firm and FIO are empty, yet it still counts
    // as a row.
    const readers::TradersPage page = readers::tradersPageOf(
        rq("CURRENT_NAME=buyer1|NAME_SH=ООО «ЛесТоргИнвест»|FIO=Романенко Д. О.#CURRENT_NAME=broker#"), 45,
        2);
    QCOMPARE(page.allCount, 45);
    QCOMPARE(page.rows.size(), 2);
    QCOMPARE(page.rows[0].firm, QStringLiteral("ООО «ЛесТоргИнвест»"));
    QVERIFY(page.rows[1].fio.isEmpty());
    // A count no grid can hold is cut to the rows the grids keep.
    QCOMPARE(readers::tradersPageOf(QString(), 1, 1000000).rows.size(), readers::MaxPageRows);
}

QTEST_GUILESS_MAIN(TestBrokerData)
#include "tst_brokerdata.moc"
