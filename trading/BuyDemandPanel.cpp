/*
 * Runs the side panel where a trader bids on the chosen sale lot or files a counter demand, and
 * sends either to the trading server. The panel sits inside SaleDemandsPanel's side area and
 * shares that panel's BuyPanelChanged flag, selected demand and row data. Detail read by the sale
 * panel arrives through takeDetail, which calls fillBuyPanel unless the user's edits should be
 * kept. Price steps reprice the goods grid, whose column sums feed the cost field and the total
 * labels. btnOKBuyDemandClick validates with checkBuyDemand, builds the request with
 * buyDemandRequest, calls the server, then reloads and reselects the sale list so fresh detail
 * refills the panel.
 */
#include "BuyDemandPanel.h"

#include "DemandReaders.h"
#include "Formats.h"
#include "GoodsTable.h"
#include "GridColumns.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "ReferenceLists.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"
#include "WidgetKit.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using protocol::RequestWriter;
using readers::DemandDetail;
using widgetkit::named;

namespace {

// applyMode swaps these captions by mode; the buy button caption has the shown lot number appended
// to it.
const QString BuyCaption = QStringLiteral("Заявка на покупку");
const QString CounterCaption = QStringLiteral("Встречная заявка на покупку");
const QString BuyButtonCaption = QStringLiteral("Купить лот №");
const QString CounterButtonCaption = QStringLiteral("Подать заявку");
// Base colour that openBuyPanel gives the read-only delivery condition field.
const QColor ReadOnlyGrey(192, 192, 192); // 12632256

// Pixel geometry for buildWidgets: labels start at LabelLeft, fields at FieldLeft, and each
// ordinary row moves the next one down by RowHeight + RowGap, which is 28.
constexpr int LabelLeft = 8;
constexpr int FieldLeft = 190;
constexpr int RowHeight = 24;
constexpr int RowGap = 4;
constexpr int PeriodBoxWidth = 170;
constexpr int PickerWidth = 100;
// Passed to openSidePanel: a toggle opens the panel at CollapsedPercent, a buy or counter button
// at OpenPercent.
constexpr int CollapsedPercent = 50;
constexpr int OpenPercent = 70;
constexpr int FixedTermCode = 32;  // "до даты": the date-to picker
constexpr int FromStartMethod = 3; // "с даты начала поставки": the date-from picker

// Selects by item data, not by position; findData gives -1 for an absent code, which leaves the
// box with no selection, and checkBuyDemand then refuses to send.
void chooseCode(QComboBox *box, int code)
{
    box->setCurrentIndex(box->findData(code));
}

} // namespace

// ---- panel ------------------------------------------------------------------------------------

BuyDemandPanel::BuyDemandPanel(TradingServer &server, TradingState &state, SaleDemandsPanel &sale,
                               QWidget *parent)
    : QWidget(parent), m_server(server), m_state(state), m_sale(sale), m_panel(sale.sbPanelBuyDemand)
{
    setObjectName(QStringLiteral("BuyDemandPanel"));
    // The widgets must exist before the connects below, which take their pointers.
    buildWidgets();
    // When the host is a scroll area the panel becomes its content; otherwise it keeps the parent
    // it was given.
    if (auto *area = qobject_cast<QScrollArea *>(m_panel))
        area->setWidget(this);

    connect(&m_sale, &SaleDemandsPanel::demandDetailRead, this, &BuyDemandPanel::takeDetail);
    connect(&m_sale, &SaleDemandsPanel::chosenDemandGone, this, &BuyDemandPanel::lotGone);

    // Both buttons open the same panel in different modes; a second click in the mode already
    // shown closes it (see openBuyPanel).
    connect(m_sale.btnAddDemand, &QPushButton::clicked, this, [this] { openBuyPanel(bmBuy); });
    connect(m_sale.btnAddAlterDemand, &QPushButton::clicked, this, [this] { openBuyPanel(bmCounter); });
    connect(m_sale.btnDelLastBuyDemand, &QPushButton::clicked, this,
            &BuyDemandPanel::btnDelLastBuyDemandClick);
    // The close button and the ">" header button both toggle the side panel open or shut.
    connect(btnCancelBuyDemand, &QPushButton::clicked, this, &BuyDemandPanel::toggleBuyPanel);
    connect(RzPanel21, &QPushButton::clicked, this, &BuyDemandPanel::toggleBuyPanel);
    connect(btnOKBuyDemand, &QPushButton::clicked, this, &BuyDemandPanel::btnOKBuyDemandClick);
    // Only the spin box's step signal reprices the goods grid; onPriceChange then writes the
    // grid's sum back into the box.
    connect(seBuyCost, &TPriceSpinBox::stepped, this, &BuyDemandPanel::onPriceChange);
    connect(beBuyPayConditionButton, &QAction::triggered, this, &BuyDemandPanel::beBuyPayConditionClick);

    connect(cbBuyClientCode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &BuyDemandPanel::cbBuyClientCodeChange);
    // The method list depends on the period, so it is refilled before the row is laid out, and the
    // pickers shown depend on both.
    connect(cbBuyDelivPeriod, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        refillDeliveryMethods();
        layOutDeliveryControls();
        markChanged();
    });
    // The method decides whether the date-from picker is shown, so it lays the row out too.
    connect(cbBuyDelivPeriodMethod, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        layOutDeliveryControls();
        markChanged();
    });
    // These edits only mark the panel changed; markChanged ignores them while fillBuyPanel runs.
    for (QComboBox *box : {cbBuyFinance, cbBuyBranch})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &BuyDemandPanel::markChanged);
    connect(edBuyDelivCondition, &QLineEdit::textChanged, this, &BuyDemandPanel::markChanged);
    for (QDateEdit *picker : {dtpBuyDelivPeriodDateTo, dtpBuyDelivPeriodDateFrom})
        connect(picker, &QDateEdit::dateChanged, this, &BuyDemandPanel::markChanged);
}

