#pragma once

#include "Settings.h"
#include "SoapClient.h"
#include "SoftwareId.h"
#include "StartupComponents.h"

#include <QString>
#include <memory>

// How the start-up chain ended.
enum class StartupOutcome {
    MainWindowShown,        // the message loop runs until the main window is closed
    Terminated,             // the program was asked to end
    EndedWithoutMainWindow, // no main window was created, so there is nothing to run
};

// The start-up data module: owns the components of the start-up chain and the main window, and
// runs the chain from path discovery to the opened main window.
class TClientDataModule
{
public:
    static inline const QString SoftwareID = timberdesk::SoftwareID;

    // programFile defaults to the running program; tests point it elsewhere.
    explicit TClientDataModule(startup::StartupFactory factory, QString programFile = {});
    ~TClientDataModule();

    StartupOutcome DataModuleCreate();
    void ReadSettings();

    startup::Updater &tcUpdRoot() { return *m_updater; }
    startup::PathLoader &plRoot() { return *m_pathLoader; }
    startup::Login &clRoot() { return *m_login; }
    startup::NoticeBoard &mbRoot() { return *m_noticeBoard; }
    startup::MainWindow *mainWindow() const { return m_mainWindow.get(); }
    const HttpSettings &httpSettings() const { return m_http; }
    // How every SOAP client reaches its server: the proxy chosen in discovery and the [Http] values.
    protocol::SoapSettings soapSettings() const;

private:
    StartupOutcome terminate();

    startup::StartupFactory m_factory;
    QString m_programFile;
    std::unique_ptr<startup::Updater> m_updater;
    std::unique_ptr<startup::PathLoader> m_pathLoader;
    std::unique_ptr<startup::Login> m_login;
    std::unique_ptr<startup::NoticeBoard> m_noticeBoard;
    std::unique_ptr<startup::MainWindow> m_mainWindow;
    HttpSettings m_http;
};
