#include "OwnDemandsTab.h"

#include "GridColumns.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

using widgetkit::named;
using widgetkit::valuePanel;

QStringList OwnDemandsTab::ownDemandsCaptions()
{
    return {QStringLiteral("Сост."),
            QStringLiteral("Лот"),
            QStringLiteral("Наименование"),
            QStringLiteral("Состав насаждения"),
            QStringLiteral("Разряд такс"),
            QStringLiteral("Объём"),
            QStringLiteral("Стоимость (с учётом НДС)"),
            QStringLiteral("Местонахождение"),
            QStringLiteral("Доступность")};
}

QStringList OwnDemandsTab::counterDemandsCaptions()
{
    return {QStringLiteral("№"), QStringLiteral("Объём"), QStringLiteral("Стоимость (с учётом НДС)"),
            QStringLiteral("Время")};
}

OwnDemandsTab::OwnDemandsTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OwnDemandsTab"));

    splDemandPer3 = named(new QSplitter(Qt::Horizontal, this), "splDemandPer3");

    auto *left = new QWidget(splDemandPer3);
    sgSelfDemands = named(new ui::OwnerDrawnGrid(left), "sgSelfDemands");
    sgSelfDemands->setMinimumHeight(130);
    const QStringList captions = ownDemandsCaptions();
    QList<ui::GridColumn> columns = gridcolumns::plain(captions);
    const double widths[] = {4, 3, 12, 12, 8, 8, 8, 0, 8};
    for (int c = 0; c < columns.size(); ++c) {
        columns[c].widthPercent = widths[c];
        columns[c].alignment = (c == 1 || c == 5 || c == 6) ? Qt::AlignRight
                               : c == 4                     ? Qt::AlignHCenter
                                                            : Qt::AlignLeft;
    }
    columns[0].iconColumn = true;
    columns[1].minWidthSample = QStringLiteral("234");
    columns[3].wrapHeader = true;
    columns[6].wrapHeader = true;
    columns[7].fillRest = true;
    sgSelfDemands->setColumns(columns);
    sgSelfDemands->clearRows(1);

    rpPanCurSelfDemand = valuePanel(QStringLiteral("1-30"), "rpPanCurSelfDemand", left);
    rpPanNumSelfDemand = valuePanel(QStringLiteral("0"), "rpPanNumSelfDemand", left);
    btnPreviousSelfLot = named(new ui::PanelButton(QStringLiteral("<<"), left), "btnPreviousSelfLot");
    btnPreviousSelfLot->hide();
    btnNextSelfLot = named(new ui::PanelButton(QStringLiteral(">>"), left), "btnNextSelfLot");
    cbDemands3Count = named(new QComboBox(left), "cbDemands3Count");
    for (int size : {30, 40, 50, 60})
        cbDemands3Count->addItem(QString::number(size), size);
    btnCross3InfoDemand =
        named(new ui::PanelButton(QStringLiteral("Встречные заявки"), left), "btnCross3InfoDemand");

    auto *paging = new QHBoxLayout;
    paging->addWidget(new QLabel(QStringLiteral("Всего заявок"), left));
    paging->addWidget(rpPanNumSelfDemand);
    paging->addWidget(new QLabel(QStringLiteral("Выводить по"), left));
    paging->addWidget(cbDemands3Count);
    paging->addStretch(1);
    paging->addWidget(btnCross3InfoDemand);
    paging->addWidget(btnPreviousSelfLot);
    paging->addWidget(rpPanCurSelfDemand);
    paging->addWidget(btnNextSelfLot);

    sgSelf3RootGoods = named(new ui::OwnerDrawnGrid(left), "sgSelf3RootGoods");
    sgSelf3RootGoods->setColumns(gridcolumns::plain(gridcolumns::goodsCaptions(6)));
    sgSelf3RootGoods->clearRows(1);

    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->addLayout(paging);
    leftColumn->addWidget(sgSelfDemands, 2);
    leftColumn->addWidget(new QLabel(QStringLiteral("Информация по заявке"), left));
    leftColumn->addWidget(sgSelf3RootGoods, 1);

    pnCrossPer3 = named(new QWidget(splDemandPer3), "pnCrossPer3");
    btnCloseCrossPanel3 = named(new ui::PanelButton(QStringLiteral(">"), pnCrossPer3), "btnCloseCrossPanel3");
    sgPer3CrossDemands = named(new ui::OwnerDrawnGrid(pnCrossPer3), "sgPer3CrossDemands");
    sgPer3CrossDemands->setMinimumHeight(110);
    sgPer3CrossDemands->setColumns(gridcolumns::plain(counterDemandsCaptions()));
    sgPer3CrossDemands->clearRows(1);
    pnDemandPer3 = named(new QWidget(pnCrossPer3), "pnDemandPer3");
    sgPer3RootGoods = named(new ui::OwnerDrawnGrid(pnDemandPer3), "sgPer3RootGoods");
    sgPer3RootGoods->setColumns(gridcolumns::plain(gridcolumns::goodsCaptions()));
    sgPer3RootGoods->clearRows(1);
    auto *correction = new QVBoxLayout(pnDemandPer3);
    correction->setContentsMargins(0, 0, 0, 0);
    correction->addWidget(sgPer3RootGoods);
    auto *rightColumn = new QVBoxLayout(pnCrossPer3);
    rightColumn->addWidget(btnCloseCrossPanel3, 0, Qt::AlignLeft);
    rightColumn->addWidget(sgPer3CrossDemands, 1);
    rightColumn->addWidget(pnDemandPer3, 2);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(splDemandPer3);
    hideCounterPane();
}

void OwnDemandsTab::ClearOwnDemands()
{
    sgSelfDemands->clearRows(1);
}

void OwnDemandsTab::hideCounterPane()
{
    pnCrossPer3->hide();
    btnCross3InfoDemand->setText(QStringLiteral("Встречные заявки"));
}

bool OwnDemandsTab::counterPaneShown() const
{
    return !pnCrossPer3->isHidden();
}
