// Amount rounding and formatting by currency precision, and lookups in the reference lists.
// Links only the Widgets-free trading logic.
#include "RequestTexts.h"
#include "ResponseText.h"
#include "UMisc.h"

#include <QtTest>

using testsupport::Del;
using testsupport::rq;

namespace {

using namespace referencelists;

// Appends three currency rows, separated by '#' with fields separated by '|': a national,
// preferred currency with precision 2, a precision-0 currency, and a currency whose PRECISION is
// unreadable and whose flag fields are absent. The first name is written in lower case so the
// parser's upper-casing can be checked.
void loadTestCurrencies()
{
    CurrencyList << currenciesOf(
        rq(QStringLiteral("CODE_VAL=933|VAL_NAME_ENG=byn|PRECISION=2|IS_NATIONAL_CURRENCY=1|"
                          "IS_PREFFERED=1#"
                          "CODE_VAL=643|VAL_NAME_ENG=RUB|PRECISION=0|IS_NATIONAL_CURRENCY=0|"
                          "IS_PREFFERED=0#"
                          "CODE_VAL=840|VAL_NAME_ENG=USD|PRECISION=x#")));
}

} // namespace

class TestUMisc : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void currencyEntriesFromRows();
    void precisionAndUnit_data();
    void precisionAndUnit();
    void roundToCurrency_data();
    void roundToCurrency();
    void amountFormat();
    void amountTextOfAmounts_data();
    void amountTextOfAmounts();
    void volumeTextOfVolumes_data();
    void volumeTextOfVolumes();
    void vatAndCost_data();
    void vatAndCost();
    void preferredCurrencyIndex_data();
    void preferredCurrencyIndex();
    void deliveryTermIndex_data();
    void deliveryTermIndex();
    void branchesAndClients();
};

// Runs before each test function and, judging by the size check in deliveryTermIndex, before each
// data row as well. It empties the reference lists and then loads the three test currencies. Tests
// that append to a list with << therefore start from a known state and don't pile up rows from
// earlier runs.
void TestUMisc::init()
{
    clearReferenceLists();
    loadTestCurrencies();
}

// Checks how currenciesOf fills each Currency. The third row shows the defaults: an unreadable
// PRECISION gives 2, and missing IS_NATIONAL_CURRENCY or IS_PREFFERED fields give false.
void TestUMisc::currencyEntriesFromRows()
{
    QCOMPARE(CurrencyList.size(), 3);
    // Names are kept upper-cased.
    const Currency &byn = CurrencyList.at(0);
    QCOMPARE(byn.code, 933);
    QCOMPARE(byn.name, QStringLiteral("BYN"));
    QCOMPARE(byn.precision, 2);
    QVERIFY(byn.national);
    QVERIFY(byn.preferred);
    QCOMPARE(CurrencyList.at(1).precision, 0);
    QVERIFY(!CurrencyList.at(1).national);
    // A missing or unreadable field takes the record's default.
    const Currency &usd = CurrencyList.at(2);
    QCOMPARE(usd.code, 840);
    QCOMPARE(usd.precision, 2);
    QVERIFY(!usd.national);
    QVERIFY(!usd.preferred);
}

// The unit column is ten to the power of minus the precision: precision 2 gives 0.01 and precision
// 0 gives 1.0. The rows show that lookup ignores letter case and that an unknown currency falls
// back to precision 2.
void TestUMisc::precisionAndUnit_data()
{
    QTest::addColumn<QString>("currency");
    QTest::addColumn<int>("precision");
    QTest::addColumn<double>("unit");
    QTest::newRow("two digits") << "BYN" << 2 << 0.01;
    QTest::newRow("any letter case") << "Byn" << 2 << 0.01;
    QTest::newRow("whole units") << "rub" << 0 << 1.0;
    QTest::newRow("precision not a number") << "USD" << 2 << 0.01;
    QTest::newRow("unknown currency") << "EUR" << 2 << 0.01;
}

void TestUMisc::precisionAndUnit()
{
    QFETCH(QString, currency);
    QFETCH(int, precision);
    QFETCH(double, unit);
    QCOMPARE(CurrencyPrecision(currency), precision);
    QCOMPARE(CurrencyUnit(currency), unit);
}

