// The seller's readers on canned texts: the corrections sent and refused, the counter queue and
// the two editions of a corrected demand.
#include "CorrectionReaders.h"
#include "RequestTexts.h"
#include "TradingState.h"

#include <QtTest>

using namespace readers;
using testsupport::rq;
using testsupport::rqRow;

namespace {

// Builds a state of its own rather than the shared instance: section 2, session 57 and page size
// 40 reappear as ID_SECTION, ID_SESSION and COUNT_DEMANDS in the expected request texts.
TradingState sessionState()
{
    TradingState state;
    state.SectionId = 2;
    state.SessionId = 57;
    state.PageSize = 40;
    return state;
}

// Fakes a reply that was really made (called is true), so the readers see ok, the error code, the
// response text and the found count exactly as given; errCode and found default to 0.
TradingServer::Reply answered(bool ok, const QString &response, qint32 errCode = 0, qint32 found = 0)
{
    TradingServer::Reply reply;
    reply.called = true;
    reply.ok = ok;
    reply.ErrCode = errCode;
    reply.Response = response;
    reply.FindCount = found;
    return reply;
}

// Lot 17 as GetRootDemandInfo gives it: two goods, then a gap that ends them.
const char *const DetailText =
    "ID_DEMAND=17|NUM_LOT=17|LOT_VALUE=120.5|DELIVERY_CONDITION=Сплошная рубка|STAT_TERM=12|"
    "DELIVERY_METHOD=1|USL_OPL=Предоплата 100%|NAME_GOOD1=Ель|LOT_VALUE1=80|CUR_PRICE1=25.5|ID_GOOD1=301|"
    "NAME_GOOD2=Сосна|LOT_VALUE2=40.5|CUR_PRICE2=30|ID_GOOD2=302|NAME_GOOD4=Берёза|LOT_VALUE4=1|CUR_PRICE4="
    "1#";

// The panel as the seller left it: the detail as loaded, then the changes of each case.
Correction loadedCorrection(int periodType)
{
    // The period type picks the period id, 41 for type 1 and 43 for any other value, which the
    // expected requests carry as ID_PERIOD; after starts as the detail of DetailText, so nothing
    // differs from before until a case edits it.
    Correction c;
    c.periodType = periodType;
    c.periodId = periodType == 1 ? 41 : 43;
    c.demandId = 17;
    c.after = demandDataOf(rq(QString::fromUtf8(DetailText)));
    c.price = 3346.05;
    // The codes follow the order of ID_GOOD1 and ID_GOOD2 in the detail; the requests pair each
    // code with the CUR_PRICE of the same position.
    c.goodCodes = {301, 302};
    // The memo has a line break and a trailing blank, yet both expected requests show it as "Вывоз
    // зимой" on one line with no trailing blank.
    c.addInformation = QStringLiteral("Вывоз\nзимой ");
    c.clientId = QStringLiteral("7");
    return c;
}

} // namespace

// Each slot checks one reader on fixed texts; a slot with a _data partner runs once for each row
// that partner adds.
class TestCorrectionReaders : public QObject
{
    Q_OBJECT

private slots:
    void demandDataOfDetail();
    void correctionRequests_data();
    void correctionRequests();
    void localChecks_data();
    void localChecks();
    void listRequests();
    void counterQueue();
    void counterQueueCodes_data();
    void counterQueueCodes();
    void editions();
    void editionWithoutVatRate();
};

void TestCorrectionReaders::demandDataOfDetail()
{
    // DetailText names no delivery dates, so both dates are expected to stay invalid.
    const TDemandData d = demandDataOf(rq(QString::fromUtf8(DetailText)));
    QCOMPARE(d.NumLot, 17);
    QCOMPARE(d.LotValue, 120.5);
    QCOMPARE(d.DeliveryCondition, QStringLiteral("Сплошная рубка"));
    QCOMPARE(d.DeliveryPeriod, 12);
    QCOMPARE(d.DeliveryMethod, 1);
    QVERIFY(!d.DeliveryDateFrom.isValid() && !d.DeliveryDateTo.isValid());
    QCOMPARE(d.PayCondition, QStringLiteral("Предоплата 100%"));
    // The goods end at the first missing name: good 4 behind the gap is not one of them.
    QCOMPARE(d.Values, (QList<double>{80, 40.5}));
    QCOMPARE(d.Prices, (QList<double>{25.5, 30}));
    // The panels capture it from the detail as read for them: the same record.
    QVERIFY(demandDataOf(demandDetailOf(rq(QString::fromUtf8(DetailText)))) == d);

    // Numbers that do not parse are expected as 0 for the lot number and volume but as -1 for the
    // delivery period and method; with no NAME_GOOD fields there are no goods and no prices.
    const TDemandData bare = demandDataOf(rqRow(QStringLiteral("NUM_LOT=x|LOT_VALUE=?")));
    QCOMPARE(bare.NumLot, 0);
    QCOMPARE(bare.LotValue, 0.0);
    QCOMPARE(bare.DeliveryPeriod, -1);
    QCOMPARE(bare.DeliveryMethod, -1);
    QVERIFY(bare.Prices.isEmpty());
}

