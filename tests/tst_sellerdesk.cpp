// A seller's corrections as a buyer sees them on the local exchange: the corrected mark in the sale
// list and the comparison of the two editions, changes in red.
#include "CorrectionReaders.h"
#include "DemandReaders.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "RequestTexts.h"
#include "SaleDemandsPanel.h"
#include "SideFrames.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UCompareDemands.h"
#include "UMain.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

namespace {

const int SessionId = 12;
const QColor Red(0xFF, 0, 0);

struct Desk
{
    std::unique_ptr<TradingState> state = std::make_unique<TradingState>();
    std::unique_ptr<TradingServer> server;
    std::unique_ptr<TFMain> window;
    std::shared_ptr<SideFrames> frames;
    int traderId = 0;

    void poll()
    {
        window->timers->ServerInfoTimerTimer();
        window->StopTimers(true);
    }
};

QString shotPath(const QString &name)
{
    const QString folder = qEnvironmentVariable(
        "TIMBERDESK_TEST_SHOTS", QCoreApplication::applicationDirPath() + QStringLiteral("/shots"));
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(name);
}

QColor textColour(const QWidget *w)
{
    return qobject_cast<const QPlainTextEdit *>(w) ? w->palette().color(QPalette::Text)
                                                   : w->palette().color(QPalette::WindowText);
}

QStringList redFields(const TFCompareDemands &frame)
{
    QStringList red;
    for (const QString &field : readers::EditionFields) {
        if (textColour(frame.valueControl(field, true)) == Red)
            red << field;
    }
    return red;
}

} // namespace

class TestSellerDesk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void correctionsComparedByTheBuyer();
    void comparisonWithoutInitialEdition();

private:
    void open(Desk &desk, const QString &login, int buyerState);
    void setPeriod(int type);
    int ownLotWithoutBids(int sellerId);
    TradingServer::Reply correct(Desk &seller, int lot,
                                 const std::function<void(readers::Correction &)> &change);
    int rowOfDemand(Desk &desk, int demandId);

    std::unique_ptr<ExchangeHost> m_host;
};

void TestSellerDesk::initTestCase()
{
    ui::MessageBox::setTestMode(true);
}

void TestSellerDesk::init()
{
    ui::MessageBox::reset();
    m_host = std::make_unique<ExchangeHost>();
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
}

void TestSellerDesk::cleanup()
{
    ui::MessageBox::reset();
    m_host.reset();
}

void TestSellerDesk::open(Desk &desk, const QString &login, int buyerState)
{
    QString key;
    m_host->run([&](ExchangeServer &s) {
        const ::Trader *account = s.market().accounts.byLogin(login);
        desk.traderId = account->id;
        key = s.market().openSession(account->id);
    });
    TradingState &st = *desk.state;
    st.SessionKey = key;
    st.SectionId = 2;
    st.SessionId = SessionId;
    st.Role = 5;
    st.SalerBuyerState = buyerState;
    st.SessionStage = 15;
    st.LoadStage = 4;
    desk.server = std::make_unique<TradingServer>(st);
    desk.server->setBasePath(m_host->tradingBasePath());
    desk.window = std::make_unique<TFMain>(st, *desk.server);
    desk.frames = attachSideFrames(*desk.window, *desk.server, st, QStringLiteral("{test}"));
    desk.window->CreateFrames();
    desk.window->resize(1400, 900);
    desk.window->StopTimers(true);
    desk.poll();
}

void TestSellerDesk::setPeriod(int type)
{
    m_host->run([&](ExchangeServer &s) {
        TradingSession &session = s.market().sessions.items[SessionId];
        session.stage = 15;
        for (Period &p : session.periods)
            p.state = p.typeId < type ? 4 : 0;
        session.currentPeriod = type - 1;
        session.periods[type - 1].state = 3;
    });
}

int TestSellerDesk::ownLotWithoutBids(int sellerId)
{
    int id = -1;
    m_host->run([&](ExchangeServer &s) {
        for (const Lot &lot : s.market().lots.items) {
            if (id < 0 && lot.sessionId == SessionId && lot.sellerTraderId == sellerId &&
                lot.bids.isEmpty() && lot.goods.size() >= 2 && !lot.corrected)
                id = lot.id;
        }
    });
    return id;
}

// What a correction panel sends after the seller's changes to the loaded detail.
TradingServer::Reply TestSellerDesk::correct(Desk &seller, int lot,
                                             const std::function<void(readers::Correction &)> &change)
{
    const TradingServer::Reply info = seller.server->call(QStringLiteral("GetRootDemandInfo"),
                                                          readers::demandDetailRequest(*seller.state, lot));
    const readers::DemandDetail detail = readers::demandDetailOf(info.Response);
    const readers::TDemandData before = readers::demandDataOf(info.Response);
    readers::Correction c;
    c.periodType = seller.state->CurPeriodType;
    c.periodId = c.periodType;
    c.demandId = lot;
    c.after = before;
    c.price = info.flat().fields().fraction(QLatin1String("PRICE"));
    for (const readers::GoodsItem &g : detail.goods.items)
        c.goodCodes << g.code;
    c.pay = detail.payment;
    c.addInformation = detail.addInformation;
    c.clientId = detail.idClient;
    change(c);
    if (!readers::correctionRefusal(c, before).isEmpty()) {
        TradingServer::Reply refused;
        refused.ErrMsg = readers::correctionRefusal(c, before);
        return refused;
    }
    return seller.server->call(QStringLiteral("EditNewEngRootDemand"),
                               readers::editDemandRequest(*seller.state, c));
}

