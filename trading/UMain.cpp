/*
 * Builds and drives the trading main window: the header, moderator panel, tabs and status row,
 * plus the TradingTimers instance, which polls through the TimerHost methods implemented here.
 * Each tab index has a refresh and a clear function in m_refresh and m_clear. setListPoll sets
 * them, and refreshPage and clearPage call them when a poll ticks. GetCurPeriodState reads the
 * period state, and applyPeriodState spreads it over the state, the timers, the moderator panel
 * and the labels, deciding which polls keep running. m_settingPage marks tab changes the window
 * makes itself, so that only a user's switch reaches pageControlChange.
 */
#include "UMain.h"

#include "BuyDemandPanel.h"
#include "CallDisplays.h"
#include "CallWaitLoop.h"
#include "CorrectionPanels.h"
#include "CounterDemandsPanel.h"
#include "DealsTab.h"
#include "DemandInfoPanel.h"
#include "FileVersion.h"
#include "GoodsTable.h"
#include "GridColumns.h"
#include "HeaderPanel.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnDemandsTab.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "QuietCall.h"
#include "ReferenceLists.h"
#include "SaleDemandsPanel.h"
#include "SessionReaders.h"
#include "TradersTab.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "WidgetKit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

using widgetkit::named;
namespace period = protocol::period;
namespace periodstate = protocol::periodstate;
namespace stage = protocol::stage;

namespace {

const QString MessagesCaption = QStringLiteral("Сообщения");
const QString PracticeBanner =
    QStringLiteral("ТРЕНИРОВКА — учебные торги на локальной бирже, заявки не уходят на настоящую биржу");
// The list poll's interval right after a user switches tabs, in pageControlChange.
constexpr int TabSwitchPollMs = 150;

} // namespace

// Delegates to the main constructor with the process-wide state and server instances.
TFMain::TFMain(QWidget *parent) : TFMain(TradingState::instance(), TradingServer::instance(), parent) {}

