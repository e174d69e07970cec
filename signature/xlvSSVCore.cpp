/*
 * Lists key containers, signs data and verifies signatures for several kinds of signing back end:
 * token containers reached through the platform layer, the Avest library, a crypto service reached
 * over the network, and the ID card reader. OpenSSL parses certificates, CMS messages and
 * revocation lists, and the platform layer enumerates providers, containers and the personal store
 * and builds certificate chains. GetCryptoProvidersType sets the Avest flags and loads FAvest, and
 * EnsureProviders runs it once, so the entry points that consult FAvest see the detected state.
 * Failures leave as ESignatureError, or as ECryptoError built by throwCrypto from a code or from a
 * provider failure.
 */
#include "xlvSSVCore.h"

#include "AnsiCodePage.h"
#include "AvestLibrary.h"
#include "CertificateStore.h"
#include "CryptoOperation.h"
#include "Formats.h"
#include "IdCardOperation.h"
#include "Pkcs11Tokens.h"
#include "Wcrypt2Errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <memory>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Deleter for std::unique_ptr that calls the OpenSSL free function F, so each pointer alias below
// releases its object on every exit path, including a throw.
template <typename T, void (*F)(T *)>
struct Free
{
    void operator()(T *p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Free<CMS_ContentInfo, CMS_ContentInfo_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Free<X509_CRL, X509_CRL_free>>;

// Messages shared by the single and the batch signing paths.
const QString EmptyData = QStringLiteral("Нельзя подписывать пустые файлы");
const QString NoBatch = QStringLiteral("Не передан объект для подписания");
const QString PreferredIssuer =
    QStringLiteral("Сертификат или цепочка сертификатов имеет предпочитаемого издателя");

// The Russian text and the constant's name both come from the code tables in Wcrypt2Errors.
[[noreturn]] void throwCrypto(quint32 code)
{
    throw ECryptoError(GetCryptoErrorText(code), code, GetCryptoErrorName(code));
}

// A token's refusal without a code of its own keeps the token's words.
[[noreturn]] void throwCrypto(const platform::CryptoProviderFailure &failure)
{
    // Without a text of its own from the token, the standard text for the code is used instead.
    if (failure.Text.isEmpty())
        throwCrypto(failure.Code);
    throw ECryptoError(failure.Text, failure.Code, GetCryptoErrorName(failure.Code));
}

// Tries DER first and then PEM, and returns null when neither parses. d2i advances the pointer it
// is given, so a local copy is passed. The error queue is cleared so that a failed first attempt
// leaves no stale OpenSSL error for later calls.
X509Ptr parseCertificate(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, bytes.size()));
    if (!cert) {
        BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    ERR_clear_error();
    return cert;
}

// With a null buffer pointer, i2d allocates the output, which is copied and then freed. A size of
// zero or less gives an empty array, and callers such as VerifyByCryptoApi treat that as "no
// certificate".
QByteArray certificateDer(X509 *cert)
{
    unsigned char *der = nullptr;
    const int size = i2d_X509(cert, &der);
    QByteArray out = size > 0 ? QByteArray(reinterpret_cast<const char *>(der), size) : QByteArray();
    OPENSSL_free(der);
    return out;
}

// Upper-case hex with two digits per byte, e.g. the bytes 0x01 0xAB give "01AB".
QString hex(const unsigned char *data, int size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), size).toHex().toUpper());
}

// The last argument 1 asks for the dotted numeric form, never a name. The return value is the full
// length even when it does not fit, so it is clamped to 127 characters and anything longer is cut
// off.
QString oidText(const ASN1_OBJECT *object)
{
    char buffer[128];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return n > 0 ? QString::fromLatin1(buffer, qMin(n, int(sizeof buffer) - 1)) : QString();
}

// Converts any ASN.1 string type to UTF-8. A negative result means the conversion failed, and the
// value then reads as an empty string.
QString asn1Text(const ASN1_STRING *value)
{
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) {
        ERR_clear_error();
        return {};
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), n);
    OPENSSL_free(utf8);
    return text;
}

// The short names of the X.500 form of a name, as the system's name formatter writes them.
QString x500Name(int nid, const QString &oid)
{
    switch (nid) {
    case NID_commonName:
        return QStringLiteral("CN");
    case NID_organizationName:
        return QStringLiteral("O");
    case NID_organizationalUnitName:
        return QStringLiteral("OU");
    case NID_countryName:
        return QStringLiteral("C");
    case NID_stateOrProvinceName:
        return QStringLiteral("S");
    case NID_localityName:
        return QStringLiteral("L");
    case NID_streetAddress:
        return QStringLiteral("STREET");
    case NID_title:
        return QStringLiteral("T");
    case NID_surname:
        return QStringLiteral("SN");
    case NID_givenName:
        return QStringLiteral("G");
    case NID_pkcs9_emailAddress:
        return QStringLiteral("E");
    case NID_serialNumber:
        return QStringLiteral("SERIALNUMBER");
    case NID_postalCode:
        return QStringLiteral("PostalCode");
    // Attributes without a short name are written with the dotted OID, e.g. "OID.1.2.3".
    default:
        return QStringLiteral("OID.") + oid;
    }
}

// Entries are taken in the order the certificate stores them, and each one goes into both lists
// with the same value, so index i of oidLines and x500Lines always describes the same attribute.
void nameLines(const X509_NAME *name, QStringList &oidLines, QStringList &x500Lines)
{
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT *object = X509_NAME_ENTRY_get_object(e);
        const QString oid = oidText(object);
        const QString value = asn1Text(X509_NAME_ENTRY_get_data(e));
        oidLines << oid + QLatin1Char('=') + value;
        x500Lines << x500Name(OBJ_obj2nid(object), oid) + QLatin1Char('=') + value;
    }
}

// A null or unparsable time gives an invalid QDateTime, which callers test with isValid, e.g. a
// revocation list without a next update. struct tm counts years from 1900 and months from 0.
QDateTime asn1Time(const ASN1_TIME *time)
{
    struct tm tm = {};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

// Extensions that hold a string, added to the subject's OID lines.
const char *const StringExtensions[] = {
    "1.3.6.1.4.1.12656.104.3", "1.2.112.1.2.1.1.1.1.2", "1.3.6.1.4.1.12656.106.101", "1.3.6.1.4.1.12656.5.3",
    "1.2.112.1.2.1.1.1.1.1",   "1.3.6.1.4.1.12656.5.1", "1.2.112.1.2.1.1.5.1"};

// Uses OpenSSL's printer for the extensions it knows. When it cannot print one (any result other
// than 1), the raw extension value is returned as hex.
QString extensionText(X509_EXTENSION *extension)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) {
        ERR_clear_error();
        const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(extension);
        return hex(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
    }
    char *data = nullptr;
    // The memory BIO's data is not NUL-terminated, so its size is passed on explicitly.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(size)).trimmed();
}

