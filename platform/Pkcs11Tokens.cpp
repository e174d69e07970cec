/*
 * Maps PKCS#11 tokens, loaded through libp11, onto a model of crypto providers and key containers
 * that report failures as Windows error codes. A process-wide provider list (type, name, module
 * path) is read from settings and kept under one mutex. Every call that touches a token loads its
 * module afresh through Module, finds the token by serial and unloads it on scope exit, all under
 * the same mutex. Containers are keyed by object id and named by an FQCN string that parseFqcn
 * splits again. Signing may prompt for a PIN outside the lock, then logs in, finds the private key
 * by id and builds a detached CMS with OpenSSL.
 */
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

// Windows error codes carried in CryptoProviderFailure::Code by the functions below.
constexpr quint32 NTE_BAD_KEY = 0x80090003;
constexpr quint32 NTE_BAD_SIGNATURE = 0x80090006;
constexpr quint32 NTE_BAD_ALGID = 0x80090008;
constexpr quint32 NTE_NO_MEMORY = 0x8009000E;
constexpr quint32 NTE_BAD_PROV_TYPE = 0x80090014;
constexpr quint32 NTE_BAD_KEYSET = 0x80090016;
constexpr quint32 NTE_PROV_DLL_NOT_FOUND = 0x8009001E;
constexpr quint32 NTE_FAIL = 0x80090020;
constexpr quint32 CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr quint32 SCARD_F_INTERNAL_ERROR = 0x80100001;
constexpr quint32 SCARD_E_UNKNOWN_READER = 0x80100009;
constexpr quint32 SCARD_E_NOT_READY = 0x80100010;
constexpr quint32 SCARD_E_CARD_UNSUPPORTED = 0x8010001C;
constexpr quint32 SCARD_E_UNEXPECTED = 0x8010001F;
constexpr quint32 SCARD_E_WRITE_TOO_MANY = 0x80100028;
constexpr quint32 SCARD_E_INVALID_CHV = 0x8010002A;
constexpr quint32 SCARD_W_RESET_CARD = 0x80100068;
constexpr quint32 SCARD_W_REMOVED_CARD = 0x80100069;
constexpr quint32 SCARD_W_WRONG_CHV = 0x8010006B;
constexpr quint32 SCARD_W_CHV_BLOCKED = 0x8010006C;
constexpr quint32 SCARD_W_CANCELLED_BY_USER = 0x8010006E;
constexpr quint32 SCARD_W_CARD_NOT_AUTHENTICATED = 0x8010006F;

// PKCS#11 return codes and the Windows code that tells the same; 0 where none does, and then a
// text of their own when a user can act on it.
struct CkrRow
{
    // Compared exactly with the reason code that lastCkr takes from libp11's error queue.
    unsigned long ckr;
    // Shown in the failure text only when code is 0, so the user sees which PKCS#11 code the token
    // gave.
    const char *name;
    // 0 makes TokenFailure return NTE_FAIL with a text instead of this code.
    quint32 code;
    const char *text;
};

