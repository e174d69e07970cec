/*
 * Reads the XML documents the crypto service answers with into the program's certificate,
 * signature and verdict records. openResponse checks each response and turns an errorReport into
 * the error text. The public readers then pick out their elements and build certificate records
 * through describeCertificate, which looks up subject, issuer and extension fields by their Oid
 * attribute and falls back across alternative OIDs and element names. A malformed date anywhere
 * throws BadDateTime, which each reader catches and turns into its own message. The readers work
 * on locals and copy them into the caller's outputs only once the whole response has been read.
 */
#include "CryptoServiceResponses.h"

#include "AnsiCodePage.h"

#include <QDomDocument>

namespace {

// A date-time text the service sent that is not one; the reader that met it reports its own text.
struct BadDateTime
{
};

// A null element, which is what firstChildElement returns for a missing name, yields an empty
// string, so absent fields read as empty everywhere.
QString elementText(const QDomElement &element)
{
    if (element.isNull())
        return {};
    // Only the first child node is read, so text that follows a nested element or a comment is not
    // seen.
    const QString value = element.firstChild().nodeValue();
    int begin = 0;
    int end = value.size();
    // Only line feeds and tabs are stripped, and only at the ends: "\n\tABC\n" becomes "ABC",
    // while " ABC " and "ABC\r" are returned as they are.
    const auto framing = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\t'); };
    while (begin < end && framing(value.at(begin)))
        ++begin;
    while (end > begin && framing(value.at(end - 1)))
        --end;
    // A value made only of line feeds and tabs stays whole.
    return begin == end ? value : value.mid(begin, end - begin);
}

QString childText(const QDomElement &parent, const QString &name)
{
    return elementText(parent.firstChildElement(name));
}

// A field of a name group: the first child, whatever its name, whose "Oid" attribute is the OID.
QString oidText(const QDomElement &group, const QString &oid)
{
    // Children are scanned in document order and the first match wins, even when its text is
    // empty; a later child with the same OID is never read.
    for (QDomElement child = group.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QDomNamedNodeMap attributes = child.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            // The attribute name is matched without regard to case ("Oid", "OID"), but the OID
            // value must match exactly.
            if (attribute.name().compare(QLatin1String("Oid"), Qt::CaseInsensitive) == 0 &&
                attribute.value() == oid)
                return elementText(child);
        }
    }
    return {};
}

// Later values are still computed by the caller, because the braced list is built before this
// runs; only the order of choice is lazy.
QString firstNonEmpty(std::initializer_list<QString> values)
{
    for (const QString &v : values) {
        if (!v.isEmpty())
            return v;
    }
    return {};
}

QDateTime dateTime(const QString &text, const QString &format)
{
    // Any text the converter rejects throws at once, so the fallbacks in procurationDate are tried
    // only when a step yields a null date without failing.
    bool ok = true;
    const QDateTime value = TTimeManager::ConvertDateTimeStringToTDateTime(text, format, &ok);
    if (!ok)
        throw BadDateTime();
    return value;
}

const QString isoDate = QStringLiteral("yyyy-mm-dd");
// The dates found under an OID are day first; the elements of the procuration record and of the
// certificate validity use the other format.
const QString oidDate = QStringLiteral("dd-mm-yyyy");

// A procuration date: the OID in the extensions, then in the procuration group (both day first),
// then the named element of the procuration record.
QDateTime procurationDate(const QDomElement &extensions, const QString &oid, const QString &recordField)
{
    // Example: when the extensions lack the OID and the contact-Procuration group has it, the
    // first lookup gives a null date and the second one supplies the value; the Procuration record
    // is consulted only if both give null.
    QDateTime value = dateTime(oidText(extensions, oid), oidDate);
    if (value.isNull())
        value = dateTime(oidText(extensions.firstChildElement(QStringLiteral("contact-Procuration")), oid),
                         oidDate);
    if (value.isNull())
        value = dateTime(childText(extensions.firstChildElement(QStringLiteral("Procuration")), recordField),
                         isoDate);
    return value;
}

QString procurationText(const QDomElement &extensions, const QString &oid, const QString &recordField)
{
    // The text fields follow the same three-step order as procurationDate, but an empty string,
    // not a null date, is what moves the search on.
    return firstNonEmpty(
        {oidText(extensions, oid),
         oidText(extensions.firstChildElement(QStringLiteral("contact-Procuration")), oid),
         childText(extensions.firstChildElement(QStringLiteral("Procuration")), recordField)});
}

