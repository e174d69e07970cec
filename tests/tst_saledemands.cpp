// The sale demands list: requests, paging, answers, selection, drawing rules and lot clocks.
#include "CallDisplays.h"
#include "ExchangeHost.h"
#include "ExchangeServer.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PaintSpy.h"
#include "PanelButton.h"
#include "RequestTexts.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "StateIcons.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

using testsupport::rq;

namespace {

// One response row; fields given in extra come first, so they win over the defaults.
QString item(int id, const QString &extra = {})
{
    // The id is always the first field; the defaults hold a PRICE with three decimals and a
    // LOCATION with surrounding blanks for the cell-text tests.
    QString row = QStringLiteral("ID_DEMAND=%1|").arg(id);
    if (!extra.isEmpty())
        row += extra + QLatin1Char('|');
    return rq(row +
              QStringLiteral("NUM_LOT=%1|NAME_GOOD=Ель|MARKA=10Е|TAX=2|LOT_VALUE=120.5|PRICE=1234567.891|"
                             "VALUTA=BYN|LOCATION=  Лесничество %1 |PASSABLE=Да|TIME_LIFE=00:10:00|"
                             "BUY_COUNT=0#")
                  .arg(id));
}

// Builds count consecutive rows starting at firstId.
QString page(int firstId, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += item(firstId + i);
    return text;
}

} // namespace

// Each test gets a fresh fake server, trading state, trading connection, status label and panel
// from init.
class TestSaleDemands : public QObject
{
    Q_OBJECT

private slots:
    // Message boxes are recorded instead of shown, and the reference lists are cleared because
    // cellTexts adds currencies to them.
    void init();
    void cleanup();

    void requestText_data();
    void requestText();
    void pagingByThirty();
    void pageSizeAndFilterRestart();
    void failureCodes_data();
    void failureCodes();
    void emptyPageLeavesOneBlankRow();
    void rowsWithoutDemandAreBlank();
    void cellTexts_data();
    void cellTexts();
    void selectionFollowsMovedDemand();
    void doubleClickTogglesTheInformationPanel();
    void rowColours_data();
    void rowColours();
    void stateIcons();
    void pageRepaintsWhatChanged_data();
    void pageRepaintsWhatChanged();
    void buttonsByPeriod_data();
    void buttonsByPeriod();
    void viewByRoleAndPeriod_data();
    void viewByRoleAndPeriod();
    void detailStopsAndRestartsPoll();
    void detailGoesToOneOpenPanel();
    void lotClockTick_data();
    void lotClockTick();
    void lotLabels();
    void gridWidthsAndHeader();
    void gridRowsGrow();
    void firstPageFromLocalExchange();

private:
    void load(const QString &response, int allCount, int findCount);

    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TradingState> m_state;
    std::unique_ptr<TradingServer> m_trading;
    std::unique_ptr<QLabel> m_status;
    std::unique_ptr<SaleDemandsPanel> m_panel;
};

void TestSaleDemands::init()
{
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    clearReferenceLists();
    m_server = std::make_unique<FakeSoapServer>();
    m_state = std::make_unique<TradingState>();
    // Section 2, session 57 and key "key" are the values that every expected request begins with
    // and that the account must carry.
    m_state->SectionId = 2;
    m_state->SessionId = 57;
    m_state->SessionKey = QStringLiteral("key");
    m_trading = std::make_unique<TradingServer>(*m_state);
    // Points the trading connection at the fake server so each call goes to its queue.
    m_trading->setBasePath(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    m_trading->setSettings(settings);
    m_status = std::make_unique<QLabel>(QStringLiteral("..."));
    // The status label starts with "..."; failure tests read it to see whether a call changed the
    // status.
    m_trading->setDisplay(statusLabelDisplay(m_status.get()));
    m_panel = std::make_unique<SaleDemandsPanel>(*m_trading, *m_state);
    m_panel->resize(1200, 700);
}

// The panel is reset first because it was built on the trading connection and state; the trading
// connection goes before the server it talks to.
void TestSaleDemands::cleanup()
{
    m_panel.reset();
    m_trading.reset();
    m_server.reset();
    ui::MessageBox::reset();
}

// Enqueues one list reply for whatever operation comes next, with the total and found counts, then
// loads; the checks that follow rely on the load having finished when it returns.
void TestSaleDemands::load(const QString &response, int allCount, int findCount)
{
    m_server->enqueue(QString(), FakeReply::list(response, allCount, findCount));
    m_panel->LoadSaleDemands();
}

// Each case sets the role, buyer/seller state, seven search cells, filter and certificate indexes
// and the current item, then expects the operation name and the exact request text.
void TestSaleDemands::requestText_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("buyerState");
    QTest::addColumn<QStringList>("search");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<int>("certificate");
    QTest::addColumn<int>("curDemand");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("request");

    // Seven empty search cells; empty cells leave their fields out of the request.
    const QStringList none = {{}, {}, {}, {}, {}, {}, {}};
    QStringList name = none;
    name[1] = QStringLiteral("Ель");
    // For role 4, filter index 3 adds ALL_BUY_DEMANDS=1, and current item 31 shows as
    // CUR_DEMAND=31 with 30 items asked.
    QTest::newRow("example: name, traded, second page")
        << 4 << 2 << name << 3 << 0 << 31 << "GetSaleDemands"
        << "ID_SECTION=2|ID_SESSION=57|NAME_GOOD=Ель|ALL_BUY_DEMANDS=1|CERTIFICATE=0|UPDATE=1|"
           "CUR_DEMAND=31|COUNT_DEMANDS=30#";
    // Search cells map in order to NUM_LOT, NAME_GOOD, MARKA, SORT, LOT_VALUE, PRICE and LOCATION;
    // the trailing blank in "Бор " is sent as typed.
    QTest::newRow("all search cells in order, tax class as SORT")
        << 4 << 2 << QStringList{QStringLiteral("7"),   QStringLiteral("Сосна"), QStringLiteral("8С2Е"),
                                 QStringLiteral("3"),   QStringLiteral("100"),   QStringLiteral("5000"),
                                 QStringLiteral("Бор ")}
        << 0 << 2 << 1 << "GetSaleDemands"
        << "ID_SECTION=2|ID_SESSION=57|NUM_LOT=7|NAME_GOOD=Сосна|MARKA=8С2Е|SORT=3|LOT_VALUE=100|PRICE=5000|"
           "LOCATION=Бор |CERTIFICATE=2|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#";
    // For role 3, filter index 1 asks for counter demands with ALL_ALTER_DEMANDS=1.
    QTest::newRow("counter demands filter") << 3 << 2 << none << 1 << 1 << 1 << "GetSaleDemands"
                                            << "ID_SECTION=2|ID_SESSION=57|ALL_ALTER_DEMANDS=1|CERTIFICATE=1|"
                                               "UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#";
    // For role 10, filter index 2 switches to GetCorrectedDemands and adds no filter field.
    QTest::newRow("corrected: other operation, same fields")
        << 10 << 2 << name << 2 << 0 << 1 << "GetCorrectedDemands"
        << "ID_SECTION=2|ID_SESSION=57|NAME_GOOD=Ель|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#";
    // Filter index 1 for roles 5 and 6 asks for own demands: SELF_BUY_DEMAND when the buyer state
    // is 1, SELF_DEMAND when it is 2.
    QTest::newRow("buyer's own buy demands") << 5 << 1 << none << 1 << 0 << 1 << "GetSaleDemands"
                                             << "ID_SECTION=2|ID_SESSION=57|SELF_BUY_DEMAND=1|CERTIFICATE=0|"
                                                "UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#";
    QTest::newRow("seller's own sale demands")
        << 6 << 2 << none << 1 << 0 << 1 << "GetSaleDemands"
        << "ID_SECTION=2|ID_SESSION=57|SELF_DEMAND=1|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|COUNT_DEMANDS=30#";
    QStringList injected = none;
    injected[0] = rq(QStringLiteral("5#|SELF_DEMAND=1"));
    // The '#' and DEL typed into the lot cell are removed, so the text cannot add a field: the
    // value becomes "5SELF_DEMAND=1".
    QTest::newRow("separators typed into a search cell are dropped")
        << 4 << 2 << injected << 0 << 0 << 1 << "GetSaleDemands"
        << "ID_SECTION=2|ID_SESSION=57|NUM_LOT=5SELF_DEMAND=1|CERTIFICATE=0|UPDATE=1|CUR_DEMAND=1|"
           "COUNT_DEMANDS=30#";
}

