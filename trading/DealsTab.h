#pragma once

#include "PageControls.h"
#include "UDealsList.h"

#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class TradingServer;
struct TradingState;

namespace readers {
struct DealContent;
struct DealsPage;
} // namespace readers

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The marks kept beside each row of the deals grid, indexed by grid row (entry 0 is the header's).
struct DealRowInfo
{
    int DealId = -1; // -1: no deal in the row
    int SelfDeal = 0;
};
inline constexpr int DealRowEntries = 100;
using DealRowStore = std::array<DealRowInfo, DealRowEntries>;

// The " Сделки " tab: the deals grid with its filter, sort, currency and unit boxes, paging,
// totals, the deal information panel sbPanelInfoDeal, the deal workbook export, and the
// cancellation of a deal by staff. Grid row r (1-based) is table row r - 1 of sgDeals and entry
// r of DealRows.
class DealsTab : public QWidget
{
    Q_OBJECT
public:
    DealsTab(TradingServer &server, TradingState &state, QWidget *parent = nullptr);

    static QStringList dealsCaptions();
    // cbDealFilter for a role: traders see their own deals only.
    void fillDealFilter(int role);
    // cbDealsOrder: the sort orders with their codes, the first chosen.
    void fillDealsOrder();
    void clearDeals();
    void closeInfoPanel();
    void openInfoPanel();
    void toggleInfoPanel();
    bool infoPanelOpen() const;

    // The list poll's refresh: the units, then the deals of the same page when a unit is chosen.
    void refreshDeals();
    // True when a unit is chosen afterwards.
    bool loadDealUnits();
    void loadDeals();
    // The selection reaction for grid row r (sgDealsSelectCell).
    void selectDeal(int row);
    void nextPage();
    void previousPage();
    // Another list changed the page size: the box shows it, the list keeps its place and reads
    // the new size at its next load.
    void followPageSize(int pageSize);
    // The order of a sort code, as a header click chooses it.
    void chooseOrder(int orderCode);
    // What the user's choice in each box brings.
    void filterChosen();
    void pageSizeChosen();
    void orderChosen();
    void unitChosen();

    // Staff's cancellation of the selected deal (btnDelDeal of the moderator panel).
    void btnDelDealClick();
    // The deal workbooks of the selected row or the whole page.
    void btnDealAccountListClick();
    // Used by tests: where the workbooks go and how they are opened.
    void setExportOptions(const dealexport::Options &options) { m_exportOptions = options; }

    int selectedOrderCode() const;
    int currentGridRow() const;
    // The deal the user chose, kept by its ID_DEAL across refreshes; 0 before any choice.
    int chosenDealId() const { return m_chosenDealId; }

    ui::OwnerDrawnGrid *sgDeals = nullptr;
    QComboBox *cbDealFilter = nullptr;
    QComboBox *cbDealsCount = nullptr;
    QComboBox *cbDealsOrder = nullptr;
    QComboBox *cbDealsCurrency = nullptr;
    QComboBox *cbDealsUnit = nullptr;
    QLabel *rpPanSumDeals = nullptr;
    QLabel *rpPanVolDeals = nullptr;
    QLabel *rpPanNumDeal = nullptr;
    QLabel *rpPanCurDeal = nullptr;
    ui::PanelButton *btnPreviousDeal = nullptr;
    ui::PanelButton *btnNextDeal = nullptr;
    ui::PanelButton *btnInfoDeal = nullptr;
    ui::PanelButton *btnDealAccountList = nullptr;

    QWidget *sbPanelInfoDeal = nullptr;
    ui::PanelButton *RzPanel3 = nullptr;
    QLabel *lblNumDeal = nullptr;
    QLabel *lblDealNumLot = nullptr;
    QLabel *lblDealNameGood = nullptr;
    QLabel *lblDealLotValue = nullptr;
    QLabel *lblDealSostav = nullptr;
    QLabel *lblDealTax = nullptr;
    QLabel *lblDealSquare = nullptr;
    QLabel *lblDealAct = nullptr;
    QLabel *lblDealSumDeal = nullptr;
    QLabel *lblDealValuta = nullptr;
    QLabel *lblDealFinance = nullptr;
    QLabel *lblDealSumAct = nullptr;
    QLabel *lblDealCost = nullptr;
    QPlainTextEdit *meDealLocation = nullptr;
    QPlainTextEdit *meDealDelivCondition = nullptr;
    QPlainTextEdit *meDealDelivPeriod = nullptr;
    QPlainTextEdit *meDealPayCondition = nullptr;
    QPlainTextEdit *meDealAddInfo = nullptr;
    QLabel *lblFieldDealSaler = nullptr;
    QLabel *lblFieldDealBuyer = nullptr;
    QPlainTextEdit *meDealNameSaler = nullptr;
    QPlainTextEdit *meDealNameBuyer = nullptr;
    ui::OwnerDrawnGrid *sgRootDeals = nullptr;

    DealRowStore DealRows;
    int DealCurRow = 1; // CUR_DEAL: the first row wanted

signals:
    // The list poll is stopped while a deal's content or the workbooks are read.
    void stopPollRequested();
    void startPollRequested();
    // PageSize of the trading state changed: every paged list follows it.
    void pageSizeChanged(int pageSize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ui::PageControls pageControls() const;
    void buildInfoPanel();
    void updateSortHeader();
    void restartAtFirstRow();
    // A list of the user's new making (page, filter, order, size, unit): its first row is chosen.
    void forgetChoice() { m_chosenDealId = 0; }
    // Grid row (1-based) of the deal the user chose, or 0 when it is not on the page.
    int chosenRow() const;
    void showNoDeals();
    void clearInfoPanel();
    void showContent(const readers::DealContent &content);
    void applyPage(const readers::DealsPage &page);
    int chosenUnitCode() const;
    int totalDeals() const;

    TradingServer &m_server;
    TradingState &m_state;
    dealexport::Options m_exportOptions;
    bool m_filling = false;
    int m_chosenDealId = 0; // -1: a row without a deal was chosen
};
