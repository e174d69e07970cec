#pragma once

#include "SoapHttpServer.h"
#include "SoapService.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct Market;
class MarketStore;
class QTimer;
class TradingService;
namespace agents {
class MarketAgents;
}

struct ExchangeOptions
{
    quint16 port = 0;   // 0: any free port
    QString seedFolder; // folder of the seed files; empty: the built-in seed
    double clockSpeed = 1.0;
    bool multiRef = true;                                 // answer with multi-reference values
    QString currentVersion = QStringLiteral("1.146.0.0"); // what the update service offers
    QString supportMail = QStringLiteral("support@timberdesk.example");
    QStringList connectionCaptions; // discovery menu, one line per connection; empty: one connection
    QString discoveryRefusal;       // when set, discovery refuses every request with this text
    QString trustedCertificates;    // PEM file of the certificates trusted for signature login
    std::optional<protocol::TlsIdentity> tls; // set: every service speaks HTTPS
    QString publicHost;     // the host name discovery and download links give instead of 127.0.0.1
    quint16 publicPort = 0; // the port they give instead of the one listened on (a forwarder's); 0: that one
    int startPeriod = 0;    // 1 to 4: every active session starts in that period, active; 0: as seeded
    // The living market: a built-in scenario ("short", "day") or a scenario file; empty: a still market.
    QString scenario;
    quint64 randomSeed = 1; // the agents' choices
    // Each act of the agents as a line (the program prints them); none when not set.
    std::function<void(const QString &)> agentEcho;
    // The market is kept in this file (see MarketStore.h) and taken up from it at the next start;
    // empty: in memory only.
    QString storeFile;
};

// Every active session of the market in its period of this type (1 to 4), active, with the periods
// before it finished: the demo of a later period without a broker to run the ones before. With a
// scenario the day is played through instead, up to the moment its schedule starts that period.
void startInPeriod(Market &market, int periodType);

// Every service of the local exchange on one port, told apart by path:
//   <base>/LotHallSrv.dll/soap/IENGL_SERV   trading server
//   <base>/Login.dll/soap/ILoginSRV          login service
//   <base>/PathLoader.dll/soap/IPathLoaderSrv path discovery
//   <base>/Update.dll/soap/IUpdateSrv        update service (and /Update.dll/download/...)
//   <base>/Info.dll/soap/IXELVOInfo          notice board
class ExchangeServer : public QObject
{
public:
    explicit ExchangeServer(const ExchangeOptions &options, QObject *parent = nullptr);
    ~ExchangeServer() override;

    // Loads the seed (and the store over it) and starts listening on 127.0.0.1; returns an error
    // text, empty on success.
    QString start();
    // Whether start() took the market up from the store rather than from the seed.
    bool resumed() const { return m_resumed; }
    // Writes what changed to the store (nothing without one): the request handler and the agents'
    // timer call it before anything leaves. An error text, empty on success.
    QString saveStore();
    const MarketStore *store() const { return m_store.get(); }
    QString baseUrl() const { return m_http.baseUrl(); }
    // The base address the exchange gives its clients in paths and links.
    QString publicUrl() const;
    QString tradingBasePath() const { return baseUrl() + QStringLiteral("/LotHallSrv.dll"); }
    QString discoveryEndpoint() const { return baseUrl() + QStringLiteral("/PathLoader.dll"); }

    // A stopped exchange, as the client sees it: nothing listens; listenAgain takes the same port.
    void stopListening();
    QString listenAgain();
    // Every answer comes this much later (a slow exchange); 0 answers at once.
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms; }
    // The HTTP server itself: a benchmark shortens its time-outs.
    protocol::SoapHttpServer &http() { return m_http; }

    Market &market() { return *m_market; }
    // The scenario's agents; null on a still market.
    agents::MarketAgents *agents() { return m_agents.get(); }
    TradingService &trading() { return *m_trading; }
    const ExchangeOptions &options() const { return m_options; }

    // Serves SOAP requests whose path ends in "/soap/" + interfaceName.
    void addService(const QString &interfaceName, std::unique_ptr<SoapService> service);
    // Serves other requests whose path starts with the prefix (downloads).
    void addRawHandler(const QString &pathPrefix,
                       std::function<protocol::HttpServerReply(const protocol::HttpServerRequest &)> handler);

    // One request through the services, as the HTTP server hands it over (without the reply delay).
    protocol::HttpServerReply route(const protocol::HttpServerRequest &request);

private:
    ExchangeOptions m_options;
    std::unique_ptr<Market> m_market;
    TradingService *m_trading = nullptr;
    protocol::SoapHttpServer m_http;
    QMap<QString, std::shared_ptr<SoapService>> m_services;
    QMap<QString, std::function<protocol::HttpServerReply(const protocol::HttpServerRequest &)>> m_raw;
    void startAgents();
    void scheduleAgents();
    QString takeUpStore();
    protocol::HttpServerReply dispatch(const protocol::HttpServerRequest &request);

    quint16 m_listenedPort = 0;
    int m_replyDelayMs = 0;
    std::unique_ptr<agents::MarketAgents> m_agents;
    QTimer *m_agentTimer = nullptr;
    std::unique_ptr<MarketStore> m_store;
    bool m_resumed = false;
};

// Registers the login, discovery, update and notice services (implemented in services/).
void registerAccessServices(ExchangeServer &server);
