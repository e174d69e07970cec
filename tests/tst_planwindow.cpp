// The plan's editor: what it shows comes back as it was, rows that cannot be kept stop the save and
// are named, files come in and go out through its buttons.
#include "FileChooser.h"
#include "MessageBox.h"
#include "PlanFiles.h"
#include "PlanRows.h"
#include "PlanWindow.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace plan;
using planui::PlanWindow;

// Lets QVariant hold a BuyerPlan, which QSignalSpy needs to record planSaved's argument and
// value<BuyerPlan>() needs to read it back.
Q_DECLARE_METATYPE(plan::BuyerPlan)

namespace {

QStringList shown(const QList<PlanLot> &lots)
{
    return testsupport::planRows(lots);
}

BuyerPlan fixturePlan()
{
    // Limits with cents, and a note whose blanks and formula start must survive the table
    // unchanged; the budget has cents too, so its round trip is exact.
    BuyerPlan p;
    p.lots = {
        {QStringLiteral("101"), 1234567.5, Priority::Must,
         QStringLiteral("Сосна; \"пиловочник\"\nвторая строка")},
        {QStringLiteral("102/1"), 0.01, Priority::Want, QString()},
        {QStringLiteral("7"), 85000, Priority::Maybe, QStringLiteral("  =СУММ(A1)  ")},
    };
    p.budget = 2500000.25;
    return p;
}

// A CSV plan file as a spreadsheet saves it: UTF-8 with the byte order mark, ";" between cells.
QString writeCsv(const QTemporaryDir &dir, const QString &name, const QStringList &lines)
{
    // An empty path when the file cannot be opened; callers check for it. Lines are joined with CR
    // LF, and the last one ends with CR LF too.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("\xEF\xBB\xBF");
    f.write(lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    return path;
}

// Opens the cell's editor as a double click would; the one editor of that kind in the table.
template <class Editor>
Editor *openEditor(QTableWidget *table, int row, int column)
{
    // Editors closed earlier are deleted later through DeferredDelete; flushing those events first
    // keeps them out of findChildren, which would otherwise find two and return nullptr.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // editors closed before
    const QModelIndex index = table->model()->index(row, column);
    table->setCurrentIndex(index);
    // edit opens the delegate's editor inside the viewport, which is where findChildren looks.
    table->edit(index);
    const QList<Editor *> editors = table->viewport()->findChildren<Editor *>();
    return editors.size() == 1 ? editors.first() : nullptr;
}

QStringList boxTexts()
{
    QStringList out;
    // Texts of the boxes shown since the last reset, in the order shown.
    for (const ui::ShownBox &b : ui::MessageBox::shownBoxes())
        out << b.text;
    return out;
}

} // namespace

class TestPlanWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void roundTrip();
    void problems_data();
    void problems();
    void cellEditors();
    void addAndRemoveRows();
    void importFile_data();
    void importFile();
    void importListsTwentyProblems();
    void exportFile_data();
    void exportFile();
    void exportRefusedWithProblems();
    void closeWithEdits_data();
    void closeWithEdits();

private:
    QTemporaryDir m_dir;
};

void TestPlanWindow::initTestCase()
{
    // Registered at run time too, so the spy can store the signal's argument.
    qRegisterMetaType<plan::BuyerPlan>();
    // In test mode boxes are recorded in shownBoxes and answered from setNextAnswer instead of
    // waiting for the user.
    ui::MessageBox::setTestMode(true);
    QVERIFY(m_dir.isValid());
}

void TestPlanWindow::init()
{
    // init runs before every test function and each data row, so box and chooser counts start at
    // zero.
    ui::MessageBox::reset();
    ui::FileChooser::reset();
}

