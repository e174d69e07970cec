#pragma once

#include <QProcessEnvironment>
#include <QString>

// Our stand-in for the proxy of the Windows Internet settings: the http_proxy/https_proxy
// variables first, then the desktop's own setting (KDE's kioslaverc, GNOME's gsettings).
namespace platform {

// "host:port" of the system's HTTP proxy, or empty when none is configured.
QString GetSystemProxy();

// The same from given sources: the environment and the folder of the desktop's config files
// (kioslaverc). Used by GetSystemProxy and by tests; gsettings is not asked here.
QString systemProxyFrom(const QProcessEnvironment &env, const QString &configHome);

// "http://user:pw@host:3128/" -> "host:3128"; blank text stays empty.
QString proxyHostPort(const QString &url);

} // namespace platform