void TestCorrectionReaders::correctionRequests_data()
{
    QTest::addColumn<int>("periodType");
    QTest::addColumn<QString>("expected");

    // The period-1 request keeps the loaded delivery terms and prices and adds the split payment;
    // DEFERRED_DAY_CUR=-1 is expected although the case sets no day.
    QTest::newRow("period 1: payment terms")
        << 1
        << rq(QStringLiteral(
               "ID_PERIOD=41|ID_DEMAND=17|ID_SECTION=2|ID_SESSION=57|LOT_VALUE=120.5|PRICE=3346.05|ID_NAPRAV="
               "2|"
               "DELIVERY_CONDITION=Сплошная рубка|STAT_TERM=12|DELIVERY_METHOD=1|PREPAYMENT_CUR=50|"
               "PREPAYMENT_TERM_CUR=10|PREPAYMENT_MOMENT_CUR=2|DEFERRED_1_CUR=50|DEFERRED_TERM_1_CUR=30|"
               "DEFERRED_MOMENT_CUR=1|DEFERRED_DAY_CUR=-1|USL_OPL=50% предоплата, 50% через 30 дней|"
               "ADD_INFORMATION=Вывоз зимой|ID_GOOD1=301|CUR_PRICE1=25.5|ID_GOOD2=302|CUR_PRICE2=30|"
               "ID_CLIENT=7#"));
    // The period-3 request has no DEFERRED fields because Delay1 is left unset, and a begin date
    // with no end date because DeliveryDateTo stays invalid; the new prices 26.01 and 30.6 are
    // each 2 % above 25.5 and 30.
    QTest::newRow("period 3: prices and start date")
        << 3
        << rq(QStringLiteral(
               "ID_PERIOD=43|ID_DEMAND=17|ID_SECTION=2|ID_SESSION=57|LOT_VALUE=120.5|PRICE=3399.13|ID_NAPRAV="
               "2|"
               "DELIVERY_CONDITION=Сплошная "
               "рубка|STAT_TERM=14|DELIVERY_METHOD=3|DELIVERY_DATE_BEGIN=01.03.2027|"
               "PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=1|USL_OPL=Предоплата 100%|"
               "ADD_INFORMATION=Вывоз зимой|ID_GOOD1=301|CUR_PRICE1=26.01|ID_GOOD2=302|CUR_PRICE2=30.6|"
               "ID_CLIENT=7#"));
}

void TestCorrectionReaders::correctionRequests()
{
    // Each row must first pass the local checks with an empty refusal, then the built request must
    // match the expected text exactly, field order included.
    QFETCH(int, periodType);
    QFETCH(QString, expected);
    const TDemandData before = demandDataOf(rq(QString::fromUtf8(DetailText)));
    Correction c = loadedCorrection(periodType);
    if (periodType == 1) {
        c.pay.Prepayment = 50;
        c.pay.PrepaymentPeriod = 10;
        c.pay.PrepaymentMoment = 2;
        c.pay.Delay1 = 50;
        c.pay.Delay1Period = 30;
        c.pay.DelayMoment = 1;
        c.pay.PayCondition = QStringLiteral("50% предоплата, 50% через 30 дней");
        // Copying the new text into after makes the demand itself differ from before; the pay row
        // of localChecks shows that such a change alone passes the checks.
        c.after.PayCondition = c.pay.PayCondition;
    } else {
        c.pay.Prepayment = 100;
        c.pay.PrepaymentPeriod = 45;
        c.pay.PrepaymentMoment = 1;
        // Period 3 keeps the loaded payment text, so its change comes from the delivery terms and
        // prices.
        c.pay.PayCondition = c.after.PayCondition;
        c.after.DeliveryPeriod = 14;
        c.after.DeliveryMethod = 3;
        c.after.DeliveryDateFrom = QDate(2027, 3, 1);
        c.after.Prices = {26.01, 30.6};
        c.price = 3399.13;
    }
    QCOMPARE(correctionRefusal(c, before), QString());
    QCOMPARE(editDemandRequest(sessionState(), c), expected);
}

