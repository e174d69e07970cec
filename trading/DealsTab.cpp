/*
 * Builds and runs the deals tab: a paged grid of deals with filter, page-size, sort, currency and
 * unit boxes, totals, and a side panel that shows one deal's content. refreshDeals first rebuilds
 * the unit list through loadDealUnits and then calls loadDeals. loadDeals sends a query built from
 * the boxes and DealCurRow, and applyPage fills the grid and DealRows side by side. The user's
 * choice is kept by deal id in m_chosenDealId, so a refresh chooses that deal again, while
 * forgetChoice resets it to 0 so a new list starts on its first deal. m_filling makes the grid's
 * selection handler ignore row changes made by the code, and the server calls for a deal's content
 * or its workbooks are wrapped in stopPollRequested and startPollRequested.
 */
#include "DealsTab.h"

#include "DealReaders.h"
#include "GridColumns.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "Paging.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using widgetkit::named;
using widgetkit::valuePanel;
namespace paging = protocol::paging;

namespace {

// The info button shows one of these two captions; closeInfoPanel and openInfoPanel switch between
// them, so the caption tells whether the panel is open.
const QString InfoCaption = QStringLiteral("О сделке");
const QString InfoOpenCaption = QStringLiteral("О сделке / Скрыть");
// Share of the deals grid's width that the opened info panel takes, with a 200 px floor in
// openInfoPanel; a 900 px grid gives a 630 px panel.
constexpr int InfoPanelPercent = 70;

// Each item's data is the size itself, so pageSizeChosen and followPageSize work with sizes
// through currentData and findData, never with indexes.
QComboBox *pageSizeBox(const char *name, QWidget *parent)
{
    auto *box = named(new QComboBox(parent), name);
    for (int size : paging::PageSizes)
        box->addItem(QString::number(size), size);
    return box;
}

// Puts a caption label over a control in a margin-free column with 1 px spacing; adding the
// control to the layout makes the new box its parent.
QWidget *captioned(const QString &caption, QWidget *control, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(new QLabel(caption, box));
    column->addWidget(control);
    return box;
}

// A read-only memo capped at 44 px high for the info panel's longer texts, so a long text scrolls
// inside it instead of growing the panel.
QPlainTextEdit *memo(const char *name, QWidget *parent)
{
    auto *edit = named(new QPlainTextEdit(parent), name);
    edit->setReadOnly(true);
    edit->setMaximumHeight(44);
    return edit;
}

} // namespace

// Captions in grid column order. The constructor indexes them 0 to 8, so any change here must be
// matched in its column list.
QStringList DealsTab::dealsCaptions()
{
    return {QStringLiteral("Лот"),
            QStringLiteral("Код сделки"),
            QStringLiteral("Наименование"),
            QStringLiteral("Состав насаждения"),
            QStringLiteral("Разряд такс"),
            QStringLiteral("Местонахождение"),
            QStringLiteral("Объём"),
            QStringLiteral("Доступность"),
            QStringLiteral("Стоимость (с учётом НДС)")};
}

