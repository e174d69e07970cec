/*
 * Keeps what the client saw of one session in a SQLite file, together with the buyer's plan. The
 * constructor opens the file, brings its schema up to SchemaVersion through Migrations, and loads
 * every stored point, own action and deal into Last. The record calls then write only what differs
 * from Last and update Last after the write succeeds, so Last keeps matching the file. allPoints,
 * latestPoints, allActions and deals answer from Last without a query, while per-lot reads, period
 * points and the plan query the file. Any failed open or write goes through fail, and after that
 * every public call returns nothing.
 */
#include "PriceHistory.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>

namespace history {

namespace {

// Each step brings the schema from the version before it; a file is brought up step by step.
const char *const Migrations[] = {
    // 1: lots as polls showed them, periods, own actions
    "CREATE TABLE lot_point (lot_id INTEGER NOT NULL, num_lot INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
    " price REAL NOT NULL, cost REAL NOT NULL, leader INTEGER NOT NULL, counters INTEGER NOT NULL);"
    "CREATE INDEX lot_point_lot ON lot_point (lot_id, at_ms);"
    "CREATE TABLE period_point (at_ms INTEGER NOT NULL, type INTEGER NOT NULL, state INTEGER NOT NULL);"
    "CREATE TABLE own_action (at_ms INTEGER NOT NULL, lot_id INTEGER NOT NULL, operation TEXT NOT NULL,"
    " cost REAL NOT NULL, accepted INTEGER NOT NULL, answer TEXT NOT NULL);",
    // 2: the lot's clock and its bid count, deals seen
    "ALTER TABLE lot_point ADD COLUMN clock_end_ms INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE lot_point ADD COLUMN bids INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE deal_seen (deal_id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, lot TEXT NOT NULL,"
    " own INTEGER NOT NULL, sum REAL NOT NULL, currency TEXT NOT NULL);",
    // 3: the buyer's plan for the session, its lots in the plan's order and the budget in one row
    "CREATE TABLE plan_lot (lot TEXT PRIMARY KEY, lim REAL NOT NULL, priority INTEGER NOT NULL,"
    " note TEXT NOT NULL, position INTEGER NOT NULL);"
    "CREATE TABLE plan_session (budget REAL);",
};

// The clock's end moves by the rounding of each poll's seconds; only a real change (a bid that put
// it back, a pause) is one.
constexpr qint64 ClockJitterMs = 2500;

// Two states match when cost, leader, counters and bids are equal and the clock ends agree. Both
// ends must be 0, or both non-zero and within ClockJitterMs of each other. For example, 100000
// against 102000 differs by 2000 ms and counts as the same, while 0 against 102000 never does. The
// price column is not compared.
bool sameState(const LotPoint &last, const LotSeen &now)
{
    const bool sameClock = (last.clockEndMs == 0) == (now.clockEndMs == 0) &&
                           qAbs(last.clockEndMs - now.clockEndMs) <= ClockJitterMs;
    return last.cost == now.cost && last.leader == now.leader && last.counters == now.counters &&
           last.bids == now.bids && sameClock;
}

// The order of these columns is the order of the indices in pointOf, which is also the field order
// of LotPoint.
const char *const PointColumns = "at_ms, cost, leader, counters, clock_end_ms, bids, lot_id, num_lot";

// Aggregate initialisation fills LotPoint in its declaration order, so column i of PointColumns
// goes into the i-th field.
LotPoint pointOf(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toDouble(), Leader(q.value(2).toInt()), q.value(3).toBool(),
            q.value(4).toLongLong(), q.value(5).toInt(),    q.value(6).toInt(),         q.value(7).toInt()};
}

// The order here matches the indices in actionOf and the field order of OwnAction.
const char *const ActionColumns = "at_ms, lot_id, operation, cost, accepted, answer";

OwnAction actionOf(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toInt(),  q.value(2).toString(),
            q.value(3).toDouble(),   q.value(4).toBool(), q.value(5).toString()};
}

// The order here matches the indices in dealOf and the field order of DealSeen.
const char *const DealColumns = "at_ms, deal_id, lot, own, sum, currency";

DealSeen dealOf(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toInt(),    q.value(2).toString(),
            q.value(3).toBool(),     q.value(4).toDouble(), q.value(5).toString()};
}
// Migrations[v] takes a file from version v to v + 1, so there must be exactly one entry for each
// version up to SchemaVersion.
static_assert(sizeof(Migrations) / sizeof(Migrations[0]) == PriceHistory::SchemaVersion);

