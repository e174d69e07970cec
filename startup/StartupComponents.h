#pragma once

#include "ServiceSettings.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// What the start-up chain needs of the components it drives. The real components live in
// services/, login/, frames/ and trading/; small adapters to these classes are handed to the chain
// through StartupFactory, which lets tests drive the chain with recording doubles. Header-only, so
// those libraries need nothing of app/.
// Design-time properties are plain fields: the chain sets them before Execute and reads the
// results after it.
namespace startup {

enum TPathLoaderURLType { plDefault, plLocal, plCustom };

// The update check (TUpdateComp).
class Updater
{
public:
    virtual ~Updater() = default;

    QString SoftwareID;
    QString ServerPath;
    QString ProxyServer;
    QString ProxyUser;
    QString ProxyPass;
    protocol::HttpSettings Http; // time-out and certificate trust of the settings file

    virtual int PrepareFiles(const QString &appPath) = 0;
    // Where the updater keeps its settings file for this program; may be empty.
    virtual QString GetIniPath(const QString &appPath) = 0;
    // 0 go on, 1 the updater has been started, 2 stop; any other value goes on.
    virtual int Execute() = 0;
};

// Server path discovery (TPathLoader).
class PathLoader
{
public:
    virtual ~PathLoader() = default;

    QString Caption;
    int ConnectionDelay = 3;
    bool AllowSetProxy = true;
    QString SoftwareID;
    QString MenuID;
    TPathLoaderURLType PathLoaderURLType = plDefault;
    QStringList PathLoaderURL; // the real component starts with its built-in endpoints
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http;

    // Set by a successful Execute: 0 trading server, 1 update, 2 login, 3 notice board.
    QStringList Paths;
    QString BasePath;

    virtual bool Execute() = 0;
};

// The login (TClientLogin).
class Login
{
public:
    virtual ~Login() = default;

    QString Caption;
    QString SoftwareID;
    QString LoginURL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http;

    // Set by a successful Execute.
    QString SessionKey;
    int TraderID = 0;
    int FirmID = 0;
    int Role = 0;

    virtual bool Execute() = 0;
};

// The notice board (TMessageBoard). Execute may throw; the chain ignores both.
class NoticeBoard
{
public:
    virtual ~NoticeBoard() = default;

    QString Caption;
    QString SoftwareID;
    QString URL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http;

    virtual bool Execute() = 0;
};

// The session choice dialog (TFSessions).
class SessionChoice
{
public:
    virtual ~SessionChoice() = default;

    // Number of sessions offered; for exactly one the session is already chosen.
    virtual int Init() = 0;
    // Shows the dialog modally; true when it was closed with OK.
    virtual bool ExecModal() = 0;
};

// The main window (TFMain) as far as start-up drives it.
class MainWindow
{
public:
    virtual ~MainWindow() = default;

    virtual void StopTimers(bool bStopAll) = 0;
    virtual void ResetInterface() = 0;
    virtual int GetSessionStage(int &iCanLogin, QString &strErrMsg) = 0;
    virtual void SetSessionForTrader() = 0;
    virtual bool GetCurrencyList() = 0;
    // lblSessionName gets this caption, moves 30 pixels from the top of its panel and is shown.
    virtual void showSessionName(const QString &caption) = 0;
    virtual void GetPeriods() = 0;
    virtual bool GetCurPeriodState() = 0;
    virtual void GetSalerBuyer() = 0;
    virtual void GetBuyerClients() = 0;
    virtual void GetClientBranches() = 0;
    // False when a reference list could not be read; the program then ends.
    virtual bool InitializeComponents() = 0;
    virtual void CreateFrames() = 0;
    virtual void SetViewByRolePeriod(int role, int periodType, bool changeTab) = 0;
    virtual void GetSaleDemands(bool update) = 0;
    // Starts TimerGetPeriodState, the poll that alone goes on once the session is closed.
    virtual void enablePeriodStatePoll() = 0;
    // The broker's session and period controls as a session in this stage allows them at start-up.
    virtual void setModeratorControls(int stage) = 0;
    // Opens the window maximised; it becomes the window whose closing ends the program.
    virtual void showMaximized() = 0;
};

// Creators of the components; the program supplies the real ones, tests their doubles.
struct StartupFactory
{
    std::function<std::unique_ptr<Updater>()> createUpdater;
    std::function<std::unique_ptr<PathLoader>()> createPathLoader;
    std::function<std::unique_ptr<Login>()> createLogin;
    std::function<std::unique_ptr<NoticeBoard>()> createNoticeBoard;
    std::function<std::unique_ptr<SessionChoice>()> createSessionChoice;
    std::function<std::unique_ptr<MainWindow>()> createMainWindow;

    // Optional: brings the application to the foreground after the notice board.
    std::function<void()> bringToForeground;
    // Optional: asks the program to end; by default the application is asked to quit.
    std::function<void()> terminate;
    // Optional: changes what discovery took from the settings file, for this run only (a practice
    // run points it at its own exchange); nothing is written back to the file.
    std::function<void(PathLoader &)> adjustDiscovery;

    // Plain names of the creators that are missing, in the order the chain needs them.
    QStringList missingComponents() const;
};

} // namespace startup