// Lays out one column with absolute geometry and a running y: field puts a label at the left of
// the same row, and place advances y by the widget's height plus RowGap. With the header at y = 4,
// the lot number row lands at 32; a 40-pixel memo pushes the next row down by 44. widenControls
// later stretches the fields to the host's width.
void BuyDemandPanel::buildWidgets()
{
    int y = 4;
    auto place = [&](QWidget *w, int height = RowHeight) {
        w->setGeometry(FieldLeft, y, 200, height);
        y += height + RowGap;
        return w;
    };
    auto field = [&](const QString &caption, QWidget *w, int height = RowHeight) {
        auto *label = new QLabel(caption, this);
        label->setGeometry(LabelLeft, y, FieldLeft - LabelLeft - 4, RowHeight);
        place(w, height);
        return label;
    };
    auto value = [&](const char *name) { return named(new QLabel(this), name); };
    auto memo = [&](const char *name) {
        auto *m = named(new QPlainTextEdit(this), name);
        m->setReadOnly(true);
        return m;
    };

    // The header row holds the caption, the demand id label and the ">" toggle side by side, so y
    // is advanced by hand rather than through field.
    labBuyCaption = named(new QLabel(BuyCaption, this), "labBuyCaption");
    QFont bold = labBuyCaption->font();
    bold.setBold(true);
    labBuyCaption->setFont(bold);
    labBuyCaption->setGeometry(LabelLeft, y, 300, RowHeight);
    lblBuyDemand = value("lblBuyDemand");
    lblBuyDemand->setGeometry(320, y, 80, RowHeight);
    RzPanel21 = named(new QPushButton(QStringLiteral(">"), this), "RzPanel21");
    RzPanel21->setGeometry(410, y, 24, RowHeight);
    y += RowHeight + RowGap;

    field(QStringLiteral("Лот №"), lblBuyNumLot = value("lblBuyNumLot"));
    field(QStringLiteral("Наименование"), meBuyNameGood = memo("meBuyNameGood"), 40);
    field(QStringLiteral("Состав насаждения"), lblBuySostav = value("lblBuySostav"));
    field(QStringLiteral("Разряд такс"), lblBuyTax = value("lblBuyTax"));
    field(QStringLiteral("Площадь делянки,га"), lblBuySquare = value("lblBuySquare"));
    field(QStringLiteral("Объем"), lblBuyLotValue = value("lblBuyLotValue"));
    field(QStringLiteral("Валюта"), lblBuyValuta = value("lblBuyValuta"));
    field(QStringLiteral("Стартовая стоимость"), lblBuyStartPrice = value("lblBuyStartPrice"));
    field(QStringLiteral("Текущая стоимость"), lblBuyCurPrice = value("lblBuyCurPrice"));
    field(QStringLiteral("Шаг цены"), lblBuyPriceStep = value("lblBuyPriceStep"));
    field(QStringLiteral("Ставка НДС"), lblBuyAct = value("lblBuyAct"));
    field(QStringLiteral("Сумма НДС"), lblBuySumAct = value("lblBuySumAct"));
    field(QStringLiteral("Стоимость (с уч. НДС)"), seBuyCost = named(new TPriceSpinBox(this), "seBuyCost"));
    field(QStringLiteral("Местонахождение товара"), meBuyLocation = memo("meBuyLocation"), 40);
    field(QStringLiteral("Код клиента"), cbBuyClientCode = named(new QComboBox(this), "cbBuyClientCode"));
    field(QStringLiteral("Подразделение"), cbBuyBranch = named(new QComboBox(this), "cbBuyBranch"));
    edBuyDelivCondition = named(new QLineEdit(this), "edBuyDelivCondition");
    edBuyDelivCondition->setReadOnly(true);
    field(QStringLiteral("Условия заготовки"), edBuyDelivCondition);

    // The delivery row is placed by layOutDeliveryControls.
    auto *periodLabel = new QLabel(QStringLiteral("Сроки заготовки"), this);
    periodLabel->setGeometry(LabelLeft, y, FieldLeft - LabelLeft - 4, RowHeight);
    cbBuyDelivPeriod = named(new QComboBox(this), "cbBuyDelivPeriod");
    cbBuyDelivPeriod->setGeometry(FieldLeft, y, PeriodBoxWidth, RowHeight);
    auto picker = [&](const char *name) {
        auto *p = named(new QDateEdit(QDate::currentDate(), this), name);
        p->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        p->setCalendarPopup(true);
        // eventFilter below swallows these pickers' key and context menu events.
        p->installEventFilter(this);
        p->setGeometry(0, y, PickerWidth, RowHeight);
        p->hide();
        return p;
    };
    dtpBuyDelivPeriodDateTo = picker("dtpBuyDelivPeriodDateTo");
    cbBuyDelivPeriodMethod = named(new QComboBox(this), "cbBuyDelivPeriodMethod");
    cbBuyDelivPeriodMethod->setGeometry(FieldLeft + PeriodBoxWidth + 10, y, 200, RowHeight);
    dtpBuyDelivPeriodDateFrom = picker("dtpBuyDelivPeriodDateFrom");
    y += RowHeight + RowGap;

    cbBuyFinance = named(new QComboBox(this), "cbBuyFinance");
    // field returns the label, kept so openBuyPanel can hide it together with the finance box in
    // counter mode.
    lblFieldBuyFinance =
        named(field(QStringLiteral("Источник финансирования"), cbBuyFinance), "lblFieldBuyFinance");
    beBuyPayCondition = named(new QLineEdit(this), "beBuyPayCondition");
    beBuyPayCondition->setReadOnly(true);
    // The trailing action opens the pay condition editor through beBuyPayConditionClick.
    beBuyPayConditionButton = beBuyPayCondition->addAction(
        style()->standardIcon(QStyle::SP_FileDialogDetailedView), QLineEdit::TrailingPosition);
    field(QStringLiteral("Условия оплаты"), beBuyPayCondition);
    field(QStringLiteral("Доп. информация"), meBuyAddInfo = memo("meBuyAddInfo"), 40);

    btnOKBuyDemand = named(new ui::PanelButton(BuyButtonCaption, this), "btnOKBuyDemand");
    btnOKBuyDemand->setGeometry(FieldLeft, y, 160, 28);
    btnCancelBuyDemand = named(new ui::PanelButton(QStringLiteral("Закрыть"), this), "btnCancelBuyDemand");
    btnCancelBuyDemand->setGeometry(FieldLeft + 170, y, 100, 28);
    lblBuyPlanLimit = named(new QLabel(this), "lblBuyPlanLimit");
    lblBuyPlanLimit->setTextFormat(Qt::PlainText);
    lblBuyPlanLimit->setWordWrap(true);
    lblBuyPlanLimit->setGeometry(LabelLeft, y - 4, FieldLeft - LabelLeft - 8, 36);
    lblBuyPlanLimit->hide();
    y += 28 + RowGap;
    // The red lot-gone warning is shown by lotGone and hidden again by fillBuyPanel.
    lblBuyLotGone = named(new QLabel(this), "lblBuyLotGone");
    lblBuyLotGone->setTextFormat(Qt::PlainText);
    lblBuyLotGone->setWordWrap(true);
    QPalette warning = lblBuyLotGone->palette();
    warning.setColor(QPalette::WindowText, QColor(192, 0, 0));
    lblBuyLotGone->setPalette(warning);
    lblBuyLotGone->setGeometry(LabelLeft, y, 420, RowHeight);
    lblBuyLotGone->hide();
    y += RowHeight + RowGap;

    sgBuyRootGoods = named(new ui::OwnerDrawnGrid(this), "sgBuyRootGoods");
    gridcolumns::setHeaderCaptions(sgBuyRootGoods, gridcolumns::goodsCaptions());
    setUpGoodsTable(sgBuyRootGoods);
    sgBuyRootGoods->setGeometry(LabelLeft, y, 420, 140);
    y += 140 + RowGap;

    seBuyCost->setMinimum(0);
    // The minimum height equals the final y, so the scroll area can scroll down to the goods grid.
    setMinimumSize(440, y);
    resize(440, y);
}

