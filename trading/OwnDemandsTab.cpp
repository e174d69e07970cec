/*
 * Shows a selling trader's own demands page by page, the detail of the chosen one, and beside it
 * the counter demands queued on that demand with a correction panel. LoadOwnDemands reads a page
 * into sgSelfDemands and SelfDemandRows, then selects a row through SelectOwnDemand.
 * SelectOwnDemand loads the queue and the detail and fills the information area and pnDemandPer3.
 * Per3PanelChanged is shared by all the handlers: while it is set, selections made by the program
 * leave the panel's edits alone. The flags m_settingRows, m_settingQueue and m_pressedGrid keep
 * programmatic row moves and mouse clicks from reading a demand twice or at the wrong time.
 */
#include "OwnDemandsTab.h"

#include "CorrectionPanels.h"
#include "CorrectionReaders.h"
#include "CounterDemandsPanel.h"
#include "GoodsTable.h"
#include "GridColumns.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "Paging.h"
#include "PanelButton.h"
#include "PriceSpinBox.h"
#include "ProtocolCodes.h"
#include "SaleDemandsPanel.h"
#include "StateIcons.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

using widgetkit::named;
using widgetkit::valuePanel;
namespace paging = protocol::paging;

namespace {

// Column of the lot number; it is also the column made current when a page has no current row.
constexpr int ColLot = 1;

} // namespace

// The captions follow the grid's column order, and applyPage writes cells 0 to 8 in that same
// order.
QStringList OwnDemandsTab::ownDemandsCaptions()
{
    return {QStringLiteral("Сост."),
            QStringLiteral("Лот"),
            QStringLiteral("Наименование"),
            QStringLiteral("Состав насаждения"),
            QStringLiteral("Разряд такс"),
            QStringLiteral("Объём"),
            QStringLiteral("Стоимость (с учётом НДС)"),
            QStringLiteral("Местонахождение"),
            QStringLiteral("Доступность")};
}

QStringList OwnDemandsTab::counterDemandsCaptions()
{
    return counterqueue::captions();
}

// The pane is hidden at the end so the tab opens with only the list and the caption of
// btnCross3InfoDemand set for showing the queue.
OwnDemandsTab::OwnDemandsTab(TradingServer &server, TradingState &state, QWidget *parent)
    : QWidget(parent), m_server(server), m_state(state)
{
    setObjectName(QStringLiteral("OwnDemandsTab"));
    buildWidgets();
    hideCounterPane();
}

