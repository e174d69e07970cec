/*
 * Makes every trading call through one SOAP proxy and reports its outcome. call() checks the
 * chosen section and session in TradingState. send() attaches the session key, invokes the
 * operation and clears the key again on each path, and refusals and failures are shown through the
 * registered CallDisplay. readList() keeps a per-session-key store of answers over call(), so a
 * grid can be given a request's earlier answer when the server reports it unchanged. Each call,
 * answered or failed, is traced to the optional listener with its round-trip time; GetTime()
 * handles the key the same way but rethrows its failures.
 */
#include "TradingServer.h"

#include "CallErrors.h"
#include "CallSubjects.h"
#include "ProtocolCodes.h"
#include "TradingState.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkReply>

// Off unless asked for (QT_LOGGING_RULES="timberdesk.calls.debug=true"): each call's outcome and
// what the user was shown, for support. Requests and the session key stay out of it.
Q_LOGGING_CATEGORY(lcCalls, "timberdesk.calls", QtInfoMsg)

namespace {

// Trace of a call the server answered, whatever its result flag; the round trip is read from the
// clock started just before the invoke.
desk::CallTrace answeredCall(const QString &operation, const QString &request,
                             const TradingServer::Reply &reply, const QElapsedTimer &clock)
{
    desk::CallTrace trace;
    trace.operation = operation;
    trace.request = request;
    trace.answered = true;
    trace.ok = reply.ok;
    trace.errCode = reply.ErrCode;
    trace.errMsg = reply.ErrMsg;
    trace.response = reply.Response;
    trace.allCount = reply.AllCount;
    trace.findCount = reply.FindCount;
    trace.roundTripMs = clock.elapsed();
    trace.finishedAt = QDateTime::currentDateTime();
    return trace;
}

// Trace of a call that threw: only a transport failure that was not abandoned counts as a
// connection failure, and a timeout is recognised only by the network error code.
desk::CallTrace failedCall(const QString &operation, const QString &request, const protocol::SoapError &e,
                           const QElapsedTimer &clock)
{
    desk::CallTrace trace;
    trace.operation = operation;
    trace.request = request;
    trace.failure = e.message();
    // A call the user gave up on says nothing of the connection.
    trace.abandoned = e.isAbandoned();
    trace.connectionFailure = e.isTransportFailure() && !trace.abandoned;
    trace.timedOut = e.networkErrorCode() == QNetworkReply::TimeoutError;
    // A SOAP fault is the server's own answer: it is there.
    trace.answered = !e.isTransportFailure();
    trace.roundTripMs = clock.elapsed();
    trace.finishedAt = QDateTime::currentDateTime();
    return trace;
}

} // namespace

TradingServer::TradingServer(TradingState &state) : m_state(state) {}

// Built on first use around TradingState's own instance, so both live for the rest of the process.
TradingServer &TradingServer::instance()
{
    static TradingServer server(TradingState::instance());
    return server;
}

// Each use starts with no auth header, so a caller that does not attach the key never sends a
// previous call's key.
protocol::IENGL_SERV &TradingServer::ServiceProxy()
{
    m_proxy.setBasePath(m_basePath);
    m_proxy.setSettings(m_settings);
    m_proxy.setAuthHeader(std::nullopt);
    return m_proxy;
}

void TradingServer::ShowStatus(const QString &text)
{
    qCDebug(lcCalls).noquote() << "status:" << text;
    if (m_display)
        m_display->showStatus(text);
}

void TradingServer::ShowException(const protocol::SoapError &error)
{
    // Lost registration stops all timers (the true argument) and marks the state before the text
    // is shown, so the pollers halt even while a box stays open.
    const protocol::ErrorDisplay display =
        protocol::classifyCallError(error, m_state.SessionStage, m_state.Role);
    if (display.registrationLost) {
        if (m_stopTimers)
            m_stopTimers(true);
        m_state.RegistrationLost = true;
    }
    ShowStatus(display.text);
    if (display.box)
        showBox(display.text);
}

void TradingServer::showBox(const QString &text)
{
    // A box already open is not joined by a second one; the status label still changes.
    if (m_state.bShowing || !m_display)
        return;
    // The flag stays set for as long as showFailureBox blocks, which is what keeps a failure
    // during that time from opening a second box.
    m_state.bShowing = true;
    qCDebug(lcCalls).noquote() << "box:" << text;
    m_display->showFailureBox(text);
    m_state.bShowing = false;
}

TradingServer::Reply TradingServer::call(const QString &operation, const QString &request, int needs,
                                         const QList<qint32> &handledCodes)
{
    // A failed check returns this default reply with called false: nothing was sent, and refused()
    // is false for every code.
    Reply reply;
    if ((needs & NeedsSection) && m_state.SectionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана секция"));
        return reply;
    }
    if ((needs & NeedsSession) && m_state.SessionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана сессия"));
        return reply;
    }
    reply = send(operation, request);
    // Only refusals are shown here; a thrown failure was already shown inside send().
    if (reply.called && !reply.ok && !handledCodes.contains(reply.ErrCode))
        ShowStatus(reply.ErrMsg);
    return reply;
}