// Searched linearly by TokenFailure; a code missing from the table gets the generic token-error
// text with the number in hex.
const CkrRow ckrRows[] = {
    {0x01, "CKR_CANCEL", SCARD_W_CANCELLED_BY_USER, nullptr},
    {0x02, "CKR_HOST_MEMORY", NTE_NO_MEMORY, nullptr},
    {0x03, "CKR_SLOT_ID_INVALID", SCARD_E_UNKNOWN_READER, nullptr},
    {0x05, "CKR_GENERAL_ERROR", SCARD_F_INTERNAL_ERROR, nullptr},
    {0x06, "CKR_FUNCTION_FAILED", SCARD_E_UNEXPECTED, nullptr},
    {0x07, "CKR_ARGUMENTS_BAD", 0, nullptr},
    {0x30, "CKR_DEVICE_ERROR", SCARD_E_NOT_READY, nullptr},
    {0x31, "CKR_DEVICE_MEMORY", SCARD_E_WRITE_TOO_MANY, nullptr},
    {0x32, "CKR_DEVICE_REMOVED", SCARD_W_REMOVED_CARD, nullptr},
    {0x50, "CKR_FUNCTION_CANCELED", SCARD_W_CANCELLED_BY_USER, nullptr},
    {0x60, "CKR_KEY_HANDLE_INVALID", NTE_BAD_KEY, nullptr},
    {0x70, "CKR_MECHANISM_INVALID", NTE_BAD_ALGID, nullptr},
    {0xA0, "CKR_PIN_INCORRECT", SCARD_W_WRONG_CHV, nullptr},
    {0xA1, "CKR_PIN_INVALID", SCARD_E_INVALID_CHV, nullptr},
    {0xA2, "CKR_PIN_LEN_RANGE", SCARD_E_INVALID_CHV, nullptr},
    {0xA3, "CKR_PIN_EXPIRED", 0, "Срок действия PIN-кода истёк: смените PIN-код носителя ключа"},
    {0xA4, "CKR_PIN_LOCKED", SCARD_W_CHV_BLOCKED, nullptr},
    {0xB0, "CKR_SESSION_CLOSED", SCARD_W_RESET_CARD, nullptr},
    {0xB3, "CKR_SESSION_HANDLE_INVALID", SCARD_W_RESET_CARD, nullptr},
    {0xE0, "CKR_TOKEN_NOT_PRESENT", SCARD_W_REMOVED_CARD, nullptr},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED", SCARD_E_CARD_UNSUPPORTED, nullptr},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN", 0, nullptr},
    {0x101, "CKR_USER_NOT_LOGGED_IN", SCARD_W_CARD_NOT_AUTHENTICATED, nullptr},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED", 0, "PIN-код пользователя на носителе ключа не задан"},
    {0x103, "CKR_USER_TYPE_INVALID", 0, nullptr},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED", 0, nullptr},
};

// Modules are initialised and finalised per call; two calls on one module at a time would
// finalise it under each other.
QMutex &moduleLock()
{
    // A function-local static is built once even when first reached from several threads; it also
    // guards the provider list, the library name and the PIN prompt.
    static QMutex lock;
    return lock;
}

QList<CryptoProviderDesc> &installed()
{
    // Read and replaced only under moduleLock; providerOfType hands out pointers into it, which
    // stay valid only while the lock is held.
    static QList<CryptoProviderDesc> providers;
    return providers;
}

TokenPinPrompt &pinPrompt()
{
    // SignWithTokenContainer copies it out under the lock and calls the copy unlocked.
    static TokenPinPrompt prompt;
    return prompt;
}

// The PKCS#11 code of the last libp11 failure, 0 when there is none.
unsigned long lastCkr()
{
    // Drains the whole OpenSSL error queue of this thread and keeps the reason of the last entry
    // from libp11's CKR library; e.g. a queue holding a CKR entry with reason 0xA0 and an entry
    // from another library gives 0xA0. The queue is empty afterwards.
    unsigned long found = 0;
    while (const unsigned long e = ERR_get_error()) {
        if (ERR_GET_LIB(e) == ERR_get_CKR_code())
            found = ERR_GET_REASON(e);
    }
    return found;
}

// The failure of the last libp11 call: the token's own code when it gave one, else otherwise.
CryptoProviderFailure failureOfLastCall(quint32 otherwise)
{
    // E.g. a failed login that queued CKR_PIN_INCORRECT (0xA0) gives SCARD_W_WRONG_CHV; with
    // nothing queued the caller's fallback code is used.
    const unsigned long ckr = lastCkr();
    return ckr != 0 ? TokenFailure(ckr) : CryptoProviderFailure(otherwise);
}

// The parts of an FQCN; id holds the raw object id bytes, not hex.
struct Fqcn
{
    QString module;
    QString token;
    QByteArray id;
};

QString makeFqcn(const QString &module, const QString &token, const unsigned char *id, size_t idLen)
{
    // The id is written as lower-case hex, e.g. bytes 01 AB give "id=01ab"; the three-argument arg
    // substitutes in one pass, so a '%' in the module path is not expanded again.
    return QStringLiteral("module=%1;token=%2;id=%3")
        .arg(module, token,
             QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(id), int(idLen)).toHex()));
}

