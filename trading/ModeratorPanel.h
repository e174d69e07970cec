#pragma once

#include <QFrame>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTimeEdit;
class TradingServer;
struct TradingState;

namespace ui {
class PanelButton;
}

// The broker's panel at the top of the main window (panForMacler): period choice and length,
// bid time, price step, period start/pause/stop, deal fixing, session activation and closing.
class ModeratorPanel : public QFrame
{
    Q_OBJECT
public:
    ModeratorPanel(TradingServer &server, TradingState &state, QWidget *parent = nullptr);

    // lblRemaindTime of the window: the time left that the length rule weighs.
    void setRemainingTimeLabel(QLabel *label);

    // The stage reaction (ApplySessionStage): 15 opens the period controls, 25 closes them.
    void ApplySessionStage(int stage);
    // SetSessionStage: true when the server took the stage.
    bool SetSessionStage(int stage);
    // SetPeriodState for the selected period; its answer is not looked at.
    void SetPeriodState(int periodState);
    void pnActSessionClick();
    // Asks, and closes the session (stage 25) on Yes.
    void pnCloseSessionClick();
    // Start, pause and stop share one handler that tells them apart by the button's name.
    void periodButtonClick(const QString &buttonName);
    // The period choice reaction (cbPeriodsChange).
    void cbPeriodsChange();
    void btnSetPeriodClick();
    void btnSetTradeTimeClick();
    void btnSetPriceStepClick();
    void btnFixDealsClick();

    // ID_PERIOD of the cbPeriods item chosen (-1 without one) and its default length.
    int selectedPeriodId() const;
    QString selectedPeriodLength() const;

    // The price step box: its value and its text as shown.
    double priceStep() const;
    QString priceStepText() const;
    void setPriceStep(double percent);

    // The period names of GetPeriods in cbPeriods, in the server's order (a list without names
    // keeps the box as it is), and the first chosen. Signals of the box stay quiet. True when the
    // box has periods.
    bool setPeriodNames(const QStringList &names);
    // The current period (1 to 4) chosen in cbPeriods, and the length picker following it. When
    // the picker shows another length than the server's, the server's becomes the period's
    // default in periodLengths; true then. Without that period in the box nothing changes.
    bool showCurrentPeriod(int periodType, const QString &lengthPeriod, QStringList &periodLengths);
    // The name cbPeriods holds for a period type; empty when it has none.
    QString periodName(int periodType) const;
    // Chooses the period of that type when nothing is chosen yet (quietly).
    void choosePeriodIfNone(int periodType);
    // The length of the current period as shown beside the picker.
    void showPeriodLength(const QString &length);

    // Enabling by the session stage (SS) and period state (S), as the view for staff sets it up.
    void setPeriodControls(int sessionStage, int periodState);
    // At start-up: an active session can be closed, a closed one activated again and nothing
    // more; other stages change nothing.
    void setStageControls(int sessionStage);

    QComboBox *cbPeriods = nullptr;
    QTimeEdit *dtpLengthPerodTime = nullptr;
    QLabel *lbLengthPeriodTime = nullptr;
    ui::PanelButton *btnSetPeriod = nullptr;
    ui::PanelButton *btnStartPeriod = nullptr;
    ui::PanelButton *btnPausePeriod = nullptr;
    ui::PanelButton *btnStopPeriod = nullptr;
    QFrame *panTradeTime = nullptr;
    QTimeEdit *dtTradeTime = nullptr;
    ui::PanelButton *btnSetTradeTime = nullptr;
    QFrame *panPriceStep = nullptr;
    QDoubleSpinBox *sePriceStep = nullptr;
    ui::PanelButton *btnSetPriceStep = nullptr;
    ui::PanelButton *btnFixDeals = nullptr;
    ui::PanelButton *pnActSession = nullptr;
    ui::PanelButton *pnCloseSession = nullptr;
    ui::PanelButton *btnDelDeal = nullptr;

signals:
    void timersStartRequested();
    void timersStopRequested(bool bStopAll);
    // The period was stopped: the window shows "00:00:00" left and "ОСТАНОВЛЕН".
    void periodStopShown();
    // Read the period state now (GetCurPeriodState).
    void periodStateReadRequested();
    // SetViewByRolePeriod for Role, this period type, and the tab change allowed.
    void viewSetUpRequested(int periodType);
    void periodNameChanged(const QString &name);
    // The server took this price step: FPriceStep follows it.
    void priceStepAccepted(double priceStep);
    // Deals were fixed: the deals list reads again.
    void dealsChanged();
    // btnDelDeal: the deals tab cancels its selected deal.
    void deleteDealRequested();

private:
    void fixDeals();
    void applyLength();
    int secondsLeft() const;

    TradingServer &m_server;
    TradingState &m_state;
    QPointer<QLabel> m_remaining;
};
