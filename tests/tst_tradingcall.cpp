// The trading server binding on the wire and the display of failures, against a real HTTP server.
#include "CallDisplays.h"
#include "CallErrors.h"
#include "ENGL_SERVIntf.h"
#include "FakeSoapServer.h"
#include "HttpTransport.h"
#include "MessageBox.h"
#include "RequestTexts.h"
#include "SoapClient.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "XmlCanon.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

using testsupport::Del;

namespace {

QByteArray testData(const QString &name)
{
    QFile f(QStringLiteral(TIMBERDESK_TEST_DATA "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return f.readAll();
}

// A port nobody listens on: bound, then released.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestTradingCall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestEnvelopeOnTheWire();
    void pagedOperationReadsCounts();
    void foreignPrefixesAndMultiReferences();
    void referencesThatRepeatWithoutEnd();
    void responseForms_data();
    void responseForms();
    void kdsoapStyleRefusal();
    void serverTimeWithZone();
    void everyOperationIsDeclaredInOrder();
    void proxyIsUsedForEveryCall();

    void serverCertificates_data();
    void serverCertificates();
    void httpsAgainstAPlainPortFailsAtOnce();
    void badAddressIsShownWithoutItsPassword();
    void callPatternChecksSectionAndSession();
    void refusalGoesToStatusUnlessHandled();

    void classificationOrder_data();
    void classificationOrder();
    void failureDisplay_data();
    void failureDisplay();
    void activationTimeoutForModerator();
    void lostRegistrationStopsPolls();
    void secondFailureWhileBoxIsOpen();

private:
    void useServer(const QString &basePath);

    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TradingServer> m_trading;
    std::unique_ptr<QLabel> m_status;
    QList<bool> m_stopTimersCalls;
};

void TestTradingCall::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    m_status = std::make_unique<QLabel>(QStringLiteral("..."));
    m_trading = std::make_unique<TradingServer>(TradingState::instance());
    m_trading->setDisplay(statusLabelDisplay(m_status.get()));
    m_stopTimersCalls.clear();
    m_trading->setStopTimers([this](bool all) { m_stopTimersCalls << all; });
    useServer(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    auto &s = TradingState::instance();
    s.SessionKey = QStringLiteral("KEY-77");
    s.SectionId = 2;
    s.SessionId = 57;
    s.Role = 5;
}

void TestTradingCall::cleanup()
{
    ui::MessageBox::reset();
    m_trading.reset();
    m_server.reset();
}

void TestTradingCall::useServer(const QString &basePath)
{
    m_trading->setBasePath(basePath);
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    m_trading->setSettings(settings);
}

void TestTradingCall::requestEnvelopeOnTheWire()
{
    m_server->enqueue(QStringLiteral("GetSessions"),
                      FakeReply::result(true, QStringLiteral("ID_SESSION=57#")));
    const QString request = QStringLiteral("ID_SECTION=2") + Del + QStringLiteral("ID_TYPE_MARKET=1#");
    const auto reply = m_trading->call(QStringLiteral("GetSessions"), request);
    QVERIFY(reply.called && reply.ok);
    QCOMPARE(reply.Response, QStringLiteral("ID_SESSION=57#"));

    const auto rec = m_server->lastRequest();
    QCOMPARE(rec.method, QByteArray("POST"));
    QCOMPARE(rec.path, QByteArray("/LotHallSrv.dll/soap/IENGL_SERV"));
    QCOMPARE(rec.headers.value("soapaction"), QByteArray("\"urn:ENGL_SERVIntf-IENGL_SERV#GetSessions\""));
    QVERIFY(rec.headers.value("content-type").startsWith("text/xml"));
    QVERIFY(rec.headers.value("content-type").contains("utf-8"));
    QCOMPARE(testsupport::canonicalXml(rec.body),
             testsupport::canonicalXml(testData("GetSessions.request.xml")));
    QCOMPARE(rec.request, request); // DEL survives the trip
}

void TestTradingCall::pagedOperationReadsCounts()
{
    m_server->enqueue(QStringLiteral("GetSaleDemands"),
                      FakeReply::list(QStringLiteral("ID_DEMAND=1#"), 75, 30));
    const auto reply = m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("CUR_DEMAND=1#"));
    QCOMPARE(reply.AllCount, 75);
    QCOMPARE(reply.FindCount, 30);
    QStringList names;
    for (const auto &p : m_server->lastRequest().message.parts)
        names << p.name;
    QCOMPARE(names, QStringList({"Request", "Response", "AllCount", "FindCount", "ErrMsg", "ErrCode"}));
}

void TestTradingCall::foreignPrefixesAndMultiReferences()
{
    m_server->enqueue(
        QStringLiteral("GetSaleDemands"),
        FakeReply::raw(testData("GetSaleDemands.multiref.response.xml"), "text/xml; charset=utf-8"));
    const auto reply = m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("CUR_DEMAND=1#"));
    QVERIFY(reply.ok);
    QCOMPARE(reply.AllCount, 75);
    QCOMPARE(reply.FindCount, 2);
    const auto rows = reply.rows();
    QCOMPARE(rows.rowCount(), 2);
    QCOMPARE(rows.row(0).text(QLatin1String("NAME_GOOD1")), QStringLiteral("Сосна на корню"));
    QCOMPARE(rows.row(1).integer(QLatin1String("NUM_LOT"), -1), 4);

