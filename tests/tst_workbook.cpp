// The workbook writer, checked by readers that share no code with it: libfreexl, Debian's xlrd
// and (for the deal document, tst_dealdocument) LibreOffice.
#include "TextMetrics.h"
#include "Workbook.h"
#include "WorkbookReaders.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::FreexlSheet;
using workbook::CellStyle;
using workbook::HAlign;
using workbook::VAlign;
using workbook::Workbook;

namespace {

// Deterministic text of the given length: a blank where (i + seed) % 7 is 6, otherwise one of 64
// letters from U+0410; for seed 1, position 0 is U+0411 and position 5 a blank.
QString cyrillicText(int length, int seed)
{
    QString s;
    for (int i = 0; i < length; ++i)
        s += (i + seed) % 7 == 6 ? QChar(' ') : QChar(0x0410 + (i * 7 + seed) % 64);
    return s;
}

// Latin counterpart: a blank where (i + seed) % 9 is 8, otherwise one of the 26 lowercase letters.
QString latinText(int length, int seed)
{
    QString s;
    for (int i = 0; i < length; ++i)
        s += (i + seed) % 9 == 8 ? QChar(' ') : QChar('a' + (i * 5 + seed) % 26);
    return s;
}

// Searches the xlrd dump's cells array one by one; a missing cell gives an empty object, whose
// values read as empty text or zero.
QJsonObject cellAt(const QJsonObject &dump, int row, int column)
{
    for (const QJsonValue &v : dump.value(QStringLiteral("cells")).toArray()) {
        const QJsonObject c = v.toObject();
        if (c.value(QStringLiteral("row")).toInt() == row &&
            c.value(QStringLiteral("column")).toInt() == column)
            return c;
    }
    return {};
}

} // namespace

