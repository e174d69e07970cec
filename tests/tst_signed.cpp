// The document signer: the choice of a certificate, the container's password, the seconds spent
// in the dialogs, silent signing, over a SoftHSM2 token.
#include "CertificateStore.h"
#include "ModalDialogs.h"
#include "Pkcs11Tokens.h"
#include "SignerForms.h"
#include "SoftHsmToken.h"
#include "xlvSEDCore.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Slots run in declaration order over one shared SoftHSM2 token. requirements sees the token still
// empty, oneContainer adds the first holder, and severalContainers adds a second one, so its
// chooser lists two entries.
class TestSignED : public QObject
{
    Q_OBJECT

    QTemporaryDir m_stores;
    // Holds every holder's key and certificate. It is created once in initTestCase and shared by
    // all tests.
    SoftHsmToken m_token;
    standin::KeyPtr m_caKey;
    standin::CertPtr m_ca;
    // Supplies the one-byte object ids given to holders, starting at 1, so each holder's key and
    // certificate get an id no earlier holder used.
    int m_nextId = 1;

    // Issues a certificate for label from the test CA and puts both the key and the certificate on
    // the token under the same label and id. A failed import or store fails the calling test with
    // the token's own message.
    void addHolder(const QString &label)
    {
        standin::KeyPtr key = standin::NewKey();
        standin::CertPtr cert =
            testpki::Holder({{QStringLiteral("CN"), label}}, key.get(), m_ca.get(), m_caKey.get());
        const QByteArray id(1, char(m_nextId++));
        QString error = m_token.importKey(key.get(), label, id);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_token.storeCertificate(cert.get(), label, id);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    static QString signerOf(TSimpleSignVerify &ssv, const QByteArray &text, const QByteArray &signature,
                            QDateTime *signingTime = nullptr)
    {
        TEDInfo result;
        TCertInfo info;
        ssv.Verify(text, signature, result, &info, 80u);
        // signingTime is filled whether or not the signature is valid, from whatever verification
        // left in info.
        if (signingTime)
            *signingTime = info.SigningTime;
        return result.SignValid ? info.GetSubjectFieldByOIDName(QStringLiteral("2.5.4.3")) : QString();
    }

    // Arms a handler for the next password dialog: it records the caption, optionally waits waitMs
    // to stand for the user's time in the dialog, types password and presses OK. Captures are by
    // value because the handler runs after this function returns.
    static void answerPassword(const QString &password, QString *caption = nullptr, int waitMs = 0)
    {
        testsupport::whenModal<TEnterPasswordForm>([=](TEnterPasswordForm &form) {
            if (caption)
                *caption = form.windowTitle();
            if (waitMs)
                QTest::qWait(waitMs);
            form.edtPassword->setText(password);
            QTest::mouseClick(form.btnOk, Qt::LeftButton);
        });
    }

private slots:
    // Points the certificate stores at a temporary folder and registers the token module as
    // provider type 80 before anything lists containers. The CA goes into the trusted store so
    // signatures by its holders verify.
    void initTestCase()
    {
        QVERIFY(m_stores.isValid());
        platform::SetCertificateStoreRoot(m_stores.path());
        const QString created = m_token.create(QStringLiteral("TimberDesk signer token"));
        QVERIFY2(created.isEmpty(), qPrintable(created));
        platform::SetInstalledCryptoProviders(
            {{80, QStringLiteral("TimberDesk token provider"), QLatin1String(SoftHsmToken::Module)}});
        m_caKey = standin::NewKey();
        m_ca = testpki::Authority(m_caKey.get(), QStringLiteral("Signer CA"));
        QVERIFY(testpki::WriteFile(platform::TrustedStoreFolder() + QStringLiteral("/ca.der"),
                                   testpki::Der(m_ca.get())));
    }

    // Removes the provider and the store root so nothing later in the process sees this test's
    // setup.
    void cleanupTestCase()
    {
        platform::SetInstalledCryptoProviders({});
        platform::SetCertificateStoreRoot({});
    }

    // No holder exists yet, so each attempt reaches a different refusal: no signing component,
    // then no container name in silent mode, then an unreadable file, then an empty certificate
    // list once dialogs are allowed.
    void requirements()
    {
        TSignED signer;
        signer.setObjectName(QStringLiteral("SignED"));
        QByteArray signature;
        try {
            signer.SignBuffer("text", signature, nullptr, {});
            QFAIL("signed without a signing component");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("SignED: Не заданно свойство SimpleSignVerify "));
        }
        // Port 1 keeps the crypto service out of the lists, so only the token's containers are
        // offered.
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        signer.SimpleSignVerify = &ssv;
        signer.SilentMode = true;
        try {
            signer.SignBuffer("text", signature, nullptr, {});
            QFAIL("signed without a container");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Не задано имя контейнера."));
        }
        try {
            // A path that cannot be opened is reported with the file-in-use message.
            signer.SignFile(QStringLiteral("/nonexistent/doc.txt"), signature, nullptr, {});
            QFAIL("signed a missing file");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Выполнение операции невозможно, т.к. файл /nonexistent/doc.txt "
                                    "используется другим процессом."));
        }
        // No container at all.
        signer.SilentMode = false;
        try {
            signer.SignBuffer("text", signature, nullptr, {});
            QFAIL("signed with nothing to sign with");
        } catch (const ESignatureError &e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Нет ни одного подходящего сертификата.\nЕсли у вас есть носитель "
                                    "ключевой информации, вставьте его в USB-порт компьютера.\nЕсли "
                                    "носителя нет, убедитесь, что CryptoService запущен и повторите "
                                    "операцию"));
        }
    }

    // One container: no choice is shown, its password is asked, the seconds in the dialog count.
    void oneContainer()
    {
        addHolder(QStringLiteral("Первый"));
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        TSignED signer;
        signer.SimpleSignVerify = &ssv;
        QString caption;
        // The 2300 ms wait matters only to the second signing below; this first one checks the
        // caption and that the typed password is kept.
        answerPassword(QLatin1String(SoftHsmToken::Pin), &caption, 2300);
        const QDateTime given(QDate(2026, 12, 1), QTime(9, 0, 0), Qt::UTC);
        QByteArray signature;
        QVERIFY(
            signer.SignBuffer("документ", signature, nullptr, QDateTime::currentDateTimeUtc().addSecs(-60)));
        QCOMPARE(caption, QStringLiteral("Введите пароль для доступа к контейнеру \"Первый\""));
        QCOMPARE(signer.Password, QLatin1String(SoftHsmToken::Pin));
        // The chosen container and the typed password stay on the signer, which lets the silent
        // signing below reuse them.
        QCOMPARE(signer.ContainerNameAsContId(), QStringLiteral("Первый"));
        QCOMPARE(signerOf(ssv, "документ", signature), QStringLiteral("Первый"));

        // The seconds spent in the dialog are added to the time given.
        answerPassword(QLatin1String(SoftHsmToken::Pin), nullptr, 2300);
        QVERIFY(signer.SignBuffer("документ", signature, nullptr, given));
        QDateTime signedAt;
        signerOf(ssv, "документ", signature, &signedAt);
        // Worked example: 2300 ms in the dialog is 2.3 s, so the signing time is the given time
        // plus 2 or 3 seconds, depending on rounding and scheduling, which is the range the next
        // check allows.
        const qint64 counted = given.secsTo(signedAt);
        QVERIFY2(counted >= 2 && counted <= 3, qPrintable(QString::number(counted)));

        // Signed again in silence: no dialog, the same container and password.
        signer.SilentMode = true;
        bool dialogShown = false;
        QTimer guard; // ends with this function, unlike a watcher left waiting for a dialog
        guard.setInterval(200);
        // Polls every 200 ms. Any modal dialog found is rejected and flagged, so an unexpected
        // prompt fails the check instead of blocking the silent signing forever.
        connect(&guard, &QTimer::timeout, this, [&] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dialogShown = true;
                d->reject();
            }
        });
        guard.start();
        QVERIFY(signer.SignBuffer("ещё", signature, nullptr, {}));
        QCOMPARE(signerOf(ssv, "ещё", signature), QStringLiteral("Первый"));
        QVERIFY(!dialogShown);
    }

    void severalContainers()
    {
        // Together with the holder from oneContainer this makes two containers, so the chooser is
        // shown instead of going straight to the password.
        addHolder(QStringLiteral("Второй"));
        TSimpleSignVerify ssv;
        ssv.CryptoPort = 1;
        TSignED signer;
        signer.SimpleSignVerify = &ssv;
        // A password set beforehand must survive a cancelled choice, as checked below.
        signer.Password = QStringLiteral("kept");

        QStringList offered;
        testsupport::whenModal<TChooseSignerForm>([&](TChooseSignerForm &form) {
            for (int i = 0; i < form.edtCertName->count(); ++i)
                offered << form.edtCertName->itemText(i);
            // Nothing is chosen yet, so the choose button starts disabled.
            QVERIFY(!form.btnChoose->isEnabled());
            QTest::mouseClick(form.btnCancel, Qt::LeftButton);
        });
        QByteArray signature;
        QVERIFY(!signer.SignBuffer("текст", signature, nullptr, {}));
        QVERIFY(signature.isEmpty());
        QCOMPARE(signer.Password, QStringLiteral("kept"));
        QCOMPARE(offered.size(), 2);
        QVERIFY(offered.at(0).contains(QStringLiteral(" на период с ")));

        // Finds the second holder by the label at the start of its entry, since entries also carry
        // the validity period.
        testsupport::whenModal<TChooseSignerForm>([&](TChooseSignerForm &form) {
            int second = -1;
            for (int i = 0; i < form.edtCertName->count(); ++i) {
                if (form.edtCertName->itemText(i).startsWith(QStringLiteral("Второй")))
                    second = i;
            }
            form.edtCertName->setCurrentIndex(second);
            const bool ready = second >= 0 && form.btnChoose->isEnabled() &&
                               form.edtCertName->toolTip() == form.edtCertName->itemText(second);
            if (!ready) {
                form.reject(); // the check below fails; the dialog must not stay open
                return;
            }
            // Armed before the click because the password dialog for the chosen container opens
            // only once the choice is made.
            answerPassword(QLatin1String(SoftHsmToken::Pin));
            QTest::mouseClick(form.btnChoose, Qt::LeftButton);
        });
        QVERIFY(signer.SignBuffer("текст", signature, nullptr, {}));
        QCOMPARE(signerOf(ssv, "текст", signature), QStringLiteral("Второй"));
    }
};

// QTEST_MAIN creates a full application object, which the modal forms need.
QTEST_MAIN(TestSignED)
#include "tst_signed.moc"
