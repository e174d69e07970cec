#include "Pkcs11Tokens.h"

#include "IniFile.h"

#include <QMutex>
#include <QMutexLocker>
#include <libp11.h>
#include <memory>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace platform {

namespace {

constexpr quint32 NTE_BAD_KEYSET = 0x80090016;
constexpr quint32 NTE_BAD_PROV_TYPE = 0x80090014;
constexpr quint32 NTE_PROV_DLL_NOT_FOUND = 0x8009001E;
constexpr quint32 NTE_FAIL = 0x80090020;
constexpr quint32 NTE_BAD_SIGNATURE = 0x80090006;
constexpr quint32 CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr quint32 SCARD_W_REMOVED_CARD = 0x80100069;
constexpr quint32 SCARD_W_WRONG_CHV = 0x8010006B;
constexpr quint32 SCARD_W_CHV_BLOCKED = 0x8010006C;
constexpr quint32 SCARD_W_CANCELLED_BY_USER = 0x8010006E;

constexpr unsigned long CKR_DEVICE_REMOVED = 0x32;
constexpr unsigned long CKR_PIN_INCORRECT = 0xA0;
constexpr unsigned long CKR_PIN_LEN_RANGE = 0xA2;
constexpr unsigned long CKR_PIN_LOCKED = 0xA4;
constexpr unsigned long CKR_TOKEN_NOT_PRESENT = 0xE0;

// Modules are initialised and finalised per call; two calls on one module at a time would
// finalise it under each other.
QMutex &moduleLock()
{
    static QMutex lock;
    return lock;
}

QList<CryptoProviderDesc> &installed()
{
    static QList<CryptoProviderDesc> providers;
    return providers;
}

TokenPinPrompt &pinPrompt()
{
    static TokenPinPrompt prompt;
    return prompt;
}

// The PKCS#11 code of the last libp11 failure, 0 when there is none.
unsigned long lastCkr()
{
    unsigned long found = 0;
    while (const unsigned long e = ERR_get_error()) {
        if (ERR_GET_LIB(e) == ERR_get_CKR_code())
            found = ERR_GET_REASON(e);
    }
    return found;
}

quint32 codeForCkr(unsigned long ckr, quint32 otherwise)
{
    switch (ckr) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_LEN_RANGE:
        return SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
        return SCARD_W_CHV_BLOCKED;
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
        return SCARD_W_REMOVED_CARD;
    default:
        return otherwise;
    }
}

struct Fqcn
{
    QString module;
    QString token;
    QByteArray id;
};

QString makeFqcn(const QString &module, const QString &token, const unsigned char *id, size_t idLen)
{
    return QStringLiteral("module=%1;token=%2;id=%3")
        .arg(module, token,
             QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(id), int(idLen)).toHex()));
}

bool parseFqcn(const QString &text, Fqcn &out)
{
    // The module path may hold any character but ';' before the token part.
    const int tokenAt = text.lastIndexOf(QLatin1String(";token="));
    const int idAt = text.lastIndexOf(QLatin1String(";id="));
    if (!text.startsWith(QLatin1String("module=")) || tokenAt < 0 || idAt < tokenAt)
        return false;
    out.module = text.mid(7, tokenAt - 7);
    out.token = text.mid(tokenAt + 7, idAt - tokenAt - 7);
    out.id = QByteArray::fromHex(text.mid(idAt + 4).toLatin1());
    return !out.module.isEmpty() && !out.id.isEmpty();
}

QString tokenSerial(const PKCS11_TOKEN *token)
{
    return QString::fromUtf8(token->serialnr).trimmed();
}

