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

plan::BuyerPlan somePlan()
{
    plan::BuyerPlan p;
    // Neither the lots' numbers nor their priorities are in the plan's order.
    p.lots << plan::PlanLot{QStringLiteral("3"), 1234.56, plan::Priority::Must,
                            QStringLiteral("брать \"любой\" ценой;\nвторая строка\r\n'и третья'")}
           << plan::PlanLot{QStringLiteral("12"), 45000, plan::Priority::Maybe, QStringLiteral("сосна")}
           << plan::PlanLot{QStringLiteral("7а"), 0.5, plan::Priority::Want, QString()};
    p.budget = 61000.25;
    return p;
}

void comparePlans(const plan::BuyerPlan &actual, const plan::BuyerPlan &expected)
{
    QCOMPARE(actual.lots.size(), expected.lots.size());
    for (int i = 0; i < expected.lots.size(); ++i) {
        QCOMPARE(actual.lots.at(i).lot, expected.lots.at(i).lot);
        QCOMPARE(actual.lots.at(i).limit, expected.lots.at(i).limit);
        QCOMPARE(actual.lots.at(i).priority, expected.lots.at(i).priority);
        QCOMPARE(actual.lots.at(i).note, expected.lots.at(i).note);
    }
    QCOMPARE(actual.budget.has_value(), expected.budget.has_value());
    if (expected.budget)
        QCOMPARE(*actual.budget, *expected.budget);
}

LotSeen lot(int id, double cost, Leader leader = Leader::Other)
{
    LotSeen l;
    l.lotId = id;
    l.numLot = id - 1000;
    l.cost = cost;
    l.leader = leader;
    return l;
}

} // namespace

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
};

void TestPriceHistory::keepsOnlyChangesAcrossARestart()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("h.sqlite"));
    {
        PriceHistory h(file);
        QVERIFY2(h.isOpen(), qPrintable(h.error()));
        // Three polls that move lot 1001's price, and lot 1002 standing still.
        QCOMPARE(h.recordPoll(1000, {lot(1001, 3000), lot(1002, 500)}), 2);
        QCOMPARE(h.recordPoll(2000, {lot(1001, 3150, Leader::Own), lot(1002, 500)}), 1);
        QCOMPARE(h.recordPoll(3000, {lot(1001, 3150, Leader::Own), lot(1002, 500)}), 0); // nothing changed
        QCOMPARE(h.recordPoll(4000, {lot(1001, 3300), lot(1002, 500)}), 1);
    }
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

