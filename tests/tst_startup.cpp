/*
 * Drives TClientDataModule::DataModuleCreate through doubles of every startup component, made by a
 * StartupFactory whose lambdas all refer to one Rig. Each double appends a line to the Rig's log
 * when called and answers from the Rig's fields. A test sets a few fields, runs the chain, and
 * compares the order of calls, the message boxes shown, the outcome and the TradingState left
 * behind. init resets the TradingState and MessageBox singletons, queues OK answers for boxes, and
 * writes an updater.ini with a proxy into a temporary directory. cleanup frees the module before
 * that directory and the singletons.
 */
#include "ClientDataModule.h"
#include "MessageBox.h"
#include "PracticeRun.h"
#include "TradingServer.h"
#include "TradingState.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

// Needed for StartupOutcome to be a QTest data column.
Q_DECLARE_METATYPE(StartupOutcome)

namespace {

// Booleans as 1 or 0, so they can be compared inside logged text.
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// What the doubles answer, and the record of every call they received, in order.
struct Rig
{
    // Written by the doubles, the box callbacks, and the foreground and terminate hooks. Tests
    // compare it whole, by its tail, or by the slice between two calls.
    QStringList log;

    // Handed out by the update double's GetIniPath; init points it at the updater.ini it writes.
    QString updaterIni;
    bool discoveryOk = true;
    // In these tests, 0, 3 and -1 let startup carry on, 1 ends in Terminate, and 2 ends with no
    // main window and no Terminate.
    int versionResult = 0;
    bool loginOk = true;
    // Role the login double reports. Roles 5 and 6 get the notice board, and 4 gets
    // ModeratorControls; 3 and 10 get neither.
    int role = 5;
    int noticeThrow = 0; // 0 nothing, 1 a standard exception, 2 anything else
    // 1 makes Init choose the session itself. 0 or below means none was found. Above 1, the dialog
    // is asked, and its answer is dialogAccepted.
    int sessionCount = 1;
    bool dialogAccepted = true;
    // Stage GetSessionStage returns. 20 ends the run for every role but 4, and 25 turns on
    // period-state polling for the others.
    int stage = 14;
    // Non-zero, together with stageMessage, makes the chain show that message and terminate.
    int canLogin = 0;
    QString stageMessage;
    // Any of these three set to false makes the chain terminate right after that call, without a
    // box.
    bool currencyOk = true;
    bool periodStateOk = true;
    bool initializeOk = true;

    // server/user/password in one string. Empty values give //, which is how a run without a proxy
    // shows in the log.
    static QString proxyOf(const QString &server, const QString &user, const QString &password)
    {
        return server + QLatin1Char('/') + user + QLatin1Char('/') + password;
    }

