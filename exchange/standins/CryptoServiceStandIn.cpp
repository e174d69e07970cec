/*
 * Serves the local crypto service over TCP. Each connection sends one frame (a code byte, a
 * little-endian 32-bit length and an OperationRequest XML document) and gets one answer frame
 * before it is closed. onReadyRead collects bytes per socket in m_buffers until the frame is
 * complete. answer then parses it, checks that its Type fits the code and hands it to one
 * operation. The result goes back under the same code, or under 0x60 as an errorReport when the
 * operation set an error text. The operations work on the shared SigningKeys: they list, sign
 * with, verify against and envelop by its certificates and CA, and createIap makes a certificate
 * request with fresh keys.
 */
#include "CryptoServiceStandIn.h"

#include "OpenSslPieces.h"
#include "SigningKeys.h"
#include "SoapHttpServer.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmlStreamWriter>
#include <QtEndian>
#include <openssl/bio.h>
#include <openssl/x509v3.h>

using namespace standin;

namespace {

// Frame code for every error report, whatever code the request had.
constexpr quint8 errorCode = 0x60;

// View of the request's root element. A missing child element reads as empty text, and its base64
// as empty bytes, which the operations treat as absent data.
struct Request
{
    QDomElement root;
    QString text(const QString &name) const { return root.firstChildElement(name).text(); }
    QByteArray base64(const QString &name) const { return QByteArray::fromBase64(text(name).toLatin1()); }
};

// The answer document, or the text of an error report.
struct Outcome
{
    QByteArray document;
    // Non-empty means failure; answer then ignores document and sends this text in an errorReport.
    QString error;
};

Outcome failed(const QString &text)
{
    return {{}, text};
}

// Builds one OperationResponse with the given Type attribute. Callers add children through
// writer() and call finish once, because the bytes are complete only then.
class Document
{
public:
    explicit Document(const QString &type) : m_writer(&m_bytes)
    {
        m_writer.setAutoFormatting(true);
        m_writer.writeStartDocument();
        m_writer.writeStartElement(QStringLiteral("OperationResponse"));
        m_writer.writeAttribute(QStringLiteral("Type"), type);
    }
    QXmlStreamWriter &writer() { return m_writer; }
    Outcome finish()
    {
        // writeEndDocument closes every element still open, OperationResponse included, so the
        // writer must not be used after this.
        m_writer.writeEndDocument();
        return {m_bytes, {}};
    }

private:
    // Declared before m_writer so the byte array is constructed before the writer that is built on
    // it; swapping these members would give the writer an unconstructed buffer.
    QByteArray m_bytes;
    QXmlStreamWriter m_writer;
};

// Always the dotted numeric OID, never a name. OBJ_obj2txt returns the full length even when it
// truncated, so the copy is capped at what fits before the terminating zero.
QString oidOf(const ASN1_OBJECT *object)
{
    char buffer[128];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return n > 0 ? QString::fromLatin1(buffer, qMin(n, int(sizeof buffer) - 1)) : QString();
}

// OpenSSL's short name, such as CN, becomes the element name; an OID it does not know becomes a
// Field element, with the OID kept in its attribute.
QString elementNameOf(const ASN1_OBJECT *object)
{
    const int nid = OBJ_obj2nid(object);
    return nid == NID_undef ? QStringLiteral("Field") : QString::fromLatin1(OBJ_nid2sn(nid));
}

void writeField(QXmlStreamWriter &w, const QString &element, const QString &oid, const QString &value)
{
    w.writeStartElement(element);
    w.writeAttribute(QStringLiteral("Oid"), oid);
    w.writeCharacters(value);
    w.writeEndElement();
}

// Each name entry becomes an element named by elementNameOf, carrying its OID and UTF-8 value. An
// entry whose value cannot be converted to UTF-8 is left out.
void writeName(QXmlStreamWriter &w, const QString &element, const X509_NAME *name)
{
    w.writeStartElement(element);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT *object = X509_NAME_ENTRY_get_object(entry);
        unsigned char *utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (n >= 0)
            writeField(w, elementNameOf(object), oidOf(object),
                       QString::fromUtf8(reinterpret_cast<const char *>(utf8), n));
        OPENSSL_free(utf8);
    }
    w.writeEndElement();
}