DealsTab::DealsTab(TradingServer &server, TradingState &state, QWidget *parent)
    : QWidget(parent), m_server(server), m_state(state)
{
    setObjectName(QStringLiteral("DealsTab"));

    cbDealFilter = named(new QComboBox(this), "cbDealFilter");
    cbDealsCount = pageSizeBox("cbDealsCount", this);
    cbDealsOrder = named(new QComboBox(this), "cbDealsOrder");
    cbDealsOrder->setMaxVisibleItems(10);
    cbDealsCurrency = named(new QComboBox(this), "cbDealsCurrency");
    cbDealsUnit = named(new QComboBox(this), "cbDealsUnit");
    cbDealsUnit->setMinimumWidth(80);
    rpPanSumDeals = valuePanel(QStringLiteral("0"), "rpPanSumDeals", this);
    rpPanSumDeals->setMinimumWidth(120);
    rpPanVolDeals = valuePanel(QStringLiteral("0"), "rpPanVolDeals", this);
    rpPanVolDeals->setMinimumWidth(90);
    rpPanNumDeal = valuePanel(QStringLiteral("0"), "rpPanNumDeal", this);
    // The starting caption only; restartAtFirstRow rewrites it from the page size on every new
    // list.
    rpPanCurDeal = valuePanel(QStringLiteral("1-30"), "rpPanCurDeal", this);
    btnPreviousDeal = named(new ui::PanelButton(QStringLiteral("<<"), this), "btnPreviousDeal");
    // Hidden because the list starts on its first row; restartAtFirstRow hides it again each time
    // paging restarts.
    btnPreviousDeal->hide();
    btnNextDeal = named(new ui::PanelButton(QStringLiteral(">>"), this), "btnNextDeal");
    btnInfoDeal = named(new ui::PanelButton(InfoCaption, this), "btnInfoDeal");
    btnDealAccountList =
        named(new ui::PanelButton(QStringLiteral("Информация о совершенной биржевой сделке"), this),
              "btnDealAccountList");
    // Stays disabled until selectDeal finds a deal that the role may export.
    btnDealAccountList->setEnabled(false);

    auto *controls = new QHBoxLayout;
    controls->addWidget(captioned(QStringLiteral("Отображать"), cbDealFilter, this));
    controls->addWidget(captioned(QStringLiteral("Выводить по"), cbDealsCount, this));
    controls->addWidget(captioned(QStringLiteral("Сортировка по"), cbDealsOrder, this));
    controls->addWidget(captioned(QStringLiteral("Валюта"), cbDealsCurrency, this));
    controls->addWidget(captioned(QStringLiteral("Сумма сделок"), rpPanSumDeals, this));
    controls->addWidget(captioned(QStringLiteral("Ед. изм."), cbDealsUnit, this));
    controls->addWidget(captioned(QStringLiteral("Объем сделок"), rpPanVolDeals, this));
    controls->addWidget(captioned(QStringLiteral("Всего сделок"), rpPanNumDeal, this));
    controls->addStretch(1);
    controls->addWidget(btnPreviousDeal);
    controls->addWidget(rpPanCurDeal);
    controls->addWidget(btnNextDeal);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnInfoDeal);
    buttons->addWidget(btnDealAccountList);
    buttons->addStretch(1);

    sgDeals = named(new ui::OwnerDrawnGrid(this), "sgDeals");
    const QStringList captions = dealsCaptions();
    using ui::GridColumn;
    // Column c is marked by updateSortHeader when the sort code is c + 1, and a header click sends
    // c + 1 to chooseOrder, so the column order also ties the columns to the sort codes.
    sgDeals->setColumns({GridColumn::of(captions[0], Qt::AlignRight, 3).atLeast(QStringLiteral("234")),
                         GridColumn::of(captions[1], Qt::AlignLeft, 10),
                         GridColumn::of(captions[2], Qt::AlignLeft, 12),
                         GridColumn::of(captions[3], Qt::AlignLeft, 12),
                         GridColumn::of(captions[4], Qt::AlignHCenter, 8).wrappedHeader(),
                         GridColumn::of(captions[5], Qt::AlignLeft, 30).wrappedHeader(),
                         GridColumn::of(captions[6], Qt::AlignRight, 7).wrappedHeader(),
                         GridColumn::of(captions[7], Qt::AlignLeft, 8).wrappedHeader(),
                         GridColumn::of(captions[8], Qt::AlignRight).wrappedHeader().fill(12)});
    ui::GridStyle style = sgDeals->gridStyle();
    style.background = QColor(0xD4, 0xD4, 0xD4);
    sgDeals->setGridStyle(style);
    // Colours a row from its DealRows entry. Table row r is entry r + 1 because entry 0 belongs to
    // the header. A row with SelfDeal of at least 1 gets green text on light grey, or pale yellow
    // text when selected. Other rows, and rows past the store, keep the default colours.
    sgDeals->setRowColourProvider([this](int row, bool selected) {
        ui::RowColours colours;
        const int entry = row + 1;
        if (entry < DealRowEntries && DealRows[size_t(entry)].SelfDeal >= 1) {
            if (selected) {
                colours.text = QColor(0xFF, 0xFF, 0x80);
            } else {
                colours.text = QColor(0x2E, 0x77, 0x1C);
                colours.background = QColor(0xEE, 0xEE, 0xEE);
            }
        }
        return colours;
    });
    // Starts with one empty row, as every clear in this file does.
    sgDeals->clearRows(1);
    // Lets eventFilter turn pages when the grid's events reach its edge.
    sgDeals->installEventFilter(this);

    // The panel must exist before the body layout adds it, and it starts closed at zero width.
    buildInfoPanel();
    closeInfoPanel();

    auto *body = new QHBoxLayout;
    body->addWidget(sgDeals, 1);
    body->addWidget(sbPanelInfoDeal);

    auto *page = new QVBoxLayout(this);
    page->addLayout(controls);
    page->addLayout(buttons);
    page->addLayout(body, 1);

    connect(btnInfoDeal, &QAbstractButton::clicked, this, &DealsTab::toggleInfoPanel);
    // RzPanel3 sits inside the panel and only closes it.
    connect(RzPanel3, &QAbstractButton::clicked, this, &DealsTab::closeInfoPanel);
    connect(sgDeals, &QTableWidget::cellDoubleClicked, this, &DealsTab::toggleInfoPanel);
    // Row changes made while the grid is being filled are ignored, so a refresh cannot overwrite
    // the choice. A row without a deal records -1, which chosenRow treats as no choice and which
    // also stops applyPage from choosing the first deal.
    connect(sgDeals, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (m_filling || row < 0)
            return;
        // The user's choice is the deal, not the row: a refresh may move it.
        const int entry = row + 1;
        const int dealId = entry < DealRowEntries ? DealRows[size_t(entry)].DealId : 0;
        m_chosenDealId = dealId > 0 ? dealId : -1;
        selectDeal(entry);
    });
    sgDeals->horizontalHeader()->setSectionsClickable(true);
    // Header section c stands for sort code c + 1; chooseOrder ignores codes that have no item in
    // the order box.
    connect(sgDeals->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { chooseOrder(column + 1); });
    connect(btnNextDeal, &QAbstractButton::clicked, this, &DealsTab::nextPage);
    connect(btnPreviousDeal, &QAbstractButton::clicked, this, &DealsTab::previousPage);
    connect(btnDealAccountList, &QAbstractButton::clicked, this, &DealsTab::btnDealAccountListClick);

    // The user's choices; the program sets the boxes without these reactions.
    connect(cbDealFilter, qOverload<int>(&QComboBox::activated), this, &DealsTab::filterChosen);
    connect(cbDealsCount, qOverload<int>(&QComboBox::activated), this, &DealsTab::pageSizeChosen);
    connect(cbDealsOrder, qOverload<int>(&QComboBox::activated), this, &DealsTab::orderChosen);
    // A currency change reloads the units and the deals but keeps the page and the chosen deal,
    // because forgetChoice and restartAtFirstRow are not called.
    connect(cbDealsCurrency, qOverload<int>(&QComboBox::activated), this, &DealsTab::refreshDeals);
    connect(cbDealsUnit, qOverload<int>(&QComboBox::activated), this, &DealsTab::unitChosen);
}

