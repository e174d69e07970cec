#pragma once

#include "TradingServer.h"

// A trading call whose refusal the caller handles without a status text. The session choice and
// the delivery terms load answer a refusal (and the latter a failure) in their own way.
enum class QuietFailure { ShowException, Silent };

TradingServer::Reply quietCall(TradingServer &server, const QString &operation, const QString &request,
                               QuietFailure onFailure);
