// Path discovery against the local exchange and a scripted server: the connection dialog, the
// endpoints in order, the advice for each failure, the choice among connections, the proxy panel.
#include "DefaultBrowser.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "PathLoader.h"
#include "PathLoaderMenu.h"
#include "RecordingProxy.h"
#include "SoapEnvelope.h"
#include "SystemProxy.h"
#include "services/PathLoaderService.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

using services::TfmPathLoaderConnection;
using services::TPathLoader;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;
using testsupport::ProxyEnvironment;
using testsupport::RecordingProxy;
using testsupport::whenModal;

namespace {

// Sent as the SoftwareID part of each discovery request and expected in the mail report.
const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
// The namespace of the discovery service. Its SOAPAction is this value plus "#GetDllPathAndMenu".
const QString PathLoaderNs = QStringLiteral("urn:uPathLoaderIntf-IPathLoaderSrv");
// Nothing listens here: connecting is refused at once.
const QString DeadEndpoint = QStringLiteral("http://127.0.0.1:1/PathLoader.dll");

// Proxy sources that find nothing: no system proxy, a default browser of the "other" kind, and no
// proxy for any browser.
services::ProxySources noProxy()
{
    // The second and third entries give the browser kind and the proxy for a kind, in the order
    // proxyMenuOffersSystemAndBrowserProxy uses.
    return {[] { return QString(); }, [] { return int(platform::dbOther); }, [](int) { return QString(); }};
}

// Builds the SOAP response to GetDllPathAndMenu. The menu has one caption per line and the paths
// are tab-separated, one connection per line.
FakeReply discoveryAnswer(bool ok, const QString &menu, const QString &paths, const QString &msg = {})
{
    using protocol::soap::Value;
    return FakeReply::raw(protocol::soap::writeResponse(PathLoaderNs, QStringLiteral("GetDllPathAndMenu"),
                                                        {Value::boolean(QStringLiteral("return"), ok),
                                                         Value::string(QStringLiteral("Menu"), menu),
                                                         Value::string(QStringLiteral("Paths"), paths),
                                                         Value::string(QStringLiteral("Msg"), msg)}),
                          "text/xml; charset=utf-8");
}

// What the connection dialog showed when it failed.
struct Failure
{
    // Stays false when the dialog never reached smFailed, which is how tests tell success apart.
    bool seen = false;
    QString status;
    QString tips;
    QString tipsHtml;
    int code = 0;
    bool proxyEnabled = false;
    bool proxyShown = false;
};

// Runs Execute; the delay tick is called at once, and a failed dialog is recorded and closed.
bool executeRecordingFailure(TPathLoader &pl, Failure *failure)
{
    whenModal<TfmPathLoaderConnection>([failure](TfmPathLoaderConnection &dlg) {
        // Captures the dialog only when it switches to smFailed. Other mode changes are ignored.
        QObject::connect(&dlg, &TfmPathLoaderConnection::showModeChanged, &dlg, [&dlg, failure](int mode) {
            if (mode != TfmPathLoaderConnection::smFailed)
                return;
            failure->seen = true;
            failure->status = dlg.lblStatus->text();
            failure->tips = dlg.redtTips->toPlainText();
            failure->tipsHtml = dlg.redtTips->toHtml();
            failure->code = dlg.ErrorCode();
            failure->proxyEnabled = dlg.edtProxyServer->isEnabled();
            // isVisibleTo gives the panel's visibility relative to the dialog, whether or not the
            // dialog is on screen.
            failure->proxyShown = dlg.pnlProxy->isVisibleTo(&dlg);
            // Closes the failed dialog so Execute returns false instead of waiting for the user.
            dlg.reject();
        });
        // Fires the delay tick by hand so the connection starts without waiting for
        // ConnectionDelay.
        dlg.tmrDelayTimer();
    });
    // Returns Execute's result. The modal hook above runs while Execute shows the dialog.
    return pl.Execute();
}

} // namespace

// Tests run against ExchangeHost, a local exchange, or FakeSoapServer with scripted replies. The
// connection dialog is driven by whenModal hooks installed before Execute.
class TestPathLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneConnectionGivesItsFourPaths();
    void severalConnectionsAskForAChoice_data();
    void severalConnectionsAskForAChoice();
    void refusalLocksTheProxyFields();
    void endpointsAreTriedInOrder();
    void deadFirstEndpointFallsThrough();
    void allBlankEndpointsFail();
    void incompletePathsFail();
    void tipsByErrorCode_data();
    void tipsByErrorCode();
    void tipsWithoutProxySetting();
    void errorLineShowsFirst();
    void mailLinkCarriesTheReport();
    void abortBeforeTheDelaySendsNothing_data();
    void abortBeforeTheDelaySendsNothing();
    void tryAgainAfterAbortConnects();
    void systemProxyIsUsedButNotSentAsOwnProxy();
    void proxyMenuOffersSystemAndBrowserProxy();
    void picturesByShowMode_data();
    void picturesByShowMode();
    void endpointLinesByType_data();
    void endpointLinesByType();
    void proxySourceFiles();

