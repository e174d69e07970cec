#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QUrl;

// Our stand-in for the proxy of the Windows Internet settings: the http_proxy/https_proxy
// variables first, then the desktop's own setting (KDE's kioslaverc, GNOME's gsettings).
//
// Loopback addresses (localhost, 127.0.0.0/8, ::1) are always reached directly, as the Windows
// settings and the browsers do: a proxy elsewhere cannot reach this machine's own services, and
// a proxy variable left in a shell must not cut the program off from a local exchange. Other
// hosts are reached directly when no_proxy (or the desktop's exception list) names them.
namespace platform {

// A system's proxy configuration.
struct ProxyConfig
{
    QString http;       // "host:port" for http addresses; empty: none
    QString https;      // "host:port" for https addresses; empty: none
    QStringList bypass; // hosts reached directly, in no_proxy syntax
    QString user;       // credentials written into the proxy address, if any
    QString password;

    bool isEmpty() const { return http.isEmpty() && https.isEmpty(); }
};

// The proxy to use and its credentials; an empty server means a direct connection.
struct ProxyChoice
{
    QString server;
    QString user;
    QString password;
};

// "host:port" of the system's HTTP proxy, or empty when none is configured.
QString GetSystemProxy();

// The same from given sources: the environment and the folder of the desktop's config files
// (kioslaverc). Used by GetSystemProxy and by tests; gsettings is not asked here.
QString systemProxyFrom(const QProcessEnvironment &env, const QString &configHome);

// "http://user:pw@host:3128/" -> "host:3128"; blank text stays empty.
QString proxyHostPort(const QString &url);

// The configuration the environment gives (http_proxy, https_proxy, no_proxy, upper case too).
ProxyConfig environmentProxyConfig(const QProcessEnvironment &env);
// KDE's manual proxy setting in kioslaverc under configHome.
ProxyConfig kdeProxyConfig(const QString &configHome);

// The system's proxy for a request to url under config: none for loopback hosts and hosts of the
// bypass list.
ProxyChoice proxyFor(const ProxyConfig &config, const QUrl &url);
// True when host matches an entry of a no_proxy list: "*", a name or a domain (".corp" or "corp"
// also match its subdomains, "*.corp" too), an address or an address block ("10.0.0.0/8"). A port
// after an entry is ignored.
bool bypassesProxy(const QStringList &bypass, const QString &host);

// The system's proxy for a request to url: the environment, read at each call, and otherwise the
// desktop's setting, read once per process.
ProxyChoice SystemProxyFor(const QUrl &url);

} // namespace platform
