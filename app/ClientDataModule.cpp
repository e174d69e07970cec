/*
 * Runs the client's start-up chain in a fixed order. First the settings are read into path
 * discovery, the updater and the shared HTTP settings. Then come discovery, the update check and
 * login, the notice board for traders, and the session choice. Last, the main window loads its
 * data and is shown. Every component is made by the StartupFactory given to the constructor, so
 * the chain works only through their interfaces. Results pass forward through the TradingState and
 * TradingServer singletons and through the components' fields, and each stopping point returns a
 * StartupOutcome, the fatal ones through terminate().
 */
#include "ClientDataModule.h"

#include "FileVersion.h"
#include "MessageBox.h"
#include "ProtocolCodes.h"
#include "TradingServer.h"
#include "TradingState.h"

#include <QCoreApplication>

using startup::StartupFactory;

// Names each create* member that is empty, in the order the chain uses them. The terminate,
// adjustDiscovery and bringToForeground hooks are optional and are not checked here. An empty list
// means every create* member is set.
QStringList StartupFactory::missingComponents() const
{
    QStringList missing;
    if (!createUpdater)
        missing << QStringLiteral("the update check");
    if (!createPathLoader)
        missing << QStringLiteral("path discovery");
    if (!createLogin)
        missing << QStringLiteral("the login");
    if (!createNoticeBoard)
        missing << QStringLiteral("the notice board");
    if (!createSessionChoice)
        missing << QStringLiteral("the session choice");
    if (!createMainWindow)
        missing << QStringLiteral("the main window");
    return missing;
}

// An empty programFile falls back to the running executable's path. Members are built in
// declaration order, so m_factory is moved in before the four create* calls use it. Those four
// creators must therefore be set before construction. The session choice and the main window are
// made later, inside DataModuleCreate.
TClientDataModule::TClientDataModule(StartupFactory factory, QString programFile)
    : m_factory(std::move(factory)),
      m_programFile(programFile.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(programFile)),
      m_updater(m_factory.createUpdater()), m_pathLoader(m_factory.createPathLoader()),
      m_login(m_factory.createLogin()), m_noticeBoard(m_factory.createNoticeBoard())
{
    m_updater->SoftwareID = SoftwareID;
    m_pathLoader->ConnectionDelay = 1;
    // These values are only defaults: ReadSettings, run from DataModuleCreate, replaces
    // AllowSetProxy and PathLoaderURLType from the settings file.
    m_pathLoader->AllowSetProxy = true;
    m_pathLoader->SoftwareID = SoftwareID;
    m_pathLoader->PathLoaderURLType = startup::plDefault;
    m_login->SoftwareID = SoftwareID;
    m_noticeBoard->Caption = QStringLiteral("Доска объявлений");
    m_noticeBoard->SoftwareID = SoftwareID;
}

TClientDataModule::~TClientDataModule() = default;

// DataModuleCreate calls this right after the updater has prepared its files. The proxy values may
// be read from the updater's own settings file.
void TClientDataModule::ReadSettings()
{
    ::ReadSettings(m_programFile, *m_pathLoader, *m_updater, m_http);
}

