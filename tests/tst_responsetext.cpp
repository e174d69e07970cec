/*
 * Checks the response parser against hand-written cases and against a naive reading of random
 * texts. ResponseText::rows splits a response into rows, and ResponseText::flat reads the whole
 * text as one row. The tests then read fields by name, by position, as integers, fractions, times
 * and dates. Lookups go through both the QStringView and the QLatin1String overloads. The random
 * comparison runs twice: once with the wide scan, which needs AVX2, and once with the portable
 * scan. The cleanup slot switches the wide scan back on after each test so one test's setting does
 * not carry into the next.
 */
#include "../bench/NaiveResponse.h"
#include "RequestTexts.h"
#include "ResponseText.h"

#include <QRandomGenerator>
#include <QtTest>

using protocol::ResponseRow;
using protocol::ResponseText;

using testsupport::Del;

namespace {

// "\x7f" in a test literal is hard to read; "|" stands for DEL in the tables below.
QString withDel(const char *text)
{
    // Every '|' becomes DEL, so a literal '|' cannot appear in a text built this way.
    QString s = QString::fromUtf8(text);
    s.replace(QLatin1Char('|'), Del);
    return s;
}

// Turns DEL, CR and LF into bracketed names so a failing random text can be read in the test log.
QString visible(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == Del)
            out += QLatin1String("<DEL>");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("<CR>");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("<LF>");
        else
            out += c;
    }
    return out;
}

} // namespace

// Data-driven tests pair each slot with a _data slot that fills the table read by QFETCH.
class TestResponseText : public QObject
{
    Q_OBJECT

private slots:
    // matchesNaiveReading may switch the wide scan off, so it is switched back on after every test
    // function.
    void cleanup();

    void lookups_data();
    void lookups();
    void rowShape_data();
    void rowShape();
    void sameRowsWithAndWithoutFinalHash();
    void copiedResponseKeepsItsFields();

    void integers_data();
    void integers();
    void fractions_data();
    void fractions();
    void timeTexts_data();
    void timeTexts();
    void dates_data();
    void dates();
    void repeatedGroups();

    void matchesNaiveReading_data();
    void matchesNaiveReading();
};

void TestResponseText::cleanup()
{
    protocol::detail::setWideScanEnabled(true);
}