// Returning true consumes the event; only the two date pickers are filtered, and every other
// object goes on to the base handler.
bool BuyDemandPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Dates are chosen in the calendar only: not by keys, nor by the context menu's steps.
    if ((watched == dtpBuyDelivPeriodDateTo || watched == dtpBuyDelivPeriodDateFrom) &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::ContextMenu))
        return true;
    return QWidget::eventFilter(watched, event);
}

void BuyDemandPanel::markChanged()
{
    // fillBuyPanel sets buyFillMark to 0 while it fills and back to 1 at its end, so signals
    // raised by filling never count as user changes.
    if (buyFillMark == 1)
        m_sale.BuyPanelChanged = true;
}

QString BuyDemandPanel::priceStepText() const
{
    // With no price step source the text is empty and the step is 0.
    return m_priceStep ? m_priceStep->priceStepText() : QString();
}

double BuyDemandPanel::priceStepValue() const
{
    return m_priceStep ? m_priceStep->priceStep() : 0;
}

int BuyDemandPanel::selectedCode(const QComboBox *box, int fallback) const
{
    // Reads the current item's data as an int, or gives fallback when nothing is selected.
    return box->currentIndex() < 0 ? fallback : box->currentData().toInt();
}

int BuyDemandPanel::chosenClientId() const
{
    // The id is looked up by the shown client name; -1 when nothing is chosen, no client list is
    // set, or the name is not found, and checkBuyDemand refuses -1.
    if (cbBuyClientCode->currentIndex() < 0 || !m_clients)
        return -1;
    return clientIdByName(*m_clients, cbBuyClientCode->currentText(), -1);
}

// ---- opening and closing ----------------------------------------------------------------------

void BuyDemandPanel::applyMode(Mode mode)
{
    m_mode = mode;
    labBuyCaption->setText(mode == bmBuy ? BuyCaption : CounterCaption);
    // The buy caption reads the lot label as it is now, so this must run after that label is
    // filled; for lot "15" the button reads the buy caption followed by 15.
    btnOKBuyDemand->setText(mode == bmBuy ? BuyButtonCaption + lblBuyNumLot->text() : CounterButtonCaption);
}

