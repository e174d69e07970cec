// The history the client keeps: only changes are written, a poll that changes nothing writes
// nothing, it survives a restart, and a file that cannot serve leaves a clear message and no store.
#include "PriceHistory.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using history::Leader;
using history::LotSeen;
using history::PriceHistory;

namespace {

// Builds the plan used for the save and load round trips: a note with quotes, a newline, a CRLF
// and apostrophes, a lot number that is not all digits, fractional limits, an empty note and a
// fractional budget, so that any mangling on the way through the file shows up.
plan::BuyerPlan somePlan()
{
    plan::BuyerPlan p;
    // Neither the lots' numbers nor their priorities are in the plan's order.
    p.lots << plan::PlanLot{QStringLiteral("3"), 1234.56, plan::Priority::Must,
                            QStringLiteral("брать \"любой\" ценой;\nвторая строка\r\n'и третья'")}
           << plan::PlanLot{QStringLiteral("12"), 45000, plan::Priority::Maybe, QStringLiteral("сосна")}
           << plan::PlanLot{QStringLiteral("7а"), 0.5, plan::Priority::Want, QString()};
    // A budget is set so that comparePlans checks its value as well as its presence.
    p.budget = 61000.25;
    return p;
}

// Compares the plans field by field in list order, so a load that returns the lots reordered
// fails. A failed QCOMPARE returns only from this helper, but the test is still marked failed.
void comparePlans(const plan::BuyerPlan &actual, const plan::BuyerPlan &expected)
{
    // Sizes are compared first, so that at(i) below stays in range for the actual list.
    QCOMPARE(actual.lots.size(), expected.lots.size());
    for (int i = 0; i < expected.lots.size(); ++i) {
        QCOMPARE(actual.lots.at(i).lot, expected.lots.at(i).lot);
        QCOMPARE(actual.lots.at(i).limit, expected.lots.at(i).limit);
        QCOMPARE(actual.lots.at(i).priority, expected.lots.at(i).priority);
        QCOMPARE(actual.lots.at(i).note, expected.lots.at(i).note);
    }
    // Presence is compared before value, so *actual.budget is only dereferenced when both plans
    // hold a budget.
    QCOMPARE(actual.budget.has_value(), expected.budget.has_value());
    if (expected.budget)
        QCOMPARE(*actual.budget, *expected.budget);
}

// numLot is derived from the id: lot(1001, …) has numLot 1, which clockAndBidsAndDeals checks. The
// clock and bid fields keep their defaults.
LotSeen lot(int id, double cost, Leader leader = Leader::Other)
{
    LotSeen l;
    l.lotId = id;
    l.numLot = id - 1000;
    l.cost = cost;
    l.leader = leader;
    return l;
}

// Renders every field on one line, so whole lists can be compared as QStringLists and a mismatch
// prints the differing row. The cost uses 17 significant digits so that a double that does not
// survive the file exactly still shows as different.
QString rowText(const history::LotPoint &p)
{
    return QStringLiteral("%1 lot %2/%3 cost %4 leader %5 counters %6 clock %7 bids %8")
        .arg(p.atMs)
        .arg(p.lotId)
        .arg(p.numLot)
        .arg(p.cost, 0, 'g', 17)
        .arg(int(p.leader))
        .arg(p.counters)
        .arg(p.clockEndMs)
        .arg(p.bids);
}

// Same one-line rendering for an own action, with cost at full precision.
QString rowText(const history::OwnAction &a)
{
    return QStringLiteral("%1 lot %2 %3 cost %4 accepted %5 %6")
        .arg(a.atMs)
        .arg(a.lotId)
        .arg(a.operation)
        .arg(a.cost, 0, 'g', 17)
        .arg(a.accepted)
        .arg(a.answer);
}

// Same one-line rendering for a deal, with the sum at full precision.
QString rowText(const history::DealSeen &d)
{
    return QStringLiteral("%1 deal %2 lot %3 own %4 sum %5 %6")
        .arg(d.atMs)
        .arg(d.dealId)
        .arg(d.lot)
        .arg(d.own)
        .arg(d.sum, 0, 'g', 17)
        .arg(d.currency);
}

// Maps each row through the rowText overload chosen by Row.
template <typename Row>
QStringList rowTexts(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows)
        out << rowText(r);
    return out;
}