// Each row gives a response text, whether to read it flat, a row index, a field name and the
// expected value; an absent field or row yields an empty string.
void TestResponseText::lookups_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flat");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // Two complete rows, each closed by '#', with fields separated by DEL and Cyrillic values.
    const QString sessions =
        withDel("ID_SESSION=57|NAME_SESSION=Торги лесом на корню|ID_TYPE_MARKET=1|TYPE_SESSION=3#"
                "ID_SESSION=58|NAME_SESSION=Торги пиломатериалами|ID_TYPE_MARKET=1|TYPE_SESSION=3#");
    QTest::newRow("sessions row 0 id") << sessions << false << 0 << "ID_SESSION"
                                       << "57";
    QTest::newRow("sessions row 0 name")
        << sessions << false << 0 << "NAME_SESSION" << QString::fromUtf8("Торги лесом на корню");
    QTest::newRow("sessions row 0 absent") << sessions << false << 0 << "STOP"
                                           << "";
    QTest::newRow("sessions row 1 id") << sessions << false << 1 << "ID_SESSION"
                                       << "58";
    QTest::newRow("sessions row 1 last field") << sessions << false << 1 << "TYPE_SESSION"
                                               << "3";
    // Row 2 does not exist in a two-row response; asking for it must still give an empty value
    // rather than fail.
    QTest::newRow("row past the end") << sessions << false << 2 << "ID_SESSION"
                                      << "";
    QTest::newRow("stage, flat") << "ID_SESSION_STAGE=15#" << true << 0 << "ID_SESSION_STAGE"
                                 << "15";

    // Only the first '=' separates name from value, so the value keeps any further '='.
    QTest::newRow("value holding =") << "ADD_INFORMATION=a=b#" << false << 0 << "ADD_INFORMATION"
                                     << "a=b";
    QTest::newRow("value holding = (flat)") << "ADD_INFORMATION=a=b#" << true << 0 << "ADD_INFORMATION"
                                            << "a=b";
    // Names compare without regard to case and the first matching field wins: both "PRICE" and
    // "price" return 1, not 2.
    QTest::newRow("first match, any case") << withDel("PRICE=1|price=2#") << false << 0 << "PRICE"
                                           << "1";
    QTest::newRow("lower-case name asked") << withDel("PRICE=1|price=2#") << false << 0 << "price"
                                           << "1";
    // Case folding also covers Cyrillic names, not only ASCII.
    QTest::newRow("Cyrillic name, other case") << withDel("ЦЕНА=5|цена=6#") << false << 0 << "цена"
                                               << "5";
    // The whole name must match; PRICE_STEP is skipped when PRICE is asked.
    QTest::newRow("name is a prefix") << withDel("PRICE_STEP=1|PRICE=2#") << false << 0 << "PRICE"
                                      << "2";
    // A field without '=' has no name to match, so the lookup goes on to the later PRICE=7.
    QTest::newRow("field without =") << withDel("PRICE|PRICE=7#") << false << 0 << "PRICE"
                                     << "7";
    // An empty value is still a match, so the empty first A hides the later A=1.
    QTest::newRow("empty value") << withDel("A=|A=1#") << false << 0 << "A"
                                 << "";
    // An empty name is a valid name and matches the field "=x".
    QTest::newRow("empty name") << withDel("=x|A=1#") << false << 0 << ""
                                << "x";
    // "##" makes an empty row at index 1, so A=3 is row 2.
    QTest::newRow("row after empty row") << "A=1##A=3#" << false << 2 << "A"
                                         << "3";
    QTest::newRow("empty row between ##") << "A=1##A=3#" << false << 1 << "A"
                                          << "";
    // CR and LF each end a row like '#'.
    QTest::newRow("rows split at CR") << "A=1\rA=2#" << false << 1 << "A"
                                      << "2";
    QTest::newRow("rows split at LF") << "A=1\nA=2#" << false << 1 << "A"
                                      << "2";
    // CR directly followed by LF counts as one break, so A=2 is row 1 and no empty row appears
    // between.
    QTest::newRow("CR LF is one break") << "A=1\r\nA=2#" << false << 1 << "A"
                                        << "2";
    // In flat mode '#' still separates fields, so "A=1" is a field of its own and matches "a"
    // before a=2 does.
    QTest::newRow("flat: first of the rows wins") << withDel("A=1#a=2|B=3") << true << 0 << "a"
                                                  << "1";
    // Flat mode puts the fields of every row into one row, so C from the second row is found in
    // row 0.
    QTest::newRow("flat: field of a later row") << withDel("A=1#B=2|C=3#") << true << 0 << "c"
                                                << "3";
    QTest::newRow("flat: across a line break") << "A=1\r\nB=2" << true << 0 << "B"
                                               << "2";
}

// Reads each case through the QStringView overload, and through the QLatin1String overload as well
// when the name survives a Latin-1 round trip.
void TestResponseText::lookups()
{
    QFETCH(QString, text);
    QFETCH(bool, flat);
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    const ResponseText r = flat ? ResponseText::flat(text) : ResponseText::rows(text);
    QCOMPARE(r.row(row).value(QStringView(name)).toString(), expected);
    const QByteArray latin1 = name.toLatin1();
    // Cyrillic names fail the round trip, so only the QStringView path is checked for them.
    if (QString::fromLatin1(latin1) == name)
        QCOMPARE(r.row(row).text(QLatin1String(latin1)), expected);
}

// Each case lists the expected field count of every row in order; an empty list means no rows at
// all.
void TestResponseText::rowShape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("fieldsPerRow");

    // An empty text has no rows, unlike "#", which has one row with no fields.
    QTest::newRow("empty response") << "" << QList<int>{};
    QTest::newRow("only #") << "#" << QList<int>{0};
    QTest::newRow("empty rows between ##") << "A=1##B=2#" << QList<int>{1, 0, 1};
    // Text after the last '#' still forms a row.
    QTest::newRow("missing final #") << withDel("A=1|B=2#C=3") << QList<int>{2, 1};
    QTest::newRow("CR, LF and CR LF end rows") << "A=1\rB=2\nC=3\r\nD=4" << QList<int>{1, 1, 1, 1};
    // '#' followed by LF is two breaks, unlike CR LF, so an empty row sits between them.
    QTest::newRow("LF after # is a row") << "A=1#\nB=2#" << QList<int>{1, 0, 1};
    // A DEL just before the end of a row adds no empty field.
    QTest::newRow("trailing DEL") << withDel("A=1|#B=2|") << QList<int>{1, 1};
    // Two DELs before '#' give one empty field between them, and the trailing one adds nothing, so
    // the row has two fields.
    QTest::newRow("two trailing DELs") << withDel("A=1||#") << QList<int>{2};
    // A lone DEL still leaves one empty field in front of it.
    QTest::newRow("lone DEL") << withDel("|#") << QList<int>{1};
    QTest::newRow("fields without =") << withDel("A|B=1|C#") << QList<int>{3};
    // The row is longer than one 32-character scan block, so field boundaries must be found across
    // blocks.
    QTest::newRow("long row crossing blocks")
        << withDel("ID_DEMAND=1|NAME_GOOD1=Сосна на корню|PLACE=Минская обл., Борисовский р-н, кв. 112|A=1#")
        << QList<int>{4};
}

