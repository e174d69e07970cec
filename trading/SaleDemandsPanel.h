#pragma once

#include "DemandReaders.h"
#include "OwnerDrawnGrid.h"
#include "PageControls.h"
#include "SaleSidePanelHost.h"

#include <QWidget>
#include <array>
#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableWidget;
struct TradingState;
class TradingServer;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The " Заявки " tab: the sale demands of the session page by page, the search row, the two
// filters, the demand buttons and the side panel containers. Rows are numbered as grid rows:
// row r (1-based) is table row r - 1 of sgSaleDemands and entry r of SaleDemandRows.
class SaleDemandsPanel : public QWidget, public SaleSidePanelHost
{
    Q_OBJECT
public:
    // Columns of sgSaleDemands that others read too.
    enum Column { ColState = 0, ColLot = 1, ColCost = 6, ColTime = 9 };

    SaleDemandsPanel(TradingServer &server, TradingState &state, QWidget *parent = nullptr);
    ~SaleDemandsPanel() override;

    // Wiring by the main window.
    // The text of the exchange clock, which becomes the refresh time of a loaded page.
    void setExchangeTimeText(std::function<QString()> exchangeTimeText);
    // SetViewByRolePeriod(Role, CurPeriodType, false) after a filter change; without it the
    // panel sets up its own part of the view.
    void setViewSetUp(std::function<void()> setUpView);

    // Reads the page that starts at SaleCurDemand (always with UPDATE=1) and shows it.
    void LoadSaleDemands();
    // The request LoadSaleDemands sends, and the operation it goes to.
    QString saleDemandsRequest() const;
    QString saleDemandsOperation() const;
    // Runs on a selection by the user (fromGrid) or by the program; row as described above.
    void SelectSaleDemand(int row, bool fromGrid);
    void ClearSaleDemands();
    // UpdateTimeDemandTimer tick: lot clocks of column 9 and the selected lot's labels.
    void updateTimeDemand(bool saleTabActive);
    // The list starts again at item 1 (a new period type).
    void resetSaleRange();
    // This panel's share of SetViewByRolePeriod: captions, collapsed side panels, the filter
    // items when still empty, and the visibility of the demand buttons.
    void SetViewByRolePeriod(int iCurRole, int iCurPeriod);
    void fillDemandFilter(int role, int periodType);
    DemandFilterMode demandFilterMode() const;
    // What the search row, the filters and the page ask for now.
    readers::SaleListQuery saleListQuery() const;

    // Paging, search and filter commands (also behind the buttons and keys).
    void nextPage();
    void previousPage();
    // PageSize becomes pageSize for every list (pageSizeChanged), the list restarts and loads.
    void setPageSize(int pageSize);
    // Another list changed the page size: the box shows it, the list keeps its place and reads
    // the new size at its next load.
    void followPageSize(int pageSize);
    void applySearch(bool focusGrid);
    void clearSearch();
    void demandFilterChanged();
    QLineEdit *searchCell(int index) const;

    // Side panels: at most one open; width 0 means closed.
    void openSidePanel(QWidget *panel, int percentOfWidth) override;
    void closeSidePanels();
    bool toggleSidePanel(QWidget *panel, int percentOfWidth) override;
    bool sidePanelOpen(const QWidget *panel) const override { return isSidePanelOpen(panel); }
    void showSideButtonsAtRest() override;
    void reselectSaleDemand() override;
    // Closes sbPanCompareDemands as btnCompareDemands does when it is open.
    void CloseCompareDemands();
    static bool isSidePanelOpen(const QWidget *panel);
    // Corrected demands in blue, own ones in green on grey: the sale list and the own list alike.
    static ui::RowColours demandRowColours(const DemandRowInfo &row, bool selected);
    QList<QWidget *> sidePanels() const;

    // Grid and search row.
    ui::OwnerDrawnGrid *sgSaleDemands;
    QTableWidget *sgSaleFilter;
    ui::PanelButton *btnSetFilter;
    ui::PanelButton *btnClearFilter;
    QComboBox *cbDemandFilter;
    QComboBox *cbCertificateFilter;

    // Paging.
    QLabel *rpPanCurDemand;
    QLabel *rpPanNumDemand;
    ui::PanelButton *btnPreviousLot;
    ui::PanelButton *btnNextLot;
    QComboBox *cbDemandsCount;
    QLabel *lblCurLot;
    QLabel *lblCurLotTime;
    QLabel *lblRefreshTime;

    // Demand buttons; their actions belong to the bid, correction, counter-demand and
    // information panels.
    QGroupBox *gbDemandButtons;
    ui::PanelButton *btnAddDemand;
    ui::PanelButton *btnAddAlterDemand;
    ui::PanelButton *btnDelLastBuyDemand;
    ui::PanelButton *btnEditDemand;
    ui::PanelButton *btnCrossDemand;
    ui::PanelButton *btnInfoDemand;
    ui::PanelButton *btnClientsList;
    ui::PanelButton *btnCompareDemands;
    QGroupBox *gbLegend;

    // Side panel containers, filled by later panels.
    QWidget *sbPanelInfoDemand;
    QWidget *sbPanelEditDemand;
    QWidget *sbPanelBuyDemand;
    QWidget *sbPanCompareDemands;
    QWidget *PanCrossDemand;
    QWidget *sbPanClientsList;

    DemandRowStore SaleDemandRows;
    int SaleCurDemand = 1;
    int SelectedDemandId = -1;
    bool SaleGridFilling = false;
    // Set by the buy and correction panels when the user changes them; cleared here.
    bool BuyPanelChanged = false;
    bool EditPanelChanged = false;

    // A widget of the desk between the page controls and the list (the buyer's day bar).
    void addAboveList(QWidget *widget);

signals:
    // PageSize of the trading state changed: every paged list follows it.
    void pageSizeChanged(int pageSize);
    // The selected demand's detail is being read: the list poll stops until detailReadFinished.
    void detailReadStarted();
    void detailReadFinished();
    // The detail of the selected demand, read because a side panel is open; the open panel takes
    // it (only one is open at a time).
    void demandDetailRead(const readers::DemandDetail &detail, int demandId, bool corrected);
    // The same detail as the server wrote it, while the comparison panel is open.
    void demandEditionRead(const QString &response, int demandId, bool corrected);
    // A demand was selected while the counter demand panel PanCrossDemand is open.
    void counterDemandsWanted(int demandId);
    // The list was emptied: the panels showing a demand of it empty too.
    void listCleared();
    // A read page is on the grid (rows, none, or no data): what the desk adds to the rows follows.
    void pageApplied();
    // The chosen demand is no longer on the shown page: no row is chosen until the user picks one,
    // and what acted on the demand must not go on to another.
    void chosenDemandGone(int demandId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ui::PageControls pageControls() const;
    void buildWidgets();
    void layOutSearchRow();
    void applyPage(const readers::SaleDemandsPage &page);
    void fillRow(int row, const readers::SaleDemandRow &item);
    void showNoDemands();
    void restartAtFirstItem();
    void enableButtonsForRow(int row);
    void readDetail();
    void onCurrentCellChanged(int row);
    void loseChosenDemand();
    int totalDemands() const;

    TradingServer &m_server;
    TradingState &m_state;
    std::function<void()> m_setUpView;
    std::function<QString()> m_exchangeTimeText;
    QList<QLineEdit *> m_searchCells;
    bool m_settingRows = false;
    bool m_choiceLost = false; // the chosen demand left the page; the user has not chosen since
};