// A new filter starts a new list: the choice is dropped so that the first deal gets chosen, and
// paging returns to row 1 before the units and the deals reload.
void DealsTab::filterChosen()
{
    forgetChoice();
    restartAtFirstRow();
    refreshDeals();
}

// The state is written and the change announced only for a real new size, so the other lists
// follow it. This list restarts even when the size is unchanged.
void DealsTab::pageSizeChosen()
{
    const int size = cbDealsCount->currentData().toInt();
    if (size > 0 && size != m_state.PageSize) {
        m_state.PageSize = size;
        emit pageSizeChanged(size);
    }
    forgetChoice();
    restartAtFirstRow();
    refreshDeals();
}

void DealsTab::orderChosen()
{
    // Copies the box's page size into the state without announcing it, then marks the header
    // column of the new sort code.
    m_state.PageSize = cbDealsCount->currentData().toInt();
    updateSortHeader();
    forgetChoice();
    restartAtFirstRow();
    refreshDeals();
}

// Calls loadDeals directly, so the unit list the user just picked from is not rebuilt first.
void DealsTab::unitChosen()
{
    m_state.PageSize = cbDealsCount->currentData().toInt();
    forgetChoice();
    restartAtFirstRow();
    loadDeals();
}

// Builds the info panel inside a resizable scroll area. Every label, memo and the goods grid is a
// child of the inner widget, so they scroll together.
void DealsTab::buildInfoPanel()
{
    sbPanelInfoDeal = named(new QScrollArea(this), "sbPanelInfoDeal");
    // sbPanelInfoDeal is declared as a QWidget but was created as a QScrollArea on the line above,
    // which this cast relies on.
    auto *area = static_cast<QScrollArea *>(sbPanelInfoDeal);
    area->setWidgetResizable(true);
    auto *inner = new QWidget(area);
    area->setWidget(inner);

    RzPanel3 = named(new ui::PanelButton(QStringLiteral(">"), inner), "RzPanel3");
    // The labels wrap and can be selected with the mouse, so long values stay readable within the
    // panel's width.
    auto label = [inner](const char *name) {
        auto *l = named(new QLabel(inner), name);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    lblNumDeal = label("lblNumDeal");
    lblDealNumLot = label("lblDealNumLot");
    lblDealNameGood = label("lblDealNameGood");
    lblDealLotValue = label("lblDealLotValue");
    lblDealSostav = label("lblDealSostav");
    lblDealTax = label("lblDealTax");
    lblDealSquare = label("lblDealSquare");
    lblDealAct = label("lblDealAct");
    lblDealSumDeal = label("lblDealSumDeal");
    lblDealValuta = label("lblDealValuta");
    lblDealFinance = label("lblDealFinance");
    lblDealSumAct = label("lblDealSumAct");
    lblDealCost = label("lblDealCost");
    meDealLocation = memo("meDealLocation", inner);
    meDealDelivCondition = memo("meDealDelivCondition", inner);
    meDealDelivPeriod = memo("meDealDelivPeriod", inner);
    meDealPayCondition = memo("meDealPayCondition", inner);
    meDealAddInfo = memo("meDealAddInfo", inner);
    lblFieldDealSaler = named(new QLabel(QStringLiteral("Продавец"), inner), "lblFieldDealSaler");
    lblFieldDealBuyer = named(new QLabel(QStringLiteral("Покупатель"), inner), "lblFieldDealBuyer");
    meDealNameSaler = memo("meDealNameSaler", inner);
    meDealNameBuyer = memo("meDealNameBuyer", inner);

    sgRootDeals = named(new ui::OwnerDrawnGrid(inner), "sgRootDeals");
    const QStringList goods = gridcolumns::goodsCaptions();
    using ui::GridColumn;
    sgRootDeals->setColumns({GridColumn::of(goods[0], Qt::AlignHCenter, 4),
                             GridColumn::of(goods[1], Qt::AlignLeft).wrappedHeader().wrappedText().fill(10),
                             GridColumn::of(goods[2], Qt::AlignLeft, 14).wrappedHeader().wrappedText(),
                             GridColumn::of(goods[3], Qt::AlignHCenter, 10).wrappedHeader(),
                             GridColumn::of(goods[4], Qt::AlignHCenter, 11).wrappedHeader(),
                             GridColumn::of(goods[5], Qt::AlignHCenter, 11).wrappedHeader(),
                             GridColumn::of(goods[6], Qt::AlignHCenter, 10).wrappedHeader(),
                             GridColumn::of(goods[7], Qt::AlignHCenter, 10).wrappedHeader()});
    ui::GridStyle goodsStyle = sgRootDeals->gridStyle();
    goodsStyle.background = QColor(0xB0, 0xB0, 0xB0);
    sgRootDeals->setGridStyle(goodsStyle);
    sgRootDeals->setRowsGrow(true);
    sgRootDeals->setMinimumHeight(120);
    sgRootDeals->clearRows(1);

    // The figures first, the goods under them, then the texts of the terms and the parties.
    auto *figures = new QFormLayout;
    figures->addRow(QStringLiteral("Код сделки"), lblNumDeal);
    figures->addRow(QStringLiteral("Лот"), lblDealNumLot);
    figures->addRow(QStringLiteral("Наименование"), lblDealNameGood);
    figures->addRow(QStringLiteral("Объём"), lblDealLotValue);
    figures->addRow(QStringLiteral("Состав насаждения"), lblDealSostav);
    figures->addRow(QStringLiteral("Разряд такс"), lblDealTax);
    figures->addRow(QStringLiteral("Площадь"), lblDealSquare);
    auto *money = new QFormLayout;
    money->addRow(QStringLiteral("Валюта"), lblDealValuta);
    money->addRow(QStringLiteral("Ставка НДС"), lblDealAct);
    money->addRow(QStringLiteral("Сумма сделки"), lblDealSumDeal);
    money->addRow(QStringLiteral("Сумма НДС"), lblDealSumAct);
    money->addRow(QStringLiteral("Стоимость (с учётом НДС)"), lblDealCost);
    money->addRow(QStringLiteral("Источник финансирования"), lblDealFinance);
    auto *top = new QHBoxLayout;
    top->addLayout(figures, 3);
    top->addLayout(money, 2);
    auto *terms = new QFormLayout;
    terms->addRow(QStringLiteral("Местонахождение"), meDealLocation);
    terms->addRow(QStringLiteral("Условия поставки"), meDealDelivCondition);
    terms->addRow(QStringLiteral("Срок поставки"), meDealDelivPeriod);
    terms->addRow(QStringLiteral("Условия оплаты"), meDealPayCondition);
    terms->addRow(QStringLiteral("Дополнительная информация"), meDealAddInfo);
    terms->addRow(lblFieldDealSaler, meDealNameSaler);
    terms->addRow(lblFieldDealBuyer, meDealNameBuyer);

    auto *column = new QVBoxLayout(inner);
    column->addWidget(RzPanel3, 0, Qt::AlignLeft);
    column->addLayout(top);
    column->addWidget(sgRootDeals, 1);
    column->addLayout(terms);
}

// The blocker stops the rebuild from emitting the box's signals. Traders get one item with code 1,
// and every other role gets codes 0 and 3. The chosen code becomes filterCode in loadDeals and is
// also sent with the units request.
void DealsTab::fillDealFilter(int role)
{
    const QSignalBlocker quiet(cbDealFilter);
    cbDealFilter->clear();
    if (isTraderRole(role)) {
        cbDealFilter->addItem(QStringLiteral("Свои"), 1);
    } else {
        cbDealFilter->addItem(QStringLiteral("Все"), 0);
        cbDealFilter->addItem(QStringLiteral("Реестр неблагонадежных"), 3);
    }
    cbDealFilter->setCurrentIndex(0);
}

// Each item's data is a sort code sent as orderCode. updateSortHeader marks column code - 1, and a
// header click finds the item by that code, so a code with no item here cannot be chosen by a
// click.
void DealsTab::fillDealsOrder()
{
    const QSignalBlocker quiet(cbDealsOrder);
    cbDealsOrder->clear();
    const QList<QPair<QString, int>> orders = {
        {QStringLiteral("Лот"), 1},          {QStringLiteral("Код сделки"), 2},
        {QStringLiteral("Наименование"), 3}, {QStringLiteral("Местонахождение"), 8},
        {QStringLiteral("Объём"), 9},        {QStringLiteral("Номер сделки"), 11}};
    for (const auto &order : orders)
        cbDealsOrder->addItem(order.first, order.second);
    cbDealsOrder->setCurrentIndex(0);
    updateSortHeader();
}

// Gives 0 when nothing is chosen, so no header column is marked and the query sends 0.
int DealsTab::selectedOrderCode() const
{
    return cbDealsOrder->currentIndex() < 0 ? 0 : cbDealsOrder->currentData().toInt();
}

void DealsTab::updateSortHeader()
{
    // The column whose index + 1 is the sort code has a white caption.
    QList<ui::GridColumn> columns = sgDeals->columns();
    const int code = selectedOrderCode();
    for (int c = 0; c < columns.size(); ++c)
        columns[c].headerTextColour = c + 1 == code ? QColor(Qt::white) : QColor();
    sgDeals->setColumns(columns);
}

// Sets the box as the user would and then runs the same reaction, because setCurrentIndex does not
// emit activated.
void DealsTab::chooseOrder(int orderCode)
{
    const int index = cbDealsOrder->findData(orderCode);
    if (index < 0)
        return;
    cbDealsOrder->setCurrentIndex(index);
    orderChosen();
}

// Converts the table's 0-based row to the 1-based grid row used by DealRows; -1 for no current row
// becomes 0.
int DealsTab::currentGridRow() const
{
    return sgDeals->currentRow() + 1;
}

// m_filling stays raised while the grid empties, so the selection handler ignores those row
// changes. All marks then return to no deal (-1).
void DealsTab::clearDeals()
{
    m_filling = true;
    sgDeals->clearRows(1);
    m_filling = false;
    DealRows.fill(DealRowInfo{});
    clearInfoPanel();
}

void DealsTab::clearInfoPanel()
{
    for (QLabel *l : {lblNumDeal, lblDealNumLot, lblDealNameGood, lblDealLotValue, lblDealSostav, lblDealTax,
                      lblDealSquare, lblDealAct, lblDealSumDeal, lblDealValuta, lblDealFinance, lblDealSumAct,
                      lblDealCost})
        l->clear();
    for (QPlainTextEdit *m : {meDealLocation, meDealDelivCondition, meDealDelivPeriod, meDealPayCondition,
                              meDealAddInfo, meDealNameSaler, meDealNameBuyer})
        m->clear();
    sgRootDeals->clearRows(1);
}

// Checks both the width and the visibility, because closeInfoPanel sets both when it closes the
// panel.
bool DealsTab::infoPanelOpen() const
{
    return sbPanelInfoDeal->width() > 0 && !sbPanelInfoDeal->isHidden();
}

void DealsTab::closeInfoPanel()
{
    // Fixing the width at 0 lets the body layout give all the room back to the grid.
    sbPanelInfoDeal->setFixedWidth(0);
    sbPanelInfoDeal->hide();
    btnInfoDeal->setText(InfoCaption);
}

void DealsTab::openInfoPanel()
{
    // Takes 70% of the grid's current width, but no less than 200 px; a 250 px grid gives 175,
    // which is raised to 200. The current deal is then shown, because selectDeal skips the server
    // read while the panel is closed.
    sbPanelInfoDeal->setFixedWidth(qMax(200, sgDeals->width() * InfoPanelPercent / 100));
    sbPanelInfoDeal->show();
    btnInfoDeal->setText(InfoOpenCaption);
    if (sgDeals->currentRow() >= 0)
        selectDeal(sgDeals->currentRow() + 1);
}

void DealsTab::toggleInfoPanel()
{
    if (infoPanelOpen())
        closeInfoPanel();
    else
        openInfoPanel();
}

void DealsTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Refits the row heights after the base class has applied the new size.
    sgDeals->fitRowHeights();
}

