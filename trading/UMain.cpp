#include "UMain.h"

#include "BuyDemandPanel.h"
#include "DealsTab.h"
#include "DemandInfoPanel.h"
#include "FileVersion.h"
#include "GoodsTable.h"
#include "GridColumns.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnDemandsTab.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "QuietCall.h"
#include "ReferenceLists.h"
#include "RequestText.h"
#include "SaleDemandsPanel.h"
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
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

using protocol::RequestWriter;
using widgetkit::named;

namespace {

const QString SessionNameCaption = QStringLiteral("С е с с и я: ");
const QString VersionCaption = QStringLiteral("В е р с и я - ");
const QString MessagesCaption = QStringLiteral("Сообщения");
constexpr int TabSwitchPollMs = 150;

// A time text with a "0" in front of a one-digit hour ("0:04:59" -> "00:04:59"); the blank a
// date-time field leaves before a one-digit hour is dropped first.
QString paddedTime(const QString &time)
{
    QString text = time.trimmed();
    if (text.size() < 8)
        text.prepend(QLatin1Char('0'));
    return text;
}

// A time of day as the server writes it; invalid when it is not one.
QTime timeOfText(const QString &text)
{
    return QTime::fromString(text.trimmed(), QStringLiteral("H:mm:ss"));
}

QLabel *headerLabel(const QString &caption, const char *name, QWidget *parent, int pointSize = 10)
{
    auto *label = named(new QLabel(caption, parent), name);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

// Header buttons: bare text that lights up under the mouse.
QPushButton *headerButton(const QString &caption, const char *name, QWidget *parent)
{
    auto *button = named(new QPushButton(caption, parent), name);
    button->setFlat(true);
    button->setFixedSize(28, 24);
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:#454545;border:none;font-weight:bold;font-size:14px;}"
                       "QPushButton:hover{color:#F9D873;}"));
    return button;
}

} // namespace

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
    buildHeader();
    column->addWidget(panHeader);
    panForMacler = new ModeratorPanel(central);
    column->addWidget(panForMacler);
    buildTabs();
    column->addWidget(pageControl, 1);
    lblCurrentState = named(new QLabel(QStringLiteral("..."), central), "lblCurrentState");
    lblCurrentState->setFrameShape(QFrame::StyledPanel);
    lblCurrentState->setMinimumHeight(20);
    column->addWidget(lblCurrentState);
    setCentralWidget(central);

    TradingTimers::Labels labels;
    labels.lblExchangeTime = lblExchangeTime;
    labels.lblRemaindTime = lblRemaindTime;
    labels.lblPeriodState = lblPeriodState;
    timers = new TradingTimers(m_state, m_server, *this, labels, this);

    m_server.setStatusLabel(lblCurrentState);
    m_server.setStopTimers([this](bool bStopAll) { StopTimers(bStopAll); });

    saleDemands->setPollControl([this] { timers->ServerInfoTimer->stop(); },
                                [this] { timers->ServerInfoTimer->start(); });
    saleDemands->setExchangeTimeLabel(lblExchangeTime);
    saleDemands->setViewSetUp([this] { SetViewByRolePeriod(m_state.Role, m_state.CurPeriodType, false); });
    buyDemand = new BuyDemandPanel(m_server, m_state, *saleDemands);
    buyDemand->setPriceStepBox(panForMacler->sePriceStep);
    buyDemand->setClients(&FClients);
    buyDemand->setBidButtonTimer(timers->TimerBtnBuyEnable);

    setListPoll(
        pgDemands, [this] { saleDemands->LoadSaleDemands(); }, [this] { saleDemands->ClearSaleDemands(); });
    setListPoll(pgDemands3, {}, [this] { ownDemands->ClearOwnDemands(); });
    setListPoll(pgDeals, {}, [this] { deals->ClearDeals(); });
    setListPoll(pgTraders, {}, [this] { traders->sgTraders->clearRows(1); });

    connect(pageControl, &QTabWidget::currentChanged, this, [this] {
        if (!m_settingPage)
            pageControlChange();
    });
    connect(btnMinimize, &QPushButton::clicked, this, &TFMain::btnMinimizeClick);
    connect(RzPanel2, &QPushButton::clicked, this, &TFMain::RzPanel2Click);

    FormCreate();
}

