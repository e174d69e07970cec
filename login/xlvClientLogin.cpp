/*
 * Runs the login dialog for the application and keeps what it returns, and adapts that to the
 * start-up chain. Execute checks the two required settings, runs the modal dialog with the
 * connection settings and the executable's file version, and copies the four results out only on
 * acceptance. StartupLogin copies its settings into a fresh TClientLogin and copies the results
 * back even on failure, when they are the reset values.
 */
#include "xlvClientLogin.h"

#include "FileVersion.h"
#include "MessageBox.h"
#include "StartupComponents.h"
#include "xlvClientLoginFm.h"

#include <QCoreApplication>

namespace login {

bool TClientLogin::Execute()
{
    // Clearing first means a cancelled or refused run never leaves an earlier session's key.
    FSessionKey.clear();
    FTraderID = 0;
    FFirmID = 0;
    FRole = 0;

    if (LoginURL.isEmpty()) {
        ui::MessageBox::show(nullptr, ui::Icon::Warning, Caption,
                             QStringLiteral("Не задан путь подключения"));
        return false;
    }
    if (SoftwareID.isEmpty()) {
        ui::MessageBox::show(nullptr, ui::Icon::Warning, Caption,
                             QStringLiteral("Не задан идентификатор приложения"));
        return false;
    }

    // No parent: before the main window exists the dialog is a window of its own, with its own
    // taskbar button.
    TfmClientLogin dialog;
    dialog.setWindowTitle(Caption);
    dialog.SetConnection(SoftwareID, platform::FileVersionText(QCoreApplication::applicationFilePath()),
                         LoginURL, Proxy, ProxyUserName, ProxyPassword, Http);
    // Cancelling or closing the dialog returns false with the cleared results.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    FSessionKey = dialog.SessionKey();
    FTraderID = dialog.TraderID();
    FFirmID = dialog.FirmID();
    FRole = dialog.Role();
    return true;
}

namespace {

class StartupLogin : public startup::Login
{
public:
    bool Execute() override
    {
        TClientLogin login;
        login.Caption = Caption;
        login.SoftwareID = SoftwareID;
        login.LoginURL = LoginURL;
        login.Proxy = Proxy;
        login.ProxyUserName = ProxyUserName;
        login.ProxyPassword = ProxyPassword;
        login.Http = Http;
        const bool ok = login.Execute();
        SessionKey = login.SessionKey();
        TraderID = login.TraderID();
        FirmID = login.FirmID();
        Role = login.Role();
        return ok;
    }
};

} // namespace

std::unique_ptr<startup::Login> createStartupLogin()
{
    return std::make_unique<StartupLogin>();
}

} // namespace login
