/*
 * Forwards a trading call and tells the server whether to show an exception for a refusal.
 */
#include "QuietCall.h"

TradingServer::Reply quietCall(TradingServer &server, const QString &operation, const QString &request,
                               QuietFailure onFailure)
{
    return server.send(operation, request, onFailure == QuietFailure::ShowException);
}
