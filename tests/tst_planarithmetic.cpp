// The day's arithmetic against the buyer's plan: a lot's standing to its limit at the currency's
// precision, the money the leading bids hold against the budget in one currency, a new bid checked
// against it, and the words an amount is shown in.
#include "PlanArithmetic.h"
#include "PlanOutcome.h"

#include <QtTest>

using plan::BuyerPlan;
using plan::LotNow;

// Registering these types with the meta-type system lets them serve as QtTest data columns and be
// read back with QFETCH; the list type is registered separately because the `day` and `budget`
// columns hold whole lists of lots.
Q_DECLARE_METATYPE(plan::BuyerPlan)
Q_DECLARE_METATYPE(plan::LotNow)
Q_DECLARE_METATYPE(QList<plan::LotNow>)

namespace {

const QString BYN = QStringLiteral("BYN"); // precision 2
const QString RUB = QStringLiteral("RUB"); // precision 0
// USD stands as the foreign currency in the mixed-currency rows: lots priced in it are kept out of
// BYN or RUB sums and named in the messages.
const QString USD = QStringLiteral("USD");

// The aggregate is filled in the order lot, cost, currency, leading; a lot that is not given as
// leading counts as listed but holds no money in the sums.
LotNow lotNow(const char *lot, double cost, const QString &currency, bool leading = false)
{
    return {QString::fromLatin1(lot), cost, currency, leading};
}

// Every lot gets the same limit of 1000 and Want priority, which the `day` and `budget` rows never
// read; with `budget` left empty the plan has no budget at all.
BuyerPlan planOf(const QStringList &lots, std::optional<double> budget = {})
{
    BuyerPlan p;
    for (const QString &lot : lots)
        p.lots << plan::PlanLot{lot, 1000, plan::Priority::Want, QString()};
    p.budget = budget;
    return p;
}

} // namespace

// LotResult is registered so that `outcome_data` can carry a list of results per row.
Q_DECLARE_METATYPE(plan::LotResult)

class TestPlanArithmetic : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each `_data` slot first to build its rows, then runs the matching slot once per
    // row.
    void standing_data();
    void standing();
    void day_data();
    void day();
    void budget_data();
    void budget();
    void words_data();
    void words();
    void outcome_data();
    void outcome();
};

// The rows expect the margin to be the limit minus the cost, rounded to the precision half away
// from zero. Near holds from 90 % of the limit up to the limit itself. Over holds only above the
// limit, and then near is false.
void TestPlanArithmetic::standing_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<int>("precision");
    QTest::addColumn<double>("limit");
    QTest::addColumn<double>("cost");
    QTest::addColumn<double>("margin");
    QTest::addColumn<bool>("over");
    QTest::addColumn<bool>("near");

    QTest::newRow("p2 well under") << true << 2 << 1000.0 << 500.0 << 500.0 << false << false;
    QTest::newRow("p2 exactly 90 %") << true << 2 << 1000.0 << 900.0 << 100.0 << false << true;
    // 899.99 against 1000 is short of the 900 mark, so the lot is not near, and the margin is 1000
    // − 899.99 = 100.01.
    QTest::newRow("p2 a kopeck under 90 %") << true << 2 << 1000.0 << 899.99 << 100.01 << false << false;
    // 900.18 is 90 % of 1000.20, yet below 0.9 * 1000.2 in doubles, and 900.18 * 10 below 1000.2 * 9.
    QTest::newRow("p2 exactly 90 % of an odd limit")
        << true << 2 << 1000.20 << 900.18 << 100.02 << false << true;
    QTest::newRow("p2 a kopeck under 90 % of it")
        << true << 2 << 1000.20 << 900.17 << 100.03 << false << false;
    // Cost equal to the limit gives a margin of 0, is near and is not over.
    QTest::newRow("p2 at the limit") << true << 2 << 1234.56 << 1234.56 << 0.0 << false << true;
    QTest::newRow("p2 over by a kopeck") << true << 2 << 1234.56 << 1234.57 << -0.01 << true << false;
    // 1001.005 - 1000 is 1.00499999999999545 in doubles: rounded naively it gives 1.00.
    QTest::newRow("p2 margin half up") << true << 2 << 1001.005 << 1000.0 << 1.01 << false << true;
    // 1000 − 1001.005 is −1.005, which rounds away from zero to −1.01 and marks the lot over.
    QTest::newRow("p2 margin half down") << true << 2 << 1000.0 << 1001.005 << -1.01 << true << false;
    QTest::newRow("p0 exactly 90 %") << true << 0 << 45000.0 << 40500.0 << 4500.0 << false << true;
    QTest::newRow("p0 a unit under 90 %") << true << 0 << 45000.0 << 40499.0 << 4501.0 << false << false;
    QTest::newRow("p0 over by a unit") << true << 0 << 45000.0 << 45001.0 << -1.0 << true << false;
    // 1000.5 − 1000 is 0.5, which rounds to 1 at precision 0; in the next row 999.5 − 1000 is
    // −0.5, which rounds to −1.
    QTest::newRow("p0 margin half away from zero, up")
        << true << 0 << 1000.5 << 1000.0 << 1.0 << false << true;
    QTest::newRow("p0 margin half away from zero, down")
        << true << 0 << 999.5 << 1000.0 << -1.0 << true << false;
    // Lot 6 is absent from the plan, so `standingOf` yields no value and the remaining columns are
    // never compared.
    QTest::newRow("not in the plan") << false << 2 << 1000.0 << 500.0 << 0.0 << false << false;
}

