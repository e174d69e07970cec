/*
 * Wraps the Avest message library loaded with dlopen: Load resolves every entry point and
 * initialises the library, and the destructor deinitialises and unloads it. Sign and Verify each
 * log in, open a message handle, walk attribute certificates through an enumeration and produce or
 * check the signature. HandleRelease guards close handles and log out in reverse order, even when
 * a step throws. ReadAttributeCertificate merges an attribute certificate's attributes into a
 * TCertInfo's subject lines with removeLine, dayCountOf and NormalizeCertificateOID. Every failing
 * status becomes an ESignatureError through CheckAvestResult.
 */
#include "AvestLibrary.h"

#include "CertificateRecords.h"
#include "SignatureError.h"

#include <QDate>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>

using namespace avest;

namespace {

// The system's code for a file that is there but is no loadable library; a missing one (126) is no error.
constexpr quint32 BadExeFormat = 193;

// One row per entry point: the exported symbol name given to dlsym, and the text appended to the
// error message when that symbol is absent.
struct Entry
{
    const char *name;
    const char *role;
};

// Looked up in this order; the role names what is missing.
const Entry Entries[] = {
    {"AvCmGetErrorInfo", "обработки ошибок"},
    {"AvCmCloseHandle", "закрытия дескрипторов"},
    {"AvCmInit", "инициализации"},
    {"AvCmLogin", "авторизации"},
    {"AvCmLogout", "завершения сеанса"},
    {"AvCmOpenMsg", "создания подписанного сообщения"},
    {"AvCmMsgSetAttribute", "установки атрибутов сообщения"},
    {"AvCmMsgSign", "подписания сообщения"},
    {"AvCmGetMsg", "получения подписанного сообщения"},
    {"AvCmOpenCertEnum", "создания контекста перебора"},
    {"AvCmGetCertAttr", "получения атрибутов сертификата"},
    {"AvCmVerifyCertStatus", "получения состояния атрибутных сертификатов"},
    {"AvCmEnumGet", "перебора сертификатов"},
    {"AvCmGetMsgParam", "проверки типа подписанного сообщения"},
    {"AvCmGetMsgSign", "извлечения ЭЦП"},
    {"AvCmFindCertBySign", "поиска сертификата подписанта"},
    {"AvCmMsgVerifySign", "верификации ЭЦП"},
    {"AvCmGetSignAttr", "получения атрибутов ЭЦП"},
    {"AvCmSetMsgContent", "определения подписанного содержимого"},
    {"AvCmImport", "импорта сертификатов в хранилище"},
};

// Closes a library handle, or logs a connection out, when a call fails half-way.
class HandleRelease
{
public:
    // release is the library's close or logout function; with a null handle the destructor does
    // nothing.
    HandleRelease(CloseHandleFn release, Handle handle) : m_release(release), m_handle(handle) {}
    ~HandleRelease()
    {
        if (m_handle)
            m_release(m_handle, 0);
    }
    // Copying is deleted so that each handle is released exactly once.
    HandleRelease(const HandleRelease &) = delete;
    HandleRelease &operator=(const HandleRelease &) = delete;

private:
    CloseHandleFn m_release;
    Handle m_handle;
};

// Turns a dd.MM.yyyy date into the number of days since 30.12.1899, e.g. "01.01.1900" gives "2";
// text that is not such a date is returned unchanged.
QString dayCountOf(const QString &ddmmyyyy)
{
    const QDate date = QDate::fromString(ddmmyyyy, QStringLiteral("dd.MM.yyyy"));
    return date.isValid() ? QString::number(QDate(1899, 12, 30).daysTo(date)) : ddmmyyyy;
}

// Removes the first line of subject that starts with oid followed by '=', together with its
// newline; because '=' is part of the key, a longer OID that shares the prefix does not match.
// E.g. "A=1\nB=2\n" with oid "B": the match at 3 is moved past the newline to 4, the next newline
// is at 7, and 4 characters are removed, leaving "A=1\n".
void removeLine(QString &subject, const QString &oid)
{
    const QString key = oid + QLatin1Char('=');
    int at = subject.startsWith(key) ? 0 : subject.indexOf(QLatin1Char('\n') + key);
    if (at < 0)
        return;
    // indexOf found the newline before the key; the line itself starts one character later.
    if (at > 0)
        ++at;
    const int end = subject.indexOf(QLatin1Char('\n'), at);
    // A last line with no newline is removed up to the end of the text.
    subject.remove(at, end < 0 ? subject.size() - at : end - at + 1);
}

} // namespace