// A table of the file as a plain query reads it, in the readers' order; rowOf makes a row of it.
template <typename Row>
QStringList fileRows(const QString &file, const QString &sql, Row (*rowOf)(const QSqlQuery &))
{
    // The inner block destroys db and q before removeDatabase, which Qt requires so the "plain"
    // connection is not still in use when it is removed.
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        db.setDatabaseName(file);
        QSqlQuery q(db);
        // On an open or query failure, one "not read:" line carries both error texts, so the
        // comparison fails visibly instead of matching an empty list.
        if (!db.open() || !q.exec(sql))
            out << QStringLiteral("not read: ") + q.lastError().text() + db.lastError().text();
        while (q.next())
            out << rowText(rowOf(q));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    return out;
}

// Aggregate initialisation is positional, so the SELECT in the check lambda must list its columns
// in LotPoint's member order.
history::LotPoint pointRow(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toDouble(), Leader(q.value(2).toInt()), q.value(3).toBool(),
            q.value(4).toLongLong(), q.value(5).toInt(),    q.value(6).toInt(),         q.value(7).toInt()};
}

// Positional like pointRow: the column order must follow OwnAction's members.
history::OwnAction actionRow(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toInt(),  q.value(2).toString(),
            q.value(3).toDouble(),   q.value(4).toBool(), q.value(5).toString()};
}

// Positional like pointRow: the column order must follow DealSeen's members.
history::DealSeen dealRow(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toInt(),    q.value(2).toString(),
            q.value(3).toBool(),     q.value(4).toDouble(), q.value(5).toString()};
}

// Each lot's last point in the order of the lots' first points, read off all the points in turn.
QStringList latestOf(const QList<history::LotPoint> &points)
{
    // order records each lot id the first time it appears, and insert overwrites, so the last
    // point of a lot wins. For the points 1002@3000, 1001@4000, 1003@4000, 1001@6000 the result is
    // 1002, 1001, 1003, with 1001's row from 6000.
    QList<int> order;
    QHash<int, history::LotPoint> latest;
    for (const history::LotPoint &p : points) {
        if (!latest.contains(p.lotId))
            order << p.lotId;
        latest.insert(p.lotId, p);
    }
    QStringList out;
    for (int lot : order)
        out << rowText(latest.value(lot));
    return out;
}

} // namespace

// Each slot with a _data partner runs once per row that the partner adds.
class TestPriceHistory : public QObject
{
    Q_OBJECT

private slots:
    void keepsOnlyChangesAcrossARestart();
    void ownActionsAndPeriods();
    void unusableFile_data();
    void unusableFile();
    void fileNamesAreSafe();
    void clockAndBidsAndDeals();
    void aFirstVersionFileIsBroughtUp();
    void aWriteRefusedLaterLosesNothingStored();
    void thePlanSurvivesARestart_data();
    void thePlanSurvivesARestart();
    void aRefusedPlanSaveKeepsTheOldPlan_data();
    void aRefusedPlanSaveKeepsTheOldPlan();
    void whatIsKeptInMemoryReadsAsTheFile();
};