void OwnDemandsTab::buildWidgets()
{
    splDemandPer3 = named(new QSplitter(Qt::Horizontal, this), "splDemandPer3");
    // Neither side of the splitter can be dragged down to nothing.
    splDemandPer3->setChildrenCollapsible(false);

    auto *left = new QWidget(splDemandPer3);
    sgSelfDemands = named(new ui::OwnerDrawnGrid(left), "sgSelfDemands");
    sgSelfDemands->setMinimumHeight(130);
    using ui::GridColumn;
    const QStringList c = ownDemandsCaptions();
    sgSelfDemands->setColumns({
        GridColumn::of(c.at(0), Qt::AlignHCenter, 4).icon(),
        GridColumn::of(c.at(1), Qt::AlignRight, 3).atLeast(QStringLiteral("234")),
        GridColumn::of(c.at(2), Qt::AlignLeft, 12),
        GridColumn::of(c.at(3), Qt::AlignLeft, 12).wrappedHeader(),
        GridColumn::of(c.at(4), Qt::AlignHCenter, 8),
        GridColumn::of(c.at(5), Qt::AlignRight, 8),
        GridColumn::of(c.at(6), Qt::AlignRight, 8).wrappedHeader(),
        GridColumn::of(c.at(7), Qt::AlignLeft).fill(12),
        GridColumn::of(c.at(8), Qt::AlignLeft, 8),
    });
    // Grid row r maps to SelfDemandRows entry r + 1; rows past the store reuse its last entry,
    // clamped by std::min.
    sgSelfDemands->setRowColourProvider([this](int row, bool selected) {
        return SaleDemandsPanel::demandRowColours(SelfDemandRows[std::min(row + 1, DemandRowEntries - 1)],
                                                  selected);
    });
    sgSelfDemands->setIconProvider([this](int row, bool selected) {
        const DemandRowInfo &e = SelfDemandRows[std::min(row + 1, DemandRowEntries - 1)];
        // The queue icon is drawn only on rows with a real demand that has AlterDemand set; the
        // selected row uses the next icon after siCounterQueue.
        if (e.DemandId <= 0 || !e.AlterDemand)
            return QIcon();
        return ui::stateIcon(ui::siCounterQueue + (selected ? 1 : 0));
    });
    sgSelfDemands->clearRows(1);
    // Filters the grid itself so eventFilter can turn pages with keys at the list's edges.
    sgSelfDemands->installEventFilter(this);

    rpPanCurSelfDemand = valuePanel(paging::initialCaption(m_state.PageSize), "rpPanCurSelfDemand", left);
    rpPanNumSelfDemand = valuePanel(QStringLiteral("0"), "rpPanNumSelfDemand", left);
    btnPreviousSelfLot = named(new ui::PanelButton(QStringLiteral("<<"), left), "btnPreviousSelfLot");
    // The list always starts at the first item, so there is no earlier page to go back to yet.
    btnPreviousSelfLot->hide();
    btnNextSelfLot = named(new ui::PanelButton(QStringLiteral(">>"), left), "btnNextSelfLot");
    cbDemands3Count = named(new QComboBox(left), "cbDemands3Count");
    for (int size : paging::PageSizes)
        cbDemands3Count->addItem(QString::number(size), size);
    // A page size missing from the box falls back to its first item. This runs before
    // currentIndexChanged is connected, so building the box triggers no load.
    cbDemands3Count->setCurrentIndex(std::max(0, cbDemands3Count->findData(m_state.PageSize)));
    btnCross3InfoDemand =
        named(new ui::PanelButton(QStringLiteral("Встречные заявки"), left), "btnCross3InfoDemand");
    // Wide enough for its longer caption too.
    btnCross3InfoDemand->setMinimumWidth(
        btnCross3InfoDemand->fontMetrics().horizontalAdvance(QStringLiteral("Встречные / Скрыть")) + 24);

    auto *pagingRow = new QHBoxLayout;
    pagingRow->addWidget(new QLabel(QStringLiteral("Всего заявок"), left));
    pagingRow->addWidget(rpPanNumSelfDemand);
    pagingRow->addWidget(new QLabel(QStringLiteral("Выводить по"), left));
    pagingRow->addWidget(cbDemands3Count);
    pagingRow->addStretch(1);
    pagingRow->addWidget(btnCross3InfoDemand);
    pagingRow->addWidget(btnPreviousSelfLot);
    pagingRow->addWidget(rpPanCurSelfDemand);
    pagingRow->addWidget(btnNextSelfLot);

    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->addLayout(pagingRow);
    leftColumn->addWidget(sgSelfDemands, 2);
    leftColumn->addWidget(buildInformation(left), 3);

    // The right pane: the queue over the correction panel.
    pnCrossPer3 = named(new QWidget(splDemandPer3), "pnCrossPer3");
    auto *queueHeader = new QWidget(pnCrossPer3);
    queueHeader->setAutoFillBackground(true);
    QPalette palette = queueHeader->palette();
    palette.setColor(QPalette::Window, QColor(105, 105, 105));
    palette.setColor(QPalette::WindowText, QColor(249, 216, 115));
    queueHeader->setPalette(palette);
    auto *queueTitle = new QLabel(QStringLiteral("Встречные заявки"), queueHeader);
    QFont bold = queueTitle->font();
    bold.setBold(true);
    queueTitle->setFont(bold);
    btnCloseCrossPanel3 = named(new ui::PanelButton(QStringLiteral(">"), queueHeader), "btnCloseCrossPanel3");
    btnCloseCrossPanel3->setFixedWidth(24);
    auto *queueHeaderRow = new QHBoxLayout(queueHeader);
    queueHeaderRow->setContentsMargins(4, 2, 2, 2);
    queueHeaderRow->addWidget(queueTitle);
    queueHeaderRow->addStretch(1);
    queueHeaderRow->addWidget(btnCloseCrossPanel3);

    sgPer3CrossDemands = named(new ui::OwnerDrawnGrid(pnCrossPer3), "sgPer3CrossDemands");
    sgPer3CrossDemands->setMinimumHeight(110);
    counterqueue::setUpGrid(sgPer3CrossDemands);

    // Made without a parent; the scroll area's setWidget takes ownership of it.
    pnDemandPer3 = new Per3DemandPanel(m_server, m_state);
    // Another name for the panel's own goods grid, not a separate table.
    sgPer3RootGoods = pnDemandPer3->sgPer3RootGoods;
    auto *scroll = new QScrollArea(pnCrossPer3);
    scroll->setWidgetResizable(true);
    scroll->setWidget(pnDemandPer3);

    auto *rightColumn = new QVBoxLayout(pnCrossPer3);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->addWidget(queueHeader);
    rightColumn->addWidget(sgPer3CrossDemands, 1);
    rightColumn->addWidget(scroll, 4);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(splDemandPer3);

    // A click moves the current row and then reports the press: the press alone reads the demand,
    // so one click reads it once; keys move the current row without a press.
    sgSelfDemands->viewport()->installEventFilter(this);
    sgPer3CrossDemands->viewport()->installEventFilter(this);
    connect(sgSelfDemands, &QTableWidget::currentCellChanged, this, [this](int row) {
        // m_settingRows skips row changes made while a page is filled. A row change caused by a
        // mouse press is left to cellPressed, which reads the demand itself.
        if (!m_settingRows && row >= 0 && m_pressedGrid != sgSelfDemands)
            SelectOwnDemand(row + 1, true);
    });
    // Clicking into the list, on the current row too, discards a changed panel and brings the own
    // demand back.
    connect(sgSelfDemands, &QTableWidget::cellPressed, this, [this](int row) {
        // The press has now been reported, so later key moves select through currentCellChanged
        // again.
        m_pressedGrid = nullptr;
        if (!m_settingRows)
            SelectOwnDemand(row + 1, true);
    });
    connect(sgSelfDemands, &QTableWidget::cellDoubleClicked, this, &OwnDemandsTab::btnCross3InfoDemandClick);
    connect(btnNextSelfLot, &QPushButton::clicked, this, &OwnDemandsTab::nextPage);
    connect(btnPreviousSelfLot, &QPushButton::clicked, this, &OwnDemandsTab::previousPage);
    // The box's item data holds the page size; setPageSize ignores a size of zero or less.
    connect(cbDemands3Count, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setPageSize(cbDemands3Count->itemData(index).toInt()); });
    connect(btnCross3InfoDemand, &QPushButton::clicked, this, &OwnDemandsTab::btnCross3InfoDemandClick);
    // Only hides the pane; the caption of btnCross3InfoDemand is left as it is.
    connect(btnCloseCrossPanel3, &QPushButton::clicked, this, [this] { pnCrossPer3->hide(); });
    // Deleting a demand from the panel drops its pending edits and hides the right pane.
    connect(pnDemandPer3->btnDelDemand3, &QPushButton::clicked, this, [this] {
        Per3PanelChanged = false;
        hideCounterPane();
    });
    connect(pnDemandPer3->btnEditDemand3, &QPushButton::clicked, this, &OwnDemandsTab::btnEditDemand3Click);
    // Any edit or price step in the panel marks it changed, so a refresh that reselects by program
    // keeps the edits.
    connect(pnDemandPer3, &CorrectionForm::userChanged, this, [this] { Per3PanelChanged = true; });
    connect(pnDemandPer3, &Per3DemandPanel::pricesStepped, this, [this] { Per3PanelChanged = true; });

    connect(sgPer3CrossDemands, &QTableWidget::currentCellChanged, this, [this](int row) {
        // Only a row change while the queue has the focus reads a counter demand. Changes made
        // under m_settingQueue, and those caused by a press that cellPressed will handle, are
        // skipped.
        if (m_settingQueue || row < 0 || !sgPer3CrossDemands->hasFocus() ||
            m_pressedGrid == sgPer3CrossDemands)
            return;
        selectCounterDemand(row + 1, true);
    });
    // A press on the row already current takes it too: a queue of one has no other row to choose.
    connect(sgPer3CrossDemands, &QTableWidget::cellPressed, this, [this](int row) {
        m_pressedGrid = nullptr;
        selectCounterDemand(row + 1, true);
    });
}