TFMain::~TFMain()
{
    m_server.setStopTimers(nullptr);
}

void TFMain::buildHeader()
{
    panHeader = named(new QWidget(this), "panHeader");
    panHeader->setFixedHeight(96);
    panHeader->setAutoFillBackground(true);
    QPalette palette = panHeader->palette();
    palette.setColor(QPalette::Window, QColor(0xC8, 0xC8, 0xC8));
    panHeader->setPalette(palette);

    // The left block is placed by pixel rows: name, session, version and role.
    auto *brand = new QWidget(panHeader);
    brand->setFixedWidth(420);
    XELVOLabelShade = headerLabel(QString(), "XELVOLabelShade", brand, 14);
    XELVOLabelShade->setStyleSheet(QStringLiteral("color:#808080;"));
    XELVOLabelShade->setGeometry(13, 3, 400, 26);
    XELVOLabel = headerLabel(QString(), "XELVOLabel", brand, 14);
    XELVOLabel->setStyleSheet(QStringLiteral("color:#363636;"));
    XELVOLabel->setGeometry(12, 2, 400, 26);
    lblSessionName = headerLabel(SessionNameCaption, "lblSessionName", brand);
    lblSessionName->setGeometry(12, 30, 400, 18);
    lblSessionName->hide();
    lblPVersion = headerLabel(VersionCaption, "lblPVersion", brand, 8);
    lblPVersion->setGeometry(12, 50, 400, 18);
    lblPVersion->hide();
    lblCaptionSaler = headerLabel(QStringLiteral("П р о д а в е ц"), "lblCaptionSaler", brand);
    lblCaptionBuyer = headerLabel(QStringLiteral("П о к у п а т е л ь"), "lblCaptionBuyer", brand);
    lblCaptionViewer = headerLabel(QStringLiteral("Н а б л ю д а т е л ь"), "lblCaptionViewer", brand);
    for (QLabel *caption : {lblCaptionSaler, lblCaptionBuyer, lblCaptionViewer}) {
        caption->setGeometry(12, 70, 400, 20);
        caption->setStyleSheet(QStringLiteral("color:#1E5AA8;"));
        caption->hide();
    }

    lblExchangeTime = headerLabel(QStringLiteral("00:00:00"), "lblExchangeTime", panHeader, 14);
    lblNamePeriod = headerLabel(QString(), "lblNamePeriod", panHeader);
    lblPeriodState = headerLabel(QString(), "lblPeriodState", panHeader);
    lblRemaindTime = headerLabel(QStringLiteral("00:00:00"), "lblRemaindTime", panHeader, 14);
    btnMinimize = headerButton(QStringLiteral("_"), "btnMinimize", panHeader);
    RzPanel2 = headerButton(QStringLiteral("X"), "RzPanel2", panHeader);

    auto *clock = new QVBoxLayout;
    clock->addWidget(new QLabel(QStringLiteral("Время биржи"), panHeader));
    clock->addWidget(lblExchangeTime);
    auto *period = new QVBoxLayout;
    period->addWidget(lblNamePeriod);
    period->addWidget(lblPeriodState);
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("До конца периода"), panHeader));
    left->addWidget(lblRemaindTime);
    auto *frame = new QVBoxLayout;
    auto *frameButtons = new QHBoxLayout;
    frameButtons->addWidget(btnMinimize);
    frameButtons->addWidget(RzPanel2);
    frame->addLayout(frameButtons);
    frame->addStretch(1);

    auto *row = new QHBoxLayout(panHeader);
    row->setContentsMargins(0, 0, 4, 0);
    row->addWidget(brand);
    row->addStretch(1);
    row->addLayout(period);
    row->addSpacing(24);
    row->addLayout(left);
    row->addSpacing(24);
    row->addLayout(clock);
    row->addSpacing(12);
    row->addLayout(frame);
}