void TestPlanArithmetic::standing()
{
    QFETCH(bool, planned);
    QFETCH(int, precision);
    QFETCH(double, limit);
    QFETCH(double, cost);
    // The plan holds only lot 5; `planned` picks lot 5 or lot 6. A nonzero precision picks BYN and
    // zero picks RUB, which fits because the rows use only 2 and 0.
    BuyerPlan p;
    p.lots << plan::PlanLot{QStringLiteral("5"), limit, plan::Priority::Must, QString()};
    const auto s = plan::standingOf(p, lotNow(planned ? "5" : "6", cost, precision ? BYN : RUB), precision);
    QCOMPARE(s.has_value(), planned);
    if (!planned)
        return;
    // The limit is compared exactly because it should come straight from the plan lot, not from
    // arithmetic.
    QCOMPARE(s->limit, limit);
    QTEST(s->margin, "margin");
    QTEST(s->overLimit, "over");
    QTEST(s->nearLimit, "near");
}

void TestPlanArithmetic::day_data()
{
    QTest::addColumn<BuyerPlan>("buyerPlan");
    QTest::addColumn<QList<LotNow>>("lots");
    QTest::addColumn<QStringList>("wonLots");
    QTest::addColumn<QStringList>("lostLots");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<double>("committed");
    // An optional cannot be a column, so the row stores a double in a QVariant for a budget and an
    // invalid QVariant for none.
    QTest::addColumn<QVariant>("budgetLeft"); // invalid: none
    // The three counts are packed as open, won, lost.
    QTest::addColumn<QList<int>>("openWonLost");
    QTest::addColumn<QStringList>("otherLots");
    QTest::addColumn<QString>("message");

    const QStringList none;
    // With nothing listed the currency is the empty string and nothing is committed.
    QTest::newRow("empty plan, empty list")
        << BuyerPlan() << QList<LotNow>() << none << none << 2 << QString() << 0.0 << QVariant()
        << QList<int>{0, 0, 0} << none << QString();
    // A leading lot counts toward the money even when the plan is empty; its currency becomes the
    // day's currency.
    QTest::newRow("empty plan, a lot led")
        << BuyerPlan() << QList<LotNow>{lotNow("3", 1500, BYN, true)} << none << none << 2 << BYN << 1500.0
        << QVariant() << QList<int>{0, 0, 0} << none << QString();
    // 1000.10 + 0.20 is 1000.3000000000001 in doubles.
    const QList<LotNow> led{lotNow("5", 1000.10, BYN, true), lotNow("7", 2000, BYN),
                            lotNow("9", 0.20, BYN, true)};
    // Lots 5 and 9 lead, so committed is 1000.10 + 0.20, and the precision-2 arithmetic must give
    // exactly 1000.30. Lot 7 is listed without leading and adds nothing. The open count of 2 means
    // planned lots 5 and 7 are both on the list.
    QTest::newRow("p2 leading lots, planned or not, no budget")
        << planOf({"5", "7"}) << led << none << none << 2 << BYN << 1000.30 << QVariant()
        << QList<int>{2, 0, 0} << none << QString();
    // 5000 − 1000.30 leaves 3999.70 of the budget.
    QTest::newRow("p2 budget left") << planOf({"5", "7"}, 5000) << led << none << none << 2 << BYN << 1000.30
                                    << QVariant(3999.70) << QList<int>{2, 0, 0} << none << QString();
    // 1 won, 2 lost, 3 and 4 open, 5 gone from the list without a result; 9 is not planned.
    QTest::newRow("open, won, lost") << planOf({"1", "2", "3", "4", "5"})
                                     << QList<LotNow>{lotNow("3", 10, RUB), lotNow("4", 20, RUB)}
                                     << QStringList{"1"} << QStringList{"2", "9"} << 0 << RUB << 0.0
                                     << QVariant() << QList<int>{2, 1, 1} << none << QString();
    // The first planned lot on the list sets the currency, not the first lot.
    const QList<LotNow> mixed{lotNow("2", 300, USD, true), lotNow("5", 1000, BYN, true),
                              lotNow("7", 200, USD, true), lotNow("8", 50, BYN)};
    // Lot 5 is the first planned lot listed, so the currency is BYN. Only lot 5 adds money,
    // because lot 8 does not lead. The USD lots 2 and 7 are left out, so 1500 − 1000 leaves 500.
    QTest::newRow("two currencies, a budget")
        << planOf({"5", "7"}, 1500) << mixed << none << none << 2 << BYN << 1000.0 << QVariant(500.0)
        << QList<int>{2, 0, 0} << QStringList{"2", "7"}
        << QStringLiteral("Лоты 2, 7 в другой валюте (USD): в бюджет не входят");
    // Dropping lot 2 leaves lot 7 as the only foreign lot, and without a budget the message speaks
    // of the money in leading bids rather than the budget.
    QTest::newRow("one lot in another currency, no budget")
        << planOf({"5", "7"}) << mixed.mid(1) << none << none << 2 << BYN << 1000.0 << QVariant()
        << QList<int>{2, 0, 0} << QStringList{"7"}
        << QStringLiteral("Лот 7 в другой валюте (USD): в деньги лидирующих заявок в BYN не входит");
    // Planned lot 50 is not on the list, so lot 1 sets RUB; lot 2 in BYN is excluded, and nothing
    // counts as open.
    QTest::newRow("no planned lot listed: the first lot's currency")
        << planOf({"50"}) << QList<LotNow>{lotNow("1", 100, RUB, true), lotNow("2", 5, BYN, true)} << none
        << none << 0 << RUB << 100.0 << QVariant() << QList<int>{0, 0, 0} << QStringList{"2"}
        << QStringLiteral("Лот 2 в другой валюте (BYN): в деньги лидирующих заявок в RUB не входит");
    // Unplanned lot 6 also leads, so 6000 + 4500 = 10500 exceeds 10000, leaving −500. Amounts in
    // the message use the precision-0 grouping from `amountWords`.
    QTest::newRow("p0 past the budget already")
        << planOf({"5"}, 10000) << QList<LotNow>{lotNow("5", 6000, RUB, true), lotNow("6", 4500, RUB, true)}
        << none << none << 0 << RUB << 10500.0 << QVariant(-500.0) << QList<int>{1, 0, 0} << none
        << QStringLiteral("Деньги в лидирующих заявках (10 500 RUB) больше бюджета 10 000 RUB");
}

