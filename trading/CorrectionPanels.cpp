/*
 * Builds the demand correction forms. CorrectionForm lays out a header and a two-column grid
 * holding the lot fields, terms, client, goods table and two buttons, naming each widget from a
 * Names table. Two subclasses alias those widgets under their own names. EditDemandPanel (period
 * 1) sits in the sale panel's edit side panel and refills from each detail the sale panel reads,
 * unless the user has edited it. Per3DemandPanel (seller review) adds an editable cost whose steps
 * move the goods prices. Each fill runs with fillMark 0 and user edits emit userChanged. The OK
 * path builds a Correction from the screen, checks it against FDemandDataBefore and sends
 * EditNewEngRootDemand.
 */
#include "CorrectionPanels.h"

#include "DeliveryTermsRow.h"
#include "GoodsTable.h"
#include "GridColumns.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "PriceSpinBox.h"
#include "ProtocolCodes.h"
#include "ReferenceLists.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "WidgetKit.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

using readers::DemandDetail;
using widgetkit::named;

namespace {

// Side panel widths as a percentage handed to the sale panel: OpenPercent when the edit button
// opens the panel, CollapsedPercent when the toggle reopens a closed one.
constexpr int OpenPercent = 70;
constexpr int CollapsedPercent = 50;

// NaN is passed as the fallback, so any result other than NaN counts as a number; the VAT sum is
// shown or replaced by "-" on this test.
bool isNumber(const QString &text)
{
    return !std::isnan(protocol::parseFraction(text, std::nan("")));
}

// Grey strip with gold text over a horizontal layout; callers reach that layout through a
// static_cast, so it has to stay a QHBoxLayout.
QWidget *headerBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, QColor(105, 105, 105));
    palette.setColor(QPalette::WindowText, QColor(249, 216, 115));
    bar->setPalette(palette);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 2, 2);
    return bar;
}

} // namespace

// ---- the shared form ---------------------------------------------------------------------------