void TestSaleDemands::requestText()
{
    QFETCH(int, role);
    QFETCH(int, buyerState);
    QFETCH(QStringList, search);
    QFETCH(int, filterIndex);
    QFETCH(int, certificate);
    QFETCH(int, curDemand);
    QFETCH(QString, operation);
    QFETCH(QString, request);

    m_state->Role = role;
    m_state->SalerBuyerState = buyerState;
    // Fills the filter items for the role so the index chosen below points at the intended item.
    m_panel->fillDemandFilter(role, 2);
    {
        // Blocks the combo signals so setting the indexes does not start loads of its own; a
        // filter change loads at once, as pageSizeAndFilterRestart shows.
        const QSignalBlocker a(m_panel->cbDemandFilter);
        const QSignalBlocker b(m_panel->cbCertificateFilter);
        m_panel->cbDemandFilter->setCurrentIndex(filterIndex);
        m_panel->cbCertificateFilter->setCurrentIndex(certificate);
    }
    for (int i = 0; i < search.size(); ++i)
        m_panel->searchCell(i)->setText(search[i]);
    // The eighth search cell is not part of the request; its text must not show up.
    m_panel->searchCell(7)->setText(QStringLiteral("never read"));
    m_panel->SaleCurDemand = curDemand;
    load(item(1), 1, 1);

    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->lastRequest().operation, operation);
    QCOMPARE(m_server->lastRequest().request, rq(request));
    QCOMPARE(m_server->lastRequest().account, QStringLiteral("key"));
}

// 75 items in pages of 30 give ranges 1-30, 31-60 and 61-75; "<<" is hidden on the first page and
// ">>" on the last.
void TestSaleDemands::pagingByThirty()
{
    load(page(1, 30), 75, 30);
    QCOMPARE(m_panel->rpPanNumDemand->text(), QStringLiteral("75"));
    QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("1-30"));
    QVERIFY(m_panel->btnPreviousLot->isHidden());
    QVERIFY(!m_panel->btnNextLot->isHidden());

    // One press of a paging button and the state expected afterwards.
    struct Step
    {
        QPushButton *button;
        int cur;
        const char *caption;
        bool previous;
        bool next;
    };
    const Step steps[] = {{m_panel->btnNextLot, 31, "31-60", true, true},
                          {m_panel->btnNextLot, 61, "61-75", true, false},
                          {m_panel->btnPreviousLot, 31, "31-60", true, true},
                          {m_panel->btnPreviousLot, 1, "1-30", false, true}};
    for (const Step &s : steps) {
        m_server->clear();
        // The last page, starting at 61, holds only 15 rows.
        m_server->enqueue(QString(),
                          FakeReply::list(page(s.cur, s.cur == 61 ? 15 : 30), 75, s.cur == 61 ? 15 : 30));
        s.button->click();
        QCOMPARE(m_panel->SaleCurDemand, s.cur);
        QCOMPARE(m_panel->rpPanCurDemand->text(), QString::fromLatin1(s.caption));
        QCOMPARE(m_panel->btnPreviousLot->isHidden(), !s.previous);
        QCOMPARE(m_panel->btnNextLot->isHidden(), !s.next);
        // Every page request ends with the first item wanted and the page size.
        QVERIFY(m_server->lastRequest().request.endsWith(
            rq(QStringLiteral("CUR_DEMAND=%1|COUNT_DEMANDS=30#").arg(s.cur))));
        if (s.cur == 61) {
            // On the last page ">>" and Page Down on the last row ask for nothing.
            m_server->clear();
            m_panel->nextPage();
            // Row 14 is the last of the 15 rows on the last page.
            m_panel->sgSaleDemands->setCurrentCell(14, 1);
            QTest::keyClick(m_panel->sgSaleDemands, Qt::Key_PageDown);
            QCOMPARE(m_server->requestCount(), 0);
            QCOMPARE(m_panel->SaleCurDemand, 61);
        }
    }

    // Page Down on the last row acts as ">>".
    m_panel->sgSaleDemands->setCurrentCell(29, 1);
    m_server->clear();
    m_server->enqueue(QString(), FakeReply::list(page(31, 30), 75, 30));
    QTest::keyClick(m_panel->sgSaleDemands, Qt::Key_PageDown);
    QCOMPARE(m_panel->SaleCurDemand, 31);
    QCOMPARE(m_server->requestCount(), 1);
}