private:
    // A loader with a one-unit delay and fixed software and menu ids, which only tries the given
    // endpoints and never consults real proxy settings.
    TPathLoader loaderFor(const QStringList &endpoints) const;
};

void TestPathLoader::initTestCase()
{
    // Message boxes are recorded instead of blocking, for every test in this class.
    ui::MessageBox::setTestMode(true);
}

void TestPathLoader::init()
{
    // Boxes are cleared before each test so shownBoxes reflects that test alone.
    ui::MessageBox::reset();
}

void TestPathLoader::cleanup()
{
    ui::MessageBox::reset();
}

TPathLoader TestPathLoader::loaderFor(const QStringList &endpoints) const
{
    TPathLoader pl;
    pl.Caption = QStringLiteral("TimberDesk v1.146.0.0");
    // A delay of 1 gives the 1000 interval that oneConnectionGivesItsFourPaths checks.
    pl.ConnectionDelay = 1;
    pl.SoftwareID = SoftwareId;
    pl.MenuID = QStringLiteral("7");
    // plCustom makes PathLoaderURL the list that gets tried, as endpointLinesByType shows.
    pl.PathLoaderURLType = services::plCustom;
    pl.PathLoaderURL = endpoints;
    // Without these sources the host machine's own proxy settings could reach the tests.
    pl.Sources = noProxy();
    return pl;
}

void TestPathLoader::oneConnectionGivesItsFourPaths()
{
    // The local exchange answers with a single connection, so Execute shows no choice menu.
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    TPathLoader pl = loaderFor({host.baseUrl() + QStringLiteral("/PathLoader.dll")});

    // Recorded inside the hook and checked after Execute, because the dialog is gone once Execute
    // returns.
    int interval = 0;
    bool delayRunning = false;
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) {
        interval = dlg.DelayInterval();
        delayRunning = dlg.DelayRunning();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("TimberDesk v1.146.0.0"));
        QCOMPARE(dlg.lblStatus->text(), QStringLiteral("Идет соединение с ЭЛВО"));
        QVERIFY(dlg.btnAbort->isVisibleTo(&dlg));
        QVERIFY(!dlg.btnTryAgain->isVisibleTo(&dlg));
        QVERIFY(!dlg.pnlProxy->isVisibleTo(&dlg));
        // The dialog must show the connecting look (Abort visible, Try Again and the proxy panel
        // hidden) before the tick starts the request.
        dlg.tmrDelayTimer();
    });
    QVERIFY(pl.Execute());
    // The interval is 1000 for a ConnectionDelay of 1.
    QCOMPARE(interval, 1000);
    QVERIFY(delayRunning);
    QCOMPARE(pl.MenuCaption(), QStringLiteral("Локальная биржа TimberDesk"));
    // Connection 0's four paths, and the base path the exchange gives for trading.
    QCOMPARE(pl.Paths(), PathLoaderService::connectionPaths(host.baseUrl(), 0));
    QCOMPARE(pl.BasePath(), host.tradingBasePath());
    QCOMPARE(pl.ErrorMessage(), QString());
}

// Presses the first or second connection button, or closes the menu.
void TestPathLoader::severalConnectionsAskForAChoice_data()
{
    // −1 closes the menu without a choice.
    QTest::addColumn<int>("press"); // -1: close the choice
    QTest::newRow("first") << 0;
    QTest::newRow("second") << 1;
    QTest::newRow("closed") << -1;
}

void TestPathLoader::severalConnectionsAskForAChoice()
{
    QFETCH(int, press);
    ExchangeOptions o;
    // Two captions make the exchange offer two connections, so the choice menu appears.
    o.connectionCaptions = QStringList{QStringLiteral("Основной канал"), QStringLiteral("Резервный канал")};
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));
    TPathLoader pl = loaderFor({host.baseUrl() + QStringLiteral("/PathLoader.dll")});

    QStringList captions;
    QString title;
    int height = 0;
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) {
        // The menu's hook is set up inside the dialog's hook because the menu opens while
        // discovery runs.
        whenModal<services::TfmPathLoaderMenu>([&](services::TfmPathLoaderMenu &menu) {
            title = menu.windowTitle();
            height = menu.height();
            for (QPushButton *b : menu.Buttons)
                captions << b->text();
            // Rejecting the menu must end Execute as a failure with no paths.
            if (press < 0)
                menu.reject();
            else
                menu.findChild<QPushButton *>(QStringLiteral("btnConnection%1").arg(press))->click();
        });
        dlg.tmrDelayTimer();
    });
    const bool ok = pl.Execute();
    QCOMPARE(captions, o.connectionCaptions);
    QCOMPARE(title, pl.Caption);
    // Two menu lines keep the menu at its design height.
    QCOMPARE(height, services::TfmPathLoaderMenu::DesignHeight); // two lines: the design height
    QCOMPARE(ok, press >= 0);
    // A closed menu is a quiet failure: it shows no message box.
    if (press < 0) {
        QVERIFY(pl.Paths().isEmpty());
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
        return;
    }
    QCOMPARE(pl.MenuCaption(), o.connectionCaptions.at(press));
    QCOMPARE(pl.Paths(), PathLoaderService::connectionPaths(host.baseUrl(), press));
    // The base path of a chosen connection is its first path.
    QCOMPARE(pl.BasePath(), pl.Paths().at(0));
}

