// The fault gate between a client and a small keep-alive HTTP server, each fault seen from the
// client's side: answers unchanged, held, cut, stalled; connects refused; a target that is down.
#include "FaultGate.h"
#include "ProgramRun.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using faultgate::FaultGate;
using faultgate::FaultWindow;

namespace {

const QByteArray Request = "GET /lots HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Answers every request (a head without a body) with the same answer, on keep-alive connections.
class Backend : public QObject
{
public:
    // Builds the body as bodySize 'x' bytes with a letter at every 97th byte, cycling a..z: byte 0
    // is 'a', 97 is 'b', and 2522 (97 × 26) wraps back to 'a'. A chunk forwarded twice, dropped or
    // swapped then changes the bytes, not just their count.
    explicit Backend(int bodySize = 20)
    {
        QByteArray body(bodySize, 'x');
        for (int i = 0; i < bodySize; i += 97)
            body[i] = char('a' + i / 97 % 26); // so a chunk out of place shows
        // Content-Length is bodySize, so a client can tell where each answer ends on a connection
        // that stays open. The answer is built once, and tests compare what the client receives
        // with this exact array.
        response =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(bodySize) +
            "\r\nConnection: keep-alive\r\n\r\n" + body;
        connect(&server, &QTcpServer::newConnection, this, &Backend::onConnection);
    }
    // Port 0 lets the system choose a free port. upstreamDownClosesClient passes a fixed port so
    // it can start the target later on the port the gate already points at.
    bool listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QByteArray response;
    // Counts request heads seen over all connections, so tests can tell whether the target
    // answered at all, for example while the gate holds a stalled answer.
    int requests = 0;

private:
    void onConnection()
    {
        // Takes every pending connection, since one newConnection signal can stand for several of
        // them.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Each connection gets its own buffer, shared with its readyRead handler. A head may
            // arrive split over several reads, or several heads may arrive in one read.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                // Answers each complete head in the buffer: two heads read at once give two
                // answers, and a partial head stays buffered until its blank line arrives. The
                // requests have no body, so removing through the blank line (end + 4) consumes the
                // whole request.
                for (int end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                    buffer->remove(0, end + 4);
                    ++requests;
                    socket->write(response);
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
};

// Records what the gate delivers, as the client sees it: every byte received, whether the
// connection ended, and the last socket error. Everything arrives through the event loop, so tests
// wait on these fields with the QTRY macros.
struct Client
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;

    explicit Client(quint16 port)
    {
        // Without a proxy the socket goes straight to the gate on localhost, whatever proxy the
        // system has set.
        socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
            error = e;
            // An error marks the client closed only when the socket is already unconnected. A
            // refused connect, which never emits disconnected, then reads as closed, but an error
            // on a socket that is still open does not.
            closed = closed || socket.state() == QAbstractSocket::UnconnectedState;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // May be called before the connect completes; QTcpSocket keeps the written bytes until the
    // connection is up.
    void request() { socket.write(Request); }
};

// Kinds that do not use ms, jitterMs or bytes leave them at 0. This matches what parsePlan yields
// for absent keys, as the parsesPlan rows show.
FaultWindow window(qint64 fromMs, qint64 toMs, FaultWindow::Kind kind, int ms = 0, int jitterMs = 0,
                   int bytes = 0)
{
    FaultWindow w;
    w.fromMs = fromMs;
    w.toMs = toMs;
    w.kind = kind;
    w.ms = ms;
    w.jitterMs = jitterMs;
    w.bytes = bytes;
    return w;
}

// Gives one line for a whole plan, with windows joined by "; ", so parsesPlan compares it against
// a single string. An empty list gives an empty string, as the "no windows" row expects. The names
// are looked up by the enum's numeric value, so they must keep the order of FaultWindow::Kind's
// values.
QString fields(const QList<FaultWindow> &windows)
{
    static const char *const kinds[] = {"latency", "cut", "stall", "refuse"};
    QStringList out;
    for (const FaultWindow &w : windows)
        out << QStringLiteral("%1-%2 %3 ms=%4 jitter=%5 bytes=%6")
                   .arg(w.fromMs)
                   .arg(w.toMs)
                   .arg(QLatin1String(kinds[int(w.kind)]))
                   .arg(w.ms)
                   .arg(w.jitterMs)
                   .arg(w.bytes);
    return out.join(QStringLiteral("; "));
}

} // namespace

// Each slot is one test. A slot ending in _data supplies the rows that QtTest runs through the
// slot of the same name.
class TestFaultGate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void forwardsAnswersUnchanged_data();
    void forwardsAnswersUnchanged();
    void latencyHoldsChunksInOrder();
    void cutAnswer_data();
    void cutAnswer();
    void stallHoldsAnswerThenCloses_data();
    void stallHoldsAnswerThenCloses();
    void refuseWindowRefusesConnects();
    void upstreamDownClosesClient();
    void parsesPlan_data();
    void parsesPlan();
    void refusesPlan_data();
    void refusesPlan();
    void programRunsAPlan();
    void programRefusesBadArguments_data();
    void programRefusesBadArguments();

private:
    void startGate(const QList<FaultWindow> &plan, int bodySize = 20);

