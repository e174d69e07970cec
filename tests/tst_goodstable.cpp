// The goods tables of a demand and the demand information panel of the sale tab.
#include "CallDisplays.h"
#include "DemandInfoPanel.h"
#include "ExchangeHost.h"
#include "ExchangeServer.h"
#include "GoodsTable.h"
#include "Market.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "ReferenceLists.h"
#include "RequestText.h"
#include "RequestTexts.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>
#include <memory>

using testsupport::rq;

namespace {

// The two goods of the worked example: 120 at 18.40 and 35.5 at 22.20.
QString twoGoods(const QString &currency, const QString &act, const QString &price1 = QStringLiteral("18.40"),
                 const QString &price2 = QStringLiteral("22.20"))
{
    // Numbered fields describe good 1 and good 2, and the arguments fill in the currency, ACT and
    // the two current prices. The sums show ACT acting as a VAT rate in percent. Worked: 120 ×
    // 18.40 = 2 208.00, VAT at 20 is 441.60, cost 2 649.60; 35.5 × 22.20 = 788.10, VAT 157.62,
    // cost 945.72.
    return rq(QStringLiteral("NUM_LOT=7|VALUTA=%1|ACT=%2|"
                             "NAME_GOOD1=Деловая|DIAMETER1=16-20|WOOD1=Сосна|LOT_VALUE1=120|"
                             "START_PRICE1=15.5|CUR_PRICE1=%3|ID_GOOD1=301|"
                             "NAME_GOOD2=Дровяная|DIAMETER2=8|WOOD2=Ель|LOT_VALUE2=35.5|"
                             "START_PRICE2=20|CUR_PRICE2=%4|ID_GOOD2=302")
                  .arg(currency, act, price1, price2));
}

void fill(ui::OwnerDrawnGrid &grid, const QString &text, bool withCodes)
{
    // Parses the demand text, then fills the grid from its goods; withCodes decides whether the
    // ID_GOODn codes are kept for goodCode.
    FillGoodsTable(&grid, readers::demandDetailOf(text).goods, withCodes);
}

} // namespace

// Goods tables format money by the currency list, so init loads one and cleanup clears it; the
// last three slots build the sale tab around the info panel.
class TestGoodsTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fillPerGridKind_data();
    void fillPerGridKind();
    void diameterRule_data();
    void diameterRule();
    void moneyColumnsAndSums_data();
    void moneyColumnsAndSums();
    void goodsEndAtFirstEmptyName();
    void columnWidths_data();
    void columnWidths();
    void longNameGrowsRow();

    void sidePanelsShareTheSpace();
    void clearingTheListEmptiesThePanel();
    void infoPanelFromLocalExchange();
};

void TestGoodsTable::init()
{
    // Test mode keeps message boxes from opening, and reset clears those recorded, which
    // infoPanelFromLocalExchange later expects to find empty.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    clearReferenceLists();
    // Money is formatted to the currency's PRECISION, RUB with 0 decimals and BYN with 2, which
    // moneyColumnsAndSums compares.
    CurrencyList << referencelists::currenciesOf(rq(
        QStringLiteral("CODE_VAL=1|VAL_NAME_ENG=RUB|PRECISION=0#CODE_VAL=2|VAL_NAME_ENG=BYN|PRECISION=2#")));
}

void TestGoodsTable::cleanup()
{
    ui::MessageBox::reset();
    // Clearing again keeps one test's currencies from reaching the next.
    clearReferenceLists();
}

void TestGoodsTable::fillPerGridKind_data()
{
    // Row names are the grids using each layout. Standard and Per3 have eight columns ending with
    // the cost with VAT, while Self3 has six ending with the current price. Only the first six
    // cells of the eight-item row lists are compared for Self3.
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("withCodes");
    QTest::addColumn<int>("columns");
    QTest::newRow("sgRootGoods") << int(GoodsLayout::Standard) << true << 8;
    QTest::newRow("sgBuyRootGoods") << int(GoodsLayout::Standard) << true << 8;
    QTest::newRow("sgPer3RootGoods") << int(GoodsLayout::Per3) << true << 8;
    QTest::newRow("sgCrossRootGoods") << int(GoodsLayout::Standard) << false << 8;
    QTest::newRow("sgSelf3RootGoods") << int(GoodsLayout::Self3) << false << 6;
}