void TestResponseText::rowShape()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, fieldsPerRow);

    const ResponseText r = ResponseText::rows(text);
    QList<int> actual;
    for (int i = 0; i < r.rowCount(); ++i)
        actual << r.row(i).fieldCount();
    QCOMPARE(actual, fieldsPerRow);
    // isEmpty must agree with having no rows.
    QCOMPARE(r.isEmpty(), fieldsPerRow.isEmpty());
}

// The final '#' is optional: the same rows, field counts and values come out with and without it.
void TestResponseText::sameRowsWithAndWithoutFinalHash()
{
    const QString body = withDel("ID_SESSION=57|NAME_SESSION=Лес#ID_SESSION=58|NAME_SESSION=Пиломатериалы");
    const ResponseText open = ResponseText::rows(body);
    const ResponseText closed = ResponseText::rows(body + QLatin1Char('#'));
    QCOMPARE(open.rowCount(), 2);
    QCOMPARE(closed.rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(open.row(i).fieldCount(), closed.row(i).fieldCount());
        QCOMPARE(open.row(i).text(QLatin1String("NAME_SESSION")),
                 closed.row(i).text(QLatin1String("NAME_SESSION")));
    }
}

// The source response is destroyed before the read, so the copy must not depend on it.
void TestResponseText::copiedResponseKeepsItsFields()
{
    ResponseText copy;
    {
        const ResponseText r = ResponseText::rows(withDel("A=1|B=2#"));
        copy = r;
    }
    QCOMPARE(copy.row(0).text(QLatin1String("B")), QStringLiteral("2"));
}

// The fallback comes back for a missing field, an empty value, trailing junk and a fraction;
// surrounding blanks are ignored.
void TestResponseText::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("fallback");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("plain") << withDel("N=42#") << qint64(-1) << qint64(42);
    QTest::newRow("negative") << withDel("N=-7#") << qint64(-1) << qint64(-7);
    QTest::newRow("surrounding blanks") << withDel("N= 15 #") << qint64(-1) << qint64(15);
    QTest::newRow("missing") << withDel("M=42#") << qint64(-1) << qint64(-1);
    QTest::newRow("empty") << withDel("N=#") << qint64(-1) << qint64(-1);
    QTest::newRow("not a number") << withDel("N=4x#") << qint64(0) << qint64(0);
    QTest::newRow("fraction is not an integer") << withDel("N=1.5#") << qint64(-1) << qint64(-1);
    // 9000000000 is beyond the 32-bit range, so the reading must be 64-bit.
    QTest::newRow("large") << withDel("N=9000000000#") << qint64(-1) << qint64(9000000000);
}

void TestResponseText::integers()
{
    QFETCH(QString, text);
    QFETCH(qint64, fallback);
    QFETCH(qint64, expected);
    // Flat reading with fields() looks N up across the whole text.
    QCOMPARE(ResponseText::flat(text).fields().integer(QLatin1String("N"), fallback), expected);
}

// Server numbers use only '.' as the decimal point and give 0 for commas, inf, nan, empty text and
// words; displayed numbers take space or no-break-space grouping with a comma or point decimal.
void TestResponseText::fractions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("displayed");
    QTest::addColumn<double>("expected");

    QTest::newRow("server fraction") << "1234.5" << false << 1234.5;
    QTest::newRow("server integer") << "30" << false << 30.0;
    QTest::newRow("server negative") << "-0.25" << false << -0.25;
    QTest::newRow("server comma is not a separator") << "1,5" << false << 0.0;
    QTest::newRow("server comma is no grouping either") << "1,234" << false << 0.0;
    QTest::newRow("server infinity") << "inf" << false << 0.0;
    QTest::newRow("server not-a-number") << "nan" << false << 0.0;
    // An exponent is accepted in the server form: 1.5e3 gives 1500.
    QTest::newRow("server exponent") << "1.5e3" << false << 1500.0;
    QTest::newRow("server empty") << "" << false << 0.0;
    QTest::newRow("server text") << "abc" << false << 0.0;
    QTest::newRow("displayed grouped with comma") << "1 234,50" << true << 1234.5;
    QTest::newRow("displayed millions") << "12 345 678,9" << true << 12345678.9;
    QTest::newRow("displayed with no-break space") << QString::fromUtf8("1\u00a0234,5") << true << 1234.5;
    QTest::newRow("displayed with point") << "53.25" << true << 53.25;
    // A lone dash shown in the display reads as 0.
    QTest::newRow("displayed dash") << "-" << true << 0.0;
}

