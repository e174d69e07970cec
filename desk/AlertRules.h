#pragma once

#include "PollReaders.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>

namespace desk {

enum class AlertKind {
    Outbid,
    ClockRunningOut,
    DealConcluded,
    NewMessage,
    ConnectionLost,
    ConnectionBack,
    PlanLimitNear, // a planned lot's cost reached 90 % of my limit
    PlanBudget,    // a leading bid would take the money in leading bids past my budget
};
inline constexpr int AlertKindCount = 8;
inline constexpr std::array<AlertKind, AlertKindCount> AllAlertKinds = {
    AlertKind::Outbid,         AlertKind::ClockRunningOut, AlertKind::DealConcluded, AlertKind::NewMessage,
    AlertKind::ConnectionLost, AlertKind::ConnectionBack,  AlertKind::PlanLimitNear, AlertKind::PlanBudget};

// What the settings dialog calls each event.
QString alertKindCaption(AlertKind kind);
// Key of the event in the per-user settings.
QString alertKindKey(AlertKind kind);

struct Alert
{
    AlertKind kind = AlertKind::Outbid;
    QString title;
    QString text;
};

// Turns what the polls read into events, each raised once: the own-leading mark lost on a lot, a
// watched or own-leading lot's clock falling to the threshold, a new own deal (in the deals list,
// or a lot the user led leaving the sale list once its clock ran out), more new messages than
// before, the connection lost and back.
class AlertRules
{
public:
    void setThresholdSeconds(int seconds) { m_threshold = seconds; }
    int thresholdSeconds() const { return m_threshold; }

    void setWatched(const QSet<qint32> &demandIds) { m_watched = demandIds; }
    const QSet<qint32> &watched() const { return m_watched; }
    bool isWatched(qint32 demandId) const { return m_watched.contains(demandId); }
    // True when the lot is watched afterwards.
    bool toggleWatched(qint32 demandId);

    // A page of the sale list, read at nowMs (milliseconds of any steady clock) with the request
    // text query. A led lot missing from the page counts as sold only when the page was read with
    // the same query as before: paging or a filter also takes lots off the page.
    QList<Alert> salePage(const QList<LotState> &lots, qint64 nowMs, const QString &query = QString());
    // The period state poll: new messages, and whether lot clocks run.
    QList<Alert> periodPoll(const PeriodPoll &poll, qint64 nowMs);
    // A page of deals read with the request text query: a deal is new when an earlier read of the
    // same query did not have it, so the first read of a query (another page, another order) only
    // tells which deals exist.
    QList<Alert> deals(const QString &query, const QList<DealState> &deals);
    // The clocks counted down since the page was read.
    QList<Alert> tick(qint64 nowMs);
    QList<Alert> connectionLost(const QString &failure);
    QList<Alert> connectionBack();

    // Lot number of a demand seen on a page; empty when never seen.
    QString lotOf(qint32 demandId) const;
    // Seconds left on a lot clock of the shown page at nowMs; -1 when it has none.
    int clockAt(qint32 demandId, qint64 nowMs) const;

private:
    QString m_saleQuery;
    struct Tracked
    {
        QString lot;
        bool ownLeading = false;
        bool onPage = false;
        int clockSeconds = -1; // as read at readAtMs
        qint64 readAtMs = 0;
        bool warned = false; // the clock alert of this run was raised
    };
    void rebaseClocks(qint64 nowMs);
    QList<Alert> checkClocks(qint64 nowMs);

    QHash<qint32, Tracked> m_lots;
    QSet<qint32> m_watched;
    int m_threshold = 60;
    bool m_clocksRunning = true;
    double m_clockRate = 1; // exchange clock seconds per second of ours, as the lot clocks showed
    double m_seenPace = 0;  // the pace the last read showed, to be confirmed by the next
    void followPace(QList<double> paces);
    int m_newMessages = 0;
    QHash<QString, QSet<qint32>> m_dealsByQuery;
    QSet<QString> m_dealLotsTold; // lots whose deal was told, by either way
    // A lot leaves the list for its deal within this many seconds of its clock's end, as counted here.
    static constexpr int DealSlackSeconds = 2;
};

} // namespace desk
