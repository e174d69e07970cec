/*
 * Opens a file in the desktop's default application through detached xdg-open.
 */
#include "DocumentOpener.h"

#include <QProcess>
#include <QStringList>

namespace platform {

bool openWithDefaultApplication(const QString &path)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

} // namespace platform