// RTLD_NOW makes dlopen resolve all of the library's symbols before returning, so unresolved
// dependencies fail here rather than at a later call.
std::unique_ptr<TAvestLibrary> TAvestLibrary::Load(const QString &fileName, CertificateDescriber describe)
{
    void *handle = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlopen tells no code; a file that is there but cannot be loaded is the other failure.
        const bool missing = !fileName.contains(QLatin1Char('/')) || !QFile::exists(fileName);
        // The loader searches for a bare name itself, so a failure then counts as missing; a path
        // counts as missing only when no file is there. E.g. "libx.so" failing gives null, while
        // an existing but unloadable "/opt/x/libx.so" throws with code 193.
        if (missing)
            return nullptr;
        throw ESignatureError(QStringLiteral("сбой при обращении к AvestCSP : код ошибки ") +
                              QString::number(BadExeFormat));
    }
    std::unique_ptr<TAvestLibrary> library(new TAvestLibrary);
    library->m_handle = handle;
    library->m_describe = describe;
    // From here, any failure (a missing symbol or a failing AvCmInit) ends in the catch below, and
    // Load returns null instead of throwing.
    try {
        EntryPoints &api = library->m_api;
        int next = 0;
        // Each call takes the next row of Entries, so the resolve calls below must keep the
        // Entries order, or a pointer gets another symbol's address. The cast gives dlsym's void
        // pointer the field's own function-pointer type.
        const auto resolve = [&](auto &entry) {
            const Entry &e = Entries[next++];
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, e.name));
            if (!entry)
                throw ESignatureError(QStringLiteral("AVEST CSPотсутствует функция ") +
                                      QString::fromUtf8(e.role));
        };
        resolve(api.AvCmGetErrorInfo);
        resolve(api.AvCmCloseHandle);
        resolve(api.AvCmInit);
        resolve(api.AvCmLogin);
        resolve(api.AvCmLogout);
        resolve(api.AvCmOpenMsg);
        resolve(api.AvCmMsgSetAttribute);
        resolve(api.AvCmMsgSign);
        resolve(api.AvCmGetMsg);
        resolve(api.AvCmOpenCertEnum);
        resolve(api.AvCmGetCertAttr);
        resolve(api.AvCmVerifyCertStatus);
        resolve(api.AvCmEnumGet);
        resolve(api.AvCmGetMsgParam);
        resolve(api.AvCmGetMsgSign);
        resolve(api.AvCmFindCertBySign);
        resolve(api.AvCmMsgVerifySign);
        resolve(api.AvCmGetSignAttr);
        resolve(api.AvCmSetMsgContent);
        resolve(api.AvCmImport);
        // AvCmInit(1) runs only after every entry point has been found; the destructor pairs it
        // with AvCmInit(2).
        library->CheckAvestResult("AvCmInit", library->m_api.AvCmInit(1), nullptr);
    } catch (const ESignatureError &) {
        // An unusable library is dropped: the component carries on as without one.
        library->m_api = {};
        dlclose(handle);
        // Clearing m_handle makes the discarded object's destructor skip AvCmInit(2) and a second
        // dlclose.
        library->m_handle = nullptr;
        return nullptr;
    }
    return library;
}

// Only a library that finished loading still has m_handle set. It is deinitialised before it is
// unloaded, and the status of AvCmInit(2) is not checked.
TAvestLibrary::~TAvestLibrary()
{
    if (!m_handle)
        return;
    m_api.AvCmInit(2);
    dlclose(m_handle);
}