void TestGoodsTable::fillPerGridKind()
{
    QFETCH(int, layout);
    QFETCH(bool, withCodes);
    QFETCH(int, columns);
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid, GoodsLayout(layout));
    QCOMPARE(grid.columnCount(), columns);
    QCOMPARE(grid.column(columns - 1).caption,
             columns == 8 ? QStringLiteral("Стоимость (с учётом НДС)") : QStringLiteral("Текущая цена"));
    // Rows may grow taller than the default, which longNameGrowsRow relies on.
    QVERIFY(grid.rowsGrow());
    QCOMPARE(grid.gridStyle().background, QColor(176, 176, 176));
    QCOMPARE(grid.gridStyle().headerBackground, QColor(105, 105, 105));
    QCOMPARE(grid.gridStyle().text, QColor(54, 54, 54));

    fill(grid, twoGoods(QStringLiteral("BYN"), QStringLiteral("20")), withCodes);
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(goodsCount(&grid), 2);
    // Cells are: number, name with diameter, wood, volume as given, start and current price to two
    // decimals, then VAT and cost for the whole volume, with thousands split by a blank.
    const QStringList row1 = {"1", "Деловая 16-20", "Сосна", "120", "15.50", "18.40", "441.60", "2 649.60"};
    const QStringList row2 = {"2", "Дровяная", "Ель", "35.5", "20.00", "22.20", "157.62", "945.72"};
    for (int c = 0; c < columns; ++c) {
        QCOMPARE(grid.cellText(0, c), row1[c]);
        QCOMPARE(grid.cellText(1, c), row2[c]);
    }
    // goodCode counts goods from 1; without codes it gives -1.
    QCOMPARE(goodCode(&grid, 1), withCodes ? 301 : -1);
    QCOMPARE(goodCode(&grid, 2), withCodes ? 302 : -1);

    // A second fill replaces the goods and the codes.
    fill(grid, rq(QStringLiteral("VALUTA=BYN|ACT=20|NAME_GOOD1=Хвойная|LOT_VALUE1=3|CUR_PRICE1=1")),
         withCodes);
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(grid.cellText(0, gcName), QStringLiteral("Хвойная"));
    // The new text has no ID_GOOD1 and no second good, so both read -1 even with codes.
    QCOMPARE(goodCode(&grid, 1), -1);
    QCOMPARE(goodCode(&grid, 2), -1);
}

void TestGoodsTable::diameterRule_data()
{
    // The diameter follows the name after a blank only when it has at least two characters, which
    // is why good 2 of twoGoods, diameter 8, shows as Дровяная alone.
    QTest::addColumn<QString>("diameter");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << ""
                          << "Деловая";
    QTest::newRow("one character") << "8"
                                   << "Деловая";
    QTest::newRow("two characters") << "12"
                                    << "Деловая 12";
    QTest::newRow("range") << "16-20"
                           << "Деловая 16-20";
}

void TestGoodsTable::diameterRule()
{
    QFETCH(QString, diameter);
    QFETCH(QString, shown);
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid);
    fill(grid, rq(QStringLiteral("VALUTA=BYN|NAME_GOOD1=Деловая|DIAMETER1=%1|LOT_VALUE1=1").arg(diameter)),
         true);
    QCOMPARE(grid.cellText(0, gcName), shown);
}