    startup::StartupFactory factory();
};

class FakeUpdater : public startup::Updater
{
public:
    explicit FakeUpdater(Rig &rig) : m_rig(rig) {}
    int PrepareFiles(const QString &appPath) override
    {
        m_rig.log << "PrepareFiles " + appPath;
        return 0;
    }
    QString GetIniPath(const QString &appPath) override
    {
        m_rig.log << "GetIniPath " + appPath;
        return m_rig.updaterIni;
    }
    int Execute() override
    {
        // bShowing is logged at this moment. The happy path expects 0 here but 1 at discovery, so
        // the chain must clear it between the two calls.
        m_rig.log << QStringLiteral("Update server=%1 proxy=%2 bShowing=%3")
                         .arg(ServerPath, Rig::proxyOf(ProxyServer, ProxyUser, ProxyPass),
                              flag(TradingState::instance().bShowing));
        return m_rig.versionResult;
    }

private:
    Rig &m_rig;
};

class FakePathLoader : public startup::PathLoader
{
public:
    explicit FakePathLoader(Rig &rig) : m_rig(rig) {}
    bool Execute() override
    {
        m_rig.log << QStringLiteral("Discovery caption=%1 proxy=%2 bShowing=%3")
                         .arg(Caption, Rig::proxyOf(Proxy, ProxyUserName, ProxyPassword),
                              flag(TradingState::instance().bShowing));
        // A failed discovery fills in nothing; the chain is expected to terminate straight after.
        if (!m_rig.discoveryOk)
            return false;
        // The happy path expects these URLs to be used in order: the first for trading calls, the
        // second for the update check, the third for login, the fourth for notices.
        Paths = QStringList{"http://trade", "http://update", "http://login", "http://notices"};
        BasePath = Paths.first();
        // The user changed the proxy in the dialog; what is handed on must be the new one.
        Proxy = QStringLiteral("dialog:8080");
        ProxyUserName = QStringLiteral("du");
        ProxyPassword = QStringLiteral("dp");
        return true;
    }

private:
    Rig &m_rig;
};

class FakeLogin : public startup::Login
{
public:
    explicit FakeLogin(Rig &rig) : m_rig(rig) {}
    bool Execute() override
    {
        m_rig.log << QStringLiteral("Login caption=%1 url=%2 proxy=%3")
                         .arg(Caption, LoginURL, Rig::proxyOf(Proxy, ProxyUserName, ProxyPassword));
        if (!m_rig.loginOk)
            return false;
        // Values the chain is expected to carry into TradingState; SessionKey and Role are checked
        // there.
        SessionKey = QStringLiteral("KEY-42");
        Role = m_rig.role;
        TraderID = 7;
        FirmID = 9;
        return true;
    }

private:
    Rig &m_rig;
};

class FakeNoticeBoard : public startup::NoticeBoard
{
public:
    explicit FakeNoticeBoard(Rig &rig) : m_rig(rig) {}
    bool Execute() override
    {
        m_rig.log << QStringLiteral("Notices url=%1 proxy=%2")
                         .arg(URL, Rig::proxyOf(Proxy, ProxyUserName, ProxyPassword));
        // The chain must catch both kinds of throw. The happy path expects it to go on to
        // Foreground and the main window either way.
        if (m_rig.noticeThrow == 1)
            throw std::runtime_error("no route to host");
        if (m_rig.noticeThrow == 2)
            throw 42;
        return true;
    }

private:
    Rig &m_rig;
};

class FakeSessions : public startup::SessionChoice
{
public:
    // Creation and freeing are logged, so the tests see the chain free the choice before it asks
    // for the session stage.
    explicit FakeSessions(Rig &rig) : m_rig(rig) { m_rig.log << QStringLiteral("Sessions created"); }
    ~FakeSessions() override { m_rig.log << QStringLiteral("Sessions freed"); }
    int Init() override
    {
        m_rig.log << QStringLiteral("Sessions.Init");
        // A single session is chosen without the dialog, so ExecModal is not called.
        if (m_rig.sessionCount == 1)
            choose();
        return m_rig.sessionCount;
    }
    bool ExecModal() override
    {
        m_rig.log << QStringLiteral("Sessions.ExecModal");
        if (m_rig.dialogAccepted)
            choose();
        return m_rig.dialogAccepted;
    }

private:
    void choose()
    {
        // The chosen session goes into TradingState. The later GetPeriods line and the session
        // caption show the chain reads it from there.
        TradingState &state = TradingState::instance();
        state.SessionId = 31;
        state.SessionName = QStringLiteral("Аукцион леса на корню");
        state.LoadStage = 2;
    }
    Rig &m_rig;
};

class FakeMainWindow : public startup::MainWindow
{
public:
    // Construction and destruction are logged, so secondRunFreesMainWindow can see the old window
    // freed before the new one is made.
    explicit FakeMainWindow(Rig &rig) : m_rig(rig) { m_rig.log << QStringLiteral("FMain created"); }
    ~FakeMainWindow() override { m_rig.log << QStringLiteral("FMain freed"); }

