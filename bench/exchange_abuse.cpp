// 50 pollers against the local exchange, first alone and then while other clients abuse it:
// oversized heads, endless bodies (chunked without end, a length past the limit, a body just under
// the limit that stalls), a slow trickle of bytes on many connections and malformed SOAP. Prints
// the pollers' latency in both phases, what each abuser got back, and the memory of the process
// (the exchange runs in it; the clients' threads add little). Ends with 1 when a poller failed or
// an abuser was not refused or cut off.
#include "Pollers.h"
#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <thread>

using bench::percentile;
using bench::Poller;

namespace {

const QByteArray ServicePath = "/LotHallSrv.dll/soap/IENGL_SERV";

QByteArray head(const QByteArray &extra)
{
    return "POST " + ServicePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + extra;
}

// The status code of what came back before the server closed, or 0.
int statusOf(const QByteArray &reply)
{
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

// Sends what it is given and reads until the server answers and closes (or timeoutMs passes).
int sendAndWait(quint16 port, const QByteArray &data, int timeoutMs)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return 0;
    s.write(data);
    s.waitForBytesWritten(timeoutMs);
    QByteArray reply;
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && !t.hasExpired(timeoutMs)) {
        if (s.waitForReadyRead(100))
            reply += s.readAll();
    }
    reply += s.readAll();
    return statusOf(reply);
}

struct Abuse
{
    std::atomic<int> oversizedHead431{0};
    std::atomic<int> chunked501{0};
    std::atomic<int> tooLong413{0};
    std::atomic<int> stalledBody408{0};
    std::atomic<int> trickle408{0};
    std::atomic<int> trickleConnections{0};
    std::atomic<int> malformed500{0};
    std::atomic<int> unexpected{0};
};

void countAs(int status, int expected, std::atomic<int> &counter, Abuse &a)
{
    if (status == expected)
        ++counter;
    else
        ++a.unexpected;
}

void oversizedHeads(quint16 port, const std::atomic<bool> &stop, Abuse &a)
{
    const QByteArray data = head("X-Padding: " + QByteArray(200 * 1024, 'a'));
    while (!stop)
        countAs(sendAndWait(port, data, 5000), 431, a.oversizedHead431, a);
}

// A chunked body that goes on until the server stops it, and a length no server keeps.
void endlessBodies(quint16 port, const std::atomic<bool> &stop, Abuse &a)
{
    const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n";
    while (!stop) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(5000))
            continue;
        s.write(head("Transfer-Encoding: chunked\r\n\r\n"));
        QByteArray reply;
        for (int i = 0; i < 256 && s.state() == QAbstractSocket::ConnectedState; ++i) {
            s.write(chunk);
            s.waitForBytesWritten(1000);
            if (s.waitForReadyRead(1))
                reply += s.readAll();
        }
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(1000))
            reply += s.readAll();
        countAs(statusOf(reply + s.readAll()), 501, a.chunked501, a);
        countAs(
            sendAndWait(port, head("Content-Length: 1000000000000\r\n\r\n") + QByteArray(4096, 'f'), 5000),
            413, a.tooLong413, a);
    }
}

// A body just under the limit that stops short: held until the request's deadline, then 408.
void stalledBody(quint16 port, const std::atomic<bool> &stop, Abuse &a)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return;
    // Written a piece at a time, so that this client holds little and the memory is the server's.
    const int length = protocol::SoapHttpServer::MaxBodyBytes;
    s.write(head("Content-Length: " + QByteArray::number(length) + "\r\n\r\n"));
    const QByteArray piece(64 * 1024, 'g');
    for (int sent = 0; sent < length - 1 && s.state() == QAbstractSocket::ConnectedState;) {
        const int n = std::min(piece.size(), length - 1 - sent);
        s.write(piece.constData(), n);
        s.waitForBytesWritten(1000);
        sent += n;
    }
    QByteArray reply;
    while (!stop && s.state() == QAbstractSocket::ConnectedState) {
        s.waitForBytesWritten(100);
        if (s.waitForReadyRead(100))
            reply += s.readAll();
    }
    if (!reply.isEmpty())
        countAs(statusOf(reply), 408, a.stalledBody408, a);
}