// Status 0 returns; any other status throws, even when no error text can be had. The text comes
// from two calls: the first, with a null buffer, gives the length, and the second fills a buffer
// of that size. A length of 1 or less means nothing beyond a terminator. connection may be null,
// as for AvCmInit and AvCmLogin. E.g. status 0xE82A0125, text T and label "AvCmLogin" give "T
// (AvCmLogin) 37".
void TAvestLibrary::CheckAvestResult(const char *label, Status status, Handle connection) const
{
    if (status == 0)
        return;
    QString text;
    std::uint32_t length = 0;
    if (m_api.AvCmGetErrorInfo && m_api.AvCmGetErrorInfo(connection, status, 1, nullptr, &length, 8) == 0 &&
        length > 1) {
        QByteArray buffer(int(length), '\0');
        // The last counted byte is dropped as the terminator, and the length is capped at the
        // buffer size, so a larger second answer cannot reach past it.
        if (m_api.AvCmGetErrorInfo(connection, status, 1, buffer.data(), &length, 8) == 0)
            text = QString::fromLocal8Bit(buffer.constData(),
                                          int(qMin<std::uint32_t>(length, buffer.size()) - 1));
    }
    throw ESignatureError(text + QStringLiteral(" (") + QLatin1String(label) + QStringLiteral(") ") +
                          QString::number(quint32(status - ErrorBase)));
}

// The same two-call pattern for a certificate attribute: the size first, then the bytes, trimmed
// to the second reported length but never past the first. label1 and label2 tell which of the two
// calls failed. index selects an attribute by position where one is needed, and is null otherwise.
QByteArray TAvestLibrary::TwoStepCertAttr(Handle connection, Handle certificate, std::uint32_t attribute,
                                          const std::uint32_t *index, const char *label1, const char *label2)
{
    std::uint32_t length = 0;
    CheckAvestResult(label1, m_api.AvCmGetCertAttr(certificate, attribute, index, nullptr, &length, 0),
                     connection);
    QByteArray buffer(int(length), '\0');
    CheckAvestResult(label2, m_api.AvCmGetCertAttr(certificate, attribute, index, buffer.data(), &length, 0),
                     connection);
    buffer.resize(int(qMin<std::uint32_t>(length, buffer.size())));
    return buffer;
}