    void StopTimers(bool bStopAll) override { m_rig.log << "StopTimers " + flag(bStopAll); }
    void ResetInterface() override { m_rig.log << QStringLiteral("ResetInterface"); }
    int GetSessionStage(int &iCanLogin, QString &strErrMsg) override
    {
        m_rig.log << QStringLiteral("GetSessionStage");
        // The answer comes through both out parameters as well as the return value.
        iCanLogin = m_rig.canLogin;
        strErrMsg = m_rig.stageMessage;
        return m_rig.stage;
    }
    void SetSessionForTrader() override { m_rig.log << QStringLiteral("SetSessionForTrader"); }
    bool GetCurrencyList() override
    {
        m_rig.log << QStringLiteral("GetCurrencyList");
        return m_rig.currencyOk;
    }
    void showSessionName(const QString &caption) override { m_rig.log << "showSessionName " + caption; }
    void GetPeriods() override
    {
        m_rig.log << "GetPeriods LoadStage=" + QString::number(TradingState::instance().LoadStage);
    }
    bool GetCurPeriodState() override
    {
        m_rig.log << QStringLiteral("GetCurPeriodState");
        // The period type is stored before returning, even on failure. The expected
        // SetViewByRolePeriod line carries this 3.
        TradingState::instance().CurPeriodType = 3;
        return m_rig.periodStateOk;
    }
    void GetSalerBuyer() override { m_rig.log << QStringLiteral("GetSalerBuyer"); }
    void GetBuyerClients() override { m_rig.log << QStringLiteral("GetBuyerClients"); }
    void GetClientBranches() override { m_rig.log << QStringLiteral("GetClientBranches"); }
    bool InitializeComponents() override
    {
        m_rig.log << QStringLiteral("InitializeComponents");
        return m_rig.initializeOk;
    }
    void CreateFrames() override { m_rig.log << QStringLiteral("CreateFrames"); }
    void SetViewByRolePeriod(int role, int periodType, bool changeTab) override
    {
        m_rig.log
            << QStringLiteral("SetViewByRolePeriod %1 %2 %3").arg(role).arg(periodType).arg(flag(changeTab));
    }
    void GetSaleDemands(bool update) override { m_rig.log << "GetSaleDemands " + flag(update); }
    void enablePeriodStatePoll() override { m_rig.log << QStringLiteral("enablePeriodStatePoll"); }
    void setModeratorControls(int stage) override
    {
        m_rig.log << QStringLiteral("ModeratorControls %1").arg(stage);
    }
    void showMaximized() override { m_rig.log << QStringLiteral("showMaximized"); }

private:
    Rig &m_rig;
};

startup::StartupFactory Rig::factory()
{
    startup::StartupFactory f;
    // Each lambda captures this, so the Rig must outlive the module. m_rig is a member whose
    // fields init reassigns in place, and cleanup frees the module first, so the captured address
    // stays valid.
    f.createUpdater = [this] { return std::make_unique<FakeUpdater>(*this); };
    f.createPathLoader = [this] { return std::make_unique<FakePathLoader>(*this); };
    f.createLogin = [this] { return std::make_unique<FakeLogin>(*this); };
    f.createNoticeBoard = [this] { return std::make_unique<FakeNoticeBoard>(*this); };
    f.createSessionChoice = [this] { return std::make_unique<FakeSessions>(*this); };
    f.createMainWindow = [this] { return std::make_unique<FakeMainWindow>(*this); };
    // Foreground and Terminate are only logged, so the run stays in-process and endsEarly can
    // count Terminate.
    f.bringToForeground = [this] { log << QStringLiteral("Foreground"); };
    f.terminate = [this] { log << QStringLiteral("Terminate"); };
    return f;
}

// The expected discovery and login lines need this caption handed to both.
const QString Caption = QStringLiteral("TimberDesk v1.146.0.0");
// The proxy the discovery double writes back, in proxyOf form. The update check, login and notice
// board must all be given it.
const QString DialogProxy = QStringLiteral("dialog:8080/du/dp");

using RigSetup = std::function<void(Rig &)>;

} // namespace

// Lets a setup function be a data column of endsEarly.
Q_DECLARE_METATYPE(RigSetup)

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void componentsSetUp();
    void happyPath_data();
    void happyPath();
    void endsEarly_data();
    void endsEarly();
    void sessionStage_data();
    void sessionStage();
    void secondRunFreesMainWindow();
    void missingComponentsNamed();
    void discoveryPointedAtAPracticeExchange();

