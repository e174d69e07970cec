/*
 * Tests the desktop widgets through Qt Test: an owner-drawn grid built by two helpers, a notifier
 * that talks to a notification service on a private D-Bus daemon, the alert settings dialog and
 * the alert sound. Qt Test runs init before each test and cleanup after it, so each test starts
 * with message boxes in test mode, no queued file-chooser answers and no per-user settings file.
 * The grid tests drive the widget with real events (header drags, key sequences, tooltip and
 * context-menu events). They read the results back from the clipboard, from exported files read
 * through testsupport::dumpTable, from a PaintSpy on the viewport and from an ini file. The
 * temporary directory m_dir lives as long as the test object, so it is shared by every test.
 */
#include "AlertSettingsDialog.h"
#include "AlertSound.h"
#include "DesktopNotifier.h"
#include "FileChooser.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PaintSpy.h"
#include "ShownText.h"
#include "TableReaders.h"
#include "UserSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHelpEvent>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <memory>

using testsupport::covers;
using ui::GridColumn;
using ui::OwnerDrawnGrid;

namespace {

// A grid like the lists of the window: an icon column, a wrapped one and one that takes the rest;
// three rows of data, one hidden and the blank one an emptied list keeps.
std::unique_ptr<OwnerDrawnGrid> sampleGrid(const QString &name)
{
    // The grid is returned hidden; tests that need real geometry, such as header positions or a
    // window to expose, call show themselves.
    auto grid = std::make_unique<OwnerDrawnGrid>();
    grid->setObjectName(name);
    // The third argument is a share of the grid width: remembersWidthsAndOrderByName expects 10 to
    // give 80 pixels at a width of 800. The icon column is left out of shownTable headers.
    grid->setColumns({GridColumn::of(QStringLiteral("Сост."), Qt::AlignHCenter, 5).icon(),
                      GridColumn::of(QStringLiteral("Лот"), Qt::AlignRight, 10),
                      GridColumn::of(QStringLiteral("Наименование"), Qt::AlignLeft, 30),
                      GridColumn::of(QStringLiteral("Стоимость"), Qt::AlignRight).fill(12)});
    // Row 0 has a semicolon inside a value, so exports must keep it in one cell. Of these four
    // rows, shownTable yields only rows 0 and 2.
    const QList<QStringList> rows = {{"x", "7", "Сосна; ель", "1 234.50"},
                                     {"", "8", "скрытая", "1"},
                                     {"", "12", "Берёза", "900"},
                                     {"", "", "", ""}};
    grid->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 4; ++c)
            grid->setCellText(r, c, rows[r][c]);
    // Hiding row 1 lets the export tests check that hidden rows are not copied out.
    grid->setRowHidden(1, true);
    // 800 wide makes the percentage widths round numbers, for example 10 % gives 80.
    grid->resize(800, 300);
    return grid;
}