CorrectionForm::CorrectionForm(int periodType, const QString &caption, const Names &n, TradingServer &server,
                               TradingState &state, QWidget *parent)
    : QWidget(parent), m_server(server), m_state(state), m_periodType(periodType)
{
    // Header row: the bold caption, then the bold demand number, then a stretch. Subclasses add to
    // this row afterwards. EditDemandPanel appends its toggle after the stretch. Per3DemandPanel
    // inserts at index 2, which, counting caption 0 and number 1, lands just before the stretch.
    m_header = headerBar(this);
    auto *title = new QLabel(caption, m_header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    demandNumber = named(new QLabel(m_header), n.demand);
    demandNumber->setFont(bold);
    auto *headerRow = static_cast<QHBoxLayout *>(m_header->layout());
    headerRow->addWidget(title);
    headerRow->addWidget(demandNumber);
    headerRow->addStretch(1);

    m_body = new QWidget(this);
    auto *form = new QGridLayout(m_body);
    form->setContentsMargins(6, 4, 6, 4);
    form->setColumnStretch(1, 1);
    // row counts grid rows; each helper below puts its caption in column 0 and its widget in
    // column 1 and then advances row, so fields appear top to bottom in call order.
    int row = 0;
    auto field = [&](const char *label, QWidget *w) {
        form->addWidget(new QLabel(QString::fromUtf8(label), m_body), row, 0, Qt::AlignTop);
        form->addWidget(w, row++, 1);
        return w;
    };
    auto value = [&](const char *label, const char *name) {
        auto *l = named(new QLabel(m_body), name);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        field(label, l);
        return l;
    };
    auto memo = [&](const char *label, const char *name) {
        auto *m = named(new QPlainTextEdit(m_body), name);
        m->setReadOnly(true);
        m->setMaximumHeight(44);
        field(label, m);
        return m;
    };
    auto line = [&](const char *label, const char *name) {
        auto *e = named(new QLineEdit(m_body), name);
        field(label, e);
        return e;
    };

    numLotLabel = value("Лот №", n.numLot);
    nameGoodMemo = memo("Наименование", n.nameGood);
    sostavLabel = value("Состав насаждения", n.sostav);
    taxLabel = value("Разряд такс", n.tax);
    squareLabel = value("Площадь делянки,га", n.square);
    lotValueLabel = value("Объем", n.lotValue);
    valutaLabel = value("Валюта", n.valuta);
    startPriceLabel = value("Стартовая стоимость", n.startPrice);
    curPriceLabel = value("Текущая стоимость", n.curPrice);
    priceStepLabel = value("Шаг цены", n.priceStep);
    actLabel = value("Ставка НДС", n.act);
    sumActLabel = value("Сумма НДС", n.sumAct);
    // Only the seller-review form gets an editable cost box, ranging from 0 to 1e11; every other
    // period shows the cost as a label. Only one of costBox and costLabel is created, and
    // refreshSums and correction() test which one exists.
    if (periodType == protocol::period::SellerReview) {
        costBox = named(new TPriceSpinBox(m_body), n.cost);
        costBox->setMinimum(0);
        costBox->setMaximum(100000000000.0);
        field("Стоимость (с уч. НДС)", costBox);
    } else {
        costLabel = value("Стоимость (с уч. НДС)", n.cost);
    }
    // Per3Names has nullptr for the location, so the period-3 form has no location field and
    // fillTerms skips it.
    if (n.location) {
        locationEdit = line("Местонахождение товара", n.location);
        locationEdit->setReadOnly(true);
    }
    // Client and branch boxes are display only here; showClient fills them from the demand.
    clientBox = named(new QComboBox(m_body), n.clientCode);
    clientBox->setEnabled(false);
    field("Код клиента", clientBox);
    branchBox = named(new QComboBox(m_body), n.branch);
    branchBox->setEnabled(false);
    field("Подразделение", branchBox);
    delivConditionEdit = line("Условия заготовки", n.delivCondition);
    delivConditionEdit->setReadOnly(true);
    delivery = new DeliveryTermsRow(n.delivPeriod, n.dateTo, n.method, n.dateFrom, m_body);
    field("Сроки заготовки", delivery);
    payConditionEdit = line("Условия оплаты", n.payCondition);
    payConditionEdit->setReadOnly(true);
    // The payment terms button sits at the edit's trailing edge; its object name is the edit's
    // name followed by "Button".
    payConditionButton = payConditionEdit->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                                     QLineEdit::TrailingPosition);
    payConditionButton->setObjectName(QLatin1String(n.payCondition) + QStringLiteral("Button"));
    addInfoMemo = memo("Доп. информация", n.addInfo);

    goodsGrid = named(new ui::OwnerDrawnGrid(m_body), n.goods);
    gridcolumns::setHeaderCaptions(goodsGrid, gridcolumns::goodsCaptions());
    // Period 3 uses the Per3 goods layout and every other period the standard one; the same grid
    // columns are read back later by column constant.
    setUpGoodsTable(goodsGrid,
                    periodType == protocol::period::SellerReview ? GoodsLayout::Per3 : GoodsLayout::Standard);
    goodsGrid->setMinimumHeight(110);
    form->addWidget(goodsGrid, row++, 0, 1, 2);

    okButton = named(new ui::PanelButton(QString(), m_body), n.ok);
    okButton->setHotColours(ui::PanelButton::GoldFace, ui::PanelButton::GoldText);
    closeButton = named(new ui::PanelButton(QStringLiteral("Закрыть"), m_body), n.close);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(okButton);
    buttons->addWidget(closeButton);
    buttons->addStretch(1);
    form->addLayout(buttons, row++, 0, 1, 2);
    // A stretch on the empty row below the buttons keeps the fields packed at the top when the
    // panel is taller than its content.
    form->setRowStretch(row, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_body, 1);

    // Term changes pass through emitChanged, so they count as user edits only once a fill has
    // finished.
    connect(delivery, &DeliveryTermsRow::changed, this, &CorrectionForm::emitChanged);
    connect(payConditionButton, &QAction::triggered, this, &CorrectionForm::payConditionClick);
}

