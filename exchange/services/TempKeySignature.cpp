/*
 * Checks the signed temporary key that a client sends for signature login and, on success, returns
 * the details of the signer's certificate. verifyTempKeySignature parses the provider number and
 * the Base64 CMS data, then loads trusted certificates from a PEM file. It verifies the signature
 * over the key, checks the signer's chain through chainError, and reads names, serial number and
 * dates from the certificate. A refusal is a SignatureCheck with only its error text set.
 */
#include "TempKeySignature.h"

#include "OpenSslPtr.h"

#include <QFile>
#include <QTextCodec>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

using openssl::BioPtr;
using openssl::CmsPtr;
using openssl::StorePtr;

SignatureCheck refused(const QString &text)
{
    SignatureCheck c;
    c.error = text;
    return c;
}

// Lists a name's entries in certificate order as (short name, UTF-8 value) pairs. An attribute
// OpenSSL does not know is named UNDEF, and an entry whose value cannot be converted is left out.
// Each converted buffer is freed after copying.
QList<QPair<QString, QString>> nameEntries(const X509_NAME *name)
{
    QList<QPair<QString, QString>> out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        unsigned char *utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        if (n < 0)
            continue;
        out.append({QString::fromLatin1(nid == NID_undef ? "UNDEF" : OBJ_nid2sn(nid)),
                    QString::fromUtf8(reinterpret_cast<const char *>(utf8), n)});
        OPENSSL_free(utf8);
    }
    return out;
}

QDateTime asnTime(const ASN1_TIME *t)
{
    struct tm tm = {};
    // An unparsable time gives an invalid QDateTime. struct tm counts years from 1900 and months
    // from 0, hence the offsets, and the result is in UTC.
    if (ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

// Why the signer's certificate is not accepted now, empty when it is.
QString chainError(X509_STORE *store, X509 *certificate, STACK_OF(X509) * untrusted)
{
    // Its own dates first: an expired certificate is told as such whoever issued it.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) {
        // chainError owns the untrusted stack and frees it on every return, including these early
        // ones, so the caller must not free it.
        sk_X509_pop_free(untrusted, X509_free);
        return QStringLiteral("Срок действия сертификата подписанта истёк");
    }
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0) {
        sk_X509_pop_free(untrusted, X509_free);
        return QStringLiteral("Срок действия сертификата подписанта ещё не начался");
    }
    using CtxPtr = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;
    CtxPtr ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // The error stays unspecified if the context cannot be created or initialised, and that case
    // falls to the last branch of the switch.
    int error = X509_V_ERR_UNSPECIFIED;
    if (ctx && X509_STORE_CTX_init(ctx.get(), store, certificate, untrusted) == 1) {
        error = X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
    }
    sk_X509_pop_free(untrusted, X509_free);
    // Verification failures leave entries in OpenSSL's thread error queue, and clearing them keeps
    // them out of later, unrelated OpenSSL calls.
    ERR_clear_error();
    switch (error) {
    case X509_V_OK:
        return {};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("Срок действия сертификата подписанта истёк");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("Срок действия сертификата подписанта ещё не начался");
    case X509_V_ERR_CERT_REVOKED:
        return QStringLiteral("Сертификат подписанта отозван");
    // Any other result, such as an unknown issuer or a broken chain, is reported as an untrusted
    // issuer.
    default:
        return QStringLiteral(
            "Сертификат подписанта выдан удостоверяющим центром, которому биржа не доверяет");
    }
}

} // namespace