// A priority the client does not know (a file changed by hand) is the default one.
plan::Priority storedPriority(int value)
{
    // Any stored number outside the range Must..Maybe, inclusive, is read as Want.
    return value >= int(plan::Priority::Must) && value <= int(plan::Priority::Maybe) ? plan::Priority(value)
                                                                                     : plan::Priority::Want;
}

// Each character other than an ASCII letter, a digit, '.', '_' or '-' becomes '_', so "Ex 1/a"
// becomes "Ex_1_a".
QString safeName(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
}

} // namespace

// The cache behind change detection and the whole-session reads. Only PriceHistory fills it, and
// only with rows already in the file.
struct PriceHistory::Last
{
    // The last state written of each lot and of the period, the deals written: only changes go in.
    QHash<int, LotPoint> lots;
    // Empty until a period has been loaded or written. A poll's period is written whenever it
    // differs from this value.
    std::optional<QPair<int, int>> period;
    // The ids of stored deals, which recordDeals uses to skip deals it has already seen.
    QSet<int> deals;

    // What the file holds, in the order it gives it, so that the session read whole at a poll costs
    // no query: every point, own action and deal, each lot's latest point (in the file's order) and
    // the lots in the order of their first points.
    QList<LotPoint> points;
    QList<OwnAction> actions;
    QList<DealSeen> dealRows;
    // For each lot, the point that is newest by time. On equal times, the one added later wins.
    QHash<int, LotPoint> latest;
    // The time of each lot's earliest point. It decides where the lot sits in lotOrder.
    QHash<int, qint64> firstAt;
    // Kept sorted by firstAt. On equal first times, lots stay in the order they arrived.
    QList<int> lotOrder;

    // Each comes after all that are stored (its row is the newest), so after those of its time.
    void addPoint(const LotPoint &p);
    // Inserting after every row of the same time keeps the list ordered as the file's "ORDER BY
    // at_ms, rowid" gives it.
    void addAction(const OwnAction &a) { actions.insert(afterTime(actions, a.atMs), a); }
    void addDeal(const DealSeen &d);

    // Returns the index just past the last row whose atMs is not above atMs. For times [10, 20,
    // 20, 30] and atMs 20 it returns 3.
    template <typename Row>
    static int afterTime(const QList<Row> &rows, qint64 atMs)
    {
        return int(std::upper_bound(rows.cbegin(), rows.cend(), atMs,
                                    [](qint64 t, const Row &r) { return t < r.atMs; }) -
                   rows.cbegin());
    }
};

// Adds the point in time order and replaces the lot's latest point when the new one is not older.
// It moves the lot in lotOrder only when this point comes before the lot's known first point.
void PriceHistory::Last::addPoint(const LotPoint &p)
{
    points.insert(afterTime(points, p.atMs), p);
    const auto last = latest.constFind(p.lotId);
    if (last == latest.constEnd() || last->atMs <= p.atMs)
        latest.insert(p.lotId, p);
    const auto first = firstAt.constFind(p.lotId);
    if (first != firstAt.constEnd() && *first <= p.atMs)
        return;
    // The lot's first point now (a clock set back can bring an earlier one): the lot goes after
    // those first seen at that time or before.
    if (first != firstAt.constEnd())
        lotOrder.removeOne(p.lotId);
    firstAt.insert(p.lotId, p.atMs);
    // The search needs lotOrder sorted by firstAt. This lot has already been removed, and its new
    // time has been recorded. For example, with A first seen at 10 and B at 20, a new lot C first
    // seen at 20 goes after B.
    const auto at = std::upper_bound(lotOrder.cbegin(), lotOrder.cend(), p.atMs,
                                     [this](qint64 t, int lot) { return t < firstAt.value(lot); });
    lotOrder.insert(int(at - lotOrder.cbegin()), p.lotId);
}

// Keeps the deals ordered by time, then by deal id, as the constructor's "ORDER BY at_ms, deal_id"
// loads them.
void PriceHistory::Last::addDeal(const DealSeen &d)
{
    const auto at =
        std::upper_bound(dealRows.cbegin(), dealRows.cend(), d, [](const DealSeen &a, const DealSeen &b) {
            return a.atMs != b.atMs ? a.atMs < b.atMs : a.dealId < b.dealId;
        });
    dealRows.insert(int(at - dealRows.cbegin()), d);
}

// For example, folder F, exchange "Ex 1", session 42 and login "user" give F/Ex_1_42_user.sqlite.
QString PriceHistory::fileFor(const QString &folder, const QString &exchange, int sessionId,
                              const QString &login)
{
    return QDir(folder).filePath(
        QStringLiteral("%1_%2_%3.sqlite").arg(safeName(exchange)).arg(sessionId).arg(safeName(login)));
}