TradingServer::Reply TradingServer::readList(const QString &grid, const QString &operation,
                                             const QString &request, int needs,
                                             const QList<qint32> &handledCodes)
{
    const Reply reply = call(operation, request, needs, handledCodes);
    // The server's memory is per session key; a new key starts with nothing kept.
    if (m_listsSessionKey != m_state.SessionKey) {
        m_listsSessionKey = m_state.SessionKey;
        m_listAnswers.clear();
        m_listAnswerOrder.clear();
        m_shownLists.clear();
    }
    // The key is the operation and the exact request text joined by a separator character, so a
    // different filter text gives a separate entry.
    const QString key = operation + QChar(0x1f) + request;
    // A NoData refusal is kept like a success, so a later unchanged answer for the same request
    // gives the grid its empty answer back.
    if (reply.ok || reply.refused(protocol::reply::NoData)) {
        keepListAnswer(key, reply);
        m_shownLists.insert(grid, key);
        return reply;
    }
    // Other failures pass through untouched, and so does an unchanged answer for the request the
    // grid already shows, since its rows are still right.
    if (!reply.refused(protocol::reply::Unchanged) || m_shownLists.value(grid) == key)
        return reply;
    // The grid shows the rows of another request: this request's own answer, as it was.
    m_shownLists.insert(grid, key);
    const auto kept = m_listAnswers.constFind(key);
    if (kept != m_listAnswers.constEnd())
        return *kept;
    // A successful reply with no response text and both counts 0.
    Reply firstLoad;
    firstLoad.called = true;
    firstLoad.ok = true;
    return firstLoad;
}

void TradingServer::keepListAnswer(const QString &key, const Reply &reply)
{
    // Bounded: every filter text and every queue opened is a request of its own.
    constexpr int MaxKept = 256;
    // removeOne then append moves a repeated key to the end, so the order runs from least recently
    // stored; the 257th distinct key evicts the oldest from both containers.
    m_listAnswerOrder.removeOne(key);
    m_listAnswerOrder.append(key);
    m_listAnswers.insert(key, reply);
    while (m_listAnswerOrder.size() > MaxKept)
        m_listAnswers.remove(m_listAnswerOrder.takeFirst());
}

TradingServer::Reply TradingServer::send(const QString &operation, const QString &request, bool showFailure)
{
    Reply reply;
    protocol::IENGL_SERV &proxy = ServiceProxy();
    proxy.setAuthHeader(protocol::TAuthHeader{m_state.SessionKey});
    protocol::CallArgs args;
    args.Request = request;
    const protocol::WaitSubject subject = callSubject(operation);
    // The wait subject stays set for the whole invoke, until the scope ends on return or
    // exception.
    const protocol::WaitSubjectScope waitingFor(subject);
    QElapsedTimer clock;
    clock.start();
    try {
        reply.ok = proxy.invoke(operation, args);
    } catch (const protocol::SoapError &e) {
        // Cleared on both paths so the key does not stay on the shared proxy between calls.
        proxy.setAuthHeader(std::nullopt);
        qCDebug(lcCalls).noquote() << operation << "failed after" << clock.elapsed() << "ms:" << e.message();
        // Told before the error box, which may stay open for long.
        if (m_listener)
            m_listener(failedCall(operation, request, e, clock));
        // Only an abandoned call whose subject sends takes this path; an abandoned read falls to
        // ShowException when showFailure is set. Either way the returned reply has called false.
        if (subject.sends && e.isAbandoned()) {
            // It may have been taken: the list says, and the action is never sent again by itself.
            ShowStatus(UnknownOutcomeText);
            showBox(UnknownOutcomeText);
            if (m_afterUnknownOutcome)
                m_afterUnknownOutcome();
        } else if (showFailure) {
            ShowException(e);
        }
        return reply;
    }
    proxy.setAuthHeader(std::nullopt);
    // Filled only after invoke returned: ok holds the operation's result flag, while ErrCode and
    // the rest come from the out arguments.
    reply.called = true;
    reply.ErrCode = args.ErrCode;
    reply.ErrMsg = args.ErrMsg;
    reply.Response = args.Response;
    reply.AllCount = args.AllCount;
    reply.FindCount = args.FindCount;
    qCDebug(lcCalls).noquote() << operation << (reply.ok ? "true" : "false") << "ErrCode" << reply.ErrCode
                               << "in" << clock.elapsed() << "ms";
    if (m_listener)
        m_listener(answeredCall(operation, request, reply, clock));
    return reply;
}

QDateTime TradingServer::GetTime()
{
    const QString operation = QStringLiteral("GetTime");
    const protocol::WaitSubjectScope waitingFor(callSubject(operation));
    protocol::IENGL_SERV &proxy = ServiceProxy();
    proxy.setAuthHeader(protocol::TAuthHeader{m_state.SessionKey});
    QElapsedTimer clock;
    clock.start();
    try {
        const QDateTime t = proxy.GetTime();
        proxy.setAuthHeader(std::nullopt);
        if (m_listener) {
            Reply reply;
            // GetTime has no error fields, so its trace only marks it answered and successful.
            reply.called = reply.ok = true;
            m_listener(answeredCall(operation, QString(), reply, clock));
        }
        return t;
    } catch (const protocol::SoapError &e) {
        proxy.setAuthHeader(std::nullopt);
        if (m_listener)
            m_listener(failedCall(operation, QString(), e, clock));
        throw;
    } catch (...) {
        proxy.setAuthHeader(std::nullopt);
        throw;
    }
}
