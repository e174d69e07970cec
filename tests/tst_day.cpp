// The short unattended day with the real programs: a buyer, a seller and the broker in real windows
// against the living market behind the fault gate, the exchange killed once and started again over
// its store; every check against the exchange's record must pass.
#include "DayRun.h"

#include <QTemporaryDir>
#include <QtTest>

class TestDay : public QObject
{
    Q_OBJECT

private slots:
    void shortDay();
};

void TestDay::shortDay()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // A failed day keeps its folder (logs, the clients' files, the store) for a look.
    work.setAutoRemove(false);
    day::DayOptions options = day::DayOptions::shortDay();
    options.work = work.path();
    const day::DayReport report = day::runDay(options);
    const QString text = report.text() + QStringLiteral("(the run: %1)").arg(work.path());
    qInfo().noquote() << text;
    QVERIFY2(report.problems.isEmpty(), qPrintable(text));

    // The day happened as planned: the market moved, each fault and the kill came and were survived.
    QVERIFY2(report.clientBids > 0 && report.bids > report.clientBids, qPrintable(text));
    QVERIFY2(report.deals > 0, qPrintable(text));
    QCOMPARE(report.restarts, 1);
    QVERIFY2(report.gate.delayedChunks > 0, qPrintable(text));
    QVERIFY2(report.gate.cuts > 0, qPrintable(text));
    QVERIFY2(report.gate.stalls > 0, qPrintable(text));
    QVERIFY2(report.gate.refusals > 0, qPrintable(text));
    QCOMPARE(report.clients.size(), 3);
    for (const day::ClientFigures &c : report.clients)
        QVERIFY2(c.calls > 0 && c.acts > 0, qPrintable(c.login));
    work.setAutoRemove(true);
}

QTEST_GUILESS_MAIN(TestDay)
#include "tst_day.moc"