// A UUID in the connection name gives each store its own entry in QSqlDatabase's registry of
// connections, so several files can be open at once.
PriceHistory::PriceHistory(const QString &file)
    : m_connection(QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_last(std::make_unique<Last>())
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail(QStringLiteral("нет драйвера SQLite"));
        return;
    }
    // Creates the file's folder when it is missing. SQLite then creates the file itself.
    QDir().mkpath(QFileInfo(file).path());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(file);
    // A busy file is reported at once rather than waited on: polls do not stall behind it.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open()) {
        fail(db.lastError().text());
        return;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        fail(q.lastError().text());
        return;
    }
    // A new file reads as version 0, so it receives every migration.
    const int version = q.value(0).toInt();
    q.finish();
    if (version > SchemaVersion) {
        fail(QStringLiteral("файл записан более новой версией программы"));
        return;
    }
    // Each step runs in its own transaction, with user_version set before the commit. If a step
    // fails, the file keeps the version of the last step that completed.
    for (int v = version; v < SchemaVersion; ++v) {
        if (!db.transaction()) {
            fail(db.lastError().text());
            return;
        }
        // The migration text is split on ';'. SkipEmptyParts drops the empty piece after the last
        // ';'.
        for (const QString &statement :
             QString::fromLatin1(Migrations[v]).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!q.exec(statement)) {
                db.rollback();
                fail(q.lastError().text());
                return;
            }
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1)) || !db.commit()) {
            db.rollback();
            fail(q.lastError().text());
            return;
        }
    }
    // One commit a poll: the write-ahead log spares the poll a sync of the whole file each time, and
    // a crash loses at most the last poll's changes.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"))) {
        fail(q.lastError().text());
        return;
    }
    // What was stored last, so that a restart does not write the same state again.
    if (!q.exec(QStringLiteral("SELECT %1 FROM lot_point ORDER BY at_ms, rowid")
                    .arg(QLatin1String(PointColumns)))) {
        fail(q.lastError().text());
        return;
    }
    while (q.next()) {
        const LotPoint p = pointOf(q);
        m_last->lots.insert(p.lotId, p);
        m_last->addPoint(p);
    }
    if (!q.exec(QStringLiteral("SELECT %1 FROM own_action ORDER BY at_ms, rowid")
                    .arg(QLatin1String(ActionColumns)))) {
        fail(q.lastError().text());
        return;
    }
    // The query order already matches what addAction keeps, so a plain append is enough.
    while (q.next())
        m_last->actions << actionOf(q);
    if (!q.exec(QStringLiteral("SELECT %1 FROM deal_seen ORDER BY at_ms, deal_id")
                    .arg(QLatin1String(DealColumns)))) {
        fail(q.lastError().text());
        return;
    }
    while (q.next()) {
        m_last->dealRows << dealOf(q);
        m_last->deals.insert(m_last->dealRows.last().dealId);
    }
    // A failure here does not close the store. It only leaves period empty, so the next poll that
    // carries a period writes it.
    if (q.exec(QStringLiteral("SELECT type, state FROM period_point ORDER BY at_ms DESC LIMIT 1")) &&
        q.next())
        m_last->period = qMakePair(q.value(0).toInt(), q.value(1).toInt());
    // Set only here, so every early return above leaves the store closed.
    m_open = true;
}

// The handle is scoped so that it is destroyed before removeDatabase. Qt warns about a connection
// that is still in use if a copy is alive when it is removed.
PriceHistory::~PriceHistory()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Closes the store and keeps the reason, prefixed with a fixed lead-in. It returns false so that
// callers can write "return fail(...)".
bool PriceHistory::fail(const QString &what)
{
    m_open = false;
    m_error = QStringLiteral("История торгов не ведётся: %1").arg(what.trimmed());
    return false;
}

// Runs write inside a single transaction. If write returns false, the query's error is read before
// the rollback, and fail records it. If write returns false without a failed query, the message
// may be empty.
bool PriceHistory::inTransaction(const std::function<bool(QSqlQuery &)> &write)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(db.lastError().text());
    QSqlQuery q(db);
    if (!write(q)) {
        const QString error = q.lastError().text();
        db.rollback();
        return fail(error);
    }
    if (!db.commit()) {
        const QString error = db.lastError().text();
        db.rollback();
        return fail(error);
    }
    return true;
}

