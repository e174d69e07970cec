// The buyer's plan in CSV and XLSX files: written, read back by us and by Python's readers, read as
// spreadsheets write it, and refused or reported row by row when it is not right.
#include "PlanFiles.h"
#include "PlanRows.h"
#include "TableReaders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using namespace plan;

namespace {

// Turns lots into the strings the tests compare, one "lot|limit|priority|note" per lot as the
// expected values below spell them, so a failing QCOMPARE shows which field differs.
QStringList shown(const QList<PlanLot> &lots)
{
    return testsupport::planRows(lots);
}

// Problems become their display text through problemText, in the order the importer reported them,
// so the comparisons also check that order.
QStringList shown(const QList<ImportProblem> &problems)
{
    QStringList out;
    for (const ImportProblem &p : problems)
        out << problemText(p);
    return out;
}

// Only the lot numbers, in import order: the malformed cases check which rows were taken without
// restating every field.
QStringList lotNumbers(const QList<PlanLot> &lots)
{
    QStringList out;
    for (const PlanLot &l : lots)
        out << l.lot;
    return out;
}

// What notes do to a file: the separator, quotes and a line break, formula starts, an apostrophe
// before a formula start, blanks at the ends, a tab, Cyrillic.
BuyerPlan fixturePlan()
{
    BuyerPlan p;
    p.lots = {
        {QStringLiteral("101"), 1234567.5, Priority::Must,
         QStringLiteral("Сосна; \"пиловочник\"\nвторая строка")},
        {QStringLiteral("102/1"), 0.01, Priority::Want, QString()},
        {QStringLiteral("7"), 85000, Priority::Maybe, QStringLiteral("=СУММ(A1:A3)")},
        {QStringLiteral("103"), 99.99, Priority::Want, QStringLiteral("'=уже с апострофом")},
        {QStringLiteral("104"), 5, Priority::Must, QStringLiteral("-5% от цены")},
        {QStringLiteral("105"), 250.5, Priority::Want, QStringLiteral("  пробелы по краям  ")},
        {QStringLiteral("106"), 12.34, Priority::Maybe, QStringLiteral("@склад +7\tтабуляция")},
    };
    // The budget does not take part in shown(), which compares lots only.
    p.budget = 1e6;
    return p;
}

// Known-lot check for importPlan: a lot is accepted only when the fixture has it. Each call builds
// a fresh fixture, and find gives nullptr for a lot number not in it.
bool inFixture(const QString &lot)
{
    return fixturePlan().find(lot) != nullptr;
}

// Python with a script and its input; the standard output, or empty with *error set.
QByteArray python(const QString &script, const QByteArray &input, QString *error)
{
    QProcess p;
    // The script is passed with -c, so no script file is needed.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    p.write(input);
    // Closing the write channel ends the script's input; without it json.load(sys.stdin) would
    // wait until the timeout.
    p.closeWriteChannel();
    // A timeout, a crash and a nonzero exit all count as failure: the standard error goes to
    // *error, which must not be null, and callers test for the empty result.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput();
}

// A zip archive of the parts as Python's zipfile makes it: workbooks from writers other than ours.
QByteArray zipOf(const QList<QPair<QString, QByteArray>> &parts)
{
    // Each part travels as a [name, base64] pair because part bytes need not be text and JSON
    // carries only strings; the script decodes them back before writing.
    QJsonArray list;
    for (const auto &part : parts)
        list.append(QJsonArray{part.first, QString::fromLatin1(part.second.toBase64())});
    QString error;
    const QByteArray zip =
        python(QStringLiteral("import base64, io, json, sys, zipfile\n"
                              "buf = io.BytesIO()\n"
                              "with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    for name, data in json.load(sys.stdin):\n"
                              "        z.writestr(name, base64.b64decode(data))\n"
                              "sys.stdout.buffer.write(buf.getvalue())\n"),
               QJsonDocument(list).toJson(), &error);
    // A failed run still returns its empty result; xlsxFromOtherWriters checks the bytes are not
    // empty, so the row fails rather than testing nothing.
    if (zip.isEmpty())
        qWarning("zipfile failed: %s", qPrintable(error));
    return zip;
}

// A workbook as openpyxl writes it from rows of JSON values (numbers stay numbers).
QByteArray openpyxlBook(const QJsonArray &rows)
{
    QString error;
    // A JSON null becomes None, which sheet.append leaves as an empty cell; JSON numbers become
    // number cells and strings become string cells.
    const QByteArray book = python(QStringLiteral("import io, json, sys, openpyxl\n"
                                                  "book = openpyxl.Workbook()\n"
                                                  "sheet = book.active\n"
                                                  "sheet.title = 'Лист1'\n"
                                                  "for row in json.load(sys.stdin):\n"
                                                  "    sheet.append(row)\n"
                                                  "buf = io.BytesIO()\n"
                                                  "book.save(buf)\n"
                                                  "sys.stdout.buffer.write(buf.getvalue())\n"),
                                   QJsonDocument(rows).toJson(), &error);
    if (book.isEmpty())
        qWarning("openpyxl failed: %s", qPrintable(error));
    return book;
}

// Opening tag of a SpreadsheetML root with the main and relationships namespaces; callers append
// the body and the closing tag. The r prefix declared here is what lets workbook.xml use r:id.
QByteArray ns(const char *element)
{
    return QByteArray("<") + element +
           " xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only if the file opened and every byte was written. For QFile, WriteOnly alone
    // truncates, so a shorter case that reuses a name leaves no tail of an earlier one.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestPlanFiles : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void csvExactBytes();
    void csvReadByPython();
    void xlsxReadByOpenpyxl();
    void csvAsSpreadsheetsWrite_data();
    void csvAsSpreadsheetsWrite();
    void xlsxFromOtherWriters_data();
    void xlsxFromOtherWriters();
    void malformed_data();
    void malformed();
    void oversize_data();
    void oversize();
    void exportRefusesOtherSuffixes();

private:
    // One temporary folder for the whole test object, removed with it; test functions reuse names
    // inside it such as plan.<suffix>, so each case overwrites the file of the one before.
    QTemporaryDir m_dir;
};

void TestPlanFiles::roundTrip_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("csv") << QStringLiteral("csv");
    QTest::newRow("xlsx") << QStringLiteral("xlsx");
}

