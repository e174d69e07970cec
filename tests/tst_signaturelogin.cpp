// Certificate and ID-card login in the real login dialog against the local exchange, with the
// crypto service and ID-card reader stand-ins and a SoftHSM2 token.
#include "CertificateStore.h"
#include "ExchangeHost.h"
#include "LoginThreads.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "Pkcs11Tokens.h"
#include "SignerForms.h"
#include "SigningStandIns.h"
#include "SoftHsmToken.h"
#include "xlvClientLoginFm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <openssl/pem.h>

using namespace login;

namespace {

// These are the labels of the token objects. choose() matches list items by prefix, so tests pass
// these labels to pick the token entries. NoPinKey lives on a separate token created without a
// user PIN.
const QString TokenKey = QStringLiteral("Ключ buyer1");
const QString StrangerKey = QStringLiteral("Ключ постороннего");
const QString NoPinKey = QStringLiteral("Ключ без PIN-кода");
const QString CyrillicPassword = QStringLiteral("пароль");

// Writes the certificate as PEM into an in-memory BIO. The QByteArray constructor copies the
// buffer before the BioPtr frees the BIO on return, so the bytes can be joined with the other CA
// file into one trusted bundle.
QByteArray pem(X509 *cert)
{
    standin::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

} // namespace

// Each private slot opens a fresh login dialog against one exchange and the signing services that
// initTestCase starts. init and cleanup reset message-box capture, the ID-card error and the ports
// between cases. QtTest runs slots in declaration order, so removedToken, which deletes the token
// that earlier cases use, has to stay declared last.
class TestSignatureLogin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created in initTestCase; it holds the TokenKey and StrangerKey key pairs, and
    // addTokenWithoutUserPin adds the NoPinKey entry.
    SoftHsmToken m_token;
    std::unique_ptr<SigningStandIns> m_standIns;
    std::unique_ptr<ExchangeHost> m_exchange;

    // Looks the login up inside the exchange's run callback and writes the id into a captured
    // local; returns 0 when no trader has that login. The local is read after run returns, so this
    // relies on run executing the callback before returning.
    int traderId(const QString &login)
    {
        int id = 0;
        m_exchange->run([&](ExchangeServer &s) {
            if (const Trader *t = s.market().accounts.byLogin(login))
                id = t->id;
        });
        return id;
    }

