// The system's proxy: which addresses go through it, the HTTP layer using it when no proxy is
// typed, and the two command-line programs (timberdesk-call, the updater) going out through it.
// The proxy's host is 127.0.0.1; the servers are addressed by a name that does not resolve, so a
// request that does not go through the proxy fails.
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "RecordingProxy.h"
#include "SoapClient.h"
#include "SystemProxy.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;
using testsupport::ProxyEnvironment;
using testsupport::RecordingProxy;

namespace {

// Checks the proxy taken from the proxy environment variables in two ways. First it tests the
// choice platform::proxyFor makes for each address, given a configuration read from an environment
// built in the test. Then it sends real requests from SoapClient, the call program and the
// updater. Each request test sets up a FakeSoapServer or ExchangeHost, one or two RecordingProxy
// objects that log the requests they receive, and a ProxyEnvironment built from variable names and
// values. The tests then compare each proxy's recorded request lines and the server's request
// count against the row.
const QString TradingNs = QStringLiteral("urn:ENGL_SERVIntf-IENGL_SERV");
// The .invalid top-level name is reserved and never resolves.
const QString Unresolvable = QStringLiteral("exchange.invalid");

// The base address with the server's port under the unresolvable name.
QString underName(const QString &baseUrl)
{
    QUrl url(baseUrl);
    url.setHost(Unresolvable);
    return url.toString();
}

} // namespace

class TestProxy : public QObject
{
    Q_OBJECT

private slots:
    void addressesReachedDirectly_data();
    void addressesReachedDirectly();
    void callsGoThroughTheSystemProxy_data();
    void callsGoThroughTheSystemProxy();
    void timberdeskCallGoesThroughTheSystemProxy();
    void updaterDownloadsThroughTheSystemProxy();
};

// noProxy is the no_proxy value, url the address asked about, and proxy the server expected back.
// Every row runs with http_proxy set to proxy.corp:3128.
void TestProxy::addressesReachedDirectly_data()
{
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy"); // empty: direct

    const QString p = QStringLiteral("proxy.corp:3128");
    QTest::newRow("named host") << ""
                                << "http://exchange.example/x" << p;
    QTest::newRow("loopback address") << ""
                                      << "http://127.0.0.1:8080/x"
                                      << "";
    QTest::newRow("another loopback address") << ""
                                              << "http://127.4.5.6/x"
                                              << "";
    QTest::newRow("localhost") << ""
                               << "http://localhost:8080/x"
                               << "";
    QTest::newRow("IPv6 loopback") << ""
                                   << "http://[::1]:8080/x"
                                   << "";
    QTest::newRow("exact name") << "exchange.example"
                                << "http://exchange.example/x"
                                << "";
    // An entry with a leading dot, without one, or with *. covers the named domain and the names
    // below it, a.b.example included.
    QTest::newRow("domain with a dot") << ".example"
                                       << "http://exchange.example/x"
                                       << "";
    QTest::newRow("domain without a dot") << "example"
                                          << "http://exchange.example/x"
                                          << "";
    QTest::newRow("wildcard domain") << "*.example"
                                     << "http://a.b.example/x"
                                     << "";
    // Entries match on whole name parts only: change.example does not cover exchange.example.
    QTest::newRow("no partial name") << "change.example"
                                     << "http://exchange.example/x" << p;
    // The entry's port does not have to match: an entry with 8080 still covers the host on its
    // default port.
    QTest::newRow("entry with a port") << "exchange.example:8080"
                                       << "http://exchange.example/x"
                                       << "";
    // A CIDR block covers every address inside it, and the row below checks that an address
    // outside it still gets the proxy.
    QTest::newRow("address block") << "10.0.0.0/8"
                                   << "http://10.1.2.3/x"
                                   << "";
    QTest::newRow("outside the block") << "10.0.0.0/8"
                                       << "http://11.1.2.3/x" << p;
    QTest::newRow("list with blanks") << "a.corp, exchange.example"
                                      << "http://exchange.example/x"
                                      << "";
    QTest::newRow("everything") << "*"
                                << "http://exchange.example/x"
                                << "";
}

