/*
 * Sets up a SoftHSM2 token in a temporary folder for tests, and the test certificates that go with
 * it. create writes a configuration whose token folder lies inside the temporary folder, points
 * SOFTHSM2_CONF at it and initialises a token with softhsm2-util. It stores the label, which
 * importKey (through softhsm2-util and a short-lived PEM file) and storeCertificate (through
 * libp11) use to find that token, so create must run first. addTokenWithoutUserPin initialises
 * another token through libp11 and never sets a user PIN for it. remove wipes the token folder.
 * Each method returns an empty string on success, else an error text. The testpki functions make
 * RSA keys, authority and holder certificates, DER revocation lists and files.
 */
#include "SoftHsmToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <libp11.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

QString SoftHsmToken::create(const QString &label)
{
    // The temporary folder could not be made, so nothing can be stored.
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    // Stops early, naming the setup script, when the module file is absent.
    if (!QFile::exists(QLatin1String(Module)))
        return QStringLiteral("SoftHSM2 is not installed (scripts/setup-deps.sh)");
    m_label = label;
    QDir(m_dir.path()).mkpath(QStringLiteral("tokens"));
    const QString conf = m_dir.filePath(QStringLiteral("softhsm2.conf"));
    // Keeps token files inside the temporary folder, which remove() later empties.
    const QByteArray text = "directories.tokendir = " + m_dir.filePath(QStringLiteral("tokens")).toUtf8() +
                            "\nobjectstore.backend = file\nlog.level = ERROR\n";
    if (!testpki::WriteFile(conf, text))
        return QStringLiteral("cannot write %1").arg(conf);
    // Set before softhsm2-util runs and before libp11 loads the module, since both read the
    // configuration it names.
    qputenv("SOFTHSM2_CONF", conf.toLocal8Bit());
    QProcess util;
    util.start(QStringLiteral("softhsm2-util"),
               {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
                QStringLiteral("--pin"), QLatin1String(Pin), QStringLiteral("--so-pin"),
                QStringLiteral("0000")});
    // waitForFinished also fails when the tool cannot start; then, or on a nonzero exit, its error
    // output is returned.
    if (!util.waitForFinished(30000) || util.exitCode() != 0)
        return QStringLiteral("softhsm2-util --init-token: ") +
               QString::fromLocal8Bit(util.readAllStandardError());
    return {};
}

QString SoftHsmToken::importKey(EVP_PKEY *key, const QString &label, const QByteArray &id)
{
    // The name comes from the id: an id of bytes 0x01 0x02 gives key-0102.pem.
    const QString file = m_dir.filePath(QStringLiteral("key-%1.pem").arg(QString::fromLatin1(id.toHex())));
    {
        standin::BioPtr bio(BIO_new(BIO_s_mem()));
        // Written with no cipher, so softhsm2-util reads it without a passphrase.
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        // The data points into the BIO's memory, so it is copied before the BIO is freed at the
        // end of this scope.
        const long size = BIO_get_mem_data(bio.get(), &data);
        if (!testpki::WriteFile(file, QByteArray(data, int(size))))
            return QStringLiteral("cannot write the key");
    }
    QProcess util;
    util.start(QStringLiteral("softhsm2-util"),
               {QStringLiteral("--import"), file, QStringLiteral("--token"), m_label,
                QStringLiteral("--label"), label, QStringLiteral("--id"), QString::fromLatin1(id.toHex()),
                QStringLiteral("--pin"), QLatin1String(Pin)});
    const bool finished = util.waitForFinished(30000);
    // The key file is removed whatever the outcome.
    QFile::remove(file);
    if (!finished || util.exitCode() != 0)
        return QStringLiteral("softhsm2-util --import: ") +
               QString::fromLocal8Bit(util.readAllStandardOutput() + util.readAllStandardError());
    return {};
}

QString SoftHsmToken::storeCertificate(X509 *certificate, const QString &label, const QByteArray &id)
{
    PKCS11_CTX *ctx = PKCS11_CTX_new();
    // On a failed load only the context is freed; nothing was loaded to unload.
    if (PKCS11_CTX_load(ctx, Module) != 0) {
        PKCS11_CTX_free(ctx);
        return QStringLiteral("cannot load SoftHSM2");
    }
    PKCS11_SLOT *slotList = nullptr;
    unsigned int count = 0;
    QString error = QStringLiteral("token not found");
    if (PKCS11_enumerate_slots(ctx, &slotList, &count) == 0) {
        for (unsigned int i = 0; i < count; ++i) {
            PKCS11_TOKEN *token = slotList[i].token;
            // Labels are trimmed before comparing, since token labels can carry padding.
            if (!token || QString::fromUtf8(token->label).trimmed() != m_label)
                continue;
            // Copies, because PKCS11_store_certificate takes non-const pointers.
            QByteArray labelBytes = label.toUtf8();
            QByteArray idBytes = id;
            // Opens a read-write session, then logs in as user with Pin.
            if (PKCS11_open_session(&slotList[i], 1) != 0 || PKCS11_login(&slotList[i], 0, Pin) != 0)
                error = QStringLiteral("login failed");
            else if (PKCS11_store_certificate(token, certificate, labelBytes.data(),
                                              reinterpret_cast<unsigned char *>(idBytes.data()),
                                              size_t(id.size()), nullptr) != 0)
                error = QStringLiteral("storing the certificate failed");
            else
                error.clear();
            // Only the first token with the label is tried, whatever its outcome.
            break;
        }
        // Slots are released before the module is unloaded.
        PKCS11_release_all_slots(ctx, slotList, count);
    }
    PKCS11_CTX_unload(ctx);
    PKCS11_CTX_free(ctx);
    return error;
}

