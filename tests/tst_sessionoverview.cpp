// The session at a glance: what the summary counts from a small stored session (leads, losses,
// wins, money in leading bids, bids by period, deals, the market's bids per minute), and that the
// overview's charts draw exactly those figures, follow the palette and save as PNG and PDF.
#include "ChartExport.h"
#include "PriceHistory.h"
#include "ProtocolCodes.h"
#include "Screenshots.h"
#include "SessionOverview.h"
#include "SessionSummary.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

using history::Leader;
using history::LotSeen;
using history::PriceHistory;
using history::SessionSummary;
namespace period = protocol::period;
namespace periodstate = protocol::periodstate;

namespace {

// Every timestamp in the tests is an offset from T0, so only the differences between times matter
// to the summary.
const qint64 T0 = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
constexpr qint64 Minute = 60000;
// Now lies after the last poll (11:30) and the last action (11:45), past the clock ends of lots 2,
// 3 and 10, and before those of lots 1, 4 and 7.
const qint64 Now = T0 + 12 * Minute;

// Returns milliseconds since the epoch; for example, at(2, 50) is T0 + 120000 + 50000. The int
// minutes is multiplied by the qint64 Minute, so the product is computed in 64 bits.
qint64 at(int minutes, int seconds = 0)
{
    return T0 + minutes * Minute + seconds * 1000;
}

// The lot number is derived as id - 1000, so 1002 becomes 2. The summary reports lots by that
// number as a string, which is why the expectations read "2" rather than 1002.
LotSeen lot(int id, double cost, Leader leader, int bids, qint64 clockEndMs)
{
    LotSeen l;
    l.lotId = id;
    l.numLot = id - 1000;
    l.cost = cost;
    l.leader = leader;
    l.bids = bids;
    l.clockEndMs = clockEndMs;
    return l;
}

// Builds an accepted or refused bid of one fixed kind. The message text follows the accepted flag,
// so the two cases carry the two replies the store sees for them.
history::OwnAction action(qint64 atMs, int lotId, double cost, bool accepted)
{
    return {
        atMs, lotId,    QStringLiteral("AddEngRootDemand"),
        cost, accepted, accepted ? QStringLiteral("Заявка принята") : QStringLiteral("Цена ниже допустимой")};
}

// A chart's bars as they read from the top: the set holds them from the bottom up.
QList<qreal> barValues(const historyui::OverviewChart *chart)
{
    // Walks the set from its last index down to 0, so element 0 of the result is the top bar as
    // drawn.
    QList<qreal> values;
    for (int i = chart->bars->count() - 1; i >= 0; --i)
        values << chart->bars->at(i);
    return values;
}

QStringList barNames(const historyui::OverviewChart *chart)
{
    // Reversed for the same reason as barValues, so the names line up index for index with the
    // values.
    QStringList names = chart->categories->categories();
    std::reverse(names.begin(), names.end());
    return names;
}

// x is the minute's start in milliseconds and y is its count, which is the shape the line series
// is compared against.
QList<QPointF> minutePoints(const QList<SessionSummary::MinuteCount> &minutes)
{
    QList<QPointF> points;
    for (const SessionSummary::MinuteCount &m : minutes)
        points << QPointF(m.minuteMs, m.count);
    return points;
}

// Turns minute counts into pairs, so that lists compare element by element through QPair's
// equality and print readably when they differ.
QList<QPair<qint64, int>> pairs(const QList<SessionSummary::MinuteCount> &minutes)
{
    QList<QPair<qint64, int>> out;
    for (const SessionSummary::MinuteCount &m : minutes)
        out << qMakePair(m.minuteMs, m.count);
    return out;
}

// Builds expected money text with Russian locale grouping and two decimals, so titles and labels
// are checked against the same formatting rather than against hard-coded separators.
QString money(double value)
{
    return QLocale(QLocale::Russian).toString(value, 'f', 2);
}

} // namespace

// Every slot except the ones that build their own temporary stores reads the one session that
// initTestCase writes. None of them writes to m_store, so the slots can run in any order.
class TestSessionOverview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lotOutcomes_data();
    void lotOutcomes();
    void traderFigures();
    void traderSideAsTheSummary_data();
    void traderSideAsTheSummary();
    void marketFigures();
    void traderCharts();
    void brokerCharts();
    void chartsFollowThePalette();
    void savesPngAndPdf();
    void bigSumsOnAShownWindow();

