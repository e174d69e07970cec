// What servers, proxies and the network can do to a trading call, through the main window's list poll
// on a real HTTP server: what the user is told, never two boxes at once, memory held in bounds, and
// the next poll working again once the server behaves.
#include "FakeSoapServer.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PollScript.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTextCodec>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

Q_DECLARE_METATYPE(testsupport::FakeReply)

namespace {

// Where the poll is sent: the scripted server, or somewhere that fails before any HTTP.
enum Target { ScriptedServer, ClosedPort, UnknownHost, ThroughProxy, UntrustedTls };

const QString StateAnswer = testsupport::pollStateAnswer();

const QString NotFound = QStringLiteral("Сервер не найден");
const QString Unavailable = QStringLiteral("Сервер временно недоступен");
const QString NotConnected = QStringLiteral("Ошибка подключения к серверу");
const QString TimedOut = QStringLiteral("Превышено время ожидания ответа от сервера");
const QString Overloaded = QStringLiteral("Сервер временно перегружен. Пожалуйста, повторите операцию позже");

// A port nobody listens on: bound, then released.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Longer than a DNS name may be: the resolver refuses it without asking any name server.
QString unresolvableHost()
{
    const QString label(60, QLatin1Char('a'));
    return QStringList({label, label, label, label, label}).join(QLatin1Char('.')) +
           QStringLiteral(".invalid");
}

qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(f.readAll())).captured(1).toLongLong();
}

// How much the peak resident size may grow in a row: 64 MB unless the build's allocator says more.
qint64 peakLimitMb()
{
    bool ok = false;
    const qint64 set = qEnvironmentVariableIntValue("TIMBERDESK_PEAK_LIMIT_MB", &ok);
    return ok && set > 0 ? set : 64;
}

// The peak resident size starts again from the current one.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

QByteArray windows1251(const QString &text)
{
    return QTextCodec::codecForName("windows-1251")->fromUnicode(text);
}

QString faultEnvelope(const QString &text, const QString &declaration = {})
{
    return declaration +
           QStringLiteral(
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
               "<faultstring>%1</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>")
               .arg(text);
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pollThroughAFault_data();
    void pollThroughAFault();

private:
    // The list poll as its timer runs it: the period state, then the lots.
    void poll() { m_window->timers->ServerInfoTimerTimer(); }
    int requestsFor(const QString &operation) const;
    void useServer(const QString &basePath, const protocol::SoapSettings &settings);

    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<FakeSoapServer> m_tlsServer;
    std::unique_ptr<TFMain> m_window;
    protocol::SoapSettings m_settings;
    QStringList m_failures; // the failed calls' own messages, in order
};

void TestFaultMatrix::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(resetPeak(), "the peak resident size cannot be reset here");
}

void TestFaultMatrix::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    m_settings = {};
    m_settings.timeoutMs = 1000;
    testsupport::answerThePoll(*m_server, m_settings);
    testsupport::enterBuyerSession(TradingState::instance());
    TradingServer::instance().setCallListener([this](const desk::CallTrace &call) {
        if (!call.failure.isEmpty())
            m_failures << call.failure;
    });
    m_window = std::make_unique<TFMain>();
    // The poll is run by hand; the timers stay out of it.
    m_window->timers->StopTimers(true);
    m_window->timers->CurTimer->stop();
    m_window->timers->UpdateTimeDemandTimer->stop();
}

void TestFaultMatrix::cleanup()
{
    TradingServer::instance().setCallListener(nullptr);
    m_window.reset();
    m_tlsServer.reset();
    m_server.reset();
    ui::MessageBox::reset();
}

void TestFaultMatrix::useServer(const QString &basePath, const protocol::SoapSettings &settings)
{
    TradingServer::instance().setBasePath(basePath);
    TradingServer::instance().setSettings(settings);
}

int TestFaultMatrix::requestsFor(const QString &operation) const
{
    int n = 0;
    for (const auto &r : m_server->requests())
        n += r.operation == operation ? 1 : 0;
    return n;
}

