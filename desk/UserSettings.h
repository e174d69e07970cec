#pragma once

#include <QSet>
#include <QString>
#include <QVariant>

// The user's own choices (alerts, watched lots, grid layouts, window places, page size) in a file
// of the user's XDG config folder, never in the program's settings file, which the program only
// reads. Until a file is set nothing is remembered: tests and tools stay clean of it.
namespace desk {

class UserSettings
{
public:
    // $XDG_CONFIG_HOME/TimberDesk/trader.ini (~/.config when unset).
    static QString defaultFile();
    // $XDG_DATA_HOME/TimberDesk/activity (~/.local/share when unset).
    static QString defaultActivityFolder();

    static void setFile(const QString &path);
    static const QString &file();
    // Where the daily activity files go; the default folder until set.
    static void setActivityFolder(const QString &folder);
    static QString activityFolder();
    // The price history's stores: beside the activity files, in a folder of its own.
    static QString historyFolder();
    static bool enabled() { return !file().isEmpty(); }

    static QVariant value(const QString &key, const QVariant &fallback = QVariant());
    static void setValue(const QString &key, const QVariant &value);
    static void remove(const QString &key);

    // Lots watched in a trading session, by demand id.
    static QSet<qint32> watchedLots(int sessionId);
    static void setWatchedLots(int sessionId, const QSet<qint32> &demandIds);
};

} // namespace desk