    // Our own writer's multi-reference form reads the same.
    m_server->enqueue(QStringLiteral("GetSaleDemands"),
                      FakeReply::list(QStringLiteral("ID_DEMAND=9#"), 1, 1).asMultiRef());
    const auto again = m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("CUR_DEMAND=1#"));
    QVERIFY(again.ok);
    QCOMPARE(again.Response, QStringLiteral("ID_DEMAND=9#"));
    QCOMPARE(again.AllCount, 1);
}

void TestTradingCall::referencesThatRepeatWithoutEnd()
{
    const QByteArray head = "<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body>"
                            "<NS1:GetSessionsResponse xmlns:NS1=\"urn:x\">";
    const QByteArray tail = "</E:Body></E:Envelope>";
    // One element shared by two parts is an honest answer and reads twice.
    const auto shared = protocol::soap::readMessage(
        head + "<Response href=\"#1\"/><ErrMsg href=\"#1\"/></NS1:GetSessionsResponse><s id=\"1\">x</s>" +
        tail);
    QVERIFY(shared);
    QCOMPARE(shared->partText(QStringLiteral("Response")), QStringLiteral("x"));
    QCOMPARE(shared->partText(QStringLiteral("ErrMsg")), QStringLiteral("x"));

    // An element holding two references to itself doubles at every level, which kept the reader
    // busy (and growing) without end. It is refused at once.
    QElapsedTimer clock;
    clock.start();
    QString error;
    const auto loop = protocol::soap::readMessage(head +
                                                      "<Response href=\"#1\"/></NS1:GetSessionsResponse><a "
                                                      "id=\"1\"><b href=\"#1\"/><c href=\"#1\"/></a>" +
                                                      tail,
                                                  &error);
    QVERIFY(!loop);
    QCOMPARE(error, QStringLiteral("references repeat without end"));
    QVERIFY(clock.elapsed() < 5000);
}

// The transport's reader of responses, fed the bytes whole and one at a time.
void TestTradingCall::responseForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("error");
    const QString cut = QStringLiteral("Соединение с сервером было сброшено");
    const QString damaged = QStringLiteral("Ответ сервера повреждён");
    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcNEXT") << 200
                            << QByteArray("abc") << false << QString();
    QTest::newRow("length, nothing after") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")
                                           << 200 << QByteArray("abc") << false << QString();
    QTest::newRow("chunked, extension and trailer")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2;x=1\r\nab\r\n1\r\nc\r\n0\r\nT: 1\r\n")
        << 200 << QByteArray("abc") << false << QString();
    QTest::newRow("to the close, 1.0") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n<html/>") << 404
                                       << QByteArray("<html/>") << true << QString();
    QTest::newRow("connection close")
        << QByteArray("HTTP/1.1 500 E\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n") << 500
        << QByteArray() << true << QString();
    QTest::newRow("body cut") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc") << 0
                              << QByteArray() << true << cut;
    QTest::newRow("head cut") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << 0 << QByteArray() << true
                              << cut;
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << 0
                                     << QByteArray() << true << damaged;
    QTest::newRow("bad chunk size") << QByteArray(
                                           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                    << 0 << QByteArray() << true << damaged;
    QTest::newRow("not HTTP") << QByteArray("<html>\r\n\r\n") << 0 << QByteArray() << true
                              << QStringLiteral("Ответ сервера не является ответом HTTP");
}