// Trace: poll 1000 writes both new lots (2); at 2000 lot 1001's cost and leader change (1); 3000
// repeats 2000 (0); at 4000 the cost goes to 3300 and the leader back to Other (1). Lot 1001 ends
// with three points and 1002 with one.
void TestPriceHistory::keepsOnlyChangesAcrossARestart()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    {
        // Scoped so the first PriceHistory is destroyed before the same file is opened again.
        PriceHistory h(file);
        QVERIFY2(h.isOpen(), qPrintable(h.error()));
        // Three polls that move lot 1001's price, and lot 1002 standing still.
        QCOMPARE(h.recordPoll(1000, {lot(1001, 3000), lot(1002, 500)}), 2);
        QCOMPARE(h.recordPoll(2000, {lot(1001, 3150, Leader::Own), lot(1002, 500)}), 1);
        QCOMPARE(h.recordPoll(3000, {lot(1001, 3150, Leader::Own), lot(1002, 500)}), 0); // nothing changed
        QCOMPARE(h.recordPoll(4000, {lot(1001, 3300), lot(1002, 500)}), 1);
    }
    // The reopened history must load each lot's last state from the file, or the repeat poll at
    // 5000 would be written again.
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    const QList<history::LotPoint> points = again.lotPoints(1001);
    QCOMPARE(points.size(), 3);
    QCOMPARE(points.at(0).atMs, 1000);
    QCOMPARE(points.at(1).cost, 3150.0);
    QCOMPARE(points.at(1).leader, Leader::Own);
    QCOMPARE(points.at(2).atMs, 4000);
    QCOMPARE(points.at(2).leader, Leader::Other);
    QCOMPARE(again.lotPoints(1002).size(), 1);
    // After the restart the same state is not written again.
    QCOMPARE(again.recordPoll(5000, {lot(1001, 3300), lot(1002, 500)}), 0);
}

// The optional pair passed to recordPoll is stored as a period point under the same rule as lots:
// (2,3) is written at 1000, the same pair at 2000 writes nothing, and (2,2) at 3000 is written.
// The return value counts period points even when there are no lots.
void TestPriceHistory::ownActionsAndPeriods()
{
    QTemporaryDir dir;
    PriceHistory h(dir.filePath(QStringLiteral("h.sqlite")));
    QVERIFY(h.isOpen());
    QCOMPARE(h.recordPoll(1000, {}, qMakePair(2, 3)), 1);
    QCOMPARE(h.recordPoll(2000, {}, qMakePair(2, 3)), 0);
    QCOMPARE(h.recordPoll(3000, {}, qMakePair(2, 2)), 1);
    // recordAction takes time, lot, operation, cost, whether it was accepted, and the answer text,
    // and returns whether it was stored.
    QVERIFY(h.recordAction({1500, 1001, QStringLiteral("AddEngRootDemand"), 3150, true,
                            QStringLiteral("Заявка на покупку лота №1 принята")}));
    QVERIFY(h.recordAction({2500, 1001, QStringLiteral("AddEngRootDemand"), 3300, false,
                            QStringLiteral("Цена товара должна быть не ниже 3465")}));
    // Both actions come back for lot 1001 in time order, and the refused one keeps the answer text
    // in full.
    const QList<history::OwnAction> actions = h.actions(1001);
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions.at(0).accepted);
    QVERIFY(!actions.at(1).accepted);
    QCOMPARE(actions.at(1).answer, QStringLiteral("Цена товара должна быть не ниже 3465"));
    const QList<PriceHistory::PeriodPoint> periods = h.periodPoints();
    QCOMPARE(periods.size(), 2);
    QCOMPARE(periods.at(1).state, 2);
}

// Three ways the file can fail to serve: not an SQLite file at all, held under an exclusive lock
// by another connection, or carrying a user_version above PriceHistory::SchemaVersion.
void TestPriceHistory::unusableFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("not a database") << QStringLiteral("garbage");
    QTest::newRow("locked by another program") << QStringLiteral("locked");
    QTest::newRow("from a newer program") << QStringLiteral("newer");
}

