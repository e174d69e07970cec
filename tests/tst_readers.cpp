// The server reads of the screens on canned texts, without a window: the request each builds and
// the struct it makes of the response, with the fallbacks the window relies on.
#include "DemandReaders.h"
#include "PaymentReaders.h"
#include "ProtocolCodes.h"
#include "RequestTexts.h"
#include "SessionReaders.h"
#include "TradingState.h"
#include "UMisc.h"

#include <QtTest>

using testsupport::rq;
using testsupport::rqRow;

namespace {

// Feeds the readers functions hand-built texts, made with rq and rqRow, and checks them in both
// directions: the request text each builds from a TradingState or query, and the snapshot, list or
// page it parses from a response. sessionState gives every request test the same section 2,
// session 12, market type 1 and page size 40. answered wraps a response in a TradingServer::Reply
// marked as called. The fallback cases pin down what a missing, empty or non-numeric field turns
// into, and where lists are cut short.
TradingState sessionState()
{
    TradingState state;
    state.SectionId = 2;
    state.SessionId = 12;
    state.TypeMarketId = 1;
    state.PageSize = 40;
    return state;
}

// Builds a reply as if the server had been reached: called is set, ok and ErrCode give the
// outcome, and AllCount and FindCount give the total and found counts. Tests that need an
// unreached reply clear called afterwards.
TradingServer::Reply answered(bool ok, const QString &response = {}, qint32 errCode = 0, qint32 all = 0,
                              qint32 found = 0)
{
    TradingServer::Reply reply;
    reply.called = true;
    reply.ok = ok;
    reply.ErrCode = errCode;
    reply.Response = response;
    reply.AllCount = all;
    reply.FindCount = found;
    return reply;
}

} // namespace

class TestReaders : public QObject
{
    Q_OBJECT

private slots:
    void sessionRequests();
    void periodState();
    void periodStateFallbacks();
    void periods();
    void salerBuyerState_data();
    void salerBuyerState();
    void sessionStageFallsBackToNotActivated();
    void standingTimberSessionsOnly();

    void saleListRequest();
    void saleListOutcomes_data();
    void saleListOutcomes();
    void saleListRows();
    void saleListIsCutToTheRowStore();
    void demandDetail();
    void demandDetailWithoutGoods();

    void paymentConditionsKeepWhatIsPresent();
    void paymentWordingRequest();
};

// Each request carries only the state fields its operation needs, in a fixed order. For example,
// periodStateRequest adds the message number 41 as ID_MSG after the section and session.
void TestReaders::sessionRequests()
{
    const TradingState s = sessionState();
    QCOMPARE(readers::sessionStageRequest(s), rqRow("ID_SECTION=2|ID_SESSION=12"));
    QCOMPARE(readers::sessionForTraderRequest(s), rqRow("ID_SECTION=2|ID_SESSION=12"));
    QCOMPARE(readers::periodsRequest(s), rqRow("ID_SECTION=2|ID_SESSION=12|ID_TYPE_MARKET=1"));
    QCOMPARE(readers::periodStateRequest(s, 41), rqRow("ID_SECTION=2|ID_SESSION=12|ID_MSG=41"));
    QCOMPARE(readers::salerBuyerStateRequest(s), rqRow("ID_SESSION=12"));
    QCOMPARE(readers::sessionsRequest(s), rqRow("ID_SECTION=2|ID_TYPE_MARKET=1"));
}

