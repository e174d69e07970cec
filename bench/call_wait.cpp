// What the main thread's call wait costs and buys. While one call waits for a slow server, a helper
// thread posts an event to the main thread every 10 ms and the receiver notes how late each one
// came: through the call worker (the wait loop keeps serving events) and through the old blocking
// path. Then the same bare call answered at once, made many times each way in alternating rounds:
// the price of handing a call to the worker and waking the main thread.
#include "CallWait.h"
#include "CallWaitLoop.h"
#include "ENGL_SERVIntf.h"
#include "FakeSoapServer.h"
#include "HttpTransport.h"
#include "SoapEnvelope.h"
#include "Stats.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using bench::median;
using bench::percentile;
using Clock = std::chrono::steady_clock;

const QEvent::Type TickType = QEvent::Type(QEvent::registerEventType());

struct TickEvent : QEvent
{
    explicit TickEvent(Clock::time_point posted) : QEvent(TickType), posted(posted) {}
    Clock::time_point posted;
};

// Lives on the main thread: how long each tick waited in its queue.
class TickReceiver : public QObject
{
public:
    std::vector<double> lateMs;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != TickType)
            return QObject::event(e);
        const auto late = Clock::now() - static_cast<TickEvent *>(e)->posted;
        lateMs.push_back(std::chrono::duration<double, std::milli>(late).count());
        return true;
    }
};