void TestPlanWindow::roundTrip()
{
    PlanWindow w;
    w.setCurrencyText(QStringLiteral("RUB"));
    w.show();
    QCOMPARE(w.objectName(), QStringLiteral("fmPlan"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Мой план на сессию"));

    w.setPlan(fixturePlan());
    QCOMPARE(w.tblPlan->rowCount(), 3);
    // The limit is shown in Russian locale with two decimals, whatever locale the test runs in.
    QCOMPARE(w.tblPlan->item(0, PlanWindow::LimitColumn)->text(),
             QLocale(QLocale::Russian).toString(1234567.5, 'f', 2));
    QCOMPARE(w.tblPlan->item(2, PlanWindow::PriorityColumn)->text(), QStringLiteral("возможно"));
    // Loading a plan is not an edit.
    QVERIFY(!w.isModified());

    // Starts non-empty, so the empty result proves editedPlan clears the list rather than only
    // appending.
    QStringList problems{QStringLiteral("left over")};
    BuyerPlan edited = w.editedPlan(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(shown(edited.lots), shown(fixturePlan().lots));
    QCOMPARE(edited.budget, fixturePlan().budget);
    // The totals label starts with the number of lots.
    QVERIFY(w.lblPlanTotals->text().startsWith(QStringLiteral("Лотов: 3 · ")));

    // A plan without a budget: the box shows 0, the plan gets none back; the rows are replaced.
    BuyerPlan small;
    small.lots = {{QStringLiteral("9"), 10, Priority::Want, QStringLiteral("n")}};
    w.setPlan(small);
    // A plan without budget shows 0 in the box, and 0 comes back as no budget at all, not as a
    // budget of 0.
    QCOMPARE(w.seBudget->value(), 0.0);
    edited = w.editedPlan(&problems);
    QCOMPARE(shown(edited.lots), shown(small.lots));
    QVERIFY(!edited.budget);

    // Edits made in the cells are what comes back.
    w.tblPlan->item(0, PlanWindow::PriorityColumn)->setText(priorityText(Priority::Must));
    w.tblPlan->item(0, PlanWindow::LimitColumn)->setText(QStringLiteral("1 000,5"));
    w.tblPlan->item(0, PlanWindow::NoteColumn)->setText(QStringLiteral("другая"));
    w.seBudget->setValue(300);
    QVERIFY(w.isModified());
    edited = w.editedPlan(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(shown(edited.lots), QStringList{QStringLiteral("9|1000.5|обязательно|другая")});
    QCOMPARE(edited.budget, std::optional<double>(300));
}

void TestPlanWindow::problems_data()
{
    // Rows as "lot|limit" (the session has every lot but 999); the problems; the lots kept.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("kept");

    // Table problems name "строка N" with no column, unlike the file importer; rows count from 1
    // as the table shows them.
    QTest::newRow("no lot") << QStringList{QStringLiteral("|100"), QStringLiteral("102|5")}
                            << QStringList{QStringLiteral("строка 1: не указан номер лота")}
                            << QStringList{QStringLiteral("102")};
    QTest::newRow("text limit") << QStringList{QStringLiteral("101|abc")}
                                << QStringList{QStringLiteral("строка 1: в пределе не число «abc»")}
                                << QStringList();
    QTest::newRow("zero limit") << QStringList{QStringLiteral("101|10"), QStringLiteral("102|0")}
                                << QStringList{QStringLiteral(
                                       "строка 2: предел должен быть больше нуля, а не «0»")}
                                << QStringList{QStringLiteral("101")};
    QTest::newRow("negative limit") << QStringList{QStringLiteral("101|-3")}
                                    << QStringList{QStringLiteral(
                                           "строка 1: предел должен быть больше нуля, а не «-3»")}
                                    << QStringList();
    QTest::newRow("no limit") << QStringList{QStringLiteral("101|")}
                              << QStringList{QStringLiteral("строка 1: не указан предел")} << QStringList();
    // " 101 " is trimmed before the duplicate check, so row 3 clashes with row 1 and the first row
    // wins.
    QTest::newRow("lot twice") << QStringList{QStringLiteral("101|10"), QStringLiteral("102|20"),
                                              QStringLiteral(" 101 |30")}
                               << QStringList{QStringLiteral("строка 3: лот «101» уже есть в строке 1")}
                               << QStringList{QStringLiteral("101"), QStringLiteral("102")};
    QTest::newRow("lot not on the session")
        << QStringList{QStringLiteral("999|10"), QStringLiteral("101|10")}
        << QStringList{QStringLiteral("строка 1: лота «999» нет на этих торгах")}
        << QStringList{QStringLiteral("101")};
    // One row can give several problems, listed in column order; "1.5" with a point is accepted.
    QTest::newRow("several") << QStringList{QStringLiteral("|x"), QStringLiteral("101|1.5")}
                             << QStringList{QStringLiteral("строка 1: не указан номер лота"),
                                            QStringLiteral("строка 1: в пределе не число «x»")}
                             << QStringList{QStringLiteral("101")};
    QTest::newRow("all good") << QStringList{QStringLiteral("101|12.5"), QStringLiteral("102|1 000,25")}
                              << QStringList() << QStringList{QStringLiteral("101"), QStringLiteral("102")};
}

void TestPlanWindow::problems()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, kept);

    PlanWindow w;
    // Every lot but 999 is on the session.
    w.setKnownLot([](const QString &lot) { return lot != QLatin1String("999"); });
    w.show();
    QSignalSpy saved(&w, &PlanWindow::planSaved);
    for (const QString &row : rows) {
        QTest::mouseClick(w.btnPlanAddLot, Qt::LeftButton);
        const int r = w.tblPlan->rowCount() - 1;
        // Off the cell whose editor the new row opened, as the user's next click would be.
        w.tblPlan->setCurrentCell(r, PlanWindow::NoteColumn);
        // section(0, 0) takes the text before "|", section(1) everything after, so "|100" leaves
        // the lot empty.
        w.tblPlan->item(r, PlanWindow::LotColumn)->setText(row.section(QLatin1Char('|'), 0, 0));
        w.tblPlan->item(r, PlanWindow::LimitColumn)->setText(row.section(QLatin1Char('|'), 1));
    }
    QCOMPARE(w.tblPlan->rowCount(), rows.size());

    QStringList problems;
    QStringList keptLots;
    // The lots editedPlan keeps, rows with problems left out.
    for (const PlanLot &l : w.editedPlan(&problems).lots)
        keptLots << l.lot;
    QCOMPARE(problems, expected);
    QCOMPARE(keptLots, kept);

    // With no problems, planSaved carries the kept lots, no box appears and the edits count as
    // saved; with any, one warning lists them all, nothing is emitted and the edits stay pending.
    QTest::mouseClick(w.btnPlanSave, Qt::LeftButton);
    if (expected.isEmpty()) {
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 0);
        QCOMPARE(saved.size(), 1);
        QStringList savedLots;
        for (const PlanLot &l : saved.at(0).at(0).value<BuyerPlan>().lots)
            savedLots << l.lot;
        QCOMPARE(savedLots, kept);
        QVERIFY(!w.isModified());
        return;
    }
    QCOMPARE(saved.size(), 0);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    const ui::ShownBox box = ui::MessageBox::lastBox();
    QCOMPARE(box.title, QStringLiteral("Мой план"));
    QCOMPARE(box.icon, ui::Icon::Warning);
    for (const QString &p : expected)
        QVERIFY2(box.text.contains(p), qPrintable(box.text));
    QVERIFY(w.isModified());
    // The row with a problem carries it as the tip of the cell at fault.
    const int badRow =
        expected.first().section(QLatin1Char(' '), 1, 1).section(QLatin1Char(':'), 0, 0).toInt() - 1;
    bool tipped = false;
    // Any column of the row may carry the tip; the test does not fix which.
    for (int c = 0; c < w.tblPlan->columnCount(); ++c)
        tipped = tipped ||
                 w.tblPlan->item(badRow, c)->toolTip() == expected.first().section(QStringLiteral(": "), 1);
    QVERIFY(tipped);
}

void TestPlanWindow::cellEditors()
{
    PlanWindow w;
    w.show();
    w.setPlan(fixturePlan());

    // The limit in a number box: it starts at the cell's amount and writes back the two decimals
    // the files use; 0 leaves the cell without a limit.
    QDoubleSpinBox *number = openEditor<QDoubleSpinBox>(w.tblPlan, 0, PlanWindow::LimitColumn);
    QVERIFY(number);
    QCOMPARE(number->value(), 1234567.5);
    QCOMPARE(number->decimals(), 2);
    number->setValue(2500.5);
    // Moving the current cell closes the editor and commits its value, as clicking elsewhere
    // would.
    w.tblPlan->setCurrentCell(0, PlanWindow::NoteColumn);
    QCOMPARE(w.tblPlan->item(0, PlanWindow::LimitColumn)->text(),
             QLocale(QLocale::Russian).toString(2500.5, 'f', 2));
    QStringList problems;
    QCOMPARE(w.editedPlan(&problems).lots.at(0).limit, 2500.5);
    QVERIFY(w.isModified());

    // A fresh editor on the same cell; openEditor flushes the closed one first.
    number = openEditor<QDoubleSpinBox>(w.tblPlan, 0, PlanWindow::LimitColumn);
    QVERIFY(number);
    number->setValue(0);
    w.tblPlan->setCurrentCell(0, PlanWindow::NoteColumn);
    // 0 in the box leaves the cell empty, which editedPlan reports as a missing limit.
    QCOMPARE(w.tblPlan->item(0, PlanWindow::LimitColumn)->text(), QString());
    w.editedPlan(&problems);
    QCOMPARE(problems, QStringList{QStringLiteral("строка 1: не указан предел")});

    // The priority from a list of its three words.
    QComboBox *combo = openEditor<QComboBox>(w.tblPlan, 1, PlanWindow::PriorityColumn);
    QVERIFY(combo);
    QStringList words;
    for (int i = 0; i < combo->count(); ++i)
        words << combo->itemText(i);
    QCOMPARE(words, (QStringList{priorityText(Priority::Must), priorityText(Priority::Want),
                                 priorityText(Priority::Maybe)}));
    QCOMPARE(combo->currentText(), priorityText(Priority::Want));
    combo->setCurrentIndex(2);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices;
    // emitting it by hand commits the choice as a click would.
    emit combo->activated(2);
    QCOMPARE(w.tblPlan->item(1, PlanWindow::PriorityColumn)->text(), priorityText(Priority::Maybe));
    const BuyerPlan edited = w.editedPlan(&problems);
    // find gives nullptr for a lot the plan lacks, so this check guards the dereference below.
    QVERIFY(edited.find(QStringLiteral("102/1")));
    QCOMPARE(edited.find(QStringLiteral("102/1"))->priority, Priority::Maybe);
}

void TestPlanWindow::addAndRemoveRows()
{
    PlanWindow w;
    w.show();
    QString suggested = QStringLiteral("205");
    // The suggestion is captured by reference and read at each click, so changing it between
    // clicks changes the next row.
    w.setSuggestedLot([&suggested] { return suggested; });
    w.setPlan(fixturePlan());

    QTest::mouseClick(w.btnPlanAddLot, Qt::LeftButton);
    QCOMPARE(w.tblPlan->rowCount(), 4);
    QCOMPARE(w.tblPlan->item(3, PlanWindow::LotColumn)->text(), QStringLiteral("205"));
    QCOMPARE(w.tblPlan->item(3, PlanWindow::PriorityColumn)->text(), priorityText(Priority::Want));
    // After a suggested lot the cursor goes to the limit, the next thing to type.
    QCOMPARE(w.tblPlan->currentColumn(), int(PlanWindow::LimitColumn));
    QVERIFY(w.isModified());

    // A lot already in the plan gets its row picked, not a second one.
    suggested = QStringLiteral("7");
    QTest::mouseClick(w.btnPlanAddLot, Qt::LeftButton);
    QCOMPARE(w.tblPlan->rowCount(), 4);
    // Lot "7" is row 2 of the fixture.
    QCOMPARE(w.tblPlan->currentRow(), 2);

    // With no suggestion the new row has an empty lot and the cursor waits in the lot column.
    suggested.clear();
    QTest::mouseClick(w.btnPlanAddLot, Qt::LeftButton);
    QCOMPARE(w.tblPlan->rowCount(), 5);
    QCOMPARE(w.tblPlan->item(4, PlanWindow::LotColumn)->text(), QString());
    QCOMPARE(w.tblPlan->currentColumn(), int(PlanWindow::LotColumn));

    // Remove acts on the selection; selecting row 0 alone makes it remove lot 101.
    w.tblPlan->clearSelection();
    w.tblPlan->selectRow(0);
    QVERIFY(w.btnPlanRemove->isEnabled());
    QTest::mouseClick(w.btnPlanRemove, Qt::LeftButton);
    QCOMPARE(w.tblPlan->rowCount(), 4);
    QCOMPARE(w.tblPlan->item(0, PlanWindow::LotColumn)->text(), QStringLiteral("102/1"));
}

void TestPlanWindow::importFile_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("expectedLots"); // empty: the editor keeps its plan
    QTest::addColumn<QStringList>("inBox");

    const QString header = QStringLiteral("Лот;Предел;Приоритет;Заметка");
    // "1 500,50" in the file is 1500.5, and the empty priority reads as хочу.
    QTest::newRow("good") << QStringList{header, QStringLiteral("301;1 500,50;обязательно;дуб"),
                                         QStringLiteral("302;20;;")}
                          << QStringLiteral("good.csv")
                          << QStringList{QStringLiteral("301|1500.5|обязательно|дуб"),
                                         QStringLiteral("302|20|хочу|")}
                          << QStringList{QStringLiteral("Загружено лотов: 2.")};
    QTest::newRow("bad row") << QStringList{header, QStringLiteral("301;10;хочу;"),
                                            QStringLiteral("302;abc;;"), QStringLiteral("303;30;возможно;")}
                             << QStringLiteral("badrow.csv")
                             << QStringList{QStringLiteral("301|10|хочу|"),
                                            QStringLiteral("303|30|возможно|")}
                             << QStringList{QStringLiteral("Загружено лотов: 2."),
                                            QStringLiteral("строка 3, столбец 2: в пределе не число «abc»")};
    QTest::newRow("unknown lot") << QStringList{header, QStringLiteral("999;10;;"), QStringLiteral("301;5;;")}
                                 << QStringLiteral("unknown.csv")
                                 << QStringList{QStringLiteral("301|5|хочу|")}
                                 << QStringList{
                                        QStringLiteral("Загружено лотов: 1."),
                                        QStringLiteral("строка 2, столбец 1: лота «999» нет на этих торгах")};
    // A refusal leaves the plan untouched and shows a warning.
    QTest::newRow("refused: no limit column")
        << QStringList{QStringLiteral("Лот;Заметка"), QStringLiteral("301;x")}
        << QStringLiteral("nolimit.csv") << QStringList() << QStringList();
    // A .txt name is refused by its suffix alone.
    QTest::newRow("refused: not a plan file")
        << QStringList{header} << QStringLiteral("plan.txt") << QStringList() << QStringList();
    // A file whose only row fails loads nothing: the plan stays and the box says so, with the
    // row's problem.
    QTest::newRow("no good row") << QStringList{header, QStringLiteral("301;0;;")}
                                 << QStringLiteral("nogood.csv") << QStringList()
                                 << QStringList{
                                        QStringLiteral("не загружено ни одного лота, план не изменён"),
                                        QStringLiteral("строка 2, столбец 2: предел должен быть")};
}