    // The backend, gate and spy are rebuilt for each test so that no connection or count carries
    // over into the next test.
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<FaultGate> m_gate;
    std::unique_ptr<QSignalSpy> m_lines; // the gate's fault lines from its start
};

// Releases the spy before the gate it watches, and the gate before the target it forwards to.
void TestFaultGate::init()
{
    m_lines.reset();
    m_gate.reset();
    m_backend.reset();
}

void TestFaultGate::cleanup()
{
    m_lines.reset();
    m_gate.reset();
    m_backend.reset();
}

// Starts the target first so the gate has a real port to forward to. The spy is attached before
// start, so lines emitted as the gate starts, such as a window opening at 0.0 s, are recorded. A
// port of 0 would mean the gate is not bound to a real port.
void TestFaultGate::startGate(const QList<FaultWindow> &plan, int bodySize)
{
    m_backend = std::make_unique<Backend>(bodySize);
    QVERIFY(m_backend->listen());
    m_gate = std::make_unique<FaultGate>();
    m_gate->setTarget(QStringLiteral("127.0.0.1"), m_backend->port());
    m_gate->setPlan(plan);
    m_lines = std::make_unique<QSignalSpy>(m_gate.get(), &FaultGate::faultInjected);
    QVERIFY2(m_gate->start(), qPrintable(m_gate->errorString()));
    QVERIFY(m_gate->port() != 0);
}

void TestFaultGate::forwardsAnswersUnchanged_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::newRow("small answer") << 20;
    QTest::newRow("answer of many chunks") << 300000;
}

// Sends three requests on one connection, each after the previous answer is in. The counts should
// then show one connection and three answers, with byte totals that are exact multiples, such as 3
// × Request.size() toward the target. The 300000-byte row makes the answer arrive in many reads,
// which the gate must pass on whole and in order.
void TestFaultGate::forwardsAnswersUnchanged()
{
    QFETCH(int, bodySize);
    startGate({}, bodySize);
    Client client(m_gate->port());
    const QByteArray &answer = m_backend->response;
    for (int i = 1; i <= 3; ++i) {
        client.request();
        QTRY_COMPARE(client.received.size(), i * answer.size());
    }
    QCOMPARE(client.received, answer + answer + answer);
    QVERIFY(!client.closed);
    QCOMPARE(m_backend->requests, 3);
    const FaultGate::Counts counts = m_gate->counts();
    QCOMPARE(counts.connections, 1);
    QCOMPARE(counts.answers, 3);
    QCOMPARE(counts.bytesToClient, 3 * answer.size());
    QCOMPARE(counts.bytesToTarget, 3 * Request.size());
    // With no plan, every fault counter stays at zero.
    QCOMPARE(counts.cuts + counts.stalls + counts.delayedChunks + counts.upstreamFailures, 0);
}