const QString procurationArc = QStringLiteral("1.3.6.1.4.1.12156.2.2.2.");
const QString visitorOid = QStringLiteral("1.3.6.1.4.1.40346.1");

// Writes extensions in certificate order with their ExtensionText, with these exceptions. The
// subject key identifier comes from SubjectKeyId, and the authority key identifier is the hex of
// its key id, or empty. Fields under procurationArc are gathered into one contact-Procuration
// element after the rest. A visitorOid field whose text is 99 also adds XELVO-TradePermissions at
// the end.
void writeExtensions(QXmlStreamWriter &w, X509 *certificate)
{
    w.writeStartElement(QStringLiteral("Extensions"));
    QList<QPair<QString, QString>> procuration;
    bool visitor = false;
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        X509_EXTENSION *extension = X509_get_ext(certificate, i);
        const ASN1_OBJECT *object = X509_EXTENSION_get_object(extension);
        const QString oid = oidOf(object);
        QString value = ExtensionText(extension);
        if (oid == QLatin1String("2.5.29.14")) {
            value = SubjectKeyId(certificate);
        } else if (oid == QLatin1String("2.5.29.35")) {
            const ASN1_OCTET_STRING *id = X509_get0_authority_key_id(certificate);
            value = id ? Hex(ASN1_STRING_get0_data(id), ASN1_STRING_length(id)) : QString();
        } else if (oid.startsWith(procurationArc)) {
            procuration.append({oid, value});
            // continue keeps these fields out of the flat list, so they appear only inside
            // contact-Procuration.
            continue;
        } else if (oid == visitorOid) {
            visitor = value == QLatin1String("99");
        }
        writeField(w, elementNameOf(object), oid, value);
    }
    if (!procuration.isEmpty()) {
        w.writeStartElement(QStringLiteral("contact-Procuration"));
        for (const auto &field : procuration)
            writeField(w, QStringLiteral("Field"), field.first, field.second);
        w.writeEndElement();
    }
    if (visitor) {
        w.writeStartElement(QStringLiteral("XELVO-TradePermissions"));
        w.writeEmptyElement(QStringLiteral("XELVO-VisitorPermission"));
        w.writeEndElement();
    }
    w.writeEndElement();
}

void writeCertificate(QXmlStreamWriter &w, X509 *certificate)
{
    // Element order: validity, subject, issuer, extensions, then the public key.
    w.writeStartElement(QStringLiteral("Certificate"));
    w.writeStartElement(QStringLiteral("CertificateValidity"));
    w.writeTextElement(QStringLiteral("NotBefore"), TimeText(X509_get0_notBefore(certificate)));
    w.writeTextElement(QStringLiteral("NotAfter"), TimeText(X509_get0_notAfter(certificate)));
    w.writeEndElement();
    writeName(w, QStringLiteral("Subject"), X509_get_subject_name(certificate));
    writeName(w, QStringLiteral("Issuer"), X509_get_issuer_name(certificate));
    writeExtensions(w, certificate);
    w.writeStartElement(QStringLiteral("SubjectPublicKeyInfo"));
    w.writeTextElement(QStringLiteral("PublicKey"), PublicKeyHex(certificate));
    w.writeEndElement();
    w.writeEndElement();
}

// True only strictly inside the validity period. X509_cmp_current_time returns 0 on an unreadable
// time, which fails both tests.
bool validNow(const X509 *certificate)
{
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

// "2024-3-5T9:7:3Z" as the client sends it.
QDateTime signingTimeOf(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(R"(^(\d+)-(\d+)-(\d+)T(\d+):(\d+):(\d+)Z$)"));
    const auto m = shape.match(text.trimmed());
    // Any other text, an empty one included, signs with the current UTC time instead of failing.
    if (!m.hasMatch())
        return QDateTime::currentDateTimeUtc();
    return QDateTime(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                     QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()), Qt::UTC);
}

// Only the key folder's CA is trusted; both verify and createIap build their store here.
StorePtr trustStore(const SigningKeys &keys)
{
    StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), keys.ca());
    return store;
}

