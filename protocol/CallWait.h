#pragma once

#include "HttpTransport.h"

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QAbstractEventDispatcher;

// Calls made on the application's main thread leave their network wait to one worker thread while
// the main thread waits in a loop of its own (the registered CallWaiter): the window keeps painting
// and its clocks keep running. The calls still run one at a time and in the order they were made.
namespace protocol {

// What a call is for, in the words the waiting window shows. A call that sends something the
// exchange acts on is not known to have failed when it is abandoned.
struct WaitSubject
{
    QString what;
    bool sends = false;
};

// The subject of the calls made on this thread while it lives.
class WaitSubjectScope
{
public:
    explicit WaitSubjectScope(WaitSubject subject);
    ~WaitSubjectScope();
    WaitSubjectScope(const WaitSubjectScope &) = delete;
    WaitSubjectScope &operator=(const WaitSubjectScope &) = delete;

    static WaitSubject current();

private:
    WaitSubject m_saved;
};

// One request handed to the worker. The waiting thread reads the response only once finished().
class PendingCall
{
public:
    PendingCall(HttpRequest request, WaitSubject subject, QAbstractEventDispatcher *waiting);

    const WaitSubject &subject() const { return m_subject; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // The waiting side gives up: a request not yet sent never goes out, one on its way is cut off.
    void abandon() { m_cancel->store(true); }
    bool abandoned() const { return m_cancel->load(); }
    const HttpResponse &response() const { return m_response; }
    // Blocks the calling thread until the call has finished or ms have passed; true when finished.
    // Most calls end within a few milliseconds: waiting for them so costs no more than a blocking call.
    bool finishesWithin(int ms);

    // The worker's side.
    const HttpRequest &request() const { return m_request; }
    void finish(HttpResponse response);

private:
    HttpRequest m_request;
    WaitSubject m_subject;
    QAbstractEventDispatcher *m_waiting;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QElapsedTimer m_clock;
    HttpResponse m_response;
    std::atomic_bool m_finished{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
};

// The main thread's wait: returns once the call has finished or the user abandoned it.
class CallWaiter
{
public:
    virtual ~CallWaiter() = default;
    virtual void wait(PendingCall &call) = 0;
};

// Calls made on the application's main thread wait through this one; none: they block as before.
void setCallWaiter(CallWaiter *waiter);
CallWaiter *callWaiter();
// The main thread is inside a wait: nothing that calls a server may start now.
bool callWaiting();
// Calls that were made while another one waited: a handler that should have waited its turn.
int nestedCalls();

// Sends through the worker and waits with the registered waiter.
HttpResponse sendOffThread(const HttpRequest &request, CallWaiter &waiter);

} // namespace protocol