void TestSaleDemands::pageSizeAndFilterRestart()
{
    m_state->Role = 4;
    m_panel->fillDemandFilter(4, 2);
    int viewSetUps = 0;
    // Counts calls of the view set-up hook; the check after the filter change expects exactly one.
    m_panel->setViewSetUp([&] { ++viewSetUps; });
    load(page(1, 30), 75, 30);
    m_server->enqueue(QString(), FakeReply::list(page(31, 30), 75, 30));
    m_panel->nextPage();

    // A search keeps the page; a filter choice goes back to item 1 and empties the search row.
    m_panel->searchCell(1)->setText(QStringLiteral("Ель"));
    m_server->enqueue(QString(), FakeReply::list(page(31, 30), 75, 30));
    m_panel->btnSetFilter->click();
    QVERIFY(m_server->lastRequest().request.contains(rq(QStringLiteral("NAME_GOOD=Ель|"))));
    QVERIFY(m_server->lastRequest().request.endsWith(rq(QStringLiteral("CUR_DEMAND=31|COUNT_DEMANDS=30#"))));

    m_server->enqueue(QString(), FakeReply::list(page(1, 30), 75, 30));
    // Index 3 for role 4 asks for ALL_BUY_DEMANDS from item 1, with the search text already gone.
    m_panel->cbDemandFilter->setCurrentIndex(3);
    QCOMPARE(m_server->lastRequest().request,
             rq(QStringLiteral("ID_SECTION=2|ID_SESSION=57|ALL_BUY_DEMANDS=1|CERTIFICATE=0|UPDATE=1|"
                               "CUR_DEMAND=1|COUNT_DEMANDS=30#")));
    QCOMPARE(m_panel->searchCell(1)->text(), QString());
    QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("1-30"));
    QCOMPARE(viewSetUps, 1);

    QSignalSpy sizeSpy(m_panel.get(), &SaleDemandsPanel::pageSizeChanged);
    m_server->enqueue(QString(), FakeReply::list(page(1, 40), 75, 40));
    // Index 1 of the page-size box is 40: it is stored in the state, signalled once and used for
    // the next request and range caption.
    m_panel->cbDemandsCount->setCurrentIndex(1);
    QCOMPARE(m_state->PageSize, 40);
    QCOMPARE(sizeSpy.count(), 1);
    QCOMPARE(sizeSpy.at(0).at(0).toInt(), 40);
    QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("1-40"));
    QVERIFY(m_server->lastRequest().request.endsWith(rq(QStringLiteral("CUR_DEMAND=1|COUNT_DEMANDS=40#"))));

    // A new period type restarts the range without a load.
    m_server->enqueue(QString(), FakeReply::list(page(41, 35), 75, 35));
    // A 35-row page from item 41 is the last of 75, so afterwards the reset must bring back "<<"
    // hidden and ">>" shown.
    m_panel->nextPage();
    m_server->clear();
    m_panel->resetSaleRange();
    QCOMPARE(m_panel->SaleCurDemand, 1);
    QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("1-40"));
    QVERIFY(m_panel->btnPreviousLot->isHidden());
    QVERIFY(!m_panel->btnNextLot->isHidden());
    QCOMPARE(m_server->requestCount(), 0);
}

// Code 6 means no demands and empties the list quietly; 101 leaves the list as it was; any other
// code shows the refusal text in the status line; none of them opens a box.
void TestSaleDemands::failureCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("emptied");
    QTest::addColumn<QString>("status");
    QTest::newRow("6 no demands") << 6 << true << "...";
    QTest::newRow("101 nothing changed") << 101 << false << "...";
    QTest::newRow("other refusal") << 3 << false << "Отказ";
}

void TestSaleDemands::failureCodes()
{
    QFETCH(int, code);
    QFETCH(bool, emptied);
    QFETCH(QString, status);
    // Counts listCleared, emitted when the list is emptied so the information panel can clear too.
    int infoCleared = 0;
    connect(m_panel.get(), &SaleDemandsPanel::listCleared, this, [&] { ++infoCleared; });
    load(page(1, 30), 75, 30);
    m_server->enqueue(QString(), FakeReply::list(page(31, 30), 75, 30));
    m_panel->nextPage();
    // Set by hand so the emptied case can show that the current lot label is cleared.
    m_panel->lblCurLot->setText(QStringLiteral("31"));

    m_server->enqueue(QString(), FakeReply::result(false, QString(), QStringLiteral("Отказ"), code));
    m_panel->LoadSaleDemands();

    QCOMPARE(m_status->text(), status);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    // An emptied list keeps one blank grid row backed by store entry 1 with id -1, goes back to
    // item 1 and disables Compare.
    if (emptied) {
        QCOMPARE(m_panel->rpPanNumDemand->text(), QStringLiteral("0"));
        QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("1-30"));
        QCOMPARE(m_panel->SaleCurDemand, 1);
        QVERIFY(m_panel->btnPreviousLot->isHidden());
        QVERIFY(!m_panel->btnNextLot->isHidden());
        QCOMPARE(m_panel->sgSaleDemands->rowCount(), 1);
        QCOMPARE(m_panel->sgSaleDemands->cellText(0, 1), QString());
        QCOMPARE(m_panel->SaleDemandRows[1].DemandId, -1);
        QCOMPARE(m_panel->lblCurLot->text(), QString());
        QVERIFY(!m_panel->btnCompareDemands->isEnabled());
        QCOMPARE(infoCleared, 1);
    } else {
        QCOMPARE(m_panel->rpPanNumDemand->text(), QStringLiteral("75"));
        QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("31-60"));
        QCOMPARE(m_panel->SaleCurDemand, 31);
        QCOMPARE(m_panel->sgSaleDemands->rowCount(), 30);
        QCOMPARE(m_panel->sgSaleDemands->cellText(0, 1), QStringLiteral("31"));
        QCOMPARE(m_panel->lblCurLot->text(), QStringLiteral("31"));
        QVERIFY(m_panel->btnCompareDemands->isEnabled());
        QCOMPARE(infoCleared, 0);
    }
}

// Store entries are numbered from 1: entry 1 backs grid row 0.
void TestSaleDemands::emptyPageLeavesOneBlankRow()
{
    load(page(1, 3), 3, 3);
    load(QString(), 0, 0);
    QCOMPARE(m_panel->sgSaleDemands->rowCount(), 1);
    QCOMPARE(m_panel->sgSaleDemands->cellText(0, 1), QString());
    QCOMPARE(m_panel->SaleDemandRows[1].DemandId, -1);
    QCOMPARE(m_panel->sgSaleDemands->currentRow(), -1);

    // Period type 2 in state 3 would otherwise enable Add for another's demand, as buttonsByPeriod
    // shows; on a blank row nothing is selected and Add stays off.
    m_state->CurPeriodType = 2;
    m_state->PeriodState = 3;
    m_panel->SelectSaleDemand(1, true);
    QCOMPARE(m_panel->SelectedDemandId, -1);
    QVERIFY(!m_panel->btnAddDemand->isEnabled());
}