// fillMark is 0 while a fill is under way and 1 after it, so widget signals raised by the fill
// itself do not mark the panel as changed.
void CorrectionForm::emitChanged()
{
    if (fillMark == 1)
        emit userChanged();
}

// Both price step readers use the moderator panel when it is wired; without it the text is empty
// and the value is 0.
QString CorrectionForm::priceStepText() const
{
    return m_priceStep ? m_priceStep->priceStepText() : QString();
}

double CorrectionForm::priceStepValue() const
{
    return m_priceStep ? m_priceStep->priceStep() : 0;
}

// Takes the demand's payment record as it is. payConditionClick edits a copy of it, and
// correction() sends whatever it holds.
void CorrectionForm::LoadPayConditionData(const DemandDetail &d)
{
    FPayConditionData = d.payment;
}

// Shared fill of the read-only lot fields and terms from a detail. The sums are left to
// refreshSums, which the callers run once the goods table is filled.
void CorrectionForm::fillTerms(const DemandDetail &d)
{
    delivery->fill(d.termIds, d.statTerm, d.deliveryMethod, d.deliveryDateBegin, d.deliveryDateEnd);
    const QString &currency = d.currency();
    numLotLabel->setText(d.numLot);
    nameGoodMemo->setPlainText(d.nameGood);
    sostavLabel->setText(d.marka);
    taxLabel->setText(d.tax);
    squareLabel->setText(d.sizeGood);
    lotValueLabel->setText(d.lotValue);
    valutaLabel->setText(currency);
    actLabel->setText(d.vatRate());
    // The step shown is the moderator panel's current step as a percentage, not a value from the
    // detail.
    priceStepLabel->setText(priceStepText() + QLatin1Char('%'));
    if (locationEdit)
        locationEdit->setText(d.location);
    delivConditionEdit->setText(d.deliveryCondition);
    payConditionEdit->setText(d.payCondition);
    addInfoMemo->setPlainText(d.addInformation);
    FillGoodsTable(goodsGrid, d.goods, true);
}

// Lists every known client by name with its identifier as item data, then selects the demand's
// client by the trimmed identifier. The branch box is refilled for that identifier parsed as an
// integer, which is -1 when it does not parse.
void CorrectionForm::showClient(const QString &clientId, int branchId)
{
    clientBox->clear();
    if (m_clients) {
        for (const referencelists::ClientEntry &client : *m_clients)
            clientBox->addItem(client.name, client.id);
    }
    int index = clientBox->findData(clientId.trimmed());
    // A client the list does not know is still the demand's: shown by its identifier.
    if (index < 0 && !clientId.trimmed().isEmpty()) {
        clientBox->addItem(clientId.trimmed(), clientId.trimmed());
        index = clientBox->count() - 1;
    }
    // With an empty identifier that matches nothing, index stays -1 and the box shows no
    // selection.
    clientBox->setCurrentIndex(index);
    referencelists::fillClientBranches(branchBox, int(protocol::parseInteger(clientId, -1)));
    // A branch that is not among the client's branches leaves the box's choice as
    // fillClientBranches set it.
    const int branch = branchBox->findData(branchId);
    if (branch >= 0)
        branchBox->setCurrentIndex(branch);
    // The demand's client and branch are not the seller's to change.
    branchBox->setEnabled(false);
}