void TestReaders::periodState()
{
    const readers::PeriodStateSnapshot s = readers::periodStateOf(rqRow(
        "ID_TYPE_PERIOD=2|STATE_PERIOD=3|ID_SESSION_STAGE=15|LENGTH_PERIOD=1900-01-01 0:30:00|"
        "REMAIND_PERIOD= 0:04:59 |PRICE_STEP=1.5|SIGN_TIME=0|COUNT_NEW_MSG=3|IS_NEED_CONTROL_DEPOSIT=1"));
    QCOMPARE(s.periodType, int(protocol::period::Bidding));
    QCOMPARE(s.periodState, int(protocol::periodstate::Active));
    QCOMPARE(s.sessionStage, int(protocol::stage::Active));
    // Times keep their last eight characters: the date part of a date-time goes.
    QCOMPARE(s.lengthPeriod, QStringLiteral(" 0:30:00"));
    // The remainder has blanks on both sides and comes back as 0:04:59 with none, so it is trimmed
    // as well as cut.
    QCOMPARE(s.remaindPeriod, QStringLiteral("0:04:59"));
    QCOMPARE(s.priceStep, 1.5);
    QVERIFY(!s.sessionNotActivated());
    QCOMPARE(s.newMessages, 3);
    QCOMPARE(s.needControlDeposit, 1);
    // The flat answer takes a field closed by "#" as well.
    QCOMPARE(readers::periodStateOf(QStringLiteral("SIGN_TIME=1#STATE_PERIOD=2#")).periodState, 2);
    // A flat answer of SIGN_TIME=1 alone reads as a session not activated.
    QVERIFY(readers::periodStateOf(QStringLiteral("SIGN_TIME=1#")).sessionNotActivated());
}

void TestReaders::periodStateFallbacks()
{
    // An unreadable number and an empty value both fall back: -1 for the three codes, 0 for the
    // numbers and counts, and an empty string for the times.
    const readers::PeriodStateSnapshot s = readers::periodStateOf(rqRow("PRICE_STEP=x|STATE_PERIOD="));
    QCOMPARE(s.periodType, -1);
    QCOMPARE(s.periodState, -1);
    QCOMPARE(s.sessionStage, -1);
    QCOMPARE(s.lengthPeriod, QString());
    QCOMPARE(s.remaindPeriod, QString());
    QCOMPARE(s.priceStep, 0.0);
    QCOMPARE(s.signTime, 0);
    QCOMPARE(s.newMessages, 0);
    QCOMPARE(s.needControlDeposit, 0);
}

void TestReaders::periods()
{
    // The second row writes its field name in lower case and has no ID_TYPE_PERIOD. The name is
    // still found, so names match without case, and the missing type reads as -1.
    const QList<readers::PeriodInfo> periods =
        readers::periodsOf(rq("ID_TYPE_PERIOD=1|NAME_TYPE_PERIOD=Корректировка|TIME_PERIOD=00:30:00#"
                              "name_type_period=Аукцион|TIME_PERIOD=1900-01-01 00:45:00#"));
    QCOMPARE(periods.size(), 2);
    QCOMPARE(periods.at(0).typeId, 1);
    QCOMPARE(periods.at(0).name, QStringLiteral("Корректировка"));
    QCOMPARE(periods.at(0).length, QStringLiteral("00:30:00"));
    QCOMPARE(periods.at(1).typeId, -1);
    QCOMPARE(periods.at(1).name, QStringLiteral("Аукцион"));
    QCOMPARE(periods.at(1).length, QStringLiteral("00:45:00"));
    QVERIFY(readers::periodsOf(QString()).isEmpty());
}

void TestReaders::salerBuyerState_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<int>("side");
    QTest::addColumn<QList<int>>("frequencies"); // period types 1 to 4
    // BUYER_STATE=1 is the buyer, side 1; any other, missing or empty value gives side 2. Each
    // missing period frequency falls back to 15.
    QTest::newRow("buyer") << rq("BUYER_STATE=1|PERIOD1=10|PERIOD2=5|PERIOD3=20|PERIOD4=7#") << 1
                           << QList<int>{10, 5, 20, 7};
    QTest::newRow("seller, missing periods")
        << rq("BUYER_STATE=0|PERIOD2=3#") << 2 << QList<int>{15, 3, 15, 15};
    QTest::newRow("anything else is a seller") << rq("BUYER_STATE=x#") << 2 << QList<int>{15, 15, 15, 15};
    QTest::newRow("empty answer") << QString() << 2 << QList<int>{15, 15, 15, 15};
}