QString SoftHsmToken::addTokenWithoutUserPin(const QString &label, X509 *certificate, const QByteArray &id)
{
    PKCS11_CTX *ctx = PKCS11_CTX_new();
    if (PKCS11_CTX_load(ctx, Module) != 0) {
        PKCS11_CTX_free(ctx);
        return QStringLiteral("cannot load SoftHSM2");
    }
    const QByteArray labelBytes = label.toUtf8();
    PKCS11_SLOT *slotList = nullptr;
    unsigned int count = 0;
    QString error = QStringLiteral("no free slot");
    if (PKCS11_enumerate_slots(ctx, &slotList, &count) == 0) {
        PKCS11_SLOT *free = nullptr;
        // Takes the first slot holding a token not yet initialised.
        for (unsigned int i = 0; i < count && !free; ++i) {
            if (slotList[i].token && !slotList[i].token->initialized)
                free = &slotList[i];
        }
        // Only the security-officer PIN and the label are set; no user PIN is initialised.
        if (free && PKCS11_init_token(free->token, "0000", labelBytes.constData()) == 0)
            error.clear();
        PKCS11_release_all_slots(ctx, slotList, count);
    }
    // The new token sits in a slot of its own: read the slots again to reach it.
    if (error.isEmpty() && PKCS11_enumerate_slots(ctx, &slotList, &count) == 0) {
        error = QStringLiteral("the new token is not there");
        for (unsigned int i = 0; i < count; ++i) {
            PKCS11_TOKEN *token = slotList[i].token;
            if (!token || !token->initialized || QString::fromUtf8(token->label).trimmed() != label)
                continue;
            QByteArray certificateLabel = labelBytes;
            QByteArray idBytes = id;
            // Stored without a login, the token having no user PIN.
            if (PKCS11_open_session(&slotList[i], 1) != 0 ||
                PKCS11_store_certificate(token, certificate, certificateLabel.data(),
                                         reinterpret_cast<unsigned char *>(idBytes.data()), size_t(id.size()),
                                         nullptr) != 0)
                error = QStringLiteral("storing the certificate failed");
            else
                error.clear();
            break;
        }
        PKCS11_release_all_slots(ctx, slotList, count);
    }
    PKCS11_CTX_unload(ctx);
    PKCS11_CTX_free(ctx);
    return error;
}

void SoftHsmToken::remove()
{
    // The empty folder is made again so the configured token folder still exists for later use.
    QDir(m_dir.filePath(QStringLiteral("tokens"))).removeRecursively();
    QDir(m_dir.path()).mkpath(QStringLiteral("tokens"));
}

namespace testpki {

standin::KeyPtr RsaKey()
{
    return standin::KeyPtr(EVP_RSA_gen(2048));
}

standin::CertPtr Authority(EVP_PKEY *key, const QString &name)
{
    standin::CertificateRequest request;
    request.subject = {{QStringLiteral("CN"), name}, {QStringLiteral("C"), QStringLiteral("BY")}};
    request.authority = true;
    // Valid from 30 days ago to 3650 days ahead; Issue gets no issuing certificate and the same
    // key as both subject and signing key.
    request.notBeforeDays = -30;
    request.notAfterDays = 3650;
    return standin::Issue(request, key, nullptr, key);
}

standin::CertPtr Holder(const standin::NameFields &subject, EVP_PKEY *key, X509 *ca, EVP_PKEY *caKey,
                        qint64 notBeforeDays, qint64 notAfterDays)
{
    standin::CertificateRequest request;
    request.subject = subject;
    request.notBeforeDays = notBeforeDays;
    request.notAfterDays = notAfterDays;
    // Signed with caKey under ca, valid for the given days relative to now.
    return standin::Issue(request, key, ca, caKey);
}

QByteArray RevocationList(X509 *ca, EVP_PKEY *caKey, const QList<X509 *> &revoked, int reason,
                          qint64 nextUpdateDays)
{
    X509_CRL *crl = X509_CRL_new();
    // Value 1 means a v2 list, which the reason extensions added below require.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
    // lastUpdate is two days back; with nextUpdateDays 7, nextUpdate is 604800 seconds ahead.
    ASN1_TIME *last = X509_gmtime_adj(nullptr, -2 * 86400);
    ASN1_TIME *next = X509_gmtime_adj(nullptr, long(nextUpdateDays * 86400));
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (X509 *cert : revoked) {
        X509_REVOKED *entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert));
        // Each listed certificate counts as revoked one day ago.
        ASN1_TIME *when = X509_gmtime_adj(nullptr, -86400);
        X509_REVOKED_set_revocationDate(entry, when);
        ASN1_TIME_free(when);
        ASN1_ENUMERATED *code = ASN1_ENUMERATED_new();
        ASN1_ENUMERATED_set(code, reason);
        // add1 keeps its own copy, so the code is freed right after.
        X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, code, 0, 0);
        ASN1_ENUMERATED_free(code);
        // add0 takes ownership of the entry, so it is not freed here.
        X509_CRL_add0_revoked(crl, entry);
    }
    // Entries are sorted before signing, since the signature covers their order.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, caKey, EVP_sha256());
    unsigned char *der = nullptr;
    // i2d allocates the buffer, which is copied out and then freed with OPENSSL_free.
    const int size = i2d_X509_CRL(crl, &der);
    const QByteArray out(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return out;
}

QByteArray Der(X509 *certificate)
{
    unsigned char *der = nullptr;
    const int size = i2d_X509(certificate, &der);
    const QByteArray out(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return out;
}

bool WriteFile(const QString &file, const QByteArray &bytes)
{
    // The parent folder is made first; true only when the file opened and every byte was written.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace testpki