// A row with a negative id or no ID_DEMAND is shown blank and stored with id -1, and selecting it
// selects no demand.
void TestSaleDemands::rowsWithoutDemandAreBlank()
{
    load(page(1, 3), 3, 3);
    QCOMPARE(m_panel->sgSaleDemands->cellText(1, 1), QStringLiteral("2"));

    // The second row has a negative id and the third none: neither keeps what it showed before.
    const QString second = rq(QStringLiteral("ID_DEMAND=-5|NUM_LOT=99#"));
    const QString third = rq(QStringLiteral("NUM_LOT=98|NAME_GOOD=Дуб#"));
    load(item(7) + second + third, 3, 3);
    QCOMPARE(m_panel->sgSaleDemands->rowCount(), 3);
    QCOMPARE(m_panel->sgSaleDemands->cellText(0, 1), QStringLiteral("7"));
    for (int row : {1, 2}) {
        QCOMPARE(m_panel->sgSaleDemands->cellText(row, 1), QString());
        QCOMPARE(m_panel->sgSaleDemands->cellText(row, 2), QString());
        QCOMPARE(m_panel->SaleDemandRows[row + 1].DemandId, -1);
    }
    QCOMPARE(m_panel->SaleDemandRows[1].DemandId, 7);
    m_panel->sgSaleDemands->setCurrentCell(2, 1);
    QCOMPARE(m_panel->SelectedDemandId, -1);

    // A server sending more rows than the store holds is cut to the store.
    QString many;
    for (int i = 1; i <= 120; ++i)
        many += item(i);
    load(many, 120, 120);
    QCOMPARE(m_panel->sgSaleDemands->rowCount(), DemandRowEntries - 1);
    QCOMPARE(m_panel->SaleDemandRows[DemandRowEntries - 1].DemandId, DemandRowEntries - 1);
}

// Columns: 0 state picture, 1 lot, 4 tax class, 5 volume, 6 price, 7 location, 9 lot clock.
void TestSaleDemands::cellTexts_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("lot") << "" << 1 << "5";
    QTest::newRow("state column is empty") << "" << 0 << "";
    QTest::newRow("tax class") << "" << 4 << "2";
    QTest::newRow("volume as it comes") << "" << 5 << "120.5";
    // PRICE 1234567.891 in BYN, whose precision is 2, is grouped by spaces and rounded: "1 234
    // 567.89".
    QTest::newRow("price grouped, 2 decimals") << "" << 6 << "1 234 567.89";
    // RUB finds the currency listed as "rub" with precision 0, so 1234.5 rounds to "1 235".
    QTest::newRow("price in a whole-unit currency") << "VALUTA=RUB|PRICE=1234.5" << 6 << "1 235";
    QTest::newRow("unreadable price") << "PRICE=abc" << 6 << "0.00";
    QTest::newRow("location trimmed") << "" << 7 << "Лесничество 5";
    // A buy count above zero is shown before the clock with a '/'; a zero count shows the clock
    // alone.
    QTest::newRow("clock with buy count") << "TIME_LIFE=00:14:55|BUY_COUNT=3" << 9 << "3/00:14:55";
    QTest::newRow("clock without buy count") << "TIME_LIFE=00:14:55|BUY_COUNT=0" << 9 << "00:14:55";
    // The expected cell holds only the eight-character time part of " 1 00:14:55 ".
    QTest::newRow("clock cut to 8 characters") << "TIME_LIFE= 1 00:14:55 " << 9 << "00:14:55";
    // Without a clock the cell is empty even when there is a buy count.
    QTest::newRow("no clock, buy count ignored") << "TIME_LIFE=|BUY_COUNT=3" << 9 << "";
}

void TestSaleDemands::cellTexts()
{
    QFETCH(QString, fields);
    QFETCH(int, column);
    QFETCH(QString, text);
    // Adds the currency list that the price column looks up by VALUTA; init clears it for the next
    // test.
    CurrencyList << referencelists::currenciesOf(rq(
        QStringLiteral("CODE_VAL=1|VAL_NAME_ENG=rub|PRECISION=0#CODE_VAL=2|VAL_NAME_ENG=BYN|PRECISION=2#")));
    load(item(5, rq(fields)), 1, 1);
    QCOMPARE(m_panel->sgSaleDemands->cellText(0, column), text);
}

void TestSaleDemands::selectionFollowsMovedDemand()
{
    QStringList shownIds;
    // Collects the id of every detail read the panel reports.
    connect(m_panel.get(), &SaleDemandsPanel::demandDetailRead, this,
            [&](const readers::DemandDetail &, int demandId) { shownIds << QString::number(demandId); });
    // A standing reply answers every GetRootDemandInfo call, however many the refresh makes.
    m_server->setStanding(QStringLiteral("GetRootDemandInfo"),
                          FakeReply::result(true, rq(QStringLiteral("ID_DEMAND=14|NUM_LOT=14#"))));

    load(page(10, 6), 6, 6);
    m_panel->sgSaleDemands->setCurrentCell(4, 1); // grid row 5: demand 14
    QCOMPARE(m_panel->SelectedDemandId, 14);
    // Opens the information side panel, which reads the selected demand's detail.
    m_panel->btnInfoDemand->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(m_panel->sbPanelInfoDemand));
    QCOMPARE(m_panel->btnInfoDemand->text(), QStringLiteral("О заявке / Скрыть"));
    QCOMPARE(shownIds, QStringList{QStringLiteral("14")});

    // The user typed into the buy panel meanwhile: a refresh that moves the row must not clear that.
    m_panel->BuyPanelChanged = true;
    m_panel->EditPanelChanged = true;
    shownIds.clear();
    m_server->clear();
    m_server->setStanding(QStringLiteral("GetRootDemandInfo"),
                          FakeReply::result(true, rq(QStringLiteral("ID_DEMAND=14|NUM_LOT=14#"))));
    // Demand 14 moves from grid row 4 to row 1; the selection follows the id, not the row.
    load(item(20) + item(14) + item(21) + item(22), 4, 4);
    QCOMPARE(m_panel->sgSaleDemands->currentRow(), 1);
    QCOMPARE(m_panel->SelectedDemandId, 14);
    // Every detail read after the refresh is of demand 14, and each such request names only it.
    QVERIFY(!shownIds.isEmpty());
    for (const QString &id : shownIds)
        QCOMPARE(id, QStringLiteral("14"));
    for (const auto &r : m_server->requests()) {
        if (r.operation == QLatin1String("GetRootDemandInfo"))
            QCOMPARE(r.request, rq(QStringLiteral("ID_SECTION=2|ID_SESSION=57|ID_DEMAND=14#")));
    }
    QVERIFY(m_panel->BuyPanelChanged);
    // EditPanelChanged is cleared because the grid moved its selection itself; BuyPanelChanged
    // survives.
    QVERIFY(!m_panel->EditPanelChanged); // the grid moved its selection itself

    // A refresh that does not move it is a program selection: both flags stay.
    m_panel->EditPanelChanged = true;
    load(item(20) + item(14), 2, 2);
    QVERIFY(m_panel->BuyPanelChanged);
    QVERIFY(m_panel->EditPanelChanged);

    // A click by the user clears both.
    m_panel->sgSaleDemands->setCurrentCell(0, 1);
    QVERIFY(!m_panel->BuyPanelChanged);
    QVERIFY(!m_panel->EditPanelChanged);
    QCOMPARE(m_panel->SelectedDemandId, 20);
}