// Recomputes the lot's sums from the goods grid in the currency shown on screen. The VAT sum
// appears only when the VAT rate label parses as a number, otherwise it is "-".
void CorrectionForm::refreshSums()
{
    const QString currency = valutaLabel->text();
    startPriceLabel->setText(goodsSumText(goodsGrid, gcStartPrice, currency));
    curPriceLabel->setText(goodsSumText(goodsGrid, gcCurPrice, currency));
    sumActLabel->setText(isNumber(actLabel->text()) ? goodsSumText(goodsGrid, gcVatAmount, currency)
                                                    : QStringLiteral("-"));
    if (costLabel)
        costLabel->setText(goodsSumText(goodsGrid, gcCostWithVat, currency));
    // The period-3 cost box takes the numeric column sum, so its value moves with the goods
    // prices.
    if (costBox)
        costBox->setValue(GoodsColumnSum(goodsGrid, gcCostWithVat, currency));
}

// Reads the demand back from the screen for comparison with FDemandDataBefore. The lot volume
// becomes -1 and the lot number 0 when their labels do not parse.
readers::TDemandData CorrectionForm::demandDataAfter() const
{
    readers::TDemandData d;
    d.LotValue = screenNumber(lotValueLabel->text(), -1);
    d.NumLot = qint32(protocol::parseInteger(numLotLabel->text().trimmed(), 0));
    // Only the seller-review form trims the delivery condition; period 1 compares it as typed.
    d.DeliveryCondition = m_periodType == protocol::period::SellerReview
                              ? delivConditionEdit->text().trimmed()
                              : delivConditionEdit->text();
    d.DeliveryPeriod = delivery->periodCode();
    d.DeliveryMethod = delivery->methodCode();
    d.DeliveryDateFrom = delivery->dateFrom();
    d.DeliveryDateTo = delivery->dateTo();
    d.PayCondition = payConditionEdit->text();
    const int goods = goodsCount(goodsGrid);
    // Goods are numbered from 1 but grid rows from 0, so good n is row n - 1; each row adds one
    // volume and one current price, in row order.
    for (int n = 1; n <= goods; ++n) {
        d.Values << screenNumber(goodsGrid->cellText(n - 1, gcVolume));
        d.Prices << screenNumber(goodsGrid->cellText(n - 1, gcCurPrice));
    }
    return d;
}

// Builds the full correction. The period comes from the moderator panel's selection (-1 when none
// is wired) and the demand id from the header label (-1 when it does not parse). The cost comes
// from whichever of costBox and costLabel exists, 0 when the label does not parse.
readers::Correction CorrectionForm::correction() const
{
    readers::Correction c;
    c.periodType = m_periodType;
    c.periodId = m_priceStep ? m_priceStep->selectedPeriodId() : -1;
    c.demandId = int(protocol::parseInteger(demandNumber->text().trimmed(), -1));
    c.after = demandDataAfter();
    c.price = costBox ? costBox->value() : screenNumber(costLabel->text(), 0);
    const int goods = goodsCount(goodsGrid);
    for (int n = 1; n <= goods; ++n)
        c.goodCodes << goodCode(goodsGrid, n);
    c.pay = FPayConditionData;
    c.addInformation = addInfoMemo->toPlainText();
    // With no client selected the correction carries an empty client id.
    c.clientId = clientBox->currentIndex() < 0 ? QString() : clientBox->currentData().toString();
    return c;
}

// Returns false when nothing reached the server, either a local refusal or a call that was not
// made. Returns true once the server answered, whether it accepted or refused.
bool CorrectionForm::sendCorrection()
{
    const readers::Correction c = correction();
    // An empty refusal means the screen passes the local checks against the state recorded before
    // editing.
    const QString refusal = readers::correctionRefusal(c, FDemandDataBefore);
    // Past the change check the period-3 panel counts as changed, so a refresh keeps it.
    if (m_periodType == protocol::period::SellerReview &&
        (refusal.isEmpty() || refusal == QStringLiteral("Неверно введен объём лота!")))
        emit userChanged();
    if (!refusal.isEmpty()) {
        ui::MessageBox::info(refusal);
        return false;
    }
    // Every refusal, whatever its code, reaches the status line as well as the box.
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("EditNewEngRootDemand"), readers::editDemandRequest(m_state, c),
                      TradingServer::NeedsSectionAndSession);
    // A call that was not made returns false without any further message here.
    if (!reply.called)
        return false;
    // Here an accepted reply's text goes to the status line and a refused reply's text opens an
    // information box.
    if (reply.ok)
        m_server.ShowStatus(reply.ErrMsg);
    else
        ui::MessageBox::info(reply.ErrMsg);
    return true;
}

