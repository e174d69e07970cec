#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

struct Lot;
struct Market;
struct Trader;

// Message parties besides trader ids.
constexpr int AllTradersParty = -1;
constexpr int BrokerParty = -2;

struct Message
{
    quint64 id = 0;
    int sessionId = 0;
    int from = 0; // trader id, or BrokerParty for the exchange's staff
    int to = 0;   // trader id, AllTradersParty or BrokerParty
    QString time; // hh:mm:ss of the exchange's clock
    QString text;
};

// Deposit of one firm acting for one client (client 0: on its own account).
struct DepositAccount
{
    int firmId = 0;
    int clientId = 0;
    QString currency; // English name
    double full = 0;
    double locked = 0;
    QSet<int> excludedIn; // sessions where this pair is exempt from deposit control

    double free() const { return full - locked; }
};

// Messages between traders and the broker, their templates, and the firms' deposits.
struct Communications
{
    quint64 revision = 0;
    QList<Message> messages;
    quint64 nextMessageId = 1;
    QStringList templates;
    QList<DepositAccount> deposits;
    QSet<int> depositControl; // sessions with deposit control on

    bool needControlDeposit(int sessionId) const { return depositControl.contains(sessionId); }
};

// Whether the trader may read the message (own, broadcast, or any for the exchange's staff).
bool messageVisibleTo(const Message &message, const Trader &trader);
// Messages of the session for the trader newer than afterId; the period state reports it.
int countNewMessages(const Market &market, const Trader &trader, int sessionId, quint64 afterId);

// Share of a lot's start cost that a bid on it holds of its pair's deposit.
inline constexpr double LotDepositShare = 0.1;
double lotDeposit(const Lot &lot);
// What the pair's leading bids hold in sessions under deposit control, beside the booked lock.
double heldDeposit(const Market &market, const DepositAccount &account);
// Why a bid of this firm and client on the lot may not go under the session's deposit control;
// empty when it may (control off, the pair excluded, or enough free deposit).
QString depositRefusal(const Market &market, int sessionId, int firmId, int clientId, const Lot &lot);
