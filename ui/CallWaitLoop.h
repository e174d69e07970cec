#pragma once

#include "CallWait.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>
#include <vector>

class QAbstractButton;
class QLabel;
class QMouseEvent;
class QWidget;

namespace ui {

// The main thread's wait for a call made off its thread. It paints, resizes and answers the
// desktop, and lets timers tick (the handlers that would call a server wait on their own, see
// callWaiting()); the user's keys and clicks are swallowed, all but the way out: Esc or the
// "Прервать" button. After half a second the wait shows what it is for and for how long.
class CallWaitLoop : public QObject, public protocol::CallWaiter
{
    Q_OBJECT
public:
    // The process's loop, registered for the main thread's calls on first use.
    static CallWaitLoop &install();

    // A panel for a status bar showing the wait: pnlCallWait with lblCallWait and btnAbortCall.
    // The newest panel alive is used; with none the wait shows in a small window of its own.
    QWidget *makeIndicator(QWidget *parent);

    void wait(protocol::PendingCall &call) override;
    // How long the call being waited for has taken; -1 with none.
    qint64 waitedMs() const { return m_call ? m_call->elapsedMs() : -1; }
    // Gives up the call being waited for (Esc, "Прервать").
    void abandon();

    static constexpr int ShowAfterMs = 500;
    // How long a call may keep the thread before the loop takes over.
    static constexpr int BlockingStartMs = 10;
    // The panel with its text and button.
    struct Indicator
    {
        QPointer<QWidget> panel;
        QPointer<QLabel> text;
        QPointer<QAbstractButton> abort;
    };

    static QString waitText(const QString &what, qint64 elapsedMs);

signals:
    // A wait ended, answered or given up.
    void waitFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit CallWaitLoop(QObject *parent);
    ~CallWaitLoop() override;
    void showProgress(const protocol::PendingCall &call);
    bool isAbortButton(QObject *object) const;

    Indicator m_indicator; // the window's
    Indicator m_shown;     // the one showing now, the window's or the own small window's
    QPointer<QWidget> m_ownWindow;
    protocol::PendingCall *m_call = nullptr;
    Qt::MouseButtons m_heldAtStart; // of a press before the wait
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QMouseEvent>>> m_deferred; // their releases
};

} // namespace ui