QString incorporationForm(const QDomElement &extensions)
{
    // A value under this OID takes precedence over any legal-status element.
    const QString byOid = oidText(extensions, QStringLiteral("1.2.643.6.3.1.2.1"));
    if (!byOid.isEmpty())
        return byOid;
    QDomElement status = extensions.firstChildElement(QStringLiteral("LegalStatus"));
    // ExtKeyUsage is searched only when there is no LegalStatus element at all, not when
    // LegalStatus exists but holds none of the three kinds.
    if (status.isNull())
        status = extensions.firstChildElement(QStringLiteral("ExtKeyUsage"));
    // The kinds are tried in this order and the first one present supplies its Description
    // attribute, so a certificate carrying two kinds reports the earlier one.
    for (const char *kind : {"ArtificalPerson", "PrivatePerson", "SmallUndertaker"}) {
        const QDomElement person = status.firstChildElement(QLatin1String(kind));
        if (!person.isNull())
            return person.attribute(QStringLiteral("Description"));
    }
    return {};
}

// Throws BadDateTime.
TCertificateInfo describeCertificate(const QDomElement &certificate)
{
    // Any of these groups may be missing; the lookups on a null element then give empty strings,
    // but a missing validity group still passes empty text to dateTime below.
    const QDomElement validity = certificate.firstChildElement(QStringLiteral("CertificateValidity"));
    const QDomElement subject = certificate.firstChildElement(QStringLiteral("Subject"));
    const QDomElement issuer = certificate.firstChildElement(QStringLiteral("Issuer"));
    const QDomElement ext = certificate.firstChildElement(QStringLiteral("Extensions"));
    const QDomElement keyInfo = certificate.firstChildElement(QStringLiteral("SubjectPublicKeyInfo"));

    TCertificateInfo c;
    // The certificate's id and Keyldentifier both come from the same extension OID, so they always
    // hold the same text.
    c.IDCertificate = oidText(ext, QStringLiteral("2.5.29.14"));
    // The two validity dates are the first places where BadDateTime can be thrown; nothing is
    // returned in that case, so no partial record escapes.
    c.ValidFrom = dateTime(childText(validity, QStringLiteral("NotBefore")), isoDate);
    c.ValidTo = dateTime(childText(validity, QStringLiteral("NotAfter")), isoDate);
    c.SubjectCommonName = oidText(subject, QStringLiteral("2.5.4.3"));
    c.SubjectOrganizationName = oidText(subject, QStringLiteral("2.5.4.10"));
    c.SubjectCountryName = oidText(subject, QStringLiteral("2.5.4.6"));
    c.SubjectRegion = oidText(subject, QStringLiteral("2.5.4.8"));
    c.SubjectDistrict = oidText(subject, QStringLiteral("1.3.6.1.4.1.12156.2.2.5"));
    c.SubjectCity = oidText(subject, QStringLiteral("2.5.4.7"));
    c.SubjectStreet = oidText(subject, QStringLiteral("2.5.4.9"));
    c.SubjectZip = oidText(subject, QStringLiteral("2.5.4.17"));
    c.SubjectTitle = oidText(subject, QStringLiteral("2.5.4.12"));
    c.SubjectOrganizationUnit = oidText(subject, QStringLiteral("2.5.4.11"));
    c.SubjectSurName = oidText(subject, QStringLiteral("2.5.4.4"));
    c.SubjectSubjectName = oidText(subject, QStringLiteral("2.5.4.41"));
    c.PassportInfo = oidText(subject, QStringLiteral("1.3.6.1.4.1.12156.2.2.17"));
    // Four extension OIDs are tried in this order and the first non-empty value is kept.
    c.UNP = firstNonEmpty({oidText(ext, QStringLiteral("1.3.6.1.4.1.12156.2.2.18")),
                           oidText(ext, QStringLiteral("1.3.6.1.4.1.12656.104.3")),
                           oidText(ext, QStringLiteral("1.2.112.1.3.1.1.1.4.1")),
                           oidText(ext, QStringLiteral("1.2.112.1.2.1.1.1.1.2"))});
    c.PassportSerial = firstNonEmpty({oidText(ext, QStringLiteral("1.3.6.1.4.1.12656.5.3")),
                                      oidText(ext, QStringLiteral("1.2.112.1.2.1.1.1.1.1"))});
    c.IncorporationForm = incorporationForm(ext);
    c.SubjectCredentialDocum =
        procurationText(ext, QStringLiteral("1.3.6.1.4.1.12156.2.2.2.1"), QStringLiteral("ProcurationType"));
    c.SubjectCredentialNum = procurationText(ext, QStringLiteral("1.3.6.1.4.1.12156.2.2.2.2"),
                                             QStringLiteral("ProcurationNumber"));
    c.SubjectCredentialDate = procurationDate(ext, QStringLiteral("1.3.6.1.4.1.12156.2.2.2.3"),
                                              QStringLiteral("ProcurationIssueDate"));
    c.SubjectCredentialDateBegin = procurationDate(ext, QStringLiteral("1.3.6.1.4.1.12156.2.2.2.4"),
                                                   QStringLiteral("PrivilegesStartTime"));
    c.SubjectCredentialDateEnd = procurationDate(ext, QStringLiteral("1.3.6.1.4.1.12156.2.2.2.5"),
                                                 QStringLiteral("PrivilegesEndTime"));
    c.IssuerCommonName = oidText(issuer, QStringLiteral("2.5.4.3"));
    c.IssuerOrganizationName = oidText(issuer, QStringLiteral("2.5.4.10"));
    c.IssuerCountryName = oidText(issuer, QStringLiteral("2.5.4.6"));
    c.IssuerRegion = oidText(issuer, QStringLiteral("2.5.4.8"));
    c.IssuerCity = oidText(issuer, QStringLiteral("2.5.4.7"));
    c.IssuerStreet = oidText(issuer, QStringLiteral("2.5.4.9"));
    c.IssuerMail = oidText(issuer, QStringLiteral("1.2.840.113549.1.9.1"));
    c.IssuerKeyldentifier = oidText(ext, QStringLiteral("2.5.29.35"));
    c.Keyldentifier = oidText(ext, QStringLiteral("2.5.29.14"));
    c.KeyUsage = oidText(ext, QStringLiteral("2.5.29.15"));
    c.SubjectType = oidText(ext, QStringLiteral("2.5.29.19"));
    c.ExtendedKeyUsage = oidText(ext, QStringLiteral("2.5.29.37"));
    // Only the presence of the nested element counts, not its content.
    c.IsCanBeVisitor = !ext.firstChildElement(QStringLiteral("XELVO-TradePermissions"))
                            .firstChildElement(QStringLiteral("XELVO-VisitorPermission"))
                            .isNull();
    // Falls back to SignPublicKey when the key info has no PublicKey element or when that element
    // is empty.
    c.PublicKey = firstNonEmpty({childText(keyInfo, QStringLiteral("PublicKey")),
                                 childText(keyInfo, QStringLiteral("SignPublicKey"))});
    return c;
}