// Reads the extension value as a DER string of the printable class. If it is not one, the raw
// value bytes are taken as UTF-8 text.
QString stringExtensionValue(X509_EXTENSION *extension)
{
    const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(extension);
    const unsigned char *p = ASN1_STRING_get0_data(data);
    ASN1_STRING *value = d2i_ASN1_PRINTABLE(nullptr, &p, ASN1_STRING_length(data));
    if (!value) {
        ERR_clear_error();
        return QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)),
                                 ASN1_STRING_length(data));
    }
    const QString text = asn1Text(value);
    ASN1_STRING_free(value);
    return text;
}

QString displayName(const TCertInfo &info)
{
    QString holder = info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.10"));
    if (holder.isEmpty())
        holder = info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3"));
    const QString surname = info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.4")).trimmed();
    const QString given = info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.41")).trimmed();
    if (holder.trimmed().toUpper() != (surname + QLatin1Char(' ') + given).toUpper()) {
        const QString first =
            surname.isEmpty() ? info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")).trimmed() : surname;
        holder = QStringLiteral("%1 %2 (%3)").arg(first, given, holder);
    }
    QString issuer = info.GetIssuerFieldByOIDName(QStringLiteral("2.5.4.10"));
    if (issuer.isEmpty())
        issuer = info.GetIssuerFieldByOIDName(QStringLiteral("2.5.4.3"));
    return QStringLiteral("%1 на период с %2 по %3 выдан %4")
        .arg(holder, info.ValidFrom.toString(platform::ShortDateFormat),
             info.ValidTo.toString(platform::ShortDateFormat), issuer);
}

// Day count since 30 December 1899, written as a plain number.
QString dayNumber(const QDateTime &t)
{
    // Whole days plus the fraction of the day. For example, 31 December 1899 at 12:00 gives 1 +
    // 43200000/86400000 = 1.5, written "1.5". The 'g' format with 15 digits drops trailing zeros,
    // so midnight prints as a whole number.
    const double days =
        double(QDate(1899, 12, 30).daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0;
    return QString::number(days, 'g', 15);
}

// The wall-clock time of the machine, kept without a time zone the way the signature stores it.
QDateTime localWallClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The local date and time are relabelled as UTC without conversion, so 14:00 local at UTC+3 is
    // stored as 14:00 UTC.
    return QDateTime(now.date(), now.time(), Qt::UTC);
}

QDateTime wallClockOrNow(const QDateTime &t)
{
    // A valid time keeps its own date and clock fields, relabelled as UTC without conversion. An
    // invalid (default) time means the current local wall clock.
    return t.isValid() ? QDateTime(t.date(), t.time(), Qt::UTC) : localWallClock();
}

// Tries the input as DER first, then as trimmed Base64 of DER, and returns null when neither
// parses. The error queue is cleared for the same reason as in parseCertificate.
CmsPtr parseCms(const QByteArray &signature)
{
    const auto *p = reinterpret_cast<const unsigned char *>(signature.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, signature.size()));
    if (!cms) {
        const auto decoded = QByteArray::fromBase64Encoding(signature.trimmed());
        if (decoded) {
            p = reinterpret_cast<const unsigned char *>(decoded.decoded.constData());
            cms.reset(d2i_CMS_ContentInfo(nullptr, &p, decoded.decoded.size()));
        }
    }
    ERR_clear_error();
    return cms;
}

// An empty list gives NoBatch. Every item is checked for emptiness before any is decoded, so a
// batch with an empty item fails before anything is signed. A Base64 item that DecodeMIME rejects
// leaves bytes empty and also gives EmptyData. Plain items are converted to the ANSI code page.
QList<QByteArray> batchItems(const QString &list, bool base64)
{
    if (list.isEmpty())
        throw ESignatureError(NoBatch);
    const QStringList items = list.split(QLatin1String(BatchSeparator));
    for (const QString &item : items) {
        if (item.isEmpty())
            throw ESignatureError(EmptyData);
    }
    QList<QByteArray> out;
    for (const QString &item : items) {
        QByteArray bytes;
        if (base64)
            TSimpleSignVerify::DecodeMIME(item, bytes);
        else
            bytes = platform::ToAnsi(item);
        if (bytes.isEmpty())
            throw ESignatureError(EmptyData);
        out << bytes;
    }
    return out;
}

} // namespace

// ---- TSimpleSignVerify ----

TSimpleSignVerify::TSimpleSignVerify(QObject *owner)
    : QObject(owner), CryptoPort(DefaultCryptoPort), CryptoServer(QLatin1String(DefaultCryptoServer)),
      CryptoSendTimeOut(DefaultCryptoSendTimeOut), CryptoReciveTimeOut(DefaultCryptoReciveTimeOut),
      AvestLibraryName(platform::AvestLibraryName())
{
}

TSimpleSignVerify::~TSimpleSignVerify() = default;

// False both when no library was ever loaded (FAvest null) and when loading it failed.
bool TSimpleSignVerify::IsAvestLoaded() const
{
    return FAvest && FAvest->IsLoaded();
}

// Provider types up to LastStandard are skipped. Avest is recognised by "AVEST CSP" anywhere in
// the name, ignoring case, and BelPro by its type. The flags are only ever set, never reset. The
// list may hold one type several times when several providers share it.
ArrayofProvidersType TSimpleSignVerify::GetCryptoProvidersType()
{
    ArrayofProvidersType types;
    for (const platform::CryptoProviderDesc &p : platform::InstalledCryptoProviders()) {
        if (p.Type <= int(provider_type::LastStandard))
            continue;
        if (!FIsAvestExists && p.Name.toUpper().contains(QLatin1String("AVEST CSP")))
            FIsAvestExists = true;
        if (quint32(p.Type) == provider_type::AvestBelPro)
            FIsAvestBelProExists = true;
        types << quint32(p.Type);
    }
    FIsAvestChecked = true;
    // Loads the library only while it is not loaded, so later calls do not reload it. A failed
    // load is retried on the next call.
    if (FIsAvestExists && !IsAvestLoaded())
        FAvest = TAvestLibrary::Load(AvestLibraryName, &TSimpleSignVerify::FillCertInfoFromContext);
    return types;
}

// Detection runs only on the first call; afterwards the flags from that run are reused.
void TSimpleSignVerify::EnsureProviders()
{
    if (!FIsAvestChecked)
        GetCryptoProvidersType();
}