private:
    // Declared before m_store, so it is destroyed after it: the store is closed before the
    // temporary directory and its file are removed.
    QTemporaryDir m_dir;
    std::unique_ptr<PriceHistory> m_store;
};

void TestSessionOverview::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_store = std::make_unique<PriceHistory>(m_dir.filePath(QStringLiteral("session.sqlite")));
    PriceHistory &h = *m_store;
    QVERIFY2(h.isOpen(), qPrintable(h.error()));
    // Builds the (period, state) pair that recordPoll takes as its third argument to mark a change
    // of period.
    const auto active = [](int type) { return qMakePair(type, int(periodstate::Active)); };
    // Lots (number = id - 1000): 1 and 5 the user leads, 2 lost when its clock ran out, 9 lost to
    // another's deal, 3 won, 4 went to another after a refused bid only, 6 never bid on, 7 rose
    // without its bid count moving, 10 led by the user with its clock over and no deal yet; 8 is
    // only in the deals list.
    h.recordPoll(at(0), {}, active(period::Correction));
    // Both edits fall in Correction. Only the accepted one counts as a bid for that period. Lot 6
    // is never bid on through AddEngRootDemand, so it ends up in no list.
    QVERIFY(h.recordAction({at(1), 1006, QStringLiteral("EditNewEngRootDemand"), 700, true,
                            QStringLiteral("Заявка исправлена")}));
    QVERIFY(h.recordAction({at(1, 5), 1006, QStringLiteral("EditNewEngRootDemand"), 650, false,
                            QStringLiteral("Цена ниже допустимой")}));
    // Bidding starts here. All nine lots arrive with no leader and zero bids, which sets the
    // baseline that per-minute counts are measured from, so minute 2 counts 0. A clock end of 0
    // means no clock, as for lots 5, 6 and 9.
    QCOMPARE(h.recordPoll(at(2),
                          {lot(1001, 1000, Leader::None, 0, at(30)), lot(1002, 500, Leader::None, 0, at(8)),
                           lot(1003, 800, Leader::None, 0, at(9)), lot(1004, 300, Leader::None, 0, at(20)),
                           lot(1005, 1900, Leader::None, 0, 0), lot(1006, 700, Leader::None, 0, 0),
                           lot(1007, 400, Leader::None, 0, at(20)), lot(1009, 600, Leader::None, 0, 0),
                           lot(1010, 900, Leader::None, 0, at(10))},
                          active(period::Bidding)),
             10);
    QVERIFY(h.recordAction(action(at(2, 50), 1001, 1050, true)));
    // The bid on lot 4 is refused, and at minute 3 another trader leads it. Its later deal to
    // another trader therefore leaves it with no outcome rather than lost.
    QVERIFY(h.recordAction(action(at(2, 55), 1004, 320, false)));
    h.recordPoll(at(3), {lot(1001, 1050, Leader::Own, 1, at(30)), lot(1004, 330, Leader::Other, 1, at(20))});
    QVERIFY(h.recordAction(action(at(3, 50), 1002, 525, true)));
    h.recordPoll(at(4), {lot(1002, 525, Leader::Own, 1, at(8))});
    QVERIFY(h.recordAction(action(at(4, 50), 1003, 840, true)));
    // Another trader takes lot 2 at minute 5 and still leads when its clock ends at minute 8,
    // which makes it lost at Now. At minute 7:30 its clock is still running, so it has no outcome
    // yet.
    h.recordPoll(at(5), {lot(1002, 550, Leader::Other, 2, at(8)), lot(1003, 840, Leader::Own, 1, at(9))});
    QVERIFY(h.recordAction(action(at(5, 50), 1009, 650, true)));
    QVERIFY(h.recordAction(action(at(5, 55), 1010, 950, true)));
    // A refused bid after losing the lead changes neither the period counts nor lot 2's outcome.
    QVERIFY(h.recordAction(action(at(5, 58), 1002, 560, false)));
    // Lot 10 is led by the user with its clock ending at minute 10. From that moment it counts as
    // over with no deal, so it falls out of leading and out of the committed money.
    h.recordPoll(at(6), {lot(1009, 650, Leader::Own, 1, 0), lot(1010, 950, Leader::Own, 1, at(10))});
    h.recordPoll(at(7), {lot(1009, 700, Leader::Other, 3, 0), lot(1007, 420, Leader::Other, 0, at(20))});
    const QString byr = QStringLiteral("BYR");
    // At minute 9 there is an own deal on lot 3, which makes it won, and deals to others on lots 4
    // and 9. Lot 9 had an accepted bid, so it counts as lost; lot 4 did not.
    QCOMPARE(h.recordDeals(at(9), {{0, 501, QStringLiteral("3"), true, 840, byr},
                                   {0, 502, QStringLiteral("4"), false, 330, byr},
                                   {0, 503, QStringLiteral("9"), false, 700, byr}}),
             3);
    // Lot 8 was never polled, yet an own deal alone is enough to list it as won.
    QCOMPARE(h.recordDeals(at(10), {{0, 504, QStringLiteral("8"), true, 5000, byr}}), 1);
    // Lot 5 has no clock, so the user's lead at minute 11 holds at Now. Committed money is
    // therefore 1050 (lot 1) plus 2000 (lot 5).
    QVERIFY(h.recordAction(action(at(10, 50), 1005, 2000, true)));
    h.recordPoll(at(11), {lot(1005, 2000, Leader::Own, 1, 0)});
    // This switch to SellerReview puts the accepted edit at 11:45 in that period. The six accepted
    // bids during Bidding are at 2:50, 3:50, 4:50, 5:50, 5:55 and 10:50.
    h.recordPoll(at(11, 30), {}, active(period::SellerReview));
    QVERIFY(h.recordAction({at(11, 45), 1006, QStringLiteral("EditNewEngRootDemand"), 690, true,
                            QStringLiteral("Заявка исправлена")}));
}