void TestPlanArithmetic::day()
{
    QFETCH(BuyerPlan, buyerPlan);
    QFETCH(QList<LotNow>, lots);
    QFETCH(QStringList, wonLots);
    QFETCH(QStringList, lostLots);
    QFETCH(int, precision);
    QFETCH(QVariant, budgetLeft);
    QFETCH(QList<int>, openWonLost);
    const plan::Day d = plan::dayOf(buyerPlan, lots, wonLots, lostLots, precision);
    QTEST(d.currency, "currency");
    QTEST(d.committed, "committed");
    // Whether a budget is left must match the row before the value itself is compared.
    QCOMPARE(d.budgetLeft.has_value(), budgetLeft.isValid());
    if (budgetLeft.isValid())
        QCOMPARE(*d.budgetLeft, budgetLeft.toDouble());
    // The extra parentheses keep the commas in the braced list from splitting the macro arguments.
    QCOMPARE((QList<int>{d.open, d.won, d.lost}), openWonLost);
    QTEST(d.otherCurrencyLots, "otherLots");
    QTEST(d.message, "message");
}

void TestPlanArithmetic::budget_data()
{
    QTest::addColumn<BuyerPlan>("buyerPlan");
    QTest::addColumn<QList<LotNow>>("lots");
    QTest::addColumn<LotNow>("lot");
    QTest::addColumn<double>("newCost");
    QTest::addColumn<int>("precision");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<double>("committedAfter");
    QTest::addColumn<QString>("message");

    // Lot 5 leads at 20000 and lot 7 does not, so the day commits 20000 in BYN; lot 8 is in USD.
    const BuyerPlan budgeted = planOf({"5", "7"}, 50000);
    const QList<LotNow> byn{lotNow("5", 20000, BYN, true), lotNow("7", 10000, BYN), lotNow("8", 10, USD)};
    // A bid of 30000 on lot 7 adds to the 20000 already committed, reaching 50000, and passes
    // because it equals the budget exactly.
    QTest::newRow("p2 up to the budget exactly")
        << budgeted << byn << byn.at(1) << 30000.0 << 2 << true << 50000.0 << QString();
    // 20000 + 30000.01 = 50000.01 exceeds the budget by a kopeck and is refused.
    QTest::newRow("p2 past it by a kopeck")
        << budgeted << byn << byn.at(1) << 30000.01 << 2 << false << 50000.01
        << QStringLiteral("Заявка на лот 7 (30 000,01 BYN) доведёт деньги в лидирующих заявках до "
                          "50 000,01 BYN — больше бюджета 50 000,00 BYN");
    // Raising one's own leading bid: 20 000 is replaced by 40 000, not added to it.
    QTest::newRow("own leading cost replaced")
        << budgeted << byn << byn.at(0) << 40000.0 << 2 << true << 40000.0 << QString();
    QTest::newRow("own leading cost replaced, past the budget")
        << budgeted << byn << byn.at(0) << 50000.5 << 2 << false << 50000.5
        << QStringLiteral("Заявка на лот 5 (50 000,50 BYN) доведёт деньги в лидирующих заявках до "
                          "50 000,50 BYN — больше бюджета 50 000,00 BYN");
    const QList<LotNow> rub{lotNow("5", 6000, RUB, true), lotNow("7", 3000, RUB)};
    // Lot 5 commits 6000, so a bid of 4000 on lot 7 reaches 10000 exactly.
    QTest::newRow("p0 up to the budget")
        << planOf({"5", "7"}, 10000) << rub << rub.at(1) << 4000.0 << 0 << true << 10000.0 << QString();
    QTest::newRow("p0 past it by a unit")
        << planOf({"5", "7"}, 10000) << rub << rub.at(1) << 4001.0 << 0 << false << 10001.0
        << QStringLiteral("Заявка на лот 7 (4 001 RUB) доведёт деньги в лидирующих заявках до 10 001 RUB — "
                          "больше бюджета 10 000 RUB");
    // With no budget any bid passes; committedAfter is still 20000 + 1e6 = 1020000.
    QTest::newRow("no budget") << planOf({"5", "7"}) << byn << byn.at(1) << 1e6 << 2 << true << 1020000.0
                               << QString();
    // A bid in USD is not added to the BYN total, so committedAfter stays at 20000; with a budget
    // set, the bid is refused.
    QTest::newRow("another currency refused from the budget")
        << budgeted << byn << byn.at(2) << 20.0 << 2 << false << 20000.0
        << QStringLiteral("Лот 8 в другой валюте (USD): бюджет в BYN заявку на него не покрывает");
    QTest::newRow("another currency, no budget")
        << planOf({"5", "7"}) << byn << byn.at(2) << 20.0 << 2 << true << 20000.0 << QString();
    // The day has no listed lots, so the message uses the bid lot's BYN. The lot's listed cost of
    // 90 plays no part; only the new cost of 100.5 counts against the budget of 50.
    QTest::newRow("a budget, an empty plan and no lot seen yet")
        << BuyerPlan{{}, 50.0} << QList<LotNow>() << lotNow("3", 90, BYN) << 100.5 << 2 << false << 100.5
        << QStringLiteral("Заявка на лот 3 (100,50 BYN) доведёт деньги в лидирующих заявках до 100,50 BYN — "
                          "больше бюджета 50,00 BYN");
}