void TestPriceHistory::unusableFile()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    // Optional so the other connection can outlive the PriceHistory built below and be closed only
    // after it.
    std::optional<QSqlDatabase> holder;
    if (what == QLatin1String("garbage")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' give a file that SQLite cannot read as a database.
        f.write(QByteArray(4096, 'x'));
    } else {
        {
            // A real history file is created and closed first, so the lock and version cases act
            // on a file that is valid otherwise.
            PriceHistory first(file);
            QVERIFY(first.isOpen());
        }
        holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder->setDatabaseName(file);
        QVERIFY(holder->open());
        QSqlQuery q(*holder);
        // An exclusive locking mode plus an open exclusive transaction keeps the file locked for
        // as long as the holder stays open.
        if (what == QLatin1String("locked"))
            QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")) &&
                    q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        else
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 99")));
    }
    {
        // The error must start with the fixed prefix the client shows; the rest of the text is
        // free.
        PriceHistory h(file);
        QVERIFY(!h.isOpen());
        QVERIFY2(h.error().startsWith(QStringLiteral("История торгов не ведётся: ")), qPrintable(h.error()));
        // The client goes on: recording is a no-op, reading gives nothing.
        QCOMPARE(h.recordPoll(1000, {lot(1001, 3000)}), 0);
        QVERIFY(h.lotPoints(1001).isEmpty());
        // With no store, a plan save reports failure and a load gives an empty plan.
        QVERIFY(!h.savePlan(somePlan()));
        QVERIFY(h.loadPlan().isEmpty());
    }
    // Close, then drop the last QSqlDatabase copy, and only then remove the connection, so that Qt
    // does not find it still in use.
    if (holder) {
        holder->close();
        holder.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }
}

// fileFor joins the directory, the server address, the number and the name with '_', turning ':',
// '/' and spaces into '_' and keeping dots. So a name with "../" stays a plain file inside the
// given directory.
void TestPriceHistory::fileNamesAreSafe()
{
    QCOMPARE(PriceHistory::fileFor(QStringLiteral("/d"),
                                   QStringLiteral("http://127.0.0.1:8090/LotHallSrv.dll"), 12,
                                   QStringLiteral("../buyer 1")),
             QStringLiteral("/d/http___127.0.0.1_8090_LotHallSrv.dll_12_.._buyer_1.sqlite"));
}

void TestPriceHistory::clockAndBidsAndDeals()
{
    QTemporaryDir dir;
    PriceHistory h(dir.filePath(QStringLiteral("h.sqlite")));
    QVERIFY(h.isOpen());
    // Only clockEndMs and bids are varied here; the cost and the leader stay the same throughout.
    LotSeen l = lot(1001, 3000);
    l.clockEndMs = 100000;
    QCOMPARE(h.recordPoll(1000, {l}), 1);
    // The clock's end as each poll rounds it is no change; a clock put back by a bid is.
    l.clockEndMs = 101900;
    // A clock end 1900 ms later counts as the same clock, so nothing is written; the 160000 below,
    // a jump of 60 s, is written.
    QCOMPARE(h.recordPoll(2000, {l}), 0);
    l.clockEndMs = 160000;
    QCOMPARE(h.recordPoll(3000, {l}), 1);
    // A new bid count alone is a change.
    l.bids = 1;
    QCOMPARE(h.recordPoll(4000, {l}), 1);
    l.clockEndMs = 0; // the clock stopped
    QCOMPARE(h.recordPoll(5000, {l}), 1);
    // Four points are written, at 1000, 3000, 4000 and 5000.
    const QList<history::LotPoint> points = h.lotPoints(1001);
    QCOMPARE(points.size(), 4);
    QCOMPARE(points.at(1).clockEndMs, 160000);
    QCOMPARE(points.at(2).bids, 1);
    QCOMPARE(points.at(3).clockEndMs, 0);
    QCOMPARE(points.at(3).numLot, 1);

    history::DealSeen d{0, 77, QStringLiteral("5"), true, 4200.5, QStringLiteral("BYR")};
    QCOMPARE(h.recordDeals(6000, {d}), 1);
    // A deal id that is already stored is not written again, and its first time is kept.
    QCOMPARE(h.recordDeals(7000, {d}), 0);
    QCOMPARE(h.deals().size(), 1);
    QCOMPARE(h.deals().at(0).atMs, 6000);
    QCOMPARE(h.deals().at(0).sum, 4200.5);
    // Deals stay out of the lot points: allPoints still holds just the four.
    QCOMPARE(h.allPoints().size(), 4);
}