void TestPlanFiles::roundTrip()
{
    QFETCH(QString, suffix);
    const QString path = m_dir.filePath(QStringLiteral("round.") + suffix);
    // An empty string from exportPlan means success; otherwise it is the message for the user.
    QCOMPARE(exportPlan(path, fixturePlan()), QString());
    // After a successful export no file named path + ".part" remains next to the target.
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    // inFixture accepts every lot of the plan written, so any problem reported here would come
    // from the file format itself.
    const ImportResult read = importPlan(path, inFixture);
    QCOMPARE(read.refused, QString());
    QCOMPARE(shown(read.problems), QStringList());
    // Every note comes back as written, including the formula-like ones the CSV writer prefixes
    // with an apostrophe (see csvReadByPython), so reading removes that prefix again.
    QCOMPARE(shown(read.lots), shown(fixturePlan().lots));

    // Written again over the first file, the same lots come back (no stale workbook parts).
    BuyerPlan shorter;
    // mid(2, 1) keeps only lot "7", so any row left over from the seven-lot file would show up as
    // an extra lot.
    shorter.lots = fixturePlan().lots.mid(2, 1);
    QCOMPARE(exportPlan(path, shorter), QString());
    // An empty known-lot function lets the importer take any lot number; the xlsx cases below
    // import "999" that way.
    QCOMPARE(shown(importPlan(path, {}).lots), shown(shorter.lots));
}

void TestPlanFiles::csvExactBytes()
{
    BuyerPlan p;
    p.lots = {{QStringLiteral("101"), 1234567.5, Priority::Must, QStringLiteral("Сосна; \"пиловочник\"")},
              {QStringLiteral("7"), 0.1, Priority::Maybe, QStringLiteral("=СУММ(A1:A3)")},
              {QStringLiteral("8"), 3.456, Priority::Want, QString()}};
    const QString path = m_dir.filePath(QStringLiteral("exact.csv"));
    QCOMPARE(exportPlan(path, p), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Trace: 1234567.5 is written "1234567,50" without group separators; 0.1 becomes "0,10" and
    // 3.456 rounds to "3,46"; the note holding ";" is quoted and its quotes doubled; "=..." gets a
    // leading apostrophe; the empty note leaves the line ending in ";". The byte order mark comes
    // first and every line ends in CR LF.
    QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Лот;Предел;Приоритет;Заметка\r\n"
                                                                      "101;1234567,50;обязательно;\"Сосна; "
                                                                      "\"\"пиловочник\"\"\"\r\n"
                                                                      "7;0,10;возможно;'=СУММ(A1:A3)\r\n"
                                                                      "8;3,46;хочу;\r\n")
                                                           .toUtf8());
}