QByteArray certificateDer(X509 *x509)
{
    const int size = i2d_X509(x509, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(x509, &p);
    return der;
}

// One loaded module with its slots, released in reverse order.
class Module
{
public:
    explicit Module(const QString &path) : m_ctx(PKCS11_CTX_new())
    {
        if (!m_ctx || PKCS11_CTX_load(m_ctx, path.toLocal8Bit().constData()) != 0) {
            ERR_clear_error();
            if (m_ctx)
                PKCS11_CTX_free(m_ctx);
            m_ctx = nullptr;
            throw CryptoProviderFailure(NTE_PROV_DLL_NOT_FOUND);
        }
        if (PKCS11_enumerate_slots(m_ctx, &m_slots, &m_count) != 0) {
            ERR_clear_error();
            m_slots = nullptr;
            m_count = 0;
            release();
            throw CryptoProviderFailure(NTE_FAIL);
        }
    }
    ~Module() { release(); }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    PKCS11_SLOT *slots() const { return m_slots; }
    unsigned int count() const { return m_count; }

    PKCS11_SLOT *slotOfToken(const QString &serial) const
    {
        for (unsigned int i = 0; i < m_count; ++i) {
            PKCS11_TOKEN *token = m_slots[i].token;
            if (token && token->initialized && tokenSerial(token) == serial)
                return &m_slots[i];
        }
        return nullptr;
    }

private:
    void release()
    {
        if (!m_ctx)
            return;
        if (m_slots)
            PKCS11_release_all_slots(m_ctx, m_slots, m_count);
        PKCS11_CTX_unload(m_ctx);
        PKCS11_CTX_free(m_ctx);
        m_ctx = nullptr;
    }

    PKCS11_CTX *m_ctx = nullptr;
    PKCS11_SLOT *m_slots = nullptr;
    unsigned int m_count = 0;
};

const CryptoProviderDesc *providerOfType(int type, const QString &module)
{
    for (const CryptoProviderDesc &p : installed()) {
        if (p.Type == type && (module.isEmpty() || p.Module == module))
            return &p;
    }
    return nullptr;
}

// The containers a token shows without logging in: its certificates and public keys by id.
void collectContainers(PKCS11_SLOT *slot, const CryptoProviderDesc &provider, QList<TokenContainer> &out)
{
    PKCS11_TOKEN *token = slot->token;
    const QString serial = tokenSerial(token);
    auto addOrFind = [&](const unsigned char *id, size_t idLen, const char *label) -> TokenContainer & {
        const QString fqcn = makeFqcn(provider.Module, serial, id, idLen);
        for (TokenContainer &c : out) {
            if (c.Fqcn == fqcn)
                return c;
        }
        TokenContainer c;
        c.Fqcn = fqcn;
        c.ContainerName =
            label && *label
                ? QString::fromUtf8(label)
                : QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(id), int(idLen)).toHex());
        c.ProviderName = provider.Name;
        c.ProviderType = provider.Type;
        out.append(c);
        return out.last();
    };

    PKCS11_KEY *keys = nullptr;
    unsigned int keyCount = 0;
    if (PKCS11_enumerate_public_keys(token, &keys, &keyCount) == 0) {
        for (unsigned int i = 0; i < keyCount; ++i) {
            if (keys[i].id_len == 0)
                continue;
            TokenContainer &c = addOrFind(keys[i].id, keys[i].id_len, keys[i].label);
            if (EVP_PKEY *pub = PKCS11_get_public_key(&keys[i])) {
                unsigned char *der = nullptr;
                const int size = i2d_PUBKEY(pub, &der);
                if (size > 0)
                    c.PublicKey = QByteArray(reinterpret_cast<const char *>(der), size);
                OPENSSL_free(der);
                EVP_PKEY_free(pub);
            }
        }
    }
    PKCS11_CERT *certs = nullptr;
    unsigned int certCount = 0;
    if (PKCS11_enumerate_certs(token, &certs, &certCount) == 0) {
        for (unsigned int i = 0; i < certCount; ++i) {
            if (certs[i].id_len == 0 || !certs[i].x509)
                continue;
            TokenContainer &c = addOrFind(certs[i].id, certs[i].id_len, certs[i].label);
            c.Certificate = certificateDer(certs[i].x509);
            if (c.PublicKey.isEmpty()) {
                unsigned char *der = nullptr;
                const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certs[i].x509), &der);
                if (size > 0)
                    c.PublicKey = QByteArray(reinterpret_cast<const char *>(der), size);
                OPENSSL_free(der);
            }
        }
    }
    ERR_clear_error();
}