void TestPlanWindow::importFile()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, fileName);
    QFETCH(QStringList, expectedLots);
    QFETCH(QStringList, inBox);

    const auto known = [](const QString &lot) { return lot != QLatin1String("999"); };
    const QString path = writeCsv(m_dir, fileName, lines);
    QVERIFY(!path.isEmpty());
    // The same file read straight through importPlan gives the refusal and problems the window is
    // compared with.
    const ImportResult direct = importPlan(path, known);

    PlanWindow w;
    w.setKnownLot(known);
    w.show();
    // A plan is loaded first, so a failed import can be seen to leave it alone.
    w.setPlan(fixturePlan());
    QSignalSpy saved(&w, &PlanWindow::planSaved);
    // The chooser hands this path to its next question instead of opening a dialog.
    ui::FileChooser::setNextAnswer(path);
    QTest::mouseClick(w.btnPlanImport, Qt::LeftButton);
    QCOMPARE(ui::FileChooser::asked(), 1);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    const ui::ShownBox box = ui::MessageBox::lastBox();
    QCOMPARE(box.title, QStringLiteral("Мой план"));

    QStringList problems;
    const BuyerPlan edited = w.editedPlan(&problems);
    // Imported rows are all valid, and import replaces only the lots: the budget stays.
    QCOMPARE(problems, QStringList());
    QCOMPARE(edited.budget, fixturePlan().budget);
    if (expectedLots.isEmpty()) {
        QCOMPARE(box.icon, ui::Icon::Warning);
        // Where the importer refused the file, the box shows exactly its text.
        if (!direct.refused.isEmpty())
            QCOMPARE(box.text, direct.refused);
        QCOMPARE(shown(edited.lots), shown(fixturePlan().lots));
        QCOMPARE(saved.size(), 0);
        QVERIFY(!w.isModified());
    } else {
        QCOMPARE(shown(edited.lots), expectedLots);
        // A good import saves at once: planSaved fires once with the new lots and the old budget,
        // and the editor counts as unmodified.
        QCOMPARE(saved.size(), 1);
        const BuyerPlan emitted = saved.at(0).at(0).value<BuyerPlan>();
        QCOMPARE(shown(emitted.lots), expectedLots);
        QCOMPARE(emitted.budget, fixturePlan().budget);
        // The icon is a warning only when some rows were refused.
        QCOMPARE(box.icon, direct.problems.isEmpty() ? ui::Icon::Information : ui::Icon::Warning);
        QVERIFY(!w.isModified());
    }
    for (const QString &text : inBox)
        QVERIFY2(box.text.contains(text), qPrintable(box.text));

    // A cancelled question changes nothing and shows nothing.
    ui::FileChooser::setNextAnswer(QString());
    QTest::mouseClick(w.btnPlanImport, Qt::LeftButton);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(saved.size(), expectedLots.isEmpty() ? 0 : 1);
}