void TFMain::buildTabs()
{
    pageControl = named(new QTabWidget(this), "pageControl");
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
    infoDemand = new DemandInfoPanel(saleDemands);
    infoDemand->setPriceStepText([this] { return panForMacler->sePriceStep->text(); });
    clientsList = new ClientsListPanel(saleDemands);
    ownDemands = new OwnDemandsTab(tsDemands3);
    tsDemands3->layout()->addWidget(ownDemands);
    SetUpGoodsTable(ownDemands->sgSelf3RootGoods, GoodsLayout::Self3);
    SetUpGoodsTable(ownDemands->sgPer3RootGoods, GoodsLayout::Per3);
    deals = new DealsTab(tsDeals);
    tsDeals->layout()->addWidget(deals);
    traders = new TradersTab(tsTraders);
    tsTraders->layout()->addWidget(traders);
}

void TFMain::FormCreate()
{
    FPriceStep = 0;
    timers->resetClock();
    timers->SynchroTimer->setInterval(1000);
    timers->ServerInfoTimer->setInterval(1000);
    FClients.clear();
    m_state.RegistrationLost = false;
}

void TFMain::setListPoll(int page, std::function<void()> refresh, std::function<void()> clear)
{
    if (page < 0 || page >= int(m_refresh.size()))
        return;
    m_refresh[page] = std::move(refresh);
    if (clear)
        m_clear[page] = std::move(clear);
}

QString TFMain::periodStateText(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("НЕ АКТИВЕН");
    case 1:
        return QStringLiteral("ОСТАНОВЛЕН");
    case 2:
        return QStringLiteral("ПАУЗА");
    case 3:
        return QStringLiteral("АКТИВЕН");
    case 4:
        return QStringLiteral("ЗАВЕРШЕН");
    default:
        return QString();
    }
}

QString TFMain::messagesCaption(int newMessages)
{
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
    if (m_state.SessionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана сессия"));
        return;
    }
    m_server.call(QStringLiteral("SetSessionForTrader"),
                  RequestWriter()
                      .add(QLatin1String("ID_SECTION"), m_state.SectionId)
                      .add(QLatin1String("ID_SESSION"), m_state.SessionId)
                      .endRow());
}

int TFMain::GetSessionStage(int &iCanLogin, QString &strErrMsg)
{
    const TradingServer::Reply reply = quietCall(m_server, QStringLiteral("GetSessionStage"),
                                                 RequestWriter()
                                                     .add(QLatin1String("ID_SECTION"), m_state.SectionId)
                                                     .add(QLatin1String("ID_SESSION"), m_state.SessionId)
                                                     .endRow(),
                                                 QuietFailure::ShowException);
    if (!reply.called)
        return 14;
    iCanLogin = reply.ErrCode;
    strErrMsg = reply.ErrMsg;
    const protocol::ResponseText answer = reply.flat();
    return int(answer.fields().integer(QLatin1String("ID_SESSION_STAGE"), 14));
}

void TFMain::GetPeriods()
{
    if (m_state.PeriodEditLock)
        return;
    if (m_state.SectionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана секция"));
        return;
    }
    const TradingServer::Reply reply = m_server.call(
        QStringLiteral("GetPeriods"), RequestWriter()
                                          .add(QLatin1String("ID_SECTION"), m_state.SectionId)
                                          .add(QLatin1String("ID_SESSION"), m_state.SessionId)
                                          .add(QLatin1String("ID_TYPE_MARKET"), m_state.TypeMarketId)
                                          .endRow());
    if (!reply.ok)
        return;
    const protocol::ResponseText rows = reply.rows();
    QComboBox *cbPeriods = panForMacler->cbPeriods;
    {
        const QSignalBlocker quiet(cbPeriods);
        if (rows.rowCount() > 0)
            cbPeriods->clear();
        m_state.PeriodTypeIds.clear();
        m_state.PeriodLengths.clear();
        for (int i = 0; i < rows.rowCount(); ++i) {
            const protocol::ResponseRow row = rows.row(i);
            cbPeriods->addItem(row.text(QLatin1String("NAME_TYPE_PERIOD")));
            m_state.PeriodTypeIds << int(row.integer(QLatin1String("ID_TYPE_PERIOD"), -1));
            m_state.PeriodLengths << row.timeText(QLatin1String("TIME_PERIOD"));
        }
        if (cbPeriods->count() > 0)
            cbPeriods->setCurrentIndex(0);
    }
    if (cbPeriods->count() > 0 && onPeriodChoice)
        onPeriodChoice();
    m_state.LoadStage = 3;
}