void TestPlanFiles::csvReadByPython()
{
    const QString path = m_dir.filePath(QStringLiteral("python.csv"));
    QCOMPARE(exportPlan(path, fixturePlan()), QString());
    QString error;
    // dumpTable reads the file with Python's CSV reader; its "bom" flag says the file began with
    // the byte order mark.
    const QJsonObject dump = testsupport::dumpTable(QStringLiteral("csv"), path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(dump.value(QStringLiteral("bom")).toBool());
    // How notes are prefixed: a note starting with "=", "-", "@" or an apostrophe gets one more
    // apostrophe in front, so "'=уже..." becomes "''=..."; blanks at the ends, the tab and the
    // line break inside quotes come through untouched, and the empty note is an empty field.
    QJsonArray expected{
        QJsonArray{"Лот", "Предел", "Приоритет", "Заметка"},
        QJsonArray{"101", "1234567,50", "обязательно", "Сосна; \"пиловочник\"\nвторая строка"},
        QJsonArray{"102/1", "0,01", "хочу", ""},
        QJsonArray{"7", "85000,00", "возможно", "'=СУММ(A1:A3)"},
        QJsonArray{"103", "99,99", "хочу", "''=уже с апострофом"},
        QJsonArray{"104", "5,00", "обязательно", "'-5% от цены"},
        QJsonArray{"105", "250,50", "хочу", "  пробелы по краям  "},
        QJsonArray{"106", "12,34", "возможно", "'@склад +7\tтабуляция"}};
    QCOMPARE(dump.value(QStringLiteral("rows")).toArray(), expected);
}

void TestPlanFiles::xlsxReadByOpenpyxl()
{
    const QString path = m_dir.filePath(QStringLiteral("openpyxl.xlsx"));
    const BuyerPlan p = fixturePlan();
    QCOMPARE(exportPlan(path, p), QString());
    QString error;
    // For xlsx each cell comes back as an object: "v" its value, "t" the Python type name of that
    // value, "bold" whether its font is bold.
    const QJsonObject dump = testsupport::dumpTable(QStringLiteral("xlsx"), path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(dump.value(QStringLiteral("sheet")).toString(), QStringLiteral("План"));
    const QJsonArray rows = dump.value(QStringLiteral("rows")).toArray();
    // One header row plus one row per lot, in plan order.
    QCOMPARE(rows.size(), p.lots.size() + 1);
    const QStringList headers{QStringLiteral("Лот"), QStringLiteral("Предел"), QStringLiteral("Приоритет"),
                              QStringLiteral("Заметка")};
    const QJsonArray header = rows.at(0).toArray();
    QCOMPARE(header.size(), headers.size());
    for (int c = 0; c < headers.size(); ++c) {
        QCOMPARE(header.at(c)[QStringLiteral("v")].toString(), headers.at(c));
        QVERIFY(header.at(c)[QStringLiteral("bold")].toBool());
    }
    for (int i = 0; i < p.lots.size(); ++i) {
        const PlanLot &lot = p.lots.at(i);
        const QJsonArray row = rows.at(i + 1).toArray();
        // Lot numbers are string cells even when they look like numbers, as "7" does.
        QCOMPARE(row.at(0)[QStringLiteral("t")].toString(), QStringLiteral("str"));
        QCOMPARE(row.at(0)[QStringLiteral("v")].toString(), lot.lot);
        const QString limitType = row.at(1)[QStringLiteral("t")].toString();
        // Limits are number cells; a whole amount such as 85000 may come back as int, so either
        // type passes.
        QVERIFY2(limitType == QLatin1String("float") || limitType == QLatin1String("int"),
                 qPrintable(limitType));
        QCOMPARE(row.at(1)[QStringLiteral("v")].toDouble(), lot.limit);
        QCOMPARE(row.at(2)[QStringLiteral("v")].toString(), priorityText(lot.priority));
        // An empty note is written as no value (None), not as an empty string; every other note,
        // formula-like ones included, is a plain string with no apostrophe, unlike in the CSV.
        if (lot.note.isEmpty()) {
            QCOMPARE(row.at(3)[QStringLiteral("t")].toString(), QStringLiteral("NoneType"));
        } else {
            QCOMPARE(row.at(3)[QStringLiteral("t")].toString(), QStringLiteral("str"));
            QCOMPARE(row.at(3)[QStringLiteral("v")].toString(), lot.note);
        }
    }
}

void TestPlanFiles::csvAsSpreadsheetsWrite_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lots");

    // Columns in another order, in other case, with blanks round them, one the plan does not know.
    const QString text = QStringLiteral("Заметка;ПРИОРИТЕТ ; лот ;Предел;Склад\r\n"
                                        "\"Берёза; \"\"шпон\"\"\";1;101;\"1 234,50\";Север\r\n"
                                        ";MUST;102;1\u00A0000\u00A0000;\r\n"
                                        "\"две\r\nстроки\";;103;750.25;\r\n"
                                        ";;;;\r\n"
                                        ";возможно;104;12;\r\n");
    // Expected lots for every encoding: "1 234,50" and the no-break spaces in "1 000 000" parse to
    // plain amounts, "750.25" takes a point as the decimal mark; priority "1" and "MUST" both read
    // as обязательно, an empty one as хочу; the row of bare separators is skipped with no problem,
    // and the unknown Склад column is ignored. The line break kept inside the quoted note is the
    // one the file used.
    const auto expected = [](const QString &lineBreak) {
        return QStringList{QStringLiteral("101|1234.5|обязательно|Берёза; \"шпон\""),
                           QStringLiteral("102|1000000|обязательно|"),
                           QStringLiteral("103|750.25|хочу|две") + lineBreak + QStringLiteral("строки"),
                           QStringLiteral("104|12|возможно|")};
    };
    QTest::newRow("Excel: UTF-8 with the mark, CR LF")
        << QByteArray("\xEF\xBB\xBF" + text.toUtf8()) << expected(QStringLiteral("\r\n"));
    QTest::newRow("UTF-8 without the mark, LF")
        << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8()
        << expected(QStringLiteral("\n"));
    // The same text in windows-1251, with no mark, must read to the same Cyrillic lots.
    QTest::newRow("Excel's plain CSV: windows-1251")
        << QTextCodec::codecForName("windows-1251")->fromUnicode(text) << expected(QStringLiteral("\r\n"));
    // Every ";" becomes a tab, then the one inside the quoted note is put back, so the note still
    // matches "Берёза; ...".
    QTest::newRow("tabs between fields")
        << QString(text)
               .replace(QLatin1Char(';'), QLatin1Char('\t'))
               .replace(QStringLiteral("Берёза\t"), QStringLiteral("Берёза;"))
               .toUtf8()
        << expected(QStringLiteral("\r\n"));
    // No Приоритет or Заметка column: the priority defaults to хочу and the note is empty, even
    // though the final row has no line end.
    QTest::newRow("the last row without a line end")
        << QByteArray("Лот;Предел\n9;1 000,5") << QStringList{QStringLiteral("9|1000.5|хочу|")};
}

void TestPlanFiles::csvAsSpreadsheetsWrite()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lots);
    const QString path = m_dir.filePath(QStringLiteral("excel.csv"));
    QVERIFY(writeFile(path, bytes));
    // With {} no lot is refused as unknown, so only the format is under test.
    const ImportResult read = importPlan(path, {});
    QCOMPARE(read.refused, QString());
    QCOMPARE(shown(read.problems), QStringList());
    QCOMPARE(shown(read.lots), lots);
}