void TestReaders::salerBuyerState()
{
    QFETCH(QString, response);
    QFETCH(int, side);
    QFETCH(QList<int>, frequencies);
    const readers::SalerBuyerSnapshot s = readers::salerBuyerStateOf(response);
    QCOMPARE(s.salerBuyerState, side);
    // requestFrequency is indexed by period type from 1 to 4, so index 0 is never checked.
    for (int type = 1; type <= 4; ++type)
        QCOMPARE(s.requestFrequency[type], frequencies.at(type - 1));
}

void TestReaders::sessionStageFallsBackToNotActivated()
{
    // A stage code is taken as it is; an empty or absent one gives NotActivated rather than the -1
    // that periodStateOf uses.
    QCOMPARE(readers::sessionStageOf(rqRow("ID_SESSION_STAGE=25")), int(protocol::stage::Closed));
    QCOMPARE(readers::sessionStageOf(rqRow("ID_SESSION_STAGE=")), int(protocol::stage::NotActivated));
    QCOMPARE(readers::sessionStageOf(QString()), int(protocol::stage::NotActivated));
}

void TestReaders::standingTimberSessionsOnly()
{
    // Only names containing на корню, matched without case and with the space between the words,
    // are kept: sessions 12 and 13, in their order. Session 15 is dropped although its market type
    // is 1.
    const QList<readers::SessionEntry> sessions =
        readers::sessionsOf(rq("ID_SESSION=15|NAME_SESSION=Торги пиломатериалами|ID_TYPE_MARKET=1#"
                               "ID_SESSION=12|NAME_SESSION=Аукцион леса на корню №12|ID_TYPE_MARKET=1|"
                               "TYPE_SESSION=3#"
                               "ID_SESSION=13|NAME_SESSION=Лес НА КОРНЮ|ID_TYPE_MARKET=x#"
                               "ID_SESSION=14|NAME_SESSION=Корнеплоды#"
                               "ID_SESSION=16|NAME_SESSION=Лес накорню#"));
    QCOMPARE(sessions.size(), 2);
    QCOMPARE(sessions.at(0).sessionId, 12);
    QCOMPARE(sessions.at(0).typeSession, 3);
    QCOMPARE(sessions.at(0).name, QStringLiteral("Аукцион леса на корню №12"));
    QCOMPARE(sessions.at(1).sessionId, 13);
    // A non-number market type reads as 0 here, not -1.
    QCOMPARE(sessions.at(1).typeMarketId, 0);
}

void TestReaders::saleListRequest()
{
    const TradingState s = sessionState();
    readers::SaleListQuery query;
    query.search[0] = QStringLiteral("7");
    // A typed "#" or DEL would end the request early or add fields of its own.
    query.search[6] = QStringLiteral("Бор#исов") + testsupport::Del + QStringLiteral("ский\n");
    query.filter = dfSelfBuy;
    query.certificate = 2;
    query.firstItem = 41;
    // The search text goes out with #, testsupport::Del and the newline removed. Search slot 0
    // becomes NUM_LOT and slot 6 becomes LOCATION; empty slots send nothing. firstItem and the
    // page size go as CUR_DEMAND and COUNT_DEMANDS.
    QCOMPARE(
        readers::saleDemandsRequest(s, query),
        rqRow("ID_SECTION=2|ID_SESSION=12|NUM_LOT=7|LOCATION=Борисовский|SELF_BUY_DEMAND=1|CERTIFICATE=2|"
              "UPDATE=1|CUR_DEMAND=41|COUNT_DEMANDS=40"));
    QCOMPARE(readers::saleDemandsOperation(dfSelfBuy), QStringLiteral("GetSaleDemands"));

    query = readers::SaleListQuery();
    query.filter = dfCorrected;
    query.certificate = -1; // no choice in the box reads as "Все"
    // After a reset only the fixed fields remain, CUR_DEMAND starts at 1, and a certificate of -1
    // is sent as 0.
    QCOMPARE(readers::saleDemandsRequest(s, query),
             rqRow("ID_SECTION=2|ID_SESSION=12|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=40"));
    QCOMPARE(readers::saleDemandsOperation(dfCorrected), QStringLiteral("GetCorrectedDemands"));
    QCOMPARE(readers::saleDemandsHandledCodes(),
             (QList<qint32>{protocol::reply::NoData, protocol::reply::Unchanged}));
}

