/*
 * Declares the comparison frame: a fixed names column, the current and initial value columns, and
 * a goods grid whose column indices are named by GoodsColumn. The section id is fixed at
 * construction. The demand id, session id and corrected flag are set through the setters, and the
 * first two must be set before CompareDemands, which builds the initial-edition request from them.
 * m_new and m_old hold one value control per readers::EditionFields entry, in that order. That
 * order is what valueControl and the difference marking rely on.
 */
#pragma once

#include "CorrectionReaders.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;
class TradingServer;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

using TCBExitCompareProcedure = std::function<void()>;

// The current edition of a demand beside its initial edition, changes in red. The main window
// hands it the current edition; the initial one the frame reads itself.
class TFCompareDemands : public QWidget
{
    Q_OBJECT
public:
    TFCompareDemands(QWidget *AOwner, int ASectionID, int ASessionID, int ASalerBuyerState,
                     TradingServer &ITimberIntf, TCBExitCompareProcedure ACBExitCompareProcedure);

    bool IsCorrected() const { return FIsCorrected; }
    void setIsCorrected(bool corrected) { FIsCorrected = corrected; }
    int DemandID() const { return FDemandID; }
    void setDemandID(int id) { FDemandID = id; }
    int SessionID() const { return FSessionID; }
    void setSessionID(int id) { FSessionID = id; }

    void CompareDemands(const QString &ACurrDemandResponse);

    // The value control of a field in one column ("lblInfoCost", true: lblInfoCostNew).
    QWidget *valueControl(const QString &field, bool current) const;

    QLabel *lblEditionNew = nullptr;
    QLabel *lblEditionOld = nullptr;
    ui::PanelButton *pnClose = nullptr;
    QWidget *pnFields = nullptr;
    QWidget *pnNewDemand = nullptr;
    QWidget *pnOldDemand = nullptr;
    ui::OwnerDrawnGrid *sgRootGoods = nullptr;

    // Columns of sgRootGoods in the order buildWidgets adds them; each price has its
    // current-edition column followed by its initial-edition column.
    enum GoodsColumn {
        gcNumber = 0,
        gcName = 1,
        gcWood = 2,
        gcVolume = 3,
        gcStartNew = 4,
        gcStartOld = 5,
        gcPriceNew = 6,
        gcPriceOld = 7,
    };

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildWidgets();
    void FillCurrentEdition(const QString &response);
    bool LoadInitialEdition();
    void ClearInitialEdition();
    void MarkDifferences();
    void showEdition(const readers::Edition &e, bool current);
    void setHeader(int column, const QString &text);
    void markGoods();

    bool FIsCorrected = false;
    // -1 until setDemandID is called; the initial-edition request sends it as it stands.
    int FDemandID = -1;
    int FSectionID = -1;
    int FSessionID = -1;
    int FSalerBuyerState = 0;
    // Held by reference, so the server object must outlive the frame.
    TradingServer &FTradeIntf;
    // May be empty; the close button calls it only when set.
    TCBExitCompareProcedure FCBExitCompareProcedure;
    // Replaced in buildWidgets by the measured width; resizeEvent splits the remaining width from
    // it.
    int m_fieldsWidth = 145;
    // One value control per edition field for the current edition; m_old holds the same for the
    // initial one.
    QList<QWidget *> m_new;
    QList<QWidget *> m_old;
};