// DealCurRow is the 1-based first row asked for. The caption is rebuilt from the page size, and
// only the next button stays visible.
void DealsTab::restartAtFirstRow()
{
    DealCurRow = 1;
    rpPanCurDeal->setText(paging::initialCaption(m_state.PageSize));
    btnPreviousDeal->hide();
    btnNextDeal->show();
}

// The box changes while its signals are blocked, so pageSizeChosen does not run and announce the
// size back. keepFirst then gets DealCurRow, the new size and the total.
void DealsTab::followPageSize(int pageSize)
{
    const QSignalBlocker quiet(cbDealsCount);
    const int index = cbDealsCount->findData(pageSize);
    if (index >= 0)
        cbDealsCount->setCurrentIndex(index);
    pageControls().keepFirst(DealCurRow, pageSize, totalDeals());
}

// Reads the total back from the count label that applyPage writes; text that is not a number reads
// as 0.
int DealsTab::totalDeals() const
{
    return rpPanNumDeal->text().toInt();
}

void DealsTab::refreshDeals()
{
    // Deals load only when loadDealUnits leaves a unit chosen.
    if (loadDealUnits())
        loadDeals();
}

bool DealsTab::loadDealUnits()
{
    // The user is choosing a unit: the list stays as it is.
    if (cbDealsUnit->view()->isVisible())
        return true;
    // The current unit's text is kept so it can be chosen again after the list is rebuilt.
    const QString chosen = cbDealsUnit->currentText();
    const TradingServer::Reply reply = m_server.send(
        QStringLiteral("GetDealsEdIzm"),
        readers::dealUnitsRequest(m_state.SessionId, cbDealFilter->currentData().toInt()), false);
    // If no call was made, nothing changes. A failed call is shown in the status. In both cases no
    // deals load.
    if (!reply.called)
        return false;
    if (!reply.ok) {
        m_server.ShowStatus(reply.ErrMsg);
        return false;
    }
    // The grid keeps its rows until the deals load replaces them, so the user's choice and the
    // open deal panel survive the poll.
    DealUnitList = readers::dealUnitsOf(reply.Response);
    m_filling = true;
    cbDealsUnit->clear();
    for (const referencelists::DealUnit &unit : std::as_const(DealUnitList))
        cbDealsUnit->addItem(unit.name);
    // The previous unit is found again by its text. A unit that is no longer listed falls back to
    // the first item, and an empty list leaves no unit chosen.
    const int again = chosen.isEmpty() ? -1 : cbDealsUnit->findText(chosen);
    cbDealsUnit->setCurrentIndex(again >= 0 ? again : (cbDealsUnit->count() > 0 ? 0 : -1));
    m_filling = false;
    // No unit, no deals load: the rows of before must not stay to be acted on.
    if (cbDealsUnit->currentIndex() < 0)
        clearDeals();
    return cbDealsUnit->currentIndex() >= 0;
}