void TestReaders::saleListOutcomes_data()
{
    using Page = readers::SaleDemandsPage;
    QTest::addColumn<bool>("called");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("outcome");
    // The outcomes are decided in this order. An unreached reply is NotRead. A refusal is NoData
    // or Unchanged according to its code, and NotRead for any other code. An accepted reply is
    // Empty when FindCount is 0, and Rows otherwise.
    QTest::newRow("no answer") << false << false << 0 << 0 << int(Page::NotRead);
    QTest::newRow("no data") << true << false << 6 << 0 << int(Page::NoData);
    QTest::newRow("nothing changed") << true << false << 101 << 0 << int(Page::Unchanged);
    QTest::newRow("other refusal") << true << false << 85 << 0 << int(Page::NotRead);
    QTest::newRow("no rows found") << true << true << 0 << 0 << int(Page::Empty);
    QTest::newRow("rows") << true << true << 0 << 1 << int(Page::Rows);
}

void TestReaders::saleListOutcomes()
{
    QFETCH(bool, called);
    QFETCH(bool, ok);
    QFETCH(int, errCode);
    QFETCH(int, found);
    QFETCH(int, outcome);
    // Every row carries one demand row and AllCount 9, so only called, ok, errCode and found
    // choose the outcome; the row is kept only for Rows.
    TradingServer::Reply reply = answered(ok, rqRow("ID_DEMAND=5|NUM_LOT=5"), errCode, 9, found);
    reply.called = called;
    const readers::SaleDemandsPage page = readers::saleDemandsPageOf(reply);
    QCOMPARE(int(page.outcome), outcome);
    QCOMPARE(page.rows.size(), outcome == readers::SaleDemandsPage::Rows ? 1 : 0);
}

void TestReaders::saleListRows()
{
    const readers::SaleDemandsPage page = readers::saleDemandsPageOf(
        answered(true,
                 rq("ID_DEMAND=31|NUM_LOT=31|NAME_GOOD=Делянка 31|MARKA=10С|TAX=2|LOT_VALUE=120.5|VALUTA=BYN|"
                    "PRICE=1234.5|LOCATION=  Борисовский лесхоз  |PASSABLE=круглый год|TIME_LIFE=00:10:00|"
                    "BUY_COUNT=2|BUYING=1|BUY_SELF=1|SELF_DEMAND=0|ALTER_DEMAND=3|PR_CORRECT=x#"
                    "NUM_LOT=без заявки#"
                    "ID_DEMAND=33|TIME_LIFE=1900-01-01 0:04:00#"),
                 0, 75, 3));
    QCOMPARE(page.allCount, 75);
    QCOMPARE(page.findCount, 3);
    QCOMPARE(page.rows.size(), 3);
    const readers::SaleDemandRow &first = page.rows.at(0);
    QCOMPARE(first.marks.DemandId, 31);
    // ALTER_DEMAND=3 reads as set, while PR_CORRECT=x reads as not corrected.
    QVERIFY(first.marks.Buying && first.marks.BuySelf && first.marks.AlterDemand);
    QVERIFY(!first.marks.SelfDemand && !first.marks.Corrected);
    QCOMPARE(first.numLot, QStringLiteral("31"));
    QCOMPARE(first.currency, QStringLiteral("BYN"));
    QCOMPARE(first.price, 1234.5);
    // The location is trimmed of the blanks around it.
    QCOMPARE(first.location, QStringLiteral("Борисовский лесхоз"));
    // clock joins BUY_COUNT and TIME_LIFE with a slash: 2 and 00:10:00 give 2/00:10:00.
    QCOMPARE(first.clock, QStringLiteral("2/00:10:00"));
    // A row without a demand carries nothing; a clock without bids has no count.
    QCOMPARE(page.rows.at(1).marks.DemandId, -1);
    QCOMPARE(page.rows.at(1).numLot, QString());
    QCOMPARE(page.rows.at(2).clock, QStringLiteral(" 0:04:00"));
}