SignatureCheck verifyTempKeySignature(const QString &tempKey, const QString &signedText,
                                      const QString &trustedFile)
{
    const QString format = QStringLiteral("Подпись временного ключа имеет неверный формат");
    // The signed text is <provider>!!!<Base64>, so for example 12!!!<Base64> gives provider 12. A
    // missing separator or one at the very start, a non-numeric provider, bad Base64 and empty
    // data all get the same format fault.
    const int sep = signedText.indexOf(QLatin1String("!!!"));
    if (sep <= 0)
        return refused(format);
    bool numeric = false;
    const int provider = signedText.left(sep).toInt(&numeric);
    if (!numeric)
        return refused(format);
    const auto decoded = QByteArray::fromBase64Encoding(signedText.mid(sep + 3).trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return refused(format);

    QByteArray der = decoded.decoded;
    // The crypto service's signature is already Base64 text, which the client encodes once more.
    if (provider == CryptoServiceProvider) {
        const auto inner =
            QByteArray::fromBase64Encoding(der.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (!inner || inner.decoded.isEmpty())
            return refused(format);
        der = inner.decoded;
    }
    // The decoded bytes must be a DER CMS structure, and anything else is refused as unrecognised.
    BioPtr derBio(BIO_new_mem_buf(der.constData(), int(der.size())));
    CmsPtr cms(d2i_CMS_bio(derBio.get(), nullptr));
    if (!cms)
        return refused(QStringLiteral("Подпись временного ключа не распознана"));

    // The trust store is rebuilt from the PEM file on every call, and a certificate is counted
    // only when the store accepts it. An unset or unreadable file, or one without certificates,
    // refuses signature login altogether.
    StorePtr store(X509_STORE_new());
    int trusted = 0;
    if (!trustedFile.isEmpty()) {
        QFile f(trustedFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray pem = f.readAll();
            BioPtr pemBio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
            while (X509 *cert = PEM_read_bio_X509(pemBio.get(), nullptr, nullptr, nullptr)) {
                trusted += X509_STORE_add_cert(store.get(), cert) == 1;
                X509_free(cert);
            }
            // Reading stops at the first failure, which at the end of the file leaves an error
            // queued, so it is cleared here.
            ERR_clear_error();
        }
    }
    if (trusted == 0)
        return refused(QStringLiteral("Вход по электронной подписи недоступен: на сервере нет "
                                      "доверенных сертификатов для проверки подписи"));

    // The client signs the key's bytes in its ANSI code page.
    QTextCodec *cp1251 = QTextCodec::codecForName("windows-1251");
    const QByteArray content = cp1251 ? cp1251->fromUnicode(tempKey) : tempKey.toLatin1();
    // The key is passed as detached content, so the CMS data need not embed it. CMS_BINARY keeps
    // its bytes from being translated as text, and CMS_NO_SIGNER_CERT_VERIFY limits this step to
    // the signature, leaving the chain to chainError.
    BioPtr contentBio(BIO_new_mem_buf(content.constData(), int(content.size())));
    // The signature first, then the signer's certificate, so that each fault gets its own text.
    if (CMS_verify(cms.get(), nullptr, store.get(), contentBio.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return refused(QStringLiteral("Подпись временного ключа не прошла проверку"));
    }
    // The stack from CMS_get0_signers does not own its certificates, so only the stack itself is
    // freed, and cert stays valid while cms lives.
    STACK_OF(X509) *signerCerts = CMS_get0_signers(cms.get());
    if (!signerCerts || sk_X509_num(signerCerts) != 1) {
        sk_X509_free(signerCerts);
        return refused(QStringLiteral("Подпись временного ключа должна иметь одного подписанта"));
    }
    X509 *cert = sk_X509_value(signerCerts, 0);
    // CMS_get1_certs passes the certificates embedded in the signature as untrusted intermediates,
    // and chainError takes over that stack.
    const QString chainFault = chainError(store.get(), cert, CMS_get1_certs(cms.get()));
    if (!chainFault.isEmpty()) {
        sk_X509_free(signerCerts);
        return refused(chainFault);
    }
    SignatureCheck c;
    c.valid = true;
    c.providerType = provider;
    c.subject = nameEntries(X509_get_subject_name(cert));
    c.issuer = nameEntries(X509_get_issuer_name(cert));
    // If the subject has several CN entries, the last one becomes the common name.
    for (const auto &e : c.subject) {
        if (e.first == QLatin1String("CN"))
            c.commonName = e.second;
    }
    // The serial number is written as upper-case hex by BN_bn2hex, and it stays empty if the
    // conversion fails.
    if (BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
        char *hex = BN_bn2hex(bn);
        c.serialNumber = QString::fromLatin1(hex);
        OPENSSL_free(hex);
        BN_free(bn);
    }
    c.validFrom = asnTime(X509_get0_notBefore(cert));
    c.validTo = asnTime(X509_get0_notAfter(cert));
    sk_X509_free(signerCerts);
    return c;
}
