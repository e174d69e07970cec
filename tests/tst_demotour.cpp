// The demo tour tells the truth: it ends by itself whatever is open, says why when it did not reach its
// last step, and each login takes the leg of its role. The program runs against the local exchange as
// scripts/demo.sh runs it.
#include "DemoTour.h"
#include "ExchangeHost.h"
#include "MessageBox.h"
#include "ProgramRun.h"
#include "TradingService.h"
#include "TradingState.h"
#include "xlvClientLoginFm.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

using namespace login;
using testsupport::ProgramRun;
using testsupport::runProgram;

class TestDemoTour : public QObject
{
    Q_OBJECT

private slots:
    void givesUpWhileADialogIsOpen();
    void unexpectedBoxEndsTheTour();
    void startUpEndingFirstIsAFailure();
    void legsByRole();
    void certificateChosenOnceTheListIsFilled();
    void programRuns_data();
    void programRuns();
    void livingMarketTours_data();
    void livingMarketTours();

private:
    void runTour(const QString &login, const QString &password, bool serverUp, int code, const QString &said,
                 const QStringList &shots, const ExchangeOptions &options,
                 const QStringList &tourOptions = {}, const QString &wire = {});
    // What the tour sent against a still market against the recording kept in tests/data/wire/.
    static void compareWire(const QStringList &calls, const QString &name);
};

void TestDemoTour::givesUpWhileADialogIsOpen()
{
    QTemporaryDir dir;
    DemoTour tour(dir.path(), QStringLiteral("buyer1"), QStringLiteral("buyer1"));
    tour.setEndsProgram(false);
    tour.setGiveUpSeconds(1);

    // A dialog the tour knows nothing of, running its own loop: the tour must still end, and close it.
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("SomethingUnforeseen"));
    QTimer::singleShot(20000, &dialog, &QDialog::reject); // keeps a broken tour from hanging the test
    QElapsedTimer clock;
    clock.start();
    dialog.exec();
    QVERIFY2(clock.elapsed() < 10000, "the dialog was not closed by the tour");
    QVERIFY(tour.ended());
    QCOMPARE(tour.exitCode(), 1);
    QCOMPARE(tour.reason(), QStringLiteral("gave up after 1 s at start-up"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("01-failed.png"))));
}

