// Many clients polling the local exchange at once: each poller is a thread with its own kept-alive
// connection that asks for a 60-row page of lots again and again; latencies are per request.
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "RequestText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Poller
{
    QByteArray httpRequest;
    int requests = 0;
    std::vector<double> latenciesMs;
    int failures = 0;
};

QByteArray readReply(QTcpSocket &socket)
{
    QByteArray data;
    int headEnd = -1;
    qint64 length = -1;
    while (true) {
        if (headEnd < 0) {
            headEnd = data.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = data.left(headEnd).toLower();
                const int at = head.indexOf("content-length:");
                length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
        }
        if (headEnd >= 0 && data.size() >= headEnd + 4 + length)
            return data;
        if (!socket.waitForReadyRead(30000))
            return {};
        data += socket.readAll();
    }
}

void run(Poller &p, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) {
        p.failures = p.requests;
        return;
    }
    p.latenciesMs.reserve(size_t(p.requests));
    for (int i = 0; i < p.requests; ++i) {
        QElapsedTimer t;
        t.start();
        socket.write(p.httpRequest);
        const QByteArray reply = readReply(socket);
        if (!reply.startsWith("HTTP/1.1 200") || !reply.contains("ID_DEMAND="))
            ++p.failures;
        p.latenciesMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int pollers = quick ? 4 : 50;
    const int perPoller = quick ? 5 : 100;

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    std::vector<QString> keys;
    int sessionId = -1;
    host.run([&](ExchangeServer &s) {
        Market &m = s.market();
        for (const TradingSession &session : m.sessions.items) {
            if (session.stage == 15) {
                sessionId = session.id;
                break;
            }
        }
        const int trader = m.accounts.traders.isEmpty() ? 0 : m.accounts.traders.firstKey();
        for (int i = 0; i < pollers; ++i)
            keys.push_back(m.openSession(trader));
    });
    if (sessionId < 0) {
        std::fprintf(stderr, "no active session in the seed\n");
        return 1;
    }

    std::vector<Poller> all;
    all.resize(size_t(pollers));
    const quint16 port = quint16(QUrl(host.baseUrl()).port());
    for (int i = 0; i < pollers; ++i) {
        // No UPDATE=1: every poll gets the whole page, the expensive case.
        const QString request = protocol::RequestWriter()
                                    .add(QLatin1String("ID_SECTION"), 2)
                                    .add(QLatin1String("ID_SESSION"), sessionId)
                                    .add(QLatin1String("CUR_DEMAND"), 1)
                                    .add(QLatin1String("COUNT_DEMANDS"), 60)
                                    .endRow();
        const protocol::CallArgs args{request, {}, 0, 0, {}, 0};
        const QByteArray body = protocol::soap::writeRequest(
            protocol::IENGL_SERVNamespace, QStringLiteral("GetSaleDemands"),
            protocol::requestParts(protocol::OperationShape::RPCE, args),
            {{QStringLiteral("TAuthHeader"),
              protocol::ENGL_SERVIntfNamespace,
              QStringLiteral("TAuthHeader"),
              {protocol::soap::Value::string(QStringLiteral("Account"), keys[size_t(i)])}}});
        Poller &p = all[size_t(i)];
        p.requests = perPoller;
        p.httpRequest = "POST /LotHallSrv.dll/soap/IENGL_SERV HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                        "SOAPAction: \"urn:ENGL_SERVIntf-IENGL_SERV#GetSaleDemands\"\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (Poller &p : all)
        threads.emplace_back([&p, port] { run(p, port); });
    for (auto &t : threads)
        t.join();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;

    std::vector<double> latencies;
    int failures = 0;
    for (const Poller &p : all) {
        latencies.insert(latencies.end(), p.latenciesMs.begin(), p.latenciesMs.end());
        failures += p.failures;
    }
    std::printf("%d pollers x %d GetSaleDemands (60-row page) on loopback: %zu requests in %.2f s (%.0f/s)\n",
                pollers, perPoller, latencies.size(), seconds, double(latencies.size()) / seconds);
    std::printf("latency median %.2f ms, p99 %.2f ms, max %.2f ms; failures %d\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0), failures);
    return failures == 0 ? 0 : 1;
}