void TestReaders::saleListIsCutToTheRowStore()
{
    // Builds 120 rows, more than the store holds. The page keeps the first DemandRowEntries - 1 of
    // them in order, so, with ids counted from 1, the last kept row has that same number as its
    // id.
    QString rows;
    for (int id = 1; id <= 120; ++id)
        rows += rqRow(QStringLiteral("ID_DEMAND=%1").arg(id));
    const readers::SaleDemandsPage page = readers::saleDemandsPageOf(answered(true, rows, 0, 120, 120));
    QCOMPARE(page.rows.size(), DemandRowEntries - 1);
    QCOMPARE(page.rows.last().marks.DemandId, DemandRowEntries - 1);
}

void TestReaders::demandDetail()
{
    const TradingState s = sessionState();
    QCOMPARE(readers::demandDetailRequest(s, 901), rqRow("ID_SECTION=2|ID_SESSION=12|ID_DEMAND=901"));

    const readers::DemandDetail d = readers::demandDetailOf(rq(
        "NUM_LOT=7|NAME_GOOD=Делянка 7|GOOD_LOT_VALUE=155.5|VALUTA=BYN|ACT=20|TERM_ID=1, 32 "
        ",,12|STAT_TERM=32|"
        "DELIVERY_METHOD=x|DELIVERY_DATE_BEGIN=1.2.2027 0:00:00|DELIVERY_DATE_END=30.06.2027|NAME_CLIENT=41|"
        "ID_FIRM_BRANCH_BUYER=411|ID_FINANCE=x|USL_OPL=Предоплата 100%|PREPAYMENT_CUR=100|"
        "PREPAYMENT_MOMENT_CUR=2|DEFERRED_DAY_CUR=|"
        "NAME_GOOD1=Деловая|DIAMETER1=16-20|WOOD1=Сосна|LOT_VALUE1=120|START_PRICE1=15.5|CUR_PRICE1=16|"
        "ID_GOOD1=301|NAME_GOOD2=Дровяная|LOT_VALUE2=35.5|ID_GOOD2=x|NAME_GOOD4=пропущен#"));
    QCOMPARE(d.numLot, QStringLiteral("7"));
    QCOMPARE(d.goodLotValue, QStringLiteral("155.5"));
    // TERM_ID is split on commas, blanks are trimmed and empty entries dropped, so 1, 32 ,,12
    // gives 1, 32 and 12.
    QCOMPARE(d.termIds, (QStringList{"1", "32", "12"}));
    QCOMPARE(d.statTerm, 32);
    // A non-number delivery method and a missing seller branch both read as -1, while a non-number
    // ID_FINANCE is kept as text.
    QCOMPARE(d.deliveryMethod, -1);
    // Dates are read with or without a time part and with one-digit day and month: 1.2.2027
    // 0:00:00 gives the first of February.
    QCOMPARE(d.deliveryDateBegin, QDate(2027, 2, 1));
    QCOMPARE(d.deliveryDateEnd, QDate(2027, 6, 30));
    QCOMPARE(d.nameClient, QStringLiteral("41"));
    QCOMPARE(d.branchBuyer, 411);
    QCOMPARE(d.branchSaler, -1);
    QCOMPARE(d.financeId, QStringLiteral("x"));

    // The goods end at the first number without a name.
    QCOMPARE(d.currency(), QStringLiteral("BYN"));
    // The VAT rate is the ACT field, kept as text.
    QCOMPARE(d.vatRate(), QStringLiteral("20"));
    QCOMPARE(d.goods.items.size(), 2);
    QCOMPARE(d.goods.items.at(0).diameter, QStringLiteral("16-20"));
    QCOMPARE(d.goods.items.at(0).curPrice, QStringLiteral("16"));
    QCOMPARE(d.goods.items.at(0).code, 301);
    // ID_GOOD2=x gives -1 for the second good's code, while its name still keeps the good in the
    // list.
    QCOMPARE(d.goods.items.at(1).code, -1);

    // The payment terms start from the reset record: a 45-day prepayment term, no delivery value.
    QCOMPARE(d.payment.Prepayment, 100);
    QCOMPARE(d.payment.PrepaymentPeriod, 45);
    QCOMPARE(d.payment.PrepaymentMoment, 2);
    // PREPAYMENT_MOMENT_CUR=2 is taken from the response, but the day fields stay at -1, and an
    // empty DEFERRED_DAY_CUR changes nothing.
    QCOMPARE(d.payment.PrepaymentDays, -1);
    QCOMPARE(d.payment.Delay1, 0);
    QCOMPARE(d.payment.DelayDays, -1);
    QCOMPARE(d.payment.DeliveryValue, -1);
    QCOMPARE(d.payment.PayCondition, QStringLiteral("Предоплата 100%"));
}