// The first version's file has a price column, no clock_end_ms or bids columns, and neither deal
// nor plan tables, at user_version 1. Opening it must bring it up to SchemaVersion while keeping
// its row.
void TestPriceHistory::aFirstVersionFileIsBroughtUp()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    {
        // A file as the first version wrote it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *statement :
             {"CREATE TABLE lot_point (lot_id INTEGER NOT NULL, num_lot INTEGER NOT NULL, at_ms INTEGER NOT "
              "NULL,"
              " price REAL NOT NULL, cost REAL NOT NULL, leader INTEGER NOT NULL, counters INTEGER NOT NULL)",
              "CREATE TABLE period_point (at_ms INTEGER NOT NULL, type INTEGER NOT NULL, state INTEGER NOT "
              "NULL)",
              "CREATE TABLE own_action (at_ms INTEGER NOT NULL, lot_id INTEGER NOT NULL, operation TEXT NOT "
              "NULL,"
              " cost REAL NOT NULL, accepted INTEGER NOT NULL, answer TEXT NOT NULL)",
              "INSERT INTO lot_point VALUES (1001, 1, 1000, 3000, 3000, 2, 0)", "PRAGMA user_version = 1"})
            QVERIFY2(q.exec(QString::fromLatin1(statement)), qPrintable(q.lastError().text()));
        // Closed and scoped so the "v1" connection can be removed before PriceHistory opens the
        // file.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    PriceHistory h(file);
    QVERIFY2(h.isOpen(), qPrintable(h.error()));
    QCOMPARE(h.lotPoints(1001).size(), 1);
    QCOMPARE(h.lotPoints(1001).at(0).cost, 3000.0);
    // What the old file held last counts as the last state.
    QCOMPARE(h.recordPoll(2000, {lot(1001, 3000)}), 0);
    QCOMPARE(h.recordPoll(3000, {lot(1001, 3150)}), 1);
    // Brought up to the plan's tables too.
    QVERIFY(h.loadPlan().isEmpty());
    QVERIFY2(h.savePlan(somePlan()), qPrintable(h.error()));
    comparePlans(h.loadPlan(), somePlan());
    {
        // A separate connection reads user_version straight from the file to confirm the upgrade
        // was written there.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v3"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), PriceHistory::SchemaVersion);
        QCOMPARE(PriceHistory::SchemaVersion, 3);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v3"));
}

// A lock taken while the history is open must make the next write fail as a whole and close the
// history, leaving what was stored before intact.
void TestPriceHistory::aWriteRefusedLaterLosesNothingStored()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    {
        PriceHistory h(file);
        QCOMPARE(h.recordPoll(1000, {lot(1001, 3000)}), 1);
        // Another program takes the file for itself while the client runs.
        {
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(file);
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            // This poll carries a lot change and a period pair; it returns 0 and leaves the
            // history closed.
            QCOMPARE(h.recordPoll(2000, {lot(1001, 3150)}, qMakePair(2, 3)), 0);
            QVERIFY(!h.isOpen());
            QVERIFY2(h.error().startsWith(QStringLiteral("История торгов не ведётся: ")),
                     qPrintable(h.error()));
            // The rollback releases the lock so that the file can be reopened below.
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        // Closed: later polls write nothing and cost nothing.
        QCOMPARE(h.recordPoll(3000, {lot(1001, 3300)}), 0);
    }
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    // Only the point from 1000 is in the file; neither the refused poll nor the one after the
    // close added one.
    QCOMPARE(again.lotPoints(1001).size(), 1);
    QCOMPARE(again.lotPoints(1001).at(0).cost, 3000.0);
    QVERIFY(again.periodPoints().isEmpty()); // the refused poll left nothing half written
}

void TestPriceHistory::thePlanSurvivesARestart_data()
{
    // An invalid QVariant stands for a plan without a budget.
    QTest::addColumn<QVariant>("budget"); // invalid: none
    QTest::newRow("with a budget") << QVariant(50000.5);
    QTest::newRow("without a budget") << QVariant();
}