void TestPlanArithmetic::budget()
{
    QFETCH(BuyerPlan, buyerPlan);
    QFETCH(QList<LotNow>, lots);
    QFETCH(LotNow, lot);
    QFETCH(double, newCost);
    QFETCH(int, precision);
    // No lots have been won or lost here; the day is built first because `budgetCheck` works from
    // its committed sum and currency.
    const plan::Day d = plan::dayOf(buyerPlan, lots, {}, {}, precision);
    const plan::BudgetCheck c = plan::budgetCheck(buyerPlan, d, lot, newCost, precision);
    QTEST(c.passes, "passes");
    QTEST(c.committedAfter, "committedAfter");
    QTEST(c.message, "message");
}

void TestPlanArithmetic::words_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("words");

    // Thousands are split by a space, the decimal separator is a comma, and exactly `precision`
    // decimals are shown.
    QTest::newRow("p2") << 12345.0 << 2 << BYN << QStringLiteral("12 345,00 BYN");
    QTest::newRow("p0") << 12345.0 << 0 << RUB << QStringLiteral("12 345 RUB");
    QTest::newRow("three digits, no blank") << 100.0 << 0 << RUB << QStringLiteral("100 RUB");
    // 1234567.891 rounds to .89 at precision 2.
    QTest::newRow("millions") << 1234567.891 << 2 << BYN << QStringLiteral("1 234 567,89 BYN");
    // Rounding happens before grouping, so 999.995 becomes 1000.00 and gains a group separator.
    QTest::newRow("rounding carries into a new group")
        << 999.995 << 2 << BYN << QStringLiteral("1 000,00 BYN");
    // 1.005 is 1.00499999999999989 in doubles.
    QTest::newRow("half up at p2") << 1.005 << 2 << BYN << QStringLiteral("1,01 BYN");
    // Halves round away from zero, in both signs.
    QTest::newRow("half away from zero at p0") << 0.5 << 0 << RUB << QStringLiteral("1 RUB");
    QTest::newRow("negative half at p0") << -0.5 << 0 << RUB << QStringLiteral("-1 RUB");
    QTest::newRow("negative") << -1234.5 << 2 << BYN << QStringLiteral("-1 234,50 BYN");
    // −0.004 rounds to zero and is shown without a sign.
    QTest::newRow("no minus zero") << -0.004 << 2 << BYN << QStringLiteral("0,00 BYN");
    // With an empty currency no trailing space or code is written.
    QTest::newRow("no currency") << 1500.0 << 2 << QString() << QStringLiteral("1 500,00");
}

