#include "PriceHistory.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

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
};
static_assert(sizeof(Migrations) / sizeof(Migrations[0]) == PriceHistory::SchemaVersion);

QString safeName(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
}

} // namespace

struct PriceHistory::Last
{
    QHash<int, LotPoint> lots;
    std::optional<QPair<int, int>> period;
};

QString PriceHistory::fileFor(const QString &folder, const QString &exchange, int sessionId,
                              const QString &login)
{
    return QDir(folder).filePath(
        QStringLiteral("%1_%2_%3.sqlite").arg(safeName(exchange)).arg(sessionId).arg(safeName(login)));
}

PriceHistory::PriceHistory(const QString &file)
    : m_connection(QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_last(std::make_unique<Last>())
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail(QStringLiteral("нет драйвера SQLite"));
        return;
    }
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
    const int version = q.value(0).toInt();
    if (version > SchemaVersion) {
        fail(QStringLiteral("файл записан более новой версией программы"));
        return;
    }
    for (int v = version; v < SchemaVersion; ++v) {
        if (!db.transaction()) {
            fail(db.lastError().text());
            return;
        }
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
    // What was stored last, so that a restart does not write the same state again.
    if (!q.exec(QStringLiteral(
            "SELECT lot_id, at_ms, price, cost, leader, counters FROM lot_point ORDER BY at_ms"))) {
        fail(q.lastError().text());
        return;
    }
    while (q.next())
        m_last->lots.insert(q.value(0).toInt(),
                            {q.value(1).toLongLong(), q.value(2).toDouble(), q.value(3).toDouble(),
                             Leader(q.value(4).toInt()), q.value(5).toBool()});
    if (q.exec(QStringLiteral("SELECT type, state FROM period_point ORDER BY at_ms DESC LIMIT 1")) &&
        q.next())
        m_last->period = qMakePair(q.value(0).toInt(), q.value(1).toInt());
    m_open = true;
}

PriceHistory::~PriceHistory()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool PriceHistory::fail(const QString &what)
{
    m_open = false;
    m_error = QStringLiteral("История торгов не ведётся: %1").arg(what.trimmed());
    return false;
}

int PriceHistory::recordPoll(qint64 atMs, const QList<LotSeen> &lots, std::optional<QPair<int, int>> period)
{
    if (!m_open)
        return 0;
    QList<LotSeen> changed;
    for (const LotSeen &l : lots) {
        const auto last = m_last->lots.constFind(l.lotId);
        if (last == m_last->lots.constEnd() || last->price != l.price || last->cost != l.cost ||
            last->leader != l.leader || last->counters != l.counters)
            changed << l;
    }
    const bool periodChanged = period && period != m_last->period;
    if (changed.isEmpty() && !periodChanged)
        return 0;

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(db.lastError().text()), 0;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO lot_point (lot_id, num_lot, at_ms, price, cost, leader, counters)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const LotSeen &l : changed) {
        q.addBindValue(l.lotId);
        q.addBindValue(l.numLot);
        q.addBindValue(atMs);
        q.addBindValue(l.price);
        q.addBindValue(l.cost);
        q.addBindValue(int(l.leader));
        q.addBindValue(l.counters ? 1 : 0);
        if (!q.exec()) {
            db.rollback();
            return fail(q.lastError().text()), 0;
        }
    }
    if (periodChanged) {
        QSqlQuery p(db);
        p.prepare(QStringLiteral("INSERT INTO period_point (at_ms, type, state) VALUES (?, ?, ?)"));
        p.addBindValue(atMs);
        p.addBindValue(period->first);
        p.addBindValue(period->second);
        if (!p.exec()) {
            db.rollback();
            return fail(p.lastError().text()), 0;
        }
    }
    if (!db.commit()) {
        db.rollback();
        return fail(db.lastError().text()), 0;
    }
    for (const LotSeen &l : changed)
        m_last->lots.insert(l.lotId, {atMs, l.price, l.cost, l.leader, l.counters});
    if (periodChanged)
        m_last->period = period;
    return int(changed.size()) + (periodChanged ? 1 : 0);
}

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
    return q.exec() || fail(q.lastError().text());
}

QList<LotPoint> PriceHistory::lotPoints(int lotId) const
{
    QList<LotPoint> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral(
        "SELECT at_ms, price, cost, leader, counters FROM lot_point WHERE lot_id = ? ORDER BY at_ms, rowid"));
    q.addBindValue(lotId);
    if (q.exec()) {
        while (q.next())
            out << LotPoint{q.value(0).toLongLong(), q.value(1).toDouble(), q.value(2).toDouble(),
                            Leader(q.value(3).toInt()), q.value(4).toBool()};
    }
    return out;
}

QList<OwnAction> PriceHistory::actions(int lotId) const
{
    QList<OwnAction> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT at_ms, lot_id, operation, cost, accepted, answer FROM own_action"
                             " WHERE lot_id = ? ORDER BY at_ms, rowid"));
    q.addBindValue(lotId);
    if (q.exec()) {
        while (q.next())
            out << OwnAction{q.value(0).toLongLong(), q.value(1).toInt(),  q.value(2).toString(),
                             q.value(3).toDouble(),   q.value(4).toBool(), q.value(5).toString()};
    }
    return out;
}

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
