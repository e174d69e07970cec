/*
 * Maps a folder layout of certificate files onto OpenSSL verification and reports faults as trust
 * bits in the numbering ChainStatus uses. Every store folder derives from one root, which a test
 * override can replace. BuildCertificateChain parses the leaf, loads trusted roots into an
 * X509_STORE, puts extra and intermediate certificates into an untrusted pool, optionally adds the
 * revocation lists of the CRL folder, then runs X509_verify_cert with collectStatus as its
 * callback. The callback ORs each reported error into the result through ex_data slot 0 of the
 * context, so verification runs to the end and every fault counts. The revocation-skip flag is
 * only stored and read here.
 */
#include "CertificateStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace platform {

namespace {

// Error bits; only these go into ChainStatus::ErrorStatus.
constexpr quint32 CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr quint32 CERT_TRUST_IS_REVOKED = 0x4;
constexpr quint32 CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr quint32 CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
constexpr quint32 CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr quint32 CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
constexpr quint32 CERT_TRUST_INVALID_EXTENSION = 0x100;
constexpr quint32 CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
constexpr quint32 CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
constexpr quint32 CERT_TRUST_IS_OFFLINE_REVOCATION = 0x1000000;
// An info bit, only ever written to InfoStatus, so sharing its value with
// CERT_TRUST_INVALID_EXTENSION does not mix the two.
constexpr quint32 CERT_TRUST_HAS_PREFERRED_ISSUER = 0x100;

// A function-local static, so it exists before first use; empty selects the default root.
QString &rootOverride()
{
    static QString root;
    return root;
}

// Atomic, so setting and reading it from different threads is no data race.
std::atomic<bool> revocationCheckSkipped{false};

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// DER is tried first, then PEM from a memory BIO; the OpenSSL error queue is cleared after the DER
// failure and at the end, so a failed parse leaves no queued error. Null when neither format
// parses.
X509Ptr parseCertificate(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    X509 *cert = d2i_X509(nullptr, &p, bytes.size());
    if (!cert) {
        ERR_clear_error();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())),
                                                      BIO_free);
        cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    }
    ERR_clear_error();
    return X509Ptr(cert, X509_free);
}

// Two-pass encoding: the first call only measures, the second writes; i2d advances the pointer it
// gets, so a local copy of der.data() is passed. Empty when encoding fails.
QByteArray toDer(X509 *cert)
{
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(cert, &p);
    return der;
}

// Regular files only, sorted by name, as full paths; a missing folder gives an empty list.
QStringList filesOf(const QString &folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

// Groups OpenSSL verify errors into trust bits. An unlisted error counts as a signature fault, so
// no failure ever maps to zero. Example: X509_V_ERR_CERT_HAS_EXPIRED gives 0x1.
quint32 errorBit(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
        return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return CERT_TRUST_INVALID_EXTENSION;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        // No list for the issuer: nothing says the certificate is not revoked.
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    default:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    }
}

// Collects every fault of the chain instead of stopping at the first, as the chain engine does.
int collectStatus(int ok, X509_STORE_CTX *ctx)
{
    if (!ok) {
        const int error = X509_STORE_CTX_get_error(ctx);
        // A self-signed root is trusted as it stands; no issuer could list it as revoked.
        X509 *current = X509_STORE_CTX_get_current_cert(ctx);
        if (error == X509_V_ERR_UNABLE_TO_GET_CRL && current && X509_self_signed(current, 0) == 1)
            return 1;
        // Slot 0 holds &ErrorStatus of the result, set by BuildCertificateChain before verifying;
        // a null slot means nobody collects the bits.
        auto *status = static_cast<quint32 *>(X509_STORE_CTX_get_ex_data(ctx, 0));
        if (status)
            *status |= errorBit(error);
    }
    // Returning 1 for every call, failed or not, tells OpenSSL to go on, so the faults after the
    // first are reported too.
    return 1;
}

} // namespace

QString CertificateStoreRoot()
{
    // An override wins; otherwise the fixed subfolder goes under the user's generic data folder.
    if (!rootOverride().isEmpty())
        return rootOverride();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TimberDesk/certificates");
}

void SetCertificateStoreRoot(const QString &folder)
{
    rootOverride() = folder;
}

bool RevocationCheckSkipped()
{
    return revocationCheckSkipped.load();
}

void SetRevocationCheckSkipped(bool skipped)
{
    revocationCheckSkipped.store(skipped);
}