void TestGoodsTable::moneyColumnsAndSums_data()
{
    // The start price sum is start price times volume, so 120 × 15.50 + 35.5 × 20 = 2 570.00. When
    // ACT is not a number, the VAT cells show -, the VAT sum is 0.00 and the cost equals price
    // times volume.
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QStringList>("vat");  // column 6 per good
    QTest::addColumn<QStringList>("cost"); // column 7 per good
    QTest::addColumn<QStringList>("sums"); // columns 4 to 7 as the panels show them
    QTest::newRow("precision 2, the worked example")
        << twoGoods(QStringLiteral("BYN"), QStringLiteral("20")) << "BYN" << QStringList{"441.60", "157.62"}
        << QStringList{"2 649.60", "945.72"} << QStringList{"2 570.00", "2 996.10", "599.22", "3 595.32"};
    QTest::newRow("precision 2, VAT rate not a number")
        << twoGoods(QStringLiteral("BYN"), QStringLiteral("без НДС")) << "BYN" << QStringList{"-", "-"}
        << QStringList{"2 208.00", "788.10"} << QStringList{"2 570.00", "2 996.10", "0.00", "2 996.10"};
    // At precision 0 the start price 15.5 is taken as 16, so 120 × 16 + 35.5 × 20 = 2 630. For
    // good 2, 35.5 × 22 = 781, its VAT of 156.2 shows as 156, and the cost is 937.
    QTest::newRow("precision 0") << twoGoods(QStringLiteral("RUB"), QStringLiteral("20"),
                                             QStringLiteral("18"), QStringLiteral("22"))
                                 << "RUB" << QStringList{"432", "156"} << QStringList{"2 592", "937"}
                                 << QStringList{"2 630", "2 941", "588", "3 529"};
}

void TestGoodsTable::moneyColumnsAndSums()
{
    QFETCH(QString, detail);
    QFETCH(QString, currency);
    QFETCH(QStringList, vat);
    QFETCH(QStringList, cost);
    QFETCH(QStringList, sums);
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid);
    fill(grid, detail, true);
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(grid.cellText(r, gcVatAmount), vat[r]);
        QCOMPARE(grid.cellText(r, gcCostWithVat), cost[r]);
    }
    // Column c maps to sums[c - gcStartPrice], so the four panel sums come in column order from
    // start price to cost.
    for (int c = gcStartPrice; c <= gcCostWithVat; ++c)
        QCOMPARE(goodsSumText(&grid, c, currency), sums[c - gcStartPrice]);
    // Plain columns sum their cells as shown: the volumes.
    QCOMPARE(GoodsColumnSum(&grid, gcVolume, currency), 155.5);
}

void TestGoodsTable::goodsEndAtFirstEmptyName()
{
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid);
    // Goods are read from 1 and stop at the first empty name, so good 3 is never read although it
    // has a name.
    fill(grid, rq(QStringLiteral("VALUTA=BYN|NAME_GOOD1=А|LOT_VALUE1=1|NAME_GOOD2=|NAME_GOOD3=В")), true);
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(goodsCount(&grid), 1);

    // A demand with no goods still leaves one blank row, while goodsCount says 0 and every money
    // sum is 0.
    fill(grid, rq(QStringLiteral("VALUTA=BYN|ACT=20")), true);
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(goodsCount(&grid), 0);
    for (int c = gcStartPrice; c <= gcCostWithVat; ++c)
        QCOMPARE(GoodsColumnSum(&grid, c, QStringLiteral("BYN")), 0.0);
}

void TestGoodsTable::columnWidths_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("columns");
    QTest::newRow("eight columns") << int(GoodsLayout::Standard) << 8;
    QTest::newRow("sgPer3RootGoods") << int(GoodsLayout::Per3) << 8;
    QTest::newRow("sgSelf3RootGoods") << int(GoodsLayout::Self3) << 6;
}

