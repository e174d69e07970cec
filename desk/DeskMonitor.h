#pragma once

#include "Activity.h"
#include "AlertCenter.h"
#include "AlertRules.h"
#include "CallTrace.h"
#include "ConnectionHealth.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>

class QTimer;

namespace desk {

// Watches every trading call of the window: keeps the connection health, runs the alert rules over
// the polled lists, and logs the user's actions. A one-second tick counts the lot clocks down and
// ages the last answer.
class DeskMonitor : public QObject
{
    Q_OBJECT
public:
    explicit DeskMonitor(QObject *parent = nullptr);
    ~DeskMonitor() override;

    void observe(const CallTrace &call);
    void tick();

    AlertRules &rules() { return m_rules; }
    const ConnectionHealth &health() const { return m_health; }
    ConnectionHealth &health() { return m_health; }
    AlertCenter &center() { return m_center; }
    void applySettings(const AlertSettings &settings);

    // The trading session whose watched lots apply (read when a page arrives).
    void setSessionId(std::function<int()> sessionId) { m_sessionId = std::move(sessionId); }
    // Watches or stops watching a lot of the current session; true when it is watched afterwards.
    bool toggleWatched(qint32 demandId);

    // The daily activity file; none, and nothing is written.
    void setActivityFolder(const QString &folder);
    const ActivityFile *activityFile() const { return m_activityFile.get(); }

    qint64 nowMs() const { return m_now ? m_now() : m_clock.elapsed(); }
    // Used by tests to stand in for the steady clock.
    void setNow(std::function<qint64()> now) { m_now = std::move(now); }

    QTimer *tickTimer() const { return m_tickTimer; }

signals:
    void healthChanged();
    void activityLogged(const desk::ActivityEntry &entry);
    // The daily activity file could not be written (a full disk, say); told once until a write
    // succeeds again.
    void activityFileFailed(const QString &error);
    // A page of the sale list was read; watched marks may have to be drawn again.
    void salePageRead();

private:
    void followSession();

    AlertRules m_rules;
    ConnectionHealth m_health;
    AlertCenter m_center;
    std::unique_ptr<ActivityFile> m_activityFile;
    bool m_activityFileFailing = false;
    std::function<int()> m_sessionId;
    int m_watchedSession = -1;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
    QTimer *m_tickTimer;
};

} // namespace desk
