/*
 * Reads the optional [Http] section of a settings file into HttpSettings, then combines those
 * values with the chosen proxy into the SoapSettings given to a service client.
 */
#include "ServiceSettings.h"

#include "IniFile.h"

namespace protocol {

HttpSettings ReadHttpSettings(const QString &settingsFile)
{
    // The path overload opens the file and hands it to the IniFile overload.
    return ReadHttpSettings(platform::IniFile(settingsFile));
}

HttpSettings ReadHttpSettings(const platform::IniFile &ini)
{
    const QString section = QStringLiteral("Http");
    HttpSettings http;
    // The default is passed as the fallback, and values of 0 or less keep the 60-second default.
    const int timeout = ini.readInteger(section, QStringLiteral("Timeout"), http.TimeoutSeconds);
    if (timeout > 0)
        http.TimeoutSeconds = timeout;
    http.TrustedCertificate = ini.readString(section, QStringLiteral("TrustedCertificate"));
    http.AcceptAnyCertificate = ini.readBool(section, QStringLiteral("AcceptAnyCertificate"), false);
    return http;
}

SoapSettings ServiceSettings(const HttpSettings &http, const ProxySettings &proxy)
{
    SoapSettings settings;
    settings.proxy = proxy;
    settings.tls.trustedCertificate = http.TrustedCertificate;
    settings.tls.acceptAnyCertificate = http.AcceptAnyCertificate;
    // Seconds become milliseconds: 60 gives 60000.
    settings.timeoutMs = http.TimeoutSeconds * 1000;
    return settings;
}

} // namespace protocol