// A container counts as Avest only when its provider name matches and the library is loaded;
// otherwise it goes down the token path in SignByCont.
bool TSimpleSignVerify::IsAvestContainer(const TContainerInfo &container) const
{
    return container.ProviderName.toUpper().contains(QLatin1String("AVEST CSP")) && IsAvestLoaded();
}

// IsPasswordSet is always true for token containers. When the token carries a certificate, it
// becomes the container certificate and its display name is computed; an unparsable certificate
// makes FillCertInfoFromContext throw, and that propagates.
static void fillFromToken(const platform::TokenContainer &token, TContainerInfo &info)
{
    info.FQCN = token.Fqcn;
    info.ContainerName = token.ContainerName;
    info.ProviderName = token.ProviderName;
    info.ProviderType = quint32(token.ProviderType);
    info.IsPasswordSet = true;
    info.KeySpecification = 2; // the token keys sign
    if (!token.Certificate.isEmpty()) {
        info.LoadCertAsCertCont(token.Certificate);
        TCertInfo cert;
        TSimpleSignVerify::FillCertInfoFromContext(token.Certificate, cert);
        info.CertContName = cert.CertName;
    }
}

// Works in four steps: enumerate token containers, attach matching store certificates, filter by
// signCont, then append the crypto service's certificates.
void TSimpleSignVerify::GetContainerList(TContainerList &slContainerList, TSignContainerList signCont)
{
    slContainerList.clear();
    const ArrayofProvidersType types = GetCryptoProvidersType();
    // publicKeys[i] belongs to slContainerList[i] only until the removal loop below, which breaks
    // the alignment; that is why store matching is done before filtering.
    QList<QByteArray> publicKeys; // beside the list, to find the store certificates of each key
    QList<QString> seenModules;
    for (const platform::CryptoProviderDesc &provider : platform::InstalledCryptoProviders()) {
        // Skips the standard types left out by GetCryptoProvidersType, and any module already
        // read, so a module registered under several providers is enumerated once.
        if (!types.contains(quint32(provider.Type)) || seenModules.contains(provider.Module))
            continue;
        // When BelPro is present, providers of the AvestLeftOutWithBelPro type are not listed.
        if (FIsAvestBelProExists && quint32(provider.Type) == provider_type::AvestLeftOutWithBelPro)
            continue;
        seenModules << provider.Module;
        QList<platform::TokenContainer> containers;
        try {
            containers = platform::EnumerateTokenContainers(provider);
        } catch (const platform::CryptoProviderFailure &) {
            continue; // a provider that cannot be read is skipped
        }
        for (const platform::TokenContainer &token : qAsConst(containers)) {
            auto info = std::make_shared<TContainerInfo>();
            fillFromToken(token, *info);
            slContainerList.append({token.Fqcn, info});
            publicKeys << token.PublicKey;
        }
    }

    // For each store certificate, its DER SubjectPublicKeyInfo is compared byte for byte with each
    // container's PublicKey. A certificate matching several containers is attached to all of them.
    // Certificates that do not parse, or that have an empty key, are passed over.
    if (!slContainerList.isEmpty() && signCont != coListOnlyContainerCert) {
        for (const QByteArray &der : platform::CertificatesInFolder(platform::PersonalStoreFolder())) {
            X509Ptr cert = parseCertificate(der);
            if (!cert)
                continue;
            unsigned char *spki = nullptr;
            const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
            const QByteArray key =
                size > 0 ? QByteArray(reinterpret_cast<const char *>(spki), size) : QByteArray();
            OPENSSL_free(spki);
            for (int i = 0; i < slContainerList.size() && !key.isEmpty(); ++i) {
                if (publicKeys.value(i) != key)
                    continue;
                TContainerInfo &info = *slContainerList[i].Container;
                info.LoadCertAsCertStor(der);
                TCertInfo described;
                FillCertInfoFromContext(der, described);
                info.CertStorName = described.CertName;
            }
        }
    }

    // Walks backwards so that removeAt does not shift entries not yet visited. coListWithCert and
    // coListOnlyContainerCert keep only containers with an available certificate; coListAll keeps
    // everything.
    for (int i = slContainerList.size() - 1; i >= 0; --i) {
        const TContainerInfo &info = *slContainerList.at(i).Container;
        const TCertEncodedData data = info.CertData();
        bool remove = false;
        switch (signCont) {
        case coListWithCert:
        case coListOnlyContainerCert:
            remove = !data.IsAvailable;
            break;
        case coListWithoutCert:
            // Drops containers whose available certificate is in the container itself, keeping
            // those with only a store certificate or none.
            remove = data.IsAvailable && info.IsCertInCont();
            break;
        case coListAll:
            break;
        }
        if (remove)
            slContainerList.removeAt(i);
    }

    // Service entries are appended after filtering, so signCont never applies to them. When the
    // service does not answer, nothing is added and its error text is discarded.
    TArrayCertificateInfo service;
    QString error;
    if (GetCertificateListFromCS(service, error, CryptoServer, CryptoPort, CryptoSendTimeOut,
                                 CryptoReciveTimeOut)) {
        for (const TCertificateInfo &c : qAsConst(service)) {
            auto info = std::make_shared<TContainerInfo>();
            info->ContainerName = c.CertSubjectName();
            info->ProviderType = provider_type::CryptoService;
            info->ProviderName = QLatin1String(CryptoServiceProviderName);
            info->IsPasswordSet = true;
            info->FQCN = c.IDCertificate;
            slContainerList.append({info->ContainerName, info});
        }
    }
}

// FQCN and ProviderType are preset, then fillFromToken overwrites them with the values the opened
// token reports. A provider failure is rethrown as ECryptoError.
void TSimpleSignVerify::GetContainerInfo(const QString &sContainerNameUnique, TContainerInfo &ContainerInfo,
                                         quint32 iProviderType)
{
    ContainerInfo.FQCN = sContainerNameUnique;
    ContainerInfo.ProviderType = iProviderType;
    try {
        fillFromToken(platform::OpenTokenContainer(sContainerNameUnique, int(iProviderType)), ContainerInfo);
    } catch (const platform::CryptoProviderFailure &e) {
        throwCrypto(e);
    }
}

bool TSimpleSignVerify::EncodeMIME(const QByteArray &InStream, QString &Str64)
{
    // Always succeeds; the result is plain Base64 without line breaks.
    Str64 = QString::fromLatin1(InStream.toBase64());
    return true;
}

