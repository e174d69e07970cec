#include "SigningKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <openssl/x509.h>

using namespace standin;

namespace {

const QString issuerOrganisation = QStringLiteral("Биржа TimberDesk");

// One service certificate made at first start: login names its files in crypto, and the days are
// passed to the certificate request.
struct Holder
{
    // Used as the file base name, so it also becomes the login that load reads back.
    const char *login;
    NameFields subject;
    QList<QPair<QString, QString>> extensions;
    // Relative to now; negative values on both ends give a certificate that has already run out.
    qint64 notBeforeDays;
    qint64 notAfterDays;
};

// The crypto service's holders: a firm's director with a power of attorney, a private viewer with
// the visitor permission, and a buyer whose certificate has run out.
QList<Holder> serviceHolders()
{
    return {
        {"buyer1",
         {{"CN", "buyer1"},
          {"O", "ООО «Лесторг»"},
          {"C", "BY"},
          {"ST", "Минская область"},
          {"L", "Борисов"},
          {"street", "ул. Лесная, 1"},
          {"title", "Директор"},
          {"SN", "Иванов"},
          {"GN", "Иван"}},
         {{"1.3.6.1.4.1.12656.104.3", "190000001"},
          {"1.2.643.6.3.1.2.1", "Юридическое лицо"},
          {"1.3.6.1.4.1.12156.2.2.2.1", "Доверенность"},
          {"1.3.6.1.4.1.12156.2.2.2.2", "17"},
          {"1.3.6.1.4.1.12156.2.2.2.3", "05-03-2024"}},
         -1,
         3 * 365},
        {"viewer",
         {{"CN", "viewer"}, {"C", "BY"}, {"L", "Минск"}, {"SN", "Петров"}, {"GN", "Пётр"}},
         {{"1.3.6.1.4.1.40346.1", "99"}},
         -1,
         3 * 365},
        {"buyer3", {{"CN", "buyer3"}, {"O", "ОДО «Древмаркет»"}, {"C", "BY"}}, {}, -400, -35},
    };
}

QString CommonName(X509 *certificate)
{
    // Names longer than the buffer are cut short. A certificate without a common name returns -1,
    // giving an empty string.
    char text[256] = {};
    const int size =
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
    return size > 0 ? QString::fromUtf8(text, size) : QString();
}

// The key folders readable by the user alone (0700) and their keys too (0600), also where an
// earlier version left them open to all: the CA's key signs anyone in on the demo exchange.
bool keepPrivate(const QString &folder)
{
    const QFileDevice::Permissions ownerFolder =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Covers the folder and its crypto subfolder. Only *.key files are narrowed, and the first
    // failure stops the walk.
    for (const QString &path : {folder, QDir(folder).filePath(QStringLiteral("crypto"))}) {
        if (!QFile::setPermissions(path, ownerFolder))
            return false;
        const QDir dir(path);
        for (const QString &key : dir.entryList({QStringLiteral("*.key")}, QDir::Files)) {
            if (!QFile::setPermissions(dir.filePath(key), ownerFile))
                return false;
        }
    }
    return true;
}

} // namespace

QString SigningKeys::caFile() const
{
    return QDir(m_folder).filePath(QStringLiteral("ca.pem"));
}

QString SigningKeys::open(const QString &folder, const QString &cardHolder)
{
    // Made absolute so every later path stays the same if the working directory changes.
    m_folder = QDir(folder).absolutePath();
    m_cardHolder = cardHolder;
    // mkpath also creates the folder itself when it is missing.
    if (!QDir().mkpath(QDir(m_folder).filePath(QStringLiteral("crypto"))) || !keepPrivate(m_folder))
        return QStringLiteral("cannot create the key folder %1").arg(m_folder);
    // ca.pem exists only once create has finished, so a folder that a failed first start left
    // half-filled is filled again.
    if (!QFileInfo::exists(caFile())) {
        const QString error = create();
        if (!error.isEmpty())
            return error;
    }
    QString error = load();
    // An unchanged holder needs no new card. For example, a folder made for buyer2 and opened for
    // buyer5 gets a fresh idcard.pem and idcard.key signed by the same CA.
    if (!error.isEmpty() || CommonName(m_idCard.get()) == m_cardHolder)
        return error;
    const QDir dir(m_folder);
    // The CA key is stored unencrypted, so no password is given.
    KeyPtr caKey = ReadKey(dir.filePath(QStringLiteral("ca.key")));
    if (!caKey)
        return QStringLiteral("cannot read %1").arg(dir.filePath(QStringLiteral("ca.key")));
    error = issueCard(m_ca.get(), caKey.get());
    // Reloads so m_idCard and m_idCardKey hold the new card.
    return error.isEmpty() ? load() : error;
}

