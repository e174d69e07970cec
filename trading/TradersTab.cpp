#include "TradersTab.h"

#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using widgetkit::named;
using widgetkit::valuePanel;

QStringList TradersTab::tradersCaptions()
{
    return {QStringLiteral("№"), QStringLiteral("Регистрационное имя"), QStringLiteral("Фирма"),
            QStringLiteral("ФИО")};
}

TradersTab::TradersTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TradersTab"));

    sgTraders = named(new ui::OwnerDrawnGrid(this), "sgTraders");
    const QStringList captions = tradersCaptions();
    QList<ui::GridColumn> columns;
    const double widths[] = {3, 12, 40, 0};
    for (int c = 0; c < captions.size(); ++c) {
        ui::GridColumn column;
        column.caption = captions.at(c);
        column.widthPercent = widths[c];
        columns << column;
    }
    columns[3].fillRest = true;
    columns[3].fillMargin = 8;
    sgTraders->setColumns(columns);
    sgTraders->clearRows(1);

    btnPreviousTrader = named(new ui::PanelButton(QStringLiteral("<<"), this), "btnPreviousTrader");
    btnPreviousTrader->hide();
    btnNextTrader = named(new ui::PanelButton(QStringLiteral(">>"), this), "btnNextTrader");
    rpPanCurTrader = valuePanel(QStringLiteral("1-30"), "rpPanCurTrader", this);
    rpPanNumTrader = valuePanel(QStringLiteral("0"), "rpPanNumTrader", this);
    cbTradersCount = named(new QComboBox(this), "cbTradersCount");
    for (int size : {30, 40, 50, 60})
        cbTradersCount->addItem(QString::number(size), size);

    auto *paging = new QGroupBox(QStringLiteral("Трейдеры"), this);
    auto *pagingRow = new QHBoxLayout(paging);
    pagingRow->addWidget(btnPreviousTrader);
    pagingRow->addWidget(rpPanCurTrader);
    pagingRow->addWidget(btnNextTrader);
    auto *total = new QGroupBox(QStringLiteral("Всего трейдеров"), this);
    (new QHBoxLayout(total))->addWidget(rpPanNumTrader);
    auto *pageSize = new QGroupBox(QStringLiteral("Выводить по"), this);
    (new QHBoxLayout(pageSize))->addWidget(cbTradersCount);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Список трейдеров в системе"), this));
    top->addStretch(1);
    top->addWidget(paging);
    top->addWidget(total);
    top->addWidget(pageSize);

    auto *page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addWidget(sgTraders, 1);
}
