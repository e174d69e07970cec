/*
 * Checks how request texts are built: number, date, time and free-text formatting, RequestWriter's
 * joining of fields and its three endings, the delivery-terms and payment-condition fragments
 * spliced into a writer, and the page-range arithmetic the list panels use. Expected texts are
 * written with "|", which withDel turns into FieldSeparator so the literals stay readable. Most
 * checks are data-driven: a _data slot builds rows and the matching slot runs the function under
 * test on each row.
 */
#include "Paging.h"
#include "RequestFragments.h"
#include "RequestText.h"

#include <QLocale>
#include <QtTest>

using namespace protocol;

namespace {

// "|" stands for DEL in the expected texts.
QString withDel(const char *text)
{
    QString s = QString::fromUtf8(text);
    // Every "|" is replaced, so an expected text written this way cannot hold a literal bar.
    s.replace(QLatin1Char('|'), FieldSeparator);
    return s;
}

TPayConditionData makePayCondition(qint32 prepayment, qint32 prepaymentPeriod, qint32 prepaymentMoment,
                                   qint32 prepaymentDays, qint32 delay1, qint32 delay1Period, qint32 delay2,
                                   qint32 delay2Period, qint32 delayMoment, qint32 delayDays)
{
    // Fills the ten numbers in parameter order and fixes the wording, so rows differ only in their
    // numbers; -1 marks a reset field.
    TPayConditionData d;
    d.Prepayment = prepayment;
    d.PrepaymentPeriod = prepaymentPeriod;
    d.PrepaymentMoment = prepaymentMoment;
    d.PrepaymentDays = prepaymentDays;
    d.Delay1 = delay1;
    d.Delay1Period = delay1Period;
    d.Delay2 = delay2;
    d.Delay2Period = delay2Period;
    d.DelayMoment = delayMoment;
    d.DelayDays = delayDays;
    d.PayCondition = QString::fromUtf8("Оплата по договору");
    return d;
}

} // namespace

// Lets these structs be columns of the data tables below.
Q_DECLARE_METATYPE(TPayConditionData)
Q_DECLARE_METATYPE(DeliveryTerms)

class TestRequestText : public QObject
{
    Q_OBJECT

private slots:
    void fractions_data();
    void fractions();
    void largeFractionsStayReadable();
    void integers();
    void datesAndTimes_data();
    void datesAndTimes();
    void freeText_data();
    void freeText();

    void writerEndings();
    void writerWithFragments();

    void deliveryTerms_data();
    void deliveryTerms();
    void payCondition_data();
    void payCondition();

    void pageRanges_data();
    void pageRanges();
    void walkThroughPages();
    void previousPageFloor_data();
    void previousPageFloor();
};

void TestRequestText::fractions_data()
{
    // Rows show up to 15 significant digits, trailing zeros dropped, no grouping and -0 printed as
    // 0; 0.1 + 0.2 is not exactly 0.3 but cut at 15 digits it prints "0.3", and 1/3 prints fifteen
    // 3s.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("price") << 1234.5 << "1234.5";
    QTest::newRow("quarter") << 0.25 << "0.25";
    QTest::newRow("whole") << 30.0 << "30";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("negative") << -2.75 << "-2.75";
    QTest::newRow("binary noise cut at 15 digits") << 0.1 + 0.2 << "0.3";
    QTest::newRow("sum of price steps") << 53.1 * 3 << "159.3";
    QTest::newRow("third") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("15 digits, no grouping") << 999999999999999.0 << "999999999999999";
    QTest::newRow("large with cents") << 123456789012.25 << "123456789012.25";
    QTest::newRow("small step") << 0.001 << "0.001";
}

void TestRequestText::fractions()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(formatFraction(value), expected);
}

// Beyond 15 digits the form may change, but it never groups digits and it reads back exactly.
void TestRequestText::largeFractionsStayReadable()
{
    // Values at and beyond 15 digits, where formatFraction may switch form.
    for (const double value : {1e15, 2.5e15, -1e16}) {
        const QString text = formatFraction(value);
        QVERIFY2(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char(',')), qPrintable(text));
        bool ok = false;
        // The C locale reads "." as the decimal point and accepts no grouping, so an exact match
        // means no digits were lost.
        QCOMPARE(QLocale::c().toDouble(text, &ok), value);
        QVERIFY(ok);
    }
}

