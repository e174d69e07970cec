#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QSplitter;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The " Заявки - 3 период " tab of selling traders: the own demands, their information, and in
// the right pane of splDemandPer3 the counter demands and the correction panel pnDemandPer3.
class OwnDemandsTab : public QWidget
{
    Q_OBJECT
public:
    explicit OwnDemandsTab(QWidget *parent = nullptr);

    static QStringList ownDemandsCaptions();
    static QStringList counterDemandsCaptions();
    void ClearOwnDemands();
    void hideCounterPane();
    bool counterPaneShown() const;

    QSplitter *splDemandPer3 = nullptr;
    ui::OwnerDrawnGrid *sgSelfDemands = nullptr;
    ui::OwnerDrawnGrid *sgSelf3RootGoods = nullptr;
    QLabel *rpPanCurSelfDemand = nullptr;
    QLabel *rpPanNumSelfDemand = nullptr;
    ui::PanelButton *btnPreviousSelfLot = nullptr;
    ui::PanelButton *btnNextSelfLot = nullptr;
    QComboBox *cbDemands3Count = nullptr;
    ui::PanelButton *btnCross3InfoDemand = nullptr;

    QWidget *pnCrossPer3 = nullptr; // the right pane of the splitter
    ui::PanelButton *btnCloseCrossPanel3 = nullptr;
    ui::OwnerDrawnGrid *sgPer3CrossDemands = nullptr;
    QWidget *pnDemandPer3 = nullptr;
    ui::OwnerDrawnGrid *sgPer3RootGoods = nullptr;
};