void TestDemoTour::unexpectedBoxEndsTheTour()
{
    QTemporaryDir dir;
    DemoTour tour(dir.path(), QStringLiteral("buyer1"), QStringLiteral("buyer1"));
    tour.setEndsProgram(false);
    QSignalSpy finished(&tour, &DemoTour::finished);

    QTimer::singleShot(20000, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    QElapsedTimer clock;
    clock.start();
    ui::MessageBox::info(QStringLiteral("Не выбран код клиента!"));
    QVERIFY2(clock.elapsed() < 10000, "the box was not closed by the tour");
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(tour.reason(), QStringLiteral("message at start-up: \"Не выбран код клиента!\""));
    // Its code stays what it was when the program asks at the end.
    QCOMPARE(tour.finalCode(), 1);
}

void TestDemoTour::startUpEndingFirstIsAFailure()
{
    QTemporaryDir dir;
    DemoTour tour(dir.path(), QStringLiteral("buyer1"), QStringLiteral("buyer1"));
    tour.setEndsProgram(false);
    QCOMPARE(tour.finalCode(), 1);
    QCOMPARE(tour.reason(), QStringLiteral("the program ended before the tour did (at start-up)"));
}

void TestDemoTour::legsByRole()
{
    const auto legFor = [](int role, int side) {
        TradingState s;
        s.Role = role;
        s.SalerBuyerState = side;
        for (const DemoTour::Leg &leg : DemoTour::legs()) {
            if (leg.fits(s))
                return QString::fromLatin1(leg.who);
        }
        return QString();
    };
    QCOMPARE(legFor(5, 1), QStringLiteral("buyer"));
    QCOMPARE(legFor(6, 1), QStringLiteral("buyer"));
    QCOMPARE(legFor(5, 2), QStringLiteral("seller"));
    QCOMPARE(legFor(4, 2), QStringLiteral("broker"));
    QCOMPARE(legFor(3, 2), QStringLiteral("staff"));
    QCOMPARE(legFor(10, 2), QStringLiteral("viewer"));
    QCOMPARE(legFor(0, 1), QStringLiteral("viewer"));
    // Only the buyer's leg bids; every leg starts with the main window.
    for (const DemoTour::Leg &leg : DemoTour::legs()) {
        QCOMPARE(QLatin1String(leg.steps.first().name), QLatin1String("main-window"));
        bool bids = false;
        for (const DemoTour::Step &step : leg.steps)
            bids = bids || (step.widget && QLatin1String(step.widget) == QLatin1String("btnOKBuyDemand"));
        QCOMPARE(bids, QLatin1String(leg.who) == QLatin1String("buyer"));
    }
}

// The dialog fills its certificate list after it shows, letting events run on the way; a tour that
// looks at the list then must wait for the fill to end rather than call the list empty.
void TestDemoTour::certificateChosenOnceTheListIsFilled()
{
    QTemporaryDir dir;
    // The hooks are the dialog's for every later test: put back even when a check fails.
    const auto restore = qScopeGuard([] {
        TfmClientLogin::SetContainerListSource({});
        TfmClientLogin::SetLoginThreadStarter(lmEDS, {});
    });
    TfmClientLogin::SetContainerListSource([] {
        QList<TCertificateEntry> list;
        for (const char *name : {"buyer2 (ООО «Бор») на период", "buyer1 (ООО «Лесторг») на период"}) {
            TCertificateEntry entry;
            entry.FContainerName = QString::fromUtf8(name);
            entry.FProviderType = TfmClientLogin::CryptoServiceProviderType;
            entry.FContainer = std::make_shared<TContainerInfo>();
            list << entry;
        }
        return list;
    });
    TEDSLoginData sent;
    TfmClientLogin::SetLoginThreadStarter(lmEDS, [&sent](TfmClientLogin &d) -> QPointer<TWorkerThread> {
        d.GetDataForEDSLogin(sent);
        return nullptr;
    });

    DemoTour tour(dir.path(), QStringLiteral("buyer1"), QStringLiteral("1234"));
    tour.setEndsProgram(false);
    tour.setCertificateLogin(true);
    tour.setTickInterval(0); // it then meets the dialog in every state the dialog passes through
    TfmClientLogin dialog;
    QSignalSpy pressed(dialog.ButtonLogin, &QPushButton::clicked);
    dialog.show();
    QTRY_VERIFY(pressed.count() == 1 || tour.ended());
    QVERIFY2(!tour.ended(), qPrintable(tour.reason()));
    QVERIFY(sent.ContainerInfo);
    QCOMPARE(dialog.ComboBoxLoginByEDSCertificateID->currentText(),
             QStringLiteral("buyer1 (ООО «Лесторг») на период"));
    QCOMPARE(sent.Password, QStringLiteral("1234"));
}

void TestDemoTour::programRuns_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("shots");
    QTest::addColumn<int>("period");   // the period the sessions start in; 0: as seeded
    QTest::addColumn<QString>("wire"); // the recording of what the tour sends; empty: not compared

    QTest::newRow("wrong password")
        << "buyer1"
        << "nope" << true << 1
        << "demo tour failed: message at login: \"Неверное имя пользователя или пароль\""
        << QStringList{"discovery", "login", "failed"} << 0 << QString();
    QTest::newRow("no server") << "buyer1"
                               << "buyer1" << false << 1
                               << "demo tour failed: path discovery: Ошибка соединения: (1) Невозможно "
                                  "установить соединение с сервером"
                               << QStringList{"discovery", "failed"} << 0 << QString();
    // The buyer bids, opens its activity and the alert settings; the raised clock warning brings the
    // alert, which the tour photographs in the window.
    QTest::newRow("buyer") << "buyer1"
                           << "buyer1" << true << 0 << "demo tour: done (buyer leg)"
                           << QStringList{"discovery",          "login",           "notices",
                                          "session-choice",     "main-window",     "plan-window",
                                          "plan-in-list",       "bid-panel",       "sale-list-after-bid",
                                          "activity-after-bid", "alert-settings",  "notification",
                                          "comparison-panel",   "session-overview"}
                           << 0 << QStringLiteral("buyer");
    // The broker has no bid button: the tour shows the moderator panel, the deals with the first
    // deal's panel, the traders, a message to all and the deposits, and ends by itself.
    QTest::newRow("broker") << "broker"
                            << "broker" << true << 0 << "demo tour: done (broker leg)"
                            << QStringList{"discovery",   "login",     "session-choice",
                                           "main-window", "deals-tab", "deal-info",
                                           "traders-tab", "messages",  "deposit-tab"}
                            << 0 << QStringLiteral("broker");
    QTest::newRow("viewer") << "viewer"
                            << "viewer" << true << 0 << "demo tour: done (viewer leg)"
                            << QStringList{"discovery", "login", "session-choice", "main-window"} << 0
                            << QString();
    // In the third period the seller's own demands tab opens by itself; the tour shows the counter
    // demands with the correction panel, raises a price a step, sends it, and compares the editions.
    QTest::newRow("seller") << "seller1"
                            << "seller1" << true << 0 << "demo tour: done (seller leg)"
                            << QStringList{"discovery",       "login",         "notices",
                                           "session-choice",  "main-window",   "own-demands-tab",
                                           "counter-demands", "price-step-up", "own-demands-after-correction",
                                           "comparison-panel"}
                            << 3 << QString();
}

