/*
 * Builds the plan window: a four-column table with editors for the limit and priority cells, a
 * budget box, buttons and two labels. Every edit runs readTable, which turns the table into a plan
 * and a list of row problems. markProblems tints those cells and shows totals, and savePlan and
 * exportToFile refuse while any problem remains. The m_filling flag marks changes the code makes
 * itself so they do not count as the buyer's edits. m_saved holds the plan that the window goes
 * back to when unsaved edits are dropped on close.
 */
#include "PlanWindow.h"

#include "FileChooser.h"
#include "MessageBox.h"
#include "PlanFiles.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>
#include <set>

namespace {

const QString BoxTitle = QStringLiteral("Мой план");
const QColor ProblemColour(255, 224, 224);
// The upper bound of every money box, for both the budget and the limit editor.
constexpr double MaxMoney = 1e12;
// A message lists at most this many problem lines; the rest are only counted.
constexpr int ListedProblems = 20;

const QList<plan::Priority> Priorities = {plan::Priority::Must, plan::Priority::Want, plan::Priority::Maybe};

// Sets the object name and returns the widget, so creating and naming fit in one expression.
template <class W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString quoted(const QString &text)
{
    return QStringLiteral("«%1»").arg(text);
}

// Money as the plan's files write it: two decimals after a comma, blanks between thousands.
QString limitText(double limit)
{
    // The Russian locale groups thousands and puts a comma before the decimals: 1234.5 becomes "1
    // 234,50".
    return QLocale(QLocale::Russian).toString(limit, 'f', 2);
}

// The first lines of a long list and how many more there are.
QString listed(const QStringList &lines)
{
    // With 25 lines, the first 20 are shown, followed by "… и ещё 5".
    QStringList shown = lines.mid(0, ListedProblems);
    if (lines.size() > ListedProblems)
        shown << QStringLiteral("… и ещё %1").arg(lines.size() - ListedProblems);
    return shown.join(QLatin1Char('\n'));
}

void warn(QWidget *parent, const QString &text)
{
    ui::MessageBox::show(parent, ui::Icon::Warning, BoxTitle, text);
}

// Shared by the budget box and the limit cell editor, so both show money alike: comma decimals,
// two places, range 0 to MaxMoney.
QDoubleSpinBox *moneyBox(QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setLocale(QLocale(QLocale::Russian));
    box->setDecimals(2);
    box->setRange(0, MaxMoney);
    box->setGroupSeparatorShown(true);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return box;
}

// The limit typed as a number; 0 leaves the cell blank, which the plan takes as no limit yet.
class LimitDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *box = moneyBox(parent);
        // Without buttons or a frame, the box fits inside a table cell.
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setFrame(false);
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // The box opens on whatever limit readLimit gives for the cell's current text.
        static_cast<QDoubleSpinBox *>(editor)->setValue(plan::readLimit(index.data().toString()).limit);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *box = static_cast<QDoubleSpinBox *>(editor);
        // Takes in text the buyer typed but has not yet committed, before value() is read.
        box->interpretText();
        // A zero writes an empty string rather than "0,00", so the row reads as having no limit
        // yet.
        model->setData(index, box->value() > 0 ? limitText(box->value()) : QString());
    }
};

// The priority picked from its three words; a pick ends the edit.
class PriorityDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *combo = new QComboBox(parent);
        for (plan::Priority p : Priorities)
            combo->addItem(plan::priorityText(p));
        // createEditor is const, but the lambda must emit the delegate's own signals.
        auto *self = const_cast<PriorityDelegate *>(this);
        // activated fires on every pick, even of the item already shown. Committing and then
        // closing writes the word at once, without waiting for focus to leave the cell.
        connect(combo, QOverload<int>::of(&QComboBox::activated), self, [self, combo] {
            emit self->commitData(combo);
            emit self->closeEditor(combo);
        });
        return combo;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const std::optional<plan::Priority> p = plan::priorityOf(index.data().toString());
        // A word priorityOf cannot read opens the list on Want.
        static_cast<QComboBox *>(editor)->setCurrentText(
            plan::priorityText(p.value_or(plan::Priority::Want)));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QComboBox *>(editor)->currentText());
    }
};

} // namespace