// The container an FQCN names on its token, or an empty one when the token holds no such key; the
// caller holds the module lock.
TokenContainer containerOnToken(const Fqcn &name, const QString &fqcn, int providerType)
{
    const CryptoProviderDesc *provider = providerOfType(providerType, name.module);
    if (!provider)
        throw CryptoProviderFailure(NTE_BAD_PROV_TYPE);
    Module module(provider->Module);
    PKCS11_SLOT *slot = module.slotOfToken(name.token);
    if (!slot)
        throw CryptoProviderFailure(SCARD_W_REMOVED_CARD);
    QList<TokenContainer> all;
    collectContainers(slot, *provider, all);
    for (const TokenContainer &c : qAsConst(all)) {
        if (c.Fqcn == fqcn)
            return c;
    }
    return {};
}

} // namespace

QList<CryptoProviderDesc> InstalledCryptoProviders()
{
    QMutexLocker lock(&moduleLock());
    return installed();
}

void SetInstalledCryptoProviders(const QList<CryptoProviderDesc> &providers)
{
    QMutexLocker lock(&moduleLock());
    installed() = providers;
}

QString &avestName()
{
    static QString name = QStringLiteral("AvCryptMail.dll");
    return name;
}

QString AvestLibraryName()
{
    QMutexLocker lock(&moduleLock());
    return avestName();
}

void SetAvestLibraryName(const QString &name)
{
    QMutexLocker lock(&moduleLock());
    avestName() = name.isEmpty() ? QStringLiteral("AvCryptMail.dll") : name;
}

QList<CryptoProviderDesc> ReadCryptoProviders(const QString &iniFile, QString *avestLibrary)
{
    return ReadCryptoProviders(IniFile(iniFile), avestLibrary);
}

QList<CryptoProviderDesc> ReadCryptoProviders(const IniFile &ini, QString *avestLibrary)
{
    QList<CryptoProviderDesc> out;
    if (avestLibrary)
        *avestLibrary = ini.readString(QStringLiteral("CryptoProviders"), QStringLiteral("AvestLibrary"));
    for (int i = 1;; ++i) {
        const QString line =
            ini.readString(QStringLiteral("CryptoProviders"), QStringLiteral("Provider%1").arg(i), QString());
        if (line.isEmpty())
            break;
        const QStringList parts = line.split(QLatin1Char(';'));
        bool numeric = false;
        CryptoProviderDesc d;
        d.Type = parts.value(0).trimmed().toInt(&numeric);
        d.Name = parts.value(1).trimmed();
        d.Module = parts.mid(2).join(QLatin1Char(';')).trimmed();
        if (numeric && !d.Name.isEmpty() && !d.Module.isEmpty())
            out.append(d);
    }
    return out;
}

void SetTokenPinPrompt(TokenPinPrompt prompt)
{
    QMutexLocker lock(&moduleLock());
    pinPrompt() = std::move(prompt);
}

QList<TokenContainer> EnumerateTokenContainers(const CryptoProviderDesc &provider)
{
    QMutexLocker lock(&moduleLock());
    Module module(provider.Module);
    QList<TokenContainer> out;
    for (unsigned int i = 0; i < module.count(); ++i) {
        PKCS11_SLOT *slot = &module.slots()[i];
        if (slot->token && slot->token->initialized)
            collectContainers(slot, provider, out);
    }
    return out;
}

TokenContainer OpenTokenContainer(const QString &fqcn, int providerType)
{
    Fqcn name;
    if (!parseFqcn(fqcn, name))
        throw CryptoProviderFailure(NTE_BAD_KEYSET);
    QMutexLocker lock(&moduleLock());
    TokenContainer container = containerOnToken(name, fqcn, providerType);
    if (container.Fqcn.isEmpty())
        throw CryptoProviderFailure(NTE_BAD_KEYSET);
    return container;
}

