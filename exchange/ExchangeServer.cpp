/*
 * Puts the market, its trading service and the other registered services behind one local HTTP
 * server. The constructor wires the trading service and the request handler; start() builds the
 * market from the seed and the store, sets up agents or a start period, saves, then listens. Each
 * request goes route, then dispatch, then a raw handler or a SOAP service, and the market is saved
 * before the reply leaves, delayed by at least the set reply delay. With a scenario, a single-shot
 * timer runs the agents' due acts and saves after any act.
 */
#include "ExchangeServer.h"

#include "Market.h"
#include "MarketAgents.h"
#include "MarketStore.h"
#include "ProtocolCodes.h"
#include "TradingService.h"

#include <QJsonDocument>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

// The seed lives in a static library: its resource must be pulled in by hand.
static void initSeedResource()
{
    Q_INIT_RESOURCE(seed);
}

ExchangeServer::ExchangeServer(const ExchangeOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_market(std::make_unique<Market>()), m_http(options.tls)
{
    m_market->clock.setSpeed(options.clockSpeed);
    auto trading = std::make_unique<TradingService>(*m_market);
    trading->setMultiRef(options.multiRef);
    m_trading = trading.get();
    addService(QStringLiteral("IENGL_SERV"), std::move(trading));
    m_http.setHandler([this](const protocol::HttpServerRequest &r) {
        protocol::HttpServerReply reply = route(r);
        // The larger of the handler's own delay and the server-wide one wins, e.g. 0 and 300 gives
        // 300.
        reply.delayMs = std::max(reply.delayMs, m_replyDelayMs);
        return reply;
    });
}

ExchangeServer::~ExchangeServer() = default;

// Each activated session's periods are set by type: lower types are finished with nothing left;
// the matching type is active at full length, counted from now, and made current; higher types are
// not active, at full length. A countedAtMs of -1 marks a period whose clock is not running.
void startInPeriod(Market &market, int periodType)
{
    namespace periodstate = protocol::periodstate;
    for (TradingSession &session : market.sessions.items) {
        if (!session.activated())
            continue;
        for (int i = 0; i < session.periods.size(); ++i) {
            Period &p = session.periods[i];
            p.countedAtMs = -1;
            if (p.typeId < periodType) {
                p.state = periodstate::Finished;
                p.remainingMs = 0;
            } else if (p.typeId == periodType) {
                p.state = periodstate::Active;
                p.remainingMs = p.lengthMs;
                p.countedAtMs = market.clock.nowMs();
                session.currentPeriod = i;
            } else {
                p.state = periodstate::NotActive;
                p.remainingMs = p.lengthMs;
            }
        }
    }
}

QString ExchangeServer::start()
{
    initSeedResource();
    const QString folder =
        m_options.seedFolder.isEmpty() ? QStringLiteral(":/exchange/data") : m_options.seedFolder;
    // The seed always loads first, and a store that holds a market is loaded over it.
    const QString error = loadSeed(folder, *m_market);
    if (!error.isEmpty())
        return error;
    QMap<QString, QByteArray> agentsState;
    if (!m_options.storeFile.isEmpty()) {
        m_store = std::make_unique<MarketStore>(m_options.storeFile);
        QString why = m_store->open();
        if (why.isEmpty() && m_store->hasMarket()) {
            why = m_store->load(*m_market, &agentsState);
            m_resumed = true;
        }
        if (!why.isEmpty())
            return why;
        // A stored market keeps agent state exactly when it ran with a scenario, so resuming with
        // a scenario but no stored agents, or the reverse, refuses to start.
        if (m_resumed && agentsState.isEmpty() != m_options.scenario.isEmpty())
            return QStringLiteral(
                       "the store %1 holds a market %2 agents: start the exchange as it was started")
                .arg(m_options.storeFile,
                     agentsState.isEmpty() ? QStringLiteral("without") : QStringLiteral("with"));
    }
    if (!m_options.scenario.isEmpty()) {
        QString why;
        auto scenario = agents::readScenario(m_options.scenario, &why);
        if (!scenario)
            return why;
        if (m_options.startPeriod > 0 && !scenario->periodStart(m_options.startPeriod))
            return QStringLiteral("the scenario never starts period %1").arg(m_options.startPeriod);
        m_agents = std::make_unique<agents::MarketAgents>(*m_market, *m_trading, std::move(*scenario),
                                                          m_options.randomSeed);
        m_agents->setEcho(m_options.agentEcho);
        // Back from the store the day goes on where it was, whatever period was asked for.
        const QString refused = m_resumed ? m_agents->resume(agentsState) : m_agents->start();
        if (!refused.isEmpty())
            return refused;
        // The day before the chosen period is played through at once, the same on every run.
        if (m_options.startPeriod > 0 && !m_resumed)
            m_agents->runUntil(*m_agents->scenario().periodStart(m_options.startPeriod));
        startAgents();
    } else if (m_options.startPeriod > 0 && !m_resumed) {
        startInPeriod(*m_market, m_options.startPeriod);
    }
    // The starting market is saved before listening, so the store holds it before any request.
    const QString unsaved = saveStore();
    if (!unsaved.isEmpty())
        return unsaved;
    registerAccessServices(*this);
    if (!m_http.listen(QHostAddress::LocalHost, m_options.port))
        return QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
            .arg(m_options.port)
            .arg(m_http.listenError());
    // The real port is kept, so listenAgain reuses the port picked when the option was 0.
    m_listenedPort = m_http.port();
    return {};
}

QString ExchangeServer::saveStore()
{
    if (!m_store)
        return {};
    return m_store->save(*m_market, m_agents ? m_agents->saveState() : QMap<QString, QByteArray>());
}

void ExchangeServer::startAgents()
{
    // /Practice.dll/info and /Practice.dll/report?login=... answer with compact JSON from the
    // agents; any other path under the prefix gets 404.
    addRawHandler(QStringLiteral("/Practice.dll/"), [this](const protocol::HttpServerRequest &r) {
        const QUrl url(QString::fromUtf8(r.path));
        QJsonObject body;
        if (url.path() == QLatin1String("/Practice.dll/info"))
            body = m_agents->info();
        else if (url.path() == QLatin1String("/Practice.dll/report"))
            body =
                m_agents->report(QUrlQuery(url).queryItemValue(QStringLiteral("login"), QUrl::FullyDecoded));
        else
            return protocol::HttpServerReply{404, "Not Found", "text/plain", "no such practice page", 0};
        return protocol::HttpServerReply{200, "OK", "application/json; charset=utf-8",
                                         QJsonDocument(body).toJson(QJsonDocument::Compact), 0};
    });
    m_agentTimer = new QTimer(this);
    m_agentTimer->setSingleShot(true);
    // The store is written only when runDue reports at least one act; a failed save is printed and
    // the timer still rearms.
    connect(m_agentTimer, &QTimer::timeout, this, [this] {
        if (m_agents->runDue() > 0) {
            const QString error = saveStore();
            if (!error.isEmpty())
                QTextStream(stderr) << "timberdesk-exchange: " << error << '\n';
        }
        scheduleAgents();
    });
    scheduleAgents();
}

void ExchangeServer::scheduleAgents()
{
    // Wakes when the next act falls due on the exchange's clock, and at least a few times a second,
    // so a clock moved forward by hand is caught up with.
    const qint64 due = m_agents->nextWakeMs() - m_agents->nowFromStart();
    // The speed floor keeps the division finite, and the real wait is clamped to 1..250 ms. For
    // example, 1000 ms due at speed 10 waits 100 ms, 5000 ms at speed 1 waits 250, and an overdue
    // act waits 1.
    const double speed = std::max(1e-9, m_market->clock.speed());
    const qint64 realMs = qint64(std::clamp(double(due) / speed, 1.0, 250.0));
    m_agentTimer->start(int(realMs));
}

void ExchangeServer::stopListening()
{
    m_http.close();
}

QString ExchangeServer::listenAgain()
{
    if (!m_http.listen(QHostAddress::LocalHost, m_listenedPort))
        return QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
            .arg(m_listenedPort)
            .arg(m_http.listenError());
    return {};
}

QString ExchangeServer::publicUrl() const
{
    // With neither override set, the listened address is given as is; e.g. publicHost set and
    // publicPort 0 changes only the host.
    if (m_options.publicHost.isEmpty() && m_options.publicPort == 0)
        return baseUrl();
    QUrl url(baseUrl());
    if (!m_options.publicHost.isEmpty())
        url.setHost(m_options.publicHost);
    if (m_options.publicPort != 0)
        url.setPort(m_options.publicPort);
    return url.toString();
}

void ExchangeServer::addService(const QString &interfaceName, std::unique_ptr<SoapService> service)
{
    // Keyed by the path suffix that dispatch matches with endsWith; a second service with the same
    // name replaces the first.
    m_services.insert(QStringLiteral("/soap/") + interfaceName,
                      std::shared_ptr<SoapService>(std::move(service)));
}

void ExchangeServer::addRawHandler(
    const QString &pathPrefix,
    std::function<protocol::HttpServerReply(const protocol::HttpServerRequest &)> handler)
{
    m_raw.insert(pathPrefix, std::move(handler));
}

protocol::HttpServerReply ExchangeServer::route(const protocol::HttpServerRequest &request)
{
    // Every request is followed by a save, reads included; when the save fails, the reply already
    // built is dropped for a SOAP fault.
    const protocol::HttpServerReply reply = dispatch(request);
    // Nothing is acknowledged that the store does not hold.
    const QString error = saveStore();
    if (error.isEmpty())
        return reply;
    QTextStream(stderr) << "timberdesk-exchange: " << error << '\n';
    return SoapService::fault(QStringLiteral("Биржа не смогла сохранить данные, повторите запрос позже"));
}

protocol::HttpServerReply ExchangeServer::dispatch(const protocol::HttpServerRequest &request)
{
    // The query string is cut off, so prefixes and suffixes match the bare path; raw handlers are
    // tried first, in the map's key order.
    const QString path = QString::fromUtf8(request.path).section(QLatin1Char('?'), 0, 0);
    for (auto it = m_raw.cbegin(); it != m_raw.cend(); ++it) {
        if (path.startsWith(it.key()))
            return it.value()(request);
    }
    for (auto it = m_services.cbegin(); it != m_services.cend(); ++it) {
        if (!path.endsWith(it.key()))
            continue;
        // Only POST reaches a service; a body that is not a readable SOAP message becomes a client
        // fault carrying the reader's error.
        if (request.method != "POST")
            return {405, "Method Not Allowed", "text/plain", "POST a SOAP envelope here", 0};
        QString error;
        const auto message = protocol::soap::readMessage(request.body, &error);
        if (!message)
            return SoapService::fault(QStringLiteral("Неверный запрос: %1").arg(error),
                                      QStringLiteral("SOAP-ENV:Client"));
        return it.value()->handle(*message);
    }
    return {404, "Not Found", "text/html; charset=utf-8", "<html><body><h1>404 Not Found</h1></body></html>",
            0};
}
