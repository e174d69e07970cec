#pragma once

#include "IniFile.h"
#include "SoapClient.h"

#include <QString>

// How every SOAP and HTTP client of the programs reaches its server.
namespace protocol {

// The optional [Http] section of the settings file (our own addition):
//   Timeout               seconds without any data moving before a call is abandoned, default 60
//                         (unreadable or not above 0: default)
//   TrustedCertificate    a PEM file with the one server certificate to trust, or its SHA-256
//                         fingerprint in hex; default empty
//   AcceptAnyCertificate  accept any server certificate (0/1 or true/false), default false
struct HttpSettings
{
    int TimeoutSeconds = 60;
    QString TrustedCertificate;
    bool AcceptAnyCertificate = false;
};

// The [Http] section of a settings file; a missing file, section or key gives the defaults.
HttpSettings ReadHttpSettings(const QString &settingsFile);
HttpSettings ReadHttpSettings(const platform::IniFile &settings);

// The settings of a service client: the proxy the user chose in discovery (an empty server keeps
// the system's proxy) with the [Http] values. Every client is set up through here.
SoapSettings ServiceSettings(const HttpSettings &http, const ProxySettings &proxy);

} // namespace protocol