// Does nothing unless one of the attribute certificate's OIDs equals 1.3.6.1.4.1.40346.1.
// Otherwise it walks all attributes and rewrites info's subject lines, replacing any line with the
// same OID and appending the new one. SubjectOID is refreshed after each attribute; SubjectString
// is updated only at the end.
void TAvestLibrary::ReadAttributeCertificate(Handle connection, Handle certificate, TCertInfo &info)
{
    const QByteArray countBytes =
        TwoStepCertAttr(connection, certificate, AttrCount, nullptr, "AvCmGetCertAttrAVCM_ATTR_COUNT1",
                        "AvCmGetCertAttrAVCM_ATTR_COUNT2");
    std::uint32_t count = 0;
    // The count arrives as raw bytes, and at most four are copied into a zeroed count, so an empty
    // answer leaves it at 0 and no attribute is read.
    memcpy(&count, countBytes.constData(), qMin<size_t>(sizeof count, size_t(countBytes.size())));
    auto oidAt = [&](std::uint32_t i) {
        const QByteArray oid =
            TwoStepCertAttr(connection, certificate, AttrOid, &i, "AvCmGetCertAttrAVCM_ATTR_OID1",
                            "AvCmGetCertAttrAVCM_ATTR_OID2");
        // The OID text ends at the first NUL byte of the returned bytes.
        return QString::fromLatin1(oid.constData(),
                                   qMax(0, int(qstrnlen(oid.constData(), uint(oid.size())))));
    };
    bool permitted = false;
    // Stops at the first match; each check costs two library calls.
    for (std::uint32_t i = 0; i < count && !permitted; ++i)
        permitted = oidAt(i) == QLatin1String("1.3.6.1.4.1.40346.1");
    if (!permitted)
        return;

    // The first attribute whose OID is in this group removes all five of these lines from the
    // subject, so the attribute certificate's address replaces the whole certificate address
    // instead of mixing with it; later ones only replace their own line.
    static const char *const addressOids[] = {"2.5.4.17", "2.5.4.6", "2.5.4.8", "2.5.4.7", "2.5.4.9"};
    bool addressReplaced = false;
    QString subject = info.SubjectString;
    for (std::uint32_t i = 0; i < count; ++i) {
        QString oid = oidAt(i);
        const QByteArray valueBytes =
            TwoStepCertAttr(connection, certificate, AttrAsString, &i, "AvCmGetCertAttrAVCM_ATTR_AS_STRING1",
                            "AvCmGetCertAttrAVCM_ATTR_AS_STRING2");
        QString value = QString::fromUtf8(valueBytes.constData(),
                                          int(qstrnlen(valueBytes.constData(), uint(valueBytes.size()))));
        if (!addressReplaced && std::any_of(std::begin(addressOids), std::end(addressOids),
                                            [&](const char *a) { return oid == QLatin1String(a); })) {
            addressReplaced = true;
            for (const char *a : addressOids)
                removeLine(subject, QLatin1String(a));
        }
        // For this OID, the value is searched for one of three form OIDs followed by '='; on a
        // match, the line becomes that form OID with its text. After NormalizeCertificateOID all
        // three end up under 1.2.643.6.3.1.2.1, e.g. a value containing "1.2.643.6.3.1.2.3="
        // becomes "1.2.643.6.3.1.2.1=Индивидуальный предприниматель".
        if (oid == QLatin1String("2.5.29.37")) {
            static const std::pair<const char *, const char *> forms[] = {
                {"1.2.643.6.3.1.2.1", "Юридическое лицо"},
                {"1.2.643.6.3.1.2.2", "Физическое лицо"},
                {"1.2.643.6.3.1.2.3", "Индивидуальный предприниматель"}};
            for (const auto &[formOid, text] : forms) {
                if (value.contains(QLatin1String(formOid) + QLatin1Char('='))) {
                    oid = QLatin1String(formOid);
                    value = QString::fromUtf8(text);
                    break;
                }
            }
        }
        oid = NormalizeCertificateOID(oid);
        // This check comes after normalisation, so the 12656 aliases of these three OIDs are
        // converted too; their dd.MM.yyyy values become day counts through dayCountOf.
        if ((oid == QLatin1String("1.3.6.1.4.1.12156.2.2.2.3") ||
             oid == QLatin1String("1.3.6.1.4.1.12156.2.2.2.4") ||
             oid == QLatin1String("1.3.6.1.4.1.12156.2.2.2.5")) &&
            !value.isEmpty())
            value = dayCountOf(value);
        // The earlier line for the same OID is dropped so that the attribute's value wins; a pair
        // with both parts empty is not added.
        removeLine(subject, oid);
        if (!oid.isEmpty() || !value.isEmpty())
            subject += oid + QLatin1Char('=') + value + QLatin1Char('\n');
        // Refreshed on every pass, so if a later call throws, SubjectOID holds the lines merged so
        // far while SubjectString keeps its old text.
        info.SetSubjectOIDString(subject);
    }
    info.SubjectString = subject;
}

