#include "DeskMonitor.h"

#include "PollReaders.h"
#include "ProtocolCodes.h"
#include "UserSettings.h"

#include <QTimer>

namespace desk {

DeskMonitor::DeskMonitor(QObject *parent) : QObject(parent), m_tickTimer(new QTimer(this))
{
    m_clock.start();
    m_tickTimer->setObjectName(QStringLiteral("DeskTickTimer"));
    m_tickTimer->setInterval(1000);
    connect(m_tickTimer, &QTimer::timeout, this, &DeskMonitor::tick);
    m_tickTimer->start();
}

DeskMonitor::~DeskMonitor() = default;

void DeskMonitor::applySettings(const AlertSettings &settings)
{
    m_center.setSettings(settings);
    m_rules.setThresholdSeconds(settings.thresholdSeconds);
}

void DeskMonitor::setActivityFolder(const QString &folder)
{
    m_activityFile = folder.isEmpty() ? nullptr : std::make_unique<ActivityFile>(folder);
}

void DeskMonitor::followSession()
{
    const int session = m_sessionId ? m_sessionId() : -1;
    if (session == m_watchedSession)
        return;
    m_watchedSession = session;
    m_rules.setWatched(session >= 0 ? UserSettings::watchedLots(session) : QSet<qint32>());
}

bool DeskMonitor::toggleWatched(qint32 demandId)
{
    followSession();
    const bool watched = m_rules.toggleWatched(demandId);
    if (m_watchedSession >= 0)
        UserSettings::setWatchedLots(m_watchedSession, m_rules.watched());
    m_center.raise(m_rules.tick(nowMs()));
    return watched;
}

void DeskMonitor::observe(const CallTrace &call)
{
    const qint64 now = nowMs();
    const HealthState before = m_health.state();
    if (m_health.record(call, now)) {
        if (m_health.state() == HealthState::Lost)
            m_center.raise(m_rules.connectionLost(call.failure));
        else if (before == HealthState::Lost)
            m_center.raise(m_rules.connectionBack());
    }
    emit healthChanged();

    const QString &op = call.operation;
    const bool noData = call.answered && !call.ok && call.errCode == protocol::reply::NoData;
    if (op == QLatin1String("GetSaleDemands") || op == QLatin1String("GetCorrectedDemands")) {
        if (call.ok || noData) {
            followSession();
            m_center.raise(m_rules.salePage(call.ok ? saleLotsOf(call.response) : QList<LotState>(), now,
                                            call.operation + QLatin1Char(' ') + call.request));
            emit salePageRead();
        }
    } else if (op == QLatin1String("GetPeriodState")) {
        if (call.ok)
            m_center.raise(m_rules.periodPoll(periodPollOf(call.response), now));
    } else if (op == QLatin1String("GetDeals")) {
        if (call.ok || noData)
            m_center.raise(
                m_rules.deals(call.request, call.ok ? dealsOf(call.response) : QList<DealState>()));
    }

    const std::optional<ActivityEntry> entry =
        activityOf(call, [this](qint32 demandId) { return m_rules.lotOf(demandId); });
    if (entry) {
        if (m_activityFile) {
            const bool written = m_activityFile->append(*entry);
            if (!written && !m_activityFileFailing)
                emit activityFileFailed(m_activityFile->lastError());
            m_activityFileFailing = !written;
        }
        emit activityLogged(*entry);
    }
}

void DeskMonitor::tick()
{
    m_center.raise(m_rules.tick(nowMs()));
    emit healthChanged();
}

} // namespace desk