void TestPriceHistory::thePlanSurvivesARestart()
{
    QFETCH(QVariant, budget);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    plan::BuyerPlan p = somePlan();
    // Turns the row's QVariant into the optional budget the plan holds.
    p.budget = budget.isValid() ? std::optional<double>(budget.toDouble()) : std::nullopt;
    {
        PriceHistory h(file);
        QVERIFY2(h.isOpen(), qPrintable(h.error()));
        QVERIFY(h.loadPlan().isEmpty());
        // A longer plan with another budget first: the second save replaces all of it.
        plan::BuyerPlan before = somePlan();
        before.lots << plan::PlanLot{QStringLiteral("99"), 10, plan::Priority::Must, QStringLiteral("x")};
        QVERIFY2(h.savePlan(before), qPrintable(h.error()));
        // A lot the plan holds twice is kept once, as the plan reads it: the first time.
        plan::BuyerPlan twice = p;
        twice.lots << plan::PlanLot{QStringLiteral("3"), 1, plan::Priority::Maybe, QStringLiteral("again")};
        QVERIFY2(h.savePlan(twice), qPrintable(h.error()));
        // The plan lives in the same file as the history, and saving it does not disturb
        // recording.
        QCOMPARE(h.recordPoll(1000, {lot(1001, 3000)}), 1); // the history goes on beside it
    }
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    comparePlans(again.loadPlan(), p);
    QCOMPARE(again.lotPoints(1001).size(), 1);
}

void TestPriceHistory::aRefusedPlanSaveKeepsTheOldPlan_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the file locked by another program") << QStringLiteral("locked");
    // The old rows are already deleted and a new one written when the write is refused.
    QTest::newRow("a row refused halfway") << QStringLiteral("halfway");
}

// Both cases must leave the earlier plan in the file, so a save either replaces every row or none.
void TestPriceHistory::aRefusedPlanSaveKeepsTheOldPlan()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    plan::BuyerPlan next;
    next.lots << plan::PlanLot{QStringLiteral("1"), 5, plan::Priority::Want, QString()}
              << plan::PlanLot{QStringLiteral("2"), 6, plan::Priority::Want, QString()};
    {
        PriceHistory h(file);
        QVERIFY2(h.savePlan(somePlan()), qPrintable(h.error()));
        {
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(file);
            QVERIFY(other.open());
            QSqlQuery q(other);
            if (how == QLatin1String("locked"))
                QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            else
                QVERIFY(
                    q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON plan_lot WHEN NEW.lot = '2'"
                                          " BEGIN SELECT RAISE(ABORT, 'disk refused'); END")));
            // A refused save returns false and closes the history, as a refused poll does.
            QVERIFY(!h.savePlan(next));
            QVERIFY(!h.isOpen());
            QVERIFY2(h.error().startsWith(QStringLiteral("История торгов не ведётся: ")),
                     qPrintable(h.error()));
            // Empty because the history is closed; the reopen below shows the old plan is still in
            // the file.
            QVERIFY(h.loadPlan().isEmpty()); // closed
            if (how == QLatin1String("locked"))
                QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            else
                QVERIFY(q.exec(QStringLiteral("DROP TRIGGER refuse")));
            // finish, then close, lets the "other" connection be removed once the lock or the
            // trigger is gone.
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    comparePlans(again.loadPlan(), somePlan());
}

