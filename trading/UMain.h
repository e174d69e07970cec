#pragma once

#include "TradingTimers.h"
#include "UMisc.h"

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>

class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
class ClientsListPanel;
class BuyDemandPanel;
class DealsTab;
class CounterDemandsPanel;
class DemandInfoPanel;
class EditDemandPanel;
class HeaderPanel;
class ModeratorPanel;
class OwnDemandsTab;
class SaleDemandsPanel;
class TradersTab;
class TradingServer;
struct TradingState;

namespace readers {
struct PeriodStateSnapshot;
}

// The three side frames; each creator builds its frame inside the given parent and returns it.
struct TFrameCreators
{
    std::function<QWidget *(QWidget *parent)> messages; // in tsMessages
    std::function<QWidget *(QWidget *parent)> compare;  // in sbPanCompareDemands
    std::function<QWidget *(QWidget *parent)> deposit;  // in tsDeposit
};

// The main trading window: header, moderator panel, the six tabs and the status line. It holds
// the session's period state and wires the panels and timers together.
class TFMain : public QMainWindow, public TimerHost
{
    Q_OBJECT
public:
    enum Page { pgDemands = 0, pgDemands3 = 1, pgDeals = 2, pgTraders = 3, pgDeposit = 4, pgMessages = 5 };

    explicit TFMain(TradingState &state, TradingServer &server, QWidget *parent = nullptr);
    explicit TFMain(QWidget *parent = nullptr);
    ~TFMain() override;

    // Session and period state.
    void SetSessionForTrader();
    int GetSessionStage(int &iCanLogin, QString &strErrMsg) override;
    void GetPeriods() override;
    bool GetCurPeriodState() override;
    // Steps 3 to 15 of the state read: the window follows a period state the server reported.
    // True when the view must be set up again.
    bool applyPeriodState(const readers::PeriodStateSnapshot &snapshot);
    void GetSalerBuyer();
    void ResetInterface();
    void SetViewByRolePeriod(int iCurRole, int iCurPeriod, bool AChangeTab) override;
    void ApplySessionStage(int stage) override;

    // Start-up steps.
    bool GetCurrencyList();
    void GetBuyerClients();
    void GetClientBranches();
    bool InitializeComponents();
    void CreateFrames();
    void GetSaleDemands(bool update);
    void showSessionName(const QString &caption);
    // The broker's controls as the session stage found at start-up allows them.
    void setModeratorControls(int stage);
    // A practice run on a local exchange: the banner above the header says so.
    void setPracticeMode(bool practice);
    bool practiceMode() const { return m_practice; }

    void StartTimers();
    void StopTimers(bool bStopAll);
    void ShowStatus(const QString &text);

    // Window events.
    void FormCreate();
    // True when the window may close.
    bool FormClose();
    void pageControlChange();
    void btnMinimizeClick();
    void RzPanel2Click();

    // The actions the moderator's controls bring: the stage reaction, the period choice
    // reaction and the close-session action.
    std::function<void(int stage)> onApplySessionStage;
    std::function<void()> onPeriodChoice;
    std::function<void()> onCloseSession;
    TFrameCreators frameCreators;
    // The last message the messages frame received (ID_MSG); 0 without the frame.
    std::function<int()> lastMessageId;
    // The list of a tab read by the list poll, and how it is emptied before start-up ends.
    void setListPoll(int page, std::function<void()> refresh, std::function<void()> clear = {});

    // TimerHost
    int requestFrequency(int periodType) const override;
    int activePage() const override;
    void refreshPage(int page) override;
    void clearPage(int page) override;
    void updateTimeDemand(bool saleTabActive) override;
    void enableBidButtons() override;

    static QString periodStateText(int state);
    static QString messagesCaption(int newMessages);

    double FPriceStep = 0;
    int iIsNeedControlDeposit = 0;
    // Poll period in seconds per period type 1 to 4 (index 0 unused).
    std::array<int, 5> arrRequestFrequency{{15, 15, 15, 15, 15}};
    QList<referencelists::ClientEntry> FClients;

    TradingTimers *timers = nullptr;

    // Header.
    QLabel *lblPractice = nullptr;
    QWidget *panHeader = nullptr;
    QLabel *XELVOLabel = nullptr;
    QLabel *XELVOLabelShade = nullptr;
    QLabel *lblPVersion = nullptr;
    QLabel *lblSessionName = nullptr;
    QLabel *lblCaptionSaler = nullptr;
    QLabel *lblCaptionBuyer = nullptr;
    QLabel *lblCaptionViewer = nullptr;
    QLabel *lblExchangeTime = nullptr;
    QLabel *lblNamePeriod = nullptr;
    QLabel *lblPeriodState = nullptr;
    QLabel *lblRemaindTime = nullptr;
    QPushButton *btnMinimize = nullptr;
    QPushButton *RzPanel2 = nullptr;
    QLabel *lblCurrentState = nullptr;
    QWidget *pnlCallWait = nullptr;

    ModeratorPanel *panForMacler = nullptr;
    QTabWidget *pageControl = nullptr;
    QWidget *tsDemands = nullptr;
    QWidget *tsDemands3 = nullptr;
    QWidget *tsDeals = nullptr;
    QWidget *tsTraders = nullptr;
    QWidget *tsDeposit = nullptr;
    QWidget *tsMessages = nullptr;
    SaleDemandsPanel *saleDemands = nullptr;
    BuyDemandPanel *buyDemand = nullptr;
    EditDemandPanel *editDemand = nullptr;
    CounterDemandsPanel *crossDemands = nullptr;
    DemandInfoPanel *infoDemand = nullptr;
    ClientsListPanel *clientsList = nullptr;
    OwnDemandsTab *ownDemands = nullptr;
    DealsTab *deals = nullptr;
    TradersTab *traders = nullptr;

signals:
    // The view was set up for a role: staff see their controls, also those of the frames.
    void staffControlsShown(bool shown);
    // Every period state read tells the session stage it found (protocol::stage).
    void sessionStageRead(int stage);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildHeader();
    void buildTabs();
    void connectBrokerDesk();
    QWidget *frameParent(QWidget *parent, QWidget *frame);
    void setPage(int page);
    // What every change of the open tab brings, whoever makes it: "Снять сделку" only on the deals
    // tab, the lot clocks only on the lots tab, the messages caption back to normal on its tab.
    void followActivePage();
    // The list whose page-size box changed has restarted; the other lists follow the new size.
    void sharePageSize(const QObject *changed, int pageSize);
    void setTabShown(QWidget *tab, bool shown);
    void setGridCaptions();

    TradingState &m_state;
    TradingServer &m_server;
    HeaderPanel *m_header = nullptr;
    std::array<std::function<void()>, 6> m_refresh;
    std::array<std::function<void()>, 6> m_clear;
    bool m_settingPage = false;
    bool m_practice = false;
    int m_readStage = -1; // the stage the last state read reported
};