void TestPathLoader::refusalLocksTheProxyFields()
{
    ExchangeOptions o;
    // The exchange answers discovery with return false and this text.
    o.discoveryRefusal = QStringLiteral("Подключение временно закрыто");
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));
    TPathLoader pl = loaderFor({host.baseUrl() + QStringLiteral("/PathLoader.dll")});

    Failure f;
    QVERIFY(!executeRecordingFailure(pl, &f));
    QVERIFY(f.seen);
    // A refusal reports code -1.
    QCOMPARE(f.code, -1);
    QCOMPARE(f.status, QStringLiteral("Ошибка обработки запроса на подключение"));
    // The proxy panel is shown but disabled, because a refusal has nothing to do with the proxy.
    QVERIFY(f.proxyShown);
    // The tips end with advice to contact support, with the address in parentheses.
    QVERIFY(!f.proxyEnabled);
    QVERIFY2(f.tips.contains(QStringLiteral("Подключение временно закрыто\n\nРекомендации по устранению:\n"
                                            "* Свяжитесь со службой технической поддержки. "
                                            "(mailto:support@timberdesk.example)")),
             qPrintable(f.tips));
    // The support address is turned into a mailto link in the HTML of the tips.
    QVERIFY(f.tipsHtml.contains(QLatin1String("href=\"mailto:support@timberdesk.example\"")));
    // A refusal carries no code in front of its text.
    QCOMPARE(pl.ErrorMessage(), o.discoveryRefusal);
}

void TestPathLoader::endpointsAreTriedInOrder()
{
    FakeSoapServer fake;
    // The first endpoint fails with 503. The second gets a good answer with one connection and
    // four paths.
    fake.enqueue(QStringLiteral("GetDllPathAndMenu"), FakeReply::http(503, "Service Unavailable"));
    fake.enqueue(QStringLiteral("GetDllPathAndMenu"),
                 discoveryAnswer(true, QStringLiteral("Канал Б\n"), QStringLiteral("b0\tb1\tb2\tb3\n")));
    // The surrounding blanks are trimmed and the blank entries skipped. That is why exactly two
    // requests are sent, to /a and then to /b.
    TPathLoader pl = loaderFor({fake.baseUrl() + QStringLiteral("/a "), QStringLiteral("   "), QString(),
                                QStringLiteral(" ") + fake.baseUrl() + QStringLiteral("/b")});

    Failure f;
    QVERIFY(executeRecordingFailure(pl, &f));
    QVERIFY(!f.seen);
    const auto requests = fake.requests();
    QCOMPARE(requests.size(), 2);
    // The SOAP path /soap/IPathLoaderSrv is appended to the trimmed endpoint.
    QCOMPARE(requests.at(0).path, QByteArray("/a/soap/IPathLoaderSrv"));
    QCOMPARE(requests.at(1).path, QByteArray("/b/soap/IPathLoaderSrv"));
    QCOMPARE(requests.at(1).soapAction,
             QStringLiteral("\"urn:uPathLoaderIntf-IPathLoaderSrv#GetDllPathAndMenu\""));
    QCOMPARE(requests.at(1).message.partText(QStringLiteral("SoftwareID")), SoftwareId);
    QCOMPARE(requests.at(1).message.partText(QStringLiteral("MenuID")), QStringLiteral("7"));
    QCOMPARE(pl.MenuCaption(), QStringLiteral("Канал Б"));
    // The trailing line break in the menu and paths adds no empty connection.
    QCOMPARE(pl.Paths(), (QStringList{"b0", "b1", "b2", "b3"}));
}

// A refused TCP connection on the first endpoint must fall through to the next one without showing
// the failure.
void TestPathLoader::deadFirstEndpointFallsThrough()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    // Port 1 refuses at once, so the test does not wait for a timeout.
    TPathLoader pl = loaderFor({DeadEndpoint, host.baseUrl() + QStringLiteral("/PathLoader.dll")});
    Failure f;
    QVERIFY(executeRecordingFailure(pl, &f));
    QVERIFY(!f.seen);
    QCOMPARE(pl.BasePath(), host.tradingBasePath());
}

void TestPathLoader::allBlankEndpointsFail()
{
    // Nothing is left after trimming, so no request is sent and a message naming the missing path
    // results.
    TPathLoader pl = loaderFor({QStringLiteral(" "), QString()});
    Failure f;
    QVERIFY(!executeRecordingFailure(pl, &f));
    QVERIFY(f.seen);
    QCOMPARE(pl.ErrorMessage(), QStringLiteral("Не задан путь подключения"));
}

