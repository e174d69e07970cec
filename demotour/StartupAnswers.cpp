/*
 * Answers the start-up windows one at a time, each found as a visible top-level window by object
 * name. Each call to answerNext checks the windows in a fixed order (path discovery, password
 * login, notices, session choice) and handles at most one. It returns the window it answered with
 * a step name, or a failure text. Buttons are pressed from the event loop, so a dialog's own loop
 * keeps running.
 */
#include "StartupAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QWidget>

namespace {

template <typename T = QWidget>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

// From the event loop rather than from the caller's tick: a box the press opens runs its own loop.
void pressLater(QAbstractButton *button)
{
    if (button)
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

} // namespace

StartupAnswers::StartupAnswers(QString login, QString password)
    : m_login(std::move(login)), m_password(std::move(password))
{
}

// Returns the first visible top-level window with this object name, or nullptr if there is none.
QWidget *StartupAnswers::visibleWindow(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName)
            return w;
    }
    return nullptr;
}

// Keyed on the object name, so a later window with the same name counts as already answered.
bool StartupAnswers::answered(const QWidget *window) const
{
    return window && m_answered.contains(window->objectName());
}

void StartupAnswers::markAnswered(const QWidget *window)
{
    if (window)
        m_answered.insert(window->objectName());
}

// Hands out each named window only once: it is marked on the first call, so later ticks do not
// fill or press it again.
QWidget *StartupAnswers::firstTime(const char *objectName)
{
    QWidget *w = visibleWindow(QLatin1String(objectName));
    if (!w || answered(w))
        return nullptr;
    markAnswered(w);
    return w;
}

StartupAnswers::Answer StartupAnswers::answerNext()
{
    // Checked before firstTime so that a discovery dialog that was already answered still reports
    // a later failed state.
    if (QWidget *w = visibleWindow(QStringLiteral("fmPathLoaderConnection"))) {
        // The failed look: the dialog waits for the user to try again.
        auto *again = child<QAbstractButton>(w, "btnTryAgain");
        if (again && again->isVisible()) {
            const auto *status = child<QLabel>(w, "lblStatus");
            const auto *tips = child<QTextEdit>(w, "redtTips");
            // The failure text is the status label followed by the second line (section 1) of the
            // tips.
            return {w, QStringLiteral("discovery"),
                    QStringLiteral("path discovery: %1: %2")
                        .arg(status ? status->text() : QString(),
                             tips ? tips->toPlainText().section(QLatin1Char('\n'), 1, 1) : QString())};
        }
    }
    if (QWidget *w = firstTime("fmPathLoaderConnection"))
        return {w, QStringLiteral("discovery"), {}};
    if (m_passwordLogin) {
        if (QWidget *w = firstTime("fmClientLogin")) {
            if (auto *radio = child<QRadioButton>(w, "RadioButtonLoginByPassword"))
                radio->click();
            if (auto *e = child<QLineEdit>(w, "EditLoginByPasswordUserName"))
                e->setText(m_login);
            if (auto *e = child<QLineEdit>(w, "EditLoginByPasswordUserPassword"))
                e->setText(m_password);
            pressLater(child<QAbstractButton>(w, "ButtonLogin"));
            return {w, QStringLiteral("login"), {}};
        }
    }
    if (QWidget *w = firstTime("fmMessageBoard")) {
        pressLater(child<QAbstractButton>(w, "btnClose"));
        return {w, QStringLiteral("notices"), {}};
    }
    if (QWidget *w = firstTime("FSessions")) {
        // A session id of 0 keeps the session the dialog already selected.
        if (m_sessionId != 0) {
            auto *list = child<QComboBox>(w, "cbSessions");
            const int index = list ? list->findData(m_sessionId) : -1;
            // The window is already marked answered, so only this call reports the missing
            // session.
            if (index < 0)
                return {w, QStringLiteral("session-choice"),
                        QStringLiteral("session %1 is not offered").arg(m_sessionId)};
            list->setCurrentIndex(index);
        }
        pressLater(child<QAbstractButton>(w, "btnInput"));
        return {w, QStringLiteral("session-choice"), {}};
    }
    // An empty answer (no window, no failure) tells the caller that nothing needed answering.
    return {};
}
