// What a misbehaving client can do to our HTTP server (the local exchange and the test servers run
// on it): oversized heads and bodies, bodies without a length, a trickle of bytes, an idle
// connection, malformed SOAP. Each is refused or cut off on its own connection while the others
// are served.
#include "ExchangeServer.h"
#include "SoapHttpServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>

using protocol::HttpServerReply;
using protocol::HttpServerRequest;
using protocol::SoapHttpServer;

namespace {

// A raw client in the test's thread: what it sends is up to the test, what comes back is kept.
struct RawClient
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit RawClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QByteArray statusLine() const { return received.left(received.indexOf("\r\n")); }
    int replies() const { return received.count("HTTP/1.1 "); }
};

QByteArray post(const QByteArray &body, const QByteArray &path = "/echo")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedAndServingGoesOn_data();
    void refusedAndServingGoesOn();
    void tricklingClientIsCutOff();
    void idleConnectionIsClosedBusyOneIsNot();
    void bufferedRequestsStayBounded();
    void malformedSoapIsAFault();

private:
    // A well-behaved client on a connection of its own is answered.
    void checkServed();

    std::unique_ptr<SoapHttpServer> m_server;
    int m_handled = 0;
};

void TestHttpServer::init()
{
    m_server = std::make_unique<SoapHttpServer>();
    m_handled = 0;
    m_server->setHandler([this](const HttpServerRequest &r) {
        ++m_handled;
        return HttpServerReply{200, "OK", "text/plain", "got " + QByteArray::number(r.body.size()), 0};
    });
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestHttpServer::cleanup()
{
    m_server.reset();
}

void TestHttpServer::checkServed()
{
    RawClient good(m_server->port());
    good.socket.write(post("<x/>"));
    QTRY_COMPARE(good.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(good.received.endsWith("got 4"));
}

void TestHttpServer::refusedAndServingGoesOn_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("status");

    const QByteArray start = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("one header line past the limit, never ended")
        << start + "X-Big: " + QByteArray(SoapHttpServer::MaxHeadBytes + 10, 'a')
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    QByteArray many = start;
    while (many.size() <= SoapHttpServer::MaxHeadBytes)
        many += "X-Line: " + QByteArray(100, 'b') + "\r\n";
    QTest::newRow("many header lines, ended") << many + "\r\n"
                                              << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    QTest::newRow("body longer than allowed")
        << start + "Content-Length: " + QByteArray::number(SoapHttpServer::MaxBodyBytes + 1) + "\r\n\r\n<a>"
        << QByteArray("HTTP/1.1 413 Payload Too Large");
    QTest::newRow("endless length") << start + "Content-Length: 99999999999999999999\r\n\r\n"
                                    << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("chunked body without end")
        << start + "Transfer-Encoding: chunked\r\n\r\nffff\r\n" + QByteArray(1000, 'c')
        << QByteArray("HTTP/1.1 501 Not Implemented");
    QTest::newRow("negative length") << start + "Content-Length: -5\r\n\r\n"
                                     << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("TLS greeting") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                                  << QByteArray("HTTP/1.1 400 Bad Request");
}

void TestHttpServer::refusedAndServingGoesOn()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, status);
    RawClient bad(m_server->port());
    bad.socket.write(sent);
    QTRY_COMPARE(bad.statusLine(), status);
    QTRY_VERIFY(bad.closed);
    QCOMPARE(bad.replies(), 1);
    QCOMPARE(m_handled, 0);
    checkServed();
}

void TestHttpServer::tricklingClientIsCutOff()
{
    // A byte every 20 ms keeps the connection from being idle; the request's own deadline ends it.
    m_server->setTimeouts(5000, 400);
    RawClient slow(m_server->port());
    const QByteArray request = post(QByteArray(200, 'x'));
    int at = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        if (at < request.size() && slow.socket.state() == QAbstractSocket::ConnectedState)
            slow.socket.write(request.mid(at++, 1));
    });
    trickle.start(20);
    QElapsedTimer waited;
    waited.start();
    checkServed(); // served while the trickle goes on
    QTRY_COMPARE_WITH_TIMEOUT(slow.statusLine(), QByteArray("HTTP/1.1 408 Request Timeout"), 3000);
    QTRY_VERIFY(slow.closed);
    QVERIFY2(waited.elapsed() >= 400, "cut off before its time");
    QVERIFY(at < request.size());
    QCOMPARE(m_handled, 1);
}

void TestHttpServer::idleConnectionIsClosedBusyOneIsNot()
{
    m_server->setTimeouts(300, 5000);
    RawClient busy(m_server->port());
    RawClient idle(m_server->port());
    idle.socket.write(post("a"));
    QTRY_COMPARE(idle.replies(), 1);
    // Requests 100 ms apart on one kept-alive connection: it is never idle for 300 ms.
    for (int i = 1; i <= 8; ++i) {
        busy.socket.write(post("bb"));
        QTRY_COMPARE(busy.replies(), i);
        QTest::qWait(100);
        QVERIFY(!busy.closed);
    }
    QTRY_VERIFY(idle.closed);
    QVERIFY(!busy.closed);
    QCOMPARE(idle.replies(), 1); // closed without a word: there was no request to answer
}

void TestHttpServer::bufferedRequestsStayBounded()
{
    // Bodies just under the limit that never end: together they would pass what the server keeps.
    const int clients = int(SoapHttpServer::MaxBufferedBytes / SoapHttpServer::MaxBodyBytes) + 1;
    const QByteArray head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            QByteArray::number(SoapHttpServer::MaxBodyBytes) + "\r\n\r\n";
    const QByteArray part(SoapHttpServer::MaxBodyBytes - 1024, 'd');
    std::vector<std::unique_ptr<RawClient>> senders;
    for (int i = 0; i < clients; ++i) {
        senders.push_back(std::make_unique<RawClient>(m_server->port()));
        senders.back()->socket.write(head + part);
    }
    const auto refused = [&] {
        int n = 0;
        for (const auto &c : senders)
            n += c->statusLine() == "HTTP/1.1 503 Service Unavailable" ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused() >= 1, 20000);
    QCOMPARE(m_handled, 0);
    senders.clear();
    checkServed();
}

void TestHttpServer::malformedSoapIsAFault()
{
    ExchangeServer exchange{ExchangeOptions()};
    QVERIFY(exchange.start().isEmpty());
    const quint16 port = quint16(QUrl(exchange.baseUrl()).port());
    const QByteArray path = "/LotHallSrv.dll/soap/IENGL_SERV";
    const QList<QByteArray> bodies = {
        "", "not xml at all", "<SOAP-ENV:Envelope><unclosed>",
        "<?xml version=\"1.0\"?><a:Envelope xmlns:a=\"urn:x\"><a:Body/></a:Envelope>",
        QByteArray(100000, '<')};
    RawClient client(port);
    for (int i = 0; i < bodies.size(); ++i) {
        client.socket.write(post(bodies.at(i), path));
        QTRY_COMPARE(client.replies(), i + 1);
    }
    // Each is a fault on the same kept-alive connection, which goes on serving.
    QCOMPARE(client.received.count("HTTP/1.1 500 "), bodies.size());
    QCOMPARE(client.received.count("<faultstring>Неверный запрос: "), bodies.size());
    QVERIFY(!client.closed);
    client.socket.write(post("", "/no/such/service"));
    QTRY_VERIFY(client.received.contains("404 Not Found"));
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
