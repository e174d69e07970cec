/*
 * Builds two side-panel contents for a SaleDemandsPanel and installs each into that panel's
 * container widget. DemandInfoPanel lays out a form of selectable value labels, a goods grid and
 * read-only memos. It fills them from the sale panel's demandDetailRead signal only while its side
 * panel is open and empties them on listCleared. Its money labels are summed from the goods grid
 * after FillGoodsTable has written it, so the grid texts, not the detail, feed the totals.
 * ClientsListPanel shows a list of client names, and each panel's header button closes the sale
 * panel's side panels.
 */
#include "DemandInfoPanel.h"

#include "DemandReaders.h"
#include "GoodsTable.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "UMisc.h"
#include "WidgetKit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

using widgetkit::named;

namespace {

QWidget *panelHeader(const QString &caption, QWidget *extra, ui::PanelButton *close, QWidget *parent)
{
    auto *header = new QWidget(parent);
    // Without auto-fill the palette's Window colour is not painted, and the header would show the
    // parent's background.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, QColor(105, 105, 105));
    palette.setColor(QPalette::WindowText, QColor(249, 216, 115));
    header->setPalette(palette);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 2, 2, 2);
    auto *title = new QLabel(caption, header);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    row->addWidget(title);
    // The optional widget sits right after the caption; the stretch pushes the close button to the
    // right end.
    if (extra)
        row->addWidget(extra);
    row->addStretch(1);
    close->setFixedWidth(24);
    row->addWidget(close);
    return header;
}

// The content widget of a side panel's scroll area.
void placeInto(QWidget *panel, QWidget *content)
{
    // A scroll area takes the content as its resizable widget, so the content scrolls once it is
    // taller than the area. Any other container gets a margin-free layout instead.
    if (auto *area = qobject_cast<QScrollArea *>(panel)) {
        area->setWidgetResizable(true);
        area->setWidget(content);
        return;
    }
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

} // namespace

// No parent is passed here; placeInto below reparents the panel into the sale panel's container.
DemandInfoPanel::DemandInfoPanel(SaleDemandsPanel *sale) : m_sale(sale)
{
    lblInfoDemand = named(new QLabel(this), "lblInfoDemand");
    RzPanel14 = named(new ui::PanelButton(QStringLiteral(">"), this), "RzPanel14");

    auto *form = new QGridLayout;
    int row = 0;
    // Each call adds a caption in column 0 and a value label in column 1 on the next row, so call
    // order is row order.
    auto value = [&](const char *caption, const char *name) {
        auto *label = named(new QLabel(this), name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        form->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0, Qt::AlignTop);
        form->addWidget(label, row++, 1);
        return label;
    };
    lblInfoNumLot = value("Лот №", "lblInfoNumLot");
    lblInfoNameGood = value("Наименование", "lblInfoNameGood");
    lblInfoLotValue = value("Объем", "lblInfoLotValue");
    lblInfoTax = value("Разряд такс", "lblInfoTax");
    lblInfoSostav = value("Состав насаждения", "lblInfoSostav");
    lblInfoSquare = value("Площадь делянки,га", "lblInfoSquare");
    lblInfoHack = value("Способ рубки", "lblInfoHack");
    lblInfoValuta = value("Валюта", "lblInfoValuta");
    lblInfoPriceStep = value("Шаг цены", "lblInfoPriceStep");
    lblInfoAct = value("Ставка НДС", "lblInfoAct");
    lblInfoStartPrice = value("Стартовая стоимость", "lblInfoStartPrice");
    lblInfoCurPrice = value("Текущая стоимость", "lblInfoCurPrice");
    lblInfoSumAct = value("Сумма НДС", "lblInfoSumAct");
    lblInfoCost = value("Стоимость (с уч. НДС)", "lblInfoCost");
    form->setColumnStretch(1, 1);

    auto *memoColumn = new QVBoxLayout;
    auto memo = [&](const char *caption, const char *name) {
        auto *edit = named(new QPlainTextEdit(this), name);
        edit->setReadOnly(true);
        edit->setMaximumHeight(60);
        memoColumn->addWidget(new QLabel(QString::fromUtf8(caption), this));
        memoColumn->addWidget(edit);
        return edit;
    };
    meInfoLocation = memo("Местонахождение товара", "meInfoLocation");
    meInfoDelivCondition = memo("Условия заготовки", "meInfoDelivCondition");
    meInfoDelivPeriod = memo("Сроки заготовки", "meInfoDelivPeriod");
    meInfoUslOpl = memo("Условия оплаты", "meInfoUslOpl");
    meInfoAddInfo = memo("Доп. информация", "meInfoAddInfo");

    sgRootGoods = named(new ui::OwnerDrawnGrid(this), "sgRootGoods");
    sgRootGoods->setMinimumHeight(120);
    // The standard eight-column layout is needed because showDemandInfo sums the VAT-amount and
    // cost columns, which FillGoodsTable writes only on grids with at least eight columns.
    setUpGoodsTable(sgRootGoods);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panelHeader(QStringLiteral("Информация по заявке"), lblInfoDemand, RzPanel14, this));
    // Kept so addAboveGoods can insert widgets between the form and the grid.
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(6, 4, 6, 4);
    m_body->addLayout(form);
    m_body->addWidget(sgRootGoods, 1);
    m_body->addLayout(memoColumn);
    layout->addLayout(m_body, 1);

    placeInto(sale->sbPanelInfoDemand, this);
    // Details read while the panel is closed are dropped here, not queued.
    connect(sale, &SaleDemandsPanel::demandDetailRead, this, [this](const readers::DemandDetail &detail) {
        if (SaleDemandsPanel::isSidePanelOpen(m_sale->sbPanelInfoDemand))
            showDemandInfo(detail);
    });
    connect(sale, &SaleDemandsPanel::listCleared, this, &DemandInfoPanel::clearDemandInfo);

    // Only reachable while the panel is open, so the header button closes it.
    connect(RzPanel14, &QPushButton::clicked, this, [this] {
        m_sale->closeSidePanels();
        m_sale->btnInfoDemand->setText(QStringLiteral("О заявке"));
    });
}