// Rows vary the evaluation time around clock ends. At at(10), which is exactly lot 10's clock end,
// the clock counts as over; at at(9, 30) lot 10 is still leading.
void TestSessionOverview::lotOutcomes_data()
{
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<QString>("lot");
    QTest::addColumn<QString>("outcome");
    const QString leading = QStringLiteral("leading"), lost = QStringLiteral("lost"),
                  won = QStringLiteral("won"), none = QStringLiteral("none");
    QTest::newRow("own lead, clock running") << Now << "1" << leading;
    QTest::newRow("own lead, no clock") << Now << "5" << leading;
    QTest::newRow("another led when the clock ran out") << Now << "2" << lost;
    QTest::newRow("bid on, another's deal") << Now << "9" << lost;
    QTest::newRow("own deal") << Now << "3" << won;
    QTest::newRow("own deal, lot never in the list") << Now << "8" << won;
    QTest::newRow("another's deal after a refused bid only") << Now << "4" << none;
    QTest::newRow("never bid on") << Now << "6" << none;
    QTest::newRow("another leads, never bid on") << Now << "7" << none;
    QTest::newRow("own lead, clock over, no deal yet") << Now << "10" << none;
    QTest::newRow("own lead while its clock runs") << at(9, 30) << "10" << leading;
    QTest::newRow("clock ending right now is over") << at(10) << "10" << none;
    QTest::newRow("another leads, clock not over yet") << at(7, 30) << "2" << none;
}

void TestSessionOverview::lotOutcomes()
{
    QFETCH(qint64, nowMs);
    QFETCH(QString, lot);
    QFETCH(QString, outcome);
    const SessionSummary s = history::summaryOf(*m_store, nowMs);
    QStringList in;
    // Collects every list the lot appears in, in a fixed order, so a lot listed twice fails as
    // "leading,lost" instead of passing.
    if (s.leadingLots.contains(lot))
        in << QStringLiteral("leading");
    if (s.lostLots.contains(lot))
        in << QStringLiteral("lost");
    if (s.wonLots.contains(lot))
        in << QStringLiteral("won");
    // A lot in no list gives an empty join, which is what "none" is mapped to.
    QCOMPARE(in.join(QLatin1Char(',')), outcome == QLatin1String("none") ? QString() : outcome);
}

