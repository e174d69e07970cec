#pragma once

#include "DepositReaders.h"
#include "PageControls.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class TradingServer;
struct TradingState;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The status callback of the frame: the main window's ShowStatus.
using TCBSendCurrentStateProcedure = std::function<void(const QString &AStateMsg)>;

// The tab "Задаток": the firms and their clients with their deposits page by page, and for the
// exchange's staff the switches of deposit control for the session and for one pair.
class TFDeposit : public QWidget
{
    Q_OBJECT
public:
    TFDeposit(QWidget *AOwner, int ASessionID, TradingServer &ITimberIntf, TradingState &state,
              TCBSendCurrentStateProcedure ACBSendCurrentStateProcedure);

    // The list poll's read: follows the main window's flag of deposit control.
    void GetFirmsDeposit(int AIsNeedControlDeposit);
    void LoadDepositPage();
    void UpdateControlButtons(int index);
    void ToggleSessionDepositControl();
    void ToggleClientExclusion();
    // The actions are the staff's: shown exactly with the moderator panel.
    void setActionsShown(bool shown);

    int IsNeedControlDeposit() const { return FIsNeedControlDeposit; }
    const readers::deposits::TFirmDepositInfo &records() const { return FFirmsDepositInfo; }

    QWidget *pnDepositFilter = nullptr;
    QGroupBox *gbCurFirm = nullptr;
    ui::PanelButton *btnPreviousPage = nullptr;
    ui::PanelButton *btnNextPage = nullptr;
    QLabel *rpPanCurFirm = nullptr;
    QGroupBox *gbNumFirm = nullptr;
    QLabel *rpPanNumFirm = nullptr;
    QGroupBox *gbNumberFirms = nullptr;
    QComboBox *cbFirmsCount = nullptr;
    QLabel *lblFilter = nullptr;
    QLineEdit *edFirmName = nullptr;
    QLineEdit *edClientName = nullptr;
    ui::PanelButton *btnFirmsSetFilter = nullptr;
    ui::PanelButton *btnFirmsClearFilter = nullptr;
    QWidget *pnDepositActions = nullptr;
    ui::PanelButton *btnCurFirm = nullptr;
    ui::PanelButton *btnAllFirm = nullptr;
    ui::OwnerDrawnGrid *sgFirms = nullptr;

private:
    void showActionResult(bool ok, const QString &message);
    ui::PageControls pageControls() const;
    void nextPage();
    void previousPage();
    void restartPaging();
    int totalRecords() const;
    const readers::deposits::FirmDeposit *selectedRecord() const;

    int FSessionID;
    TradingServer &FTradeIntf;
    TradingState &m_state;
    QString FFormCaption;
    QString FFirmID;
    QString FClientID;
    int FRecordNumber = 1;
    int FPageCount = 30;
    int FIsNeedControlDeposit = 0;
    readers::deposits::TFirmDepositInfo FFirmsDepositInfo;
    TCBSendCurrentStateProcedure FCBSendCurrentStateProcedure;
};