TFMain::TFMain(TradingState &state, TradingServer &server, QWidget *parent)
    : QMainWindow(parent), m_state(state), m_server(server)
{
    setObjectName(QStringLiteral("FMain"));
    setWindowTitle(QStringLiteral("TimberDesk"));
    setMinimumSize(1000, 600);
    // The header carries its own minimise and close buttons; without a title bar a double click
    // cannot restore the maximised window.
    setWindowFlag(Qt::FramelessWindowHint);

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    lblPractice = named(new QLabel(PracticeBanner, central), "lblPractice");
    lblPractice->setAlignment(Qt::AlignCenter);
    lblPractice->setMargin(4);
    // No colour of the real market's window: practice must never be taken for it.
    lblPractice->setStyleSheet(
        QStringLiteral("QLabel { background: #c2185b; color: white; font-weight: bold; }"));
    lblPractice->hide();
    column->addWidget(lblPractice);
    // Must run before the timers are created below: the header labels copied into
    // TradingTimers::Labels are null until buildHeader sets them.
    buildHeader();
    column->addWidget(panHeader);
    panForMacler = new ModeratorPanel(m_server, m_state, central);
    column->addWidget(panForMacler);
    // Creates saleDemands, ownDemands, deals and traders, which every connection below needs.
    buildTabs();
    column->addWidget(pageControl, 1);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(2);
    lblCurrentState = named(new QLabel(QStringLiteral("..."), central), "lblCurrentState");
    lblCurrentState->setFrameShape(QFrame::StyledPanel);
    lblCurrentState->setMinimumHeight(20);
    statusRow->addWidget(lblCurrentState, 1);
    // What a call under way waits for, and the way out of it.
    pnlCallWait = ui::CallWaitLoop::install().makeIndicator(central);
    statusRow->addWidget(pnlCallWait);
    column->addLayout(statusRow);
    setCentralWidget(central);

    TradingTimers::Labels labels;
    labels.lblExchangeTime = lblExchangeTime;
    labels.lblRemaindTime = lblRemaindTime;
    labels.lblPeriodState = lblPeriodState;
    // The window passes itself as the TimerHost, so timer ticks come back to refreshPage,
    // clearPage and the state reads here.
    timers = new TradingTimers(m_state, m_server, *this, labels, this);

    m_server.setDisplay(statusLabelDisplay(lblCurrentState));
    // Lets the server stop the polls itself; the destructor clears this callback so the server
    // never calls into a destroyed window.
    m_server.setStopTimers([this](bool bStopAll) { StopTimers(bStopAll); });
    // Whether a given-up bid or action was taken shows in the list, read once the handler is done.
    m_server.setAfterUnknownOutcome([this] { timers->readListSoon(); });

    // The list poll waits while the selected demand's detail is read.
    connect(saleDemands, &SaleDemandsPanel::detailReadStarted, timers->ServerInfoTimer, &QTimer::stop);
    connect(saleDemands, &SaleDemandsPanel::detailReadFinished, timers->ServerInfoTimer,
            qOverload<>(&QTimer::start));
    // The sale panel reads the exchange clock as the header label currently shows it.
    saleDemands->setExchangeTimeText([this] { return lblExchangeTime->text(); });
    saleDemands->setViewSetUp([this] { SetViewByRolePeriod(m_state.Role, m_state.CurPeriodType, false); });
    buyDemand = new BuyDemandPanel(m_server, m_state, *saleDemands);
    buyDemand->setPriceStepSource(panForMacler);
    buyDemand->setClients(&FClients);
    // The bid panel gets the bid-button timer, whose tick calls enableBidButtons.
    buyDemand->setBidButtonTimer(timers->TimerBtnBuyEnable);
    editDemand = new EditDemandPanel(m_server, m_state, *saleDemands);
    crossDemands = new CounterDemandsPanel(m_server, m_state, *saleDemands, saleDemands->PanCrossDemand);
    connect(saleDemands, &SaleDemandsPanel::counterDemandsWanted, crossDemands,
            &CounterDemandsPanel::LoadCounterDemands);
    connect(saleDemands->btnCrossDemand, &QPushButton::clicked, crossDemands,
            &CounterDemandsPanel::openCrossPanel);
    // The edit panel and the third-period correction panel share the moderator's price step and
    // the single client list FClients, so clients added later by GetBuyerClients reach both.
    for (CorrectionForm *panel : {static_cast<CorrectionForm *>(editDemand),
                                  static_cast<CorrectionForm *>(ownDemands->pnDemandPer3)}) {
        panel->setPriceStepSource(panForMacler);
        panel->setClients(&FClients);
    }
    connect(crossDemands, &CounterDemandsPanel::detailReadStarted, timers->ServerInfoTimer, &QTimer::stop);
    connect(crossDemands, &CounterDemandsPanel::detailReadFinished, timers->ServerInfoTimer,
            qOverload<>(&QTimer::start));
    connect(ownDemands, &OwnDemandsTab::detailReadStarted, timers->ServerInfoTimer, &QTimer::stop);
    connect(ownDemands, &OwnDemandsTab::detailReadFinished, timers->ServerInfoTimer,
            qOverload<>(&QTimer::start));

    // Only the refresh and clear functions are stored here; they run when the list poll ticks for
    // that page.
    setListPoll(
        pgDemands, [this] { saleDemands->LoadSaleDemands(); }, [this] { saleDemands->ClearSaleDemands(); });
    setListPoll(
        pgDemands3, [this] { ownDemands->LoadOwnDemands(); }, [this] { ownDemands->ClearOwnDemands(); });
    connectBrokerDesk();

    // setPage and SetViewByRolePeriod set m_settingPage around their own tab changes, so only a
    // user's switch triggers the fast poll.
    connect(pageControl, &QTabWidget::currentChanged, this, [this] {
        if (!m_settingPage)
            pageControlChange();
    });
    connect(btnMinimize, &QPushButton::clicked, this, &TFMain::btnMinimizeClick);
    connect(RzPanel2, &QPushButton::clicked, this, &TFMain::RzPanel2Click);

    // Resets the window's values once every part exists, because FormCreate touches the timers.
    FormCreate();
}