// Every column shown, the goods name the widest, and together they fill the grid without a
// sideways scroll, at the side panel's usual width and a wide one.
void TestGoodsTable::columnWidths()
{
    QFETCH(int, layout);
    QFETCH(int, columns);
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid, GoodsLayout(layout));
    // Column widths follow the shown viewport, so the grid is shown and exposed before measuring.
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    for (int width : {987, 1400}) {
        grid.resize(width, 300);
        // QTRY waits for the resize to take effect before the columns are measured.
        QTRY_COMPARE(grid.width(), width);
        QCOMPARE(grid.columnCount(), columns);
        int sum = 0;
        for (int c = 0; c < columns; ++c) {
            QVERIFY2(grid.columnWidth(c) > 0, qPrintable(QString::number(c)));
            QVERIFY2(c == gcName || grid.columnWidth(c) < grid.columnWidth(gcName),
                     qPrintable(QString::number(c)));
            sum += grid.columnWidth(c);
        }
        // The columns may leave up to 20 pixels of the viewport unused but never exceed it.
        QVERIFY2(sum <= grid.viewport()->width() && sum >= grid.viewport()->width() - 20,
                 qPrintable(QStringLiteral("%1 of %2").arg(sum).arg(grid.viewport()->width())));
        // The scroll bar's visibility settles only after layout, hence the wait.
        QTRY_VERIFY(!grid.horizontalScrollBar()->isVisible());
    }
}

void TestGoodsTable::longNameGrowsRow()
{
    ui::OwnerDrawnGrid grid;
    setUpGoodsTable(&grid);
    grid.resize(600, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const QString longName =
        QStringLiteral("Деловая древесина крупная средняя и мелкая для распиловки и строгания");
    fill(grid,
         rq(QStringLiteral("VALUTA=BYN|NAME_GOOD1=%1|LOT_VALUE1=1|NAME_GOOD2=Дрова|LOT_VALUE2=2")
                .arg(longName)),
         true);
    // At 600 wide the long name wraps to more than two lines, while the short name keeps the
    // default height.
    QVERIFY(grid.rowHeight(0) > 2 * grid.fontMetrics().height());
    QCOMPARE(grid.rowHeight(1), grid.defaultRowHeight());

    // A wider grid needs fewer lines; after the resize the rows are measured again.
    const int narrowHeight = grid.rowHeight(0);
    grid.resize(1800, 300);
    // The row is measured again only once the resize is handled, so the check waits.
    QTRY_VERIFY(grid.rowHeight(0) < narrowHeight);
    QCOMPARE(grid.rowHeight(1), grid.defaultRowHeight());
}

void TestGoodsTable::sidePanelsShareTheSpace()
{
    // The sale tab is built on its own state and server, and the info and clients panels are made
    // with the sale tab as parent.
    TradingState state;
    TradingServer server(state);
    SaleDemandsPanel sale(server, state);
    DemandInfoPanel info(&sale);
    ClientsListPanel clients(&sale);
    sale.resize(1000, 600);
    sale.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sale));

    // Widths are shares of the sale tab as wide as it is when the panel opens.
    auto share = [&sale](int percent) { return qRound(sale.width() * percent / 100.0); };
    // Opening the buy panel first shows that opening the info panel closes the one already open.
    sale.openSidePanel(sale.sbPanelBuyDemand, 70);
    // At 1000 wide, 70 percent is 700, the width the info panel must take.
    int expected = share(70);
    sale.btnInfoDemand->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale.sbPanelInfoDemand));
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanelBuyDemand));
    QCOMPARE(sale.sbPanelInfoDemand->maximumWidth(), expected);
    QCOMPARE(sale.btnInfoDemand->text(), QStringLiteral("О заявке / Скрыть"));
    sale.btnInfoDemand->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanelInfoDemand));
    QCOMPARE(sale.btnInfoDemand->text(), QStringLiteral("О заявке"));

    // The header button of the open panel closes it and restores the caption.
    sale.btnInfoDemand->click();
    info.RzPanel14->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanelInfoDemand));
    QCOMPARE(sale.btnInfoDemand->text(), QStringLiteral("О заявке"));

    // The compare panel gets 75 percent, 750.
    expected = share(75);
    sale.btnCompareDemands->click();
    QCOMPARE(sale.sbPanCompareDemands->maximumWidth(), expected);
    QCOMPARE(sale.btnCompareDemands->text(), QStringLiteral("Сравнить / Скрыть"));
    // The clients list gets 69 percent, 690; opening it closes the compare panel and restores that
    // panel's caption.
    expected = share(69);
    sale.btnClientsList->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale.sbPanClientsList));
    QCOMPARE(sale.sbPanClientsList->maximumWidth(), expected);
    QCOMPARE(sale.btnCompareDemands->text(), QStringLiteral("Сравнить"));
    QVERIFY(sale.findChild<QListWidget *>(QStringLiteral("lbClientsList"))->isVisible());
    // The clients panel's own header button closes it, after which no side panel is open.
    clients.RzPanel4->click();
    for (QWidget *panel : sale.sidePanels())
        QVERIFY2(!SaleDemandsPanel::isSidePanelOpen(panel), qPrintable(panel->objectName()));
}

