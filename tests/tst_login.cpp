// The login component and its dialog: the password digest, logging in against the local
// exchange, the error display, cancelling an attempt and the dialog's mode rules.
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "LoginIntf.h"
#include "Market.h"
#include "MessageBox.h"
#include "StartupComponents.h"
#include "xlvClientLogin.h"
#include "xlvClientLoginFm.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <stdexcept>

using namespace login;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;

// Lets FakeReply be used as a column type in the data tables of transportFailuresShowCode and
// cancelDuringAttempt.
Q_DECLARE_METATYPE(testsupport::FakeReply)

namespace {

// Sent as IDApplication in the login request, as checked in transportFailuresShowCode.
const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
const QString Caption = QStringLiteral("TimberDesk v1.146.0.0");
// The only entry expected in the certificate list when no container is found. The trailing space
// is part of it.
const QString NoContainerEntry =
    QStringLiteral("Запустите криптосервис или вставьте НКИ в USB-порт компьютера --> Обновить ");

// Returns the first visible TfmClientLogin whose mode is no longer lmUndefined. This skips a
// dialog that has not yet finished its first activation. Returns nullptr when there is none.
TfmClientLogin *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<TfmClientLogin *>(w);
        if (d && d->isVisible() && d->LoginMode() != lmUndefined)
            return d;
    }
    return nullptr;
}

// Runs the user's part once the dialog of Execute is up and has finished its first activation.
void whenDialogOpens(std::function<void(TfmClientLogin &)> user)
{
    // Execute blocks until the dialog closes, so the user's part is queued with a zero timer. It
    // then runs inside Execute's own event loop.
    QTimer::singleShot(0, [user] {
        TfmClientLogin *d = nullptr;
        // qWaitFor keeps processing events while it polls, for up to 5000 ms. If no dialog
        // appears, user is never called.
        if (QTest::qWaitFor([&] { return (d = openDialog()) != nullptr; }, 5000)) {
            user(*d);
            if (QTest::currentTestFailed()) // a failed check must not leave Execute waiting
                d->reject();
        }
    });
}

// Switches to password mode by clicking the radio button near its left edge, at half its height.
// It then fills both fields without trimming and presses Login. The blanks tests pass in show that
// any trimming is done by the login code.
void typePasswordLogin(TfmClientLogin &d, const QString &user, const QString &password)
{
    QTest::mouseClick(d.RadioButtonLoginByPassword, Qt::LeftButton, {},
                      QPoint(6, d.RadioButtonLoginByPassword->height() / 2));
    d.EditLoginByPasswordUserName->setText(user);
    d.EditLoginByPasswordUserPassword->setText(password);
    // The attempt starts with this click. Callers check the in-progress state as soon as this
    // returns.
    QTest::mouseClick(d.ButtonLogin, Qt::LeftButton);
}

// Returns a port that was just listened on and then closed, so a connection to it is refused. The
// result of listen is not checked.
int refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// The Base colour shows whether an input has been greyed out along with its inactive panel.
QColor baseOf(QWidget *w)
{
    return w->palette().color(QPalette::Base);
}

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private:
    // Builds a component with the shared caption and application id and the given URL. Tests
    // change single fields afterwards, as executeNeedsPathAndApplicationId does with SoftwareID.
    TClientLogin component(const QString &url)
    {
        TClientLogin c;
        c.Caption = Caption;
        c.SoftwareID = SoftwareId;
        c.LoginURL = url;
        return c;
    }