private:
    StartupOutcome run();
    QStringList boxTexts() const;

    // Shared by all tests; init gives it fresh answers and an empty log for each row.
    Rig m_rig;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TClientDataModule> m_module;
};

void TestStartup::init()
{
    TradingState::resetForTests();
    ui::MessageBox::reset();
    ui::MessageBox::setTestMode(true);
    // Boxes are written into the log while they are open, so their place among the calls shows.
    for (int i = 0; i < 3; ++i) {
        // Three OK answers are queued, and each also logs the text of the box it answers.
        ui::MessageBox::setNextAnswer(ui::Button::Ok,
                                      [this] { m_rig.log << "Box " + ui::MessageBox::lastBox().text; });
    }

    m_rig = Rig();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The file holds the proxy discovery is expected to start with. It is closed when ini leaves
    // scope at the end of init, before any run reads it.
    m_rig.updaterIni = m_dir->filePath(QStringLiteral("updater.ini"));
    QFile ini(m_rig.updaterIni);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Proxy]\nProxyServer=ini:3128\nProxyUser=iu\nProxyPassword=ip\n");
}

void TestStartup::cleanup()
{
    // The module goes first, while the directory and the Rig that its main window double logs into
    // still exist.
    m_module.reset();
    m_dir.reset();
    ui::MessageBox::reset();
    TradingState::resetForTests();
}

StartupOutcome TestStartup::run()
{
    // bShowing must be cleared by the chain, so start with it set.
    TradingState::instance().bShowing = true;
    // A new module per run, with a factory over the current Rig.
    m_module = std::make_unique<TClientDataModule>(m_rig.factory());
    return m_module->DataModuleCreate();
}

QStringList TestStartup::boxTexts() const
{
    QStringList texts;
    for (const ui::ShownBox &box : ui::MessageBox::shownBoxes()) {
        // A box with another title or icon is kept but marked. Comparing with the plain expected
        // texts then fails and shows which box it was.
        if (box.title != QStringLiteral("TimberDesk") || box.icon != ui::Icon::Information)
            texts << QStringLiteral("(not an information box titled TimberDesk) ") + box.text;
        else
            texts << box.text;
    }
    return texts;
}

void TestStartup::componentsSetUp()
{
    // Built but never started.
    TClientDataModule module(m_rig.factory());
    const QString id = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
    // All four component roots carry the same software ID.
    QCOMPARE(module.tcUpdRoot().SoftwareID, id);
    QCOMPARE(module.plRoot().SoftwareID, id);
    QCOMPARE(module.clRoot().SoftwareID, id);
    QCOMPARE(module.mbRoot().SoftwareID, id);
    QCOMPARE(module.plRoot().ConnectionDelay, 1);
    QVERIFY(module.plRoot().AllowSetProxy);
    QCOMPARE(module.mbRoot().Caption, QStringLiteral("Доска объявлений"));
    // The main window and session doubles log on construction, so the empty log below also shows
    // neither was built yet.
    QVERIFY(!module.mainWindow());
    QVERIFY(m_rig.log.isEmpty()); // nothing runs before DataModuleCreate
}

void TestStartup::happyPath_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("noticeThrow");
    QTest::addColumn<bool>("notices");

    QTest::newRow("trader 5") << 5 << 0 << true;
    QTest::newRow("trader 6") << 6 << 0 << true;
    QTest::newRow("trader 5, notice board throws") << 5 << 1 << true;
    QTest::newRow("trader 6, notice board throws a non-standard exception") << 6 << 2 << true;
    // The notice board would throw, but for role 4 it is never reached.
    QTest::newRow("broker 4, notice board would throw") << 4 << 1 << false;
    QTest::newRow("staff 3") << 3 << 0 << false;
    QTest::newRow("viewer 10") << 10 << 0 << false;
}

