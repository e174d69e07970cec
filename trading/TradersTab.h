#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The " Трейдеры " tab of staff and viewers: the traders of the session page by page.
class TradersTab : public QWidget
{
    Q_OBJECT
public:
    explicit TradersTab(QWidget *parent = nullptr);

    static QStringList tradersCaptions();

    ui::OwnerDrawnGrid *sgTraders = nullptr;
    ui::PanelButton *btnPreviousTrader = nullptr;
    ui::PanelButton *btnNextTrader = nullptr;
    QLabel *rpPanCurTrader = nullptr;
    QLabel *rpPanNumTrader = nullptr;
    QComboBox *cbTradersCount = nullptr;
};
