#pragma once

#include "ExchangeServer.h"

#include <QThread>
#include <functional>

// The local exchange on a thread of its own, for tests and benchmarks in the same process as the
// client (a server on the calling thread would deadlock the client's blocking calls).
class ExchangeHost
{
public:
    explicit ExchangeHost(const ExchangeOptions &options = {});
    ~ExchangeHost();

    bool started() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QString baseUrl() const { return m_baseUrl; }
    QString tradingBasePath() const { return m_baseUrl + QStringLiteral("/LotHallSrv.dll"); }

    // Runs f on the exchange's thread and waits: the way tests look at or move the market.
    void run(const std::function<void(ExchangeServer &)> &f);

private:
    QThread m_thread;
    ExchangeServer *m_server = nullptr;
    QString m_error;
    QString m_baseUrl;
};
