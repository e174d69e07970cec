#pragma once

#include "IniFile.h"
#include "ServiceSettings.h"
#include "StartupComponents.h"

#include <QString>

// The optional section [Http] of the settings file; the chain hands it to every client.
using HttpSettings = protocol::HttpSettings;

using platform::SettingsFilePath;

// Reads the settings of the program (the file beside it, else the user's and the system's, see
// platform::SettingsLocations) into path discovery (MenuID, URL type and list, proxy
// permission and the proxy values) and the [Http] section into http; the crypto providers, the
// local signing services' ports and the revocation check go to the signing component and the
// login. Missing file, keys or unreadable values give the defaults.
void ReadSettings(const QString &programFile, startup::PathLoader &pathLoader, startup::Updater &updater,
                  HttpSettings &http);