void TestReaders::demandDetailWithoutGoods()
{
    // An empty answer gives no goods, no terms, an invalid start date, statTerm -1 and a
    // prepayment of 0.
    const readers::DemandDetail d = readers::demandDetailOf(QString());
    QVERIFY(d.goods.items.isEmpty());
    QVERIFY(d.termIds.isEmpty());
    QVERIFY(!d.deliveryDateBegin.isValid());
    QCOMPARE(d.statTerm, -1);
    QCOMPARE(d.payment.Prepayment, 0);
}

void TestReaders::paymentConditionsKeepWhatIsPresent()
{
    const QList<referencelists::PaymentCondition> conditions = referencelists::paymentConditionsOf(
        rq("ID_PAYMENT_CONDITION=1|ID_VOLUME=|ID_PAYMENT_TYPE=2|ID_MOMENT_PREPAYMENT= 3 |ID_MOMENT_DELAY=x#"
           "ID_PAYMENT_CONDITION=2|ID_VOLUME=4|ID_PAYMENT_TYPE=1#"));
    QCOMPARE(conditions.size(), 2);
    const referencelists::PaymentCondition &partial = conditions.at(0);
    // An empty ID_VOLUME reads as no value at all, and a number with blanks around it is trimmed,
    // so ' 3 ' gives 3.
    QVERIFY(!partial.volumeId);
    QCOMPARE(partial.paymentType, 2);
    QCOMPARE(partial.prepaymentMoment.value_or(-2), 3);
    // Present but not a number: offered, with no moment the dialog knows.
    QCOMPARE(partial.delayMoment.value_or(-2), -1);
    QCOMPARE(conditions.at(1).volumeId.value_or(-2), 4);
    // A missing field leaves the optional empty, unlike a present non-number, which gives -1.
    QVERIFY(!conditions.at(1).prepaymentMoment);
    QVERIFY(!conditions.at(1).delayMoment);
}

void TestReaders::paymentWordingRequest()
{
    readers::PaymentTermsChoice choice;
    // Nothing entered: the fixed fields only.
    QCOMPARE(readers::paymentConditionTextRequest(choice), rq("PREPAYMENT_DAY_CUR=2|ID_APPLICATION=5|"));

    choice.prepayment = 30;
    choice.prepaymentTerm = 45;
    choice.prepaymentMoment = 1;
    choice.delay1 = 70;
    choice.delay1Term = 30;
    choice.delay2 = 0; // entered as 0: sent as it is
    choice.delayMoment = 3;
    choice.delayInDays = true;
    // Every entered value is sent, in a fixed order. PREPAYMENT_DAY_CUR is 2 in both texts,
    // DEFERRED_DAY_CUR=2 appears only with delays entered, and ID_APPLICATION=5 ends both texts.
    QCOMPARE(readers::paymentConditionTextRequest(choice),
             rq("PREPAYMENT_CUR=30|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=1|PREPAYMENT_DAY_CUR=2|"
                "DEFERRED_1_CUR=70|DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=0|DEFERRED_MOMENT_CUR=3|"
                "DEFERRED_DAY_CUR=2|ID_APPLICATION=5|"));
}

QTEST_GUILESS_MAIN(TestReaders)
#include "tst_readers.moc"
