/*
 * Keeps the market in one SQLite table, `part`, with one row of bytes per named part, and keeps a
 * copy of every row in m_written so the file need not be read again. open must run first: it
 * checks the file, makes a new store or reads all rows into the copy. load splits the copy into
 * market parts, agents parts and the clock, hands the market parts to marketparts::read and
 * resumes the clock. save compares freshly written parts with the copy, writes the changed ones,
 * deletes the gone ones and rewrites the clock in one transaction, and updates the copy only after
 * the commit.
 */
#include "MarketStore.h"

#include "Market.h"
#include "MarketParts.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>

// The seed lives in a static library: its resource must be pulled in by hand.
static void initSeedResource()
{
    // Kept outside the anonymous namespace because Q_INIT_RESOURCE cannot be used inside a
    // namespace.
    Q_INIT_RESOURCE(seed);
}

namespace {

// PRAGMA application_id of our stores: "TDEX".
constexpr qint32 ApplicationId = 0x54444558;

// The clock part once decoded; the fields come in the order clockBytes writes them.
struct StoredClock
{
    qint64 startMs = 0; // wall time of exchange time 0
    qint64 nowMs = 0;   // exchange time at the write
    qint64 wallMs = 0;  // wall time at the write
    double speed = 1;
};

QByteArray clockBytes(const ExchangeClock &clock)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // A fixed stream version keeps the bytes readable by any later Qt build.
    s.setVersion(QDataStream::Qt_5_15);
    s << clock.startedAt().toMSecsSinceEpoch() << clock.nowMs() << QDateTime::currentMSecsSinceEpoch()
      << clock.speed();
    return bytes;
}

bool readClock(const QByteArray &bytes, StoredClock &c)
{
    QDataStream s(bytes);
    s.setVersion(QDataStream::Qt_5_15);
    s >> c.startMs >> c.nowMs >> c.wallMs >> c.speed;
    // Refuses short or over-long bytes, and a speed of zero or below, which would stop or reverse
    // the clock in load.
    return s.status() == QDataStream::Ok && s.atEnd() && c.speed > 0;
}

} // namespace

const QString MarketStore::ClockPart = QStringLiteral("clock");

bool MarketStore::isAgentsPart(const QString &name)
{
    return name == QLatin1String("agents") || name.startsWith(QLatin1String("agent/"));
}

// A connection name unique to each store, so two stores in one process, such as loadInto's own
// one, never share a Qt connection.
MarketStore::MarketStore(const QString &file)
    : m_file(file), m_connection(QStringLiteral("market-store-") + QUuid::createUuid().toString(QUuid::Id128))
{
}