void TestPlanWindow::importListsTwentyProblems()
{
    QStringList lines{QStringLiteral("Лот;Предел")};
    for (int i = 0; i < 25; ++i)
        lines << QStringLiteral("%1;нет").arg(400 + i);
    lines << QStringLiteral("500;1");
    const QString path = writeCsv(m_dir, QStringLiteral("many.csv"), lines);

    PlanWindow w;
    w.show();
    ui::FileChooser::setNextAnswer(path);
    QTest::mouseClick(w.btnPlanImport, Qt::LeftButton);
    QCOMPARE(w.tblPlan->rowCount(), 1);
    const QString text = ui::MessageBox::lastBox().text;
    QVERIFY2(text.contains(QStringLiteral("строка 21, столбец 2")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("строка 22,")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("\n… и ещё 5")), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("строка ")), 20);
}

void TestPlanWindow::exportFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("written");
    QTest::newRow("csv") << QStringLiteral("out.csv") << QStringLiteral("out.csv");
    QTest::newRow("xlsx") << QStringLiteral("out.xlsx") << QStringLiteral("out.xlsx");
    // A name without a suffix gets ".csv" added.
    QTest::newRow("no type given") << QStringLiteral("typed") << QStringLiteral("typed.csv");
}

void TestPlanWindow::exportFile()
{
    QFETCH(QString, answer);
    QFETCH(QString, written);

    PlanWindow w;
    w.show();
    w.setPlan(fixturePlan());
    const QString path = m_dir.filePath(written);
    // Removing a file left by an earlier row makes sure the read below sees this export's file.
    QFile::remove(path);
    ui::FileChooser::setNextAnswer(m_dir.filePath(answer));
    QTest::mouseClick(w.btnPlanExport, Qt::LeftButton);
    QCOMPARE(ui::FileChooser::asked(), 1);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Information);
    // The message gives the full path with native separators.
    QCOMPARE(ui::MessageBox::lastBox().text,
             QStringLiteral("План сохранён: %1").arg(QDir::toNativeSeparators(path)));

    const ImportResult back = importPlan(path, {});
    QCOMPARE(back.refused, QString());
    QCOMPARE(back.problems.size(), 0);
    // The exported file reads back as the plan shown.
    QCOMPARE(shown(back.lots), shown(fixturePlan().lots));
}