void DemandInfoPanel::addAboveGoods(QWidget *widget, int stretch)
{
    // Inserting at the grid's current index puts the widget directly above it; a later call lands
    // below the earlier widgets, still above the grid.
    m_body->insertWidget(m_body->indexOf(sgRootGoods), widget, stretch);
}

void DemandInfoPanel::setPriceStepText(std::function<QString()> priceStepText)
{
    // Called on each showDemandInfo, so the text follows the price-step box at that moment.
    m_priceStepText = std::move(priceStepText);
}

void DemandInfoPanel::showDemandInfo(const readers::DemandDetail &detail)
{
    lblInfoNumLot->setText(detail.numLot);
    lblInfoNameGood->setText(detail.nameGood);
    lblInfoLotValue->setText(detail.lotValue);
    lblInfoTax->setText(detail.tax);
    lblInfoSostav->setText(detail.marka);
    lblInfoSquare->setText(detail.sizeGood);
    lblInfoHack->setText(detail.nameHack);
    const QString &currency = detail.currency();
    lblInfoValuta->setText(currency);
    // Without a callback only "%" is shown.
    lblInfoPriceStep->setText((m_priceStepText ? m_priceStepText() : QString()) + QLatin1Char('%'));
    lblInfoAct->setText(detail.vatRate());
    meInfoLocation->setPlainText(detail.location);
    meInfoDelivCondition->setPlainText(detail.deliveryCondition);
    meInfoDelivPeriod->setPlainText(detail.deliveryPeriod);
    meInfoUslOpl->setPlainText(detail.payCondition);
    meInfoAddInfo->setPlainText(detail.addInformation);

    // Must run before the sums below, which read the grid's display texts back through
    // goodsSumText.
    FillGoodsTable(sgRootGoods, detail.goods, true);
    lblInfoStartPrice->setText(goodsSumText(sgRootGoods, gcStartPrice, currency));
    lblInfoCurPrice->setText(goodsSumText(sgRootGoods, gcCurPrice, currency));
    // The NaN fallback tells an unparsable rate from a rate of 0. A numeric rate, including 0,
    // shows the VAT sum; other text shows "-".
    const bool rateIsNumber =
        !std::isnan(protocol::parseFraction(detail.vatRate(), std::numeric_limits<double>::quiet_NaN()));
    lblInfoSumAct->setText(rateIsNumber ? goodsSumText(sgRootGoods, gcVatAmount, currency)
                                        : QStringLiteral("-"));
    lblInfoCost->setText(goodsSumText(sgRootGoods, gcCostWithVat, currency));
}

void DemandInfoPanel::clearDemandInfo()
{
    lblInfoDemand->clear();
    // Every label and memo the constructor creates must also be listed in valueLabels and memos,
    // or it keeps its old text here.
    for (QLabel *label : valueLabels())
        label->clear();
    for (QPlainTextEdit *edit : memos())
        edit->clear();
    sgRootGoods->clearRows(1);
}

QList<QLabel *> DemandInfoPanel::valueLabels() const
{
    return {lblInfoNumLot,     lblInfoNameGood, lblInfoLotValue, lblInfoTax,       lblInfoSostav,
            lblInfoSquare,     lblInfoHack,     lblInfoValuta,   lblInfoPriceStep, lblInfoAct,
            lblInfoStartPrice, lblInfoCurPrice, lblInfoSumAct,   lblInfoCost};
}

QList<QPlainTextEdit *> DemandInfoPanel::memos() const
{
    return {meInfoLocation, meInfoDelivCondition, meInfoDelivPeriod, meInfoUslOpl, meInfoAddInfo};
}

ClientsListPanel::ClientsListPanel(SaleDemandsPanel *sale)
{
    RzPanel4 = named(new ui::PanelButton(QStringLiteral(">"), this), "RzPanel4");
    lbClientsList = named(new QListWidget(this), "lbClientsList");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Same header and body margins as DemandInfoPanel, with no extra widget beside the caption.
    layout->addWidget(
        panelHeader(QStringLiteral("Информация о клиентах покупателя"), nullptr, RzPanel4, this));
    auto *body = new QVBoxLayout;
    body->setContentsMargins(6, 4, 6, 4);
    body->addWidget(new QLabel(QStringLiteral("Список клиентов"), this));
    body->addWidget(lbClientsList, 1);
    layout->addLayout(body, 1);
    placeInto(sale->sbPanClientsList, this);
    connect(RzPanel4, &QPushButton::clicked, sale, &SaleDemandsPanel::closeSidePanels);
}

void ClientsListPanel::setClients(const QList<referencelists::ClientEntry> &clients)
{
    // The list is rebuilt, not merged: names appear in the given order, duplicates included, and
    // an empty list leaves it empty.
    lbClientsList->clear();
    for (const referencelists::ClientEntry &client : clients)
        lbClientsList->addItem(client.name);
}
