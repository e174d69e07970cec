/*
 * Sends every message box through one show(). That call either runs a real application-modal
 * QMessageBox with this file's button captions or, in test mode, records the box and returns a
 * queued answer without showing anything. A single static TestState holds the test flag, the
 * queued answers, the record of shown boxes, an optional watcher and the number of boxes open now.
 * The watcher hears of each box in both modes. keepLabelsPlain installs an application-wide filter
 * that switches labels from guessed markup to plain text when they are polished.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <deque>

namespace ui {

namespace {

// whileOpen runs after the box is recorded and before its answer returns, so a test can act while
// the box still counts as open. For example, it can raise a second box, which the watcher then
// sees with 2 open.
struct Answer
{
    Button button;
    std::function<void()> whileOpen;
};

struct TestState
{
    bool testMode = false;
    std::deque<Answer> answers;
    QList<ShownBox> shown;
    std::function<void(const ShownBox &, int)> watcher;
    // Counts the boxes between the construction and destruction of Open in show(); nested calls to
    // show() raise it above 1.
    int open = 0;
};

TestState &state()
{
    static TestState s;
    return s;
}

QMessageBox::Icon toQt(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::NoIcon:
        break;
    }
    // NoIcon, and any value not listed, falls through to Qt's NoIcon.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton toQt(Button b)
{
    switch (b) {
    case Button::Ok:
        return QMessageBox::Ok;
    case Button::Cancel:
        return QMessageBox::Cancel;
    case Button::Yes:
        return QMessageBox::Yes;
    case Button::No:
        return QMessageBox::No;
    case Button::Retry:
        return QMessageBox::Retry;
    case Button::Abort:
        return QMessageBox::Abort;
    case Button::Ignore:
        return QMessageBox::Ignore;
    case Button::None:
        break;
    }
    return QMessageBox::NoButton;
}

} // namespace

QString buttonCaption(Button button)
{
    switch (button) {
    case Button::Ok:
        return QStringLiteral("ОК");
    case Button::Cancel:
        return QStringLiteral("Отмена");
    case Button::Yes:
        return QStringLiteral("Да");
    case Button::No:
        return QStringLiteral("Нет");
    case Button::Retry:
        return QStringLiteral("Повтор");
    case Button::Abort:
        return QStringLiteral("Прервать");
    case Button::Ignore:
        return QStringLiteral("Пропустить");
    case Button::None:
        break;
    }
    return {};
}

Button MessageBox::show(QWidget *parent, Icon icon, const QString &title, const QString &text,
                        const Buttons &buttons, Button defaultButton)
{
    // With buttons {Yes, No} and defaultButton None the fallback is Yes; with no buttons and None
    // it is Ok. The fallback is the test-mode answer when nothing is queued, and the last resort
    // of a real box.
    const Button fallback = defaultButton != Button::None ? defaultButton
                            : buttons.isEmpty()           ? Button::Ok
                                                          : buttons.first();
    TestState &s = state();
    // Counted while open, so a box raised from inside another's loop is seen as the second one.
    struct Open
    {
        int &n;
        explicit Open(int &count) : n(count) { ++n; }
        ~Open() { --n; }
    } open(s.open);
    // The watcher is called after the count rose and before testMode is checked, so it sees this
    // box included in the count.
    if (s.watcher)
        s.watcher({title, text, icon, buttons}, s.open);
    if (s.testMode) {
        s.shown.append({title, text, icon, buttons});
        // An empty queue is no error: the box answers with its fallback button.
        if (s.answers.empty())
            return fallback;
        Answer a = std::move(s.answers.front());
        s.answers.pop_front();
        if (a.whileOpen)
            a.whileOpen();
        return a.button;
    }

    QMessageBox box(toQt(icon), title, text, QMessageBox::NoButton, parent);
    // Boxes carry the exchange's texts and lot fields: shown as they came, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    for (Button b : buttons) {
        // The standard Qt button supplies the role, and its text is replaced by this file's
        // caption for b.
        QPushButton *pb = box.addButton(toQt(b));
        pb->setText(buttonCaption(b));
        if (b == fallback)
            box.setDefaultButton(pb);
    }
    box.exec();
    for (Button b : buttons) {
        // Maps the clicked Qt button back to the Button that added it.
        if (box.clickedButton() == box.button(toQt(b)))
            return b;
    }
    // Closed with Escape or the title bar: the cancelling answer when there is one.
    if (buttons.contains(Button::Cancel))
        return Button::Cancel;
    if (buttons.contains(Button::No))
        return Button::No;
    // With neither Cancel nor No among the buttons, closing the box returns the fallback, e.g. Ok
    // for a plain info box.
    return fallback;
}

void MessageBox::info(const QString &text, const QString &title)
{
    show(QApplication::activeWindow(), Icon::Information, title, text);
}

void MessageBox::error(const QString &text, const QString &title)
{
    show(QApplication::activeWindow(), Icon::Error, title, text);
}

bool MessageBox::question(const QString &title, const QString &text, Button defaultButton, Icon icon)
{
    // Any answer but Yes gives false, including a close by Escape, which show() maps to No here.
    return show(QApplication::activeWindow(), icon, title, text, {Button::Yes, Button::No}, defaultButton) ==
           Button::Yes;
}

namespace {

// Turns every label that would guess markup into one that shows plain text, before it is first shown.
class PlainLabels : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Polish arrives before a widget is first shown, so labels made at any time are switched
        // before they paint. Only AutoText is touched, so a label that asked for rich text keeps
        // it.
        if (event->type() == QEvent::Polish) {
            if (auto *label = qobject_cast<QLabel *>(watched); label && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
        }
        // Never consumes the event, so the label still gets its Polish.
        return false;
    }
};

} // namespace

void keepLabelsPlain(QWidget *existing)
{
    // The filter is installed at most once per process; the QPointer lets it be made again only if
    // the filter object was destroyed. Without a qApp no filter is made, and only the labels under
    // existing are switched.
    static QPointer<PlainLabels> filter;
    if (!filter && qApp) {
        filter = new PlainLabels(qApp);
        qApp->installEventFilter(filter);
    }
    if (!existing)
        return;
    // findChildren searches recursively, so labels polished before the filter existed are switched
    // at once.
    for (QLabel *label : existing->findChildren<QLabel *>()) {
        if (label->textFormat() == Qt::AutoText)
            label->setTextFormat(Qt::PlainText);
    }
}

void MessageBox::setWatcher(std::function<void(const ShownBox &, int)> watcher)
{
    state().watcher = std::move(watcher);
}

void MessageBox::setTestMode(bool on)
{
    state().testMode = on;
}

bool MessageBox::testMode()
{
    return state().testMode;
}

void MessageBox::setNextAnswer(Button answer, std::function<void()> whileOpen)
{
    state().answers.push_back({answer, std::move(whileOpen)});
}

QList<ShownBox> MessageBox::shownBoxes()
{
    return state().shown;
}

ShownBox MessageBox::lastBox()
{
    // With nothing shown, this returns an empty ShownBox with NoIcon.
    return state().shown.isEmpty() ? ShownBox{} : state().shown.last();
}

void MessageBox::reset()
{
    // Leaves the test flag and the watcher as they are; only the queued answers and the record are
    // cleared.
    state().answers.clear();
    state().shown.clear();
}

} // namespace ui
