/*
 * Builds and drives the tab that lists sale demands: a paged grid with a search row laid over its
 * columns, filter and page-size boxes, demand buttons, a legend and side panels that open one at a
 * time. LoadSaleDemands reads one page and applyPage writes it into the grid and into
 * SaleDemandRows, which keeps grid row i's marks at index i + 1. The chosen demand is followed
 * across reads by SelectedDemandId. m_settingRows mutes the current-cell handler during
 * programmatic moves, and SaleGridFilling marks a page being written.
 */
#include "SaleDemandsPanel.h"

#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "Paging.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "RequestText.h"
#include "StateIcons.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

namespace paging = protocol::paging;
namespace period = protocol::period;

namespace {

// One search cell per grid column; the grid below is given ten columns.
constexpr int SearchCells = 10;

const QColor CorrectedText(64, 64, 192);
const QColor CorrectedSelectedText(192, 192, 255);
const QColor SelfText(46, 119, 28);
const QColor SelfBackground(238, 238, 238);
const QColor SelfSelectedText(255, 255, 128);
const QColor OwnLeadingClock(0, 128, 0);
const QColor OtherClock(0, 0, 255);

// One second off the clock part (last 8 characters) of a lot clock; a clock at zero or
// unreadable stays as it is.
QString lotClockTick(const QString &cell)
{
    // A cell shorter than 8 characters has an empty prefix and is parsed whole.
    const QString prefix = cell.left(std::max(0, int(cell.size()) - 8));
    const QTime clock = QTime::fromString(cell.right(8).trimmed(), QStringLiteral("h:mm:ss"));
    // QTime::addSecs wraps past midnight, so without the zero check a finished clock would turn
    // into 23:59:59 on the next tick.
    if (!clock.isValid() || clock == QTime(0, 0))
        return cell;
    // Prefixing "00" and keeping the last 8 characters fills the clock part to 8 characters even
    // when the formatted time is shorter.
    return prefix + (QStringLiteral("00") + protocol::formatTime(clock.addSecs(-1))).right(8);
}

} // namespace

SaleDemandsPanel::SaleDemandsPanel(TradingServer &server, TradingState &state, QWidget *parent)
    : QWidget(parent), m_server(server), m_state(state)
{
    buildWidgets();
}

SaleDemandsPanel::~SaleDemandsPanel() = default;