// Many connections, each sending its request one byte at a time, 100 ms apart.
void trickle(quint16 port, const std::atomic<bool> &stop, Abuse &a, int connections)
{
    const QByteArray data = head("Content-Length: 10\r\n\r\n<x>trickle");
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<int> at(static_cast<size_t>(connections), 0);
    std::vector<QByteArray> replies(static_cast<size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        if (sockets.back()->waitForConnected(5000))
            ++a.trickleConnections;
    }
    std::vector<bool> done(size_t(connections), false);
    while (!stop) {
        for (int i = 0; i < connections; ++i) {
            QTcpSocket &s = *sockets[size_t(i)];
            if (done[size_t(i)])
                continue;
            if (s.state() == QAbstractSocket::ConnectedState && at[size_t(i)] < data.size() - 1) {
                s.write(data.mid(at[size_t(i)]++, 1));
                s.waitForBytesWritten(10);
            }
            s.waitForReadyRead(0);
            replies[size_t(i)] += s.readAll();
            if (s.state() != QAbstractSocket::ConnectedState) {
                done[size_t(i)] = true;
                countAs(statusOf(replies[size_t(i)]), 408, a.trickle408, a);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void malformedSoap(quint16 port, const std::atomic<bool> &stop, Abuse &a)
{
    const QList<QByteArray> bodies = {
        "not xml at all", "<SOAP-ENV:Envelope><SOAP-ENV:Body><unclosed>",
        "<?xml version=\"1.0\"?><a:Envelope xmlns:a=\"urn:x\"><a:Body/></a:Envelope>",
        QByteArray(1024 * 1024, '<'), "<a>" + QByteArray(300000, '&') + "</a>"};
    QTcpSocket s;
    for (int i = 0; !stop; ++i) {
        if (s.state() != QAbstractSocket::ConnectedState) {
            s.abort();
            s.connectToHost(QHostAddress::LocalHost, port);
            if (!s.waitForConnected(5000))
                continue;
        }
        const QByteArray &body = bodies.at(i % bodies.size());
        s.write(head("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n") + body);
        const QByteArray reply = bench::readReply(s);
        countAs(reply.contains("faultstring") ? statusOf(reply) : 0, 500, a.malformed500, a);
    }
}

struct Phase
{
    std::vector<double> latencies;
    int failures = 0;
    double seconds = 0;
};

Phase poll(std::vector<Poller> pollers, quint16 port, int seconds)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    wall.start();
    for (Poller &p : pollers) {
        p.requests = 0;
        threads.emplace_back([&p, port, &stop] { bench::runPoller(p, port, &stop); });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto &t : threads)
        t.join();
    Phase r;
    r.seconds = double(wall.nsecsElapsed()) / 1e9;
    for (const Poller &p : pollers) {
        r.latencies.insert(r.latencies.end(), p.latenciesMs.begin(), p.latenciesMs.end());
        r.failures += p.failures;
    }
    return r;
}

void printPhase(const char *name, const Phase &p)
{
    std::printf("%s: %zu requests in %.1f s (%.0f/s), latency median %.2f ms, p99 %.2f ms, max %.2f ms; "
                "failures %d\n",
                name, p.latencies.size(), p.seconds, double(p.latencies.size()) / p.seconds,
                percentile(p.latencies, 0.5), percentile(p.latencies, 0.99), percentile(p.latencies, 1.0),
                p.failures);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // --quick for the test run: fewer pollers, short phases and a 1 s request deadline, so that
    // the trickle and the stalled body are cut off within the run too.
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int pollerCount = quick ? 8 : 50;
    const int calmSeconds = quick ? 2 : 15;
    const int abuseSeconds = quick ? 4 : 40; // past the default 30 s request deadline
    const int trickleConnections = quick ? 10 : 100;

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    if (quick)
        host.run([](ExchangeServer &x) { x.http().setTimeouts(60000, 1000); });
    const std::vector<Poller> pollers = bench::makePollers(host, pollerCount);
    if (pollers.empty()) {
        std::fprintf(stderr, "no active session in the seed\n");
        return 1;
    }
    const quint16 port = quint16(QUrl(host.baseUrl()).port());

    const long rssStart = bench::statusKb("VmRSS");
    const Phase calm = poll(pollers, port, calmSeconds);
    const long rssCalm = bench::statusKb("VmRSS");

    Abuse abuse;
    std::atomic<bool> stopAbuse{false};
    std::vector<std::thread> abusers;
    abusers.emplace_back([&] { oversizedHeads(port, stopAbuse, abuse); });
    abusers.emplace_back([&] { endlessBodies(port, stopAbuse, abuse); });
    abusers.emplace_back([&] { stalledBody(port, stopAbuse, abuse); });
    abusers.emplace_back([&] { trickle(port, stopAbuse, abuse, trickleConnections); });
    abusers.emplace_back([&] { malformedSoap(port, stopAbuse, abuse); });
    long rssAbusePeak = 0;
    std::thread sampler([&] {
        while (!stopAbuse) {
            rssAbusePeak = std::max(rssAbusePeak, bench::statusKb("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const Phase abused = poll(pollers, port, abuseSeconds);
    stopAbuse = true;
    for (auto &t : abusers)
        t.join();
    sampler.join();
    // The exchange lets go of what the abusers left once their connections are gone.
    host.run([](ExchangeServer &) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rssAfter = bench::statusKb("VmRSS");
    // What of that is free memory the allocator keeps rather than memory still in use.
    malloc_trim(0);
    const long rssTrimmed = bench::statusKb("VmRSS");

    std::printf("%d pollers, GetSaleDemands (60-row page) on loopback\n", pollerCount);
    printPhase("alone       ", calm);
    printPhase("under abuse ", abused);
    std::printf("abusers: oversized heads refused (431) %d, chunked endless bodies refused (501) %d, "
                "endless lengths refused (413) %d, stalled 16 MB body cut off (408) %d, trickling "
                "connections cut off (408) %d of %d, malformed SOAP answered with a fault (500) %d, "
                "unexpected answers %d\n",
                abuse.oversizedHead431.load(), abuse.chunked501.load(), abuse.tooLong413.load(),
                abuse.stalledBody408.load(), abuse.trickle408.load(), abuse.trickleConnections.load(),
                abuse.malformed500.load(), abuse.unexpected.load());
    std::printf("process RSS (exchange and clients): start %.1f MB, after the calm phase %.1f MB, peak under "
                "abuse %.1f MB, after %.1f MB (%.1f MB once the allocator gave back its free memory); peak "
                "of the run %.1f MB\n",
                rssStart / 1024.0, rssCalm / 1024.0, rssAbusePeak / 1024.0, rssAfter / 1024.0,
                rssTrimmed / 1024.0, bench::statusKb("VmHWM") / 1024.0);

    const bool refused = abuse.oversizedHead431 > 0 && abuse.chunked501 > 0 && abuse.tooLong413 > 0 &&
                         abuse.stalledBody408 == 1 && abuse.trickle408 == abuse.trickleConnections &&
                         abuse.malformed500 > 0 && abuse.unexpected == 0;
    const bool ok = calm.failures == 0 && abused.failures == 0 && refused;
    std::printf("%s\n", ok ? "served throughout; every abuse refused or cut off" : "FAILED");
    return ok ? 0 : 1;
}
