#include "ProgramComponents.h"

#include "MainWindowAdapter.h"
#include "StartupAdapters.h"
#include "USessions.h"
#include "xlvClientLogin.h"

#include <QApplication>
#include <QWidget>

startup::StartupFactory programComponents()
{
    startup::StartupFactory f;
    f.createUpdater = [] { return std::make_unique<services::UpdaterAdapter>(); };
    f.createPathLoader = [] { return std::make_unique<services::PathLoaderAdapter>(); };
    f.createLogin = login::createStartupLogin;
    f.createNoticeBoard = [] { return std::make_unique<services::NoticeBoardAdapter>(); };
    f.createSessionChoice = createSessionChoice;
    f.createMainWindow = createMainWindow;
    f.bringToForeground = [] {
        if (QWidget *w = QApplication::activeWindow())
            w->activateWindow();
    };
    return f;
}