void TestStartup::happyPath()
{
    QFETCH(int, role);
    QFETCH(int, noticeThrow);
    QFETCH(bool, notices);
    m_rig.role = role;
    m_rig.noticeThrow = noticeThrow;

    QCOMPARE(run(), StartupOutcome::MainWindowShown);

    const QString program = QCoreApplication::applicationFilePath();
    // Files are prepared and the ini path read. Discovery runs with the ini proxy, then the update
    // check and login run with the proxy discovery left.
    QStringList expected{
        "PrepareFiles " + program,
        "GetIniPath " + program,
        "Discovery caption=" + Caption + " proxy=ini:3128/iu/ip bShowing=1",
        "Update server=http://update proxy=" + DialogProxy + " bShowing=0",
        "Login caption=" + Caption + " url=http://login proxy=" + DialogProxy,
    };
    // Only roles 5 and 6 see the notice board. The foreground call follows it whether it threw or
    // not.
    if (notices)
        expected << "Notices url=http://notices proxy=" + DialogProxy << "Foreground";
    expected << "FMain created"
             << "Sessions created"
             << "Sessions.Init"
             << "Sessions freed"
             << "GetSessionStage";
    // Only the broker's window is given the stage.
    if (role == 4)
        expected << QStringLiteral("ModeratorControls %1").arg(m_rig.stage);
    // The caption is the spaced word followed by the name the session double stored. LoadStage 2
    // and period type 3 come from the doubles as well.
    expected << "SetSessionForTrader"
             << "GetCurrencyList"
             << "showSessionName С е с с и я: Аукцион леса на корню"
             << "GetPeriods LoadStage=2"
             << "GetCurPeriodState"
             << "GetSalerBuyer"
             << "GetBuyerClients"
             << "GetClientBranches"
             << "InitializeComponents"
             << "CreateFrames" << QStringLiteral("SetViewByRolePeriod %1 3 1").arg(role) << "GetSaleDemands 1"
             << "showMaximized";
    QCOMPARE(m_rig.log, expected);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QVERIFY(m_module->mainWindow());

    const TradingState &state = TradingState::instance();
    QCOMPARE(state.Role, role);
    QCOMPARE(state.SessionKey, QStringLiteral("KEY-42"));
    QCOMPARE(state.SectionId, 2);
    QCOMPARE(state.SessionStage, 14);
    QVERIFY(!state.bShowing);

    // Trading calls go to the discovered server through the proxy left in the dialog.
    QCOMPARE(TradingServer::instance().basePath(), m_module->plRoot().BasePath);
    QVERIFY(!m_module->plRoot().BasePath.isEmpty());
    // The SOAP settings must use the Proxy the discovery double set to dialog:8080, not the one
    // from the ini file.
    QCOMPARE(m_module->soapSettings().proxy.server, m_module->plRoot().Proxy);
}