// Produces an encoded signed message of text, attaching each attribute certificate the enumeration
// yields and merging each one into the description. When certificate is given, info (or a local
// description when info is null) is first filled from it, keeping the caller's ProviderType. The
// guards are declared so that attribute, enumeration and message are closed before the session is
// logged out, also when a step throws.
void TAvestLibrary::Sign(const QByteArray &text, QByteArray &signature, const QByteArray *certificate,
                         TCertInfo *info)
{
    TCertInfo local;
    TCertInfo &described = info ? *info : local;
    const quint32 type = described.ProviderType;
    if (certificate && !certificate->isEmpty()) {
        m_describe(*certificate, described);
        described.ProviderType = type;
    }
    Handle connection = nullptr;
    CheckAvestResult("AvCmLogin", m_api.AvCmLogin(0, 0, &connection, LoginSign), nullptr);
    HandleRelease session(m_api.AvCmLogout, connection);
    Handle message = nullptr;
    CheckAvestResult(
        "AvCmOpenMsg",
        m_api.AvCmOpenMsg(connection, text.constData(), std::uint32_t(text.size()), &message, MsgCreate),
        connection);
    HandleRelease closeMessage(m_api.AvCmCloseHandle, message);

    // A null Value with EnumOnSign is the enumeration used for signing; Verify passes its message
    // instead.
    const Criteria criteria{AttrCertificateAttribute, nullptr, 0};
    Handle enumeration = nullptr;
    const Status opened = m_api.AvCmOpenCertEnum(connection, 1, &criteria, &enumeration, EnumOnSign);
    // NothingToEnumerate means there are no attribute certificates, and signing goes on without
    // them; any other failure throws.
    if (opened != NothingToEnumerate) {
        CheckAvestResult("AvCmOpenCertEnumAttr", opened, connection);
        HandleRelease closeEnumeration(m_api.AvCmCloseHandle, enumeration);
        // The first AvCmEnumGet uses EnumFirst and each later one uses EnumNext; NoMoreItems ends
        // the loop, and any other failure throws.
        for (std::uint32_t flags = EnumFirst;; flags = EnumNext) {
            Handle attribute = nullptr;
            const Status got = m_api.AvCmEnumGet(enumeration, &attribute, flags);
            if (got == NoMoreItems)
                break;
            CheckAvestResult("AvCmEnumGetAttr", got, connection);
            // Each attribute handle is closed at the end of its own pass, after it has been set on
            // the message and read.
            HandleRelease closeAttribute(m_api.AvCmCloseHandle, attribute);
            CheckAvestResult(
                "AvCmMsgSetAttribute",
                m_api.AvCmMsgSetAttribute(message, AttrCertificateAttribute, &attribute, 0, 0, 0),
                connection);
            ReadAttributeCertificate(connection, attribute, described);
        }
    }
    CheckAvestResult("AvCmMsgSign", m_api.AvCmMsgSign(message, MsgSignFlags), connection);
    signature.clear();
    std::uint32_t length = 0;
    // The encoded message is fetched in two calls, the length first and then the bytes, and
    // trimmed to the second reported length.
    CheckAvestResult("AvCmGetMsg1", m_api.AvCmGetMsg(message, nullptr, &length, MsgEncoded), connection);
    signature.resize(int(length));
    CheckAvestResult("AvCmGetMsg2", m_api.AvCmGetMsg(message, signature.data(), &length, MsgEncoded),
                     connection);
    signature.resize(int(qMin<std::uint32_t>(length, signature.size())));
}

