#pragma once

#include "CorrectionReaders.h"
#include "DemandReaders.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;
class SaleSidePanelHost;
class TradingServer;
struct TradingState;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The queue grids of counter demands (sgCrossDemands, sgPer3CrossDemands): four columns, grey
// cells, whole-row selection; the user's own counter demands green on grey in the sale tab's one.
namespace counterqueue {

QStringList captions();
// Columns and colours; ownRows gives the AlterDemand mark of a table row (null: no own colouring).
void setUpGrid(ui::OwnerDrawnGrid *grid, std::function<bool(int row)> ownRow = {});
// The rows of an answer: running number, volume, cost, time; each row keeps its ID_DEMAND as item
// data of column 0. Rows (and Empty) only; the caller handles the other outcomes.
void showRows(ui::OwnerDrawnGrid *grid, const readers::CounterDemandsPage &page);
// Header and one blank row that carries the id -1.
void clear(ui::OwnerDrawnGrid *grid);
// ID_DEMAND kept with a table row; -1 for a blank row or no row.
int demandIdOf(const ui::OwnerDrawnGrid *grid, int row);

} // namespace counterqueue

// The content of PanCrossDemand: the queue of the sale demand selected in the sale list and the
// detail of the counter demand selected in it.
class CounterDemandsPanel : public QWidget
{
    Q_OBJECT
public:
    // Fills panel (the sale tab's PanCrossDemand), which host opens and closes. The owner connects
    // the tab's counterDemandsWanted to LoadCounterDemands and btnCrossDemand to openCrossPanel.
    CounterDemandsPanel(TradingServer &server, TradingState &state, SaleSidePanelHost &host, QWidget *panel);

    // The queue of one sale demand into sgCrossDemands.
    void LoadCounterDemands(int demandId);
    void ClearCounterDemands();
    // Selection in sgCrossDemands: the detail of the counter demand of that grid row (1-based).
    void selectCounterDemand(int row);
    // btnCrossDemand: opens the panel at 70 % with the queue of the selected demand, or closes it.
    void openCrossPanel();

    DemandRowStore CrossDemandRows;

    ui::PanelButton *RzPanel1;
    ui::OwnerDrawnGrid *sgCrossDemands;
    QLabel *lblCrossDemand;
    QLabel *lblNameCrossDemand;
    QLabel *lblCrossNumLot;
    QLabel *lblCrossNameGood;
    QLabel *lblCrossLotValue;
    QLabel *lblCrossTax;
    QLabel *lblCrossSostav;
    QLabel *lblCrossSquare;
    QLabel *lblCrossAct;
    QLabel *lblCrossValuta;
    QLabel *lblCrossCurPrice;
    QLabel *lblCrossSumAct;
    QLabel *lblCrossCost;
    QPlainTextEdit *meCrossLocation;
    QPlainTextEdit *meCrossDelivCondition;
    QPlainTextEdit *meCrossDelivPeriod;
    QPlainTextEdit *meCrossUslOpl;
    QPlainTextEdit *meCrossAddInfo;
    ui::OwnerDrawnGrid *sgCrossRootGoods;

signals:
    // The counter demand's detail is being read: the list poll waits until detailReadFinished.
    void detailReadStarted();
    void detailReadFinished();

private:
    void showDetail(const readers::DemandDetail &detail);

    TradingServer &m_server;
    TradingState &m_state;
    SaleSidePanelHost &m_host;
    QWidget *m_panel;
    bool m_filling = false;
};
