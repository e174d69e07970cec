/*
 * Keeps the user's settings and watched lots in an INI file read and written through QSettings.
 * The file path and the activity folder live in function-local statics that the program sets. Each
 * read and write opens the file afresh and does nothing, or returns the fallback, while no path is
 * set. Each write ends in keepPrivate, which syncs and tightens permissions. Watched lots are
 * stored per session as a sorted list of id strings.
 */
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

namespace desk {

namespace {

QString &filePath()
{
    // The static starts empty, so enabled() stays false until setFile is called.
    static QString path;
    return path;
}

QString &activityPath()
{
    static QString path;
    return path;
}

// The user's choices and watched lots are nobody else's business: the file 0600, its folder 0700.
// QSettings writes a new file each time, so this follows every write.
void keepPrivate(QSettings &settings)
{
    settings.sync();
    const QFileInfo info(settings.fileName());
    // The folder gets access for the owner only; the file is changed only when it exists and is
    // not a symbolic link, so a link in its place is left alone.
    QFile::setPermissions(info.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (info.exists() && !info.isSymLink())
        QFile::setPermissions(info.filePath(), QFile::ReadOwner | QFile::WriteOwner);
}

QString watchKey(int sessionId)
{
    return QStringLiteral("Watched/session%1").arg(sessionId);
}

} // namespace

QString UserSettings::defaultFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("TimberDesk/trader.ini"));
}

QString UserSettings::defaultActivityFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("TimberDesk/activity"));
}

void UserSettings::setFile(const QString &path)
{
    filePath() = path;
}

const QString &UserSettings::file()
{
    return filePath();
}

void UserSettings::setActivityFolder(const QString &folder)
{
    activityPath() = folder;
}

QString UserSettings::activityFolder()
{
    // An empty folder means the default, so setting an empty folder restores it.
    return activityPath().isEmpty() ? defaultActivityFolder() : activityPath();
}

QString UserSettings::historyFolder()
{
    QDir folder(activityFolder());
    // The history folder sits beside the activity folder: with activity in .../share/x/activity it
    // is .../share/x/history.
    folder.cdUp();
    return folder.filePath(QStringLiteral("history"));
}

QVariant UserSettings::value(const QString &key, const QVariant &fallback)
{
    if (!enabled())
        return fallback;
    return QSettings(file(), QSettings::IniFormat).value(key, fallback);
}

void UserSettings::setValue(const QString &key, const QVariant &value)
{
    if (!enabled())
        return;
    QSettings settings(file(), QSettings::IniFormat);
    settings.setValue(key, value);
    keepPrivate(settings);
}

void UserSettings::remove(const QString &key)
{
    if (!enabled())
        return;
    QSettings settings(file(), QSettings::IniFormat);
    settings.remove(key);
    keepPrivate(settings);
}

QSet<qint32> UserSettings::watchedLots(int sessionId)
{
    QSet<qint32> ids;
    const QStringList texts = value(watchKey(sessionId)).toStringList();
    for (const QString &t : texts) {
        bool ok = false;
        const int id = t.toInt(&ok);
        // Entries that are not numbers or not positive are dropped without notice.
        if (ok && id > 0)
            ids.insert(id);
    }
    return ids;
}

void UserSettings::setWatchedLots(int sessionId, const QSet<qint32> &demandIds)
{
    // Sorting keeps the stored list the same whatever the set's order; an empty set removes the
    // key instead of storing an empty list.
    QList<qint32> sorted(demandIds.begin(), demandIds.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList texts;
    for (qint32 id : sorted)
        texts << QString::number(id);
    if (texts.isEmpty())
        remove(watchKey(sessionId));
    else
        setValue(watchKey(sessionId), texts);
}

} // namespace desk
