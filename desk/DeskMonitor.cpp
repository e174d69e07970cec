/*
 * Routes every observed trading call through connection health, the alert rules and the activity
 * log, then into a price history kept per session. observe reads each answer once into a Read,
 * passes the alerts the rules return to the center, appends the activity entry, and hands all of
 * it to record, which opens the history store on demand through openHistory. The session id,
 * exchange clock, steady clock and currency precision come in as functions. followSession and
 * openHistory each compare the current session with the one they last saw and reset their own
 * state when it changes. A one-second timer drives tick, so lot clocks and the answer age advance
 * even without calls.
 */
#include "DeskMonitor.h"

#include "PollReaders.h"
#include "PriceHistory.h"
#include "ProtocolCodes.h"
#include "ResponseText.h"
#include "UserSettings.h"

#include <QDateTime>
#include <QTimer>

namespace desk {

// The timer is parented to the monitor, so it is deleted with it; m_clock starts here, so nowMs
// counts from construction unless setNow replaces it.
DeskMonitor::DeskMonitor(QObject *parent) : QObject(parent), m_tickTimer(new QTimer(this))
{
    m_clock.start();
    m_tickTimer->setObjectName(QStringLiteral("DeskTickTimer"));
    // One tick per second, the granularity of the lot clocks' seconds.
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
    // An empty folder turns the activity file off; a non-empty one replaces any earlier file
    // object, so the next append goes to the new folder.
    m_activityFile = folder.isEmpty() ? nullptr : std::make_unique<ActivityFile>(folder);
}

void DeskMonitor::followSession()
{
    // Without a session provider the session is -1, which loads an empty watch set. An unchanged
    // session returns early, so repeated pages cost nothing; a change drops the lots seen on the
    // old session's pages and reloads the watched set from the user settings.
    const int session = m_sessionId ? m_sessionId() : -1;
    if (session == m_watchedSession)
        return;
    m_watchedSession = session;
    m_seenLots.clear();
    m_rules.setWatched(session >= 0 ? UserSettings::watchedLots(session) : QSet<qint32>());
}

bool DeskMonitor::toggleWatched(qint32 demandId)
{
    // Syncing to the current session first makes the toggle and its save land in the right
    // session's list; with no session (-1) the change lives only in the rules. The tick afterwards
    // lets the rules raise what the new watch state calls for now, not on the next second.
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
    // The state is taken before recording so that a move into or out of Lost can be told apart;
    // only when record reports a change is an alert raised, and a change between two states other
    // than Lost raises none.
    const HealthState before = m_health.state();
    if (m_health.record(call, now)) {
        if (m_health.state() == HealthState::Lost)
            m_center.raise(m_rules.connectionLost(call.failure));
        else if (before == HealthState::Lost)
            m_center.raise(m_rules.connectionBack());
    }
    emit healthChanged();
    emit callObserved(call);

    const QString &op = call.operation;
    // An answered call that failed with the no-data code still counts for sale pages and deals:
    // the rules get an empty list instead of no poll at all.
    const bool noData = call.answered && !call.ok && call.errCode == protocol::reply::NoData;
    // Each answer is read once, for the alerts and the history alike.
    Read read;
    if (op == QLatin1String("GetSaleDemands") || op == QLatin1String("GetCorrectedDemands")) {
        if (call.ok || noData) {
            followSession();
            if (call.ok)
                read.saleLots = saleLotsOf(call.response);
            m_center.raise(
                m_rules.salePage(read.saleLots, now, call.operation + QLatin1Char(' ') + call.request));
        }
    } else if (op == QLatin1String("GetPeriodState")) {
        if (call.ok) {
            read.period = periodPollOf(call.response);
            m_center.raise(m_rules.periodPoll(*read.period, now));
        }
    } else if (op == QLatin1String("GetDeals")) {
        if (call.ok)
            read.deals = dealsOf(call.response);
        if (call.ok || noData)
            m_center.raise(m_rules.deals(call.request, read.deals));
    }

    // The lambda lets the activity reader name the lot behind a demand id from what the rules
    // already hold.
    const std::optional<ActivityEntry> entry =
        activityOf(call, [this](qint32 demandId) { return m_rules.lotOf(demandId); });
    if (entry) {
        if (m_activityFile) {
            const bool written = m_activityFile->append(*entry);
            // Only the first failed write after a success is signalled: the flag stays set through
            // later failures and clears on the next successful write. The entry is announced
            // whether or not the file took it.
            if (!written && !m_activityFileFailing)
                emit activityFileFailed(m_activityFile->lastError());
            m_activityFileFailing = !written;
        }
        emit activityLogged(*entry);
    }
    // record runs last, with the same Read the alerts used.
    record(call, entry, read);
}

void DeskMonitor::setHistoryPlace(const QString &folder, const QString &exchange, const QString &login)
{
    m_historyFolder = folder;
    m_historyExchange = exchange;
    m_historyLogin = login;
    // A new place drops the open store and forgets its session, so openHistory opens a fresh file
    // on the next write even when the session is unchanged.
    m_history.reset();
    m_historySession = -1;
}

qint64 DeskMonitor::exchangeNowMs() const
{
    // With no exchange clock set, or one reporting a negative time, this falls back to the local
    // wall clock.
    const qint64 now = m_exchangeNow ? m_exchangeNow() : -1;
    return now >= 0 ? now : QDateTime::currentMSecsSinceEpoch();
}

history::PriceHistory *DeskMonitor::history() const
{
    // Returns nullptr both before any store exists and when the store is not open, so callers need
    // not check isOpen.
    return m_history && m_history->isOpen() ? m_history.get() : nullptr;
}

std::optional<double> DeskMonitor::startCost(qint32 demandId) const
{
    const auto found = m_startCosts.constFind(demandId);
    return found == m_startCosts.constEnd() ? std::nullopt : std::optional<double>(*found);
}

history::PriceHistory *DeskMonitor::openHistory()
{
    const int session = m_sessionId ? m_sessionId() : -1;
    // Session 0 counts as no session here, unlike in followSession. A change of session replaces
    // the store, drops the start costs of the old session and clears the failing flag, so a
    // failure of the new store is reported once more.
    if (m_historyFolder.isEmpty() || session <= 0)
        return nullptr;
    if (session != m_historySession) {
        m_historySession = session;
        m_startCosts.clear();
        m_history = std::make_unique<history::PriceHistory>(
            history::PriceHistory::fileFor(m_historyFolder, m_historyExchange, session, m_historyLogin));
        m_historyFailing = false;
    }
    if (!m_history->isOpen()) {
        // Told once; the trading does not wait on the history.
        if (!m_historyFailing)
            emit historyFailed(m_history->error());
        m_historyFailing = true;
        return nullptr;
    }
    return m_history.get();
}

void DeskMonitor::record(const CallTrace &call, const std::optional<ActivityEntry> &entry, const Read &read)
{
    const QString &op = call.operation;
    // The seller's own demands come through the same operation without the lot's marks: only the
    // sale list tells who leads.
    const bool salePage =
        (op == QLatin1String("GetSaleDemands") &&
         protocol::ResponseText::flat(call.request).fields().integer(QLatin1String("SELF_DEMAND"), 0) <= 0) ||
        op == QLatin1String("GetCorrectedDemands");
    const bool detail = op == QLatin1String("GetRootDemandInfo");
    // A failed call still goes on when it produced an activity entry, so refused actions reach the
    // history.
    if (!call.ok && !entry)
        return;
    // The static empty list gives the reference something to bind to when the call is not a sale
    // page.
    static const QList<LotState> none;
    const QList<LotState> &lots = salePage ? read.saleLots : none;
    // Kept whether or not a history is: the buyer's plan reads it.
    for (const LotState &l : lots)
        m_seenLots.insert(l.demandId, l);
    // A lot's detail only fills the start-cost cache and never writes to the store; a demand id
    // that is missing (-1) or not positive is not cached.
    if (detail) {
        const qint64 demand =
            protocol::ResponseText::flat(call.request).fields().integer(QLatin1String("ID_DEMAND"), -1);
        if (const std::optional<double> start = startCostOf(call.response, m_precisionOf);
            start && demand > 0)
            m_startCosts.insert(qint32(demand), *start);
        return;
    }
    // Only sale pages, period polls, deals and calls with an entry go on, so an unrelated call
    // never opens the store.
    if (!salePage && op != QLatin1String("GetPeriodState") && op != QLatin1String("GetDeals") && !entry)
        return;
    history::PriceHistory *store = openHistory();
    // Nothing is written while the exchange clock reports a negative time, which keeps the store
    // in time order.
    if (!store || (m_exchangeNow && m_exchangeNow() < 0))
        return;
    const qint64 at = exchangeNowMs();
    int written = 0;
    if (salePage) {
        QList<history::LotSeen> seen;
        for (const LotState &l : lots) {
            history::LotSeen s;
            s.lotId = l.demandId;
            s.numLot = l.lot.toInt();
            s.cost = l.cost;
            // The user's own lead wins over other buyers; with neither the leader is None.
            s.leader = l.ownLeading ? history::Leader::Own
                                    : (l.othersBuying ? history::Leader::Other : history::Leader::None);
            s.counters = l.counters;
            // The clock end is absolute exchange time: 90 seconds left at 1,000,000 ms gives
            // 1,090,000; a lot without a clock gets 0.
            s.clockEndMs = l.clockSeconds >= 0 ? at + qint64(l.clockSeconds) * 1000 : 0;
            s.bids = l.bids;
            seen << s;
        }
        written = store->recordPoll(at, seen);
    } else if (read.period) {
        // A poll without a period type (-1) writes nothing.
        if (read.period->periodType >= 0)
            written = store->recordPoll(at, {}, qMakePair(read.period->periodType, read.period->periodState));
    } else if (op == QLatin1String("GetDeals")) {
        QList<history::DealSeen> deals;
        for (const DealState &d : read.deals)
            deals << history::DealSeen{at, d.dealId, d.lot, d.own, d.sum, d.currency};
        written = store->recordDeals(at, deals);
    }
    // Own actions with the exchange's answer; a question to confirm is answered by the next send.
    if (entry && (entry->outcome == ActivityEntry::Outcome::Accepted ||
                  entry->outcome == ActivityEntry::Outcome::Refused)) {
        const protocol::ResponseText request = protocol::ResponseText::flat(call.request);
        const protocol::ResponseRow fields = request.fields();
        const qint64 demand = fields.integer(QLatin1String("ID_DEMAND"), -1);
        // The action counts toward written only when recordAction accepts it; the text falls back
        // to the raw answer when the entry has no message.
        if (demand > 0 &&
            store->recordAction({at, int(demand), op, fields.fraction(QLatin1String("PRICE"), 0),
                                 entry->outcome == ActivityEntry::Outcome::Accepted,
                                 entry->message.isEmpty() ? entry->answer : entry->message}))
            ++written;
    }
    // The store can close during any of the writes above; this is checked after them, reported
    // once, and then historyWritten is not emitted.
    if (!store->isOpen()) {
        if (!m_historyFailing)
            emit historyFailed(store->error());
        m_historyFailing = true;
        return;
    }
    if (written > 0)
        emit historyWritten();
}

void DeskMonitor::tick()
{
    // Each tick lets the rules advance from the steady clock and tells listeners to refresh the
    // age of the last answer.
    m_center.raise(m_rules.tick(nowMs()));
    emit healthChanged();
}

} // namespace desk