bool TFMain::GetCurPeriodState()
{
    if (m_state.PeriodEditLock)
        return true;
    if (m_state.SectionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана секция"));
        return false;
    }
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetPeriodState"),
                      RequestWriter()
                          .add(QLatin1String("ID_SECTION"), m_state.SectionId)
                          .add(QLatin1String("ID_SESSION"), m_state.SessionId)
                          .add(QLatin1String("ID_MSG"), lastMessageId ? lastMessageId() : 0)
                          .endRow());
    // During start-up a failed read does not end the program.
    if (!reply.ok)
        return !isVisible();

    bool changed = false;
    const protocol::ResponseText answer = reply.flat();
    const protocol::ResponseRow fields = answer.fields();
    const int periodType = int(fields.integer(QLatin1String("ID_TYPE_PERIOD"), -1));
    const int periodState = int(fields.integer(QLatin1String("STATE_PERIOD"), -1));
    const int stage = int(fields.integer(QLatin1String("ID_SESSION_STAGE"), -1));
    m_state.LengthPeriod = fields.timeText(QLatin1String("LENGTH_PERIOD"));
    m_state.RemaindPeriod = fields.timeText(QLatin1String("REMAIND_PERIOD"));
    const double priceStep = fields.fraction(QLatin1String("PRICE_STEP"), 0);
    const int signTime = int(fields.integer(QLatin1String("SIGN_TIME"), 0));
    const int newMessages = int(fields.integer(QLatin1String("COUNT_NEW_MSG"), 0));
    iIsNeedControlDeposit = int(fields.integer(QLatin1String("IS_NEED_CONTROL_DEPOSIT"), 0));

    timers->FollowPeriodType(periodType);
    if (stage != m_state.SessionStage)
        ApplySessionStage(stage);

    // The moderator's box keeps what is being typed while the server's step stays the same.
    if (m_state.Role != 4 || !qFuzzyCompare(priceStep + 1, FPriceStep + 1)) {
        panForMacler->sePriceStep->setValue(priceStep);
        FPriceStep = priceStep;
    }

    if (signTime == 1 && m_state.Role != 4) {
        StopTimers(true);
        ResetInterface();
        ui::MessageBox::info(
            QStringLiteral("Торговая сессия не активирована. Попробуйте подключиться позже"));
        return false;
    }
    if (stage == 25) {
        StopTimers(false);
        TradingTimers::enable(timers->TimerGetPeriodState);
    } else if (stage == 20) {
        StopTimers(true);
        ResetInterface();
        ui::MessageBox::info(QStringLiteral("Торговая сессия завершена."));
        return false;
    } else {
        StartTimers();
    }

    if (newMessages > 0 && pageControl->currentIndex() != pgMessages) {
        pageControl->setTabText(pgMessages, messagesCaption(newMessages));
        pageControl->tabBar()->setTabTextColor(pgMessages, Qt::red);
    }

    QComboBox *cbPeriods = panForMacler->cbPeriods;
    if (periodType < 0) {
        lblNamePeriod->clear();
    } else {
        lblNamePeriod->setText(cbPeriods->itemText(periodType - 1));
        const int index = periodType - 1;
        if (index < cbPeriods->count()) {
            const QSignalBlocker quietBox(cbPeriods);
            const QSignalBlocker quietPicker(panForMacler->dtpLengthPerodTime);
            cbPeriods->setCurrentIndex(index);
            QString shown = panForMacler->dtpLengthPerodTime->time().toString(QStringLiteral("H:mm:ss"));
            if (shown.size() <= 7 || shown.startsWith(QLatin1Char(' ')))
                shown.prepend(QLatin1Char('0'));
            if (shown != paddedTime(m_state.LengthPeriod) && cbPeriods->currentIndex() >= 0 &&
                cbPeriods->currentIndex() < m_state.PeriodLengths.size()) {
                m_state.PeriodLengths[cbPeriods->currentIndex()] = m_state.LengthPeriod;
                ShowStatus(QStringLiteral("Продолжительность периода автоматически изменена"));
            }
            const QTime length = timeOfText(m_state.PeriodLengths.value(index));
            panForMacler->dtpLengthPerodTime->setTime(length.isValid() ? length : QTime(0, 15));
        }
    }

    lblPeriodState->setText(periodStateText(periodState));
    if (periodState != m_state.PeriodState) {
        m_state.PeriodState = periodState;
        m_state.StateChangePeriodType = periodType;
        changed = true;
    }
    if (periodType >= 0 && periodType != m_state.CurPeriodType) {
        saleDemands->ResetSaleRange();
        changed = true;
        m_state.CurPeriodType = periodType;
        if (cbPeriods->currentIndex() < 0) {
            const QSignalBlocker quiet(cbPeriods);
            cbPeriods->setCurrentIndex(periodType - 1);
        }
    }
    if (!m_state.LengthPeriod.isEmpty() && !panForMacler->isHidden())
        panForMacler->lbLengthPeriodTime->setText(paddedTime(m_state.LengthPeriod));
    if (!m_state.RemaindPeriod.isEmpty())
        lblRemaindTime->setText(paddedTime(m_state.RemaindPeriod));
    m_state.LoadStage = 4;
    return changed;
}

