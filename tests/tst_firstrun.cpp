// The whole start-up chain with the real components against the local exchange: discovery finds the
// exchange, the version check passes, a buyer logs in, reads the notices, picks the session, and the
// main window shows the first page of lots. Also when every client has to go out through the
// system's proxy, and when the exchange speaks HTTPS with a certificate of its own; and logging in by
// certificate and by ID card through the signing stand-ins the settings file points at.
#include "ClientDataModule.h"
#include "DemoTour.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "PathLoaderConnection.h"
#include "ProgramComponents.h"
#include "RecordingProxy.h"
#include "SigningStandIns.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UPaymentConditions.h"
#include "USessions.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

const Lot *lotOne(ExchangeServer &server)
{
    for (const Lot &lot : server.market().lots.items) {
        if (lot.sessionId == 12 && lot.numLot == 1)
            return &lot;
    }
    return nullptr;
}

int bidsOnLotOne(ExchangeHost &host)
{
    int count = -1;
    host.run([&](ExchangeServer &server) { count = lotOne(server) ? int(lotOne(server)->bids.size()) : -1; });
    return count;
}

int leaderOnLotOne(ExchangeHost &host)
{
    int trader = 0;
    host.run([&](ExchangeServer &server) {
        if (const Lot *lot = lotOne(server); lot && !lot->bids.isEmpty())
            trader = lot->bids.last().traderId;
    });
    return trader;
}

} // namespace

namespace {

// A copy of the program in the folder (it carries the version the update service checks) with its
// settings file beside it, discovering the exchange at base; empty when it cannot be written.
QString programDiscovering(const QTemporaryDir &dir, const QString &base, const QByteArray &more = {})
{
    const QString program = dir.filePath(QStringLiteral("timberdesk"));
    QFile ini(dir.filePath(QStringLiteral("timberdesk.ini")));
    if (!QFile::copy(QStringLiteral(TIMBERDESK_PROGRAM), program) || !ini.open(QIODevice::WriteOnly))
        return {};
    ini.write("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=" + base.toUtf8() +
              "/PathLoader.dll\nAllowSetProxy=0\n" + more);
    return program;
}

QWidget *visibleWindow(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName)
            return w;
    }
    return nullptr;
}

enum class LoginWay { Password, Certificate, IdCard };

// Plays the user of the start-up chain: logs in as buyer1 (by password, with buyer1's certificate
// of the crypto service once the list shows it, or by ID card), closes the notices, picks session 12.
// A failed discovery is closed at once, and after 20 s any dialog still open, so that a chain that
// went wrong ends instead of waiting for the user.
class ChainUser : public QObject
{
public:
    explicit ChainUser(LoginWay way = LoginWay::Password) : m_way(way)
    {
        connect(&m_timer, &QTimer::timeout, this, &ChainUser::step);
        m_timer.start(50);
        m_running.start();
    }
    QString discoveryFailure;
    bool gaveUp = false;

private:
    void step()
    {
        if (m_running.hasExpired(20000)) {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                gaveUp = true;
                modal->close();
            }
            return;
        }
        if (auto *dlg =
                qobject_cast<services::TfmPathLoaderConnection *>(visibleWindow("fmPathLoaderConnection"));
            dlg && dlg->ShowMode() == services::TfmPathLoaderConnection::smFailed) {
            discoveryFailure = dlg->ErrorMessage();
            dlg->reject();
        }
        if (QWidget *w = visibleWindow(QStringLiteral("fmClientLogin")); w && !m_loggedIn)
            m_loggedIn = logIn(w);
        if (QWidget *w = visibleWindow(QStringLiteral("fmMessageBoard")))
            w->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
        if (auto *dlg = qobject_cast<TFSessions *>(visibleWindow(QStringLiteral("FSessions")))) {
            dlg->cbSessions->setCurrentIndex(dlg->cbSessions->findData(12));
            dlg->btnInput->click();
        }
    }

    // False while the certificate is not listed yet.
    bool logIn(QWidget *w)
    {
        switch (m_way) {
        case LoginWay::Password:
            w->findChild<QRadioButton *>(QStringLiteral("RadioButtonLoginByPassword"))->click();
            w->findChild<QLineEdit *>(QStringLiteral("EditLoginByPasswordUserName"))->setText("buyer1");
            w->findChild<QLineEdit *>(QStringLiteral("EditLoginByPasswordUserPassword"))->setText("buyer1");
            break;
        case LoginWay::Certificate: {
            auto *list = w->findChild<QComboBox *>(QStringLiteral("ComboBoxLoginByEDSCertificateID"));
            const int i = list->findText(QStringLiteral("buyer1 ("), Qt::MatchStartsWith);
            if (i < 0 || !list->isEnabled())
                return false;
            list->setCurrentIndex(i);
            emit list->activated(i);
            w->findChild<QLineEdit *>(QStringLiteral("EditLoginByEDSCertificatePassword"))
                ->setText(QLatin1String(SigningKeys::KeyPassword));
            break;
        }
        case LoginWay::IdCard:
            w->findChild<QRadioButton *>(QStringLiteral("RadioButtonLoginByIDCard"))->click();
            break;
        }
        w->findChild<QAbstractButton *>(QStringLiteral("ButtonLogin"))->click();
        return true;
    }

    LoginWay m_way;
    QTimer m_timer;
    QElapsedTimer m_running;
    bool m_loggedIn = false;
};

} // namespace