MarketStore::~MarketStore()
{
    {
        // The handle lives in its own scope: removeDatabase needs every handle to the connection
        // gone, or the connection stays in use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString MarketStore::fail(const QString &why) const
{
    return QStringLiteral("the store %1 %2").arg(m_file, why.trimmed());
}

QString MarketStore::open()
{
    // Anything but an SQLite file is not even handed to SQLite.
    QFile existing(m_file);
    // An empty file is treated as a missing one: SQLite turns it into a new store.
    if (existing.exists() && existing.size() > 0) {
        if (!existing.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot be read: %1").arg(existing.errorString()));
        // The first 16 bytes must equal SQLite's header text with its closing zero byte, since the
        // size 16 takes the terminator in.
        if (existing.read(16) != QByteArray("SQLite format 3", 16))
            return fail(QStringLiteral("is not a store of the local exchange"));
        existing.close();
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("cannot be opened: no SQLite driver"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_file);
    if (!db.open())
        return fail(QStringLiteral("cannot be opened: %1").arg(db.lastError().text()));

    // Only reads until the file is known to be ours: a refused file is left as it was.
    QSqlQuery q(db);
    // Runs a query expected to give one row and takes its first column; finish frees q for the
    // next query.
    const auto single = [&q](const QString &sql, QVariant &out) {
        if (!q.exec(sql) || !q.next())
            return false;
        out = q.value(0);
        q.finish();
        return true;
    };
    QVariant application, version, objects;
    if (!single(QStringLiteral("PRAGMA application_id"), application) ||
        !single(QStringLiteral("PRAGMA user_version"), version) ||
        !single(QStringLiteral("SELECT count(*) FROM sqlite_master"), objects))
        return fail(QStringLiteral("is damaged: %1").arg(q.lastError().text()));
    // A fresh file has no application id and no objects. A foreign SQLite file with tables but id
    // 0 is not fresh and is refused on the next line.
    const bool fresh = application.toInt() == 0 && objects.toInt() == 0;
    if (!fresh && application.toInt() != ApplicationId)
        return fail(QStringLiteral("is not a store of the local exchange"));
    // Stores of this format or an older one pass; only a higher user_version is refused.
    if (!fresh && version.toInt() > marketparts::Format)
        return fail(QStringLiteral("was written by a newer exchange (format %1; this one reads up to %2)")
                        .arg(version.toInt())
                        .arg(marketparts::Format));
    if (!fresh) {
        QVariant check;
        // quick_check's first row is "ok" when nothing is wrong, otherwise it is the first problem
        // found, which goes into the error.
        if (!single(QStringLiteral("PRAGMA quick_check"), check) || check.toString() != QLatin1String("ok"))
            return fail(QStringLiteral("is damaged: %1")
                            .arg(check.isValid() ? check.toString() : q.lastError().text()));
        if (!q.exec(QStringLiteral("SELECT name, body FROM part")))
            return fail(QStringLiteral("is damaged: %1").arg(q.lastError().text()));
        // Every row goes into the copy, the clock and agents rows included; hasMarket then depends
        // on the clock row.
        while (q.next())
            m_written.insert(q.value(0).toString(), q.value(1).toByteArray());
        q.finish();
    }

    // In WAL mode a commit with synchronous=NORMAL survives a killed process (only a lost machine
    // can take the last commits), and it costs no sync of the file per request.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !q.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return fail(QStringLiteral("cannot be written: %1").arg(q.lastError().text()));
    // The table, id and version are made in one transaction, so a failure leaves no half-made
    // store that the next open would refuse.
    if (fresh) {
        if (!db.transaction() ||
            !q.exec(QStringLiteral("CREATE TABLE part(name TEXT PRIMARY KEY, body BLOB NOT NULL)")) ||
            !q.exec(QStringLiteral("PRAGMA application_id = %1").arg(ApplicationId)) ||
            !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(marketparts::Format)) || !db.commit()) {
            const QString error = q.lastError().text();
            db.rollback();
            return fail(QStringLiteral("cannot be written: %1").arg(error));
        }
    }
    m_open = true;
    return {};
}

QString MarketStore::load(Market &market, QMap<QString, QByteArray> *agents)
{
    StoredClock clock;
    // A store without a clock row has no market; readClock fails on the empty bytes and this is
    // reported as damage.
    if (!m_open || !readClock(m_written.value(ClockPart), clock))
        return fail(QStringLiteral("is damaged: part \"clock\" cannot be read"));
    QMap<QString, QByteArray> parts;
    QMap<QString, QByteArray> agentsParts;
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
        if (isAgentsPart(it.key()))
            agentsParts.insert(it.key(), it.value());
        else if (it.key() != ClockPart)
            parts.insert(it.key(), it.value());
    }
    // Running clocks in the parts are counted from the exchange time of the last write, not from
    // now.
    const QString error = marketparts::read(parts, clock.nowMs, market);
    if (!error.isEmpty())
        return fail(QStringLiteral("is damaged: %1").arg(error));
    if (agents)
        *agents = agentsParts;
    // The clock went on while the exchange was down, at its speed; a wall clock set back stops it.
    const qint64 down = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - clock.wallMs);
    market.clock.resume(QDateTime::fromMSecsSinceEpoch(clock.startMs),
                        clock.nowMs + qint64(down * clock.speed));
    return {};
}

QString MarketStore::save(const Market &market, const QMap<QString, QByteArray> &agents)
{
    // Cleared first, so a refused, failed or empty save reports nothing written.
    m_lastWritten.clear();
    m_lastWrittenBytes = 0;
    if (!m_open)
        return fail(QStringLiteral("is not open"));
    QMap<QString, QByteArray> parts = marketparts::write(market);
    // Agents parts are added after the market's, so one with the same name as a market part wins.
    for (auto it = agents.cbegin(); it != agents.cend(); ++it)
        parts.insert(it.key(), it.value());
    QStringList changed;
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        const auto was = m_written.constFind(it.key());
        if (was == m_written.cend() || *was != it.value())
            changed << it.key();
    }
    QStringList removed;
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
        // The clock is left out here because it is written separately on every save that writes
        // anything.
        if (it.key() != ClockPart && !parts.contains(it.key()))
            removed << it.key();
    }
    // A store without a clock row is always written, even with no parts, so that it holds a market
    // afterwards.
    if (changed.isEmpty() && removed.isEmpty() && hasMarket())
        return {};

    // Taken once, so the file and the copy get the very same clock bytes.
    const QByteArray clock = clockBytes(market.clock);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(QStringLiteral("cannot be written: %1").arg(db.lastError().text()));
    QSqlQuery put(db);
    QSqlQuery drop(db);
    // The name is the primary key, so INSERT OR REPLACE overwrites a part's earlier row.
    bool ok = put.prepare(QStringLiteral("INSERT OR REPLACE INTO part(name, body) VALUES(?, ?)")) &&
              drop.prepare(QStringLiteral("DELETE FROM part WHERE name = ?"));
    const auto write = [&put](const QString &name, const QByteArray &body) {
        put.bindValue(0, name);
        put.bindValue(1, body);
        return put.exec();
    };
    // ok stops both loops at the first failed statement.
    for (int i = 0; ok && i < changed.size(); ++i)
        ok = write(changed[i], parts.value(changed[i]));
    for (int i = 0; ok && i < removed.size(); ++i) {
        drop.bindValue(0, removed[i]);
        ok = drop.exec();
    }
    ok = ok && write(ClockPart, clock);
    // The first non-empty error is reported: the insert's, then the delete's, then the
    // connection's, which covers a failed commit.
    if (!ok || !db.commit()) {
        QString error = put.lastError().text();
        if (error.trimmed().isEmpty())
            error = drop.lastError().text();
        if (error.trimmed().isEmpty())
            error = db.lastError().text();
        db.rollback();
        return fail(QStringLiteral("cannot be written: %1").arg(error));
    }
    // The copy is updated only after the commit, so after a failure it still differs from the
    // market and the next save finds the same parts again.
    for (const QString &name : std::as_const(changed)) {
        m_lastWrittenBytes += parts.value(name).size();
        m_written.insert(name, parts.value(name));
    }
    for (const QString &name : std::as_const(removed))
        m_written.remove(name);
    m_written.insert(ClockPart, clock);
    // The clock is neither listed nor counted in the bytes; removed parts count no bytes.
    m_lastWritten = changed + removed;
    return {};
}

QString MarketStore::loadInto(const QString &file, Market &market, const QString &seedFolder)
{
    const QFileInfo info(file);
    // Checked before open, which would otherwise make a new store where no file is.
    if (!info.isFile())
        return QStringLiteral("the store %1 is not there").arg(file);
    if (info.size() == 0)
        return QStringLiteral("the store %1 holds no market").arg(file);
    initSeedResource();
    // The seed is read first because load puts the stored parts over a market read from the seed.
    QString error = loadSeed(seedFolder.isEmpty() ? QStringLiteral(":/exchange/data") : seedFolder, market);
    if (!error.isEmpty())
        return error;
    MarketStore store(file);
    error = store.open();
    if (!error.isEmpty())
        return error;
    // A valid store whose clock row was never written.
    if (!store.hasMarket())
        return QStringLiteral("the store %1 holds no market").arg(file);
    return store.load(market);
}
