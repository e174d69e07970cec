/*
 * Runs the three ways of logging in as workers. Each Work sets up its own SOAP client on the login
 * URL, talks to the login service and returns the session key with trader, firm and role. It
 * throws EWorkerError when the server gives no key or signing fails. The password worker sends a
 * digest of the password. The certificate and ID-card workers first fetch a temporary key and the
 * server's time, sign the key locally, and then log in through the shared LoginWithSignature. The
 * signing components read the ports stored by SetLocalSigningPorts when they are built, and they
 * are built with their worker, so the ports must be set before a worker is created.
 */
#include "LoginThreads.h"

#include "AnsiCodePage.h"
#include "CryptoOperation.h"
#include "IdCardOperation.h"

#include <QUrl>
#include <cmath>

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
    // The client is set up on every run from the inputs fetched for that run, so a changed URL or
    // proxy reaches the next attempt.
    SetUpSoapClient(FdmClientLoginThread.HTTPRIO, c.LoginURL, LoginServicePath, c.Http, c.Proxy,
                    c.ProxyUserName, c.ProxyPassword);

    TAuthorisationData data;
    data.Login = inputs.Login;
    // The password goes out through PasswordDigest, not as typed.
    data.Password = PasswordDigest(inputs.Password);
    data.IDApplication = c.SoftwareID;
    data.ApplicationVersion = c.Version;
    TAuthorizedUserData user;
    // The proxy is a temporary over the worker's own client; the call fills user in place.
    TLoginProxy(FdmClientLoginThread.HTTPRIO).LoginByPassword(data, user);
    // A reply without a key would leave the trader logged in to nothing.
    if (user.SessionKey.isEmpty())
        throw EWorkerError(QStringLiteral("Сервер входа не вернул ключ сессии"));
    // Fields are taken in TLoginResult's declared order: key, trader, firm, role.
    return TLoginResult{user.SessionKey, user.IDTrader, user.IDFirm, user.IDRole};
}

namespace {

// The last step both signature workers share: the temporary key and its signature are exchanged
// for a session, with the same empty-key check as the password login.
TLoginResult LoginWithSignature(const protocol::SoapClient &client, const QString &tempKey,
                                const QString &signature, const TLoginCommonData &c)
{
    TAuthorisationDataEDS data;
    data.TempKey = tempKey;
    data.TempKeySignature = signature;
    data.IDApplication = c.SoftwareID;
    data.ApplicationVersion = c.Version;
    TAuthorizedUserData user;
    TSignerCertificateData certificate;
    TLoginProxy(client).LoginByElectronicSignature(data, user, certificate);
    if (user.SessionKey.isEmpty())
        throw EWorkerError(QStringLiteral("Сервер входа не вернул ключ сессии"));
    return TLoginResult{user.SessionKey, user.IDTrader, user.IDFirm, user.IDRole};
}

// The signing component's failure reaches the dialog with its own text.
template <typename Sign>
void Signing(Sign sign)
{
    try {
        sign();
    } catch (const ESignatureError &e) {
        // Only ESignatureError is turned into a worker error; any other exception leaves the
        // lambda unchanged.
        throw EWorkerError(e.Message());
    }
}

// Read by SetUpLocalSigning and the ID-card component's constructor and overwritten by
// SetLocalSigningPorts, so only components set up after a change see the new ports.
int cryptoPort = DefaultCryptoPort;
int idCardPort = 0; // 0: the reader's URL as it is

} // namespace

// Every signing component gets the default server and time-outs, with whatever crypto port is
// current at that moment.
void SetUpLocalSigning(TSimpleSignVerify &ssv)
{
    ssv.setObjectName(QStringLiteral("SimpleSignVerify"));
    ssv.CryptoServer = QLatin1String(DefaultCryptoServer);
    ssv.CryptoPort = cryptoPort;
    ssv.CryptoSendTimeOut = DefaultCryptoSendTimeOut;
    ssv.CryptoReciveTimeOut = DefaultCryptoReciveTimeOut;
}

void SetLocalSigningPorts(int crypto, int idCard)
{
    // Out-of-range values fall back: crypto 0 or 70000 gives DefaultCryptoPort; idCard -1 gives 0,
    // which keeps the reader URL's own port.
    cryptoPort = crypto > 0 && crypto <= 65535 ? crypto : DefaultCryptoPort;
    idCardPort = idCard > 0 && idCard <= 65535 ? idCard : 0;
}

QDateTime SigningTimeFromServer(double days)
{
    // No clock gives a value past this (some 27,000 years); converting one would overflow.
    if (!std::isfinite(days) || std::abs(days) > 1e7)
        return QDateTime();
    // Days become milliseconds: 1.5 days gives 129,600,000 ms, rounded to the nearest ms. The 1e7
    // cap keeps the product near 8.64e14, far inside qint64.
    const qint64 ms = qRound64(days * 86400000.0);
    // The epoch is built in UTC, so adding milliseconds is never shifted by daylight-saving
    // changes.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(ms);
}

