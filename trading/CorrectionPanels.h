#pragma once

#include "CorrectionReaders.h"
#include "DemandReaders.h"
#include "RequestFragments.h"
#include "UMisc.h"

#include <QWidget>
#include <functional>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class DeliveryTermsRow;
class ModeratorPanel;
class SaleDemandsPanel;
class TPriceSpinBox;
class TradingServer;
struct TradingState;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// What both correction panels share: the demand's terms, its goods, the delivery and payment
// terms the seller may change, and the correction sent as EditNewEngRootDemand. The panels name
// their controls their own way; these are the same widgets under the shared names.
class CorrectionForm : public QWidget
{
    Q_OBJECT
public:
    // The object names of a panel's controls; a null name leaves the control out.
    struct Names
    {
        const char *demand, *numLot, *nameGood, *sostav, *tax, *square, *lotValue, *valuta, *startPrice,
            *curPrice, *priceStep, *act, *sumAct, *cost, *location, *clientCode, *branch, *delivCondition,
            *delivPeriod, *dateTo, *method, *dateFrom, *payCondition, *addInfo, *goods, *ok, *close;
    };

    // Wiring by the main window.
    void setPriceStepSource(const ModeratorPanel *panForMacler) { m_priceStep = panForMacler; }
    // The window's client list (FClients): the client box shows the demand's client by name.
    void setClients(const QList<referencelists::ClientEntry> *FClients) { m_clients = FClients; }
    // The payment conditions dialog on a copy of the record; true with the record changed on OK.
    std::function<bool(protocol::TPayConditionData &data)> editPayConditions;

    // FPayConditionData reset, then read from a demand detail.
    void LoadPayConditionData(const readers::DemandDetail &detail);
    // FDemandDataAfter: what the panel holds now.
    readers::TDemandData demandDataAfter() const;
    // The whole correction as it would be sent.
    readers::Correction correction() const;
    // The goods' money again from the goods table; the cost box or label takes the total.
    void refreshSums();

    int fillMark = 0; // 0 while the panel is being filled, 1 once it is filled
    protocol::TPayConditionData FPayConditionData = readers::resetPayConditionData();
    readers::TDemandData FDemandDataBefore;

    QLabel *demandNumber = nullptr;
    QLabel *numLotLabel = nullptr;
    QPlainTextEdit *nameGoodMemo = nullptr;
    QLabel *sostavLabel = nullptr;
    QLabel *taxLabel = nullptr;
    QLabel *squareLabel = nullptr;
    QLabel *lotValueLabel = nullptr;
    QLabel *valutaLabel = nullptr;
    QLabel *startPriceLabel = nullptr;
    QLabel *curPriceLabel = nullptr;
    QLabel *priceStepLabel = nullptr;
    QLabel *actLabel = nullptr;
    QLabel *sumActLabel = nullptr;
    QLabel *costLabel = nullptr;       // period 1
    TPriceSpinBox *costBox = nullptr;  // period 3
    QLineEdit *locationEdit = nullptr; // period 1
    QComboBox *clientBox = nullptr;
    QComboBox *branchBox = nullptr;
    QLineEdit *delivConditionEdit = nullptr;
    DeliveryTermsRow *delivery = nullptr;
    QLineEdit *payConditionEdit = nullptr;
    QAction *payConditionButton = nullptr;
    QPlainTextEdit *addInfoMemo = nullptr;
    ui::OwnerDrawnGrid *goodsGrid = nullptr;
    ui::PanelButton *okButton = nullptr;
    ui::PanelButton *closeButton = nullptr;

signals:
    // The seller changed the terms after the fill (the panel's change mark is set).
    void userChanged();

protected:
    CorrectionForm(int periodType, const QString &caption, const Names &names, TradingServer &server,
                   TradingState &state, QWidget *parent);

    // Fills the terms, goods, client and branch from a detail; the demand number is the caller's.
    void fillTerms(const readers::DemandDetail &detail);
    // The client box shows the client of this ID_CLIENT, the branch box its branches.
    void showClient(const QString &clientId, int branchId);
    QString priceStepText() const;
    double priceStepValue() const;
    // The checks, then EditNewEngRootDemand; false when nothing reached the server (a refusal of
    // the checks or a transport failure), true once the server answered.
    bool sendCorrection();
    // The payment terms button: marks the panel changed, then the dialog.
    void payConditionClick();
    // The header row: caption, the demand number and what else the panel puts there.
    QWidget *header() const { return m_header; }
    QWidget *body() const { return m_body; }

    TradingServer &m_server;
    TradingState &m_state;

private:
    void emitChanged();