void TestResponseText::fractions()
{
    QFETCH(QString, text);
    QFETCH(bool, displayed);
    QFETCH(double, expected);
    if (displayed) {
        QCOMPARE(protocol::parseDisplayedNumber(text), expected);
    } else {
        // The free function and the field reader must agree on every server form; the field text
        // has no final '#'.
        QCOMPARE(protocol::parseFraction(text), expected);
        QCOMPARE(ResponseText::flat(QStringLiteral("P=") + text).fields().fraction(QLatin1String("P")),
                 expected);
    }
}

// kept is what timeText returns: blanks trimmed and any date in front dropped; shown is
// displayTimeText padding the hours to two digits.
void TestResponseText::timeTexts_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one-digit hours") << "0:15:00"
                                     << "0:15:00"
                                     << "00:15:00";
    QTest::newRow("two-digit hours") << "00:15:00"
                                     << "00:15:00"
                                     << "00:15:00";
    QTest::newRow("blanks around") << "  9:30:00 "
                                   << "9:30:00"
                                   << "09:30:00";
    QTest::newRow("date in front") << "05.03.2025 12:00:00"
                                   << "12:00:00"
                                   << "12:00:00";
}

void TestResponseText::timeTexts()
{
    QFETCH(QString, sent);
    QFETCH(QString, kept);
    QFETCH(QString, shown);

    // An ID field comes first so LENGTH_PERIOD is not the row's first field.
    const ResponseText r = ResponseText::flat(withDel("ID=1|LENGTH_PERIOD=") + sent + QLatin1Char('#'));
    QCOMPARE(r.fields().timeText(QLatin1String("LENGTH_PERIOD")), kept);
    QCOMPARE(protocol::displayTimeText(r.fields().timeText(QLatin1String("LENGTH_PERIOD"))), shown);
}

// Dates come as d.M.yyyy with or without leading zeros and with an optional time, or in ISO form;
// anything else, including 31 February, gives a null QDate.
void TestResponseText::dates_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QDate>("date");
    const QDate day(2027, 2, 1);
    QTest::newRow("short date format") << "01.02.2027" << day;
    QTest::newRow("no leading zeros") << "1.2.2027" << day;
    QTest::newRow("with a time part") << "01.02.2027 0:00:00" << day;
    QTest::newRow("no zeros, with time") << " 1.2.2027 12:30:00 " << day;
    QTest::newRow("ISO") << "2027-02-01" << day;
    QTest::newRow("ISO with time") << "2027-02-01T00:00:00" << day;
    QTest::newRow("empty") << "" << QDate();
    QTest::newRow("no date") << "31.02.2027" << QDate();
    QTest::newRow("text") << "скоро" << QDate();
}

void TestResponseText::dates()
{
    QFETCH(QString, sent);
    const ResponseText r = ResponseText::flat(withDel("ID=1|DELIVERY_DATE_END=") + sent + QLatin1Char('#'));
    // QTEST compares against the "date" column without a QFETCH.
    QTEST(r.fields().date(QLatin1String("DELIVERY_DATE_END")), "date");
}

// Reads numbered fields NAME_GOOD1, NAME_GOOD2, … until the first empty value, so NAME_GOOD4 is
// never reached after the empty NAME_GOOD3.
void TestResponseText::repeatedGroups()
{
    const ResponseText r = ResponseText::flat(withDel("ID_DEMAND=9|NAME_GOOD1=Сосна|CUR_PRICE1=53|NAME_GOOD2="
                                                      "Ель|CUR_PRICE2=48|NAME_GOOD3=|NAME_GOOD4=Дуб#"));
    QStringList goods;
    for (int n = 1;; ++n) {
        const QString name =
            r.fields().value(QStringView(protocol::numberedName(QLatin1String("NAME_GOOD"), n))).toString();
        if (name.isEmpty())
            break;
        goods << name;
    }
    QCOMPARE(goods, (QStringList{QString::fromUtf8("Сосна"), QString::fromUtf8("Ель")}));
    // Numbered fields are read like any other field: CUR_PRICE2 gives 48.
    QCOMPARE(r.fields().integer(QLatin1String("CUR_PRICE2"), -1), qint64(48));
}