void SaleDemandsPanel::buildWidgets()
{
    setObjectName(QStringLiteral("tsDemandsPanel"));
    // Each widget gets an object name; the grid's name doubles as the key of its list on the
    // server.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto button = [&](const char *name, const QString &caption, QWidget *parent) {
        return named(new ui::PanelButton(caption, parent), name);
    };

    // Filters and paging above the list (Panel8).
    auto *top = named(new QWidget(this), "Panel8");
    // Two lines, so that the tab stays usable on a narrow screen.
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(4, 4, 4, 4);
    auto *filterLine = new QHBoxLayout;
    auto *lotLine = new QHBoxLayout;
    topLayout->addLayout(filterLine);
    topLayout->addLayout(lotLine);
    cbDemandFilter = named(new QComboBox(top), "cbDemandFilter");
    cbCertificateFilter = named(new QComboBox(top), "cbCertificateFilter");
    cbCertificateFilter->addItems(
        {QStringLiteral("Все"), QStringLiteral("С сертификатом"), QStringLiteral("Без сертификата")});
    rpPanCurDemand = named(new QLabel(paging::initialCaption(m_state.PageSize), top), "rpPanCurDemand");
    rpPanNumDemand = named(new QLabel(QStringLiteral("0"), top), "rpPanNumDemand");
    btnPreviousLot = button("btnPreviousLot", QStringLiteral("<<"), top);
    btnNextLot = button("btnNextLot", QStringLiteral(">>"), top);
    btnPreviousLot->hide();
    cbDemandsCount = named(new QComboBox(top), "cbDemandsCount");
    for (int size : paging::PageSizes)
        cbDemandsCount->addItem(QString::number(size), size);
    lblCurLot = named(new QLabel(top), "lblCurLot");
    lblCurLotTime = named(new QLabel(top), "lblCurLotTime");
    lblRefreshTime = named(new QLabel(top), "lblRefreshTime");
    filterLine->addWidget(cbDemandFilter);
    filterLine->addWidget(cbCertificateFilter);
    filterLine->addStretch();
    filterLine->addWidget(btnPreviousLot);
    filterLine->addWidget(rpPanCurDemand);
    filterLine->addWidget(btnNextLot);
    filterLine->addWidget(new QLabel(QStringLiteral("Всего заявок"), top));
    filterLine->addWidget(rpPanNumDemand);
    filterLine->addWidget(new QLabel(QStringLiteral("Выводить по"), top));
    filterLine->addWidget(cbDemandsCount);
    lotLine->addWidget(new QLabel(QStringLiteral("Лот №"), top));
    lotLine->addWidget(lblCurLot);
    lotLine->addWidget(new QLabel(QStringLiteral("Время до сделки"), top));
    lotLine->addWidget(lblCurLotTime);
    lotLine->addStretch();
    lotLine->addWidget(new QLabel(QStringLiteral("Время последнего обновления:"), top));
    lotLine->addWidget(lblRefreshTime);

    // The list with its search row laid over the data columns, and the side panels.
    auto *listArea = new QWidget(this);
    auto *searchArea = new QWidget(listArea);
    // The search row has no layout; layOutSearchRow places the table and both buttons by hand.
    sgSaleFilter = named(new QTableWidget(1, SearchCells, searchArea), "sgSaleFilter");
    sgSaleFilter->horizontalHeader()->hide();
    sgSaleFilter->verticalHeader()->hide();
    sgSaleFilter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgSaleFilter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int c = 0; c < SearchCells; ++c) {
        auto *cell = new QLineEdit(sgSaleFilter);
        cell->setObjectName(QStringLiteral("sgSaleFilterCell%1").arg(c));
        cell->setFrame(false);
        sgSaleFilter->setCellWidget(0, c, cell);
        // Enter in a search cell reloads without taking the focus away from the cell.
        connect(cell, &QLineEdit::returnPressed, this, [this] { applySearch(false); });
        m_searchCells << cell;
    }
    btnSetFilter = button("btnSetFilter", QStringLiteral("Применить"), searchArea);
    btnClearFilter = button("btnClearFilter", QStringLiteral("Очистить"), searchArea);
    const int searchHeight = sgSaleFilter->verticalHeader()->defaultSectionSize() + 4;
    // The area is as tall as one table row plus 4, or the button, whichever is taller.
    searchArea->setFixedHeight(std::max(searchHeight, btnSetFilter->sizeHint().height()));

    sgSaleDemands = named(new ui::OwnerDrawnGrid(listArea), "sgSaleDemands");
    using ui::GridColumn;
    sgSaleDemands->setColumns({
        GridColumn::of(QStringLiteral("Сост."), Qt::AlignHCenter, 4).icon(),
        GridColumn::of(QStringLiteral("Лот"), Qt::AlignRight, 3).atLeast(QStringLiteral("234")),
        GridColumn::of(QStringLiteral("Наименование"), Qt::AlignLeft, 12),
        GridColumn::of(QStringLiteral("Состав насаждения"), Qt::AlignLeft, 12),
        GridColumn::of(QStringLiteral("Разряд такс"), Qt::AlignHCenter, 8).wrappedHeader(),
        GridColumn::of(QStringLiteral("Объём"), Qt::AlignRight, 8).wrappedHeader(),
        GridColumn::of(QStringLiteral("Стоимость (с учётом НДС)"), Qt::AlignRight, 8).wrappedHeader(),
        GridColumn::of(QStringLiteral("Местонахождение"), Qt::AlignLeft, 24).wrappedHeader(),
        GridColumn::of(QStringLiteral("Доступность"), Qt::AlignLeft, 8).wrappedHeader(),
        GridColumn::of(QStringLiteral("Время"), Qt::AlignHCenter).fill(12),
    });
    // The search row sits under columns 1 to 7 in their order.
    sgSaleDemands->setColumnsMovable(false);
    sgSaleDemands->setRowColourProvider([this](int row, bool selected) {
        // Grid rows map one index higher into SaleDemandRows; the min keeps the last row inside
        // the array.
        return demandRowColours(SaleDemandRows[std::min(row + 1, DemandRowEntries - 1)], selected);
    });
    sgSaleDemands->setIconProvider([this](int row, bool selected) {
        const DemandRowInfo &e = SaleDemandRows[std::min(row + 1, DemandRowEntries - 1)];
        if (e.DemandId == -1)
            return QIcon();
        // Own leading purchase wins over others' buying, which wins over a counter-demand queue; a
        // row with none gets no icon.
        const int pair = e.BuySelf       ? ui::siOwnLeading
                         : e.Buying      ? ui::siOthersBuying
                         : e.AlterDemand ? ui::siCounterQueue
                                         : -1;
        // Icons come in pairs: the base index for an unselected row, the next one for a selected
        // row.
        return pair < 0 ? QIcon() : ui::stateIcon(pair + (selected ? 1 : 0));
    });
    sgSaleDemands->clearRows(1);
    // The filter turns the page when the user moves past the grid's edge (see eventFilter).
    sgSaleDemands->installEventFilter(this);

    auto *listLayout = new QVBoxLayout(listArea);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(searchArea);
    listLayout->addWidget(sgSaleDemands, 1);

    auto sidePanel = [&](QWidget *panel, const char *name) {
        named(panel, name);
        // Width 0 together with hidden is the closed state isSidePanelOpen checks for.
        panel->setFixedWidth(0);
        panel->hide();
        return panel;
    };
    sbPanelInfoDemand = sidePanel(new QScrollArea(this), "sbPanelInfoDemand");
    sbPanelEditDemand = sidePanel(new QScrollArea(this), "sbPanelEditDemand");
    sbPanelBuyDemand = sidePanel(new QScrollArea(this), "sbPanelBuyDemand");
    sbPanCompareDemands = sidePanel(new QScrollArea(this), "sbPanCompareDemands");
    PanCrossDemand = sidePanel(new QFrame(this), "PanCrossDemand");
    sbPanClientsList = sidePanel(new QScrollArea(this), "sbPanClientsList");

    auto *middle = new QHBoxLayout;
    middle->setSpacing(2);
    middle->addWidget(listArea, 1);
    for (QWidget *panel : sidePanels())
        middle->addWidget(panel);

    // Demand buttons and the legend below the list.
    gbDemandButtons = named(new QGroupBox(this), "gbDemandButtons");
    auto *buttons = new QGridLayout(gbDemandButtons);
    btnAddDemand = button("btnAddDemand", QStringLiteral("Заявка на покупку"), gbDemandButtons);
    btnAddAlterDemand =
        button("btnAddAlterDemand", QStringLiteral("Встречная заявка на покупку"), gbDemandButtons);
    btnDelLastBuyDemand =
        button("btnDelLastBuyDemand", QStringLiteral("Снять последнюю заявку на покупку"), gbDemandButtons);
    btnEditDemand = button("btnEditDemand", QStringLiteral("Скорректировать"), gbDemandButtons);
    btnCrossDemand = button("btnCrossDemand", QStringLiteral("Очередь встречных заявок"), gbDemandButtons);
    btnInfoDemand = button("btnInfoDemand", QStringLiteral("О заявке"), gbDemandButtons);
    btnClientsList = button("btnClientsList", QStringLiteral("Список клиентов"), gbDemandButtons);
    btnCompareDemands = button("btnCompareDemands", QStringLiteral("Сравнить"), gbDemandButtons);
    const QList<ui::PanelButton *> all = {btnAddDemand,   btnAddAlterDemand, btnDelLastBuyDemand,
                                          btnEditDemand,  btnCrossDemand,    btnInfoDemand,
                                          btnClientsList, btnCompareDemands};
    // Two buttons per line: e.g. the fifth (i = 4) goes to row 2, column 0.
    for (int i = 0; i < all.size(); ++i)
        buttons->addWidget(all[i], i / 2, i % 2);
    // These stay off until enableButtonsForRow allows them for a chosen demand.
    for (QPushButton *b : {btnAddDemand, btnEditDemand, btnDelLastBuyDemand, btnAddAlterDemand})
        b->setEnabled(false);

    gbLegend = named(new QGroupBox(this), "gbLegend");
    auto *legend = new QGridLayout(gbLegend);
    const QStringList captions = {QStringLiteral("- Своя заявка на покупку"),
                                  QStringLiteral("- Чужая заявка на покупку"),
                                  QStringLiteral("- Очередь\nвстречных заявок")};
    for (int i = 0; i < 3; ++i) {
        auto *icon = new QLabel(gbLegend);
        // The legend shows the pixmaps at indices 0, 2 and 4, one per caption.
        icon->setPixmap(ui::statePixmap(i * 2));
        legend->addWidget(icon, i, 0);
        legend->addWidget(new QLabel(captions[i], gbLegend), i, 1);
    }
    auto *swatch = new QLabel(gbLegend);
    swatch->setFixedSize(16, 16);
    swatch->setStyleSheet(QStringLiteral("background: %1;").arg(CorrectedText.name()));
    legend->addWidget(swatch, 3, 0);
    legend->addWidget(new QLabel(QStringLiteral("- Скорректированная     заявка на продажу"), gbLegend), 3,
                      1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(gbDemandButtons, 1);
    bottom->addWidget(gbLegend);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(top);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    // Each new layout of the grid's columns moves the search row along with them.
    connect(sgSaleDemands, &ui::OwnerDrawnGrid::columnsLaidOut, this, &SaleDemandsPanel::layOutSearchRow);
    connect(sgSaleDemands, &QTableWidget::currentCellChanged, this,
            [this](int row) { onCurrentCellChanged(row); });
    connect(sgSaleDemands, &QTableWidget::cellPressed, this, [this] {
        // A press while a page is being written does not count as the user's own choice.
        if (!SaleGridFilling)
            BuyPanelChanged = false;
    });
    // A double click does what the button does: it opens and closes the information panel.
    connect(sgSaleDemands, &QTableWidget::cellDoubleClicked, btnInfoDemand, &QPushButton::click);
    connect(btnNextLot, &QPushButton::clicked, this, &SaleDemandsPanel::nextPage);
    connect(btnPreviousLot, &QPushButton::clicked, this, &SaleDemandsPanel::previousPage);
    connect(btnSetFilter, &QPushButton::clicked, this, [this] { applySearch(true); });
    connect(btnClearFilter, &QPushButton::clicked, this, &SaleDemandsPanel::clearSearch);
    connect(cbDemandsCount, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setPageSize(cbDemandsCount->itemData(index).toInt()); });
    connect(cbDemandFilter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SaleDemandsPanel::demandFilterChanged);
    connect(cbCertificateFilter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SaleDemandsPanel::demandFilterChanged);

    // Opening and closing of the side panels; what they show comes from their own panels.
    connect(btnInfoDemand, &QPushButton::clicked, this, [this] {
        BuyPanelChanged = false;
        btnCompareDemands->setText(QStringLiteral("Сравнить"));
        // Opening this panel closes every other side panel; it takes 70% of the panel's width.
        const bool open = toggleSidePanel(sbPanelInfoDemand, 70);
        btnInfoDemand->setText(open ? QStringLiteral("О заявке / Скрыть") : QStringLiteral("О заявке"));
        // An open panel needs the current demand's detail at once, so the row is selected again.
        if (open && sgSaleDemands->currentRow() >= 0)
            SelectSaleDemand(sgSaleDemands->currentRow() + 1, false);
    });
    connect(btnCompareDemands, &QPushButton::clicked, this, [this] {
        BuyPanelChanged = false;
        EditPanelChanged = false;
        btnInfoDemand->setText(QStringLiteral("О заявке"));
        const bool open = toggleSidePanel(sbPanCompareDemands, 75);
        btnCompareDemands->setText(open ? QStringLiteral("Сравнить / Скрыть") : QStringLiteral("Сравнить"));
        if (open && sgSaleDemands->currentRow() >= 0)
            SelectSaleDemand(sgSaleDemands->currentRow() + 1, false);
    });
    connect(btnClientsList, &QPushButton::clicked, this, [this] {
        btnInfoDemand->setText(QStringLiteral("О заявке"));
        btnCompareDemands->setText(QStringLiteral("Сравнить"));
        toggleSidePanel(sbPanClientsList, 69);
    });
    // btnCrossDemand and btnEditDemand belong to the counter-demand and correction panels.
}