void TestCorrectionReaders::localChecks_data()
{
    QTest::addColumn<int>("periodType");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");

    // The same refusal is expected for an untouched panel of either period and for a change of the
    // memo alone.
    const QString noChange = QStringLiteral("В заявку не внесены изменения, корректировка невозможна");
    QTest::newRow("nothing changed, period 1") << 1 << "" << noChange;
    QTest::newRow("nothing changed, period 3") << 3 << "" << noChange;
    // The memo is not one of the compared terms: changing it alone changes nothing.
    QTest::newRow("only the additional information") << 1 << "info" << noChange;
    QTest::newRow("only the payment terms text") << 1 << "pay"
                                                 << "";
    QTest::newRow("one price a step up") << 3 << "price"
                                         << "";
    QTest::newRow("one good's volume") << 3 << "volume"
                                       << "";
    // A demand id of -1 is what the case sets to stand for an unreadable number.
    QTest::newRow("demand number unreadable") << 1 << "demand"
                                              << "Повторите, пожалуйста, корректировку заявки!";
    QTest::newRow("no delivery method") << 1 << "method"
                                        << "Необходимо указать сроки заготовки!";
    QTest::newRow("date to before date from")
        << 1 << "dates"
        << "Дата окончания заготовки должна быть больше даты начала заготовки!";
    // Equal begin and end dates pass; only an end before the begin is refused.
    QTest::newRow("same dates") << 1 << "same dates"
                                << "";
    // A lot volume of 0 passes on period 3; only -1 is refused there.
    QTest::newRow("period 3, lot volume 0") << 3 << "lot 0"
                                            << "";
    QTest::newRow("period 3, lot volume unreadable") << 3 << "lot -1"
                                                     << "Неверно введен объём лота!";
    // The volume check belongs to the period-3 panel only.
    QTest::newRow("period 1, lot volume unreadable") << 1 << "lot -1"
                                                     << "";
}

void TestCorrectionReaders::localChecks()
{
    QFETCH(int, periodType);
    QFETCH(QString, change);
    QFETCH(QString, message);
    const TDemandData before = demandDataOf(rq(QString::fromUtf8(DetailText)));
    Correction c = loadedCorrection(periodType);
    // Each change edits one thing in the loaded correction; an empty change leaves it exactly as
    // loaded.
    if (change == QLatin1String("info"))
        c.addInformation = QStringLiteral("Другое");
    else if (change == QLatin1String("pay"))
        c.after.PayCondition += QLatin1Char('.');
    else if (change == QLatin1String("price"))
        c.after.Prices[0] = 26.01;
    else if (change == QLatin1String("volume"))
        c.after.Values[1] = 40.25;
    else if (change == QLatin1String("demand"))
        c.demandId = -1;
    else if (change == QLatin1String("method"))
        c.after.DeliveryMethod = -1;
    else if (change == QLatin1String("dates") || change == QLatin1String("same dates")) {
        // The begin date is one day after the end in the dates case and the same day as it in the
        // same dates case.
        c.after.DeliveryDateFrom = QDate(2027, 3, 2);
        c.after.DeliveryDateTo = change == QLatin1String("dates") ? QDate(2027, 3, 1) : QDate(2027, 3, 2);
    } else if (change == QLatin1String("lot 0"))
        c.after.LotValue = 0;
    else if (change == QLatin1String("lot -1"))
        c.after.LotValue = -1;
    QCOMPARE(correctionRefusal(c, before), message);
}

