#pragma once

#include "CallTrace.h"

#include <QString>

namespace desk {

enum class HealthState { Unknown, Live, Slow, Faltering, Lost };

// Whether the window's data is live, from the outcome of every trading call: two calls in a row
// failed for want of a connection, or one timed out (lost); one call failed (faltering: the next
// may well get through, so nobody is alarmed yet); the server answered but took long (slow), or it
// answered in time (live). A refusal or a SOAP fault is an answer.
class ConnectionHealth
{
public:
    static constexpr qint64 DefaultSlowMs = 2000;
    static constexpr int FailuresForLost = 2;

    void setSlowMs(qint64 ms) { m_slowMs = ms; }
    qint64 slowMs() const { return m_slowMs; }

    // True when the state changed.
    bool record(const CallTrace &call, qint64 nowMs);

    HealthState state() const { return m_state; }
    // The lists show what the last answer brought: stale while the connection is lost.
    bool stale() const { return m_state == HealthState::Lost; }
    qint64 lastRoundTripMs() const { return m_lastRoundTripMs; }
    // Seconds since the last answer; -1 before the first one.
    qint64 ageSeconds(qint64 nowMs) const;
    const QString &lastFailure() const { return m_lastFailure; }

    static QString stateText(HealthState state);

private:
    HealthState m_state = HealthState::Unknown;
    qint64 m_slowMs = DefaultSlowMs;
    qint64 m_lastRoundTripMs = -1;
    qint64 m_lastAnswerMs = -1;
    QString m_lastFailure;
    int m_failuresInRow = 0;
};

} // namespace desk
