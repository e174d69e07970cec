#pragma once

#include "Scenario.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct Market;
class TradingService;

namespace agents {

class Actor;

// One thing an agent did, as the exchange answered it.
struct LogEntry
{
    qint64 atMs = 0; // from the start of the scenario, exchange time
    QString who;     // the agent's login
    QString what;
    bool ok = true;
};

// The market of a scenario: the broker, the sellers and the bidders of the local exchange. They act
// only through the trading operations (a request text in, the operation's rules, a response text
// out), with session keys of their own, and all their choices come from the seed: a frozen clock
// played through with runUntil gives the same log on every run.
class MarketAgents
{
public:
    MarketAgents(Market &market, TradingService &trading, Scenario scenario, quint64 seed);
    ~MarketAgents();

    // Shapes the market for the scenario (its session, lots, the agents' firms and accounts) and runs
    // what is due at its start. An error text when the seed has no such session or seller.
    QString start();

    // The agents' parts of the exchange's store: "agents" (the scenario's start, each agent's account
    // and key) and "agent/N" (what agent N has done already), so an act rewrites its agent's part.
    QMap<QString, QByteArray> saveState() const;
    // Instead of start(), over a market read back from the store (the session shaped, the bidders'
    // accounts there): the agents go on from the saved state, nothing of the schedule done again.
    // An error text when the state is not this scenario's with this seed.
    QString resume(const QMap<QString, QByteArray> &state);

    // Plays the day through to this many ms after the start on a frozen clock, each act at its time.
    void runUntil(qint64 msFromStart);
    // Runs every act due by the exchange's clock now (the clock running by itself); how many ran.
    int runDue();
    // Exchange time (ms from the start) of the next act.
    qint64 nextWakeMs() const;
    qint64 nowFromStart() const;
    // Exchange time of the scenario's start.
    qint64 startMs() const { return m_startMs; }

    const Scenario &scenario() const { return m_scenario; }
    const QList<LogEntry> &log() const { return m_log; }
    QString logText() const;
    // Each log line goes here too as it happens (the exchange's output).
    void setEcho(std::function<void(const QString &)> echo) { m_echo = std::move(echo); }

    struct AgentInfo
    {
        int traderId = 0;
        QString login;
        bool buyer = true;
        Strategy strategy = Strategy::Step;
        BuyerProfile profile;
    };
    QList<AgentInfo> agents() const;
    // What the lot is worth to this trader (a cost with VAT in the lot's currency); nothing for a
    // trader who is not a bidding agent.
    std::optional<double> valuation(int traderId, int lotId) const;
    // The share of a lot's start prices a trader's valuation comes to, drawn around 1 with the
    // scenario's spread.
    double valuationFactor(int traderId, int lotId) const;

    // The practice report: the user's figures and every bidder's, from the exchange's record.
    QJsonObject report(const QString &login) const;
    // What a practice client needs to know: the scenario, its session and logins.
    QJsonObject info() const;

private:
    friend class Actor;
    // The broker, the sellers and the bidders, in this order; bidderIds: the bidders' accounts back
    // from the store, null: new firms and accounts for them.
    QString addActors(const QList<int> *bidderIds);
    // The actor whose act falls first by that exchange time; -1 when none does.
    int dueActor(qint64 by) const;
    void actNow(int index);
    // The profile of the bidder with this trader id; null for the broker, a seller or a stranger.
    const BuyerProfile *bidderProfile(int traderId) const;
    void note(const QString &who, const QString &what, bool ok);

    Market &m_market;
    TradingService &m_trading;
    Scenario m_scenario;
    quint64 m_seed;
    qint64 m_startMs = 0;
    std::vector<std::unique_ptr<Actor>> m_actors;
    QList<LogEntry> m_log;
    std::function<void(const QString &)> m_echo;
};

} // namespace agents
