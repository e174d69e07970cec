/*
 * Builds the counter-demand side panel: a queue grid of counter demands for one sale demand, a
 * detail form for the one selected in it, and that demand's goods table. LoadCounterDemands asks
 * the server for the queue, writes the rows into sgCrossDemands through counterqueue, and records
 * each row's demand id and own mark in CrossDemandRows at index row + 1. selectCounterDemand then
 * reads that entry's detail, and showDetail fills the labels, memos, goods grid and sums. The
 * m_filling flag silences the grid's selection handler while code rewrites rows or moves the
 * current cell, so a fill done by code never starts a detail read. detailReadStarted and
 * detailReadFinished bracket each detail call.
 */
#include "CounterDemandsPanel.h"

#include "GoodsTable.h"
#include "GridColumns.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "ResponseText.h"
#include "SaleSidePanelHost.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"
#include "WidgetKit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using widgetkit::named;

namespace {

// Background of the queue cells; the three colours below mark own counter demands in a queue set
// up with an ownRow test.
const QColor QueueCells(192, 192, 192);      // 12632256
const QColor OwnBackground(238, 238, 238);   // 15658734
const QColor OwnText(46, 119, 28);           // 1865518
const QColor OwnSelectedText(255, 255, 128); // 8454143

} // namespace

namespace counterqueue {

QStringList captions()
{
    return {QStringLiteral("№"), QStringLiteral("Объём"), QStringLiteral("Стоимость (с учётом НДС)"),
            QStringLiteral("Время")};
}

// Four columns: number, volume and cost at fixed widths, and time filling the rest; the last three
// wrap their headers. With ownRow given, a marked row that carries a positive demand id gets green
// text, or yellow text when selected, and the own background only while not selected. Without
// ownRow every column wraps its text and rows grow to fit. The grid ends with its single blank
// row.
void setUpGrid(ui::OwnerDrawnGrid *grid, std::function<bool(int row)> ownRow)
{
    using ui::GridColumn;
    const QStringList c = captions();
    grid->setColumns({
        GridColumn::of(c.at(0), Qt::AlignHCenter, 10),
        GridColumn::of(c.at(1), Qt::AlignHCenter, 30).wrappedHeader(),
        GridColumn::of(c.at(2), Qt::AlignHCenter, 30).wrappedHeader(),
        GridColumn::of(c.at(3), Qt::AlignHCenter).wrappedHeader().fill(6),
    });
    ui::GridStyle style = grid->gridStyle();
    style.background = QueueCells;
    grid->setGridStyle(style);
    if (ownRow) {
        grid->setRowColourProvider([grid, ownRow](int row, bool selected) {
            ui::RowColours colours;
            // The id test keeps the blank row left by clear(), whose id is -1, in the plain
            // colours.
            if (ownRow(row) && counterqueue::demandIdOf(grid, row) > 0) {
                colours.text = selected ? OwnSelectedText : OwnText;
                if (!selected)
                    colours.background = OwnBackground;
            }
            return colours;
        });
    } else {
        // The seller's queue wraps its texts.
        QList<GridColumn> columns = grid->columns();
        for (GridColumn &column : columns)
            column.wrapText = true;
        grid->setColumns(columns);
        grid->setRowsGrow(true);
    }
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    clear(grid);
}

// An empty page falls back to clear(), so the grid keeps one row. Repaints are off while rows are
// written; column 0 holds a 1-based running number and carries the row's demand id as UserRole
// data.
void showRows(ui::OwnerDrawnGrid *grid, const readers::CounterDemandsPage &page)
{
    if (page.rows.isEmpty()) {
        clear(grid);
        return;
    }
    grid->setUpdatesEnabled(false);
    grid->setRowCount(int(page.rows.size()));
    for (int i = 0; i < page.rows.size(); ++i) {
        const readers::CounterDemandRow &row = page.rows.at(i);
        grid->setCellText(i, 0, QString::number(i + 1));
        grid->item(i, 0)->setData(Qt::UserRole, row.id);
        grid->setCellText(i, 1, row.lotValue);
        // amountText joins currency and price; the trim drops the blanks around the result.
        grid->setCellText(i, 2, amountText(row.currency, row.price).trimmed());
        grid->setCellText(i, 3, row.time);
    }
    grid->setUpdatesEnabled(true);
}

// clearRows(1) leaves a single row; its first cell is emptied and tagged -1, so demandIdOf reports
// no demand for it.
void clear(ui::OwnerDrawnGrid *grid)
{
    grid->clearRows(1);
    grid->setCellText(0, 0, QString());
    grid->item(0, 0)->setData(Qt::UserRole, -1);
}

// A row out of range, a missing item or an item without UserRole data all give -1; for example,
// row 5 of a 3-row grid gives -1.
int demandIdOf(const ui::OwnerDrawnGrid *grid, int row)
{
    const QTableWidgetItem *item = row >= 0 && row < grid->rowCount() ? grid->item(row, 0) : nullptr;
    return item && item->data(Qt::UserRole).isValid() ? item->data(Qt::UserRole).toInt() : -1;
}

} // namespace counterqueue

