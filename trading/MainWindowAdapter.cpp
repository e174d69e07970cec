/*
 * Presents TFMain to the start-up chain by forwarding each startup::MainWindow call to the owned
 * window with the same arguments and result. Only enablePeriodStatePoll reaches past the window's
 * methods, into its timers. createMainWindow wraps a newly built TFMain in an adapter.
 */
#include "MainWindowAdapter.h"

#include "UMain.h"

#include <QTimer>

// Takes ownership of the window. It must not be null, because every method dereferences it.
MainWindowAdapter::MainWindowAdapter(std::unique_ptr<TFMain> window) : m_window(std::move(window)) {}

// Defined here, where TFMain is a complete type, so that the unique_ptr can delete it.
MainWindowAdapter::~MainWindowAdapter() = default;

void MainWindowAdapter::StopTimers(bool bStopAll)
{
    m_window->StopTimers(bStopAll);
}

void MainWindowAdapter::ResetInterface()
{
    m_window->ResetInterface();
}

int MainWindowAdapter::GetSessionStage(int &iCanLogin, QString &strErrMsg)
{
    return m_window->GetSessionStage(iCanLogin, strErrMsg);
}

void MainWindowAdapter::SetSessionForTrader()
{
    m_window->SetSessionForTrader();
}

bool MainWindowAdapter::GetCurrencyList()
{
    return m_window->GetCurrencyList();
}

void MainWindowAdapter::showSessionName(const QString &caption)
{
    m_window->showSessionName(caption);
}

void MainWindowAdapter::GetPeriods()
{
    m_window->GetPeriods();
}

bool MainWindowAdapter::GetCurPeriodState()
{
    return m_window->GetCurPeriodState();
}

void MainWindowAdapter::GetSalerBuyer()
{
    m_window->GetSalerBuyer();
}

void MainWindowAdapter::GetBuyerClients()
{
    m_window->GetBuyerClients();
}

void MainWindowAdapter::GetClientBranches()
{
    m_window->GetClientBranches();
}

bool MainWindowAdapter::InitializeComponents()
{
    return m_window->InitializeComponents();
}

void MainWindowAdapter::CreateFrames()
{
    m_window->CreateFrames();
}

void MainWindowAdapter::SetViewByRolePeriod(int role, int periodType, bool changeTab)
{
    m_window->SetViewByRolePeriod(role, periodType, changeTab);
}

void MainWindowAdapter::GetSaleDemands(bool update)
{
    m_window->GetSaleDemands(update);
}

void MainWindowAdapter::enablePeriodStatePoll()
{
    // Switches on a single timer of the window through TradingTimers rather than through a TFMain
    // method.
    TradingTimers::enable(m_window->timers->TimerGetPeriodState);
}

void MainWindowAdapter::setModeratorControls(int stage)
{
    m_window->setModeratorControls(stage);
}

void MainWindowAdapter::showMaximized()
{
    m_window->showMaximized();
}

std::unique_ptr<startup::MainWindow> createMainWindow()
{
    // Each call builds a new TFMain, and the returned adapter owns it.
    return std::make_unique<MainWindowAdapter>(std::make_unique<TFMain>());
}
