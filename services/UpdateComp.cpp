/*
 * Implements the start-up update check. PrepareFiles and GetIniPath tell apart two kinds of
 * program: one with a .loc file beside it keeps its settings there, while any other program uses a
 * per-user folder under the data location, into which the shipped _Refresher is copied. Execute
 * reads the program file's version data and checks the required parameters. It then runs the
 * version query on a worker behind a modal waiting window. For an outdated version it asks the
 * user, fetches the download link on the calling thread and starts the copied updater detached
 * with positional arguments.
 */
#include "UpdateComp.h"

#include "CallWait.h"
#include "FileVersion.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace services {

namespace {

// The program's file name without ".exe", as the per-user folder is named.
QString programName(const QString &appPath)
{
    // For example "/opt/T/Trader.exe" gives "Trader"; a name not ending in ".exe" in any letter
    // case is kept whole.
    QString name = QFileInfo(appPath).fileName();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

// The path with its extension replaced (or added when it has none).
QString withExtension(const QString &path, const QString &extension)
{
    const QFileInfo info(path);
    // completeBaseName drops only the last suffix: "a/b.tar.gz" with ".ini" gives "a/b.tar.ini",
    // and "a/prog" with no suffix gives "a/prog.ini".
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return QDir(info.path()).filePath(base + extension);
}

} // namespace

TUpdateThread::TUpdateThread(TGetDataFromComponent getData, TSendDataToComponent sendData,
                             login::TSendErrorToComponent sendError, QObject *receiver)
    : TWorker(std::move(getData), std::move(sendData), std::move(sendError), receiver,
              login::HttpTextVariant::Update)
{
}

// Runs on the worker thread with a client built here rather than TUpdateComp's; the service's
// message and code are returned as they are for the window to read.
TUpdateResults TUpdateThread::Work(const TUpdateInputs &inputs)
{
    IUpdateSrv srv;
    login::SetUpSoapClient(srv.client(), inputs.URL, IUpdateSrv::ServicePath, inputs.Http, inputs.Proxy,
                           inputs.ProxyUserName, inputs.ProxyPassword);
    TUpdateResults results;
    srv.CheckVersionNew(inputs.SoftwareID, inputs.Version, results.ErrMsg, results.ErrCode);
    return results;
}

TFormSplashRefresher::TFormSplashRefresher(const TUpdateInputs &inputs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_inputs(inputs)
{
    setObjectName(QStringLiteral("FormSplashRefresher"));
    setFixedSize(413, 98);
    lblMessage = new QLabel(QStringLiteral("Ожидайте, идет проверка обновлений..."), this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setAlignment(Qt::AlignCenter);
    // The label covers the whole fixed 413 by 98 area, so its centred text sits in the middle of
    // the window.
    lblMessage->setGeometry(rect());
    // Without a primary screen the window keeps the position Qt gives it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TFormSplashRefresher::~TFormSplashRefresher()
{
    // QPointer turns m_worker null once the worker object is deleted, so only a worker that still
    // exists is told to Abandon.
    if (m_worker)
        m_worker->Abandon();
}

void TFormSplashRefresher::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // showEvent runs again each time the window is shown; the check is started only on the first.
    if (m_worker)
        return;
    // The first callback fills the worker's inputs from the copy taken at construction. The second
    // stores the service's answer and closes with accept. The third turns any worker error into
    // code 1 and closes with reject. m_answered is set before reject so that the overridden reject
    // lets the close through.
    m_worker = login::StartWorker<TUpdateThread>([this](TUpdateInputs &in) { in = m_inputs; },
                                                 [this](const TUpdateResults &r) {
                                                     m_answered = true;
                                                     m_text = r.ErrMsg;
                                                     m_code = r.ErrCode;
                                                     accept();
                                                 },
                                                 [this](const login::EWorkerError *e, int) {
                                                     m_answered = true;
                                                     // The update variant keeps no code.
                                                     m_code = 1;
                                                     m_text = e ? e->message() : QString();
                                                     reject();
                                                 },
                                                 this);
}

void TFormSplashRefresher::reject()
{
    // Until a callback has set m_answered this does nothing, so exec returns only with the check's
    // answer.
    if (m_answered)
        QDialog::reject();
}

TUpdateComp::TUpdateComp()
    : ProgramFile(QCoreApplication::applicationFilePath()),
      StartUpdater([](const QString &program, const QStringList &arguments, const QString &folder) {
          return QProcess::startDetached(program, arguments, folder);
      }),
      ProgramFolderWritable([](const QString &folder) { return QFileInfo(folder).isWritable(); }),
      m_dmUpdate(std::make_unique<IUpdateSrv>())
{
}

TUpdateComp::~TUpdateComp() = default;

bool TUpdateComp::IsXELVOTrader(const QString &strAppPath)
{
    // For example "/opt/T/Trader" counts as IsXELVOTrader when "/opt/T/Trader.loc" exists.
    return QFileInfo::exists(withExtension(strAppPath, QStringLiteral(".loc")));
}

QString TUpdateComp::GetUserAppDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString TUpdateComp::UserFolder(const QString &strAppPath)
{
    // For example a data location "/home/u/.local/share" and "/opt/T/Trader.exe" give
    // "/home/u/.local/share/XELVO/Trader".
    return GetUserAppDir() + QStringLiteral("/XELVO/") + programName(strAppPath);
}

QString TUpdateComp::GetIniPath(const QString &strAppPath) const
{
    // An IsXELVOTrader program keeps its .ini beside itself; any other program keeps the same file
    // name in its user folder, e.g. "/opt/T/Trader" gives "<user folder>/Trader.ini".
    if (IsXELVOTrader(strAppPath))
        return withExtension(strAppPath, QStringLiteral(".ini"));
    return UserFolder(strAppPath) + QLatin1Char('/') +
           QFileInfo(withExtension(strAppPath, QStringLiteral(".ini"))).fileName();
}

int TUpdateComp::PrepareFiles(const QString &strAppPath)
{
    // Such a program needs neither a user folder nor an updater copy.
    if (IsXELVOTrader(strAppPath))
        return 0;
    // Failures here only mean that no update can be started later; start-up goes on.
    const QString folder = UserFolder(strAppPath);
    QDir().mkpath(GetUserAppDir() + QStringLiteral("/XELVO"));
    QDir().mkpath(folder);
    const QString shipped = QFileInfo(strAppPath).absolutePath() + QStringLiteral("/_Refresher");
    const QString copy = folder + QStringLiteral("/Refresher");
    // The old copy is removed first because QFile::copy does not overwrite; without a shipped
    // _Refresher, an earlier copy is left as it was.
    if (QFileInfo::exists(shipped)) {
        QFile::remove(copy);
        QFile::copy(shipped, copy);
    }
    return 0;
}

QString TUpdateComp::UpdaterPath() const
{
    // The copy PrepareFiles made: the folder is named after the program file, as there.
    return UserFolder(ProgramFile) + QStringLiteral("/Refresher");
}

void TUpdateComp::ReadVersionInfo()
{
    // All three values come from ProgramFile, so it must be set before Execute. FInitialDir ends
    // in '/', e.g. "/opt/T/Trader" gives "/opt/T/".
    FCurVersion = platform::FileVersionText(ProgramFile);
    FModuleName = platform::fileVersionString(ProgramFile, QStringLiteral("InternalName"));
    const QString folder = QFileInfo(ProgramFile).absolutePath();
    // An empty folder stays empty so that CheckParameters reports it.
    FInitialDir = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

QString TUpdateComp::CheckParameters() const
{
    // References into the members avoid copies; the first empty value in this order is the one
    // reported.
    const struct
    {
        const QString &value;
        const char *name;
    } checks[] = {{FModuleName, "InternalName"},
                  {FCurVersion, "CurVersion"},
                  {SoftwareID, "SoftwareID"},
                  {FInitialDir, "InitialDir"},
                  {ServerPath, "ServerPath"}};
    for (const auto &c : checks) {
        if (c.value.isEmpty())
            return QStringLiteral("Не задан параметр \"%1\"").arg(QLatin1String(c.name));
    }
    return {};
}

void TUpdateComp::RunVersionCheck(int &code, QString &text)
{
    // The splash's exec blocks here in its own event loop until a callback closes it; Code() keeps
    // its initial 1 unless the service answered.
    TUpdateInputs inputs{SoftwareID, FCurVersion, ServerPath, ProxyServer, ProxyUser, ProxyPass, Http};
    TFormSplashRefresher splash(inputs);
    splash.exec();
    code = splash.Code();
    text = splash.Text();
}

int TUpdateComp::Execute()
{
    ReadVersionInfo();
    const QString missing = CheckParameters();
    if (!missing.isEmpty()) {
        ui::MessageBox::show(nullptr, ui::Icon::Error, FModuleName, missing);
        return 2;
    }

    int code = 0;
    QString text;
    try {
        // A client dropped after an earlier failure is rebuilt before it is configured.
        if (!m_dmUpdate)
            m_dmUpdate = std::make_unique<IUpdateSrv>();
        // This client serves the link request later on this thread; the version query uses the
        // worker's own client.
        login::SetUpSoapClient(m_dmUpdate->client(), ServerPath, IUpdateSrv::ServicePath, Http, ProxyServer,
                               ProxyUser, ProxyPass);
        RunVersionCheck(code, text);
        FActVersion = text;
    } catch (const std::exception &e) {
        ui::MessageBox::show(nullptr, ui::Icon::Error, FModuleName,
                             QStringLiteral("В процессе проверки версии произошла ошибка: ") +
                                 QString::fromUtf8(e.what()));
        // Dropping the client makes the next Execute build a fresh one.
        m_dmUpdate.reset();
        return 2;
    }

    // Code 1 is an error shown with the service's text, and code 2 means an outdated version. Any
    // other code lets start-up go on.
    if (code == 1) {
        ui::MessageBox::show(nullptr, ui::Icon::Error, FModuleName, text);
        return 2;
    }
    if (code != 2)
        return 0;

    // An installed package: its files belong to the package manager, which alone updates them.
    if (ProgramFolderWritable && !ProgramFolderWritable(FInitialDir)) {
        // A non-blank new version is inserted with one leading space, e.g. " 5.2 " becomes " 5.2";
        // a blank one adds nothing. A null ProgramFolderWritable skips this branch.
        const QString version =
            FActVersion.trimmed().isEmpty() ? QString() : QLatin1Char(' ') + FActVersion.trimmed();
        ui::MessageBox::show(nullptr, ui::Icon::Information, FModuleName,
                             QStringLiteral("Версия программы устарела, вышла новая версия%1. Программа "
                                            "установлена из пакета: обновите её через менеджер пакетов "
                                            "системы.")
                                 .arg(version));
        return 2;
    }

    // Any answer but Yes, including closing the box, stops start-up without updating.
    if (ui::MessageBox::show(nullptr, ui::Icon::Question, FModuleName,
                             QStringLiteral("Версия программы устарела. Обновить программу?"),
                             {ui::Button::Yes, ui::Button::No}) != ui::Button::Yes)
        return 2;

    QString errMsg;
    int errCode = 0;
    try {
        // Asked on this thread: the wait shows what it is for and can be given up.
        const protocol::WaitSubjectScope waitingFor({QStringLiteral("ссылка на новую версию"), false});
        // The wait scope lives only for this call.
        FDownloadURL = m_dmUpdate->GetDownloadLinkNew(SoftwareID, errMsg, errCode);
    } catch (const protocol::SoapError &e) {
        // A transport failure and a non-zero service code both leave Execute as EUpdateError for
        // the caller to handle.
        throw EUpdateError(e.message());
    }
    if (errCode != 0)
        throw EUpdateError(errMsg);

    QString proxyHost;
    // For example "proxy.local:3128" gives host "proxy.local" and port 3128. Without a colon, the
    // host stays empty and the port 0, so the updater is told of no proxy. "host:" gives port 0,
    // which the updater refuses.
    FProxyPort = 0;
    const int colon = ProxyServer.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        proxyHost = ProxyServer.left(colon);
        FProxyPort = ProxyServer.mid(colon + 1).trimmed().toInt();
    }
    // The updater reads its arguments by position: an empty one is given as a blank.
    const auto placeHolder = [](const QString &s) { return s.isEmpty() ? QStringLiteral(" ") : s; };

    // This copy is missing if PrepareFiles found no shipped file, and the update then stops here.
    const QString updater = UpdaterPath();
    if (!QFileInfo::exists(updater)) {
        ui::MessageBox::show(nullptr, ui::Icon::Error, FModuleName,
                             QStringLiteral("Невозможно найти файл: ") + updater);
        return 2;
    }
    // The ten arguments follow the order usage() lists. FActVersion and FDownloadURL are passed as
    // they are, so an empty one makes the updater refuse to run.
    const QStringList arguments{FModuleName,
                                FCurVersion,
                                FActVersion,
                                placeHolder(proxyHost),
                                QString::number(FProxyPort),
                                placeHolder(ProxyUser),
                                placeHolder(ProxyPass),
                                FInitialDir,
                                FDownloadURL,
                                Language == TLanguage::ru ? QStringLiteral("ru") : QStringLiteral("en")};
    // The updater starts with the program folder as its working folder; a null StartUpdater counts
    // as a failure to start.
    if (!StartUpdater || !StartUpdater(updater, arguments, FInitialDir)) {
        ui::MessageBox::show(nullptr, ui::Icon::Error, FModuleName,
                             QStringLiteral("Невозможно запустить файл: ") + updater);
        return 2;
    }
    // 1 tells the caller the updater is now running.
    return 1;
}

} // namespace services