void TestSessionOverview::traderFigures()
{
    const SessionSummary s = history::summaryOf(*m_store, Now);
    QCOMPARE(s.leadingLots, QStringList({"1", "5"}));
    QCOMPARE(s.lostLots, QStringList({"2", "9"}));
    QCOMPARE(s.wonLots, QStringList({"3", "8"}));
    // Lot 10's 950 is left out because its clock ended at minute 10, before Now.
    QCOMPARE(s.committed, 1050.0 + 2000.0);
    // Nothing in the store gives a free deposit, so the summary leaves it unset. The charts then
    // show it as unknown.
    QVERIFY(!s.freeDeposit);
    // Refused bids are not counted; each accepted one goes to the period in force at its time.
    const QMap<int, int> perPeriod{{period::Correction, 1}, {period::Bidding, 6}, {period::SellerReview, 1}};
    QCOMPARE(s.bidsPerPeriod, perPeriod);
    // Own deals are listed newest first: 504 at minute 10, then 501 at minute 9. Their total is
    // 5000 + 840 = 5840.
    QCOMPARE(s.ownDeals.size(), 2);
    QCOMPARE(s.ownDeals.at(0).dealId, 504);
    QCOMPARE(s.ownDeals.at(0).sum, 5000.0);
    QCOMPARE(s.ownDeals.at(1).dealId, 501);
    QCOMPARE(s.ownDeals.at(1).lot, QStringLiteral("3"));
    QCOMPARE(s.ownDealsTotal, 5840.0);

    // A bid before any period was seen has a place of its own.
    QTemporaryDir dir;
    // A separate store where one accepted bid comes before any poll with a period. That bid is
    // filed under key 0, and the one after the Bidding poll goes to Bidding.
    PriceHistory early(dir.filePath(QStringLiteral("early.sqlite")));
    QVERIFY(early.recordAction(action(at(0), 1001, 100, true)));
    early.recordPoll(at(1), {}, qMakePair(int(period::Bidding), int(periodstate::Active)));
    QVERIFY(early.recordAction(action(at(2), 1001, 110, true)));
    QCOMPARE(history::summaryOf(early, Now).bidsPerPeriod, (QMap<int, int>{{0, 1}, {period::Bidding, 1}}));
}

void TestSessionOverview::traderSideAsTheSummary_data()
{
    QTest::addColumn<qint64>("nowMs");
    QTest::newRow("before lot 2's clock ends") << at(7, 30);
    QTest::newRow("as lot 2's clock ends") << at(8);
    QTest::newRow("lot 10 led, its clock running") << at(9, 30);
    QTest::newRow("as lot 10's clock ends") << at(10);
    QTest::newRow("now") << Now;
}

void TestSessionOverview::traderSideAsTheSummary()
{
    QFETCH(qint64, nowMs);
    // Beside the stored session, one whose exchange clock was set back twice: its points are not
    // in the order they were written.
    QTemporaryDir dir;
    PriceHistory setBack(dir.filePath(QStringLiteral("set-back.sqlite")));
    QVERIFY2(setBack.isOpen(), qPrintable(setBack.error()));
    // Written in the order 5, 3, 5 minutes. At 7:30, ordering by time puts the minute-3 poll
    // first, so lot 1 is the user's from the minute-5 poll with its clock at 9. Lot 2 is the
    // user's from the second minute-5 poll, and lot 3's deal to another trader drops it.
    setBack.recordPoll(at(5),
                       {lot(1001, 1000, Leader::Own, 1, at(9)), lot(1002, 500, Leader::Other, 1, at(8))});
    QVERIFY(setBack.recordAction(action(at(4, 30), 1002, 480, true)));
    setBack.recordPoll(at(3),
                       {lot(1003, 300, Leader::Own, 1, at(20)), lot(1001, 990, Leader::Other, 1, at(7))});
    setBack.recordPoll(at(5), {lot(1002, 520, Leader::Own, 2, at(12))});
    QCOMPARE(setBack.recordDeals(at(6), {{0, 601, QStringLiteral("3"), false, 300, QStringLiteral("BYR")}}),
             1);
    QCOMPARE(history::traderSideOf(setBack, at(7, 30)).leadingLots, QStringList({"1", "2"}));

    // For both stores and every row time, traderSideOf must give the same four figures as the full
    // summary.
    for (const PriceHistory *h : {m_store.get(), &setBack}) {
        const SessionSummary s = history::summaryOf(*h, nowMs);
        const history::TraderSide t = history::traderSideOf(*h, nowMs);
        QCOMPARE(t.leadingLots, s.leadingLots);
        QCOMPARE(t.lostLots, s.lostLots);
        QCOMPARE(t.wonLots, s.wonLots);
        QCOMPARE(t.committed, s.committed);
    }
}