namespace planui {

PlanWindow::PlanWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmPlan"));
    setWindowTitle(QStringLiteral("Мой план на сессию"));
    resize(760, 460);

    auto *column = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    auto *budgetLabel = new QLabel(QStringLiteral("Бюджет дня:"), this);
    top->addWidget(budgetLabel);
    seBudget = named(moneyBox(this), "seBudget");
    // The text shows at the box's minimum, 0, which the plan reads as no budget.
    seBudget->setSpecialValueText(QStringLiteral("не задан"));
    seBudget->setToolTip(QStringLiteral("Сколько денег могут держать ваши лидирующие ставки сразу; 0 — без "
                                        "бюджета"));
    budgetLabel->setBuddy(seBudget);
    top->addWidget(seBudget);
    lblPlanCurrency = named(new QLabel(this), "lblPlanCurrency");
    // The currency's name as the exchange gave it.
    lblPlanCurrency->setTextFormat(Qt::PlainText);
    top->addWidget(lblPlanCurrency);
    top->addStretch(1);
    column->addLayout(top);

    auto *middle = new QHBoxLayout;
    tblPlan = named(new QTableWidget(0, 4, this), "tblPlan");
    tblPlan->setHorizontalHeaderLabels({QStringLiteral("Лот"), QStringLiteral("Предел"),
                                        QStringLiteral("Приоритет"), QStringLiteral("Заметка")});
    // The table is the parent of both delegates, so it owns them.
    tblPlan->setItemDelegateForColumn(LimitColumn, new LimitDelegate(tblPlan));
    tblPlan->setItemDelegateForColumn(PriorityColumn, new PriorityDelegate(tblPlan));
    // AnyKeyPressed lets the buyer start typing into a selected cell without double-clicking.
    tblPlan->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                             QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    tblPlan->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPlan->setAlternatingRowColors(true);
    tblPlan->setWordWrap(false);
    QHeaderView *header = tblPlan->horizontalHeader();
    header->setStretchLastSection(true);
    // Wide enough for a lot number, a limit of a hundred million and the longest priority word.
    const QFontMetrics metrics = tblPlan->fontMetrics();
    const int padding = 16;
    tblPlan->setColumnWidth(LotColumn, metrics.horizontalAdvance(QStringLiteral("000/00")) + padding);
    // Measured on the limit written as the files write it, so the width matches the real cell
    // text.
    tblPlan->setColumnWidth(LimitColumn, metrics.horizontalAdvance(limitText(99999999.99)) + padding);
    tblPlan->setColumnWidth(PriorityColumn,
                            metrics.horizontalAdvance(plan::priorityText(plan::Priority::Must)) + padding);
    // Rows with room for the priority's list and the number box.
    tblPlan->verticalHeader()->setDefaultSectionSize(tblPlan->fontMetrics().height() + 10);
    middle->addWidget(tblPlan, 1);

    auto *buttons = new QVBoxLayout;
    btnPlanAddLot = named(new QPushButton(QStringLiteral("Добавить лот…"), this), "btnPlanAddLot");
    btnPlanRemove = named(new QPushButton(QStringLiteral("Убрать строку"), this), "btnPlanRemove");
    btnPlanImport = named(new QPushButton(QStringLiteral("Загрузить из файла…"), this), "btnPlanImport");
    btnPlanExport = named(new QPushButton(QStringLiteral("Сохранить в файл…"), this), "btnPlanExport");
    btnPlanSave = named(new QPushButton(QStringLiteral("Сохранить план"), this), "btnPlanSave");
    btnPlanClose = named(new QPushButton(QStringLiteral("Закрыть"), this), "btnPlanClose");
    btnPlanAddLot->setToolTip(QStringLiteral("Новая строка для лота, выбранного в списке торгов"));
    btnPlanImport->setToolTip(QStringLiteral("Заменить лоты плана лотами из файла CSV или XLSX"));
    btnPlanSave->setDefault(true);
    btnPlanRemove->setEnabled(false);
    buttons->addWidget(btnPlanAddLot);
    buttons->addWidget(btnPlanRemove);
    buttons->addSpacing(16);
    buttons->addWidget(btnPlanImport);
    buttons->addWidget(btnPlanExport);
    buttons->addStretch(1);
    buttons->addWidget(btnPlanSave);
    buttons->addWidget(btnPlanClose);
    middle->addLayout(buttons);
    column->addLayout(middle, 1);

