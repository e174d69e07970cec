#include "DealsTab.h"

#include "GridColumns.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using widgetkit::named;
using widgetkit::valuePanel;

namespace {

ui::GridColumn column(const QString &caption, Qt::Alignment alignment, double percent)
{
    ui::GridColumn c;
    c.caption = caption;
    c.alignment = alignment;
    c.widthPercent = percent;
    return c;
}

QComboBox *pageSizeBox(const char *name, QWidget *parent)
{
    auto *box = named(new QComboBox(parent), name);
    for (int size : {30, 40, 50, 60})
        box->addItem(QString::number(size), size);
    return box;
}

QWidget *captioned(const QString &caption, QWidget *control, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(new QLabel(caption, box));
    column->addWidget(control);
    return box;
}

} // namespace

QStringList DealsTab::dealsCaptions()
{
    return {QStringLiteral("Лот"),
            QStringLiteral("Код сделки"),
            QStringLiteral("Наименование"),
            QStringLiteral("Состав насаждения"),
            QStringLiteral("Разряд такс"),
            QStringLiteral("Местонахождение"),
            QStringLiteral("Объём"),
            QStringLiteral("Доступность"),
            QStringLiteral("Стоимость (с учётом НДС)")};
}

DealsTab::DealsTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DealsTab"));

    cbDealFilter = named(new QComboBox(this), "cbDealFilter");
    cbDealsCount = pageSizeBox("cbDealsCount", this);
    cbDealsOrder = named(new QComboBox(this), "cbDealsOrder");
    cbDealsOrder->setMaxVisibleItems(10);
    cbDealsCurrency = named(new QComboBox(this), "cbDealsCurrency");
    cbDealsUnit = named(new QComboBox(this), "cbDealsUnit");
    rpPanSumDeals = valuePanel(QStringLiteral("0"), "rpPanSumDeals", this);
    rpPanVolDeals = valuePanel(QStringLiteral("0"), "rpPanVolDeals", this);
    rpPanNumDeal = valuePanel(QStringLiteral("0"), "rpPanNumDeal", this);
    rpPanCurDeal = valuePanel(QStringLiteral("1-30"), "rpPanCurDeal", this);
    btnPreviousDeal = named(new ui::PanelButton(QStringLiteral("<<"), this), "btnPreviousDeal");
    btnPreviousDeal->hide();
    btnNextDeal = named(new ui::PanelButton(QStringLiteral(">>"), this), "btnNextDeal");
    btnInfoDeal = named(new ui::PanelButton(QStringLiteral("О сделке"), this), "btnInfoDeal");
    btnDealAccountList =
        named(new ui::PanelButton(QStringLiteral("Информация о совершенной биржевой сделке"), this),
              "btnDealAccountList");

    auto *controls = new QHBoxLayout;
    controls->addWidget(captioned(QStringLiteral("Отображать"), cbDealFilter, this));
    controls->addWidget(captioned(QStringLiteral("Выводить по"), cbDealsCount, this));
    controls->addWidget(captioned(QStringLiteral("Сортировка по"), cbDealsOrder, this));
    controls->addWidget(captioned(QStringLiteral("Валюта"), cbDealsCurrency, this));
    controls->addWidget(captioned(QStringLiteral("Сумма сделок"), rpPanSumDeals, this));
    controls->addWidget(captioned(QStringLiteral("Ед. изм."), cbDealsUnit, this));
    controls->addWidget(captioned(QStringLiteral("Объем сделок"), rpPanVolDeals, this));
    controls->addWidget(captioned(QStringLiteral("Всего сделок"), rpPanNumDeal, this));
    controls->addStretch(1);
    controls->addWidget(btnPreviousDeal);
    controls->addWidget(rpPanCurDeal);
    controls->addWidget(btnNextDeal);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnInfoDeal);
    buttons->addWidget(btnDealAccountList);
    buttons->addStretch(1);

    sgDeals = named(new ui::OwnerDrawnGrid(this), "sgDeals");
    const QStringList captions = dealsCaptions();
    QList<ui::GridColumn> columns = {
        column(captions[0], Qt::AlignRight, 3),   column(captions[1], Qt::AlignLeft, 10),
        column(captions[2], Qt::AlignLeft, 12),   column(captions[3], Qt::AlignLeft, 12),
        column(captions[4], Qt::AlignHCenter, 8), column(captions[5], Qt::AlignLeft, 30),
        column(captions[6], Qt::AlignRight, 7),   column(captions[7], Qt::AlignLeft, 8),
        column(captions[8], Qt::AlignRight, 0)};
    columns[0].minWidthSample = QStringLiteral("234");
    columns[8].fillRest = true;
    sgDeals->setColumns(columns);
    sgDeals->clearRows(1);

    sbPanelInfoDeal = named(new QWidget(this), "sbPanelInfoDeal");
    RzPanel3 = named(new ui::PanelButton(QStringLiteral(">"), sbPanelInfoDeal), "RzPanel3");
    lblFieldDealSaler = named(new QLabel(QStringLiteral("Продавец"), sbPanelInfoDeal), "lblFieldDealSaler");
    lblFieldDealBuyer = named(new QLabel(QStringLiteral("Покупатель"), sbPanelInfoDeal), "lblFieldDealBuyer");
    meDealNameSaler = named(new QPlainTextEdit(sbPanelInfoDeal), "meDealNameSaler");
    meDealNameBuyer = named(new QPlainTextEdit(sbPanelInfoDeal), "meDealNameBuyer");
    meDealNameSaler->setReadOnly(true);
    meDealNameBuyer->setReadOnly(true);
    sgRootDeals = named(new ui::OwnerDrawnGrid(sbPanelInfoDeal), "sgRootDeals");
    sgRootDeals->setColumns(gridcolumns::plain(gridcolumns::goodsCaptions()));
    sgRootDeals->clearRows(1);
    auto *info = new QVBoxLayout(sbPanelInfoDeal);
    info->addWidget(RzPanel3, 0, Qt::AlignLeft);
    info->addWidget(sgRootDeals, 1);
    info->addWidget(lblFieldDealSaler);
    info->addWidget(meDealNameSaler);
    info->addWidget(lblFieldDealBuyer);
    info->addWidget(meDealNameBuyer);
    closeInfoPanel();

    auto *body = new QHBoxLayout;
    body->addWidget(sgDeals, 1);
    body->addWidget(sbPanelInfoDeal);

    auto *page = new QVBoxLayout(this);
    page->addLayout(controls);
    page->addLayout(buttons);
    page->addLayout(body, 1);
}