// The moderator panel, the deals and the traders: their polls, the window's part of their actions,
// and the page size every list shares.
void TFMain::connectBrokerDesk()
{
    // Gives the deals and traders pages their list readers, so the same poll serves all four list
    // tabs.
    setListPoll(
        pgDeals, [this] { deals->refreshDeals(); }, [this] { deals->clearDeals(); });
    setListPoll(
        pgTraders, [this] { traders->loadTraders(); }, [this] { traders->clearTraders(); });
    // ApplySessionStage, GetPeriods and FormClose call these callbacks only when they are set; all
    // three forward to the moderator panel.
    onApplySessionStage = [this](int stage) { panForMacler->ApplySessionStage(stage); };
    onPeriodChoice = [this] { panForMacler->cbPeriodsChange(); };
    onCloseSession = [this] { panForMacler->pnCloseSessionClick(); };

    ModeratorPanel *panel = panForMacler;
    panel->setRemainingTimeLabel(lblRemaindTime);
    connect(panel, &ModeratorPanel::timersStartRequested, this, &TFMain::StartTimers);
    connect(panel, &ModeratorPanel::timersStopRequested, this, &TFMain::StopTimers);
    // A stop shown by the moderator updates the time left and the state text at once, without
    // waiting for the next state read.
    connect(panel, &ModeratorPanel::periodStopShown, this, [this] {
        lblRemaindTime->setText(QStringLiteral("00:00:00"));
        lblPeriodState->setText(periodStateText(protocol::periodstate::Stopped));
    });
    connect(panel, &ModeratorPanel::periodStateReadRequested, this, [this] { GetCurPeriodState(); });
    connect(panel, &ModeratorPanel::viewSetUpRequested, this,
            [this](int periodType) { SetViewByRolePeriod(m_state.Role, periodType, true); });
    connect(panel, &ModeratorPanel::periodNameChanged, lblNamePeriod, &QLabel::setText);
    connect(panel, &ModeratorPanel::priceStepAccepted, this, [this](double step) { FPriceStep = step; });
    connect(panel, &ModeratorPanel::dealsChanged, deals, &DealsTab::refreshDeals);
    connect(panel, &ModeratorPanel::deleteDealRequested, deals, &DealsTab::btnDelDealClick);

    // A poll stopped for good (a closed session, a lost registration) stays stopped.
    auto pollWasOn = std::make_shared<bool>(false);
    connect(deals, &DealsTab::stopPollRequested, this, [this, pollWasOn] {
        *pollWasOn = timers->ServerInfoTimer->isActive();
        timers->ServerInfoTimer->stop();
    });
    connect(deals, &DealsTab::startPollRequested, this, [this, pollWasOn] {
        if (*pollWasOn)
            TradingTimers::enable(timers->ServerInfoTimer);
    });
    // A page size change in any list is copied to the other three.
    connect(saleDemands, &SaleDemandsPanel::pageSizeChanged, this,
            [this](int size) { sharePageSize(saleDemands, size); });
    connect(ownDemands, &OwnDemandsTab::pageSizeChanged, this,
            [this](int size) { sharePageSize(ownDemands, size); });
    connect(deals, &DealsTab::pageSizeChanged, this, [this](int size) { sharePageSize(deals, size); });
    connect(traders, &TradersTab::pageSizeChanged, this, [this](int size) { sharePageSize(traders, size); });
}

void TFMain::sharePageSize(const QObject *changed, int pageSize)
{
    // Compared by address, so the tab that changed keeps its own value and is not set again.
    if (changed != saleDemands)
        saleDemands->followPageSize(pageSize);
    if (changed != ownDemands)
        ownDemands->followPageSize(pageSize);
    if (changed != deals)
        deals->followPageSize(pageSize);
    if (changed != traders)
        traders->followPageSize(pageSize);
}

TFMain::~TFMain()
{
    m_server.setStopTimers(nullptr);
}

void TFMain::buildHeader()
{
    auto *header = new HeaderPanel(this);
    // m_header keeps the HeaderPanel type for the window's own calls; panHeader and the label and
    // button members point to the header's widgets.
    m_header = header;
    panHeader = header;
    XELVOLabel = header->XELVOLabel;
    XELVOLabelShade = header->XELVOLabelShade;
    lblPVersion = header->lblPVersion;
    lblSessionName = header->lblSessionName;
    lblCaptionSaler = header->lblCaptionSaler;
    lblCaptionBuyer = header->lblCaptionBuyer;
    lblCaptionViewer = header->lblCaptionViewer;
    lblExchangeTime = header->lblExchangeTime;
    lblNamePeriod = header->lblNamePeriod;
    lblPeriodState = header->lblPeriodState;
    lblRemaindTime = header->lblRemaindTime;
    btnMinimize = header->btnMinimize;
    RzPanel2 = header->RzPanel2;
}

