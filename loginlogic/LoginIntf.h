#pragma once

#include <QList>
#include <QString>

namespace protocol {
class SoapClient;
namespace soap {
struct Message;
struct Value;
} // namespace soap
} // namespace protocol

// The client side of the login service: its records with their XML names and type namespaces,
// the three interfaces as the client declares them, and the values the client computes.
namespace login {

inline const QString LoginClassesNs = QStringLiteral("urn:LoginClasses");
inline const QString CryptoClassesNs = QStringLiteral("urn:CryptoClasses");
inline const QString DSLServerIntfNs = QStringLiteral("urn:xlvDSLServerIntf");

inline const QString ILoginNs = QStringLiteral("urn:LoginIntf-ILogin");
inline const QString ILoginSRVNs = QStringLiteral("urn:uLoginSrvIntf-ILoginSrv");
inline const QString ILoginDSNs = QStringLiteral("urn:xlvDSLServerIntf-IDSLogin");
// Where the client calls ILogin, after the trimmed login URL.
inline const QString LoginServicePath = QStringLiteral("/soap/ILoginSRV");

// MD5 of the trimmed password in Windows-1251, as 32 upper-case hex digits.
QString PasswordDigest(const QString &password);
// "<provider type>!!!<base64 signature>": the TempKeySignature of a signature login.
QString SignedTempKeyText(int providerType, const QString &encodedSignature);

// --- LoginClasses ---

struct TAuthorisationData
{
    QString Login;
    QString Password;
    QString IDApplication;
    QString ApplicationVersion;
};

struct TAuthorisationDataEDS
{
    QString TempKey;
    QString TempKeySignature;
    QString IDApplication;
    QString ApplicationVersion;
};

struct TAuthorisationDataPhone
{
    int IDTrader = 0;
    QString SMSCode;
    QString IDApplication;
};

struct TAuthorizedUserData
{
    QString SessionKey;
    int IDTrader = 0;
    int IDFirm = 0;
    int IDRole = 0;
    int ErrorCode = 0;
    QString WarningMessage;
    QString IDLanguage;
};

// --- xlvDSLServerIntf (declared, not called) ---

struct TTraderData
{
    int IDTrader = 0;
    int IDFirm = 0;
    int Role = 0;
    QString SessionKey;
    int ErrorCode = 0;
    QString WarningMessage;
};

struct TUserTraderData
{
    QString Location;
    QString ClientSoftwareGUID;
    QString ClientSoftwareVersion;
    QString ClientHardwareID;
    QString ClientLocalIP;
};

// One record type per unit: the namespace tells them apart on the wire.
struct TCertificateOIDRec
{
    QString OIDName;
    QString OIDValue;
};
using TArrayOfCertificateOIDs = QList<TCertificateOIDRec>;

struct TUserCertificateInfo
{
    QString SerialNumber;
    QString PublicKey;
    double ValidFrom = 0;
    double ValidTo = 0;
    int ProviderType = 0;
    TArrayOfCertificateOIDs SubjectInfo;
};

// --- CryptoClasses ---

struct TSignerCertificateData
{
    QString SerialNumber;
    QString PublicKey;
    double ValidFrom = 0;
    double ValidTo = 0;
    int ProviderType = 0;
    TArrayOfCertificateOIDs SubjectInfo;
    TArrayOfCertificateOIDs IssuerInfo;
};

struct TSignatureValidationStatus
{
    int ProviderType = 0;
    double SigningDateTime = 0;
    bool IsValid = false;
    QString VerificationStatus;
    bool IsSignatureValid = false;
    bool IsCertificateValid = false;
    QString CertificatePublicKey;
    QString SignatureValue;
};

// Wire form of the records (element name given by the parameter they are sent as).
protocol::soap::Value ToSoap(const QString &name, const TAuthorisationData &data);
protocol::soap::Value ToSoap(const QString &name, const TAuthorisationDataEDS &data);
protocol::soap::Value ToSoap(const QString &name, const TAuthorisationDataPhone &data);
protocol::soap::Value ToSoap(const QString &name, const TAuthorizedUserData &data);
protocol::soap::Value ToSoap(const QString &name, const TSignerCertificateData &data);
void FromSoap(const protocol::soap::Value &value, TAuthorizedUserData &data);
void FromSoap(const protocol::soap::Value &value, TSignerCertificateData &data);

// The login interface the client calls, at LoginURL + LoginServicePath. Failures throw
// protocol::SoapError; a fault carries the service's own message.
class ILogin
{
public:
    virtual ~ILogin() = default;
    virtual double GetServerDateTime() = 0;
    virtual void LoginByPassword(const TAuthorisationData &AuthorisationData,
                                 TAuthorizedUserData &AuthorizedUserData) = 0;
    virtual void GetTempKey(QString &TempKey) = 0;
    virtual void GetServerUTCDateTime(double &ServerDateTime) = 0;
    virtual void LoginByElectronicSignature(const TAuthorisationDataEDS &AuthorisationData,
                                            TAuthorizedUserData &AuthorizedUserData,
                                            TSignerCertificateData &SignerCertificateData) = 0;
    virtual void GetTempCode(const QString &ALogin, const QString &APasswordHash, int &AIDTrader) = 0;
    virtual void LogInBySMSCode(const TAuthorisationDataPhone &AuthorisationData,
                                TAuthorizedUserData &AuthorizedUserData) = 0;
};

// Declared for completeness; the client does not call it.
class ILoginSRV
{
public:
    virtual ~ILoginSRV() = default;
    virtual double GetServerDateTime() = 0;
    virtual bool GetLoginTicket(const QString &Request, QString &Response) = 0;
    virtual void LoginByPassword(const TAuthorisationData &AuthorisationData,
                                 TAuthorizedUserData &AuthorizedUserData) = 0;
};

// Declared for completeness; the client does not call it.
class ILoginDS
{
public:
    virtual ~ILoginDS() = default;
    virtual void GetTempKey(QString &TempKey) = 0;
    virtual void GetServerUTCDateTime(double &ServerDateTime) = 0;
    virtual void LogInTrader(const QByteArray &TempKey, const QByteArray &TempKeySignature,
                             TTraderData &TraderData, TUserTraderData &UserTraderData) = 0;
    virtual void LogInByEDS(const QByteArray &TempKey, const QByteArray &TempKeySignature,
                            TTraderData &TraderData, TUserTraderData &UserTraderData,
                            TUserCertificateInfo &UserCertificateInfo) = 0;
    virtual void LoginByElectronicSignature(const TAuthorisationDataEDS &AuthorisationData,
                                            TAuthorizedUserData &AuthorizedUserData,
                                            TSignerCertificateData &SignerCertificateData) = 0;
    virtual void GetTempCode(const QString &ALogin, const QString &APasswordHash, int &AIDTrader) = 0;
    virtual void LogInByTelephone(int AIDTrader, const QString &ASmsCode, TTraderData &ATraderData,
                                  TUserTraderData &AUserTraderData) = 0;
    virtual void LogInBySMSCode(const TAuthorisationDataPhone &AuthorisationData,
                                TAuthorizedUserData &AuthorizedUserData) = 0;
};

// ILogin over a SOAP client whose endpoint is already set; blocking, for worker threads.
class TLoginProxy : public ILogin
{
public:
    explicit TLoginProxy(const protocol::SoapClient &client) : m_client(client) {}

    double GetServerDateTime() override;
    void LoginByPassword(const TAuthorisationData &AuthorisationData,
                         TAuthorizedUserData &AuthorizedUserData) override;
    void GetTempKey(QString &TempKey) override;
    void GetServerUTCDateTime(double &ServerDateTime) override;
    void LoginByElectronicSignature(const TAuthorisationDataEDS &AuthorisationData,
                                    TAuthorizedUserData &AuthorizedUserData,
                                    TSignerCertificateData &SignerCertificateData) override;
    void GetTempCode(const QString &ALogin, const QString &APasswordHash, int &AIDTrader) override;
    void LogInBySMSCode(const TAuthorisationDataPhone &AuthorisationData,
                        TAuthorizedUserData &AuthorizedUserData) override;

private:
    const protocol::SoapClient &m_client;
};

} // namespace login
