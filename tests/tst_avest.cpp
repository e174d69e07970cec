// The signing component's Avest paths through our fake of the Avest message library.
#include "Pkcs11Tokens.h"
#include "SoftHsmToken.h"
#include "xlvSSVCore.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The same name goes into the installed-provider list and into the test container.
const QString AvestProvider = QStringLiteral("Avest CSP Bel Pro");

} // namespace

// initTestCase makes a key and a CA-issued certificate, writes both as PEM and exports their paths
// in FAKE_AVEST_KEY and FAKE_AVEST_CERT. Each test then picks a library through install(), and
// cleanup undoes that.
class TestAvest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    standin::KeyPtr m_key;
    standin::CertPtr m_cert;

    // The container is of provider type 423, has a password set and carries the holder certificate
    // as DER.
    TContainerInfo avestContainer() const
    {
        TContainerInfo c;
        c.ContainerName = QStringLiteral("avest-key");
        c.FQCN = QStringLiteral("avest-key");
        c.ProviderName = AvestProvider;
        c.ProviderType = 423;
        c.IsPasswordSet = true;
        c.LoadCertAsCertCont(testpki::Der(m_cert.get()));
        return c;
    }

    // Replaces the whole provider list with one type-423 entry and sets which message library the
    // component loads.
    static void install(const QString &library)
    {
        // The provider's own containers are not listed here; only its message library is used.
        platform::SetInstalledCryptoProviders(
            {{423, AvestProvider, QStringLiteral("/nonexistent/avest.so")}});
        platform::SetAvestLibraryName(library);
    }