// The mouse on the header as a user drags: pressed at one point, moved, released at another.
void dragOnHeader(OwnerDrawnGrid &grid, int fromX, int toX)
{
    // Header mouse handling happens on the header's viewport, so the events go there rather than
    // to the grid.
    QWidget *header = grid.horizontalHeader()->viewport();
    // Half the header height keeps every press and move inside the header band.
    const int y = grid.horizontalHeader()->height() / 2;
    const auto send = [header, y](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        // The fourth argument is the button that caused the event and the fifth is the set still
        // held. This is why the release passes Qt::NoButton.
        QMouseEvent e(type, QPointF(x, y), header->mapToGlobal(QPoint(x, y)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(header, &e);
    };
    send(QEvent::MouseButtonPress, fromX, Qt::LeftButton);
    // Four steps make the header see a real drag, not a jump. For example, from 100 to 180 it
    // moves to 120, 140, 160 and 180. The multiplication comes before the division, so integer
    // rounding stays small.
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, fromX + (toX - fromX) * step / 4, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, toX, Qt::NoButton);
}

// The right edge of a column as the header shows it, where a drag resizes it.
int columnEdge(const OwnerDrawnGrid &grid, int column)
{
    // sectionViewportPosition gives the left edge in visual order and viewport coordinates. Minus
    // one lands on the last pixel of the section: at 50 with width 80 that is 129, inside the
    // resize grip.
    return grid.horizontalHeader()->sectionViewportPosition(column) + grid.columnWidth(column) - 1;
}

// Pressing in the middle of a section starts a move, not a resize, when columns are movable.
int columnMiddle(const OwnerDrawnGrid &grid, int column)
{
    return grid.horizontalHeader()->sectionViewportPosition(column) + grid.columnWidth(column) / 2;
}

// A lot number and a reply as a hostile or careless server may send them.
const QString Hostile =
    QStringLiteral("7<b></b> по цене 100,00?<!-- <img src=x> <a href=\"http://x\">ok</a>");

// If the dump has no "rows" key, toArray gives an empty array, so size checks fail cleanly instead
// of crashing.
QJsonArray rowsOf(const QJsonObject &dump)
{
    return dump.value(QStringLiteral("rows")).toArray();
}

// A plain grid of text, six rows of four cells, shown.
std::unique_ptr<OwnerDrawnGrid> textGrid()
{
    // Unlike sampleGrid, this grid has no icon column and no hidden rows, and it is shown at once,
    // which the paint test needs.
    auto grid = std::make_unique<OwnerDrawnGrid>();
    grid->setColumns({GridColumn::of(QStringLiteral("Лот"), Qt::AlignRight, 10),
                      GridColumn::of(QStringLiteral("Наименование"), Qt::AlignLeft, 40),
                      GridColumn::of(QStringLiteral("Стоимость"), Qt::AlignRight, 20),
                      GridColumn::of(QStringLiteral("Время"), Qt::AlignHCenter).fill(12)});
    // Cell text is "row.column", so writing "2.1" into cell (2, 1) later is a write that changes
    // nothing.
    grid->setRowCount(6);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 4; ++c)
            grid->setCellText(r, c, QStringLiteral("%1.%2").arg(r).arg(c));
    grid->resize(700, 300);
    grid->show();
    return grid;
}

QRect cellRect(const OwnerDrawnGrid &grid, int row, int column)
{
    // Returns the cell's rectangle in viewport coordinates, the same space the PaintSpy regions
    // use.
    return grid.visualRect(grid.model()->index(row, column));
}

} // namespace

// The freedesktop notification service as a desktop runs it, on the test's private bus.
class NotificationsStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received
    {
        QString app;
        QString summary;
        QString body;
        QVariantMap hints;
        int expire = 0;
    };
    // Grows by one for each Notify call the bus delivers, so its size counts the notifications
    // that reached the service.
    QList<Received> received;

public slots:
    // The argument order follows the freedesktop Notify call: app name, replaced id, icon,
    // summary, body, actions, hints and expire timeout. The id returned is the new count, so the
    // first notification gets 1 and an id is never 0.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int expire)
    {
        received << Received{app, summary, body, hints, expire};
        return uint(received.size());
    }
};

class TestDeskWidgets : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void copiesAndExportsTheShownRows();
    void cutCellsSayTheyAreCut();
    void cutTextAsTheFontCutsIt_data();
    void cutTextAsTheFontCutsIt();
    void onlyWhatChangedIsDrawnAgain();
    void exportAsAsksWhereAndTellsFailures();
    void contextMenuOffersCopyExportAndOwnActions();
    void remembersWidthsAndOrderByName();
    void notificationReachesTheServiceOnTheBus();
    void settingsDialogShowsAndReturnsTheChoice();
    void soundStaysSilentWithoutAudio();

private:
    // Created once for the test object. Paths from filePath stay valid across all tests until the
    // object is destroyed.
    QTemporaryDir m_dir;
};

void TestDeskWidgets::init()
{
    // exportAsAsksWhereAndTellsFailures reads the recorded boxes through shownBoxes and lastBox.
    ui::MessageBox::setTestMode(true);
}