void TestRequestText::integers()
{
    QCOMPARE(formatInteger(57), QStringLiteral("57"));
    QCOMPARE(formatInteger(-1), QStringLiteral("-1"));
    QCOMPARE(formatInteger(0), QStringLiteral("0"));
    // 9000000000 is beyond the 32-bit range, so formatInteger keeps 64-bit values whole.
    QCOMPARE(formatInteger(9000000000LL), QStringLiteral("9000000000"));
}

void TestRequestText::datesAndTimes_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    // Dates are dd.MM.yyyy with padded day and month; times are h:mm:ss with no leading zero on
    // the hour.
    QTest::newRow("day and month padded") << QDate(2025, 3, 5) << QTime() << "05.03.2025";
    QTest::newRow("end of year") << QDate(2025, 12, 31) << QTime() << "31.12.2025";
    QTest::newRow("morning, no leading zero") << QDate() << QTime(9, 30, 0) << "9:30:00";
    QTest::newRow("noon") << QDate() << QTime(12, 0, 0) << "12:00:00";
    QTest::newRow("after midnight") << QDate() << QTime(0, 5, 7) << "0:05:07";
    QTest::newRow("evening") << QDate() << QTime(23, 59, 59) << "23:59:59";
}

void TestRequestText::datesAndTimes()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    // A row with an invalid date tests the time instead.
    QCOMPARE(date.isValid() ? formatDate(date) : formatTime(time), expected);
}

void TestRequestText::freeText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");

    // Each CR, LF or CRLF becomes one blank, so the empty line in "a\r\n\r\nb" gives two blanks;
    // the ends are then trimmed and inner runs of blanks stay.
    QTest::newRow("two-line memo") << "Вывозка до 30.04\r\nразделка на месте"
                                   << "Вывозка до 30.04 разделка на месте";
    QTest::newRow("lone LF") << "first\nsecond"
                             << "first second";
    QTest::newRow("lone CR") << "first\rsecond"
                             << "first second";
    QTest::newRow("empty line kept as two blanks") << "a\r\n\r\nb"
                                                   << "a  b";
    QTest::newRow("trimmed") << "  padded  "
                             << "padded";
    QTest::newRow("breaks at the ends") << "\r\n text \r\n"
                                        << "text";
    QTest::newRow("only breaks") << "\r\n\n"
                                 << "";
    QTest::newRow("inner blanks kept") << "a   b"
                                       << "a   b";
}

void TestRequestText::freeText()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(cleanFreeText(typed), sent);
    // addFreeText cleans the text the same way before writing the field, and endRow closes the row
    // with "#".
    QCOMPARE(RequestWriter().addFreeText(QLatin1String("ADD_INFORMATION"), typed).endRow(),
             QStringLiteral("ADD_INFORMATION=") + sent + QLatin1Char('#'));
}

void TestRequestText::writerEndings()
{
    // All three endings are called on the same w with the same result, so an ending leaves the
    // writer's fields in place.
    RequestWriter w;
    w.add(QLatin1String("ID_SECTION"), 2).add(QLatin1String("ID_SESSION"), 57);
    QCOMPARE(w.endRow(), withDel("ID_SECTION=2|ID_SESSION=57#"));
    QCOMPARE(w.endWithSeparator(), withDel("ID_SECTION=2|ID_SESSION=57|"));
    QCOMPARE(w.unterminated(), withDel("ID_SECTION=2|ID_SESSION=57"));

    QCOMPARE(RequestWriter().add(QLatin1String("ID_DEMAND"), 812).endWithSeparator(),
             withDel("ID_DEMAND=812|"));
    QCOMPARE(RequestWriter().add(QLatin1String("ID_SESSION"), 57).unterminated(),
             QStringLiteral("ID_SESSION=57"));

    RequestWriter typed;
    // The typed adders use the same formats as formatFraction, formatDate and formatTime above.
    typed.addFraction(QLatin1String("CUR_PRICE1"), 1234.5)
        .addDate(QLatin1String("DATE_BEGIN"), QDate(2025, 3, 5))
        .addTime(QLatin1String("TIME_BEGIN"), QTime(9, 30, 0))
        .add(QLatin1String("NAME"), QString::fromUtf8("Сосна"));
    QCOMPARE(typed.endRow(),
             withDel("CUR_PRICE1=1234.5|DATE_BEGIN=05.03.2025|TIME_BEGIN=9:30:00|NAME=Сосна#"));
}