// Maps the shown name back to its code. A name missing from DealUnitList gives 0, and with
// duplicate names the first one wins.
int DealsTab::chosenUnitCode() const
{
    const QString caption = cbDealsUnit->currentText();
    for (const referencelists::DealUnit &unit : std::as_const(DealUnitList)) {
        if (unit.name == caption)
            return unit.code;
    }
    return 0;
}

void DealsTab::showNoDeals()
{
    // The totals are reset here; clearDeals then empties the rows, the marks and the info panel.
    rpPanNumDeal->setText(QStringLiteral("0"));
    restartAtFirstRow();
    rpPanSumDeals->setText(QStringLiteral("0"));
    rpPanVolDeals->setText(QStringLiteral("0"));
    clearDeals();
}

void DealsTab::loadDeals()
{
    // No section, no request: the grid keeps whatever it shows.
    if (m_state.SectionId < 0)
        return;
    // The query is read from the boxes and the paging state at the moment of the call; firstRow is
    // the 1-based DealCurRow.
    readers::DealsQuery query;
    query.sectionId = m_state.SectionId;
    query.sessionId = m_state.SessionId;
    query.filterCode = cbDealFilter->currentData().toInt();
    query.orderCode = selectedOrderCode();
    query.unitCode = chosenUnitCode();
    query.firstRow = DealCurRow;
    query.currencyCode = cbDealsCurrency->currentData().toInt();
    query.pageSize = m_state.PageSize;
    // A list asked for anew (filter, order, unit, page) that cannot be read must not leave the
    // rows of the list before it to be exported or cancelled; a failed poll keeps its own rows.
    const bool newList = m_chosenDealId == 0;
    // NoData is passed as an expected refusal, so it comes back as reply.refused rather than as a
    // failure, and it always empties the list.
    const TradingServer::Reply reply = m_server.call(QStringLiteral("GetDeals"), readers::dealsRequest(query),
                                                     TradingServer::NeedsNothing, {protocol::reply::NoData});
    if (reply.refused(protocol::reply::NoData)) {
        showNoDeals();
        return;
    }
    if (!reply.ok) {
        if (newList)
            showNoDeals();
        return;
    }
    // The reply's AllCount and FindCount go with the rows to the page reader, together with the
    // currency's shown name.
    applyPage(readers::dealsPageOf(reply.Response, reply.AllCount, reply.FindCount,
                                   cbDealsCurrency->currentText()));
}