void TestSessionOverview::marketFigures()
{
    const SessionSummary s = history::summaryOf(*m_store, Now);
    // Minute 3: lots 1 and 4 got a bid each; 7: lot 9's count rose by two and lot 7's cost rose with
    // its count unchanged; 8 to 10 nothing changed.
    const QList<int> perMinute{0, 2, 1, 2, 2, 3, 0, 0, 0, 1};
    QList<QPair<qint64, int>> expected;
    for (int i = 0; i < perMinute.size(); ++i)
        expected << qMakePair(at(2 + i), perMinute.at(i));
    QCOMPARE(pairs(s.bidsPerMinute), expected);
    // The total is the sum of the minute counts: 2 + 1 + 2 + 2 + 3 + 1 = 11.
    QCOMPARE(s.totalBids(), 11);
    // Lots 1, 2, 3, 4, 5, 7, 9 and 10 count as having bids, with lot 7 included through its cost
    // rise. Lot 6 is the one without.
    QCOMPARE(s.lotsWithBids, 8);
    QCOMPARE(s.lotsWithoutBids, 1);
    // Deals accumulate over time: 3 by minute 9 and 4 by minute 10.
    const QList<QPair<qint64, int>> deals{{at(9), 3}, {at(10), 4}};
    QCOMPARE(pairs(s.dealsOverTime), deals);

    QTemporaryDir dir;
    // A fresh store with nothing recorded gives empty series and zero lot counts.
    PriceHistory empty(dir.filePath(QStringLiteral("empty.sqlite")));
    const SessionSummary nothing = history::summaryOf(empty, Now);
    QVERIFY(nothing.bidsPerMinute.isEmpty() && nothing.dealsOverTime.isEmpty());
    QCOMPARE(nothing.lotsWithBids + nothing.lotsWithoutBids, 0);
}

