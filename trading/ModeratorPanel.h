#pragma once

#include <QFrame>
#include <QStringList>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTimeEdit;

namespace ui {
class PanelButton;
}

// The broker's panel at the top of the main window (panForMacler): period choice and length,
// bid time, price step, period start/pause/stop, deal fixing, session activation and closing.
class ModeratorPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ModeratorPanel(QWidget *parent = nullptr);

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
};