// Takes at most DealRowEntries - 1 rows (99), because entry 0 is the header's, and drops any rows
// beyond that. The grid is cleared to at least one row, and painting waits until filling ends.
void DealsTab::applyPage(const readers::DealsPage &page)
{
    rpPanNumDeal->setText(QString::number(page.allCount));
    const int count = qMin(int(page.rows.size()), DealRowEntries - 1);
    m_filling = true;
    sgDeals->setUpdatesEnabled(false);
    sgDeals->clearRows(qMax(1, count));
    DealRows.fill(DealRowInfo{});
    for (int i = 0; i < count; ++i) {
        const readers::DealListRow &row = page.rows.at(i);
        // Table row i is entry i + 1 of DealRows.
        DealRows[size_t(i + 1)] = DealRowInfo{row.dealId, row.selfDeal};
        for (int c = 0; c < row.cells.size(); ++c)
            sgDeals->setCellText(i, c, row.cells.at(c));
    }
    // A new list starts on its first deal; a refreshed one keeps the deal the user chose, and
    // chooses none when that deal has left the page.
    if (m_chosenDealId == 0 && DealRows[1].DealId > 0)
        m_chosenDealId = DealRows[1].DealId;
    // The choice is found by its id. For example, if deal 42 was on table row 0 and the refresh
    // moves it to table row 3, grid row 4 is chosen again.
    const int row = chosenRow();
    if (row > 0) {
        sgDeals->setCurrentCell(row - 1, 0);
    } else {
        // With the chosen deal gone the grid has no current cell, so actions that compare
        // chosenRow with the current row find nothing to act on.
        sgDeals->setCurrentCell(-1, -1);
        sgDeals->clearSelection();
    }
    sgDeals->setUpdatesEnabled(true);
    m_filling = false;
    // selectDeal runs only after m_filling is cleared; it may call the server if the panel is
    // open.
    if (row > 0)
        selectDeal(row);
    else
        clearInfoPanel();
    rpPanSumDeals->setText(page.sumText);
    rpPanVolDeals->setText(page.volumeText);
}

