// A whole practice run against the local exchange program: the client starts the exchange with a
// scenario of a few seconds, logs in as its practice buyer with no typing (whatever the user's own
// settings say, and without changing them), shows that it practises, and once the broker closes the
// session opens the report and writes its CSV file; the exchange ends with the run.
#include "ClientDataModule.h"
#include "DeskMonitor.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PlanDesk.h"
#include "PracticeLauncher.h"
#include "PracticeMenu.h"
#include "ProgramComponents.h"
#include "TraderDesk.h"
#include "TradingState.h"
#include "UMain.h"
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TFMain *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<TFMain *>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace

class TestPracticeRun : public QObject
{
    Q_OBJECT

private slots:
    void practisesAndReports();
    void refusedRuns_data();
    void refusedRuns();
};

void TestPracticeRun::practisesAndReports()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The user's folders of this run lie in the test's own: run by hand it touches nobody's files.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("TIMBERDESK_EXCHANGE", TIMBERDESK_EXCHANGE);
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();

    // The user's own settings send discovery elsewhere, through a proxy; the user's desk files are not there.
    const QString userIni =
        platform::SettingsLocations::forProgram(QCoreApplication::applicationFilePath()).user;
    QVERIFY(QDir().mkpath(QFileInfo(userIni).path()));
    const QByteArray userSettings = "[PathLoader]\nPathLoaderURLType=2\n"
                                    "PathLoaderURL=http://127.0.0.1:1/PathLoader.dll\nAllowSetProxy=0\n"
                                    "[Proxy]\nProxyServer=127.0.0.1:1\n";
    {
        QFile ini(userIni);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(userSettings);
    }
    QFile::remove(desk::UserSettings::defaultFile());
    QDir(desk::UserSettings::defaultActivityFolder()).removeRecursively();

    // A start-up gone wrong ends instead of waiting for a user.
    QTimer giveUp;
    connect(&giveUp, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    giveUp.start(60000);

    QString baseUrl;
    QString reportFolder;
    {
        PracticeLauncher launcher;
        PracticeOptions options;
        options.scenario = QStringLiteral(TIMBERDESK_TEST_DATA "/practice-quick.json");
        options.seed = 7;
        QVERIFY2(launcher.begin(options, QCoreApplication::applicationFilePath()),
                 qPrintable(launcher.error()));
        const practice::PracticeRun &run = launcher.run();
        baseUrl = run.baseUrl;
        reportFolder = run.reportFolder;
        QCOMPARE(run.scenario, QStringLiteral("Минутная тренировка"));
        QCOMPARE(run.sessionId, 12);
        QCOMPARE(run.login, QStringLiteral("buyer1"));
        const QString practiceHome =
            dir.filePath(QStringLiteral("data/%1/practice").arg(QCoreApplication::applicationName()));
        QCOMPARE(desk::UserSettings::file(), practiceHome + QStringLiteral("/trader.ini"));
        QCOMPARE(reportFolder, practiceHome + QStringLiteral("/activity"));

        TClientDataModule module(programComponents(&run));
        QCOMPARE(module.DataModuleCreate(), StartupOutcome::MainWindowShown);
        const TradingState &s = TradingState::instance();
        QCOMPARE(s.SessionId, 12);
        QVERIFY(isTraderRole(s.Role));
        QVERIFY(s.isBuyer());
        TFMain *window = mainWindow();
        QVERIFY(window);
        QVERIFY(window->lblPractice->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("ТРЕНИРОВКА — TimberDesk"));

        // A plan for the run: the report compares the results with it.
        auto *desk = window->findChild<deskui::TraderDesk *>(QStringLiteral("TraderDesk"));
        QVERIFY(desk);
        QTRY_VERIFY_WITH_TIMEOUT(desk->monitor().history(), 20000);
        plan::BuyerPlan myPlan;
        myPlan.lots << plan::PlanLot{QStringLiteral("1"), 6000, plan::Priority::Must, QString()}
                    << plan::PlanLot{QStringLiteral("2"), 3600, plan::Priority::Want, QString()};
        desk->planDesk->setPlan(myPlan);

        // The broker closes the session a few seconds in; the period state poll finds it.
        auto *menu = window->findChild<PracticeMenu *>();
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->reportWindow() && menu->reportWindow()->isVisible(), 60000);
        TfmPracticeReport *report = menu->reportWindow();
        QVERIFY2(report->report(), qPrintable(report->lblPracticeStatus->text()));
        QVERIFY(report->report()->closed);
        QVERIFY(report->windowTitle().startsWith(QStringLiteral("ТРЕНИРОВКА — ")));
        QVERIFY(report->tblPracticeReport->rowCount() >= 2);
        QCOMPARE(report->tblPracticeReport->item(0, 0)->text(), QStringLiteral("buyer1"));
        QCOMPARE(report->tblPracticeReport->item(0, 1)->text(), QStringLiteral("Вы"));
        QVERIFY2(report->lblPracticePlan->text().startsWith(
                     QStringLiteral("План (лотов: 2): выиграно в пределах: ")),
                 qPrintable(report->lblPracticePlan->text()));
        QVERIFY(!report->lblPracticePlan->isHidden());
        const QStringList files =
            QDir(reportFolder).entryList({QStringLiteral("practice-report-*.csv")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(readFile(QDir(reportFolder).filePath(files.first())).contains("buyer1;Вы;"));
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
        window->StopTimers(true);
    }

    // The user's own files are as they were, and the exchange ended with the run.
    QCOMPARE(readFile(userIni), userSettings);
    QVERIFY(!QFile::exists(desk::UserSettings::defaultFile()));
    QVERIFY(!QFileInfo::exists(desk::UserSettings::defaultActivityFolder()));
    QTcpSocket probe;
    const QUrl url(baseUrl);
    probe.connectToHost(url.host(), quint16(url.port()));
    QVERIFY(!probe.waitForConnected(2000));
    QFile::remove(userIni);
}

void TestPracticeRun::refusedRuns_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");

    QTest::newRow("no exchange program")
        << "/nonexistent/timberdesk-exchange"
        << "short"
        << "Локальная биржа для тренировки не найдена (искали: /nonexistent/timberdesk-exchange)";
    QTest::newRow("no such scenario")
        << TIMBERDESK_EXCHANGE << "/nonexistent/day.json"
        << "Локальная биржа завершилась, не начав работу (код 1):\n"
           "timberdesk-exchange: cannot read scenario \"/nonexistent/day.json\"";
}

void TestPracticeRun::refusedRuns()
{
    QFETCH(QString, exchange);
    QFETCH(QString, scenario);
    QFETCH(QString, error);
    qputenv("TIMBERDESK_EXCHANGE", exchange.toUtf8());
    const QString before = QStringLiteral("/nonexistent/config/TimberDesk/trader.ini");
    desk::UserSettings::setFile(before);
    PracticeLauncher launcher;
    PracticeOptions options;
    options.scenario = scenario;
    QVERIFY(!launcher.begin(options, QCoreApplication::applicationFilePath()));
    QCOMPARE(launcher.error(), error);
    // The user's own settings stay in force.
    QCOMPARE(desk::UserSettings::file(), before);
}

QTEST_MAIN(TestPracticeRun)
#include "tst_practicerun.moc"
