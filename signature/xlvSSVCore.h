/*
 * Declares the signing component's interface: provider type constants, the chain, revocation-list
 * and container-listing options, and the TSimpleSignVerify class that holds them. Public fields
 * configure each instance: chain engine, revocation-list source and folder, crypto service address
 * and timeouts, ID card reader URL and Avest library name. Instance methods list providers,
 * containers and certificates, sign by container, ID card or certificate, and verify through three
 * overloads that fix fewer settings in turn. Static helpers for Base64, files and certificate
 * details need no instance. The Avest library is owned through a pointer to a forward-declared
 * type, with flags recording what was found.
 */
#pragma once

#include "CertificateRecords.h"
#include "CryptoServiceTypes.h"
#include "SignatureError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// The signing component: finds the signing keys of the machine (the crypto providers' key
// containers, the Avest library's and the local crypto service's certificates), describes them,
// and signs and verifies with them. Every call runs on the calling thread and throws
// ESignatureError (ECryptoError for failed provider calls) with the Russian text to show.

// Provider type numbers with a meaning of their own.
namespace provider_type {
inline constexpr quint32 CryptoService = 99999;
inline constexpr quint32 IdCard = 424;
// Avest types form the closed range 420..424, and IdCard shares 424 with AvestLast while
// AvestBelPro 423 and AvestLeftOutWithBelPro 422 lie inside it, so a range test alone cannot tell
// these types apart.
inline constexpr quint32 AvestFirst = 420;
inline constexpr quint32 AvestLast = 424;
inline constexpr quint32 AvestBelPro = 423;
inline constexpr quint32 AvestLeftOutWithBelPro = 422;
// 421 also falls inside the Avest range 420..424.
inline constexpr quint32 ShortestVerify = 421;
inline constexpr quint32 LastStandard = 24;
} // namespace provider_type

inline constexpr char CryptoServiceProviderName[] = "Contact";
inline constexpr char BatchSeparator[] = "@!@!@!";

enum TChainEngine { ceCurrentUser, ceLocalMachine };
enum TSiteCRL { scStore, scFile };
// Selects which containers GetContainerList puts into its list; four modes.
enum TSignContainerList { coListWithCert, coListWithoutCert, coListAll, coListOnlyContainerCert };
using ArrayofProvidersType = QVector<quint32>;

// Only a forward declaration, so the class holds the Avest library through std::unique_ptr and
// cannot destroy it inline.
class TAvestLibrary;

class TSimpleSignVerify : public QObject
{
    Q_OBJECT

public:
    explicit TSimpleSignVerify(QObject *owner = nullptr);
    // Declared here and defined out of line, so std::unique_ptr<TAvestLibrary> is destroyed where
    // TAvestLibrary is a complete type.
    ~TSimpleSignVerify() override;

    QString About() const { return QStringLiteral("XELVO ClientDSLogin v0.8"); }
    // Discards its argument, so About keeps returning the fixed text.
    void SetAbout(const QString &) {}
    // Both defaults pick the first enumerator: the current user's chain engine and the store as
    // the revocation-list source.
    TChainEngine ChainEngine = ceCurrentUser;
    TSiteCRL SiteCRL = scStore;
    QString DirectoryCRL;
    int CryptoPort;
    QString CryptoServer;
    int CryptoSendTimeOut;
    int CryptoReciveTimeOut;
    QString IdCardReaderURL;
    // File name of the Avest message library; the settings file may name another.
    QString AvestLibraryName;

    ArrayofProvidersType GetCryptoProvidersType();
    // Fills the caller's list in place, and signCont chooses which of the four listing modes
    // applies.
    void GetContainerList(TContainerList &slContainerList, TSignContainerList signCont);
    void GetContainerInfo(const QString &sContainerNameUnique, TContainerInfo &ContainerInfo,
                          quint32 iProviderType);

    // Unlike most methods, these two report success through the returned bool and hand the result
    // back through the reference.
    static bool EncodeMIME(const QByteArray &InStream, QString &Str64);
    static bool DecodeMIME(const QString &Str64, QByteArray &OutStream);
    static void AddProviderTypePrefix(QString &encodedSignature, int providerType);
    // ok may be null when the caller does not need to tell a failed read from an empty result.
    static QByteArray LoadMemoryStreamFromFile(const QString &FileName, bool *ok = nullptr);

