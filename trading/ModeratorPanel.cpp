#include "ModeratorPanel.h"

#include "Formats.h"
#include "PanelButton.h"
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
