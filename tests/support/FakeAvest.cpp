// Our fake of the Avest message library: the 20 entry points over OpenSSL, so that the signing
// component's Avest paths run in tests. The key and certificate come from the files named by
// FAKE_AVEST_KEY and FAKE_AVEST_CERT (PEM); attribute certificates are imported as text, one
// "OID=value" line each, and travel in the signed message as unsigned attributes.
#include "AvestApi.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <string>
#include <utility>
#include <vector>

using namespace avest;

namespace {

// Error codes are offsets from the library's ErrorBase; AvCmGetErrorInfo gives each of these a
// text and any other code the parameter-error text.
constexpr Status BadParameter = ErrorBase + 1;
constexpr Status BadMessage = ErrorBase + 2;
constexpr Status BadSignature = ErrorBase + 6;
constexpr Status NoKey = ErrorBase + 9;
constexpr const char *AttributeOid = "1.3.6.1.4.1.40346.99";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Common base of every handle, so AvCmCloseHandle can delete any of them and as<T> can check a
// handle's kind.
struct Object
{
    virtual ~Object() = default;
};

struct Connection : Object
{
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    ~Connection() override
    {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

struct Message : Object
{
    // Not owned: the connection must stay open while the message uses it for signing.
    Connection *connection = nullptr;
    // The data to sign after MsgCreate, or the detached content set by AvCmSetMsgContent before
    // verifying an opened message.
    std::string content;
    CMS_ContentInfo *cms = nullptr;
    // Attribute certificate texts: added by AvCmMsgSetAttribute for signing, or read from the
    // unsigned attributes of an opened message.
    std::vector<std::string> attributeTexts;
    ~Message() override { CMS_ContentInfo_free(cms); }
};

struct Signature : Object
{
    // Not owned: the signature reads the message's CMS, so the message must stay open while the
    // signature is used.
    Message *message = nullptr;
};

struct Certificate : Object
{
    X509 *x509 = nullptr;
    std::string attributeText; // an attribute certificate when x509 is null
    ~Certificate() override { X509_free(x509); }
};

struct Enumeration : Object
{
    std::vector<std::string> items;
    // Index of the next item AvCmEnumGet hands out.
    size_t next = 0;
};

std::vector<std::string> &store()
{
    // Imported attribute certificates for the whole process; every enumeration made with
    // EnumOnSign copies the list as it stands.
    static std::vector<std::string> imported;
    return imported;
}

// Splits on newlines and then on the first '=' of each line; lines without '=' are skipped.
// Example: "1.2=abc\nnote\n3.4=x=y" gives ("1.2","abc") and ("3.4","x=y").
Attributes parse(const std::string &text)
{
    Attributes out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

// Two-step output: the length first (with buffer null), then the data.
Status put(const void *data, std::uint32_t size, void *buffer, std::uint32_t *length)
{
    // Example: called with buffer null, *length becomes size; called again with a buffer and
    // *length of at least size, the data is copied and *length set to size. A smaller *length
    // fails with nothing copied.
    if (!length)
        return BadParameter;
    if (!buffer) {
        *length = size;
        return 0;
    }
    if (*length < size)
        return BadParameter;
    memcpy(buffer, data, size);
    *length = size;
    return 0;
}

template <typename T>
T *as(Handle h)
{
    // A handle of the wrong kind, or an unrelated Object, yields null, which each caller turns
    // into an error status.
    return dynamic_cast<T *>(static_cast<Object *>(h));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) Status
AvCmGetErrorInfo(Handle, Status code, std::uint32_t, char *buffer, std::uint32_t *length, std::uint32_t)
{
    // The reported length includes the terminating zero.
    const char *text = code == BadSignature ? "ЭЦП неверна"
                       : code == BadMessage ? "Неверный формат сообщения"
                       : code == NoKey      ? "Не найден личный ключ"
                                            : "Ошибка параметра";
    return put(text, std::uint32_t(strlen(text) + 1), buffer, length);
}

__attribute__((visibility("default"))) Status AvCmCloseHandle(Handle handle, std::uint32_t)
{
    // Deletes any handle kind; a Message's destructor also frees its CMS, an X509 certificate's
    // its X509.
    delete static_cast<Object *>(handle);
    return 0;
}

__attribute__((visibility("default"))) Status AvCmInit(std::uint32_t)
{
    return 0;
}

__attribute__((visibility("default"))) Status AvCmLogin(std::uint32_t, std::uint32_t, Handle *connection,
                                                        std::uint32_t flags)
{
    auto c = std::make_unique<Connection>();
    // Only a signing login reads the key and certificate; any other login gets a connection
    // without them, enough for opening and verifying.
    if (flags & LoginSign) {
        const char *keyFile = getenv("FAKE_AVEST_KEY");
        const char *certFile = getenv("FAKE_AVEST_CERT");
        FILE *k = keyFile ? fopen(keyFile, "r") : nullptr;
        FILE *x = certFile ? fopen(certFile, "r") : nullptr;
        if (k) {
            c->key = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
            fclose(k);
        }
        if (x) {
            c->cert = PEM_read_X509(x, nullptr, nullptr, nullptr);
            fclose(x);
        }
        // Both files must load; on failure the unique_ptr frees whichever part was read.
        if (!c->key || !c->cert)
            return NoKey;
    }
    *connection = c.release();
    return 0;
}

__attribute__((visibility("default"))) Status AvCmLogout(Handle connection, std::uint32_t)
{
    delete static_cast<Object *>(connection);
    return 0;
}

__attribute__((visibility("default"))) Status
AvCmOpenMsg(Handle connection, const void *data, std::uint32_t size, Handle *message, std::uint32_t flags)
{
    auto m = std::make_unique<Message>();
    m->connection = as<Connection>(connection);
    // MsgCreate keeps the bytes to sign; MsgOpen parses them as a DER CMS message; any other flag
    // value is refused.
    if (flags == MsgCreate) {
        m->content.assign(static_cast<const char *>(data), size);
    } else if (flags == MsgOpen) {
        const auto *p = static_cast<const unsigned char *>(data);
        m->cms = d2i_CMS_ContentInfo(nullptr, &p, long(size));
        if (!m->cms) {
            ERR_clear_error();
            return BadMessage;
        }
        // Only the first signer's unsigned attributes are read.
        CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(m->cms), 0);
        ASN1_OBJECT *oid = OBJ_txt2obj(AttributeOid, 1);
        // Each search starts after the last match, so every attribute with AttributeOid is visited
        // once.
        for (int at = CMS_unsigned_get_attr_by_OBJ(si, oid, -1); at >= 0;
             at = CMS_unsigned_get_attr_by_OBJ(si, oid, at)) {
            ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
            // Only UTF-8 string values are kept, which is how AvCmMsgSign writes them.
            if (value && value->type == V_ASN1_UTF8STRING)
                m->attributeTexts.emplace_back(
                    reinterpret_cast<const char *>(ASN1_STRING_get0_data(value->value.utf8string)),
                    size_t(ASN1_STRING_length(value->value.utf8string)));
        }
        ASN1_OBJECT_free(oid);
    } else {
        return BadParameter;
    }
    *message = m.release();
    return 0;
}

__attribute__((visibility("default"))) Status AvCmMsgSetAttribute(Handle message, std::uint32_t id,
                                                                  const Handle *certificate, std::uint32_t,
                                                                  std::uint32_t, std::uint32_t)
{
    Message *m = as<Message>(message);
    Certificate *c = certificate ? as<Certificate>(*certificate) : nullptr;
    // Only the attribute certificate attribute is supported, and its certificate handle must come
    // from an enumeration.
    if (!m || !c || id != AttrCertificateAttribute)
        return BadParameter;
    m->attributeTexts.push_back(c->attributeText);
    return 0;
}

__attribute__((visibility("default"))) Status AvCmMsgSign(Handle message, std::uint32_t)
{
    Message *m = as<Message>(message);
    if (!m || !m->connection || !m->connection->key)
        return NoKey;
    // CMS_PARTIAL defers signing so the signer and its unsigned attributes can be added before
    // CMS_final; CMS_DETACHED leaves the content out of the message; CMS_BINARY signs the bytes
    // unchanged.
    const unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
    CMS_ContentInfo *cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    CMS_SignerInfo *si = CMS_add1_signer(cms, m->connection->cert, m->connection->key, nullptr, flags);
    for (const std::string &text : m->attributeTexts)
        CMS_unsigned_add1_attr_by_txt(si, AttributeOid, V_ASN1_UTF8STRING, text.data(), int(text.size()));
    BIO *in = BIO_new_mem_buf(m->content.data(), int(m->content.size()));
    const bool ok = CMS_final(cms, in, nullptr, flags) == 1;
    BIO_free(in);
    // Any signing failure is reported as a missing key, and the message keeps its earlier CMS.
    if (!ok) {
        CMS_ContentInfo_free(cms);
        return NoKey;
    }
    // A new signature replaces any CMS the message already held.
    CMS_ContentInfo_free(m->cms);
    m->cms = cms;
    return 0;
}

__attribute__((visibility("default"))) Status AvCmGetMsg(Handle message, void *buffer, std::uint32_t *length,
                                                         std::uint32_t)
{
    Message *m = as<Message>(message);
    if (!m || !m->cms)
        return BadMessage;
    unsigned char *der = nullptr;
    // The CMS is encoded anew on each call, so the length query and the copy see equal sizes.
    const int size = i2d_CMS_ContentInfo(m->cms, &der);
    const Status s = put(der, std::uint32_t(size), buffer, length);
    OPENSSL_free(der);
    return s;
}

__attribute__((visibility("default"))) Status
AvCmOpenCertEnum(Handle, std::uint32_t, const Criteria *criteria, Handle *enumeration, std::uint32_t flags)
{
    if (!criteria || criteria->Id != AttrCertificateAttribute)
        return BadParameter;
    auto e = std::make_unique<Enumeration>();
    // EnumOnSign lists the imported store; otherwise criteria->Value must point to an open message
    // handle, whose attribute texts are listed.
    if (flags & EnumOnSign) {
        e->items = store();
    } else {
        Message *m = criteria->Value ? as<Message>(*static_cast<const Handle *>(criteria->Value)) : nullptr;
        if (!m)
            return BadParameter;
        e->items = m->attributeTexts;
    }
    // An empty list returns NothingToEnumerate and hands out no enumeration handle.
    if (e->items.empty())
        return NothingToEnumerate;
    *enumeration = e.release();
    return 0;
}

__attribute__((visibility("default"))) Status AvCmEnumGet(Handle enumeration, Handle *certificate,
                                                          std::uint32_t)
{
    Enumeration *e = as<Enumeration>(enumeration);
    if (!e)
        return BadParameter;
    if (e->next >= e->items.size())
        return NoMoreItems;
    // Each item becomes a new certificate handle the caller closes with AvCmCloseHandle.
    auto c = std::make_unique<Certificate>();
    c->attributeText = e->items[e->next++];
    *certificate = c.release();
    return 0;
}

__attribute__((visibility("default"))) Status AvCmGetCertAttr(Handle certificate, std::uint32_t attribute,
                                                              const std::uint32_t *index, void *buffer,
                                                              std::uint32_t *length, std::uint32_t)
{
    Certificate *c = as<Certificate>(certificate);
    if (!c)
        return BadParameter;
    if (attribute == AttrEncodedCertificate) {
        // Only certificates from AvCmFindCertBySign carry an X509; attribute certificates have
        // none to encode.
        if (!c->x509)
            return BadParameter;
        unsigned char *der = nullptr;
        const int size = i2d_X509(c->x509, &der);
        const Status s = put(der, std::uint32_t(size), buffer, length);
        OPENSSL_free(der);
        return s;
    }
    const Attributes attributes = parse(c->attributeText);
    // AttrCount is answered as a 32-bit count of the parsed lines, independent of index.
    if (attribute == AttrCount) {
        const std::uint32_t count = std::uint32_t(attributes.size());
        return put(&count, sizeof count, buffer, length);
    }
    // AttrOid gives the part before '=' at *index, AttrAsString the part after it, each with its
    // terminating zero.
    if (!index || *index >= attributes.size())
        return BadParameter;
    const std::string &text = attribute == AttrOid ? attributes[*index].first : attributes[*index].second;
    if (attribute != AttrOid && attribute != AttrAsString)
        return BadParameter;
    return put(text.c_str(), std::uint32_t(text.size() + 1), buffer, length);
}

__attribute__((visibility("default"))) Status AvCmVerifyCertStatus(Handle certificate, std::uint32_t,
                                                                   const StatusParameter *,
                                                                   std::uint32_t *status,
                                                                   std::uint32_t *extra, std::uint32_t)
{
    Certificate *c = as<Certificate>(certificate);
    if (!c || !status)
        return BadParameter;
    // An attribute certificate marked as withdrawn is not usable.
    *status = c->attributeText.find("withdrawn") == std::string::npos ? 1 : 0;
    if (extra)
        *extra = 0;
    return 0;
}

__attribute__((visibility("default"))) Status AvCmGetMsgParam(Handle, std::uint32_t, void *, std::uint32_t *,
                                                              std::uint32_t)
{
    // Reports success without writing to any of its outputs.
    return 0;
}

__attribute__((visibility("default"))) Status AvCmGetMsgSign(Handle message, std::uint32_t, Handle *signature,
                                                             std::uint32_t)
{
    Message *m = as<Message>(message);
    if (!m || !m->cms)
        return BadMessage;
    auto s = std::make_unique<Signature>();
    // The signature points to its message rather than copying the CMS.
    s->message = m;
    *signature = s.release();
    return 0;
}

__attribute__((visibility("default"))) Status AvCmFindCertBySign(Handle signature, Handle *certificate,
                                                                 std::uint32_t)
{
    Signature *s = as<Signature>(signature);
    if (!s)
        return BadParameter;
    // Uses the certificates embedded in the message; AvCmMsgSign embeds the signer's, and the
    // first is taken.
    STACK_OF(X509) *signers = CMS_get1_certs(s->message->cms);
    if (!signers || sk_X509_num(signers) == 0) {
        sk_X509_pop_free(signers, X509_free);
        return NoKey;
    }
    auto c = std::make_unique<Certificate>();
    // Duplicated because the stack and its certificates are freed next.
    c->x509 = X509_dup(sk_X509_value(signers, 0));
    sk_X509_pop_free(signers, X509_free);
    *certificate = c.release();
    return 0;
}

__attribute__((visibility("default"))) Status AvCmMsgVerifySign(Handle message, Handle, std::uint32_t)
{
    Message *m = as<Message>(message);
    if (!m || !m->cms)
        return BadMessage;
    // The message is detached, so its content must have been set with AvCmSetMsgContent before
    // verifying.
    BIO *in = BIO_new_mem_buf(m->content.data(), int(m->content.size()));
    const bool ok =
        CMS_verify(m->cms, nullptr, nullptr, in, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    BIO_free(in);
    // Clears the OpenSSL error queue so a failed check leaves nothing behind for later calls.
    ERR_clear_error();
    return ok ? 0 : BadSignature;
}

__attribute__((visibility("default"))) Status AvCmGetSignAttr(Handle signature, std::uint32_t attribute,
                                                              std::uint32_t, void *buffer,
                                                              std::uint32_t *length, std::uint32_t)
{
    Signature *s = as<Signature>(signature);
    if (!s || attribute != AttrSignatureValue)
        return BadParameter;
    // The raw signature value of the first signer only.
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(s->message->cms), 0);
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(si);
    return put(ASN1_STRING_get0_data(value), std::uint32_t(ASN1_STRING_length(value)), buffer, length);
}

__attribute__((visibility("default"))) Status AvCmSetMsgContent(Handle message, const void *data,
                                                                std::uint32_t size)
{
    Message *m = as<Message>(message);
    if (!m)
        return BadParameter;
    m->content.assign(static_cast<const char *>(data), size);
    return 0;
}

#ifndef FAKE_AVEST_INCOMPLETE
// Built only without FAKE_AVEST_INCOMPLETE; with it defined, the library exports no AvCmImport.
__attribute__((visibility("default"))) Status AvCmImport(Handle, std::uint32_t kind, const void *data,
                                                         std::uint32_t size, std::uint32_t, std::uint32_t,
                                                         std::uint32_t)
{
    if (kind != ImportAttributeCertificate || !data || size == 0)
        return BadParameter;
    // Appends to the process-wide store; nothing is ever removed from it.
    store().emplace_back(static_cast<const char *>(data), size);
    return 0;
}
#endif
}
