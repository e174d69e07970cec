#include "FuzzSupport.h"
#include "IniFile.h"
#include "ServiceSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// The settings file as a user or an installer may leave it: written to a file of this process and
// read by the file reader and the [Http] reader, with the lists the programs split.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::temp().filePath(
        QStringLiteral("timberdesk-fuzz-%1.ini").arg(QCoreApplication::applicationPid()));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const platform::IniFile ini(path);
    int n = 0;
    static const char *const keys[][2] = {
        {"Http", "Timeout"},
        {"Http", "TrustedCertificate"},
        {"Http", "AcceptAnyCertificate"},
        {"PathLoader", "MenuID"},
        {"PathLoader", "PathLoaderURLType"},
        {"PathLoader", "PathLoaderURL"},
        {"PathLoader", "AllowSetProxy"},
        {"Proxy", "ProxyServer"},
        {"Proxy", "ProxyUser"},
        {"S", "K"},
        {"", ""},
    };
    for (const auto &k : keys) {
        const QString section = QString::fromLatin1(k[0]);
        const QString key = QString::fromLatin1(k[1]);
        const QString value = ini.readString(section, key);
        n += ini.contains(section, key) + ini.readInteger(section, key, 7) + ini.readBool(section, key, true);
        n += platform::splitQuotedList(value).size() +
             platform::splitQuotedList(value, QLatin1Char(',')).size();
    }
    const protocol::HttpSettings http = protocol::ReadHttpSettings(path);
    if (http.TimeoutSeconds <= 0)
        __builtin_trap(); // a time-out not above 0 falls back to the default
    n += http.TrustedCertificate.size();
    return n == -1 ? 1 : 0;
}