void TestStartup::endsEarly_data()
{
    // Each row sets some Rig fields and states how the run ends, the last calls made and the texts
    // of the boxes shown.
    QTest::addColumn<RigSetup>("setup");
    QTest::addColumn<StartupOutcome>("outcome");
    QTest::addColumn<QStringList>("tail"); // the last calls made
    QTest::addColumn<QStringList>("boxes");

    const QString noSessions = QStringLiteral("Не найдены торговые сессии. Программа будет завершена!");
    const QString notChosen = QStringLiteral("Торговая сессия не выбрана. Программа будет завершена!");
    const QString finished = QStringLiteral("Торговая сессия завершена");
    using R = Rig &;

    // When discovery fails, the run ends before the update check is made.
    QTest::newRow("discovery fails") << RigSetup([](R r) { r.discoveryOk = false; })
                                     << StartupOutcome::Terminated
                                     << QStringList{"GetIniPath " + QCoreApplication::applicationFilePath(),
                                                    "Discovery caption=" + Caption +
                                                        " proxy=ini:3128/iu/ip bShowing=1",
                                                    "Terminate"}
                                     << QStringList();
    // 1 from the update check terminates at once. 2 stops after the check with no main window and
    // no Terminate.
    QTest::newRow("updater started")
        << RigSetup([](R r) { r.versionResult = 1; }) << StartupOutcome::Terminated
        << QStringList{"Update server=http://update proxy=" + DialogProxy + " bShowing=0", "Terminate"}
        << QStringList();
    QTest::newRow("version check stops")
        << RigSetup([](R r) { r.versionResult = 2; }) << StartupOutcome::EndedWithoutMainWindow
        << QStringList{"Discovery caption=" + Caption + " proxy=ini:3128/iu/ip bShowing=1",
                       "Update server=http://update proxy=" + DialogProxy + " bShowing=0"}
        << QStringList();
    for (int other : {3, -1}) {
        // Any other answer, here 3 or -1, lets startup finish.
        QTest::addRow("version check answers %d", other)
            << RigSetup([other](R r) { r.versionResult = other; }) << StartupOutcome::MainWindowShown
            << QStringList{"GetSaleDemands 1", "showMaximized"} << QStringList();
    }
    // A failed login ends the run quietly, with no box and no Terminate.
    QTest::newRow("login fails")
        << RigSetup([](R r) { r.loginOk = false; }) << StartupOutcome::EndedWithoutMainWindow
        << QStringList{"Update server=http://update proxy=" + DialogProxy + " bShowing=0",
                       "Login caption=" + Caption + " url=http://login proxy=" + DialogProxy}
        << QStringList();
    for (int count : {0, -1}) {
        // Zero or a negative count means no session at all. Timers are stopped, the interface is
        // reset and the box is shown while the session double still exists; only then is it freed.
        QTest::addRow("%d sessions", count)
            << RigSetup([count](R r) { r.sessionCount = count; }) << StartupOutcome::Terminated
            << QStringList{"FMain created",  "Sessions created",  "Sessions.Init",  "StopTimers 1",
                           "ResetInterface", "Box " + noSessions, "Sessions freed", "Terminate"}
            << QStringList{noSessions};
    }
    QTest::newRow("several sessions, Cancel") << RigSetup([](R r) {
        r.sessionCount = 3;
        r.dialogAccepted = false;
    }) << StartupOutcome::Terminated << QStringList{"Sessions.Init",  "Sessions.ExecModal", "StopTimers 1",
                                                    "ResetInterface", "Box " + notChosen,   "Sessions freed",
                                                    "Terminate"}
                                              << QStringList{notChosen};
    // Two sessions and OK go through ExecModal and then through the rest of startup, as in the
    // happy path.
    QTest::newRow("several sessions, OK")
        << RigSetup([](R r) { r.sessionCount = 2; }) << StartupOutcome::MainWindowShown
        << QStringList{"Sessions.Init",
                       "Sessions.ExecModal",
                       "Sessions freed",
                       "GetSessionStage",
                       "SetSessionForTrader",
                       "GetCurrencyList",
                       "showSessionName С е с с и я: Аукцион леса на корню",
                       "GetPeriods LoadStage=2",
                       "GetCurPeriodState",
                       "GetSalerBuyer",
                       "GetBuyerClients",
                       "GetClientBranches",
                       "InitializeComponents",
                       "CreateFrames",
                       "SetViewByRolePeriod 5 3 1",
                       "GetSaleDemands 1",
                       "showMaximized"}
        << QStringList();
    // The refusal shows the server's own message. Here the interface is reset before the timers
    // are stopped, the reverse of the session cases.
    QTest::newRow("server refuses the user") << RigSetup([](R r) {
        r.canLogin = 3;
        r.stageMessage = QStringLiteral("Доступ к секции запрещён");
    }) << StartupOutcome::Terminated << QStringList{"Sessions freed",
                                                    "GetSessionStage",
                                                    "ResetInterface",
                                                    "StopTimers 1",
                                                    "Box Доступ к секции запрещён",
                                                    "Terminate"}
                                             << QStringList{"Доступ к секции запрещён"};
    for (int role : {5, 6, 3, 10}) {
        // Stage 20 ends the run with the finished box for every role but the broker.
        QTest::addRow("role %d, session finished", role) << RigSetup([role](R r) {
            r.role = role;
            r.stage = 20;
        }) << StartupOutcome::Terminated
                                                         << QStringList{"GetSessionStage", "StopTimers 1",
                                                                        "ResetInterface", "Box " + finished,
                                                                        "Terminate"}
                                                         << QStringList{finished};
    }
    // The broker passes the stage check; the period state read then reports the end itself.
    QTest::newRow("broker, session finished")
        << RigSetup([](R r) {
               r.role = 4;
               r.stage = 20;
               r.periodStateOk = false;
           })
        << StartupOutcome::Terminated
        << QStringList{"GetSessionStage",
                       "ModeratorControls 20",
                       "SetSessionForTrader",
                       "GetCurrencyList",
                       "showSessionName С е с с и я: Аукцион леса на корню",
                       "GetPeriods LoadStage=2",
                       "GetCurPeriodState",
                       "Terminate"}
        << QStringList();
    // A failure in any of these three reads terminates without a box.
    QTest::newRow("currency list fails")
        << RigSetup([](R r) { r.currencyOk = false; }) << StartupOutcome::Terminated
        << QStringList{"GetSessionStage", "SetSessionForTrader", "GetCurrencyList", "Terminate"}
        << QStringList();
    QTest::newRow("period state refused")
        << RigSetup([](R r) { r.periodStateOk = false; }) << StartupOutcome::Terminated
        << QStringList{"GetPeriods LoadStage=2", "GetCurPeriodState", "Terminate"} << QStringList();
    QTest::newRow("reference lists fail")
        << RigSetup([](R r) { r.initializeOk = false; }) << StartupOutcome::Terminated
        << QStringList{"GetClientBranches", "InitializeComponents", "Terminate"} << QStringList();
}

