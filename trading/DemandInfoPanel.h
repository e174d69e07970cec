#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class SaleDemandsPanel;

namespace protocol {
class ResponseRow;
}
namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The content of sbPanelInfoDemand: the terms of the selected sale demand, its goods and the
// money summed over them. Filled by the sale list's selection while the panel is open.
class DemandInfoPanel : public QWidget
{
    Q_OBJECT
public:
    // Builds itself into sale->sbPanelInfoDemand and takes the info hand-over of the sale list.
    explicit DemandInfoPanel(SaleDemandsPanel *sale);

    // Text of the price-step box (sePriceStep); "%" is appended when shown.
    void setPriceStepText(std::function<QString()> priceStepText);

    void ShowDemandInfo(const protocol::ResponseRow &detail);
    void ClearDemandInfo();

    QLabel *lblInfoDemand;
    ui::PanelButton *RzPanel14;
    QLabel *lblInfoNumLot;
    QLabel *lblInfoNameGood;
    QLabel *lblInfoLotValue;
    QLabel *lblInfoTax;
    QLabel *lblInfoSostav;
    QLabel *lblInfoSquare;
    QLabel *lblInfoHack;
    QLabel *lblInfoValuta;
    QLabel *lblInfoPriceStep;
    QLabel *lblInfoAct;
    QLabel *lblInfoStartPrice;
    QLabel *lblInfoCurPrice;
    QLabel *lblInfoSumAct;
    QLabel *lblInfoCost;
    QPlainTextEdit *meInfoLocation;
    QPlainTextEdit *meInfoDelivCondition;
    QPlainTextEdit *meInfoDelivPeriod;
    QPlainTextEdit *meInfoUslOpl;
    QPlainTextEdit *meInfoAddInfo;
    ui::OwnerDrawnGrid *sgRootGoods;

private:
    QList<QLabel *> valueLabels() const;
    QList<QPlainTextEdit *> memos() const;

    SaleDemandsPanel *m_sale;
    std::function<QString()> m_priceStepText;
};

// The content of sbPanClientsList: the names of the buyer's clients.
class ClientsListPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ClientsListPanel(SaleDemandsPanel *sale);

    ui::PanelButton *RzPanel4;
    QListWidget *lbClientsList;
};