// Only the first SignerInfo is considered. The certificate returned belongs to the stack passed
// in, so it stays usable only until that stack is freed.
X509 *signerOf(CMS_ContentInfo *cms, STACK_OF(X509) * certificates)
{
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1)
        return nullptr;
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(signers, 0);
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certificates, i)) == 0)
            return sk_X509_value(certificates, i);
    }
    return nullptr;
}

QString signingTimeText(CMS_ContentInfo *cms)
{
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    CMS_SignerInfo *signer = signers ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
    // Empty when the first signer has no signingTime attribute, or when the attribute holds
    // something other than a UTC or generalized time.
    const int index = signer ? CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1) : -1;
    if (index < 0)
        return {};
    X509_ATTRIBUTE *attribute = CMS_signed_get_attr(signer, index);
    const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return {};
    return TimeText(value->value.utctime);
}

// The key of a service certificate, opened with the password.
const SigningKeys::ServiceCertificate *certificateFor(const SigningKeys &keys, const Request &request,
                                                      KeyPtr *key, QString *error)
{
    // An unknown CertificateId is refused before any key file is read. A key that ReadKey cannot
    // open with the Password bytes is reported as a wrong password.
    const QString id = request.text(QStringLiteral("CertificateId"));
    const SigningKeys::ServiceCertificate *c = keys.serviceCertificate(id);
    if (!c) {
        *error = QStringLiteral("Сертификат с идентификатором %1 не найден").arg(id);
        return nullptr;
    }
    *key = ReadKey(c->keyFile, request.text(QStringLiteral("Password")).toUtf8());
    if (!*key) {
        *error = QStringLiteral("Неверный пароль к ключу сертификата");
        return nullptr;
    }
    return c;
}

Outcome listCertificates(const SigningKeys &keys, const Request &request)
{
    bool ok = false;
    // KeyUsageMask is hex. When it is missing or not a number, no certificate is filtered by it.
    // Otherwise a certificate needs at least one masked bit, so "80" keeps those with bit 0x80 and
    // "0" keeps none.
    const uint mask = request.text(QStringLiteral("KeyUsageMask")).toUInt(&ok, 16);
    // Only the exact text valid turns on the date filter.
    const bool onlyValid = request.text(QStringLiteral("Restrictions")) == QLatin1String("valid");
    QList<X509 *> listed;
    for (const auto &c : keys.serviceCertificates()) {
        const uint32_t usage = X509_get_key_usage(c.certificate.get());
        if ((!ok || (usage & mask)) && (!onlyValid || validNow(c.certificate.get())))
            listed << c.certificate.get();
    }
    Document d(QStringLiteral("privateKeysEnumeration"));
    d.writer().writeStartElement(QStringLiteral("Certificates"));
    // ValidAmount counts the certificates that passed both filters, written in the order
    // serviceCertificates returns them.
    d.writer().writeAttribute(QStringLiteral("ValidAmount"), QString::number(listed.size()));
    for (X509 *certificate : listed)
        writeCertificate(d.writer(), certificate);
    d.writer().writeEndElement();
    return d.finish();
}

Outcome sign(const SigningKeys &keys, const Request &request, bool envelop)
{
    // Serves both sign, over Content, and envelopSubscriber, over Subscriber. The data are checked
    // before the key is opened, and SignCms gets true as its last argument only for sign.
    const QByteArray content =
        request.base64(envelop ? QStringLiteral("Subscriber") : QStringLiteral("Content"));
    if (content.isEmpty())
        return failed(QStringLiteral("Нет данных для подписи"));
    KeyPtr key;
    QString error;
    const SigningKeys::ServiceCertificate *c = certificateFor(keys, request, &key, &error);
    if (!c)
        return failed(error);
    const QDateTime time = signingTimeOf(request.text(QStringLiteral("SigningTime")));
    const QByteArray cms = SignCms(content, c->certificate.get(), key.get(), time, !envelop);
    if (cms.isEmpty())
        return failed(QStringLiteral("Не удалось выработать подпись"));
    if (envelop) {
        // The envelope comes back in a SOAP element marked Encoding Base64, the shape createIap
        // reads, where the signed data are taken out of the CMS itself.
        Document d(QStringLiteral("envelopSubscriber"));
        d.writer().writeStartElement(QStringLiteral("SOAP"));
        d.writer().writeAttribute(QStringLiteral("Encoding"), QStringLiteral("Base64"));
        d.writer().writeCharacters(QString::fromLatin1(cms.toBase64()));
        d.writer().writeEndElement();
        return d.finish();
    }
    // sign answers with the signer's certificate followed by the Base64 CMS.
    Document d(QStringLiteral("sign"));
    writeCertificate(d.writer(), c->certificate.get());
    d.writer().writeTextElement(QStringLiteral("Signature"), QString::fromLatin1(cms.toBase64()));
    return d.finish();
}