    auto *bottom = new QHBoxLayout;
    lblPlanStatus = named(new QLabel(this), "lblPlanStatus");
    lblPlanStatus->setTextFormat(Qt::PlainText);
    lblPlanStatus->setWordWrap(true);
    bottom->addWidget(lblPlanStatus, 1);
    lblPlanTotals = named(new QLabel(this), "lblPlanTotals");
    lblPlanTotals->setTextFormat(Qt::PlainText);
    bottom->addWidget(lblPlanTotals);
    column->addLayout(bottom);

    connect(btnPlanAddLot, &QPushButton::clicked, this, &PlanWindow::addLot);
    connect(btnPlanRemove, &QPushButton::clicked, this, &PlanWindow::removeRows);
    connect(btnPlanImport, &QPushButton::clicked, this, &PlanWindow::importFromFile);
    connect(btnPlanExport, &QPushButton::clicked, this, &PlanWindow::exportToFile);
    connect(btnPlanSave, &QPushButton::clicked, this, &PlanWindow::savePlan);
    connect(btnPlanClose, &QPushButton::clicked, this, &QWidget::close);
    // itemChanged fires for code-made changes too; onCellChanged drops those through m_filling.
    connect(tblPlan, &QTableWidget::itemChanged, this, &PlanWindow::onCellChanged);
    connect(tblPlan, &QTableWidget::itemSelectionChanged, this,
            [this] { btnPlanRemove->setEnabled(!tblPlan->selectedItems().isEmpty()); });
    // Budget changes made by setPlan do not mark the plan as modified.
    connect(seBudget, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
        if (!m_filling)
            setModified(true);
    });
    // Run on the empty table so the totals label reads "Лотов: 0" from the start.
    markProblems();
}

void PlanWindow::setPlan(const plan::BuyerPlan &plan)
{
    // Row inserts and the budget change below must not count as edits or trigger markProblems for
    // each cell.
    m_filling = true;
    tblPlan->setRowCount(0);
    for (const plan::PlanLot &lot : plan.lots)
        appendRow(lot, true);
    // No budget becomes 0, which the box shows as its special text.
    seBudget->setValue(plan.budget.value_or(0));
    m_filling = false;
    // Kept as the plan that closeEvent goes back to when the buyer drops unsaved edits.
    m_saved = plan;
    markProblems();
    setModified(false);
}

void PlanWindow::appendRow(const plan::PlanLot &lot, bool withLimit)
{
    // The flag is saved and restored rather than cleared. A call from setPlan leaves it set, and a
    // call from addLot returns it to false. Meanwhile, itemChanged from setItem is ignored.
    const bool filling = m_filling;
    m_filling = true;
    const int row = tblPlan->rowCount();
    tblPlan->insertRow(row);
    tblPlan->setItem(row, LotColumn, new QTableWidgetItem(lot.lot));
    // With withLimit false, the limit cell starts blank, so a new row from addLot shows no limit
    // instead of "0,00".
    auto *limit = new QTableWidgetItem(withLimit ? limitText(lot.limit) : QString());
    limit->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tblPlan->setItem(row, LimitColumn, limit);
    auto *priority = new QTableWidgetItem(plan::priorityText(lot.priority));
    priority->setTextAlignment(Qt::AlignCenter);
    tblPlan->setItem(row, PriorityColumn, priority);
    tblPlan->setItem(row, NoteColumn, new QTableWidgetItem(lot.note));
    m_filling = filling;
}

