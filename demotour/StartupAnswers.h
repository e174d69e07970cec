#pragma once

#include <QSet>
#include <QString>

class QWidget;

// The hands of a user at start-up, for runs that log in by themselves (the demo tour, practice mode):
// the discovery dialog is left to connect, the login dialog gets the login and password, the notices
// are closed and the session is chosen. Each window is answered once; presses go through the event
// loop, so a box a press opens runs its own loop while the caller's timer keeps ticking.
class StartupAnswers
{
public:
    // What one look at the windows did.
    struct Answer
    {
        QWidget *window = nullptr; // the window answered; null when there was none to answer
        QString step;              // "discovery", "login", "notices" or "session-choice"
        QString failure;           // set when start-up cannot go on by itself
    };

    StartupAnswers(QString login, QString password);

    // Leaves the login dialog to the caller (a certificate login).
    void setPasswordLogin(bool answered) { m_passwordLogin = answered; }
    // The session to choose by its id; without one the dialog's first session is taken. A session
    // that is not offered is a failure.
    void setSessionId(int id) { m_sessionId = id; }

    // Looks at the shown windows and answers the first start-up window not answered yet.
    Answer answerNext();

    bool answered(const QWidget *window) const;
    void markAnswered(const QWidget *window);

    // The shown top-level window of this object name.
    static QWidget *visibleWindow(const QString &objectName);

private:
    QWidget *firstTime(const char *objectName);

    QString m_login;
    QString m_password;
    bool m_passwordLogin = true;
    int m_sessionId = 0;
    QSet<QString> m_answered; // object names of the windows answered
};
