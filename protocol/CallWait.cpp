#include "CallWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QNetworkReply>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace protocol {

namespace {

constexpr int SpinMicroseconds = 150;

thread_local WaitSubject currentSubject;
CallWaiter *registeredWaiter = nullptr;
int waitDepth = 0;
int nestedCallCount = 0;

// What a call given up by the user comes back as.
HttpResponse givenUp()
{
    HttpResponse r;
    r.networkError = AbandonedText;
    r.networkErrorCode = QNetworkReply::OperationCanceledError;
    return r;
}

// The thread that makes the main thread's calls. One thread keeps them in order and lets its
// kept-alive connections serve call after call; a socket belongs to the thread that made it.
class CallWorker : public QThread
{
public:
    CallWorker() { setObjectName(QStringLiteral("CallWorker")); }

    // The call under way was given up, but a connect or a name lookup, which cannot be cut short,
    // may hold the thread for the whole time-out.
    bool heldByAGivenUpCall()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current && m_current->abandoned();
    }

    // Ends once the call under way is done; what waited behind it is handed back.
    std::deque<std::shared_ptr<PendingCall>> retire()
    {
        std::deque<std::shared_ptr<PendingCall>> queue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            queue.swap(m_queue);
        }
        m_wake.notify_one();
        return queue;
    }

    void post(std::shared_ptr<PendingCall> call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(call));
        }
        m_wake.notify_one();
    }

    // Cuts off what is under way and ends the thread; false when a connect outlasts the wait.
    bool stop(int waitMs)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            for (const auto &call : m_queue)
                call->abandon();
            if (m_current)
                m_current->abandon();
        }
        m_wake.notify_one();
        return wait(waitMs);
    }

protected:
    void run() override
    {
        while (true) {
            std::shared_ptr<PendingCall> call;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping && m_queue.empty())
                    break;
                call = std::move(m_queue.front());
                m_queue.pop_front();
                m_current = call;
            }
            // Given up before it left: it never goes out.
            HttpResponse response = call->abandoned() ? givenUp() : HttpTransport::sendHere(call->request());
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_current.reset();
            }
            call->finish(std::move(response));
        }
        // The connections of this thread close here, on the thread that made them.
        HttpTransport::closeConnections();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<PendingCall>> m_queue;
    std::shared_ptr<PendingCall> m_current;
    bool m_stopping = false;
};

struct Workers
{
    CallWorker *current = nullptr;
    std::vector<CallWorker *> retired; // each ends after its given-up call
};

Workers &workers()
{
    static Workers w;
    return w;
}

// Stopped with the application; a worker caught in a connect is left to the process's end rather
// than destroyed while it runs.
void stopWorkers()
{
    Workers &w = workers();
    if (w.current)
        w.retired.push_back(std::exchange(w.current, nullptr));
    for (CallWorker *worker : std::exchange(w.retired, {})) {
        if (worker->stop(3000))
            delete worker;
    }
}

CallWorker *startWorker()
{
    auto *worker = new CallWorker;
    worker->start();
    return worker;
}

// Main thread only.
CallWorker *worker()
{
    Workers &w = workers();
    if (!w.current) {
        w.current = startWorker();
        qAddPostRoutine(stopWorkers);
    } else if (w.current->heldByAGivenUpCall()) {
        // The next call does not queue behind a connect the user gave up on: a new thread takes
        // over, and the old one ends once that connect does.
        CallWorker *old = std::exchange(w.current, startWorker());
        for (auto &call : old->retire())
            w.current->post(std::move(call));
        w.retired.push_back(old);
        QObject::connect(old, &QThread::finished, QCoreApplication::instance(), [old] {
            auto &retired = workers().retired;
            const auto it = std::find(retired.begin(), retired.end(), old);
            if (it != retired.end()) {
                retired.erase(it);
                old->wait(); // told just before its end
                delete old;
            }
        });
    }
    return w.current;
}

class WaitDepth
{
public:
    WaitDepth() { ++waitDepth; }
    ~WaitDepth() { --waitDepth; }
};

} // namespace

WaitSubjectScope::WaitSubjectScope(WaitSubject subject) : m_saved(std::move(currentSubject))
{
    currentSubject = std::move(subject);
}

WaitSubjectScope::~WaitSubjectScope()
{
    currentSubject = std::move(m_saved);
}

WaitSubject WaitSubjectScope::current()
{
    return currentSubject;
}

PendingCall::PendingCall(HttpRequest request, WaitSubject subject, QAbstractEventDispatcher *waiting)
    : m_request(std::move(request)), m_subject(std::move(subject)), m_waiting(waiting),
      m_cancel(std::make_shared<std::atomic_bool>(false))
{
    m_request.cancel = m_cancel;
    m_clock.start();
}

void PendingCall::finish(HttpResponse response)
{
    m_response = std::move(response);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished.store(true, std::memory_order_release);
    }
    m_done.notify_all();
    if (m_waiting)
        m_waiting->wakeUp();
}

bool PendingCall::finishesWithin(int ms)
{
    // A call answered at once is caught without the thread going to sleep and being woken.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(SpinMicroseconds)) {
        if (finished())
            return true;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished(); });
}

void setCallWaiter(CallWaiter *waiter)
{
    registeredWaiter = waiter;
    HttpTransport::setMainThreadSender(
        waiter ? [](const HttpRequest &request) { return sendOffThread(request, *registeredWaiter); }
               : HttpTransport::Sender(nullptr));
}

CallWaiter *callWaiter()
{
    return registeredWaiter;
}

bool callWaiting()
{
    return waitDepth > 0;
}

int nestedCalls()
{
    return nestedCallCount;
}

HttpResponse sendOffThread(const HttpRequest &request, CallWaiter &waiter)
{
    if (waitDepth > 0) {
        // Still correct (the worker takes calls in turn), but the handler that made it broke the rule
        // that nothing calls a server while a call waits.
        ++nestedCallCount;
        qWarning("A call was made while another call waited: %s", qPrintable(request.url.toString()));
    }
    auto call = std::make_shared<PendingCall>(request, WaitSubjectScope::current(),
                                              QAbstractEventDispatcher::instance());
    worker()->post(call);
    {
        const WaitDepth depth;
        waiter.wait(*call);
    }
    // Given up, the call's outcome is not used even when it came meanwhile: what the user sees
    // follows what the user did.
    return call->abandoned() ? givenUp() : call->response();
}

} // namespace protocol