// The views kept in memory must match a direct read of the file: points and actions in time order,
// with ties in the order written (rowid), and deals by time, then deal id.
void TestPriceHistory::whatIsKeptInMemoryReadsAsTheFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    // A QCOMPARE failing inside this lambda returns only from the lambda, so the callers check
    // currentTestFailed afterwards.
    const auto check = [&file](const PriceHistory &h) {
        QCOMPARE(rowTexts(h.allPoints()), fileRows(file,
                                                   QStringLiteral("SELECT at_ms, cost, leader, counters, "
                                                                  "clock_end_ms, bids, lot_id, num_lot FROM "
                                                                  "lot_point ORDER BY at_ms, rowid"),
                                                   &pointRow));
        // latestPoints must give each lot's last point in the order in which the lots first appear
        // over time.
        QCOMPARE(rowTexts(h.latestPoints()), latestOf(h.allPoints()));
        QCOMPARE(rowTexts(h.allActions()),
                 fileRows(file,
                          QStringLiteral("SELECT at_ms, lot_id, operation, cost, accepted, answer FROM "
                                         "own_action ORDER BY at_ms, rowid"),
                          &actionRow));
        QCOMPARE(rowTexts(h.deals()),
                 fileRows(file,
                          QStringLiteral("SELECT at_ms, deal_id, lot, own, sum, currency FROM deal_seen "
                                         "ORDER BY at_ms, deal_id"),
                          &dealRow));
    };
    const auto action = [](qint64 at, int lotId, double cost) {
        return history::OwnAction{at,   lotId, QStringLiteral("AddEngRootDemand"),
                                  cost, true,  QStringLiteral("ok")};
    };
    // Even ids are own deals, the sum is 100.25 times the id, and the lot number is passed through
    // exactly as given, spaces included.
    const auto deal = [](int id, const char *lotNumber) {
        return history::DealSeen{0,           id,          QLatin1String(lotNumber),
                                 id % 2 == 0, 100.25 * id, QStringLiteral("BYN")};
    };
    {
        PriceHistory h(file);
        QVERIFY2(h.isOpen(), qPrintable(h.error()));
        // Rowids 1 and 2: 1001@3000 and 1002@500 at time 5000.
        QCOMPARE(h.recordPoll(5000, {lot(1001, 3000), lot(1002, 500)}), 2);
        QCOMPARE(h.recordPoll(6000, {lot(1001, 3150, Leader::Own), lot(1002, 500)}), 1);
        // The exchange's clock was set back: the points go before those of later times, a lot first
        // seen now comes first among the lots, and 1001's latest stays the one of 6000.
        QCOMPARE(h.recordPoll(4000, {lot(1001, 3100), lot(1003, 80)}), 2);
        // Of one time, the one written later is the later.
        QCOMPARE(h.recordPoll(6000, {lot(1002, 520), lot(1003, 90), lot(1001, 3200, Leader::Own)}), 3);
        // Compared with 1002's latest by time, 520, so 510 is a change. It is the earliest point,
        // which makes 1002 the first lot.
        QCOMPARE(h.recordPoll(3000, {lot(1002, 510)}), 1);
        QVERIFY(h.recordAction(action(5500, 1001, 3150)));
        QVERIFY(h.recordAction(action(4500, 1003, 85)));
        QVERIFY(h.recordAction(action(5500, 1002, 520)));
        QCOMPARE(h.recordDeals(7000, {deal(12, "3"), deal(11, "1")}), 2);
        // Deal 11 is already stored and is skipped; 13 at 6500 goes before the deals at 7000.
        QCOMPARE(h.recordDeals(6500, {deal(11, "1"), deal(13, " 2 ")}), 1);
        // In the file order, deal 10 comes before 11 and 12 at 7000 because ties are ordered by
        // deal id, not by when they were written.
        QCOMPARE(h.recordDeals(7000, {deal(10, "4")}), 1);
        QCOMPARE(h.latestPoints().size(), 3);
        QCOMPARE(h.latestPoints().first().lotId, 1002);
        check(h);
        if (QTest::currentTestFailed())
            return;
    }
    // Read back from the file when opened again, and kept in step with what comes after.
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    check(again);
    if (QTest::currentTestFailed())
        return;
    // 1001 at 3000 differs from its latest, 3200 at 6000, so it is written. Lots 1004 and 1001 now
    // lead the order by first points, while 1001's latest stays the one from 6000.
    QCOMPARE(again.recordPoll(2000, {lot(1004, 40), lot(1001, 3000)}), 2);
    QVERIFY(again.recordAction(action(1000, 1004, 45)));
    QCOMPARE(again.recordDeals(1000, {deal(9, "4")}), 1);
    check(again);
}

// QTEST_GUILESS_MAIN runs the tests with no GUI application, and the .moc include supplies the
// meta-object code for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestPriceHistory)
#include "tst_pricehistory.moc"
