/*
 * Builds a modal help dialog that lists each given shortcut in a two-column, read-only table of
 * keys and meaning, with a wrapped text on the alerts below it and a Close button. The rows come
 * once from the list passed to the constructor. The table is sized to that list's count when it is
 * created, so each entry fills exactly one row.
 */
#include "ShortcutsDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace deskui {

// The table is created in the initialiser with one row per entry, so the loop below only fills
// cells and never adds rows.
ShortcutsDialog::ShortcutsDialog(const QList<ShortcutHelp> &shortcuts, QWidget *parent)
    : QDialog(parent), tblShortcuts(new QTableWidget(int(shortcuts.size()), 2, this))
{
    setObjectName(QStringLiteral("ShortcutsDialog"));
    setWindowTitle(QStringLiteral("Клавиши и оповещения"));
    tblShortcuts->setObjectName(QStringLiteral("tblShortcuts"));
    tblShortcuts->setHorizontalHeaderLabels({QStringLiteral("Клавиши"), QStringLiteral("Действие")});
    tblShortcuts->verticalHeader()->hide();
    // The table is help to read: cells cannot be edited or selected.
    tblShortcuts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblShortcuts->setSelectionMode(QAbstractItemView::NoSelection);
    for (int r = 0; r < shortcuts.size(); ++r) {
        // NativeText writes the keys as the platform shows them. An empty sequence, such as the
        // mouse entry the desk adds, gives an empty key cell.
        tblShortcuts->setItem(r, 0,
                              new QTableWidgetItem(shortcuts.at(r).keys.toString(QKeySequence::NativeText)));
        tblShortcuts->setItem(r, 1, new QTableWidgetItem(shortcuts.at(r).meaning));
    }
    // The columns are first fitted to their text, then the last one is stretched, so the meaning
    // column takes whatever width the dialog has left.
    tblShortcuts->resizeColumnsToContents();
    tblShortcuts->horizontalHeader()->setStretchLastSection(true);

    auto *alerts = new QLabel(
        QStringLiteral(
            "Оповещения: заявку перебили; время лота на исходе (для лотов, где лидирует ваша заявка, и "
            "отмеченных звёздочкой); заключена сделка вашей фирмы; новое сообщение брокера; связь с биржей "
            "потеряна и восстановлена. Каждое событие сообщается один раз: уведомлением рабочего стола, "
            "звуком и строкой в строке состояния. Что сообщать и за сколько секунд предупреждать о "
            "времени лота, задаётся в окне «Оповещения». Заявка никогда не отправляется без проверок и "
            "подтверждений панели заявки."),
        this);
    // Wrapping lets the long alert text follow the dialog's width instead of widening it.
    alerts->setWordWrap(true);
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnShortcutsClose"));
    // Accepting ends the exec() that shows the dialog.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    // The stretch factor 1 gives the table all the spare height; the text and the button keep
    // their own.
    layout->addWidget(tblShortcuts, 1);
    layout->addWidget(alerts);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(620, 460);
}

} // namespace deskui