void TFMain::buildTabs()
{
    pageControl = named(new QTabWidget(this), "pageControl");
    // Each page gets a vertical layout with 2-pixel margins and is added in call order, so the
    // order of the calls below fixes each page's tab index.
    auto tab = [this](const char *name, const QString &caption) {
        auto *page = named(new QWidget(pageControl), name);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(2, 2, 2, 2);
        pageControl->addTab(page, caption);
        return page;
    };
    tsDemands = tab("tsDemands", QStringLiteral(" Заявки "));
    tsDemands3 = tab("tsDemands3", QStringLiteral(" Заявки - 3 период "));
    tsDeals = tab("tsDeals", QStringLiteral(" Сделки "));
    tsTraders = tab("tsTraders", QStringLiteral(" Трейдеры "));
    tsDeposit = tab("tsDeposit", QStringLiteral("Задаток"));
    tsMessages = tab("tsMessages", MessagesCaption);

    saleDemands = new SaleDemandsPanel(m_server, m_state, tsDemands);
    tsDemands->layout()->addWidget(saleDemands);
    // infoDemand and clientsList are parented to the sale panel; the price step text is read from
    // panForMacler only when the lambda runs.
    infoDemand = new DemandInfoPanel(saleDemands);
    infoDemand->setPriceStepText([this] { return panForMacler->priceStepText(); });
    clientsList = new ClientsListPanel(saleDemands);
    ownDemands = new OwnDemandsTab(m_server, m_state, tsDemands3);
    tsDemands3->layout()->addWidget(ownDemands);
    deals = new DealsTab(m_server, m_state, tsDeals);
    tsDeals->layout()->addWidget(deals);
    traders = new TradersTab(m_server, m_state, tsTraders);
    tsTraders->layout()->addWidget(traders);
}

void TFMain::FormCreate()
{
    // With the step at zero, the first state read passes the server's step to the moderator panel
    // unless the server also sends zero to a Broker.
    FPriceStep = 0;
    timers->resetClock();
    // Both polls start at one second; followPeriodType later changes the list poll's interval.
    timers->SynchroTimer->setInterval(1000);
    timers->ServerInfoTimer->setInterval(1000);
    FClients.clear();
    m_state.RegistrationLost = false;
}

void TFMain::setListPoll(int page, std::function<void()> refresh, std::function<void()> clear)
{
    // An index outside m_refresh is ignored. The refresh is always replaced, but an empty clear
    // leaves any earlier clear function in place.
    if (page < 0 || page >= int(m_refresh.size()))
        return;
    m_refresh[page] = std::move(refresh);
    if (clear)
        m_clear[page] = std::move(clear);
}

QString TFMain::periodStateText(int state)
{
    switch (state) {
    case periodstate::NotActive:
        return QStringLiteral("НЕ АКТИВЕН");
    case periodstate::Stopped:
        return QStringLiteral("ОСТАНОВЛЕН");
    case periodstate::Paused:
        return QStringLiteral("ПАУЗА");
    case periodstate::Active:
        return QStringLiteral("АКТИВЕН");
    case periodstate::Finished:
        return QStringLiteral("ЗАВЕРШЕН");
    // An unknown state gives an empty text, which empties the period state label.
    default:
        return QString();
    }
}

QString TFMain::messagesCaption(int newMessages)
{
    // For example, 3 new messages give the caption followed by " (3)"; zero or fewer give the bare
    // caption.
    return newMessages > 0
               ? MessagesCaption + QStringLiteral(" (") + QString::number(newMessages) + QLatin1Char(')')
               : MessagesCaption;
}

void TFMain::ShowStatus(const QString &text)
{
    m_server.ShowStatus(text);
}

void TFMain::StartTimers()
{
    timers->StartTimers();
}

void TFMain::StopTimers(bool bStopAll)
{
    timers->StopTimers(bStopAll);
}

void TFMain::SetSessionForTrader()
{
    // A negative SessionId means no session is chosen, and no call is made.
    if (m_state.SessionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана сессия"));
        return;
    }
    m_server.call(QStringLiteral("SetSessionForTrader"), readers::sessionForTraderRequest(m_state));
}

int TFMain::GetSessionStage(int &iCanLogin, QString &strErrMsg)
{
    const TradingServer::Reply reply =
        quietCall(m_server, QStringLiteral("GetSessionStage"), readers::sessionStageRequest(m_state),
                  QuietFailure::ShowException);
    // On a transport failure, which quietCall shows, the stage falls back to NotActivated and
    // iCanLogin and strErrMsg are left untouched.
    if (!reply.called)
        return stage::NotActivated;
    // The reply's ErrCode is passed out as iCanLogin; a refused reply still gives a stage parsed
    // from its Response.
    iCanLogin = reply.ErrCode;
    strErrMsg = reply.ErrMsg;
    return readers::sessionStageOf(reply.Response);
}