// Stacks the title bar, queue grid, detail title bar, form and goods grid in one column, then puts
// itself into the given panel through a new margin-free layout.
CounterDemandsPanel::CounterDemandsPanel(TradingServer &server, TradingState &state, SaleSidePanelHost &host,
                                         QWidget *panel)
    : m_server(server), m_state(state), m_host(host), m_panel(panel)
{
    setObjectName(QStringLiteral("CounterDemandsPanel"));
    auto *header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    // Grey bar with yellow text; the detail header at the bottom reuses this palette.
    palette.setColor(QPalette::Window, QColor(105, 105, 105));
    palette.setColor(QPalette::WindowText, QColor(249, 216, 115));
    header->setPalette(palette);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 2, 2, 2);
    auto *title = new QLabel(QStringLiteral("Встречные заявки"), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    RzPanel1 = named(new ui::PanelButton(QStringLiteral(">"), header), "RzPanel1");
    RzPanel1->setFixedWidth(24);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(RzPanel1);

    sgCrossDemands = named(new ui::OwnerDrawnGrid(this), "sgCrossDemands");
    sgCrossDemands->setMinimumHeight(100);
    // Grid rows are 0-based while CrossDemandRows is read from index 1, hence row + 1; the bound
    // test keeps that index below DemandRowEntries.
    counterqueue::setUpGrid(sgCrossDemands, [this](int row) {
        return row + 1 < DemandRowEntries && CrossDemandRows[row + 1].AlterDemand;
    });

    auto *detailHeader = new QWidget(this);
    detailHeader->setAutoFillBackground(true);
    detailHeader->setPalette(palette);
    auto *detailRow = new QHBoxLayout(detailHeader);
    detailRow->setContentsMargins(4, 2, 2, 2);
    auto *detailTitle = new QLabel(QStringLiteral("Информация по заявке"), detailHeader);
    detailTitle->setFont(bold);
    lblCrossDemand = named(new QLabel(detailHeader), "lblCrossDemand");
    lblNameCrossDemand = named(new QLabel(QStringLiteral("ВСТРЕЧНАЯ"), detailHeader), "lblNameCrossDemand");
    lblNameCrossDemand->setFont(bold);
    detailRow->addWidget(detailTitle);
    detailRow->addWidget(lblCrossDemand);
    detailRow->addWidget(lblNameCrossDemand);
    detailRow->addStretch(1);

    auto *form = new QGridLayout;
    int row = 0;
    // Both helpers put a caption in column 0 and the widget in column 1 of the next form row, then
    // advance row.
    auto value = [&](const char *caption, const char *name) {
        auto *label = named(new QLabel(this), name);
        label->setWordWrap(true);
        form->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0, Qt::AlignTop);
        form->addWidget(label, row++, 1);
        return label;
    };
    auto memo = [&](const char *caption, const char *name) {
        auto *m = named(new QPlainTextEdit(this), name);
        m->setReadOnly(true);
        m->setMaximumHeight(44);
        form->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0, Qt::AlignTop);
        form->addWidget(m, row++, 1);
        return m;
    };
    lblCrossNumLot = value("Лот №", "lblCrossNumLot");
    lblCrossNameGood = value("Наименование", "lblCrossNameGood");
    lblCrossLotValue = value("Объем", "lblCrossLotValue");
    lblCrossTax = value("Разряд такс", "lblCrossTax");
    lblCrossSostav = value("Состав насаждения", "lblCrossSostav");
    lblCrossSquare = value("Площадь делянки,га", "lblCrossSquare");
    lblCrossAct = value("Ставка НДС", "lblCrossAct");
    lblCrossValuta = value("Валюта", "lblCrossValuta");
    lblCrossCurPrice = value("Стоимость (без НДС)", "lblCrossCurPrice");
    lblCrossSumAct = value("Сумма НДС", "lblCrossSumAct");
    lblCrossCost = value("Стоимость (с уч. НДС)", "lblCrossCost");
    meCrossLocation = memo("Местонахождение товара", "meCrossLocation");
    meCrossDelivCondition = memo("Условия заготовки", "meCrossDelivCondition");
    meCrossDelivPeriod = memo("Сроки заготовки", "meCrossDelivPeriod");
    meCrossUslOpl = memo("Условия оплаты", "meCrossUslOpl");
    meCrossAddInfo = memo("Доп. информация", "meCrossAddInfo");
    form->setColumnStretch(1, 1);

    sgCrossRootGoods = named(new ui::OwnerDrawnGrid(this), "sgCrossRootGoods");
    gridcolumns::setHeaderCaptions(sgCrossRootGoods, gridcolumns::goodsCaptions());
    setUpGoodsTable(sgCrossRootGoods);
    sgCrossRootGoods->setMinimumHeight(100);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(header);
    layout->addWidget(sgCrossDemands, 1);
    layout->addWidget(detailHeader);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(6, 4, 6, 4);
    body->addLayout(form);
    body->addWidget(sgCrossRootGoods, 1);
    layout->addLayout(body, 2);

    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(this);

    // Starts empty: the blank queue row, a reset CrossDemandRows[1] and cleared detail fields.
    ClearCounterDemands();
    // An open panel is closed by zero width and hiding; a closed one is opened at 50 through the
    // host.
    connect(RzPanel1, &QPushButton::clicked, this, [this] {
        if (m_host.sidePanelOpen(m_panel)) {
            m_panel->setFixedWidth(0);
            m_panel->hide();
        } else {
            m_host.openSidePanel(m_panel, 50);
        }
    });
    // Only the new row is used, shifted to the 1-based index; changes made during fills are
    // ignored.
    connect(sgCrossDemands, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (!m_filling && row >= 0)
            selectCounterDemand(row + 1);
    });
}