int DealsTab::chosenRow() const
{
    // A stored -1 (a row without a deal) and 0 (no choice yet) both give 0.
    if (m_chosenDealId <= 0)
        return 0;
    for (int r = 1; r < DealRowEntries; ++r) {
        if (DealRows[size_t(r)].DealId == m_chosenDealId)
            return r;
    }
    return 0;
}

void DealsTab::selectDeal(int row)
{
    // Rows outside the store, or rows without a deal, change nothing, and the export button keeps
    // its previous state.
    if (row < 1 || row >= DealRowEntries)
        return;
    const DealRowInfo &info = DealRows[size_t(row)];
    if (info.DealId <= 0)
        return;
    const int role = m_state.Role;
    // The export button is enabled for the user's own deals (SelfDeal 1), for staff and for
    // viewers, even while the panel is closed.
    btnDealAccountList->setEnabled(info.SelfDeal == 1 || isStaffRole(role) || role == protocol::role::Viewer);
    if (!infoPanelOpen())
        return;
    // The content is read only with the panel open, and the poll is stopped around the call. On a
    // failure the message pops up and the panel keeps its earlier content.
    emit stopPollRequested();
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetRootGoodByDeal"),
                      readers::dealContentRequest(m_state.SectionId, m_state.SessionId, info.DealId));
    if (reply.called && reply.ok) {
        showContent(
            readers::dealContentOf(reply.Response, isStaffRole(role) || role == protocol::role::Viewer));
    } else if (reply.called) {
        ui::MessageBox::info(reply.ErrMsg);
    }
    emit startPollRequested();
}

void DealsTab::showContent(const readers::DealContent &d)
{
    lblNumDeal->setText(d.regNumber);
    lblDealNumLot->setText(d.numLot);
    lblDealNameGood->setText(d.nameGood);
    lblDealLotValue->setText(d.lotValue);
    lblDealSostav->setText(d.marka);
    lblDealTax->setText(d.tax);
    lblDealSquare->setText(d.square);
    lblDealAct->setText(d.act);
    lblDealValuta->setText(d.valuta);
    lblDealFinance->setText(d.finance);
    meDealLocation->setPlainText(d.location);
    meDealDelivCondition->setPlainText(d.deliveryCondition);
    meDealDelivPeriod->setPlainText(d.deliveryPeriod);
    meDealPayCondition->setPlainText(d.payCondition);
    meDealAddInfo->setPlainText(d.addInformation);
    if (d.withParties) {
        meDealNameSaler->setPlainText(d.nameSaler);
        meDealNameBuyer->setPlainText(d.nameBuyer);
    }
    // The goods grid gets one row per good, at least one, and its heights are refitted after the
    // wrapped text is set.
    sgRootDeals->clearRows(qMax(1, int(d.goods.size())));
    for (int i = 0; i < d.goods.size(); ++i) {
        const readers::DealGoodRow &g = d.goods.at(i);
        const QStringList cells = {g.number,     g.name,     g.wood, g.volume,
                                   g.startPrice, g.curPrice, g.vat,  g.cost};
        for (int c = 0; c < cells.size(); ++c)
            sgRootDeals->setCellText(i, c, cells.at(c));
    }
    sgRootDeals->fitRowHeights();
    lblDealSumDeal->setText(d.sumDeal);
    lblDealSumAct->setText(d.sumAct);
    lblDealCost->setText(d.cost);
}

