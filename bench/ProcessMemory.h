#pragma once

// The process's memory as the kernel counts it, for the benches that watch it.
#include <QFile>

namespace bench {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), this process's without a pid; -1 when
// it cannot be read.
inline long statusKb(const char *field, qint64 pid = 0)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace bench