// Marks the panel changed before the dialog opens, however the dialog ends. The dialog works on a
// copy that replaces FPayConditionData only on OK. The edit then shows the record's PayCondition
// text in either case.
void CorrectionForm::payConditionClick()
{
    emit userChanged();
    if (editPayConditions) {
        protocol::TPayConditionData copy = FPayConditionData;
        if (editPayConditions(copy))
            FPayConditionData = copy;
    }
    payConditionEdit->setText(FPayConditionData.PayCondition);
}

// ---- period 1 ------------------------------------------------------------------------------------

namespace {

// Object names for the period-1 form in the field order of CorrectionForm::Names; the period-3
// table below passes nullptr for the location, which drops that field.
const CorrectionForm::Names EditNames = {
    "lblEditDemand",
    "lblEditNumLot",
    "meEditNameGood",
    "lblEditSostav",
    "lblEditTax",
    "lblEditSquare",
    "lblEditLotValue",
    "lblEditValuta",
    "lblEditStartPrice",
    "lblEditCurPrice",
    "lblEditPriceStep",
    "lblEditAct",
    "lblEditSumAct",
    "lblEditCost",
    "edEditLocation",
    "cbEditClientCode",
    "cbEditBranch",
    "edEditDelivCondition",
    "cbEditDelivPeriod",
    "dtpEditDelivPeriodDateTo",
    "cbEditDelivPeriodMethod",
    "dtpEditDelivPeriodDateFrom",
    "beEditPayCondition",
    "meEditAddInfo",
    "sgRootEdit",
    "btnOKEditDemand",
    "btnCancelEditDemand",
};

const CorrectionForm::Names Per3Names = {
    "lblNumDemand",
    "lblPer3NumLot",
    "mePer3NameGood",
    "lblPer3Sostav",
    "lblPer3Tax",
    "lblPer3Square",
    "lblPer3LotValue",
    "lblPer3Valuta",
    "lblPer3StartPrice",
    "lblPer3CurPrice",
    "lblPer3StepPrice",
    "lblPer3Act",
    "lblPer3SumAct",
    "sePer3Cost",
    nullptr,
    "cbPer3ClientCode",
    "cbPer3Branch",
    "edPer3DelivCondition",
    "cbPer3DelivPeriod",
    "dtpPer3DelivPeriodDateTo",
    "cbPer3DelivPeriodMethod",
    "dtpPer3DelivPeriodDateFrom",
    "bePer3PayCondition",
    "mePer3AddInfo",
    "sgPer3RootGoods",
    "btnEditDemand3",
    "btnDelDemand3",
};

} // namespace