int TestSellerDesk::rowOfDemand(Desk &desk, int demandId)
{
    const SaleDemandsPanel &sale = *desk.window->saleDemands;
    for (int r = 1; r < DemandRowEntries && r <= sale.sgSaleDemands->rowCount(); ++r) {
        if (sale.SaleDemandRows[r].DemandId == demandId)
            return r;
    }
    return -1;
}

void TestSellerDesk::correctionsComparedByTheBuyer()
{
    setPeriod(1);
    Desk seller, buyer;
    open(seller, QStringLiteral("seller1"), 2);
    open(buyer, QStringLiteral("buyer1"), 1);
    QCOMPARE(seller.state->CurPeriodType, 1);
    const int lot = ownLotWithoutBids(seller.traderId);
    QVERIFY(lot > 0);

    // Unchanged, the correction never leaves the client.
    const TradingServer::Reply same = correct(seller, lot, [](readers::Correction &) {});
    QVERIFY(!same.called);
    QCOMPARE(same.ErrMsg, QStringLiteral("В заявку не внесены изменения, корректировка невозможна"));

    const QString wording = QStringLiteral("50% предоплата, 50% через 30 дней после вывоза");
    const TradingServer::Reply payment = correct(seller, lot, [&wording](readers::Correction &c) {
        c.pay.Prepayment = 50;
        c.pay.Delay1 = 50;
        c.pay.Delay1Period = 30;
        c.pay.DelayMoment = 1;
        c.pay.PayCondition = wording;
        c.after.PayCondition = wording;
    });
    QVERIFY2(payment.ok, qPrintable(payment.ErrMsg));

    buyer.poll();
    const int row = rowOfDemand(buyer, lot);
    QVERIFY(row > 0);
    SaleDemandsPanel &sale = *buyer.window->saleDemands;
    QVERIFY(sale.SaleDemandRows[row].Corrected);

    buyer.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(buyer.window.get()));
    // "Скорректированные" lists the corrected demands only, this one among them.
    QComboBox *filter = sale.cbDemandFilter;
    filter->setCurrentIndex(filter->findData(int(dfCorrected)));
    QCOMPARE(filter->currentText(), QStringLiteral("Скорректированные"));
    const int filtered = rowOfDemand(buyer, lot);
    QVERIFY(filtered > 0);
    for (int r = 1; r <= sale.sgSaleDemands->rowCount(); ++r)
        QVERIFY(sale.SaleDemandRows[r].Corrected);
    filter->setCurrentIndex(filter->findData(int(dfAll)));
    QCOMPARE(rowOfDemand(buyer, lot), row);
    QVERIFY(sale.sgSaleDemands->rowCount() > 1);

    sale.btnCompareDemands->click();
    QVERIFY(SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    sale.SelectSaleDemand(row, false);
    TFCompareDemands &frame = *buyer.frames->compare;
    QCOMPARE(frame.DemandID(), lot);
    QVERIFY(frame.IsCorrected());
    QCOMPARE(redFields(frame), QStringList{QStringLiteral("meInfoPayCondition")});
    QCOMPARE(static_cast<QPlainTextEdit *>(frame.valueControl(QStringLiteral("meInfoPayCondition"), true))
                 ->toPlainText(),
             wording);
    QVERIFY(frame.lblEditionNew->text().startsWith(QStringLiteral("Заявка от ")));
    QVERIFY(frame.lblEditionOld->text().startsWith(QStringLiteral("Заявка от ")));
    QVERIFY(frame.lblEditionOld->text() != frame.lblEditionNew->text());
    const auto priceRed = [&frame](int r, int c) {
        return frame.sgRootGoods->item(r, c)->data(Qt::ForegroundRole).value<QBrush>().color() == Red;
    };
    for (int r = 0; r < frame.sgRootGoods->rowCount(); ++r)
        QVERIFY(!priceRed(r, TFCompareDemands::gcPriceNew) && !priceRed(r, TFCompareDemands::gcStartNew));

    // Period 3: the first good a step up; the sums over it and its price in the grid turn red.
    setPeriod(3);
    seller.poll();
    QCOMPARE(seller.state->CurPeriodType, 3);
    const TradingServer::Reply price = correct(seller, lot, [](readers::Correction &c) {
        c.after.Prices[0] = c.after.Prices[0] * 1.02;
        c.price += 1; // the total is the panel's; the exchange keeps the goods' prices
    });
    QVERIFY2(price.ok, qPrintable(price.ErrMsg));
    // The new period's view closed the side panels.
    buyer.poll();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    sale.btnCompareDemands->click();
    sale.SelectSaleDemand(rowOfDemand(buyer, lot), false);
    QCOMPARE(redFields(frame),
             (QStringList{QStringLiteral("lblInfoStartPrice"), QStringLiteral("lblInfoCurPrice"),
                          QStringLiteral("lblInfoSumAct"), QStringLiteral("lblInfoCost"),
                          QStringLiteral("meInfoPayCondition")}));
    // A correction moves the good's start and current price together; the other goods stay.
    QVERIFY(priceRed(0, TFCompareDemands::gcPriceNew));
    QVERIFY(priceRed(0, TFCompareDemands::gcStartNew));
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceNew), QStringLiteral("60.08"));
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceOld), QStringLiteral("58.90"));
    QVERIFY(!priceRed(1, TFCompareDemands::gcPriceNew));
    QVERIFY(!priceRed(1, TFCompareDemands::gcStartNew));

    const QString shot = shotPath(QStringLiteral("comparison-panel.png"));
    QVERIFY(buyer.window->grab().save(shot));
    qInfo("screenshot: %s", qPrintable(shot));

    // The frame's close button closes the side panel as the compare button does.
    frame.pnClose->click();
    QVERIFY(!SaleDemandsPanel::isSidePanelOpen(sale.sbPanCompareDemands));
    QCOMPARE(sale.btnCompareDemands->text(), QStringLiteral("Сравнить"));
}