void TestPriceHistory::ownActionsAndPeriods()
{
    QTemporaryDir dir;
    PriceHistory h(dir.filePath(QStringLiteral("h.sqlite")));
    QVERIFY(h.isOpen());
    QCOMPARE(h.recordPoll(1000, {}, qMakePair(2, 3)), 1);
    QCOMPARE(h.recordPoll(2000, {}, qMakePair(2, 3)), 0);
    QCOMPARE(h.recordPoll(3000, {}, qMakePair(2, 2)), 1);
    QVERIFY(h.recordAction({1500, 1001, QStringLiteral("AddEngRootDemand"), 3150, true,
                            QStringLiteral("Заявка на покупку лота №1 принята")}));
    QVERIFY(h.recordAction({2500, 1001, QStringLiteral("AddEngRootDemand"), 3300, false,
                            QStringLiteral("Цена товара должна быть не ниже 3465")}));
    const QList<history::OwnAction> actions = h.actions(1001);
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions.at(0).accepted);
    QVERIFY(!actions.at(1).accepted);
    QCOMPARE(actions.at(1).answer, QStringLiteral("Цена товара должна быть не ниже 3465"));
    const QList<PriceHistory::PeriodPoint> periods = h.periodPoints();
    QCOMPARE(periods.size(), 2);
    QCOMPARE(periods.at(1).state, 2);
}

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
    std::optional<QSqlDatabase> holder;
    if (what == QLatin1String("garbage")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    } else {
        {
            PriceHistory first(file);
            QVERIFY(first.isOpen());
        }
        holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder->setDatabaseName(file);
        QVERIFY(holder->open());
        QSqlQuery q(*holder);
        if (what == QLatin1String("locked"))
            QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")) &&
                    q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        else
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 99")));
    }
    {
        PriceHistory h(file);
        QVERIFY(!h.isOpen());
        QVERIFY2(h.error().startsWith(QStringLiteral("История торгов не ведётся: ")), qPrintable(h.error()));
        // The client goes on: recording is a no-op, reading gives nothing.
        QCOMPARE(h.recordPoll(1000, {lot(1001, 3000)}), 0);
        QVERIFY(h.lotPoints(1001).isEmpty());
        QVERIFY(!h.savePlan(somePlan()));
        QVERIFY(h.loadPlan().isEmpty());
    }
    if (holder) {
        holder->close();
        holder.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }
}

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
    LotSeen l = lot(1001, 3000);
    l.clockEndMs = 100000;
    QCOMPARE(h.recordPoll(1000, {l}), 1);
    // The clock's end as each poll rounds it is no change; a clock put back by a bid is.
    l.clockEndMs = 101900;
    QCOMPARE(h.recordPoll(2000, {l}), 0);
    l.clockEndMs = 160000;
    QCOMPARE(h.recordPoll(3000, {l}), 1);
    l.bids = 1;
    QCOMPARE(h.recordPoll(4000, {l}), 1);
    l.clockEndMs = 0; // the clock stopped
    QCOMPARE(h.recordPoll(5000, {l}), 1);
    const QList<history::LotPoint> points = h.lotPoints(1001);
    QCOMPARE(points.size(), 4);
    QCOMPARE(points.at(1).clockEndMs, 160000);
    QCOMPARE(points.at(2).bids, 1);
    QCOMPARE(points.at(3).clockEndMs, 0);
    QCOMPARE(points.at(3).numLot, 1);

    history::DealSeen d{0, 77, QStringLiteral("5"), true, 4200.5, QStringLiteral("BYR")};
    QCOMPARE(h.recordDeals(6000, {d}), 1);
    QCOMPARE(h.recordDeals(7000, {d}), 0);
    QCOMPARE(h.deals().size(), 1);
    QCOMPARE(h.deals().at(0).atMs, 6000);
    QCOMPARE(h.deals().at(0).sum, 4200.5);
    QCOMPARE(h.allPoints().size(), 4);
}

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
            QCOMPARE(h.recordPoll(2000, {lot(1001, 3150)}, qMakePair(2, 3)), 0);
            QVERIFY(!h.isOpen());
            QVERIFY2(h.error().startsWith(QStringLiteral("История торгов не ведётся: ")),
                     qPrintable(h.error()));
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        // Closed: later polls write nothing and cost nothing.
        QCOMPARE(h.recordPoll(3000, {lot(1001, 3300)}), 0);
    }
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    QCOMPARE(again.lotPoints(1001).size(), 1);
    QCOMPARE(again.lotPoints(1001).at(0).cost, 3000.0);
    QVERIFY(again.periodPoints().isEmpty()); // the refused poll left nothing half written
}

void TestPriceHistory::thePlanSurvivesARestart_data()
{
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
            QVERIFY(!h.savePlan(next));
            QVERIFY(!h.isOpen());
            QVERIFY2(h.error().startsWith(QStringLiteral("История торгов не ведётся: ")),
                     qPrintable(h.error()));
            QVERIFY(h.loadPlan().isEmpty()); // closed
            if (how == QLatin1String("locked"))
                QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            else
                QVERIFY(q.exec(QStringLiteral("DROP TRIGGER refuse")));
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    PriceHistory again(file);
    QVERIFY2(again.isOpen(), qPrintable(again.error()));
    comparePlans(again.loadPlan(), somePlan());
}

QTEST_GUILESS_MAIN(TestPriceHistory)
#include "tst_pricehistory.moc"