// Input is trimmed and taken as Latin-1, and decoding stops at any invalid character. On failure
// the result is false and OutStream is left untouched.
bool TSimpleSignVerify::DecodeMIME(const QString &Str64, QByteArray &OutStream)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(Str64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    OutStream = decoded.decoded;
    return true;
}

void TSimpleSignVerify::AddProviderTypePrefix(QString &encodedSignature, int providerType)
{
    // For example, type 80 and "MIIB" give "80!!!MIIB".
    encodedSignature = QString::number(providerType) + QStringLiteral("!!!") + encodedSignature;
}

QByteArray TSimpleSignVerify::LoadMemoryStreamFromFile(const QString &FileName, bool *ok)
{
    // ok reports whether the file opened. An empty result can mean either a failed open or an
    // empty file, and only ok tells them apart.
    QFile file(FileName);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? file.readAll() : QByteArray();
}

// Empty data is refused before anything else. The path is then chosen in order: the crypto
// service, the Avest library, and otherwise the token container.
void TSimpleSignVerify::SignByCont(const TContainerInfo &AContainerInfo, const QString &APassword,
                                   const QByteArray &ATextStream, QByteArray &ASignatureStream,
                                   TCertInfo *ACertificateInfo, const QDateTime &ASigningTime)
{
    if (ATextStream.isEmpty())
        throw ESignatureError(EmptyData);
    EnsureProviders();

    if (AContainerInfo.ProviderType == provider_type::CryptoService) {
        TCertificateInfo certificate;
        QString error;
        QByteArray signature;
        // The service reads UTF-8 XML: the password goes as typed, never through the ANSI code page.
        if (!SignStreamByCS(AContainerInfo.FQCN, APassword, ATextStream, ASigningTime, signature, certificate,
                            error, CryptoServer, CryptoPort, CryptoSendTimeOut, CryptoReciveTimeOut))
            throw ESignatureError(error);
        // On the service path, FillCertInfoFromCSCertificate also sets ProviderType to
        // CryptoService.
        ASignatureStream = signature;
        if (ACertificateInfo)
            FillCertInfoFromCSCertificate(*ACertificateInfo, certificate);
        return;
    }

    // The certificate handed to Avest is whatever CertData returns for this container.
    if (IsAvestContainer(AContainerInfo)) {
        if (ACertificateInfo)
            ACertificateInfo->ProviderType = AContainerInfo.ProviderType;
        const QByteArray certificate = AContainerInfo.CertData().CertEncodedData;
        FAvest->Sign(ATextStream, ASignatureStream, &certificate, ACertificateInfo);
        return;
    }

    if (ACertificateInfo)
        ACertificateInfo->ProviderType = AContainerInfo.ProviderType;
    // Fill below starts with info.Clear(), so the provider type is set again after it. If the
    // container has no parsable certificate, that fill throws ECryptoError after ASignatureStream
    // already holds the signature.
    const TCertEncodedData cert = AContainerInfo.CertData();
    try {
        ASignatureStream =
            platform::SignWithTokenContainer(AContainerInfo.FQCN, int(AContainerInfo.ProviderType), APassword,
                                             cert.CertEncodedData, ATextStream, wallClockOrNow(ASigningTime));
    } catch (const platform::CryptoProviderFailure &e) {
        throwCrypto(e);
    }
    if (ACertificateInfo) {
        FillCertInfoFromContext(cert.CertEncodedData, *ACertificateInfo);
        ACertificateInfo->ProviderType = AContainerInfo.ProviderType;
    }
}

// The signing time is ignored. AProviderType is set before the call, so it holds IdCard even if
// signing throws. The signature is the reader service's text, returned unchanged.
void TSimpleSignVerify::SignByIDCard(const QByteArray &ATextStream, QString &AEncodedSignature,
                                     int &AProviderType, const QDateTime &)
{
    if (ATextStream.isEmpty())
        throw ESignatureError(EmptyData);
    AProviderType = int(provider_type::IdCard);
    QString data;
    EncodeMIME(ATextStream, data);
    SignStringByIdCard(data, AEncodedSignature, IdCardReaderURL);
}

void TSimpleSignVerify::SignStringArrayByCont(const TContainerInfo &AContainerInfo, const QString &APassword,
                                              const QString &AEncodedFilesList,
                                              QString &AEncodedSignaturesList, TCertInfo *ACertificateInfo,
                                              const QDateTime &ASigningTime, bool ISStringInBASE64)
{
    // The batch is validated before the provider check, so a bad list is reported first.
    const QList<QByteArray> items = batchItems(AEncodedFilesList, ISStringInBASE64);
    EnsureProviders();
    // Signatures are appended as they are made, so a failure mid-batch throws with the signatures
    // made so far left in AEncodedSignaturesList.
    AEncodedSignaturesList.clear();
    const bool service = AContainerInfo.ProviderType == provider_type::CryptoService;
    if (!service && !IsAvestContainer(AContainerInfo))
        throw ESignatureError(QStringLiteral("Пакетное подписание доступно только для криптографического ПО "
                                             "ЗАО \"НТЦ Контакт\" и ЗАО \"Авест\""));
    for (int i = 0; i < items.size(); ++i) {
        QByteArray signature;
        if (service) {
            TCertificateInfo certificate;
            QString error;
            if (!SignStreamByCS(AContainerInfo.FQCN, APassword, items.at(i), ASigningTime, signature,
                                certificate, error, CryptoServer, CryptoPort, CryptoSendTimeOut,
                                CryptoReciveTimeOut))
                throw ESignatureError(error);
            // Certificate info comes from the first item only; later items do not change it.
            if (i == 0 && ACertificateInfo)
                FillCertInfoFromCSCertificate(*ACertificateInfo, certificate);
        } else {
            const QByteArray certificate = AContainerInfo.CertData().CertEncodedData;
            // Only the first Avest call receives the certificate and the info pointer.
            FAvest->Sign(items.at(i), signature, i == 0 ? &certificate : nullptr,
                         i == 0 ? ACertificateInfo : nullptr);
        }
        // Each signature is Base64-encoded, prefixed with the provider type and joined with
        // BatchSeparator in input order, e.g. "80!!!A|80!!!B" for a separator "|".
        QString encoded;
        EncodeMIME(signature, encoded);
        AddProviderTypePrefix(encoded, int(AContainerInfo.ProviderType));
        if (i > 0)
            AEncodedSignaturesList += QLatin1String(BatchSeparator);
        AEncodedSignaturesList += encoded;
    }
}

