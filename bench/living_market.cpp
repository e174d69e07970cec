// The living market under load: the full-day scenario's forty agents on the exchange's clock at
// 60 times real speed, with one client polling a 60-row page at a client's pace meanwhile. Prints the
// exchange thread's CPU per simulated hour, the bids per second at the peak, the poll's p50/p99 and
// the process's peak resident memory.
#include "MarketAgents.h"
#include "Pollers.h"
#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

using bench::percentile;

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // The quick run plays the short scenario ten times faster: a smoke test of the program.
    const double speed = quick ? 600 : 60;
    const long rssBefore = bench::statusKb("VmRSS");

    ExchangeOptions options;
    options.scenario = quick ? QStringLiteral("short") : QStringLiteral("day");
    options.clockSpeed = speed;
    ExchangeHost host(options);
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    qint64 dayMs = 0;
    double cpuStart = 0;
    host.run([&](ExchangeServer &s) {
        dayMs = s.agents()->scenario().schedule.last().atMs + 60 * 1000;
        cpuStart = threadCpuSeconds();
    });
    std::vector<bench::Poller> pollers = bench::makePollers(host, 1);
    if (pollers.empty()) {
        std::fprintf(stderr, "the scenario's session is not active\n");
        return 1;
    }
    const quint16 port = quint16(QUrl(host.baseUrl()).port());

    // A client polls every 15 s of exchange time, as the list poll does.
    std::atomic<bool> stop{false};
    int withRows = 0;
    bench::Poller &poller = pollers.front();
    std::thread client([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return;
        const auto pace = std::chrono::microseconds(qint64(15e6 / speed));
        while (!stop.load()) {
            const auto next = std::chrono::steady_clock::now() + pace;
            QElapsedTimer t;
            t.start();
            socket.write(poller.httpRequest);
            const QByteArray reply = bench::readReply(socket);
            poller.latenciesMs.push_back(double(t.nsecsElapsed()) / 1e6);
            // Once every lot has gone into a deal the page is empty ("Нет данных"), which is no failure.
            if (!reply.startsWith("HTTP/1.1 200"))
                ++poller.failures;
            else if (reply.contains("ID_DEMAND="))
                ++withRows;
            std::this_thread::sleep_until(next);
        }
    });

    // Bids counted once a second of real time.
    int lastBids = 0, peakBids = 0, totalBids = 0, deals = 0;
    qint64 simulated = 0;
    QElapsedTimer wall;
    wall.start();
    while (simulated < dayMs) {
        QThread::msleep(1000);
        host.run([&](ExchangeServer &s) {
            totalBids = 0;
            for (const Lot &l : s.market().lots.items)
                totalBids += l.bids.size();
            deals = s.market().deals.items.size();
            simulated = s.agents()->nowFromStart();
        });
        peakBids = std::max(peakBids, totalBids - lastBids);
        lastBids = totalBids;
    }
    double cpu = 0;
    host.run([&](ExchangeServer &) { cpu = threadCpuSeconds() - cpuStart; });
    stop = true;
    client.join();

    const double hours = double(simulated) / 3.6e6;
    std::printf("%s scenario, clock speed %.0f: %.2f h of exchange time in %.1f s\n",
                quick ? "short" : "full-day", speed, hours, double(wall.elapsed()) / 1000);
    std::printf("bids %d, deals %d; peak %d bids per second of real time\n", totalBids, deals, peakBids);
    std::printf("exchange thread CPU %.2f s: %.2f s per simulated hour\n", cpu, cpu / std::max(hours, 1e-9));
    std::printf(
        "client poll (60-row page every %.0f ms): %zu polls (%d with lots), p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms, failures %d\n",
        15000 / speed, poller.latenciesMs.size(), withRows, percentile(poller.latenciesMs, 0.5),
        percentile(poller.latenciesMs, 0.99), percentile(poller.latenciesMs, 1.0), poller.failures);
    std::printf("peak RSS %ld kB (%ld kB before the exchange started)\n", bench::statusKb("VmHWM"),
                rssBefore);
    return poller.failures == 0 && totalBids > 0 ? 0 : 1;
}