// Two menu captions but only two paths, not the four needed per connection.
void TestPathLoader::incompletePathsFail()
{
    FakeSoapServer fake;
    fake.setStanding(QStringLiteral("GetDllPathAndMenu"),
                     discoveryAnswer(true, QStringLiteral("Один\nДва"), QStringLiteral("a0\ta1")));
    TPathLoader pl = loaderFor({fake.baseUrl()});
    Failure f;
    QVERIFY(!executeRecordingFailure(pl, &f));
    QVERIFY(f.seen);
    // An incomplete path list fails with code 0, not the -1 of a refusal.
    QCOMPARE(f.code, 0);
    QCOMPARE(pl.ErrorMessage(), QStringLiteral("Сервер путей вернул неполный список путей"));
}

// Maps an HTTP status to its message and advice. Statuses without their own advice get the general
// four-line advice, which is built in the test itself.
void TestPathLoader::tipsByErrorCode_data()
{
    // 0 stands for the dead endpoint instead of an HTTP status.
    QTest::addColumn<int>("status"); // 0: no server at all
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("advice");

    const QString mail = QStringLiteral("* Свяжитесь со службой технической поддержки. "
                                        "(mailto:support@timberdesk.example)");
    const QString proxy = QStringLiteral("* Проверьте настройки прокси-сервера");
    const QString later = QStringLiteral("* Повторите попытку через несколько минут");
    // 400, 403, 404 and 500 point to support.
    QTest::newRow("400") << 400 << "(400) Плохой запрос" << QStringList{mail};
    QTest::newRow("403") << 403 << "(403) Запрещено" << QStringList{mail};
    QTest::newRow("404") << 404 << "(404) Ресурс не найден" << QStringList{mail};
    QTest::newRow("500") << 500 << "(500) Внутренняя ошибка сервера" << QStringList{mail};
    // 407 points to the proxy settings.
    QTest::newRow("407") << 407 << "(407) Необходима авторизация прокси" << QStringList{proxy};
    // 503 suggests trying again later.
    QTest::newRow("503") << 503 << "(503) Сервис недоступен" << QStringList{later};
    QTest::newRow("502: general advice") << 502 << "(502) Плохой шлюз" << QStringList();
    // The dead endpoint is reported as "(1)", a code that is not an HTTP status.
    QTest::newRow("no connection: general advice")
        << 0 << "(1) Невозможно установить соединение с сервером" << QStringList();
}

void TestPathLoader::tipsByErrorCode()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QStringList, advice);

    FakeSoapServer fake;
    fake.setStanding(QStringLiteral("GetDllPathAndMenu"), FakeReply::http(status, "Failed"));
    // The first endpoint, " ", is skipped, so the endpoint after it is the one that fails and is
    // named in the advice.
    const QString endpoint = status == 0 ? DeadEndpoint : fake.baseUrl();
    TPathLoader pl = loaderFor({QStringLiteral(" "), endpoint});
    // The general advice names the endpoint that failed in two of its lines.
    if (advice.isEmpty()) {
        advice << QStringLiteral("* Проверьте Ваше соединение с Интернет")
               << QStringLiteral("* Если соединение с Интернет осуществляется через прокси-сервер, проверьте "
                                 "настройки прокси-сервера (обратитесь к Вашему техническому специалисту)")
               << QStringLiteral("* Проверьте из браузера доступность адреса ") + endpoint
               << QStringLiteral(
                      "* Если у Вас включен файрвол(брандмауэр) или установлен антивирус, проверьте, "
                      "не блокируют ли они соединение данного приложения с адресом ") +
                      endpoint + QStringLiteral(" (обратитесь к Вашему техническому специалисту)");
    }

    Failure f;
    QVERIFY(!executeRecordingFailure(pl, &f));
    QVERIFY(f.seen);
    QCOMPARE(f.status, QStringLiteral("Ошибка соединения"));
    QVERIFY(f.proxyEnabled);
    // The tips start with four fixed lines: the error header, the message, a blank line and the
    // advice header. The advice lines follow.
    const QStringList expected = QStringList{QStringLiteral("Ошибка:"), message, QString(),
                                             QStringLiteral("Рекомендации по устранению:")} +
                                 advice;
    QCOMPARE(f.tips.split(QLatin1Char('\n')), expected);
    // The error message keeps its "(code)" prefix, unlike a refusal.
    QCOMPARE(pl.ErrorMessage(), message);
}

