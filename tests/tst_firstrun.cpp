// The whole start-up chain with the real components against the local exchange: discovery finds the
// exchange, the version check passes, a buyer logs in, reads the notices, picks the session, and the
// main window shows the first page of lots.
#include "ClientDataModule.h"
#include "DemoTour.h"
#include "ExchangeHost.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "ProgramComponents.h"
#include "TradingState.h"
#include "UPaymentConditions.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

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

    const QString shots = dir.filePath(QStringLiteral("shots"));
    DemoTour tour(shots, QStringLiteral("buyer1"), QStringLiteral("buyer1"));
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
    // Every step of the way was shown to the user and photographed.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shots + QStringLiteral("/5-main-window.png")), 10000);
    for (const char *step : {"2-login", "3-notices", "4-session-choice"})
        QVERIFY2(QFile::exists(shots + QLatin1Char('/') + QLatin1String(step) + QStringLiteral(".png")),
                 step);
}

QTEST_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