QWidget *OwnDemandsTab::buildInformation(QWidget *parent)
{
    auto *info = new QWidget(parent);
    auto *header = new QWidget(info);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, QColor(105, 105, 105));
    palette.setColor(QPalette::WindowText, QColor(249, 216, 115));
    header->setPalette(palette);
    auto *title = new QLabel(QStringLiteral("Информация по заявке"), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 2, 2, 2);
    headerRow->addWidget(title);

    // Two columns of labels beside the memos.
    auto *labels = new QGridLayout;
    int row = 0;
    int column = 0;
    // Each call adds a caption and a selectable value label. After 7 rows it moves to columns 2
    // and 3, so the 13 labels fill 7 rows on the left and 6 on the right.
    auto value = [&](const char *caption, const char *name) {
        auto *label = named(new QLabel(info), name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        labels->addWidget(new QLabel(QString::fromUtf8(caption), info), row, column);
        labels->addWidget(label, row, column + 1);
        if (++row == 7) {
            row = 0;
            column = 2;
        }
        return label;
    };
    lblSelf3NumLot = value("Лот №", "lblSelf3NumLot");
    lblSelf3NameGood = value("Наименование", "lblSelf3NameGood");
    lblSelf3LotValue = value("Объем", "lblSelf3LotValue");
    lblSelf3Valuta = value("Валюта", "lblSelf3Valuta");
    lblSelf3Sostav = value("Состав насаждения", "lblSelf3Sostav");
    lblSelf3Tax = value("Разряд такс", "lblSelf3Tax");
    lblSelf3Square = value("Площадь делянки,га", "lblSelf3Square");
    lblSelf3StartPrice = value("Стартовая стоимость", "lblSelf3StartPrice");
    lblSelf3CurPrice = value("Текущая стоимость", "lblSelf3CurPrice");
    lblSelf3PriceStep = value("Шаг цены", "lblSelf3PriceStep");
    lblSelf3Act = value("Ставка НДС", "lblSelf3Act");
    lblSelf3SumAct = value("Сумма НДС", "lblSelf3SumAct");
    lblSelf3Cost = value("Стоимость (с уч. НДС)", "lblSelf3Cost");
    // Only the value columns (1 and 3) stretch; the caption columns keep their width.
    labels->setColumnStretch(1, 1);
    labels->setColumnStretch(3, 1);

    auto *memos = new QGridLayout;
    int memoRow = 0;
    // Read-only memos of a fixed 40-pixel height, captions aligned to their top, one row each.
    auto memo = [&](const char *caption, const char *name) {
        auto *m = named(new QPlainTextEdit(info), name);
        m->setReadOnly(true);
        m->setFixedHeight(40);
        memos->addWidget(new QLabel(QString::fromUtf8(caption), info), memoRow, 0, Qt::AlignTop);
        memos->addWidget(m, memoRow++, 1);
        return m;
    };
    meSelf3Location = memo("Местонахождение товара", "meSelf3Location");
    meSelf3DelivCondition = memo("Условия заготовки", "meSelf3DelivCondition");
    meSelf3DelivPeriod = memo("Сроки заготовки", "meSelf3DelivPeriod");
    meSelf3UslOpl = memo("Условия оплаты", "meSelf3UslOpl");
    meSelf3AddInfo = memo("Доп. информация", "meSelf3AddInfo");
    memos->setColumnStretch(1, 1);

    sgSelf3RootGoods = named(new ui::OwnerDrawnGrid(info), "sgSelf3RootGoods");
    gridcolumns::setHeaderCaptions(sgSelf3RootGoods, gridcolumns::goodsCaptions(6));
    setUpGoodsTable(sgSelf3RootGoods, GoodsLayout::Self3);
    sgSelf3RootGoods->setMinimumHeight(110);

    // Labels over memos over goods: the pane is narrow once the counter demands are beside it.
    auto *body = new QWidget(info);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(4, 2, 4, 2);
    bodyLayout->addLayout(labels);
    bodyLayout->addLayout(memos);
    bodyLayout->addWidget(sgSelf3RootGoods, 1);
    auto *scroll = new QScrollArea(info);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);

    auto *layout = new QVBoxLayout(info);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(header);
    layout->addWidget(scroll, 1);
    return info;
}