// Uses the same emptiness checks as batchItems but keeps the items as strings. Base64 items go to
// the reader as they are, neither decoded nor checked. Plain items are converted to ANSI and then
// Base64-encoded. The service's signature text is only prefixed, not re-encoded, and a throw
// leaves the partial list in place.
void TSimpleSignVerify::SignStringArrayByIDCRD(const QString &aEncodedFilesList,
                                               QString &aEncodedSignaturesList, bool ISStringInBASE64)
{
    if (aEncodedFilesList.isEmpty())
        throw ESignatureError(NoBatch);
    QStringList items = aEncodedFilesList.split(QLatin1String(BatchSeparator));
    for (const QString &item : qAsConst(items)) {
        if (item.isEmpty())
            throw ESignatureError(EmptyData);
    }
    aEncodedSignaturesList.clear();
    for (int i = 0; i < items.size(); ++i) {
        QString data = items.at(i);
        if (!ISStringInBASE64)
            EncodeMIME(platform::ToAnsi(data), data);
        QString signature;
        SignStringByIdCard(data, signature, IdCardReaderURL);
        AddProviderTypePrefix(signature, int(provider_type::IdCard));
        if (i > 0)
            aEncodedSignaturesList += QLatin1String(BatchSeparator);
        aEncodedSignaturesList += signature;
    }
}

// Picks the first store certificate whose X500 or OID subject string contains the given text; the
// match is case-sensitive. It then signs with the first container whose store certificate equals
// it byte for byte.
void TSimpleSignVerify::SignByCert(const QString &sSignerNameAsCertId, const QString &sPassword,
                                   const QByteArray &msText, QByteArray &msSignature,
                                   TCertInfo *CertificateInfo)
{
    EnsureProviders();
    QByteArray found;
    for (const QByteArray &der : platform::CertificatesInFolder(platform::PersonalStoreFolder())) {
        TCertInfo info;
        FillCertInfoFromContext(der, info);
        if (info.SubjectX500String().contains(sSignerNameAsCertId) ||
            info.SubjectOIDString().contains(sSignerNameAsCertId)) {
            found = der;
            break;
        }
    }
    if (found.isEmpty())
        throwCrypto(crypt_code::CRYPT_E_NOT_FOUND);
    // The key of a store certificate is the container holding the same public key.
    TContainerList containers;
    // This refreshes the whole container list, including the request to the crypto service;
    // service entries are skipped anyway.
    GetContainerList(containers, coListAll);
    for (const TContainerListEntry &entry : qAsConst(containers)) {
        TContainerInfo info = *entry.Container;
        if (info.ProviderType == provider_type::CryptoService || info.CertStorData != found)
            continue;
        // Only the copy loses its container certificate, so the store certificate is the one it
        // carries into SignByCont; the listed entry is untouched. The empty signing time means
        // "now" on the token path.
        info.CertContData.clear();
        SignByCont(info, sPassword, msText, msSignature, CertificateInfo, {});
        return;
    }
    // No container holds the key of the chosen certificate.
    throwCrypto(0x8009200B); // CRYPT_E_NO_KEY_PROPERTY
}

void TSimpleSignVerify::Verify(const QByteArray &msText, const QByteArray &msSignature, TEDInfo &EDInfo,
                               TCertInfo *CertificateInfo, const QDateTime &RevocationCheckingTime)
{
    // Uses the default service address and timeouts, not this object's properties, together with
    // the ShortestVerify type.
    Verify(msText, msSignature, EDInfo, CertificateInfo, provider_type::ShortestVerify,
           QLatin1String(DefaultCryptoServer), DefaultCryptoPort, DefaultCryptoSendTimeOut,
           DefaultCryptoReciveTimeOut, RevocationCheckingTime);
}

void TSimpleSignVerify::Verify(const QByteArray &msText, const QByteArray &msSignature, TEDInfo &EDInfo,
                               TCertInfo *CertificateInfo, quint32 iProviderType,
                               const QDateTime &RevocationCheckingTime)
{
    // Uses this object's service settings.
    Verify(msText, msSignature, EDInfo, CertificateInfo, iProviderType, CryptoServer, CryptoPort,
           CryptoSendTimeOut, CryptoReciveTimeOut, RevocationCheckingTime);
}

void TSimpleSignVerify::Verify(const QByteArray &msText, const QByteArray &msSignature, TEDInfo &EDInfo,
                               TCertInfo *CertificateInfo, quint32 iProviderType, const QString &ipAddressCS,
                               int portCS, int sendTimeoutCS, int reciveTimeoutCS,
                               const QDateTime &RevocationCheckingTime)
{
    // EDInfo starts from defaults, and the certificate's provider type is preset so that the paths
    // below can keep it.
    EDInfo = TEDInfo();
    if (CertificateInfo)
        CertificateInfo->ProviderType = iProviderType;
    EnsureProviders();
    if (iProviderType == provider_type::CryptoService) {
        VerifyByCryptoService(msText, msSignature, EDInfo, CertificateInfo, ipAddressCS, portCS,
                              sendTimeoutCS, reciveTimeoutCS);
    } else if (iProviderType >= provider_type::AvestFirst && iProviderType <= provider_type::AvestLast &&
               IsAvestLoaded()) {
        FAvest->Verify(msText, msSignature, EDInfo, CertificateInfo, RevocationCheckingTime,
                       FIsAvestBelProExists);
    } else {
        VerifyByCryptoApi(msText, msSignature, EDInfo, CertificateInfo, iProviderType);
    }
}

