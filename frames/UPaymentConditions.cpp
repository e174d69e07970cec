/*
 * Dialog for editing payment terms: prepayment share and moment, two deferral stages with shares
 * and terms, a deferral moment, and a wording the server composes. The moments offered are
 * filtered from FlstConditions by a payment type derived from the prepayment share, and the
 * deferral moments also by the chosen prepayment moment. FUpdating counts nested programmatic
 * updates; while it is above zero, the combo and edit handlers do not recompose the wording. Every
 * other change ends in ComposeConditionText, which sends the current choice to GetPaymentCondTxt
 * and shows the reply. Save validates the widgets, writes them into FPayConditionData and accepts.
 */
#include "UPaymentConditions.h"

#include "CallSubjects.h"
#include "MessageBox.h"
#include "NumberEdit.h"
#include "PaymentReaders.h"
#include "SoapClient.h"
#include "TradingServer.h"
#include "UMisc.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// The only item of both term unit boxes.
const QString DayUnitText = QStringLiteral("календарных дней");
const QString NotPossibleText = QStringLiteral("Невозможно установить данное условие оплаты");

QString requiredText(const QString &field)
{
    return QStringLiteral("Необходимо заполнить поле \"%1\"").arg(field);
}

// The maximum bounds the edit's value: 100 for shares, 9999 for terms.
ui::NumberEdit *numberEdit(QWidget *parent, const char *name, int maximum, const QRect &geometry)
{
    auto *edit = new ui::NumberEdit(maximum, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    return edit;
}

QComboBox *listBox(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    box->setGeometry(geometry);
    return box;
}

QLabel *caption(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(geometry);
    return label;
}

} // namespace