void TestCorrectionReaders::listRequests()
{
    const TradingState state = sessionState();
    // The own list names the period id in CUR_DEMAND, while the counter list names the demand in
    // ID_DEMAND and starts at CUR_DEMAND=1; both take COUNT_DEMANDS from the state's page size.
    QCOMPARE(ownDemandsRequest(state, 41),
             rqRow(QStringLiteral(
                 "ID_SECTION=2|ID_SESSION=57|SELF_DEMAND=1|UPDATE=1|CUR_DEMAND=41|COUNT_DEMANDS=40")));
    QCOMPARE(counterDemandsRequest(state, 17),
             rqRow(QStringLiteral(
                 "ID_SECTION=2|ID_SESSION=57|ID_DEMAND=17|CUR_DEMAND=1|UPDATE=1|COUNT_DEMANDS=40")));
}

void TestCorrectionReaders::counterQueue()
{
    // 45 queued, the server sends them all: the queue shows its first 40.
    QString text;
    // Rows get ids 901 to 945; only the second is marked as the seller's own with ALTER_SELF=1,
    // and the time is padded with blanks on both sides.
    for (int i = 1; i <= 45; ++i)
        text += rqRow(QStringLiteral("ID_DEMAND=%1|LOT_VALUE=12.5|PRICE=1234.5|VALUTA=BYN|"
                                     "TIME_DEMAND= 12.03.2027 09:05:07 |ALTER_SELF=%2")
                          .arg(900 + i)
                          .arg(i == 2 ? 1 : 0));
    // The reader is given no page size, yet it keeps ids 901 to 940 only, although the reply
    // reports 45 found.
    const CounterDemandsPage page = counterDemandsOf(answered(true, text, 0, 45));
    QCOMPARE(page.outcome, CounterDemandsPage::Rows);
    QCOMPARE(page.rows.size(), 40);
    QCOMPARE(page.rows.first().id, 901);
    QCOMPARE(page.rows.last().id, 940);
    // The lot volume stays text as sent, the price is read as a number, and only the clock part of
    // the padded time is kept.
    QCOMPARE(page.rows.at(0).lotValue, QStringLiteral("12.5"));
    QCOMPARE(page.rows.at(0).price, 1234.5);
    QCOMPARE(page.rows.at(0).time, QStringLiteral("09:05:07"));
    QVERIFY(!page.rows.at(0).alterSelf);
    QVERIFY(page.rows.at(1).alterSelf);

    // A row without ID_DEMAND is still kept, with id 0.
    const CounterDemandsPage noId = counterDemandsOf(answered(true, rqRow(QStringLiteral("PRICE=1")), 0, 1));
    QCOMPARE(noId.rows.size(), 1);
    QCOMPARE(noId.rows.first().id, 0);
}

void TestCorrectionReaders::counterQueueCodes_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("outcome");
    // Error code 6 reads as no data and 101 as unchanged, any other refusal as not read, and a
    // successful answer with nothing found as empty; none of them gives rows.
    QTest::newRow("no data") << false << 6 << 0 << int(CounterDemandsPage::NoData);
    QTest::newRow("unchanged") << false << 101 << 0 << int(CounterDemandsPage::Unchanged);
    QTest::newRow("other refusal") << false << 3 << 0 << int(CounterDemandsPage::NotRead);
    QTest::newRow("empty") << true << 0 << 0 << int(CounterDemandsPage::Empty);
}

void TestCorrectionReaders::counterQueueCodes()
{
    QFETCH(bool, ok);
    QFETCH(int, errCode);
    QFETCH(int, found);
    QFETCH(int, outcome);
    const CounterDemandsPage page = counterDemandsOf(answered(ok, QString(), errCode, found));
    QCOMPARE(int(page.outcome), outcome);
    QVERIFY(page.rows.isEmpty());
}