void SaleDemandsPanel::CloseCompareDemands()
{
    // Clicking the button runs the same handler as the user's click, so the caption is reset with
    // the panel.
    if (isSidePanelOpen(sbPanCompareDemands))
        btnCompareDemands->click();
}

void SaleDemandsPanel::setExchangeTimeText(std::function<QString()> exchangeTimeText)
{
    m_exchangeTimeText = std::move(exchangeTimeText);
}

void SaleDemandsPanel::setViewSetUp(std::function<void()> setUpView)
{
    m_setUpView = std::move(setUpView);
}

QLineEdit *SaleDemandsPanel::searchCell(int index) const
{
    // QList::value gives a null pointer for an index outside the ten cells.
    return m_searchCells.value(index);
}

DemandFilterMode SaleDemandsPanel::demandFilterMode() const
{
    // The mode is stored as each filter item's data, so an empty box reads as dfAll.
    return cbDemandFilter->currentIndex() < 0 ? dfAll
                                              : DemandFilterMode(cbDemandFilter->currentData().toInt());
}

readers::SaleListQuery SaleDemandsPanel::saleListQuery() const
{
    readers::SaleListQuery query;
    // Indexes the cells directly, so SearchFields must not exceed the ten cells.
    for (int i = 0; i < readers::SaleListQuery::SearchFields; ++i)
        query.search[i] = m_searchCells[i]->text();
    query.filter = demandFilterMode();
    query.certificate = cbCertificateFilter->currentIndex();
    // SaleCurDemand is the 1-based number of the page's first item.
    query.firstItem = SaleCurDemand;
    return query;
}