void TestPlanFiles::xlsxFromOtherWriters_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lots");
    QTest::addColumn<QStringList>("problems");

    // openpyxl: shared strings, lot numbers and priorities as number cells.
    QTest::newRow("openpyxl") << openpyxlBook(QJsonArray{
                                     QJsonArray{"Приоритет", "Лот", "Предел", "Заметка"},
                                     QJsonArray{1, 101, 1234.5, "дуб"},
                                     QJsonArray{"возможно", "102/3", 7, QJsonValue()},
                                     QJsonArray{QJsonValue(), 103, "abc", QJsonValue()},
                                     QJsonArray{QJsonValue(), 104, -3, QJsonValue()},
                                 })
                              << QStringList{QStringLiteral("101|1234.5|обязательно|дуб"),
                                             QStringLiteral("102/3|7|возможно|")}
                              << QStringList{QStringLiteral("строка 4, столбец 3: в пределе не число «abc»"),
                                             QStringLiteral("строка 5, столбец 3: предел должен быть больше "
                                                            "нуля, а не «-3»")};

    // The first sheet is not sheet1.xml, the strings part has another name and an absolute target;
    // rich text runs, phonetic hints, inline strings, a formula's value, cells without addresses.
    const QByteArray decoy = ns("worksheet") +
                             "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Лот</t></is></c>"
                             "<c r=\"B1\" t=\"inlineStr\"><is><t>Предел</t></is></c></row>"
                             "<row r=\"2\"><c r=\"A2\"><v>999</v></c><c r=\"B2\"><v>1</v></c></row>"
                             "</sheetData></worksheet>";
    // Trace: the workbook lists План first, whose rId7 leads to plan.xml, so the decoy sheet1.xml
    // with lot 999 must not be read. Shared strings 0, 1, 2 are "Лот", "Пре"+"дел" joined from two
    // runs, and "Ель " with its phonetic run dropped. The header starts at B, and a cell without r
    // takes the next column, so row 3 gives 201, 1500 and string 2. Row 4 takes the formula's
    // stored 404; row 5 is reported with the sheet's own row 5 and column C = 3; in row 12 the AA
    // cell outside the header is ignored though it comes first.
    QTest::newRow("hand-made parts")
        << zipOf(
               {{QStringLiteral("xl/workbook.xml"),
                 ns("workbook") + "<sheets><sheet name=\"План\" sheetId=\"2\" r:id=\"rId7\"/>"
                                  "<sheet name=\"Старый\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                {QStringLiteral("xl/_rels/workbook.xml.rels"),
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                 "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                 "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                 "relationships/worksheet\" Target=\"worksheets/plan.xml\"/>"
                 "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                 "relationships/sharedStrings\" Target=\"/xl/strings.xml\"/></Relationships>"},
                {QStringLiteral("xl/strings.xml"),
                 ns("sst") +
                     "<si><t>Лот</t></si>"
                     "<si><r><rPr><b/></rPr><t>Пре</t></r><r><t>дел</t></r></si>"
                     "<si><t xml:space=\"preserve\">Ель </t><rPh sb=\"0\" eb=\"1\"><t>エル</t></rPh></si>"
                     "</sst>"},
                {QStringLiteral("xl/worksheets/sheet1.xml"), decoy},
                {QStringLiteral("xl/worksheets/plan.xml"),
                 ns("worksheet") +
                     "<sheetData>"
                     "<row r=\"1\"><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c>"
                     "<c r=\"D1\" t=\"inlineStr\"><is><t>Заметка</t></is></c></row>"
                     "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>201</t></is></c><c><v>1500</v></c>"
                     "<c t=\"s\"><v>2</v></c></row>"
                     "<row r=\"4\"><c r=\"B4\"><v>202</v></c><c r=\"C4\"><f>B4*2</f><v>404</v></c></row>"
                     "<row r=\"5\"><c r=\"B5\" t=\"str\"><v>203</v></c>"
                     "<c r=\"C5\" t=\"inlineStr\"><is><t>не число</t></is></c></row>"
                     "<row r=\"12\"><c r=\"AA12\"><v>1</v></c><c r=\"B12\"><v>204</v></c>"
                     "<c r=\"C12\"><v>0.5</v></c></row>"
                     "</sheetData></worksheet>"}})
        << QStringList{QStringLiteral("201|1500|хочу|Ель "), QStringLiteral("202|404|хочу|"),
                       QStringLiteral("204|0.5|хочу|")}
        << QStringList{QStringLiteral("строка 5, столбец 3: в пределе не число «не число»")};

    // Without the workbook's parts the first sheet is sheet1.xml.
    QTest::newRow("only sheet1.xml") << zipOf({{QStringLiteral("xl/worksheets/sheet1.xml"), decoy}})
                                     << QStringList{QStringLiteral("999|1|хочу|")} << QStringList();
}