class TestWorkbook : public QObject
{
    Q_OBJECT

private slots:
    // m_dir is one folder for the whole test object, so each test writes under its own file name.
    void init() { QVERIFY(m_dir.isValid()); }
    void everyTextReadsBack();
    void stylesReadBack_data();
    void stylesReadBack();
    void layoutAndPageSetupReadBack();
    void sheetNames_data();
    void sheetNames();
    void saveReplacesOrReportsWhy();
    void wrappedLines_data();
    void wrappedLines();
    void rowHeightsFollowWrappedText();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Strings of every kind, enough of them for the string table to run over several records (and
// the file over several allocation sectors), with record ends falling inside strings.
void TestWorkbook::everyTextReadsBack()
{
    Workbook book(QStringLiteral("Тексты"));
    const int style = book.addStyle(CellStyle{});
    QMap<QPair<int, int>, QString> expected;
    auto put = [&](int row, int column, const QString &text) {
        book.setText(row, column, text, style);
        expected.insert(qMakePair(row, column), text);
    };
    put(0, 0, QStringLiteral("Открытое акционерное общество \"Эльвобиржа\""));
    put(0, 1, QStringLiteral("Größe № 5 – «кавычки»"));
    put(0, 2, QStringLiteral("plain ASCII"));
    // Nine blanks: text made only of blanks must read back unchanged.
    put(0, 3, QString(9, QLatin1Char(' ')));
    put(0, 4, QStringLiteral("ОAO mixed"));
    // Long texts of 4000 and 8200 characters, spread over several string-table records.
    put(1, 0, cyrillicText(4000, 1));
    put(1, 1, latinText(8200, 2));
    // 150 texts in rows 2 to 16, ten per row, lengths (i * 379) % 700 + 1, Cyrillic when i is a
    // multiple of 3; i = 1 gives 380 Latin characters, i = 3 gives 438 Cyrillic ones.
    for (int i = 0; i < 150; ++i)
        put(2 + i / 10, i % 10,
            i % 3 ? latinText((i * 379) % 700 + 1, i) : cyrillicText((i * 379) % 700 + 1, i));
    // The same text as cell 0,0 is still a cell of its own; its row 20 makes 21 rows in all.
    put(20, 0, QStringLiteral("Открытое акционерное общество \"Эльвобиржа\"")); // shared with the first
    const QString file = path(QStringLiteral("texts.xls"));
    QString error;
    QVERIFY2(book.save(file, &error), qPrintable(error));
    // Over 64 KiB, so the file takes more than one allocation sector as the header comment wants.
    QVERIFY(QFileInfo(file).size() > 64 * 1024);

    FreexlSheet sheet;
    QVERIFY2(testsupport::readWithFreexl(file, sheet, &error), qPrintable(error));
    QCOMPARE(sheet.name, QStringLiteral("Тексты"));
    QCOMPARE(sheet.rows, 21u);
    // Equal counts also prove the readers find no cells beyond those written.
    QCOMPARE(sheet.texts.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(sheet.texts.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("freexl, cell %1,%2").arg(it.key().first).arg(it.key().second)));

    const QJsonObject dump = testsupport::readWithXlrd(file, &error);
    QVERIFY2(!dump.isEmpty(), qPrintable(error));
    QCOMPARE(dump.value(QStringLiteral("cells")).toArray().size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(cellAt(dump, it.key().first, it.key().second).value(QStringLiteral("text")).toString() ==
                     it.value(),
                 qPrintable(QStringLiteral("xlrd, cell %1,%2").arg(it.key().first).arg(it.key().second)));
    }
    // Texts running over three records, with more after them: freexl 1.0.6 loses the sheet or
    // crashes on these (it follows one CONTINUE per string), xlrd and LibreOffice read them.
    Workbook longer(QStringLiteral("L"));
    const int s = longer.addStyle(CellStyle{});
    // 20000 Latin and 9000 Cyrillic characters, then a short text after them; this file is read
    // only with xlrd.
    const QStringList longTexts = {latinText(20000, 3), cyrillicText(9000, 4), QStringLiteral("после")};
    for (int i = 0; i < longTexts.size(); ++i)
        longer.setText(i, 0, longTexts[i], s);
    const QString longFile = path(QStringLiteral("longer.xls"));
    QVERIFY2(longer.save(longFile, &error), qPrintable(error));
    const QJsonObject longDump = testsupport::readWithXlrd(longFile, &error);
    for (int i = 0; i < longTexts.size(); ++i)
        QCOMPARE(cellAt(longDump, i, 0).value(QStringLiteral("text")).toString(), longTexts[i]);
}

void TestWorkbook::stylesReadBack_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("borders");
    QTest::addColumn<QString>("hName");
    QTest::addColumn<QString>("vName");

    // Alignments travel as int through the data table and are turned back into enums when the
    // style is built.
    const int L = int(HAlign::Left), C = int(HAlign::Centre), R = int(HAlign::Right),
              G = int(HAlign::General);
    const int T = int(VAlign::Top), M = int(VAlign::Centre), B = int(VAlign::Bottom);
    QTest::newRow("bold centred boxed")
        << "Times New Roman" << 10.0 << true << C << M << true << true << "centre"
        << "centre";
    QTest::newRow("small centred boxed")
        << "Times New Roman" << 7.0 << false << C << M << true << true << "centre"
        << "centre";
    QTest::newRow("left top unboxed")
        << "Times New Roman" << 9.0 << false << L << T << true << false << "left"
        << "top";
    QTest::newRow("right bottom unwrapped") << "Arial" << 12.5 << false << R << B << false << false << "right"
                                            << "bottom";
    QTest::newRow("general") << "Courier New" << 8.0 << true << G << B << false << true << "general"
                             << "bottom";
}

void TestWorkbook::stylesReadBack()
{
    QFETCH(QString, font);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);
    QFETCH(bool, wrap);
    QFETCH(bool, borders);
    QFETCH(QString, hName);
    QFETCH(QString, vName);

