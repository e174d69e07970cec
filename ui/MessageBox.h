#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

// Every message box and question of the program goes through here, so that tests can
// answer them and read what was shown.
namespace ui {

enum class Icon { NoIcon, Information, Warning, Error, Question };

enum class Button { None = 0, Ok = 1, Cancel = 2, Yes = 4, No = 8, Retry = 16, Abort = 32, Ignore = 64 };
using Buttons = QList<Button>;

struct ShownBox
{
    QString title;
    QString text;
    Icon icon = Icon::NoIcon;
    Buttons buttons;
};

// Russian caption of a standard button ("ОК", "Отмена", "Да", "Нет", ...).
QString buttonCaption(Button button);

// Every label of the program shows its text as plain text unless it asks for markup itself: lot
// fields, messages and replies of the exchange are never read as markup. Installed once on the
// application; labels made afterwards are covered when they are first shown, those that exist
// already under `existing` (a window polished before) at once.
void keepLabelsPlain(QWidget *existing = nullptr);

class MessageBox
{
public:
    static inline const QString DefaultTitle = QStringLiteral("TimberDesk");

    // Shows a system-modal box and returns the button pressed.
    static Button show(QWidget *parent, Icon icon, const QString &title, const QString &text,
                       const Buttons &buttons = {Button::Ok}, Button defaultButton = Button::None);

    // The information box every refusal and result uses: title "TimberDesk", OK button.
    static void info(const QString &text, const QString &title = DefaultTitle);
    static void error(const QString &text, const QString &title = DefaultTitle);
    // Yes/No question; true for Yes.
    static bool question(const QString &title, const QString &text, Button defaultButton = Button::Yes,
                         Icon icon = Icon::Question);

    // Told of every box as it opens, with how many are open with it (an unattended run checks that
    // boxes never pile up); test mode tells it too.
    static void setWatcher(std::function<void(const ShownBox &box, int openBoxes)> watcher);

    // Test seams: while in test mode no real box is shown. Each box takes the next queued
    // answer (or its default button), and the optional action runs while the box "is open".
    static void setTestMode(bool on);
    static bool testMode();
    static void setNextAnswer(Button answer, std::function<void()> whileOpen = {});
    static QList<ShownBox> shownBoxes();
    static ShownBox lastBox();
    static void reset();
};

} // namespace ui