bool parseFqcn(const QString &text, Fqcn &out)
{
    // The module path may hold any character but ';' before the token part.
    const int tokenAt = text.lastIndexOf(QLatin1String(";token="));
    // lastIndexOf finds the id part after the token part, e.g.
    // "module=/lib/m.so;token=123;id=0a0b" gives module "/lib/m.so", token "123" and id bytes 0A
    // 0B.
    const int idAt = text.lastIndexOf(QLatin1String(";id="));
    if (!text.startsWith(QLatin1String("module=")) || tokenAt < 0 || idAt < tokenAt)
        return false;
    // Both "module=" and ";token=" are seven characters long, so 7 skips either prefix.
    out.module = text.mid(7, tokenAt - 7);
    out.token = text.mid(tokenAt + 7, idAt - tokenAt - 7);
    out.id = QByteArray::fromHex(text.mid(idAt + 4).toLatin1());
    // An empty token serial is accepted; an empty module path or id rejects the name.
    return !out.module.isEmpty() && !out.id.isEmpty();
}

QString tokenSerial(const PKCS11_TOKEN *token)
{
    // Trimmed here and nowhere else, so the serial compares equal to the one that makeFqcn stored
    // in an FQCN.
    return QString::fromUtf8(token->serialnr).trimmed();
}

