#pragma once

#include "ProtocolCodes.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Trading sessions with their stages and periods, counted by the exchange's clock.
struct Period
{
    int typeId = 0;            // protocol::period
    QString name;              // NAME_TYPE_PERIOD
    int state = 0;             // protocol::periodstate
    qint64 lengthMs = 0;       // set length of the period
    qint64 remainingMs = 0;    // left when last counted
    qint64 countedAtMs = -1;   // exchange time of that count while active, else -1
    int requestFrequency = 15; // client poll period in seconds

    bool running() const
    {
        return state == protocol::periodstate::Active || state == protocol::periodstate::Paused;
    }
};

struct TradingSession
{
    int id = 0;
    QString name;
    int sectionId = 2;
    int typeMarket = 1;
    int typeSession = 3;
    int stage = protocol::stage::NotActivated;
    QList<Period> periods;
    int currentPeriod = 0;              // index into periods
    double priceStep = 0;               // price step in percent of the start price
    qint64 tradeTimeMs = 5 * 60 * 1000; // lot clock after a bid
    QList<int> currencyIds;             // currencies of the session
    QSet<int> traders;                  // traders bound to it by SetSessionForTrader

    bool activated() const { return stage == protocol::stage::Active; }

    Period *current()
    {
        return currentPeriod >= 0 && currentPeriod < periods.size() ? &periods[currentPeriod] : nullptr;
    }
    const Period *current() const
    {
        return currentPeriod >= 0 && currentPeriod < periods.size() ? &periods[currentPeriod] : nullptr;
    }
    // Type (1 to 4) and state of the current period; -1 when the session has none.
    int currentType() const { return current() ? current()->typeId : -1; }
    int currentState() const { return current() ? current()->state : -1; }
    // Index of the period of that type, -1 when the session has no such period.
    int periodIndex(int typeId) const
    {
        for (int i = 0; i < periods.size(); ++i) {
            if (periods[i].typeId == typeId)
                return i;
        }
        return -1;
    }
};

struct Sessions
{
    QMap<int, TradingSession> items;
    quint64 revision = 0; // bumped on every change of a stage, period, price step or bid time

    TradingSession *find(int id)
    {
        auto it = items.find(id);
        return it == items.end() ? nullptr : &*it;
    }
    const TradingSession *find(int id) const
    {
        auto it = items.constFind(id);
        return it == items.constEnd() ? nullptr : &*it;
    }
};

// Durations travel as the long time format writes them: hours without a leading zero ("0:15:00").
// Seconds are rounded up, so a clock shows 0:00:00 only once it has really run out.
inline QString durationText(qint64 ms)
{
    const qint64 s = ms <= 0 ? 0 : (ms + 999) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// "h:mm:ss" or "hh:mm:ss" (minutes and seconds below 60) in milliseconds; nothing for other texts.
inline std::optional<qint64> parseDuration(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    qint64 v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts[i].toLongLong(&ok);
        if (!ok || v[i] < 0 || parts[i].isEmpty() || parts[i].size() > 3 || !parts[i].at(0).isDigit())
            return std::nullopt;
    }
    if (v[1] > 59 || v[2] > 59)
        return std::nullopt;
    return ((v[0] * 60 + v[1]) * 60 + v[2]) * 1000;
}

struct OpContext;
struct OpResult;
// The session of a request: ID_SESSION, checked against ID_SECTION when that is given. A missing,
// malformed or unknown id gives nothing and fills the refusal.
TradingSession *requestedSession(OpContext &ctx, OpResult &refusal);
// The session of ID_SESSION without the section check; nothing, with the refusal filled, when unknown.
const TradingSession *sessionOf(const OpContext &c, OpResult &refusal);
// A required integer field of a request; nothing, with the refusal filled, when missing or no number.
std::optional<qint64> requiredInteger(const OpContext &ctx, QLatin1String name, OpResult &refusal);
