#pragma once

#include "StartupComponents.h"

#include <memory>

class TFMain;

// The start-up chain's view of the main window. The adapter owns the window: freeing it frees
// the window, as the chain frees a main window it replaces.
class MainWindowAdapter : public startup::MainWindow
{
public:
    explicit MainWindowAdapter(std::unique_ptr<TFMain> window);
    ~MainWindowAdapter() override;

    TFMain &form() const { return *m_window; }

    void StopTimers(bool bStopAll) override;
    void ResetInterface() override;
    int GetSessionStage(int &iCanLogin, QString &strErrMsg) override;
    void SetSessionForTrader() override;
    bool GetCurrencyList() override;
    void showSessionName(const QString &caption) override;
    void GetPeriods() override;
    bool GetCurPeriodState() override;
    void GetSalerBuyer() override;
    void GetBuyerClients() override;
    void GetClientBranches() override;
    bool InitializeComponents() override;
    void CreateFrames() override;
    void SetViewByRolePeriod(int role, int periodType, bool changeTab) override;
    void GetSaleDemands(bool update) override;
    void enablePeriodStatePoll() override;
    void setModeratorControls(int stage) override;
    void showMaximized() override;

private:
    std::unique_ptr<TFMain> m_window;
};

// A new main window on the process-wide trading state and server.
std::unique_ptr<startup::MainWindow> createMainWindow();
