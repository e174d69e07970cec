/*
 * Keeps a running connection state from the outcome of each trading call. It counts connection
 * failures in a row and keeps the last failure text, answer time and round trip, which the status
 * accessors read.
 */
#include "ConnectionHealth.h"

#include <algorithm>

namespace desk {

bool ConnectionHealth::record(const CallTrace &call, qint64 nowMs)
{
    const HealthState before = m_state;
    // A time-out goes to Lost at once; the first plain failure goes to Faltering and the second in
    // a row to Lost. Once Lost, the state stays Lost until an answer comes.
    if (call.connectionFailure) {
        ++m_failuresInRow;
        m_lastFailure = call.failure;
        if (call.timedOut || m_failuresInRow >= FailuresForLost || m_state == HealthState::Lost)
            m_state = HealthState::Lost;
        else
            m_state = HealthState::Faltering;
    } else if (call.answered) {
        m_failuresInRow = 0;
        m_lastAnswerMs = nowMs;
        m_lastRoundTripMs = call.roundTripMs;
        // With the default 2000 ms, a round trip of 2000 ms counts as Slow and one of 1999 ms as
        // Live.
        m_state = call.roundTripMs >= m_slowMs ? HealthState::Slow : HealthState::Live;
    }
    return m_state != before;
}

qint64 ConnectionHealth::ageSeconds(qint64 nowMs) const
{
    // Whole seconds only: 1999 ms reads as 1, and a negative gap reads as 0.
    return m_lastAnswerMs < 0 ? -1 : std::max<qint64>(0, (nowMs - m_lastAnswerMs) / 1000);
}

QString ConnectionHealth::stateText(HealthState state)
{
    switch (state) {
    case HealthState::Unknown:
        return QStringLiteral("Нет данных");
    case HealthState::Live:
        return QStringLiteral("На связи");
    case HealthState::Slow:
        return QStringLiteral("Медленно");
    case HealthState::Faltering:
        return QStringLiteral("Сбой связи");
    case HealthState::Lost:
        return QStringLiteral("Нет связи");
    }
    return QString();
}

} // namespace desk