// Lots missing from this poll are not written. Last changes only after the commit, so a failed
// write leaves the cache matching the file. For example, three changed lots plus a new period
// return 4.
int PriceHistory::recordPoll(qint64 atMs, const QList<LotSeen> &lots, std::optional<QPair<int, int>> period)
{
    if (!m_open)
        return 0;
    QList<LotSeen> changed;
    for (const LotSeen &l : lots) {
        const auto last = m_last->lots.constFind(l.lotId);
        if (last == m_last->lots.constEnd() || !sameState(*last, l))
            changed << l;
    }
    // A poll without a period never counts as a period change. Comparing the two optionals also
    // treats the first period ever seen as a change.
    const bool periodChanged = period && period != m_last->period;
    if (changed.isEmpty() && !periodChanged)
        return 0;

    const bool written = inTransaction([&](QSqlQuery &q) {
        // price holds the same PRICE as cost: the list carries no price per unit.
        q.prepare(
            QStringLiteral("INSERT INTO lot_point (lot_id, num_lot, at_ms, price, cost, leader, counters,"
                           " clock_end_ms, bids) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The values are bound in the order of the INSERT's column list. cost is bound twice, once
        // for price and once for cost.
        for (const LotSeen &l : changed) {
            for (const QVariant &v : {QVariant(l.lotId), QVariant(l.numLot), QVariant(atMs), QVariant(l.cost),
                                      QVariant(l.cost), QVariant(int(l.leader)), QVariant(l.counters ? 1 : 0),
                                      QVariant(l.clockEndMs), QVariant(l.bids)})
                q.addBindValue(v);
            if (!q.exec())
                return false;
        }
        if (!periodChanged)
            return true;
        q.prepare(QStringLiteral("INSERT INTO period_point (at_ms, type, state) VALUES (?, ?, ?)"));
        q.addBindValue(atMs);
        q.addBindValue(period->first);
        q.addBindValue(period->second);
        return q.exec();
    });
    if (!written)
        return 0;
    // Each written state becomes the lot's last state and also enters the session cache.
    for (const LotSeen &l : changed) {
        const LotPoint p{atMs, l.cost, l.leader, l.counters, l.clockEndMs, l.bids, l.lotId, l.numLot};
        m_last->lots.insert(l.lotId, p);
        m_last->addPoint(p);
    }
    if (periodChanged)
        m_last->period = period;
    return int(changed.size()) + (periodChanged ? 1 : 0);
}

// A single INSERT with no explicit transaction. A failure closes the store, and the cache is
// updated only after a success.
bool PriceHistory::recordAction(const OwnAction &a)
{
    if (!m_open)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT INTO own_action (at_ms, lot_id, operation, cost, accepted, answer) "
                             "VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(a.atMs);
    q.addBindValue(a.lotId);
    q.addBindValue(a.operation);
    q.addBindValue(a.cost);
    q.addBindValue(a.accepted ? 1 : 0);
    q.addBindValue(a.answer);
    if (!q.exec())
        return fail(q.lastError().text());
    m_last->addAction(a);
    return true;
}

// Each fresh deal is stored with this call's atMs, not with the DealSeen's own atMs. INSERT OR
// IGNORE skips a deal_id the file already holds instead of failing the transaction.
int PriceHistory::recordDeals(qint64 atMs, const QList<DealSeen> &deals)
{
    if (!m_open)
        return 0;
    QList<DealSeen> fresh;
    for (const DealSeen &d : deals) {
        if (!m_last->deals.contains(d.dealId))
            fresh << d;
    }
    if (fresh.isEmpty())
        return 0;
    const bool written = inTransaction([&](QSqlQuery &q) {
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO deal_seen (deal_id, at_ms, lot, own, sum, currency) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"));
        for (const DealSeen &d : fresh) {
            for (const QVariant &v : {QVariant(d.dealId), QVariant(atMs), QVariant(d.lot),
                                      QVariant(d.own ? 1 : 0), QVariant(d.sum), QVariant(d.currency)})
                q.addBindValue(v);
            if (!q.exec())
                return false;
        }
        return true;
    });
    if (!written)
        return 0;
    for (const DealSeen &d : fresh) {
        m_last->deals.insert(d.dealId);
        m_last->addDeal({atMs, d.dealId, d.lot, d.own, d.sum, d.currency});
    }
    return int(fresh.size());
}

// A failed query here does not close the store. It just leaves the plan empty or without a budget.
plan::BuyerPlan PriceHistory::loadPlan() const
{
    plan::BuyerPlan out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("SELECT lot, lim, priority, note FROM plan_lot ORDER BY position"))) {
        while (q.next()) {
            out.lots << plan::PlanLot{q.value(0).toString(), q.value(1).toDouble(),
                                      storedPriority(q.value(2).toInt()), q.value(3).toString()};
        }
    }
    if (q.exec(QStringLiteral("SELECT budget FROM plan_session WHERE budget IS NOT NULL LIMIT 1")) &&
        q.next())
        out.budget = q.value(0).toDouble();
    return out;
}

