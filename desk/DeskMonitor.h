#pragma once

#include "Activity.h"
#include "AlertCenter.h"
#include "AlertRules.h"
#include "CallTrace.h"
#include "ConnectionHealth.h"
#include "PollReaders.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <functional>
#include <memory>

class QTimer;
namespace history {
class PriceHistory;
}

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

    // The history of what the polls saw, one store per exchange, session and login, in the folder;
    // none kept when the folder is empty.
    void setHistoryPlace(const QString &folder, const QString &exchange, const QString &login);
    // The exchange's time (ms since the epoch) the history is written in; negative while it is not
    // known yet (the clock not synchronised): nothing is written until it is, so that the history
    // stays in the order of time.
    void setExchangeNow(std::function<qint64()> now) { m_exchangeNow = std::move(now); }
    qint64 exchangeNowMs() const;
    // The store of the current session; nullptr before a session or when it cannot be kept.
    history::PriceHistory *history() const;
    // The session the store was opened for (-1 before one), whether or not it can still be written.
    int historySession() const { return m_historySession; }
    // Each lot of the session as the sale list last showed it, by ID_DEMAND (all pages read so far).
    const QHash<qint32, LotState> &seenLots() const { return m_seenLots; }
    // The precision of a currency's amounts (2 when not set), for the start costs.
    void setCurrencyPrecision(std::function<int(const QString &currency)> precisionOf)
    {
        m_precisionOf = std::move(precisionOf);
    }
    // The start cost of a lot as its detail last told, if it was read.
    std::optional<double> startCost(qint32 demandId) const;

    qint64 nowMs() const { return m_now ? m_now() : m_clock.elapsed(); }
    // Used by tests to stand in for the steady clock.
    void setNow(std::function<qint64()> now) { m_now = std::move(now); }

    QTimer *tickTimer() const { return m_tickTimer; }

signals:
    void healthChanged();
    // Every trading call the window made, answered or not (an unattended run times them).
    void callObserved(const desk::CallTrace &call);
    void activityLogged(const desk::ActivityEntry &entry);
    // The daily activity file could not be written (a full disk, say); told once until a write
    // succeeds again.
    void activityFileFailed(const QString &error);
    // The history took what a call brought (a lot moved, an own action, a deal, a period change).
    void historyWritten();
    // The history cannot be kept (a damaged or locked file, say); trading goes on without it.
    void historyFailed(const QString &error);

private:
    void followSession();
    // What observe read of an answer.
    struct Read
    {
        QList<LotState> saleLots;
        std::optional<PeriodPoll> period;
        QList<DealState> deals;
    };
    void record(const CallTrace &call, const std::optional<ActivityEntry> &entry, const Read &read);
    history::PriceHistory *openHistory();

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
    std::function<qint64()> m_exchangeNow;
    QString m_historyFolder, m_historyExchange, m_historyLogin;
    std::unique_ptr<history::PriceHistory> m_history;
    int m_historySession = -1;
    bool m_historyFailing = false;
    QHash<qint32, double> m_startCosts;
    QHash<qint32, LotState> m_seenLots;
    std::function<int(const QString &)> m_precisionOf;
};

} // namespace desk