void TestRequestText::writerWithFragments()
{
    // A fragment already ends with a separator; the writer splices it so no separator is doubled
    // or lost whether it comes first, in the middle or last, and an empty fragment adds nothing.
    DeliveryTerms terms;
    terms.statTerm = 1;
    terms.deliveryMethod = 2;

    RequestWriter middle;
    middle.add(QLatin1String("ID_DEMAND"), 9)
        .addFragment(DeliveryTermsFragment(terms))
        .add(QLatin1String("ID_CLIENT"), 15);
    QCOMPARE(middle.endRow(), withDel("ID_DEMAND=9|STAT_TERM=1|DELIVERY_METHOD=2|ID_CLIENT=15#"));

    RequestWriter tail;
    tail.add(QLatin1String("ID_DEMAND"), 9).addFragment(DeliveryTermsFragment(terms));
    QCOMPARE(tail.endWithSeparator(), withDel("ID_DEMAND=9|STAT_TERM=1|DELIVERY_METHOD=2|"));

    RequestWriter first;
    first.addFragment(DeliveryTermsFragment(terms)).add(QLatin1String("ID_CLIENT"), 15);
    QCOMPARE(first.endRow(), withDel("STAT_TERM=1|DELIVERY_METHOD=2|ID_CLIENT=15#"));

    RequestWriter empty;
    empty.add(QLatin1String("A"), 1).addFragment(QString()).add(QLatin1String("B"), 2);
    QCOMPARE(empty.endRow(), withDel("A=1|B=2#"));
}

void TestRequestText::deliveryTerms_data()
{
    QTest::addColumn<DeliveryTerms>("terms");
    QTest::addColumn<QString>("expected");

    // STAT_TERM and DELIVERY_METHOD are always written; each delivery date only when set. Rows
    // reuse t, so each step adds or drops one date.
    DeliveryTerms t;
    t.statTerm = 2;
    t.deliveryMethod = 0;
    QTest::newRow("no date pickers") << t << withDel("STAT_TERM=2|DELIVERY_METHOD=0|");
    t.dateBegin = QDate(2025, 3, 5);
    QTest::newRow("date from only") << t
                                    << withDel(
                                           "STAT_TERM=2|DELIVERY_METHOD=0|DELIVERY_DATE_BEGIN=05.03.2025|");
    t.dateEnd = QDate(2025, 4, 30);
    QTest::newRow("both dates") << t
                                << withDel("STAT_TERM=2|DELIVERY_METHOD=0|DELIVERY_DATE_BEGIN=05.03.2025|"
                                           "DELIVERY_DATE_END=30.04.2025|");
    t.dateBegin.reset();
    QTest::newRow("date to only") << t
                                  << withDel("STAT_TERM=2|DELIVERY_METHOD=0|DELIVERY_DATE_END=30.04.2025|");
}

void TestRequestText::deliveryTerms()
{
    QFETCH(DeliveryTerms, terms);
    QFETCH(QString, expected);
    QCOMPARE(DeliveryTermsFragment(terms), expected);
}