    CellStyle style;
    style.fontName = font;
    style.points = points;
    style.bold = bold;
    style.horizontal = HAlign(horizontal);
    style.vertical = VAlign(vertical);
    style.wrap = wrap;
    style.thinBorders = borders;
    Workbook book(QStringLiteral("S"));
    // Another style first, so the record numbers of fonts and styles are not all the first ones.
    book.setText(0, 0, QStringLiteral("other"), book.addStyle(CellStyle{}));
    const int id = book.addStyle(style);
    book.setText(1, 1, QStringLiteral("Текст"), id);
    // A style with no text: the cell is kept only for its look, and its text reads back empty.
    book.setStyle(1, 2, id);
    const QString file = path(QStringLiteral("style.xls"));
    QString error;
    QVERIFY2(book.save(file, &error), qPrintable(error));
    const QJsonObject dump = testsupport::readWithXlrd(file, &error);
    QVERIFY2(!dump.isEmpty(), qPrintable(error));

    for (int column : {1, 2}) {
        const QJsonObject s = cellAt(dump, 1, column).value(QStringLiteral("style")).toObject();
        QCOMPARE(s.value(QStringLiteral("font")).toString(), font);
        QCOMPARE(s.value(QStringLiteral("points")).toDouble(), points);
        QCOMPARE(s.value(QStringLiteral("bold")).toBool(), bold);
        QCOMPARE(s.value(QStringLiteral("horizontal")).toString(), hName);
        QCOMPARE(s.value(QStringLiteral("vertical")).toString(), vName);
        QCOMPARE(s.value(QStringLiteral("wrap")).toBool(), wrap);
        // All four borders are 1 when boxed and 0 when not.
        const int line = borders ? 1 : 0;
        QCOMPARE(s.value(QStringLiteral("borders")).toArray(), QJsonArray({line, line, line, line}));
    }
    QCOMPARE(cellAt(dump, 1, 2).value(QStringLiteral("text")).toString(), QString());
    const QJsonObject other = cellAt(dump, 0, 0).value(QStringLiteral("style")).toObject();
    // The default style reads back as Arial, not bold.
    QCOMPARE(other.value(QStringLiteral("font")).toString(), QStringLiteral("Arial"));
    QCOMPARE(other.value(QStringLiteral("bold")).toBool(), false);
}