void TestPlanWindow::exportRefusedWithProblems()
{
    PlanWindow w;
    w.show();
    // An empty plan has nothing to write: no file is asked for.
    ui::FileChooser::setNextAnswer(m_dir.filePath(QStringLiteral("never.csv")));
    QTest::mouseClick(w.btnPlanExport, Qt::LeftButton);
    // An empty plan is refused before the file question.
    QCOMPARE(ui::FileChooser::asked(), 0);
    QCOMPARE(ui::MessageBox::lastBox().text,
             QStringLiteral("В плане нет ни одного лота: сохранять в файл нечего."));

    w.setPlan(fixturePlan());
    // Row 2's limit becomes text the plan cannot keep.
    w.tblPlan->item(1, PlanWindow::LimitColumn)->setText(QStringLiteral("много"));
    ui::FileChooser::setNextAnswer(m_dir.filePath(QStringLiteral("never.csv")));
    QTest::mouseClick(w.btnPlanExport, Qt::LeftButton);
    // Problems stop the export before the chooser is asked, so no file is made; the warning names
    // the row.
    QCOMPARE(ui::FileChooser::asked(), 0);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("never.csv"))));
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Warning);
    QVERIFY(ui::MessageBox::lastBox().text.contains(QStringLiteral("строка 2: в пределе не число «много»")));

    // A write that fails is told as the writer tells it.
    w.tblPlan->item(1, PlanWindow::LimitColumn)->setText(QStringLiteral("5"));
    // Counters are reset so the failing write gives the only box counted.
    ui::MessageBox::reset();
    ui::FileChooser::reset();
    const QString unwritable = m_dir.filePath(QStringLiteral("no/such/folder/plan.csv"));
    ui::FileChooser::setNextAnswer(unwritable);
    QTest::mouseClick(w.btnPlanExport, Qt::LeftButton);
    QCOMPARE(ui::FileChooser::asked(), 1);
    QStringList problems;
    // Writing the same plan to the same path directly gives the writer's message to compare with
    // the box.
    const QString error = exportPlan(unwritable, w.editedPlan(&problems));
    QVERIFY(!error.isEmpty());
    QCOMPARE(boxTexts(), QStringList{error});
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Warning);
}

