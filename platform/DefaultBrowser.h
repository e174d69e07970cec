#pragma once

#include <QString>
#include <QStringList>

// Our stand-in for the shell's association of web pages and the browsers' own proxy settings:
// the desktop's default browser (xdg-settings, else mimeapps.list) and the Firefox and Opera
// preference files at their Linux locations.
namespace platform {

// Browser numbers as the proxy import menu tags them.
enum DefaultBrowserKind { dbIE = 0, dbFirefox = 1, dbOpera = 2, dbChrome = 3, dbSafari = 4, dbOther = 5 };

// The number of the default web browser of the desktop.
int GetDefaultBrowser();
// The number for a browser's desktop entry or executable name ("firefox.desktop", "/usr/bin/opera").
int browserKind(const QString &name);
// The desktop entry of the default browser as mimeapps.list in these folders names it, or empty.
QString defaultBrowserFromMimeApps(const QStringList &configDirs);

// The proxy of the default browser: Firefox and Opera from their files, the others the system's.
QString GetDefaultBrowserProxy(int browser);

// "host:port" from the Firefox profile of profiles.ini in firefoxDir (manual proxy only).
QString firefoxProxy(const QString &firefoxDir);
// "HTTP server" of [Proxy] of the first existing candidate file when "Use HTTP" is above 0.
QString operaProxy(const QStringList &candidateFiles);

} // namespace platform