void TFMain::GetPeriods()
{
    // Nothing is read while PeriodEditLock is set.
    if (m_state.PeriodEditLock)
        return;
    if (m_state.SectionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана секция"));
        return;
    }
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetPeriods"), readers::periodsRequest(m_state));
    if (!reply.ok)
        return;
    QStringList names;
    // The two state lists are rebuilt in step with names, so index i of PeriodTypeIds and
    // PeriodLengths belongs to the i-th period name.
    m_state.PeriodTypeIds.clear();
    m_state.PeriodLengths.clear();
    for (const readers::PeriodInfo &period : readers::periodsOf(reply.Response)) {
        names << period.name;
        m_state.PeriodTypeIds << period.typeId;
        m_state.PeriodLengths << period.length;
    }
    // onPeriodChoice runs only when setPeriodNames reports true.
    if (panForMacler->setPeriodNames(names) && onPeriodChoice)
        onPeriodChoice();
    m_state.LoadStage = loadstage::PeriodsRead;
}

bool TFMain::GetCurPeriodState()
{
    // 1. No read while the moderator edits the period; none without a section.
    if (m_state.PeriodEditLock)
        return true;
    if (m_state.SectionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана секция"));
        return false;
    }
    // 2. During start-up a failed read does not end the program.
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetPeriodState"),
                      readers::periodStateRequest(m_state, lastMessageId ? lastMessageId() : 0));
    // A failed read returns true while the window is still hidden and false once it is shown.
    if (!reply.ok)
        return !isVisible();
    return applyPeriodState(readers::periodStateOf(reply.Response));
}

bool TFMain::applyPeriodState(const readers::PeriodStateSnapshot &s)
{
    // 3. What the state keeps of the answer.
    m_state.LengthPeriod = s.lengthPeriod;
    m_state.RemaindPeriod = s.remaindPeriod;
    iIsNeedControlDeposit = s.needControlDeposit;

    // 4. The list poll follows the period's request frequency.
    timers->followPeriodType(s.periodType);

    // m_readStage keeps the stage exactly as read; FormClose compares it with Closed.
    m_readStage = s.sessionStage;
    emit sessionStageRead(s.sessionStage);

    // 5. The stage reaction runs at every read while the stages differ.
    if (s.sessionStage != m_state.SessionStage)
        ApplySessionStage(s.sessionStage);

    // 6. The moderator's box keeps what is being typed while the server's step stays the same.
    if (m_state.Role != protocol::role::Broker || !qFuzzyCompare(s.priceStep + 1, FPriceStep + 1)) {
        panForMacler->setPriceStep(s.priceStep);
        FPriceStep = s.priceStep;
    }

    // 7. A session not yet activated is no place for traders.
    if (s.sessionNotActivated() && m_state.Role != protocol::role::Broker) {
        StopTimers(true);
        ResetInterface();
        ui::MessageBox::info(
            QStringLiteral("Торговая сессия не активирована. Попробуйте подключиться позже"));
        return false;
    }

    // 8. Which polls go on in this stage.
    if (s.sessionStage == stage::Closed) {
        // A closed session stops the polls except those StopTimers(false) keeps, then switches the
        // period-state poll back on, so reads go on without lists.
        StopTimers(false);
        TradingTimers::enable(timers->TimerGetPeriodState);
    } else if (s.sessionStage == stage::Finished) {
        // A finished session stops every timer and returns false, before the labels below are
        // updated.
        StopTimers(true);
        ResetInterface();
        ui::MessageBox::info(QStringLiteral("Торговая сессия завершена."));
        return false;
    } else {
        StartTimers();
    }

    // 9. New messages mark the messages tab while another tab is open.
    if (s.newMessages > 0 && pageControl->currentIndex() != pgMessages) {
        pageControl->setTabText(pgMessages, messagesCaption(s.newMessages));
        pageControl->tabBar()->setTabTextColor(pgMessages, Qt::red);
    }

    // 10. The period's name, and the moderator's period box and length picker.
    if (s.periodType < 0) {
        lblNamePeriod->clear();
    } else {
        lblNamePeriod->setText(panForMacler->periodName(s.periodType));
        if (panForMacler->showCurrentPeriod(s.periodType, m_state.LengthPeriod, m_state.PeriodLengths))
            ShowStatus(QStringLiteral("Продолжительность периода автоматически изменена"));
    }

    // 11. The state's text.
    lblPeriodState->setText(periodStateText(s.periodState));

    // 12. A new state.
    bool changed = false;
    if (s.periodState != m_state.PeriodState) {
        m_state.PeriodState = s.periodState;
        // Records the period in which the state last changed; FormClose checks it together with
        // Finished to recognise the end of the last period.
        m_state.StateChangePeriodType = s.periodType;
        changed = true;
    }

    // 13. A new period: the sale list starts again at its first item.
    if (s.periodType >= 0 && s.periodType != m_state.CurPeriodType) {
        saleDemands->resetSaleRange();
        changed = true;
        m_state.CurPeriodType = s.periodType;
        panForMacler->choosePeriodIfNone(m_state.CurPeriodType);
    }

    // 14. The period's length and the time left.
    if (!m_state.LengthPeriod.isEmpty() && !panForMacler->isHidden())
        panForMacler->showPeriodLength(m_state.LengthPeriod);
    // An empty text leaves the label as it was rather than blanking it.
    if (!m_state.RemaindPeriod.isEmpty())
        lblRemaindTime->setText(protocol::displayTimeText(m_state.RemaindPeriod));

    // 15.
    m_state.LoadStage = loadstage::StateRead;
    return changed;
}