void TestFaultGate::latencyHoldsChunksInOrder()
{
    // Chunks of a long answer each held 200 to 400 ms: any out of order garbles the answer.
    startGate({window(0, 1500, FaultWindow::Kind::Latency, 300, 100)}, 300000);
    Client client(m_gate->port());
    QElapsedTimer clock;
    clock.start();
    client.request();
    QTRY_COMPARE(client.received.size(), m_backend->response.size());
    // The request and the answer's first chunk were each held at least ms - jitter.
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(client.received, m_backend->response);
    // Keeps the number of chunks held inside the window so the second request can show that none
    // were added.
    const qint64 held = m_gate->counts().delayedChunks;
    QVERIFY(held >= 2);
    // The first line records the window opening at 0.0 s. It shows ms and jitterMs as 300±100 and
    // the 1500 ms end as 0:00:01.5.
    QCOMPARE(m_lines->first().first().toString(),
             QStringLiteral("[0.0 s] window 1 opens: latency 300±100 ms until 0:00:01.5"));

    // Past the window the same connection is fast again.
    QTRY_VERIFY_WITH_TIMEOUT(m_gate->elapsedMs() >= 1500, 3000);
    // Clears the first answer so the second one is compared on its own.
    client.received.clear();
    clock.restart();
    client.request();
    QTRY_COMPARE(client.received.size(), m_backend->response.size());
    // No chunk held is what tells it; the time bound only keeps a loaded machine (a sanitizer build
    // beside other tests) from failing it.
    QCOMPARE(m_gate->counts().delayedChunks, held);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // Both answers went over the same connection, and both count as answers.
    QCOMPARE(m_gate->counts().answers, 2);
}

void TestFaultGate::cutAnswer_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("expected"); // -1: fewer than the answer, at least its status line; -2: all but one
    // With bytes 0, the row only checks that the client got less than the whole answer and still
    // got the status line. The two middle rows expect exactly the number of bytes asked for.
    QTest::newRow("half the first chunk") << 200 << 0 << -1;
    QTest::newRow("512 bytes") << 2000 << 512 << 512;
    QTest::newRow("past the first chunks") << 300000 << 200000 << 200000;
    // More than the answer has: cut one byte short of it, or it would be no cut.
    QTest::newRow("more than the answer") << 100 << 100000 << -2;
}