// Width comes from the host's maximum width, less a scrollbar and 4 pixels, but never below the
// panel's minimum. Each listed control ends 20 pixels before the right edge, at least 20 wide:
// with w = 600 a box at x = 190 becomes 390 wide. The grid keeps at least 100.
void BuyDemandPanel::widenControls()
{
    const int w = m_panel->maximumWidth();
    resize(std::max(w - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 4, minimumWidth()), height());
    for (QWidget *c :
         QList<QWidget *>{cbBuyClientCode, cbBuyBranch, meBuyNameGood, meBuyLocation, edBuyDelivCondition,
                          cbBuyDelivPeriodMethod, cbBuyFinance, beBuyPayCondition, meBuyAddInfo})
        c->resize(std::max(20, w - c->x() - 20), c->height());
    sgBuyRootGoods->resize(std::max(100, w - sgBuyRootGoods->x() - 20), sgBuyRootGoods->height());
}

// Three cases follow: a closed panel opens at OpenPercent in the given mode; an open panel in the
// other mode only switches mode; an open panel in the same mode closes and nothing else runs.
// Delivery controls are editable only in counter mode, the finance source only in buy mode.
void BuyDemandPanel::openBuyPanel(Mode mode)
{
    // Clearing the flag lets the next detail read overwrite every field.
    m_sale.BuyPanelChanged = false;
    m_sale.btnInfoDemand->setText(QStringLiteral("О заявке"));
    m_sale.btnCompareDemands->setText(QStringLiteral("Сравнить"));
    const bool buy = mode == bmBuy;
    for (QWidget *c : QList<QWidget *>{cbBuyDelivPeriod, cbBuyDelivPeriodMethod, dtpBuyDelivPeriodDateTo,
                                       dtpBuyDelivPeriodDateFrom})
        c->setEnabled(!buy);
    lblFieldBuyFinance->setVisible(buy);
    cbBuyFinance->setVisible(buy);

    if (!SaleDemandsPanel::isSidePanelOpen(m_panel)) {
        applyMode(mode);
        m_sale.openSidePanel(m_panel, OpenPercent);
        widenControls();
        layOutDeliveryControls();
    } else if (m_mode != mode) {
        applyMode(mode);
    } else {
        m_sale.closeSidePanels();
        return;
    }
    meBuyLocation->setEnabled(false);
    edBuyDelivCondition->setEnabled(false);
    QPalette grey = edBuyDelivCondition->palette();
    grey.setColor(QPalette::Base, ReadOnlyGrey);
    edBuyDelivCondition->setPalette(grey);
    beBuyPayCondition->setEnabled(!buy);
    // The sale grid's rows are passed counted from 1, hence currentRow() + 1.
    if (m_sale.sgSaleDemands->currentRow() >= 0)
        m_sale.SelectSaleDemand(m_sale.sgSaleDemands->currentRow() + 1, false);
    sgBuyRootGoods->viewport()->update();
    if (buy)
        seBuyCost->setFocus();
    else
        cbBuyDelivPeriod->setFocus();
}

// Opens at the narrower CollapsedPercent and keeps the current mode and enabled states; an open
// panel is closed instead.
void BuyDemandPanel::toggleBuyPanel()
{
    m_sale.BuyPanelChanged = false;
    if (SaleDemandsPanel::isSidePanelOpen(m_panel)) {
        m_sale.closeSidePanels();
        return;
    }
    m_sale.openSidePanel(m_panel, CollapsedPercent);
    widenControls();
    layOutDeliveryControls();
}

// ---- filling ----------------------------------------------------------------------------------

protocol::TPayConditionData BuyDemandPanel::resetPayConditionData()
{
    return readers::resetPayConditionData();
}

void BuyDemandPanel::LoadPayConditionData(const DemandDetail &d)
{
    FPayConditionData = d.payment;
}

void BuyDemandPanel::takeDetail(const DemandDetail &d)
{
    // Detail is ignored while the panel is closed. Pay conditions are reloaded only when the user
    // has changed nothing or the lot was gone, so edited conditions survive a refill caused only
    // by a new lot or step.
    if (!SaleDemandsPanel::isSidePanelOpen(m_panel))
        return;
    if (!m_sale.BuyPanelChanged || m_lotGone)
        LoadPayConditionData(d);
    // A panel the user changed is refilled only when it shows another lot or price step, or when
    // its lot was gone and the user has chosen one again.
    if (!m_sale.BuyPanelChanged || m_lotGone || buyPanelStale(d))
        fillBuyPanel(d);
}

void BuyDemandPanel::lotGone()
{
    // The flag stays set until fillBuyPanel clears it; btnOKBuyDemandClick refuses to send while
    // it is set.
    m_lotGone = true;
    lblBuyLotGone->setText(QStringLiteral("Лот больше не показан в списке: выберите лот снова"));
    lblBuyLotGone->show();
    btnOKBuyDemand->setEnabled(false);
}

void BuyDemandPanel::fillBuyerClients(const QList<referencelists::ClientEntry> &clients)
{
    referencelists::fillClientBox(cbBuyClientCode, clients);
    // With one entry or none there is nothing to choose, so the box stays disabled.
    cbBuyClientCode->setEnabled(cbBuyClientCode->count() > 1);
}

void BuyDemandPanel::enableBidButtons()
{
    // A box opened by the send lets the timer fire; the buttons wait for the send to end.
    if (m_sending)
        return;
    // The OK button stays off while the lot is gone; fillBuyPanel re-enables it when a lot is
    // chosen again.
    btnOKBuyDemand->setEnabled(!m_lotGone);
    btnCancelBuyDemand->setEnabled(true);
}

