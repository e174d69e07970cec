#pragma once

#include <QFrame>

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
