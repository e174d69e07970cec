#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// Trading sessions with their stages and periods, counted by the exchange's clock.
struct Period
{
    int typeId = 0;            // 1 to 4
    QString name;              // NAME_TYPE_PERIOD
    int state = 0;             // 0 not active, 1 stopped, 2 paused, 3 active, 4 finished
    qint64 lengthMs = 0;       // set length of the period
    qint64 remainingMs = 0;    // left when last counted
    qint64 countedAtMs = -1;   // exchange time of that count while active, else -1
    int requestFrequency = 15; // client poll period in seconds
};

struct TradingSession
{
    int id = 0;
    QString name;
    int sectionId = 2;
    int typeMarket = 1;
    int typeSession = 3;
    int stage = 14; // 14 not activated, 15 active, 25 closed by the broker, 20 finished
    QList<Period> periods;
    int currentPeriod = 0;              // index into periods
    double priceStep = 0;               // price step in percent of the start price
    qint64 tradeTimeMs = 5 * 60 * 1000; // lot clock after a bid
    QList<int> currencyIds;             // currencies of the session
    QSet<int> traders;                  // traders bound to it by SetSessionForTrader

    Period *current()
    {
        return currentPeriod >= 0 && currentPeriod < periods.size() ? &periods[currentPeriod] : nullptr;
    }
    const Period *current() const
    {
        return currentPeriod >= 0 && currentPeriod < periods.size() ? &periods[currentPeriod] : nullptr;
    }
};

struct Sessions
{
    QMap<int, TradingSession> items;
};
