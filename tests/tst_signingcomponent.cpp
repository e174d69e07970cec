// The signing component over a real PKCS#11 token (SoftHSM2), the certificate stores and the
// crypto service stand-in: container lists, descriptions, signing and verification.
#include "CertificateStore.h"
#include "CryptoOperation.h"
#include "Pkcs11Tokens.h"
#include "SigningStandIns.h"
#include "SoftHsmToken.h"
#include "Wcrypt2Errors.h"
#include "xlvSSVCore.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <openssl/x509.h>

// Lets NameFields be a column in displayName's test data.
Q_DECLARE_METATYPE(standin::NameFields)

namespace {

// The provider type under which initTestCase registers the token's module; every listed token
// container carries it.
constexpr int TokenProviderType = 80;
const QString TokenProviderName = QStringLiteral("TimberDesk PKCS#11 token provider");

// One-byte object id n, given both to a key and to its certificate on the token.
QByteArray id(int n)
{
    return QByteArray(1, char(n));
}

// A set, so tests compare container names regardless of order.
QSet<QString> names(const TContainerList &list)
{
    QSet<QString> out;
    for (const TContainerListEntry &e : list)
        out << e.Container->ContainerName;
    return out;
}

} // namespace

// Uses one token that initTestCase fills with seven keys under ids 1 to 7, each in a state some
// test relies on: an RSA and an EC holder, a certificate only in the personal store, a key with no
// certificate, an expired, a revoked and an untrusted holder. Stores and revocation lists live
// under a temporary root, and cleanup restores them after each test. Slots run in order, and
// removedToken, the last, removes the token.
class TestSigningComponent : public QObject
{
    Q_OBJECT

    SoftHsmToken m_token;
    QTemporaryDir m_stores;
    std::unique_ptr<SigningStandIns> m_standIns;
    standin::KeyPtr m_caKey, m_otherCaKey;
    standin::CertPtr m_ca, m_otherCa;
    // by container label
    std::map<QString, standin::CertPtr> m_certs;
    // The test CA's list naming revoked-holder, kept so cleanup can write it back after a test
    // deletes it.
    QByteArray m_revocationList;

    // Every issuer has its revocation list in the store, unless a test takes one away.
    void putRevocationListsInStore()
    {
        // Rewritten after every test because chainFaults and revocationCheckSkipped delete ca.crl.
        // other.crl revokes nothing, so the untrusted holder fails on trust alone.
        QVERIFY(testpki::WriteFile(platform::CrlStoreFolder() + QStringLiteral("/ca.crl"), m_revocationList));
        QVERIFY(testpki::WriteFile(platform::CrlStoreFolder() + QStringLiteral("/other.crl"),
                                   testpki::RevocationList(m_otherCa.get(), m_otherCaKey.get(), {}, 1)));
    }

    // Lists containers without the crypto service (port 1) and returns a copy of the one named
    // label. When none matches it returns a default container, which callers detect by its empty
    // FQCN.
    TContainerInfo container(const QString &label, TSignContainerList mode = coListAll)
    {
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1; // no crypto service here
        TContainerList list;
        ssv.GetContainerList(list, mode);
        for (const TContainerListEntry &e : qAsConst(list)) {
            if (e.Container->ContainerName == label)
                return *e.Container;
        }
        return {};
    }

    // Key and certificate share label and id. With cert null only the key is stored, which is what
    // makes a container without a certificate on the token.
    void addTokenKey(const QString &label, int n, EVP_PKEY *key, X509 *cert)
    {
        const QString error = m_token.importKey(key, label, id(n));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (cert) {
            const QString stored = m_token.storeCertificate(cert, label, id(n));
            QVERIFY2(stored.isEmpty(), qPrintable(stored));
        }
    }

    // from and to are day offsets from now, as containerInfoDescribesTheKey shows with the
    // defaults: valid from yesterday for 365 days. For example, -400 and -35 make a certificate
    // that ran out 35 days ago. With onToken false the certificate is kept only here, for the
    // personal store.
    void issueOnToken(const QString &label, int n, X509 *ca, EVP_PKEY *caKey, bool rsa, qint64 from = -1,
                      qint64 to = 365, bool onToken = true)
    {
        standin::KeyPtr key = rsa ? testpki::RsaKey() : standin::NewKey();
        standin::CertPtr cert = testpki::Holder(
            {{QStringLiteral("CN"), label}, {QStringLiteral("O"), QStringLiteral("ООО «Лесторг»")}},
            key.get(), ca, caKey, from, to);
        // Stops before touching the token when issuing fails.
        QVERIFY(cert);
        addTokenKey(label, n, key.get(), onToken ? cert.get() : nullptr);
        // Kept by label so tests can compare the DER and the fields with what the component
        // reports.
        m_certs[label] = std::move(cert);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_stores.isValid());
        // The token, the provider and the store root come before any issuing, since issuing writes
        // to the token and to the store folders.
        const QString created = m_token.create(QStringLiteral("TimberDesk test token"));
        QVERIFY2(created.isEmpty(), qPrintable(created));
        platform::SetInstalledCryptoProviders(
            {{TokenProviderType, TokenProviderName, QLatin1String(SoftHsmToken::Module)}});
        platform::SetCertificateStoreRoot(m_stores.path());

        m_caKey = standin::NewKey();
        m_ca = testpki::Authority(m_caKey.get(), QStringLiteral("TimberDesk test CA"));
        m_otherCaKey = standin::NewKey();
        m_otherCa = testpki::Authority(m_otherCaKey.get(), QStringLiteral("Unknown CA"));
        // Only the test CA is trusted; other.der goes to the intermediate store, as the comment
        // below says.
        QVERIFY(testpki::WriteFile(platform::TrustedStoreFolder() + QStringLiteral("/ca.der"),
                                   testpki::Der(m_ca.get())));
        // Helps build the chain of the untrusted holder, without trusting it.
        QVERIFY(testpki::WriteFile(platform::IntermediateStoreFolder() + QStringLiteral("/other.der"),
                                   testpki::Der(m_otherCa.get())));