void TestPathLoader::errorLineShowsFirst()
{
    // The general advice is longer than the tips box: the error above it must be what shows.
    TPathLoader pl = loaderFor({DeadEndpoint});
    // Starts at -1 so a hook that never ran fails the comparison with 0.
    int scrolled = -1;
    int scrollRange = 0;
    bool errorInView = false;
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) {
        QObject::connect(&dlg, &TfmPathLoaderConnection::showModeChanged, &dlg, [&](int mode) {
            if (mode != TfmPathLoaderConnection::smFailed)
                return;
            // Looked at once the dialog has been laid out in its failed look.
            QTimer::singleShot(0, &dlg, [&] {
                // Deferred by a zero timer so the failed layout and text are in place before the
                // scroll bar is read.
                QTextEdit *tips = dlg.redtTips;
                scrolled = tips->verticalScrollBar()->value();
                scrollRange = tips->verticalScrollBar()->maximum();
                // Block 1 is the message line, right under the block 0 header.
                QTextCursor errorLine(tips->document()->findBlockByNumber(1));
                errorInView = tips->viewport()->rect().contains(tips->cursorRect(errorLine));
                dlg.reject();
            });
        });
        dlg.tmrDelayTimer();
    });
    QVERIFY(!pl.Execute());
    // The check below means nothing unless the tips overflow the box.
    QVERIFY2(scrollRange > 0, "the advice fits the box; this test needs it not to");
    // The box must be scrolled to the top, with the error line inside the viewport.
    QCOMPARE(scrolled, 0);
    QVERIFY(errorInView);
}

void TestPathLoader::tipsWithoutProxySetting()
{
    FakeSoapServer fake;
    fake.setStanding(QStringLiteral("GetDllPathAndMenu"),
                     FakeReply::http(407, "Proxy Authentication Required"));
    TPathLoader pl = loaderFor({fake.baseUrl()});
    // With the proxy fixed, the 407 advice points to support instead of the proxy settings.
    pl.AllowSetProxy = false;
    int interval = 0;
    Failure f;
    // This first hook reads the delay interval. executeRecordingFailure then adds its own hook for
    // the failure.
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) { interval = dlg.DelayInterval(); });
    QVERIFY(!executeRecordingFailure(pl, &f));
    // 100 is what this run expects, against 1000 in oneConnectionGivesItsFourPaths.
    QCOMPARE(interval, 100);
    QVERIFY(!f.proxyShown);
    QVERIFY(!f.proxyEnabled);
    // mid(4) skips the four fixed lines, leaving just the advice. Without a mail address the line
    // carries no link.
    QCOMPARE(f.tips.split(QLatin1Char('\n')).mid(4),
             QStringList{QStringLiteral("* Свяжитесь со службой технической поддержки.")});
}

void TestPathLoader::mailLinkCarriesTheReport()
{
    // The dialog is built directly from settings, without Execute.
    TfmPathLoaderConnection::Settings s;
    s.Caption = QStringLiteral("TimberDesk v1.146.0.0");
    s.PathLoaderURL = QStringList{QStringLiteral("http://a.example/x"), QStringLiteral("http://b.example/y")};
    s.SoftwareID = SoftwareId;
    s.MenuID = QStringLiteral("7");
    s.SupportMail = QStringLiteral("help@example.org");
    // Nothing is connected here, so only the link handling is under test.
    TfmPathLoaderConnection dlg(s, noProxy());
    QStringList opened;
    // Replaces opening the link with recording it, so no mail client starts.
    dlg.OpenURL = [&](const QString &link) {
        opened << link;
        return true;
    };

    // A link that is not a mailto link opens unchanged.
    QCOMPARE(dlg.LinkToOpen(QStringLiteral("http://a.example/x")), QStringLiteral("http://a.example/x"));
    // A mailto link gets a subject and a body with the report added before it is opened.
    emit dlg.redtTips->OnURLClick(QStringLiteral("MAILTO:help@example.org"));
    QCOMPARE(opened.size(), 1);
    const QString link = opened.first();
    // Spaces are encoded as %20 and line ends as %0D%0A.
    const QString head =
        QStringLiteral("MAILTO:help@example.org?subject=PathLoader%20Error&Body=Error%20message:%20");
    // The time varies, so only the parts before and after it are checked.
    QVERIFY2(link.startsWith(head + QStringLiteral("%0D%0ATime%20=%20")), qPrintable(link));
    // The Application line names the running test program, by base name only.
    const QString app = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // The ID line joins the software id and the menu id with " : ", and each endpoint gets a
    // numbered URL line.
    QVERIFY2(link.endsWith(QStringLiteral("%0D%0AApplication%20=%20") + app +
                           QStringLiteral(
                               "%0D%0ATitle%20=%20TimberDesk%20v1.146.0.0%0D%0A"
                               "ID%20=%20{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}%20:%207%0D%0A"
                               "URL[0]%20=%20http://a.example/x%0D%0AURL[1]%20=%20http://b.example/y%0D%0A")),
             qPrintable(link));
    // A plain space anywhere would cut the link short when it is opened.
    QVERIFY(!link.contains(QLatin1Char(' ')));
}

// Aborting must look the same whether or not the proxy may be set, apart from the proxy panel.
void TestPathLoader::abortBeforeTheDelaySendsNothing_data()
{
    QTest::addColumn<bool>("allowSetProxy");
    QTest::newRow("proxy may be set") << true;
    QTest::newRow("proxy fixed") << false;
}