// Checks each cell of every row on its own, so one row can gather several problems. Only rows with
// none go into the plan. The duplicate check runs only on otherwise good rows, and the first such
// row keeps its lot.
plan::BuyerPlan PlanWindow::readTable(QList<RowProblem> *problems) const
{
    plan::BuyerPlan result;
    QHash<QString, int> taken; // lot -> its row
    const auto text = [this](int row, int column) {
        const QTableWidgetItem *item = tblPlan->item(row, column);
        return item ? item->text() : QString();
    };
    for (int row = 0; row < tblPlan->rowCount(); ++row) {
        // Lets the code below tell whether this row added any problem of its own.
        const int problemsBefore = int(problems->size());
        const auto problem = [&](int column, const QString &why) { problems->append({row, column, why}); };

        plan::PlanLot lot;
        lot.lot = text(row, LotColumn).trimmed();
        if (lot.lot.isEmpty())
            problem(LotColumn, QStringLiteral("не указан номер лота"));
        else if (m_knownLot && !m_knownLot(lot.lot))
            problem(LotColumn, QStringLiteral("лота %1 нет на этих торгах").arg(quoted(lot.lot)));

        const plan::LimitRead limit = plan::readLimit(text(row, LimitColumn));
        if (limit.problem.isEmpty())
            lot.limit = limit.limit;
        else
            problem(LimitColumn, limit.problem);

        const QString priorityShown = text(row, PriorityColumn);
        if (const std::optional<plan::Priority> p = plan::priorityOf(priorityShown))
            lot.priority = *p;
        else
            problem(PriorityColumn, QStringLiteral("приоритет %1 не понятен").arg(quoted(priorityShown)));
        lot.note = text(row, NoteColumn);

        // A bad row's lot is not entered in taken, so a later good row with the same lot is not
        // reported as a duplicate.
        if (problems->size() != problemsBefore)
            continue;
        if (taken.contains(lot.lot)) {
            problem(LotColumn, QStringLiteral("лот %1 уже есть в строке %2")
                                   .arg(quoted(lot.lot))
                                   .arg(taken.value(lot.lot) + 1));
            continue;
        }
        taken.insert(lot.lot, row);
        result.lots << lot;
    }
    // A budget of 0 leaves the plan with no budget.
    if (seBudget->value() > 0)
        result.budget = seBudget->value();
    return result;
}

plan::BuyerPlan PlanWindow::editedPlan(QStringList *problems) const
{
    QList<RowProblem> found;
    const plan::BuyerPlan result = readTable(&found);
    if (problems) {
        problems->clear();
        for (const RowProblem &p : found)
            problems->append(QStringLiteral("строка %1: %2").arg(p.row + 1).arg(p.text));
    }
    return result;
}

void PlanWindow::setKnownLot(std::function<bool(const QString &lot)> known)
{
    m_knownLot = std::move(known);
    // The known-lot rule decides which rows are good, so the tints and totals are redone.
    markProblems();
}

void PlanWindow::setCurrencyText(const QString &text)
{
    lblPlanCurrency->setText(text);
    // The currency is part of the totals line, which markProblems rebuilds.
    markProblems();
}

void PlanWindow::setSuggestedLot(std::function<QString()> lot)
{
    m_suggestedLot = std::move(lot);
}

void PlanWindow::onCellChanged()
{
    if (m_filling)
        return;
    setModified(true);
    markProblems();
}