Q_DECLARE_METATYPE(LoginWay)

class TestFirstRun : public QObject
{
    Q_OBJECT

private slots:
    void startsLikeATrader();
    void everyClientUsesTheConnectionSettings_data();
    void everyClientUsesTheConnectionSettings();
    void logsInBySignature_data();
    void logsInBySignature();
};

void TestFirstRun::startsLikeATrader()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The per-user folder of the updater goes into the temporary folder, not the user's home.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));

    const QString program = programDiscovering(dir, host.baseUrl());
    QVERIFY(!program.isEmpty());

    const int bidsBefore = bidsOnLotOne(host);
    const QString shots = dir.filePath(QStringLiteral("shots"));
    DemoTour tour(shots, QStringLiteral("buyer1"), QStringLiteral("buyer1"));
    tour.setEndsProgram(false);
    TClientDataModule module(programComponents(), program);
    QCOMPARE(module.DataModuleCreate(), StartupOutcome::MainWindowShown);

    const TradingState &s = TradingState::instance();
    QCOMPARE(s.Role, 5);
    QCOMPARE(s.SessionId, 12);
    QCOMPARE(s.SessionName, QStringLiteral("Аукцион леса на корню №12"));
    QCOMPARE(s.SessionStage, 15);
    QCOMPARE(s.CurPeriodType, 2);
    QVERIFY(!s.SessionKey.isEmpty());
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());

    QWidget *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("FMain") && w->isVisible())
            window = w;
    }
    QVERIFY(window);
    auto *grid = window->findChild<QTableWidget *>(QStringLiteral("sgSaleDemands"));
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 30);
    // The buyer's whole tour ran: every step of the way was shown to the user and photographed, and the
    // bid went through.
    QTRY_VERIFY_WITH_TIMEOUT(tour.ended(), 30000);
    QVERIFY2(tour.exitCode() == 0, qPrintable(tour.reason()));
    QCOMPARE(tour.reason(), QStringLiteral("done (buyer leg)"));
    const QStringList taken = QDir(shots).entryList(QDir::Files, QDir::Name);
    for (const char *step :
         {"login", "notices", "session-choice", "main-window", "bid-panel", "sale-list-after-bid"}) {
        const QString suffix = QLatin1Char('-') + QLatin1String(step) + QStringLiteral(".png");
        QVERIFY2(
            std::any_of(taken.begin(), taken.end(), [&](const QString &f) { return f.endsWith(suffix); }),
            qPrintable(taken.join(QLatin1Char(' '))));
    }
    // The exchange holds one more bid on lot 1, and it leads: this buyer's.
    QCOMPARE(bidsOnLotOne(host), bidsBefore + 1);
    QCOMPARE(leaderOnLotOne(host), 3);
}

void TestFirstRun::everyClientUsesTheConnectionSettings_data()
{
    QTest::addColumn<bool>("throughSystemProxy");
    QTest::addColumn<bool>("privateCertificate");
    QTest::newRow("through the system's proxy") << true << false;
    QTest::newRow("HTTPS with a private certificate") << false << true;
    QTest::newRow("both") << true << true;
}