QByteArray SignWithTokenContainer(const QString &fqcn, int providerType, const QString &pin,
                                  const QByteArray &certificate, const QByteArray &content,
                                  const QDateTime &signingTime)
{
    Fqcn name;
    if (!parseFqcn(fqcn, name))
        throw CryptoProviderFailure(NTE_BAD_KEYSET);
    QString usedPin = pin;
    if (usedPin.isEmpty()) {
        TokenPinPrompt prompt;
        QString shownName = QString::fromLatin1(name.id.toHex());
        {
            QMutexLocker lock(&moduleLock());
            prompt = pinPrompt();
            const TokenContainer container = containerOnToken(name, fqcn, providerType);
            if (!container.Fqcn.isEmpty())
                shownName = container.ContainerName;
        }
        // Asked with the modules unlocked: the prompt may wait on the user-interface thread.
        if (!prompt || !prompt(shownName, usedPin))
            throw CryptoProviderFailure(SCARD_W_CANCELLED_BY_USER);
    }

    const unsigned char *certBytes = reinterpret_cast<const unsigned char *>(certificate.constData());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &certBytes, certificate.size()),
                                                     X509_free);
    if (!cert)
        throw CryptoProviderFailure(CRYPT_E_BAD_ENCODE);

    QMutexLocker lock(&moduleLock());
    const CryptoProviderDesc *provider = providerOfType(providerType, name.module);
    if (!provider)
        throw CryptoProviderFailure(NTE_BAD_PROV_TYPE);
    Module module(provider->Module);
    PKCS11_SLOT *slot = module.slotOfToken(name.token);
    if (!slot)
        throw CryptoProviderFailure(SCARD_W_REMOVED_CARD);
    ERR_clear_error();
    if (PKCS11_login(slot, 0, usedPin.toUtf8().constData()) != 0)
        throw CryptoProviderFailure(codeForCkr(lastCkr(), SCARD_W_WRONG_CHV));

    PKCS11_KEY *keys = nullptr;
    unsigned int keyCount = 0;
    PKCS11_KEY *key = nullptr;
    if (PKCS11_enumerate_keys(slot->token, &keys, &keyCount) == 0) {
        for (unsigned int i = 0; i < keyCount && !key; ++i) {
            if (QByteArray(reinterpret_cast<const char *>(keys[i].id), int(keys[i].id_len)) == name.id)
                key = &keys[i];
        }
    }
    if (!key)
        throw CryptoProviderFailure(codeForCkr(lastCkr(), NTE_BAD_KEYSET));
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    if (!pkey)
        throw CryptoProviderFailure(codeForCkr(lastCkr(), NTE_BAD_KEYSET));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(pkey, EVP_PKEY_free);

    int digestNid = NID_undef;
    int keyNid = NID_undef;
    OBJ_find_sigid_algs(X509_get_signature_nid(cert.get()), &digestNid, &keyNid);
    const EVP_MD *digest = digestNid != NID_undef ? EVP_get_digestbynid(digestNid) : nullptr;

    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
    CMS_SignerInfo *signer = cms ? CMS_add1_signer(cms.get(), cert.get(), pkey, digest, flags) : nullptr;
    if (!signer)
        throw CryptoProviderFailure(codeForCkr(lastCkr(), NTE_BAD_KEYSET));
    ASN1_TIME *time = ASN1_TIME_set(nullptr, time_t(signingTime.toSecsSinceEpoch()));
    const bool timed =
        time && CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time, -1) == 1;
    ASN1_TIME_free(time);
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.constData(), int(content.size())),
                                                   BIO_free);
    if (!timed || CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
        throw CryptoProviderFailure(codeForCkr(lastCkr(), NTE_BAD_SIGNATURE));
    const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    QByteArray out(size > 0 ? size : 0, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    if (size <= 0 || i2d_CMS_ContentInfo(cms.get(), &p) != size)
        throw CryptoProviderFailure(NTE_FAIL);
    PKCS11_logout(slot);
    ERR_clear_error();
    return out;
}

} // namespace platform