    // The signature goes into ASignatureStream, and ASigningTime is passed in by the caller.
    void SignByCont(const TContainerInfo &AContainerInfo, const QString &APassword,
                    const QByteArray &ATextStream, QByteArray &ASignatureStream, TCertInfo *ACertificateInfo,
                    const QDateTime &ASigningTime);
    // Hands back already-encoded text together with the provider type that produced it, both
    // through references.
    void SignByIDCard(const QByteArray &ATextStream, QString &AEncodedSignature, int &AProviderType,
                      const QDateTime &ASigningTime);
    void SignStringArrayByCont(const TContainerInfo &AContainerInfo, const QString &APassword,
                               const QString &AEncodedFilesList, QString &AEncodedSignaturesList,
                               TCertInfo *ACertificateInfo, const QDateTime &ASigningTime,
                               bool ISStringInBASE64);
    void SignStringArrayByIDCRD(const QString &aEncodedFilesList, QString &aEncodedSignaturesList,
                                bool ISStringInBASE64);
    void SignByCert(const QString &sSignerNameAsCertId, const QString &sPassword, const QByteArray &msText,
                    QByteArray &msSignature, TCertInfo *CertificateInfo);

    // Shortest form: type 421 and the default service address, whatever the properties say.
    void Verify(const QByteArray &msText, const QByteArray &msSignature, TEDInfo &EDInfo,
                TCertInfo *CertificateInfo, const QDateTime &RevocationCheckingTime = {});
    // Takes the provider type from the caller and the revocation time as an optional last
    // argument.
    void Verify(const QByteArray &msText, const QByteArray &msSignature, TEDInfo &EDInfo,
                TCertInfo *CertificateInfo, quint32 iProviderType,
                const QDateTime &RevocationCheckingTime = {});
    // Names the crypto service host, port and both timeouts for this one call, so callers can
    // verify against a service other than the default.
    void Verify(const QByteArray &msText, const QByteArray &msSignature, TEDInfo &EDInfo,
                TCertInfo *CertificateInfo, quint32 iProviderType, const QString &ipAddressCS, int portCS,
                int sendTimeoutCS, int reciveTimeoutCS, const QDateTime &RevocationCheckingTime = {});

    void GenerateContactKeys(const QByteArray &ASubscriberInfo, QByteArray &ACertificateRequest,
                             QString &ASignPublicKey, QString &ACrptPublicKey);
    void CheckIsCryptoServiceLive(bool &AIsCryptoSErviceLive, QString &ACheckMessage);
    void ImportAvestAttrCertifite(const QByteArray &ACertificate);
    void GetCertificateInfoFromFile(const QString &sCertFileName, TCertInfo &CertificateInfo);
    void GetCertificateInfoFromStream(const QByteArray &msCertificate, TCertInfo &CertificateInfo);
    void GetCertificateList(QStringList &slCertificateList);

    // Shared with the document signer and the tests.
    static void FillCertInfoFromContext(const QByteArray &certificate, TCertInfo &info);
    // verdict may be left out, in which case only the certificate fills info.
    static void FillCertInfoFromCSCertificate(TCertInfo &info, const TCertificateInfo &certificate,
                                              const TVerifyInfo *verdict = nullptr);
    static QString NormalizeOID(const QString &oid);
    // Revocation against the lists of a folder; see Verify.
    static void CheckCRLDirectory(const QByteArray &certificate, const QString &directory, TEDInfo &info);

    bool IsAvestLoaded() const;

private:
    void EnsureProviders();
    bool IsAvestContainer(const TContainerInfo &container) const;
    void VerifyByCryptoApi(const QByteArray &text, const QByteArray &signature, TEDInfo &info,
                           TCertInfo *certificate, quint32 providerType);
    void VerifyByCryptoService(const QByteArray &text, const QByteArray &signature, TEDInfo &info,
                               TCertInfo *certificate, const QString &host, int port, int sendTimeout,
                               int reciveTimeout);

    // Both flags start false, so FIsAvestChecked is what separates "not looked for yet" from
    // "looked for and not found".
    bool FIsAvestChecked = false;
    bool FIsAvestExists = false;
    bool FIsAvestBelProExists = false;
    // Owns the loaded Avest library and is freed along with the object.
    std::unique_ptr<TAvestLibrary> FAvest;
};