void TSimpleSignVerify::VerifyByCryptoApi(const QByteArray &text, const QByteArray &signature, TEDInfo &info,
                                          TCertInfo *certificate, quint32)
{
    // With file-based revocation lists, a missing DirectoryCRL is reported before the signature is
    // even parsed. The provider type argument is not used.
    if (SiteCRL == scFile && DirectoryCRL.isEmpty())
        throw ESignatureError(objectName() + QStringLiteral(": Не задано свойство DirectoryCRL "));
    CmsPtr cms = parseCms(signature);
    if (!cms)
        throwCrypto(crypt_code::CRYPT_E_BAD_MSG);
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
        throw ESignatureError(QStringLiteral("Нет ни одного подписчика"));

    // The signing time is read from the first signer's signed attribute, and only when it holds
    // UTCTime or GeneralizedTime. Both share the ASN1_TIME layout, so the utctime member serves
    // for either.
    CMS_SignerInfo *first = sk_CMS_SignerInfo_value(signers, 0);
    QDateTime signingTime;
    const int at = CMS_signed_get_attr_by_NID(first, NID_pkcs9_signingTime, -1);
    if (at >= 0) {
        X509_ATTRIBUTE *attr = CMS_signed_get_attr(first, at);
        ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
        if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
            signingTime = asn1Time(value->value.utctime);
    }

    // The empty store and CMS_NO_SIGNER_CERT_VERIFY limit CMS_verify to checking the signature
    // against the detached text; trust in the signer is judged by BuildCertificateChain below.
    // CMS_BINARY keeps the content bytes as they are.
    BioPtr content(BIO_new_mem_buf(text.constData(), int(text.size())));
    std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>> none(X509_STORE_new());
    if (CMS_verify(cms.get(), nullptr, none.get(), content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        throwCrypto(crypt_code::NTE_BAD_SIGNATURE);
    }
    info.SignValid = true;
    // The stack from CMS_get0_signers holds certificates owned by the CMS, so only the stack is
    // freed. Only the first signer's certificate is examined.
    STACK_OF(X509) *signerCerts = CMS_get0_signers(cms.get());
    X509 *signer = signerCerts && sk_X509_num(signerCerts) > 0 ? sk_X509_value(signerCerts, 0) : nullptr;
    const QByteArray signerDer = signer ? certificateDer(signer) : QByteArray();
    sk_X509_free(signerCerts);
    if (signerDer.isEmpty())
        throwCrypto(crypt_code::CRYPT_E_NO_SIGNER);
    if (certificate) {
        // FillCertInfoFromContext clears the info, so the type preset by Verify is saved and
        // restored around it.
        const quint32 type = certificate->ProviderType;
        FillCertInfoFromContext(signerDer, *certificate);
        certificate->ProviderType = type;
        certificate->SigningTime = signingTime;
    }

    QList<QByteArray> extra;
    // CMS_get1_certs takes a reference to each certificate, so they are freed with pop_free. Their
    // DER copies are offered to the chain builder as extra certificates.
    if (STACK_OF(X509) *certs = CMS_get1_certs(cms.get())) {
        for (int i = 0; i < sk_X509_num(certs); ++i)
            extra << certificateDer(sk_X509_value(certs, i));
        sk_X509_pop_free(certs, X509_free);
    }
    // The chain is judged at the signing time, or now when there is none. Online revocation
    // checking applies only with SiteCRL == scStore and when it is not skipped.
    const bool checkRevocation = !platform::RevocationCheckSkipped();
    const platform::ChainStatus chain =
        platform::BuildCertificateChain(signerDer, extra,
                                        ChainEngine == ceLocalMachine ? platform::ChainEngine::LocalMachine
                                                                      : platform::ChainEngine::CurrentUser,
                                        signingTime.isValid() ? signingTime : QDateTime::currentDateTimeUtc(),
                                        SiteCRL == scStore && checkRevocation);
    // Any chain error bit makes the certificate invalid and the bits are described. Otherwise the
    // info bits are described after a line break, and only then are directory revocation lists
    // consulted.
    if (chain.ErrorStatus != 0) {
        info.CertValid = false;
        info.CertTrustStatusErrorDescription = GetChainErrorText(chain.ErrorStatus);
    } else {
        info.CertValid = true;
        info.CertTrustStatusInfoDescription = CryptoTextLineBreak + GetChainInfoText(chain.InfoStatus);
        if (SiteCRL == scFile && checkRevocation)
            CheckCRLDirectory(signerDer, DirectoryCRL, info);
    }
    info.Valid = info.SignValid && info.CertValid;
}

// Certificate info is filled only when the call succeeded, and that happens before a non-empty
// error throws. When both checks fail, the certificate's description replaces the signature's.
void TSimpleSignVerify::VerifyByCryptoService(const QByteArray &text, const QByteArray &signature,
                                              TEDInfo &info, TCertInfo *certificate, const QString &host,
                                              int port, int sendTimeout, int reciveTimeout)
{
    TVerifyInfo verdict;
    TCertificateInfo cert;
    QString error;
    const bool ok =
        VerifySignatureByCS(text, signature, verdict, cert, error, host, port, sendTimeout, reciveTimeout);
    if (ok && certificate)
        FillCertInfoFromCSCertificate(*certificate, cert, &verdict);
    if (!error.isEmpty())
        throw ESignatureError(error);
    info.SignValid = verdict.SignatureValid;
    info.CertValid = verdict.CertificateValid;
    if (!info.SignValid)
        info.CertTrustStatusErrorDescription = verdict.SignatureValidDescription;
    if (!info.CertValid)
        info.CertTrustStatusErrorDescription = verdict.CertificateValidDescription;
    info.Valid = info.SignValid && info.CertValid;
    if (info.Valid)
        info.CertTrustStatusInfoDescription = PreferredIssuer;
}

// Starts by clearing both descriptions and SignatureValue. A certificate that does not parse
// returns quietly with them cleared.
void TSimpleSignVerify::CheckCRLDirectory(const QByteArray &certificate, const QString &directory,
                                          TEDInfo &info)
{
    info.CertTrustStatusErrorDescription.clear();
    info.CertTrustStatusInfoDescription.clear();
    info.SignatureValue.clear();
    X509Ptr cert = parseCertificate(certificate);
    if (!cert)
        return;
    QStringList files;
    // Recursive search for *.crl files. The paths are sorted, so the order of appended entries
    // does not depend on the file system.
    QDirIterator it(directory, {QStringLiteral("*.crl")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &file : qAsConst(files)) {
        // An unreadable file gives empty bytes, which fail both parses and are skipped.
        const QByteArray bytes = LoadMemoryStreamFromFile(file);
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
        CrlPtr crl(d2i_X509_CRL(nullptr, &p, bytes.size()));
        if (!crl) {
            BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
            crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
        }
        ERR_clear_error();
        if (!crl)
            continue; // not a revocation list
        const QDateTime thisUpdate = asn1Time(X509_CRL_get0_lastUpdate(crl.get()));
        const QDateTime nextUpdate = asn1Time(X509_CRL_get0_nextUpdate(crl.get()));
        // Only lists in force now count: thisUpdate not in the future, and nextUpdate absent or
        // not yet passed.
        if (!(thisUpdate <= now && (!nextUpdate.isValid() || now <= nextUpdate)))
            continue;
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(cert.get())) != 0)
            continue;
        X509_REVOKED *entry = nullptr;
        // X509_CRL_get0_by_serial returns 1 only for a revoked entry; 0 (not listed) and 2
        // (removeFromCRL) are skipped.
        if (X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(cert.get())) != 1 || !entry)
            continue;
        const QDateTime revoked = asn1Time(X509_REVOKED_get0_revocationDate(entry));
        if (revoked > now)
            continue;
        int reason = 0; // an entry without a reason: unspecified
        if (ASN1_ENUMERATED *code = static_cast<ASN1_ENUMERATED *>(
                X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr))) {
            reason = int(ASN1_ENUMERATED_get(code));
            ASN1_ENUMERATED_free(code);
        }
        // Each current list naming the certificate appends its reason and time, so a certificate
        // revoked in several lists gets several entries.
        info.CertValid = false;
        info.CertTrustStatusInfoDescription += CryptoTextLineBreak + GetRevocationReasonText(reason) +
                                               CryptoTextLineBreak + QStringLiteral("Время : ") +
                                               revoked.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
                                               QStringLiteral(" (UTC)");
    }
}