// Period-1 correction panel. It becomes the widget of the sale panel's edit side panel when that
// is a scroll area, and it listens for each demand detail the sale panel reads.
EditDemandPanel::EditDemandPanel(TradingServer &server, TradingState &state, SaleDemandsPanel &sale,
                                 QWidget *parent)
    : CorrectionForm(protocol::period::Correction, QStringLiteral("Корректировка заявки"), EditNames, server,
                     state, parent),
      m_sale(sale)
{
    setObjectName(QStringLiteral("EditDemandPanel"));
    // These members point at the shared form's widgets under this panel's own names; the delivery
    // row supplies the four term controls.
    lblEditDemand = demandNumber;
    RzPanel12 = named(new ui::PanelButton(QStringLiteral(">"), header()), "RzPanel12");
    RzPanel12->setFixedWidth(24);
    header()->layout()->addWidget(RzPanel12);
    lblEditNumLot = numLotLabel;
    meEditNameGood = nameGoodMemo;
    lblEditSostav = sostavLabel;
    lblEditTax = taxLabel;
    lblEditSquare = squareLabel;
    lblEditLotValue = lotValueLabel;
    lblEditValuta = valutaLabel;
    lblEditStartPrice = startPriceLabel;
    lblEditCurPrice = curPriceLabel;
    lblEditSumAct = sumActLabel;
    lblEditCost = costLabel;
    lblEditPriceStep = priceStepLabel;
    lblEditAct = actLabel;
    edEditLocation = locationEdit;
    cbEditClientCode = clientBox;
    cbEditBranch = branchBox;
    edEditDelivCondition = delivConditionEdit;
    cbEditDelivPeriod = delivery->period;
    dtpEditDelivPeriodDateTo = delivery->pickerTo;
    cbEditDelivPeriodMethod = delivery->method;
    dtpEditDelivPeriodDateFrom = delivery->pickerFrom;
    beEditPayCondition = payConditionEdit;
    meEditAddInfo = addInfoMemo;
    sgRootEdit = goodsGrid;
    btnOKEditDemand = okButton;
    btnOKEditDemand->setText(QStringLiteral("Применить"));
    btnCancelEditDemand = closeButton;

    if (auto *area = qobject_cast<QScrollArea *>(m_sale.sbPanelEditDemand)) {
        area->setWidgetResizable(true);
        area->setWidget(this);
    }

    // Any user edit, or a press on the goods grid, sets the sale panel's EditPanelChanged, which
    // makes takeDetail skip later details so unsent edits are not overwritten.
    connect(this, &CorrectionForm::userChanged, this, [this] { m_sale.EditPanelChanged = true; });
    connect(sgRootEdit, &QTableWidget::cellPressed, this, [this] { m_sale.EditPanelChanged = true; });
    connect(&m_sale, &SaleDemandsPanel::demandDetailRead, this, &EditDemandPanel::takeDetail);
    connect(m_sale.btnEditDemand, &QPushButton::clicked, this, &EditDemandPanel::openEditPanel);
    connect(btnCancelEditDemand, &QPushButton::clicked, this, &EditDemandPanel::toggleEditPanel);
    connect(RzPanel12, &QPushButton::clicked, this, &EditDemandPanel::toggleEditPanel);
    connect(btnOKEditDemand, &QPushButton::clicked, this, &EditDemandPanel::btnOKEditDemandClick);
}

// Clears the changed flag so the next detail may refill the panel, and restores the plain captions
// of the info and compare buttons. The current sale row is reselected only when toggleSidePanel
// reports success, passing the row 1-based, so row 0 goes as 1.
void EditDemandPanel::openEditPanel()
{
    m_sale.EditPanelChanged = false;
    m_sale.btnInfoDemand->setText(QStringLiteral("О заявке"));
    m_sale.btnCompareDemands->setText(QStringLiteral("Сравнить"));
    if (!m_sale.toggleSidePanel(m_sale.sbPanelEditDemand, OpenPercent))
        return;
    if (m_sale.sgSaleDemands->currentRow() >= 0)
        m_sale.SelectSaleDemand(m_sale.sgSaleDemands->currentRow() + 1, false);
}

// An open panel closes to zero width and a closed one reopens at CollapsedPercent. Either way the
// changed flag is cleared, so the next detail refills it.
void EditDemandPanel::toggleEditPanel()
{
    QWidget *panel = m_sale.sbPanelEditDemand;
    if (SaleDemandsPanel::isSidePanelOpen(panel)) {
        panel->setFixedWidth(0);
        panel->hide();
    } else {
        m_sale.openSidePanel(panel, CollapsedPercent);
    }
    m_sale.EditPanelChanged = false;
}

