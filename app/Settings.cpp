/*
 * Reads the program's settings file and hands the values out. Path discovery gets its menu id, URL
 * type and list, proxy permission and proxy values, and the [Http] section goes to http. The
 * crypto providers, the signing ports and the revocation switch go to global setters in the
 * signing and login code. Which file the proxy comes from depends on AllowSetProxy.
 */
#include "Settings.h"

#include "CertificateStore.h"
#include "IniFile.h"
#include "LoginThreads.h"
#include "Pkcs11Tokens.h"

void ReadSettings(const QString &programFile, startup::PathLoader &pathLoader, startup::Updater &updater,
                  HttpSettings &http)
{
    const platform::IniFile ini = platform::ProgramSettings(programFile);
    const QString pathLoaderSection = QStringLiteral("PathLoader");

    pathLoader.MenuID = ini.readString(pathLoaderSection, QStringLiteral("MenuID"));

    const bool allowSetProxy = ini.readBool(pathLoaderSection, QStringLiteral("AllowSetProxy"), true);
    // 1 selects the local URL type. 2 selects a custom type and reads its URL list. Any other
    // value, including a missing key that reads as 0, gives the default. With 1 or the default,
    // PathLoaderURL is left as it was.
    switch (ini.readInteger(pathLoaderSection, QStringLiteral("PathLoaderURLType"), 0)) {
    case 1:
        pathLoader.PathLoaderURLType = startup::plLocal;
        break;
    case 2:
        pathLoader.PathLoaderURLType = startup::plCustom;
        pathLoader.PathLoaderURL =
            platform::splitQuotedList(ini.readString(pathLoaderSection, QStringLiteral("PathLoaderURL")));
        break;
    default:
        pathLoader.PathLoaderURLType = startup::plDefault;
        break;
    }

    QString proxy;
    QString proxyUser;
    QString proxyPassword;
    const auto readProxy = [&](const platform::IniFile &file) {
        const QString section = QStringLiteral("Proxy");
        proxy = file.readString(section, QStringLiteral("ProxyServer"));
        proxyUser = file.readString(section, QStringLiteral("ProxyUser"));
        proxyPassword = file.readString(section, QStringLiteral("ProxyPassword"));
    };
    pathLoader.AllowSetProxy = allowSetProxy;
    // When the updater gives no settings file path, the three proxy values stay empty and still
    // overwrite discovery's proxy fields below.
    if (allowSetProxy) {
        // The user may change the proxy in the discovery dialog; the updater's file keeps it.
        const QString updaterIni = updater.GetIniPath(programFile);
        if (!updaterIni.isEmpty())
            readProxy(platform::IniFile(updaterIni));
    } else {
        readProxy(ini);
    }
    pathLoader.Proxy = proxy;
    pathLoader.ProxyUserName = proxyUser;
    pathLoader.ProxyPassword = proxyPassword;

    http = protocol::ReadHttpSettings(ini);

    QString avestLibrary;
    // The library name is set after the provider list, from what reading the providers left in
    // avestLibrary.
    platform::SetInstalledCryptoProviders(platform::ReadCryptoProviders(ini, &avestLibrary));
    platform::SetAvestLibraryName(avestLibrary);

    const QString signingSection = QStringLiteral("Signing");
    // Missing port keys read as 0.
    login::SetLocalSigningPorts(ini.readInteger(signingSection, QStringLiteral("CryptoServicePort"), 0),
                                ini.readInteger(signingSection, QStringLiteral("IdCardReaderPort"), 0));
    platform::SetRevocationCheckSkipped(
        ini.readBool(signingSection, QStringLiteral("SkipRevocationCheck"), false));
}
