/*
 * Keeps a capped, newest-first list of activity entries and shows it in an owner-drawn grid inside
 * a closable, movable dock. add() puts each entry at the front, drops the oldest entries past
 * MaxRows, and rewrites every row through fill(). The grid's row colour provider reads the same
 * m_entries by row index, so the grid's row order must match the list's order.
 */
#include "ActivityPanel.h"

#include "OwnerDrawnGrid.h"

namespace deskui {

namespace {

// Index of the exchange-answer column in the seven-column layout the constructor sets up.
constexpr int ColAnswer = 4;
const QColor RefusedText(160, 0, 0);
const QColor AskedText(150, 100, 0);
const QColor AcceptedText(46, 119, 28);

} // namespace

ActivityPanel::ActivityPanel(QWidget *parent)
    : QDockWidget(QStringLiteral("Мои действия"), parent), sgActivity(new ui::OwnerDrawnGrid(this))
{
    setObjectName(QStringLiteral("dockActivity"));
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    sgActivity->setObjectName(QStringLiteral("sgActivity"));
    sgActivity->setExportName(QStringLiteral("Мои действия"));
    using ui::GridColumn;
    sgActivity->setColumns({
        GridColumn::of(QStringLiteral("Время"), Qt::AlignLeft, 9),
        GridColumn::of(QStringLiteral("Действие"), Qt::AlignLeft, 15),
        GridColumn::of(QStringLiteral("Лот"), Qt::AlignRight, 4).atLeast(QStringLiteral("234")),
        GridColumn::of(QStringLiteral("Цена"), Qt::AlignRight, 9),
        GridColumn::of(QStringLiteral("Ответ биржи"), Qt::AlignLeft, 16),
        GridColumn::of(QStringLiteral("мс"), Qt::AlignRight, 5),
        GridColumn::of(QStringLiteral("Сообщение"), Qt::AlignLeft).fill(4),
    });
    // Colours a row's text by its entry's outcome. Selected rows, and row numbers outside
    // m_entries, keep the default RowColours, so a row the grid asks for that the list no longer
    // holds never reads past the list.
    sgActivity->setRowColourProvider([this](int row, bool selected) {
        ui::RowColours colours;
        if (selected || row < 0 || row >= m_entries.size())
            return colours;
        switch (m_entries.at(row).outcome) {
        case desk::ActivityEntry::Outcome::Accepted:
            colours.text = AcceptedText;
            break;
        case desk::ActivityEntry::Outcome::AskedToConfirm:
        case desk::ActivityEntry::Outcome::NotKnown:
            colours.text = AskedText;
            break;
        case desk::ActivityEntry::Outcome::Refused:
        case desk::ActivityEntry::Outcome::NotDelivered:
            colours.text = RefusedText;
            break;
        }
        return colours;
    });
    // The grid starts empty; fill() sets the row count once entries arrive.
    sgActivity->clearRows(0);
    setWidget(sgActivity);
    setMinimumHeight(120);
}

void ActivityPanel::add(const desk::ActivityEntry &entry)
{
    // Prepending keeps index 0 the newest entry. With MaxRows at 500, the 501st add removes the
    // oldest entry.
    m_entries.prepend(entry);
    while (m_entries.size() > MaxRows)
        m_entries.removeLast();
    fill();
}

void ActivityPanel::fill()
{
    // Every row is rewritten, because each add shifts all earlier entries down by one row.
    sgActivity->setRowCount(m_entries.size());
    for (int r = 0; r < m_entries.size(); ++r) {
        const desk::ActivityEntry &e = m_entries.at(r);
        sgActivity->setCellText(r, 0, e.at.toString(QStringLiteral("HH:mm:ss")));
        sgActivity->setCellText(r, 1, e.action);
        sgActivity->setCellText(r, 2, e.lot);
        sgActivity->setCellText(r, 3, e.price);
        sgActivity->setCellText(r, ColAnswer, e.answer);
        sgActivity->setCellText(r, 5, QString::number(e.roundTripMs));
        sgActivity->setCellText(r, 6, e.message);
    }
    sgActivity->fitRowHeights();
}

} // namespace deskui