// ---- the list ---------------------------------------------------------------------------------

void OwnDemandsTab::LoadOwnDemands()
{
    // The grid's object name keys the list on the server side; the page starts at SelfCurDemand.
    const TradingServer::Reply reply =
        m_server.readList(sgSelfDemands->objectName(), QStringLiteral("GetSaleDemands"),
                          readers::ownDemandsRequest(m_state, SelfCurDemand), TradingServer::NeedsNothing,
                          readers::saleDemandsHandledCodes());
    applyPage(readers::saleDemandsPageOf(reply));
}

void OwnDemandsTab::applyPage(const readers::SaleDemandsPage &page)
{
    using Page = readers::SaleDemandsPage;
    switch (page.outcome) {
    // No answer or an unchanged list leaves the grid and the selection as they are.
    case Page::NotRead:
    case Page::Unchanged:
        return;
    case Page::NoData:
        showNoDemands();
        return;
    case Page::Empty:
        // m_settingRows keeps the clearing from selecting a row.
        m_settingRows = true;
        sgSelfDemands->clearRows(1);
        m_settingRows = false;
        // The blank row holds no demand: selecting it reads nothing.
        SelfDemandRows[1] = DemandRowInfo();
        rpPanNumSelfDemand->setText(QString::number(page.allCount));
        return;
    case Page::Rows:
        break;
    }
    rpPanNumSelfDemand->setText(QString::number(page.allCount));
    // The selection follows the demand of the correction panel.
    SelectedDemandId = int(protocol::parseInteger(pnDemandPer3->lblNumDemand->text().trimmed(), -1));
    const int count = int(page.rows.size());
    m_settingRows = true;
    // Updates stay off while the rows are rewritten and are turned back on before the row is
    // selected.
    sgSelfDemands->setUpdatesEnabled(false);
    sgSelfDemands->setRowCount(count);
    // Rows are stored only while an entry for them fits in SelfDemandRows; entry 0 is never used.
    for (int i = 0; i < count && i + 1 < DemandRowEntries; ++i) {
        const readers::SaleDemandRow &item = page.rows.at(i);
        SelfDemandRows[i + 1] = item.marks;
        // Keeps the panel's demand current and keeps the current column. Example: the panel shows
        // demand 57 and it arrives as the second row, so table row 1 becomes current and
        // SelectOwnDemand(2, false) reads it below.
        if (item.marks.DemandId == SelectedDemandId && SelectedDemandId > 0)
            sgSelfDemands->setCurrentCell(i, std::max(0, sgSelfDemands->currentColumn()));
        sgSelfDemands->setCellText(i, 0, QString());
        sgSelfDemands->setCellText(i, ColLot, item.numLot);
        sgSelfDemands->setCellText(i, 2, item.nameGood);
        sgSelfDemands->setCellText(i, 3, item.marka);
        sgSelfDemands->setCellText(i, 4, item.tax);
        sgSelfDemands->setCellText(i, 5, item.lotValue);
        sgSelfDemands->setCellText(i, 6, amountText(item.currency, item.price).trimmed());
        sgSelfDemands->setCellText(i, 7, item.location);
        sgSelfDemands->setCellText(i, 8, item.passable);
    }
    if (sgSelfDemands->currentRow() < 0)
        sgSelfDemands->setCurrentCell(0, ColLot);
    sgSelfDemands->setUpdatesEnabled(true);
    m_settingRows = false;
    if (sgSelfDemands->currentRow() >= 0)
        SelectOwnDemand(sgSelfDemands->currentRow() + 1, false);
}