// Ignores details while the panel is closed or still holds the user's unsent edits.
void EditDemandPanel::takeDetail(const DemandDetail &detail, int demandId)
{
    if (!SaleDemandsPanel::isSidePanelOpen(m_sale.sbPanelEditDemand) || m_sale.EditPanelChanged)
        return;
    LoadPayConditionData(detail);
    fillEditPanel(detail, demandId);
}

// FDemandDataBefore is taken from the detail before the fields are filled, so sendCorrection
// compares against the demand as read. fillMark stays 0 until the sums are done.
void EditDemandPanel::fillEditPanel(const DemandDetail &d, int demandId)
{
    fillMark = 0;
    FDemandDataBefore = readers::demandDataOf(d);
    lblEditDemand->setText(QString::number(demandId));
    fillTerms(d);
    showClient(d.idClient, d.branchSaler);
    refreshSums();
    fillMark = 1;
}

// After a correction reaches the server, whether accepted or refused, the sale list is reloaded
// and the changed flag cleared. The current row is then reselected (1-based) so a new detail can
// refill the panel.
void EditDemandPanel::btnOKEditDemandClick()
{
    if (!sendCorrection())
        return;
    m_sale.LoadSaleDemands();
    m_sale.EditPanelChanged = false;
    m_sale.sgSaleDemands->setFocus();
    if (m_sale.sgSaleDemands->currentRow() >= 0)
        m_sale.SelectSaleDemand(m_sale.sgSaleDemands->currentRow() + 1, false);
}

// ---- period 3 ------------------------------------------------------------------------------------

Per3DemandPanel::Per3DemandPanel(TradingServer &server, TradingState &state, QWidget *parent)
    : CorrectionForm(protocol::period::SellerReview, QStringLiteral("Информация по заявке"), Per3Names,
                     server, state, parent)
{
    // Period-3 (seller review) panel. Its cost box is editable, and stepping it moves the goods
    // prices. A hidden counter-demand marker is inserted in the header before the stretch.
    setObjectName(QStringLiteral("pnDemandPer3"));
    lblNumDemand = demandNumber;
    lblPer3CrossDemand = named(new QLabel(QStringLiteral("ВСТРЕЧНАЯ"), header()), "lblPer3CrossDemand");
    QFont bold = lblPer3CrossDemand->font();
    bold.setBold(true);
    lblPer3CrossDemand->setFont(bold);
    lblPer3CrossDemand->hide();
    static_cast<QHBoxLayout *>(header()->layout())->insertWidget(2, lblPer3CrossDemand);
    lblPer3NumLot = numLotLabel;
    mePer3NameGood = nameGoodMemo;
    lblPer3Sostav = sostavLabel;
    lblPer3Tax = taxLabel;
    lblPer3Square = squareLabel;
    lblPer3LotValue = lotValueLabel;
    lblPer3Valuta = valutaLabel;
    lblPer3StartPrice = startPriceLabel;
    lblPer3CurPrice = curPriceLabel;
    lblPer3StepPrice = priceStepLabel;
    lblPer3Act = actLabel;
    lblPer3SumAct = sumActLabel;
    sePer3Cost = costBox;
    cbPer3ClientCode = clientBox;
    cbPer3Branch = branchBox;
    edPer3DelivCondition = delivConditionEdit;
    cbPer3DelivPeriod = delivery->period;
    dtpPer3DelivPeriodDateTo = delivery->pickerTo;
    cbPer3DelivPeriodMethod = delivery->method;
    dtpPer3DelivPeriodDateFrom = delivery->pickerFrom;
    bePer3PayCondition = payConditionEdit;
    mePer3AddInfo = addInfoMemo;
    sgPer3RootGoods = goodsGrid;
    btnEditDemand3 = okButton;
    btnEditDemand3->setText(QStringLiteral("Скорректировать"));
    btnDelDemand3 = closeButton;

    // Typing in the delivery condition counts as a change only after a fill has finished.
    connect(edPer3DelivCondition, &QLineEdit::textChanged, this, [this] {
        if (fillMark == 1)
            emit userChanged();
    });
    connect(sePer3Cost, &TPriceSpinBox::stepped, this, &Per3DemandPanel::onPriceChange);
}