void TestDeskWidgets::cleanup()
{
    // Clears what the last test recorded, so counts such as FileChooser::asked and shownBoxes
    // start from zero.
    ui::MessageBox::reset();
    ui::FileChooser::reset();
    // An empty path means no per-user file; remembersWidthsAndOrderByName relies on this for its
    // first block, where nothing may be written.
    desk::UserSettings::setFile(QString());
}

void TestDeskWidgets::copiesAndExportsTheShownRows()
{
    auto grid = sampleGrid(QStringLiteral("sgSample"));
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    // The user put the cost before the name: exports follow what is shown.
    grid->horizontalHeader()->moveSection(3, 2);

    // The icon column is dropped and the headers follow visual order, so the cost comes second.
    // Only rows 0 and 2 remain.
    const desk::Table table = grid->shownTable();
    QCOMPARE(table.name, QStringLiteral("sgSample"));
    QCOMPARE(table.headers, (QStringList{"Лот", "Стоимость", "Наименование"}));
    QCOMPARE(table.rows.size(), 2);
    QCOMPARE(table.rows[0], (QStringList{"7", "1 234.50", "Сосна; ель"}));

    // With row 2 current, Copy puts that row on the clipboard, tab-separated, in the shown column
    // order.
    grid->setCurrentCell(2, 1);
    QTest::keySequence(grid.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("12\t900\tБерёза"));

    QString error;
    const QString csvPath = m_dir.filePath(QStringLiteral("grid.csv"));
    // exportTo returns an empty string on success and a message on failure; the .ods case below
    // expects the file name in that message.
    QCOMPARE(grid->exportTo(csvPath), QString());
    const QJsonObject csv = testsupport::dumpTable(QStringLiteral("csv"), csvPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The CSV is written with a byte-order mark.
    QVERIFY(csv.value(QStringLiteral("bom")).toBool());
    const QJsonArray csvRows = rowsOf(csv);
    // One header line plus the two shown rows. The name keeps its semicolon when read back.
    QCOMPARE(csvRows.size(), 3);
    QCOMPARE(csvRows[1].toArray()[2].toString(), QStringLiteral("Сосна; ель"));
    QCOMPARE(csvRows[2].toArray()[0].toString(), QStringLiteral("12"));

    const QString xlsxPath = m_dir.filePath(QStringLiteral("grid.xlsx"));
    QCOMPARE(grid->exportTo(xlsxPath), QString());
    const QJsonArray xlsx = rowsOf(testsupport::dumpTable(QStringLiteral("xlsx"), xlsxPath, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The xlsx dump gives each cell as an object with "v" for the value and "t" for the type. The
    // cost "1 234.50" is stored as the number 1234.5, and the lot "12" as an int.
    QCOMPARE(xlsx.size(), 3);
    QCOMPARE(xlsx[0].toArray()[1].toObject().value(QStringLiteral("v")).toString(),
             QStringLiteral("Стоимость"));
    QCOMPARE(xlsx[1].toArray()[1].toObject().value(QStringLiteral("v")).toDouble(), 1234.5);
    QCOMPARE(xlsx[2].toArray()[0].toObject().value(QStringLiteral("t")).toString(), QStringLiteral("int"));

    QVERIFY(grid->exportTo(m_dir.filePath(QStringLiteral("grid.ods"))).contains(QStringLiteral("grid.ods")));
}

void TestDeskWidgets::cutCellsSayTheyAreCut()
{
    auto grid = sampleGrid(QStringLiteral("sgCut"));
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    const QString cost = QStringLiteral("1 234.50");
    QCOMPARE(grid->item(0, 3)->text(), cost);
    // 200 pixels is enough for the whole cost, so no ellipsis appears.
    grid->setColumnWidth(3, 200);
    QCOMPARE(grid->shownCellText(0, 3), cost);

    // Clipped, the right-aligned cost would read "34.50".
    grid->setColumnWidth(3, grid->fontMetrics().horizontalAdvance(cost) / 2);
    const QString shown = grid->shownCellText(0, 3);
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(cost.startsWith(shown.chopped(1)));

    const QRect cell = grid->visualRect(grid->model()->index(0, 3));
    // The tooltip event goes to the viewport at the cell centre, as a hovering mouse would send
    // it.
    QHelpEvent help(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid->viewport(), &help);
    // QTRY_COMPARE polls, because the tooltip may appear after event processing. The full text is
    // shown only because the cell is cut.
    QTRY_COMPARE(QToolTip::text(), cost);
}

void TestDeskWidgets::cutTextAsTheFontCutsIt_data()
{
    QTest::addColumn<QString>("text");
    // Covers the edge cases: empty text, leading and trailing blanks, text that already ends in an
    // ellipsis, and markup that must be measured as plain characters.
    QTest::newRow("empty") << QString();
    QTest::newRow("lot number") << QStringLiteral("234");
    QTest::newRow("cost") << QStringLiteral("1 234 567.89");
    QTest::newRow("name") << QStringLiteral("Сосна, ель; береза (ветровал) — 2-й разряд такс");
    QTest::newRow("place") << QStringLiteral(
        "Минская обл., Борисовский лесхоз, Зембинское л-во, кв. 12, выд. 7");
    QTest::newRow("blanks around") << QStringLiteral("  00:10:00  ");
    QTest::newRow("already cut") << QStringLiteral("Берёза…");
    QTest::newRow("markup as text") << Hostile;
}

void TestDeskWidgets::cutTextAsTheFontCutsIt()
{
    QFETCH(QString, text);
    const auto grid = sampleGrid(QStringLiteral("sgCut"));
    // The delegate is checked directly, without painting; a null cast fails here rather than
    // crashing below.
    const auto *delegate = qobject_cast<const ui::GridDelegate *>(grid->itemDelegate());
    QVERIFY(delegate);
    QFont large = grid->font();
    large.setPointSize(large.pointSize() + 5);
    // Three fonts of different sizes: the delegate's cell font, the grid font and a font five
    // points larger. A result remembered under the wrong font would then differ from QFontMetrics.
    const QList<QFont> fonts = {delegate->cellFont(grid->font()), grid->font(), large};
    // Each width asked in every font in turn and again: what is remembered is what the font cuts.
    for (int pass = 0; pass < 2; ++pass) {
        // Includes widths of 0 and 1 and a width far larger than any text, so both the fully cut
        // and the uncut results are checked.
        for (int width : {0, 1, 8, 20, 37, 60, 121, 250, 1000}) {
            for (const QFont &font : fonts) {
                const QString shown = delegate->elidedText(font, text, width);
                QCOMPARE(shown, QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
            }
        }
    }
}

void TestDeskWidgets::onlyWhatChangedIsDrawnAgain()
{
    const auto grid = textGrid();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    testsupport::PaintSpy spy(grid->viewport());
    // The first take discards what showing the grid painted, so each later take holds only what
    // one step caused.
    spy.take();
    const auto row = [&grid](int r) {
        // A strip the full viewport width at row r's position, used to check neighbouring rows
        // stay untouched.
        return QRect(0, grid->rowViewportPosition(r), grid->viewport()->width(), grid->rowHeight(r));
    };

    grid->setCellText(2, 1, QStringLiteral("2.1"));
    // Writing the same text must not schedule any repaint.
    QVERIFY(spy.take().isEmpty());

    grid->setCellText(2, 1, QStringLiteral("другое"));
    QRegion painted = spy.take();
    QVERIFY(covers(painted, cellRect(*grid, 2, 1)));
    // The changed cell is repainted, but rows 1 and 3 are not.
    QVERIFY(!painted.intersects(row(1)) && !painted.intersects(row(3)));

    // A column changed down the rows: drawn as one area.
    for (int r = 0; r < 6; ++r)
        grid->setCellText(r, 2, QStringLiteral("%1 000").arg(r));
    painted = spy.take();
    // Six separate cell updates in one column must merge into a single rectangle.
    QCOMPARE(painted.rectCount(), 1);
    for (int r = 0; r < 6; ++r)
        QVERIFY(covers(painted, cellRect(*grid, r, 2)));
    QVERIFY(!painted.intersects(cellRect(*grid, 0, 1)));

    // updateRow repaints the whole of row 4 and neither neighbour.
    grid->updateRow(4);
    painted = spy.take();
    QVERIFY(covers(painted, row(4)));
    QVERIFY(!painted.intersects(row(3)) && !painted.intersects(row(5)));

    // Badges: only the cells whose mark changed since the last look.
    QSet<int> marked{1};
    // Column 0 gets a badge function. refreshBadges calls it for each row and repaints only cells
    // whose mark differs from the last call.
    grid->setRowBadge(0, [&marked](int r) { return marked.contains(r) ? QStringLiteral("★") : QString(); });
    grid->refreshBadges();
    spy.take();
    marked = {3};
    // Moving the mark from row 1 to row 3 changes two rows: 1 loses its star and 3 gains one. Row
    // 2 and the other columns stay unpainted.
    grid->refreshBadges();
    painted = spy.take();
    QVERIFY(covers(painted, cellRect(*grid, 1, 0)) && covers(painted, cellRect(*grid, 3, 0)));
    QVERIFY(!painted.intersects(cellRect(*grid, 2, 0)) && !painted.intersects(cellRect(*grid, 1, 1)));
    // Nothing changed since the last refresh, so nothing is painted.
    grid->refreshBadges();
    QVERIFY(spy.take().isEmpty());

    // The list paints all of what it is asked to, as the widgets under it did.
    const QImage own = grid->grab().toImage();
    // With WA_OpaquePaintEvent off, Qt fills the background before painting. An identical grab
    // means the grid already paints every pixel itself.
    grid->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QCOMPARE(grid->grab().toImage(), own);
}

void TestDeskWidgets::exportAsAsksWhereAndTellsFailures()
{
    auto grid = sampleGrid(QStringLiteral("sgSample"));
    // exported fires only on a successful save; the spy counts these saves.
    QSignalSpy exported(grid.get(), &OwnerDrawnGrid::exported);

    // An empty answer stands for a cancelled dialog. Nothing is saved and no box is shown.
    ui::FileChooser::setNextAnswer(QString()); // cancelled
    grid->exportAs(OwnerDrawnGrid::ExportFormat::Xlsx);
    QCOMPARE(exported.count(), 0);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());

    // A name typed without the suffix gets the format's one.
    ui::FileChooser::setNextAnswer(m_dir.filePath(QStringLiteral("lots")));
    grid->exportAs(OwnerDrawnGrid::ExportFormat::Csv);
    QCOMPARE(exported.count(), 1);
    // The path carried by the signal is the one with the added ".csv".
    QCOMPARE(exported.last().first().toString(), m_dir.filePath(QStringLiteral("lots.csv")));
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("lots.csv"))));

    // The folder does not exist, so the save fails. The count stays at 1 and one error box
    // appears.
    ui::FileChooser::setNextAnswer(m_dir.filePath(QStringLiteral("no/such/folder/lots.xlsx")));
    grid->exportAs(OwnerDrawnGrid::ExportFormat::Xlsx);
    QCOMPARE(exported.count(), 1);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QVERIFY(ui::MessageBox::lastBox().text.startsWith(QStringLiteral("Не удалось сохранить")));
    // exportAs opened the chooser once per call, three times in all.
    QCOMPARE(ui::FileChooser::asked(), 3);
}

