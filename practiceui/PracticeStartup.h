#pragma once

#include "StartupAnswers.h"

#include <QObject>
#include <QString>

class QTimer;

// Logs a practice run in with no typing: it answers the start-up windows (the practice login, its
// password, the practice session) until the main window shows. What it cannot answer is left to
// the user.
class PracticeStartup : public QObject
{
    Q_OBJECT
public:
    static constexpr int TickMs = 100;

    PracticeStartup(const QString &login, int sessionId, QObject *parent = nullptr);

    // Used by tests: answers at every turn of the event loop.
    void setTickInterval(int ms);
    // True once the main window shows or an answer failed; nothing is answered after.
    bool finished() const { return m_finished; }
    const QString &failure() const { return m_failure; }

signals:
    void answerFailed(const QString &failure);

private:
    void tick();
    void finish();

    StartupAnswers m_answers;
    QTimer *m_timer;
    bool m_finished = false;
    QString m_failure;
};