// Runs the random comparison once for each scan.
void TestResponseText::matchesNaiveReading_data()
{
    QTest::addColumn<bool>("wide");
    QTest::newRow("wide scan") << true;
    QTest::newRow("portable scan") << false;
}

// Random texts over the characters that matter, read by the parser and by the literal procedure.
void TestResponseText::matchesNaiveReading()
{
    QFETCH(bool, wide);
    // The wide scan cannot run without AVX2, so that case is skipped there instead of failing.
    if (wide && !protocol::detail::wideScanAvailable())
        QSKIP("this processor has no AVX2");
    protocol::detail::setWideScanEnabled(wide);

    // The characters that split rows and fields, '=', case pairs, one character outside Latin-1, a
    // digit and a blank; random texts are drawn only from these.
    const QChar alphabet[] = {QLatin1Char('#'),  Del,
                              QLatin1Char('\r'), QLatin1Char('\n'),
                              QLatin1Char('='),  QLatin1Char('A'),
                              QLatin1Char('b'),  QChar(0x042F),
                              QLatin1Char('1'),  QLatin1Char(' ')};
    // Names always queried against each row besides the row's own names: empty, case variants, a
    // name outside Latin-1 and one with a trailing blank.
    const QStringList fixedNames = {QString(),           QStringLiteral("A"),  QStringLiteral("a"),
                                    QStringLiteral("B"), QStringLiteral("Ab"), QString(QChar(0x044F)),
                                    QStringLiteral("A ")};
    // A fixed seed makes every run draw the same texts, so a failure can be repeated.
    QRandomGenerator rng(4711);

    // Checks one parsed row against the naive field list: the count, then each field's whole text,
    // name and value, then lookups by every name against naive::lookup.
    const auto compareRow = [&](const ResponseRow &row, const QStringList &fields, const QString &text) {
        const QByteArray where = "text: " + visible(text).toUtf8();
        QVERIFY2(row.fieldCount() == fields.size(), where.constData());
        QStringList names = fixedNames;
        for (int f = 0; f < fields.size(); ++f) {
            QVERIFY2(row.fieldText(f) == fields[f], where.constData());
            QVERIFY2(row.fieldName(f) == naive::fieldName(fields[f]), where.constData());
            QVERIFY2(row.fieldValue(f) == naive::fieldValue(fields[f]), where.constData());
            const QString name = naive::fieldName(fields[f]);
            // Adds each field's name in lower and upper case, so case-insensitive matching is
            // tested on every row.
            names << name << name.toLower() << name.toUpper();
        }
        for (const QString &name : qAsConst(names)) {
            const QByteArray what = where + " name: " + name.toUtf8();
            // QVERIFY2 inside the lambda only returns from the lambda, so the callers check
            // currentTestFailed afterwards.
            QVERIFY2(row.value(QStringView(name)) == naive::lookup(fields, name), what.constData());
            const QByteArray latin1 = name.toLatin1();
            if (QString::fromLatin1(latin1) == name)
                QVERIFY2(row.value(QLatin1String(latin1)) == naive::lookup(fields, name), what.constData());
        }
    };

    // Every tenth round draws up to 299 characters, the rest fewer than 40.
    for (int round = 0; round < 20000; ++round) {
        // Mostly short texts, some long enough to cross several 32-character blocks.
        const int length = round % 10 == 0 ? int(rng.bounded(300)) : int(rng.bounded(40));
        QString text;
        for (int i = 0; i < length; ++i)
            text += alphabet[rng.bounded(int(std::size(alphabet)))];

        const ResponseText rows = ResponseText::rows(text);
        const QStringList naiveRows = naive::rows(text);
        QVERIFY2(rows.rowCount() == naiveRows.size(), qPrintable(visible(text)));
        for (int r = 0; r < naiveRows.size(); ++r) {
            compareRow(rows.row(r), naive::fields(naiveRows[r]), text);
            // Stops at the first failing row so one bad text does not flood the log.
            if (QTest::currentTestFailed())
                return;
        }

        const ResponseText flat = ResponseText::flat(text);
        // Flat reading always gives exactly one row, even for an empty text.
        QCOMPARE(flat.rowCount(), 1);
        compareRow(flat.fields(), naive::flatFields(text), text);
        if (QTest::currentTestFailed())
            return;
    }
}

// No QApplication is needed because these tests use no widgets.
QTEST_APPLESS_MAIN(TestResponseText)
#include "tst_responsetext.moc"
