/*
 * Wraps the update-related components behind the start-up chain's interfaces: path discovery, the
 * update check and the notice board. Each adapter owns its component. Just before Execute, it
 * copies its own public fields into that component. The constructors seed the adapter's fields
 * from the component's defaults, so a field the chain never sets passes the component's own value
 * back in unchanged. The path loader also copies its results and the proxy settings back out after
 * the run.
 */
#include "StartupAdapters.h"

#include "MessageBoard.h"
#include "MessageBox.h"
#include "PathLoader.h"
#include "UpdateComp.h"

namespace services {

PathLoaderAdapter::PathLoaderAdapter() : m_component(std::make_unique<TPathLoader>())
{
    // Taken from the freshly built component, so Execute writes these same defaults back unless
    // the chain changed them.
    ConnectionDelay = m_component->ConnectionDelay;
    AllowSetProxy = m_component->AllowSetProxy;
    PathLoaderURL = m_component->PathLoaderURL;
}

PathLoaderAdapter::~PathLoaderAdapter() = default;

bool PathLoaderAdapter::Execute()
{
    TPathLoader &pl = *m_component;
    pl.Caption = Caption;
    pl.ConnectionDelay = ConnectionDelay;
    pl.AllowSetProxy = AllowSetProxy;
    pl.SoftwareID = SoftwareID;
    pl.MenuID = MenuID;
    pl.PathLoaderURLType = static_cast<TPathLoaderURLType>(PathLoaderURLType);
    pl.PathLoaderURL = PathLoaderURL;
    pl.Proxy = Proxy;
    pl.ProxyUserName = ProxyUserName;
    pl.ProxyPassword = ProxyPassword;
    pl.Http = Http;
    const bool ok = pl.Execute();
    // Results and the proxy details are read back after the run, so the chain sees whatever proxy
    // values the component holds once it has finished.
    Paths = pl.Paths();
    BasePath = pl.BasePath();
    Proxy = pl.Proxy;
    ProxyUserName = pl.ProxyUserName;
    ProxyPassword = pl.ProxyPassword;
    return ok;
}

UpdaterAdapter::UpdaterAdapter() : m_component(std::make_unique<TUpdateComp>()) {}

UpdaterAdapter::~UpdaterAdapter() = default;

int UpdaterAdapter::PrepareFiles(const QString &appPath)
{
    // The chain names the program file once; the version check reads its version data later.
    m_component->ProgramFile = appPath;
    return m_component->PrepareFiles(appPath);
}

QString UpdaterAdapter::GetIniPath(const QString &appPath)
{
    return m_component->GetIniPath(appPath);
}

int UpdaterAdapter::Execute()
{
    TUpdateComp &u = *m_component;
    u.SoftwareID = SoftwareID;
    u.ServerPath = ServerPath;
    u.ProxyServer = ProxyServer;
    u.ProxyUser = ProxyUser;
    u.ProxyPass = ProxyPass;
    u.Http = Http;
    try {
        // Only EUpdateError is turned into a message box and the stop code 2; any other exception
        // passes on to the caller.
        return u.Execute();
    } catch (const EUpdateError &e) {
        ui::MessageBox::show(nullptr, ui::Icon::Error, ui::MessageBox::DefaultTitle, e.message());
        return 2;
    }
}

NoticeBoardAdapter::NoticeBoardAdapter() : m_component(std::make_unique<TMessageBoard>())
{
    // The component's own caption is the default the chain sees and may override.
    Caption = m_component->Caption;
}

NoticeBoardAdapter::~NoticeBoardAdapter() = default;

bool NoticeBoardAdapter::Execute()
{
    TMessageBoard &mb = *m_component;
    mb.Caption = Caption;
    mb.SoftwareID = SoftwareID;
    mb.URL = URL;
    mb.Proxy = Proxy;
    mb.ProxyUserName = ProxyUserName;
    mb.ProxyPassword = ProxyPassword;
    mb.Http = Http;
    return mb.Execute();
}

} // namespace services