QString SaleDemandsPanel::saleDemandsOperation() const
{
    return readers::saleDemandsOperation(demandFilterMode());
}

QString SaleDemandsPanel::saleDemandsRequest() const
{
    return readers::saleDemandsRequest(m_state, saleListQuery());
}

void SaleDemandsPanel::addAboveList(QWidget *widget)
{
    // Index 1 of the panel's layout lies between the top bar (index 0) and the list with its side
    // panels.
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, widget);
}

void SaleDemandsPanel::LoadSaleDemands()
{
    // Read under the grid's object name, the same key ClearSaleDemands passes to forgetShownList.
    const TradingServer::Reply reply =
        m_server.readList(sgSaleDemands->objectName(), saleDemandsOperation(), saleDemandsRequest(),
                          TradingServer::NeedsNothing, readers::saleDemandsHandledCodes());
    applyPage(readers::saleDemandsPageOf(reply));
}

void SaleDemandsPanel::applyPage(const readers::SaleDemandsPage &page)
{
    using Page = readers::SaleDemandsPage;
    switch (page.outcome) {
    // Both cases return without pageApplied, so listeners only hear of pages that changed
    // something.
    case Page::NotRead:   // the call pattern has shown why; the grid keeps its rows
    case Page::Unchanged: // nothing changed since the last read
        return;
    case Page::NoData:
        // No data also resets the total, the paging and the compare button before the choice is
        // dropped.
        showNoDemands();
        loseChosenDemand();
        emit pageApplied();
        return;
    case Page::Empty:
        // The cleared grid keeps the total and paging as they were; only the rows and the choice
        // go.
        m_settingRows = true;
        sgSaleDemands->clearRows(1);
        sgSaleDemands->setCurrentCell(-1, -1);
        m_settingRows = false;
        // Only the first row's marks are reset.
        SaleDemandRows[1] = DemandRowInfo();
        loseChosenDemand();
        emit pageApplied();
        return;
    case Page::Rows:
        break;
    }
    // The choice is kept by ID_DEMAND, never by row: a row now holding another lot is no choice.
    const bool chosenGone =
        SelectedDemandId > 0 && std::none_of(page.rows.cbegin(), page.rows.cend(), [this](const auto &row) {
            return row.marks.DemandId == SelectedDemandId;
        });

    lblRefreshTime->setText(m_exchangeTimeText ? m_exchangeTimeText() : QString());
    btnCompareDemands->setEnabled(true);
    rpPanNumDemand->setText(QString::number(page.allCount));

    const int count = int(page.rows.size());
    SaleGridFilling = true;
    // No repaint of the whole grid: a cell whose text changed draws itself again, fillRow the
    // rows whose marks changed.
    m_settingRows = true;
    // A shrinking row count can move the current cell; the flag keeps that from counting as a
    // selection.
    sgSaleDemands->setRowCount(count);
    m_settingRows = false;
    for (int i = 0; i < count; ++i)
        fillRow(i, page.rows.at(i));
    SaleGridFilling = false;
    if (chosenGone) {
        loseChosenDemand();
    } else if (sgSaleDemands->currentRow() < 0 && !m_choiceLost) {
        m_settingRows = true;
        sgSaleDemands->setCurrentCell(0, ColLot);
        m_settingRows = false;
    }
    emit pageApplied();
    // One explicit selection after the fill refreshes buttons and any open panel for the row now
    // current.
    if (sgSaleDemands->currentRow() >= 0)
        SelectSaleDemand(sgSaleDemands->currentRow() + 1, false);
}