void TestPlanWindow::closeWithEdits_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("savedCount");
    QTest::addColumn<QString>("limitAfter");
    // Yes saves and closes with 42 kept; No closes and the table goes back to the last plan set,
    // so row 1's limit reads 0.01 again; Cancel stays open with the edit.
    QTest::newRow("save") << int(ui::Button::Yes) << true << 1 << QStringLiteral("42");
    QTest::newRow("drop") << int(ui::Button::No) << true << 0 << QStringLiteral("0.01");
    QTest::newRow("stay") << int(ui::Button::Cancel) << false << 0 << QStringLiteral("42");
}

void TestPlanWindow::closeWithEdits()
{
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(int, savedCount);
    QFETCH(QString, limitAfter);

    PlanWindow w;
    w.show();
    w.setPlan(fixturePlan());
    QSignalSpy saved(&w, &PlanWindow::planSaved);
    // Row 1 (lot 102/1) changes from 0.01, which makes the plan modified.
    w.tblPlan->item(1, PlanWindow::LimitColumn)->setText(QStringLiteral("42"));
    ui::MessageBox::setNextAnswer(ui::Button(answer));
    QTest::mouseClick(w.btnPlanClose, Qt::LeftButton);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    // Closing with edits asks a question.
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Question);
    QCOMPARE(w.isVisible(), !closed);
    QCOMPARE(saved.size(), savedCount);
    QStringList problems;
    // 'g' with 17 significant digits hides no difference from the exact double; 0.01 still prints
    // as "0.01".
    QCOMPARE(QString::number(w.editedPlan(&problems).lots.at(1).limit, 'g', 17), limitAfter);

    // Nothing changed since: closing asks nothing.
    if (!closed) {
        // setPlan clears the modified state, so the second close asks nothing and the box count
        // stays at 1.
        w.setPlan(fixturePlan());
        QTest::mouseClick(w.btnPlanClose, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    }
}

// QTEST_MAIN makes the QApplication the window needs.
QTEST_MAIN(TestPlanWindow)
#include "tst_planwindow.moc"