void TFMain::GetSalerBuyer()
{
    if (m_state.SessionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана сессия"));
        return;
    }
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetSalerBuyerState"), readers::salerBuyerStateRequest(m_state));
    // Only a transport failure returns early; a reply the server refused is still parsed into
    // SalerBuyerState and the request frequencies.
    if (!reply.called)
        return;
    const readers::SalerBuyerSnapshot snapshot = readers::salerBuyerStateOf(reply.Response);
    m_state.SalerBuyerState = snapshot.salerBuyerState;
    // The table requestFrequency indexes by period type.
    arrRequestFrequency = snapshot.requestFrequency;
}

void TFMain::ResetInterface()
{
    // Failures of this call are not shown.
    quietCall(m_server, QStringLiteral("ResetInterface"), QString(), QuietFailure::Silent);
}

void TFMain::ApplySessionStage(int stage)
{
    if (onApplySessionStage)
        onApplySessionStage(stage);
}

void TFMain::setTabShown(QWidget *tab, bool shown)
{
    pageControl->setTabVisible(pageControl->indexOf(tab), shown);
}

void TFMain::setPage(int page)
{
    // The earlier flag is restored rather than cleared, so a setPage inside SetViewByRolePeriod
    // leaves that call's flag set.
    const bool wasSetting = m_settingPage;
    m_settingPage = true;
    pageControl->setCurrentIndex(page);
    m_settingPage = wasSetting;
}

void TFMain::SetViewByRolePeriod(int iCurRole, int iCurPeriod, bool AChangeTab)
{
    const bool staff = isStaffRole(iCurRole);
    const bool trader = isTraderRole(iCurRole);
    const bool buyer = m_state.isBuyer();
    const int P = iCurPeriod;
    const int S = m_state.PeriodState;
    const int SS = m_state.SessionStage;

    // Hiding the open tab moves the selection; that is no user's tab switch.
    const bool wasSetting = m_settingPage;
    m_settingPage = true;
    // Remembered so that a tab change forced by hiding tabs can be followed once the view is
    // settled.
    const int pageBefore = pageControl->currentIndex();

    saleDemands->SetViewByRolePeriod(iCurRole, iCurPeriod);
    deals->closeInfoPanel();
    ownDemands->hideCounterPane();
    // The deal filter is filled only while its box is empty, that is once, for the role of that
    // call.
    if (deals->cbDealFilter->count() == 0)
        deals->fillDealFilter(iCurRole);

    const bool viewer = iCurRole == protocol::role::Viewer;
    // Deals can be fixed only by staff, in a period after the correction period, while the period
    // is paused.
    panForMacler->btnFixDeals->setEnabled(staff && P > period::Correction && S == periodstate::Paused);
    deals->btnDealAccountList->setVisible(staff || trader || viewer);
    const bool seesParties = staff || viewer;
    for (QWidget *party :
         {static_cast<QWidget *>(deals->lblFieldDealBuyer), static_cast<QWidget *>(deals->lblFieldDealSaler),
          static_cast<QWidget *>(deals->meDealNameBuyer), static_cast<QWidget *>(deals->meDealNameSaler)})
        party->setVisible(seesParties);

    setTabShown(tsDemands, true);
    setTabShown(tsTraders, staff || viewer);
    // For example, a buyer in the seller review period does not see the third-period tab; a trader
    // who is not a buyer does, and only in that period.
    const bool sellerThirdPeriod = trader && P == period::SellerReview && !buyer;
    setTabShown(tsDemands3, sellerThirdPeriod);
    setTabShown(tsDeals, P != period::Correction);
    // Every call selects a page, even over a tab the user had open: pgDemands3 only for such a
    // seller when AChangeTab is set, otherwise pgDemands.
    setPage(sellerThirdPeriod && AChangeTab ? pgDemands3 : pgDemands);
    panForMacler->setVisible(staff);
    emit staffControlsShown(staff);

    m_settingPage = wasSetting;
    // The window's own tab change gets the user's reaction too, once the tab is settled; its list
    // is read by the poll (a poll that set the view up reads it in the same tick).
    if (pageControl->currentIndex() != pageBefore)
        followActivePage();

    m_header->showRoleCaption(staff, trader, buyer);
    // Roles other than staff stop here: the period controls and the deal-creation timer are for
    // staff only.
    if (!staff)
        return;

    panForMacler->setPeriodControls(SS, S);
    // Deals are created only while a buying period is active; in any other case the timer is
    // stopped.
    if (S == periodstate::Active && period::isBuying(P))
        TradingTimers::enable(timers->tmCreateDeals);
    else
        timers->tmCreateDeals->stop();
}