void TestFaultGate::cutAnswer()
{
    QFETCH(int, bodySize);
    QFETCH(int, bytes);
    QFETCH(int, expected);
    startGate({window(0, 60000, FaultWindow::Kind::Cut, 0, 0, bytes)}, bodySize);
    Client client(m_gate->port());
    client.request();
    // Waits until the gate closes the connection, which it does after the cut.
    QTRY_VERIFY(client.closed);
    if (expected >= 0) {
        QCOMPARE(client.received.size(), expected);
    } else if (expected == -2) {
        QCOMPARE(client.received.size(), m_backend->response.size() - 1);
    } else {
        QVERIFY(client.received.size() < m_backend->response.size());
        QVERIFY(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
    }
    // Whatever arrived must be a prefix of the answer: the cut drops the tail and changes no byte
    // before it.
    QVERIFY(m_backend->response.startsWith(client.received));
    const FaultGate::Counts counts = m_gate->counts();
    QCOMPARE(counts.cuts, 1);
    // A cut answer does not count as an answer.
    QCOMPARE(counts.answers, 0);
    QCOMPARE(counts.bytesToClient, client.received.size());
    // section(' ', 2) drops the two fields of the time stamp. For example, "[0.1 s] cut answer
    // after 512 bytes" becomes "cut answer after 512 bytes".
    QCOMPARE(m_lines->last().first().toString().section(QLatin1Char(' '), 2),
             QStringLiteral("cut answer after %1 bytes").arg(client.received.size()));
    QTRY_COMPARE(m_gate->openConnections(), 0);
}

void TestFaultGate::stallHoldsAnswerThenCloses_data()
{
    QTest::addColumn<int>("clientGivesUpMs"); // 0: the client waits
    QTest::newRow("client waits") << 0;
    QTest::newRow("client times out first") << 300;
}

void TestFaultGate::stallHoldsAnswerThenCloses()
{
    QFETCH(int, clientGivesUpMs);
    // Holds each answer for 1500 ms; the body keeps its default of 20 bytes.
    startGate({window(0, 60000, FaultWindow::Kind::Stall, 1500)});
    Client client(m_gate->port());
    QElapsedTimer clock;
    clock.start();
    client.request();
    // The stall is counted once the target's answer reaches the gate and is held.
    QTRY_COMPARE(m_gate->counts().stalls, 1);
    QCOMPARE(m_backend->requests, 1); // the target answered; the gate holds the answer
    if (clientGivesUpMs > 0) {
        QTest::qWait(clientGivesUpMs);
        QVERIFY(client.received.isEmpty());
        client.socket.abort();
        // The gate lets go of the connection then, not when the stall ends.
        QTRY_COMPARE_WITH_TIMEOUT(m_gate->openConnections(), 0, 1000);
        // Aborting well inside the 1500 ms hold shows the gate released the connection without
        // waiting for the stall to end.
        QVERIFY(clock.elapsed() < 1500);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(client.closed, 5000);
        // The client must not see the close until close to the 1500 ms hold; 1400 leaves 100 ms of
        // room below it.
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(client.received.isEmpty());
        QTRY_COMPARE(m_gate->openConnections(), 0);
    }
    QCOMPARE(m_gate->counts().stalls, 1);
    // A stalled answer sends nothing to the client, whether the client waits or gives up.
    QCOMPARE(m_gate->counts().bytesToClient, 0);
}

void TestFaultGate::refuseWindowRefusesConnects()
{
    // Connections are accepted for the first 400 ms, refused from 400 to 1400 ms, and accepted
    // again after that.
    startGate({window(400, 1400, FaultWindow::Kind::Refuse)});
    const QByteArray &answer = m_backend->response;
    // Connects before the window opens, so it must get a full answer.
    Client before(m_gate->port());
    before.request();
    QTRY_COMPARE(before.received, answer);

    // The window closes the open connection and the listening port.
    QTRY_VERIFY(!m_gate->isListening());
    QTRY_VERIFY(before.closed);
    Client during(m_gate->port());
    // While the window is open the port is not listening, so the connect fails with a refusal.
    QTRY_COMPARE(during.error, QAbstractSocket::ConnectionRefusedError);
    // Shows the refusal came inside the window, not after it closed.
    QVERIFY(m_gate->elapsedMs() < 1400);
    QCOMPARE(m_gate->counts().refusals, 1);

    // The gate listens again on the same port, so a client using m_gate->port() can reach it.
    QTRY_VERIFY_WITH_TIMEOUT(m_gate->isListening(), 3000);
    Client after(m_gate->port());
    after.request();
    QTRY_COMPARE(after.received, answer);
    const FaultGate::Counts counts = m_gate->counts();
    // Only before and after reach the gate; the refused connect is not counted as a connection.
    QCOMPARE(counts.connections, 2);
    QCOMPARE(counts.answers, 2);
    QCOMPARE(counts.refusals, 1);
    QStringList lines;
    // Drops each line's time stamp, as in cutAnswer, so the lines can be compared whatever time
    // they were emitted.
    for (const QList<QVariant> &line : qAsConst(*m_lines))
        lines << line.first().toString().section(QLatin1Char(' '), 2);
    QCOMPARE(lines, QStringList({QStringLiteral("window 1 opens: refuse connections until 0:00:01.4"),
                                 QStringLiteral("refusing connections on port %1; open connections closed: 1")
                                     .arg(m_gate->port()),
                                 QStringLiteral("window 1 closes: refuse connections"),
                                 QStringLiteral("listening again on port %1").arg(m_gate->port())}));
}

void TestFaultGate::upstreamDownClosesClient()
{
    // A port nobody listens on, where the target comes up later.
    quint16 port = 0;
    {
        // The probe takes a free port and closes when the block ends, which leaves a port with
        // nothing listening on it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    m_gate = std::make_unique<FaultGate>();
    m_gate->setTarget(QStringLiteral("127.0.0.1"), port);
    // No plan is set, so any failure here comes from the target, not from a window.
    QVERIFY(m_gate->start());
    QSignalSpy failures(m_gate.get(), &FaultGate::upstreamFailed);
    // Runs twice to show the gate keeps accepting after a failed upstream connect and counts each
    // failure.
    for (int i = 1; i <= 2; ++i) {
        Client client(m_gate->port());
        client.request();
        QTRY_VERIFY(client.closed);
        QVERIFY(client.received.isEmpty());
        QCOMPARE(m_gate->counts().upstreamFailures, i);
        // The gate releases the client connection once its upstream connect fails.
        QTRY_COMPARE(m_gate->openConnections(), 0);
    }
    QCOMPARE(failures.size(), 2);
    QVERIFY(failures.first().first().toString().contains(
        QStringLiteral("no connection to 127.0.0.1:%1").arg(port)));

    // A target started later on that same port is reached by the next client, so each client
    // connection opens a fresh connection to the target.
    m_backend = std::make_unique<Backend>();
    QVERIFY(m_backend->listen(port));
    Client client(m_gate->port());
    client.request();
    QTRY_COMPARE(client.received, m_backend->response);
    QCOMPARE(m_gate->counts().answers, 1);
    // The earlier failures stay in the counts after the target comes up.
    QCOMPARE(m_gate->counts().upstreamFailures, 2);
}

void TestFaultGate::parsesPlan_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("windows");
    // Times may be "h:mm:ss" strings or numbers of milliseconds. For example, "0:00:30" gives
    // 30000, and "1:03:00" gives 3600000 + 180000 = 3780000. Keys a window leaves out come back as
    // 0.
    QTest::newRow("every fault")
        << QByteArray(R"([{"from": "0:00:30", "to": "0:00:45", "fault": "latency", "ms": 300, "jitter": 200},
                          {"from": 60000, "to": 90000, "fault": "cut", "bytes": 512},
                          {"from": "0:02:00", "to": "0:02:30", "fault": "stall", "ms": 60000},
                          {"from": "1:03:00", "to": "1:03:10", "fault": "refuse"}])")
        << "30000-45000 latency ms=300 jitter=200 bytes=0; 60000-90000 cut ms=0 jitter=0 bytes=512; "
           "120000-150000 stall ms=60000 jitter=0 bytes=0; 3780000-3790000 refuse ms=0 jitter=0 bytes=0";
    QTest::newRow("no windows") << QByteArray("[]") << QString();
    // Seconds may have a fraction: "0:00:00.25" gives 250 and "0:00:01.5" gives 1500. A window may
    // be as short as 0 to 1 ms.
    QTest::newRow("fractions of a second, defaults")
        << QByteArray(R"([{"from": "0:00:00.25", "to": "0:00:01.5", "fault": "cut"},
                          {"from": 0, "to": 1, "fault": "latency", "ms": 5}])")
        << "250-1500 cut ms=0 jitter=0 bytes=0; 0-1 latency ms=5 jitter=0 bytes=0";
}

