/*
 * Runs calls to the trading service through one SOAP proxy, using the shared TradingState for ids
 * and the session key, and puts messages into a status label. call checks that a section or
 * session is chosen when asked to, then uses send. send attaches the session key as the auth
 * header, invokes the operation, removes the header again and copies the out-arguments into a
 * Reply. SOAP errors go to ShowException, which classifies the message, may stop the timers and
 * mark the registration lost, and lets only one message box be open at a time. GetTime reads the
 * server clock with the same header handling.
 */
#include "TradingServer.h"

#include "CallErrors.h"
#include "MessageBox.h"
#include "TradingState.h"

#include <QApplication>
#include <QLabel>

TradingServer::TradingServer(TradingState &state) : m_state(state) {}

TradingServer &TradingServer::instance()
{
    // A function-local static, built on first use around TradingState's own instance.
    static TradingServer server(TradingState::instance());
    return server;
}

void TradingServer::setStatusLabel(QLabel *label)
{
    m_statusLabel = label;
}

protocol::IENGL_SERV &TradingServer::ServiceProxy()
{
    // Every use sets the base path and settings again and starts with no auth header; the caller
    // adds one for its own call.
    m_proxy.setBasePath(m_basePath);
    m_proxy.setSettings(m_settings);
    m_proxy.setAuthHeader(std::nullopt);
    return m_proxy;
}

void TradingServer::ShowStatus(const QString &text)
{
    if (m_statusLabel)
        m_statusLabel->setText(text);
}

void TradingServer::ShowException(const QString &message)
{
    const protocol::ErrorDisplay display =
        protocol::classifyCallError(message, m_state.SessionStage, m_state.Role);
    if (display.registrationLost) {
        if (m_stopTimers)
            m_stopTimers(true);
        m_state.RegistrationLost = true;
    }
    ShowStatus(display.text);
    // A box already open is not joined by a second one; the status label still changes.
    if (!display.box || m_state.bShowing)
        return;
    // bShowing stays set while the modal box is open. A ShowException that arrives during that
    // time only updates the status label.
    m_state.bShowing = true;
    ui::MessageBox::show(QApplication::activeWindow(), ui::Icon::Information, ui::MessageBox::DefaultTitle,
                         display.text);
    m_state.bShowing = false;
}

TradingServer::Reply TradingServer::call(const QString &operation, const QString &request, int needs,
                                         const QList<qint32> &handledCodes)
{
    Reply reply;
    // A negative id means nothing is chosen. The Reply then has called false, so the caller knows
    // nothing was sent.
    if ((needs & NeedsSection) && m_state.SectionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана секция"));
        return reply;
    }
    if ((needs & NeedsSession) && m_state.SessionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана сессия"));
        return reply;
    }
    reply = send(operation, request);
    // Only answered failures reach the status label here, and not those the caller handles through
    // handledCodes.
    if (reply.called && !reply.ok && !handledCodes.contains(reply.ErrCode))
        ShowStatus(reply.ErrMsg);
    return reply;
}

TradingServer::Reply TradingServer::send(const QString &operation, const QString &request, bool showFailure)
{
    Reply reply;
    protocol::IENGL_SERV &proxy = ServiceProxy();
    proxy.setAuthHeader(protocol::TAuthHeader{m_state.SessionKey});
    protocol::CallArgs args;
    args.Request = request;
    try {
        reply.ok = proxy.invoke(operation, args);
    } catch (const protocol::SoapError &e) {
        // The header is removed on both paths, so the session key stays on the proxy for this one
        // invocation only.
        proxy.setAuthHeader(std::nullopt);
        if (showFailure)
            ShowException(e.message());
        return reply;
    }
    proxy.setAuthHeader(std::nullopt);
    // called is true even when ok is false: the server answered, with ErrCode and ErrMsg.
    reply.called = true;
    reply.ErrCode = args.ErrCode;
    reply.ErrMsg = args.ErrMsg;
    reply.Response = args.Response;
    reply.AllCount = args.AllCount;
    reply.FindCount = args.FindCount;
    return reply;
}

QDateTime TradingServer::GetTime()
{
    protocol::IENGL_SERV &proxy = ServiceProxy();
    proxy.setAuthHeader(protocol::TAuthHeader{m_state.SessionKey});
    try {
        const QDateTime t = proxy.GetTime();
        proxy.setAuthHeader(std::nullopt);
        return t;
    } catch (...) {
        proxy.setAuthHeader(std::nullopt);
        // Any exception is rethrown after the header is removed; SynchroTimerTimer catches
        // SoapError.
        throw;
    }
}