QString PersonalStoreFolder()
{
    return CertificateStoreRoot() + QStringLiteral("/personal");
}

QString TrustedStoreFolder()
{
    return CertificateStoreRoot() + QStringLiteral("/trusted");
}

QString IntermediateStoreFolder()
{
    return CertificateStoreRoot() + QStringLiteral("/intermediate");
}

QString CrlStoreFolder()
{
    return CertificateStoreRoot() + QStringLiteral("/crl");
}

QList<QByteArray> CertificatesInFolder(const QString &folder)
{
    QList<QByteArray> out;
    // Files that cannot be opened or hold no certificate are skipped. Each result is re-encoded,
    // so PEM files also come back as DER.
    for (const QString &file : filesOf(folder)) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        if (X509Ptr cert = parseCertificate(f.readAll()))
            out << toDer(cert.get());
    }
    return out;
}

ChainStatus BuildCertificateChain(const QByteArray &certificate, const QList<QByteArray> &extraCertificates,
                                  ChainEngine engine, const QDateTime &time, bool checkStoreRevocation)
{
    ChainStatus result;
    X509Ptr leaf = parseCertificate(certificate);
    // An unparsable leaf counts as a signature fault, and no chain is built.
    if (!leaf) {
        result.ErrorStatus = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        return result;
    }
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    // Both engines load the system's default trust paths; only CurrentUser adds the user's trusted
    // folder.
    X509_STORE_set_default_paths(store.get());
    if (engine == ChainEngine::CurrentUser) {
        for (const QByteArray &der : CertificatesInFolder(TrustedStoreFolder())) {
            if (X509Ptr c = parseCertificate(der))
                X509_STORE_add_cert(store.get(), c.get());
        }
    }
    // Drops whatever the loading steps queued, so it does not mix with the errors of verification.
    ERR_clear_error();

    // The stack owns the pool: release() hands each certificate over, and the deleter frees them
    // all.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
    // The caller's certificates come first, then the intermediate folder's; all are candidates for
    // building, never trusted themselves.
    QList<QByteArray> pool = extraCertificates;
    pool << CertificatesInFolder(IntermediateStoreFolder());
    for (const QByteArray &der : qAsConst(pool)) {
        if (X509Ptr c = parseCertificate(der))
            sk_X509_push(untrusted.get(), c.release());
    }

    unsigned long flags = 0;
    if (checkStoreRevocation) {
        const QDir dir(CrlStoreFolder());
        // Only *.crl files are read, DER first and then PEM. X509_STORE_add_crl takes its own
        // reference, so the local one is freed right away.
        for (const QString &name : dir.entryList({QStringLiteral("*.crl")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
            X509_CRL *crl = d2i_X509_CRL(nullptr, &p, bytes.size());
            if (!crl) {
                std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                    BIO_new_mem_buf(bytes.constData(), int(bytes.size())), BIO_free);
                crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr);
            }
            if (crl) {
                X509_STORE_add_crl(store.get(), crl);
                X509_CRL_free(crl);
            }
        }
        // CRL_CHECK_ALL checks every certificate of the chain, not only the leaf. An issuer
        // without a list then raises UNABLE_TO_GET_CRL, which maps to unknown and offline
        // revocation. The flags are set even when the folder gave no list.
        flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
        ERR_clear_error();
    }

    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    // A context that cannot be created or initialised is reported as a partial chain.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        result.ErrorStatus = CERT_TRUST_IS_PARTIAL_CHAIN;
        return result;
    }
    // result is declared before ctx and so outlives it; the pointer stays valid for the whole
    // verification.
    X509_STORE_CTX_set_ex_data(ctx.get(), 0, &result.ErrorStatus);
    X509_STORE_CTX_set_verify_cb(ctx.get(), collectStatus);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_flags(param, flags);
    // An invalid time leaves OpenSSL's default, the current time.
    if (time.isValid())
        X509_VERIFY_PARAM_set_time(param, time_t(time.toSecsSinceEpoch()));
    // A failure for which no bit was collected still gives a nonzero status.
    if (X509_verify_cert(ctx.get()) != 1 && result.ErrorStatus == 0)
        result.ErrorStatus = CERT_TRUST_IS_PARTIAL_CHAIN;
    ERR_clear_error();
    // InfoStatus is set only when the chain has no fault at all.
    if (result.ErrorStatus == 0)
        result.InfoStatus = CERT_TRUST_HAS_PREFERRED_ISSUER;
    return result;
}

} // namespace platform