bool TFMain::GetCurrencyList()
{
    return referencelists::GetCurrencyList(deals->cbDealsCurrency, m_server);
}

void TFMain::GetBuyerClients()
{
    const auto clients = referencelists::readBuyerClients(m_server);
    // A failed read leaves FClients and both panels unchanged.
    if (!clients)
        return;
    // FClients is appended to here, not cleared; FormCreate clears it.
    FClients << *clients;
    // A seller's clients go to the correction panels, a buyer's to the bid panel; the clients
    // panel lists them either way.
    buyDemand->fillBuyerClients(m_state.isBuyer() ? *clients : QList<referencelists::ClientEntry>());
    clientsList->setClients(*clients);
}

void TFMain::GetClientBranches()
{
    referencelists::GetClientBranches(m_server);
}

bool TFMain::InitializeComponents()
{
    m_header->showExchangeAndVersion(platform::FileVersionText(QCoreApplication::applicationFilePath()));

    setGridCaptions();

    deals->fillDealsOrder();
    saleDemands->sgSaleFilter->setCurrentCell(0, 7);
    deals->clearDeals();
    saleDemands->ClearSaleDemands();

    // A non-empty text means a reference list could not be loaded, and that text becomes the box's
    // message.
    const QString failure = referencelists::loadInitialReferenceLists(m_server);
    if (!failure.isEmpty()) {
        // The polls stop for good before the box: the program ends behind it, and no poll may
        // stack a box of its own on it meanwhile.
        m_state.RegistrationLost = true;
        StopTimers(true);
        const bool wasShowing = m_state.bShowing;
        // bShowing is set while the box is open and then restored to its earlier value.
        m_state.bShowing = true;
        ui::MessageBox::info(failure);
        m_state.bShowing = wasShowing;
        return false;
    }
    return true;
}

void TFMain::setGridCaptions()
{
    // The sale list is the own demands list with the lot clock.
    const QStringList saleCaptions = OwnDemandsTab::ownDemandsCaptions() << QStringLiteral("Время");
    const QList<QPair<QTableWidget *, QStringList>> headers = {
        {saleDemands->sgSaleDemands, saleCaptions},
        {ownDemands->sgSelfDemands, OwnDemandsTab::ownDemandsCaptions()},
        {deals->sgDeals, DealsTab::dealsCaptions()},
        {ownDemands->sgPer3CrossDemands, OwnDemandsTab::counterDemandsCaptions()},
        {traders->sgTraders, TradersTab::tradersCaptions()},
        {infoDemand->sgRootGoods, gridcolumns::goodsCaptions()},
        {deals->sgRootDeals, gridcolumns::goodsCaptions()},
        {buyDemand->sgBuyRootGoods, gridcolumns::goodsCaptions()},
        {ownDemands->sgPer3RootGoods, gridcolumns::goodsCaptions()},
        {ownDemands->sgSelf3RootGoods, gridcolumns::goodsCaptions(6)},
    };
    for (const auto &header : headers)
        gridcolumns::setHeaderCaptions(header.first, header.second);
}

QWidget *TFMain::frameParent(QWidget *parent, QWidget *frame)
{
    // Returns the frame it was given, or null when there is none.
    if (!frame)
        return nullptr;
    // A side panel scrolls its frame when the window is too low for it.
    if (auto *area = qobject_cast<QScrollArea *>(parent)) {
        area->setWidgetResizable(true);
        area->setWidget(frame);
        return frame;
    }
    // Any other parent gets a vertical layout if it has none, with zero margins, and the frame is
    // added after what the layout already holds.
    if (!parent->layout())
        new QVBoxLayout(parent);
    parent->layout()->setContentsMargins(0, 0, 0, 0);
    parent->layout()->addWidget(frame);
    return frame;
}