private slots:
    // Only the holder's key and certificate are kept. The CA and its key live just long enough to
    // issue the certificate, with Holder's default validity of one day ago to 365 days ahead.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_key = standin::NewKey();
        standin::KeyPtr caKey = standin::NewKey();
        standin::CertPtr ca = testpki::Authority(caKey.get(), QStringLiteral("Avest test CA"));
        m_cert = testpki::Holder({{QStringLiteral("CN"), QStringLiteral("Петров Пётр")},
                                  {QStringLiteral("O"), QStringLiteral("ОДО «Бор»")},
                                  {QStringLiteral("L"), QStringLiteral("Гомель")},
                                  {QStringLiteral("C"), QStringLiteral("BY")}},
                                 m_key.get(), ca.get(), caKey.get());
        QVERIFY(m_cert);
        const QString keyFile = m_dir.filePath(QStringLiteral("key.pem"));
        const QString certFile = m_dir.filePath(QStringLiteral("cert.pem"));
        QVERIFY(standin::WriteKey(keyFile, m_key.get()));
        QVERIFY(standin::WriteCertificate(certFile, m_cert.get()));
        // Set before any test loads a library, so each load sees these paths.
        qputenv("FAKE_AVEST_KEY", keyFile.toLocal8Bit());
        qputenv("FAKE_AVEST_CERT", certFile.toLocal8Bit());
    }

    // Runs after every test, so one test's library or provider list cannot carry over into the
    // next.
    void cleanup()
    {
        platform::SetInstalledCryptoProviders({});
        platform::SetAvestLibraryName({});
    }

    void signAndVerify()
    {
        install(QStringLiteral(FAKE_AVEST));
        TSimpleSignVerify ssv;
        // The library is expected to be loaded once provider types have been queried.
        ssv.GetCryptoProvidersType();
        QVERIFY(ssv.IsAvestLoaded());

        QByteArray signature;
        TCertInfo signer;
        ssv.SignByCont(avestContainer(), QString(), "документ", signature, &signer, {});
        QVERIFY(!signature.isEmpty());
        QCOMPARE(signer.ProviderType, 423u);
        QCOMPARE(signer.GetSubjectFieldByX500Name(QStringLiteral("CN")), QStringLiteral("Петров Пётр"));

        // 423 and the shortest form (421) both verify through the library.
        for (const bool shortest : {false, true}) {
            TEDInfo result;
            TCertInfo verified;
            // The shortest form passes no provider type at all.
            if (shortest)
                ssv.Verify("документ", signature, result, &verified);
            else
                ssv.Verify("документ", signature, result, &verified, 423u);
            QVERIFY(result.Valid);
            QCOMPARE(result.CertTrustStatusInfoDescription,
                     QStringLiteral("Сертификат или цепочка сертификатов имеет предпочитаемого издателя"));
            QVERIFY(!result.SignatureValue.isEmpty());
            QCOMPARE(verified.CertRawData, testpki::Der(m_cert.get()));
        }

        TEDInfo result;
        // A different text must throw with the library's message. result is still expected not to
        // be Valid afterwards.
        try {
            ssv.Verify("другой документ", signature, result, nullptr, 423u);
            QFAIL("another text verified");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("ЭЦП неверна (AvCmMsgVerifySign) 6"));
        }
        QVERIFY(!result.Valid);
    }

    void batch()
    {
        install(QStringLiteral(FAKE_AVEST));
        TSimpleSignVerify ssv;
        QString signatures;
        // The items go in separated by "@!@!@!", and the signatures come back with the same
        // separator.
        ssv.SignStringArrayByCont(avestContainer(), QString(), QStringLiteral("a@!@!@!b@!@!@!c"), signatures,
                                  nullptr, {}, false);
        const QStringList items = signatures.split(QStringLiteral("@!@!@!"));
        QCOMPARE(items.size(), 3);
        for (int i = 0; i < items.size(); ++i) {
            // Each signature is prefixed "423!!!", six characters, which mid(6) strips before MIME
            // decoding. Item i is verified against the i-th letter of "abc".
            QVERIFY(items.at(i).startsWith(QStringLiteral("423!!!")));
            QByteArray signature;
            QVERIFY(TSimpleSignVerify::DecodeMIME(items.at(i).mid(6), signature));
            TEDInfo result;
            ssv.Verify(QByteArray(1, "abc"[i]), signature, result, nullptr, 423u);
            QVERIFY(result.Valid);
        }
    }

    // An imported attribute certificate travels with the signature and amends the subject.
    void attributeCertificate()
    {
        install(QStringLiteral(FAKE_AVEST));
        TSimpleSignVerify ssv;
        // One OID=value per line. The date is expected back as days since 1899-12-30: 05.01.2026
        // gives 46027. The last line's value is expected to yield 1.2.643.6.3.1.2.1 with its full
        // text, while the C field from the certificate must vanish from SubjectString.
        ssv.ImportAvestAttrCertifite("1.3.6.1.4.1.40346.1=99\n"
                                     "2.5.4.7=Минск\n"
                                     "1.3.6.1.4.1.12656.113.3=05.01.2026\n"
                                     "2.5.29.37=1.2.643.6.3.1.2.3=ИП\n");
        QByteArray signature;
        TCertInfo signer;
        ssv.SignByCont(avestContainer(), QString(), "текст", signature, &signer, {});
        // A loop over a single pointer, checking the signer returned by signing.
        for (TCertInfo *info : {&signer}) {
            QCOMPARE(info->GetSubjectFieldByOIDName(QStringLiteral("2.5.4.7")), QStringLiteral("Минск"));
            QVERIFY(!info->SubjectString.contains(QStringLiteral("2.5.4.6=")));
            QCOMPARE(info->GetSubjectFieldByOIDName(QStringLiteral("1.3.6.1.4.1.12156.2.2.2.3")),
                     QString::number(QDate(1899, 12, 30).daysTo(QDate(2026, 1, 5))));
            QCOMPARE(info->GetSubjectFieldByOIDName(QStringLiteral("1.2.643.6.3.1.2.1")),
                     QStringLiteral("Индивидуальный предприниматель"));
        }
        TEDInfo result;
        TCertInfo verified;
        // The certificate taken from the signature must carry the same amendments, including the
        // imported 40346.1 value.
        ssv.Verify("текст", signature, result, &verified, 423u);
        QVERIFY(result.Valid);
        QCOMPARE(verified.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.7")), QStringLiteral("Минск"));
        QCOMPARE(verified.GetSubjectFieldByOIDName(QStringLiteral("1.3.6.1.4.1.40346.1")),
                 QStringLiteral("99"));
    }

    // Without a usable library the component works as if none were installed.
    void libraryMissingOrIncomplete_data()
    {
        QTest::addColumn<QString>("library");
        // One row names a library that is not there. The other names a library whose row says it
        // lacks an entry point.
        QTest::newRow("missing") << QStringLiteral("AvCryptMail.dll");
        QTest::newRow("an entry point missing") << QStringLiteral(FAKE_AVEST_INCOMPLETE);
    }

    void libraryMissingOrIncomplete()
    {
        QFETCH(QString, library);
        install(library);
        TSimpleSignVerify ssv;
        TContainerList list;
        // Listing containers here must not throw. Afterwards the library must count as not loaded,
        // and the import must refuse with its message.
        ssv.CryptoPort = 1;
        ssv.GetContainerList(list, coListAll);
        QVERIFY(!ssv.IsAvestLoaded());
        try {
            ssv.ImportAvestAttrCertifite("1.3.6.1.4.1.40346.1=99");
            QFAIL("imported without the library");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Для импорта атрибутного сертификата необходимо установить "
                                                 "криптопровайдер Avest CSP соответствующей версии."));
        }
    }

    void libraryThatCannotLoad()
    {
        // A file of plain text stands where a shared library should be. Listing then throws, and
        // QVERIFY2 prints the actual message if its prefix does not match.
        const QString broken = m_dir.filePath(QStringLiteral("broken.so"));
        QVERIFY(testpki::WriteFile(broken, "not a library"));
        install(broken);
        TSimpleSignVerify ssv;
        TContainerList list;
        ssv.CryptoPort = 1;
        try {
            ssv.GetContainerList(list, coListAll);
            QFAIL("listed with a broken library");
        } catch (const ESignatureError &e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("сбой при обращении к AvestCSP : код ошибки ")),
                     qPrintable(e.Message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestAvest)
#include "tst_avest.moc"