void TestStartup::endsEarly()
{
    QFETCH(RigSetup, setup);
    QFETCH(StartupOutcome, outcome);
    QFETCH(QStringList, tail);
    QFETCH(QStringList, boxes);
    // The setup runs before run(), which builds the module over these answers.
    setup(m_rig);

    QCOMPARE(run(), outcome);
    // Only the tail of the log is compared, so each row names just the calls where it ends.
    QCOMPARE(m_rig.log.mid(m_rig.log.size() - tail.size()), tail);
    QCOMPARE(boxTexts(), boxes);
    // showMaximized appears exactly when the main window is shown, and Terminate appears once
    // exactly when the run terminated.
    QCOMPARE(m_rig.log.contains(QStringLiteral("showMaximized")), outcome == StartupOutcome::MainWindowShown);
    QCOMPARE(m_rig.log.count(QStringLiteral("Terminate")), outcome == StartupOutcome::Terminated ? 1 : 0);
    // A run that ended without a main window must not keep one.
    if (outcome == StartupOutcome::EndedWithoutMainWindow)
        QVERIFY(!m_module->mainWindow());
}

void TestStartup::sessionStage_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QStringList>("calls"); // between GetSessionStage and SetSessionForTrader

    const QStringList none;
    // The broker's window is told the stage and sets its controls itself (tst_mainwindow).
    QTest::newRow("broker, stage 14") << 4 << 14 << QStringList{"ModeratorControls 14"};
    QTest::newRow("broker, stage 15") << 4 << 15 << QStringList{"ModeratorControls 15"};
    QTest::newRow("broker, stage 20") << 4 << 20 << QStringList{"ModeratorControls 20"};
    QTest::newRow("broker, stage 25") << 4 << 25 << QStringList{"ModeratorControls 25"};
    QTest::newRow("trader, stage 14") << 5 << 14 << none;
    QTest::newRow("trader, stage 15") << 5 << 15 << none;
    // For non-brokers, stage 25 stops only some timers (StopTimers 0) and turns on period-state
    // polling; 14 and 15 add nothing.
    QTest::newRow("trader, stage 25") << 5 << 25 << QStringList{"StopTimers 0", "enablePeriodStatePoll"};
    QTest::newRow("staff 3, stage 25") << 3 << 25 << QStringList{"StopTimers 0", "enablePeriodStatePoll"};
    QTest::newRow("viewer, stage 25") << 10 << 25 << QStringList{"StopTimers 0", "enablePeriodStatePoll"};
}

