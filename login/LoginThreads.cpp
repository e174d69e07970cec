#include "LoginThreads.h"

namespace login {

TClienLoginThread::TClienLoginThread(TGetDataFromLoginComponent AGetDataFromComponent,
                                     TSendDataToLoginComponenent ASendDataToComponent,
                                     TSendErrorToLoginComponent ASendErrorToComponent, QObject *receiver)
    : TWorker(std::move(AGetDataFromComponent), std::move(ASendDataToComponent),
              std::move(ASendErrorToComponent), receiver)
{
}

TLoginResult TClienLoginThread::Work(const TPasswordLoginData &inputs)
{
    const TLoginCommonData &c = inputs.Common;
    SetUpSoapClient(FdmClientLoginThread.HTTPRIO, c.LoginURL, LoginServicePath, c.Http, c.Proxy,
                    c.ProxyUserName, c.ProxyPassword);

    TAuthorisationData data;
    data.Login = inputs.Login;
    data.Password = PasswordDigest(inputs.Password);
    data.IDApplication = c.SoftwareID;
    data.ApplicationVersion = c.Version;
    TAuthorizedUserData user;
    TLoginProxy(FdmClientLoginThread.HTTPRIO).LoginByPassword(data, user);
    // A reply without a key would leave the trader logged in to nothing.
    if (user.SessionKey.isEmpty())
        throw EWorkerError(QStringLiteral("Сервер входа не вернул ключ сессии"));
    return TLoginResult{user.SessionKey, user.IDTrader, user.IDFirm, user.IDRole};
}

} // namespace login
