/*
 * Answers the start-up dialogs on a timer. Each tick is skipped while a server call waits.
 * Otherwise the timer stops once a visible FMain window exists, or StartupAnswers gives the next
 * answer. A failed answer keeps its text, stops the timer for good and emits answerFailed once.
 */
#include "PracticeStartup.h"

#include "CallWait.h"

#include <QTimer>

PracticeStartup::PracticeStartup(const QString &login, int sessionId, QObject *parent)
    : QObject(parent), m_answers(login, login), m_timer(new QTimer(this))
{
    // The login is passed as both of StartupAnswers' arguments, and the practice session is set
    // before the first tick.
    m_answers.setSessionId(sessionId);
    connect(m_timer, &QTimer::timeout, this, &PracticeStartup::tick);
    m_timer->start(TickMs);
}

void PracticeStartup::setTickInterval(int ms)
{
    m_timer->setInterval(ms);
}

void PracticeStartup::finish()
{
    m_finished = true;
    m_timer->stop();
}

void PracticeStartup::tick()
{
    // Nothing is pressed while a call waits, as a user's hands would wait.
    if (protocol::callWaiting())
        return;
    // Checked before answering, so nothing is answered once the main window is up.
    if (StartupAnswers::visibleWindow(QStringLiteral("FMain"))) {
        finish();
        return;
    }
    const StartupAnswers::Answer answer = m_answers.answerNext();
    if (!answer.failure.isEmpty()) {
        m_failure = answer.failure;
        finish();
        emit answerFailed(m_failure);
    }
}