// The first item depends on the period: "-" with code 99 for FixedTermCode, code 1 otherwise;
// FromStartMethod is always second. The old choice is kept when its code is still listed, else the
// first item is chosen: method 3 with a switch to period 32 gives items [99, 3] and keeps 3 at
// index 1. Signals are blocked, so the caller must lay the row out and mark the change itself.
void BuyDemandPanel::refillDeliveryMethods()
{
    const int kept = selectedCode(cbBuyDelivPeriodMethod);
    const QSignalBlocker quiet(cbBuyDelivPeriodMethod);
    cbBuyDelivPeriodMethod->clear();
    if (selectedCode(cbBuyDelivPeriod) == FixedTermCode)
        cbBuyDelivPeriodMethod->addItem(QStringLiteral("-"), 99);
    else
        cbBuyDelivPeriodMethod->addItem(QStringLiteral("с даты регистрации договора на Бирже"), 1);
    cbBuyDelivPeriodMethod->addItem(QStringLiteral("с даты начала поставки"), FromStartMethod);
    const int index = cbBuyDelivPeriodMethod->findData(kept);
    cbBuyDelivPeriodMethod->setCurrentIndex(index >= 0 ? index : 0);
}

void BuyDemandPanel::layOutDeliveryControls()
{
    // Falls back to the panel's own width when the host sets no maximum width.
    const int w = m_panel->maximumWidth() > 0 ? m_panel->maximumWidth() : width();
    QComboBox *period = cbBuyDelivPeriod;
    QComboBox *method = cbBuyDelivPeriodMethod;
    const int methodCode = selectedCode(method);
    // The date-from picker goes at the right edge, 20 pixels in, and the method box shrinks to end
    // 10 pixels before it.
    auto commonEnd = [&] {
        dtpBuyDelivPeriodDateFrom->show();
        dtpBuyDelivPeriodDateFrom->move(w - dtpBuyDelivPeriodDateFrom->width() - 20, period->y());
        method->resize(std::max(20, dtpBuyDelivPeriodDateFrom->x() - 10 - method->x()), method->height());
    };
    // A fixed term shows the date-to picker right after the period box and the method box after
    // it: period at x = 190, width 170, gives the picker at 370 and the method box at 480. The
    // date-from picker appears only for FromStartMethod.
    if (selectedCode(period) == FixedTermCode) {
        dtpBuyDelivPeriodDateTo->show();
        dtpBuyDelivPeriodDateFrom->hide();
        dtpBuyDelivPeriodDateTo->move(period->x() + period->width() + 10, period->y());
        method->move(dtpBuyDelivPeriodDateTo->x() + dtpBuyDelivPeriodDateTo->width() + 10, period->y());
        if (methodCode != FromStartMethod) {
            method->resize(std::max(20, w - method->x() - 20), method->height());
            return;
        }
        commonEnd();
        return;
    }
    dtpBuyDelivPeriodDateTo->hide();
    dtpBuyDelivPeriodDateFrom->hide();
    method->move(period->x() + period->width() + 10, period->y());
    if (method->currentIndex() < 0)
        return;
    if (methodCode != FromStartMethod) {
        // The method box sits at period x + width + 10, so this width also ends 20 pixels before
        // the edge: w - 190 - 170 - 30 equals w - 370 - 20.
        method->resize(std::max(20, w - period->x() - period->width() - 30), method->height());
        return;
    }
    commonEnd();
}

void BuyDemandPanel::cbBuyClientCodeChange()
{
    markChanged();
    // Branches belong to a client, so each client change refills the branch list.
    referencelists::fillClientBranches(cbBuyBranch, chosenClientId());
}

