#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace practice {

// The local exchange of a practice run, started by the client as a child process and stopped when
// the client ends. No Widgets.
class PracticeExchange : public QObject
{
    Q_OBJECT
public:
    // The exchange program: TIMBERDESK_EXCHANGE, else timberdesk-exchange beside the program, else
    // ../exchange/timberdesk-exchange from the program's folder (the build tree), else the one on
    // the PATH. Empty when none of them is there; tried then lists the files looked at.
    static QString findProgram(const QString &programFile, const QProcessEnvironment &env,
                               QStringList *tried = nullptr);
    // Any free port, the scenario (a built-in name or a file) and the seed of its agents.
    static QStringList arguments(const QString &scenario, quint32 seed);

    explicit PracticeExchange(QObject *parent = nullptr);
    ~PracticeExchange() override;

    // Starts the program and waits until it says where it listens (its first line "... listening
    // at URL"). False with error() when it could not start, ended first or kept silent too long.
    bool start(const QString &program, const QStringList &arguments, int timeoutMs = 30000);
    // "http://127.0.0.1:PORT"
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &error() const { return m_error; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Asks the exchange to end, and ends it when it does not within a few seconds.
    void stop();
    // Output of the exchange held unread; used by tests (its agents write a line for every act).
    qint64 heldOutputBytes() const { return m_process.bytesAvailable() + m_pending.size(); }

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_pending; // output not yet a whole line
    QByteArray m_errors;  // the end of what it wrote on its error output
    QString m_baseUrl;
    QString m_error;
};

} // namespace practice