void OwnDemandsTab::showNoDemands()
{
    rpPanNumSelfDemand->setText(QStringLiteral("0"));
    // The page caption and buttons go back to the first item, so the next read starts at item 1.
    restartAtFirstItem();
    clearRows();
}

void OwnDemandsTab::restartAtFirstItem()
{
    rpPanCurSelfDemand->setText(paging::initialCaption(m_state.PageSize));
    SelfCurDemand = 1;
    btnPreviousSelfLot->hide();
    btnNextSelfLot->show();
}

void OwnDemandsTab::ClearOwnDemands()
{
    // Emptied here, the list shows no answer: the next read fills it even when nothing changed.
    m_server.forgetShownList(sgSelfDemands->objectName());
    clearRows();
}

void OwnDemandsTab::clearRows()
{
    // m_settingRows keeps currentCellChanged from selecting while the grid is cleared; the blank
    // entry means a later selection reads nothing.
    m_settingRows = true;
    sgSelfDemands->clearRows(1);
    m_settingRows = false;
    SelfDemandRows[1] = DemandRowInfo();
}

void OwnDemandsTab::SelectOwnDemand(int row, bool byUser)
{
    // 1. Working in the list discards the panel's changes; otherwise a changed panel stays.
    if (byUser || sgSelfDemands->hasFocus())
        Per3PanelChanged = false;
    // The panel was edited and the user is not working in the list, so the panel, the queue and
    // the information all stay as they are.
    if (Per3PanelChanged)
        return;
    // 2.
    pnDemandPer3->lblPer3CrossDemand->hide();
    if (row < 1 || row >= DemandRowEntries)
        return;
    const DemandRowInfo entry = SelfDemandRows[row];
    // A blank row or one past the page has no demand to read.
    if (entry.DemandId <= 0)
        return;
    // 3.
    LoadCounterDemands(entry.DemandId);
    // 4.
    emit detailReadStarted();
    // detailReadStarted and detailReadFinished bracket the call so the list poll waits for it.
    const TradingServer::Reply reply = m_server.call(QStringLiteral("GetRootDemandInfo"),
                                                     readers::demandDetailRequest(m_state, entry.DemandId));
    emit detailReadFinished();
    if (!reply.ok) {
        // A message is shown only when the server was actually called; otherwise the failure
        // passes silently.
        if (reply.called)
            ui::MessageBox::info(reply.ErrMsg);
        return;
    }
    // 5.
    pnDemandPer3->setCorrectable(entry.SelfDemand);
    // 6.
    const readers::DemandDetail detail = readers::demandDetailOf(reply.Response);
    // With the pane shown, the payment terms load here unless a counter demand was just taken
    // over.
    if (counterPaneShown() && !Per3PanelChanged)
        pnDemandPer3->LoadPayConditionData(detail);
    // 7.
    pnDemandPer3->lblNumDemand->setText(QString::number(entry.DemandId));
    SelectedDemandId = entry.DemandId;
    pnDemandPer3->FDemandDataBefore = readers::demandDataOf(detail);
    // 8.
    if (!Per3PanelChanged) {
        // Outside the pane the payment terms still belong to this demand.
        if (!counterPaneShown())
            pnDemandPer3->LoadPayConditionData(detail);
        pnDemandPer3->fillFromOwnDemand(detail);
    }
    // 9.
    showOwnDemandInfo(detail);
    // 10.
    Per3PanelChanged = false;
    pnDemandPer3->fillMark = 1;
}