void TestPlanFiles::xlsxFromOtherWriters()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lots);
    QFETCH(QStringList, problems);
    // An empty byte array means the Python helper failed; the row fails here rather than reading
    // an empty file.
    QVERIFY(!bytes.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral("other.xlsx"));
    QVERIFY(writeFile(path, bytes));
    const ImportResult read = importPlan(path, {});
    QCOMPARE(read.refused, QString());
    QCOMPARE(shown(read.problems), problems);
    QCOMPARE(shown(read.lots), lots);
}

void TestPlanFiles::malformed_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QStringList>("lots");

    // Sentence appended to both missing-column refusals; its leading space joins it to the first
    // sentence.
    const QString columns =
        QStringLiteral(" Первая строка должна называть столбцы «Лот» и «Предел», к ним можно "
                       "добавить «Приоритет» и «Заметка».");
    const QString csvEmpty = QStringLiteral("Файл «plan.csv» пуст: в нём нет ни заголовка, ни лотов.");
    const QString csvBinary =
        QStringLiteral("Файл «plan.csv» — не таблица CSV: в нём двоичные данные, а не текст.");
    const QString notABook =
        QStringLiteral("Файл «plan.xlsx» — не книга Excel (XLSX): он не открывается как её архив.");
    // Bytes that are neither text nor an archive, used below under both suffixes.
    const QByteArray png =
        QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                            "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082");

    QTest::newRow("no limit column") << "csv" << QByteArray("Лот;Цена\r\n101;5\r\n")
                                     << QStringLiteral("В заголовке файла «plan.csv» нет столбца «Предел».") +
                                            columns
                                     << QStringList() << QStringList();
    QTest::newRow("neither lot nor limit")
        << "csv" << QByteArray("Номер;Цена\r\n101;5\r\n")
        << QStringLiteral("В заголовке файла «plan.csv» нет столбцов «Лот» и «Предел».") + columns
        << QStringList() << QStringList();
    // Header names compare regardless of case, so "ЛОТ" in column 3 clashes with "Лот" in column 1
    // and the whole file is refused with no lots.
    QTest::newRow("a column named twice")
        << "csv" << QByteArray("Лот;Предел;ЛОТ\r\n101;5;102\r\n")
        << QStringLiteral("В заголовке файла «plan.csv» столбец «Лот» назван дважды: в столбцах 1 и 3.")
        << QStringList() << QStringList();

    // Trace against known lots 101–106: rows 2–6, 9, 10 and 12 each lose their row; 104 on row 6
    // is dropped for its priority alone; 105 is taken from row 7 and row 8's copy refused; 101 on
    // row 11 is taken because its row 2 was refused; "1.234,5" with both marks is no number; row
    // 13 gives two problems, in column order. Kept lots follow file order: 105, 101.
    QTest::newRow("bad rows")
        << "csv"
        << QByteArray("Лот;Предел;Приоритет;Заметка\r\n"
                      "101;abc;;\r\n"        // 2
                      "102;0;;\r\n"          // 3
                      "103;-5;;\r\n"         // 4
                      "999;10;;\r\n"         // 5
                      "104;10;срочно;\r\n"   // 6
                      "105;20;;первый\r\n"   // 7
                      "105;30;;второй\r\n"   // 8
                      ";30;;\r\n"            // 9
                      "106;;;\r\n"           // 10
                      "101;12,5;хочу;\r\n"   // 11: its first row was not taken
                      "103;1.234,5;;\r\n"    // 12
                      "102;xyz;срочно;\r\n") // 13
        << QString()
        << QStringList{QStringLiteral("строка 2, столбец 2: в пределе не число «abc»"),
                       QStringLiteral("строка 3, столбец 2: предел должен быть больше нуля, а не «0»"),
                       QStringLiteral("строка 4, столбец 2: предел должен быть больше нуля, а не «-5»"),
                       QStringLiteral("строка 5, столбец 1: лота «999» нет на этих торгах"),
                       QStringLiteral(
                           "строка 6, столбец 3: приоритет «срочно» не понятен: нужно «обязательно», «хочу», "
                           "«возможно» или число от 1 до 3"),
                       QStringLiteral(
                           "строка 8, столбец 1: лот «105» уже есть в строке 7, эта строка не взята"),
                       QStringLiteral("строка 9, столбец 1: не указан номер лота"),
                       QStringLiteral("строка 10, столбец 2: не указан предел"),
                       QStringLiteral("строка 12, столбец 2: в пределе не число «1.234,5»"),
                       QStringLiteral("строка 13, столбец 2: в пределе не число «xyz»"),
                       QStringLiteral("строка 13, столбец 3: приоритет «срочно» не понятен: нужно "
                                      "«обязательно», «хочу», "
                                      "«возможно» или число от 1 до 3")}
        << QStringList{QStringLiteral("105"), QStringLiteral("101")};
    // The quote opened on row 3 runs to the end of the file, so row 3 and the 103 row after it are
    // lost, while row 2 read before it is kept.
    QTest::newRow("a quote left open")
        << "csv" << QByteArray("Лот;Предел;Заметка\r\n101;5;ок\r\n102;6;\"не закрыта\r\n103;7;\r\n")
        << QString()
        << QStringList{QStringLiteral(
               "строка 3, столбец 3: кавычка в начале поля не закрыта до конца файла; эта "
               "строка и следующие не прочитаны")}
        << QStringList{QStringLiteral("101")};

    QTest::newRow("empty csv") << "csv" << QByteArray() << csvEmpty << QStringList() << QStringList();
    // A byte order mark, an empty line, a row of bare separators and a line of one blank all count
    // as empty, refused the same as zero bytes.
    QTest::newRow("blank lines only")
        << "csv" << QByteArray("\xEF\xBB\xBF\r\n;;\r\n \r\n") << csvEmpty << QStringList() << QStringList();
    QTest::newRow("empty xlsx") << "xlsx" << QByteArray()
                                << QStringLiteral("Файл «plan.xlsx» пуст: в нём нет ни заголовка, ни лотов.")
                                << QStringList() << QStringList();
    // A header followed only by an empty row gets its own refusal, apart from an empty file.
    QTest::newRow("header only") << "csv" << QByteArray("Лот;Предел\r\n;\r\n")
                                 << QStringLiteral("В файле «plan.csv» под заголовком нет ни одного лота.")
                                 << QStringList() << QStringList();
    // The zero byte after a valid header makes the whole file binary; no row is read.
    QTest::newRow("binary garbage as csv")
        << "csv" << QByteArray("Лот;Предел\r\n") + QByteArray("\x00\x01\x02\xff\xfe", 5) << csvBinary
        << QStringList() << QStringList();
    QTest::newRow("png as csv") << "csv" << png << csvBinary << QStringList() << QStringList();
    QTest::newRow("png as xlsx") << "xlsx" << png << notABook << QStringList() << QStringList();
    // The xlsx refusal comes from the contents, not the suffix: CSV text does not open as an
    // archive.
    QTest::newRow("csv as xlsx") << "xlsx" << QByteArray("Лот;Предел\r\n101;5\r\n") << notABook
                                 << QStringList() << QStringList();
    // A real workbook, of which only the first half is used below: a cut archive is refused like
    // any non-archive.
    const QByteArray book = openpyxlBook(QJsonArray{QJsonArray{"Лот", "Предел"}, QJsonArray{101, 5}});
    QTest::newRow("half a workbook") << "xlsx" << book.left(book.size() / 2) << notABook << QStringList()
                                     << QStringList();
    // A valid archive with neither a workbook part nor sheet1.xml is refused, naming the sheet it
    // looked for.
    QTest::newRow("an archive without sheets")
        << "xlsx" << zipOf({{QStringLiteral("readme.txt"), "not a workbook"}})
        << QStringLiteral(
               "Файл «plan.xlsx» — не книга Excel (XLSX): в архиве нет листа xl/worksheets/sheet1.xml.")
        << QStringList() << QStringList();
    // XML that stops inside an element: the book is reported as damaged, naming the part.
    QTest::newRow("a sheet cut short")
        << "xlsx"
        << zipOf({{QStringLiteral("xl/worksheets/sheet1.xml"),
                   ns("worksheet") + "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Лот</t>"}})
        << QStringLiteral("Книга «plan.xlsx» повреждена: часть xl/worksheets/sheet1.xml не читается как XML.")
        << QStringList() << QStringList();
    // Cell A1 points at shared string 5 while the archive has no strings part at all; the message
    // names the sheet, the cell and the index.
    QTest::newRow("a string that is not there")
        << "xlsx"
        << zipOf({{QStringLiteral("xl/worksheets/sheet1.xml"),
                   ns("worksheet") +
                       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row></sheetData>"
                       "</worksheet>"}})
        << QStringLiteral(
               "Книга «plan.xlsx» повреждена: xl/worksheets/sheet1.xml: ячейка A1 ссылается на общую "
               "строку 5, которой нет.")
        << QStringList() << QStringList();
    // A small archive that unpacks to more than a sheet of a plan can be.
    QString error;
    // 129 << 20 is 129 MiB of spaces, just past the 128 MB the importer allows for a sheet
    // unpacked.
    const QByteArray bomb =
        python(QStringLiteral("import io, sys, zipfile\n"
                              "buf = io.BytesIO()\n"
                              "with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    z.writestr('xl/worksheets/sheet1.xml', b' ' * (129 << 20))\n"
                              "sys.stdout.buffer.write(buf.getvalue())\n"),
               QByteArray(), &error);
    // Keeping the archive under 1 MiB puts it far below the 50 MB file limit, so the refusal must
    // come from the unpacked size; on failure, error carries Python's output.
    QVERIFY2(!bomb.isEmpty() && bomb.size() < 1024 * 1024, qPrintable(error));
    QTest::newRow("a sheet past 128 MB unpacked")
        << "xlsx" << bomb
        << QStringLiteral(
               "Книга «plan.xlsx» слишком велика: её лист в распакованном виде больше 128 МБ, это не план.")
        << QStringList() << QStringList();
    // With the mark present, bytes that are not UTF-8 are refused as damage, rather than read in
    // another encoding as the unmarked windows-1251 file is.
    QTest::newRow("a mark of UTF-8 before other bytes")
        << "csv" << QByteArray("\xEF\xBB\xBFЛот;Предел\r\n101;\xC0\xC1\r\n")
        << QStringLiteral(
               "Файл «plan.csv» начинается с метки UTF-8, но в нём есть байты не в этой кодировке: файл "
               "повреждён.")
        << QStringList() << QStringList();
    // An .xls name gets its own refusal, asking for XLSX or CSV.
    QTest::newRow("old Excel") << "xls" << QByteArray("\xD0\xCF\x11\xE0")
                               << QStringLiteral(
                                      "Файл «plan.xls» в старом формате Excel (XLS): сохраните план как "
                                      "XLSX или CSV.")
                               << QStringList() << QStringList();
    // Valid CSV text under a .txt name is still refused: the suffix decides which reader runs.
    QTest::newRow("text file") << "txt" << QByteArray("Лот;Предел\r\n101;5\r\n")
                               << QStringLiteral(
                                      "Файл «plan.txt» не прочитан: план читается из файлов CSV и XLSX.")
                               << QStringList() << QStringList();
}

