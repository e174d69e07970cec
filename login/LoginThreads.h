#pragma once

#include "LoginIntf.h"
#include "LoginWorker.h"
#include "ServiceSettings.h"
#include "SoapClient.h"

// The login workers, one per way of logging in. The certificate and ID-card workers join when the
// signing component exists.
namespace login {

// What every login worker fetches besides its own inputs.
struct TLoginCommonData
{
    QString SoftwareID;
    QString Version;
    QString LoginURL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http;
};

struct TPasswordLoginData
{
    QString Login;
    QString Password;
    TLoginCommonData Common;
};

struct TLoginResult
{
    QString SessionKey;
    int TraderID = 0;
    int FirmID = 0;
    int Role = 0;
};

using TGetDataFromLoginComponent = std::function<void(TPasswordLoginData &data)>;
using TSendDataToLoginComponenent = std::function<void(const TLoginResult &result)>;
using TSendErrorToLoginComponent = TSendErrorToComponent;

// The worker's own SOAP client, created and freed with it.
class TdmClientLoginThread
{
public:
    protocol::SoapClient HTTPRIO{ILoginNs};
};

// User name and password: LoginByPassword with the password digest.
class TClienLoginThread : public TWorker<TPasswordLoginData, TLoginResult>
{
public:
    TClienLoginThread(TGetDataFromLoginComponent AGetDataFromComponent,
                      TSendDataToLoginComponenent ASendDataToComponent,
                      TSendErrorToLoginComponent ASendErrorToComponent, QObject *receiver = nullptr);

protected:
    TLoginResult Work(const TPasswordLoginData &inputs) override;

private:
    TdmClientLoginThread FdmClientLoginThread;
};

} // namespace login