// Enables or disables together the fields a seller may correct and the correct button.
void Per3DemandPanel::setCorrectable(bool correctable)
{
    for (QWidget *w :
         {static_cast<QWidget *>(lblPer3LotValue), static_cast<QWidget *>(sePer3Cost),
          static_cast<QWidget *>(edPer3DelivCondition), static_cast<QWidget *>(cbPer3DelivPeriod),
          static_cast<QWidget *>(bePer3PayCondition), static_cast<QWidget *>(btnEditDemand3)})
        w->setEnabled(correctable);
}

// Fills from the seller's own demand. The cost box's decimals are set from the currency's
// precision before refreshSums writes its value, so the sum is not rounded to the old precision.
void Per3DemandPanel::fillFromOwnDemand(const DemandDetail &d)
{
    fillMark = 0;
    fillTerms(d);
    sePer3Cost->setDecimals(CurrencyPrecision(d.currency()));
    refreshSums();
    showClient(d.idClient, d.branchSaler);
    fillMark = 1;
}

// Loads a counter demand's lot, terms and goods over the screen, leaving the start price and the
// client as they were. It emits userChanged directly rather than through emitChanged, so the
// takeover counts as a change even though fillMark is still 0.
void Per3DemandPanel::takeOverCounterDemand(const DemandDetail &d)
{
    fillMark = 0;
    delivery->fill(d.termIds, d.statTerm, d.deliveryMethod, d.deliveryDateBegin, d.deliveryDateEnd);
    lblPer3NumLot->setText(d.numLot);
    mePer3NameGood->setPlainText(d.nameGood);
    lblPer3LotValue->setText(d.lotValue);
    lblPer3Tax->setText(d.tax);
    lblPer3Sostav->setText(d.marka);
    lblPer3Square->setText(d.sizeGood);
    lblPer3Valuta->setText(d.currency());
    lblPer3Act->setText(d.vatRate());
    bePer3PayCondition->setText(d.payCondition);
    mePer3AddInfo->setPlainText(d.addInformation);
    lblPer3StepPrice->setText(priceStepText() + QLatin1Char('%'));
    FillGoodsTable(sgPer3RootGoods, d.goods, true);
    // The start cost stays the own demand's; the rest follows the counter demand's prices.
    const QString currency = d.currency();
    lblPer3CurPrice->setText(goodsSumText(sgPer3RootGoods, gcCurPrice, currency));
    lblPer3SumAct->setText(isNumber(d.vatRate()) ? goodsSumText(sgPer3RootGoods, gcVatAmount, currency)
                                                 : QStringLiteral("-"));
    sePer3Cost->setValue(GoodsColumnSum(sgPer3RootGoods, gcCostWithVat, currency));
    emit userChanged();
    fillMark = 1;
}

// Emits pricesStepped first, then moves the goods prices by the moderator's step in the given
// direction. The cost box is set from the new cost sum, and refreshSums recomputes the labels from
// the updated grid.
void Per3DemandPanel::onPriceChange(bool up)
{
    emit pricesStepped();
    const QString currency = lblPer3Valuta->text();
    stepGoodsPrices(sgPer3RootGoods, currency, lblPer3Act->text(), priceStepValue(), up);
    sePer3Cost->setValue(GoodsColumnSum(sgPer3RootGoods, gcCostWithVat, currency));
    refreshSums();
}

// Returns whether the correction reached the server, as sendCorrection reports it; the caller
// decides what follows.
bool Per3DemandPanel::btnEditDemand3Click()
{
    return sendCorrection();
}