void TestPlanFiles::malformed()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refused);
    QFETCH(QStringList, problems);
    QFETCH(QStringList, lots);
    const QString path = m_dir.filePath(QStringLiteral("plan.") + suffix);
    QVERIFY(writeFile(path, bytes));
    // The session's lots; in these cases 999 is the only lot number outside them.
    const QSet<QString> known{QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103"),
                              QStringLiteral("104"), QStringLiteral("105"), QStringLiteral("106")};
    const ImportResult read = importPlan(path, [&known](const QString &lot) { return known.contains(lot); });
    QCOMPARE(read.refused, refused);
    QCOMPARE(shown(read.problems), problems);
    QCOMPARE(lotNumbers(read.lots), lots);
}

void TestPlanFiles::oversize_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("unread");

    const QString csvOver = QStringLiteral("Файл «big.csv» больше 50 МБ: это не план, файл не прочитан.");
    // One byte over is refused; the 64 GB sparse file shows the size is judged without reading the
    // contents.
    QTest::newRow("csv, a byte over") << "csv" << MaxPlanFileBytes + 1 << csvOver << true;
    QTest::newRow("csv, 64 GB") << "csv" << (qint64(64) << 30) << csvOver << true;
    QTest::newRow("xlsx, a byte over") << "xlsx" << MaxPlanFileBytes + 1
                                       << QStringLiteral("Файл «big.xlsx» больше 50 МБ: это не план, файл не "
                                                         "прочитан.")
                                       << true;
    // At the limit itself the file is read, and its zeros are no table.
    QTest::newRow("csv, at the limit")
        << "csv" << MaxPlanFileBytes
        << QStringLiteral("Файл «big.csv» — не таблица CSV: в нём двоичные данные, а "
                          "не текст.")
        << false;
}