void TFMain::CreateFrames()
{
    // Each creator is optional; a missing one leaves its tab or panel without a frame.
    if (frameCreators.messages)
        frameParent(tsMessages, frameCreators.messages(tsMessages));
    if (frameCreators.compare)
        frameParent(saleDemands->sbPanCompareDemands,
                    frameCreators.compare(saleDemands->sbPanCompareDemands));
    if (frameCreators.deposit)
        frameParent(tsDeposit, frameCreators.deposit(tsDeposit));
}

void TFMain::GetSaleDemands(bool update)
{
    // Every caller asks for an update; the list always reads with UPDATE=1.
    Q_UNUSED(update)
    saleDemands->LoadSaleDemands();
    // A seller who starts in the third period lands on the own demands tab: it shows them at once
    // rather than at the first poll of the period's frequency.
    if (pageControl->currentIndex() == pgDemands3)
        ownDemands->LoadOwnDemands();
}

void TFMain::showSessionName(const QString &caption)
{
    m_header->showSessionName(caption);
}

void TFMain::setModeratorControls(int stage)
{
    panForMacler->setStageControls(stage);
}

void TFMain::setPracticeMode(bool practice)
{
    m_practice = practice;
    lblPractice->setVisible(practice);
}

int TFMain::requestFrequency(int periodType) const
{
    // For example, a period type outside the valid range polls every 15 seconds; a valid one uses
    // the frequency read by GetSalerBuyer.
    return period::isValid(periodType) ? arrRequestFrequency[periodType] : 15;
}

int TFMain::activePage() const
{
    return pageControl->currentIndex();
}

void TFMain::refreshPage(int page)
{
    // Out-of-range pages and pages without a reader are ignored, as in clearPage.
    if (page >= 0 && page < int(m_refresh.size()) && m_refresh[page])
        m_refresh[page]();
}

void TFMain::clearPage(int page)
{
    if (page >= 0 && page < int(m_clear.size()) && m_clear[page])
        m_clear[page]();
}

void TFMain::updateTimeDemand(bool saleTabActive)
{
    saleDemands->updateTimeDemand(saleTabActive);
}

void TFMain::enableBidButtons()
{
    buyDemand->enableBidButtons();
}

void TFMain::pageControlChange()
{
    // Shortens the list poll's interval and runs one tick at once, so the new tab's list is read
    // straight away.
    timers->ServerInfoTimer->setInterval(TabSwitchPollMs);
    timers->ServerInfoTimerTimer();
    followActivePage();
}

void TFMain::followActivePage()
{
    const int page = pageControl->currentIndex();
    // Deal deletion is offered only on the deals tab, and the lot clock ticks only on the sale
    // tab.
    panForMacler->btnDelDeal->setEnabled(page == pgDeals);
    if (page == pgDemands)
        TradingTimers::enable(timers->UpdateTimeDemandTimer);
    else
        timers->UpdateTimeDemandTimer->stop();
    if (page == pgMessages) {
        // Opening the messages tab removes the count and the red colour set by applyPeriodState.
        pageControl->setTabText(pgMessages, MessagesCaption);
        pageControl->tabBar()->setTabTextColor(pgMessages, QColor(192, 192, 192)); // silver
    }
}

bool TFMain::FormClose()
{
    // Without the moderator's close-session action the usual question applies, so that the
    // window cannot be trapped open. Nor can it be by a session the exchange already reports closed
    // (by another of its staff): closing it again is refused, so the usual question applies too.
    if (m_state.StateChangePeriodType == period::Last && m_state.PeriodState == periodstate::Finished &&
        isStaffRole(m_state.Role) && onCloseSession && m_readStage != stage::Closed) {
        // Staff at the end of a finished last period close through the close-session action; the
        // window closes only if the stage has become Closed afterwards.
        onCloseSession();
        return m_state.SessionStage == stage::Closed;
    }
    if (!ui::MessageBox::question(QStringLiteral("Завершение работы"),
                                  QStringLiteral("Завершить программу?")))
        return false;
    // Only a trader who is a buyer has the interface reset on exit.
    if (isTraderRole(m_state.Role) && m_state.isBuyer())
        ResetInterface();
    return true;
}

void TFMain::closeEvent(QCloseEvent *event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TFMain::btnMinimizeClick()
{
    showMinimized();
}

void TFMain::RzPanel2Click()
{
    // close() goes through closeEvent, so the header's close button asks the same question as any
    // other close.
    close();
}