void TFMain::GetSalerBuyer()
{
    if (m_state.SessionId < 0) {
        ShowStatus(QStringLiteral("Не выбрана сессия"));
        return;
    }
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetSalerBuyerState"),
                      RequestWriter().add(QLatin1String("ID_SESSION"), m_state.SessionId).endRow());
    if (!reply.called)
        return;
    const protocol::ResponseText rows = reply.rows();
    const protocol::ResponseRow row = rows.row(0);
    m_state.SalerBuyerState = row.integer(QLatin1String("BUYER_STATE"), 2) == 1 ? 1 : 2;
    for (int i = 1; i <= 4; ++i) {
        const QByteArray name = "PERIOD" + QByteArray::number(i);
        arrRequestFrequency[i] = int(row.integer(QLatin1String(name), 15));
    }
}

void TFMain::ResetInterface()
{
    quietCall(m_server, QStringLiteral("ResetInterface"), QString(), QuietFailure::Silent);
}

void TFMain::ApplySessionStage(int stage)
{
    if (onApplySessionStage)
        onApplySessionStage(stage);
}

void TFMain::showControl(const char *name, bool shown)
{
    if (auto *control = findChild<QWidget *>(QLatin1String(name)))
        control->setVisible(shown);
}

void TFMain::enableControl(const char *name, bool enabled)
{
    if (auto *control = findChild<QWidget *>(QLatin1String(name)))
        control->setEnabled(enabled);
}

void TFMain::setTabShown(QWidget *tab, bool shown)
{
    pageControl->setTabVisible(pageControl->indexOf(tab), shown);
}

void TFMain::setPage(int page)
{
    const bool wasSetting = m_settingPage;
    m_settingPage = true;
    pageControl->setCurrentIndex(page);
    m_settingPage = wasSetting;
}

