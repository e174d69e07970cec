/*
 * Calls one server operation with the session key as its auth header, clears the header again on
 * both paths, and returns a Reply. On a SOAP error the reply comes back without called set, and
 * the message is shown only with ShowException.
 */
#include "QuietCall.h"

#include "TradingState.h"

TradingServer::Reply quietCall(TradingServer &server, const QString &operation, const QString &request,
                               QuietFailure onFailure)
{
    TradingServer::Reply reply;
    protocol::IENGL_SERV &proxy = server.ServiceProxy();
    proxy.setAuthHeader(protocol::TAuthHeader{TradingState::instance().SessionKey});
    protocol::CallArgs args;
    args.Request = request;
    try {
        reply.ok = proxy.invoke(operation, args);
    } catch (const protocol::SoapError &e) {
        proxy.setAuthHeader(std::nullopt);
        if (onFailure == QuietFailure::ShowException)
            server.ShowException(e.message());
        return reply;
    }
    // Only a call that did not throw reaches here, so called, ErrCode and the other fields are
    // copied only from a completed call.
    proxy.setAuthHeader(std::nullopt);
    reply.called = true;
    reply.ErrCode = args.ErrCode;
    reply.ErrMsg = args.ErrMsg;
    reply.Response = args.Response;
    reply.AllCount = args.AllCount;
    reply.FindCount = args.FindCount;
    return reply;
}