// When toggleSidePanel returns false nothing is read. Otherwise the sale demand is reselected, row
// 0 is made current under m_filling so the handler stays quiet, and selectCounterDemand(1) reads
// that row's detail exactly once. std::max picks column 0 when there is no current column (-1).
void CounterDemandsPanel::openCrossPanel()
{
    m_host.showSideButtonsAtRest();
    if (!m_host.toggleSidePanel(m_panel, 70))
        return;
    m_host.reselectSaleDemand();
    sgCrossDemands->setFocus();
    // Row 1 is the one shown: it is the highlighted one too.
    m_filling = true;
    sgCrossDemands->setCurrentCell(0, std::max(0, sgCrossDemands->currentColumn()));
    m_filling = false;
    selectCounterDemand(1);
}

// readList accepts the NoData and Unchanged reply codes besides normal answers. NotRead and
// Unchanged leave the grid and CrossDemandRows as they are, NoData clears the whole panel, and
// only Empty and Rows rewrite the grid.
void CounterDemandsPanel::LoadCounterDemands(int demandId)
{
    const TradingServer::Reply reply =
        m_server.readList(sgCrossDemands->objectName(), QStringLiteral("GetBuyDemands"),
                          readers::counterDemandsRequest(m_state, demandId), TradingServer::NeedsNothing,
                          {protocol::reply::NoData, protocol::reply::Unchanged});
    const readers::CounterDemandsPage page = readers::counterDemandsOf(reply);
    using Page = readers::CounterDemandsPage;
    switch (page.outcome) {
    case Page::NotRead:
    case Page::Unchanged:
        return;
    case Page::NoData:
        ClearCounterDemands();
        return;
    case Page::Empty:
    case Page::Rows:
        break;
    }
    m_filling = true;
    counterqueue::showRows(sgCrossDemands, page);
    // Index 0 of CrossDemandRows is never written, so at most DemandRowEntries - 1 rows get an
    // entry.
    for (int i = 0; i < page.rows.size() && i + 1 < DemandRowEntries; ++i) {
        CrossDemandRows[i + 1].DemandId = page.rows.at(i).id;
        CrossDemandRows[i + 1].AlterDemand = page.rows.at(i).alterSelf;
    }
    // A blank row carries no demand, so selecting it reads nothing.
    if (page.rows.isEmpty())
        CrossDemandRows[1] = DemandRowInfo();
    m_filling = false;
    // Once the fill is done, the detail of the current row is read; with no current row (-1)
    // nothing is read.
    if (sgCrossDemands->currentRow() >= 0)
        selectCounterDemand(sgCrossDemands->currentRow() + 1);
}

