#include "SystemProxy.h"

#include "IniFile.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {

QString environmentProxy(const QProcessEnvironment &env)
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) {
        const QString value = proxyHostPort(env.value(QLatin1String(name)));
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// KDE: [Proxy Settings] ProxyType=1 (manual) with httpProxy as "http://host port" or "host:port".
QString kdeProxy(const QString &configHome)
{
    if (configHome.isEmpty())
        return {};
    const IniFile ini(QDir(configHome).filePath(QStringLiteral("kioslaverc")));
    const QString section = QStringLiteral("Proxy Settings");
    if (ini.readInteger(section, QStringLiteral("ProxyType"), 0) != 1)
        return {};
    QString value = ini.readString(section, QStringLiteral("httpProxy")).trimmed();
    const int blank = value.lastIndexOf(QLatin1Char(' '));
    if (blank > 0)
        value = value.left(blank).trimmed() + QLatin1Char(':') + value.mid(blank + 1).trimmed();
    return proxyHostPort(value);
}

QString gsettings(const QStringList &args)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return {};
    QProcess p;
    p.start(program, QStringList{QStringLiteral("get")} + args);
    if (!p.waitForFinished(2000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (out.size() >= 2 && out.startsWith(QLatin1Char('\'')) && out.endsWith(QLatin1Char('\'')))
        out = out.mid(1, out.size() - 2);
    return out;
}

QString gnomeProxy()
{
    if (gsettings({QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}) !=
        QLatin1String("manual"))
        return {};
    const QString host = gsettings({QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")});
    const QString port = gsettings({QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")});
    if (host.isEmpty())
        return {};
    return port.isEmpty() || port == QLatin1String("0") ? host : host + QLatin1Char(':') + port;
}

} // namespace

QString proxyHostPort(const QString &url)
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return {};
    const QUrl parsed =
        QUrl::fromUserInput(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return {};
    return parsed.port() > 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port())
                             : parsed.host();
}

QString systemProxyFrom(const QProcessEnvironment &env, const QString &configHome)
{
    const QString fromEnv = environmentProxy(env);
    return fromEnv.isEmpty() ? kdeProxy(configHome) : fromEnv;
}

QString GetSystemProxy()
{
    const QString proxy =
        systemProxyFrom(QProcessEnvironment::systemEnvironment(),
                        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return proxy.isEmpty() ? gnomeProxy() : proxy;
}

} // namespace platform