void BuyDemandPanel::fillBuyPanel(const DemandDetail &d)
{
    if (m_lotGone) {
        m_lotGone = false;
        lblBuyLotGone->hide();
        lblBuyLotGone->clear();
        // Back unless a bid's one second is still running.
        btnOKBuyDemand->setEnabled(!m_sending && !(m_buttonTimer && m_buttonTimer->isActive()));
    }
    // Order matters: period items first, then the method list refilled for the chosen period, then
    // the method chosen, then dates and layout, because each step reads the one before.
    buyFillMark = 0;
    // Both pickers start at today and are overwritten only by valid dates from the detail.
    dtpBuyDelivPeriodDateTo->setDate(QDate::currentDate());
    dtpBuyDelivPeriodDateFrom->setDate(QDate::currentDate());

    {
        const QSignalBlocker quiet(cbBuyDelivPeriod);
        cbBuyDelivPeriod->clear();
        // Only term ids found in DeliveryTermList are listed, each carrying its numeric code as
        // data; if statTerm is not among them, no period is selected.
        for (const QString &code : d.termIds) {
            const int at = DeliveryTermIndex(code);
            if (at >= 0)
                cbBuyDelivPeriod->addItem(DeliveryTermList.at(at).name, code.toInt());
        }
        chooseCode(cbBuyDelivPeriod, d.statTerm);
    }
    refillDeliveryMethods();
    {
        const QSignalBlocker quiet(cbBuyDelivPeriodMethod);
        chooseCode(cbBuyDelivPeriodMethod, d.deliveryMethod);
    }
    if (d.deliveryDateBegin.isValid())
        dtpBuyDelivPeriodDateFrom->setDate(d.deliveryDateBegin);
    if (d.deliveryDateEnd.isValid())
        dtpBuyDelivPeriodDateTo->setDate(d.deliveryDateEnd);
    layOutDeliveryControls();

    const QString &currency = d.currency();
    // Decimals follow the currency; the minimum is dropped to 0 first so a minimum left from an
    // earlier lot cannot clamp the new cost.
    seBuyCost->setDecimals(CurrencyPrecision(currency));
    seBuyCost->setMinimum(0);

    lblBuyDemand->setText(QString::number(m_sale.SelectedDemandId));
    lblBuyNumLot->setText(d.numLot);
    meBuyNameGood->setPlainText(d.nameGood);
    lblBuySostav->setText(d.marka);
    lblBuyTax->setText(d.tax);
    lblBuySquare->setText(d.sizeGood);
    lblBuyLotValue->setText(d.goodLotValue);
    lblBuyValuta->setText(currency);
    lblBuyAct->setText(d.vatRate());
    edBuyDelivCondition->setText(d.deliveryCondition);
    beBuyPayCondition->setText(d.payCondition);
    // buyPanelStale compares against exactly this text, percent sign included.
    lblBuyPriceStep->setText(priceStepText() + QLatin1Char('%'));
    // Run again so the buy button shows the new lot number.
    applyMode(m_mode);

    FillGoodsTable(sgBuyRootGoods, d.goods, true);

    // The client is matched by the name for the detail's client id, falling back to the first
    // entry or to no selection; signals are blocked, so the branches are refilled explicitly
    // below.
    if (m_clients) {
        const QString clientName = clientNameById(*m_clients, d.nameClient);
        const int index = cbBuyClientCode->findText(clientName);
        const QSignalBlocker quiet(cbBuyClientCode);
        cbBuyClientCode->setCurrentIndex(
            clientName.isEmpty() || index < 0 ? (cbBuyClientCode->count() ? 0 : -1) : index);
    }
    referencelists::fillClientBranches(cbBuyBranch, chosenClientId());
    {
        const QSignalBlocker quiet(cbBuyBranch);
        // The buyer's branch is chosen by its code, with the same fallback to the first entry or
        // none.
        const int index = cbBuyBranch->findData(d.branchBuyer);
        cbBuyBranch->setCurrentIndex(index >= 0 ? index : (cbBuyBranch->count() ? 0 : -1));
    }

    // Rows are counted from 1 and checked against DemandRowEntries before SaleDemandRows is
    // indexed. A row with bids, Buying or BuySelf, has its goods stepped once upward; otherwise
    // the sums are only recomputed. The markChanged inside onPriceChange does nothing here because
    // buyFillMark is 0.
    const int row = m_sale.sgSaleDemands->currentRow() + 1;
    const bool hasBids = row >= 1 && row < DemandRowEntries &&
                         (m_sale.SaleDemandRows[row].Buying || m_sale.SaleDemandRows[row].BuySelf);
    if (hasBids)
        onPriceChange(true);
    else
        refreshBuySums();
    // A bid may not go below what the panel proposes; a counter demand may.
    seBuyCost->setMinimum(m_mode == bmCounter ? 0 : seBuyCost->value());

    meBuyLocation->setPlainText(d.location);
    edBuyDelivCondition->setText(d.deliveryCondition);

    {
        const QSignalBlocker quiet(cbBuyFinance);
        // Finance sources are loaded for the selected demand from the server with signals blocked,
        // so loading marks nothing.
        referencelists::loadFinanceSources(cbBuyFinance, m_sale.SelectedDemandId, m_server);
        bool isInteger = false;
        const int finance = d.financeId.trimmed().toInt(&isInteger);
        // A code that is not a number leaves the choice as it is; a counter demand, whose box is
        // hidden, takes only the detail's source.
        if (isInteger)
            chooseCode(cbBuyFinance, finance);
        else if (m_mode == bmCounter)
            cbBuyFinance->setCurrentIndex(-1);
    }
    meBuyAddInfo->setPlainText(d.addInformation);
    // From here on, user edits mark the panel changed.
    buyFillMark = 1;
}

bool BuyDemandPanel::buyPanelStale(const DemandDetail &d) const
{
    // The step text comes from the current price step source, not from the detail, so a changed
    // step alone makes the panel stale.
    return lblBuyNumLot->text() != d.numLot || lblBuyPriceStep->text() != priceStepText() + QLatin1Char('%');
}

// ---- prices -----------------------------------------------------------------------------------

void BuyDemandPanel::onPriceChange(bool up)
{
    markChanged();
    // Adding 1 to both sides keeps qFuzzyCompare usable near zero: a value and a minimum of 0
    // compare as 1 and 1. A downward step at the minimum leaves the grid as it is.
    const bool atMinimum = qFuzzyCompare(seBuyCost->value() + 1, seBuyCost->minimum() + 1);
    if (up || !atMinimum) {
        stepGoodsPrices(sgBuyRootGoods, lblBuyValuta->text(), lblBuyAct->text(), priceStepValue(), up);
        // The cost field takes the grid's cost-with-VAT sum, so the shown cost follows the
        // repriced goods.
        seBuyCost->setValue(GoodsColumnSum(sgBuyRootGoods, gcCostWithVat, lblBuyValuta->text()));
    }
    refreshBuySums();
}

void BuyDemandPanel::refreshBuySums()
{
    const QString currency = lblBuyValuta->text();
    lblBuyStartPrice->setText(goodsSumText(sgBuyRootGoods, gcStartPrice, currency));
    lblBuyCurPrice->setText(goodsSumText(sgBuyRootGoods, gcCurPrice, currency));
    // A VAT rate that does not parse as a fraction yields the NaN fallback, and the VAT sum then
    // shows "-" instead of a total.
    const bool rateIsNumber = !std::isnan(protocol::parseFraction(lblBuyAct->text(), std::nan("")));
    lblBuySumAct->setText(rateIsNumber ? goodsSumText(sgBuyRootGoods, gcVatAmount, currency)
                                       : QStringLiteral("-"));
    // After this the cost field equals the grid's cost-with-VAT sum, whatever was typed into it
    // before.
    seBuyCost->setValue(GoodsColumnSum(sgBuyRootGoods, gcCostWithVat, currency));
}

