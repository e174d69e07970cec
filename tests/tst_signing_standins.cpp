// The signing stand-ins with the client's layers: the crypto service and the ID-card reader sign
// with keys of their own, and OpenSSL's command line accepts what they sign.
#include "AnsiCodePage.h"
#include "CryptoOperation.h"
#include "IdCardOperation.h"
#include "SigningStandIns.h"
#include "services/TempKeySignature.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a UTC time so comparisons with signing and credential dates do not depend on the local
// zone.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing or unreadable file gives an empty array, so a comparison against it fails instead of
// throwing.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The message signing through the reader at url raises, empty when it signs.
QString idCardRefusal(const QString &url)
{
    // The payload is fixed Base64 and only the outcome matters. A refusal text comes from the
    // ESignatureError that SignStringByIdCard throws.
    try {
        QString signature;
        SignStringByIdCard(QStringLiteral("ZGF0YQ=="), signature, url);
        return {};
    } catch (const ESignatureError &e) {
        return e.Message();
    }
}

} // namespace

class TestSigningStandIns : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started in initTestCase and kept until cleanupTestCase. cleanup resets the card's refusal
    // after each test, so one row of idCardSwitches does not carry into the next test.
    std::unique_ptr<SigningStandIns> m_standIns;
    QString m_openssl;

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Runs the openssl command line; its exit code, -1 when it did not run to the end.
    int openssl(const QStringList &arguments, QByteArray *output = nullptr) const
    {
        QProcess p;
        p.start(m_openssl, arguments);
        // The 30 s limit keeps a hung openssl from stalling the run; a timeout reports -1, as a
        // crash does.
        if (!p.waitForFinished(30000))
            return -1;
        if (output)
            *output = p.readAllStandardOutput() + p.readAllStandardError();
        // A crash counts as -1 so it can never pass for a success exit code of 0.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // A detached signature (DER) of content, checked against the stand-ins' CA.
    int verifyDetached(const QByteArray &der, const QByteArray &content,
                       QByteArray *signerPem = nullptr) const
    {
        // Both files are written afresh for each check, so a check never reads an earlier
        // signature; -1 when they cannot be written.
        if (!writeFile(file(QStringLiteral("sig.der")), der) ||
            !writeFile(file(QStringLiteral("data.bin")), content))
            return -1;
        // -binary keeps the content bytes as they are, so the Cyrillic text is hashed unchanged.
        // -content supplies the data because the signature is detached.
        QStringList arguments = {"cms",
                                 "-verify",
                                 "-binary",
                                 "-inform",
                                 "DER",
                                 "-in",
                                 file("sig.der"),
                                 "-content",
                                 file("data.bin"),
                                 "-CAfile",
                                 m_standIns->keys().caFile(),
                                 "-out",
                                 file("out.bin")};
        // -signer makes openssl write the signer's certificate as PEM, which the caller compares
        // with a known certificate.
        if (signerPem)
            arguments << "-signer" << file("signer.pem");
        const int rc = openssl(arguments);
        if (signerPem)
            *signerPem = readFile(file("signer.pem"));
        return rc;
    }

    QString certificateId(const QString &login) const
    {
        // Matches the key file's name without its last suffix, so .../crypto/buyer1.key gives
        // buyer1. An unknown login gives an empty id.
        for (const auto &c : m_standIns->keys().serviceCertificates()) {
            if (QFileInfo(c.keyFile).completeBaseName() == login)
                return c.id;
        }
        return {};
    }

    bool sign(const QString &login, const QString &password, const QByteArray &content, const QDateTime &time,
              QByteArray &signature, TCertificateInfo &certificate, QString &error) const
    {
        return SignStreamByCS(certificateId(login), password, content, time, signature, certificate, error,
                              QStringLiteral("127.0.0.1"), m_standIns->cryptoPort(), 10, 10);
    }

    bool verify(const QByteArray &content, const QByteArray &signature, TVerifyInfo &verdict,
                TCertificateInfo &certificate, QString &error) const
    {
        return VerifySignatureByCS(content, signature, verdict, certificate, error,
                                   QStringLiteral("127.0.0.1"), m_standIns->cryptoPort(), 10, 10);
    }

private slots:
    void initTestCase()
    {
        // The openssl binary is looked up on PATH once, and every verification below depends on
        // it.
        m_openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        QVERIFY2(!m_openssl.isEmpty(),
                 "the openssl command line is needed (scripts/setup-deps.sh installs it)");
        QVERIFY(m_dir.isValid());
        SigningStandInOptions options;
        options.keyFolder = file(QStringLiteral("keys"));
        options.cryptoPort = 0;
        options.idCardPort = 0;
        m_standIns = std::make_unique<SigningStandIns>(options);
        QVERIFY2(m_standIns->started(), qPrintable(m_standIns->error()));
    }

    void cleanupTestCase() { m_standIns.reset(); }
    // Code 0 clears any card refusal a test set, so the next test's card signs.
    void cleanup() { m_standIns->setIdCardError(0); }

    void keyFolderKeptAcrossStarts()
    {
        // A second start on the same key folder must reuse the CA and the service certificates, so
        // the CA file and the certificate ids stay the same across starts.
        const QByteArray ca = readFile(m_standIns->keys().caFile());
        SigningStandInOptions options;
        options.keyFolder = file(QStringLiteral("keys"));
        options.cryptoPort = 0;
        options.idCardPort = 0;
        // Port 0 again, so this instance does not collide with the running one.
        SigningStandIns again(options);
        QVERIFY2(again.started(), qPrintable(again.error()));
        QCOMPARE(readFile(again.keys().caFile()), ca);
        QCOMPARE(again.keys().serviceCertificates().size(), m_standIns->keys().serviceCertificates().size());
        QCOMPARE(again.keys().serviceCertificates().front().id,
                 m_standIns->keys().serviceCertificates().front().id);
    }

    // Any local account able to read the CA's key could sign in as anyone on the demo exchange.
    void keysPrivateToTheUser()
    {
        // True when no group or other bit is set and every bit in owner is. For example, mode 0600
        // passes for a key file, while 0644 fails on the read bits of group and others.
        const auto privateTo = [](const QString &path, QFileDevice::Permissions owner) {
            const QFileDevice::Permissions p = QFileInfo(path).permissions();
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther | QFileDevice::ExeOther;
            return (p & others) == 0 && (p & owner) == owner;
        };
        // Key files need owner read and write; folders also need owner execute so they can be
        // entered.
        const QFileDevice::Permissions fileBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QFileDevice::Permissions folderBits = fileBits | QFileDevice::ExeOwner;
        const auto secretsOf = [](const QDir &keys) {
            return QStringList{keys.filePath(QStringLiteral("ca.key")),
                               keys.filePath(QStringLiteral("idcard.key")),
                               keys.filePath(QStringLiteral("crypto/buyer1.key"))};
        };
        const QDir keys(file(QStringLiteral("keys")));
        QVERIFY(privateTo(keys.path(), folderBits));
        for (const QString &secret : secretsOf(keys))
            QVERIFY2(privateTo(secret, fileBits), qPrintable(secret));

        // A folder an earlier version left open to all is closed at the next start.
        const QDir old(file(QStringLiteral("old-keys")));
        // Creating the folder first gives real key files whose modes can then be loosened.
        QCOMPARE(SigningKeys().open(old.path()), QString());
        // The folder and its keys are opened to group or others, as the comment above describes.
        QVERIFY(
            QFile::setPermissions(old.path(), folderBits | QFileDevice::ReadOther | QFileDevice::ExeOther));
        for (const QString &secret : secretsOf(old))
            QVERIFY(
                QFile::setPermissions(secret, fileBits | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(SigningKeys().open(old.path(), QStringLiteral("buyer3")), QString()); // a card written anew
        // Reopening must strip the group and other bits from the folder, from its crypto subfolder
        // and from each key.
        QVERIFY(privateTo(old.path(), folderBits));
        QVERIFY(privateTo(old.filePath(QStringLiteral("crypto")), folderBits));
        for (const QString &secret : secretsOf(old))
            QVERIFY2(privateTo(secret, fileBits), qPrintable(secret));
    }

    void certificateList()
    {
        TArrayCertificateInfo list;
        QString error;
        QVERIFY2(GetCertificateListFromCS(list, error, QStringLiteral("127.0.0.1"), m_standIns->cryptoPort(),
                                          10, 10),
                 qPrintable(error));
        QCOMPARE(list.size(), 2); // buyer3's certificate has run out and is not valid
        // Entries come in a fixed order, buyer1 first and the viewer second, and the index checks
        // rely on it.
        const TCertificateInfo &buyer = list.at(0);
        QCOMPARE(buyer.SubjectCommonName, QStringLiteral("buyer1"));
        QCOMPARE(buyer.IDCertificate, certificateId(QStringLiteral("buyer1")));
        QCOMPARE(buyer.UNP, QStringLiteral("190000001"));
        QCOMPARE(buyer.IncorporationForm, QStringLiteral("Юридическое лицо"));
        QCOMPARE(buyer.SubjectCredentialDocum, QStringLiteral("Доверенность"));
        QCOMPARE(buyer.SubjectCredentialNum, QStringLiteral("17"));
        QCOMPARE(buyer.SubjectCredentialDate, utc(2024, 3, 5));
        QCOMPARE(buyer.SubjectSurName, QStringLiteral("Иванов"));
        QCOMPARE(buyer.IssuerCommonName, QStringLiteral("TimberDesk signing CA"));
        QVERIFY(buyer.ValidFrom.isValid() && buyer.ValidFrom < buyer.ValidTo);
        QVERIFY(!buyer.PublicKey.isEmpty());
        QVERIFY(!buyer.IsCanBeVisitor);
        // The display name gives the common name, then the organisation in parentheses, then the
        // validity period.
        QVERIFY(buyer.CertSubjectName().startsWith(QStringLiteral("buyer1 (ООО «Лесторг») на период с ")));
        QCOMPARE(list.at(1).SubjectCommonName, QStringLiteral("viewer"));
        QVERIFY(list.at(1).IsCanBeVisitor);
    }

    void signatureVerifiesWithOpenSsl()
    {
        // Cyrillic content checks that the bytes pass through the service unchanged.
        const QByteArray content = "Временный ключ 4711";
        const QDateTime time = utc(2024, 3, 5, 9, 7, 3);
        QByteArray signature;
        TCertificateInfo signer;
        QString error;
        QVERIFY2(
            sign(QStringLiteral("buyer1"), QStringLiteral("1234"), content, time, signature, signer, error),
            qPrintable(error));
        QCOMPARE(signer.SubjectCommonName, QStringLiteral("buyer1"));
        // The service returns Base64. Decoding aborts on any invalid character, and the result
        // then converts to false.
        const auto der = QByteArray::fromBase64Encoding(signature, QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(der);
        QCOMPARE(verifyDetached(der.decoded, content), 0);
        // One byte more in the content must make openssl reject the signature.
        QVERIFY(verifyDetached(der.decoded, content + ".") != 0);

        TVerifyInfo verdict;
        TCertificateInfo described;
        QVERIFY2(verify(content, signature, verdict, described, error), qPrintable(error));
        QVERIFY(verdict.SignatureValid);
        QVERIFY(verdict.CertificateValid);
        // The signing time passed to sign is the one the service reports back.
        QCOMPARE(verdict.SigningDate, time);
        QCOMPARE(described.IDCertificate, certificateId(QStringLiteral("buyer1")));

        // Verifying changed content still succeeds as a call; the failure shows only in the
        // verdict.
        QVERIFY2(verify(content + ".", signature, verdict, described, error), qPrintable(error));
        QVERIFY(!verdict.SignatureValid);
        QCOMPARE(verdict.SignatureValidDescription, QStringLiteral("Подпись не соответствует данным"));
    }

    void expiredCertificate()
    {
        QByteArray signature;
        TCertificateInfo signer;
        QString error;
        // An expired certificate can still sign, and the two verdicts below separate the signature
        // from the certificate.
        QVERIFY2(sign(QStringLiteral("buyer3"), QStringLiteral("1234"), "x", utc(2024, 1, 1), signature,
                      signer, error),
                 qPrintable(error));
        TVerifyInfo verdict;
        QVERIFY2(verify("x", signature, verdict, signer, error), qPrintable(error));
        QVERIFY(verdict.SignatureValid);
        QVERIFY(!verdict.CertificateValid);
        QCOMPARE(verdict.CertificateValidDescription, QStringLiteral("Срок действия сертификата истёк"));
    }

    void serviceRefusals()
    {
        QByteArray signature;
        TCertificateInfo signer;
        QString error;
        // buyer1's password is 1234, so 4321 is refused with a message.
        QVERIFY(!sign(QStringLiteral("buyer1"), QStringLiteral("4321"), "x", utc(2024, 1, 1), signature,
                      signer, error));
        QCOMPARE(error, QStringLiteral("Неверный пароль к ключу сертификата"));
        QVERIFY(!SignStreamByCS(QStringLiteral("00FF"), QStringLiteral("1234"), "x", utc(2024, 1, 1),
                                signature, signer, error, QStringLiteral("127.0.0.1"),
                                m_standIns->cryptoPort(), 10, 10));
        QCOMPARE(error, QStringLiteral("Сертификат с идентификатором 00FF не найден"));
        TVerifyInfo verdict;
        // Well-formed Base64 that is not a signature fails the call itself, not just the verdict.
        QVERIFY(!verify("x", "bm90IGEgc2lnbmF0dXJl", verdict, signer, error));
        QCOMPARE(error, QStringLiteral("Подпись не распознана"));
    }

    void subscriberEnvelopeAndRequest()
    {
        const QByteArray subscriber = "CN=Новый абонент\nO=ООО Тест\n";
        TCryptoOperation cs(QStringLiteral("127.0.0.1"), m_standIns->cryptoPort(), 10, 10);
        QByteArray soap;
        QString error;
        // The subscriber data are signed as an attached message, so the data travel inside the
        // envelope.
        QVERIFY2(cs.EnvelopSubscriberStream(certificateId(QStringLiteral("buyer1")), QStringLiteral("1234"),
                                            utc(2024, 3, 5), subscriber, soap, error),
                 qPrintable(error));
        // The envelope is a signed message carrying the data.
        QVERIFY(writeFile(file(QStringLiteral("soap.der")), soap));
        // There is no -content here: the data are inside the signature, and -out writes them back
        // for the comparison below.
        QCOMPARE(openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", file("soap.der"), "-CAfile",
                          m_standIns->keys().caFile(), "-out", file("soap.out")}),
                 0);
        QCOMPARE(readFile(file(QStringLiteral("soap.out"))), subscriber);

        QByteArray iap;
        QString signKey, crptKey;
        // The envelope is turned into a certification request with two new keys, whose names must
        // differ.
        QVERIFY2(CreateIAPByCS(soap, iap, signKey, crptKey, error, QStringLiteral("127.0.0.1"),
                               m_standIns->cryptoPort(), 10, 10),
                 qPrintable(error));
        QVERIFY(!signKey.isEmpty() && !crptKey.isEmpty() && signKey != crptKey);
        QVERIFY(writeFile(file(QStringLiteral("iap.der")), iap));
        QByteArray output;
        // req -verify checks the request's own signature. RFC2253 with -esc_msb prints the UTF-8
        // name unescaped, so the Cyrillic common name can be found in the output.
        QCOMPARE(openssl({"req", "-inform", "DER", "-in", file("iap.der"), "-noout", "-verify", "-subject",
                          "-nameopt", "RFC2253,-esc_msb"},
                         &output),
                 0);
        QVERIFY2(output.contains("CN=Новый абонент"), output.constData());

        // Subscriber data not enveloped are taken as they are.
        QVERIFY2(CreateIAPByCS("CN=Другой", iap, signKey, crptKey, error, QStringLiteral("127.0.0.1"),
                               m_standIns->cryptoPort(), 10, 10),
                 qPrintable(error));
    }

    void idCardSignatureVerifiesWithOpenSsl()
    {
        const QByteArray content = "Временный ключ 815";
        QString signature;
        // The reader takes the content as Base64 text and returns the signature as Base64.
        SignStringByIdCard(QString::fromLatin1(content.toBase64()), signature, m_standIns->idCardUrl());
        const auto der =
            QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(der);
        QByteArray signer;
        // The signer's certificate is captured to prove which key signed.
        QCOMPARE(verifyDetached(der.decoded, content, &signer), 0);
        // Signed by the card's key.
        QCOMPARE(signer, readFile(file(QStringLiteral("keys/idcard.pem"))));
        QVERIFY(verifyDetached(der.decoded, "other") != 0);
    }

    // The local exchange takes the card's signature of a temp key as a login of the card's holder.
    void exchangeAcceptsIdCardSignature()
    {
        // A non-ASCII key exercises the code-page conversion done before Base64.
        const QString tempKey = QStringLiteral("Ключ-0042");
        QString signature;
        // The key goes to the card in the ANSI code page, the form the exchange's check is given
        // to compare with.
        SignStringByIdCard(QString::fromLatin1(platform::ToAnsi(tempKey).toBase64()), signature,
                           m_standIns->idCardUrl());
        // The provider type comes before the signature, separated by !!!, in the form
        // AddProviderTypePrefix writes. The check reads that type back as 424.
        const SignatureCheck check = verifyTempKeySignature(tempKey, QStringLiteral("424!!!") + signature,
                                                            m_standIns->keys().caFile());
        QVERIFY2(check.valid, qPrintable(check.error));
        QCOMPARE(check.providerType, 424);
        // The card's certificate belongs to buyer2, so the login is taken as buyer2's.
        QCOMPARE(check.commonName, QStringLiteral("buyer2"));
    }

    // Each row sets the card's result code and HTTP status and gives the message the client shows.
    // Code 1 reads as card absent under both 200 and 400, status 500 gives the generic
    // no-signature message, and an unknown code is reported with its number.
    void idCardSwitches_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("card absent") << 1 << 200 << "Нет карты";
        QTest::newRow("PIN refused") << 25538 << 200 << "Неверный PIN 1";
        QTest::newRow("reader absent") << 953 << 200 << "Идентификационная карта (КТА) не подключена";
        QTest::newRow("cancelled") << 804 << 200 << "Отменен ввод пароля";
        QTest::newRow("card absent, as HTTP 400") << 1 << 400 << "Нет карты";
        QTest::newRow("as HTTP 500") << 1 << 500 << "Не удалось получить выработанную подпись";
        QTest::newRow("unknown code") << 12 << 200 << "Неизвестная ошибка, код 12";
    }

    void idCardSwitches()
    {
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(QString, message);
        m_standIns->setIdCardError(code, status);
        QCOMPARE(idCardRefusal(m_standIns->idCardUrl()), message);
    }

    // The program as the README starts it: ports and key folder on the command line.
    void program()
    {
        QProcess p;
        // The program runs as a separate process. --card-absent makes its reader refuse with the
        // card-absent message, which is checked below.
        p.start(QStringLiteral(TIMBERDESK_SIGNING), {"--keys", file("program-keys"), "--crypto-port", "0",
                                                     "--idcard-port", "0", "--card-absent"});
        QByteArray banner;
        // Output arrives in pieces, and each poll appends what came, so the banner builds up. It
        // is complete once it names the trusted CA, within 20 s at most.
        QTRY_VERIFY_WITH_TIMEOUT((banner += p.readAllStandardOutput()).contains("trusted CA"), 20000);
        // Port 0 was asked for, so the actual ports are taken from the banner.
        const auto crypto = QRegularExpression(QStringLiteral("crypto service +127\\.0\\.0\\.1:(\\d+)"))
                                .match(QString::fromUtf8(banner));
        const auto card =
            QRegularExpression(QStringLiteral("ID-card reader +(\\S+)")).match(QString::fromUtf8(banner));
        QVERIFY2(crypto.hasMatch() && card.hasMatch(), banner.constData());

        TArrayCertificateInfo list;
        QString error;
        QVERIFY2(GetCertificateListFromCS(list, error, QStringLiteral("127.0.0.1"),
                                          crypto.captured(1).toInt(), 10, 10),
                 qPrintable(error));
        QCOMPARE(list.size(), 2);
        QCOMPARE(idCardRefusal(card.captured(1)), QStringLiteral("Нет карты"));
        // terminate asks the program to stop. Exit code 0 and the stopped line show that it shut
        // down by itself.
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("stopped"));
    }

    void programRefusals_data()
    {
        // Usage errors exit with 2; a port already in use exits with 1.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QStringList ports = {"--crypto-port", "0", "--idcard-port", "0"};
        QTest::newRow("no key folder") << ports << 2 << "--keys FOLDER is required";
        QTest::newRow("port not a number")
            << QStringList{"--keys", "k", "--crypto-port", "x"} << 2 << "--crypto-port must be a number";
        // 70000 lies beyond the 16-bit port range and gets the same message as a non-number.
        QTest::newRow("port too large")
            << QStringList{"--keys", "k", "--idcard-port", "70000"} << 2 << "--idcard-port must be a number";
        QTest::newRow("code not a number") << QStringList{"--keys", "k", "--idcard-error", "PIN"} + ports << 2
                                           << "--idcard-error must be a result code";
        QTest::newRow("two refusals") << QStringList{"--keys", "k", "--card-absent", "--cancelled"} + ports
                                      << 2 << "one ID-card refusal at most";
        QTest::newRow("bad status") << QStringList{"--keys", "k", "--idcard-error-status", "42"} + ports << 2
                                    << "--idcard-error-status must be an HTTP status";
        QTest::newRow("unknown option")
            << QStringList{"--keys", "k", "--pin"} + ports << 2 << "Unknown option";
        QTest::newRow("stray argument")
            << QStringList{"--keys", "k", "extra"} + ports << 2 << "unexpected argument \"extra\"";
        // TAKEN is replaced in programRefusals by a port held open there.
        QTest::newRow("port taken") << QStringList{"--keys",        "k", "--crypto-port", "TAKEN",
                                                   "--idcard-port", "0"}
                                    << 1 << "the crypto service cannot listen on 127.0.0.1:";
    }

    void programRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Held for the whole test, so the program's attempt to listen on that port fails.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        arguments.replaceInStrings(QStringLiteral("TAKEN"), QString::number(taken.serverPort()));
        // The pattern is anchored, so only an argument that is exactly k becomes the key folder;
        // arguments such as --keys, which contain a k, stay as they are.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^k$")),
                                   file(QStringLiteral("refusal-keys")));
        QProcess p;
        p.start(QStringLiteral(TIMBERDESK_SIGNING), arguments);
        // Each refusal ends the program by itself, with its message on standard error.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), exitCode);
        const QString stderrText = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(stderrText.contains(message), qPrintable(stderrText));
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestSigningStandIns)
#include "tst_signing_standins.moc"