void SaleDemandsPanel::fillRow(int i, const readers::SaleDemandRow &item)
{
    DemandRowInfo &e = SaleDemandRows[i + 1];
    // Compared before the assignment so only rows whose marks change are repainted.
    if (e != item.marks)
        sgSaleDemands->updateRow(i); // its colours and icon
    e = item.marks;
    // A negative DemandId returns before the current cell could move to this row.
    if (e.DemandId < 0) {
        // Not a demand: shown blank rather than with what the row held before.
        for (int c = 0; c < sgSaleDemands->columnCount(); ++c)
            sgSaleDemands->setCellText(i, c, QString());
        return;
    }
    // The current cell follows the chosen demand to its new row; the marks are stored first, so
    // the handler fired by this move reads this row's new values, and with SaleGridFilling set it
    // does not renew a dropped choice.
    if (e.DemandId == SelectedDemandId && sgSaleDemands->currentRow() != i)
        sgSaleDemands->setCurrentCell(i, std::max(0, sgSaleDemands->currentColumn()));

    sgSaleDemands->setCellText(i, ColState, QString());
    sgSaleDemands->setCellText(i, ColLot, item.numLot);
    sgSaleDemands->setCellText(i, 2, item.nameGood);
    sgSaleDemands->setCellText(i, 3, item.marka);
    sgSaleDemands->setCellText(i, 4, item.tax);
    sgSaleDemands->setCellText(i, 5, item.lotValue);
    sgSaleDemands->setCellText(i, ColCost, amountText(item.currency, item.price).trimmed());
    sgSaleDemands->setCellText(i, 7, item.location);
    sgSaleDemands->setCellText(i, 8, item.passable);
    sgSaleDemands->setCellText(i, ColTime, item.clock);
}

void SaleDemandsPanel::loseChosenDemand()
{
    // With no chosen demand nothing is cleared and no signal is sent.
    if (SelectedDemandId <= 0)
        return;
    // The old id is kept for chosenDemandGone, since SelectedDemandId is reset first.
    const int gone = SelectedDemandId;
    SelectedDemandId = -1;
    // Until the user chooses again, no row is chosen, not even the first one after a poll.
    m_choiceLost = true;
    m_settingRows = true;
    sgSaleDemands->setCurrentCell(-1, -1);
    sgSaleDemands->clearSelection();
    m_settingRows = false;
    for (QPushButton *b : {btnAddDemand, btnAddAlterDemand, btnDelLastBuyDemand, btnEditDemand})
        b->setEnabled(false);
    lblCurLot->clear();
    lblCurLotTime->clear();
    emit chosenDemandGone(gone);
}

void SaleDemandsPanel::onCurrentCellChanged(int row)
{
    // Programmatic moves and a cleared current cell (row -1) are not selections.
    if (m_settingRows || row < 0)
        return;
    // Only a move outside a page fill is the user's new choice and ends the lost state.
    if (!SaleGridFilling)
        m_choiceLost = false;
    SelectSaleDemand(row + 1, true);
}

void SaleDemandsPanel::SelectSaleDemand(int row, bool fromGrid)
{
    if (fromGrid) {
        if (!SaleGridFilling)
            BuyPanelChanged = false;
        EditPanelChanged = false;
    }
    // row is an index into SaleDemandRows, so valid values run from 1 to DemandRowEntries - 1.
    if (row < 1 || row >= DemandRowEntries)
        return;
    // A row without a demand still overwrites SelectedDemandId, but leaves the buttons as they
    // were.
    SelectedDemandId = SaleDemandRows[row].DemandId;
    if (SelectedDemandId <= 0)
        return;
    enableButtonsForRow(row);
    // The counter-demand panel takes precedence: it is told the demand and no detail is read.
    if (isSidePanelOpen(PanCrossDemand)) {
        emit counterDemandsWanted(SelectedDemandId);
        return;
    }
    if (isSidePanelOpen(sbPanelInfoDemand) || isSidePanelOpen(sbPanelEditDemand) ||
        isSidePanelOpen(sbPanelBuyDemand) || isSidePanelOpen(sbPanCompareDemands))
        readDetail();
}

