#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// A practice day of the local exchange: the session it is played in, the lots, the broker's
// schedule and the agents that trade, read from a JSON file.
namespace agents {

enum class Strategy {
    Step,         // answers an outbid after a reaction delay, up to its valuation
    Sniper,       // bids only in the last seconds of a lot's clock
    BudgetKeeper, // spreads its budget over a few lots, drops out when committed money reaches it
    Hesitant,     // bids late, and at some prices not at all
    CounterMaker, // places counter demands below the start price in the bidding period
};

// How the report names a strategy.
QString strategyName(Strategy s);

struct BuyerProfile
{
    Strategy strategy = Strategy::Step;
    int count = 1;
    double budget = 300000;   // in the national currency
    qint64 pollMs = 15000;    // how often it reads the lists, as a client polls
    qint64 reactionMs = 5000; // from seeing a lot it wants to its bid
    qint64 windowMs = 20000;  // sniper: the last seconds of a lot's clock it bids in
    double interest = 0.5;    // share of the lots it wants
    double premium = 0;       // its valuations centre this much above the start price
    double spread = -1;       // how far they spread around that; -1: the scenario's spread
    double skip = 0.35;       // hesitant: chance of passing at a price
    int lots = 3;             // budget keeper: lots the budget is spread over
    double discount = 0.1;    // counter maker: below the start price
    int counters = 2;         // counter maker: counter demands it places
};

struct SellerProfile
{
    QString login;            // a seller of the seed whose lots it looks after
    double corrections = 0.5; // share of its lots whose terms it corrects in the first period
    double answers = 1.0;     // chance it takes over the best counter demand in the third period
    double reserve = 0.15;    // the most below the start price it accepts
    qint64 pollMs = 15000;
};

struct ScheduleItem
{
    enum Kind { Activate, Start, Pause, Resume, Stop, Length, Message, Close };
    qint64 atMs = 0; // from the start of the scenario, exchange time
    Kind kind = Message;
    int period = 0; // period type, 1 to 4
    qint64 lengthMs = 0;
    QString message; // written to all traders with the action; empty: the default words
};

struct Scenario
{
    QString name;
    int sessionId = 12;
    int lots = -1; // the session's first lots; -1: all the seed gives
    qint64 tradeTimeMs = -1;
    double priceStep = -1;
    bool depositControl = false;
    QMap<int, qint64> periodLengths; // period type -> length
    double valuationSpread = 0.25;
    QString practiceBuyer = QStringLiteral("buyer1");
    QString practiceSeller = QStringLiteral("seller1");
    qint64 dealsEveryMs = 30000;
    // Seconds the clients wait between polls (every period); -1: the seed's. A compressed clock wants
    // them shorter, or a client sees a minute of the market at once.
    int requestFrequency = -1;
    QList<ScheduleItem> schedule; // in time order
    QList<BuyerProfile> buyers;
    QList<SellerProfile> sellers;

    int agentCount() const;
    // When the schedule starts the period of this type; nothing when it never does.
    std::optional<qint64> periodStart(int periodType) const;
};

// A scenario from its JSON; the error names what is wrong.
std::optional<Scenario> parseScenario(const QByteArray &json, QString *error);
// A built-in scenario by name ("short", "day") or a JSON file.
std::optional<Scenario> readScenario(const QString &nameOrFile, QString *error);

} // namespace agents