// The DELETEs and the INSERTs share one transaction, so a failure rolls back to the plan stored
// before.
bool PriceHistory::savePlan(const plan::BuyerPlan &buyerPlan)
{
    if (!m_open)
        return false;
    return inTransaction([&](QSqlQuery &q) {
        if (!q.exec(QStringLiteral("DELETE FROM plan_lot")) ||
            !q.exec(QStringLiteral("DELETE FROM plan_session")))
            return false;
        q.prepare(QStringLiteral("INSERT INTO plan_lot (lot, lim, priority, note, position) "
                                 "VALUES (?, ?, ?, ?, ?)"));
        QSet<QString> written;
        for (int i = 0; i < buyerPlan.lots.size(); ++i) {
            const plan::PlanLot &l = buyerPlan.lots.at(i);
            // A lot twice in the plan is the first one, as BuyerPlan::find reads it.
            if (written.contains(l.lot))
                continue;
            written.insert(l.lot);
            for (const QVariant &v : {QVariant(l.lot), QVariant(l.limit), QVariant(int(l.priority)),
                                      QVariant(l.note.isNull() ? QStringLiteral("") : l.note), QVariant(i)})
                q.addBindValue(v);
            if (!q.exec())
                return false;
        }
        // With no budget set, plan_session stays empty, and loadPlan leaves the budget unset.
        if (!buyerPlan.budget)
            return true;
        q.prepare(QStringLiteral("INSERT INTO plan_session (budget) VALUES (?)"));
        q.addBindValue(*buyerPlan.budget);
        return q.exec();
    });
}

// An invalid bound means the SQL takes no parameter. A failed query gives an empty list and leaves
// the store open.
template <typename Row>
QList<Row> PriceHistory::select(const QString &sql, const QVariant &bound,
                                Row (*rowOf)(const QSqlQuery &)) const
{
    QList<Row> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    if (bound.isValid())
        q.addBindValue(bound);
    if (q.exec()) {
        while (q.next())
            out << rowOf(q);
    }
    return out;
}

QList<LotPoint> PriceHistory::points(const QString &where, const QVariant &bound) const
{
    return select(QStringLiteral("SELECT %1 FROM lot_point %2 ORDER BY at_ms, rowid")
                      .arg(QLatin1String(PointColumns), where),
                  bound, &pointOf);
}

QList<LotPoint> PriceHistory::lotPoints(int lotId) const
{
    return points(QStringLiteral("WHERE lot_id = ?"), lotId);
}

// Comes from the cache, with no query.
QList<LotPoint> PriceHistory::allPoints() const
{
    return m_open ? m_last->points : QList<LotPoint>();
}

// A lot in lotOrder always has an entry in latest, because addPoint fills both.
QList<LotPoint> PriceHistory::latestPoints() const
{
    QList<LotPoint> out;
    if (!m_open)
        return out;
    out.reserve(m_last->lotOrder.size());
    for (int lot : qAsConst(m_last->lotOrder))
        out << m_last->latest.value(lot);
    return out;
}

QList<OwnAction> PriceHistory::ownActions(const QString &where, const QVariant &bound) const
{
    return select(QStringLiteral("SELECT %1 FROM own_action %2 ORDER BY at_ms, rowid")
                      .arg(QLatin1String(ActionColumns), where),
                  bound, &actionOf);
}

QList<OwnAction> PriceHistory::actions(int lotId) const
{
    return ownActions(QStringLiteral("WHERE lot_id = ?"), lotId);
}

QList<OwnAction> PriceHistory::allActions() const
{
    return m_open ? m_last->actions : QList<OwnAction>();
}

QList<DealSeen> PriceHistory::deals() const
{
    return m_open ? m_last->dealRows : QList<DealSeen>();
}

// Read from the file on each call. In this class, only the constructor's last-period lookup caches
// any period data.
QList<PriceHistory::PeriodPoint> PriceHistory::periodPoints() const
{
    QList<PeriodPoint> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(QStringLiteral("SELECT at_ms, type, state FROM period_point ORDER BY at_ms, rowid"))) {
        while (q.next())
            out << PeriodPoint{q.value(0).toLongLong(), q.value(1).toInt(), q.value(2).toInt()};
    }
    return out;
}

} // namespace history
