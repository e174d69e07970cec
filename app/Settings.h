#pragma once

#include "StartupComponents.h"

#include <QString>

// Values of the optional section [Http] of the settings file. It is our own addition; the chain
// only reads it and hands the values on to the HTTP layer.
//   Timeout               seconds per request, default 60 (unreadable or not above 0: default)
//   TrustedCertificate    a certificate to trust besides the system's, as written; default empty
//   AcceptAnyCertificate  accept any server certificate (0/1 or true/false), default false
struct HttpSettings
{
    int TimeoutSeconds = 60;
    QString TrustedCertificate;
    bool AcceptAnyCertificate = false;
};

// The program's file name with its extension replaced by ".ini" (appended when there is none).
QString SettingsFilePath(const QString &programFile);

// Reads the settings file of the program into path discovery (MenuID, URL type and list, proxy
// permission and the proxy values) and the [Http] section into http. Missing file, keys or
// unreadable values give the defaults.
void ReadSettings(const QString &programFile, startup::PathLoader &pathLoader, startup::Updater &updater,
                  HttpSettings &http);