void SaleDemandsPanel::enableButtonsForRow(int row)
{
    const DemandRowInfo &e = SaleDemandRows[row];
    const bool active = m_state.PeriodState == protocol::periodstate::Active;
    // Buttons not handled for a period keep their state; loseChosenDemand is what turns them off.
    switch (m_state.CurPeriodType) {
    case period::Correction:
        btnEditDemand->setEnabled(e.SelfDemand && active);
        break;
    case period::Bidding:
    case period::FinalBidding:
        btnAddDemand->setEnabled(!e.SelfDemand && active);
        btnAddAlterDemand->setEnabled(!e.SelfDemand && active);
        // row - 1 turns the SaleDemandRows index back into a grid row; only a lot with a clock
        // shown allows withdrawing the last purchase demand.
        btnDelLastBuyDemand->setEnabled(!sgSaleDemands->cellText(row - 1, ColTime).isEmpty() && active);
        break;
    default:
        break;
    }
}

void SaleDemandsPanel::readDetail()
{
    const int row = sgSaleDemands->currentRow() + 1;
    // The row is checked for range because no row may be current, giving 0.
    const bool corrected = row >= 1 && row < DemandRowEntries && SaleDemandRows[row].Corrected;
    // Taken before any signal so the reply is tied to the demand it was asked for.
    const int demandId = SelectedDemandId;
    emit detailReadStarted();
    const TradingServer::Reply reply =
        m_server.call(QStringLiteral("GetRootDemandInfo"), readers::demandDetailRequest(m_state, demandId));
    // A call that reached the server but failed shows its message; a call that threw has already
    // been handled by the server layer.
    if (reply.called && !reply.ok)
        ui::MessageBox::info(reply.ErrMsg);
    else if (reply.ok) {
        emit demandDetailRead(readers::demandDetailOf(reply.Response), demandId, corrected);
        if (isSidePanelOpen(sbPanCompareDemands))
            emit demandEditionRead(reply.Response, demandId, corrected);
    }
    // The finish signal follows the start signal whatever the outcome.
    emit detailReadFinished();
}

void SaleDemandsPanel::ClearSaleDemands()
{
    // Drops the server's record for this grid's key.
    m_server.forgetShownList(sgSaleDemands->objectName());
    m_settingRows = true;
    sgSaleDemands->clearRows(1);
    m_settingRows = false;
    SaleDemandRows[1] = DemandRowInfo();
    emit listCleared();
}

void SaleDemandsPanel::showNoDemands()
{
    rpPanNumDemand->setText(QStringLiteral("0"));
    // Paging restarts before the grid is cleared; compare stays off until applyPage writes rows
    // again.
    restartAtFirstItem();
    lblCurLot->clear();
    lblCurLotTime->clear();
    ClearSaleDemands();
    btnCompareDemands->setEnabled(false);
}

void SaleDemandsPanel::restartAtFirstItem()
{
    rpPanCurDemand->setText(paging::initialCaption(m_state.PageSize));
    // Back on the first page, so there is no earlier page to go to.
    SaleCurDemand = 1;
    btnPreviousLot->hide();
    btnNextLot->show();
}

void SaleDemandsPanel::resetSaleRange()
{
    restartAtFirstItem();
}

void SaleDemandsPanel::updateTimeDemand(bool saleTabActive)
{
    // Outside the sale tab only the lot labels are cleared; clocks are not ticked.
    if (!saleTabActive) {
        lblCurLot->clear();
        lblCurLotTime->clear();
        return;
    }
    // While the period is active each call takes one second off every non-empty clock in the grid.
    if (m_state.PeriodState == protocol::periodstate::Active) {
        for (int r = 0; r < sgSaleDemands->rowCount(); ++r) {
            const QString cell = sgSaleDemands->cellText(r, ColTime);
            if (!cell.isEmpty())
                sgSaleDemands->setCellText(r, ColTime, lotClockTick(cell));
        }
    }
    const int row = sgSaleDemands->currentRow();
    if (row < 0) {
        lblCurLot->clear();
        lblCurLotTime->clear();
        return;
    }
    QPalette palette = lblCurLotTime->palette();
    // The clock of the current lot is green when the user's own demand leads, blue otherwise.
    palette.setColor(QPalette::WindowText, SaleDemandRows[std::min(row + 1, DemandRowEntries - 1)].BuySelf
                                               ? OwnLeadingClock
                                               : OtherClock);
    lblCurLotTime->setPalette(palette);
    lblCurLot->setText(sgSaleDemands->cellText(row, ColLot));
    lblCurLotTime->setText(sgSaleDemands->cellText(row, ColTime));
}