void TestDeskWidgets::contextMenuOffersCopyExportAndOwnActions()
{
    auto grid = sampleGrid(QStringLiteral("sgSample"));
    QAction own(QStringLiteral("Следить за лотом"));
    grid->addContextAction(&own);
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    QStringList captions;
    // A zero timer queued before the event runs inside the menu's own event loop. There it reads
    // the captions and closes the menu, so the test relies on sendEvent returning only after the
    // menu closes. If no popup is active, captions stays empty and the compare below fails.
    QTimer::singleShot(0, [&captions] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                captions << a->text();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 40), grid->mapToGlobal(QPoint(20, 40)));
    QApplication::sendEvent(grid->viewport(), &event);
    // The grid's own entries come first, then added actions in order. Separators are skipped.
    QCOMPARE(captions, (QStringList{"Копировать", "Сохранить в CSV…", "Сохранить в Excel (XLSX)…",
                                    "Вернуть столбцы по умолчанию", "Следить за лотом"}));
}

void TestDeskWidgets::remembersWidthsAndOrderByName()
{
    const QString file = m_dir.filePath(QStringLiteral("trader.ini"));

    // Without the per-user file nothing is written.
    {
        auto grid = sampleGrid(QStringLiteral("sgSample"));
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        // Dragging the lot column's edge 70 pixels widens it from 80 to 150.
        dragOnHeader(*grid, columnEdge(*grid, 1), columnEdge(*grid, 1) + 70);
        QCOMPARE(grid->columnWidth(1), 150);
        // A drag starts the saver timer; the write happens only when it fires. With no settings
        // file set, firing writes nothing.
        auto *saver = grid->findChild<QTimer *>(QStringLiteral("gridLayoutSaver"));
        QVERIFY(saver && saver->isActive());
        QTRY_VERIFY(!saver->isActive());
        QVERIFY(!QFile::exists(file));
    }

    desk::UserSettings::setFile(file);
    int fillBefore = 0;
    {
        auto grid = sampleGrid(QStringLiteral("sgSample"));
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        QCOMPARE(grid->columnWidth(1), 80); // 10 % of 800
        fillBefore = grid->columnWidth(3);
        QSignalSpy laidOut(grid.get(), &OwnerDrawnGrid::columnsLaidOut);
        // Widths a program sets are not the user's.
        grid->setColumnWidth(2, 200);
        // -1 marks a width the user did not choose, so it is not stored.
        QCOMPARE(grid->userWidth(2), -1);
        // Applies the width rules again, so column 2 loses the 200 the program set.
        grid->applyColumnWidths();
        // The user drags the edge of the lot column and the name column past the cost.
        dragOnHeader(*grid, columnEdge(*grid, 1), columnEdge(*grid, 1) + 70);
        // Dropping the name column 20 pixels past the cost's middle moves cost to visual position
        // 2.
        dragOnHeader(*grid, columnMiddle(*grid, 2), columnMiddle(*grid, 3) + 20);
        QCOMPARE(grid->columnWidth(1), 150);
        QCOMPARE(grid->userWidth(1), 150);
        QCOMPARE(grid->horizontalHeader()->logicalIndex(2), 3);
        // The fill column gives up exactly the 70 pixels the lot column gained.
        QCOMPARE(grid->columnWidth(3), fillBefore - 70); // the rest column gives way
        QVERIFY(laidOut.count() > 0);
        // A window resize applies the width rules again, but keeps the user's column.
        grid->resize(1000, 300);
        QCOMPARE(grid->columnWidth(1), 150);
        // 30 % of the new 1000 pixels. The lot column keeps the user's 150.
        QCOMPARE(grid->columnWidth(2), 300);
        // QTRY waits for the saver timer to write the order key.
        QTRY_VERIFY(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("Grids/sgSample/order")));
    }
    QSettings kept(file, QSettings::IniFormat);
    // Only user widths are stored, as "logical=width" entries; the program's width for column 2 is
    // not.
    QCOMPARE(kept.value(QStringLiteral("Grids/sgSample/widths")).toStringList(), QStringList{"1=150"});

    // A new grid with the same object name reads the stored width and order when shown.
    auto again = sampleGrid(QStringLiteral("sgSample"));
    again->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    QCOMPARE(again->columnWidth(1), 150);
    QCOMPARE(again->horizontalHeader()->logicalIndex(2), 3);
    QCOMPARE(again->shownTable().headers, (QStringList{"Лот", "Стоимость", "Наименование"}));

    // Another grid keeps its own; a grid whose columns may not move keeps its order.
    auto other = sampleGrid(QStringLiteral("sgOther"));
    other->show();
    QCOMPARE(other->columnWidth(1), 80);
    auto fixed = sampleGrid(QStringLiteral("sgSample"));
    // Set before show: the stored width still applies, but the stored order is ignored.
    fixed->setColumnsMovable(false);
    fixed->show();
    QCOMPARE(fixed->columnWidth(1), 150);
    QCOMPARE(fixed->horizontalHeader()->logicalIndex(2), 2);

    // resetLayout restores rule widths and the default order and removes both stored keys.
    // kept.sync() rereads the file before the checks.
    again->resetLayout();
    QCOMPARE(again->columnWidth(1), 80);
    QCOMPARE(again->horizontalHeader()->logicalIndex(2), 2);
    kept.sync();
    QVERIFY(!kept.contains(QStringLiteral("Grids/sgSample/widths")));
    QVERIFY(!kept.contains(QStringLiteral("Grids/sgSample/order")));
}