void OwnDemandsTab::showOwnDemandInfo(const readers::DemandDetail &d)
{
    lblSelf3NumLot->setText(d.numLot);
    lblSelf3NameGood->setText(d.nameGood);
    lblSelf3LotValue->setText(d.lotValue);
    lblSelf3Valuta->setText(d.currency());
    lblSelf3Sostav->setText(d.marka);
    lblSelf3Tax->setText(d.tax);
    lblSelf3Square->setText(d.sizeGood);
    // Price step, VAT sum and cost come from the correction panel's widgets, so they show what the
    // panel holds after step 8.
    lblSelf3PriceStep->setText(pnDemandPer3->lblPer3StepPrice->text());
    lblSelf3Act->setText(d.vatRate());
    meSelf3Location->setPlainText(d.location);
    meSelf3DelivCondition->setPlainText(d.deliveryCondition);
    meSelf3DelivPeriod->setPlainText(d.deliveryPeriod);
    meSelf3UslOpl->setPlainText(d.payCondition);
    meSelf3AddInfo->setPlainText(d.addInformation);
    FillGoodsTable(sgSelf3RootGoods, d.goods, false);
    // The start and current prices are sums over the goods grid's columns, so the goods table has
    // to be filled first.
    lblSelf3StartPrice->setText(goodsSumText(sgSelf3RootGoods, gcStartPrice, d.currency()));
    lblSelf3CurPrice->setText(goodsSumText(sgSelf3RootGoods, gcCurPrice, d.currency()));
    lblSelf3SumAct->setText(pnDemandPer3->lblPer3SumAct->text());
    lblSelf3Cost->setText(amountText(d.currency(), pnDemandPer3->sePer3Cost->value()).trimmed());
}