void TestPlanFiles::oversize()
{
    QFETCH(QString, suffix);
    QFETCH(qint64, size);
    QFETCH(QString, refused);
    QFETCH(bool, unread);
    const QString path = m_dir.filePath(QStringLiteral("big.") + suffix);
    // A fixed access time long past; an import that reads nothing leaves it as it is.
    const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    {
        // Sparse: the size is there at once and takes no disk.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.resize(size));
        // Set after resize, so the resize cannot move it.
        QVERIFY(f.setFileTime(longAgo, QFileDevice::FileAccessTime));
    }
    const ImportResult read = importPlan(path, {});
    QCOMPARE(read.refused, refused);
    QVERIFY(read.lots.isEmpty() && read.problems.isEmpty());
    // Taken right after the import, before this test's own read below.
    const QDateTime afterImport = QFileInfo(path).lastRead();
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // This read checks whether the file system records reads at all; if the time still shows
        // longAgo afterwards, the check below could prove nothing and the row is skipped.
        QCOMPARE(f.read(1).size(), 1);
    }
    if (QFileInfo(path).lastRead() == longAgo)
        QSKIP("the file system does not record reads here");
    // Refused rows must not have read a byte; the row at the limit must have read the file to find
    // its zeros.
    if (unread)
        QCOMPARE(afterImport, longAgo); // not one byte read
    else
        QVERIFY(afterImport != longAgo);
    // Removed at once so the 64 GB sparse file does not stay in the folder for later tests.
    QFile::remove(path);
}

void TestPlanFiles::exportRefusesOtherSuffixes()
{
    const QString path = m_dir.filePath(QStringLiteral("plan.ods"));
    // An unsupported suffix is refused before any file is made.
    QCOMPARE(exportPlan(path, fixturePlan()),
             QStringLiteral("План сохраняется в файлы CSV и XLSX, а не в «plan.ods»."));
    QVERIFY(!QFile::exists(path));
    // A folder that is not there: the error names the file, nothing is left behind.
    const QString lost = m_dir.filePath(QStringLiteral("no/such/plan.xlsx"));
    QVERIFY(
        exportPlan(lost, fixturePlan()).startsWith(QStringLiteral("Не удалось записать файл «plan.xlsx»: ")));
    QVERIFY(!QFile::exists(lost + QStringLiteral(".part")));
    // The CSV writer fails the same way, with the same start of message.
    QVERIFY(exportPlan(m_dir.filePath(QStringLiteral("no/such/plan.csv")), fixturePlan())
                .startsWith(QStringLiteral("Не удалось записать файл «plan.csv»: ")));
}

// GUILESS: these tests use no widgets.
QTEST_GUILESS_MAIN(TestPlanFiles)
#include "tst_planfiles.moc"
