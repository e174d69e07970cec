#pragma once

#include "ExchangeServer.h"

// IPathLoaderSrv at <base>/PathLoader.dll/soap/IPathLoaderSrv: the connections this exchange
// offers and the service paths of each.
class PathLoaderService : public SoapService
{
public:
    explicit PathLoaderService(const ExchangeServer &server) : m_server(server) {}
    protocol::HttpServerReply handle(const protocol::soap::Message &request) override;

    // Paths of the connection (0-based): trading, update, login, notices. The first connection
    // uses the server's root; the others a prefix of their own, which routing ignores.
    static QStringList connectionPaths(const QString &baseUrl, int connection);

private:
    const ExchangeServer &m_server;
};