// ---- counter demands --------------------------------------------------------------------------

void OwnDemandsTab::LoadCounterDemands(int demandId)
{
    const TradingServer::Reply reply =
        m_server.readList(sgPer3CrossDemands->objectName(), QStringLiteral("GetBuyDemands"),
                          readers::counterDemandsRequest(m_state, demandId), TradingServer::NeedsNothing,
                          {protocol::reply::NoData, protocol::reply::Unchanged});
    const readers::CounterDemandsPage page = readers::counterDemandsOf(reply);
    using Page = readers::CounterDemandsPage;
    // m_settingQueue keeps the refill from reading a counter demand through currentCellChanged.
    m_settingQueue = true;
    switch (page.outcome) {
    case Page::NotRead:
    // The queue keeps its rows when nothing was read or nothing changed.
    case Page::Unchanged:
        break;
    case Page::NoData:
        counterqueue::clear(sgPer3CrossDemands);
        break;
    case Page::Empty:
    case Page::Rows:
        counterqueue::showRows(sgPer3CrossDemands, page);
        break;
    }
    m_settingQueue = false;
    if (page.outcome == Page::Empty || page.outcome == Page::Rows) {
        // Reselection by program: selectCounterDemand does nothing unless the queue has the focus.
        if (sgPer3CrossDemands->currentRow() >= 0)
            selectCounterDemand(sgPer3CrossDemands->currentRow() + 1, false);
    }
}

void OwnDemandsTab::selectCounterDemand(int row, bool byUser)
{
    // A reselection after a refresh while the focus is elsewhere leaves the panel alone.
    if (!byUser && !sgPer3CrossDemands->hasFocus())
        return;
    // 1.
    Per3PanelChanged = false;
    pnDemandPer3->lblPer3CrossDemand->show();
    // 2.
    const int id = counterqueue::demandIdOf(sgPer3CrossDemands, row - 1);
    if (id <= 0)
        return;
    // 3.
    emit detailReadStarted();
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetCrossRootDemandInfo"), readers::demandDetailRequest(m_state, id));
    if (reply.ok) {
        const readers::DemandDetail detail = readers::demandDetailOf(reply.Response);
        // fillMark stays 0 while the counter demand's terms are written into the panel and goes
        // back to 1 afterwards.
        pnDemandPer3->fillMark = 0;
        if (counterPaneShown())
            pnDemandPer3->LoadPayConditionData(detail);
        pnDemandPer3->takeOverCounterDemand(detail);
        // Marked as changed so a later reselection of the own demand by program keeps these terms
        // in the panel.
        Per3PanelChanged = true;
        pnDemandPer3->fillMark = 1;
    } else if (reply.called) {
        ui::MessageBox::info(reply.ErrMsg);
    }
    // 4.
    emit detailReadFinished();
}

// ---- panes ------------------------------------------------------------------------------------

void OwnDemandsTab::btnCross3InfoDemandClick()
{
    Per3PanelChanged = false;
    // The button toggles the pane: a second press hides it.
    if (counterPaneShown()) {
        hideCounterPane();
        return;
    }
    pnCrossPer3->show();
    const int total = std::max(1, splDemandPer3->width());
    // The list gets 40% and the pane the rest, so the sizes add up to the width. For example, 999
    // pixels give 399 and 600. std::max keeps a zero width from giving zero sizes.
    splDemandPer3->setSizes({total * 40 / 100, total - total * 40 / 100});
    btnCross3InfoDemand->setText(QStringLiteral("Встречные / Скрыть"));
    if (sgSelfDemands->currentRow() >= 0)
        SelectOwnDemand(sgSelfDemands->currentRow() + 1, true);
    m_settingQueue = true;
    // The first queue row becomes current without being read, because m_settingQueue is set.
    if (sgPer3CrossDemands->rowCount() > 0)
        sgPer3CrossDemands->setCurrentCell(0, 0);
    m_settingQueue = false;
    // The queue gets the focus, so key moves and refreshes can select counter demands from it.
    sgPer3CrossDemands->setFocus();
}

void OwnDemandsTab::hideCounterPane()
{
    pnCrossPer3->hide();
    btnCross3InfoDemand->setText(QStringLiteral("Встречные заявки"));
}

