#pragma once

#include "DemandReaders.h"
#include "PageControls.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class ModeratorPanel;
class Per3DemandPanel;
class TradingServer;
struct TradingState;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The " Заявки - 3 период " tab of selling traders: the own demands page by page and the
// information of the selected one; in the right pane of splDemandPer3 the counter demands queued
// on it and the correction panel pnDemandPer3. Rows are numbered as grid rows: row r (1-based) is
// table row r - 1 of sgSelfDemands and entry r of SelfDemandRows.
class OwnDemandsTab : public QWidget
{
    Q_OBJECT
public:
    OwnDemandsTab(TradingServer &server, TradingState &state, QWidget *parent = nullptr);

    static QStringList ownDemandsCaptions();
    static QStringList counterDemandsCaptions();

    // Reads and shows the own demand page that starts at SelfCurDemand (UPDATE=1).
    void LoadOwnDemands();
    // A row of sgSelfDemands chosen by the user (byUser) or by the program.
    void SelectOwnDemand(int row, bool byUser);
    void ClearOwnDemands();
    // The queue of an own demand into sgPer3CrossDemands.
    void LoadCounterDemands(int demandId);
    // Selection in sgPer3CrossDemands (1-based row): the counter demand's terms into the panel,
    // only while the queue has the focus or the user clicked it.
    void selectCounterDemand(int row, bool byUser);

    // Paging.
    void nextPage();
    void previousPage();
    // PageSize becomes pageSize for every list (pageSizeChanged), this list restarts and loads.
    void setPageSize(int pageSize);
    // Another list changed the page size: the box shows it, the list keeps its place and reads
    // the new size at its next load.
    void followPageSize(int pageSize);

    // btnCross3InfoDemand (and a double click on the list): the right pane shown or hidden.
    void btnCross3InfoDemandClick();
    // btnEditDemand3: the correction sent, then the list reloaded and the demand selected again.
    void btnEditDemand3Click();
    void hideCounterPane();
    bool counterPaneShown() const;

    DemandRowStore SelfDemandRows;
    int SelfCurDemand = 1;
    int SelectedDemandId = -1;
    bool Per3PanelChanged = false;

    QSplitter *splDemandPer3 = nullptr;
    ui::OwnerDrawnGrid *sgSelfDemands = nullptr;
    QLabel *rpPanCurSelfDemand = nullptr;
    QLabel *rpPanNumSelfDemand = nullptr;
    ui::PanelButton *btnPreviousSelfLot = nullptr;
    ui::PanelButton *btnNextSelfLot = nullptr;
    QComboBox *cbDemands3Count = nullptr;
    ui::PanelButton *btnCross3InfoDemand = nullptr;

    // Information of the selected own demand.
    QLabel *lblSelf3NumLot = nullptr;
    QLabel *lblSelf3NameGood = nullptr;
    QLabel *lblSelf3LotValue = nullptr;
    QLabel *lblSelf3Valuta = nullptr;
    QLabel *lblSelf3Sostav = nullptr;
    QLabel *lblSelf3Tax = nullptr;
    QLabel *lblSelf3Square = nullptr;
    QLabel *lblSelf3StartPrice = nullptr;
    QLabel *lblSelf3CurPrice = nullptr;
    QLabel *lblSelf3PriceStep = nullptr;
    QLabel *lblSelf3Act = nullptr;
    QLabel *lblSelf3SumAct = nullptr;
    QLabel *lblSelf3Cost = nullptr;
    QPlainTextEdit *meSelf3Location = nullptr;
    QPlainTextEdit *meSelf3DelivCondition = nullptr;
    QPlainTextEdit *meSelf3DelivPeriod = nullptr;
    QPlainTextEdit *meSelf3UslOpl = nullptr;
    QPlainTextEdit *meSelf3AddInfo = nullptr;
    ui::OwnerDrawnGrid *sgSelf3RootGoods = nullptr;

    QWidget *pnCrossPer3 = nullptr; // the right pane of the splitter
    ui::PanelButton *btnCloseCrossPanel3 = nullptr;
    ui::OwnerDrawnGrid *sgPer3CrossDemands = nullptr;
    Per3DemandPanel *pnDemandPer3 = nullptr;
    ui::OwnerDrawnGrid *sgPer3RootGoods = nullptr;

signals:
    // A detail is being read: the list poll waits until detailReadFinished.
    void detailReadStarted();
    void detailReadFinished();
    // PageSize of the trading state changed: every paged list follows it.
    void pageSizeChanged(int pageSize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWidgets();
    QWidget *buildInformation(QWidget *parent);
    ui::PageControls pageControls() const;
    void applyPage(const readers::SaleDemandsPage &page);
    void showNoDemands();
    void clearRows();
    void restartAtFirstItem();
    void showOwnDemandInfo(const readers::DemandDetail &detail);
    int totalDemands() const;

    TradingServer &m_server;
    TradingState &m_state;
    bool m_settingRows = false;
    bool m_settingQueue = false;
    // The grid whose row a mouse press is choosing: its press, not the row change, reads the row.
    QObject *m_pressedGrid = nullptr;
};