    int m_periodType;
    const ModeratorPanel *m_priceStep = nullptr;
    const QList<referencelists::ClientEntry> *m_clients = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_body = nullptr;
};

// The period-1 correction panel in sbPanelEditDemand: the delivery and payment terms of the
// sale demand selected in the sale list.
class EditDemandPanel : public CorrectionForm
{
    Q_OBJECT
public:
    EditDemandPanel(TradingServer &server, TradingState &state, SaleDemandsPanel &sale,
                    QWidget *parent = nullptr);

    // btnEditDemand: opens the panel at 70 % and fills it from the selected demand, or closes it.
    void openEditPanel();
    // btnCancelEditDemand and RzPanel12: closed <-> 50 %.
    void toggleEditPanel();
    // The fill from the selected sale demand's detail.
    void fillEditPanel(const readers::DemandDetail &detail, int demandId);
    void btnOKEditDemandClick();

    QLabel *lblEditDemand;
    ui::PanelButton *RzPanel12;
    QLabel *lblEditNumLot;
    QPlainTextEdit *meEditNameGood;
    QLabel *lblEditSostav;
    QLabel *lblEditTax;
    QLabel *lblEditSquare;
    QLabel *lblEditLotValue;
    QLabel *lblEditValuta;
    QLabel *lblEditStartPrice;
    QLabel *lblEditCurPrice;
    QLabel *lblEditSumAct;
    QLabel *lblEditCost;
    QLabel *lblEditPriceStep;
    QLabel *lblEditAct;
    QLineEdit *edEditLocation;
    QComboBox *cbEditClientCode;
    QComboBox *cbEditBranch;
    QLineEdit *edEditDelivCondition;
    QComboBox *cbEditDelivPeriod;
    QDateEdit *dtpEditDelivPeriodDateTo;
    QComboBox *cbEditDelivPeriodMethod;
    QDateEdit *dtpEditDelivPeriodDateFrom;
    QLineEdit *beEditPayCondition;
    QPlainTextEdit *meEditAddInfo;
    ui::OwnerDrawnGrid *sgRootEdit;
    ui::PanelButton *btnOKEditDemand;
    ui::PanelButton *btnCancelEditDemand;

private:
    void takeDetail(const readers::DemandDetail &detail, int demandId);

    SaleDemandsPanel &m_sale;
};

// The period-3 correction panel pnDemandPer3: the own demand selected on the " Заявки - 3 период "
// tab, its prices moved step by step, or the terms of a counter demand taken over.
class Per3DemandPanel : public CorrectionForm
{
    Q_OBJECT
public:
    Per3DemandPanel(TradingServer &server, TradingState &state, QWidget *parent = nullptr);

    // Step 8 of the own demand's selection: the panel from the own demand's detail.
    void fillFromOwnDemand(const readers::DemandDetail &detail);
    // A counter demand's terms and prices over the own demand's (number, client, branch, delivery
    // condition, start cost and enabling stay).
    void takeOverCounterDemand(const readers::DemandDetail &counter);
    // The controls that change the demand, for own demands only.
    void setCorrectable(bool correctable);
    // A click on a button of sePer3Cost after the box's own change.
    void onPriceChange(bool up);
    // btnEditDemand3: the checks and the send; true once the server answered.
    bool btnEditDemand3Click();

    QLabel *lblNumDemand;
    QLabel *lblPer3CrossDemand;
    QLabel *lblPer3NumLot;
    QPlainTextEdit *mePer3NameGood;
    QLabel *lblPer3Sostav;
    QLabel *lblPer3Tax;
    QLabel *lblPer3Square;
    QLabel *lblPer3LotValue;
    QLabel *lblPer3Valuta;
    QLabel *lblPer3StartPrice;
    QLabel *lblPer3CurPrice;
    QLabel *lblPer3StepPrice;
    QLabel *lblPer3Act;
    QLabel *lblPer3SumAct;
    TPriceSpinBox *sePer3Cost;
    QComboBox *cbPer3ClientCode;
    QComboBox *cbPer3Branch;
    QLineEdit *edPer3DelivCondition;
    QComboBox *cbPer3DelivPeriod;
    QDateEdit *dtpPer3DelivPeriodDateTo;
    QComboBox *cbPer3DelivPeriodMethod;
    QDateEdit *dtpPer3DelivPeriodDateFrom;
    QLineEdit *bePer3PayCondition;
    QPlainTextEdit *mePer3AddInfo;
    ui::OwnerDrawnGrid *sgPer3RootGoods;
    ui::PanelButton *btnEditDemand3;
    ui::PanelButton *btnDelDemand3;

signals:
    // A price button was used: the panel is changed whatever its fill mark.
    void pricesStepped();
};