bool OwnDemandsTab::counterPaneShown() const
{
    // isHidden reports only an explicit hide, so the pane counts as shown even while the tab
    // itself is not visible.
    return !pnCrossPer3->isHidden();
}

void OwnDemandsTab::btnEditDemand3Click()
{
    // Nothing reloads when the panel reports that the correction was not sent.
    if (!pnDemandPer3->btnEditDemand3Click())
        return;
    LoadOwnDemands();
    Per3PanelChanged = false;
    // With the focus on the list, the selection below clears Per3PanelChanged and refills the
    // panel from the corrected demand.
    sgSelfDemands->setFocus();
    if (sgSelfDemands->currentRow() >= 0)
        SelectOwnDemand(sgSelfDemands->currentRow() + 1, false);
}

// ---- paging -----------------------------------------------------------------------------------

ui::PageControls OwnDemandsTab::pageControls() const
{
    // The page caption and both buttons that the paging helpers update together.
    return {rpPanCurSelfDemand, btnPreviousSelfLot, btnNextSelfLot};
}

int OwnDemandsTab::totalDemands() const
{
    // A count label that is not a number counts as 0 demands.
    return rpPanNumSelfDemand->text().trimmed().toInt();
}

void OwnDemandsTab::nextPage()
{
    // Nothing happens with no demands, or when forward does not move SelfCurDemand to another
    // page.
    if (rpPanNumSelfDemand->text() == QLatin1String("0") ||
        !pageControls().forward(SelfCurDemand, m_state.PageSize, totalDemands()))
        return;
    LoadOwnDemands();
    Per3PanelChanged = false;
}

void OwnDemandsTab::previousPage()
{
    if (rpPanNumSelfDemand->text() == QLatin1String("0"))
        return;
    const int pageSize = m_state.PageSize;
    // The first number of a caption such as "21-40" is the first item shown; text that does not
    // parse gives 0.
    const int shownFirst = rpPanCurSelfDemand->text().section(QLatin1Char('-'), 0, 0).trimmed().toInt();
    const int first = paging::previousFirst(shownFirst, pageSize);
    SelfCurDemand = first;
    // The caption covers a whole page from first. For example, if previousFirst gives 1 with a
    // page size of 20, it reads "1-20".
    rpPanCurSelfDemand->setText(QString::number(first) + QLatin1Char('-') +
                                QString::number(first + pageSize - 1));
    pageControls().showButtons(first, pageSize, totalDemands());
    LoadOwnDemands();
    Per3PanelChanged = false;
}

void OwnDemandsTab::setPageSize(int pageSize)
{
    // Zero comes from a box item without data; it is ignored.
    if (pageSize <= 0)
        return;
    // The shared page size; the other lists stay where they are until they load again.
    m_state.PageSize = pageSize;
    restartAtFirstItem();
    emit pageSizeChanged(pageSize);
    Per3PanelChanged = false;
    LoadOwnDemands();
}

void OwnDemandsTab::followPageSize(int pageSize)
{
    // Blocked so that following another list does not run setPageSize and send pageSizeChanged
    // back out.
    const QSignalBlocker quiet(cbDemands3Count);
    const int index = cbDemands3Count->findData(pageSize);
    // A size the box does not offer leaves the box unchanged.
    if (index >= 0)
        cbDemands3Count->setCurrentIndex(index);
    pageControls().keepFirst(SelfCurDemand, pageSize, totalDemands());
}

bool OwnDemandsTab::eventFilter(QObject *watched, QEvent *event)
{
    // Watched while the widgets are still being built.
    for (QTableWidget *grid :
         {static_cast<QTableWidget *>(sgSelfDemands), static_cast<QTableWidget *>(sgPer3CrossDemands)}) {
        // Both pointers are null until buildWidgets assigns them.
        if (!grid || watched != grid->viewport())
            continue;
        // Until the press is reported (or the button released off any row).
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            m_pressedGrid = grid;
        else if (event->type() == QEvent::MouseButtonRelease)
            m_pressedGrid = nullptr;
    }
    // Key presses on the list's edges turn the page; those events are consumed so the grid does
    // not also handle them.
    if (watched == sgSelfDemands &&
        ui::turnPageAtEdge(
            sgSelfDemands, event, [this] { nextPage(); }, [this] { previousPage(); }))
        return true;
    return QWidget::eventFilter(watched, event);
}