void TestProxy::addressesReachedDirectly()
{
    QFETCH(QString, noProxy);
    QFETCH(QString, url);
    QProcessEnvironment env;
    env.insert(QStringLiteral("http_proxy"), QStringLiteral("http://proxy.corp:3128/"));
    env.insert(QStringLiteral("no_proxy"), noProxy);
    const platform::ProxyConfig config = platform::environmentProxyConfig(env);
    // QTEST compares the result with the proxy column of the current row; an empty string there
    // means the address goes direct.
    QTEST(platform::proxyFor(config, QUrl(url)).server, "proxy");
}

void TestProxy::callsGoThroughTheSystemProxy_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("underName");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("typed");         // a proxy typed by the user (a second recording proxy)
    QTest::addColumn<bool>("credentials");   // user and password in the variable
    QTest::addColumn<QString>("systemSees"); // request line the system proxy records, %1 the port
    QTest::addColumn<bool>("typedSees");

    // A plain HTTP request through a proxy carries the full address in its request line. For HTTPS
    // the proxy only sees a CONNECT to the host and port, and the request itself travels inside
    // the tunnel.
    const QString post = QStringLiteral("POST http://exchange.invalid:%1/trade/soap/IENGL_SERV HTTP/1.1");
    QTest::newRow("named host") << false << true << "" << false << false << post << false;
    QTest::newRow("https through a tunnel")
        << true << true << "" << false << false << "CONNECT exchange.invalid:%1 HTTP/1.1" << false;
    QTest::newRow("credentials of the variable") << false << true << "" << false << true << post << false;
    // With underName false the server is addressed by its loopback address, which the system proxy
    // must never be asked for.
    QTest::newRow("loopback goes direct") << false << false << "" << false << false << "" << false;
    // A proxy set in the settings takes over, so the system proxy sees nothing.
    QTest::newRow("typed proxy wins") << false << true << "" << true << false << "" << true;
    // no_proxy naming the .invalid domain sends the request direct, where the unresolvable name
    // cannot be reached.
    QTest::newRow("no_proxy goes direct") << false << true << ".invalid" << false << false << "" << false;
}

