#include "ConnectionHealth.h"

#include <algorithm>

namespace desk {

bool ConnectionHealth::record(const CallTrace &call, qint64 nowMs)
{
    const HealthState before = m_state;
    if (call.connectionFailure) {
        m_state = HealthState::Lost;
        m_lastFailure = call.failure;
    } else if (call.answered) {
        m_lastAnswerMs = nowMs;
        m_lastRoundTripMs = call.roundTripMs;
        m_state = call.roundTripMs >= m_slowMs ? HealthState::Slow : HealthState::Live;
    }
    return m_state != before;
}

qint64 ConnectionHealth::ageSeconds(qint64 nowMs) const
{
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
    case HealthState::Lost:
        return QStringLiteral("Нет связи");
    }
    return QString();
}

} // namespace desk