// Each double click on a data cell flips the information panel and the caption of its button.
void TestSaleDemands::doubleClickTogglesTheInformationPanel()
{
    m_server->setStanding(QStringLiteral("GetRootDemandInfo"),
                          FakeReply::result(true, rq(QStringLiteral("ID_DEMAND=11|NUM_LOT=11#"))));
    load(page(10, 6), 6, 6);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    ui::OwnerDrawnGrid *grid = m_panel->sgSaleDemands;
    for (const bool open : {true, false}) {
        // A double click as the mouse makes it: a click, then the second press as a double click.
        const QPoint cell = grid->visualRect(grid->model()->index(1, 2)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(SaleDemandsPanel::isSidePanelOpen(m_panel->sbPanelInfoDemand), open);
        QCOMPARE(m_panel->btnInfoDemand->text(),
                 open ? QStringLiteral("О заявке / Скрыть") : QStringLiteral("О заявке"));
    }
}

// Corrected demands get blue text and win over own ones; own demands get green text on grey;
// selected rows use the selected background in every case.
void TestSaleDemands::rowColours_data()
{
    QTest::addColumn<QString>("marks");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    const ui::GridStyle normal;
    QTest::newRow("corrected") << "PR_CORRECT=1" << false << QColor(64, 64, 192) << normal.background;
    QTest::newRow("corrected, selected")
        << "PR_CORRECT=1" << true << QColor(192, 192, 255) << normal.selectedBackground;
    QTest::newRow("corrected own: corrected colours, no grey")
        << "PR_CORRECT=1|SELF_DEMAND=1" << false << QColor(64, 64, 192) << normal.background;
    QTest::newRow("own") << "SELF_DEMAND=1" << false << QColor(46, 119, 28) << QColor(238, 238, 238);
    QTest::newRow("own, selected") << "SELF_DEMAND=1" << true << QColor(255, 255, 128)
                                   << normal.selectedBackground;
    // SELF_DEMAND=0 and PR_CORRECT=-1 count as unmarked.
    QTest::newRow("plain") << "SELF_DEMAND=0|PR_CORRECT=-1" << false << normal.text << normal.background;
    QTest::newRow("plain, selected") << "" << true << normal.selectedText << normal.selectedBackground;
}

void TestSaleDemands::rowColours()
{
    QFETCH(QString, marks);
    QFETCH(bool, selected);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    load(item(1, rq(marks)), 1, 1);
    // Grid row 0 is store entry 1, changed below.
    const ui::RowColours colours = m_panel->sgSaleDemands->rowColours(0, selected);
    QCOMPARE(colours.text, text);
    QCOMPARE(colours.background, background);

    // Marks of a row without a demand do not count.
    m_panel->SaleDemandRows[1].DemandId = -1;
    QCOMPARE(m_panel->sgSaleDemands->rowColours(0, selected).text,
             selected ? ui::GridStyle().selectedText : ui::GridStyle().text);
}

// BUY_SELF wins over BUYING and ALTER_DEMAND, and BUYING over ALTER_DEMAND; each row picks
// pictures 0/1, 2/3 and 4/5, the odd one when selected; a row with no mark has none.
void TestSaleDemands::stateIcons()
{
    load(item(1, rq(QStringLiteral("BUY_SELF=1|BUYING=1|ALTER_DEMAND=1"))) +
             item(2, rq(QStringLiteral("BUYING=1|ALTER_DEMAND=1"))) +
             item(3, rq(QStringLiteral("ALTER_DEMAND=1"))) + item(4),
         4, 4);
    // Icons compare as 16×16 images because QIcon has no equality.
    const auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    ui::OwnerDrawnGrid *grid = m_panel->sgSaleDemands;
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(image(grid->rowIcon(row, false)), ui::statePixmap(row * 2).toImage());
        QCOMPARE(image(grid->rowIcon(row, true)), ui::statePixmap(row * 2 + 1).toImage());
    }
    QVERIFY(grid->rowIcon(3, false).isNull());
    // The six pictures differ: normal and selected variants, and the three shapes.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            QVERIFY(ui::statePixmap(a).toImage() != ui::statePixmap(b).toImage());
}

void TestSaleDemands::pageRepaintsWhatChanged_data()
{
    QTest::addColumn<QString>("next");  // the page read after the first
    QTest::addColumn<int>("row");       // the row drawn again; -1 for none
    QTest::addColumn<bool>("wholeRow"); // its colours or icon changed, not only a cell's text
    const auto with = [](int id, const char *fields) { return item(id, rq(QLatin1String(fields))); };
    // An identical page must repaint nothing.
    QTest::newRow("the same page") << page(1, 5) << -1 << false;
    // Only the price text changed, so row 2 is repainted but not in full.
    QTest::newRow("a cost") << page(1, 2) + with(3, "PRICE=99.5") + page(4, 2) << 2 << false;
    QTest::newRow("others bid, nothing else shown")
        << page(1, 3) + with(4, "BUYING=1") + page(5, 1) << 3 << true;
    QTest::newRow("own bid leads") << page(1, 1) + with(2, "BUY_SELF=1") + page(3, 3) << 1 << true;
    // Demand 50 has the lot and location texts of demand 5 because extra fields win, yet a new
    // demand in the row repaints it in full.
    QTest::newRow("another lot, the same texts")
        << page(1, 4) + with(50, "NUM_LOT=5|LOCATION=  Лесничество 5 ") << 4 << true;
}

void TestSaleDemands::pageRepaintsWhatChanged()
{
    QFETCH(QString, next);
    QFETCH(int, row);
    QFETCH(bool, wholeRow);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    load(page(1, 5), 5, 5);
    ui::OwnerDrawnGrid *grid = m_panel->sgSaleDemands;
    // Records the regions painted in the viewport; the first take empties what the first load
    // painted.
    testsupport::PaintSpy spy(grid->viewport());
    spy.take();
    load(next, 5, 5);
    const QRegion painted = spy.take();
    for (int r = 0; r < 5; ++r) {
        // A row's rectangle spans the whole viewport width at that row's position.
        const QRect rowRect(0, grid->rowViewportPosition(r), grid->viewport()->width(), grid->rowHeight(r));
        QCOMPARE(painted.intersects(rowRect), r == row);
        if (r == row)
            QCOMPARE(testsupport::covers(painted, rowRect), wholeRow);
    }
}

