#pragma once

#include "Operation.h"
#include "SoapService.h"

#include <functional>

struct Market;

// IENGL_SERV: checks the session key, brings the market up to the clock and runs the operation.
class TradingService : public SoapService
{
public:
    explicit TradingService(Market &market);

    protocol::HttpServerReply handle(const protocol::soap::Message &request) override;
    // Send every part as a multi-reference value, as the exchange's own server stack does.
    void setMultiRef(bool on) { m_multiRef = on; }

    // Every SOAP call as it comes (operation and Request text), before it is answered: the tests
    // record what a client sends. Called on the exchange's thread.
    void setRecorder(std::function<void(const QString &operation, const QString &request)> recorder)
    {
        m_recorder = std::move(recorder);
    }

    // The operation itself, without SOAP; used by tests and the load program.
    OpResult run(const QString &operation, const QString &sessionKey, const QString &request);

private:
    Market &m_market;
    OperationTable m_table;
    bool m_multiRef = true;
    std::function<void(const QString &, const QString &)> m_recorder;
};