// The rows expect rounding half away from zero at the currency's precision. Binary noise is
// absorbed first at precision plus four digits. For BYN, 2.344999999 at six digits is 2.345000,
// which rounds to 2.35, while 2.3449 gives 2.34. For RUB, 2.49999999 at four digits is 2.5000,
// which rounds to 3, but 2.4999 stays 2. 2.005 is stored slightly below its decimal value yet
// still yields 2.01.
void TestUMisc::roundToCurrency_data()
{
    QTest::addColumn<QString>("currency");
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("expected");
    QTest::newRow("half up") << "BYN" << 2.345 << 2.35;
    QTest::newRow("half away from zero below 0") << "BYN" << -2.345 << -2.35;
    QTest::newRow("noise cleaned at six digits") << "BYN" << 2.344999999 << 2.35;
    QTest::newRow("below half") << "BYN" << 2.3449 << 2.34;
    QTest::newRow("binary just below half") << "BYN" << 2.005 << 2.01;
    QTest::newRow("small negative") << "BYN" << -0.005 << -0.01;
    QTest::newRow("zero") << "BYN" << 0.0 << 0.0;
    QTest::newRow("large") << "BYN" << 123456789.125 << 123456789.13;
    QTest::newRow("precision 0") << "RUB" << 1234.5 << 1235.0;
    QTest::newRow("precision 0 negative") << "RUB" << -1234.5 << -1235.0;
    QTest::newRow("precision 0 cleaned at four digits") << "RUB" << 2.49999999 << 3.0;
    QTest::newRow("precision 0 not cleaned beyond") << "RUB" << 2.4999 << 2.0;
    QTest::newRow("unknown currency rounds to kopecks") << "EUR" << 1.005 << 1.01;
}

void TestUMisc::roundToCurrency()
{
    QFETCH(QString, currency);
    QFETCH(double, amount);
    QFETCH(double, expected);
    QCOMPARE(RoundToCurrency(currency, amount), expected);
}

// The pattern groups digits in threes with spaces. The decimal part has as many zeros as the
// precision, so precision 0 has none. An unknown currency gets the two-place pattern.
void TestUMisc::amountFormat()
{
    QCOMPARE(AmountFormat(QStringLiteral("BYN")), QStringLiteral("### ### ### ### ### ##0.00"));
    QCOMPARE(AmountFormat(QStringLiteral("RUB")), QStringLiteral("### ### ### ### ### ##0"));
    QCOMPARE(AmountFormat(QStringLiteral("EUR")), QStringLiteral("### ### ### ### ### ##0.00"));
}

// A tiny negative that rounds to zero is shown without a minus sign. The RUB half case passes an
// amount already rounded to 1235, so the row does not depend on how amountText treats a half.
void TestUMisc::amountTextOfAmounts_data()
{
    QTest::addColumn<QString>("currency");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");
    QTest::newRow("grouped") << "BYN" << 1234567.891 << "1 234 567.89";
    QTest::newRow("below one") << "BYN" << 0.5 << "0.50";
    QTest::newRow("three digits") << "BYN" << 999.0 << "999.00";
    QTest::newRow("four digits") << "BYN" << 1000.0 << "1 000.00";
    QTest::newRow("negative") << "BYN" << -1234.5 << "-1 234.50";
    QTest::newRow("negative that shows as zero") << "BYN" << -0.001 << "0.00";
    QTest::newRow("precision 0 rounded first")
        << "RUB" << RoundToCurrency(QStringLiteral("RUB"), 1234.5) << "1 235";
    QTest::newRow("precision 0 millions") << "RUB" << 12345678.0 << "12 345 678";
}

void TestUMisc::amountTextOfAmounts()
{
    QFETCH(QString, currency);
    QFETCH(double, amount);
    QFETCH(QString, expected);
    QCOMPARE(amountText(currency, amount), expected);
    // formatFloat with the currency pattern must give the same text as amountText once outer
    // blanks are trimmed.
    QCOMPARE(formatFloat(AmountFormat(currency), amount).trimmed(), amountText(currency, amount));
    // Read back as shown (costs are never below zero): the amount at the places it was shown with.
    if (amount >= 0) {
        // Starts at -1 so the check below proves that amountOf wrote the decimal count.
        int decimals = -1;
        const std::optional<double> back = amountOf(expected + QStringLiteral(" ") + currency, &decimals);
        QVERIFY(back);
        QCOMPARE(decimals, CurrencyPrecision(currency));
        QCOMPARE(QString::number(*back, 'f', decimals), QString::number(amount, 'f', decimals));
    }
}