void TestDemoTour::programRuns()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, serverUp);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QStringList, shots);
    QFETCH(int, period);
    QFETCH(QString, wire);
    ExchangeOptions options;
    options.startPeriod = period;
    runTour(login, password, serverUp, code, said, shots, options, {}, wire);
}

void TestDemoTour::livingMarketTours_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("period");
    QTest::addColumn<QStringList>("shots");
    // The buyer is outbid by an agent, answers far above every rival and sees the lot's clock run
    // out into its deal.
    QTest::newRow("buyer")
        << "buyer1" << 2
        << QStringList{"discovery",           "login",         "notices",           "session-choice",
                       "main-window",         "plan-window",   "plan-in-list",      "bid-panel",
                       "sale-list-after-bid", "outbid",        "answer-panel",      "price-path",
                       "price-path-window",   "clock-ran-out", "deals-after-clock", "activity-after-bid",
                       "alert-settings",      "notification",  "session-overview"};
    // The broker sees the agents' bids come in and the schedule make deals.
    QTest::newRow("broker") << "broker" << 2
                            << QStringList{"discovery",        "login",       "session-choice",
                                           "main-window",      "agents-bids", "session-overview",
                                           "deal-by-schedule", "deal-info",   "traders-tab",
                                           "messages",         "deposit-tab"};
    // The seller finds an agent's counter demand on an own lot and takes its terms over.
    QTest::newRow("seller") << "seller1" << 3
                            << QStringList{"discovery",
                                           "login",
                                           "notices",
                                           "session-choice",
                                           "main-window",
                                           "own-demands-tab",
                                           "counter-demands",
                                           "take-over-counter",
                                           "own-demands-after-correction",
                                           "comparison-panel"};
}

// The tours against the short scenario's agents, as scripts/demo.sh runs them. They take minutes of
// real time, so they run as a test of their own (tst_livingtour).
void TestDemoTour::livingMarketTours()
{
    if (qEnvironmentVariableIsEmpty("TIMBERDESK_LIVING_TOURS"))
        QSKIP("run by tst_livingtour");
    QFETCH(QString, login);
    QFETCH(int, period);
    QFETCH(QStringList, shots);
    ExchangeOptions options;
    options.scenario = QStringLiteral("short");
    options.randomSeed = 1;
    options.clockSpeed = 3;
    options.startPeriod = period;
    runTour(login, login, true, 0, QStringLiteral("demo tour: done"), shots, options,
            {QStringLiteral("--demo-living-market")});
}