QString SigningKeys::issueCard(X509 *ca, EVP_PKEY *caKey)
{
    const QDir dir(m_folder);
    // A new key each time; the card's files are overwritten, and its key is stored unencrypted.
    KeyPtr cardKey = NewKey();
    CertificateRequest card;
    card.subject = {{QStringLiteral("CN"), m_cardHolder}, {"SN", "Сидоров"}, {"GN", "Сидор"}, {"C", "BY"}};
    CertPtr cardCertificate = Issue(card, cardKey.get(), ca, caKey);
    if (!cardCertificate ||
        !WriteCertificate(dir.filePath(QStringLiteral("idcard.pem")), cardCertificate.get()) ||
        !WriteKey(dir.filePath(QStringLiteral("idcard.key")), cardKey.get()))
        return QStringLiteral("cannot create the ID card's certificate");
    return {};
}

QString SigningKeys::create()
{
    const QDir dir(m_folder);
    KeyPtr caKey = NewKey();
    CertificateRequest caRequest;
    // Self-signed, so both issuer arguments to Issue are null.
    caRequest.subject = {{"CN", "TimberDesk signing CA"}, {"O", issuerOrganisation}, {"C", "BY"}};
    caRequest.authority = true;
    caRequest.notAfterDays = 10 * 365;
    CertPtr ca = Issue(caRequest, caKey.get(), nullptr, nullptr);
    if (!ca || !WriteKey(dir.filePath(QStringLiteral("ca.key")), caKey.get()))
        return QStringLiteral("cannot create the CA in %1").arg(m_folder);

    for (const Holder &holder : serviceHolders()) {
        KeyPtr key = NewKey();
        CertificateRequest request;
        request.subject = holder.subject;
        request.textExtensions = holder.extensions;
        request.notBeforeDays = holder.notBeforeDays;
        request.notAfterDays = holder.notAfterDays;
        CertPtr certificate = Issue(request, key.get(), ca.get(), caKey.get());
        const QString base = dir.filePath(QStringLiteral("crypto/") + QLatin1String(holder.login));
        if (!certificate || !WriteCertificate(base + QStringLiteral(".pem"), certificate.get()) ||
            !WriteKey(base + QStringLiteral(".key"), key.get(), KeyPassword))
            return QStringLiteral("cannot create the certificate of %1").arg(QLatin1String(holder.login));
    }

    const QString cardError = issueCard(ca.get(), caKey.get());
    if (!cardError.isEmpty())
        return cardError;
    // The CA goes last: its file tells a later start that the folder is complete.
    if (!WriteCertificate(caFile(), ca.get()))
        return QStringLiteral("cannot write %1").arg(caFile());
    return {};
}

QString SigningKeys::load()
{
    const QDir dir(m_folder);
    m_ca = ReadCertificate(caFile());
    m_idCard = ReadCertificate(dir.filePath(QStringLiteral("idcard.pem")));
    // The card key has no password, matching how issueCard writes it.
    m_idCardKey = ReadKey(dir.filePath(QStringLiteral("idcard.key")));
    if (!m_ca || !m_idCard || !m_idCardKey)
        return QStringLiteral("the key folder %1 is incomplete; empty it to start afresh").arg(m_folder);
    // Cleared before filling, so a second load does not duplicate entries. Pointers from
    // serviceCertificate become invalid here.
    m_service.clear();
    const QDir crypto(dir.filePath(QStringLiteral("crypto")));
    // Sorted by file name, so the list order follows the logins.
    for (const QString &name : crypto.entryList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name)) {
        ServiceCertificate entry;
        entry.certificate = ReadCertificate(crypto.filePath(name));
        // The key path is derived from the certificate's name (buyer1.pem gives buyer1.key), not
        // checked for existence.
        entry.keyFile = crypto.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".key"));
        if (!entry.certificate)
            return QStringLiteral("cannot read %1").arg(crypto.filePath(name));
        entry.id = SubjectKeyId(entry.certificate.get());
        m_service.push_back(std::move(entry));
    }
    return {};
}

QString SigningKeys::addServiceCertificate(const QString &login, const NameFields &subject,
                                           const QString &password)
{
    const QDir dir(m_folder);
    // The CA key is read from disk on every call, and m_ca must have been loaded by open.
    KeyPtr caKey = ReadKey(dir.filePath(QStringLiteral("ca.key")));
    if (!m_ca || !caKey)
        return QStringLiteral("the key folder %1 is not open").arg(m_folder);
    KeyPtr key = NewKey();
    CertificateRequest request;
    request.subject = subject;
    // Only the subject is set, so the default validity applies and no text extensions are added.
    CertPtr certificate = Issue(request, key.get(), m_ca.get(), caKey.get());
    const QString base = dir.filePath(QStringLiteral("crypto/") + login);
    // An existing login's files are overwritten, and an empty password leaves the key unencrypted.
    if (!certificate || !WriteCertificate(base + QStringLiteral(".pem"), certificate.get()) ||
        !WriteKey(base + QStringLiteral(".key"), key.get(), password.toUtf8()))
        return QStringLiteral("cannot create the certificate of %1").arg(login);
    // Reloads so the new certificate shows up in serviceCertificates.
    return load();
}

const SigningKeys::ServiceCertificate *SigningKeys::serviceCertificate(const QString &id) const
{
    for (const ServiceCertificate &c : m_service) {
        // Case-insensitive, so a lower-case identifier matches the upper-case hex that
        // SubjectKeyId produces. The first match wins.
        if (c.id.compare(id, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}