void TestWorkbook::layoutAndPageSetupReadBack()
{
    Workbook book(QStringLiteral("L"));
    const int s = book.addStyle(CellStyle{});
    // Widths read back as the same numbers; the untouched column 1 is absent from the dump.
    book.setColumnWidth(0, 4608);
    book.setColumnWidth(3, 2304);
    book.setColumnWidth(10, 3840);
    book.setText(1, 0, QStringLiteral("a"), s);
    // Row 1, columns 0 to 9, which xlrd gives as [1, 2, 0, 10]; Merge{4, 6, 2, 3} spans rows 4 to
    // 6 and columns 2 to 3, giving [4, 7, 2, 4].
    book.merge(1, 0, 9);
    book.merge(workbook::Merge{4, 6, 2, 3});
    book.setRowHeight(1, 30.75);
    book.setRowHeight(7, 409.5);
    // The height is capped, reading back as 409.5 like row 7.
    book.setRowHeight(8, 1000); // beyond what a row can be
    workbook::PageSetup page;
    page.landscape = true;
    page.scalePercent = 83;
    page.copies = 3;
    page.leftInches = 0.4;
    page.rightInches = 0.4;
    page.topInches = 0.4;
    page.bottomInches = 0.04;
    book.setPageSetup(page);
    const QString file = path(QStringLiteral("layout.xls"));
    QString error;
    QVERIFY2(book.save(file, &error), qPrintable(error));
    const QJsonObject dump = testsupport::readWithXlrd(file, &error);
    QVERIFY2(!dump.isEmpty(), qPrintable(error));

    // xlrd gives merges as first row, row after the last, first column, column after the last.
    QCOMPARE(dump.value(QStringLiteral("merges")).toArray(),
             QJsonArray({QJsonArray({1, 2, 0, 10}), QJsonArray({4, 7, 2, 4})}));
    const QJsonObject columns = dump.value(QStringLiteral("columns")).toObject();
    QCOMPARE(columns.value(QStringLiteral("0")).toInt(), 4608);
    QCOMPARE(columns.value(QStringLiteral("3")).toInt(), 2304);
    QCOMPARE(columns.value(QStringLiteral("10")).toInt(), 3840);
    QVERIFY(!columns.contains(QStringLiteral("1")));
    const QJsonObject rows = dump.value(QStringLiteral("rows")).toObject();
    QCOMPARE(rows.value(QStringLiteral("1")).toObject().value(QStringLiteral("height")).toDouble(), 30.75);
    QVERIFY(rows.value(QStringLiteral("1")).toObject().value(QStringLiteral("custom")).toBool());
    QCOMPARE(rows.value(QStringLiteral("7")).toObject().value(QStringLiteral("height")).toDouble(), 409.5);
    QCOMPARE(rows.value(QStringLiteral("8")).toObject().value(QStringLiteral("height")).toDouble(), 409.5);
    const QJsonObject p = dump.value(QStringLiteral("page")).toObject();
    QCOMPARE(p.value(QStringLiteral("landscape")).toBool(), true);
    QCOMPARE(p.value(QStringLiteral("scale")).toInt(), 83);
    QCOMPARE(p.value(QStringLiteral("copies")).toInt(), 3);
    QCOMPARE(p.value(QStringLiteral("left")).toDouble(), 0.4);
    QCOMPARE(p.value(QStringLiteral("right")).toDouble(), 0.4);
    QCOMPARE(p.value(QStringLiteral("top")).toDouble(), 0.4);
    QCOMPARE(p.value(QStringLiteral("bottom")).toDouble(), 0.04);
}

void TestWorkbook::sheetNames_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("deal number") << "17"
                                 << "17";
    QTest::newRow("cyrillic") << "Сделка 5"
                              << "Сделка 5";
    QTest::newRow("forbidden characters") << "02/15:03*?[x]\\"
                                          << "02_15_03___x__";
    // Cut to 31 characters.
    QTest::newRow("too long") << QString(40, QLatin1Char('9')) << QString(31, QLatin1Char('9'));
    // An empty name becomes a default sheet name.
    QTest::newRow("empty") << ""
                           << "Лист1";
}

void TestWorkbook::sheetNames()
{
    QFETCH(QString, given);
    QFETCH(QString, expected);
    Workbook book(given);
    book.setText(0, 0, QStringLiteral("x"), book.addStyle(CellStyle{}));
    const QString file = path(QStringLiteral("name.xls"));
    QString error;
    QVERIFY2(book.save(file, &error), qPrintable(error));
    FreexlSheet sheet;
    QVERIFY2(testsupport::readWithFreexl(file, sheet, &error), qPrintable(error));
    QCOMPARE(sheet.name, expected);
}

