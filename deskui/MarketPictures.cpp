/*
 * Adds two views built from the local history to the main window. One is a small price-path chart
 * above the goods in the demand information panel, with a button that opens a larger chart window.
 * The other is a status-bar button that opens the session overview. A change of the current
 * sale-demand row, a demand detail read and each history write all go through showSelectedLot();
 * history writes also go through refreshOverview(). Both methods work only for a view that is
 * open, and both windows are created on first use.
 */
#include "MarketPictures.h"

#include "DemandInfoPanel.h"
#include "DeskMonitor.h"
#include "PricePath.h"
#include "PricePathChart.h"
#include "SaleDemandsPanel.h"
#include "SessionOverview.h"
#include "SessionSummary.h"
#include "UMain.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace deskui {

MarketPictures::MarketPictures(TFMain &window, desk::DeskMonitor &monitor,
                               std::function<qint32()> selectedDemand, std::function<bool()> broker,
                               QObject *parent)
    : QObject(parent), m_window(window), m_monitor(monitor), m_selectedDemand(std::move(selectedDemand)),
      m_broker(std::move(broker))
{
    pnPricePath = new QWidget;
    pnPricePath->setObjectName(QStringLiteral("pnPricePath"));
    chPricePath = new historyui::PricePathChart(pnPricePath);
    chPricePath->setObjectName(QStringLiteral("chPricePath"));
    chPricePath->setMinimumHeight(220);
    // The panel is narrow: the window of its own has the legend.
    chPricePath->chart()->legend()->hide();
    btnPricePathWindow = new QPushButton(QStringLiteral("Крупнее…"), pnPricePath);
    btnPricePathWindow->setObjectName(QStringLiteral("btnPricePathWindow"));
    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Ход цены лота"), pnPricePath), 1);
    header->addWidget(btnPricePathWindow);
    auto *layout = new QVBoxLayout(pnPricePath);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addLayout(header);
    layout->addWidget(chPricePath, 1);
    m_window.infoDemand->addAboveGoods(pnPricePath, 2);

    btnSessionOverview = new QPushButton(QStringLiteral("Обзор сессии"), m_window.statusBar());
    btnSessionOverview->setObjectName(QStringLiteral("btnSessionOverview"));
    btnSessionOverview->setFlat(true);
    btnSessionOverview->setFocusPolicy(Qt::NoFocus);
    m_window.statusBar()->addPermanentWidget(btnSessionOverview);

    connect(btnPricePathWindow, &QPushButton::clicked, this, &MarketPictures::openPricePathWindow);
    connect(btnSessionOverview, &QPushButton::clicked, this, &MarketPictures::openSessionOverview);
    SaleDemandsPanel *sale = m_window.saleDemands;
    // currentCellChanged passes row and column arguments that showSelectedLot takes no parameters
    // for; Qt drops the extra arguments.
    connect(sale->sgSaleDemands, &QTableWidget::currentCellChanged, this, &MarketPictures::showSelectedLot);
    connect(sale, &SaleDemandsPanel::demandDetailRead, this, &MarketPictures::showSelectedLot);
    // One history write can change both the selected lot's path and the session summary, so both
    // are redrawn.
    connect(&m_monitor, &desk::DeskMonitor::historyWritten, this, [this] {
        showSelectedLot();
        refreshOverview();
    });
}

void MarketPictures::showSelectedLot()
{
    const bool inPanel = SaleDemandsPanel::isSidePanelOpen(m_window.saleDemands->sbPanelInfoDemand);
    const bool inWindow = fmPricePath && fmPricePath->isVisible();
    // When neither the panel nor the window is showing, nothing is read from the history.
    if (!inPanel && !inWindow)
        return;
    const qint32 demand = m_selectedDemand();
    history::PricePath path;
    QString title;
    // With no store, or no demand selected (the callback gives -1 for none), the charts get a
    // default-constructed PricePath instead of keeping the previous lot's path.
    if (const history::PriceHistory *store = m_monitor.history(); store && demand > 0) {
        const QList<history::LotPoint> points = store->lotPoints(demand);
        path = history::PricePath::of(points, store->actions(demand), store->periodPoints(),
                                      m_monitor.startCost(demand), m_monitor.exchangeNowMs());
        // The title takes the lot number from the last point, so it stays empty when the lot has
        // no points yet.
        if (!points.isEmpty())
            title = QStringLiteral("Лот №%1").arg(points.last().numLot);
    }
    // The panel chart gets no title and the big chart does; the window title falls back to the
    // generic caption when the title is empty.
    if (inPanel)
        chPricePath->setPath(path, QString());
    if (inWindow) {
        fmPricePath->chPricePathBig->setPath(path, title);
        fmPricePath->setWindowTitle(title.isEmpty() ? QStringLiteral("Ход цены лота")
                                                    : QStringLiteral("Ход цены: %1").arg(title));
    }
}

namespace {

// A window of the main window's, made the first time and brought to the front each time.
template <typename Window>
void bringUp(QPointer<Window> &window, QWidget *parent)
{
    // QPointer turns null once the window is destroyed, so a deleted window is built anew on the
    // next call.
    if (!window)
        window = new Window(parent);
    window->show();
    window->raise();
}

} // namespace

void MarketPictures::openPricePathWindow()
{
    bringUp(fmPricePath, &m_window);
    showSelectedLot();
}

void MarketPictures::openSessionOverview()
{
    bringUp(fmSessionOverview, &m_window);
    refreshOverview();
}

void MarketPictures::refreshOverview()
{
    // Only a visible overview is rebuilt. openSessionOverview calls this after show(), so the
    // first opening fills it.
    if (!fmSessionOverview || !fmSessionOverview->isVisible())
        return;
    history::SessionSummary summary;
    if (const history::PriceHistory *store = m_monitor.history())
        summary = history::summaryOf(*store, m_monitor.exchangeNowMs());
    fmSessionOverview->setSummary(summary, m_broker());
}

} // namespace deskui