// Loads the document and checks the response's root. loadFailure: the reader's text for bytes that
// are no XML document. False with the error text when the response is no success.
bool openResponse(const QByteArray &xml, const QString &loadFailure, bool withParserMessage,
                  QDomElement &root, QString &error)
{
    QDomDocument document;
    QString parserMessage;
    // withParserMessage decides whether the parser's own explanation is appended to loadFailure;
    // only the certificate-list reader asks for it.
    if (!document.setContent(xml, &parserMessage)) {
        error = withParserMessage ? loadFailure + parserMessage : loadFailure;
        return false;
    }
    // The root is the node after the declaration, so a document without one has none.
    const QDomNode rootNode = document.firstChild().nextSibling();
    if (rootNode.isNull()) {
        error = QStringLiteral("НЕ удалось получить корневой элемент из xml: ");
        return false;
    }
    // Both the kind and the name of the node are checked, so a root that is a comment or a
    // differently named element is refused.
    if (!rootNode.isElement() || rootNode.nodeName() != QLatin1String("OperationResponse")) {
        error = QStringLiteral("НЕ удалось найти тэг: OperationResponse");
        return false;
    }
    root = rootNode.toElement();
    // A root without a Type attribute fails; any Type other than errorReport is taken as success.
    if (!root.hasAttribute(QStringLiteral("Type"))) {
        error = QStringLiteral("НЕ удалось определить тип ответа от CryptoService");
        return false;
    }
    if (root.attribute(QStringLiteral("Type")) == QLatin1String("errorReport")) {
        // A report without text must still read as a failure with something to show.
        error = elementText(root.firstChildElement());
        if (error.isEmpty())
            error = QStringLiteral("НЕ удалось прочесть ошибку от CryptoService");
        return false;
    }
    return true;
}