        issueOnToken(QStringLiteral("rsa-holder"), 1, m_ca.get(), m_caKey.get(), true);
        issueOnToken(QStringLiteral("ec-holder"), 2, m_ca.get(), m_caKey.get(), false);
        // Certificate only in the personal store.
        issueOnToken(QStringLiteral("store-holder"), 3, m_ca.get(), m_caKey.get(), false, -1, 365, false);
        // The copy in the personal store is what lets store-holder's key be matched to a
        // certificate.
        QVERIFY(testpki::WriteFile(platform::PersonalStoreFolder() + QStringLiteral("/store-holder.der"),
                                   testpki::Der(m_certs.at(QStringLiteral("store-holder")).get())));
        {
            // The scope ends the local key handle once the token holds the key.
            standin::KeyPtr bare = standin::NewKey();
            addTokenKey(QStringLiteral("no-certificate"), 4, bare.get(), nullptr);
        }
        // Valid from 400 days ago until 35 days ago.
        issueOnToken(QStringLiteral("expired-holder"), 5, m_ca.get(), m_caKey.get(), false, -400, -35);
        issueOnToken(QStringLiteral("revoked-holder"), 6, m_ca.get(), m_caKey.get(), false);
        issueOnToken(QStringLiteral("untrusted-holder"), 7, m_otherCa.get(), m_otherCaKey.get(), false);
        // Built after revoked-holder is issued, because the list names its certificate.
        m_revocationList = testpki::RevocationList(m_ca.get(), m_caKey.get(),
                                                   {m_certs.at(QStringLiteral("revoked-holder")).get()}, 1);
        putRevocationListsInStore();
    }

    void cleanupTestCase()
    {
        m_standIns.reset();
        platform::SetInstalledCryptoProviders({});
        platform::SetCertificateStoreRoot({});
    }

    // Undoes what single tests change: the PIN prompt, skipping of revocation checks, and deleted
    // lists.
    void cleanup()
    {
        platform::SetTokenPinPrompt({});
        platform::SetRevocationCheckSkipped(false);
        putRevocationListsInStore();
    }

    // The modes differ in where a certificate may come from. With certificate also counts the
    // personal store, only the container's counts the token alone, without certificate in the
    // container takes the keys lacking one there, and all takes all seven.
    void containerListByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        const QStringList withCertInToken{QStringLiteral("rsa-holder"), QStringLiteral("ec-holder"),
                                          QStringLiteral("expired-holder"), QStringLiteral("revoked-holder"),
                                          QStringLiteral("untrusted-holder")};
        QTest::newRow("with certificate")
            << int(coListWithCert) << withCertInToken + QStringList{QStringLiteral("store-holder")};
        QTest::newRow("only the container's certificate") << int(coListOnlyContainerCert) << withCertInToken;
        QTest::newRow("without certificate in the container")
            << int(coListWithoutCert)
            << QStringList{QStringLiteral("store-holder"), QStringLiteral("no-certificate")};
        QTest::newRow("all") << int(coListAll)
                             << withCertInToken + QStringList{QStringLiteral("store-holder"),
                                                              QStringLiteral("no-certificate")};
    }

    void containerListByMode()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        TContainerList list;
        // A stale entry checks that the call replaces the list instead of appending to it.
        list.append({QStringLiteral("stale"), std::make_shared<TContainerInfo>()});
        ssv.GetContainerList(list, TSignContainerList(mode));
        QCOMPARE(names(list), QSet<QString>(expected.begin(), expected.end()));
        for (const TContainerListEntry &e : qAsConst(list)) {
            // For token containers the shown line is the full container name.
            QCOMPARE(e.Line, e.Container->FQCN);
            QCOMPARE(e.Container->ProviderType, quint32(TokenProviderType));
            QCOMPARE(e.Container->ProviderName, TokenProviderName);
            QVERIFY(e.Container->IsPasswordSet);
        }
    }

    void storeCertificateFoundForItsKey()
    {
        // store-holder's key has no certificate on the token; the personal store supplies it,
        // matched to the key.
        const TContainerInfo info = container(QStringLiteral("store-holder"));
        QVERIFY(!info.IsCertInCont());
        QVERIFY(info.IsCertInStor());
        QCOMPARE(info.CertStorData, testpki::Der(m_certs.at(QStringLiteral("store-holder")).get()));
        QVERIFY(info.CertData().IsAvailable);
        // The stored name starts with the label, followed by a space before the rest of the
        // display name.
        QVERIFY(info.CertStorName.startsWith(QStringLiteral("store-holder ")));
    }

    void cryptoServiceCertificatesInEveryMode()
    {
        // A fresh key folder gives this service its own certificates; port 0 again.
        SigningStandInOptions options;
        QTemporaryDir keys;
        options.keyFolder = keys.path();
        options.cryptoPort = 0;
        options.idCardPort = 0;
        m_standIns = std::make_unique<SigningStandIns>(options);
        QVERIFY2(m_standIns->started(), qPrintable(m_standIns->error()));
        TArrayCertificateInfo offered;
        QString error;
        QVERIFY(GetCertificateListFromCS(offered, error, QStringLiteral("127.0.0.1"),
                                         m_standIns->cryptoPort(), 10, 10));
        // The number of certificates the service itself lists is what each mode must show.
        const int serviceCount = offered.size();
        QVERIFY(serviceCount > 0);
        for (TSignContainerList mode :
             {coListWithCert, coListWithoutCert, coListAll, coListOnlyContainerCert}) {
            TSimpleSignVerify ssv;
            ssv.CryptoPort = m_standIns->cryptoPort();
            TContainerList list;
            ssv.GetContainerList(list, mode);
            int service = 0;
            for (const TContainerListEntry &e : qAsConst(list)) {
                // Token containers are skipped; only service entries are counted.
                if (e.Container->ProviderType != provider_type::CryptoService)
                    continue;
                ++service;
                QCOMPARE(e.Container->ProviderName, QStringLiteral("Contact"));
                // Unlike token entries, service entries show their container name as the line.
                QCOMPARE(e.Line, e.Container->ContainerName);
                QVERIFY(!e.Container->FQCN.isEmpty());
                QVERIFY(e.Container->IsPasswordSet);
            }
            QCOMPARE(service, serviceCount);
        }
        // Stopped at the end so the service does not stay up through later tests.
        m_standIns.reset();
    }

    // Signing and verifying through the crypto service; its verdict decides the result.
    void cryptoServicePaths()
    {
        SigningStandInOptions options;
        QTemporaryDir keys;
        options.keyFolder = keys.path();
        options.cryptoPort = 0;
        options.idCardPort = 0;
        SigningStandIns standIns(options);
        QVERIFY2(standIns.started(), qPrintable(standIns.error()));
        TSimpleSignVerify ssv;
        ssv.CryptoPort = standIns.cryptoPort();
        bool live = false;
        // A preset message shows that a successful live check clears it.
        QString message = QStringLiteral("left over");
        ssv.CheckIsCryptoServiceLive(live, message);
        QVERIFY(live);
        QVERIFY(message.isEmpty());

        // Finds the service id whose key file shares the path of the certificate without .pem, so
        // .../crypto/buyer1 matches .../crypto/buyer1.key.
        auto container = [&](const QString &login) {
            TContainerInfo c;
            c.ProviderType = provider_type::CryptoService;
            c.ProviderName = QStringLiteral("Contact");
            const QString pem = keys.filePath(QStringLiteral("crypto/%1.pem").arg(login));
            for (const auto &sc : standIns.keys().serviceCertificates()) {
                if (sc.keyFile.startsWith(pem.chopped(4)))
                    c.FQCN = sc.id;
            }
            return c;
        };
        const TContainerInfo buyer = container(QStringLiteral("buyer1"));
        const TContainerInfo expired = container(QStringLiteral("buyer3"));
        QVERIFY(!buyer.FQCN.isEmpty() && !expired.FQCN.isEmpty());

        QByteArray signature;
        TCertInfo signer;
        // Service keys are opened with the key password that SigningKeys defines.
        ssv.SignByCont(buyer, QLatin1String(SigningKeys::KeyPassword), "text", signature, &signer, {});
        QCOMPARE(signer.ProviderType, provider_type::CryptoService);
        // For a service signer the serial number field carries the service's certificate id.
        QCOMPARE(signer.SerialNumber, buyer.FQCN);
        QVERIFY(signer.CertName.startsWith(QStringLiteral("buyer1 (")));

        TEDInfo result;
        TCertInfo verified;
        ssv.Verify("text", signature, result, &verified, provider_type::CryptoService);
        QVERIFY(result.Valid);
        QCOMPARE(result.CertTrustStatusInfoDescription,
                 QStringLiteral("Сертификат или цепочка сертификатов имеет предпочитаемого издателя"));
        QCOMPARE(verified.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")), QStringLiteral("buyer1"));
        QVERIFY(verified.SigningTime.isValid());

        // With the crypto service a wrong text does not throw: the verdict marks the signature as
        // failed while the certificate stays valid.
        ssv.Verify("other", signature, result, nullptr, provider_type::CryptoService);
        QVERIFY(!result.SignValid && result.CertValid && !result.Valid);
        QCOMPARE(result.CertTrustStatusErrorDescription, QStringLiteral("Подпись не соответствует данным"));

        // Both bad: the certificate's text is the one reported.
        ssv.SignByCont(expired, QLatin1String(SigningKeys::KeyPassword), "text", signature, nullptr, {});
        // With both the signature and the certificate bad, the expired certificate's text replaces
        // the mismatch text.
        ssv.Verify("other", signature, result, nullptr, provider_type::CryptoService);
        QVERIFY(!result.SignValid && !result.CertValid);
        QCOMPARE(result.CertTrustStatusErrorDescription, QStringLiteral("Срок действия сертификата истёк"));

        QByteArray request;
        QString signKey, cryptKey;
        // The subscriber data go straight to the service, which returns a request and two distinct
        // key names.
        ssv.GenerateContactKeys("CN=Новый абонент\nC=BY", request, signKey, cryptKey);
        QVERIFY(!request.isEmpty());
        QVERIFY(!signKey.isEmpty() && !cryptKey.isEmpty() && signKey != cryptKey);

        // Nothing listens on port 1, so the check reports the service as not live, with a message.
        ssv.CryptoPort = 1;
        ssv.CheckIsCryptoServiceLive(live, message);
        QVERIFY(!live);
        QVERIFY(!message.isEmpty());
    }

    // The key's password reaches the crypto service as it was typed, whatever its letters.
    void cyrillicKeyPassword()
    {
        QTemporaryDir keys;
        const QString password = QStringLiteral("пароль");
        {
            SigningKeys folder;
            QCOMPARE(folder.open(keys.path()), QString());
            // seller1's key is written under the Cyrillic password.
            QCOMPARE(folder.addServiceCertificate(QStringLiteral("seller1"),
                                                  {{QStringLiteral("CN"), QStringLiteral("seller1")}},
                                                  password),
                     QString());
        }
        SigningStandInOptions options;
        options.keyFolder = keys.path();
        options.cryptoPort = 0;
        options.idCardPort = 0;
        SigningStandIns standIns(options);
        QVERIFY2(standIns.started(), qPrintable(standIns.error()));
        TContainerInfo service;
        service.ProviderType = provider_type::CryptoService;
        service.ProviderName = QStringLiteral("Contact");
        for (const auto &c : standIns.keys().serviceCertificates()) {
            if (c.keyFile.endsWith(QStringLiteral("/seller1.key")))
                service.FQCN = c.id;
        }
        QVERIFY(!service.FQCN.isEmpty());
        TSimpleSignVerify ssv;
        ssv.CryptoPort = standIns.cryptoPort();

        QByteArray signature;
        TCertInfo signer;
        // Returns the refusal text, or an empty string when signing succeeded.
        auto sign = [&](const QString &typed) -> QString {
            try {
                ssv.SignByCont(service, typed, "text", signature, &signer, {});
            } catch (const ESignatureError &e) {
                return e.Message();
            }
            return {};
        };
        QCOMPARE(sign(password), QString());
        QCOMPARE(signer.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")), QStringLiteral("seller1"));
        TEDInfo result;
        ssv.Verify("text", signature, result, nullptr, provider_type::CryptoService);
        QVERIFY(result.Valid);
        // A password one letter short must be refused, which shows the password is compared as
        // typed.
        QVERIFY2(
            sign(QStringLiteral("парол")).contains(QStringLiteral("Неверный пароль к ключу сертификата")),
            "a wrong password was taken");

        QString batch;
        try {
            // The batch path must pass the same password through; two items give two signatures.
            ssv.SignStringArrayByCont(service, password, QStringLiteral("a@!@!@!b"), batch, nullptr, {},
                                      false);
        } catch (const ESignatureError &e) {
            QFAIL(qPrintable(e.Message()));
        }
        QCOMPARE(batch.split(QStringLiteral("@!@!@!")).size(), 2);
    }

    void emptyWithoutProvidersAndService()
    {
        // Type 7 uses the token's module and type 81 a module that does not exist. Neither yields
        // containers here, and the service is kept off with port 1.
        platform::SetInstalledCryptoProviders(
            {{7, QStringLiteral("standard"), QLatin1String(SoftHsmToken::Module)},
             {81, QStringLiteral("gone"), QStringLiteral("/nonexistent.so")}});
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        TContainerList list;
        ssv.GetContainerList(list, coListAll);
        // Restored before the check, so a failure does not leave later tests without the token
        // provider.
        platform::SetInstalledCryptoProviders(
            {{TokenProviderType, TokenProviderName, QLatin1String(SoftHsmToken::Module)}});
        QVERIFY(list.isEmpty());
    }

    void type423LeavesOut422()
    {
        // Both types use the same module, so the token's keys could be listed twice; with 423
        // present, none is listed under 422.
        platform::SetInstalledCryptoProviders(
            {{422, QStringLiteral("older"), QLatin1String(SoftHsmToken::Module)},
             {423, QStringLiteral("newer"), QLatin1String(SoftHsmToken::Module)}});
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        TContainerList list;
        ssv.GetContainerList(list, coListAll);
        platform::SetInstalledCryptoProviders(
            {{TokenProviderType, TokenProviderName, QLatin1String(SoftHsmToken::Module)}});
        QVERIFY(!list.isEmpty());
        for (const TContainerListEntry &e : qAsConst(list))
            QCOMPARE(e.Container->ProviderType, 423u);
    }

    // The personal store: its subjects, and signing by a subject with the key holding the certificate.
    void personalStore()
    {
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        // The stale entry shows that the list is replaced.
        QStringList subjects{QStringLiteral("stale")};
        ssv.GetCertificateList(subjects);
        QCOMPARE(subjects, QStringList{QStringLiteral("store-holder")});

        QByteArray signature;
        TCertInfo signer;
        // A leading part of the subject is enough to pick store-holder, and its key on the token
        // signs.
        ssv.SignByCert(QStringLiteral("store-h"), QLatin1String(SoftHsmToken::Pin), "text", signature,
                       &signer);
        QCOMPARE(signer.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")), QStringLiteral("store-holder"));
        TEDInfo result;
        ssv.Verify("text", signature, result, nullptr, TokenProviderType);
        QVERIFY(result.Valid);
        try {
            ssv.SignByCert(QStringLiteral("nobody"), QString(), "text", signature, nullptr);
            QFAIL("signed for a subject not in the store");
        } catch (const ECryptoError &e) {
            // An unknown subject is refused with the not-found code.
            QCOMPARE(e.ErrorCode, crypt_code::CRYPT_E_NOT_FOUND);
        }
    }

    void containerInfoDescribesTheKey()
    {
        const TContainerInfo listed = container(QStringLiteral("rsa-holder"));
        QVERIFY(!listed.FQCN.isEmpty());
        TSimpleSignVerify ssv;
        TContainerInfo info;
        // Looked up again by the full name taken from the list.
        ssv.GetContainerInfo(listed.FQCN, info, TokenProviderType);
        QCOMPARE(info.FQCN, listed.FQCN);
        QCOMPARE(info.ContainerName, QStringLiteral("rsa-holder"));
        QCOMPARE(info.ProviderName, TokenProviderName);
        QCOMPARE(info.ProviderType, quint32(TokenProviderType));
        QCOMPARE(info.KeySpecification, 2u);
        QVERIFY(info.IsPasswordSet);
        X509 *cert = m_certs.at(QStringLiteral("rsa-holder")).get();
        QCOMPARE(info.CertContData, testpki::Der(cert));
        // Validity appears as dd.MM.yyyy from the issuing defaults, yesterday to 365 days ahead.
        // Two spaces separate the name from the organisation.
        const QString from =
            QDateTime::currentDateTimeUtc().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
        const QString to =
            QDateTime::currentDateTimeUtc().addDays(365).toString(QStringLiteral("dd.MM.yyyy"));
        QCOMPARE(info.CertContName, QStringLiteral("rsa-holder  (ООО «Лесторг») на период с %1 по %2 выдан "
                                                   "TimberDesk test CA")
                                        .arg(from, to));

        TContainerInfo missing;
        QString id = listed.FQCN;
        // Replaces the trailing id with one that no key on the token has, keeping the rest of the
        // name.
        id.replace(QRegularExpression(QStringLiteral("id=\\w+$")), QStringLiteral("id=7f7f"));
        try {
            ssv.GetContainerInfo(id, missing, TokenProviderType);
            QFAIL("a missing key was described");
        } catch (const ECryptoError &e) {
            QCOMPARE(e.ErrorCode, crypt_code::NTE_BAD_KEYSET);
            QCOMPARE(e.Message(), QStringLiteral("Ключевой набор не существует"));
        }
    }

    void certificateFields()
    {
        X509 *cert = m_certs.at(QStringLiteral("ec-holder")).get();
        TSimpleSignVerify ssv;
        TCertInfo info;
        ssv.GetCertificateInfoFromStream(testpki::Der(cert), info);
        QCOMPARE(info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")), QStringLiteral("ec-holder"));
        QCOMPARE(info.GetSubjectFieldByX500Name(QStringLiteral("O")), QStringLiteral("ООО «Лесторг»"));
        QCOMPARE(info.GetIssuerFieldByX500Name(QStringLiteral("CN")), QStringLiteral("TimberDesk test CA"));
        QCOMPARE(info.IssuerString, info.IssuerOIDString());
        QVERIFY(info.SubjectString.contains(QStringLiteral("2.5.4.3=ec-holder\n")));

        // The expected serial is OpenSSL's hex, padded to an even length, so ABC becomes 0ABC.
        const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
        BIGNUM *bn = ASN1_INTEGER_to_BN(serial, nullptr);
        char *hex = BN_bn2hex(bn);
        QString expectedSerial = QString::fromLatin1(hex);
        if (expectedSerial.size() % 2)
            expectedSerial.prepend(QLatin1Char('0'));
        OPENSSL_free(hex);
        BN_free(bn);
        QCOMPARE(info.SerialNumber, expectedSerial);

        // i2d allocates spki. The SHA-1 of that DER SubjectPublicKeyInfo, in upper-case hex, is
        // the expected key hash.
        unsigned char *spki = nullptr;
        const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
        const QByteArray spkiBytes(reinterpret_cast<const char *>(spki), size);
        OPENSSL_free(spki);
        QCOMPARE(info.PublicKeySHA1,
                 QString::fromLatin1(
                     QCryptographicHash::hash(spkiBytes, QCryptographicHash::Sha1).toHex().toUpper()));
        QCOMPARE(info.PublicKeyLength, 65); // uncompressed P-256 point
        // 65 bytes written as hex give 130 characters.
        QCOMPARE(info.PublicKey.size(), 130);
        QVERIFY(info.GetExtensionFieldByOIDName(QStringLiteral("2.5.29.19"))
                    .contains(QStringLiteral("CA:FALSE")));
    }

    void displayName_data()
    {
        QTest::addColumn<standin::NameFields>("subject");
        QTest::addColumn<QString>("issuerOrganisation");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("issuer");
        using F = standin::NameFields;
        // Rows give the subject, the issuer's organisation, and the expected holder and issuer
        // texts. An organisation follows the name in parentheses after two spaces. When the issuer
        // has an organisation it names the issuer; otherwise the issuer's common name does.
        QTest::newRow("organisation")
            << F{{"CN", "Иванов Иван"}, {"O", "ООО «Лес»"}} << QString()
            << QStringLiteral("Иванов Иван  (ООО «Лес»)") << QStringLiteral("Issuing CA");
        QTest::newRow("common name equals surname and given name")
            << F{{"CN", " иванов иван "}, {"SN", "Иванов"}, {"2.5.4.41", "Иван"}}
            << QStringLiteral("УЦ «Лес»") << QStringLiteral(" иванов иван ") << QStringLiteral("УЦ «Лес»");
        QTest::newRow("common name differs")
            << F{{"CN", "buyer1"}, {"SN", "Иванов"}, {"2.5.4.41", "Иван"}} << QString()
            << QStringLiteral("Иванов Иван (buyer1)") << QStringLiteral("Issuing CA");
    }

    void displayName()
    {
        QFETCH(standin::NameFields, subject);
        QFETCH(QString, issuerOrganisation);
        QFETCH(QString, holder);
        QFETCH(QString, issuer);
        standin::KeyPtr caKey = standin::NewKey();
        standin::CertificateRequest caRequest;
        caRequest.subject = {{QStringLiteral("CN"), QStringLiteral("Issuing CA")}};
        if (!issuerOrganisation.isEmpty())
            caRequest.subject << qMakePair(QStringLiteral("O"), issuerOrganisation);
        caRequest.authority = true;
        // A self-signed CA is made for each row so that its organisation can vary.
        standin::CertPtr ca = standin::Issue(caRequest, caKey.get(), nullptr, caKey.get());
        standin::KeyPtr key = standin::NewKey();
        // Valid from two days ago to ten days ahead, which the expected dates below repeat.
        standin::CertPtr cert = testpki::Holder(subject, key.get(), ca.get(), caKey.get(), -2, 10);
        TCertInfo info;
        TSimpleSignVerify().GetCertificateInfoFromStream(testpki::Der(cert.get()), info);
        const QDate today = QDateTime::currentDateTimeUtc().date();
        QCOMPARE(info.CertName, QStringLiteral("%1 на период с %2 по %3 выдан %4")
                                    .arg(holder, today.addDays(-2).toString(QStringLiteral("dd.MM.yyyy")),
                                         today.addDays(10).toString(QStringLiteral("dd.MM.yyyy")), issuer));
    }

    void signAndVerify_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("RSA key") << QStringLiteral("rsa-holder");
        QTest::newRow("EC key") << QStringLiteral("ec-holder");
        QTest::newRow("certificate from the personal store") << QStringLiteral("store-holder");
    }

    void signAndVerify()
    {
        QFETCH(QString, label);
        // For store-holder the certificate comes from the personal store; for the others it comes
        // from the token.
        const TContainerInfo info = container(label);
        TSimpleSignVerify ssv;
        const QByteArray text("x");
        // Within the certificate's validity; taken as it stands, without a time zone.
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // An hour back keeps the time within validity, and the seconds are fixed at 7 so the time
        // compares exactly after the round trip.
        const QDateTime signingTime(now.date(), QTime(now.time().hour(), now.time().minute(), 7), Qt::UTC);
        QByteArray signature;
        TCertInfo signer;
        ssv.SignByCont(info, QLatin1String(SoftHsmToken::Pin), text, signature, &signer, signingTime);
        QVERIFY(!signature.isEmpty());
        QCOMPARE(signer.ProviderType, quint32(TokenProviderType));
        QCOMPARE(signer.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")), label);

        TEDInfo result;
        // A preset value shows that Verify clears it.
        result.SignatureValue = QStringLiteral("left over");
        TCertInfo verified;
        ssv.Verify(text, signature, result, &verified, TokenProviderType);
        QVERIFY(result.SignValid);
        QVERIFY2(result.CertValid, qPrintable(result.CertTrustStatusErrorDescription));
        QVERIFY(result.Valid);
        QVERIFY(result.SignatureValue.isEmpty());
        // The info text starts with a line break before the chain text.
        QCOMPARE(result.CertTrustStatusInfoDescription, QStringLiteral("\n") + GetChainInfoText(0x100));
        QCOMPARE(verified.SigningTime, signingTime);
        QCOMPARE(verified.CertRawData, signer.CertRawData);

        // Unlike the crypto service, a token signature checked against another text throws with
        // the bad-signature code.
        try {
            ssv.Verify(QByteArray("y"), signature, result, nullptr, TokenProviderType);
            QFAIL("another text verified");
        } catch (const ECryptoError &e) {
            QCOMPARE(e.ErrorCode, crypt_code::NTE_BAD_SIGNATURE);
        }
    }

    void signingTimeZeroIsTheWallClock()
    {
        const TContainerInfo info = container(QStringLiteral("ec-holder"));
        TSimpleSignVerify ssv;
        QByteArray signature;
        // Relabels the local wall clock as UTC. An empty signing time is taken from the local
        // clock without a zone, so the two agree within 2 s.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime before(now.date(), now.time(), Qt::UTC);
        ssv.SignByCont(info, QLatin1String(SoftHsmToken::Pin), "text", signature, nullptr, {});
        TEDInfo result;
        TCertInfo verified;
        ssv.Verify("text", signature, result, &verified, TokenProviderType);
        QVERIFY(qAbs(verified.SigningTime.secsTo(before)) <= 2);
    }

    void chainFaults_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("issuerList"); // the issuer's revocation list is in the store
        QTest::addColumn<QString>("text");
        // Each text ends with a line break. The last two rows show that without the issuer's list,
        // a revoked and a valid certificate get the same undetermined text.
        QTest::newRow("revoked") << QStringLiteral("revoked-holder") << true
                                 << QStringLiteral("Этот сертификат или один из сертификатов в цепочке "
                                                   "сертификатов отозван (не имеет доверия).\n");
        QTest::newRow("expired") << QStringLiteral("expired-holder") << true
                                 << QStringLiteral("Этот сертификат или один из сертификатов в цепочке "
                                                   "сертификатов просрочен.\n");
        QTest::newRow("untrusted root") << QStringLiteral("untrusted-holder") << true
                                        << QStringLiteral("Этот сертификат или цепочка сертификатов основаны "
                                                          "на недоверенном корневом сертификате.\n");
        // Nothing tells whether it was revoked: it is not taken as valid.
        QTest::newRow("revoked, issuer without a list")
            << QStringLiteral("revoked-holder") << false
            << QStringLiteral("Статус (состояние) отзыва этого сертификата или одного из сертификатов в "
                              "цепочке сертификатов неопределен.\nСостояние отзыва сертификата или одного "
                              "из сертификатов в цепочке сертификатов недоступно или устарело.\n");
        QTest::newRow("valid, issuer without a list")
            << QStringLiteral("ec-holder") << false
            << QStringLiteral("Статус (состояние) отзыва этого сертификата или одного из сертификатов в "
                              "цепочке сертификатов неопределен.\nСостояние отзыва сертификата или одного "
                              "из сертификатов в цепочке сертификатов недоступно или устарело.\n");
    }

    void chainFaults()
    {
        QFETCH(QString, label);
        QFETCH(bool, issuerList);
        QFETCH(QString, text);
        // Deleted for this row only; cleanup writes it back.
        if (!issuerList)
            QVERIFY(QFile::remove(platform::CrlStoreFolder() + QStringLiteral("/ca.crl")));
        TSimpleSignVerify ssv;
        QByteArray signature;
        ssv.SignByCont(container(label), QLatin1String(SoftHsmToken::Pin), "text", signature, nullptr, {});
        TEDInfo result;
        ssv.Verify("text", signature, result, nullptr, TokenProviderType);
        QVERIFY(result.SignValid);
        QVERIFY(!result.CertValid);
        QVERIFY(!result.Valid);
        QCOMPARE(result.CertTrustStatusErrorDescription, text);
        // When the chain has a fault, the info text stays empty.
        QVERIFY(result.CertTrustStatusInfoDescription.isEmpty());
    }

    // The settings may say that no revocation is checked: then no list, and no missing one, counts.
    void revocationCheckSkipped()
    {
        // revoked-holder then verifies as valid, both with its list in the store and after the
        // list is deleted.
        platform::SetRevocationCheckSkipped(true);
        TSimpleSignVerify ssv;
        QByteArray signature;
        ssv.SignByCont(container(QStringLiteral("revoked-holder")), QLatin1String(SoftHsmToken::Pin), "text",
                       signature, nullptr, {});
        TEDInfo result;
        ssv.Verify("text", signature, result, nullptr, TokenProviderType);
        QVERIFY2(result.Valid, qPrintable(result.CertTrustStatusErrorDescription));
        QVERIFY(QFile::remove(platform::CrlStoreFolder() + QStringLiteral("/ca.crl")));
        ssv.Verify("text", signature, result, nullptr, TokenProviderType);
        QVERIFY2(result.Valid, qPrintable(result.CertTrustStatusErrorDescription));
    }

    void revocationFromFolder()
    {
        QTemporaryDir folder;
        // An old list naming the certificate is ignored; the current one in a sub-folder counts.
        QVERIFY(testpki::WriteFile(folder.filePath(QStringLiteral("old.crl")),
                                   testpki::RevocationList(m_ca.get(), m_caKey.get(),
                                                           {m_certs.at(QStringLiteral("ec-holder")).get()}, 1,
                                                           -1)));
        // A file that is not a list is skipped without failing verification.
        QVERIFY(testpki::WriteFile(folder.filePath(QStringLiteral("not-a-list.crl")), "junk"));
        TSimpleSignVerify ssv;
        ssv.setObjectName(QStringLiteral("SimpleSignVerify"));
        // With file-based lists the folder must be set. Verify refuses before reading the
        // signature, so a placeholder signature is enough here.
        ssv.SiteCRL = scFile;

        TEDInfo result;
        QByteArray signature;
        try {
            ssv.Verify("text", "sig", result, nullptr, TokenProviderType);
            QFAIL("verified without a folder");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("SimpleSignVerify: Не задано свойство DirectoryCRL "));
        }
        // Only the old list is in the folder, so ec-holder verifies as valid.
        ssv.DirectoryCRL = folder.path();
        ssv.SignByCont(container(QStringLiteral("ec-holder")), QLatin1String(SoftHsmToken::Pin), "text",
                       signature, nullptr, {});
        ssv.Verify("text", signature, result, nullptr, TokenProviderType);
        QVERIFY(result.Valid);

        // The current list, in a subfolder, revokes ec-holder, and the next verification finds it.
        QVERIFY(
            testpki::WriteFile(folder.filePath(QStringLiteral("sub/current.crl")),
                               testpki::RevocationList(m_ca.get(), m_caKey.get(),
                                                       {m_certs.at(QStringLiteral("ec-holder")).get()}, 1)));
        ssv.Verify("text", signature, result, nullptr, TokenProviderType);
        QVERIFY(result.SignValid);
        QVERIFY(!result.CertValid);
        QVERIFY(!result.Valid);
        // The revocation time shown is a day before now, in dd.MM.yyyy, after the text for reason
        // 1, and the info text ends with (UTC).
        const QString revokedAt =
            QDateTime::currentDateTimeUtc().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
        QVERIFY2(result.CertTrustStatusInfoDescription.startsWith(QStringLiteral("\n") +
                                                                  GetRevocationReasonText(1) +
                                                                  QStringLiteral("\nВремя : ") + revokedAt),
                 qPrintable(result.CertTrustStatusInfoDescription));
        QVERIFY(result.CertTrustStatusInfoDescription.endsWith(QStringLiteral(" (UTC)")));
    }

    void tokenFailures()
    {
        const TContainerInfo info = container(QStringLiteral("ec-holder"));
        TSimpleSignVerify ssv;
        QByteArray signature;
        // Returns the error code of a failed signing, or 0 when it signed.
        auto failure = [&](const QString &pin) -> quint32 {
            try {
                ssv.SignByCont(info, pin, "text", signature, nullptr, {});
            } catch (const ECryptoError &e) {
                return e.ErrorCode;
            }
            return 0;
        };
        QCOMPARE(failure(QStringLiteral("9999")), crypt_code::SCARD_W_WRONG_CHV);
        QCOMPARE(GetCryptoErrorText(crypt_code::SCARD_W_WRONG_CHV),
                 QStringLiteral("Смарт-карта недоступна - указан неверный PIN-код."));

        // Without a PIN the provider asks the user.
        QString askedFor;
        // An empty PIN makes the provider ask through the prompt, which receives a name and fills
        // in the PIN.
        platform::SetTokenPinPrompt([&](const QString &name, QString &pin) {
            askedFor = name;
            pin = QLatin1String(SoftHsmToken::Pin);
            return true;
        });
        QCOMPARE(failure(QString()), 0u);
        QVERIFY(!askedFor.isEmpty());
        // A prompt that declines ends with the cancelled code.
        platform::SetTokenPinPrompt([](const QString &, QString &) { return false; });
        QCOMPARE(failure(QString()), 0x8010006Eu); // SCARD_W_CANCELLED_BY_USER

        // Signing still works after the wrong PINs, so the earlier failures left the token usable.
        TSimpleSignVerify().SignByCont(info, QLatin1String(SoftHsmToken::Pin), "still there", signature,
                                       nullptr, {});
    }

    void tokenFailureTexts_data()
    {
        QTest::addColumn<qulonglong>("ckr");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("text");
        // Codes without a text of their own map to this general code and carry their own text,
        // with the PKCS#11 name when known and the value in hex.
        const quint32 fail = 0x80090020; // NTE_FAIL
        QTest::newRow("wrong PIN") << 0xA0ull << 0x8010006Bu
                                   << QStringLiteral("Смарт-карта недоступна - указан неверный PIN-код.");
        QTest::newRow("PIN of characters the token refuses")
            << 0xA1ull << 0x8010002Au << QStringLiteral("Неверный PIN-код.");
        QTest::newRow("PIN of a wrong length")
            << 0xA2ull << 0x8010002Au << QStringLiteral("Неверный PIN-код.");
        QTest::newRow("PIN expired") << 0xA3ull << fail
                                     << QStringLiteral(
                                            "Срок действия PIN-кода истёк: смените PIN-код носителя "
                                            "ключа (CKR_PIN_EXPIRED, код PKCS#11 0x000000A3)");
        QTest::newRow("PIN locked")
            << 0xA4ull << 0x8010006Cu
            << QStringLiteral("Смарт-карта недоступна - использованы все попытки ввода PIN-кода.");
        QTest::newRow("user PIN not set")
            << 0x102ull << fail
            << QStringLiteral(
                   "PIN-код пользователя на носителе ключа не задан (CKR_USER_PIN_NOT_INITIALIZED, "
                   "код PKCS#11 0x00000102)");
        QTest::newRow("device error")
            << 0x30ull << 0x80100010u
            << QStringLiteral("Считыватель или смарт-карта не готовы принимать команды.");
        QTest::newRow("device removed")
            << 0x32ull << 0x80100069u
            << QStringLiteral("Смарт-карта извлечена, дальнейшая работа с картой невозможна.");
        QTest::newRow("token not present")
            << 0xE0ull << 0x80100069u
            << QStringLiteral("Смарт-карта извлечена, дальнейшая работа с картой невозможна.");
        QTest::newRow("cancelled") << 0x50ull << 0x8010006Eu
                                   << QStringLiteral("Операция отменена пользователем.");
        QTest::newRow("general error")
            << 0x05ull << 0x80100001u << QStringLiteral("Обнаружена внутренняя ошибка смарт-карты.");
        QTest::newRow("not logged in")
            << 0x101ull << 0x8010006Fu << QStringLiteral("PIN-код смарт-карты не был предъявлен.");
        QTest::newRow("named, without a row of its own")
            << 0x190ull << fail
            << QStringLiteral("Ошибка носителя ключа (CKR_CRYPTOKI_NOT_INITIALIZED, код PKCS#11 0x00000190)");
        QTest::newRow("vendor's code")
            << 0x80000123ull << fail << QStringLiteral("Ошибка носителя ключа (код PKCS#11 0x80000123)");
    }

    // What the user reads for each refusal of a token, and its code for the caller.
    void tokenFailureTexts()
    {
        QFETCH(qulonglong, ckr);
        QFETCH(quint32, code);
        QFETCH(QString, text);
        const platform::CryptoProviderFailure failure = platform::TokenFailure((unsigned long)(ckr));
        QCOMPARE(failure.Code, code);
        // A failure with its own text shows that text; the others use the code's standard text.
        QCOMPARE(failure.Text.isEmpty() ? GetCryptoErrorText(failure.Code) : failure.Text, text);
    }

    void onlyAWrongPinIsCalledOne()
    {
        // Sweeps every value up to 0x200: only 0xA0 may map to the wrong-PIN code, so a locked or
        // expired PIN is not reported as a mistyped one.
        for (unsigned long ckr = 0; ckr <= 0x200; ++ckr) {
            if (ckr != 0xA0)
                QVERIFY2(platform::TokenFailure(ckr).Code != crypt_code::SCARD_W_WRONG_CHV,
                         qPrintable(QString::number(ckr, 16)));
        }
    }

    void emptyText()
    {
        TSimpleSignVerify ssv;
        QByteArray signature;
        int type = 0;
        QString encoded;
        try {
            // Empty content is refused before any token or card is used.
            ssv.SignByCont(container(QStringLiteral("ec-holder")), QLatin1String(SoftHsmToken::Pin), {},
                           signature, nullptr, {});
            QFAIL("an empty text was signed");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Нельзя подписывать пустые файлы"));
        }
        try {
            ssv.SignByIDCard({}, encoded, type, {});
            QFAIL("an empty text was signed");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Нельзя подписывать пустые файлы"));
        }
    }

    void batchOnlyForServiceAndAvest()
    {
        TSimpleSignVerify ssv;
        QString out;
        // Batches go only to the providers the message names; a token container is refused.
        try {
            ssv.SignStringArrayByCont(container(QStringLiteral("ec-holder")), QString(),
                                      QStringLiteral("a@!@!@!b"), out, nullptr, {}, false);
            QFAIL("a token container signed a batch");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Пакетное подписание доступно только для криптографического ПО ЗАО "
                                    "\"НТЦ Контакт\" и ЗАО \"Авест\""));
        }
    }

    void batchByCryptoService_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("base64");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        // Items are split at @!@!@!, and with no separator the whole text is one item.
        QTest::newRow("three items") << QStringLiteral("a@!@!@!bb@!@!@!ccc") << false << 3 << QString();
        QTest::newRow("no separator is one item") << QStringLiteral("abc") << false << 1 << QString();
        QTest::newRow("Base64 items") << QStringLiteral("YQ==@!@!@!Yg==") << true << 2 << QString();
        // Two separators with nothing between them leave the middle item empty, so the whole batch
        // is refused.
        QTest::newRow("empty middle item") << QStringLiteral("a@!@!@!@!@!@!c") << false << 0
                                           << QStringLiteral("Нельзя подписывать пустые файлы");
        QTest::newRow("empty list") << QString() << false << 0
                                    << QStringLiteral("Не передан объект для подписания");
    }

    void batchByCryptoService()
    {
        QFETCH(QString, list);
        QFETCH(bool, base64);
        QFETCH(int, count);
        QFETCH(QString, error);
        SigningStandInOptions options;
        QTemporaryDir keys;
        options.keyFolder = keys.path();
        options.cryptoPort = 0;
        options.idCardPort = 0;
        SigningStandIns standIns(options);
        QVERIFY2(standIns.started(), qPrintable(standIns.error()));
        TContainerInfo service;
        service.ProviderType = provider_type::CryptoService;
        // The first service certificate signs every row.
        service.FQCN = standIns.keys().serviceCertificates().front().id;
        TSimpleSignVerify ssv;
        ssv.CryptoPort = standIns.cryptoPort();
        QString out;
        TCertInfo certificate;
        try {
            ssv.SignStringArrayByCont(service, QLatin1String(SigningKeys::KeyPassword), list, out,
                                      &certificate, {}, base64);
            QVERIFY2(error.isEmpty(), "no error");
        } catch (const ESignatureError &e) {
            // On a refusal no partial output is left.
            QCOMPARE(e.Message(), error);
            QVERIFY(out.isEmpty());
            return;
        }
        const QStringList items = out.split(QStringLiteral("@!@!@!"));
        QCOMPARE(items.size(), count);
        // Each signature carries the 99999!!! provider-type prefix and something after it; 8
        // characters would be the prefix alone.
        for (const QString &item : items)
            QVERIFY(item.startsWith(QStringLiteral("99999!!!")) && item.size() > 8);
        QCOMPARE(certificate.ProviderType, provider_type::CryptoService);
    }

    void providerTypePrefixAndMime()
    {
        QString text = QStringLiteral("abc");
        // The prefix form is the type, then !!!, then the text.
        TSimpleSignVerify::AddProviderTypePrefix(text, 99999);
        QCOMPARE(text, QStringLiteral("99999!!!abc"));
        QString encoded;
        // 78 bytes, a NUL among them, so the size is given explicitly. Base64 of 78 bytes is 104
        // characters, past a 76-column wrap, so any inserted line break would show.
        QVERIFY(TSimpleSignVerify::EncodeMIME(QByteArray("\x00\xff\x10 long enough to wrap at seventy-six "
                                                         "characters if line breaks were inserted",
                                                         78),
                                              encoded));
        QVERIFY(!encoded.contains(QLatin1Char('\n')));
        QByteArray decoded;
        QVERIFY(TSimpleSignVerify::DecodeMIME(encoded, decoded));
        QCOMPARE(decoded.size(), 78);
        // * is not a Base64 character, so decoding fails.
        QVERIFY(!TSimpleSignVerify::DecodeMIME(QStringLiteral("not*base64"), decoded));
    }

    void certificateFileInUse()
    {
        TCertInfo info;
        try {
            // A missing file is reported with the file-in-use message.
            TSimpleSignVerify().GetCertificateInfoFromFile(QStringLiteral("/nonexistent/x.cer"), info);
            QFAIL("a missing file was read");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Выполнение операции невозможно, т.к. файл /nonexistent/x.cer "
                                    "используется другим процессом."));
        }
    }

    // Last: the token goes away.
    void removedToken()
    {
        // Taken before the token goes, so the container is still known. Slots run in order, so the
        // removal comes after every other test.
        const TContainerInfo info = container(QStringLiteral("ec-holder"));
        m_token.remove();
        QByteArray signature;
        try {
            TSimpleSignVerify().SignByCont(info, QLatin1String(SoftHsmToken::Pin), "text", signature, nullptr,
                                           {});
            QFAIL("signed without the token");
        } catch (const ECryptoError &e) {
            // Without the token, signing throws the removed-card code and its text.
            QCOMPARE(e.ErrorCode, 0x80100069u); // SCARD_W_REMOVED_CARD
            QCOMPARE(e.Message(),
                     QStringLiteral("Смарт-карта извлечена, дальнейшая работа с картой невозможна."));
        }
    }
};

// Guiless: no widget is created here.
QTEST_GUILESS_MAIN(TestSigningComponent)
#include "tst_signingcomponent.moc"