// markProblems works in three steps. It first clears every cell's tint and tip, so a corrected
// cell loses its mark. It then tints the problem cells. Finally, it totals the limits of the good
// rows only.
void PlanWindow::markProblems()
{
    QList<RowProblem> problems;
    const plan::BuyerPlan good = readTable(&problems);
    const bool filling = m_filling;
    // Setting backgrounds and tips fires itemChanged. Without the flag, each change would run
    // onCellChanged again and mark the plan modified.
    m_filling = true;
    for (int row = 0; row < tblPlan->rowCount(); ++row) {
        for (int c = 0; c < tblPlan->columnCount(); ++c) {
            if (QTableWidgetItem *item = tblPlan->item(row, c)) {
                item->setData(Qt::BackgroundRole, QVariant());
                item->setToolTip(QString());
            }
        }
    }
    std::set<int> badRows;
    for (const RowProblem &p : problems) {
        badRows.insert(p.row);
        if (QTableWidgetItem *item = tblPlan->item(p.row, p.column)) {
            item->setBackground(ProblemColour);
            // A second problem in the same cell joins its tip on a new line.
            item->setToolTip(item->toolTip().isEmpty() ? p.text
                                                       : item->toolTip() + QLatin1Char('\n') + p.text);
        }
    }
    m_filling = filling;

    double sum = 0;
    for (const plan::PlanLot &lot : good.lots)
        sum += lot.limit;
    QString totals = QStringLiteral("Лотов: %1 · пределы: %2").arg(good.lots.size()).arg(limitText(sum));
    if (!lblPlanCurrency->text().isEmpty())
        totals += QLatin1Char(' ') + lblPlanCurrency->text();
    // badRows counts rows, not problems: a row with three bad cells counts once.
    if (!badRows.empty())
        totals += QStringLiteral(" · строк с ошибками: %1").arg(badRows.size());
    lblPlanTotals->setText(totals);
}

void PlanWindow::setModified(bool modified)
{
    m_modified = modified;
    if (modified)
        lblPlanStatus->setText(QStringLiteral("Изменения не сохранены"));
    else
        lblPlanStatus->clear();
}

void PlanWindow::addLot()
{
    // With no suggester, or an empty suggestion, a blank row is added for the buyer to fill in.
    const QString lot = m_suggestedLot ? m_suggestedLot().trimmed() : QString();
    int row = -1;
    if (!lot.isEmpty()) {
        // A lot once in the plan: its row is the one to change.
        for (int r = 0; r < tblPlan->rowCount() && row < 0; ++r) {
            const QTableWidgetItem *item = tblPlan->item(r, LotColumn);
            if (item && item->text().trimmed() == lot)
                row = r;
        }
    }
    if (row < 0) {
        plan::PlanLot fresh;
        fresh.lot = lot;
        appendRow(fresh, false);
        row = tblPlan->rowCount() - 1;
        setModified(true);
        markProblems();
    }
    // With a known lot, editing starts at its limit; without one, it starts at the lot number.
    const int column = lot.isEmpty() ? LotColumn : LimitColumn;
    tblPlan->setCurrentCell(row, column);
    tblPlan->scrollToItem(tblPlan->item(row, column));
    tblPlan->setFocus();
    tblPlan->editItem(tblPlan->item(row, column));
}

void PlanWindow::removeRows()
{
    std::set<int> rows;
    // selectedItems gives every selected cell; the set keeps each row once, in ascending order.
    for (const QTableWidgetItem *item : tblPlan->selectedItems())
        rows.insert(item->row());
    if (rows.empty())
        return;
    // Removing from the highest row down keeps the remaining row numbers valid. For rows {1, 3},
    // row 3 goes first, then row 1.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        tblPlan->removeRow(*r);
    setModified(true);
    markProblems();
}

bool PlanWindow::savePlan()
{
    QStringList problems;
    const plan::BuyerPlan edited = editedPlan(&problems);
    if (!problems.isEmpty()) {
        warn(this, QStringLiteral("План не сохранён: исправьте строки.\n\n") + listed(problems));
        return false;
    }
    // Becomes the plan that closeEvent restores if later edits are dropped.
    m_saved = edited;
    setModified(false);
    // Written after setModified(false), which clears the label.
    lblPlanStatus->setText(
        QStringLiteral("План сохранён в %1").arg(QTime::currentTime().toString(QStringLiteral("HH:mm"))));
    emit planSaved(edited);
    return true;
}