TFPaymentConditions::TFPaymentConditions(QWidget *AOwner, TradingServer &ITimberIntf,
                                         const QString &ASessionKey, const QStringList &AVolumes,
                                         const QList<referencelists::PaymentMoment> &AMoments,
                                         const QList<referencelists::PaymentCondition> &AConditions,
                                         const protocol::TPayConditionData &APayConditionData)
    : QDialog(AOwner), FTimberIntf(ITimberIntf), FSessionKey(ASessionKey), FlstVolumes(AVolumes),
      FlstMoments(AMoments), FlstConditions(AConditions), FPayConditionData(APayConditionData)
{
    setObjectName(QStringLiteral("FPaymentConditions"));
    setWindowTitle(QStringLiteral("Условия оплаты"));
    // The title bar is kept without the usual window buttons, and the dialog stays above other
    // windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(394, 335);
    setStyleSheet(QStringLiteral("QLineEdit:disabled, QComboBox:disabled, QPlainTextEdit:disabled "
                                 "{ background-color: #D7D7D7; }"));

    gbPrepayment = new QGroupBox(QStringLiteral("Предоплата"), this);
    gbPrepayment->setObjectName(QStringLiteral("gbPrepayment"));
    gbPrepayment->setGeometry(8, 4, 378, 76);
    caption(gbPrepayment, QStringLiteral("Размер, %"), QRect(10, 20, 90, 20));
    nePrepayment = numberEdit(gbPrepayment, "nePrepayment", 100, QRect(10, 42, 80, 24));
    // Starts at 100; LoadPayConditionData compares the saved share with this value.
    nePrepayment->setValue(100);
    caption(gbPrepayment, QStringLiteral("Момент"), QRect(112, 20, 120, 20));
    cbPrepaymentMoment = listBox(gbPrepayment, "cbPrepaymentMoment", QRect(112, 42, 256, 24));

    gbDelay = new QGroupBox(QStringLiteral("Отсрочка"), this);
    gbDelay->setObjectName(QStringLiteral("gbDelay"));
    gbDelay->setGeometry(8, 84, 378, 150);
    caption(gbDelay, QStringLiteral("Размер 1-й этап, %"), QRect(10, 18, 174, 20));
    neDelay1 = numberEdit(gbDelay, "neDelay1", 100, QRect(10, 38, 80, 24));
    caption(gbDelay, QStringLiteral("Срок 1-й этап"), QRect(186, 18, 182, 20));
    neDelay1Period = numberEdit(gbDelay, "neDelay1Period", 9999, QRect(186, 38, 56, 24));
    cbDelay1Period = listBox(gbDelay, "cbDelay1Period", QRect(248, 38, 120, 24));
    caption(gbDelay, QStringLiteral("Размер 2-й этап, %"), QRect(10, 66, 174, 20));
    neDelay2 = numberEdit(gbDelay, "neDelay2", 100, QRect(10, 86, 80, 24));
    caption(gbDelay, QStringLiteral("Срок 2-й этап"), QRect(186, 66, 182, 20));
    neDelay2Period = numberEdit(gbDelay, "neDelay2Period", 9999, QRect(186, 86, 56, 24));
    cbDelay2Period = listBox(gbDelay, "cbDelay2Period", QRect(248, 86, 120, 24));
    caption(gbDelay, QStringLiteral("Момент"), QRect(10, 120, 70, 20));
    cbDelayMoment = listBox(gbDelay, "cbDelayMoment", QRect(84, 118, 284, 24));
    for (QComboBox *units : {cbDelay1Period, cbDelay2Period}) {
        units->addItem(DayUnitText);
        units->setCurrentIndex(0);
    }
    // The stage shares and the deferral moment stay locked until nePrepaymentChange or the moment
    // lists decide otherwise.
    neDelay1->setEnabled(false);
    neDelay2->setEnabled(false);
    cbDelayMoment->setEnabled(false);

    mPayCondition = new QPlainTextEdit(this);
    mPayCondition->setObjectName(QStringLiteral("mPayCondition"));
    mPayCondition->setReadOnly(true);
    mPayCondition->setEnabled(false);
    mPayCondition->setGeometry(8, 238, 378, 56);

    btnSave = new QPushButton(QStringLiteral("Сохранить"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setGeometry(178, 300, 100, 28);
    btnClose = new QPushButton(QStringLiteral("Выход"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(286, 300, 100, 28);

    // A share change rebuilds both moment lists and the default stages.
    connect(nePrepayment, &ui::NumberEdit::valueChanged, this, &TFPaymentConditions::nePrepaymentChange);
    connect(cbPrepaymentMoment, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TFPaymentConditions::cbPrepaymentMomentChange);
    connect(cbDelayMoment, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TFPaymentConditions::composeIfFree);
    // contentChanged also sees an edit being cleared, which valueChanged does not.
    for (ui::NumberEdit *edit : {neDelay1, neDelay1Period, neDelay2, neDelay2Period})
        connect(edit, &ui::NumberEdit::contentChanged, this, &TFPaymentConditions::composeIfFree);
    connect(btnSave, &QPushButton::clicked, this, &TFPaymentConditions::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TFPaymentConditions::btnCloseClick);

    // Centred on the owner's top-level window, or on the primary screen without an owner; the
    // fixed size is already set, so rect() is final.
    const QWidget *centre = AOwner ? AOwner->window() : nullptr;
    if (centre)
        move(centre->geometry().center() - rect().center());
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Loaded after the connections, so the handlers it triggers are live.
    LoadPayConditionData();
}

// Example: 100 gives 1, 30 gives 2, and 0 or any negative value gives 3.
int TFPaymentConditions::PaymentType(int prepayment)
{
    if (prepayment == 100)
        return 1;
    return prepayment > 0 ? 2 : 3;
}

QString TFPaymentConditions::MomentName(int id) const
{
    for (const referencelists::PaymentMoment &moment : FlstMoments)
        if (moment.id == id)
            return moment.name;
    // Unknown id: empty name.
    return QString();
}

int TFPaymentConditions::MomentDayType(int id) const
{
    for (const referencelists::PaymentMoment &moment : FlstMoments)
        if (moment.id == id)
            return moment.dayType;
    // Unknown id, including -1 for no selection, counts as day type 1, so the day units stay
    // visible.
    return 1;
}

int TFPaymentConditions::selectedId(const QComboBox *box) const
{
    // Item data holds the moment id; -1 when nothing is selected.
    return box->currentIndex() < 0 ? -1 : box->currentData().toInt();
}

void TFPaymentConditions::LoadPayConditionData()
{
    // The counter stays raised for the whole load, so the wording is composed once, at the end.
    ++FUpdating;
    // Absent values are stored as -1 and are shown as a 0 share.
    const int prepayment = FPayConditionData.Prepayment > 0 ? FPayConditionData.Prepayment : 0;
    // Example: a saved 100 equals the initial value, so setValue would not signal.
    if (nePrepayment->value() == prepayment)
        nePrepaymentChange(); // the delay edits take the state of this share even without a change
    else
        nePrepayment->setValue(prepayment);

    // The saved stages overwrite the defaults nePrepaymentChange just set. An absent stage is 0,
    // and a negative term becomes 0.
    const bool stage1 = FPayConditionData.Delay1 > 0;
    neDelay1->setValue(stage1 ? FPayConditionData.Delay1 : 0);
    neDelay1Period->setValue(stage1 ? qMax(0, FPayConditionData.Delay1Period) : 0);
    const bool stage2 = FPayConditionData.Delay2 > 0;
    neDelay2->setValue(stage2 ? FPayConditionData.Delay2 : 0);
    neDelay2Period->setValue(stage2 ? qMax(0, FPayConditionData.Delay2Period) : 0);

    // If the saved moment is not among the filtered ones, findData gives -1 and the box is left
    // with no selection.
    FillPrepaymentMoments();
    if (FPayConditionData.PrepaymentMoment > 0)
        cbPrepaymentMoment->setCurrentIndex(cbPrepaymentMoment->findData(FPayConditionData.PrepaymentMoment));
    // Refilled because the deferral moments depend on the prepayment moment just selected, whose
    // handler was held back by FUpdating.
    FillDelayMoments();
    if (FPayConditionData.DelayMoment > 0)
        cbDelayMoment->setCurrentIndex(cbDelayMoment->findData(FPayConditionData.DelayMoment));
    UpdateDayUnits();
    --FUpdating;
    ComposeConditionText();
}

void TFPaymentConditions::FillPrepaymentMoments()
{
    ++FUpdating;
    // Both boxes are cleared, since the deferral list depends on this one.
    cbPrepaymentMoment->clear();
    cbDelayMoment->clear();
    const int type = PaymentType(nePrepayment->value());
    for (const referencelists::PaymentCondition &condition : FlstConditions) {
        // Only conditions with no volume id, of this payment type and naming a prepayment moment
        // are offered.
        if (!condition.volumeId && condition.paymentType == type && condition.prepaymentMoment) {
            const int id = *condition.prepaymentMoment;
            cbPrepaymentMoment->addItem(MomentName(id), id);
        }
    }
    if (cbPrepaymentMoment->count() > 0)
        cbPrepaymentMoment->setCurrentIndex(0);
    // A single moment is forced; the box becomes choosable only with two or more.
    cbPrepaymentMoment->setEnabled(cbPrepaymentMoment->count() > 1);
    --FUpdating;
    // Filled after the prepayment moment is selected, because the filter reads that selection.
    FillDelayMoments();
}

void TFPaymentConditions::FillDelayMoments()
{
    ++FUpdating;
    cbDelayMoment->clear();
    const int m = selectedId(cbPrepaymentMoment);
    const int type = PaymentType(nePrepayment->value());
    for (const referencelists::PaymentCondition &condition : FlstConditions) {
        if (!condition.volumeId && condition.paymentType == type &&
            condition.prepaymentMoment.value_or(-1) == m && condition.delayMoment) {
            const int id = *condition.delayMoment;
            cbDelayMoment->addItem(MomentName(id), id);
        }
    }
    if (cbDelayMoment->count() > 0)
        cbDelayMoment->setCurrentIndex(0);
    cbDelayMoment->setEnabled(cbDelayMoment->count() > 1);
    --FUpdating;
}

void TFPaymentConditions::nePrepaymentChange()
{
    ++FUpdating;
    const int prepayment = nePrepayment->value();
    // d is the share left for deferral.
    const int d = 100 - prepayment;
    cbPrepaymentMoment->setEnabled(prepayment != 0);
    const auto stage = [](ui::NumberEdit *edit, int value, bool enabled) {
        edit->setValue(value);
        edit->setEnabled(enabled);
    };
    // 100% prepayment: no deferral, all stage fields zero and locked.
    if (d == 0) {
        stage(neDelay1, 0, false);
        stage(neDelay1Period, 0, false);
        stage(neDelay2, 0, false);
        stage(neDelay2Period, 0, false);
    } else if (d > 40) {
        stage(neDelay1, 40, true);
        stage(neDelay1Period, 30, true);
        stage(neDelay2, d - 40, true);
        stage(neDelay2Period, 60, true);
    } else {
        stage(neDelay1, d, false);
        stage(neDelay1Period, 30, true);
        stage(neDelay2, 0, false);
        stage(neDelay2Period, 0, false);
    }
    FillPrepaymentMoments();
    --FUpdating;
    // Both lists empty means no condition of this payment type exists.
    if (cbPrepaymentMoment->currentIndex() < 0 && cbDelayMoment->currentIndex() < 0) {
        // An old wording must not be saved with a share it does not describe.
        mPayCondition->clear();
        ui::MessageBox::info(NotPossibleText);
        return;
    }
    // Composed only outside a nested update, since this also runs from LoadPayConditionData.
    UpdateDayUnits();
    composeIfFree();
}

void TFPaymentConditions::cbPrepaymentMomentChange()
{
    if (FUpdating > 0)
        return; // the fill that changed it fills the deferral moments itself
    FillDelayMoments();
    UpdateDayUnits();
    ComposeConditionText();
}

void TFPaymentConditions::UpdateDayUnits()
{
    // With a prepayment, its moment decides the units; otherwise the deferral moment does. Day
    // type 0 hides the unit boxes, and ComposeConditionText and StorePayConditionData read that
    // visibility.
    const int moment = nePrepayment->value() > 0 ? selectedId(cbPrepaymentMoment) : selectedId(cbDelayMoment);
    const bool days = MomentDayType(moment) != 0;
    cbDelay1Period->setVisible(days);
    cbDelay2Period->setVisible(days);
}

void TFPaymentConditions::composeIfFree()
{
    // Skipped while any programmatic update is still running.
    if (FUpdating == 0)
        ComposeConditionText();
}

void TFPaymentConditions::ComposeConditionText()
{
    const auto entered = [](const ui::NumberEdit *edit) {
        // A blank edit is sent as absent, not as 0.
        return edit->isBlank() ? std::optional<int>() : std::optional<int>(edit->value());
    };
    readers::PaymentTermsChoice choice;
    if (!nePrepayment->isBlank()) {
        choice.prepayment = nePrepayment->value();
        // The prepayment term is not editable here; it comes from the loaded data.
        choice.prepaymentTerm = FPayConditionData.PrepaymentPeriod;
    }
    if (cbPrepaymentMoment->currentIndex() >= 0)
        choice.prepaymentMoment = selectedId(cbPrepaymentMoment);
    choice.delay1 = entered(neDelay1);
    choice.delay1Term = entered(neDelay1Period);
    choice.delay2 = entered(neDelay2);
    choice.delay2Term = entered(neDelay2Period);
    if (cbDelayMoment->currentIndex() >= 0)
        choice.delayMoment = selectedId(cbDelayMoment);
    // Deferral terms count as days exactly when the unit boxes are shown.
    choice.delayInDays = !cbDelay1Period->isHidden();

    protocol::IENGL_SERV &proxy = FTimberIntf.ServiceProxy();
    // The session key is attached for this call only and removed after it on both the success and
    // the SoapError path.
    proxy.setAuthHeader(protocol::TAuthHeader{FSessionKey});
    protocol::CallArgs args;
    args.Request = readers::paymentConditionTextRequest(choice);
    const protocol::WaitSubjectScope waitingFor(callSubject(QStringLiteral("GetPaymentCondTxt")));
    try {
        const bool ok = proxy.invoke(QStringLiteral("GetPaymentCondTxt"), args);
        proxy.setAuthHeader(std::nullopt);
        // A refused call leaves an empty wording, which ValidateConditions then refuses to save.
        mPayCondition->setPlainText(ok ? args.Response : QString());
    } catch (const protocol::SoapError &e) {
        proxy.setAuthHeader(std::nullopt);
        mPayCondition->clear();
        // Given up by the user, who needs no box to say so.
        if (!e.isAbandoned())
            ui::MessageBox::info(e.message());
    }
}

bool TFPaymentConditions::ValidateConditions()
{
    const auto fail = [](const QString &text) {
        ui::MessageBox::info(text);
        return false;
    };
    // Example: 30 + 40 + 30 passes; 30 + 40 + 20 stops here.
    if (nePrepayment->value() + neDelay1->value() + neDelay2->value() != 100)
        return fail(QStringLiteral("Суммарный процент предоплаты и отсрочки должен быть равен 100"));
    // An editable stage 1 term means deferral exists, so both its term and its share must be
    // positive.
    if (neDelay1Period->isEnabled()) {
        if (neDelay1Period->isBlank() || neDelay1Period->value() <= 0)
            return fail(requiredText(QStringLiteral("Срок отсрочки 1-ый этап")));
        if (neDelay1->value() <= 0)
            return fail(requiredText(QStringLiteral("Размер отсрочки 1-ый этап")));
    }
    // The stage 2 term is required only when stage 2 has a share.
    if (neDelay2Period->isEnabled() && neDelay2->value() > 0 &&
        (neDelay2Period->isBlank() || neDelay2Period->value() <= 0))
        return fail(requiredText(QStringLiteral("Срок отсрочки 2-ой этап")));
    // Any share below 100% needs a deferral moment.
    if (nePrepayment->value() < 100 && cbDelayMoment->currentIndex() < 0)
        return fail(requiredText(QStringLiteral("Момент отсрочки")));
    if (mPayCondition->toPlainText().isEmpty())
        return fail(QStringLiteral("Текст условия оплаты не сформирован."));
    return true;
}

void TFPaymentConditions::StorePayConditionData()
{
    protocol::TPayConditionData &d = FPayConditionData;
    // A part with no selected moment is stored as absent (-1).
    if (cbPrepaymentMoment->currentIndex() < 0) {
        d.Prepayment = -1;
        d.PrepaymentMoment = -1;
    } else {
        d.Prepayment = nePrepayment->value();
        // Fixed values are written for the prepayment term and days whenever a prepayment moment
        // is chosen.
        d.PrepaymentPeriod = 45;
        d.PrepaymentMoment = selectedId(cbPrepaymentMoment);
        d.PrepaymentDays = 2;
    }
    if (cbDelayMoment->currentIndex() < 0) {
        d.Delay1 = d.Delay1Period = d.Delay2 = d.Delay2Period = d.DelayDays = d.DelayMoment = -1;
    } else {
        // A stage with a 0 share is stored as absent together with its term.
        const bool stage1 = neDelay1->value() > 0;
        d.Delay1 = stage1 ? neDelay1->value() : -1;
        d.Delay1Period = stage1 ? neDelay1Period->value() : -1;
        const bool stage2 = neDelay2->value() > 0;
        d.Delay2 = stage2 ? neDelay2->value() : -1;
        d.Delay2Period = stage2 ? neDelay2Period->value() : -1;
        // DelayDays is written only when day units are shown; otherwise the loaded value stays.
        if (!cbDelay1Period->isHidden())
            d.DelayDays = 2;
        d.DelayMoment = selectedId(cbDelayMoment);
    }
    d.PayCondition = mPayCondition->toPlainText();
}

void TFPaymentConditions::btnSaveClick()
{
    if (!ValidateConditions())
        return;
    // Stored before accept, so the dialog ends accepted only with the new data in place.
    StorePayConditionData();
    accept();
}

void TFPaymentConditions::btnCloseClick()
{
    // FPayConditionData is changed only on save, so leaving here keeps it as loaded.
    reject();
}
