#include "ModeratorPanel.h"

#include "Formats.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "WidgetKit.h"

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
    return named(new ui::PanelButton(caption, parent), name);
}

// A time of day as the server writes it; invalid when it is not one.
QTime timeOfText(const QString &text)
{
    return QTime::fromString(text.trimmed(), QStringLiteral("H:mm:ss"));
}

// A time text with a "0" in front of a one-digit hour ("0:04:59" -> "00:04:59").
QString paddedTime(const QString &time)
{
    QString text = time.trimmed();
    if (text.size() < 8)
        text.prepend(QLatin1Char('0'));
    return text;
}

} // namespace

ModeratorPanel::ModeratorPanel(QWidget *parent) : QFrame(parent)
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
    pnCloseSession->setEnabled(false);
    btnDelDeal = panelButton(QStringLiteral("Снять сделку"), "btnDelDeal", this);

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
}

double ModeratorPanel::priceStep() const
{
    return sePriceStep->value();
}

QString ModeratorPanel::priceStepText() const
{
    return sePriceStep->text();
}

void ModeratorPanel::setPriceStep(double percent)
{
    sePriceStep->setValue(percent);
}

bool ModeratorPanel::setPeriodNames(const QStringList &names)
{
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
    const int index = periodType - 1;
    if (index < 0 || index >= cbPeriods->count())
        return false;
    const QSignalBlocker quietBox(cbPeriods);
    const QSignalBlocker quietPicker(dtpLengthPerodTime);
    cbPeriods->setCurrentIndex(index);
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
    return cbPeriods->itemText(periodType - 1);
}

void ModeratorPanel::choosePeriodIfNone(int periodType)
{
    if (cbPeriods->currentIndex() >= 0)
        return;
    const QSignalBlocker quiet(cbPeriods);
    cbPeriods->setCurrentIndex(periodType - 1);
}

void ModeratorPanel::showPeriodLength(const QString &length)
{
    lbLengthPeriodTime->setText(paddedTime(length));
}

void ModeratorPanel::setPeriodControls(int sessionStage, int periodState)
{
    namespace periodstate = protocol::periodstate;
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
