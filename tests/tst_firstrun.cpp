// The whole start-up chain with the real components against the local exchange: discovery finds the
// exchange, the version check passes, a buyer logs in, reads the notices, picks the session, and the
// main window shows the first page of lots.
#include "ClientDataModule.h"
#include "DemoTour.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "ProgramComponents.h"
#include "TradingState.h"
#include "UPaymentConditions.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

const Lot *lotOne(ExchangeServer &server)
{
    for (const Lot &lot : server.market().lots.items) {
        if (lot.sessionId == 12 && lot.numLot == 1)
            return &lot;
    }
    return nullptr;
}

int bidsOnLotOne(ExchangeHost &host)
{
    int count = -1;
    host.run([&](ExchangeServer &server) { count = lotOne(server) ? int(lotOne(server)->bids.size()) : -1; });
    return count;
}

int leaderOnLotOne(ExchangeHost &host)
{
    int trader = 0;
    host.run([&](ExchangeServer &server) {
        if (const Lot *lot = lotOne(server); lot && !lot->bids.isEmpty())
            trader = lot->bids.last().traderId;
    });
    return trader;
}

} // namespace

class TestFirstRun : public QObject
{
    Q_OBJECT

private slots:
    void startsLikeATrader();
};

void TestFirstRun::startsLikeATrader()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The per-user folder of the updater goes into the temporary folder, not the user's home.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));

    // The program file carries the version the update service checks; its settings file sits beside it.
    const QString program = dir.filePath(QStringLiteral("timberdesk"));
    QVERIFY(QFile::copy(QStringLiteral(TIMBERDESK_PROGRAM), program));
    QFile ini(dir.filePath(QStringLiteral("timberdesk.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=" + host.baseUrl().toUtf8() +
              "/PathLoader.dll\nAllowSetProxy=0\n");
    ini.close();

    const int bidsBefore = bidsOnLotOne(host);
    const QString shots = dir.filePath(QStringLiteral("shots"));
    DemoTour tour(shots, QStringLiteral("buyer1"), QStringLiteral("buyer1"));
    tour.setEndsProgram(false);
    TClientDataModule module(programComponents(), program);
    QCOMPARE(module.DataModuleCreate(), StartupOutcome::MainWindowShown);

    const TradingState &s = TradingState::instance();
    QCOMPARE(s.Role, 5);
    QCOMPARE(s.SessionId, 12);
    QCOMPARE(s.SessionName, QStringLiteral("Аукцион леса на корню №12"));
    QCOMPARE(s.SessionStage, 15);
    QCOMPARE(s.CurPeriodType, 2);
    QVERIFY(!s.SessionKey.isEmpty());
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());

    QWidget *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("FMain") && w->isVisible())
            window = w;
    }
    QVERIFY(window);
    auto *grid = window->findChild<QTableWidget *>(QStringLiteral("sgSaleDemands"));
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 30);
    // The buyer's whole tour ran: every step of the way was shown to the user and photographed, and the
    // bid went through.
    QTRY_VERIFY_WITH_TIMEOUT(tour.ended(), 30000);
    QVERIFY2(tour.exitCode() == 0, qPrintable(tour.reason()));
    QCOMPARE(tour.reason(), QStringLiteral("done (buyer leg)"));
    const QStringList taken = QDir(shots).entryList(QDir::Files, QDir::Name);
    for (const char *step :
         {"login", "notices", "session-choice", "main-window", "bid-panel", "sale-list-after-bid"}) {
        const QString suffix = QLatin1Char('-') + QLatin1String(step) + QStringLiteral(".png");
        QVERIFY2(
            std::any_of(taken.begin(), taken.end(), [&](const QString &f) { return f.endsWith(suffix); }),
            qPrintable(taken.join(QLatin1Char(' '))));
    }
    // The exchange holds one more bid on lot 1, and it leads: this buyer's.
    QCOMPARE(bidsOnLotOne(host), bidsBefore + 1);
    QCOMPARE(leaderOnLotOne(host), 3);
}

QTEST_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