// Volumes keep up to four decimals, drop trailing zeros and group the whole part by spaces. For
// example, 1234.56789 becomes "1 234.5679".
void TestUMisc::volumeTextOfVolumes_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << 3.0 << "3";
    QTest::newRow("one decimal") << 12.5 << "12.5";
    QTest::newRow("four decimals kept, grouped") << 1234.56789 << "1 234.5679";
    QTest::newRow("trailing zeros dropped") << 0.1200 << "0.12";
}

void TestUMisc::volumeTextOfVolumes()
{
    QFETCH(double, volume);
    QFETCH(QString, expected);
    QCOMPARE(volumeText(volume), expected);
}

// The rows expect the base to be price times volume rounded to the currency, VAT to be the base
// times rate over 100 rounded, and cost to be base plus VAT. With "plain", 100 × 3 = 300, 20% of
// that is 60.00, and the cost is 360.00.
void TestUMisc::vatAndCost_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("vat");
    QTest::addColumn<QString>("cost");
    QTest::newRow("plain") << "100.00"
                           << "3"
                           << "20"
                           << "BYN"
                           << "60.00"
                           << "360.00";
    // The price is read back from the screen text with space grouping and a decimal comma, giving
    // 1234.50. Then 1234.50 × 2 = 2469.00, VAT at 20% is 493.80, and the cost is 2962.80.
    QTest::newRow("read back from the screen") << "1 234,50"
                                               << "2"
                                               << "20"
                                               << "BYN"
                                               << "493.80"
                                               << "2 962.80";
    // base 33.36333 -> 33.36; VAT 6.672 -> 6.67; cost 40.032 -> 40.03
    QTest::newRow("base rounded before the rate") << "10.01"
                                                  << "3.333"
                                                  << "20"
                                                  << "BYN"
                                                  << "6.67"
                                                  << "40.03";
    QTest::newRow("fractional rate") << "100"
                                     << "1"
                                     << "9.5"
                                     << "BYN"
                                     << "9.50"
                                     << "109.50";
    // When the rate cannot be read, the VAT is shown as "-" and the cost is the rounded base
    // alone.
    QTest::newRow("rate not a number") << "100"
                                       << "3"
                                       << "-"
                                       << "BYN"
                                       << "-"
                                       << "300.00";
    QTest::newRow("rate empty") << "100"
                                << "3"
                                << ""
                                << "BYN"
                                << "-"
                                << "300.00";
    // Unlike the price, the rate does not accept a decimal comma.
    QTest::newRow("rate with a comma is no number") << "100"
                                                    << "3"
                                                    << "20,5"
                                                    << "BYN"
                                                    << "-"
                                                    << "300.00";
    // An unreadable price counts as zero, so both outputs are zero amounts rather than "-".
    QTest::newRow("price not a number") << "abc"
                                        << "3"
                                        << "20"
                                        << "BYN"
                                        << "0.00"
                                        << "0.00";
    // base 999.9 -> 1000 in whole units
    QTest::newRow("precision 0") << "333.3"
                                 << "3"
                                 << "20"
                                 << "RUB"
                                 << "200"
                                 << "1 200";
}

void TestUMisc::vatAndCost()
{
    QFETCH(QString, price);
    QFETCH(QString, volume);
    QFETCH(QString, rate);
    QFETCH(QString, currency);
    QFETCH(QString, vat);
    QFETCH(QString, cost);
    QCOMPARE(VatAmountText(price, volume, rate, currency), vat);
    QCOMPARE(CostWithVatText(price, volume, rate, currency), cost);
}

// The rows expect the index of the last entry whose IS_PREFFERED is exactly 1. Any other text or
// number counts as not preferred. With no preferred entry, or with an empty list, the result is 0.
void TestUMisc::preferredCurrencyIndex_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<int>("index");
    QTest::newRow("first") << QStringList{"1", "0", "0"} << 0;
    QTest::newRow("the later of two wins") << QStringList{"0", "1", "1"} << 2;
    QTest::newRow("none") << QStringList{"0", "0"} << 0;
    QTest::newRow("not a number is not preferred") << QStringList{"yes", "1", ""} << 1;
    QTest::newRow("other numbers are not preferred") << QStringList{"0", "2", "1", "-1"} << 2;
    QTest::newRow("empty list") << QStringList{} << 0;
}