// Edit is on only for an own demand in type 1, state 3; Add and its alternative are on for
// another's demand in active types 2 and 4; delete-last needs an active type 2 or 4 with a clock.
void TestSaleDemands::buttonsByPeriod_data()
{
    QTest::addColumn<int>("periodType");
    QTest::addColumn<int>("periodState");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("add");
    QTest::addColumn<bool>("delLast");
    QTest::newRow("1 active, own") << 1 << 3 << "SELF_DEMAND=1" << true << false << false;
    QTest::newRow("1 active, other's") << 1 << 3 << "" << false << false << false;
    QTest::newRow("1 paused, own") << 1 << 2 << "SELF_DEMAND=1" << false << false << false;
    QTest::newRow("2 active, other's") << 2 << 3 << "" << false << true << true;
    QTest::newRow("2 active, own") << 2 << 3 << "SELF_DEMAND=1" << false << false << true;
    // An empty TIME_LIFE leaves Add on but turns delete-last off.
    QTest::newRow("2 active, no clock") << 2 << 3 << "TIME_LIFE=" << false << true << false;
    QTest::newRow("4 stopped") << 4 << 1 << "" << false << false << false;
    QTest::newRow("4 active") << 4 << 3 << "" << false << true << true;
    QTest::newRow("3 active: no change") << 3 << 3 << "SELF_DEMAND=1" << false << false << false;
}

void TestSaleDemands::buttonsByPeriod()
{
    QFETCH(int, periodType);
    QFETCH(int, periodState);
    QFETCH(QString, marks);
    QFETCH(bool, edit);
    QFETCH(bool, add);
    QFETCH(bool, delLast);
    m_state->CurPeriodType = periodType;
    m_state->PeriodState = periodState;
    load(item(1, rq(marks)), 1, 1);
    // The first row is selected by the load, so the buttons follow demand 1.
    QCOMPARE(m_panel->SelectedDemandId, 1);
    QCOMPARE(m_panel->btnEditDemand->isEnabled(), edit);
    QCOMPARE(m_panel->btnAddDemand->isEnabled(), add);
    QCOMPARE(m_panel->btnAddAlterDemand->isEnabled(), add);
    QCOMPARE(m_panel->btnDelLastBuyDemand->isEnabled(), delLast);
}

void TestSaleDemands::viewByRoleAndPeriod_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("buyerState");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("visible");

    // The filter items that roles 4 and 10 get.
    const QStringList staffFilters = {"Все", "Встречные", "Скорректированные", "Торгуемые"};
    const QStringList always = {"btnInfoDemand", "btnCompareDemands"};
    QTest::newRow("broker, period 2") << 4 << 2 << 2 << 3 << staffFilters << "Все"
                                      << always + QStringList{"btnDelLastBuyDemand", "btnCrossDemand"};
    QTest::newRow("viewer, period 1") << 10 << 2 << 1 << 3 << staffFilters << "Все" << always;
    QTest::newRow("buyer, active period 2")
        << 5 << 1 << 2 << 3 << QStringList{"Все", "Свои на покупку", "Скорректированные"} << "Все"
        << always + QStringList{"btnCrossDemand", "btnAddDemand", "btnAddAlterDemand", "btnClientsList"};
    QTest::newRow("buyer, active period 4")
        << 6 << 1 << 4 << 3 << QStringList{"Все", "Свои на покупку", "Скорректированные"} << "Все"
        << always + QStringList{"btnAddDemand", "btnClientsList"};
    QTest::newRow("buyer, paused period 2")
        << 5 << 1 << 2 << 2 << QStringList{"Все", "Свои на покупку", "Скорректированные"} << "Все"
        << always + QStringList{"btnCrossDemand", "btnClientsList"};
    QTest::newRow("seller, active period 1")
        << 5 << 2 << 1 << 3 << QStringList{"Все", "Свои на продажу", "Скорректированные"} << "Свои на продажу"
        << always + QStringList{"btnEditDemand"};
    QTest::newRow("seller, period 3")
        << 6 << 2 << 3 << 3 << QStringList{"Все", "Свои на продажу", "Скорректированные"} << "Все"
        << always + QStringList{"btnCrossDemand"};
    QTest::newRow("unknown role") << 7 << 2 << 2 << 3 << QStringList{"Все"} << "Все"
                                  << always + QStringList{"btnCrossDemand"};
}

void TestSaleDemands::viewByRoleAndPeriod()
{
    QFETCH(int, role);
    QFETCH(int, buyerState);
    QFETCH(int, period);
    QFETCH(int, state);
    QFETCH(QStringList, filters);
    QFETCH(QString, chosen);
    QFETCH(QStringList, visible);
    m_state->SalerBuyerState = buyerState;
    m_state->PeriodState = state;
    // A side panel is opened and delete-last enabled first, so the set-up must close every side
    // panel and disable the button.
    m_panel->openSidePanel(m_panel->sbPanelBuyDemand, 70);
    m_panel->btnDelLastBuyDemand->setEnabled(true);

    m_panel->SetViewByRolePeriod(role, period);

    QStringList items;
    for (int i = 0; i < m_panel->cbDemandFilter->count(); ++i)
        items << m_panel->cbDemandFilter->itemText(i);
    QCOMPARE(items, filters);
    QCOMPARE(m_panel->cbDemandFilter->currentText(), chosen);
    QStringList shown;
    // Only panel buttons inside the button group count, compared by object name regardless of
    // order.
    for (auto *b : m_panel->gbDemandButtons->findChildren<ui::PanelButton *>()) {
        if (!b->isHidden())
            shown << b->objectName();
    }
    std::sort(shown.begin(), shown.end());
    std::sort(visible.begin(), visible.end());
    QCOMPARE(shown, visible);
    QVERIFY(!m_panel->btnDelLastBuyDemand->isEnabled());
    for (QWidget *panel : m_panel->sidePanels())
        QVERIFY(!SaleDemandsPanel::isSidePanelOpen(panel));

    // The items are filled once: a later set-up keeps them.
    m_panel->SetViewByRolePeriod(4, period);
    QCOMPARE(m_panel->cbDemandFilter->count(), filters.size());
}