void DealsTab::FillDealFilter(int role)
{
    cbDealFilter->clear();
    if (role == 5 || role == 6) {
        cbDealFilter->addItem(QStringLiteral("Свои"), 1);
    } else {
        cbDealFilter->addItem(QStringLiteral("Все"), 0);
        cbDealFilter->addItem(QStringLiteral("Реестр неблагонадежных"), 3);
    }
    cbDealFilter->setCurrentIndex(0);
}

void DealsTab::FillDealsOrder()
{
    cbDealsOrder->clear();
    const QList<QPair<QString, int>> orders = {
        {QStringLiteral("Лот"), 1},          {QStringLiteral("Код сделки"), 2},
        {QStringLiteral("Наименование"), 3}, {QStringLiteral("Местонахождение"), 8},
        {QStringLiteral("Объём"), 9},        {QStringLiteral("Номер сделки"), 11}};
    for (const auto &order : orders)
        cbDealsOrder->addItem(order.first, order.second);
    cbDealsOrder->setCurrentIndex(0);
}

void DealsTab::ClearDeals()
{
    sgDeals->clearRows(1);
}

void DealsTab::closeInfoPanel()
{
    sbPanelInfoDeal->setFixedWidth(0);
    sbPanelInfoDeal->hide();
    btnInfoDeal->setText(QStringLiteral("О сделке"));
}