void TFMain::SetViewByRolePeriod(int iCurRole, int iCurPeriod, bool AChangeTab)
{
    const bool staff = isStaffRole(iCurRole);
    const bool trader = isTraderRole(iCurRole);
    const bool buyer = m_state.SalerBuyerState == 1;
    const int P = iCurPeriod;
    const int S = m_state.PeriodState;
    const int SS = m_state.SessionStage;
    const bool buyingPeriod = P == 2 || P == 4;

    // Hiding the open tab moves the selection; that is no user's tab switch.
    const bool wasSetting = m_settingPage;
    m_settingPage = true;

    saleDemands->SetViewByRolePeriod(iCurRole, iCurPeriod);
    deals->closeInfoPanel();
    ownDemands->hideCounterPane();
    if (deals->cbDealFilter->count() == 0)
        deals->FillDealFilter(iCurRole);

    panForMacler->btnFixDeals->setEnabled(staff && P > 1 && S == 2);
    deals->btnDealAccountList->setVisible(staff || trader || iCurRole == 10);
    const bool seesParties = staff || iCurRole == 10;
    for (QWidget *party :
         {static_cast<QWidget *>(deals->lblFieldDealBuyer), static_cast<QWidget *>(deals->lblFieldDealSaler),
          static_cast<QWidget *>(deals->meDealNameBuyer), static_cast<QWidget *>(deals->meDealNameSaler)})
        party->setVisible(seesParties);

    setTabShown(tsDemands, true);
    setTabShown(tsTraders, staff || iCurRole == 10);
    const bool sellerThirdPeriod = trader && P == 3 && !buyer;
    setTabShown(tsDemands3, sellerThirdPeriod);
    setTabShown(tsDeals, P != 1);
    setPage(sellerThirdPeriod && AChangeTab ? pgDemands3 : pgDemands);
    panForMacler->setVisible(staff);
    showControl("pnDepositActions", staff);

    m_settingPage = wasSetting;

    lblCaptionSaler->hide();
    lblCaptionBuyer->hide();
    lblCaptionViewer->hide();
    if (!staff) {
        if (trader)
            (buyer ? lblCaptionBuyer : lblCaptionSaler)->show();
        else
            lblCaptionViewer->show();
        return;
    }

    const bool active = SS == 15;
    panForMacler->cbPeriods->setEnabled(active && S != 2 && S != 3);
    for (QWidget *control : {static_cast<QWidget *>(panForMacler->dtTradeTime),
                             static_cast<QWidget *>(panForMacler->dtpLengthPerodTime),
                             static_cast<QWidget *>(panForMacler->btnSetPeriod),
                             static_cast<QWidget *>(panForMacler->btnSetTradeTime)})
        control->setEnabled(active);
    panForMacler->btnStartPeriod->setEnabled(active && S != 3);
    panForMacler->btnStopPeriod->setEnabled(active && S == 3);
    panForMacler->btnPausePeriod->setEnabled(active && S == 3);
    if (S == 3 && buyingPeriod)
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
    referencelists::ClientBoxes boxes;
    boxes.cbBuyClientCode = findChild<QComboBox *>(QStringLiteral("cbBuyClientCode"));
    boxes.cbEditClientCode = findChild<QComboBox *>(QStringLiteral("cbEditClientCode"));
    boxes.cbPer3ClientCode = findChild<QComboBox *>(QStringLiteral("cbPer3ClientCode"));
    boxes.lbClientsList = findChild<QListWidget *>(QStringLiteral("lbClientsList"));
    referencelists::GetBuyerClients(FClients, boxes, m_server);
}

void TFMain::GetClientBranches()
{
    referencelists::GetClientBranches(m_server);
}

bool TFMain::InitializeComponents()
{
    XELVOLabel->setText(QStringLiteral("Эльвобиржа"));
    XELVOLabelShade->setText(QStringLiteral("Эльвобиржа"));
    lblPVersion->move(lblPVersion->x(), 50);
    lblPVersion->setText(VersionCaption + platform::FileVersionText(QCoreApplication::applicationFilePath()));
    lblPVersion->show();
    for (QLabel *caption : {lblCaptionSaler, lblCaptionBuyer, lblCaptionViewer})
        caption->move(caption->x(), 70);

    // The sale list is the own demands list with the lot clock.
    const QStringList saleCaptions = OwnDemandsTab::ownDemandsCaptions() << QStringLiteral("Время");
    const QList<QPair<const char *, QStringList>> headers = {
        {"sgSaleDemands", saleCaptions},
        {"sgSelfDemands", OwnDemandsTab::ownDemandsCaptions()},
        {"sgDeals", DealsTab::dealsCaptions()},
        {"sgPer3CrossDemands", OwnDemandsTab::counterDemandsCaptions()},
        {"sgCrossDemands", OwnDemandsTab::counterDemandsCaptions()},
        {"sgTraders", TradersTab::tradersCaptions()},
        {"sgRootGoods", gridcolumns::goodsCaptions()},
        {"sgRootEdit", gridcolumns::goodsCaptions()},
        {"sgRootDeals", gridcolumns::goodsCaptions()},
        {"sgCrossRootGoods", gridcolumns::goodsCaptions()},
        {"sgBuyRootGoods", gridcolumns::goodsCaptions()},
        {"sgPer3RootGoods", gridcolumns::goodsCaptions()},
        {"sgSelf3RootGoods", gridcolumns::goodsCaptions(6)},
    };
    for (const auto &header : headers) {
        if (auto *grid = findChild<QTableWidget *>(QLatin1String(header.first)))
            gridcolumns::setHeaderCaptions(grid, header.second);
    }

    deals->FillDealsOrder();
    saleDemands->sgSaleFilter->setCurrentCell(0, 7);
    deals->ClearDeals();
    saleDemands->ClearSaleDemands();
    if (auto *cross = findChild<ui::OwnerDrawnGrid *>(QStringLiteral("sgCrossDemands")))
        cross->clearRows(1);

    const QString failure = referencelists::LoadInitialReferenceLists(m_server);
    if (!failure.isEmpty()) {
        // The polls stop for good before the box: the program ends behind it, and no poll may
        // stack a box of its own on it meanwhile.
        m_state.RegistrationLost = true;
        StopTimers(true);
        const bool wasShowing = m_state.bShowing;
        m_state.bShowing = true;
        ui::MessageBox::info(failure);
        m_state.bShowing = wasShowing;
        return false;
    }
    return true;
}