void TestCorrectionReaders::editions()
{
    // Both editions share these fields; only the time, the payment text and the price fields
    // differ between them.
    const QString common = QStringLiteral(
        "NUM_LOT=17|NAME_GOOD=Лесосека 5|LOT_VALUE=120.5|VALUTA=BYN|ACT=20|MARKA=6Е4С|TAX=2|SIZE_GOOD=3.2|"
        "LOCATION=Кв. 12|DELIVERY_CONDITION=Сплошная рубка|DELIVERY_PERIOD=До конца года|ADD_INFORMATION=-|"
        "NAME_GOOD1=Ель|DIAMETER1=26|WOOD1=хвойная|LOT_VALUE1=80|START_PRICE1=25|ID_GOOD1=301|"
        "NAME_GOOD2=Сосна|DIAMETER2=М|WOOD2=хвойная|LOT_VALUE2=40.5|START_PRICE2=30|ID_GOOD2=302|");
    // The flag picks the price field: the current edition (true) takes COMPARE_PRICEn and the
    // initial one (false) takes CUR_PRICEn; the 99 in the other field shows that it is ignored.
    const Edition current = editionOf(
        rqRow(common + QStringLiteral("D_ON=12.03.2027 10:00:00|USL_OPL=Отсрочка 30 дней|COMPARE_PRICE1=26|"
                                      "CUR_PRICE1=99|COMPARE_PRICE2=30")),
        true);
    const Edition initial = editionOf(
        rqRow(common + QStringLiteral("D_ON=01.03.2027 9:00:00|USL_OPL=Предоплата 100%|CUR_PRICE1=25|"
                                      "COMPARE_PRICE1=99|CUR_PRICE2=30")),
        false);

    QCOMPARE(current.dOn, QStringLiteral("12.03.2027 10:00:00"));
    QCOMPARE(current.goods.size(), 2);
    QCOMPARE(current.goods.at(0).name, QStringLiteral("Ель 26"));
    QCOMPARE(current.goods.at(1).name, QStringLiteral("Сосна")); // a one-character diameter is left out
    QCOMPARE(current.goods.at(0).id, 301);
    // Prices are written with two decimals: 26 becomes "26.00".
    QCOMPARE(current.goods.at(0).price, QStringLiteral("26.00"));
    QCOMPARE(initial.goods.at(0).price, QStringLiteral("25.00"));

    // Looks a value up by the place of its label name in EditionFields.
    const auto value = [](const Edition &e, const char *name) {
        return e.values.at(EditionFields.indexOf(QLatin1String(name)));
    };
    // 80 x 26 + 40.5 x 30 = 2080 + 1215; VAT 20 % of each good, rounded per good.
    QCOMPARE(value(current, "lblInfoStartPrice"), QStringLiteral("3 215.00"));
    QCOMPARE(value(current, "lblInfoCurPrice"), QStringLiteral("3 295.00"));
    QCOMPARE(value(current, "lblInfoSumAct"), QStringLiteral("659.00"));
    // The cost is the current sum plus the VAT: 3295 + 659 = 3954.
    QCOMPARE(value(current, "lblInfoCost"), QStringLiteral("3 954.00"));
    // The initial CUR_PRICEs equal the start prices, so its current sum is the start sum, 3215.
    QCOMPARE(value(initial, "lblInfoCurPrice"), QStringLiteral("3 215.00"));
    QCOMPARE(value(current, "lblInfoLotValue"), QStringLiteral("120.5"));

    // Exactly the payment terms and the sums over the raised price are marked.
    QCOMPARE(changedFields(current, initial),
             (QStringList{QStringLiteral("lblInfoCurPrice"), QStringLiteral("lblInfoSumAct"),
                          QStringLiteral("lblInfoCost"), QStringLiteral("meInfoPayCondition")}));
    // An edition compared with itself marks nothing.
    QVERIFY(changedFields(current, current).isEmpty());
}

void TestCorrectionReaders::editionWithoutVatRate()
{
    const Edition e = editionOf(rqRow(QStringLiteral("VALUTA=BYN|ACT=|NAME_GOOD1=Ель|LOT_VALUE1=1 000,5|"
                                                     "START_PRICE1=2|COMPARE_PRICE1=x")),
                                true);
    const auto value = [&e](const char *name) {
        return e.values.at(EditionFields.indexOf(QLatin1String(name)));
    };
    // With ACT blank there is no rate: the VAT sum shows a dash and the cost falls back to the
    // current sum.
    QCOMPARE(value("lblInfoSumAct"), QStringLiteral("-"));
    QCOMPARE(value("lblInfoCost"), value("lblInfoCurPrice"));
    // An unreadable price counts as 0; a volume with a blank and a comma is read back.
    QCOMPARE(value("lblInfoCurPrice"), QStringLiteral("0.00"));
    // The volume reads as 1000.5, and 1000.5 x 2 = 2001, written "2 001.00".
    QCOMPARE(value("lblInfoStartPrice"), QStringLiteral("2 001.00"));
}

// The readers need no windows, so the test runs under Qt Test's main without a GUI application.
QTEST_GUILESS_MAIN(TestCorrectionReaders)
#include "tst_correctionreaders.moc"