void TestDeskWidgets::notificationReachesTheServiceOnTheBus()
{
    QProcess daemon;
    // A private session bus. --print-address=1 writes its address as the first line of standard
    // output.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    QVERIFY2(daemon.waitForStarted(5000), qPrintable(daemon.errorString()));
    QVERIFY(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QVERIFY2(address.startsWith(QStringLiteral("unix:")), qPrintable(address));

    {
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("desk-client"));
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("desk-service"));
        QVERIFY(client.isConnected() && service.isConnected());
        NotificationsStandIn standIn;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

        QMainWindow window;
        window.resize(900, 600);
        window.show();
        deskui::DesktopNotifier notifier(client, &window);
        QSignalSpy delivered(&notifier, &deskui::DesktopNotifier::delivered);
        notifier.notify(desk::Alert{desk::AlertKind::Outbid, QStringLiteral("Мою заявку перебили"),
                                    QStringLiteral("Лот 7: ваша заявка больше не лидирует")});
        // Delivery over D-Bus finishes asynchronously, so the count is polled.
        QTRY_COMPARE(delivered.count(), 1);
        QCOMPARE(delivered.last().at(1).value<deskui::DesktopNotifier::Route>(),
                 deskui::DesktopNotifier::Route::DBus);
        QCOMPARE(standIn.received.size(), 1);
        const NotificationsStandIn::Received &got = standIn.received.first();
        QCOMPARE(got.app, QCoreApplication::applicationName());
        QCOMPARE(got.summary, QStringLiteral("Мою заявку перебили"));
        QCOMPARE(got.body, QStringLiteral("Лот 7: ваша заявка больше не лидирует"));
        // In the freedesktop hints, urgency 2 is critical; an Outbid alert must use it.
        QCOMPARE(got.hints.value(QStringLiteral("urgency")).toInt(), 2);
        QCOMPARE(got.expire, deskui::DesktopNotifier::ExpireMs);
        // A notification delivered over D-Bus shows no popup in the window.
        QVERIFY(!window.findChild<QWidget *>(QStringLiteral("notificationPopup")));

        // Text from the exchange reaches the body escaped: the service shows markup in bodies.
        notifier.notify(desk::Alert{desk::AlertKind::Outbid, QStringLiteral("Мою заявку перебили"), Hostile});
        QTRY_COMPARE(delivered.count(), 2);
        QCOMPARE(standIn.received.size(), 2);
        // Only the body is expected escaped, with toHtmlEscaped.
        QCOMPARE(standIn.received.last().body, Hostile.toHtmlEscaped());

        // No service answers: no tray either on this screen, so the note in the window.
        QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
        notifier.notify(desk::Alert{desk::AlertKind::NewMessage, QStringLiteral("Новое сообщение брокера"),
                                    QStringLiteral("Новых сообщений: 1")});
        QTRY_COMPARE(delivered.count(), 3);
        QCOMPARE(delivered.last().at(1).value<deskui::DesktopNotifier::Route>(),
                 deskui::DesktopNotifier::Route::Window);
        QCOMPARE(standIn.received.size(), 2);
        auto *popup = window.findChild<QWidget *>(QStringLiteral("notificationPopup"));
        QVERIFY(popup && popup->isVisible());
        QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("lblNotificationTitle"))->text(),
                 QStringLiteral("Новое сообщение брокера"));
        // The popup must fit inside the window's rectangle.
        QVERIFY(window.rect().contains(popup->geometry()));
        // The note in the window shows it as it came, not as markup.
        notifier.notify(desk::Alert{desk::AlertKind::Outbid, Hostile, Hostile});
        QTRY_COMPARE(delivered.count(), 4);
        for (const char *label : {"lblNotificationTitle", "lblNotificationText"})
            QCOMPARE(testsupport::shownText(popup->findChild<QLabel *>(QLatin1String(label))), Hostile);
    }
    // Connections are dropped after the scope has destroyed their copies, and only then is the
    // daemon killed.
    QDBusConnection::disconnectFromBus(QStringLiteral("desk-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("desk-service"));
    daemon.kill();
    daemon.waitForFinished(5000);

    // Without any bus the note comes at once.
    QMainWindow window;
    // Connecting to a path that does not exist fails. The Window route is then taken at once, so
    // delivered is checked without waiting.
    deskui::DesktopNotifier offline(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("desk-none")),
        &window);
    QSignalSpy delivered(&offline, &deskui::DesktopNotifier::delivered);
    offline.notify(
        desk::Alert{desk::AlertKind::ConnectionLost, QStringLiteral("Связь с биржей потеряна"), {}});
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.last().at(1).value<deskui::DesktopNotifier::Route>(),
             deskui::DesktopNotifier::Route::Window);
}