void SaleDemandsPanel::fillDemandFilter(int role, int periodType)
{
    // The blocker keeps refilling from reloading the list through demandFilterChanged.
    const QSignalBlocker blocker(cbDemandFilter);
    cbDemandFilter->clear();
    auto add = [this](const char *caption, DemandFilterMode mode) {
        cbDemandFilter->addItem(QString::fromUtf8(caption), int(mode));
    };
    add("Все", dfAll);
    int chosen = 0;
    using namespace protocol::role;
    // Staff and the roles that watch the whole market get the market-wide filters.
    if (role == Administrator || isStaff(role) || role == Inspector || role == Viewer) {
        add("Встречные", dfAlterDemands);
        add("Скорректированные", dfCorrected);
        add("Торгуемые", dfBuyDemands);
    } else if (isTraderRole(role)) {
        const bool buyer = m_state.isBuyer();
        if (buyer)
            add("Свои на покупку", dfSelfBuy);
        else
            add("Свои на продажу", dfSelfSale);
        add("Скорректированные", dfCorrected);
        // A seller in the correction period starts on index 1, their own sale demands.
        if (!buyer && periodType == period::Correction)
            chosen = 1;
    }
    cbDemandFilter->setCurrentIndex(chosen);
}

void SaleDemandsPanel::SetViewByRolePeriod(int iCurRole, int iCurPeriod)
{
    btnInfoDemand->setText(QStringLiteral("О заявке"));
    btnCompareDemands->setText(QStringLiteral("Сравнить"));
    // The clients list is not among these and keeps its state.
    for (QWidget *panel :
         {PanCrossDemand, sbPanelEditDemand, sbPanelInfoDemand, sbPanelBuyDemand, sbPanCompareDemands}) {
        panel->setFixedWidth(0);
        panel->hide();
    }
    // The filter is built once; later calls leave the user's filter alone.
    if (cbDemandFilter->count() == 0)
        fillDemandFilter(iCurRole, iCurPeriod);

    const bool staff = isStaffRole(iCurRole);
    const bool trader = isTraderRole(iCurRole);
    const bool buyer = m_state.isBuyer();
    const bool active = m_state.PeriodState == protocol::periodstate::Active;
    const int p = iCurPeriod;
    btnDelLastBuyDemand->setVisible(staff && period::isBuying(p));
    btnDelLastBuyDemand->setEnabled(false);
    btnCrossDemand->setVisible(p == period::Bidding || p == period::SellerReview);
    btnEditDemand->setVisible(trader && p == period::Correction && !buyer && active);
    btnAddDemand->setVisible(trader && period::isBuying(p) && buyer && active);
    btnAddAlterDemand->setVisible(trader && p == period::Bidding && buyer && active);
    btnClientsList->setVisible(trader && buyer);
}

void SaleDemandsPanel::demandFilterChanged()
{
    restartAtFirstItem();
    // A new filter starts from the first page with an empty search.
    for (QLineEdit *cell : m_searchCells)
        cell->clear();
    LoadSaleDemands();
    // The callback set by setViewSetUp replaces the default view setup when given.
    if (m_setUpView)
        m_setUpView();
    else
        SetViewByRolePeriod(m_state.Role, m_state.CurPeriodType);
}

int SaleDemandsPanel::totalDemands() const
{
    // The total is read back from its label; text that does not parse gives 0.
    return rpPanNumDemand->text().trimmed().toInt();
}

ui::PageControls SaleDemandsPanel::pageControls() const
{
    return {rpPanCurDemand, btnPreviousLot, btnNextLot};
}

void SaleDemandsPanel::nextPage()
{
    // The label text "0" means no demands; otherwise forward decides whether a further page
    // exists.
    if (rpPanNumDemand->text() == QLatin1String("0") ||
        !pageControls().forward(SaleCurDemand, m_state.PageSize, totalDemands()))
        return;
    LoadSaleDemands();
    BuyPanelChanged = false;
    EditPanelChanged = false;
}

void SaleDemandsPanel::previousPage()
{
    const int total = totalDemands();
    const int pageSize = m_state.PageSize;
    if (rpPanNumDemand->text() == QLatin1String("0"))
        return;
    // The first item is read from the caption before the dash; e.g. "21-40" gives 21.
    const int shownFirst = rpPanCurDemand->text().section(QLatin1Char('-'), 0, 0).trimmed().toInt();
    const int first = paging::previousFirst(shownFirst, pageSize);
    SaleCurDemand = first;
    // The caption spans a full page from first; e.g. first 1 with page size 20 shows "1-20".
    rpPanCurDemand->setText(QString::number(first) + QLatin1Char('-') +
                            QString::number(first + pageSize - 1));
    pageControls().showButtons(first, pageSize, total);
    LoadSaleDemands();
    BuyPanelChanged = false;
    EditPanelChanged = false;
}

void SaleDemandsPanel::setPageSize(int pageSize)
{
    // Item data that is missing reads as 0 and is ignored.
    if (pageSize <= 0)
        return;
    m_state.PageSize = pageSize;
    restartAtFirstItem();
    emit pageSizeChanged(pageSize);
    LoadSaleDemands();
}

void SaleDemandsPanel::followPageSize(int pageSize)
{
    // Blocked so that following another page size does not call setPageSize, reload and emit
    // pageSizeChanged again.
    const QSignalBlocker blocker(cbDemandsCount);
    const int index = cbDemandsCount->findData(pageSize);
    // A size not in the box leaves its selection unchanged, while paging still adapts to it.
    if (index >= 0)
        cbDemandsCount->setCurrentIndex(index);
    pageControls().keepFirst(SaleCurDemand, pageSize, totalDemands());
}