private slots:
    void init()
    {
        // Message boxes are recorded rather than left waiting for a user. Tests read them through
        // shownBoxes and lastBox and script answers with setNextAnswer.
        ui::MessageBox::setTestMode(true);
        // No key container of this machine or service on its default port takes part.
        TfmClientLogin::SetContainerListSource([] { return QList<TCertificateEntry>{}; });
    }
    void cleanup()
    {
        // Waits for every login worker to end. cancelDuringAttempt leaves one running until its
        // reply is released, and a leftover worker must not reach the next test.
        QTRY_COMPARE(TWorkerThread::LiveWorkers(), 0);
        ui::MessageBox::reset();
        // Restores the default container source and thread starters, so an override from one test
        // cannot reach the next.
        TfmClientLogin::SetContainerListSource({});
        TfmClientLogin::SetLoginThreadStarter(lmEDS, {});
        TfmClientLogin::SetLoginThreadStarter(lmIDCard, {});
    }

    // The expected digests are fixed values. Rows with blanks around the password share a digest
    // with the trimmed one, so blanks are removed before hashing.
    void digest_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("digest");
        QTest::newRow("latin") << "buyer1"
                               << "5CBD9D629096842872FDC665D2D03BA3";
        QTest::newRow("blanks around") << "  buyer1 "
                                       << "5CBD9D629096842872FDC665D2D03BA3";
        QTest::newRow("cyrillic in 1251") << "Сосна-2024"
                                          << "BDA81FACE5A0AB44E552052674F1B444";
        // A trailing blank is dropped for non-Latin text too.
        QTest::newRow("cyrillic, trailing blank") << "пароль "
                                                  << "749789E4982B0C563F6729AAC100A614";
    }
    void digest()
    {
        QFETCH(QString, password);
        QFETCH(QString, digest);
        const QString d = PasswordDigest(password);
        QCOMPARE(d, digest);
        // Whatever the input, the digest is exactly 32 uppercase hexadecimal digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(d).hasMatch());
    }

    void signedTempKeyText()
    {
        // The number and the text are joined by "!!!" with nothing added: 424 and "TUlJ" give
        // "424!!!TUlJ".
        QCOMPARE(SignedTempKeyText(424, QStringLiteral("TUlJ")), QStringLiteral("424!!!TUlJ"));
        QCOMPARE(SignedTempKeyText(99999, QStringLiteral("QQ==")), QStringLiteral("99999!!!QQ=="));
    }

    void executeNeedsPathAndApplicationId_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("softwareId");
        QTest::addColumn<QString>("text");
        QTest::newRow("no path") << "" << SoftwareId << "Не задан путь подключения";
        // The URL here is set, so only the missing application id can be reported.
        QTest::newRow("no application id") << "http://127.0.0.1:1"
                                           << ""
                                           << "Не задан идентификатор приложения";
    }
    void executeNeedsPathAndApplicationId()
    {
        QFETCH(QString, url);
        QFETCH(QString, softwareId);
        QFETCH(QString, text);
        TClientLogin c = component(url);
        c.SoftwareID = softwareId;
        // Both checks fail before any dialog opens. There is exactly one box, titled with the
        // caption, and openDialog finds nothing.
        QVERIFY(!c.Execute());
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text, text);
        QCOMPARE(ui::MessageBox::lastBox().title, Caption);
        QVERIFY(!openDialog());
    }

    // The first real run: the start-up chain's login against the local exchange.
    void passwordLoginAgainstExchange()
    {
        // Starts the local exchange; started() must hold before anything else, and error()
        // explains a failure.
        ExchangeHost host;
        QVERIFY2(host.started(), qPrintable(host.error()));
        int id = 0, firm = 0, role = 0;
        // Reads the expected trader, firm and role of buyer1 from the exchange's own accounts, so
        // the test does not depend on fixed ids.
        host.run([&](ExchangeServer &s) {
            const Trader *t = s.market().accounts.byLogin(QStringLiteral("buyer1"));
            id = t->id;
            firm = t->firmId;
            role = t->role;
        });

        // The login object that the start-up chain itself uses, not a TClientLogin built by hand.
        std::unique_ptr<startup::Login> login = createStartupLogin();
        login->Caption = Caption;
        login->SoftwareID = SoftwareId;
        login->LoginURL = host.baseUrl() + QStringLiteral("/Login.dll");
        whenDialogOpens([](TfmClientLogin &d) {
            QCOMPARE(d.windowTitle(), Caption);
            // Blanks around both user and password: logging in still works because both are
            // trimmed before sending.
            typePasswordLogin(d, QStringLiteral("  buyer1 "), QStringLiteral(" buyer1  "));
            // Right after the click the attempt is running. The password panel and Login are
            // disabled, while Cancel stays enabled so the attempt can be stopped.
            QVERIFY(d.IsLoginInProcess());
            QVERIFY(!d.PanelLoginByPassword->isEnabled());
            QVERIFY(!d.ButtonLogin->isEnabled());
            QVERIFY(d.ButtonCancel->isEnabled());
        });
        QVERIFY(login->Execute());
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
        QCOMPARE(login->TraderID, id);
        QCOMPARE(login->FirmID, firm);
        QCOMPARE(login->Role, role);
        // A non-empty key is not enough on its own. The lookup below confirms that the exchange
        // gave it to buyer1.
        QVERIFY(!login->SessionKey.isEmpty());
        int keyOwner = 0;
        host.run([&](ExchangeServer &s) {
            if (const Trader *t = s.market().traderByKey(login->SessionKey))
                keyOwner = t->id;
        });
        QCOMPARE(keyOwner, id);
    }

    // A refused login shows the service's own text without a code, empties the password and lets
    // the user try again; cancelling then leaves the results empty.
    void wrongPasswordShowsFaultText()
    {
        ExchangeHost host;
        QVERIFY(host.started());
        TClientLogin c = component(host.baseUrl() + QStringLiteral("/Login.dll"));
        bool checkedWhileOpen = false;
        // This runs while the error box is up, with the dialog still open. The Cancel click is
        // queued so that the checks below run first; only then does the dialog close and Execute
        // return.
        ui::MessageBox::setNextAnswer(ui::Button::Ok, [&] {
            TfmClientLogin *d = openDialog();
            QVERIFY(d);
            QTimer::singleShot(0, d->ButtonCancel,
                               [d] { QTest::mouseClick(d->ButtonCancel, Qt::LeftButton); });
            QVERIFY(!d->IsLoginInProcess());
            QVERIFY(d->EditLoginByPasswordUserPassword->text().isEmpty());
            QCOMPARE(d->EditLoginByPasswordUserName->text(), QStringLiteral("buyer1"));
            // Login is disabled because the password field was emptied; the user name is kept.
            QVERIFY(!d->ButtonLogin->isEnabled()); // the password is gone
            QVERIFY(d->PanelLoginByPassword->isEnabled());
            checkedWhileOpen = true;
        });
        whenDialogOpens([](TfmClientLogin &d) {
            // seller1 is the wrong password for buyer1, so the exchange refuses the login.
            typePasswordLogin(d, QStringLiteral("buyer1"), QStringLiteral("seller1"));
        });
        QVERIFY(!c.Execute());
        QVERIFY(checkedWhileOpen);
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        // The service's text is shown as it is, without the bracketed code that transport failures
        // get.
        QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Неверное имя пользователя или пароль"));
        QCOMPARE(ui::MessageBox::lastBox().title, Caption);
        QVERIFY(c.SessionKey().isEmpty());
        // The three ids are summed so one comparison shows that all of them stayed zero.
        QCOMPARE(c.TraderID() + c.FirmID() + c.Role(), 0);
    }

    void transportFailuresShowCode_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("text");
        // An HTTP failure is shown as the status in parentheses followed by a message of its own.
        QTest::newRow("503") << FakeReply::http(503, "Service Unavailable") << false
                             << "(503) Сервис недоступен";
        QTest::newRow("407") << FakeReply::http(407, "Proxy Authentication Required") << false
                             << "(407) Необходима авторизация прокси";
        // The queued default reply is never requested, because this row's URL points at
        // refusedPort. Its code is the numeric value of ConnectionRefusedError.
        QTest::newRow("refused") << FakeReply() << true
                                 << QStringLiteral("(%1) Невозможно установить соединение с сервером")
                                        .arg(int(QNetworkReply::ConnectionRefusedError));
    }
    void transportFailuresShowCode()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, refused);
        QFETCH(QString, text);
        FakeSoapServer server;
        server.enqueue({}, reply);
        TClientLogin c =
            component(refused ? QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()) : server.baseUrl());
        // The starting value tells a callback that never ran apart from one that found the
        // password empty.
        QString passwordWhileOpen = QStringLiteral("not read");
        ui::MessageBox::setNextAnswer(ui::Button::Ok, [&] {
            TfmClientLogin *d = openDialog();
            QVERIFY(d);
            // reject is queued with the dialog as context, so the dialog closes only after this
            // callback returns. Execute then reports failure.
            QTimer::singleShot(0, d, [d] { d->reject(); });
            passwordWhileOpen = d->EditLoginByPasswordUserPassword->text();
        });
        whenDialogOpens([](TfmClientLogin &d) {
            typePasswordLogin(d, QStringLiteral(" buyer1 "), QStringLiteral("buyer1  "));
        });
        QVERIFY(!c.Execute());
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text, text);
        // The password is emptied after a transport failure just as after a refused login.
        QCOMPARE(passwordWhileOpen, QString());
        if (!refused) { // what went out: trimmed inputs, the program's version
            // The recorded request is read as a SOAP message, and its AuthorisationData part holds
            // what the dialog sent.
            const auto *data = server.lastRequest().message.part(QStringLiteral("AuthorisationData"));
            QVERIFY(data);
            QCOMPARE(data->memberText(QStringLiteral("Login")), QStringLiteral("buyer1"));
            // The password goes out as the digest of the trimmed text, never as typed.
            QCOMPARE(data->memberText(QStringLiteral("Password")), PasswordDigest(QStringLiteral("buyer1")));
            QCOMPARE(data->memberText(QStringLiteral("IDApplication")), SoftwareId);
            QCOMPARE(data->memberText(QStringLiteral("ApplicationVersion")), QStringLiteral("1.146.0.0"));
        }
    }

    // Cancel while the service is still answering: the dialog closes at once, the late answer
    // (a success here, or a fault) reaches nobody.
    void cancelDuringAttempt_data()
    {
        // Each reply is held: the server keeps it back until release() is called in
        // cancelDuringAttempt.
        QTest::addColumn<FakeReply>("reply");
        TAuthorizedUserData user;
        user.SessionKey = QStringLiteral("LATE-KEY");
        user.IDTrader = 3;
        user.IDRole = 5;
        // A complete success carrying LATE-KEY, trader 3 and role 5. If it reached the component,
        // the checks at the end would see non-zero values.
        QTest::newRow("late result") << FakeReply::raw(
                                            protocol::soap::writeResponse(
                                                ILoginNs, QStringLiteral("LoginByPassword"),
                                                {ToSoap(QStringLiteral("AuthorizedUserData"), user)}),
                                            "text/xml")
                                            .held();
        QTest::newRow("late fault") << FakeReply::fault(QStringLiteral("поздно")).held();
    }
    void cancelDuringAttempt()
    {
        QFETCH(FakeReply, reply);
        FakeSoapServer server;
        server.enqueue({}, reply);
        TClientLogin c = component(server.baseUrl());
        bool closedWhileRunning = false;
        whenDialogOpens([&](TfmClientLogin &d) {
            typePasswordLogin(d, QStringLiteral("buyer1"), QStringLiteral("buyer1"));
            // Cancel is pressed only once the request has reached the server, so it falls in the
            // middle of the attempt.
            if (QTest::qWaitFor([&] { return server.requestCount() == 1; }, 5000)) {
                // Records whether the attempt was still running at the moment of the click.
                closedWhileRunning = d.IsLoginInProcess();
                QTest::mouseClick(d.ButtonCancel, Qt::LeftButton);
            }
        });
        QVERIFY(!c.Execute());
        QVERIFY(closedWhileRunning);
        QVERIFY(TWorkerThread::LiveWorkers() > 0); // the dialog did not wait for the worker
        server.release();                          // only now does the late answer come
        // Once released, the worker gets its answer and ends. No box appears and the component's
        // results stay empty.
        QTRY_COMPARE(TWorkerThread::LiveWorkers(), 0);
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
        QVERIFY(c.SessionKey().isEmpty());
        QCOMPARE(c.TraderID() + c.FirmID() + c.Role(), 0);
    }

    // Without a signing component no certificate is found: the hint entry, Login disabled.
    void opensInCertificateModeWithoutContainers()
    {
        // Shown directly, without Execute. The container source from init returns nothing.
        TfmClientLogin d;
        d.show();
        // The mode is set during activation after show, so the test polls for it.
        QTRY_COMPARE(d.LoginMode(), lmEDS);
        QVERIFY(d.RadioButtonLoginByEDS->isChecked());
        QCOMPARE(d.ComboBoxLoginByEDSCertificateID->count(), 1);
        QCOMPARE(d.ComboBoxLoginByEDSCertificateID->currentText(), NoContainerEntry);
        QVERIFY(!d.ButtonLogin->isEnabled());
        QVERIFY(d.EditLoginByEDSCertificatePassword->isHidden());
        QCOMPARE(d.findChild<QPushButton *>(QStringLiteral("ButtonLogin")), d.ButtonLogin);
        // The dialog opens at a fixed size of 408 by 384.
        QCOMPARE(d.size(), QSize(408, 384));
    }

    void listingFailureIsShownInTheList()
    {
        // The listing throws. The dialog catches this and shows an error entry instead of
        // certificates.
        TfmClientLogin::SetContainerListSource(
            []() -> QList<TCertificateEntry> { throw std::runtime_error("no provider"); });
        TfmClientLogin d;
        d.show();
        QTRY_COMPARE(d.LoginMode(), lmEDS);
        QTRY_COMPARE(d.ComboBoxLoginByEDSCertificateID->currentText(),
                     QStringLiteral("При поиске сертификатов возникла ошибка :("));
        QVERIFY(!d.ButtonLogin->isEnabled());
    }

    // When the Login button is enabled, mode by mode.
    void loginButtonRules_data()
    {
        // Rows choose the mode and the inputs; the dialog always opens in eds mode first.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("containers"); // 0 none, 1 one of the crypto service, 2 one of another provider
        QTest::addColumn<bool>("signatureWorkers");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("password: both") << int(lmPassword) << 0 << false << "buyer1"
                                        << "x" << true;
        QTest::newRow("password: blank password") << int(lmPassword) << 0 << false << "buyer1"
                                                  << "   " << false;
        QTest::newRow("password: no user") << int(lmPassword) << 0 << false << " "
                                           << "x" << false;
        // A container of a provider other than the crypto service needs no password in the dialog,
        // so Login is enabled at once.
        QTest::newRow("eds: provider asks itself") << int(lmEDS) << 2 << true << ""
                                                   << "" << true;
        // A crypto service container shows a password edit. Login then needs a password that is
        // not only blanks.
        QTest::newRow("eds: crypto service, no password") << int(lmEDS) << 1 << true << ""
                                                          << "" << false;
        QTest::newRow("eds: crypto service, blanks") << int(lmEDS) << 1 << true << ""
                                                     << "  " << false;
        QTest::newRow("eds: crypto service, password") << int(lmEDS) << 1 << true << ""
                                                       << "pin" << true;
        QTest::newRow("eds: nothing found") << int(lmEDS) << 0 << true << ""
                                            << "" << false;
        // In id-card mode Login is enabled without any input.
        QTest::newRow("id card: no input needed") << int(lmIDCard) << 0 << true << ""
                                                  << "" << true;
    }
    void loginButtonRules()
    {
        QFETCH(int, mode);
        QFETCH(int, containers);
        QFETCH(bool, signatureWorkers);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        if (containers > 0) {
            // 75 serves only as a provider that is not the crypto service.
            const int provider = containers == 1 ? TfmClientLogin::CryptoServiceProviderType : 75;
            TfmClientLogin::SetContainerListSource([provider] {
                return QList<TCertificateEntry>{{QStringLiteral("Иванов И.И."), provider, {}}};
            });
        }
        if (signatureWorkers) {
            // Starters that return an empty QPointer, installed for every eds and id-card row.
            const TLoginThreadStarter none = [](TfmClientLogin &) { return QPointer<TWorkerThread>(); };
            TfmClientLogin::SetLoginThreadStarter(lmEDS, none);
            TfmClientLogin::SetLoginThreadStarter(lmIDCard, none);
        }
        TfmClientLogin d;
        d.show();
        // Every row starts from the eds mode the dialog opens in.
        QTRY_COMPARE(d.LoginMode(), lmEDS);
        if (mode == lmPassword) {
            QTest::mouseClick(d.RadioButtonLoginByPassword, Qt::LeftButton, {},
                              QPoint(6, d.RadioButtonLoginByPassword->height() / 2));
            d.EditLoginByPasswordUserName->setText(user);
            d.EditLoginByPasswordUserPassword->setText(password);
        } else if (mode == lmIDCard) {
            QTest::mouseClick(d.RadioButtonLoginByIDCard, Qt::LeftButton, {},
                              QPoint(6, d.RadioButtonLoginByIDCard->height() / 2));
        } else {
            // exactly one container is preselected
            QCOMPARE(d.ComboBoxLoginByEDSCertificateID->currentIndex(), containers > 0 ? 0 : 0);
            // The password edit is shown only for a crypto service container.
            QCOMPARE(d.EditLoginByEDSCertificatePassword->isHidden(), containers != 1);
            // An empty password is left untouched rather than typed in.
            if (!password.isEmpty())
                d.EditLoginByEDSCertificatePassword->setText(password);
        }
        // Confirms the click really switched the mode before the button is judged.
        QCOMPARE(int(d.LoginMode()), mode);
        QCOMPARE(d.ButtonLogin->isEnabled(), enabled);
    }

    // Switching modes drops what was typed and chosen, repaints the panels, and never re-reads the list.
    void modeSwitchDropsInputs()
    {
        // Counts how often the dialog reads the container list.
        int listings = 0;
        TfmClientLogin::SetContainerListSource([&listings] {
            ++listings;
            // Two entries, so none is preselected. The test treats the second as the crypto
            // service's.
            return QList<TCertificateEntry>{{QStringLiteral("Первый"), 75, {}},
                                            {QStringLiteral("Второй"), 99999, {}}};
        });
        TfmClientLogin d;
        d.show();
        QTRY_COMPARE(d.LoginMode(), lmEDS);
        QCOMPARE(listings, 1);
        // With two containers nothing is chosen, and the index is -1.
        QCOMPARE(d.ComboBoxLoginByEDSCertificateID->currentIndex(), -1); // two: none preselected
        // The active panel is framed and the others are not. Inputs of the inactive panels have a
        // grey Base colour and are disabled. Panels also differ in their background colour.
        QCOMPARE(d.PanelLoginByEDS->frameShape(), QFrame::StyledPanel);
        QCOMPARE(d.PanelLoginByPassword->frameShape(), QFrame::NoFrame);
        QCOMPARE(baseOf(d.EditLoginByPasswordUserName), QColor(0xC0, 0xC0, 0xC0));
        QVERIFY(!d.EditLoginByPasswordUserName->isEnabled());
        QCOMPARE(d.PanelLoginByPassword->palette().color(QPalette::Window), QColor(0xF8, 0xEC, 0xD7));
        QCOMPARE(d.PanelLoginByEDS->palette().color(QPalette::Window), QColor(0xC0, 0xDC, 0xC0));
        QCOMPARE(d.PanelLoginByIDCard->palette().color(QPalette::Window), QColor(0xC0, 0xDC, 0xC0));

        // the user picks the crypto service's container and types its password
        d.ComboBoxLoginByEDSCertificateID->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt sends only on a user's choice. The
        // signal is emitted by hand so the dialog's handler runs and shows the password edit.
        emit d.ComboBoxLoginByEDSCertificateID->activated(1);
        QVERIFY(!d.EditLoginByEDSCertificatePassword->isHidden());
        d.EditLoginByEDSCertificatePassword->setText(QStringLiteral("pin"));

        QTest::mouseClick(d.RadioButtonLoginByPassword, Qt::LeftButton, {},
                          QPoint(6, d.RadioButtonLoginByPassword->height() / 2));
        QCOMPARE(d.LoginMode(), lmPassword);
        QVERIFY(!d.RadioButtonLoginByEDS->isChecked());
        QCOMPARE(d.PanelLoginByPassword->frameShape(), QFrame::StyledPanel);
        QCOMPARE(d.PanelLoginByEDS->frameShape(), QFrame::NoFrame);
        QCOMPARE(baseOf(d.ComboBoxLoginByEDSCertificateID), QColor(0xC0, 0xC0, 0xC0));
        QVERIFY(!d.ComboBoxLoginByEDSCertificateID->isEnabled());
        // Leaving eds mode drops the chosen container and hides its password edit.
        QCOMPARE(d.ComboBoxLoginByEDSCertificateID->currentIndex(), -1);
        QVERIFY(d.EditLoginByEDSCertificatePassword->isHidden());
        d.EditLoginByPasswordUserName->setText(QStringLiteral("buyer1"));
        d.EditLoginByPasswordUserPassword->setText(QStringLiteral("buyer1"));
        QVERIFY(d.ButtonLogin->isEnabled());

        // clicking the current mode changes nothing
        QTest::mouseClick(d.RadioButtonLoginByPassword, Qt::LeftButton, {},
                          QPoint(6, d.RadioButtonLoginByPassword->height() / 2));
        // Clicking the radio button that is already checked keeps both the mode and what was
        // typed.
        QVERIFY(d.RadioButtonLoginByPassword->isChecked());
        QCOMPARE(d.EditLoginByPasswordUserName->text(), QStringLiteral("buyer1"));

        QTest::mouseClick(d.RadioButtonLoginByIDCard, Qt::LeftButton, {},
                          QPoint(6, d.RadioButtonLoginByIDCard->height() / 2));
        // Leaving password mode empties the user name.
        QVERIFY(d.EditLoginByPasswordUserName->text().isEmpty());
        // In id-card mode the active reader image is shown instead of the disabled one. The header
        // uses the application's normal text colour.
        QVERIFY(!d.ImageCardReader->isHidden());
        QVERIFY(d.ImageCardReaderDisabled->isHidden());
        QCOMPARE(d.LabelLoginByIDCardHeader->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::WindowText));

        QTest::mouseClick(d.RadioButtonLoginByEDS, Qt::LeftButton, {},
                          QPoint(6, d.RadioButtonLoginByEDS->height() / 2));
        QCOMPARE(d.LoginMode(), lmEDS);
        // Back in eds mode, the same two entries are offered with nothing chosen. listings staying
        // 1 shows the list was kept from the first activation.
        QCOMPARE(d.ComboBoxLoginByEDSCertificateID->count(), 2);
        QCOMPARE(d.ComboBoxLoginByEDSCertificateID->currentIndex(), -1);
        // The id-card header is greyed once that mode is left.
        QCOMPARE(d.LabelLoginByIDCardHeader->palette().color(QPalette::WindowText), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(listings, 1);
    }
};

// QTEST_MAIN creates a full application, since these tests show widgets.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
