#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QVBoxLayout;
class SaleDemandsPanel;

namespace readers {
struct DemandDetail;
}
namespace referencelists {
struct ClientEntry;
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
    // Builds itself into sale->sbPanelInfoDemand and shows the details the sale list reads while
    // the panel is open.
    explicit DemandInfoPanel(SaleDemandsPanel *sale);

    // Text of the price-step box (sePriceStep); "%" is appended when shown.
    void setPriceStepText(std::function<QString()> priceStepText);

    void showDemandInfo(const readers::DemandDetail &detail);
    // A widget of the desk between the terms and the goods table (the lot's price path), where the
    // panel shows it without scrolling.
    void addAboveGoods(QWidget *widget, int stretch);
    void clearDemandInfo();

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
    QVBoxLayout *m_body;
    std::function<QString()> m_priceStepText;
};

// The content of sbPanClientsList: the names of the buyer's clients.
class ClientsListPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ClientsListPanel(SaleDemandsPanel *sale);

    // lbClientsList shows the names of these clients.
    void setClients(const QList<referencelists::ClientEntry> &clients);

    ui::PanelButton *RzPanel4;
    QListWidget *lbClientsList;
};