// A detail read brackets the call with a stop and a start of the poll, the detail arriving between
// them.
void TestSaleDemands::detailStopsAndRestartsPoll()
{
    QStringList events;
    SaleDemandsPanel *panel = m_panel.get();
    connect(panel, &SaleDemandsPanel::detailReadStarted, this, [&] { events << QStringLiteral("stop"); });
    connect(panel, &SaleDemandsPanel::detailReadFinished, this, [&] { events << QStringLiteral("start"); });
    connect(panel, &SaleDemandsPanel::demandDetailRead, this,
            [&](const readers::DemandDetail &d, int demandId, bool corrected) {
                // The corrected flag prints as 1 for PR_CORRECT=1, giving "detail L3 1 3".
                events << QStringLiteral("detail %1 %2 %3").arg(d.numLot).arg(corrected).arg(demandId);
            });
    connect(panel, &SaleDemandsPanel::counterDemandsWanted, this,
            [&](int id) { events << QStringLiteral("counter %1").arg(id); });

    // No side panel open: no detail call and the poll is left alone.
    load(item(3, rq(QStringLiteral("PR_CORRECT=1"))), 1, 1);
    QVERIFY(events.isEmpty());
    QCOMPARE(m_server->requestCount(), 1);

    m_server->enqueue(QStringLiteral("GetRootDemandInfo"),
                      FakeReply::result(true, rq(QStringLiteral("ID_DEMAND=3|NUM_LOT=L3#"))));
    // Opens the compare panel, which reads the detail of the selected demand 3.
    m_panel->btnCompareDemands->click();
    QCOMPARE(events, (QStringList{"stop", "detail L3 1 3", "start"}));
    QCOMPARE(m_panel->btnCompareDemands->text(), QStringLiteral("Сравнить / Скрыть"));

    // A refusal: status line and a box, and the poll runs again.
    events.clear();
    m_server->enqueue(QStringLiteral("GetRootDemandInfo"),
                      FakeReply::result(false, QString(), QStringLiteral("Заявка снята"), 5));
    // A refused detail read still restarts the poll, puts the server text in the status line and
    // shows it in one box with the application title.
    m_panel->SelectSaleDemand(1, false);
    QCOMPARE(events, (QStringList{"stop", "start"}));
    QCOMPARE(m_status->text(), QStringLiteral("Заявка снята"));
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Заявка снята"));
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));

    // The counter-demand panel takes the selection instead of the detail.
    events.clear();
    m_server->clear();
    // (btnCrossDemand belongs to the counter-demand panel, which this fixture does not build.)
    m_panel->openSidePanel(m_panel->PanCrossDemand, 70);
    m_panel->SelectSaleDemand(1, false);
    // Opening the counter-demand panel closes the compare panel; the selection goes out as
    // counterDemandsWanted with id 3 and nothing is asked of the server.
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(m_panel->sbPanCompareDemands));
    QCOMPARE(events, QStringList{"counter 3"});
    QCOMPARE(m_server->requestCount(), 0);
}

void TestSaleDemands::detailGoesToOneOpenPanel()
{
    // The detail is read only while a panel that shows it is open; the panels take it themselves
    // (the bid panel's rules are in tst_buydemand).
    int reads = 0;
    connect(m_panel.get(), &SaleDemandsPanel::demandDetailRead, this, [&] { ++reads; });
    m_server->setStanding(QStringLiteral("GetRootDemandInfo"), FakeReply::result(true, item(8)));
    load(item(8), 1, 1);
    // Each of these four panels, when open, causes exactly one detail read per selection.
    for (QWidget *panel : {m_panel->sbPanelBuyDemand, m_panel->sbPanelEditDemand, m_panel->sbPanelInfoDemand,
                           m_panel->sbPanCompareDemands}) {
        reads = 0;
        m_panel->openSidePanel(panel, 70);
        m_panel->SelectSaleDemand(1, false);
        QVERIFY2(reads == 1, qPrintable(panel->objectName()));
    }
    reads = 0;
    // The clients list does not show the detail, so selecting reads nothing.
    m_panel->openSidePanel(m_panel->sbPanClientsList, 69);
    m_panel->SelectSaleDemand(1, false);
    QCOMPARE(reads, 0);

    // Opening one panel closes the others; a second click closes it.
    m_panel->openSidePanel(m_panel->sbPanelBuyDemand, 70);
    m_panel->btnClientsList->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(m_panel->sbPanClientsList));
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(m_panel->sbPanelBuyDemand));
    // Opened at 69, the clients list takes 69% of the panel width, rounded.
    QCOMPARE(m_panel->sbPanClientsList->width(), qRound(m_panel->width() * 0.69));
    m_panel->btnClientsList->click();
    for (QWidget *panel : m_panel->sidePanels())
        QVERIFY(!SaleDemandsPanel::isSidePanelOpen(panel));
}

// The clock ticks one second down only in period state 3; a buy count prefix is kept; zero,
// unreadable and empty texts stay as they are.
void TestSaleDemands::lotClockTick_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("periodState");
    QTest::addColumn<QString>("after");
    QTest::newRow("ten minutes") << "00:10:00" << 3 << "00:09:59";
    QTest::newRow("with buy count") << "3/00:14:55" << 3 << "3/00:14:54";
    QTest::newRow("over an hour") << "10:00:00" << 3 << "09:59:59";
    QTest::newRow("at zero stays") << "00:00:00" << 3 << "00:00:00";
    QTest::newRow("unreadable stays") << "ab:cd:ef" << 3 << "ab:cd:ef";
    QTest::newRow("empty stays") << "" << 3 << "";
    QTest::newRow("paused period") << "00:10:00" << 2 << "00:10:00";
}

void TestSaleDemands::lotClockTick()
{
    QFETCH(QString, cell);
    QFETCH(int, periodState);
    QFETCH(QString, after);
    load(item(1) + item(2), 2, 2);
    // Row 1 gets the case's text, and row 0 keeps the item's 00:10:00 as a reference tick.
    m_panel->sgSaleDemands->setCellText(1, 9, cell);
    m_state->PeriodState = periodState;
    m_panel->updateTimeDemand(true);
    QCOMPARE(m_panel->sgSaleDemands->cellText(1, 9), after);
    // Row 0 goes down one second only in an active period.
    QCOMPARE(m_panel->sgSaleDemands->cellText(0, 9), periodState == 3 ? "00:09:59" : "00:10:00");
}