void TestRequestText::payCondition_data()
{
    QTest::addColumn<TPayConditionData>("data");
    QTest::addColumn<QString>("expected");

    // Over these rows, the prepayment group is left out when Prepayment is 0 or -1,
    // PREPAYMENT_DAY_CUR only when days are nonzero, and a deferred share only when its amount is
    // positive. DEFERRED_MOMENT_CUR and DEFERRED_DAY_CUR are left out only in the rows with
    // Prepayment 100, and in the other rows appear even as -1 or 0.
    QTest::newRow("full prepayment, no delays")
        << makePayCondition(100, 45, 2, 0, 0, 0, 0, 0, 3, 10)
        << withDel("PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=2|USL_OPL=Оплата по "
                   "договору|");
    QTest::newRow("full prepayment, deferral reset")
        << makePayCondition(100, 45, 2, 0, -1, -1, -1, -1, -1, -1)
        << withDel("PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=2|USL_OPL=Оплата по "
                   "договору|");
    QTest::newRow("prepayment days")
        << makePayCondition(100, 45, 2, 5, 0, 0, 0, 0, 0, 0)
        << withDel("PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=2|PREPAYMENT_DAY_CUR=5|"
                   "USL_OPL=Оплата по договору|");
    QTest::newRow("70/30 split")
        << makePayCondition(70, 10, 1, 0, 30, 60, 0, 0, 3, 15)
        << withDel("PREPAYMENT_CUR=70|PREPAYMENT_TERM_CUR=10|PREPAYMENT_MOMENT_CUR=1|DEFERRED_1_CUR=30|"
                   "DEFERRED_TERM_1_CUR=60|DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_CUR=15|USL_OPL=Оплата по "
                   "договору|");
    QTest::newRow("two deferred shares, no prepayment")
        << makePayCondition(0, 0, 0, 0, 50, 30, 50, 90, 4, 0)
        << withDel("DEFERRED_1_CUR=50|DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=50|DEFERRED_TERM_2_CUR=90|"
                   "DEFERRED_MOMENT_CUR=4|DEFERRED_DAY_CUR=0|USL_OPL=Оплата по договору|");
    QTest::newRow("all reset: only the moment group and wording")
        << makePayCondition(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
        << withDel("DEFERRED_MOMENT_CUR=-1|DEFERRED_DAY_CUR=-1|USL_OPL=Оплата по договору|");
}

void TestRequestText::payCondition()
{
    QFETCH(TPayConditionData, data);
    QFETCH(QString, expected);
    QCOMPARE(PayConditionFragment(data), expected);
}

void TestRequestText::pageRanges_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("previousShown");
    QTest::addColumn<bool>("nextShown");

    // The caption runs from first to the smaller of first+pageSize-1 and total: 61, 30, 75 gives
    // "61-75". Previous shows when first > 1, next while the page end is below total: 31+29=60 <
    // 61 shows it, 60 < 60 does not.
    QTest::newRow("75: first page") << 1 << 30 << 75 << "1-30" << false << true;
    QTest::newRow("75: middle page") << 31 << 30 << 75 << "31-60" << true << true;
    QTest::newRow("75: last page") << 61 << 30 << 75 << "61-75" << true << false;
    QTest::newRow("total on a page edge") << 31 << 30 << 60 << "31-60" << true << false;
    QTest::newRow("one item past the edge") << 31 << 30 << 61 << "31-60" << true << true;
    QTest::newRow("fewer than a page") << 1 << 50 << 12 << "1-12" << false << false;
}

void TestRequestText::pageRanges()
{
    QFETCH(int, first);
    QFETCH(int, pageSize);
    QFETCH(int, total);
    QFETCH(QString, caption);
    QFETCH(bool, previousShown);
    QFETCH(bool, nextShown);

    QCOMPARE(paging::rangeCaption(first, pageSize, total), caption);
    QCOMPARE(paging::previousVisible(first), previousShown);
    QCOMPARE(paging::nextVisible(first, pageSize, total), nextShown);
    QCOMPARE(paging::canGoNext(first, pageSize, total), nextShown);
}

// ">>" from the initial caption to the end and "<<" back, the way the list panels page.
void TestRequestText::walkThroughPages()
{
    const int total = 75;
    const int pageSize = paging::DefaultPageSize;
    // With the default page size the first caption is "1-30", so DefaultPageSize is 30.
    QString caption = paging::initialCaption(pageSize);
    QCOMPARE(caption, QStringLiteral("1-30"));
    QCOMPARE(paging::initialCaption(50), QStringLiteral("1-50"));

    int first = 1;
    QStringList seen{caption};
    while (paging::canGoNext(first, pageSize, total)) {
        // The next start is read from the caption: "1-30" gives 31.
        first = paging::nextFirst(caption);
        caption = paging::rangeCaption(first, pageSize, total);
        seen << caption;
    }
    QCOMPARE(seen, (QStringList{"1-30", "31-60", "61-75"}));
    // The last number is read back from the final caption "61-75".
    QCOMPARE(paging::lastFromCaption(caption), 75);

    QStringList back;
    while (paging::previousVisible(first)) {
        // Each step goes back one page size from the current start: 61 to 31, then to 1, where
        // previous is no longer shown.
        first = paging::previousFirst(first, pageSize);
        back << paging::rangeCaption(first, pageSize, total);
    }
    QCOMPARE(back, (QStringList{"31-60", "1-30"}));
}

void TestRequestText::previousPageFloor_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("previous");

    QTest::newRow("one page back") << 61 << 30 << 31;
    QTest::newRow("back to the start") << 31 << 30 << 1;
    // The start never drops below 1: 31 minus 60 would be -29, yet the result is 1.
    QTest::newRow("page size grew since") << 31 << 60 << 1;
    QTest::newRow("already first") << 1 << 30 << 1;
}

void TestRequestText::previousPageFloor()
{
    QFETCH(int, first);
    QFETCH(int, pageSize);
    QFETCH(int, previous);
    QCOMPARE(paging::previousFirst(first, pageSize), previous);
}

// The tests build no widgets, so they run without an application object.
QTEST_APPLESS_MAIN(TestRequestText)
#include "tst_requesttext.moc"