void TestFaultGate::parsesPlan()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, windows);
    const faultgate::FaultPlan plan = faultgate::parsePlan(json);
    QCOMPARE(plan.error, QString());
    QCOMPARE(fields(plan.windows), windows);
}

void TestFaultGate::refusesPlan_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // Each error names the item by its 1-based position and must match word for word.
    QTest::newRow("not JSON") << QByteArray("[{") << "not JSON: unterminated object at offset 2";
    QTest::newRow("not an array") << QByteArray(R"({"from": 0})")
                                  << "the plan is a JSON array of fault windows";
    QTest::newRow("not an object") << QByteArray("[3]") << "item 1: not an object";
    QTest::newRow("unknown fault, second item")
        << QByteArray(
               R"([{"from": 0, "to": 10, "fault": "refuse"}, {"from": 0, "to": 10, "fault": "dance"}])")
        << R"(item 2: unknown fault "dance" (latency, cut, stall or refuse))";
    QTest::newRow("no fault") << QByteArray(R"([{"from": 0, "to": 10}])") << R"(item 1: "fault" is missing)";
    QTest::newRow("no end") << QByteArray(R"([{"from": 0, "fault": "refuse"}])")
                            << R"(item 1: "to" is missing)";
    QTest::newRow("minutes past 59")
        << QByteArray(R"([{"from": "0:60:00", "to": "1:00:00", "fault": "refuse"}])")
        << R"(item 1: "from" is not a time (h:mm:ss or milliseconds): "0:60:00")";
    QTest::newRow("negative time") << QByteArray(R"([{"from": 0, "to": -5, "fault": "refuse"}])")
                                   << R"(item 1: "to" is not a time (h:mm:ss or milliseconds): -5)";
    // The error shows the "to" of 30500 ms in clock form as 0:00:30.5.
    QTest::newRow("ends before it starts")
        << QByteArray(R"([{"from": "0:00:45", "to": 30500, "fault": "refuse"}])")
        << R"(item 1: "to" 0:00:30.5 is not after "from" 0:00:45)";
    QTest::newRow("latency without ms")
        << QByteArray(R"([{"from": 0, "to": 10, "fault": "latency"}])") << R"(item 1: "ms" is missing)";
    QTest::newRow("stall of no time") << QByteArray(R"([{"from": 0, "to": 10, "fault": "stall", "ms": 0}])")
                                      << R"(item 1: "ms" must be a whole number of at least 1, not 0)";
    QTest::newRow("jitter above the hold")
        << QByteArray(R"([{"from": 0, "to": 10, "fault": "latency", "ms": 300, "jitter": 400}])")
        << R"(item 1: "jitter" 400 is more than "ms" 300)";
    QTest::newRow("bytes as a fraction")
        << QByteArray(R"([{"from": 0, "to": 10, "fault": "cut", "bytes": 1.5}])")
        << R"(item 1: "bytes" must be a whole number of at least 1, not 1.5)";
    // A key that does not belong to the fault is an error, not something ignored, which is how a
    // misspelt key like "jiter" gets reported.
    QTest::newRow("key of another fault")
        << QByteArray(R"([{"from": 0, "to": 10, "fault": "refuse", "bytes": 10}])")
        << R"(item 1: "bytes" does not apply to refuse)";
    QTest::newRow("misspelt key")
        << QByteArray(R"([{"from": 0, "to": 10, "fault": "latency", "ms": 5, "jiter": 1}])")
        << R"(item 1: "jiter" does not apply to latency)";
}