void TestFirstRun::everyClientUsesTheConnectionSettings()
{
    QFETCH(bool, throughSystemProxy);
    QFETCH(bool, privateCertificate);
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());

    const QString certificate = QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt");
    ExchangeOptions options;
    if (privateCertificate)
        options.tls =
            protocol::TlsIdentity{certificate, QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.key")};
    // Behind the proxy the exchange is known by a name this machine cannot resolve.
    if (throughSystemProxy)
        options.publicHost = QStringLiteral("exchange.invalid");
    ExchangeHost host(options);
    QVERIFY2(host.started(), qPrintable(host.error()));
    testsupport::RecordingProxy proxy;
    const testsupport::ProxyEnvironment environment{
        {"http_proxy", throughSystemProxy ? QStringLiteral("http://") + proxy.address() : QString()},
        {"https_proxy", throughSystemProxy ? QStringLiteral("http://") + proxy.address() : QString()}};

    QUrl base(host.baseUrl());
    if (throughSystemProxy)
        base.setHost(QStringLiteral("exchange.invalid"));
    QByteArray http = "[Http]\nTimeout=10\n";
    if (privateCertificate)
        http += "TrustedCertificate=" + certificate.toUtf8() + "\n";
    const QString program = programDiscovering(dir, base.toString(), http);
    QVERIFY(!program.isEmpty());

    ChainUser user;
    {
        startup::StartupFactory components = programComponents();
        // An ending chain would otherwise ask the application to quit, which ends the next
        // test's dialogs too.
        components.terminate = [] {};
        TClientDataModule module(std::move(components), program);
        const StartupOutcome outcome = module.DataModuleCreate();
        QVERIFY2(user.discoveryFailure.isEmpty(), qPrintable(user.discoveryFailure));
        QVERIFY(!user.gaveUp);
        QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
        QCOMPARE(outcome, StartupOutcome::MainWindowShown);
        QCOMPARE(TradingState::instance().SessionId, 12);
        QCOMPARE(TradingServer::instance().basePath(), base.toString() + QStringLiteral("/LotHallSrv.dll"));
        module.mainWindow()->StopTimers(true);
    }
    ui::MessageBox::setTestMode(false);

    if (!throughSystemProxy) {
        QVERIFY(proxy.requests().isEmpty());
    } else if (privateCertificate) {
        // Discovery, version check, login, notices and trading each open their own tunnel.
        const QStringList lines = proxy.lines();
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join(QLatin1Char('\n'))));
        for (const QString &line : lines)
            QCOMPARE(line, QStringLiteral("CONNECT exchange.invalid:%1 HTTP/1.1").arg(base.port()));
    } else {
        const QString lines = proxy.lines().join(QLatin1Char('\n'));
        for (const char *service :
             {"/PathLoader.dll/soap/IPathLoaderSrv", "/Update.dll/soap/IUpdateSrv",
              "/Login.dll/soap/ILoginSRV", "/Info.dll/soap/IXELVOInfo", "/LotHallSrv.dll/soap/IENGL_SERV"})
            QVERIFY2(lines.contains(QStringLiteral("POST ") + base.toString() + QLatin1String(service)),
                     qPrintable(lines));
    }
}

void TestFirstRun::logsInBySignature_data()
{
    QTest::addColumn<LoginWay>("way");
    QTest::newRow("certificate of the crypto service") << LoginWay::Certificate;
    QTest::newRow("ID card") << LoginWay::IdCard;
}

void TestFirstRun::logsInBySignature()
{
    QFETCH(LoginWay, way);
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());

    // The machine's crypto service and ID-card reader on free ports, the card being buyer1's.
    SigningStandInOptions signing;
    signing.keyFolder = dir.filePath(QStringLiteral("keys"));
    signing.cryptoPort = 0;
    signing.idCardPort = 0;
    signing.idCardHolder = QStringLiteral("buyer1");
    SigningStandIns standIns(signing);
    QVERIFY2(standIns.started(), qPrintable(standIns.error()));
    ExchangeOptions options;
    options.trustedCertificates = standIns.keys().caFile();
    ExchangeHost host(options);
    QVERIFY2(host.started(), qPrintable(host.error()));

    const QString program =
        programDiscovering(dir, host.baseUrl(),
                           QStringLiteral("[Signing]\nCryptoServicePort=%1\nIdCardReaderPort=%2\n")
                               .arg(standIns.cryptoPort())
                               .arg(standIns.idCardPort())
                               .toUtf8());
    QVERIFY(!program.isEmpty());

    ChainUser user(way);
    startup::StartupFactory components = programComponents();
    components.terminate = [] {};
    TClientDataModule module(std::move(components), program);
    const StartupOutcome outcome = module.DataModuleCreate();
    QVERIFY2(user.discoveryFailure.isEmpty(), qPrintable(user.discoveryFailure));
    QVERIFY(!user.gaveUp);
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(ui::MessageBox::lastBox().text));
    QCOMPARE(outcome, StartupOutcome::MainWindowShown);
    module.mainWindow()->StopTimers(true);
    ui::MessageBox::setTestMode(false);
    QVERIFY(visibleWindow(QStringLiteral("FMain")));
    QCOMPARE(TradingState::instance().SessionId, 12);
    QString trader;
    host.run([&](ExchangeServer &server) {
        if (const Trader *t = server.market().traderByKey(TradingState::instance().SessionKey))
            trader = t->login;
    });
    QCOMPARE(trader, QStringLiteral("buyer1"));
}

QTEST_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