void TestGoodsTable::clearingTheListEmptiesThePanel()
{
    TradingState state;
    TradingServer server(state);
    SaleDemandsPanel sale(server, state);
    DemandInfoPanel info(&sale);
    // ACT=x is not a number, so the VAT total shows -. The cost is 2 208.00 + 788.10 = 2 996.10
    // with nothing added, and with no price step text set the label holds only %.
    info.showDemandInfo(readers::demandDetailOf(twoGoods(QStringLiteral("BYN"), QStringLiteral("x"))));
    QCOMPARE(info.lblInfoNumLot->text(), QStringLiteral("7"));
    QCOMPARE(info.lblInfoSumAct->text(), QStringLiteral("-"));
    QCOMPARE(info.lblInfoCost->text(), QStringLiteral("2 996.10"));
    QCOMPARE(info.lblInfoPriceStep->text(), QStringLiteral("%"));

    // Clearing the demand list empties the panel too: labels go blank and no goods remain, with
    // one blank row left.
    sale.ClearSaleDemands();
    QVERIFY(info.lblInfoNumLot->text().isEmpty());
    QVERIFY(info.lblInfoCost->text().isEmpty());
    QCOMPARE(goodsCount(info.sgRootGoods), 0);
    QCOMPARE(info.sgRootGoods->rowCount(), 1);
}

