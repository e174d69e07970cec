#pragma once

#include "PriceSpinBox.h"
#include "RequestFragments.h"
#include "UMisc.h"

#include <QDoubleSpinBox>
#include <QWidget>
#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
struct TradingState;
class TradingServer;
class SaleDemandsPanel;
class ModeratorPanel;

namespace readers {
struct DemandDetail;
}
namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The bid panel inside sbPanelBuyDemand, in buy mode (AddEngRootDemand) or counter mode
// (AddEngAlterRootDemand), and the staff's withdrawal of the last buy demand.
class BuyDemandPanel : public QWidget
{
    Q_OBJECT
public:
    enum Mode { bmBuy, bmCounter };

    BuyDemandPanel(TradingServer &server, TradingState &state, SaleDemandsPanel &sale,
                   QWidget *parent = nullptr);

    // Wiring by the main window.
    // The price step comes from the moderator panel's box (sePriceStep).
    void setPriceStepSource(const ModeratorPanel *panForMacler) { m_priceStep = panForMacler; }
    // The window's client list (FClients), where a client's identifier is looked up by name.
    void setClients(const QList<referencelists::ClientEntry> *FClients) { m_clients = FClients; }
    void setBidButtonTimer(QTimer *TimerBtnBuyEnable) { m_buttonTimer = TimerBtnBuyEnable; }
    // cbBuyClientCode refilled with a buyer's clients; enabled only with a choice.
    void fillBuyerClients(const QList<referencelists::ClientEntry> &clients);
    // The two bid buttons again usable, one second after a bid (TimerBtnBuyEnable); the send
    // button stays off while the panel's lot is gone from the list.
    void enableBidButtons();
    // The lot the panel shows left the sale list's page: nothing is sent until the user chooses a
    // lot again, which refills the panel.
    void lotGone();
    // The payment conditions dialog on a copy of the record; true with the record changed when
    // it ended with OK. Unset, the payment terms button only marks the panel changed.
    std::function<bool(protocol::TPayConditionData &data)> editPayConditions;
    // Asked after the panel's own checks, before a demand is sent, with its lot's ID_DEMAND and
    // cost: false keeps it unsent (the buyer's plan asks about a cost above the own limit).
    std::function<bool(int demandId, double cost)> beforeSend;

    // Opening by btnAddDemand (bmBuy) or btnAddAlterDemand (bmCounter).
    void openBuyPanel(Mode mode);
    // btnCancelBuyDemand and RzPanel21: closed <-> 50 %.
    void toggleBuyPanel();
    Mode mode() const { return m_mode; }

    // FPayConditionData reset, then read from a demand detail.
    void LoadPayConditionData(const readers::DemandDetail &detail);
    static protocol::TPayConditionData resetPayConditionData();
    // The panel fill from the selected sale demand's detail.
    void fillBuyPanel(const readers::DemandDetail &detail);
    // True when the panel shows another lot or another price step than the detail.
    bool buyPanelStale(const readers::DemandDetail &detail) const;

    // A click on a button of seBuyCost after the box's own change: the goods move by one step
    // unless a down step starts at the minimum, then the panel's sums are refreshed.
    void onPriceChange(bool up);
    void refreshBuySums();

    // Submission: the checks, then the request and the send.
    void btnOKBuyDemandClick();
    // The first failing check's message; empty when the bid may be sent.
    QString checkBuyDemand() const;
    QString buyDemandRequest() const;
    void btnDelLastBuyDemandClick();
    void beBuyPayConditionClick();
    void layOutDeliveryControls();
    void refillDeliveryMethods();
    void cbBuyClientCodeChange();

    int buyFillMark = 0; // 0 while the panel is being filled, 1 once it is filled
    protocol::TPayConditionData FPayConditionData = resetPayConditionData();

    QLabel *labBuyCaption;
    QPushButton *RzPanel21;
    QLabel *lblBuyDemand;
    QLabel *lblBuyNumLot;
    QPlainTextEdit *meBuyNameGood;
    QLabel *lblBuySostav;
    QLabel *lblBuyTax;
    QLabel *lblBuySquare;
    QLabel *lblBuyLotValue;
    QLabel *lblBuyValuta;
    QLabel *lblBuyStartPrice;
    QLabel *lblBuyCurPrice;
    QLabel *lblBuyPriceStep;
    QLabel *lblBuyAct;
    QLabel *lblBuySumAct;
    TPriceSpinBox *seBuyCost;
    QPlainTextEdit *meBuyLocation;
    QComboBox *cbBuyClientCode;
    QComboBox *cbBuyBranch;
    QLineEdit *edBuyDelivCondition;
    QComboBox *cbBuyDelivPeriod;
    QDateEdit *dtpBuyDelivPeriodDateTo;
    QComboBox *cbBuyDelivPeriodMethod;
    QDateEdit *dtpBuyDelivPeriodDateFrom;
    QLabel *lblFieldBuyFinance;
    QComboBox *cbBuyFinance;
    QLineEdit *beBuyPayCondition;
    QAction *beBuyPayConditionButton;
    QPlainTextEdit *meBuyAddInfo;
    ui::PanelButton *btnOKBuyDemand;
    ui::PanelButton *btnCancelBuyDemand;
    QLabel *lblBuyLotGone;   // says why nothing can be sent while the lot is gone
    QLabel *lblBuyPlanLimit; // the buyer's own limit for the lot, when a plan names it
    ui::OwnerDrawnGrid *sgBuyRootGoods;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWidgets();
    void widenControls();
    void markChanged();
    void applyMode(Mode mode);
    QString priceStepText() const;
    double priceStepValue() const;
    int selectedCode(const QComboBox *box, int fallback = -1) const;
    int chosenClientId() const;
    void reloadAndReselect();
    void takeDetail(const readers::DemandDetail &detail);

    TradingServer &m_server;
    TradingState &m_state;
    SaleDemandsPanel &m_sale;
    QWidget *m_panel; // sbPanelBuyDemand
    const ModeratorPanel *m_priceStep = nullptr;
    const QList<referencelists::ClientEntry> *m_clients = nullptr;
    QTimer *m_buttonTimer = nullptr;
    Mode m_mode = bmBuy;
    bool m_sending = false; // a bid is on its way: no second one, no buttons back
    bool m_lotGone = false; // the shown lot left the list; the user has not chosen again
};