void TestDemoTour::runTour(const QString &login, const QString &password, bool serverUp, int code,
                           const QString &said, const QStringList &shots, const ExchangeOptions &options,
                           const QStringList &tourOptions, const QString &wire)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ExchangeHost host(options);
    QVERIFY2(host.started(), qPrintable(host.error()));
    QStringList sent; // filled on the exchange's thread, read after the run through host.run
    host.run([&sent](ExchangeServer &s) {
        s.trading().setRecorder([&sent](const QString &operation, const QString &request) {
            sent << operation + QLatin1Char('\t') + request;
        });
    });
    const QString discovery = serverUp ? host.baseUrl() + QStringLiteral("/PathLoader.dll")
                                       : QStringLiteral("http://127.0.0.1:1/PathLoader.dll");

    // The program with its settings file beside it, as the demo script sets it up.
    const QString program = dir.filePath(QStringLiteral("timberdesk"));
    QVERIFY(QFile::copy(QStringLiteral(TIMBERDESK_PROGRAM), program));
    QFile ini(dir.filePath(QStringLiteral("timberdesk.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=" + discovery.toUtf8() +
              "\nAllowSetProxy=1\n");
    ini.close();

    const QString folder = dir.filePath(QStringLiteral("shots"));
    const ProgramRun r = runProgram(
        program,
        QStringList{"--demo-tour", folder, "--demo-login", login, "--demo-password", password} + tourOptions,
        {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dir.filePath(QStringLiteral("data"))}, {}, {},
        tourOptions.isEmpty() ? 90000 : 330000);
    const QString all = QStringLiteral("exit %1\n%2\n%3").arg(r.code).arg(r.out, r.err);
    QVERIFY2(r.finished, qPrintable(all));
    QCOMPARE(r.code, code);
    QVERIFY2((code == 0 ? r.out : r.err).contains(said), qPrintable(all));

    // Numbered from 1 without gaps, named by step.
    QStringList expected;
    for (int i = 0; i < shots.size(); ++i)
        expected << QStringLiteral("%1-%2.png").arg(i + 1, 2, 10, QLatin1Char('0')).arg(shots.at(i));
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);

    QStringList calls;
    host.run([&](ExchangeServer &s) {
        s.trading().setRecorder({});
        calls = sent;
    });
    if (!wire.isEmpty())
        compareWire(calls, wire);
}

void TestDemoTour::compareWire(const QStringList &calls, const QString &name)
{
    // Each distinct call in the order it was first sent: how often a poll repeats follows the
    // clock, what it sends and the order of first sending follow the program.
    QStringList firstSent;
    for (const QString &call : calls) {
        if (!firstSent.contains(call))
            firstSent << call;
    }
    const QString text = firstSent.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const QString path = QStringLiteral(TIMBERDESK_TEST_DATA "/wire/%1.txt").arg(name);
    if (qEnvironmentVariableIsSet("TIMBERDESK_RECORD_WIRE")) {
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
        QSKIP("recorded");
    }
    QFile in(path);
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(path));
    const QStringList recorded = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    const QStringList now = text.split(QLatin1Char('\n'));
    // The timers' polls fall between the steps as the clock has it, and one due just as the tour
    // ends may not come at all: of them only their texts count, never their order.
    const auto isPoll = [](const QString &c) {
        return c.startsWith(QLatin1String("GetPeriodState\t")) || c.startsWith(QLatin1String("GetTime\t")) ||
               c.startsWith(QLatin1String("Create_Deals_For_Sched\t"));
    };
    for (const QString &call : now)
        QVERIFY2(recorded.contains(call), qPrintable(QStringLiteral("sent, not recorded: %1").arg(call)));
    // What the user's steps send: the same texts in the same order.
    QStringList steps, recordedSteps;
    std::copy_if(now.cbegin(), now.cend(), std::back_inserter(steps),
                 [&](const QString &c) { return !isPoll(c); });
    std::copy_if(recorded.cbegin(), recorded.cend(), std::back_inserter(recordedSteps),
                 [&](const QString &c) { return !isPoll(c); });
    QCOMPARE(steps, recordedSteps);
}

QTEST_MAIN(TestDemoTour)
#include "tst_demotour.moc"