// Opens signatureBytes as a message, supplies text as its content and checks the first signature
// against the certificate it names, with revocation checking only when revocationCheckingTime is
// valid. Any failing step throws, so SignValid and Valid become true only after every earlier step
// has succeeded. It then fills SignatureValue, describes the signer into info and, when asked,
// merges the attribute certificates that pass their status check.
void TAvestLibrary::Verify(const QByteArray &text, const QByteArray &signatureBytes, TEDInfo &result,
                           TCertInfo *info, const QDateTime &revocationCheckingTime,
                           bool readAttributeCertificates)
{
    Handle connection = nullptr;
    CheckAvestResult("AvCmLogin", m_api.AvCmLogin(0, 0, &connection, LoginVerify), nullptr);
    HandleRelease session(m_api.AvCmLogout, connection);
    Handle message = nullptr;
    CheckAvestResult("AvCmOpenMsg",
                     m_api.AvCmOpenMsg(connection, signatureBytes.constData(),
                                       std::uint32_t(signatureBytes.size()), &message, MsgOpen),
                     connection);
    HandleRelease closeMessage(m_api.AvCmCloseHandle, message);
    CheckAvestResult("AvCmSetMsgContent",
                     m_api.AvCmSetMsgContent(message, text.constData(), std::uint32_t(text.size())),
                     connection);
    Handle sign = nullptr;
    // Index 0: only the first signature in the message is checked.
    CheckAvestResult("AvCmGetMsgSign", m_api.AvCmGetMsgSign(message, 0, &sign, 0), connection);
    HandleRelease closeSign(m_api.AvCmCloseHandle, sign);
    Handle signer = nullptr;
    CheckAvestResult("AvCmFindCertBySign", m_api.AvCmFindCertBySign(sign, &signer, 0), connection);
    HandleRelease closeSigner(m_api.AvCmCloseHandle, signer);
    result.CertValid = true;
    const bool checkRevocation = revocationCheckingTime.isValid();
    CheckAvestResult("AvCmMsgVerifySign",
                     m_api.AvCmMsgVerifySign(message, signer, checkRevocation ? VerifyWithRevocation : 0),
                     connection);
    result.SignValid = true;
    result.CertValid = true;

    std::uint32_t length = 0;
    CheckAvestResult("AvCmGetSignAttr1",
                     m_api.AvCmGetSignAttr(sign, AttrSignatureValue, 0, nullptr, &length, 0), connection);
    QByteArray value(int(length), '\0');
    CheckAvestResult("AvCmGetSignAttr2",
                     m_api.AvCmGetSignAttr(sign, AttrSignatureValue, 0, value.data(), &length, 0),
                     connection);
    value.resize(int(qMin<std::uint32_t>(length, value.size())));
    // The signature attribute is read with the usual two calls and stored as Base64 text.
    result.SignatureValue = QString::fromLatin1(value.toBase64());

    const QByteArray certificate = TwoStepCertAttr(connection, signer, AttrEncodedCertificate, nullptr,
                                                   "AvCmGetCertAttr1", "AvCmGetCertAttr2");
    // The caller's ProviderType survives m_describe; with revocation checking, the checking time
    // is recorded as SigningTime.
    if (info) {
        const quint32 type = info->ProviderType;
        m_describe(certificate, *info);
        info->ProviderType = type;
        if (checkRevocation)
            info->SigningTime = revocationCheckingTime;
    }

    if (readAttributeCertificates) {
        const Handle messageValue = message;
        // Here Value points at the message handle, so the enumeration covers the attribute
        // certificates inside the signed message; the local copy keeps that address valid during
        // the call.
        const Criteria criteria{AttrCertificateAttribute, &messageValue, 0};
        Handle enumeration = nullptr;
        const Status opened = m_api.AvCmOpenCertEnum(connection, 1, &criteria, &enumeration, 0);
        if (opened != NothingToEnumerate) {
            CheckAvestResult("AvCmOpenCertEnumAttr", opened, connection);
            HandleRelease closeEnumeration(m_api.AvCmCloseHandle, enumeration);
            for (std::uint32_t flags = EnumFirst;; flags = EnumNext) {
                Handle attribute = nullptr;
                const Status got = m_api.AvCmEnumGet(enumeration, &attribute, flags);
                if (got == NoMoreItems)
                    break;
                CheckAvestResult("AvCmEnumGetAttr", got, connection);
                HandleRelease closeAttribute(m_api.AvCmCloseHandle, attribute);
                // Each attribute certificate's status is requested with this one parameter; the
                // certificate is merged into info only when the returned status is nonzero and
                // info is given.
                const std::uint32_t usable = 1026;
                const StatusParameter parameter{1025, &usable};
                std::uint32_t status = 0;
                std::uint32_t extra = 0;
                CheckAvestResult("AvCmVerifyCertStatus",
                                 m_api.AvCmVerifyCertStatus(attribute, 1, &parameter, &status, &extra, 0),
                                 connection);
                if (status != 0 && info)
                    ReadAttributeCertificate(connection, attribute, *info);
            }
        }
    }
    // Reached only when nothing threw; the description text is set only for a valid result.
    result.Valid = result.SignValid && result.CertValid;
    if (result.Valid)
        result.CertTrustStatusInfoDescription =
            QStringLiteral("Сертификат или цепочка сертификатов имеет предпочитаемого издателя");
}

// Logs in for verification and imports certificate as an attribute certificate; the guard logs the
// session out whether or not the import fails.
void TAvestLibrary::Import(const QByteArray &certificate)
{
    Handle connection = nullptr;
    CheckAvestResult("AvCmLogin", m_api.AvCmLogin(0, 0, &connection, LoginVerify), nullptr);
    HandleRelease session(m_api.AvCmLogout, connection);
    CheckAvestResult("AvCmImport",
                     m_api.AvCmImport(connection, ImportAttributeCertificate, certificate.constData(),
                                      std::uint32_t(certificate.size()), 0, 0, 0),
                     connection);
}