const QString signParseFailure =
    QStringLiteral("Ошибка при получении подписи и информации о сертификате из xml-буфера");

// Shared by the signature and verification readers; a bad date inside the certificate is reported
// with the same text as a failure to parse the signature response.
bool describeResponseCertificate(const QDomElement &root, TCertificateInfo &certificate, QString &error)
{
    const QDomElement element = root.firstChildElement(QStringLiteral("Certificate"));
    if (element.isNull()) {
        error = QStringLiteral("НЕ удалось найти тэг: Certificate");
        return false;
    }
    try {
        certificate = describeCertificate(element);
    } catch (const BadDateTime &) {
        error = signParseFailure;
        return false;
    }
    return true;
}

// "yes", or anything but "no", is valid; an invalid verdict brings its description.
bool readVerdict(const QDomElement &root, const QString &name, const QString &missing, bool &valid,
                 QString &description, QString &error)
{
    const QString value = childText(root, name);
    // A missing or empty verdict element makes the whole response fail rather than count as valid.
    if (value.isEmpty()) {
        error = missing;
        return false;
    }
    valid = value != QLatin1String("no");
    // The description is looked up only for an invalid verdict, in the element named after the
    // verdict plus "Description"; a valid verdict always gets an empty description.
    description = valid ? QString() : childText(root, name + QStringLiteral("Description"));
    return true;
}

bool base64Element(const QDomElement &root, const QString &name, const QString &empty, QString &text,
                   QString &error)
{
    const QDomElement element = root.firstChildElement(name);
    // A missing element has no attribute either, so it fails here with the unknown-encoding text
    // rather than with the empty-value text.
    if (element.attribute(QStringLiteral("Encoding")) != QLatin1String("Base64")) {
        error = QStringLiteral("НЕизвестная кодировка контента");
        return false;
    }
    // text is written before the emptiness check, so on that failure the caller's output has
    // already been set to empty.
    text = elementText(element);
    if (text.isEmpty()) {
        error = empty;
        return false;
    }
    return true;
}

} // namespace