void TSimpleSignVerify::GenerateContactKeys(const QByteArray &ASubscriberInfo,
                                            QByteArray &ACertificateRequest, QString &ASignPublicKey,
                                            QString &ACrptPublicKey)
{
    QString error;
    // On failure, the service's own error text is thrown.
    if (!CreateIAPByCS(ASubscriberInfo, ACertificateRequest, ASignPublicKey, ACrptPublicKey, error,
                       CryptoServer, CryptoPort, CryptoSendTimeOut, CryptoReciveTimeOut))
        throw ESignatureError(error);
}

void TSimpleSignVerify::CheckIsCryptoServiceLive(bool &AIsCryptoSErviceLive, QString &ACheckMessage)
{
    TArrayCertificateInfo list;
    ACheckMessage.clear();
    // The service counts as live when it returns its certificate list. The message is kept only on
    // failure.
    AIsCryptoSErviceLive = GetCertificateListFromCS(list, ACheckMessage, CryptoServer, CryptoPort,
                                                    CryptoSendTimeOut, CryptoReciveTimeOut);
    if (AIsCryptoSErviceLive)
        ACheckMessage.clear();
}

void TSimpleSignVerify::ImportAvestAttrCertifite(const QByteArray &ACertificate)
{
    EnsureProviders();
    // Both the installed provider and the loaded library are needed.
    if (!FIsAvestExists || !IsAvestLoaded())
        throw ESignatureError(QStringLiteral("Для импорта атрибутного сертификата необходимо установить "
                                             "криптопровайдер Avest CSP соответствующей версии."));
    FAvest->Import(ACertificate);
}

void TSimpleSignVerify::GetCertificateInfoFromFile(const QString &sCertFileName, TCertInfo &CertificateInfo)
{
    bool ok = false;
    const QByteArray bytes = LoadMemoryStreamFromFile(sCertFileName, &ok);
    // Any failure to open, a missing file included, is reported with the "used by another process"
    // message.
    if (!ok)
        throw ESignatureError(
            QStringLiteral("Выполнение операции невозможно, т.к. файл %1 используется другим процессом.")
                .arg(sCertFileName));
    GetCertificateInfoFromStream(bytes, CertificateInfo);
}

void TSimpleSignVerify::GetCertificateInfoFromStream(const QByteArray &msCertificate,
                                                     TCertInfo &CertificateInfo)
{
    // Checked here so that bad input throws without tripping the debug assertion in
    // FillCertInfoFromContext.
    if (!parseCertificate(msCertificate))
        throwCrypto(0x80092002); // CRYPT_E_BAD_ENCODE
    FillCertInfoFromContext(msCertificate, CertificateInfo);
}

void TSimpleSignVerify::GetCertificateList(QStringList &slCertificateList)
{
    slCertificateList.clear();
    for (const QByteArray &der : platform::CertificatesInFolder(platform::PersonalStoreFolder())) {
        TCertInfo info;
        FillCertInfoFromContext(der, info);
        // One common name per store certificate, empty when it has none. A certificate that does
        // not parse throws and ends the listing.
        slCertificateList << info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3"));
    }
}

// Static, so it can also be handed to TAvestLibrary::Load as a callback. Asserts in debug builds
// and throws CRYPT_E_BAD_ENCODE otherwise.
void TSimpleSignVerify::FillCertInfoFromContext(const QByteArray &certificate, TCertInfo &info)
{
    X509Ptr cert = parseCertificate(certificate);
    Q_ASSERT_X(cert, "FillCertInfoFromContext", "no certificate");
    if (!cert)
        throwCrypto(0x80092002); // CRYPT_E_BAD_ENCODE
    info.Clear();
    // Re-encoded, so a PEM input is stored as DER.
    info.CertRawData = certificateDer(cert.get());

    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert.get());
    // Hex of the serial's content bytes, e.g. 0x01 0x2F give "012F".
    info.SerialNumber = hex(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
    const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(cert.get());
    // PublicKeyLength counts the bytes of the key bit string. PublicKeySHA1 hashes the whole DER
    // SubjectPublicKeyInfo, algorithm included, not just those bits.
    info.PublicKeyLength = key ? ASN1_STRING_length(key) : 0;
    info.PublicKey = key ? hex(ASN1_STRING_get0_data(key), info.PublicKeyLength) : QString();
    unsigned char *spki = nullptr;
    const int spkiSize = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
    if (spkiSize > 0)
        info.PublicKeySHA1 = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(spki), spkiSize),
                                     QCryptographicHash::Sha1)
                .toHex()
                .toUpper());
    OPENSSL_free(spki);
    info.ValidFrom = asn1Time(X509_get0_notBefore(cert.get()));
    info.ValidTo = asn1Time(X509_get0_notAfter(cert.get()));

    QStringList subjectOid, subjectX500, issuerOid, issuerX500;
    nameLines(X509_get_subject_name(cert.get()), subjectOid, subjectX500);
    nameLines(X509_get_issuer_name(cert.get()), issuerOid, issuerX500);
    info.SubjectX500 = subjectX500;
    info.IssuerX500 = issuerX500;
    info.IssuerOID = issuerOid;
    // IssuerString is derived from IssuerOID, so IssuerOID must be set first.
    info.IssuerString = info.IssuerOIDString();

    // The subject text is the OID lines joined by newlines, ending with a newline when there are
    // any. Further subject lines are then appended.
    QString subjectText = subjectOid.join(QLatin1Char('\n'));
    if (!subjectText.isEmpty())
        subjectText += QLatin1Char('\n');
    QStringList extensions;
    for (int i = 0; i < X509_get_ext_count(cert.get()); ++i) {
        X509_EXTENSION *ext = X509_get_ext(cert.get(), i);
        const QString oid = oidText(X509_EXTENSION_get_object(ext));
        const bool isString = std::any_of(std::begin(StringExtensions), std::end(StringExtensions),
                                          [&](const char *s) { return oid == QLatin1String(s); });
        // Extensions in StringExtensions, and any other whose OID contains "1.3.6.1.4.1.12" as a
        // substring, become subject lines with a normalized OID. All the rest go to ExtensionsOID
        // under their dotted OID.
        if (isString) {
            subjectText +=
                NormalizeOID(oid) + QLatin1Char('=') + stringExtensionValue(ext) + QLatin1Char('\n');
            continue;
        }
        const QString text = extensionText(ext);
        if (oid.contains(QLatin1String("1.3.6.1.4.1.12")))
            subjectText += NormalizeOID(oid) + QLatin1Char('=') + text + QLatin1Char('\n');
        else
            extensions << oid + QLatin1Char('=') + text;
    }
    info.ExtensionsOID = extensions;
    // The subject must be complete before displayName runs, since it reads the subject fields.
    info.SubjectString = subjectText;
    info.SetSubjectOIDString(subjectText);
    info.CertName = displayName(info);
}