void TestDeskWidgets::settingsDialogShowsAndReturnsTheChoice()
{
    desk::AlertSettings start;
    // Settings are indexed by AlertKind cast to an index; the dialog's shown and sound arrays use
    // the same index.
    start.shown[size_t(desk::AlertKind::DealConcluded)] = false;
    start.thresholdSeconds = 90;
    deskui::AlertSettingsDialog dialog(start);
    const size_t deal = size_t(desk::AlertKind::DealConcluded);
    const size_t outbid = size_t(desk::AlertKind::Outbid);
    QVERIFY(!dialog.shown[deal]->isChecked());
    QVERIFY(!dialog.sound[deal]->isEnabled()); // no sound for what is not told
    QCOMPARE(dialog.seClockThreshold->value(), 90);
    // The sound boxes carry object names built from the kind, so they can be found by name.
    QCOMPARE(dialog.findChild<QCheckBox *>(QStringLiteral("cbSound_outbid")), dialog.sound[outbid]);

    dialog.shown[deal]->setChecked(true);
    QVERIFY(dialog.sound[deal]->isEnabled());
    dialog.sound[outbid]->setChecked(false);
    // A value far above the limit; settings() must report AlertSettings::MaxThreshold.
    dialog.seClockThreshold->setValue(100000);
    int tested = 0;
    // The button calls the injected callback instead of playing a sound, so a click can be
    // counted.
    dialog.setSoundTest([&tested] { ++tested; });
    dialog.btnTestSound->click();
    QCOMPARE(tested, 1);

    const desk::AlertSettings chosen = dialog.settings();
    QVERIFY(chosen.isShown(desk::AlertKind::DealConcluded));
    QVERIFY(!chosen.hasSound(desk::AlertKind::Outbid));
    // Turning Outbid's sound off leaves the alert itself shown.
    QVERIFY(chosen.isShown(desk::AlertKind::Outbid));
    QCOMPARE(chosen.thresholdSeconds, desk::AlertSettings::MaxThreshold);
}

void TestDeskWidgets::soundStaysSilentWithoutAudio()
{
    // The test machine has no sound server: playing must neither block nor fail.
    deskui::AlertSound sound;
    QElapsedTimer took;
    took.start();
    // Three plays in a row must return quickly and not stall.
    for (int i = 0; i < 3; ++i)
        sound.play(desk::AlertKind::Outbid);
    QCoreApplication::processEvents();
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    // The alert sound must be compiled into the resources at this path.
    QVERIFY(QFile::exists(QStringLiteral(":/deskui/sounds/alert.wav")));
}

QTEST_MAIN(TestDeskWidgets)
#include "tst_deskwidgets.moc"