namespace TResponseManager {

bool XmlBufWithCertificatesToCertificateList(const QByteArray &xml, TArrayCertificateInfo &certificates,
                                             QString &error)
{
    // The caller's list is emptied first, so on any failure it ends up empty rather than keeping
    // an older list.
    certificates.clear();
    const QString loadFailure = QStringLiteral("Ошибка при получении списка сертификатов из xml-буфера. ");
    QDomElement root;
    if (!openResponse(xml, loadFailure, true, root, error))
        return false;
    // The list is the root's first child element, whatever its name; the name Certificates appears
    // only in the error text.
    const QDomElement list = root.firstChildElement();
    if (list.isNull()) {
        error = QStringLiteral("НЕ удалось найти тэг: Certificates");
        return false;
    }
    if (!list.hasAttribute(QStringLiteral("ValidAmount"))) {
        error = QStringLiteral("НЕ удалось найти aтрибут: ValidAmountв тэге: Certificates");
        return false;
    }
    const QString amountText = list.attribute(QStringLiteral("ValidAmount"));
    bool numeric = false;
    // Surrounding whitespace is ignored: " 3 " reads as 3, while "3a" or an empty value fails.
    const int amount = amountText.trimmed().toInt(&numeric);
    if (!numeric) {
        error = loadFailure + QStringLiteral("\"%1\" не является целым числом").arg(amountText);
        return false;
    }
    TArrayCertificateInfo read;
    try {
        // ValidAmount caps how many certificates are read: with 2 and three Certificate elements,
        // only the first two are kept. Children with other names are skipped without counting, and
        // an amount of 0 or less gives an empty list.
        for (QDomElement child = list.firstChildElement(); !child.isNull() && read.size() < amount;
             child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Certificate"))
                read.append(describeCertificate(child));
        }
    } catch (const BadDateTime &) {
        error = QStringLiteral("Ошибка при заполнении списка сертификатов");
        return false;
    }
    // Copied out only once every certificate has been described, so a bad date in a later
    // certificate does not leave a partial list.
    certificates = read;
    return true;
}

bool GetSignatureAndCertificateInfoFromXmlBuff(const QByteArray &xml, QByteArray &signature,
                                               TCertificateInfo &certificate, QString &error)
{
    QDomElement root;
    TCertificateInfo described;
    // The certificate is described before the signature is looked at, so a response without a
    // Certificate element fails even when it carries a signature.
    if (!openResponse(xml, signParseFailure, false, root, error) ||
        !describeResponseCertificate(root, described, error))
        return false;
    const QString text = childText(root, QStringLiteral("Signature"));
    if (text.isEmpty()) {
        error = QStringLiteral("НЕ удалось извлечь подпись из ответа CryptoService ");
        return false;
    }
    // The signature text is returned as 8-bit bytes through the platform's ANSI code page;
    // VerifySignature turns them back with FromAnsi.
    signature = platform::ToAnsi(text);
    certificate = described;
    return true;
}

bool GetVerifyInfoAndCertificateInfoFromXmlBuff(const QByteArray &xml, TVerifyInfo &verifyInfo,
                                                TCertificateInfo &certificate, QString &error)
{
    QDomElement root;
    TCertificateInfo described;
    TVerifyInfo verdict;
    // The steps run in this order and stop at the first failure: certificate, certificate verdict,
    // signature verdict, then signing time. The error text is that of the step which failed.
    if (!openResponse(xml, signParseFailure, false, root, error) ||
        !describeResponseCertificate(root, described, error) ||
        !readVerdict(root, QStringLiteral("CertificateValid"),
                     QStringLiteral("НЕ удалось извлечь валидность сертификата из ответа CryptoService "),
                     verdict.CertificateValid, verdict.CertificateValidDescription, error) ||
        !readVerdict(root, QStringLiteral("SignatureValid"),
                     QStringLiteral("НЕ удалось извлечь валидность подписи из ответа CryptoService "),
                     verdict.SignatureValid, verdict.SignatureValidDescription, error))
        return false;
    try {
        // A signing time the converter rejects fails the whole verification read, even though both
        // verdicts were read.
        verdict.SigningDate = dateTime(childText(root, QStringLiteral("SigningTime")), isoDate);
    } catch (const BadDateTime &) {
        error = signParseFailure;
        return false;
    }
    verifyInfo = verdict;
    certificate = described;
    return true;
}

bool GetSoapFromXmlBuff(const QByteArray &xml, QString &soapBase64, QString &error)
{
    QDomElement root;
    // The Base64 text is returned undecoded; envelop decodes it. Unlike the IAP reader, this one
    // passes the caller's string straight to base64Element.
    return openResponse(xml, QStringLiteral("Ошибка при получении Soap из xml-буфера"), false, root, error) &&
           base64Element(root, QStringLiteral("SOAP"),
                         QStringLiteral("НЕ удалось извлечь soap из ответа CryptoService "), soapBase64,
                         error);
}

bool GetIapFromXmlBuff(const QByteArray &xml, QString &iapBase64, QString &signPublicKey,
                       QString &crptPublicKey, QString &error)
{
    QDomElement root;
    QString package;
    if (!openResponse(xml, QStringLiteral("Ошибка при получении Iap из xml-буфера"), false, root, error) ||
        !base64Element(root, QStringLiteral("IAP"),
                       QStringLiteral("НЕ удалось извлечь iap из ответа CryptoService "), package, error))
        return false;
    // A single PublicKey element wins; in that case CrptPublicKey is never read and the encryption
    // key comes back empty.
    QString signKey = childText(root, QStringLiteral("PublicKey"));
    QString crptKey;
    if (signKey.isEmpty()) {
        signKey = childText(root, QStringLiteral("SignPublicKey"));
        crptKey = childText(root, QStringLiteral("CrptPublicKey"));
    }
    // Success needs only one of the two keys, so signPublicKey can come back empty when the
    // response carries only CrptPublicKey.
    if (signKey.isEmpty() && crptKey.isEmpty()) {
        error = QStringLiteral("НЕ удалось извлечь SignPublicKey из ответа CryptoService ");
        return false;
    }
    // The three outputs are written together, and only on success.
    iapBase64 = package;
    signPublicKey = signKey;
    crptPublicKey = crptKey;
    return true;
}

} // namespace TResponseManager
