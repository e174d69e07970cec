#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace testsupport {

// What a program run as a user would run it gave back.
struct ProgramRun
{
    bool finished = false;
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end (or the time limit, then kills it). Variables in `unset` are removed
// from the environment, `set` ones added; `input` goes to standard input, which is then closed.
inline ProgramRun runProgram(const QString &program, const QStringList &args, const QStringList &set = {},
                             const QStringList &unset = {}, const QByteArray &input = {},
                             int timeoutMs = 60000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : unset)
        env.remove(name);
    for (const QString &pair : set)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace testsupport