// Checks signature and certificate apart. CMS_verify with CMS_NO_SIGNER_CERT_VERIFY checks only
// that the signature matches Content, while X509_verify_cert checks the signer's chain, so the
// answer reports each result with its own description.
Outcome verify(const SigningKeys &keys, const Request &request)
{
    const QByteArray content = request.base64(QStringLiteral("Content"));
    const QByteArray der = request.base64(QStringLiteral("Signature"));
    BioPtr derBio(BIO_new_mem_buf(der.constData(), der.size()));
    CmsPtr cms(d2i_CMS_bio(derBio.get(), nullptr));
    if (!cms)
        return failed(QStringLiteral("Подпись не распознана"));
    // The caller owns the stack from CMS_get1_certs, and both later returns free it. signer points
    // into it, so it is freed only after writeCertificate has used signer.
    STACK_OF(X509) *certificates = CMS_get1_certs(cms.get());
    X509 *signer = signerOf(cms.get(), certificates);
    if (!signer) {
        sk_X509_pop_free(certificates, X509_free);
        return failed(QStringLiteral("В подписи нет сертификата подписанта"));
    }
    StorePtr store = trustStore(keys);
    BioPtr contentBio(BIO_new_mem_buf(content.constData(), content.size()));
    const bool signatureValid = CMS_verify(cms.get(), nullptr, store.get(), contentBio.get(), nullptr,
                                           CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;

    X509_STORE_CTX *context = X509_STORE_CTX_new();
    // The chain is built from the trusted CA, with the certificates carried in the CMS offered as
    // untrusted intermediates.
    X509_STORE_CTX_init(context, store.get(), signer, certificates);
    const bool certificateValid = X509_verify_cert(context) == 1;
    QString certificateProblem;
    if (!certificateValid) {
        const int e = X509_STORE_CTX_get_error(context);
        // Expiry and not-yet-valid get their own texts; any other error gets OpenSSL's text after
        // a fixed prefix.
        if (e == X509_V_ERR_CERT_HAS_EXPIRED)
            certificateProblem = QStringLiteral("Срок действия сертификата истёк");
        else if (e == X509_V_ERR_CERT_NOT_YET_VALID)
            certificateProblem = QStringLiteral("Срок действия сертификата ещё не наступил");
        else
            certificateProblem = QStringLiteral("Сертификат не прошёл проверку: ") +
                                 QString::fromUtf8(X509_verify_cert_error_string(e));
    }
    X509_STORE_CTX_free(context);

    Document d(QStringLiteral("verify"));
    QXmlStreamWriter &w = d.writer();
    writeCertificate(w, signer);
    w.writeTextElement(QStringLiteral("CertificateValid"),
                       certificateValid ? QStringLiteral("yes") : QStringLiteral("no"));
    w.writeTextElement(QStringLiteral("CertificateValidDescription"), certificateProblem);
    w.writeTextElement(QStringLiteral("SignatureValid"),
                       signatureValid ? QStringLiteral("yes") : QStringLiteral("no"));
    w.writeTextElement(QStringLiteral("SignatureValidDescription"),
                       signatureValid ? QString() : QStringLiteral("Подпись не соответствует данным"));
    // Empty when the signer put no signing time into the signed attributes.
    w.writeTextElement(QStringLiteral("SigningTime"), signingTimeText(cms.get()));
    sk_X509_pop_free(certificates, X509_free);
    return d.finish();
}

// Subscriber data: lines "<short name or OID>=<value>", the subject of the request.
bool requestSubject(X509_NAME *name, const QByteArray &subscriber)
{
    // Lines are split on \n and trimmed, so \r\n input works. Lines with no '=' or with '=' first
    // are skipped, as are names OpenSSL does not know and empty values, so "CN=desk\nbroken" adds
    // only CN. With nothing added the subject falls back to CN=subscriber.
    for (const QString &line : QString::fromUtf8(subscriber).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QByteArray field = line.left(eq).trimmed().toLatin1();
        const QByteArray value = line.mid(eq + 1).trimmed().toUtf8();
        if (OBJ_txt2nid(field.constData()) != NID_undef && !value.isEmpty())
            X509_NAME_add_entry_by_txt(name, field.constData(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(value.constData()), -1, -1, 0);
    }
    if (X509_NAME_entry_count(name) == 0)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("subscriber"), -1, -1, 0);
    return true;
}

// Hex of the DER SubjectPublicKeyInfo; empty when encoding fails.
QString publicKeyHex(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    const QString hex = size > 0 ? Hex(der, size) : QString();
    OPENSSL_free(der);
    return hex;
}

Outcome createIap(const SigningKeys &keys, const Request &request)
{
    // The subscriber data must come in a SOAP element marked Encoding Base64, as envelopSubscriber
    // writes it.
    if (request.root.firstChildElement(QStringLiteral("SOAP")).attribute(QStringLiteral("Encoding")) !=
        QLatin1String("Base64"))
        return failed(QStringLiteral("Неизвестная кодировка данных абонента"));
    QByteArray subscriber = request.base64(QStringLiteral("SOAP"));
    if (subscriber.isEmpty())
        return failed(QStringLiteral("Нет данных абонента"));
    // Enveloped data are opened and checked; plain subscriber data are taken as they are.
    BioPtr envelope(BIO_new_mem_buf(subscriber.constData(), subscriber.size()));
    // CMS_verify gets no separate content, so the envelope must carry its own data. Without
    // CMS_NO_SIGNER_CERT_VERIFY it also checks the signer's chain up to the CA. The data land in
    // the memory BIO and are copied out before that BIO is freed.
    if (CmsPtr cms{d2i_CMS_bio(envelope.get(), nullptr)}) {
        StorePtr store = trustStore(keys);
        BioPtr out(BIO_new(BIO_s_mem()));
        if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, out.get(), CMS_BINARY) != 1)
            return failed(QStringLiteral("Конверт данных абонента не прошёл проверку"));
        char *data = nullptr;
        const long size = BIO_get_mem_data(out.get(), &data);
        subscriber = QByteArray(data, int(size));
    }

    // signKey goes into the request and signs it with SHA-256; cryptKey is only reported by its
    // public key.
    KeyPtr signKey = NewKey();
    KeyPtr cryptKey = NewKey();
    X509_REQ *csr = X509_REQ_new();
    // PKCS#10 encodes version 1 as the value 0.
    X509_REQ_set_version(csr, 0);
    requestSubject(X509_REQ_get_subject_name(csr), subscriber);
    X509_REQ_set_pubkey(csr, signKey.get());
    unsigned char *der = nullptr;
    // A failed signature skips encoding and leaves size at -1, so package stays empty and the
    // request is refused.
    const int size = X509_REQ_sign(csr, signKey.get(), EVP_sha256()) > 0 ? i2d_X509_REQ(csr, &der) : -1;
    const QByteArray package =
        size > 0 ? QByteArray(reinterpret_cast<const char *>(der), size) : QByteArray();
    OPENSSL_free(der);
    X509_REQ_free(csr);
    if (package.isEmpty())
        return failed(QStringLiteral("Не удалось создать запрос на сертификат"));

    Document d(QStringLiteral("createIAP"));
    QXmlStreamWriter &w = d.writer();
    w.writeStartElement(QStringLiteral("IAP"));
    w.writeAttribute(QStringLiteral("Encoding"), QStringLiteral("Base64"));
    w.writeCharacters(QString::fromLatin1(package.toBase64()));
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("SignPublicKey"), publicKeyHex(signKey.get()));
    w.writeTextElement(QStringLiteral("CrptPublicKey"), publicKeyHex(cryptKey.get()));
    return d.finish();
}

