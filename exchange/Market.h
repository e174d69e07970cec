#pragma once

#include "ExchangeClock.h"
#include "model/Accounts.h"
#include "model/Communications.h"
#include "model/Deals.h"
#include "model/Lots.h"
#include "model/References.h"
#include "model/Sessions.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

// The whole state of the local exchange. It lives on one thread; requests are served one at a time.
struct Market
{
    ExchangeClock clock;
    Accounts accounts;
    Sessions sessions;
    References references;
    Lots lots;
    Deals deals;
    Communications communications;

    QHash<QString, int> sessionKeys; // session key -> trader id

    const Trader *traderByKey(const QString &key) const;
    // A new session key for the trader.
    QString openSession(int traderId);
    // The key counter goes into the store with the keys.
    quint64 nextKey() const { return m_nextKey; }
    void setNextKey(quint64 next) { m_nextKey = next; }

    // True when this key was last answered this very request (operation and request text) at this
    // revision; remembers it otherwise. Asked only for reads with UPDATE=1.
    bool alreadySeen(const QString &sessionKey, const QString &operation, const QString &requestText,
                     quint64 revision);

    // Brings time-driven state up to the exchange's clock; called before every request.
    void advance();

private:
    // session key -> operation and request text -> the revision last answered
    QHash<QString, QHash<QString, quint64>> m_seen;
    quint64 m_nextKey = 1;
};

// Domain hooks, each implemented beside its domain's operations.
void advanceSessions(Market &market);
void advanceDemands(Market &market);                                 // lot clocks
void loadSessionSeed(const QJsonObject &seed, Market &market);       // accounts, sessions, references
void loadDemandSeed(const QJsonObject &seed, Market &market);        // lots
void loadDealSeed(const QJsonObject &seed, Market &market);          // deals
void loadCommunicationSeed(const QJsonObject &seed, Market &market); // messages, templates, deposits

// Reads the seed files of a folder (market.json, lots.json, ...); missing files are skipped.
// Returns an error text, empty on success.
QString loadSeed(const QString &folder, Market &market);