void TestPlanArithmetic::words()
{
    QFETCH(double, amount);
    QFETCH(int, precision);
    QFETCH(QString, currency);
    QTEST(plan::amountWords(amount, precision, currency), "words");
}

void TestPlanArithmetic::outcome_data()
{
    QTest::addColumn<QList<plan::LotResult>>("results");
    QTest::addColumn<QString>("text");
    using R = plan::LotResult;
    // The lot count of 3 comes from the plan built in `outcome`, not from the results.
    QTest::newRow("nothing ended") << QList<R>{}
                                   << QStringLiteral(
                                          "План (лотов: 3): выиграно в пределах: 0 · переплачено: 0 · "
                                          "проиграно, не дойдя до предела: 0");
    // Lot 1 at its limit exactly is within it; lot 2 one unit over is overpaid; lot 3 lost below its
    // limit could have been won; lot 9 is not in the plan.
    QTest::newRow("each kind")
        << QList<R>{R{"1", 1000, true}, R{"2", 2000.01, true}, R{"3", 2999, false}, R{"9", 50, true}}
        << QStringLiteral(
               "План (лотов: 3): выиграно в пределах: 1 (№ 1) · переплачено: 1 (№ 2 — на 0,01 BYN) · "
               "проиграно, не дойдя до предела: 1 (№ 3 ушёл за 2 999,00 BYN)");
    // Lot 3 went for 3000.5, above its limit of 3000, so losing it is not counted as a miss.
    QTest::newRow("lost above the limit is no miss")
        << QList<R>{R{"3", 3000.5, false}}
        << QStringLiteral("План (лотов: 3): выиграно в пределах: 0 · переплачено: 0 · проиграно, не дойдя до "
                          "предела: 0");
}

void TestPlanArithmetic::outcome()
{
    QFETCH(QList<plan::LotResult>, results);
    plan::BuyerPlan p;
    // Limits of 1000, 2000 and 3000 for lots 1–3 are what the expected texts in `outcome_data`
    // measure against.
    p.lots << plan::PlanLot{"1", 1000, plan::Priority::Must, {}}
           << plan::PlanLot{"2", 2000, plan::Priority::Want, {}}
           << plan::PlanLot{"3", 3000, plan::Priority::Maybe, {}};
    QTEST(plan::outcomeText(plan::compareWithPlan(p, results), 2, QStringLiteral("BYN")), "text");
}

// The test needs no GUI, so the generated main runs the slots under a plain core application.
QTEST_GUILESS_MAIN(TestPlanArithmetic)
#include "tst_planarithmetic.moc"