void TestPathLoader::abortBeforeTheDelaySendsNothing()
{
    QFETCH(bool, allowSetProxy);
    FakeSoapServer fake;
    TPathLoader pl = loaderFor({fake.baseUrl()});
    pl.AllowSetProxy = allowSetProxy;

    // Starts from the opposite of the expected value so a hook that never ran fails the
    // comparisons.
    bool proxyShown = !allowSetProxy;
    bool proxyEnabled = !allowSetProxy;
    QString status;
    bool delayRunning = true;
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) {
        // Abort before the tick: no request is ever sent.
        dlg.btnAbort->click();
        delayRunning = dlg.DelayRunning();
        status = dlg.lblStatus->text();
        proxyShown = dlg.pnlProxy->isVisibleTo(&dlg);
        proxyEnabled = dlg.edtProxyServer->isEnabled();
        QVERIFY(dlg.btnTryAgain->isVisibleTo(&dlg));
        QVERIFY(!dlg.btnAbort->isVisibleTo(&dlg));
        // The dialog's height is the sum of its visible sections; the proxy section counts only
        // when the proxy may be set.
        QCOMPARE(dlg.height(), TfmPathLoaderConnection::StatusHeight + TfmPathLoaderConnection::ActionHeight +
                                   (allowSetProxy ? TfmPathLoaderConnection::ProxyHeight : 0));
        dlg.reject();
    });
    QVERIFY(!pl.Execute());
    QVERIFY(!delayRunning);
    QCOMPARE(status, QStringLiteral("Соединение прервано пользователем"));
    QCOMPARE(proxyShown, allowSetProxy);
    QCOMPARE(proxyEnabled, allowSetProxy);
    // The fake received nothing, so the abort came before any connection attempt.
    QCOMPARE(fake.requestCount(), 0);
    // An abort stops the run without a failure, so no error message is kept.
    QCOMPARE(pl.ErrorMessage(), QString()); // stopped, not failed
}

// Try Again after Abort must start the connection again and succeed.
void TestPathLoader::tryAgainAfterAbortConnects()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    TPathLoader pl = loaderFor({host.baseUrl() + QStringLiteral("/PathLoader.dll")});
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) {
        // Aborting first stops the delay. Try Again then puts the dialog back in process.
        dlg.btnAbort->click();
        dlg.btnTryAgain->click();
        QVERIFY(dlg.InProcess());
    });
    QVERIFY(pl.Execute());
    QCOMPARE(pl.BasePath(), host.tradingBasePath());
}

// The system proxy is used for the request, but the loader keeps no proxy of its own afterwards.
void TestPathLoader::systemProxyIsUsedButNotSentAsOwnProxy()
{
    ExchangeOptions options;
    // The public host name is meant not to resolve, so the only way the request can arrive is
    // through the proxy.
    options.publicHost = QStringLiteral("exchange.invalid");
    ExchangeHost host(options);
    QVERIFY2(host.started(), qPrintable(host.error()));
    // The only way out is the system's proxy: the exchange's name does not resolve.
    RecordingProxy proxy;
    // Sets http_proxy for the test's scope only, pointing at the recording proxy.
    const ProxyEnvironment env{{"http_proxy", QStringLiteral("http://") + proxy.address()}};
    // Uses the exchange's real port behind the name that does not resolve.
    const QString endpoint =
        QStringLiteral("http://exchange.invalid:%1/PathLoader.dll").arg(QUrl(host.baseUrl()).port());
    TPathLoader pl = loaderFor({endpoint});
    // Only the system source is real here. The browser sources stay empty.
    pl.Sources.systemProxy = &platform::GetSystemProxy;
    // A user name with no password, sent as "name:" in the Basic credentials below.
    pl.ProxyUserName = QStringLiteral("ivanov");
    QString shown;
    whenModal<TfmPathLoaderConnection>([&](TfmPathLoaderConnection &dlg) {
        // The proxy field shows the system proxy address when the dialog opens.
        shown = dlg.edtProxyServer->text();
        dlg.tmrDelayTimer();
    });
    QVERIFY(pl.Execute());
    QCOMPARE(shown, proxy.address());
    // The loader's own Proxy stays empty even though the system proxy was used.
    QCOMPARE(pl.Proxy, QString());
    QCOMPARE(pl.ProxyUserName, QStringLiteral("ivanov"));
    QCOMPARE(pl.BasePath(),
             QStringLiteral("http://exchange.invalid:%1/LotHallSrv.dll").arg(QUrl(host.baseUrl()).port()));
    const auto requests = proxy.requests();
    QCOMPARE(requests.size(), 1);
    // A request line with the full URL shows the request went through the proxy.
    QCOMPARE(requests.first().line, QStringLiteral("POST %1/soap/IPathLoaderSrv HTTP/1.1").arg(endpoint));
    // The user name typed for the proxy goes with the system's proxy.
    QCOMPARE(requests.first().authorization, "Basic " + QByteArray("ivanov:").toBase64());
}