void TestTradingCall::responseForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, closeAfter);
    QFETCH(QString, error);
    for (int pieceSize : {1, 1 << 20}) {
        bool close = !closeAfter;
        const protocol::HttpResponse r = protocol::HttpTransport::readResponse(bytes, pieceSize, &close);
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        QCOMPARE(r.networkError, error);
        if (error.isEmpty())
            QCOMPARE(close, closeAfter);
    }
}

void TestTradingCall::kdsoapStyleRefusal()
{
    m_server->enqueue(QStringLiteral("GetSessions"),
                      FakeReply::raw(testData("GetSessions.kdsoap.response.xml"), "text/xml"));
    const auto reply =
        m_trading->call(QStringLiteral("GetSessions"), QStringLiteral("ID_SECTION=2#"), 0, {6});
    QVERIFY(reply.called);
    QVERIFY(!reply.ok);
    QVERIFY(reply.refused(6));
    QCOMPARE(reply.ErrMsg, QStringLiteral("Нет данных"));
    QCOMPARE(m_status->text(), QStringLiteral("...")); // handled by the caller, no status text
}

void TestTradingCall::serverTimeWithZone()
{
    m_server->enqueue(QStringLiteral("GetTime"),
                      FakeReply::raw(testData("GetTime.response.xml"), "text/xml"));
    const QDateTime t = m_trading->GetTime();
    QCOMPARE(t.toUTC(), QDateTime(QDate(2026, 12, 12), QTime(15, 30, 5, 250), Qt::UTC));
    QCOMPARE(m_server->lastRequest().operation, QStringLiteral("GetTime"));
    QCOMPARE(m_server->lastRequest().account, QStringLiteral("KEY-77"));
    QVERIFY(m_server->lastRequest().message.parts.isEmpty());

    m_server->enqueue(QStringLiteral("GetTime"), FakeReply::result(true));
    QVERIFY_EXCEPTION_THROWN(m_trading->ServiceProxy().GetTime(), protocol::SoapError);
}

void TestTradingCall::everyOperationIsDeclaredInOrder()
{
    const auto &ops = protocol::operations();
    QCOMPARE(ops.size(), 82);
    QCOMPARE(QLatin1String(ops.first().name), QLatin1String("ResetInterface"));
    QCOMPARE(QLatin1String(ops.at(1).name), QLatin1String("GetTime"));
    QCOMPARE(QLatin1String(ops.last().name), QLatin1String("GetPaymentCondTxt"));
    QCOMPARE(int(*protocol::operationShape(QStringLiteral("GetFirmDepositInfo"))),
             int(protocol::OperationShape::RPCE));
    QCOMPARE(int(*protocol::operationShape(QStringLiteral("GetPaymentMoments"))),
             int(protocol::OperationShape::PE));

    // A typed call writes only its shape's parts.
    m_server->enqueue(QStringLiteral("ResetInterface"), FakeReply::result(true));
    QString msg;
    qint32 code = 0;
    QVERIFY(m_trading->ServiceProxy().ResetInterface(msg, code));
    QStringList names;
    for (const auto &p : m_server->lastRequest().message.parts)
        names << p.name;
    QCOMPARE(names, QStringList({"ErrMsg", "ErrCode"}));
}

