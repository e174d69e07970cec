#pragma once

// Pictures of what a test shows, for a person to look at. They are written only into the folder
// that TIMBERDESK_TEST_SCREENSHOTS names; without it nothing is written.
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace testsupport {

// True when the picture was written or none was wanted.
inline bool saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TIMBERDESK_TEST_SCREENSHOTS");
    if (folder.isEmpty())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    const QString path = QDir(folder).filePath(name);
    if (!widget->grab().save(path))
        return false;
    qInfo("screenshot: %s", qPrintable(path));
    return true;
}

} // namespace testsupport