void TestFaultGate::refusesPlan()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const faultgate::FaultPlan plan = faultgate::parsePlan(json);
    QCOMPARE(plan.error, error);
    // A plan with an error keeps no windows, even when items before the bad one were valid.
    QVERIFY(plan.windows.isEmpty());
}

void TestFaultGate::programRunsAPlan()
{
    // Runs the built program as a separate process against a local target, through its command
    // line and output.
    m_backend = std::make_unique<Backend>(200);
    QVERIFY(m_backend->listen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile planFile(dir.filePath(QStringLiteral("plan.json")));
    QVERIFY(planFile.open(QIODevice::WriteOnly));
    // Cuts every answer after 30 bytes for the first ten minutes, which covers the whole test.
    planFile.write(R"([{"from": 0, "to": "0:10:00", "fault": "cut", "bytes": 30}])");
    planFile.close();

    QProcess gate;
    QByteArray out;
    // Collects standard output as it arrives, so the test can wait for lines while the program is
    // still running.
    connect(&gate, &QProcess::readyReadStandardOutput, this, [&] { out += gate.readAllStandardOutput(); });
    gate.start(QStringLiteral(TIMBERDESK_FAULTGATE),
               {QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--to"),
                QStringLiteral("127.0.0.1:%1").arg(m_backend->port()), QStringLiteral("--plan"),
                planFile.fileName()});
    // --listen 0 makes the program choose a port. The first line of output reports that port, and
    // this pattern captures it.
    const QRegularExpression listening(
        QStringLiteral("listening on 127.0.0.1:(\\d+), forwarding to 127.0.0.1:%1\n").arg(m_backend->port()));
    QTRY_VERIFY(listening.match(QString::fromUtf8(out)).hasMatch());

    Client client(quint16(listening.match(QString::fromUtf8(out)).captured(1).toUInt()));
    client.request();
    QTRY_VERIFY(client.closed);
    QCOMPARE(client.received, m_backend->response.left(30));
    QTRY_VERIFY(out.contains("] cut answer after 30 bytes\n"));

    // Stops the program the way an operator would. It must still exit normally with code 0, after
    // printing its counts.
    gate.terminate();
    QTRY_COMPARE(gate.state(), QProcess::NotRunning);
    QCOMPARE(gate.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gate.exitCode(), 0);
    out += gate.readAllStandardOutput();
    // The output ends with a newline, so splitting on '\n' gives five lines plus an empty last
    // element, six in all. The lines are: listening, the plan's window, the window opening, the
    // cut, and the counts.
    const QList<QByteArray> lines = out.split('\n');
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.at(0).startsWith("listening on 127.0.0.1:"));
    QCOMPARE(lines.at(1), "  window 1: 0:00:00 to 0:10:00, cut after 30 bytes");
    QCOMPARE(lines.at(2), "[0.0 s] window 1 opens: cut after 30 bytes until 0:10:00");
    QVERIFY(lines.at(3).endsWith("] cut answer after 30 bytes"));
    QCOMPARE(lines.at(4), "counts: connections 1, bytes to target " + QByteArray::number(Request.size()) +
                              ", to clients 30, answers 0, cuts 1, stalls 0, refusals 0, delayed chunks 0, "
                              "upstream failures 0");
}

