#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QList>

class QTableWidget;

namespace deskui {

struct ShortcutHelp
{
    QKeySequence keys;
    QString meaning;
};

// The shortcuts of the trading window and a word on the alerts (F1).
class ShortcutsDialog : public QDialog
{
    Q_OBJECT
public:
    ShortcutsDialog(const QList<ShortcutHelp> &shortcuts, QWidget *parent = nullptr);

    QTableWidget *tblShortcuts;
};

} // namespace deskui