void TestSaleDemands::lotLabels()
{
    // State 2 is paused, so the clock does not tick and "2/00:05:00" is shown as loaded.
    m_state->PeriodState = 2;
    load(item(1, rq(QStringLiteral("BUY_SELF=1|TIME_LIFE=00:05:00|BUY_COUNT=2"))) + item(2), 2, 2);
    m_panel->sgSaleDemands->setCurrentCell(0, 1);
    m_panel->updateTimeDemand(true);
    QCOMPARE(m_panel->lblCurLot->text(), QStringLiteral("1"));
    QCOMPARE(m_panel->lblCurLotTime->text(), QStringLiteral("2/00:05:00"));
    // A lot whose leading bid is the user's own is shown in green; another lot in blue.
    QCOMPARE(m_panel->lblCurLotTime->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    m_panel->sgSaleDemands->setCurrentCell(1, 1);
    m_panel->updateTimeDemand(true);
    QCOMPARE(m_panel->lblCurLot->text(), QStringLiteral("2"));
    QCOMPARE(m_panel->lblCurLotTime->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // With false the lot labels are cleared.
    m_panel->updateTimeDemand(false);
    QCOMPARE(m_panel->lblCurLot->text(), QString());
    QCOMPARE(m_panel->lblCurLotTime->text(), QString());
}

void TestSaleDemands::gridWidthsAndHeader()
{
    ui::OwnerDrawnGrid *grid = m_panel->sgSaleDemands;
    // A wide panel so every column has room before the narrow case below.
    m_panel->resize(2400, 700);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    // What a trader sees: every column shown and the lot number whole, the columns filling the
    // grid without a sideways scroll, the search boxes standing over the columns they search.
    const auto fillsTheGrid = [grid] {
        // Every column must be wider than zero, together filling the viewport to within 20 pixels
        // without going over, and with no horizontal scroll bar.
        int sum = 0;
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (grid->columnWidth(c) <= 0)
                return false;
            sum += grid->columnWidth(c);
        }
        return sum <= grid->viewport()->width() && sum >= grid->viewport()->width() - 20 &&
               !grid->horizontalScrollBar()->isVisible();
    };
    // Polls because column widths settle only after the layout events have run.
    QTRY_VERIFY(fillsTheGrid());
    // The lot column fits a three-digit lot number.
    QVERIFY(grid->columnWidth(1) >= grid->fontMetrics().horizontalAdvance(QStringLiteral("234")));
    // Left edge of a column in panel coordinates, so the search grid and the list grid can be
    // compared.
    const auto leftOnPanel = [this](QTableView *view, int column) {
        return view->viewport()->mapTo(m_panel.get(), QPoint(view->columnViewportPosition(column), 0)).x();
    };
    // Search column c stands over list column c + 1 within 4 pixels, since list column 0 holds the
    // state picture and has no search cell.
    for (int c = 0; c <= 6; ++c) {
        const int over = leftOnPanel(grid, c + 1);
        QVERIFY2(qAbs(leftOnPanel(m_panel->sgSaleFilter, c) - over) <= 4, qPrintable(QString::number(c)));
    }
    QVERIFY(m_panel->btnSetFilter->x() > m_panel->sgSaleFilter->geometry().right());

    // A narrow grid wraps the long captions and the header grows to fit them.
    const int wide = grid->horizontalHeader()->height();
    m_panel->resize(m_panel->minimumSizeHint().width(), 700);
    QTRY_VERIFY(fillsTheGrid());
    const int narrow = grid->horizontalHeader()->height();
    QVERIFY2(narrow > wide, qPrintable(QStringLiteral("%1 vs %2").arg(narrow).arg(wide)));
    // The header is one pixel taller than the height its wrapped captions need.
    QCOMPARE(narrow, static_cast<ui::GridHeader *>(grid->horizontalHeader())->neededHeight() + 1);
    m_panel->resize(2400, 700);
    // Widening again brings the header back to its single-line height.
    QTRY_COMPARE(grid->horizontalHeader()->height(), wide);
}

// A wrapped column raises a row's height only after setRowsGrow(true); short text keeps the
// default height.
void TestSaleDemands::gridRowsGrow()
{
    ui::OwnerDrawnGrid grid;
    grid.setColumns({ui::GridColumn::of(QStringLiteral("№"), Qt::AlignHCenter, 10),
                     ui::GridColumn::of(QStringLiteral("Вид древесины"), Qt::AlignLeft, 20).wrappedText()});
    grid.resize(400, 300);
    grid.setRowCount(2);
    grid.setCellText(0, 1, QStringLiteral("Ель"));
    grid.setCellText(1, 1, QStringLiteral("Сосна обыкновенная деловая крупная средняя мелкая дровяная"));
    grid.fitRowHeights();
    QCOMPARE(grid.rowHeight(1), grid.defaultRowHeight());
    grid.setRowsGrow(true);
    grid.fitRowHeights();
    QCOMPARE(grid.rowHeight(0), grid.defaultRowHeight());
    // The long wood name then takes more than two lines.
    QVERIFY(grid.rowHeight(1) > 2 * grid.fontMetrics().height());
}

// Loads from a local exchange host instead of the fake server, with a session opened for the test
// login buyer1 inside the host.
void TestSaleDemands::firstPageFromLocalExchange()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    QString key;
    host.run([&](ExchangeServer &s) {
        key = s.market().openSession(s.market().accounts.byLogin(QStringLiteral("buyer1"))->id);
    });
    QVERIFY(!key.isEmpty());
    m_state->SessionKey = key;
    m_state->SessionId = 12;
    m_state->Role = 5;
    m_state->SalerBuyerState = 1;
    m_trading->setBasePath(host.tradingBasePath());
    m_panel->fillDemandFilter(5, 2);

    // No reply is queued; the host answers, and the status line must stay at "...".
    m_panel->LoadSaleDemands();
    QCOMPARE(m_status->text(), QStringLiteral("..."));
    // The host's market holds 132 items for this query.
    QCOMPARE(m_panel->rpPanNumDemand->text(), QStringLiteral("132"));
    QCOMPARE(m_panel->sgSaleDemands->rowCount(), 30);
    QSet<int> ids;
    // Store entries 1 to 30 hold distinct positive ids, each with a lot number and a price shown.
    for (int r = 1; r <= 30; ++r) {
        QVERIFY(m_panel->SaleDemandRows[r].DemandId > 0);
        ids << m_panel->SaleDemandRows[r].DemandId;
        QVERIFY(!m_panel->sgSaleDemands->cellText(r - 1, 1).isEmpty());
        QVERIFY(!m_panel->sgSaleDemands->cellText(r - 1, 6).isEmpty());
    }
    QCOMPARE(ids.size(), 30);
    // The load selects the first row's demand.
    QCOMPARE(m_panel->SelectedDemandId, m_panel->SaleDemandRows[1].DemandId);

    m_panel->nextPage();
    QCOMPARE(m_panel->rpPanCurDemand->text(), QStringLiteral("31-60"));
    QCOMPARE(m_panel->sgSaleDemands->rowCount(), 30);
    // The second page starts with a demand that was not on the first.
    QVERIFY(!ids.contains(m_panel->SaleDemandRows[1].DemandId));
}

// QTEST_MAIN builds a QApplication because these tests create widgets.
QTEST_MAIN(TestSaleDemands)
#include "tst_saledemands.moc"