ui::PageControls DealsTab::pageControls() const
{
    // The caption, previous button and next button that the paging helpers update together.
    return {rpPanCurDeal, btnPreviousDeal, btnNextDeal};
}

void DealsTab::nextPage()
{
    // A zero total moves nothing. forward reports whether the page moved, and only then does the
    // list reload with a fresh choice.
    if (rpPanNumDeal->text() != QLatin1String("0") &&
        pageControls().forward(DealCurRow, m_state.PageSize, totalDeals())) {
        forgetChoice();
        refreshDeals();
    }
}

void DealsTab::previousPage()
{
    if (rpPanNumDeal->text() == QLatin1String("0"))
        return;
    // back's result is not checked, so the list reloads and forgets the choice even on the first
    // page.
    pageControls().back(DealCurRow, m_state.PageSize, totalDeals());
    forgetChoice();
    refreshDeals();
}

bool DealsTab::eventFilter(QObject *watched, QEvent *event)
{
    // A page turn at the grid's edge consumes the event; all other events go to the base class.
    if (watched == sgDeals && ui::turnPageAtEdge(
                                  sgDeals, event, [this] { nextPage(); }, [this] { previousPage(); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

void DealsTab::btnDelDealClick()
{
    // The deal is fixed before the questions: a poll while they are open may redraw the grid.
    const int row = chosenRow();
    // Acts only when the chosen deal is still the grid's current row, so a refresh that moved or
    // dropped the deal cancels nothing.
    if (row < 1 || row != currentGridRow())
        return;
    const int dealId = m_chosenDealId;
    const QString title = dealexport::DealsTitle;
    if (!ui::MessageBox::question(title, QStringLiteral("Снять сделку?")))
        return;
    // Yes to the second question sends sign 1, no sends 2; a no to the first question stops before
    // any request.
    const int sign = ui::MessageBox::question(title, QStringLiteral("Установить стартовую цену?")) ? 1 : 2;
    const TradingServer::Reply reply =
        m_server.send(QStringLiteral("DelDeal"),
                      readers::delDealRequest(m_state.SectionId, m_state.SessionId, dealId, sign));
    if (!reply.called)
        return;
    // The server's message goes to the status whether or not the call succeeded; a failure also
    // pops it up.
    m_server.ShowStatus(reply.ErrMsg);
    if (!reply.ok) {
        ui::MessageBox::info(reply.ErrMsg);
        return;
    }
    // The choice is not forgotten, so the refresh keeps the chosen deal if it is still on the page
    // and chooses none otherwise.
    refreshDeals();
}

void DealsTab::btnDealAccountListClick()
{
    // Both questions are asked before any rows are collected; the open-files answer goes into a
    // copy of the stored options, which are left as they were.
    const bool all = ui::MessageBox::question(dealexport::DealsTitle, dealexport::AllDealsQuestion);
    dealexport::Options options = m_exportOptions;
    options.openFiles = ui::MessageBox::question(dealexport::DealsTitle, dealexport::OpenFilesQuestion);
    QList<dealexport::DealRow> rows;
    if (all) {
        // Collects grid rows 1 to the table's row count, at most 99, in grid order. Rows without a
        // deal go in with DealId -1.
        for (int r = 1; r <= sgDeals->rowCount() && r < DealRowEntries; ++r)
            rows.append({DealRows[size_t(r)].DealId, DealRows[size_t(r)].SelfDeal});
    } else {
        const int r = currentGridRow();
        if (r >= 1 && r < DealRowEntries)
            rows.append({DealRows[size_t(r)].DealId, DealRows[size_t(r)].SelfDeal});
    }
    // The poll is stopped while the workbooks are read, so a refresh cannot change the grid in the
    // meantime.
    emit stopPollRequested();
    const dealexport::Result result = dealexport::exportDealDocuments(m_server, m_state, rows, options);
    dealexport::showResult(result);
    emit startPollRequested();
}
