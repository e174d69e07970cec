#include "OpenSslPieces.h"

#include <QFile>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

// BIO_get_mem_data points into the BIO's own buffer; building the QByteArray copies it, so the
// result survives freeing the BIO.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

bool writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // Succeeds only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Readable by the user alone from its first byte on: a file opened to all and narrowed later can
// be read through a handle taken in between.
bool writePrivateFile(const QString &file, const QByteArray &bytes)
{
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    QFile f;
    // The mode given to open applies only when the file is created. fchmod also narrows an
    // existing key file that had wider permissions.
    if (::fchmod(fd, 0600) != 0 || !f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // AutoCloseHandle makes f close fd when it goes out of scope. The flush surfaces write errors
    // before success is reported.
    return f.write(bytes) == bytes.size() && f.flush();
}

QByteArray readFile(const QString &file)
{
    QFile f(file);
    // A missing or unreadable file gives an empty array; the PEM readers then return null.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool addExtension(X509 *certificate, X509V3_CTX *context, int nid, const char *value)
{
    // Parses an OpenSSL config value such as "critical,CA:TRUE". The context supplies the subject
    // and issuer that the hash and keyid values are computed from.
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (!extension)
        return false;
    // Adding copies the extension, so the local one is freed whether or not the add worked; -1
    // appends it after the existing ones.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool addTextExtension(X509 *certificate, const QString &oid, const QString &text)
{
    // With no_name set to 1, only a dotted numeric OID is accepted, not a short name.
    ASN1_OBJECT *object = OBJ_txt2obj(oid.toLatin1().constData(), 1);
    ASN1_UTF8STRING *value = ASN1_UTF8STRING_new();
    const QByteArray utf8 = text.toUtf8();
    ASN1_STRING_set(value, utf8.constData(), utf8.size());
    unsigned char *der = nullptr;
    // The extension value is the DER of a UTF8String. For example, the text "17" becomes the bytes
    // 0C 02 31 37, wrapped in the extension's OCTET STRING.
    const int derSize = i2d_ASN1_UTF8STRING(value, &der);
    ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(octets, der, derSize);
    // Criticality 0 makes these extensions non-critical.
    X509_EXTENSION *extension = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, octets);
    const bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(octets);
    OPENSSL_free(der);
    ASN1_UTF8STRING_free(value);
    ASN1_OBJECT_free(object);
    return added;
}

} // namespace

KeyPtr NewKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

CertPtr Issue(const CertificateRequest &request, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey)
{
    CertPtr certificate(X509_new());
    X509 *x = certificate.get();
    // The version field counts from 0, so 2 marks an X.509 v3 certificate, which the extensions
    // need.
    X509_set_version(x, 2);
    BIGNUM *serial = BN_new();
    // 64 random bits with the top bit forced on give a positive serial that is always 8 bytes
    // long.
    BN_rand(serial, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x));
    BN_free(serial);
    // Days turn into seconds from now. With the default -1, the certificate is valid from a day
    // back. A holder with -400 and -35 gets a certificate that ran out 35 days ago.
    X509_gmtime_adj(X509_getm_notBefore(x), long(request.notBeforeDays * 86400));
    X509_gmtime_adj(X509_getm_notAfter(x), long(request.notAfterDays * 86400));
    X509_set_pubkey(x, key);

    X509_NAME *name = X509_get_subject_name(x);
    for (const auto &field : request.subject) {
        const QByteArray value = field.second.toUtf8();
        // Length -1 means the value is NUL-terminated, and location -1 appends. An unknown field
        // name makes the whole issue fail with null.
        if (X509_NAME_add_entry_by_txt(name, field.first.toLatin1().constData(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(value.constData()), -1, -1,
                                       0) != 1)
            return nullptr;
    }
    // Without an issuer, the certificate names itself as issuer.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX context;
    // For a self-signed certificate, the certificate is its own issuer in the context. The subject
    // key identifier is therefore added before the authority key identifier, which copies it with
    // keyid:always.
    X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
    const bool standard =
        addExtension(x, &context, NID_basic_constraints,
                     request.authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
        addExtension(x, &context, NID_key_usage,
                     request.authority ? "critical,keyCertSign,cRLSign"
                                       : "critical,digitalSignature,nonRepudiation") &&
        (request.authority || addExtension(x, &context, NID_ext_key_usage, "clientAuth,emailProtection")) &&
        addExtension(x, &context, NID_subject_key_identifier, "hash") &&
        addExtension(x, &context, NID_authority_key_identifier, "keyid:always");
    if (!standard)
        return nullptr;
    for (const auto &extension : request.textExtensions) {
        if (!addTextExtension(x, extension.first, extension.second))
            return nullptr;
    }
    // Signs with the issuer's key, or with the certificate's own key when no issuer key is given.
    if (X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

bool WriteCertificate(const QString &file, X509 *certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    return PEM_write_bio_X509(bio.get(), certificate) == 1 && writeFile(file, bioBytes(bio.get()));
}

bool WriteKey(const QString &file, EVP_PKEY *key, const QByteArray &password)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // An empty password writes the key unencrypted. Otherwise it is PKCS#8 encrypted with
    // AES-256-CBC, and the password goes in directly so no prompt is made.
    const EVP_CIPHER *cipher = password.isEmpty() ? nullptr : EVP_aes_256_cbc();
    const bool written = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher,
                                                       password.isEmpty() ? nullptr : password.constData(),
                                                       password.size(), nullptr, nullptr) == 1;
    return written && writePrivateFile(file, bioBytes(bio.get()));
}

CertPtr ReadCertificate(const QString &file)
{
    const QByteArray pem = readFile(file);
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr ReadKey(const QString &file, const QByteArray &password)
{
    const QByteArray pem = readFile(file);
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    // An empty password must not fall back to a prompt on the terminal.
    QByteArray pass = password;
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass.data()));
}

QByteArray SignCms(const QByteArray &data, X509 *certificate, EVP_PKEY *key, const QDateTime &signingTime,
                   bool detached)
{
    // CMS_PARTIAL leaves the structure open so a signer and attributes can be added before
    // CMS_final. CMS_BINARY keeps line endings in data unchanged.
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | (detached ? CMS_DETACHED : 0);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return {};
    CMS_SignerInfo *signer = CMS_add1_signer(cms.get(), certificate, key, EVP_sha256(), flags);
    if (!signer)
        return {};
    // An invalid QDateTime leaves the signing-time attribute out.
    if (signingTime.isValid()) {
        // ASN1_TIME_set picks UTCTime or GeneralizedTime for the year. Its type is passed along so
        // the attribute keeps that encoding.
        ASN1_TIME *time = ASN1_TIME_set(nullptr, time_t(signingTime.toSecsSinceEpoch()));
        const bool added =
            CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time, -1) == 1;
        // Adding the attribute copies the time, so the local one is freed in both cases.
        ASN1_TIME_free(time);
        if (!added)
            return {};
    }
    BioPtr content(BIO_new_mem_buf(data.constData(), data.size()));
    // The digest and signature are computed here over data, so the attribute must be in place
    // beforehand.
    if (CMS_final(cms.get(), content.get(), nullptr, flags) != 1)
        return {};
    BioPtr out(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(out.get(), cms.get()) != 1)
        return {};
    return bioBytes(out.get());
}

