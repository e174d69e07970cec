// Many clients polling the local exchange at once: each poller is a thread with its own kept-alive
// connection that asks for a 60-row page of lots again and again; latencies are per request.
#include "Pollers.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>

using bench::percentile;
using bench::Poller;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Only the --quick flag changes the load: 4 pollers of 5 requests each (20 in all) instead of
    // 50 of 100 (5,000 in all).
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int pollers = quick ? 4 : 50;
    const int perPoller = quick ? 5 : 100;

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    // An empty list is the one case treated as a setup failure here; the message reports it as no
    // active session in the seed.
    std::vector<Poller> all = bench::makePollers(host, pollers);
    if (all.empty()) {
        std::fprintf(stderr, "no active session in the seed\n");
        return 1;
    }
    // The count is set on every poller before any thread starts, so no thread sees it change.
    for (Poller &p : all)
        p.requests = perPoller;
    const quint16 port = quint16(QUrl(host.baseUrl()).port());

    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (Poller &p : all)
        threads.emplace_back([&p, port] { bench::runPoller(p, port); });
    for (auto &t : threads)
        t.join();
    // The wall time runs from the first thread's start to the last join, so the rate printed below
    // is requests over the whole run.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;

    std::vector<double> latencies;
    int failures = 0;
    for (const Poller &p : all) {
        // Latencies are merged only after every join, so reading the pollers' vectors needs no
        // lock.
        latencies.insert(latencies.end(), p.latenciesMs.begin(), p.latenciesMs.end());
        failures += p.failures;
    }
    std::printf("%d pollers x %d GetSaleDemands (60-row page) on loopback: %zu requests in %.2f s (%.0f/s)\n",
                pollers, perPoller, latencies.size(), seconds, double(latencies.size()) / seconds);
    std::printf("latency median %.2f ms, p99 %.2f ms, max %.2f ms; failures %d\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0), failures);
    // Any failed request makes the exit code 1.
    return failures == 0 ? 0 : 1;
}