// Uses the factory's terminate hook when it is set. Otherwise it posts quit to the running
// application, or does nothing when there is no application object. It always returns Terminated,
// so callers can return its result directly.
StartupOutcome TClientDataModule::terminate()
{
    if (m_factory.terminate) {
        m_factory.terminate();
    } else if (QCoreApplication *app = QCoreApplication::instance()) {
        // Queued: before the message loop runs, quit() would be lost.
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return StartupOutcome::Terminated;
}

// Reads the proxy fields at call time. These are the values from the settings file, or those
// changed in the discovery dialog once discovery has run.
protocol::SoapSettings TClientDataModule::soapSettings() const
{
    return protocol::ServiceSettings(
        m_http, {m_pathLoader->Proxy, m_pathLoader->ProxyUserName, m_pathLoader->ProxyPassword});
}

// Each step feeds the next: discovery's base path, proxy and Paths list set up the server, the
// updater, login and notices. Login's role, ids and key then decide what the main window loads. A
// step that fails either ends the program or returns EndedWithoutMainWindow.
StartupOutcome TClientDataModule::DataModuleCreate()
{
    TradingState &state = TradingState::instance();
    startup::PathLoader &pl = *m_pathLoader;

    m_updater->PrepareFiles(m_programFile);
    ReadSettings();
    if (m_factory.adjustDiscovery)
        m_factory.adjustDiscovery(pl);
    // The caption carries the program file's version and is reused later as the login dialog's
    // caption.
    pl.Caption = QStringLiteral("TimberDesk v") + platform::FileVersionText(m_programFile);
    // Every client of the chain reaches its server with the [Http] values.
    pl.Http = m_http;
    m_updater->Http = m_http;
    m_login->Http = m_http;
    m_noticeBoard->Http = m_http;
    // A false result from discovery ends the program before any server is contacted.
    if (!pl.Execute())
        return terminate();

    state.bShowing = false;
    // The trading server gets its base path and SOAP settings before the update check and login
    // run.
    TradingServer::instance().setBasePath(pl.BasePath);
    TradingServer::instance().setSettings(soapSettings());
    m_updater->ProxyServer = pl.Proxy;
    m_updater->ProxyUser = pl.ProxyUserName;
    m_updater->ProxyPass = pl.ProxyPassword;
    // Entry 1 of Paths is used as the update server, 2 as the login URL and 3 as the notice board
    // URL. value() gives an empty string when discovery returned fewer entries.
    m_updater->ServerPath = pl.Paths.value(1);

    // An updater result of 1 ends the program, and 2 ends start-up without a window. Any other
    // value goes on to login.
    switch (m_updater->Execute()) {
    case 1:
        return terminate();
    case 2:
        return StartupOutcome::EndedWithoutMainWindow;
    default:
        break;
    }

    m_login->Caption = pl.Caption;
    m_login->LoginURL = pl.Paths.value(2);
    m_login->Proxy = pl.Proxy;
    m_login->ProxyUserName = pl.ProxyUserName;
    m_login->ProxyPassword = pl.ProxyPassword;
    if (!m_login->Execute())
        return StartupOutcome::EndedWithoutMainWindow;

    state.Role = m_login->Role;
    state.TraderId = m_login->TraderID;
    state.FirmId = m_login->FirmID;
    // Only trader roles see the notice board. Afterwards the foreground hook, if set, reactivates
    // whichever window is active.
    if (isTraderRole(state.Role)) {
        m_noticeBoard->URL = pl.Paths.value(3);
        m_noticeBoard->Proxy = pl.Proxy;
        m_noticeBoard->ProxyUserName = pl.ProxyUserName;
        m_noticeBoard->ProxyPassword = pl.ProxyPassword;
        try {
            m_noticeBoard->Execute();
        } catch (...) {
            // The notices are a courtesy; failing to show them must not stop the trader.
        }
        if (m_factory.bringToForeground)
            m_factory.bringToForeground();
    }

    state.SessionKey = m_login->SessionKey;
    state.SectionId = 2;

    // Any window from an earlier run is destroyed before the new one is created.
    m_mainWindow.reset();
    m_mainWindow = m_factory.createMainWindow();
    startup::MainWindow &fMain = *m_mainWindow;

    // The session choice lives only inside this function. Init returns how many sessions were
    // found: 0 or fewer ends the program, exactly 1 goes on without a dialog, and 2 or more open
    // the dialog.
    std::unique_ptr<startup::SessionChoice> sessions = m_factory.createSessionChoice();
    const int sessionCount = sessions->Init();
    if (sessionCount <= 0) {
        fMain.StopTimers(true);
        fMain.ResetInterface();
        ui::MessageBox::info(QStringLiteral("Не найдены торговые сессии. Программа будет завершена!"));
        sessions.reset();
        return terminate();
    }
    if (sessionCount > 1 && !sessions->ExecModal()) {
        fMain.StopTimers(true);
        fMain.ResetInterface();
        ui::MessageBox::info(QStringLiteral("Торговая сессия не выбрана. Программа будет завершена!"));
        sessions.reset();
        return terminate();
    }
    sessions.reset();

    int canLogin = 0;
    QString errMsg;
    // GetSessionStage reports through canLogin. Any nonzero value means the session refuses entry,
    // and errMsg is shown before the program ends.
    state.SessionStage = fMain.GetSessionStage(canLogin, errMsg);
    if (canLogin != 0) {
        fMain.ResetInterface();
        fMain.StopTimers(true);
        ui::MessageBox::info(errMsg);
        return terminate();
    }

    // For non-brokers, a finished session ends the program. A closed one stops the timers with
    // false and turns on polling of the period state. Brokers get the moderator controls for
    // whatever stage was reported.
    if (state.Role != protocol::role::Broker) {
        if (state.SessionStage == protocol::stage::Finished) {
            fMain.StopTimers(true);
            fMain.ResetInterface();
            ui::MessageBox::info(QStringLiteral("Торговая сессия завершена"));
            return terminate();
        }
        if (state.SessionStage == protocol::stage::Closed) {
            fMain.StopTimers(false);
            fMain.enablePeriodStatePoll();
        }
    } else {
        fMain.setModeratorControls(state.SessionStage);
    }

    // Only the currency list and the current period state are fatal when they fail. The periods
    // and the seller, buyer, client and branch lists are loaded without a result check.
    fMain.SetSessionForTrader();
    if (!fMain.GetCurrencyList())
        return terminate();
    fMain.showSessionName(QStringLiteral("С е с с и я: ") + state.SessionName);

    state.LoadStage = loadstage::SessionChosen;
    fMain.GetPeriods();
    if (!fMain.GetCurPeriodState())
        return terminate();
    fMain.GetSalerBuyer();
    fMain.GetBuyerClients();
    fMain.GetClientBranches();

    // Components must initialise before the frames are built. The view is then set from the role
    // and period type, and the demand list is loaded before the window is maximised.
    if (!fMain.InitializeComponents())
        return terminate();
    fMain.CreateFrames();
    fMain.SetViewByRolePeriod(state.Role, state.CurPeriodType, true);
    fMain.GetSaleDemands(true);
    fMain.showMaximized();
    return StartupOutcome::MainWindowShown;
}
