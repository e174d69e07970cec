#pragma once

#include "BuyerPlan.h"

#include <QList>
#include <QString>
#include <QVariant>

class QSqlQuery;
#include <functional>
#include <memory>
#include <optional>

// What the client saw of a session, kept in a local SQLite file per exchange, session and login: each
// change a poll brought to a lot and to the period, and each own action with the exchange's answer;
// and the buyer's plan for that session. Nothing secret goes in. No Widgets.
namespace history {

// Who led a lot when it was seen.
enum class Leader { None = 0, Own = 1, Other = 2 };

// A lot as one poll showed it.
struct LotSeen
{
    int lotId = 0;
    int numLot = 0;
    double cost = 0; // the list's PRICE: the lot's current cost with VAT
    Leader leader = Leader::None;
    bool counters = false; // counter demands queued on it
    qint64 clockEndMs = 0; // when its clock runs out, exchange time; 0 without a clock
    int bids = 0;          // buy demands on it (BUY_COUNT)
};

// One stored change of a lot, at exchange time (ms since the epoch).
struct LotPoint
{
    qint64 atMs = 0;
    double cost = 0;
    Leader leader = Leader::None;
    bool counters = false;
    qint64 clockEndMs = 0;
    int bids = 0;
    int lotId = 0;
    int numLot = 0;
};

// A deal the deals list showed.
struct DealSeen
{
    qint64 atMs = 0; // first seen
    int dealId = 0;
    QString lot;
    bool own = false; // the user's firm is a party
    double sum = 0;   // SUM_DEAL
    QString currency;
};

// An own action on a lot with the exchange's answer, as the activity log has it.
struct OwnAction
{
    qint64 atMs = 0;
    int lotId = 0;
    QString operation;
    double cost = 0;
    bool accepted = false;
    QString answer;
};

class PriceHistory
{
public:
    static constexpr int SchemaVersion = 3;

    // The file for this exchange, session and login under the folder; the names are made safe for a
    // file name.
    static QString fileFor(const QString &folder, const QString &exchange, int sessionId,
                           const QString &login);

    // Opens (or creates) the store. A file that is not a database, or one locked by another program,
    // leaves it closed with error() saying so; the client trades on without history.
    explicit PriceHistory(const QString &file);
    ~PriceHistory();
    PriceHistory(const PriceHistory &) = delete;
    PriceHistory &operator=(const PriceHistory &) = delete;

    bool isOpen() const { return m_open; }
    const QString &error() const { return m_error; }

    // One poll's lots and period: only what changed since the last poll is written, all in one
    // transaction. Returns how many rows were written.
    int recordPoll(qint64 atMs, const QList<LotSeen> &lots,
                   std::optional<QPair<int, int>> periodTypeAndState = {});
    bool recordAction(const OwnAction &action);
    // Deals not seen before are written; returns how many.
    int recordDeals(qint64 atMs, const QList<DealSeen> &deals);

    QList<LotPoint> lotPoints(int lotId) const;
    // Every stored change of every lot, in time order.
    QList<LotPoint> allPoints() const;
    // Each lot's latest point in allPoints(), the lots in the order of their first points there.
    QList<LotPoint> latestPoints() const;
    QList<OwnAction> allActions() const;
    QList<DealSeen> deals() const;
    QList<OwnAction> actions(int lotId) const;
    // The period changes seen: exchange time, period type, state.
    struct PeriodPoint
    {
        qint64 atMs;
        int type;
        int state;
    };
    QList<PeriodPoint> periodPoints() const;

    // The buyer's plan for this session, kept beside what the polls saw: an empty plan when none was
    // saved or the store is closed.
    plan::BuyerPlan loadPlan() const;
    // Replaces the whole plan in one transaction; a lot the plan holds twice is stored once, the first.
    // A failed write keeps the plan stored before and closes the store with error() saying why, as a
    // failed poll does.
    bool savePlan(const plan::BuyerPlan &plan);

private:
    bool fail(const QString &what);
    // One transaction around the writes; a failed one is rolled back and closes the store.
    bool inTransaction(const std::function<bool(QSqlQuery &)> &write);
    QList<LotPoint> points(const QString &where, const QVariant &bound) const;
    QList<OwnAction> ownActions(const QString &where, const QVariant &bound) const;
    template <typename Row>
    QList<Row> select(const QString &sql, const QVariant &bound, Row (*rowOf)(const QSqlQuery &)) const;

    QString m_connection;
    bool m_open = false;
    QString m_error;
    struct Last;
    std::unique_ptr<Last> m_last; // the last stored state of each lot and of the period
};

} // namespace history