void PlanWindow::importFromFile()
{
    const QString path = ui::FileChooser::openFileName(this, QStringLiteral("Загрузить план из файла"),
                                                       m_folder, QStringLiteral("План (*.csv *.xlsx)"));
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // The folder is remembered even when the file is then refused.
    m_folder = info.absolutePath();
    // Passing m_knownLot makes file rows of unknown lots problems, just as they are in the table.
    const plan::ImportResult result = plan::importPlan(path, m_knownLot);
    if (!result.refused.isEmpty()) {
        warn(this, result.refused);
        return;
    }
    QStringList problems;
    for (const plan::ImportProblem &p : result.problems)
        problems << plan::problemText(p);
    // With no good lot, the plan and the table stay as they were.
    if (result.lots.isEmpty()) {
        warn(this, QStringLiteral("Из файла %1 не загружено ни одного лота, план не изменён.\n\n")
                           .arg(quoted(info.fileName())) +
                       listed(problems));
        return;
    }

    // Loading a file is the buyer's own act: the file's lots become the plan at once, the budget
    // (which files do not carry) stays.
    plan::BuyerPlan imported;
    imported.lots = result.lots;
    if (seBudget->value() > 0)
        imported.budget = seBudget->value();
    // setPlan replaces the rows, records the plan as kept and clears the modified mark. The signal
    // then gives the owner the plan without a separate Save.
    setPlan(imported);
    // Set after setPlan, whose setModified(false) clears the status label.
    lblPlanStatus->setText(
        QStringLiteral("План загружен из файла %1 в %2")
            .arg(quoted(info.fileName()), QTime::currentTime().toString(QStringLiteral("HH:mm"))));
    emit planSaved(imported);

    QString text = QStringLiteral("Загружено лотов: %1.").arg(result.lots.size());
    if (!problems.isEmpty())
        text +=
            QStringLiteral("\n\nНе загружены строки файла (%1):\n").arg(problems.size()) + listed(problems);
    ui::MessageBox::show(this, problems.isEmpty() ? ui::Icon::Information : ui::Icon::Warning, BoxTitle,
                         text);
}

void PlanWindow::exportToFile()
{
    QStringList problems;
    // Exports the table as it stands now, not m_saved. Neither m_saved nor the modified mark
    // changes.
    const plan::BuyerPlan edited = editedPlan(&problems);
    if (!problems.isEmpty()) {
        warn(this, QStringLiteral("План не сохранён в файл: исправьте строки.\n\n") + listed(problems));
        return;
    }
    if (edited.lots.isEmpty()) {
        warn(this, QStringLiteral("В плане нет ни одного лота: сохранять в файл нечего."));
        return;
    }
    const QString suggested =
        m_folder.isEmpty() ? QStringLiteral("plan.csv") : QDir(m_folder).filePath(QStringLiteral("plan.csv"));
    QString path = ui::FileChooser::saveFileName(this, QStringLiteral("Сохранить план в файл"), suggested,
                                                 QStringLiteral("CSV (*.csv);;Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    // A name typed without its type goes out as CSV, the first of the offered.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "plan" becomes "plan.csv", and "plan.txt" becomes "plan.txt.csv".
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("xlsx"))
        path += QStringLiteral(".csv");
    m_folder = QFileInfo(path).absolutePath();
    const QString error = plan::exportPlan(path, edited);
    if (!error.isEmpty()) {
        warn(this, error);
        return;
    }
    ui::MessageBox::show(this, ui::Icon::Information, BoxTitle,
                         QStringLiteral("План сохранён: %1").arg(QDir::toNativeSeparators(path)));
}

void PlanWindow::closeEvent(QCloseEvent *event)
{
    if (m_modified) {
        const ui::Button answer = ui::MessageBox::show(
            this, ui::Icon::Question, BoxTitle, QStringLiteral("План изменён. Сохранить изменения?"),
            {ui::Button::Yes, ui::Button::No, ui::Button::Cancel}, ui::Button::Yes);
        // If Yes is chosen but the save fails, savePlan has already shown the problems, and the
        // window stays open.
        if (answer == ui::Button::Cancel || (answer == ui::Button::Yes && !savePlan())) {
            event->ignore();
            return;
        }
        // Dropped: the window opens again on the plan as it was last kept.
        if (answer == ui::Button::No)
            setPlan(m_saved);
    }
    // Reached with no edits, with a successful save, or after the edits were dropped.
    event->accept();
}

} // namespace planui