void TestTradingCall::proxyIsUsedForEveryCall()
{
    // The fake server acts as the proxy: a proxied request names the whole target URL.
    protocol::SoapSettings settings;
    settings.proxy.server = m_server->baseUrl().mid(7); // "127.0.0.1:port"
    settings.proxy.user = QStringLiteral("u");
    settings.proxy.password = QStringLiteral("p");
    m_trading->setSettings(settings);
    m_trading->setBasePath(QStringLiteral("http://exchange.invalid/LotHallSrv.dll"));
    m_server->enqueue(QStringLiteral("SetSessionForTrader"), FakeReply::result(true));
    QVERIFY(m_trading->call(QStringLiteral("SetSessionForTrader"), QStringLiteral("ID_SECTION=2#")).ok);
    QCOMPARE(m_server->lastRequest().path,
             QByteArray("http://exchange.invalid/LotHallSrv.dll/soap/IENGL_SERV"));
}

void TestTradingCall::serverCertificates_data()
{
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<bool>("acceptAny");
    QTest::addColumn<bool>("accepted");

    const QString fingerprint = QStringLiteral(
        "24:75:C1:7B:BA:05:CC:0C:A9:3E:82:81:79:9F:EE:28:1D:77:8A:E8:29:AF:78:FD:E3:26:B6:B3:19:F4:B3:71");
    QTest::newRow("verified by default") << QString() << false << false;
    QTest::newRow("trusted certificate file")
        << QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt") << false << true;
    QTest::newRow("trusted fingerprint") << fingerprint << false << true;
    QTest::newRow("other fingerprint")
        << QString(fingerprint).replace(QLatin1Char('7'), QLatin1Char('8')) << false << false;
    QTest::newRow("any certificate, explicitly") << QString() << true << true;
}