void TestUMisc::preferredCurrencyIndex()
{
    QFETCH(QStringList, preferred);
    QFETCH(int, index);
    // Clears the three currencies that init loaded, so the index counts only the rows built below.
    clearReferenceLists();
    QString rows;
    // Each row gets code i, name C followed by i, and the preferred flag from the data column.
    for (int i = 0; i < preferred.size(); ++i)
        rows += QStringLiteral("CODE_VAL=%1|VAL_NAME_ENG=C%1|PRECISION=2|IS_PREFFERED=%2#")
                    .arg(i)
                    .arg(preferred.at(i));
    CurrencyList << currenciesOf(rq(rows));
    QCOMPARE(PreferredCurrencyIndex(), index);
}

// Lookup compares only ID_TERM, after trimming blanks from the code. An unknown or empty code
// gives -1.
void TestUMisc::deliveryTermIndex_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("index");
    QTest::newRow("first entry") << "1" << 0;
    // "3" is also the PERIOD of the first entry; only ID_TERM counts.
    QTest::newRow("second entry") << "3" << 1;
    QTest::newRow("third entry") << "12" << 2;
    QTest::newRow("blanks around the code") << " 12 " << 2;
    QTest::newRow("unknown") << "7" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestUMisc::deliveryTermIndex()
{
    QFETCH(QString, code);
    QFETCH(int, index);
    // The terms are appended for every row. The size check that follows relies on init having
    // emptied the list.
    DeliveryTermList << deliveryTermsOf(
        rq(QStringLiteral("ID_TERM=1|TERM=в течение 1 месяца|SIGN_LONGTIME_DEAL=0|PERIOD=3#"
                          "ID_TERM=3|TERM=в течение 3 месяцев|SIGN_LONGTIME_DEAL=0|PERIOD=3#"
                          "ID_TERM=12|TERM=в течение 12 месяцев|SIGN_LONGTIME_DEAL=1#")));
    QCOMPARE(DeliveryTermList.size(), 3);
    // Only the third term sets SIGN_LONGTIME_DEAL to 1, and it has no PERIOD field.
    QVERIFY(DeliveryTermList.at(2).longTimeDeal);
    QCOMPARE(DeliveryTermIndex(code), index);
    // For found rows, the matched entry's TERM text must contain the trimmed code. For example,
    // code "12" matches a TERM text containing "12" at index 2.
    if (index >= 0)
        QVERIFY(DeliveryTermList.at(index).name.contains(code.trimmed()));
}

// branchesOfClient keeps only the branches with the given ID_CLIENT, in list order. Client 41
// yields Минск (411) and then Борисов (412), and client 43 yields an empty list.
void TestUMisc::branchesAndClients()
{
    BranchList << branchesOf(rq(QStringLiteral("ID_CLIENT=41|ID_FIRM_BRANCH=411|NAME_SHORT=Минск#"
                                               "ID_CLIENT=42|ID_FIRM_BRANCH=421|NAME_SHORT=Витебск#"
                                               "ID_CLIENT=41|ID_FIRM_BRANCH=412|NAME_SHORT=Борисов#")));
    const QList<Branch> branches = branchesOfClient(41);
    QCOMPARE(branches.size(), 2);
    QCOMPARE(branches.at(0).name, QStringLiteral("Минск"));
    QCOMPARE(branches.at(1).branchId, 412);
    QVERIFY(branchesOfClient(43).isEmpty());

    // clientIdByName matches names only and returns the id as an int, so passing an id gives -1.
    // clientNameById matches ids only, so passing a name gives an empty QString.
    const QList<ClientEntry> clients{{"41", "ООО «ЛесТоргИнвест»"}, {"42", "ООО «Северный пиломатериал»"}};
    QCOMPARE(clientIdByName(clients, QStringLiteral("ООО «Северный пиломатериал»")), 42);
    QCOMPARE(clientIdByName(clients, QStringLiteral("42")), -1);
    QCOMPARE(clientNameById(clients, QStringLiteral("41")), QStringLiteral("ООО «ЛесТоргИнвест»"));
    QCOMPARE(clientNameById(clients, QStringLiteral("ООО «ЛесТоргИнвест»")), QString());
}

// Builds a console test runner with no GUI application object, since only the widget-free trading
// logic is linked.
QTEST_GUILESS_MAIN(TestUMisc)
#include "tst_umisc.moc"