// Empties the queue to its blank row under m_filling, resets row 1's entry so selecting it reads
// nothing, and clears every detail label, memo and the goods table down to one row.
void CounterDemandsPanel::ClearCounterDemands()
{
    m_filling = true;
    counterqueue::clear(sgCrossDemands);
    m_filling = false;
    CrossDemandRows[1] = DemandRowInfo();
    lblCrossDemand->clear();
    for (QLabel *label :
         {lblCrossNumLot, lblCrossNameGood, lblCrossLotValue, lblCrossTax, lblCrossSostav, lblCrossSquare,
          lblCrossAct, lblCrossValuta, lblCrossCurPrice, lblCrossSumAct, lblCrossCost})
        label->clear();
    for (QPlainTextEdit *memo :
         {meCrossLocation, meCrossDelivCondition, meCrossDelivPeriod, meCrossUslOpl, meCrossAddInfo})
        memo->clear();
    sgCrossRootGoods->clearRows(1);
}

// Row is 1-based. An index out of range or an entry without a positive id returns before either
// signal is sent. A failed reply shows ErrMsg only when the call was actually made; in every other
// case detailReadFinished follows detailReadStarted.
void CounterDemandsPanel::selectCounterDemand(int row)
{
    if (row < 1 || row >= DemandRowEntries || CrossDemandRows[row].DemandId <= 0)
        return;
    emit detailReadStarted();
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetCrossRootDemandInfo"),
                      readers::demandDetailRequest(m_state, CrossDemandRows[row].DemandId));
    if (reply.ok)
        showDetail(readers::demandDetailOf(reply.Response));
    else if (reply.called)
        ui::MessageBox::info(reply.ErrMsg);
    emit detailReadFinished();
}

// The three money labels are sums over the goods table after FillGoodsTable, not values of the
// detail: price without VAT, VAT amount and cost with VAT. The VAT sum shows "-" when
// parseFraction returns its NaN fallback for the rate text.
void CounterDemandsPanel::showDetail(const readers::DemandDetail &d)
{
    lblCrossNumLot->setText(d.numLot);
    lblCrossNameGood->setText(d.nameGood);
    lblCrossLotValue->setText(d.lotValue);
    lblCrossTax->setText(d.tax);
    lblCrossSostav->setText(d.marka);
    lblCrossSquare->setText(d.sizeGood);
    lblCrossAct->setText(d.vatRate());
    lblCrossValuta->setText(d.currency());
    meCrossLocation->setPlainText(d.location);
    meCrossDelivCondition->setPlainText(d.deliveryCondition);
    meCrossDelivPeriod->setPlainText(d.deliveryPeriod);
    meCrossUslOpl->setPlainText(d.payCondition);
    meCrossAddInfo->setPlainText(d.addInformation);
    FillGoodsTable(sgCrossRootGoods, d.goods, false);
    const QString &currency = d.currency();
    lblCrossCurPrice->setText(goodsSumText(sgCrossRootGoods, gcCurPrice, currency));
    lblCrossSumAct->setText(!std::isnan(protocol::parseFraction(d.vatRate(), std::nan("")))
                                ? goodsSumText(sgCrossRootGoods, gcVatAmount, currency)
                                : QStringLiteral("-"));
    lblCrossCost->setText(goodsSumText(sgCrossRootGoods, gcCostWithVat, currency));
}
