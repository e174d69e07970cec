/*
 * Gives the broker control of the session and its periods. A period is picked in cbPeriods, its
 * length is edited and applied, and the period is started, paused or stopped; the trade time and
 * price step are changed, deals are fixed, and the session is activated or closed. Each click
 * first asks a question. It then sends a request built by the moderator:: helpers from m_state's
 * SectionId and SessionId through TradingServer::send, and shows the reply text on the status
 * line. Combo index i stands for period type i+1 and reads PeriodTypeIds[i] and PeriodLengths[i]
 * from the shared TradingState. Work that other parts must do is asked for through signals such as
 * periodStateReadRequested, viewSetUpRequested and dealsChanged.
 */
#include "ModeratorPanel.h"

#include "Formats.h"
#include "MessageBox.h"
#include "ModeratorRequests.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "RequestText.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "WidgetKit.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

using widgetkit::named;

namespace {

ui::PanelButton *panelButton(const QString &caption, const char *name, QWidget *parent)
{
    auto *button = named(new ui::PanelButton(caption, parent), name);
    // Each button here uses the gold hover face and text.
    button->setHotColours(ui::PanelButton::GoldFace, ui::PanelButton::GoldText);
    return button;
}

const QString SessionStageTitle = QStringLiteral("Состояние сессии");
const QString PeriodStateTitle = QStringLiteral("Состояние периода");
const QString DealsTitle = QStringLiteral("Сделки");
const QString FixDealsQuestion =
    QStringLiteral("Вы действительно хотите зафиксировать сделки по всем торгуемым лотам?");
const QString PeriodStoppedText = QStringLiteral("Период остановлен");
// Fifteen minutes, used whenever a stored length does not parse as a time.
const QTime DefaultLength(0, 15);

// A time of day as the server writes it; invalid when it is not one.
QTime timeOfText(const QString &text)
{
    // "H:mm:ss" accepts both one- and two-digit hours, so "0:04:59" and "12:00:00" both parse; any
    // other text gives an invalid QTime.
    return QTime::fromString(text.trimmed(), QStringLiteral("H:mm:ss"));
}

// A time text with a "0" in front of a one-digit hour ("0:04:59" -> "00:04:59").
QString paddedTime(const QString &time)
{
    QString text = time.trimmed();
    // Only texts shorter than 8 characters get the one added zero: "0:04:59" has 7 and becomes
    // "00:04:59".
    if (text.size() < 8)
        text.prepend(QLatin1Char('0'));
    return text;
}

// The hourglass while a call that may take long runs.
struct WaitCursor
{
    // The destructor restores the cursor, so it comes back on every way out of the scope.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

ModeratorPanel::ModeratorPanel(TradingServer &server, TradingState &state, QWidget *parent)
    : QFrame(parent), m_server(server), m_state(state)
{
    setObjectName(QStringLiteral("panForMacler"));
    setFrameShape(QFrame::StyledPanel);

    cbPeriods = named(new QComboBox(this), "cbPeriods");
    cbPeriods->setMinimumWidth(160);
    dtpLengthPerodTime = named(new QTimeEdit(QTime(0, 0), this), "dtpLengthPerodTime");
    dtpLengthPerodTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    lbLengthPeriodTime = named(new QLabel(this), "lbLengthPeriodTime");
    btnSetPeriod = panelButton(QStringLiteral("Изменить"), "btnSetPeriod", this);
    btnStartPeriod = panelButton(QStringLiteral("Старт"), "btnStartPeriod", this);
    btnPausePeriod = panelButton(QStringLiteral("Пауза"), "btnPausePeriod", this);
    btnStopPeriod = panelButton(QStringLiteral("Стоп"), "btnStopPeriod", this);
    // The period buttons stay off until cbPeriodsChange, ApplySessionStage or setPeriodControls
    // turns them on.
    btnStartPeriod->setEnabled(false);
    btnPausePeriod->setEnabled(false);
    btnStopPeriod->setEnabled(false);

    panTradeTime = named(new QFrame(this), "panTradeTime");
    dtTradeTime = named(new QTimeEdit(QTime(0, 5), panTradeTime), "dtTradeTime");
    dtTradeTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    btnSetTradeTime = panelButton(QStringLiteral("Изменить"), "btnSetTradeTime", panTradeTime);
    auto *tradeTimeRow = new QHBoxLayout(panTradeTime);
    tradeTimeRow->setContentsMargins(0, 0, 0, 0);
    tradeTimeRow->addWidget(new QLabel(QStringLiteral("Время подачи заявок"), panTradeTime));
    tradeTimeRow->addWidget(dtTradeTime);
    tradeTimeRow->addWidget(btnSetTradeTime);

    panPriceStep = named(new QFrame(this), "panPriceStep");
    sePriceStep = named(new QDoubleSpinBox(panPriceStep), "sePriceStep");
    sePriceStep->setLocale(platform::NumberLocale());
    sePriceStep->setDecimals(2);
    sePriceStep->setSingleStep(0.01);
    sePriceStep->setRange(0.01, 1000000);
    sePriceStep->setValue(1.0);
    btnSetPriceStep = panelButton(QStringLiteral("Изменить"), "btnSetPriceStep", panPriceStep);
    auto *priceStepRow = new QHBoxLayout(panPriceStep);
    priceStepRow->setContentsMargins(0, 0, 0, 0);
    priceStepRow->addWidget(new QLabel(QStringLiteral("Шаг цены"), panPriceStep));
    priceStepRow->addWidget(sePriceStep);
    priceStepRow->addWidget(btnSetPriceStep);

    btnFixDeals = panelButton(QStringLiteral("Зафиксировать сделки"), "btnFixDeals", this);
    btnFixDeals->setEnabled(false);
    pnActSession = panelButton(QStringLiteral("Активировать сессию"), "pnActSession", this);
    pnCloseSession = panelButton(QStringLiteral("Завершить сессию"), "pnCloseSession", this);
    // setStageControls turns this on once the session is active.
    pnCloseSession->setEnabled(false);
    btnDelDeal = panelButton(QStringLiteral("Снять сделку"), "btnDelDeal", this);
    // Enabled only while the deals tab is open.
    btnDelDeal->setEnabled(false);

    auto *periodRow = new QHBoxLayout;
    periodRow->addWidget(new QLabel(QStringLiteral("Период"), this));
    periodRow->addWidget(cbPeriods);
    periodRow->addWidget(new QLabel(QStringLiteral("Продолжительность"), this));
    periodRow->addWidget(dtpLengthPerodTime);
    periodRow->addWidget(lbLengthPeriodTime);
    periodRow->addWidget(btnSetPeriod);
    periodRow->addSpacing(12);
    periodRow->addWidget(btnStartPeriod);
    periodRow->addWidget(btnPausePeriod);
    periodRow->addWidget(btnStopPeriod);
    periodRow->addStretch(1);
    periodRow->addWidget(pnActSession);
    periodRow->addWidget(pnCloseSession);

    auto *settingsRow = new QHBoxLayout;
    settingsRow->addWidget(panTradeTime);
    settingsRow->addSpacing(12);
    settingsRow->addWidget(panPriceStep);
    settingsRow->addStretch(1);
    settingsRow->addWidget(btnFixDeals);
    settingsRow->addWidget(btnDelDeal);

    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(6, 4, 6, 4);
    rows->setSpacing(4);
    rows->addLayout(periodRow);
    rows->addLayout(settingsRow);

    connect(pnActSession, &QAbstractButton::clicked, this, &ModeratorPanel::pnActSessionClick);
    connect(pnCloseSession, &QAbstractButton::clicked, this, &ModeratorPanel::pnCloseSessionClick);
    // Each button passes its own objectName, and periodButtonClick chooses the state from it.
    for (ui::PanelButton *button : {btnStartPeriod, btnPausePeriod, btnStopPeriod})
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { periodButtonClick(button->objectName()); });
    // activated fires only when the user picks an item, not when the code calls setCurrentIndex.
    connect(cbPeriods, qOverload<int>(&QComboBox::activated), this, &ModeratorPanel::cbPeriodsChange);
    // A change by the broker; the program sets the picker with its signals blocked.
    connect(dtpLengthPerodTime, &QTimeEdit::timeChanged, this, [this] { m_state.PeriodEditLock = true; });
    connect(btnSetPeriod, &QAbstractButton::clicked, this, &ModeratorPanel::btnSetPeriodClick);
    connect(btnSetTradeTime, &QAbstractButton::clicked, this, &ModeratorPanel::btnSetTradeTimeClick);
    connect(btnSetPriceStep, &QAbstractButton::clicked, this, &ModeratorPanel::btnSetPriceStepClick);
    connect(btnFixDeals, &QAbstractButton::clicked, this, &ModeratorPanel::btnFixDealsClick);
    connect(btnDelDeal, &QAbstractButton::clicked, this, &ModeratorPanel::deleteDealRequested);
}

void ModeratorPanel::setRemainingTimeLabel(QLabel *label)
{
    m_remaining = label;
}

int ModeratorPanel::selectedPeriodId() const
{
    // Gives -1 when nothing is selected (index -1) or when PeriodTypeIds is shorter than the
    // combo.
    return m_state.PeriodTypeIds.value(cbPeriods->currentIndex(), -1);
}

QString ModeratorPanel::selectedPeriodLength() const
{
    // Gives an empty string when the index is out of range; timeOfText then returns an invalid
    // time.
    return m_state.PeriodLengths.value(cbPeriods->currentIndex());
}

int ModeratorPanel::secondsLeft() const
{
    // Reads the time-left label set by setRemainingTimeLabel. For example, "0:04:59" gives 299
    // seconds; with no label, or text that is not a time, the result is 0.
    const QTime left = m_remaining ? timeOfText(m_remaining->text()) : QTime();
    return left.isValid() ? QTime(0, 0).secsTo(left) : 0;
}

void ModeratorPanel::ApplySessionStage(int stage)
{
    // On activation, pause and stop stay off because no period is running yet; setPeriodControls
    // turns them on once one runs.
    if (stage == protocol::stage::Active) {
        setStageControls(stage);
        for (QWidget *w : {static_cast<QWidget *>(btnStartPeriod), static_cast<QWidget *>(btnSetPeriod),
                           static_cast<QWidget *>(btnSetTradeTime), static_cast<QWidget *>(cbPeriods),
                           static_cast<QWidget *>(dtTradeTime), static_cast<QWidget *>(dtpLengthPerodTime)})
            w->setEnabled(true);
        btnPausePeriod->setEnabled(false);
        btnStopPeriod->setEnabled(false);
        emit timersStartRequested();
    } else if (stage == protocol::stage::Closed) {
        // On closing, a period that has not finished is stopped on the server only by staff, but
        // the stopped status and periodStopShown appear for every role.
        if (m_state.PeriodState != protocol::periodstate::Finished) {
            // Only staff may stop a period; a trader's client leaves the server alone.
            if (isStaffRole(m_state.Role))
                SetPeriodState(protocol::periodstate::Stopped);
            m_server.ShowStatus(PeriodStoppedText);
            emit periodStopShown();
        }
        setStageControls(stage);
        emit timersStopRequested(false);
    }
}

bool ModeratorPanel::SetSessionStage(int stage)
{
    TradingServer::Reply reply;
    {
        // The inner scope restores the cursor before any error box comes up.
        const WaitCursor wait;
        reply = m_server.send(QStringLiteral("SetSessionStage"),
                              moderator::sessionStageRequest(m_state.SectionId, m_state.SessionId, stage));
    }
    // A call that never happened fails quietly; a call that did happen but failed shows its error.
    // SessionStage is stored only on success.
    if (!reply.called)
        return false;
    if (!reply.ok) {
        ui::MessageBox::error(reply.ErrMsg);
        return false;
    }
    m_state.SessionStage = stage;
    ApplySessionStage(stage);
    return true;
}

void ModeratorPanel::pnActSessionClick()
{
    if (ui::MessageBox::question(SessionStageTitle,
                                 QStringLiteral("Вы действительно хотите активировать сессию?")))
        SetSessionStage(protocol::stage::Active);
}

void ModeratorPanel::pnCloseSessionClick()
{
    if (ui::MessageBox::question(SessionStageTitle,
                                 QStringLiteral("Вы действительно хотите завершить сессию?")))
        SetSessionStage(protocol::stage::Closed);
}

void ModeratorPanel::SetPeriodState(int periodState)
{
    // The reply is not looked at; the callers follow this with their own reads or requests.
    m_server.send(
        QStringLiteral("SetPeriodState"),
        moderator::periodStateRequest(m_state.SectionId, m_state.SessionId, selectedPeriodId(), periodState));
}

void ModeratorPanel::periodButtonClick(const QString &buttonName)
{
    // Start is the default. A name that matches none of the three buttons returns before any
    // question is asked.
    int state = protocol::periodstate::Active;
    QString question = QStringLiteral("Стартовать период?");
    if (buttonName == btnPausePeriod->objectName()) {
        state = protocol::periodstate::Paused;
        question = QStringLiteral("Установить состояние периода \"Пауза\"?");
    } else if (buttonName == btnStopPeriod->objectName()) {
        state = protocol::periodstate::Stopped;
        question = QStringLiteral("Установить состояние периода \"Остановлен\"?");
    } else if (buttonName != btnStartPeriod->objectName()) {
        return;
    }
    if (!ui::MessageBox::question(PeriodStateTitle, question))
        return;
    // Cleared once the broker confirms, even if there is no section and the code returns just
    // below, so state reads may update the panel again.
    m_state.PeriodEditLock = false;
    if (m_state.SectionId < 0)
        return;
    const QString request =
        moderator::periodStateRequest(m_state.SectionId, m_state.SessionId, selectedPeriodId(), state);
    // Before a stop, NoDemandForDeal is checked. A reply that is not ok asks whether to fix deals:
    // Yes fixes them and then stops, No stops without fixing, and Cancel or a closed dialog stops
    // nothing.
    if (state == protocol::periodstate::Stopped) {
        const TradingServer::Reply check = m_server.send(QStringLiteral("NoDemandForDeal"), request);
        if (!check.called)
            return;
        if (!check.ok) {
            const ui::Button answer =
                ui::MessageBox::show(QApplication::activeWindow(), ui::Icon::Question, DealsTitle,
                                     FixDealsQuestion, {ui::Button::Yes, ui::Button::No, ui::Button::Cancel});
            if (answer == ui::Button::Cancel || answer == ui::Button::None)
                return;
            if (answer == ui::Button::Yes)
                fixDeals();
        }
    }
    const TradingServer::Reply reply = m_server.send(QStringLiteral("SetPeriodState"), request);
    if (!reply.called)
        return;
    // A non-zero ErrCode is shown both in a box and on the status line.
    if (reply.ErrCode != 0) {
        ui::MessageBox::info(reply.ErrMsg);
        m_server.ShowStatus(reply.ErrMsg);
    } else if (state == protocol::periodstate::Stopped) {
        m_server.ShowStatus(PeriodStoppedText);
        emit periodStopShown();
    } else {
        m_server.ShowStatus(QStringLiteral("Период активен"));
    }
    // Both requests are emitted whenever the call was made, whether or not it succeeded.
    emit periodStateReadRequested();
    emit viewSetUpRequested(m_state.CurPeriodType);
}

void ModeratorPanel::cbPeriodsChange()
{
    // A period counts as chosen only when the combo shows text and has a valid index; otherwise
    // the period buttons and length picker are turned off.
    const bool chosen = !cbPeriods->currentText().isEmpty() && cbPeriods->currentIndex() >= 0;
    for (QWidget *w : {static_cast<QWidget *>(btnStartPeriod), static_cast<QWidget *>(btnPausePeriod),
                       static_cast<QWidget *>(btnStopPeriod), static_cast<QWidget *>(dtpLengthPerodTime)})
        w->setEnabled(chosen);
    if (!chosen)
        return;
    // From now on the state reads leave the panel to the broker until a period button is pressed.
    if (m_state.LoadStage > loadstage::SessionChosen)
        m_state.PeriodEditLock = true;
    const QTime length = timeOfText(selectedPeriodLength());
    // The blocker keeps timeChanged from setting the edit lock while the code sets the picker.
    const QSignalBlocker quiet(dtpLengthPerodTime);
    dtpLengthPerodTime->setTime(length.isValid() ? length : DefaultLength);
}

void ModeratorPanel::btnSetPeriodClick()
{
    if (!ui::MessageBox::question(QStringLiteral("Период \\ продолжительность периода"),
                                  QStringLiteral("Изменить период \\ продолжительность периода?")))
        return;
    // A running period with time left is checked by lengthRefused against the old length (or 15
    // minutes if unreadable), the new length and the seconds left. A refusal shows a message,
    // clears the lock and asks for a state read.
    const bool active = m_state.PeriodState == protocol::periodstate::Active;
    const int left = secondsLeft();
    if (active && left > 0) {
        const QTime oldLength = timeOfText(selectedPeriodLength());
        if (moderator::lengthRefused(oldLength.isValid() ? oldLength : DefaultLength,
                                     dtpLengthPerodTime->time(), left)) {
            ui::MessageBox::info(
                QStringLiteral("Нельзя установить данную продолжительность торгового периода"));
            m_state.PeriodEditLock = false;
            emit periodStateReadRequested();
            return;
        }
    }
    // A running period is paused, given the new length and started again: three requests in that
    // order.
    if (active) {
        SetPeriodState(protocol::periodstate::Paused);
        applyLength();
        SetPeriodState(protocol::periodstate::Active);
    } else {
        applyLength();
    }
}

void ModeratorPanel::applyLength()
{
    const QString length = protocol::formatTime(dtpLengthPerodTime->time());
    const int index = cbPeriods->currentIndex();
    // The local length list is updated before sending, whatever the reply, and only when the index
    // is in range.
    if (index >= 0 && index < m_state.PeriodLengths.size())
        m_state.PeriodLengths[index] = length;
    m_state.PeriodEditLock = false;
    const int periodId = selectedPeriodId();
    const TradingServer::Reply reply = m_server.send(
        QStringLiteral("SetPeriod"),
        moderator::setPeriodRequest(m_state.SectionId, m_state.SessionId, periodId, m_state.TypeMarketId,
                                    dtTradeTime->time(), length, m_state.PeriodState));
    if (reply.called) {
        m_server.ShowStatus(reply.ErrMsg);
        if (reply.ErrCode == 0)
            emit periodNameChanged(cbPeriods->itemText(periodId - 1));
    }
    // A state read and a view set-up for periodId are requested even when the call failed.
    emit periodStateReadRequested();
    emit viewSetUpRequested(periodId);
}

void ModeratorPanel::btnSetTradeTimeClick()
{
    if (!ui::MessageBox::question(QStringLiteral("Время подачи заявок"),
                                  QStringLiteral("Изменить время подачи заявок?")))
        return;
    const TradingServer::Reply reply =
        m_server.send(QStringLiteral("SetTradeTime"),
                      moderator::tradeTimeRequest(m_state.SectionId, m_state.SessionId, dtTradeTime->time()));
    // The server's message goes to the status line on both success and error.
    if (reply.called)
        m_server.ShowStatus(reply.ErrMsg);
}

void ModeratorPanel::btnSetPriceStepClick()
{
    if (!ui::MessageBox::question(QStringLiteral("Шаг цены"), QStringLiteral("Изменить шаг цены?")))
        return;
    const double step = sePriceStep->value();
    const TradingServer::Reply reply =
        m_server.send(QStringLiteral("SetPriceStep"),
                      moderator::priceStepRequest(m_state.SectionId, m_state.SessionId, step));
    if (!reply.called)
        return;
    m_server.ShowStatus(reply.ErrMsg);
    // priceStepAccepted carries the value that was sent, and only when the reply is ok.
    if (reply.ok)
        emit priceStepAccepted(step);
}

void ModeratorPanel::btnFixDealsClick()
{
    if (ui::MessageBox::question(DealsTitle, FixDealsQuestion))
        fixDeals();
}

void ModeratorPanel::fixDeals()
{
    const TradingServer::Reply reply = m_server.send(
        QStringLiteral("FixedDeals"),
        moderator::fixDealsRequest(m_state.SectionId, m_state.SessionId, m_state.CurPeriodType));
    if (!reply.called)
        return;
    m_server.ShowStatus(reply.ErrMsg);
    ui::MessageBox::info(reply.ErrMsg);
    // The message is shown on the status line and in a box either way; dealsChanged is emitted
    // only on success.
    if (reply.ok)
        emit dealsChanged();
}

double ModeratorPanel::priceStep() const
{
    return sePriceStep->value();
}

QString ModeratorPanel::priceStepText() const
{
    // The text as the spin box shows it, in NumberLocale with two decimals.
    return sePriceStep->text();
}

void ModeratorPanel::setPriceStep(double percent)
{
    sePriceStep->setValue(percent);
}

bool ModeratorPanel::setPeriodNames(const QStringList &names)
{
    // An empty list keeps the current items. The result is false only when the combo has no items;
    // otherwise the first one is selected with signals blocked.
    const QSignalBlocker quiet(cbPeriods);
    if (!names.isEmpty()) {
        cbPeriods->clear();
        cbPeriods->addItems(names);
    }
    if (cbPeriods->count() == 0)
        return false;
    cbPeriods->setCurrentIndex(0);
    return true;
}

bool ModeratorPanel::showCurrentPeriod(int periodType, const QString &lengthPeriod,
                                       QStringList &periodLengths)
{
    // periodType counts from 1, so type 1 is index 0. Out of range returns false and changes
    // nothing.
    const int index = periodType - 1;
    if (index < 0 || index >= cbPeriods->count())
        return false;
    const QSignalBlocker quietBox(cbPeriods);
    const QSignalBlocker quietPicker(dtpLengthPerodTime);
    cbPeriods->setCurrentIndex(index);
    // The picker's time is padded the same way as lengthPeriod, so "0:15:00" becomes "00:15:00".
    // On a mismatch the caller's list entry takes lengthPeriod and the result is true; the picker
    // is then set from that entry, or 15 minutes if it is unreadable.
    QString shown = dtpLengthPerodTime->time().toString(QStringLiteral("H:mm:ss"));
    if (shown.size() <= 7 || shown.startsWith(QLatin1Char(' ')))
        shown.prepend(QLatin1Char('0'));
    bool changed = false;
    if (shown != paddedTime(lengthPeriod) && index < periodLengths.size()) {
        periodLengths[index] = lengthPeriod;
        changed = true;
    }
    const QTime length = timeOfText(periodLengths.value(index));
    dtpLengthPerodTime->setTime(length.isValid() ? length : QTime(0, 15));
    return changed;
}

QString ModeratorPanel::periodName(int periodType) const
{
    // periodType counts from 1, as in showCurrentPeriod.
    return cbPeriods->itemText(periodType - 1);
}

void ModeratorPanel::choosePeriodIfNone(int periodType)
{
    // Only fills an empty selection; a period that is already chosen is left alone.
    if (cbPeriods->currentIndex() >= 0)
        return;
    const QSignalBlocker quiet(cbPeriods);
    cbPeriods->setCurrentIndex(periodType - 1);
}

void ModeratorPanel::showPeriodLength(const QString &length)
{
    // The read-only length label, padded to two-digit hours.
    lbLengthPeriodTime->setText(paddedTime(length));
}

void ModeratorPanel::setPeriodControls(int sessionStage, int periodState)
{
    namespace periodstate = protocol::periodstate;
    // Everything needs an active session. The combo also needs a period that is neither paused nor
    // running; start needs it not running; stop and pause need it running.
    const bool active = sessionStage == protocol::stage::Active;
    const bool running = periodState == periodstate::Active;
    cbPeriods->setEnabled(active && periodState != periodstate::Paused && !running);
    for (QWidget *control : {static_cast<QWidget *>(dtTradeTime), static_cast<QWidget *>(dtpLengthPerodTime),
                             static_cast<QWidget *>(btnSetPeriod), static_cast<QWidget *>(btnSetTradeTime)})
        control->setEnabled(active);
    btnStartPeriod->setEnabled(active && !running);
    btnStopPeriod->setEnabled(active && running);
    btnPausePeriod->setEnabled(active && running);
}

void ModeratorPanel::setStageControls(int sessionStage)
{
    // Active and Closed swap the two session buttons, and Closed also turns off every period and
    // time control. Any other stage changes nothing.
    switch (sessionStage) {
    case protocol::stage::Active:
        pnActSession->setEnabled(false);
        pnCloseSession->setEnabled(true);
        break;
    case protocol::stage::Closed:
        pnActSession->setEnabled(true);
        pnCloseSession->setEnabled(false);
        for (QWidget *control :
             {static_cast<QWidget *>(btnSetPeriod), static_cast<QWidget *>(btnSetTradeTime),
              static_cast<QWidget *>(btnStartPeriod), static_cast<QWidget *>(btnPausePeriod),
              static_cast<QWidget *>(btnStopPeriod), static_cast<QWidget *>(cbPeriods),
              static_cast<QWidget *>(dtTradeTime), static_cast<QWidget *>(dtpLengthPerodTime)})
            control->setEnabled(false);
        break;
    default:
        break;
    }
}
