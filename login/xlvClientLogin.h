#pragma once

#include "ServiceSettings.h"

#include <QString>
#include <functional>
#include <memory>

namespace startup {
class Login;
}

namespace login {

class TfmClientLogin;

// The login component: shows the login dialog and keeps what a successful login returned.
class TClientLogin
{
public:
    QString Caption;
    QString SoftwareID;
    QString LoginURL;
    QString Proxy; // "host:port"; empty leaves the system's proxy configuration
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http; // time-out and certificate trust of the settings file

    QString SessionKey() const { return FSessionKey; }
    int TraderID() const { return FTraderID; }
    int FirmID() const { return FFirmID; }
    int Role() const { return FRole; }

    // True when the user has logged in; the four results are reset first in every case.
    bool Execute();

private:
    QString FSessionKey;
    int FTraderID = 0;
    int FFirmID = 0;
    int FRole = 0;
};

// The login as the start-up chain drives it.
std::unique_ptr<startup::Login> createStartupLogin();

} // namespace login