// SignED is bound to this object's own SimpleSignVerify; both are members, so the pointer lives as
// long as the object.
TdmClientLoginThreadDS::TdmClientLoginThreadDS()
{
    SetUpLocalSigning(SimpleSignVerify);
    SignED.setObjectName(QStringLiteral("SignED"));
    SignED.SimpleSignVerify = &SimpleSignVerify;
}

TdmClientLoginThreadIDCard::TdmClientLoginThreadIDCard()
{
    SetUpLocalSigning(SimpleSignVerify);
    // Without a configured port the reader URL keeps the port the default URL names.
    QUrl reader{QString::fromLatin1(DefaultIdCardReaderURL)};
    if (idCardPort > 0)
        reader.setPort(idCardPort);
    SimpleSignVerify.IdCardReaderURL = reader.toString();
}

TClienLoginThreadDS::TClienLoginThreadDS(std::function<void(TEDSLoginData &data)> AGetDataFromComponent,
                                         TSendDataToLoginComponenent ASendDataToComponent,
                                         TSendErrorToLoginComponent ASendErrorToComponent, QObject *receiver)
    : TWorker(std::move(AGetDataFromComponent), std::move(ASendDataToComponent),
              std::move(ASendErrorToComponent), receiver)
{
}

TLoginResult TClienLoginThreadDS::Work(const TEDSLoginData &inputs)
{
    const TLoginCommonData &c = inputs.Common;
    // A missing container is caught before any server call, so no temporary key is requested in
    // vain.
    if (!inputs.ContainerInfo)
        throw EWorkerError(QStringLiteral("Не выбран сертификат"));
    protocol::SoapClient &client = FdmClientLoginThreadDS.HTTPRIO;
    SetUpSoapClient(client, c.LoginURL, LoginServicePath, c.Http, c.Proxy, c.ProxyUserName, c.ProxyPassword);

    QString tempKey;
    TLoginProxy(client).GetTempKey(tempKey);
    // The server's time is fetched after the key; an invalid result from SigningTimeFromServer is
    // passed to the signer as it is.
    const QDateTime signingTime = SigningTimeFromServer(TLoginProxy(client).GetServerDateTime());

    QString encoded;
    Signing([&] {
        QByteArray signature;
        TCertInfo certificate;
        // The key is converted with platform::ToAnsi before signing. The raw signature is then
        // MIME-encoded into encoded, which the lambda captures by reference.
        FdmClientLoginThreadDS.SimpleSignVerify.SignByCont(*inputs.ContainerInfo, inputs.Password,
                                                           platform::ToAnsi(tempKey), signature, &certificate,
                                                           signingTime);
        TSimpleSignVerify::EncodeMIME(signature, encoded);
    });
    // The chosen container's provider type goes into SignedTempKeyText together with the encoded
    // signature.
    return LoginWithSignature(client, tempKey,
                              SignedTempKeyText(int(inputs.ContainerInfo->ProviderType), encoded), c);
}

TClienLoginThreadIDCard::TClienLoginThreadIDCard(
    std::function<void(TLoginCommonData &data)> AGetDataFromComponent,
    TSendDataToLoginComponenent ASendDataToComponent, TSendErrorToLoginComponent ASendErrorToComponent,
    QObject *receiver)
    : TWorker(std::move(AGetDataFromComponent), std::move(ASendDataToComponent),
              std::move(ASendErrorToComponent), receiver)
{
}

// Same flow as the certificate worker, but the inputs are only the common data: no container and
// no password.
TLoginResult TClienLoginThreadIDCard::Work(const TLoginCommonData &c)
{
    protocol::SoapClient &client = FdmClientLoginThreadIDCard.HTTPRIO;
    SetUpSoapClient(client, c.LoginURL, LoginServicePath, c.Http, c.Proxy, c.ProxyUserName, c.ProxyPassword);

    QString tempKey;
    TLoginProxy(client).GetTempKey(tempKey);
    const QDateTime signingTime = SigningTimeFromServer(TLoginProxy(client).GetServerDateTime());

    QString encoded;
    int providerType = 0;
    Signing([&] {
        // The reader service fills both the encoded signature and providerType, which are read
        // after Signing returns.
        FdmClientLoginThreadIDCard.SimpleSignVerify.SignByIDCard(platform::ToAnsi(tempKey), encoded,
                                                                 providerType, signingTime);
    });
    return LoginWithSignature(client, tempKey, SignedTempKeyText(providerType, encoded), c);
}

} // namespace login