void TestStartup::sessionStage()
{
    QFETCH(int, role);
    QFETCH(int, stage);
    QFETCH(QStringList, calls);
    m_rig.role = role;
    m_rig.stage = stage;

    QCOMPARE(run(), StartupOutcome::MainWindowShown);
    // If a call is missing, indexOf gives -1, so from becomes 0 and the check below fails.
    // Example: GetSessionStage at 10 and SetSessionForTrader at 13 slice out the calls at 11 and
    // 12.
    const int from = m_rig.log.indexOf(QStringLiteral("GetSessionStage")) + 1;
    const int to = m_rig.log.indexOf(QStringLiteral("SetSessionForTrader"));
    QVERIFY(from > 0 && to >= from);
    QCOMPARE(m_rig.log.mid(from, to - from), calls);
    // The stage the double returned is the one TradingState keeps.
    QCOMPARE(TradingState::instance().SessionStage, stage);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(m_rig.log.last(), QStringLiteral("showMaximized"));
}

void TestStartup::secondRunFreesMainWindow()
{
    // Two runs on one module, started directly; unlike run(), bShowing is not preset.
    m_module = std::make_unique<TClientDataModule>(m_rig.factory());
    QCOMPARE(m_module->DataModuleCreate(), StartupOutcome::MainWindowShown);
    // Cleared, so only the second run's calls are searched.
    m_rig.log.clear();
    QCOMPARE(m_module->DataModuleCreate(), StartupOutcome::MainWindowShown);
    const int freed = m_rig.log.indexOf(QStringLiteral("FMain freed"));
    QVERIFY(freed >= 0);
    // The old window is freed right before the new one is created, and only once.
    QCOMPARE(m_rig.log.at(freed + 1), QStringLiteral("FMain created"));
    QCOMPARE(m_rig.log.count(QStringLiteral("FMain freed")), 1);
}

void TestStartup::missingComponentsNamed()
{
    // A default factory lacks all six creation functions and names them in this order. Its
    // foreground, terminate and discovery hooks are not listed.
    QCOMPARE(startup::StartupFactory().missingComponents(),
             QStringList({"the update check", "path discovery", "the login", "the notice board",
                          "the session choice", "the main window"}));
    startup::StartupFactory partial = m_rig.factory();
    // Removing one creation function names just that one.
    partial.createLogin = nullptr;
    QCOMPARE(partial.missingComponents(), QStringList{"the login"});
    QVERIFY(m_rig.factory().missingComponents().isEmpty());
}

// A practice run changes what the settings gave discovery, after they were read and for this run only.
void TestStartup::discoveryPointedAtAPracticeExchange()
{
    startup::StartupFactory factory = m_rig.factory();
    factory.adjustDiscovery = [](startup::PathLoader &discovery) {
        // MenuID is set first, as the settings would, to show that pointDiscoveryAt clears it.
        discovery.MenuID = QStringLiteral("from the settings file");
        practice::pointDiscoveryAt(discovery, QStringLiteral("http://127.0.0.1:4321"));
    };
    // Set by hand because this test does not go through run().
    TradingState::instance().bShowing = true;
    m_module = std::make_unique<TClientDataModule>(std::move(factory));
    QCOMPARE(m_module->DataModuleCreate(), StartupOutcome::MainWindowShown);

    // The updater's file gave a proxy; discovery went without it.
    QCOMPARE(m_rig.log.value(2), "Discovery caption=" + Caption + " proxy=// bShowing=1");
    const startup::PathLoader &discovery = m_module->plRoot();
    // The practice address becomes a custom discovery URL with PathLoader.dll appended, and
    // setting a proxy is turned off.
    QCOMPARE(discovery.PathLoaderURLType, startup::plCustom);
    QCOMPARE(discovery.PathLoaderURL, QStringList{"http://127.0.0.1:4321/PathLoader.dll"});
    QVERIFY(discovery.MenuID.isEmpty());
    QVERIFY(!discovery.AllowSetProxy);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