void TestGoodsTable::infoPanelFromLocalExchange()
{
    // ExchangeHost starts an exchange in this process; run executes the lambda against its server,
    // here opening a session for the buyer1 account to get a key.
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    QString key;
    host.run([&](ExchangeServer &s) {
        key = s.market().openSession(s.market().accounts.byLogin(QStringLiteral("buyer1"))->id);
    });
    QVERIFY(!key.isEmpty());
    // The singleton state is reset, then given the key and the section and session that the
    // requests below repeat.
    TradingState::resetForTests();
    TradingState &state = TradingState::instance();
    state.SessionKey = key;
    state.SectionId = 2;
    state.SessionId = 12;
    state.Role = 5;
    state.SalerBuyerState = 1;
    state.CurPeriodType = 2;
    TradingServer &server = TradingServer::instance();
    // The singleton trading server is pointed at the local host.
    server.setBasePath(host.tradingBasePath());
    QLabel status;
    // Call failures are shown on this label, whose text is printed if a message box appears.
    server.setDisplay(statusLabelDisplay(&status));

    SaleDemandsPanel sale(server, state);
    DemandInfoPanel info(&sale);
    // A fixed price step, so the label must read 1.50 followed by %.
    info.setPriceStepText([] { return QStringLiteral("1.50"); });
    sale.resize(1200, 700);
    sale.show();
    sale.fillDemandFilter(5, 2);
    sale.LoadSaleDemands();
    // More than one row is needed so that row 1 exists to select.
    QVERIFY(sale.sgSaleDemands->rowCount() > 1);
    sale.sgSaleDemands->setCurrentCell(1, 1);
    // Selecting a cell sets SelectedDemandId, the demand whose details the panel is expected to
    // show.
    const int demandId = sale.SelectedDemandId;
    QVERIFY(demandId > 0);

    sale.btnInfoDemand->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale.sbPanelInfoDemand));
    // Opening the panel loads the demand; no message box may have appeared, and if one did, the
    // status text is shown with the failure.
    QVERIFY2(ui::MessageBox::shownBoxes().isEmpty(), qPrintable(status.text()));

    // What the panel must show, read straight from the exchange.
    const TradingServer::Reply reply = server.call(QStringLiteral("GetRootDemandInfo"),
                                                   protocol::RequestWriter()
                                                       .add(QLatin1String("ID_SECTION"), state.SectionId)
                                                       .add(QLatin1String("ID_SESSION"), 12)
                                                       .add(QLatin1String("ID_DEMAND"), demandId)
                                                       .endRow());
    QVERIFY(reply.ok);
    const protocol::ResponseText text = reply.flat();
    const protocol::ResponseRow d = text.fields();
    QCOMPARE(info.lblInfoNumLot->text(), d.text(QLatin1String("NUM_LOT")));
    QCOMPARE(info.lblInfoNameGood->text(), d.text(QLatin1String("NAME_GOOD")));
    QCOMPARE(info.lblInfoSostav->text(), d.text(QLatin1String("MARKA")));
    QCOMPARE(info.lblInfoHack->text(), d.text(QLatin1String("NAME_HACK")));
    QCOMPARE(info.meInfoLocation->toPlainText(), d.text(QLatin1String("LOCATION")));
    QCOMPARE(info.meInfoUslOpl->toPlainText(), d.text(QLatin1String("USL_OPL")));
    QCOMPARE(info.lblInfoPriceStep->text(), QStringLiteral("1.50%"));
    const QString currency = d.text(QLatin1String("VALUTA"));
    QVERIFY(!currency.isEmpty());

    int goods = 0;
    double current = 0;
    double cost = 0;
    // ACT is read as a fraction, with 0 as the fallback.
    const double rate = d.fraction(QLatin1String("ACT"), 0);
    // Goods are counted from 1 until the first empty NAME_GOODn, the same rule the table follows.
    while (!d.value(QStringView(protocol::numberedName(QLatin1String("NAME_GOOD"), goods + 1))).isEmpty()) {
        ++goods;
        auto number = [&](const char *base) {
            return protocol::parseFraction(
                d.value(QStringView(protocol::numberedName(QLatin1String(base), goods))));
        };
        // Each good's price times volume is rounded to the currency, its cost with VAT is rounded
        // again, and the rounded values are summed. For example, 2 208.00 plus 20 percent gives 2
        // 649.60.
        const double base = RoundToCurrency(currency, number("CUR_PRICE") * number("LOT_VALUE"));
        current += base;
        cost += RoundToCurrency(currency, base + base * rate / 100);
        // goodCode must match ID_GOODn, so the panel fills its table with codes.
        QCOMPARE(goodCode(info.sgRootGoods, goods), int(number("ID_GOOD")));
    }
    QVERIFY(goods > 0);
    QCOMPARE(goodsCount(info.sgRootGoods), goods);
    QCOMPARE(info.lblInfoCurPrice->text(), amountText(currency, current));
    QCOMPARE(info.lblInfoCost->text(), amountText(currency, cost));

    sale.btnInfoDemand->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanelInfoDemand));
    // The server is a singleton that outlives this test, so the local status label is detached
    // before it is destroyed.
    server.setDisplay(nullptr);
}

// QTEST_MAIN builds a full application, which the widgets here need.
QTEST_MAIN(TestGoodsTable)
#include "tst_goodstable.moc"