// ---- submission -------------------------------------------------------------------------------

QString BuyDemandPanel::checkBuyDemand() const
{
    // Checks run in order and only the first failure's message is returned; an empty string means
    // the demand may be sent.
    if (protocol::parseInteger(lblBuyDemand->text().trimmed(), -1) < 0)
        return QStringLiteral("Повторите, пожалуйста, подачу заявки!");
    if (cbBuyDelivPeriod->currentIndex() < 0 || cbBuyDelivPeriodMethod->currentIndex() < 0)
        return QStringLiteral("Необходимо указать сроки заготовки!");
    // Dates are compared only when both pickers are shown, that is a fixed term with the
    // from-start method.
    if (!dtpBuyDelivPeriodDateTo->isHidden() && !dtpBuyDelivPeriodDateFrom->isHidden() &&
        dtpBuyDelivPeriodDateTo->date() < dtpBuyDelivPeriodDateFrom->date())
        return QStringLiteral("Дата окончания заготовки должна быть больше даты начала заготовки!");
    // The lot volume must read as a number above 0; an unreadable text counts as 0 and is refused.
    if (screenNumber(lblBuyLotValue->text(), 0) <= 0)
        return QStringLiteral("Неверно введен объём лота!");
    // The request needs a code for each of these; without one the server could only guess. The
    // finance box is hidden in counter mode: a counter demand goes without a source then.
    if (m_mode == bmBuy && cbBuyFinance->currentIndex() < 0)
        return QStringLiteral("Не выбран источник финансирования!");
    if (chosenClientId() < 0)
        return QStringLiteral("Не выбран код клиента!");
    if (cbBuyBranch->currentIndex() < 0)
        return QStringLiteral("Не выбрано подразделение!");
    return QString();
}

QString BuyDemandPanel::buyDemandRequest() const
{
    protocol::DeliveryTerms terms;
    terms.statTerm = selectedCode(cbBuyDelivPeriod);
    terms.deliveryMethod = selectedCode(cbBuyDelivPeriodMethod);
    // Only shown pickers contribute dates, so a hidden picker's default of today is never sent.
    if (!dtpBuyDelivPeriodDateFrom->isHidden())
        terms.dateBegin = dtpBuyDelivPeriodDateFrom->date();
    if (!dtpBuyDelivPeriodDateTo->isHidden())
        terms.dateEnd = dtpBuyDelivPeriodDateTo->date();

    RequestWriter w;
    w.add(QLatin1String("ID_DEMAND"), lblBuyDemand->text().trimmed())
        .add(QLatin1String("ID_SECTION"), m_state.SectionId)
        .add(QLatin1String("ID_SESSION"), m_state.SessionId)
        .addFraction(QLatin1String("LOT_VALUE"), screenNumber(lblBuyLotValue->text()))
        .addFraction(QLatin1String("PRICE"), seBuyCost->value())
        .add(QLatin1String("ID_NAPRAV"), 1)
        .add(QLatin1String("ID_FINANCE"),
             cbBuyFinance->currentIndex() < 0 ? QString() : QString::number(selectedCode(cbBuyFinance)))
        .add(QLatin1String("DELIVERY_CONDITION"), edBuyDelivCondition->text().trimmed())
        .addFragment(protocol::DeliveryTermsFragment(terms))
        .addFragment(protocol::PayConditionFragment(FPayConditionData))
        .addFreeText(QLatin1String("ADD_INFORMATION"), meBuyAddInfo->toPlainText())
        .add(QLatin1String("ID_FIRM_BRANCH"), selectedCode(cbBuyBranch));
    // Goods are numbered from 1 in the request and from 0 in the grid: two goods give ID_GOOD1,
    // CUR_PRICE1, CUR_LOT_VALUE1, then the same keys ending in 2, read from grid rows 0 and 1.
    const int goods = goodsCount(sgBuyRootGoods);
    for (int n = 1; n <= goods; ++n) {
        const QByteArray number = QByteArray::number(n);
        w.add(QLatin1String(QByteArray("ID_GOOD") + number), goodCode(sgBuyRootGoods, n))
            .addFraction(QLatin1String(QByteArray("CUR_PRICE") + number),
                         screenNumber(sgBuyRootGoods->cellText(n - 1, gcCurPrice)))
            .addFraction(QLatin1String(QByteArray("CUR_LOT_VALUE") + number),
                         screenNumber(sgBuyRootGoods->cellText(n - 1, gcVolume)));
    }
    return w.add(QLatin1String("ID_CLIENT"), chosenClientId()).endRow();
}

