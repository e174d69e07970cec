#pragma once

#include "LoginIntf.h"
#include "LoginWorker.h"
#include "ServiceSettings.h"
#include "SoapClient.h"
#include "xlvSEDCore.h"
#include "xlvSSVCore.h"

#include <memory>

// The login workers, one per way of logging in.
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

// A certificate login: the chosen container (the dialog keeps it alive while the worker runs) and
// its password.
struct TEDSLoginData
{
    std::shared_ptr<const TContainerInfo> ContainerInfo;
    QString Password;
    TLoginCommonData Common;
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

// The signature workers' signing component, set up for the services of the local machine.
class TdmClientLoginThreadDS
{
public:
    TdmClientLoginThreadDS();
    TSimpleSignVerify SimpleSignVerify;
    TSignED SignED; // bound to SimpleSignVerify; the login signs through SimpleSignVerify itself
    protocol::SoapClient HTTPRIO{ILoginNs};
};

class TdmClientLoginThreadIDCard
{
public:
    TdmClientLoginThreadIDCard();
    TSimpleSignVerify SimpleSignVerify;
    protocol::SoapClient HTTPRIO{ILoginNs};
};

// The local ports of the crypto service and the ID-card reader that the login dialog and the
// signature workers reach, as the settings file gives them; 0 or out of range: the usual ports.
void SetLocalSigningPorts(int cryptoPort, int idCardPort);
// The crypto service of the local machine, as the login's signing components reach it.
void SetUpLocalSigning(TSimpleSignVerify &ssv);

// The server's date-time (days since 30 December 1899) as a wall-clock time without a time zone;
// invalid (no signing time) for a value no clock gives.
QDateTime SigningTimeFromServer(double days);

// A certificate of a key container: GetTempKey, GetServerDateTime, sign the key with the container,
// LoginByElectronicSignature with SignedTempKeyText.
class TClienLoginThreadDS : public TWorker<TEDSLoginData, TLoginResult>
{
public:
    TClienLoginThreadDS(std::function<void(TEDSLoginData &data)> AGetDataFromComponent,
                        TSendDataToLoginComponenent ASendDataToComponent,
                        TSendErrorToLoginComponent ASendErrorToComponent, QObject *receiver = nullptr);

protected:
    TLoginResult Work(const TEDSLoginData &inputs) override;

private:
    TdmClientLoginThreadDS FdmClientLoginThreadDS;
};

// The national ID card: as the certificate worker, the key signed by the reader service (type 424).
class TClienLoginThreadIDCard : public TWorker<TLoginCommonData, TLoginResult>
{
public:
    TClienLoginThreadIDCard(std::function<void(TLoginCommonData &data)> AGetDataFromComponent,
                            TSendDataToLoginComponenent ASendDataToComponent,
                            TSendErrorToLoginComponent ASendErrorToComponent, QObject *receiver = nullptr);

protected:
    TLoginResult Work(const TLoginCommonData &inputs) override;

private:
    TdmClientLoginThreadIDCard FdmClientLoginThreadIDCard;
};

} // namespace login