QByteArray certificateDer(X509 *x509)
{
    // Two passes: the first asks only for the size, the second writes into the buffer and advances
    // p; an encoding failure gives an empty array.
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
    // A constructor that throws gets no destructor call, so each failure path frees what it made
    // before throwing.
    explicit Module(const QString &path) : m_ctx(PKCS11_CTX_new())
    {
        if (!m_ctx || PKCS11_CTX_load(m_ctx, path.toLocal8Bit().constData()) != 0) {
            // Clears the load failure's queued errors so a later lastCkr does not report them.
            ERR_clear_error();
            if (m_ctx)
                PKCS11_CTX_free(m_ctx);
            m_ctx = nullptr;
            throw CryptoProviderFailure(NTE_PROV_DLL_NOT_FOUND);
        }
        if (PKCS11_enumerate_slots(m_ctx, &m_slots, &m_count) != 0) {
            ERR_clear_error();
            // Slots are dropped before release so that it does not free slots that enumeration
            // never filled.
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

    // The first slot whose initialized token has this serial; the pointer is valid only while this
    // Module lives.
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
    // Slots are released before the module is unloaded; nulling m_ctx makes a second call, e.g.
    // from the destructor, do nothing.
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

// An empty module matches any provider of the type; the first match in list order wins. The caller
// must hold moduleLock.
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
    // Public keys are read before certificates, so a key's own public key info is kept and a
    // certificate's is used only when none was found. Containers already in out are reused, so one
    // list gathers several slots.
    PKCS11_TOKEN *token = slot->token;
    const QString serial = tokenSerial(token);
    // Objects with the same id on one token land in one container; the returned reference is used
    // before the next append, which may move the list's items.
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
    // Without a login only the objects the token shows publicly are listed; objects with an empty
    // id are skipped because they cannot be named by an FQCN.
    if (PKCS11_enumerate_public_keys(token, &keys, &keyCount) == 0) {
        for (unsigned int i = 0; i < keyCount; ++i) {
            if (keys[i].id_len == 0)
                continue;
            TokenContainer &c = addOrFind(keys[i].id, keys[i].id_len, keys[i].label);
            if (EVP_PKEY *pub = PKCS11_get_public_key(&keys[i])) {
                unsigned char *der = nullptr;
                // With a null *der, i2d_PUBKEY allocates the buffer itself, hence OPENSSL_free
                // afterwards.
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
    // Failed enumerations are not errors here; clearing keeps their queued codes away from a later
    // lastCkr.
    ERR_clear_error();
}

// The container an FQCN names on its token, or an empty one when the token holds no such key; the
// caller holds the module lock.
TokenContainer containerOnToken(const Fqcn &name, const QString &fqcn, int providerType)
{
    // The container is copied out, so it stays usable after the module is unloaded at the end of
    // this function.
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

// E.g. 0xA0 gives SCARD_W_WRONG_CHV; 0xA3 gives NTE_FAIL with the table's own text and
// "(CKR_PIN_EXPIRED, ...)"; an unlisted 0x1B0 gives the generic text with only the code. Codes are
// written as upper-case hex padded to eight digits, e.g. 000000A3.
CryptoProviderFailure TokenFailure(unsigned long ckr)
{
    const CkrRow *row = nullptr;
    for (const CkrRow &r : ckrRows) {
        if (r.ckr == ckr)
            row = &r;
    }
    if (row && row->code)
        return CryptoProviderFailure(row->code);
    const QString code = QStringLiteral("код PKCS#11 0x") +
                         QString::number(qulonglong(ckr), 16).toUpper().rightJustified(8, QLatin1Char('0'));
    QString text = row && row->text ? QString::fromUtf8(row->text) : QStringLiteral("Ошибка носителя ключа");
    text += row ? QStringLiteral(" (%1, %2)").arg(QLatin1String(row->name), code)
                : QStringLiteral(" (%1)").arg(code);
    return CryptoProviderFailure(NTE_FAIL, text);
}

QList<CryptoProviderDesc> InstalledCryptoProviders()
{
    // Returns a copy, so callers can iterate it without holding the lock.
    QMutexLocker lock(&moduleLock());
    return installed();
}

void SetInstalledCryptoProviders(const QList<CryptoProviderDesc> &providers)
{
    QMutexLocker lock(&moduleLock());
    // Replacing the list would leave pointers from providerOfType dangling, which is why this
    // takes the same lock as the token calls.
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
    // An empty name restores the default file name.
    avestName() = name.isEmpty() ? QStringLiteral("AvCryptMail.dll") : name;
}

QList<CryptoProviderDesc> ReadCryptoProviders(const QString &iniFile, QString *avestLibrary)
{
    return ReadCryptoProviders(IniFile(iniFile), avestLibrary);
}

QList<CryptoProviderDesc> ReadCryptoProviders(const IniFile &ini, QString *avestLibrary)
{
    QList<CryptoProviderDesc> out;
    // Only reported to the caller; nothing here applies it.
    if (avestLibrary)
        *avestLibrary = ini.readString(QStringLiteral("CryptoProviders"), QStringLiteral("AvestLibrary"));
    // Reads Provider1, Provider2 and so on up to the first empty or missing key, so after a gap
    // nothing more is read; a malformed line is skipped but does not stop the loop.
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
        // Everything after the second ';' is joined again, so "80; Name; /opt/a;b.so" gives type
        // 80, name "Name" and module "/opt/a;b.so".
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
    // The lock is held for the whole enumeration; failures of Module propagate, and slots with no
    // or an uninitialized token are skipped.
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
    // The name is checked before the lock is taken, so a malformed FQCN costs no module load.
    if (!parseFqcn(fqcn, name))
        throw CryptoProviderFailure(NTE_BAD_KEYSET);
    QMutexLocker lock(&moduleLock());
    TokenContainer container = containerOnToken(name, fqcn, providerType);
    // An empty container means the token holds no object with this id.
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
        // The hex id is shown when the token cannot be read for the container's label.
        QString shownName = QString::fromLatin1(name.id.toHex());
        {
            QMutexLocker lock(&moduleLock());
            prompt = pinPrompt();
            // Only looks up the name to show in the prompt; if the provider or token is missing,
            // the failure propagates and no prompt appears.
            const TokenContainer container = containerOnToken(name, fqcn, providerType);
            if (!container.Fqcn.isEmpty())
                shownName = container.ContainerName;
        }
        // Asked with the modules unlocked: the prompt may wait on the user-interface thread.
        if (!prompt || !prompt(shownName, usedPin))
            throw CryptoProviderFailure(SCARD_W_CANCELLED_BY_USER);
    }

    const unsigned char *certBytes = reinterpret_cast<const unsigned char *>(certificate.constData());
    // d2i_X509 advances certBytes; the certificate is parsed before the lock is taken, and a bad
    // encoding fails without loading the module.
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &certBytes, certificate.size()),
                                                     X509_free);
    if (!cert)
        throw CryptoProviderFailure(CRYPT_E_BAD_ENCODE);

    QMutexLocker lock(&moduleLock());
    const CryptoProviderDesc *provider = providerOfType(providerType, name.module);
    if (!provider)
        throw CryptoProviderFailure(NTE_BAD_PROV_TYPE);
    // The module is loaded again after the prompt, so a token removed meanwhile fails here with
    // SCARD_W_REMOVED_CARD.
    Module module(provider->Module);
    PKCS11_SLOT *slot = module.slotOfToken(name.token);
    if (!slot)
        throw CryptoProviderFailure(SCARD_W_REMOVED_CARD);
    // Empties the queue so that lastCkr sees only what the login queues.
    ERR_clear_error();
    // 0 logs in as the normal user, not the security officer.
    if (PKCS11_login(slot, 0, usedPin.toUtf8().constData()) != 0)
        throw failureOfLastCall(NTE_FAIL); // not a wrong PIN unless the token says so

    PKCS11_KEY *keys = nullptr;
    unsigned int keyCount = 0;
    PKCS11_KEY *key = nullptr;
    // After login the private keys are listed; the first one whose id equals the FQCN's id bytes
    // is used.
    if (PKCS11_enumerate_keys(slot->token, &keys, &keyCount) == 0) {
        for (unsigned int i = 0; i < keyCount && !key; ++i) {
            if (QByteArray(reinterpret_cast<const char *>(keys[i].id), int(keys[i].id_len)) == name.id)
                key = &keys[i];
        }
    }
    if (!key)
        throw failureOfLastCall(NTE_BAD_KEYSET);
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    if (!pkey)
        throw failureOfLastCall(NTE_BAD_KEYSET);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(pkey, EVP_PKEY_free);

    int digestNid = NID_undef;
    int keyNid = NID_undef;
    // The digest comes from the certificate's signature algorithm, e.g. sha256WithRSAEncryption
    // gives NID_sha256; when none is found, digest stays null and CMS_add1_signer picks one
    // itself.
    OBJ_find_sigid_algs(X509_get_signature_nid(cert.get()), &digestNid, &keyNid);
    const EVP_MD *digest = digestNid != NID_undef ? EVP_get_digestbynid(digestNid) : nullptr;

    // CMS_PARTIAL defers signing so the signing-time attribute can be added before CMS_final;
    // CMS_DETACHED leaves the content out of the output; CMS_BINARY signs the bytes without text
    // conversion.
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
    CMS_SignerInfo *signer = cms ? CMS_add1_signer(cms.get(), cert.get(), pkey, digest, flags) : nullptr;
    if (!signer)
        throw failureOfLastCall(NTE_BAD_KEYSET);
    // The attribute is added as a copy, so the time can be freed right after.
    ASN1_TIME *time = ASN1_TIME_set(nullptr, time_t(signingTime.toSecsSinceEpoch()));
    const bool timed =
        time && CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time, -1) == 1;
    ASN1_TIME_free(time);
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.constData(), int(content.size())),
                                                   BIO_free);
    // Failing to set the signing time fails the whole signature rather than producing one without
    // it.
    if (!timed || CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
        throw failureOfLastCall(NTE_BAD_SIGNATURE);
    // Two passes as in certificateDer: size first, then the bytes, which must match that size.
    const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    QByteArray out(size > 0 ? size : 0, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    if (size <= 0 || i2d_CMS_ContentInfo(cms.get(), &p) != size)
        throw CryptoProviderFailure(NTE_FAIL);
    // The Module destructor then releases the slots and unloads the module on return.
    PKCS11_logout(slot);
    ERR_clear_error();
    return out;
}

} // namespace platform