void TestTradingCall::serverCertificates()
{
    QFETCH(QString, trusted);
    QFETCH(bool, acceptAny);
    QFETCH(bool, accepted);

    FakeSoapServer tlsServer(
        testsupport::TlsIdentity{QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt"),
                                 QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.key")});
    tlsServer.setStanding(QStringLiteral("GetSessionStage"),
                          FakeReply::result(true, QStringLiteral("ID_SESSION_STAGE=15#")));
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    settings.tls.trustedCertificate = trusted;
    settings.tls.acceptAnyCertificate = acceptAny;
    m_trading->setSettings(settings);
    m_trading->setBasePath(tlsServer.baseUrl() + QStringLiteral("/trade"));

    const auto reply = m_trading->call(QStringLiteral("GetSessionStage"), QStringLiteral("ID_SECTION=2#"));
    QCOMPARE(reply.ok, accepted);
    QCOMPARE(tlsServer.requestCount(), accepted ? 1 : 0);
    if (!accepted) {
        // Shown like any other connection failure, with the reason in Russian.
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QVERIFY2(m_status->text().startsWith(QStringLiteral(
                     "Сертификат сервера не прошёл проверку: сертификат выдан не доверенным центром (")),
                 qPrintable(m_status->text()));
    }
}

void TestTradingCall::httpsAgainstAPlainPortFailsAtOnce()
{
    protocol::SoapSettings settings;
    settings.timeoutMs = 20000;
    m_trading->setSettings(settings);
    m_trading->setBasePath(m_server->baseUrl().replace(QLatin1String("http:"), QLatin1String("https:")) +
                           QStringLiteral("/trade"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_trading->call(QStringLiteral("GetSessionStage"), QStringLiteral("ID_SECTION=2#")).called);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(
        m_status->text().startsWith(QStringLiteral("Сервер не поддерживает защищённое соединение (HTTPS) (")),
        qPrintable(m_status->text()));
    QCOMPARE(m_server->requestCount(), 0);
}

void TestTradingCall::badAddressIsShownWithoutItsPassword()
{
    // A scheme the client cannot speak, and a port where nobody listens: both texts name the address.
    m_trading->setBasePath(QStringLiteral("ftp://trader:Pa55word@exchange.example/trade"));
    QVERIFY(!m_trading->call(QStringLiteral("GetSessionStage"), QStringLiteral("ID_SECTION=2#")).called);
    QVERIFY2(
        m_status->text().startsWith(QStringLiteral("Неверный адрес сервера \"ftp://exchange.example/trade")),
        qPrintable(m_status->text()));
    QVERIFY2(!m_status->text().contains(QLatin1String("Pa55word")), qPrintable(m_status->text()));

    for (const auto &box : ui::MessageBox::shownBoxes())
        QVERIFY2(!box.text.contains(QLatin1String("Pa55word")), qPrintable(box.text));

    // The error itself, which logs and details carry, names the address without its password.
    protocol::SoapClient client(QStringLiteral("urn:test"));
    const int port = closedPort();
    client.setEndpoint(QStringLiteral("http://trader:Pa55word@127.0.0.1:%1/trade").arg(port));
    try {
        client.call(QStringLiteral("GetSessionStage"), {});
        QFAIL("a closed port answered");
    } catch (const protocol::SoapError &e) {
        QVERIFY2(e.message().endsWith(QStringLiteral("(http://127.0.0.1:%1/trade)").arg(port)),
                 qPrintable(e.message()));
        QVERIFY2(!e.message().contains(QLatin1String("Pa55word")), qPrintable(e.message()));
    }
    QCOMPARE(m_server->requestCount(), 0);
}

void TestTradingCall::callPatternChecksSectionAndSession()
{
    auto &s = TradingState::instance();
    s.SectionId = -1;
    auto r = m_trading->call(QStringLiteral("GetPeriods"), QStringLiteral("x#"),
                             TradingServer::NeedsSectionAndSession);
    QVERIFY(!r.called);
    QCOMPARE(m_status->text(), QStringLiteral("Не выбрана секция"));
    s.SectionId = 2;
    s.SessionId = -1;
    r = m_trading->call(QStringLiteral("GetPeriods"), QStringLiteral("x#"),
                        TradingServer::NeedsSectionAndSession);
    QVERIFY(!r.called);
    QCOMPARE(m_status->text(), QStringLiteral("Не выбрана сессия"));
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestTradingCall::refusalGoesToStatusUnlessHandled()
{
    m_server->enqueue(QStringLiteral("GetSaleDemands"),
                      FakeReply::result(false, {}, QStringLiteral("Нет изменений"), 101));
    auto r = m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("x#"), 0, {6, 101});
    QVERIFY(r.refused(101));
    QCOMPARE(m_status->text(), QStringLiteral("..."));

    m_server->enqueue(QStringLiteral("SetPeriod"),
                      FakeReply::result(false, {}, QStringLiteral("Период уже начат"), 17));
    r = m_trading->call(QStringLiteral("SetPeriod"), QStringLiteral("x#"));
    QVERIFY(r.called && !r.ok);
    QCOMPARE(m_status->text(), QStringLiteral("Период уже начат"));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(m_server->lastRequest().account, QStringLiteral("KEY-77"));
}

void TestTradingCall::classificationOrder_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<bool>("notXml");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("box");

    const QString timeout = QStringLiteral("Превышено время ожидания ответа от сервера");
    const QString notConnected = QStringLiteral("Ошибка подключения к серверу");
    const QString overloaded =
        QStringLiteral("Сервер временно перегружен. Пожалуйста, повторите операцию позже");
    const int refused = QNetworkReply::ConnectionRefusedError;
    // By the text alone, as faults and older transports word them.
    QTest::newRow("503 and timeout: time-out wins")
        << "HTTP 503 timeout" << 0 << 0 << false << timeout << true;
    QTest::newRow("TimeOut in any case") << "Socket TimeOut" << 0 << 0 << false << timeout << true;
    QTest::newRow("таймаут") << "Истек таймаут" << 0 << 0 << false << timeout << true;
    QTest::newRow("port in a URL is no status")
        << "Превышено время ожидания ответа от сервера (таймаут 60 с) (http://127.0.0.1:4040/x)" << 0 << 0
        << false << timeout << true;
    QTest::newRow("status outside the URL")
        << "HTTP 404 Not Found (http://h:1/x)" << 0 << 0 << false << "Сервер не найден" << true;
    QTest::newRow("server module")
        << "Невозможно установить соединение с сервером (http://h/LotHallSrv.dll/soap/IENGL_SERV)" << 0 << 0
        << false << notConnected << true;
    QTest::newRow("text/xml only in status") << "Сервер ответил данными типа \"text/html\" вместо text/xml"
                                             << 0 << 0 << false << overloaded << false;
    QTest::newRow("other text as it is") << "Лот закрыт" << 0 << 0 << false << "Лот закрыт" << true;
    // By the status or network failure, whatever the words.
    QTest::newRow("status 404") << "Not Found" << 404 << 0 << false << "Сервер не найден" << true;
    QTest::newRow("status 503") << "Busy" << 503 << 0 << false << "Сервер временно недоступен" << true;
    QTest::newRow("status 503 with a time-out text")
        << "Gateway timeout" << 503 << 0 << false << timeout << true;
    QTest::newRow("time-out failure")
        << "Нет ответа" << 0 << int(QNetworkReply::TimeoutError) << false << timeout << true;
    QTest::newRow("refused, any address")
        << "Нет связи (http://h/trade)" << 0 << refused << false << notConnected << true;
    QTest::newRow("host not found") << "Адрес не найден" << 0 << int(QNetworkReply::HostNotFoundError)
                                    << false << notConnected << true;
    QTest::newRow("not xml, any words") << "Ответ не XML" << 0 << 0 << true << overloaded << false;
    QTest::newRow("other status keeps its text")
        << "HTTP 500 Internal Server Error" << 500 << 0 << false << "HTTP 500 Internal Server Error" << true;
}

void TestTradingCall::classificationOrder()
{
    QFETCH(QString, message);
    QFETCH(int, httpStatus);
    QFETCH(int, networkError);
    QFETCH(bool, notXml);
    QFETCH(QString, expected);
    QFETCH(bool, box);
    const protocol::SoapError error = notXml ? protocol::SoapError::notXml(message)
                                             : protocol::SoapError(message, httpStatus, networkError);
    const auto d = protocol::classifyCallError(error, 15, 5);
    QCOMPARE(d.text, expected);
    QCOMPARE(d.box, box);
    QVERIFY(!d.registrationLost);
}

void TestTradingCall::failureDisplay_data()
{
    QTest::addColumn<int>("kind"); // 0 scripted reply, 1 closed port, 2 time-out
    QTest::addColumn<QString>("basePathTail");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("box");

    QTest::newRow("404 empty body") << 0 << "/LotHallSrv.dll"
                                    << "Сервер не найден" << true;
    QTest::newRow("404 html body") << 10 << "/LotHallSrv.dll"
                                   << "Сервер не найден" << true;
    QTest::newRow("503") << 11 << "/LotHallSrv.dll"
                         << "Сервер временно недоступен" << true;
    QTest::newRow("time-out") << 2 << "/LotHallSrv.dll"
                              << "Превышено время ожидания ответа от сервера" << true;
    QTest::newRow("refused, server module in path") << 1 << "/LotHallSrv.dll"
                                                    << "Ошибка подключения к серверу" << true;
    QTest::newRow("refused, other path") << 1 << "/trade"
                                         << "Ошибка подключения к серверу" << true;
    QTest::newRow("not xml") << 12 << "/LotHallSrv.dll"
                             << "Сервер временно перегружен. Пожалуйста, повторите операцию позже" << false;
    QTest::newRow("fault text unchanged") << 13 << "/LotHallSrv.dll"
                                          << "Лот снят с торгов" << true;
}

void TestTradingCall::failureDisplay()
{
    QFETCH(int, kind);
    QFETCH(QString, basePathTail);
    QFETCH(QString, expected);
    QFETCH(bool, box);

    const QString op = QStringLiteral("GetPeriodState");
    switch (kind) {
    case 0:
        m_server->enqueue(op, FakeReply::http(404, "Not Found"));
        break;
    case 10:
        m_server->enqueue(op,
                          FakeReply::http(404, "Not Found", "<html><body><h1>Not Found</h1></body></html>"));
        break;
    case 11:
        m_server->enqueue(op, FakeReply::http(503, "Service Unavailable", "<html>busy</html>"));
        break;
    case 12:
        m_server->enqueue(op, FakeReply::raw("<html>proxy says hello</html>", "text/html; charset=utf-8"));
        break;
    case 13:
        m_server->enqueue(op, FakeReply::fault(QStringLiteral("Лот снят с торгов")));
        break;
    case 2: {
        m_server->enqueue(op, FakeReply::result(true).delayed(3000));
        protocol::SoapSettings settings;
        settings.timeoutMs = 300;
        m_trading->setSettings(settings);
        break;
    }
    default:
        break;
    }
    const QString base =
        kind == 1 ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : m_server->baseUrl();
    m_trading->setBasePath(base + basePathTail);

    const auto reply = m_trading->call(op, QStringLiteral("ID_SECTION=2#"));
    QVERIFY(!reply.called);
    QCOMPARE(m_status->text(), expected);
    const auto boxes = ui::MessageBox::shownBoxes();
    QCOMPARE(boxes.size(), box ? 1 : 0);
    if (box) {
        QCOMPARE(boxes.first().title, QStringLiteral("TimberDesk"));
        QCOMPARE(boxes.first().text, expected);
        QCOMPARE(int(boxes.first().icon), int(ui::Icon::Information));
        QCOMPARE(boxes.first().buttons, ui::Buttons({ui::Button::Ok}));
    }
    QVERIFY(!TradingState::instance().bShowing);
    QVERIFY(!TradingState::instance().RegistrationLost);
}

void TestTradingCall::activationTimeoutForModerator()
{
    protocol::SoapSettings settings;
    settings.timeoutMs = 300;
    m_trading->setSettings(settings);
    auto &s = TradingState::instance();
    s.SessionStage = 14;
    s.Role = 4;
    m_server->enqueue(QStringLiteral("SetSessionStage"), FakeReply::result(true).delayed(3000));
    QVERIFY(!m_trading->call(QStringLiteral("SetSessionStage"), QStringLiteral("x#")).called);
    QCOMPARE(m_status->text(), QStringLiteral("Процедура активации сессии займет еще некоторое время.\n\r"
                                              "По окончании процедуры вы получите сообщение."));
}

void TestTradingCall::lostRegistrationStopsPolls()
{
    m_server->enqueue(QStringLiteral("GetSaleDemands"),
                      FakeReply::fault(QStringLiteral("Вы не зарегистрированы в системе")));
    QVERIFY(!m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("x#")).called);
    QCOMPARE(m_status->text(), QStringLiteral("Вы не зарегистрированы! Пожалуйста зарегистрируйтесь"));
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QVERIFY(TradingState::instance().RegistrationLost);
    QCOMPARE(m_stopTimersCalls, QList<bool>({true}));

    // A later user action still reaches the server.
    m_server->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::result(true));
    QVERIFY(m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("x#")).ok);
}

void TestTradingCall::secondFailureWhileBoxIsOpen()
{
    m_server->enqueue(QStringLiteral("GetSaleDemands"), FakeReply::http(404, "Not Found"));
    m_server->enqueue(QStringLiteral("GetPeriodState"), FakeReply::http(503, "Service Unavailable"));
    QString statusWhileOpen;
    ui::MessageBox::setNextAnswer(ui::Button::Ok, [&] {
        QVERIFY(TradingState::instance().bShowing);
        // A poll fires while the first box is open.
        m_trading->call(QStringLiteral("GetPeriodState"), QStringLiteral("x#"));
        statusWhileOpen = m_status->text();
    });
    m_trading->call(QStringLiteral("GetSaleDemands"), QStringLiteral("x#"));
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::shownBoxes().first().text, QStringLiteral("Сервер не найден"));
    QCOMPARE(statusWhileOpen, QStringLiteral("Сервер временно недоступен"));
    QVERIFY(!TradingState::instance().bShowing);
}

QTEST_MAIN(TestTradingCall)
#include "tst_tradingcall.moc"