void TestWorkbook::saveReplacesOrReportsWhy()
{
    Workbook book(QStringLiteral("1"));
    book.setText(0, 0, QStringLiteral("новый"), book.addStyle(CellStyle{}));
    const QString file = path(QStringLiteral("replace.xls"));
    {
        // The old file is 100000 bytes, larger than the new one, so the byte-for-byte comparison
        // with fileBytes shows no old tail is left behind.
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    QString error;
    QVERIFY2(book.save(file, &error), qPrintable(error));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), book.fileBytes());

    // A folder where the file should go, and a folder that is not there.
    const QString blocked = path(QStringLiteral("blocked.xls"));
    // A folder stands where the file should go, so saving must fail with a reason.
    QVERIFY(QDir().mkpath(blocked));
    error.clear();
    QVERIFY(!book.save(blocked, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    // The parent folder does not exist, so saving must fail with a reason.
    QVERIFY(!book.save(path(QStringLiteral("missing/1.xls")), &error));
    QVERIFY(!error.isEmpty());
}

void TestWorkbook::wrappedLines_data()
{
    // Times New Roman at 10 points: a digit is 5 points wide, a blank 2.5.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("lines");
    QTest::newRow("empty") << "" << 100.0 << 0;
    // Four digits are 20 points: exactly the width, so one line; at 19.9 the word is split.
    QTest::newRow("exactly fits") << "0000" << 20.0 << 1;
    QTest::newRow("a word broken between characters") << "0000" << 19.9 << 2;
    // Digits, blank, digits are 5 + 5 + 2.5 + 5 + 5 = 22.5 points.
    QTest::newRow("two words on one line") << "00 00" << 22.5 << 1;
    QTest::newRow("two words wrapped") << "00 00" << 22.4 << 2;
    // "0" fills the first line, and the 40-point word needs two more lines of 20.
    QTest::newRow("long word after a short one") << "0 00000000" << 20.0 << 3;
    // Both \n and \r\n end a line.
    QTest::newRow("line breaks") << "00\n00\r\n00" << 100.0 << 3;
    QTest::newRow("double blank counted") << "00  00" << 22.5 << 2;
}

void TestWorkbook::wrappedLines()
{
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(int, lines);
    QCOMPARE(workbook::wrappedLineCount(text, width, 10, false), lines);
}

void TestWorkbook::rowHeightsFollowWrappedText()
{
    const QString text = QStringLiteral("Сведения о клиенте, в интересах которого совершена сделка");
    Workbook book(QStringLiteral("H"));
    CellStyle wrapped;
    wrapped.fontName = QStringLiteral("Times New Roman");
    wrapped.points = 9;
    wrapped.wrap = true;
    CellStyle bold = wrapped;
    bold.bold = true;
    CellStyle single = wrapped;
    single.wrap = false;
    // The three styles differ only in bold and wrap.
    const int w = book.addStyle(wrapped), b = book.addStyle(bold), s = book.addStyle(single);
    for (int c = 0; c < 4; ++c)
        book.setColumnWidth(c, 2304);
    book.setText(0, 0, text, w); // one narrow column
    book.setText(1, 0, text, w); // the same merged over four
    // Row 1 merges columns 0 to 3, four times the width of row 0's single column.
    book.merge(1, 0, 3);
    book.setText(2, 0, text, b);      // bold is wider
    book.setText(3, 0, text, s);      // not wrapped: one line
    book.setText(4, 0, QString(), w); // empty: left alone
    book.setText(6, 0, text, w);      // outside the range
    // The line height is multiplied by 1.1; row 6 lies outside the rows given here.
    book.fitRowHeights(0, 5, 1.1);

    // The same 1.1 factor as fitRowHeights, so one fitted line is exactly this tall.
    const double line = workbook::lineHeight(9) * 1.1;
    // The narrow column needs at least three lines for the text.
    QVERIFY(book.rowHeight(0) >= 3 * line);
    QVERIFY(book.rowHeight(1) < book.rowHeight(0));
    QVERIFY(book.rowHeight(1) >= line);
    QVERIFY(book.rowHeight(2) >= book.rowHeight(0));
    QVERIFY(book.rowHeight(3) >= line && book.rowHeight(3) < 2 * line);
    // 0.0 means the height was never set: the empty text leaves the row alone.
    QCOMPARE(book.rowHeight(4), 0.0);
    QCOMPARE(book.rowHeight(6), 0.0);
    // Whole pixels, so the application does not round a line away.
    QCOMPARE(std::fmod(book.rowHeight(0), 0.75), 0.0);
}

// No widgets are needed here, so no QApplication is created.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
