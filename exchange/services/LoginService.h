#pragma once

#include "ExchangeServer.h"

#include <QHash>

struct Market;
struct Trader;

// ILogin at <base>/Login.dll/soap/ILoginSRV: password and signature logins that open a session
// on the trading server.
class LoginService : public SoapService
{
public:
    LoginService(Market &market, const ExchangeOptions &options);
    protocol::HttpServerReply handle(const protocol::soap::Message &request) override;

    // MD5 of the trimmed password in Windows-1251, 32 upper-case hex digits: what clients send.
    static QString passwordDigest(const QString &password);
    // Day count from 30 December 1899, the time of day as fraction.
    static double dayCount(const QDateTime &t);

    static constexpr qint64 TempKeyLifetimeMs = 10 * 60 * 1000; // exchange time

private:
    protocol::HttpServerReply loginByPassword(const protocol::soap::Message &request);
    protocol::HttpServerReply getTempKey();
    protocol::HttpServerReply loginBySignature(const protocol::soap::Message &request);
    protocol::HttpServerReply answer(const QString &operation,
                                     const QList<protocol::soap::Value> &parts) const;
    protocol::soap::Value authorizedUserData(const Trader &trader, const QString &sessionKey) const;

    Market &m_market;
    ExchangeOptions m_options;
    QHash<QString, qint64> m_tempKeys; // issued and not yet used -> exchange time of issue
};
