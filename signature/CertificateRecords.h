#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// The descriptions of certificates, keys and verdicts that the signing component and the Avest
// library hand each other.

// A certificate's description.
class TCertInfo
{
public:
    TCertInfo() { Clear(); }

    QByteArray CertRawData;
    QString SubjectString;
    QStringList SubjectOID;
    QStringList SubjectX500;
    QString IssuerString;
    QStringList IssuerOID;
    QStringList IssuerX500;
    QStringList ExtensionsOID;
    QString CertName;
    QString SerialNumber;
    QString PublicKey;
    int PublicKeyLength = 0;
    QString PublicKeySHA1;
    QDateTime SigningTime;
    QDateTime ValidFrom; // as stored in the certificate (UTC)
    QDateTime ValidTo;
    quint32 ProviderType = 0;

    QString SubjectOIDString() const { return SubjectOID.join(QLatin1Char('\n')); }
    void SetSubjectOIDString(const QString &text);
    QString SubjectX500String() const { return SubjectX500.join(QLatin1Char('\n')); }
    void SetSubjectX500String(const QString &text);
    QString IssuerOIDString() const { return IssuerOID.join(QLatin1Char('\n')); }
    void SetIssuerOIDString(const QString &text);
    QString IssuerX500String() const { return IssuerX500.join(QLatin1Char('\n')); }
    void SetIssuerX500String(const QString &text);
    QString ExtensionsOIDString() const { return ExtensionsOID.join(QLatin1Char('\n')); }
    void SetExtensionsOIDString(const QString &text);

    // The value of the first line whose name matches (empty when none).
    QString GetSubjectFieldByOIDName(const QString &name) const;
    QString GetSubjectFieldByX500Name(const QString &name) const;
    QString GetIssuerFieldByOIDName(const QString &name) const;
    QString GetIssuerFieldByX500Name(const QString &name) const;
    QString GetExtensionFieldByOIDName(const QString &name) const;

    void Clear();
    void LoadCertFromStream(const QByteArray &stream) { CertRawData = stream; }
    void GetCertificateRawDataFromCertContext(const QByteArray &bytes)
    {
        if (!bytes.isEmpty())
            CertRawData = bytes;
    }
};

struct TCertEncodedData
{
    bool IsAvailable = false;
    QString CertName;
    QByteArray CertEncodedData;
    quint32 CertEncodedSize = 0;
};

// One signing key with its names, provider and certificate.
class TContainerInfo
{
public:
    QString ContainerName;
    QString FQCN;
    bool IsPasswordSet = false;
    QString ProviderName;
    quint32 ProviderType = 0;
    QString CertContName;
    QString CertStorName;
    QByteArray CertContData;
    QByteArray CertStorData;
    quint32 KeySpecification = 0;

    bool IsCertInCont() const { return !CertContData.isEmpty(); }
    bool IsCertInStor() const { return !CertStorData.isEmpty(); }
    TCertEncodedData CertData() const;
    void LoadCertAsCertCont(const QByteArray &bytes)
    {
        if (!bytes.isEmpty())
            CertContData = bytes;
    }
    void LoadCertAsCertStor(const QByteArray &bytes)
    {
        if (!bytes.isEmpty())
            CertStorData = bytes;
    }
};

// A list line with the container it names; the list's holder owns the containers.
struct TContainerListEntry
{
    QString Line;
    std::shared_ptr<TContainerInfo> Container;
};
using TContainerList = QList<TContainerListEntry>;

struct TEDInfo
{
    bool Valid = false;
    bool SignValid = false;
    bool CertValid = false;
    QString CertTrustStatusErrorDescription;
    QString CertTrustStatusInfoDescription;
    QString SignatureValue;
};

// The subject's OID under the name the exchange reads: the older private OIDs of the credential
// fields and of the incorporation form map to the current ones; other OIDs stay as they are.
QString NormalizeCertificateOID(const QString &oid);