QString Hex(const unsigned char *data, int size)
{
    // Upper-case hex with no separators: the bytes 0A FF become "0AFF".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), size).toHex().toUpper());
}

QString SubjectKeyId(const X509 *certificate)
{
    const ASN1_OCTET_STRING *id = X509_get0_subject_key_id(const_cast<X509 *>(certificate));
    // Empty when the certificate has no subject key identifier extension.
    return id ? Hex(ASN1_STRING_get0_data(id), ASN1_STRING_length(id)) : QString();
}

QString PublicKeyHex(const X509 *certificate)
{
    const ASN1_BIT_STRING *bits = X509_get0_pubkey_bitstr(certificate);
    // For a P-256 key, this is the 65-byte uncompressed point, 130 hex characters.
    return bits ? Hex(ASN1_STRING_get0_data(bits), ASN1_STRING_length(bits)) : QString();
}

QString TimeText(const ASN1_TIME *time)
{
    struct tm tm = {};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0, hence the offsets; a tm_mon of 0 becomes
    // month 1.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString ExtensionText(X509_EXTENSION *extension)
{
    const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(extension);
    const unsigned char *p = ASN1_STRING_get0_data(data);
    // Our own fields hold a string; the standard ones print in their usual form.
    if (ASN1_TYPE *value = d2i_ASN1_TYPE(nullptr, &p, ASN1_STRING_length(data))) {
        QString text;
        const int type = ASN1_TYPE_get(value);
        if (type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING || type == V_ASN1_IA5STRING ||
            type == V_ASN1_BMPSTRING) {
            unsigned char *utf8 = nullptr;
            const int n = ASN1_STRING_to_UTF8(&utf8, value->value.asn1_string);
            if (n >= 0)
                text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), n);
            OPENSSL_free(utf8);
            ASN1_TYPE_free(value);
            return text;
        }
        ASN1_TYPE_free(value);
    }
    // Other types, such as the SEQUENCE of basic constraints or the OCTET STRING of a key
    // identifier, are printed by OpenSSL and trimmed of the surrounding whitespace. An empty
    // string means printing failed.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (X509V3_EXT_print(bio.get(), extension, 0, 0) != 1)
        return {};
    return QString::fromUtf8(bioBytes(bio.get())).trimmed();
}

} // namespace standin
