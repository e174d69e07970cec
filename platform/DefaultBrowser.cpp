/*
 * Finds the browser the desktop uses and reads its HTTP proxy. GetDefaultBrowser asks xdg-settings
 * first and falls back to mimeapps.list in the XDG config folders; browserKind then maps the name
 * it gets onto a DefaultBrowserKind number. GetDefaultBrowserProxy takes that number and reads
 * Firefox's prefs.js or Opera's operaprefs.ini. For any other number it returns the system proxy.
 */
#include "DefaultBrowser.h"

#include "IniFile.h"
#include "SystemProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

QString xdgDefaultBrowser()
{
    // Empty when the tool is missing, takes over two seconds, crashes or exits nonzero; otherwise
    // its trimmed output, typically a desktop entry name.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-settings"));
    if (program.isEmpty())
        return {};
    QProcess p;
    p.start(program, {QStringLiteral("get"), QStringLiteral("default-web-browser")});
    if (!p.waitForFinished(2000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The text after `key` up to the next ");", without quotes, trimmed.
QString prefValue(const QString &line, const QString &key)
{
    if (!line.startsWith(key))
        return {};
    QString rest = line.mid(key.size());
    const int end = rest.indexOf(QLatin1String(");"));
    if (end >= 0)
        rest = rest.left(end);
    return rest.remove(QLatin1Char('"')).trimmed();
}

QString home()
{
    return QDir::homePath();
}

} // namespace

int browserKind(const QString &name)
{
    // Only the last path part is matched, lower-cased, by substring, and the first table entry
    // found wins. Example: /usr/bin/firefox-esr gives dbFirefox; an empty name gives dbOther.
    const QString lower = QFileInfo(name).fileName().toLower();
    const struct
    {
        const char *part;
        int kind;
    } kinds[] = {{"iexplore", dbIE},
                 {"firefox", dbFirefox},
                 {"opera", dbOpera},
                 {"chrome", dbChrome},
                 {"safari", dbSafari}};
    for (const auto &k : kinds) {
        if (lower.contains(QLatin1String(k.part)))
            return k.kind;
    }
    return dbOther;
}

QString defaultBrowserFromMimeApps(const QStringList &configDirs)
{
    // Folders are tried in the order given. Within each, the http scheme handler comes before
    // text/html, and only the first ';'-separated entry counts.
    for (const QString &dir : configDirs) {
        const IniFile ini(QDir(dir).filePath(QStringLiteral("mimeapps.list")));
        for (const char *type : {"x-scheme-handler/http", "text/html"}) {
            const QString entry = ini.readString(QStringLiteral("Default Applications"), QLatin1String(type))
                                      .section(QLatin1Char(';'), 0, 0);
            if (!entry.trimmed().isEmpty())
                return entry.trimmed();
        }
    }
    return {};
}

int GetDefaultBrowser()
{
    QString entry = xdgDefaultBrowser();
    if (entry.isEmpty())
        entry = defaultBrowserFromMimeApps(
            QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation));
    return browserKind(entry);
}

QString firefoxProxy(const QString &firefoxDir)
{
    const QDir dir(firefoxDir);
    const QString profilesIni = dir.filePath(QStringLiteral("profiles.ini"));
    if (!QFile::exists(profilesIni))
        return {};
    const IniFile profiles(profilesIni);
    // Only Profile0 is read; IsRelative above 0 resolves Path against the firefox folder.
    const QString path = profiles.readString(QStringLiteral("Profile0"), QStringLiteral("Path"));
    const bool relative =
        profiles.readInteger(QStringLiteral("Profile0"), QStringLiteral("IsRelative"), 0) > 0;
    const QString profile = relative ? dir.filePath(path) : path;

    QFile prefs(QDir(profile).filePath(QStringLiteral("prefs.js")));
    if (!prefs.open(QIODevice::ReadOnly))
        return {};
    bool manual = false;
    QString host;
    QString port;
    const QString hostKey = QStringLiteral("user_pref(\"network.proxy.http\",");
    const QString portKey = QStringLiteral("user_pref(\"network.proxy.http_port\",");
    for (const QString &raw : QString::fromUtf8(prefs.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Manual mode needs exactly network.proxy.type set to 1, compared without regard to case;
        // without it, any host and port found are dropped.
        if (line.compare(QLatin1String("user_pref(\"network.proxy.type\", 1);"), Qt::CaseInsensitive) == 0)
            manual = true;
        else if (line.startsWith(hostKey))
            host = prefValue(line, hostKey);
        else if (line.startsWith(portKey))
            port = prefValue(line, portKey);
    }
    if (!manual)
        return {};
    // Example: host proxy.local and port 3128 give proxy.local:3128; with no port the host stands
    // alone.
    return port.isEmpty() ? host : host + QLatin1Char(':') + port;
}

QString operaProxy(const QStringList &candidateFiles)
{
    for (const QString &file : candidateFiles) {
        // Only the first existing file is read. When it does not enable HTTP, the later candidates
        // are not tried.
        if (!QFile::exists(file))
            continue;
        const IniFile ini(file);
        if (ini.readInteger(QStringLiteral("Proxy"), QStringLiteral("Use HTTP"), 0) > 0)
            return ini.readString(QStringLiteral("Proxy"), QStringLiteral("HTTP server"));
        return {};
    }
    return {};
}

QString GetDefaultBrowserProxy(int browser)
{
    switch (browser) {
    case dbFirefox:
        return firefoxProxy(QDir(home()).filePath(QStringLiteral(".mozilla/firefox")));
    case dbOpera: {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Candidates in order: the home folder's file, the XDG config folder's, then the files
        // beside the opera executable and in its Profile subfolder.
        QStringList candidates{QDir(home()).filePath(QStringLiteral(".opera/operaprefs.ini")),
                               QDir(config).filePath(QStringLiteral("opera/operaprefs.ini"))};
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("opera"));
        if (!exe.isEmpty()) {
            // A link is followed to the folder of the real executable when it resolves; otherwise
            // the folder of the found path is used.
            const QDir exeDir = QFileInfo(exe).canonicalFilePath().isEmpty()
                                    ? QFileInfo(exe).dir()
                                    : QFileInfo(QFileInfo(exe).canonicalFilePath()).dir();
            candidates << exeDir.filePath(QStringLiteral("operaprefs.ini"))
                       << exeDir.filePath(QStringLiteral("Profile/operaprefs.ini"));
        }
        return operaProxy(candidates);
    }
    default:
        // Every number but Firefox and Opera, an unknown one included, takes the system proxy.
        return GetSystemProxy();
    }
}

} // namespace platform