QWidget *TFMain::frameParent(QWidget *parent, QWidget *frame)
{
    if (!frame)
        return nullptr;
    if (!parent->layout())
        new QVBoxLayout(parent);
    parent->layout()->setContentsMargins(0, 0, 0, 0);
    parent->layout()->addWidget(frame);
    return frame;
}

void TFMain::CreateFrames()
{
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
}

void TFMain::ShowSessionName(const QString &caption)
{
    lblSessionName->setText(caption);
    lblSessionName->move(lblSessionName->x(), 30);
    lblSessionName->show();
}

void TFMain::SetControlEnabled(const QString &objectName, bool enabled)
{
    if (auto *control = findChild<QWidget *>(objectName))
        control->setEnabled(enabled);
}

int TFMain::requestFrequency(int periodType) const
{
    return periodType >= 1 && periodType <= 4 ? arrRequestFrequency[periodType] : 15;
}

int TFMain::activePage() const
{
    return pageControl->currentIndex();
}

void TFMain::refreshPage(int page)
{
    if (page >= 0 && page < int(m_refresh.size()) && m_refresh[page])
        m_refresh[page]();
}

void TFMain::clearPage(int page)
{
    if (page >= 0 && page < int(m_clear.size()) && m_clear[page])
        m_clear[page]();
}

void TFMain::UpdateTimeDemand(bool saleTabActive)
{
    saleDemands->UpdateTimeDemand(saleTabActive);
}

void TFMain::enableBidButtons()
{
    enableControl("btnOKBuyDemand", true);
    enableControl("btnCancelBuyDemand", true);
}

void TFMain::pageControlChange()
{
    const int page = pageControl->currentIndex();
    timers->ServerInfoTimer->setInterval(TabSwitchPollMs);
    timers->ServerInfoTimerTimer();
    if (!panForMacler->isHidden())
        panForMacler->btnDelDeal->setEnabled(page == pgDeals);
    if (page == pgDemands)
        TradingTimers::enable(timers->UpdateTimeDemandTimer);
    else
        timers->UpdateTimeDemandTimer->stop();
    if (page == pgMessages) {
        pageControl->setTabText(pgMessages, MessagesCaption);
        pageControl->tabBar()->setTabTextColor(pgMessages, QColor(192, 192, 192)); // silver
    }
}

bool TFMain::FormClose()
{
    // Without the moderator's close-session action the usual question applies, so that the
    // window cannot be trapped open.
    if (m_state.StateChangePeriodType == 4 && m_state.PeriodState == 4 && isStaffRole(m_state.Role) &&
        onCloseSession) {
        onCloseSession();
        return m_state.SessionStage == 25;
    }
    if (!ui::MessageBox::question(QStringLiteral("Завершение работы"),
                                  QStringLiteral("Завершить программу?")))
        return false;
    if (isTraderRole(m_state.Role) && m_state.SalerBuyerState == 1)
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
    close();
}