    // The dialog as Execute shows it, once its certificate list is filled.
    std::unique_ptr<TfmClientLogin> openDialog()
    {
        auto d = std::make_unique<TfmClientLogin>();
        // The title is set because expectRefusal checks that each error box carries this same
        // title.
        d->setWindowTitle(QStringLiteral("TimberDesk"));
        d->SetConnection(QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}"),
                         QStringLiteral("1.146.0.0"), m_exchange->baseUrl() + QStringLiteral("/Login.dll"),
                         {}, {}, {});
        d->show();
        QComboBox *list = d->ComboBoxLoginByEDSCertificateID;
        // Waits up to 10 s until the dialog is in EDS mode, the list is enabled with more than one
        // item, and the first item is no longer the waiting placeholder. On timeout it returns
        // nullptr, so the caller's QVERIFY(d) fails.
        if (!QTest::qWaitFor(
                [&] {
                    return d->LoginMode() == lmEDS && list->isEnabled() && list->count() > 1 &&
                           !list->itemText(0).startsWith(QStringLiteral("Подождите"));
                },
                10000))
            return nullptr;
        return d;
    }

    // Picks the first item whose text starts with prefix and returns false if none does.
    // setCurrentIndex does not emit activated, which Qt raises only for user choices, so the
    // signal is emitted by hand to run the dialog's handling of a user selection.
    static bool choose(TfmClientLogin &d, const QString &prefix)
    {
        QComboBox *list = d.ComboBoxLoginByEDSCertificateID;
        for (int i = 0; i < list->count(); ++i) {
            if (list->itemText(i).startsWith(prefix)) {
                list->setCurrentIndex(i);
                emit list->activated(i);
                return true;
            }
        }
        return false;
    }

    // Arms a handler for the next modal TEnterPasswordForm. The tests call it before the click
    // that opens the form. The handler records the form's title into caption when one is given,
    // types the PIN and presses OK.
    static void answerPin(const QString &pin, QString *caption = nullptr)
    {
        testsupport::whenModal<TEnterPasswordForm>([pin, caption](TEnterPasswordForm &form) {
            if (caption)
                *caption = form.windowTitle();
            form.edtPassword->setText(pin);
            QTest::mouseClick(form.btnOk, Qt::LeftButton);
        });
    }

    // The attempt's error box; the dialog is back to choosing and can log in again.
    static void expectRefusal(TfmClientLogin &d, const QString &text)
    {
        // Allows the attempt up to 20 s to finish. Exactly one box must have been shown, and its
        // text must match in full, not by substring.
        QTRY_VERIFY_WITH_TIMEOUT(!d.IsLoginInProcess(), 20000);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text, text);
        QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));
        QVERIFY(d.PanelLoginByEDS->isEnabled());
        QVERIFY(d.isVisible());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The keys folder is filled before SigningStandIns is constructed with the same path. The
        // inner block lets the SigningKeys object go away before that happens.
        SigningStandInOptions options;
        options.keyFolder = m_dir.filePath(QStringLiteral("keys"));
        {
            // seller1's key on the crypto service is kept under a Cyrillic password.
            SigningKeys folder;
            QCOMPARE(folder.open(options.keyFolder), QString());
            QCOMPARE(folder.addServiceCertificate(QStringLiteral("seller1"),
                                                  {{QStringLiteral("CN"), QStringLiteral("seller1")},
                                                   {QStringLiteral("O"), QStringLiteral("ООО «Кириллица»")}},
                                                  CyrillicPassword),
                     QString());
        }
        // Port 0 asks for a free port. The ports actually used are read back after start and given
        // to SetLocalSigningPorts so the dialog connects to them.
        options.cryptoPort = 0;
        options.idCardPort = 0;
        m_standIns = std::make_unique<SigningStandIns>(options);
        QVERIFY2(m_standIns->started(), qPrintable(m_standIns->error()));
        SetLocalSigningPorts(m_standIns->cryptoPort(), m_standIns->idCardPort());

        // Here, and for the later token calls, an empty returned string means success; otherwise
        // it is the error text.
        const QString created = m_token.create(QStringLiteral("TimberDesk login token"));
        QVERIFY2(created.isEmpty(), qPrintable(created));
        // One CA key signs every token certificate. Each holder's key and certificate get the same
        // label and the same one-byte object id, which pairs them: 1 for TokenKey and 2 for
        // StrangerKey. NoPinKey then gets 3. The stranger's CN is not a trader, which
        // refusedSignature relies on.
        standin::KeyPtr caKey = standin::NewKey();
        standin::CertPtr ca = testpki::Authority(caKey.get(), QStringLiteral("Token CA"));
        const std::pair<QString, QString> holders[] = {{TokenKey, QStringLiteral("buyer1")},
                                                       {StrangerKey, QStringLiteral("stranger")}};
        int id = 1;
        for (const auto &[label, commonName] : holders) {
            standin::KeyPtr key = testpki::RsaKey();
            standin::CertPtr cert =
                testpki::Holder({{QStringLiteral("CN"), commonName}}, key.get(), ca.get(), caKey.get());
            QString error = m_token.importKey(key.get(), label, QByteArray(1, char(id)));
            QVERIFY2(error.isEmpty(), qPrintable(error));
            error = m_token.storeCertificate(cert.get(), label, QByteArray(1, char(id)));
            QVERIFY2(error.isEmpty(), qPrintable(error));
            ++id;
        }
        {
            // This certificate also names buyer1, so its login would be valid if the token had a
            // user PIN; tokenWithoutUserPin therefore fails only on the PIN state.
            standin::KeyPtr key = standin::NewKey();
            standin::CertPtr cert = testpki::Holder({{QStringLiteral("CN"), QStringLiteral("buyer1")}},
                                                    key.get(), ca.get(), caKey.get());
            const QString error =
                m_token.addTokenWithoutUserPin(NoPinKey, cert.get(), QByteArray(1, char(id)));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        // Registers the token module as an installed crypto provider so that the dialog lists the
        // token's certificates next to the crypto service's.
        platform::SetInstalledCryptoProviders(
            {{80, QStringLiteral("TimberDesk token provider"), QLatin1String(SoftHsmToken::Module)}});
        platform::SetCertificateStoreRoot(m_dir.filePath(QStringLiteral("stores")));

        // The exchange trusts the stand-ins' CA and the token's.
        QFile standInCa(m_standIns->keys().caFile());
        QVERIFY(standInCa.open(QIODevice::ReadOnly));
        const QString trusted = m_dir.filePath(QStringLiteral("trusted.pem"));
        QVERIFY(testpki::WriteFile(trusted, standInCa.readAll() + pem(ca.get())));
        ExchangeOptions exchange;
        exchange.trustedCertificates = trusted;
        m_exchange = std::make_unique<ExchangeHost>(exchange);
        QVERIFY2(m_exchange->started(), qPrintable(m_exchange->error()));
    }

    // Clears the process-wide ports, provider list and store root set in initTestCase.
    void cleanupTestCase()
    {
        m_exchange.reset();
        m_standIns.reset();
        SetLocalSigningPorts(0, 0);
        platform::SetInstalledCryptoProviders({});
        platform::SetCertificateStoreRoot({});
    }

    void init() { ui::MessageBox::setTestMode(true); }
    void cleanup()
    {
        // Waits, with QTRY's default timeout, until every worker thread has ended, so nothing from
        // this case keeps running into the next one.
        QTRY_COMPARE(TWorkerThread::LiveWorkers(), 0);
        ui::MessageBox::reset();
        // Clears the ID-card error set by idCardRefusal and restores the ID-card port redirected
        // by idCardReaderDown.
        m_standIns->setIdCardError(0);
        SetLocalSigningPorts(m_standIns->cryptoPort(), m_standIns->idCardPort());
    }

    // Crypto-service certificates appear as the CN followed by " (", while token entries show
    // their label.
    void listsServiceAndTokenCertificates()
    {
        auto d = openDialog();
        QVERIFY(d);
        QStringList shown;
        for (int i = 0; i < d->ComboBoxLoginByEDSCertificateID->count(); ++i)
            shown << d->ComboBoxLoginByEDSCertificateID->itemText(i);
        QVERIFY2(shown.contains(TokenKey) && shown.contains(StrangerKey), qPrintable(shown.join('\n')));
        QVERIFY(std::any_of(shown.begin(), shown.end(),
                            [](const QString &s) { return s.startsWith(QStringLiteral("buyer1 (")); }));
        // Two or more: nothing chosen, no password asked.
        QCOMPARE(d->ComboBoxLoginByEDSCertificateID->currentIndex(), -1);
        QVERIFY(!d->ButtonLogin->isEnabled());
        // A service certificate needs the password field. A token certificate hides it because its
        // PIN is asked later in TEnterPasswordForm, and Login is then enabled without typing
        // anything.
        QVERIFY(choose(*d, QStringLiteral("buyer1 (")));
        QVERIFY(d->EditLoginByEDSCertificatePassword->isVisible());
        QVERIFY(choose(*d, TokenKey));
        QVERIFY(d->EditLoginByEDSCertificatePassword->isHidden());
        QVERIFY(d->ButtonLogin->isEnabled());
    }

    void cryptoServiceCertificateLogsIn()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, QStringLiteral("buyer1 (")));
        // SigningKeys::KeyPassword opens the service keys; only seller1's key uses
        // CyrillicPassword instead.
        d->EditLoginByEDSCertificatePassword->setText(QLatin1String(SigningKeys::KeyPassword));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(d->result(), int(QDialog::Accepted), 20000);
        QCOMPARE(d->TraderID(), traderId(QStringLiteral("buyer1")));
        QVERIFY(!d->SessionKey().isEmpty());
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    }

    void cryptoServiceRefusesPassword()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, QStringLiteral("buyer1 (")));
        // Any value other than the key's password; the crypto service must refuse it.
        d->EditLoginByEDSCertificatePassword->setText(QStringLiteral("0000"));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->IsLoginInProcess(), 20000);
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QVERIFY2(
            ui::MessageBox::lastBox().text.contains(QStringLiteral("Неверный пароль к ключу сертификата")),
            qPrintable(ui::MessageBox::lastBox().text));
        // The password is cleared for another try.
        QVERIFY(d->EditLoginByEDSCertificatePassword->text().isEmpty());
        // Login is disabled because the password field is now empty.
        QVERIFY(!d->ButtonLogin->isEnabled());
    }

    void cyrillicPasswordLogsIn()
    {
        auto d = openDialog();
        QVERIFY(d);
        // The item text is the CN followed by the O attribute in parentheses, so matching it also
        // checks that the Cyrillic organisation name is shown unchanged.
        QVERIFY(choose(*d, QStringLiteral("seller1 (ООО «Кириллица»)")));
        d->EditLoginByEDSCertificatePassword->setText(CyrillicPassword);
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->IsLoginInProcess(), 20000);
        QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(d->TraderID(), traderId(QStringLiteral("seller1")));
    }

    void tokenCertificateLogsInWithItsPin()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, TokenKey));
        QString caption;
        answerPin(QLatin1String(SoftHsmToken::Pin), &caption);
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(d->result(), int(QDialog::Accepted), 20000);
        // The PIN form's caption names the chosen container by its label.
        QCOMPARE(caption, QStringLiteral("Введите пароль для доступа к контейнеру \"%1\"").arg(TokenKey));
        QCOMPARE(d->TraderID(), traderId(QStringLiteral("buyer1")));
    }

    void wrongPin()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, TokenKey));
        answerPin(QStringLiteral("0000"));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        expectRefusal(*d, QStringLiteral("Смарт-карта недоступна - указан неверный PIN-код."));
        // Unlike the cleared service password, the PIN is not kept in the dialog, so Login stays
        // enabled for another attempt.
        QVERIFY(d->ButtonLogin->isEnabled());
    }

    // A token whose user PIN was never set is not a wrong PIN: typing it again would not help.
    void tokenWithoutUserPin()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, NoPinKey));
        answerPin(QLatin1String(SoftHsmToken::Pin));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        expectRefusal(*d, QStringLiteral("PIN-код пользователя на носителе ключа не задан "
                                         "(CKR_USER_PIN_NOT_INITIALIZED, код PKCS#11 0x00000102)"));
    }

    void refusedSignature()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, StrangerKey));
        answerPin(QLatin1String(SoftHsmToken::Pin));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        // The stranger's certificate is issued by a trusted CA, so the refusal comes from the
        // exchange not knowing the signer rather than from the token.
        expectRefusal(*d, QStringLiteral("Сертификат подписанта не зарегистрирован на бирже"));
    }

    void idCardLogsInItsHolder()
    {
        auto d = openDialog();
        QVERIFY(d);
        // QRadioButton reacts only to clicks on its indicator or label, so the click is placed 6
        // px from the left edge at mid-height instead of at the widget centre.
        QTest::mouseClick(d->RadioButtonLoginByIDCard, Qt::LeftButton, {},
                          QPoint(6, d->RadioButtonLoginByIDCard->height() / 2));
        QVERIFY(d->ButtonLogin->isEnabled());
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(d->result(), int(QDialog::Accepted), 20000);
        // The stand-in's card belongs to buyer2.
        QCOMPARE(d->TraderID(), traderId(QStringLiteral("buyer2")));
    }

    void idCardRefusal()
    {
        // Set before the dialog opens. It stays in effect for the whole case until cleanup sets it
        // back to 0.
        m_standIns->setIdCardError(25538);
        auto d = openDialog();
        QVERIFY(d);
        QTest::mouseClick(d->RadioButtonLoginByIDCard, Qt::LeftButton, {},
                          QPoint(6, d->RadioButtonLoginByIDCard->height() / 2));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->IsLoginInProcess(), 20000);
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Неверный PIN 1"));
        QVERIFY(d->ButtonLogin->isEnabled());
    }

    void idCardReaderDown()
    {
        QTcpServer probe; // a port just freed, so nobody listens on it
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 dead = probe.serverPort();
        probe.close();
        // Only the ID-card port is redirected; the crypto port stays valid, so the dialog still
        // fills its certificate list and openDialog succeeds.
        SetLocalSigningPorts(m_standIns->cryptoPort(), dead);
        auto d = openDialog();
        QVERIFY(d);
        QTest::mouseClick(d->RadioButtonLoginByIDCard, Qt::LeftButton, {},
                          QPoint(6, d->RadioButtonLoginByIDCard->height() / 2));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->IsLoginInProcess(), 20000);
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text,
                 QStringLiteral("Служба считывателя ID-карт на этом компьютере не отвечает. Проверьте, "
                                "запущена ли она."));
    }

    // Last: the token is pulled out after the list was read.
    void removedToken()
    {
        auto d = openDialog();
        QVERIFY(d);
        QVERIFY(choose(*d, TokenKey));
        // Removed after the list was read and the entry chosen, but before the PIN is entered and
        // the login starts.
        m_token.remove();
        answerPin(QLatin1String(SoftHsmToken::Pin));
        QTest::mouseClick(d->ButtonLogin, Qt::LeftButton);
        expectRefusal(*d, QStringLiteral("Смарт-карта извлечена, дальнейшая работа с картой невозможна."));
    }
};

QTEST_MAIN(TestSignatureLogin)
#include "tst_signaturelogin.moc"
