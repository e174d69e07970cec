/*
 * Works out the HTTP and HTTPS proxy the system asks for, normalising every address to "host" or
 * "host:port". Proxy environment variables are read first; only when they give nothing are the
 * desktop settings used, KDE's kioslaverc and else GNOME's gsettings, read once per process and
 * cached. environmentProxyConfig, kdeProxyConfig and systemProxyFrom take their inputs as
 * parameters, while GetSystemProxy and SystemProxyFor supply the live environment and the cached
 * desktop settings. proxyFor then chooses a server by the URL's scheme after skipping loopback and
 * bypass-listed hosts.
 */
#include "SystemProxy.h"

#include "IniFile.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {

// The first non-empty trimmed value in the order given, so the lower-case variable wins over the
// upper-case one.
QString firstVariable(const QProcessEnvironment &env, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QString value = env.value(QLatin1String(name)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QStringList listOf(const QString &text)
{
    // Splits on commas, semicolons and white space and drops empty pieces, e.g. "a, b;;c" gives a,
    // b and c.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// A proxy address as the variables and settings write it, with or without "http://".
QUrl proxyUrl(const QString &text)
{
    const QString t = text.trimmed();
    return QUrl::fromUserInput(t.contains(QLatin1String("://")) ? t : QStringLiteral("http://") + t);
}

// KDE writes "http://host port" or "host:port".
QString kdeAddress(QString value)
{
    value = value.trimmed();
    const int blank = value.lastIndexOf(QLatin1Char(' '));
    if (blank > 0)
        value = value.left(blank).trimmed() + QLatin1Char(':') + value.mid(blank + 1).trimmed();
    return proxyHostPort(value);
}

QString gsettings(const QStringList &args)
{
    // A missing gsettings, a run over two seconds or a nonzero exit all read as no setting.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return {};
    QProcess p;
    p.start(program, QStringList{QStringLiteral("get")} + args);
    if (!p.waitForFinished(2000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString unquoted(QString text)
{
    // gsettings prints strings in single quotes and numbers without them, so only the host and
    // mode need this.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\'')))
        text = text.mid(1, text.size() - 2);
    return text;
}

QString gnomeAddress(const char *schema)
{
    const QString host = unquoted(gsettings({QLatin1String(schema), QStringLiteral("host")}));
    const QString port = gsettings({QLatin1String(schema), QStringLiteral("port")});
    if (host.isEmpty())
        return {};
    // Port 0 means none is set, e.g. host 'proxy' with port 8080 gives "proxy:8080" but with port
    // 0 just "proxy".
    return port.isEmpty() || port == QLatin1String("0") ? host : host + QLatin1Char(':') + port;
}

ProxyConfig gnomeProxyConfig()
{
    ProxyConfig config;
    // Only manual mode gives addresses; any other mode leaves the configuration empty.
    if (unquoted(gsettings({QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")})) !=
        QLatin1String("manual"))
        return config;
    config.http = gnomeAddress("org.gnome.system.proxy.http");
    config.https = gnomeAddress("org.gnome.system.proxy.https");
    // "['localhost', '127.0.0.0/8']"
    QString hosts = gsettings({QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")});
    hosts.remove(QLatin1Char('[')).remove(QLatin1Char(']')).remove(QLatin1Char('\''));
    config.bypass = listOf(hosts);
    return config;
}

// Asking gsettings starts a process: the desktop's setting is read once.
const ProxyConfig &desktopProxyConfig()
{
    // The static is initialised once even with several threads calling; GNOME is asked only when
    // the KDE file gives nothing, and later desktop changes are not seen.
    static const ProxyConfig config = [] {
        const ProxyConfig kde =
            kdeProxyConfig(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        return kde.isEmpty() ? gnomeProxyConfig() : kde;
    }();
    return config;
}

// The proxy variables alone, read under Qt's lock of the environment: calls run on several threads.
QProcessEnvironment proxyVariables()
{
    QProcessEnvironment env;
    // Only these six names are copied; values are trimmed later by firstVariable.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
        if (qEnvironmentVariableIsSet(name))
            env.insert(QLatin1String(name), qEnvironmentVariable(name));
    }
    return env;
}

bool isLoopback(const QString &host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString proxyHostPort(const QString &url)
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return {};
    const QUrl parsed = proxyUrl(text);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return {};
    return parsed.port() > 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port())
                             : parsed.host();
}

ProxyConfig environmentProxyConfig(const QProcessEnvironment &env)
{
    ProxyConfig config;
    const QString http = firstVariable(env, {"http_proxy", "HTTP_PROXY"});
    const QString https = firstVariable(env, {"https_proxy", "HTTPS_PROXY"});
    // One variable is often set for both kinds of address.
    config.http = proxyHostPort(http.isEmpty() ? https : http);
    config.https = proxyHostPort(https.isEmpty() ? http : https);
    // User name and password come from the HTTP variable when set, else from the HTTPS one.
    const QUrl withCredentials = proxyUrl(http.isEmpty() ? https : http);
    config.user = withCredentials.userName();
    config.password = withCredentials.password();
    config.bypass = listOf(firstVariable(env, {"no_proxy", "NO_PROXY"}));
    return config;
}

ProxyConfig kdeProxyConfig(const QString &configHome)
{
    ProxyConfig config;
    if (configHome.isEmpty())
        return config;
    const IniFile ini(QDir(configHome).filePath(QStringLiteral("kioslaverc")));
    const QString section = QStringLiteral("Proxy Settings");
    // Only ProxyType 1, manual addresses, is read; any other type gives an empty configuration.
    if (ini.readInteger(section, QStringLiteral("ProxyType"), 0) != 1)
        return config;
    config.http = kdeAddress(ini.readString(section, QStringLiteral("httpProxy")));
    config.https = kdeAddress(ini.readString(section, QStringLiteral("httpsProxy")));
    if (config.https.isEmpty())
        config.https = config.http;
    // With reversed exceptions the list names the hosts that do use the proxy; we do not
    // follow that and keep the proxy for all.
    if (!ini.readBool(section, QStringLiteral("ReversedException"), false))
        config.bypass = listOf(ini.readString(section, QStringLiteral("NoProxyFor")));
    return config;
}

QString systemProxyFrom(const QProcessEnvironment &env, const QString &configHome)
{
    ProxyConfig config = environmentProxyConfig(env);
    // Unlike GetSystemProxy this never runs gsettings, so it depends only on its arguments.
    if (config.isEmpty())
        config = kdeProxyConfig(configHome);
    return config.http.isEmpty() ? config.https : config.http;
}

QString GetSystemProxy()
{
    ProxyConfig config = environmentProxyConfig(proxyVariables());
    if (config.isEmpty())
        config = desktopProxyConfig();
    // The HTTP address is preferred; the HTTPS one is returned only when no HTTP address is set.
    return config.http.isEmpty() ? config.https : config.http;
}

// An entry of "*" bypasses every host; an entry with '/' is a subnet that matches only a host
// written as an address; any other entry is an address or a domain, matched with its own
// subdomains.
bool bypassesProxy(const QStringList &bypass, const QString &host)
{
    const QString name = host.toLower();
    const QHostAddress address(name);
    for (QString entry : bypass) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.contains(QLatin1Char('/'))) {
            if (!address.isNull() && address.isInSubnet(QHostAddress::parseSubnet(entry)))
                return true;
            continue;
        }
        // "host:port"; an IPv6 address has colons of its own and may come in brackets.
        if (entry.startsWith(QLatin1Char('['))) {
            // E.g. "[::1]:8080" becomes "::1".
            entry = entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
        } else if (entry.count(QLatin1Char(':')) == 1) {
            // An entry with more than one colon is taken as a bare IPv6 address and kept whole.
            entry = entry.section(QLatin1Char(':'), 0, 0);
        }
        if (!address.isNull() && QHostAddress(entry) == address)
            return true;
        if (entry.startsWith(QLatin1String("*.")))
            entry = entry.mid(1);
        const QString domain = entry.startsWith(QLatin1Char('.')) ? entry : QLatin1Char('.') + entry;
        // Entries "lan", ".lan" and "*.lan" all match "lan" and "pc.lan" but not "mylan", because
        // a dot is required before the suffix.
        if (name == domain.mid(1) || name.endsWith(domain))
            return true;
    }
    return false;
}

ProxyChoice proxyFor(const ProxyConfig &config, const QUrl &url)
{
    const QString host = url.host();
    // An empty ProxyChoice means connect directly.
    if (host.isEmpty() || isLoopback(host) || bypassesProxy(config.bypass, host))
        return {};
    // Only the https scheme uses the HTTPS server; every other scheme uses the HTTP one.
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString server = https ? config.https : config.http;
    if (server.isEmpty())
        return {};
    return {server, config.user, config.password};
}

ProxyChoice SystemProxyFor(const QUrl &url)
{
    // A loopback address never asks the desktop (which may start gsettings).
    if (isLoopback(url.host()))
        return {};
    // The environment is read on each call, while the desktop settings come from the cache.
    const ProxyConfig env = environmentProxyConfig(proxyVariables());
    return proxyFor(env.isEmpty() ? desktopProxyConfig() : env, url);
}

} // namespace platform