void TestFaultGate::programRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // {plan}: the bad plan file
    // Each row leaves out or garbles one argument. The program must reject it with a one-line
    // message that names that argument.
    QTest::newRow("no target") << QStringList{"--listen", "0"} << "--to HOST:PORT is required";
    QTest::newRow("no port") << QStringList{"--to", "127.0.0.1:8090"}
                             << "--listen PORT is required (0: any free port)";
    QTest::newRow("port out of range") << QStringList{"--listen", "70000", "--to", "127.0.0.1:8090"}
                                       << R"(--listen must be a port from 0 to 65535, not "70000")";
    QTest::newRow("target without port")
        << QStringList{"--listen", "0", "--to", "127.0.0.1"}
        << R"(--to must be HOST:PORT with a port from 1 to 65535, not "127.0.0.1")";
    QTest::newRow("bad plan")
        << QStringList{"--listen", "0", "--to", "127.0.0.1:8090", "--plan", "{plan}"}
        << R"(--plan "{plan}": item 1: unknown fault "dance" (latency, cut, stall or refuse))";
}

// The bad plan file is written for every row but read only by the "bad plan" row. The {plan}
// placeholder is replaced with its path in both the arguments and the expected message.
void TestFaultGate::programRefusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plan = dir.filePath(QStringLiteral("plan.json"));
    QFile file(plan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([{"from": 0, "to": 10, "fault": "dance"}])");
    file.close();
    args.replaceInStrings(QStringLiteral("{plan}"), plan);

    const testsupport::ProgramRun run = testsupport::runProgram(QStringLiteral(TIMBERDESK_FAULTGATE), args);
    QVERIFY(run.finished);
    // The rows expect exit code 2, with only the message and its newline on standard error.
    QCOMPARE(run.code, 2);
    QCOMPARE(run.err, error.replace(QStringLiteral("{plan}"), plan) + QLatin1Char('\n'));
}

// The test runs without a GUI but with a QCoreApplication event loop, which the sockets, process
// signals and QTRY waits all depend on.
QTEST_GUILESS_MAIN(TestFaultGate)
#include "tst_faultgate.moc"
