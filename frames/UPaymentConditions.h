#pragma once

#include "RequestFragments.h"
#include "UMisc.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TradingServer;
namespace ui {
class NumberEdit;
}

// The payment conditions of one bid. Works on its own copy of the record: the caller takes
// PayConditionData() only after exec() returned Accepted, and frees the dialog afterwards.
class TFPaymentConditions : public QDialog
{
    Q_OBJECT
public:
    // The lists (VolumeList, PaymentMomentList, PaymentConditionList) are only read; the record
    // is copied.
    TFPaymentConditions(QWidget *AOwner, TradingServer &ITimberIntf, const QString &ASessionKey,
                        const QStringList &AVolumes, const QList<referencelists::PaymentMoment> &AMoments,
                        const QList<referencelists::PaymentCondition> &AConditions,
                        const protocol::TPayConditionData &APayConditionData);

    const protocol::TPayConditionData &PayConditionData() const { return FPayConditionData; }

    // Puts the record into the controls and composes the wording.
    void LoadPayConditionData();
    void FillPrepaymentMoments();
    void FillDelayMoments();
    void UpdateDayUnits();
    // Asks GetPaymentCondTxt for the wording of what the controls show; empty memo on failure.
    void ComposeConditionText();
    // The first failed check's message, shown in a box; true when the conditions can be saved.
    bool ValidateConditions();
    void StorePayConditionData();

    // 1 for a full prepayment, 2 for a partial one, 3 for none.
    static int PaymentType(int prepayment);
    QString MomentName(int id) const;
    int MomentDayType(int id) const;

    // Handlers, callable from tests.
    void nePrepaymentChange();
    void cbPrepaymentMomentChange();
    void btnSaveClick();
    void btnCloseClick();

    QGroupBox *gbPrepayment = nullptr;
    ui::NumberEdit *nePrepayment = nullptr;
    QComboBox *cbPrepaymentMoment = nullptr;
    QGroupBox *gbDelay = nullptr;
    ui::NumberEdit *neDelay1 = nullptr;
    ui::NumberEdit *neDelay1Period = nullptr;
    QComboBox *cbDelay1Period = nullptr;
    ui::NumberEdit *neDelay2 = nullptr;
    ui::NumberEdit *neDelay2Period = nullptr;
    QComboBox *cbDelay2Period = nullptr;
    QComboBox *cbDelayMoment = nullptr;
    QPlainTextEdit *mPayCondition = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnClose = nullptr;

private:
    void composeIfFree();
    int selectedId(const QComboBox *box) const;

    TradingServer &FTimberIntf;
    QString FSessionKey;
    // Shared copies: a caller may hand in a temporary list.
    const QStringList FlstVolumes;
    const QList<referencelists::PaymentMoment> FlstMoments;
    const QList<referencelists::PaymentCondition> FlstConditions;
    protocol::TPayConditionData FPayConditionData;
    // Set while the controls are filled from code, so the wording is asked once per change.
    int FUpdating = 0;
};