void TestSessionOverview::traderCharts()
{
    SessionSummary s = history::summaryOf(*m_store, Now);
    historyui::SessionOverview w;
    QCOMPARE(w.objectName(), QStringLiteral("fmSessionOverview"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Обзор сессии"));
    QVERIFY(w.isWindow());
    // The second argument chooses the trader view (false) or the broker view (true). Only the
    // chosen set of charts is visible.
    w.setSummary(s, false);
    QVERIFY(w.chLots->isVisibleTo(&w) && !w.chBidsPerMinute->isVisibleTo(&w));

    QCOMPARE(barValues(w.chLots), (QList<qreal>{2, 2, 2}));
    QCOMPARE(barNames(w.chLots), QStringList({"Лидирую", "Проиграно", "Выиграно"}));
    // While the deposit is unknown, the money chart has a single bar, and its title says the
    // deposit is unknown.
    QCOMPARE(barValues(w.chMoney), QList<qreal>{3050});
    QVERIFY(w.chMoney->chart()->title().contains(QStringLiteral("не известен")));
    QCOMPARE(barNames(w.chBidsPerPeriod), QStringList({historyui::periodCaption(period::Correction),
                                                       historyui::periodCaption(period::Bidding),
                                                       historyui::periodCaption(period::SellerReview)}));
    QCOMPARE(barValues(w.chBidsPerPeriod), (QList<qreal>{1, 6, 1}));
    // Deal bars follow ownDeals' newest-first order, labelled by lot number.
    QCOMPARE(barValues(w.chDeals), (QList<qreal>{5000, 840}));
    QCOMPARE(barNames(w.chDeals), QStringList({"Лот 8", "Лот 3"}));
    QVERIFY2(w.chDeals->chart()->title().contains(money(5840) + QStringLiteral(" BYR")),
             qPrintable(w.chDeals->chart()->title()));
    QCOMPARE(w.lblOverviewTotals->text(),
             QStringLiteral("Лидирую: 2 · Проиграно: 2 · Выиграно: 2 · В лидирующих заявках: %1 · "
                            "Свободный депозит: не известен")
                 .arg(money(3050)));

    // Called again with a known deposit, another lot won, bids in the last period and a second deal
    // on one lot.
    s.freeDeposit = 12000;
    s.wonLots << QStringLiteral("11");
    s.bidsPerPeriod[period::FinalBidding] = 2;
    // A second deal on lot 3 gets its own bar rather than being merged, which gives three
    // categories.
    s.ownDeals << SessionSummary::Deal{505, QStringLiteral("3"), 100, QStringLiteral("BYR")};
    w.setSummary(s, false);
    QCOMPARE(barValues(w.chLots), (QList<qreal>{2, 2, 3}));
    QCOMPARE(barValues(w.chBidsPerPeriod), (QList<qreal>{1, 6, 1, 2}));
    QCOMPARE(barNames(w.chBidsPerPeriod).last(), historyui::periodCaption(period::FinalBidding));
    QCOMPARE(barValues(w.chMoney), (QList<qreal>{3050, 12000}));
    QCOMPARE(w.chMoney->categories->count(), 2);
    QVERIFY(w.lblOverviewTotals->text().endsWith(QStringLiteral("Свободный депозит: ") + money(12000)));
    QCOMPARE(barValues(w.chDeals), (QList<qreal>{5000, 840, 100}));
    QCOMPARE(w.chDeals->categories->count(), 3);
    // A deal in another currency gets a total of its own.
    s.ownDeals << SessionSummary::Deal{506, QStringLiteral("12"), 334264, QStringLiteral("RUB")};
    w.setSummary(s, false);
    // Totals are kept per currency: 5000 + 840 + 100 = 5940 BYR, with RUB added after " + ".
    QVERIFY2(w.chDeals->chart()->title().endsWith(money(5940) + QStringLiteral(" BYR + ") + money(334264) +
                                                  QStringLiteral(" RUB")),
             qPrintable(w.chDeals->chart()->title()));
}

void TestSessionOverview::brokerCharts()
{
    const SessionSummary s = history::summaryOf(*m_store, Now);
    historyui::SessionOverview w;
    w.setSummary(s, true);
    QVERIFY(w.chBidsPerMinute->isVisibleTo(&w) && !w.chLots->isVisibleTo(&w));
    QCOMPARE(w.chBidsPerMinute->line->points(), minutePoints(s.bidsPerMinute));
    // One point per minute from 2 to 11.
    QCOMPARE(w.chBidsPerMinute->line->count(), 10);
    // Bars read top down: 8 lots with bids, 1 without.
    QCOMPARE(barValues(w.chLotsWithBids), (QList<qreal>{8, 1}));
    QCOMPARE(w.chDealsOverTime->line->points(), (QList<QPointF>{{qreal(at(9)), 3}, {qreal(at(10)), 4}}));
    QCOMPARE(w.lblOverviewTotals->text(),
             QStringLiteral("Ставок при мне: 11 · Лотов со ставками: 8 · Без ставок: 1 · Сделок: 4"));
    // Every point lies inside the axes' ranges, with room on the sides, so none is cut off.
    for (historyui::OverviewChart *c : {w.chBidsPerMinute, w.chDealsOverTime}) {
        // value(0) returns null when the chart has no axis of that orientation, and the QVERIFY
        // below catches it.
        const auto *time = qobject_cast<QtCharts::QDateTimeAxis *>(c->chart()->axes(Qt::Horizontal).value(0));
        const auto *values = qobject_cast<QtCharts::QValueAxis *>(c->chart()->axes(Qt::Vertical).value(0));
        QVERIFY(time && values);
        for (const QPointF &p : c->line->points()) {
            // The time checks are strict on both ends, which requires margin on the sides. The
            // value axis may start at a point's y, as with a count of 0, but must reach above the
            // highest y.
            QVERIFY2(time->min().toMSecsSinceEpoch() < p.x() && p.x() < time->max().toMSecsSinceEpoch(),
                     qPrintable(c->objectName()));
            QVERIFY2(values->min() <= p.y() && p.y() < values->max(), qPrintable(c->objectName()));
        }
    }
}

void TestSessionOverview::chartsFollowThePalette()
{
    historyui::SessionOverview w;
    w.setSummary(history::summaryOf(*m_store, Now), false);
    // The palette is set after the summary, so the charts have to restyle themselves when the
    // palette changes, not only when they are built.
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x24));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0xff, 0x99, 0x00));
    w.setPalette(dark);
    for (historyui::OverviewChart *c : {w.chLots, w.chDeals, w.chLotsWithBids}) {
        QCOMPARE(c->chart()->backgroundBrush().color(), QColor(0x20, 0x20, 0x24));
        QCOMPARE(c->chart()->titleBrush().color(), QColor(0xee, 0xee, 0xee));
        QCOMPARE(c->bars->color(), QColor(0xff, 0x99, 0x00));
    }
    // The line chart takes its pen colour from Highlight, as the bars do.
    QCOMPARE(w.chDealsOverTime->line->pen().color(), QColor(0xff, 0x99, 0x00));
}