// The frame alone on scripted answers: what it asks for, and an initial edition the server refuses.
void TestSellerDesk::comparisonWithoutInitialEdition()
{
    using testsupport::FakeReply;
    using testsupport::rqRow;
    testsupport::FakeSoapServer fake;
    TradingState state;
    state.SessionKey = QStringLiteral("key");
    state.SectionId = 2;
    state.SessionId = 57;
    TradingServer server(state);
    server.setBasePath(fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    int exits = 0;
    TFCompareDemands frame(nullptr, 2, 57, 1, server, [&exits] { ++exits; });
    frame.resize(900, 700);
    frame.setDemandID(17);

    const QString goods = QStringLiteral("VALUTA=BYN|ACT=20|NAME_GOOD1=Ель|DIAMETER1=26|LOT_VALUE1=10|"
                                         "START_PRICE1=5|ID_GOOD1=301|");
    const QString current = rqRow(
        goods + QStringLiteral("D_ON=12.03.2027 10:00:00|USL_OPL=Отсрочка|COMPARE_PRICE1=6|CUR_PRICE1=6"));
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 FakeReply::result(true, rqRow(goods + QStringLiteral("D_ON=01.03.2027 9:00:00|"
                                                                      "USL_OPL=Предоплата|CUR_PRICE1=5"))));
    frame.CompareDemands(current);
    QCOMPARE(fake.lastRequest().operation, QStringLiteral("GetOriginalRootDemandInfo"));
    QCOMPARE(fake.lastRequest().request, rqRow(QStringLiteral("ID_SECTION=2|ID_SESSION=57|ID_DEMAND=17")));
    QCOMPARE(fake.lastRequest().account, QStringLiteral("key"));
    QCOMPARE(frame.sgRootGoods->horizontalHeaderItem(TFCompareDemands::gcPriceOld)->text(),
             QStringLiteral("Текущая цена на 01.03.2027 9:00:00"));
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcName), QStringLiteral("Ель 26"));
    const QStringList changed = {QStringLiteral("lblInfoCurPrice"), QStringLiteral("lblInfoSumAct"),
                                 QStringLiteral("lblInfoCost"), QStringLiteral("meInfoPayCondition")};
    QCOMPARE(redFields(frame), changed);

    // Refused: the initial column and the grid's initial prices empty, the marks of before kept.
    fake.enqueue(QStringLiteral("GetOriginalRootDemandInfo"),
                 FakeReply::result(false, QString(), QStringLiteral("Нет исходной заявки")));
    frame.CompareDemands(current);
    for (const QString &field : readers::EditionFields) {
        const QWidget *old = frame.valueControl(field, false);
        const QString text = qobject_cast<const QPlainTextEdit *>(old)
                                 ? static_cast<const QPlainTextEdit *>(old)->toPlainText()
                                 : static_cast<const QLabel *>(old)->text();
        QVERIFY2(text.isEmpty(), qPrintable(field));
    }
    QCOMPARE(frame.sgRootGoods->cellText(0, TFCompareDemands::gcPriceOld), QString());
    QCOMPARE(frame.sgRootGoods->horizontalHeaderItem(TFCompareDemands::gcPriceOld)->text(),
             QStringLiteral("Текущая цена"));
    QCOMPARE(redFields(frame), changed);
    // Nothing to compare the goods with: no price is red.
    QVERIFY(!frame.sgRootGoods->item(0, TFCompareDemands::gcPriceNew)->data(Qt::ForegroundRole).isValid());

    QCOMPARE(exits, 0);
    frame.pnClose->click();
    QCOMPARE(exits, 1);
}

QTEST_MAIN(TestSellerDesk)
#include "tst_sellerdesk.moc"