void SaleDemandsPanel::applySearch(bool focusGrid)
{
    // True from the Apply and Clear buttons, false from Enter in a search cell.
    if (focusGrid)
        sgSaleDemands->setFocus();
    BuyPanelChanged = false;
    EditPanelChanged = false;
    LoadSaleDemands();
}

void SaleDemandsPanel::clearSearch()
{
    for (QLineEdit *cell : m_searchCells)
        cell->clear();
    applySearch(true);
}

ui::RowColours SaleDemandsPanel::demandRowColours(const DemandRowInfo &row, bool selected)
{
    ui::RowColours colours;
    if (row.DemandId == -1)
        return colours;
    // Corrected colouring wins over the own-demand colouring; a row without a demand keeps the
    // default colours.
    if (row.Corrected) {
        colours.text = selected ? CorrectedSelectedText : CorrectedText;
    } else if (row.SelfDemand) {
        colours.text = selected ? SelfSelectedText : SelfText;
        // A selected own row drops its background so the selection highlight shows.
        if (!selected)
            colours.background = SelfBackground;
    }
    return colours;
}

bool SaleDemandsPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The event is consumed only when turnPageAtEdge turned a page.
    if (watched == sgSaleDemands &&
        ui::turnPageAtEdge(
            sgSaleDemands, event, [this] { nextPage(); }, [this] { previousPage(); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

void SaleDemandsPanel::layOutSearchRow()
{
    QWidget *searchArea = sgSaleFilter->parentWidget();
    // The row starts past the state column, 4 pixels in from the grid's left edge.
    const int left = sgSaleDemands->columnWidth(ColState) + sgSaleDemands->x() + 4;
    // With ten columns this adds 5 pixels to the summed widths of columns 1 to 7.
    int width = sgSaleDemands->columnCount() - 5;
    for (int c = 1; c <= 7; ++c)
        width += sgSaleDemands->columnWidth(c);
    sgSaleFilter->setGeometry(left, 0, std::max(0, width), searchArea->height());
    // The first cell lies under the lot column, narrowed by the 4 pixel offset.
    sgSaleFilter->setColumnWidth(0, std::max(0, sgSaleDemands->columnWidth(ColLot) - 4));
    for (int c = 1; c <= 6; ++c)
        sgSaleFilter->setColumnWidth(c, sgSaleDemands->columnWidth(c + 1));
    // Cells 7 to 9 get zero width, so only seven search cells are visible.
    for (int c = 7; c < SearchCells; ++c)
        sgSaleFilter->setColumnWidth(c, 0);
    sgSaleFilter->setRowHeight(0, searchArea->height());
    // QRect::right() is left + width - 1, hence the + 1 before the 4 pixel gap.
    btnSetFilter->setGeometry(sgSaleFilter->geometry().right() + 1 + 4, 0, btnSetFilter->sizeHint().width(),
                              searchArea->height());
    btnClearFilter->setGeometry(btnSetFilter->geometry().right() + 1 + 4, 0,
                                btnClearFilter->sizeHint().width(), searchArea->height());
}

void SaleDemandsPanel::openSidePanel(QWidget *panel, int percentOfWidth)
{
    // Closing all first keeps at most one side panel open.
    closeSidePanels();
    // e.g. 1000 pixels at 70% gives 700; the minimum of 1 keeps a tiny panel counting as open.
    panel->setFixedWidth(std::max(1, qRound(width() * percentOfWidth / 100.0)));
    panel->show();
}

void SaleDemandsPanel::closeSidePanels()
{
    for (QWidget *panel : sidePanels()) {
        panel->setFixedWidth(0);
        panel->hide();
    }
}

// Returns whether the panel is open afterwards; closing closes all side panels.
bool SaleDemandsPanel::toggleSidePanel(QWidget *panel, int percentOfWidth)
{
    if (isSidePanelOpen(panel)) {
        closeSidePanels();
        return false;
    }
    openSidePanel(panel, percentOfWidth);
    return true;
}

void SaleDemandsPanel::showSideButtonsAtRest()
{
    btnInfoDemand->setText(QStringLiteral("О заявке"));
    btnCompareDemands->setText(QStringLiteral("Сравнить"));
}

void SaleDemandsPanel::reselectSaleDemand()
{
    // Re-runs the selection so buttons and any open panel match the current row.
    if (sgSaleDemands->currentRow() >= 0)
        SelectSaleDemand(sgSaleDemands->currentRow() + 1, false);
}

bool SaleDemandsPanel::isSidePanelOpen(const QWidget *panel)
{
    // Open means shown and with a positive maximum width; null is never open.
    return panel && !panel->isHidden() && panel->maximumWidth() > 0;
}

QList<QWidget *> SaleDemandsPanel::sidePanels() const
{
    // The same order in which they are added to the middle layout.
    return {sbPanelInfoDemand,   sbPanelEditDemand, sbPanelBuyDemand,
            sbPanCompareDemands, PanCrossDemand,    sbPanClientsList};
}