void TestFaultMatrix::pollThroughAFault_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<FakeReply>("reply"); // the state read's answer (scripted server and proxy)
    QTest::addColumn<QString>("shown");   // the status text
    QTest::addColumn<int>("boxes");       // boxes of one poll, one after the other
    QTest::addColumn<QString>("cause");   // how the failure itself starts, as the calls' log has it

    const FakeReply none = FakeReply::result(true);
    const QByteArray html = "<html><body><h1>Error</h1></body></html>";
    // The trading server's path names its module, so a failure that carries the address reads as a
    // connection failure. Both reads of a poll fail when nothing answers at all.
    QTest::newRow("refused connection")
        << int(ClosedPort) << none << NotConnected << 2 << "Невозможно установить соединение с сервером (";
    QTest::newRow("unknown host") << int(UnknownHost) << none << NotConnected << 2
                                  << "Невозможно установить соединение с сервером: адрес";
    QTest::newRow("untrusted certificate")
        << int(UntrustedTls) << none << NotConnected << 2
        << "Сертификат сервера не прошёл проверку: сертификат выдан не доверенным центром (";
    QTest::newRow("404, empty body") << int(ScriptedServer) << FakeReply::http(404, "Not Found") << NotFound
                                     << 1 << "HTTP 404 Not Found (";
    QTest::newRow("404, html body") << int(ScriptedServer) << FakeReply::http(404, "Not Found", html)
                                    << NotFound << 1 << "HTTP 404 Not Found (";
    QTest::newRow("500 with a fault")
        << int(ScriptedServer) << FakeReply::fault(QStringLiteral("Ошибка базы данных: блокировка"))
        << QStringLiteral("Ошибка базы данных: блокировка") << 1 << "Ошибка базы данных: блокировка";
    QTest::newRow("503") << int(ScriptedServer) << FakeReply::http(503, "Service Unavailable", html)
                         << Unavailable << 1 << "HTTP 503 Service Unavailable (";
    QTest::newRow("407 from the proxy")
        << int(ThroughProxy) << FakeReply::http(407, "Proxy Authentication Required", html) << NotConnected
        << 1 << "Необходима авторизация прокси (http://exchange.invalid/";
    QTest::newRow("silent past the time-out")
        << int(ScriptedServer) << FakeReply::result(true, StateAnswer).delayed(3000) << TimedOut << 1
        << "Превышено время ожидания ответа от сервера (таймаут 1 с)";
    QTest::newRow("trickling past the time-out")
        << int(ScriptedServer) << FakeReply::result(true, StateAnswer).trickled(100) << TimedOut << 1
        << "Превышено время ожидания ответа от сервера (таймаут 1 с)";
    QTest::newRow("body cut mid-way")
        << int(ScriptedServer) << FakeReply::result(true, StateAnswer).cutAfter(200) << NotConnected << 1
        << "Соединение с сервером было сброшено (";
    QTest::newRow("connection reset") << int(ScriptedServer) << FakeReply::reset() << NotConnected << 1
                                      << "Соединение с сервером было сброшено (";
    QTest::newRow("200, not xml") << int(ScriptedServer) << FakeReply::raw(html, "text/html; charset=utf-8")
                                  << Overloaded << 0 << "Сервер ответил данными типа \"text/html";
    QTest::newRow("200, xml that is not")
        << int(ScriptedServer) << FakeReply::raw("<html><body>busy", "text/xml; charset=utf-8")
        << NotConnected << 1 << "Ответ сервера http://";
    const QString tooLarge = QStringLiteral("Ответ сервера слишком велик (больше 16 МБ) (");
    QTest::newRow("100 MB of xml, by length")
        << int(ScriptedServer) << FakeReply::huge(100 << 20, FakeReply::Framing::Length) << NotConnected << 1
        << tooLarge;
    QTest::newRow("100 MB of xml, chunked")
        << int(ScriptedServer) << FakeReply::huge(100 << 20, FakeReply::Framing::Chunked) << NotConnected << 1
        << tooLarge;
    QTest::newRow("100 MB of xml, to the close")
        << int(ScriptedServer) << FakeReply::huge(100 << 20, FakeReply::Framing::Close) << NotConnected << 1
        << tooLarge;
    // The encoding named by the Content-Type alone, or by the XML declaration, is followed; bytes in
    // another encoding than the one named cannot be read.
    const QString dbFault = QStringLiteral("Лот снят с торгов");
    QTest::newRow("windows-1251, named by the content type")
        << int(ScriptedServer)
        << FakeReply::raw(windows1251(faultEnvelope(dbFault)), "text/xml; charset=windows-1251", 500)
        << dbFault << 1 << dbFault;
    QTest::newRow("windows-1251, named by the declaration")
        << int(ScriptedServer)
        << FakeReply::raw(windows1251(faultEnvelope(
                              dbFault, QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"))),
                          "text/xml; charset=utf-8", 500)
        << dbFault << 1 << dbFault;
    QTest::newRow("windows-1251 said to be utf-8")
        << int(ScriptedServer)
        << FakeReply::raw(windows1251(faultEnvelope(dbFault)), "text/xml; charset=utf-8", 500) << NotConnected
        << 1 << "HTTP 500 Error (";
}

void TestFaultMatrix::pollThroughAFault()
{
    QFETCH(int, target);
    QFETCH(FakeReply, reply);
    QFETCH(QString, shown);
    QFETCH(int, boxes);
    QFETCH(QString, cause);

    const QString good = m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll");
    const auto showsLot = [this] {
        return m_window->saleDemands->sgSaleDemands->rowCount() == 1 &&
               m_window->saleDemands->sgSaleDemands->cellText(0, 1) == QLatin1String("77");
    };
    // A first poll leaves a kept-alive connection for the fault to meet.
    poll();
    QVERIFY(showsLot());
    QCOMPARE(m_window->lblCurrentState->text(), QString());

    switch (Target(target)) {
    case ScriptedServer:
        break;
    case ClosedPort:
        useServer(QStringLiteral("http://127.0.0.1:%1/LotHallSrv.dll").arg(closedPort()), m_settings);
        break;
    case UnknownHost:
        useServer(QStringLiteral("http://%1/LotHallSrv.dll").arg(unresolvableHost()), m_settings);
        break;
    case ThroughProxy: {
        protocol::SoapSettings viaProxy = m_settings;
        viaProxy.proxy.server = QStringLiteral("127.0.0.1:%1").arg(QUrl(m_server->baseUrl()).port());
        useServer(QStringLiteral("http://exchange.invalid/LotHallSrv.dll"), viaProxy);
        break;
    }
    case UntrustedTls:
        m_tlsServer = std::make_unique<FakeSoapServer>(
            testsupport::TlsIdentity{QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt"),
                                     QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.key")});
        useServer(m_tlsServer->baseUrl() + QStringLiteral("/LotHallSrv.dll"), m_settings);
        break;
    }
    // The state read fails in this poll and in the one that fires while its box is open.
    const bool scripted = target == ScriptedServer || target == ThroughProxy;
    const int stateReads = boxes > 0 ? 2 : 1;
    const QString stateRead = QStringLiteral("GetPeriodState");
    for (int i = 0; scripted && i < stateReads; ++i)
        m_server->enqueue(stateRead, reply);
    const int stateReadsBefore = requestsFor(stateRead);
    m_failures.clear();

    int boxesWhileOpen = -1;
    QString statusWhileOpen;
    ui::MessageBox::setNextAnswer(ui::Button::Ok, [&] {
        poll();
        boxesWhileOpen = ui::MessageBox::shownBoxes().size();
        statusWhileOpen = m_window->lblCurrentState->text();
    });
    const qint64 residentBefore = statusKb("VmRSS");
    QVERIFY(resetPeak());
    QElapsedTimer clock;
    clock.start();
    poll();
    const qint64 elapsed = clock.elapsed();
    const qint64 peakGrowthKb = statusKb("VmHWM") - residentBefore;
    qInfo("%lld ms, peak resident size %+lld kB", elapsed, peakGrowthKb);

    QCOMPARE(m_window->lblCurrentState->text(), shown);
    QVERIFY2(m_failures.value(0).startsWith(cause), qPrintable(m_failures.join(QLatin1Char('\n'))));
    const QList<ui::ShownBox> shownBoxes = ui::MessageBox::shownBoxes();
    QCOMPARE(shownBoxes.size(), boxes);
    for (const ui::ShownBox &box : shownBoxes) {
        QCOMPARE(box.text, shown);
        QCOMPARE(box.title, QStringLiteral("TimberDesk"));
    }
    if (boxes > 0) {
        // The poll that came while the box was open changed the status label only.
        QCOMPARE(boxesWhileOpen, 1);
        QCOMPARE(statusWhileOpen, shown);
    }
    QVERIFY(!TradingState::instance().bShowing);
    QVERIFY(!TradingState::instance().RegistrationLost);
    // Each failing call waited one time-out at most: four calls in the worst row.
    QVERIFY2(elapsed < 4 * m_settings.timeoutMs + 2000, qPrintable(QString::number(elapsed)));
    QVERIFY2(peakGrowthKb < peakLimitMb() * 1024, qPrintable(QStringLiteral("%1 kB").arg(peakGrowthKb)));
    // Nothing that reached the server was sent twice, a reset after sending included.
    if (scripted)
        QCOMPARE(requestsFor(stateRead) - stateReadsBefore, stateReads);

    // The server is back: the next poll reads and shows the lots, with no box and no status text.
    useServer(good, m_settings);
    ui::MessageBox::reset();
    const int listReads = requestsFor(QStringLiteral("GetSaleDemands"));
    poll();
    QCOMPARE(m_window->lblCurrentState->text(), QString());
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(requestsFor(QStringLiteral("GetSaleDemands")), listReads + 1);
    QVERIFY(showsLot());
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