void TSimpleSignVerify::FillCertInfoFromCSCertificate(TCertInfo &info, const TCertificateInfo &c,
                                                      const TVerifyInfo *verdict)
{
    info.ValidFrom = c.ValidFrom;
    info.ValidTo = c.ValidTo;
    info.ProviderType = provider_type::CryptoService;
    info.PublicKey = c.PublicKey;
    info.PublicKeyLength = c.PublicKey.size();
    info.SerialNumber = c.IDCertificate;
    QStringList subject{
        QStringLiteral("2.5.4.3=") + c.SubjectCommonName,
        QStringLiteral("2.5.4.10=") + c.SubjectOrganizationName,
        QStringLiteral("2.5.4.6=") + c.SubjectCountryName,
        QStringLiteral("2.5.4.8=") + c.SubjectRegion,
        QStringLiteral("2.5.4.7=") + c.SubjectCity,
        QStringLiteral("2.5.4.9=") + c.SubjectStreet,
        QStringLiteral("2.5.4.4=") + c.SubjectSurName,
        QStringLiteral("2.5.4.11=") + c.SubjectOrganizationUnit,
        QStringLiteral("2.5.4.12=") + c.SubjectTitle,
        QStringLiteral("2.5.4.41=") + c.SubjectSubjectName,
        QStringLiteral("2.5.4.17=") + c.SubjectZip,
        QStringLiteral("1.3.6.1.4.1.12156.2.2.5=") + c.SubjectDistrict,
        QStringLiteral("1.2.840.113549.1.9.1=") + c.IssuerMail,
        QStringLiteral("1.3.6.1.4.1.12656.104.3=") + c.UNP,
        QStringLiteral("1.3.6.1.4.1.12656.5.3=") + c.PassportSerial,
        QStringLiteral("1.3.6.1.4.1.12156.2.2.17=") + c.PassportInfo,
        QStringLiteral("1.3.6.1.4.1.12156.2.2.2.1=") + c.SubjectCredentialDocum,
        QStringLiteral("1.3.6.1.4.1.12156.2.2.2.2=") + c.SubjectCredentialNum,
        QStringLiteral("1.2.643.6.3.1.2.1=") + c.IncorporationForm,
    };
    const std::pair<const char *, QDateTime> dates[] = {
        {"1.3.6.1.4.1.12156.2.2.2.3=", c.SubjectCredentialDate},
        {"1.3.6.1.4.1.12156.2.2.2.4=", c.SubjectCredentialDateBegin},
        {"1.3.6.1.4.1.12156.2.2.2.5=", c.SubjectCredentialDateEnd},
    };
    for (const auto &[oid, date] : dates) {
        if (date.isValid() && QDate(1899, 12, 30).daysTo(date.date()) > 0)
            subject << QLatin1String(oid) + dayNumber(date);
    }
    // The line's value is "99" when IsCanBeVisitor is set and "11" otherwise.
    subject << QStringLiteral("1.3.6.1.4.1.40346.1=") +
                   (c.IsCanBeVisitor ? QStringLiteral("99") : QStringLiteral("11"));
    info.SubjectString = subject.join(QLatin1Char('\n'));
    info.SubjectOID = subject;
    info.SubjectX500 = QStringList{
        QStringLiteral("CN=") + c.SubjectCommonName,
        QStringLiteral("O=") + c.SubjectOrganizationName,
        QStringLiteral("C=") + c.SubjectCountryName,
        QStringLiteral("S=") + c.SubjectRegion,
        QStringLiteral("L=") + c.SubjectCity,
        QStringLiteral("STREET=") + c.SubjectStreet,
        QStringLiteral("OU=") + c.SubjectOrganizationUnit,
        QStringLiteral("T=") + c.SubjectTitle,
        QStringLiteral("SN=") + c.SubjectSurName + QLatin1Char(' ') + c.SubjectSubjectName,
        QStringLiteral("E=") + c.IssuerMail,
    };
    const QStringList issuer{
        QStringLiteral("2.5.4.3=") + c.IssuerCommonName,
        QStringLiteral("2.5.4.10=") + c.IssuerOrganizationName,
        QStringLiteral("2.5.4.6=") + c.IssuerCountryName,
        QStringLiteral("2.5.4.8=") + c.IssuerRegion,
        QStringLiteral("2.5.4.7=") + c.IssuerCity,
        QStringLiteral("2.5.4.9=") + c.IssuerStreet,
        QStringLiteral("1.2.840.113549.1.9.1=") + c.IssuerMail,
    };
    info.IssuerString = issuer.join(QLatin1Char('\n'));
    info.IssuerOID = issuer;
    info.IssuerX500 = QStringList{
        QStringLiteral("CN=") + c.IssuerCommonName, QStringLiteral("O=") + c.IssuerOrganizationName,
        QStringLiteral("C=") + c.IssuerCountryName, QStringLiteral("S=") + c.IssuerRegion,
        QStringLiteral("L=") + c.IssuerCity,        QStringLiteral("STREET=") + c.IssuerStreet,
        QStringLiteral("E=") + c.IssuerMail,
    };
    info.ExtensionsOID = QStringList{
        QStringLiteral("2.5.29.35=") + c.IssuerKeyldentifier,
        QStringLiteral("2.5.29.19=") + c.SubjectType,
        QStringLiteral("2.5.29.15=") + c.KeyUsage,
        QStringLiteral("2.5.29.14=") + c.Keyldentifier,
        QStringLiteral("2.5.29.37=") + c.ExtendedKeyUsage,
    };
    info.CertName = c.CertSubjectName();
    // The signing time is known only from a verification verdict.
    if (verdict)
        info.SigningTime = verdict->SigningDate;
}

QString TSimpleSignVerify::NormalizeOID(const QString &oid)
{
    // Subject lines use this same normalization.
    return NormalizeCertificateOID(oid);
}
