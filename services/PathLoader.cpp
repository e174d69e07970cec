/*
 * Runs server path discovery through TfmPathLoaderConnection and turns its answer into the chosen
 * connection's caption and paths. Execute copies its public settings into the dialog's Settings
 * and waits for the dialog. It keeps the proxy the user ended with for later calls, then takes the
 * path line at the same index as the menu line the user chose.
 */
#include "PathLoader.h"

#include "PathLoaderMenu.h"

namespace services {

// PathLoaderURL starts as the built-in default endpoints.
TPathLoader::TPathLoader() : PathLoaderURL(DefaultURLs()) {}

QStringList TPathLoader::DefaultURLs()
{
    return {QStringLiteral(TIMBERDESK_DISCOVERY_BY_NAME), QStringLiteral(TIMBERDESK_DISCOVERY_BY_IP)};
}

QStringList TPathLoader::LocalURLs()
{
    return {QStringLiteral(TIMBERDESK_DISCOVERY_LOCAL)};
}

QString TPathLoader::SupportMail()
{
    return QStringLiteral(TIMBERDESK_SUPPORT_MAIL);
}

// plCustom with an empty list falls back to the defaults; every type except plLocal and plCustom
// gives the defaults.
QStringList TPathLoader::EndpointLines() const
{
    switch (PathLoaderURLType) {
    case plLocal:
        return LocalURLs();
    case plCustom:
        return PathLoaderURL.isEmpty() ? DefaultURLs() : PathLoaderURL;
    default:
        return DefaultURLs();
    }
}

// The results are cleared first, so a failed call leaves no values from an earlier one.
bool TPathLoader::Execute()
{
    FPaths.clear();
    FMenuCaption.clear();
    FBasePath.clear();
    FErrorMessage.clear();
    int chosen = 0;

    TfmPathLoaderConnection::Settings settings;
    settings.Caption = Caption;
    settings.PathLoaderURL = EndpointLines();
    settings.ConnectionDelay = ConnectionDelay;
    settings.AllowSetProxy = AllowSetProxy;
    settings.SoftwareID = SoftwareID;
    settings.MenuID = MenuID;
    settings.Proxy = Proxy;
    settings.ProxyUserName = ProxyUserName;
    settings.ProxyPassword = ProxyPassword;
    settings.Http = Http;
    settings.SupportMail = SupportMail();

    QString menuText;
    QString pathText;
    {
        TfmPathLoaderConnection dialog(settings, Sources);
        dialog.Start();
        if (dialog.exec() != QDialog::Accepted) {
            // An error message is kept only when the dialog closed in its failed mode, not when
            // the user closed it while connecting or after stopping.
            if (dialog.ShowMode() == TfmPathLoaderConnection::smFailed)
                FErrorMessage = dialog.ErrorMessage();
            return false;
        }
        menuText = dialog.MenuList();
        pathText = dialog.PathList();
        // ProxyForRequest is empty when the edit holds the system proxy, so Proxy stays empty in
        // that case.
        Proxy = dialog.ProxyForRequest();
        ProxyUserName = dialog.ProxyUserName();
        ProxyPassword = dialog.ProxyPassword();
    }

    const QStringList menu = SplitLines(menuText);
    // With one menu line, that line is used without asking, since chosen stays 0. With none, index
    // 0 fails the range check and Execute returns false, as it also does for a negative choice.
    if (menu.size() > 1)
        chosen = ChooseConnection(Caption, menu);
    if (chosen < 0 || chosen >= menu.size())
        return false;

    const QStringList pathLines = SplitLines(pathText);
    if (chosen >= pathLines.size())
        return false; // the worker refuses such answers; kept for safety
    FMenuCaption = menu.at(chosen);
    // A path line holds tab-separated paths, and the first is the base path; for example "a\tb"
    // gives Paths {a, b} and BasePath "a".
    FPaths = pathLines.at(chosen).split(QLatin1Char('\t'));
    FBasePath = FPaths.value(0);
    return true;
}

} // namespace services
