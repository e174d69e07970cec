#pragma once

#include "PathLoaderConnection.h"

#include <QString>
#include <QStringList>

namespace services {

enum TPathLoaderURLType { plDefault, plLocal, plCustom };
enum TPathLoaderLanguage { plRussian, plEnglish };

// Server path discovery: asks the discovery service, behind the connection dialog, for the
// connections of this application and their server paths.
class TPathLoader
{
public:
    TPathLoader();

    // The built-in endpoints (configuration of the build).
    static QStringList DefaultURLs();
    static QStringList LocalURLs();
    static QString SupportMail();

    QString About() const { return QStringLiteral("PathLoader Client Component v2.02"); }

    QString Caption;
    int ConnectionDelay = 3;
    bool AllowSetProxy = true;
    QString SoftwareID;
    QString MenuID;
    TPathLoaderURLType PathLoaderURLType = plDefault;
    QStringList PathLoaderURL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http; // time-out and certificate trust of the settings file
    TPathLoaderLanguage Language = plRussian;

    // The dialog's proxy sources; tests give their own.
    ProxySources Sources = ProxySources::platform();

    bool Execute();

    const QString &MenuCaption() const { return FMenuCaption; }
    const QString &BasePath() const { return FBasePath; }
    const QStringList &Paths() const { return FPaths; }
    const QString &ErrorMessage() const { return FErrorMessage; }

    // The endpoint lines tried for the URL type.
    QStringList EndpointLines() const;

private:
    QString FMenuCaption;
    QString FBasePath;
    QStringList FPaths;
    QString FErrorMessage;
};

} // namespace services