void TestProxy::callsGoThroughTheSystemProxy()
{
    QFETCH(bool, tls);
    QFETCH(bool, underName);
    QFETCH(QString, noProxy);
    QFETCH(bool, typed);
    QFETCH(bool, credentials);
    QFETCH(QString, systemSees);
    QFETCH(bool, typedSees);

    // The identity is given only to TLS rows. The client always trusts the same test certificate,
    // so a tunnelled call can succeed.
    std::optional<testsupport::TlsIdentity> identity;
    if (tls)
        identity = testsupport::TlsIdentity{QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt"),
                                            QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.key")};
    FakeSoapServer server(identity);
    server.setStanding(QString(), FakeReply::result(true, QStringLiteral("ID_SESSION_STAGE=15#")));
    RecordingProxy system;
    RecordingProxy own;
    const QString proxyUrl = credentials ? QStringLiteral("http://ivanov:secret@") + system.address()
                                         : QStringLiteral("http://") + system.address();
    const ProxyEnvironment env{{"http_proxy", proxyUrl}, {"https_proxy", proxyUrl}, {"no_proxy", noProxy}};

    protocol::SoapClient client(TradingNs);
    client.setEndpoint((underName ? ::underName(server.baseUrl()) : server.baseUrl()) +
                       QStringLiteral("/trade/soap/IENGL_SERV"));
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    settings.tls.trustedCertificate = QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt");
    if (typed)
        settings.proxy.server = own.address();
    client.setSettings(settings);

    // A call can only succeed if some proxy forwards it or the address is the real loopback one.
    // For example, in the no_proxy row systemSees is empty, typedSees is false and underName is
    // true, so reachable is false, a SoapError is expected, and the server counts no request.
    const bool reachable = !systemSees.isEmpty() || typedSees || !underName;
    try {
        client.call(QStringLiteral("GetSessionStage"), {});
        QVERIFY(reachable);
    } catch (const protocol::SoapError &e) {
        QVERIFY2(!reachable, qPrintable(e.message()));
    }
    QCOMPARE(server.requestCount(), reachable ? 1 : 0);
    const QString port = QString::number(QUrl(server.baseUrl()).port());
    // The system proxy must log exactly one line, with the server's port filled in, or none at
    // all.
    QCOMPARE(system.lines(), systemSees.isEmpty() ? QStringList() : QStringList{systemSees.arg(port)});
    QCOMPARE(own.requests().size(), typedSees ? 1 : 0);
    // Only when the variable carries a user and password must the first recorded request bring the
    // fixed Basic authorization value.
    if (credentials)
        QCOMPARE(system.requests().value(0).authorization, QByteArray("Basic aXZhbm92OnNlY3JldA=="));
}

// The call program gets a key, so it needs no login. Its only route to the unresolvable address is
// the proxy named in http_proxy.
void TestProxy::timberdeskCallGoesThroughTheSystemProxy()
{
    FakeSoapServer server;
    server.setStanding(QStringLiteral("GetTime"),
                       FakeReply::serverTime(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 5))));
    RecordingProxy proxy;
    const ProxyEnvironment env{{"http_proxy", QStringLiteral("http://") + proxy.address()}};

    QProcess call;
    call.start(QStringLiteral(TIMBERDESK_CALL),
               {QStringLiteral("--key"), QStringLiteral("KEY-1"), QStringLiteral("--timeout"),
                QStringLiteral("5"), underName(server.baseUrl()) + QStringLiteral("/LotHallSrv.dll"),
                QStringLiteral("GetTime")});
    QVERIFY(call.waitForFinished(20000));
    QVERIFY2(call.exitCode() == 0, call.readAllStandardError().constData());
    QVERIFY(call.readAllStandardOutput().startsWith("time: 2026-03-02T12:00:05"));
    // The proxy must log a single POST with the full unresolvable address, in which
    // /soap/IENGL_SERV follows the base the program was given.
    QCOMPARE(proxy.lines(), QStringList{QStringLiteral("POST %1/LotHallSrv.dll/soap/IENGL_SERV HTTP/1.1")
                                            .arg(underName(server.baseUrl()))});
}

void TestProxy::updaterDownloadsThroughTheSystemProxy()
{
    // The exchange's current version is set to the one named in the archive link below.
    ExchangeOptions options;
    options.currentVersion = QStringLiteral("1.146.0.1");
    ExchangeHost host(options);
    QVERIFY2(host.started(), qPrintable(host.error()));
    RecordingProxy proxy;
    const ProxyEnvironment env{{"http_proxy", QStringLiteral("http://") + proxy.address()}};

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link =
        underName(host.baseUrl()) + QStringLiteral("/Update.dll/download/TimberDesk-1.146.0.1.zip");
    // No proxy of its own (blank host, port 0): the system's applies.
    QProcess updater;
    // The arguments are positional; the destination folder is passed with a trailing slash.
    updater.start(QStringLiteral(TIMBERDESK_REFRESHER),
                  {"TimberDesk", "1.146.0.0", "1.146.0.1", " ", "0", " ", " ", dir.path() + QLatin1Char('/'),
                   link, "ru"});
    QVERIFY(updater.waitForFinished(30000));
    // No client to start again in the folder: the updater says so after unpacking.
    QCOMPARE(updater.exitCode(), 4);
    // readme.txt in the folder shows the archive was downloaded and unpacked.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("readme.txt"))));
    // A single GET carrying the full link, unresolvable host included, shows the download went
    // through the proxy.
    QCOMPARE(proxy.lines(), QStringList{QStringLiteral("GET %1 HTTP/1.1").arg(link)});
}

QTEST_MAIN(TestProxy)
#include "tst_proxy.moc"