// Posts a tick every 10 ms to the receiver from a thread of its own, on a fixed cadence.
class Ticker
{
public:
    explicit Ticker(TickReceiver &receiver) : m_receiver(receiver)
    {
        m_thread = std::thread([this] {
            auto next = Clock::now();
            while (!m_stop.load()) {
                QCoreApplication::postEvent(&m_receiver, new TickEvent(Clock::now()));
                m_posted.fetch_add(1);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    // Stops posting, then lets the main thread take what is still queued.
    int stop()
    {
        m_stop.store(true);
        m_thread.join();
        const int posted = m_posted.load();
        QElapsedTimer guard;
        guard.start();
        while (int(m_receiver.lateMs.size()) < posted && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return posted;
    }

private:
    TickReceiver &m_receiver;
    std::thread m_thread;
    std::atomic_bool m_stop{false};
    std::atomic_int m_posted{0};
};

protocol::HttpRequest getTimeRequest(const QString &url)
{
    protocol::HttpRequest r;
    r.url = QUrl(url);
    r.body = protocol::soap::writeRequest(protocol::IENGL_SERVNamespace, QStringLiteral("GetTime"), {});
    r.headers = {
        {"Content-Type", "text/xml; charset=\"utf-8\""},
        {"SOAPAction", '"' + (protocol::IENGL_SERVNamespace + QStringLiteral("#GetTime")).toUtf8() + '"'},
    };
    return r;
}

bool answered(const protocol::HttpResponse &r)
{
    return r.status == 200 && r.networkError.isEmpty() && r.body.contains("GetTimeResponse");
}

struct Lateness
{
    int posted = 0;
    std::vector<double> lateMs;
    double callMs = 0;
    bool ok = true;
};

// Ticks while call runs on the main thread; an empty call keeps the main loop idle for idleMs.
Lateness measure(const std::function<bool()> &call, int idleMs)
{
    TickReceiver receiver;
    Lateness out;
    QElapsedTimer t;
    {
        Ticker ticker(receiver);
        t.start();
        if (call) {
            out.ok = call();
        } else {
            QEventLoop idle;
            QTimer::singleShot(idleMs, &idle, &QEventLoop::quit);
            idle.exec();
        }
        out.callMs = double(t.nsecsElapsed()) / 1e6;
        out.posted = ticker.stop();
    }
    out.lateMs = std::move(receiver.lateMs);
    if (int(out.lateMs.size()) != out.posted)
        out.ok = false;
    return out;
}

void printLateness(const char *what, const Lateness &l)
{
    std::printf("  %-44s count %4zu  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  (ran %.0f ms)\n", what,
                l.lateMs.size(), median(l.lateMs), percentile(l.lateMs, 0.99),
                l.lateMs.empty() ? 0.0 : *std::max_element(l.lateMs.begin(), l.lateMs.end()), l.callMs);
}

// The same call made through the call worker and on this thread, in rounds that alternate which
// way goes first, so neither always follows the other.
struct Interleaved
{
    std::vector<double> freshMs, oldMs;
    std::vector<double> roundRatios;
    bool failed = false;

    void run(const protocol::HttpRequest &request, bool (*check)(const protocol::HttpResponse &), int rounds,
             int perRound, int warmUp, const std::function<void()> &beforeRound)
    {
        timeCalls(request, check, true, warmUp, nullptr);
        timeCalls(request, check, false, warmUp, nullptr);
        for (int round = 0; round < rounds && !failed; ++round) {
            if (beforeRound)
                beforeRound();
            std::vector<double> fresh, old;
            const bool freshFirst = round % 2 == 0;
            timeCalls(request, check, freshFirst, perRound, freshFirst ? &fresh : &old);
            timeCalls(request, check, !freshFirst, perRound, freshFirst ? &old : &fresh);
            if (median(old) > 0)
                roundRatios.push_back(median(fresh) / median(old));
            freshMs.insert(freshMs.end(), fresh.begin(), fresh.end());
            oldMs.insert(oldMs.end(), old.begin(), old.end());
        }
    }

    bool measured() const { return !failed && !freshMs.empty() && !oldMs.empty(); }
    double ratio() const { return median(oldMs) > 0 ? median(freshMs) / median(oldMs) : 0; }

    void print() const
    {
        std::printf("  new path: send via the call worker      median %.3f ms per call  p90 %.3f ms  (%zu "
                    "calls)\n",
                    median(freshMs), percentile(freshMs, 0.9), freshMs.size());
        std::printf("  old path: sendHere on the main thread   median %.3f ms per call  p90 %.3f ms  (%zu "
                    "calls)\n",
                    median(oldMs), percentile(oldMs, 0.9), oldMs.size());
        std::printf("  new / old: %.3f, new - old: %.1f us per call; per round new / old from %.3f to %.3f\n",
                    ratio(), (median(freshMs) - median(oldMs)) * 1000,
                    roundRatios.empty() ? 0.0 : *std::min_element(roundRatios.begin(), roundRatios.end()),
                    roundRatios.empty() ? 0.0 : *std::max_element(roundRatios.begin(), roundRatios.end()));
    }

private:
    void timeCalls(const protocol::HttpRequest &request, bool (*check)(const protocol::HttpResponse &),
                   bool offThread, int n, std::vector<double> *into)
    {
        for (int i = 0; i < n && !failed; ++i) {
            QElapsedTimer t;
            t.start();
            const protocol::HttpResponse r = offThread ? protocol::HttpTransport::send(request)
                                                       : protocol::HttpTransport::sendHere(request);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            if (!check(r)) {
                std::fprintf(stderr, "call came back unexpected: HTTP %d %s\n", r.status,
                             qPrintable(r.networkError));
                failed = true;
            } else if (into) {
                into->push_back(ms);
            }
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int holdMs = quick ? 2000 : 5000;
    const int rounds = quick ? 3 : 20;
    const int perRound = quick ? 20 : 100;
    const int warmUp = quick ? 10 : 100;

    ui::CallWaitLoop::install();
    testsupport::FakeSoapServer server;
    const auto instant = testsupport::FakeReply::serverTime(QDateTime::currentDateTimeUtc());
    server.setStanding(QStringLiteral("GetTime"), instant);
    const protocol::HttpRequest request = getTimeRequest(server.baseUrl());
    bool failed = false;

    // 1. The main thread's events while one call waits.
    std::printf("main thread event lateness, a tick posted every 10 ms while one GetTime waits %d ms:\n",
                holdMs);
    const Lateness idle = measure({}, 1000);
    printLateness("idle main loop, no call (floor)", idle);
    auto slowCall = [&](bool offThread) {
        return [&, offThread] {
            server.enqueue(QStringLiteral("GetTime"), testsupport::FakeReply(instant).delayed(holdMs));
            const protocol::HttpResponse r = offThread ? protocol::HttpTransport::send(request)
                                                       : protocol::HttpTransport::sendHere(request);
            return answered(r);
        };
    };
    const Lateness fresh = measure(slowCall(true), 0);
    printLateness("new path: send, CallWaitLoop waits", fresh);
    const Lateness old = measure(slowCall(false), 0);
    printLateness("old path: sendHere, main thread blocked", old);
    const double freshP99 = percentile(fresh.lateMs, 0.99);
    std::printf("  aim: new path p99 <= 50 ms: %s (%.2f ms)\n",
                fresh.lateMs.empty() ? "not measured"
                : freshP99 <= 50     ? "met"
                                     : "MISSED",
                freshP99);
    for (const Lateness *l : {&idle, &fresh, &old}) {
        if (!l->ok)
            failed = true;
    }
    // The server's delay is a coarse timer, a few per cent either way.
    if (fresh.callMs < 0.9 * holdMs || old.callMs < 0.9 * holdMs) {
        std::fprintf(stderr, "a delayed call came back before the server answered\n");
        failed = true;
    }

    // 2. The bare call answered at once, each way in turn. Each path keeps its own connection
    // alive: the new one on the call worker, the old one here; the warm-up opens both.
    Interleaved bare;
    bare.run(request, answered, rounds, perRound, warmUp, [&] {
        // The server keeps what it was asked; a fresh list each round keeps its work the same.
        server.clear();
        server.setStanding(QStringLiteral("GetTime"), instant);
    });
    std::printf("hand-off cost, GetTime answered at once: %d rounds x %d calls each way, interleaved, after "
                "%d warm-up calls each way\n",
                rounds, perRound, warmUp);
    std::printf("  (kept-alive connections: the new path's live on the call worker thread, the old "
                "path's on the main thread)\n");
    bare.print();
    std::printf("  aim: new / old <= 1.05: %s\n",
                bare.measured() ? (bare.ratio() <= 1.05 ? "met" : "MISSED") : "not measured");

    // The hand-off alone: a call the transport refuses before any network, so only the way there
    // and back is timed.
    protocol::HttpRequest refused = request;
    refused.url = QUrl(QStringLiteral("bench:nowhere"));
    Interleaved handOff;
    handOff.run(refused,
                [](const protocol::HttpResponse &r) { return r.status == 0 && !r.networkError.isEmpty(); },
                rounds, perRound, warmUp, {});
    std::printf("the hand-off alone, a call refused before the network (bad address), same rounds:\n");
    handOff.print();
    const bool callFailed = !bare.measured() || !handOff.measured();
    std::printf("calls made while another waited: %d\n", protocol::nestedCalls());
    return failed || callFailed ? 1 : 0;
}
