#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The " Сделки " tab: the deals grid with its filter, sort, currency and unit boxes, paging,
// totals and the deal information panel sbPanelInfoDeal.
class DealsTab : public QWidget
{
    Q_OBJECT
public:
    explicit DealsTab(QWidget *parent = nullptr);

    static QStringList dealsCaptions();
    // cbDealFilter for a role: traders see their own deals only.
    void FillDealFilter(int role);
    // cbDealsOrder: the sort orders with their codes, the first chosen.
    void FillDealsOrder();
    void ClearDeals();
    void closeInfoPanel();

    ui::OwnerDrawnGrid *sgDeals = nullptr;
    QComboBox *cbDealFilter = nullptr;
    QComboBox *cbDealsCount = nullptr;
    QComboBox *cbDealsOrder = nullptr;
    QComboBox *cbDealsCurrency = nullptr;
    QComboBox *cbDealsUnit = nullptr;
    QLabel *rpPanSumDeals = nullptr;
    QLabel *rpPanVolDeals = nullptr;
    QLabel *rpPanNumDeal = nullptr;
    QLabel *rpPanCurDeal = nullptr;
    ui::PanelButton *btnPreviousDeal = nullptr;
    ui::PanelButton *btnNextDeal = nullptr;
    ui::PanelButton *btnInfoDeal = nullptr;
    ui::PanelButton *btnDealAccountList = nullptr;

    QWidget *sbPanelInfoDeal = nullptr;
    ui::PanelButton *RzPanel3 = nullptr;
    QLabel *lblFieldDealSaler = nullptr;
    QLabel *lblFieldDealBuyer = nullptr;
    QPlainTextEdit *meDealNameSaler = nullptr;
    QPlainTextEdit *meDealNameBuyer = nullptr;
    ui::OwnerDrawnGrid *sgRootDeals = nullptr;
};