// The proxy menu has one entry for the system proxy and one for each browser that was found.
void TestPathLoader::proxyMenuOffersSystemAndBrowserProxy()
{
    TfmPathLoaderConnection::Settings s;
    s.Proxy = QStringLiteral("own.example:8080");
    // The second entry says the default browser is Firefox, and the third gives Firefox's proxy
    // and nothing for any other browser.
    services::ProxySources sources{[] { return QString(); }, [] { return int(platform::dbFirefox); },
                                   [](int browser) {
                                       return browser == platform::dbFirefox
                                                  ? QStringLiteral("ff.example:3128")
                                                  : QString();
                                   }};
    TfmPathLoaderConnection dlg(s, sources);
    QCOMPARE(dlg.edtProxyServer->text(), QStringLiteral("own.example:8080"));
    // Other browser entries are hidden because the default browser is Firefox.
    QVERIFY(dlg.miIE->isVisible());
    QVERIFY(dlg.miFirefox->isVisible());
    QVERIFY(!dlg.miOpera->isVisible() && !dlg.miChrome->isVisible() && !dlg.miSafari->isVisible());
    // The system entry shows "без прокси" when the system has no proxy.
    QCOMPARE(dlg.miIE->text(), QStringLiteral("без прокси"));
    QCOMPARE(dlg.miFirefox->text(), QStringLiteral("ff.example:3128"));
    // Choosing an entry copies its proxy into the field. The system entry with no proxy empties
    // it.
    dlg.miFirefox->trigger();
    QCOMPARE(dlg.edtProxyServer->text(), QStringLiteral("ff.example:3128"));
    dlg.miIE->trigger();
    QCOMPARE(dlg.edtProxyServer->text(), QString());
}

// Lists the modes to set and the picture expected once they have been set.
void TestPathLoader::picturesByShowMode_data()
{
    QTest::addColumn<QList<int>>("modes");
    QTest::addColumn<int>("picture");
    // With no mode set, the dialog shows the connecting picture.
    QTest::newRow("connecting") << QList<int>{} << int(TfmPathLoaderConnection::smConnecting);
    QTest::newRow("stopped") << QList<int>{TfmPathLoaderConnection::smStopped}
                             << int(TfmPathLoaderConnection::smStopped);
    QTest::newRow("failed") << QList<int>{TfmPathLoaderConnection::smFailed}
                            << int(TfmPathLoaderConnection::smFailed);
    // The last mode set decides the picture, so the failure picture must be hidden again.
    QTest::newRow("connecting again after a failure")
        << QList<int>{TfmPathLoaderConnection::smFailed, TfmPathLoaderConnection::smConnecting}
        << int(TfmPathLoaderConnection::smConnecting);
}

// Each mode shows its own picture alone, the style's icon for it, whenever it comes.
void TestPathLoader::picturesByShowMode()
{
    QFETCH(QList<int>, modes);
    QFETCH(int, picture);
    // An empty Settings is enough, because only the pictures are checked.
    TfmPathLoaderConnection dlg({}, noProxy());
    for (int mode : modes)
        dlg.SetShowMode(mode);
    // The entries follow the mode values 0, 1 and 2, because the loop index is compared with
    // `picture`.
    const struct
    {
        QLabel *label;
        QStyle::StandardPixmap icon;
    } pictures[] = {{dlg.imgConnection, QStyle::SP_BrowserReload},
                    {dlg.imgAbort, QStyle::SP_MediaStop},
                    {dlg.imgError, QStyle::SP_MessageBoxCritical}};
    for (int mode = 0; mode < 3; ++mode) {
        QLabel *label = pictures[mode].label;
        // Only the label for the current mode may be visible.
        QCOMPARE(label->isHidden(), mode != picture);
        // The visible label holds the style's standard icon at 32 × 32.
        if (mode == picture)
            QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage(),
                     dlg.style()->standardIcon(pictures[mode].icon).pixmap(32, 32).toImage());
    }
}

// Which endpoints are tried for each URL type: default and local ignore the custom list.
void TestPathLoader::endpointLinesByType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("custom");
    QTest::addColumn<QStringList>("expected");
    const QStringList custom{QStringLiteral("http://one/x"), QStringLiteral("http://two/x")};
    QTest::newRow("default") << int(services::plDefault) << custom << TPathLoader::DefaultURLs();
    QTest::newRow("local") << int(services::plLocal) << custom << TPathLoader::LocalURLs();
    QTest::newRow("custom") << int(services::plCustom) << custom << custom;
    // An empty custom list falls back to the default URLs.
    QTest::newRow("custom, empty") << int(services::plCustom) << QStringList() << TPathLoader::DefaultURLs();
}

