/*
 * Runs the practice exchange as a child process and learns its address from its output.
 * findProgram picks the executable, arguments builds its command line, and start launches it.
 * start then spins a local event loop until one of four things happens: readOutput finds the
 * "listening at" line, the process ends, it fails to start, or the time limit passes. Standard
 * error is kept in a bounded buffer so that start can quote it when the exchange ends early. stop,
 * also called from the destructor, ends the process and waits for it.
 */
#include "PracticeExchange.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace practice {

namespace {

// Only the last 4096 bytes of the error output are kept; older text is dropped from the front, so
// with 5000 bytes held the first 904 go.
constexpr int KeptErrorBytes = 4096;
// Each of the two waits in stop, after terminate and after kill, lasts up to this long, so stop
// can block for up to ten seconds.
constexpr int StopWaitMs = 5000;

bool executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

QString PracticeExchange::findProgram(const QString &programFile, const QProcessEnvironment &env,
                                      QStringList *tried)
{
    // When this variable is set, its file is the only candidate and the PATH search below is
    // skipped as well.
    const QString named = env.value(QStringLiteral("TIMBERDESK_EXCHANGE"));
    const QDir folder = QFileInfo(programFile).absoluteDir();
    const QStringList candidates =
        !named.isEmpty()
            ? QStringList{named}
            : QStringList{
                  folder.filePath(QStringLiteral("timberdesk-exchange")),
                  QDir::cleanPath(folder.filePath(QStringLiteral("../exchange/timberdesk-exchange")))};
    for (const QString &path : candidates) {
        if (executable(path))
            return path;
    }
    // The installed package keeps the client in a folder of its own and the exchange on the PATH.
    const QStringList path = env.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (named.isEmpty() && !path.isEmpty()) {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("timberdesk-exchange"), path);
        if (!onPath.isEmpty())
            return onPath;
    }
    // tried receives the candidate files only, not the PATH folders that were searched.
    if (tried)
        *tried = candidates;
    return QString();
}

QStringList PracticeExchange::arguments(const QString &scenario, quint32 seed)
{
    // The pipe of its standard input closes when this program ends, however it ends: the exchange
    // ends with it.
    return {QStringLiteral("--port"), QStringLiteral("0"),   QStringLiteral("--scenario"),       scenario,
            QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--stop-with-input")};
}

PracticeExchange::PracticeExchange(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &PracticeExchange::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] {
        m_errors += m_process.readAllStandardError();
        if (m_errors.size() > KeptErrorBytes)
            m_errors = m_errors.right(KeptErrorBytes);
    });
}

PracticeExchange::~PracticeExchange()
{
    stop();
}

void PracticeExchange::readOutput()
{
    const QByteArray out = m_process.readAllStandardOutput();
    // Once it listens its output is read only so that it is not kept: the agents talk all day.
    if (!m_baseUrl.isEmpty())
        return;
    // Output can arrive in pieces that split a line; the unfinished tail stays in m_pending until
    // its newline comes.
    m_pending += out;
    static const QRegularExpression listening(QStringLiteral("listening at (https?://\\S+)"));
    int end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        const QRegularExpressionMatch m = listening.match(line);
        if (m.hasMatch()) {
            m_baseUrl = m.captured(1);
            // Once the address is known, any later lines of the same chunk are dropped with the
            // rest of the output.
            m_pending.clear();
            return;
        }
    }
}

bool PracticeExchange::start(const QString &program, const QStringList &arguments, int timeoutMs)
{
    m_baseUrl.clear();
    m_error.clear();
    m_pending.clear();
    m_errors.clear();

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // This lambda is connected after readOutput's connection made in the constructor, so Qt calls
    // it second and it already sees m_baseUrl set from the same chunk. These connections use the
    // loop as context object, so they go away when the loop is destroyed on return.
    connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [this, &loop] {
        if (!m_baseUrl.isEmpty())
            loop.quit();
    });
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    connect(&m_process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        // Other errors, such as a crash, are followed by finished, which quits the loop by itself.
        if (e == QProcess::FailedToStart)
            loop.quit();
    });

    m_process.start(program, arguments);
    limit.start(timeoutMs);
    loop.exec();

    if (!m_baseUrl.isEmpty())
        return true;
    const QString said = QString::fromLocal8Bit(m_errors).trimmed();
    if (m_process.error() == QProcess::FailedToStart) {
        m_error =
            QStringLiteral("Локальная биржа %1 не запускается: %2").arg(program, m_process.errorString());
    } else if (m_process.state() == QProcess::NotRunning) {
        m_error = QStringLiteral("Локальная биржа завершилась, не начав работу (код %1)")
                      .arg(m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1);
        if (!said.isEmpty())
            m_error += QStringLiteral(":\n") + said;
    } else {
        // A limit of 30000 ms is shown as "30". The process is still running here, so it is
        // stopped and does not outlive the failed start.
        m_error = QStringLiteral("Локальная биржа не начала работу за %1 с").arg(timeoutMs / 1000.0);
        stop();
    }
    return false;
}

void PracticeExchange::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(StopWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(StopWaitMs);
    }
}

} // namespace practice