void TestSessionOverview::savesPngAndPdf()
{
    historyui::SessionOverview w;
    w.setSummary(history::summaryOf(*m_store, Now), false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents(); // the charts lay themselves out on a posted event
    QVERIFY(testsupport::saveScreenshot(&w, QStringLiteral("overview-trader.png")));
    // Switching views on one widget and back checks that each call rebuilds what is visible.
    w.setSummary(history::summaryOf(*m_store, Now), true);
    QCoreApplication::processEvents();
    QVERIFY(testsupport::saveScreenshot(&w, QStringLiteral("overview-broker.png")));
    // Back to the trader view, so chLots is laid out when it is saved.
    w.setSummary(history::summaryOf(*m_store, Now), false);
    QTemporaryDir dir;

    const QString png = dir.filePath(QStringLiteral("lots.png"));
    QCOMPARE(historyui::savePng(w.chLots, png), QString());
    const QImage image(png);
    QVERIFY(!image.isNull());
    // The saved image has the widget's size times its pixel ratio. With the scale factor main sets
    // to 2, that doubles each side.
    QCOMPARE(image.size(), w.chLots->size() * w.chLots->devicePixelRatioF());
    // The bars are there in the palette's colour.
    const QRgb bar = w.palette().color(QPalette::Highlight).rgb();
    int barPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            barPixels += image.pixel(x, y) == bar;
    QVERIFY2(barPixels > 100, qPrintable(QString::number(barPixels)));

    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    // Without the renderer, only the PDF half is skipped, since the PNG checks above have already
    // run.
    if (pdftoppm.isEmpty())
        QSKIP("pdftoppm is not installed");
    const QString pdf = dir.filePath(QStringLiteral("deals.pdf"));
    QCOMPARE(historyui::savePdf(w.chDeals, pdf), QString());
    QProcess render;
    // With -singlefile, pdftoppm writes prefix.png at 30 dpi, which is the deals.png read below.
    render.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("30"),
                            QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("deals"))});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page(dir.filePath(QStringLiteral("deals.png")));
    QVERIFY(!page.isNull());
    // A landscape A4 page at 30 dots per inch.
    QVERIFY2(qAbs(page.width() - 351) <= 2 && qAbs(page.height() - 248) <= 2,
             qPrintable(QStringLiteral("%1x%2").arg(page.width()).arg(page.height())));
    // The chart is on it: a good part of the page is not blank paper.
    int inked = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            inked += page.pixel(x, y) != qRgb(255, 255, 255);
    // More than a tenth of the pixels must be something other than pure white.
    QVERIFY2(inked > page.width() * page.height() / 10, qPrintable(QString::number(inked)));
}

void TestSessionOverview::bigSumsOnAShownWindow()
{
    // A shown chart draws every tick of its axis: a step left from small counts on a range of
    // millions would make millions of them.
    historyui::SessionOverview w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SessionSummary s = history::summaryOf(*m_store, Now);
    // A committed sum and a deal in the tens of millions. Both charts must still be ready within
    // the time bound below and show the exact sums.
    s.committed = 48'000'000;
    s.ownDeals = {SessionSummary::Deal{900, QStringLiteral("1"), 52'000'000, QStringLiteral("BYR")}};
    QElapsedTimer t;
    t.start();
    w.setSummary(s, false);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(barValues(w.chMoney), QList<qreal>{48'000'000});
    QCOMPARE(barValues(w.chDeals), QList<qreal>{52'000'000});
}

int main(int argc, char **argv)
{
    // Twice the pixels per point, so a saved PNG shows whether it follows the pixel ratio.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestSessionOverview test;
    // Records the source directory, which QtTest uses to find test data files.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionoverview.moc"