void TestPathLoader::endpointLinesByType()
{
    QFETCH(int, type);
    QFETCH(QStringList, custom);
    QFETCH(QStringList, expected);
    TPathLoader pl;
    // A new loader starts with the two default URLs.
    QCOMPARE(pl.PathLoaderURL, TPathLoader::DefaultURLs());
    QCOMPARE(TPathLoader::DefaultURLs().size(), 2);
    pl.PathLoaderURLType = services::TPathLoaderURLType(type);
    pl.PathLoaderURL = custom;
    QCOMPARE(pl.EndpointLines(), expected);
    // Every default, local and custom line is an http(s) URL.
    for (const QString &url : expected + TPathLoader::LocalURLs())
        QVERIFY(url.startsWith(QLatin1String("http")));
}

void TestPathLoader::proxySourceFiles()
{
    // Every proxy file below is written in this temporary directory, so the real user profile is
    // never read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Creates any folders the name needs and writes the given bytes. QVERIFY inside the lambda
    // only ends the lambda on failure.
    const auto write = [&](const QString &name, const QByteArray &text) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };

    // Firefox: the manual proxy of Profile0 only.
    write(QStringLiteral("firefox/profiles.ini"),
          "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
    // network.proxy.type 1 with a host and port yields host:port.
    write(QStringLiteral("firefox/abc.default/prefs.js"),
          "user_pref(\"network.proxy.http\", \"proxy.corp\");\n"
          "user_pref(\"network.proxy.http_port\", 3128);\n"
          "user_pref(\"network.proxy.type\", 1);\n");
    QCOMPARE(platform::firefoxProxy(dir.filePath(QStringLiteral("firefox"))),
             QStringLiteral("proxy.corp:3128"));
    // Any other proxy type gives no proxy, even with a host set.
    write(QStringLiteral("firefox/abc.default/prefs.js"),
          "user_pref(\"network.proxy.http\", \"proxy.corp\");\n"
          "user_pref(\"network.proxy.type\", 5);\n");
    QCOMPARE(platform::firefoxProxy(dir.filePath(QStringLiteral("firefox"))), QString());
    // A folder without profiles gives no proxy.
    QCOMPARE(platform::firefoxProxy(dir.filePath(QStringLiteral("none"))), QString());

    // Opera: the first existing file decides.
    write(QStringLiteral("opera/operaprefs.ini"), "[Proxy]\nUse HTTP=1\nHTTP server=op.corp:8080\n");
    // This file has HTTP switched off.
    write(QStringLiteral("opera2/operaprefs.ini"), "[Proxy]\nUse HTTP=0\nHTTP server=off.corp:1\n");
    // The missing file is skipped, and the first existing file, with HTTP on, gives its server.
    QCOMPARE(platform::operaProxy({dir.filePath(QStringLiteral("missing.ini")),
                                   dir.filePath(QStringLiteral("opera/operaprefs.ini"))}),
             QStringLiteral("op.corp:8080"));
    // The first existing file has HTTP off, which gives no proxy even though a later file has it
    // on.
    QCOMPARE(platform::operaProxy({dir.filePath(QStringLiteral("opera2/operaprefs.ini")),
                                   dir.filePath(QStringLiteral("opera/operaprefs.ini"))}),
             QString());

    // System: the environment first, then KDE's manual setting.
    QProcessEnvironment env;
    // The KDE setting joins host and port with a space; it comes out as host:port.
    write(QStringLiteral("kioslaverc"), "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.corp 8080\n");
    // With an empty environment the KDE file decides.
    QCOMPARE(platform::systemProxyFrom(env, dir.path()), QStringLiteral("kde.corp:8080"));
    // An environment proxy wins over the file. The scheme, the credentials and the trailing slash
    // are stripped.
    env.insert(QStringLiteral("https_proxy"), QStringLiteral("http://user:pw@env.corp:3128/"));
    QCOMPARE(platform::systemProxyFrom(env, dir.path()), QStringLiteral("env.corp:3128"));
    // With no environment and no config folder there is no proxy.
    QCOMPARE(platform::systemProxyFrom(QProcessEnvironment(), QString()), QString());

    // Default browser by its desktop entry.
    write(QStringLiteral("cfg/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/http=google-chrome.desktop;firefox.desktop;\n");
    // The folder without the file is skipped. The first desktop entry in the http handler list is
    // the default browser.
    QCOMPARE(platform::defaultBrowserFromMimeApps(
                 {dir.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("cfg"))}),
             QStringLiteral("google-chrome.desktop"));
    // The browser kind is recognised from desktop entry names and executable paths.
    QCOMPARE(platform::browserKind(QStringLiteral("google-chrome.desktop")), int(platform::dbChrome));
    QCOMPARE(platform::browserKind(QStringLiteral("/usr/bin/opera")), int(platform::dbOpera));
    QCOMPARE(platform::browserKind(QStringLiteral("firefox-esr.desktop")), int(platform::dbFirefox));
    // Chromium is not recognised as Chrome here and counts as "other".
    QCOMPARE(platform::browserKind(QStringLiteral("chromium.desktop")), int(platform::dbOther));
}

QTEST_MAIN(TestPathLoader)
#include "tst_pathloader.moc"