QByteArray errorReport(const QString &text)
{
    Document d(QStringLiteral("errorReport"));
    d.writer().writeTextElement(QStringLiteral("Error"), text);
    return d.finish().document;
}

QByteArray frame(quint8 code, const QByteArray &document)
{
    // Five-byte header: the code, then the document length little-endian, so code 0x62 with a
    // 300-byte document gives 62 2C 01 00 00.
    QByteArray header(5, Qt::Uninitialized);
    header[0] = char(code);
    qToLittleEndian<quint32>(quint32(document.size()), header.data() + 1);
    return header + document;
}

} // namespace

CryptoServiceStandIn::CryptoServiceStandIn(const SigningKeys &keys, QObject *parent)
    : QObject(parent), m_keys(keys), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &CryptoServiceStandIn::onConnection);
}

QString CryptoServiceStandIn::listen(quint16 port)
{
    // Loopback only. Returns an empty string on success, otherwise the text from ListenErrorText.
    return m_server->listen(QHostAddress::LocalHost, port) ? QString() : protocol::ListenErrorText(*m_server);
}

quint16 CryptoServiceStandIn::port() const
{
    return m_server->serverPort();
}

QByteArray CryptoServiceStandIn::answer(quint8 code, const QByteArray &document) const
{
    // The one Type each request code may carry; the answer frame reuses the request's code.
    static const QHash<quint8, QString> types = {{0x61, QStringLiteral("privateKeysEnumeration")},
                                                 {0x62, QStringLiteral("sign")},
                                                 {0x63, QStringLiteral("verify")},
                                                 {0x64, QStringLiteral("envelopSubscriber")},
                                                 {0x65, QStringLiteral("createIAP")}};
    QDomDocument xml;
    Request request;
    // Short-circuiting sets request.root only after the parse succeeds, and that root must be an
    // OperationRequest element.
    if (!xml.setContent(document) ||
        (request.root = xml.documentElement()).tagName() != QLatin1String("OperationRequest"))
        return frame(errorCode,
                     errorReport(QStringLiteral("Запрос не является документом OperationRequest")));
    const QString type = request.root.attribute(QStringLiteral("Type"));
    // A Type other than the one registered for the code is refused, so code 0x62 with Type verify
    // is an error.
    if (types.value(code) != type)
        return frame(errorCode, errorReport(QStringLiteral("Неизвестная операция: %1").arg(type)));

    Outcome outcome;
    if (type == QLatin1String("privateKeysEnumeration"))
        outcome = listCertificates(m_keys, request);
    else if (type == QLatin1String("sign"))
        outcome = sign(m_keys, request, false);
    else if (type == QLatin1String("verify"))
        outcome = verify(m_keys, request);
    else if (type == QLatin1String("envelopSubscriber"))
        outcome = sign(m_keys, request, true);
    else
        outcome = createIap(m_keys, request);
    // Success is framed under the request's code, failure under errorCode with the text in an
    // errorReport.
    return outcome.error.isEmpty() ? frame(code, outcome.document)
                                   : frame(errorCode, errorReport(outcome.error));
}

void CryptoServiceStandIn::onConnection()
{
    // Drains all pending connections. Each socket gets an empty buffer and, on disconnect, is
    // removed from m_buffers and deleted later.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void CryptoServiceStandIn::onReadyRead(QTcpSocket *socket)
{
    // Reuses the buffer made on connection, so data arriving over several readyRead signals
    // accumulate here.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (buffer.size() < 5)
        return;
    // Bytes 1 to 4 hold the length; the code byte is read only once the whole document has
    // arrived.
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 1);
    // A zero or oversized length drops the connection without any answer.
    if (length == 0 || length > quint32(MaxRequestBytes)) {
        socket->abort();
        return;
    }
    // Bytes past the announced length are dropped with the buffer, since each connection carries
    // one request.
    if (quint32(buffer.size() - 5) < length)
        return;
    const QByteArray reply = answer(quint8(buffer.at(0)), buffer.mid(5, int(length)));
    buffer.clear();
    socket->write(reply);
    // disconnectFromHost waits for the written reply to be sent before closing; the disconnected
    // handler then drops the buffer and deletes the socket.
    socket->disconnectFromHost();
}