void BuyDemandPanel::btnOKBuyDemandClick()
{
    // Order: refuse a gone lot, validate, refuse a send already running, ask the optional
    // beforeSend hook, then build the request and disable the buttons before calling the server.
    if (m_lotGone)
        return;
    const QString refusal = checkBuyDemand();
    if (!refusal.isEmpty()) {
        ui::MessageBox::info(refusal);
        return;
    }
    if (m_sending)
        return;
    // beforeSend is optional; when set and it returns false, nothing is sent.
    if (beforeSend) {
        const QString demand = lblBuyDemand->text().trimmed();
        const double cost = seBuyCost->value();
        if (!beforeSend(demand.toInt(), cost))
            return;
        // Polls run while the question waits: what was asked about is sent, or nothing.
        if (m_lotGone || lblBuyDemand->text().trimmed() != demand || seBuyCost->value() != cost) {
            m_server.ShowStatus(
                QStringLiteral("Заявка не отправлена: лот или цена изменились, пока шёл вопрос"));
            return;
        }
    }
    QString request = buyDemandRequest();
    // Both buttons are disabled and the one-second timer started before the call, so a repeated
    // click cannot start a second send.
    btnOKBuyDemand->setEnabled(false);
    btnCancelBuyDemand->setEnabled(false);
    if (m_buttonTimer) {
        m_buttonTimer->setSingleShot(true);
        m_buttonTimer->start(1000);
    }
    m_sending = true;
    // However the send ends, the buttons come back one timer period after its end: a click the
    // window system queued during a slow call must not find them enabled and send again.
    const auto ended = qScopeGuard([this] {
        m_sending = false;
        if (m_buttonTimer)
            m_buttonTimer->start(1000);
    });

    TradingServer::Reply reply;
    // A counter demand goes by its own call without the confirmation loop.
    if (m_mode == bmCounter) {
        reply = m_server.call(QStringLiteral("AddEngAlterRootDemand"), request,
                              TradingServer::NeedsSectionAndSession);
    } else {
        // Listing ConfirmationNeeded lets that reply come back as a refusal the loop below
        // handles. Each time the user is asked with the server's message, No being the default; No
        // ends the loop with the error cleared, so the reply is then shown as status instead of an
        // error box.
        const QList<qint32> confirmation{protocol::reply::ConfirmationNeeded};
        reply = m_server.call(QStringLiteral("AddEngRootDemand"), request,
                              TradingServer::NeedsSectionAndSession, confirmation);
        while (reply.refused(protocol::reply::ConfirmationNeeded)) {
            if (!ui::MessageBox::question(QStringLiteral("Заявки"), reply.ErrMsg, ui::Button::No,
                                          ui::Icon::Information)) {
                reply.ErrCode = 0;
                reply.ErrMsg.clear();
                break;
            }
            // One confirmation mark is enough, however often the server asks.
            if (!request.endsWith(QLatin1String("LEADING_BUYER=1")))
                request += QLatin1String("LEADING_BUYER=1");
            reply = m_server.call(QStringLiteral("AddEngRootDemand"), request,
                                  TradingServer::NeedsSectionAndSession, confirmation);
        }
    }
    // A transport failure has been shown already; nothing is refreshed.
    if (!reply.called)
        return;
    // A success or a cleared error goes to the status line; any other error opens a message box.
    if (reply.ok || reply.ErrCode == 0)
        m_server.ShowStatus(reply.ErrMsg);
    else
        ui::MessageBox::info(reply.ErrMsg);
    // The sale list is reloaded after every completed call, success or failure.
    reloadAndReselect();
}

void BuyDemandPanel::reloadAndReselect()
{
    // The flag is cleared first so the detail read for the reselected row refills the panel.
    m_sale.BuyPanelChanged = false;
    m_sale.LoadSaleDemands();
    m_sale.sgSaleDemands->setFocus();
    if (m_sale.sgSaleDemands->currentRow() >= 0)
        m_sale.SelectSaleDemand(m_sale.sgSaleDemands->currentRow() + 1, false);
}

void BuyDemandPanel::beBuyPayConditionClick()
{
    // The panel counts as changed even if the edit is cancelled. The editor works on a copy, which
    // replaces the stored data only when it returns true; the field text is refreshed from the
    // stored data either way.
    m_sale.BuyPanelChanged = true;
    if (editPayConditions) {
        protocol::TPayConditionData copy = FPayConditionData;
        if (editPayConditions(copy))
            FPayConditionData = copy;
    }
    beBuyPayCondition->setText(FPayConditionData.PayCondition);
}

void BuyDemandPanel::btnDelLastBuyDemandClick()
{
    // Rows are counted from 1 and bounds-checked before SaleDemandRows is read; without a valid
    // row nothing happens.
    const int row = m_sale.sgSaleDemands->currentRow() + 1;
    if (row < 1 || row >= DemandRowEntries)
        return;
    const int demandId = m_sale.SaleDemandRows[row].DemandId;
    // The user confirms first, with Yes as the default.
    if (!ui::MessageBox::question(QStringLiteral("Заявки"), QStringLiteral("Снять заявку на покупку?"),
                                  ui::Button::Yes, ui::Icon::Information))
        return;
    const TradingServer::Reply reply = m_server.call(QStringLiteral("DelEngLastBuyDemandById"),
                                                     RequestWriter()
                                                         .add(QLatin1String("ID_SECTION"), m_state.SectionId)
                                                         .add(QLatin1String("ID_SESSION"), m_state.SessionId)
                                                         .add(QLatin1String("ID_DEMAND"), demandId)
                                                         .endRow(),
                                                     TradingServer::NeedsSectionAndSession);
    // Only a successful call reloads the list; a call that did not go through shows nothing here,
    // as in btnOKBuyDemandClick.
    if (reply.ok) {
        m_server.ShowStatus(reply.ErrMsg);
        m_sale.LoadSaleDemands();
    } else if (reply.called) {
        ui::MessageBox::info(reply.ErrMsg);
    }
}
