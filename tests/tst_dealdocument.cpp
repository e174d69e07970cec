// The deal information workbook: the three reads parsed, the layout cell by cell as an independent
// reader (xlrd) sees it, the page LibreOffice prints, and the export against the local exchange.
#include "CallDisplays.h"
#include "DealDocument.h"
#include "DemandRequests.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "ReferenceLists.h"
#include "RequestTexts.h"
#include "ResponseText.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UDealsList.h"
#include "UMisc.h"
#include "WorkbookReaders.h"

#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

using dealdocs::DealDocumentData;
using protocol::ResponseText;
using testsupport::roundTo;

using testsupport::Del;
using testsupport::rq;

namespace {

// Row 23's text when seller and buyer are different participants. Cells are compared with it
// exactly, so its double blank and trailing blank matter.
const QString ContractText = QStringLiteral(
    "Совершенная биржевая сделка оформляется биржевым договором. Условия, содержащиеся в биржевом договоре, "
    "должны соответствовать  существу совершенной биржевой сделки. ");
// Row 23's text when one participant stands on both sides, as in the forestry's own deal and the
// "one participant on both sides" variant.
const QString RequestSheetText = QStringLiteral(
    "Настоящий лист учета заявки на покупку участника биржевой торговли, соответствующая заявка на продажу "
    "которого зафиксирована торговой системой в качестве лидирующей, является основанием для заключения "
    "биржевого договора на условиях, указанных в данном листе по форме,предусмотренной Правилами биржевой "
    "торговли в ОAO \"Эльвобиржа\", а также для совершения иных действий, предусмотренных Правилами");

// Amounts as the deal document shows them: blanks between groups of three, the currency's decimals.
QString money(double value, int decimals)
{
    // Grouping works on the unsigned digits, so the sign never ends up among the blanks.
    QString digits = QString::number(std::abs(value), 'f', decimals);
    // Without decimals there is no point, so grouping counts back from the end of the string.
    int point = decimals ? int(digits.indexOf(QLatin1Char('.'))) : int(digits.size());
    // Inserts a blank every three digits leftward from the point. For 11159.88 the point is at 5,
    // so a blank goes in at 2, giving "11 159.88"; 66959.28 likewise becomes "66 959.28".
    for (int at = point - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(' '));
    // The sign goes back in front after grouping: -1234.5 with 2 decimals gives "-1 234.50".
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// Reloads the currency list from a two-row answer. BYN has PRECISION 2 and RUB has 0, which is why
// RUB amounts print without decimals ("45 RUB", "11 160 RUB"). init calls it before every test.
void loadTestCurrencies()
{
    clearReferenceLists();
    CurrencyList << referencelists::currenciesOf(rq(
        QStringLiteral("CODE_VAL=933|VAL_NAME_ENG=BYN|PRECISION=2|IS_NATIONAL_CURRENCY=1|IS_PREFFERED=1#"
                       "CODE_VAL=643|VAL_NAME_ENG=RUB|PRECISION=0|IS_NATIONAL_CURRENCY=0|IS_PREFFERED=0#")));
}

// A deal whose amounts agree with one another. 1234.5 × 45.2 gives 55 799.40 before VAT; 20 % of
// that is 11 159.88 (SUM_ACT); the two together give 66 959.28 (SUM_DEAL).
DealDocumentData sampleDeal()
{
    DealDocumentData d;
    d.firms.seller = {QStringLiteral("ГЛХУ «Борисовский лесхоз», 222120, Минская обл., г. Борисов"),
                      QStringLiteral("600012345")};
    d.firms.buyer = {QStringLiteral("ООО «ЛесТоргИнвест», 220030, г. Минск, ул. Кирова, 18"),
                     QStringLiteral("191234567")};
    // The seller's client has the seller's own registration number, so row 12 on the seller side
    // is blanked to nine spaces. Its name differs from the full participant text, so row 13 still
    // shows it.
    d.firms.sellerClient = {QStringLiteral("ГЛХУ «Борисовский лесхоз»"), QStringLiteral("600012345")};
    d.firms.buyerClient = {QStringLiteral("ООО «Северный пиломатериал»"), QStringLiteral("391876543")};
    d.firms.sellerSubdivision = QStringLiteral("Зембинское лесничество");
    d.firms.buyerSubdivision = QStringLiteral("Склад (Витебск)");
    d.traders.seller = {QStringLiteral("Прохоренко Елена Анатольевна"), QStringLiteral("seller1")};
    d.traders.buyer = {QStringLiteral("Романенко Дмитрий Олегович"), QStringLiteral("buyer1")};
    auto &p = d.deal;
    p.NUM_DEAL = QStringLiteral("7");
    p.REG_NUMBER = QStringLiteral("02/30012025-007");
    p.NAME_GOOD = QStringLiteral("Лесоматериалы круглые хвойных пород (пиловочник), код ТН ВЭД ТС 4403 21");
    p.STANDART = QStringLiteral("СТБ 1712-2007");
    p.LOCATION = QStringLiteral("Борисовский лесхоз, Зембинское лесничество, кв. 12, выд. 4");
    p.LOT_VALUE = QStringLiteral("1234.5");
    p.NAME_ED_IZM = QStringLiteral("м3");
    p.COMBINED_LOT = QStringLiteral("0");
    p.VALUTA = QStringLiteral("BYN");
    p.PRICE = QStringLiteral("45.2");
    p.ACT = QStringLiteral("20");
    p.SUM_ACT = QStringLiteral("11159.88");
    p.SUM_DEAL = QStringLiteral("66959.28");
    p.USL_OPL = QStringLiteral("Предоплата 30% в течение 5 банковских дней с даты заключения договора, "
                               "остаток 70% в течение 30 календарных дней после вывозки; ") +
                QStringLiteral("оплата в белорусских рублях платёжным поручением на расчётный счёт продавца");
    p.DELIVERY_PERIOD = QStringLiteral("с 01.02.2025 по 31.12.2025, заготовка и вывозка силами покупателя");
    p.ADD_INFORMATION =
        QStringLiteral("Вывозка после 1 мая; складирование на верхнем складе не более 30 дней");
    p.NAME_FINANCE = QStringLiteral("Собственные средства");
    return d;
}

using CellKey = QPair<int, int>; // 1-based row and column
// A cell's text and the name of its style in documentStyles.
struct ExpectedCell
{
    QString text;
    QString style;
};

// The layout as the document's table gives it, for the sample deal.
QMap<CellKey, ExpectedCell> expectedLayout(const DealDocumentData &d, const QString &date)
{
    QMap<CellKey, ExpectedCell> cells;
    // A reader sees a merged range as its first cell holding the text and every further cell
    // empty, all with the range's style. For example, (6, 1, 2) gives (6,1) "Лесоматериалы" and
    // (6,2) empty, both S7.
    auto merged = [&](int row, int first, int last, const QString &t, const QString &style) {
        for (int c = first; c <= last; ++c)
            cells[{row, c}] = {c == first ? t : QString(), style};
    };
    merged(2, 1, 10, QStringLiteral("Открытое акционерное общество \"Эльвобиржа\""), "S1");
    merged(4, 1, 10, QStringLiteral("ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ"), "S1");
    merged(6, 1, 2, QStringLiteral("Лесоматериалы"), "S7");
    merged(6, 3, 4, QStringLiteral("Торговая сессия №12"), "S7");
    merged(6, 5, 6, date, "S7");
    merged(8, 1, 8, QStringLiteral("На биржевых торгах в ОAO \"Эльвобиржа\" совершена следующая сделка:"),
           "S8");
    const QStringList labels = {QStringLiteral("Рег. номер участника"),
                                QStringLiteral("Сведения об участнике биржевой торговли"),
                                QStringLiteral("Регистр. номер клиента"),
                                QStringLiteral("Сведения о клиенте, в интересах которого совершена сделка"),
                                QStringLiteral("Сведения о структурном подразделении"),
                                QStringLiteral("Трейдер (Ф.И.О.), регистрационный номер")};
    // Seller side of rows 9 to 15. Row 12 is nine blanks because the seller's client has the
    // seller's own number. Registration numbers carry one trailing blank, and the trader is name,
    // two blanks, login.
    const QStringList sellers = {QStringLiteral("Продавец"),
                                 QStringLiteral("600012345 "),
                                 d.firms.seller.participant,
                                 QString(9, QLatin1Char(' ')),
                                 QStringLiteral("ГЛХУ «Борисовский лесхоз»"),
                                 QStringLiteral("Зембинское лесничество"),
                                 QStringLiteral("Прохоренко Елена Анатольевна,  seller1")};
    const QStringList buyers = {QStringLiteral("Покупатель"),
                                QStringLiteral("191234567 "),
                                d.firms.buyer.participant,
                                QStringLiteral("391876543 "),
                                QStringLiteral("ООО «Северный пиломатериал»"),
                                QStringLiteral("Склад (Витебск)"),
                                QStringLiteral("Романенко Дмитрий Олегович,  buyer1")};
    // Row 9 has no label in column 1. Labels run over rows 10 to 15, the seller over columns 2 to
    // 5 and the buyer over 6 to 10.
    for (int i = 0; i < 7; ++i) {
        if (i > 0)
            cells[{9 + i, 1}] = {labels[i - 1], "S2"};
        merged(9 + i, 2, 5, sellers[i], "S4");
        merged(9 + i, 6, 10, buyers[i], "S4");
    }
    const QStringList headers = {
        QStringLiteral("Регистрационный номер сделки (xx/dddddddd-nnn)"),
        QStringLiteral("Наименование товара, код ТН ВЭД ТС"),
        QStringLiteral("Соответствие качества товара стандартам и другим документам"),
        QStringLiteral("Местонахождение товара"),
        QStringLiteral("Количество товара"),
        QStringLiteral("Цена (без НДС)"),
        QStringLiteral("Ставка НДС"),
        QStringLiteral("Сумма НДС"),
        QStringLiteral("Стоимость (с учётом НДС)"),
        QStringLiteral("Условия поставки")};
    // Column 5 joins LOT_VALUE and the unit. Columns 6, 8 and 9 go through money(): 45.2 → "45.20
    // BYN". Column 7 adds "%" to ACT.
    const QStringList values = {d.deal.REG_NUMBER,
                                d.deal.NAME_GOOD,
                                d.deal.STANDART,
                                d.deal.LOCATION,
                                QStringLiteral("1234.5 м3"),
                                QStringLiteral("45.20 BYN"),
                                QStringLiteral("20%"),
                                QStringLiteral("11 159.88 BYN"),
                                QStringLiteral("66 959.28 BYN"),
                                QStringLiteral("-")};
    // Rows 17 and 18 are not merged: one header and one value per column, across all ten columns.
    for (int c = 1; c <= 10; ++c) {
        cells[{17, c}] = {headers[c - 1], "S4"};
        cells[{18, c}] = {values[c - 1], "S4"};
    }
    merged(19, 1, 10, QStringLiteral("Условия оплаты: ") + d.deal.USL_OPL, "S6");
    merged(20, 1, 10, QStringLiteral("Срок поставки : ") + d.deal.DELIVERY_PERIOD, "S6");
    // Rows 21 and 22 reach column 11, unlike the rows around them, which stop at 10.
    merged(21, 1, 11, QStringLiteral("Дополнительные условия : ") + d.deal.ADD_INFORMATION, "S6");
    merged(22, 1, 11, QStringLiteral("Источник финансирования : ") + d.deal.NAME_FINANCE, "S6");
    merged(23, 1, 10, ContractText, "S5");
    merged(25, 1, 10,
           QStringLiteral("xx-код секции; dddddddd-дата торгов, nnn-порядковый номер регистрации сделки"),
           "S6");
    return cells;
}

// A cell's style in the shape the xlrd dump describes it: Times New Roman, always wrapped. Four
// border sides are either all 1 or all 0.
QJsonObject styleDescription(double points, bool bold, const char *h, const char *v, bool borders)
{
    const int line = borders ? 1 : 0;
    return {{"font", "Times New Roman"},
            {"points", points},
            {"bold", bold},
            {"horizontal", h},
            {"vertical", v},
            {"wrap", true},
            {"borders", QJsonArray({line, line, line, line})}};
}

// The seven named styles the layout uses. S1 and S7 are bold at 10 points, S2 is 7-point labels,
// S5 is 7-point text at top left, and S4, S6 and S8 are at 9 points.
QMap<QString, QJsonObject> documentStyles()
{
    return {{"S1", styleDescription(10, true, "centre", "centre", false)},
            {"S7", styleDescription(10, true, "centre", "centre", true)},
            {"S2", styleDescription(7, false, "centre", "centre", true)},
            {"S5", styleDescription(7, false, "left", "top", false)},
            {"S4", styleDescription(9, false, "centre", "centre", true)},
            {"S6", styleDescription(9, false, "left", "top", false)},
            {"S8", styleDescription(9, false, "centre", "centre", false)}};
}

} // namespace

// Checks the deal workbook in four ways: parsing the three reads, the saved layout read back with
// xlrd and with LibreOffice, the export against a live ExchangeHost, and a fake SOAP server. The
// two deals come from initTestCase, and each test writes into its own fresh folder.
class TestDealDocument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void parsesTheThreeReads();
    void layoutAsXlrdReadsIt();
    void cellVariants_data();
    void cellVariants();
    void libreOfficePrintsOnePage();
    void exportsExchangeDeals();
    void traderExportsOwnDealsOnly();
    void refusalAndFailureStopTheExport();
    void unwritableFilesStopTheExport_data();
    void unwritableFilesStopTheExport();
    void exportingAgainOverwrites();
    void amountsThatCannotBePrinted_data();
    void amountsThatCannotBePrinted();

private:
    QString sessionKey(const QString &login);
    dealexport::Result exportAs(const QString &login, int role, const QList<dealexport::DealRow> &rows,
                                bool open = false);
    QJsonObject read(const QString &path);

    std::unique_ptr<ExchangeHost> m_host;
    std::unique_ptr<TradingServer> m_server;
    // The status display of m_server writes here, so the refusal tests can read what the user
    // would see.
    QLabel m_status;
    QTemporaryDir m_dir;
    // A random subfolder of m_dir set in init. Its absence after a failed export shows that
    // nothing was created.
    QString m_documents;
    // Paths the export asked to open, recorded by the openFile stub in exportAs in place of
    // opening them.
    QStringList m_opened;
    int m_otherDeal = 0; // buyer2 against a forestry
    int m_selfDeal = 0;  // the forestry on both sides
    // Cell texts for one live deal, worked out in initTestCase from the market's own records
    // rather than from the export's reads.
    struct Expected
    {
        QString regNumber, nameGood, lotValue, price, vat, cost;
        QString sellerParticipant, buyerParticipant, sellerReg, buyerReg;
        QString sellerBranch, buyerBranch, sellerTrader, buyerTrader;
        QString numDeal;
    };
    // Keyed by deal id; filled for m_otherDeal and m_selfDeal only.
    QMap<int, Expected> m_expected;
};

// Builds the two live deals once for all tests. Setting the message boxes to test mode lets the
// tests read shownBoxes() instead of anything being displayed.
void TestDealDocument::initTestCase()
{
    ui::MessageBox::setTestMode(true);
    m_host = std::make_unique<ExchangeHost>();
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
    m_server = std::make_unique<TradingServer>(TradingState::instance());

    // Two lots of session 12 without bids: one bought by buyer2 through the protocol, one bought
    // by a buying trader of the selling forestry itself.
    int lotA = 0, lotB = 0, sellerFirm = 0;
    m_host->run([&](ExchangeServer &s) {
        Market &m = s.market();
        for (const Lot &lot : m.lots.items) {
            // Only open lots of session 12 with no bids are taken, so the deals made below come
            // from the bids placed here alone.
            if (lot.sessionId != 12 || lot.closed || !lot.bids.isEmpty())
                continue;
            // lotA is the first such lot and fixes the seller firm. lotB must be a later lot of
            // the same firm, so that a trader of that firm can buy from its own forestry.
            if (!lotA) {
                lotA = lot.id;
                sellerFirm = lot.sellerFirmId;
            } else if (!lotB && lot.sellerFirmId == sellerFirm) {
                lotB = lot.id;
            }
        }
        // Trader 90, forestbuyer, placed in sellerFirm; he is the buying trader of the self deal.
        m.accounts.traders.insert(90, Trader{90, QStringLiteral("forestbuyer"), QStringLiteral("forestbuyer"),
                                             5, sellerFirm, QStringLiteral("Лесной Закупщик Пётр"), true});
    });
    QVERIFY(lotA > 0 && lotB > 0);

    TradingState &st = TradingState::instance();
    st.SectionId = 2;
    st.SessionId = 12;
    m_server->setBasePath(m_host->tradingBasePath());
    st.SessionKey = sessionKey(QStringLiteral("buyer2"));
    const QString ids = rq(QStringLiteral("ID_SECTION=2|ID_SESSION=12"));
    // TRADE_TIME arrives as h:m:s. For example, "00:15:00" gives 900 seconds, and the clock is
    // later moved to 901.
    const TradingServer::Reply state =
        m_server->call(QStringLiteral("GetPeriodState"), ids + rq("|ID_MSG=0#"));
    QVERIFY2(state.ok, qPrintable(state.ErrMsg));
    const ResponseText stateText = state.flat();
    const auto stateFields = stateText.fields();
    const QStringList tradeTime = stateFields.text(QLatin1String("TRADE_TIME")).split(QLatin1Char(':'));
    QCOMPARE(tradeTime.size(), 3);
    const int tradeSeconds = tradeTime[0].toInt() * 3600 + tradeTime[1].toInt() * 60 + tradeTime[2].toInt();

    const TradingServer::Reply detail = m_server->call(QStringLiteral("GetRootDemandInfo"),
                                                       ids + rq(QStringLiteral("|ID_DEMAND=%1#").arg(lotA)));
    QVERIFY2(detail.ok, qPrintable(detail.ErrMsg));
    // The bid starts from the lot's detail at its start prices, with the section's price step.
    testsupport::Demand bid = testsupport::Demand::fromDetail(detail.flat().fields());
    bid.sessionId = 12;
    bid.stepPercent = stateFields.fraction(QLatin1String("PRICE_STEP"));
    bid.client = 52; // ИП Соколов В. Н., a client of buyer2's firm
    bid.branch = 521;
    bid.prices = bid.start;
    // buyer2's bid goes through the protocol, as a client would place it.
    const TradingServer::Reply placed = m_server->call(QStringLiteral("AddEngRootDemand"), bid.bid());
    QVERIFY2(placed.ok, qPrintable(placed.ErrMsg));

    m_host->run([&](ExchangeServer &s) {
        Market &m = s.market();
        // lots.items is indexed by the lot's id here, which is what lotB holds.
        Lot &lot = m.lots.items[lotB];
        BuyDemand own;
        own.id = 9001;
        own.traderId = 90;
        own.firmId = lot.sellerFirmId;
        own.clientId = lot.clientId;
        own.financeId = 1;
        own.placedAt = m.clock.now();
        for (const LotGood &g : lot.goods) {
            // volumes.size() before the append is the index of g, so price i goes with good i. A
            // shorter list of current prices gives 0.0 through value().
            own.prices << lot.current.prices.value(int(own.volumes.size()));
            own.volumes << g.volume;
        }
        own.pay.wording = QStringLiteral("Предоплата 100%");
        // The own bid replaces every bid on lotB and is placed in the market directly, not through
        // the protocol. The lot's clock is left at 1 s, counted from now.
        lot.bids = {own};
        lot.clockLeftMs = 1000;
        lot.clockCountedAtMs = m.clock.nowMs();
        // Moves the exchange clock one second past the trading time read above before deals are
        // requested.
        m.clock.advance(tradeSeconds + 1);
    });
    st.SessionKey = sessionKey(QStringLiteral("broker"));
    // Deals are created under the broker's session.
    const TradingServer::Reply made = m_server->call(QStringLiteral("Create_Deals_For_Sched"), ids + "#");
    QVERIFY2(made.ok, qPrintable(made.ErrMsg));

    // What the cells must show, worked out from the market's own records.
    m_host->run([&](ExchangeServer &s) {
        const Market &m = s.market();
        for (const Deal &d : m.deals.items) {
            if (d.lotId != lotA && d.lotId != lotB)
                continue;
            (d.lotId == lotA ? m_otherDeal : m_selfDeal) = d.id;
            Expected e;
            const Firm seller = m.accounts.firms.value(d.sellerFirmId);
            const Firm buyer = m.accounts.firms.value(d.buyerFirmId);
            e.numDeal = QString::number(d.numDeal);
            e.regNumber = d.regNumber;
            e.sellerParticipant = seller.name + QStringLiteral(", ") + seller.address;
            e.buyerParticipant = buyer.name + QStringLiteral(", ") + buyer.address;
            e.sellerReg = seller.unp + QLatin1Char(' ');
            e.buyerReg = buyer.unp + QLatin1Char(' ');
            const Client sc = m.accounts.clients.value(d.sellerClientId);
            const Client bc = m.accounts.clients.value(d.clientId);
            // Both sides act through a client, so rows 12 and 13 apply their rule to each.
            QVERIFY(d.sellerClientId > 0 && d.clientId > 0);
            // The branch whose id matches the deal is kept. With no match the name stays empty and
            // the cell is expected empty.
            for (const Branch &b : sc.branches)
                e.sellerBranch = b.id == d.sellerBranchId ? b.name : e.sellerBranch;
            for (const Branch &b : bc.branches)
                e.buyerBranch = b.id == d.branchId ? b.name : e.buyerBranch;
            const Trader st = m.accounts.traders.value(d.sellerTraderId);
            const Trader bt = m.accounts.traders.value(d.buyerTraderId);
            e.sellerTrader = st.name + QStringLiteral(",  ") + st.login;
            e.buyerTrader = bt.name + QStringLiteral(",  ") + bt.login;
            double volume = 0, sum = 0, vat = 0;
            for (const DealGood &g : d.goods) {
                const double base = roundTo(g.finalPrice * g.volume, 2);
                volume += g.volume;
                sum += base;
                vat += roundTo(base * d.vatRate / 100, 2);
            }
            // A deal of several goods has no single name or price. The name is then left unchecked
            // and the price cell shows "-".
            e.nameGood = d.goods.size() > 1 ? QString() : d.goods[0].name;
            // QString::number gives the shortest form, so 1234.5 stays "1234.5" and 12.0 becomes
            // "12".
            e.lotValue = QString::number(volume) + QStringLiteral(" м3");
            e.price = d.goods.size() > 1 ? QStringLiteral("-") : money(d.goods[0].finalPrice, 2) + " BYN";
            e.vat = money(vat, 2) + QStringLiteral(" BYN");
            e.cost = money(sum + vat, 2) + QStringLiteral(" BYN");
            m_expected.insert(d.id, e);
        }
    });
    QVERIFY(m_otherDeal > 0 && m_selfDeal > 0);
}

void TestDealDocument::init()
{
    QVERIFY(m_dir.isValid());
    // A random name for each test, so files from an earlier test never meet the checks of the
    // next.
    m_documents = m_dir.filePath(QString::number(QRandomGenerator::global()->generate()));
    m_opened.clear();
    m_status.clear();
    // The status label is cleared and reattached before each test, since
    // refusalAndFailureStopTheExport compares its text.
    m_server->setDisplay(statusLabelDisplay(&m_status));
    // refusalAndFailureStopTheExport and amountsThatCannotBePrinted point the server elsewhere, so
    // the base path is reset each time.
    m_server->setBasePath(m_host->tradingBasePath());
    loadTestCurrencies();
}

void TestDealDocument::cleanup()
{
    // Forgets recorded boxes, so each test counts only its own.
    ui::MessageBox::reset();
}

// Opens an exchange session for the login's trader on the host's market and returns its key.
// byLogin is dereferenced, so the login must exist there.
QString TestDealDocument::sessionKey(const QString &login)
{
    QString key;
    m_host->run(
        [&](ExchangeServer &s) { key = s.market().openSession(s.market().accounts.byLogin(login)->id); });
    return key;
}

// Sets the key and role on the shared TradingState. Today is fixed to 30.01.2025, so the folder
// name is known in advance. open decides whether the stub is asked to open each written file.
dealexport::Result TestDealDocument::exportAs(const QString &login, int role,
                                              const QList<dealexport::DealRow> &rows, bool open)
{
    TradingState &st = TradingState::instance();
    st.SessionKey = sessionKey(login);
    st.Role = role;
    dealexport::Options options;
    options.documentsRoot = m_documents;
    options.today = QDate(2025, 1, 30);
    options.openFiles = open;
    // Records the path and reports success, so nothing is launched during the test.
    options.openFile = [this](const QString &path) {
        m_opened << path;
        return true;
    };
    return dealexport::exportDealDocuments(*m_server, st, rows, options);
}

QJsonObject TestDealDocument::read(const QString &path)
{
    QString error;
    const QJsonObject dump = testsupport::readWithXlrd(path, &error);
    // QVERIFY returns from a void function, so it runs inside a lambda. On failure the test is
    // marked failed, and read still returns the empty dump.
    [&] { QVERIFY2(!dump.isEmpty(), qPrintable(error)); }();
    return dump;
}

// Takes 1-based row and column and matches them against the dump's 0-based ones. A missing cell
// yields "<no cell>", so the comparison fails showing where.
QString cellText(const QJsonObject &dump, int row, int column)
{
    for (const QJsonValue &v : dump.value(QStringLiteral("cells")).toArray()) {
        const QJsonObject c = v.toObject();
        if (c.value(QStringLiteral("row")).toInt() == row - 1 &&
            c.value(QStringLiteral("column")).toInt() == column - 1)
            return c.value(QStringLiteral("text")).toString();
    }
    return QStringLiteral("<no cell>");
}

// Per the expectations below: type 1 is the seller, 2 the buyer, 3 the buyer's client, 4 the
// seller's client, 5 the buyer's subdivision and 6 the seller's. Of the two type-3 rows the second
// wins. Types 9 and untyped add nothing.
void TestDealDocument::parsesTheThreeReads()
{
    // Later rows of a type replace earlier ones; unknown and missing types are ignored.
    const dealdocs::DealFirms firms = dealdocs::parseDealFirms(ResponseText::rows(
        rq(QStringLiteral("ID_FIRM_TYPE=1|PARTICIPANT=Продавец, адрес|REG_NUMBER=600012345#"
                          "ID_FIRM_TYPE=2|PARTICIPANT=Покупатель, адрес|REG_NUMBER=191234567#"
                          "ID_FIRM_TYPE=3|PARTICIPANT=Клиент первый|REG_NUMBER=111#"
                          "ID_FIRM_TYPE=5|PARTICIPANT=Филиал покупателя#"
                          "ID_FIRM_TYPE=4|PARTICIPANT=Клиент продавца|REG_NUMBER=444#"
                          "ID_FIRM_TYPE=6|PARTICIPANT=Лесничество|REG_NUMBER=666#"
                          "ID_FIRM_TYPE=3|PARTICIPANT=Клиент второй|REG_NUMBER=333#"
                          "ID_FIRM_TYPE=9|PARTICIPANT=Чужой|REG_NUMBER=999#"
                          "PARTICIPANT=Без типа|REG_NUMBER=000#"))));
    QCOMPARE(firms.seller.participant, QStringLiteral("Продавец, адрес"));
    QCOMPARE(firms.seller.regNumber, QStringLiteral("600012345"));
    QCOMPARE(firms.buyer.participant, QStringLiteral("Покупатель, адрес"));
    QCOMPARE(firms.buyer.regNumber, QStringLiteral("191234567"));
    QCOMPARE(firms.buyerClient.participant, QStringLiteral("Клиент второй"));
    QCOMPARE(firms.buyerClient.regNumber, QStringLiteral("333"));
    QCOMPARE(firms.sellerClient.participant, QStringLiteral("Клиент продавца"));
    QCOMPARE(firms.sellerClient.regNumber, QStringLiteral("444"));
    QCOMPARE(firms.buyerSubdivision, QStringLiteral("Филиал покупателя"));
    QCOMPARE(firms.sellerSubdivision, QStringLiteral("Лесничество"));

    // Only the parties: no clients or subdivisions.
    const dealdocs::DealFirms bare = dealdocs::parseDealFirms(
        ResponseText::rows(rq(QStringLiteral("PARTICIPANT=A|REG_NUMBER=1#PARTICIPANT=B|REG_NUMBER=2#"))));
    QVERIFY(bare.buyerClient.participant.isEmpty() && bare.sellerSubdivision.isEmpty());

    // The first trader row is expected as the seller and the second as the buyer.
    const dealdocs::DealTraders traders = dealdocs::parseDealTraders(ResponseText::rows(
        rq(QStringLiteral("FIO=Лесников Иван|REG_NUMBER=user20#FIO=Покупалов Олег|REG_NUMBER=user21#"))));
    QCOMPARE(traders.seller.fio, QStringLiteral("Лесников Иван"));
    QCOMPARE(traders.seller.regNumber, QStringLiteral("user20"));
    QCOMPARE(traders.buyer.fio, QStringLiteral("Покупалов Олег"));
    QCOMPARE(traders.buyer.regNumber, QStringLiteral("user21"));

    const dealdocs::DealParams deal = dealdocs::parseDealParams(ResponseText::flat(rq(QStringLiteral(
        "NUM_DEAL=7|REG_NUMBER=02/30012025-007|NAME_GOOD=Пиловочник|STANDART=СТБ|LOCATION=кв. 12|"
        "LOT_VALUE=120.5|NAME_ED_IZM=м3|COMBINED_LOT=0|VALUTA=BYN|PRICE=45.2|ACT=Без НДС|SUM_ACT=0|"
        "SUM_DEAL=5446.6|USL_OPL=Предоплата|DELIVERY_PERIOD=до 31.12.2025|ADD_INFORMATION=Нет|"
        "NAME_FINANCE=Кредит#"))));
    QCOMPARE(deal.NUM_DEAL, QStringLiteral("7"));
    QCOMPARE(deal.REG_NUMBER, QStringLiteral("02/30012025-007"));
    QCOMPARE(deal.LOT_VALUE, QStringLiteral("120.5"));
    QCOMPARE(deal.ACT, QStringLiteral("Без НДС"));
    QCOMPARE(deal.SUM_DEAL, QStringLiteral("5446.6"));
    QCOMPARE(deal.DELIVERY_PERIOD, QStringLiteral("до 31.12.2025"));
    QCOMPARE(deal.NAME_FINANCE, QStringLiteral("Кредит"));

    // The deal request is the section, session and deal id as one row.
    QCOMPARE(dealdocs::dealRequest(2, 12, 77), rq(QStringLiteral("ID_SECTION=2|ID_SESSION=12|ID_DEAL=77#")));
    // The date is written year.day.month, so 30.01.2025 gives "2025.30.01".
    QCOMPARE(dealdocs::dealDocumentsFolder(QStringLiteral("/home/u/Documents"), QDate(2025, 1, 30)),
             QStringLiteral("/home/u/Documents/2025.30.01_Лесоматериалы (лес на корню)"));
}

// Saves the sample deal and checks it as xlrd reads it back: the sheet name, each cell's text and
// style, the merges, column widths, page setup and row heights.
void TestDealDocument::layoutAsXlrdReadsIt()
{
    const DealDocumentData data = sampleDeal();
    const workbook::Workbook book = dealdocs::buildDealWorkbook(data, 12, QDate(2025, 1, 30));
    QString error;
    QVERIFY2(dealdocs::saveDealDocument(book, m_documents, QStringLiteral("7.xls"), &error),
             qPrintable(error));
    const QJsonObject dump = read(QDir(m_documents).filePath(QStringLiteral("7.xls")));
    QCOMPARE(dump.value(QStringLiteral("sheets")).toArray(), QJsonArray({"7"}));

    const QMap<CellKey, ExpectedCell> expected = expectedLayout(data, QStringLiteral("30.01.2025"));
    const QMap<QString, QJsonObject> styles = documentStyles();
    QMap<CellKey, QJsonObject> seen;
    for (const QJsonValue &v : dump.value(QStringLiteral("cells")).toArray()) {
        const QJsonObject c = v.toObject();
        seen.insert(
            {c.value(QStringLiteral("row")).toInt() + 1, c.value(QStringLiteral("column")).toInt() + 1}, c);
    }
    // Equal key sets mean the file has no cell the layout lacks, and lacks none the layout has.
    QCOMPARE(seen.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QJsonObject c = seen.value(it.key());
        const QString where = QStringLiteral("row %1, column %2").arg(it.key().first).arg(it.key().second);
        QVERIFY2(c.value(QStringLiteral("text")).toString() == it->text,
                 qPrintable(where + QStringLiteral(": ") + c.value(QStringLiteral("text")).toString()));
        QVERIFY2(c.value(QStringLiteral("style")).toObject() == styles.value(it->style),
                 qPrintable(where + QStringLiteral(" is not ") + it->style));
    }

    QSet<QString> merges;
    for (const QJsonValue &m : dump.value(QStringLiteral("merges")).toArray()) {
        const QJsonArray a = m.toArray();
        // Each merge is read as [first row, ?, first column, end column]. Adding 1 to the first
        // two 0-based values and taking the end as it is gives 1-based "row:first-last". For
        // example [1, 2, 0, 10] gives "2:1-10".
        merges << QStringLiteral("%1:%2-%3").arg(a[0].toInt() + 1).arg(a[2].toInt() + 1).arg(a[3].toInt());
    }
    QSet<QString> expectedMerges = {"2:1-10",  "4:1-10",  "6:1-2",   "6:3-4",   "6:5-6",   "8:1-8",
                                    "19:1-10", "20:1-10", "21:1-11", "22:1-11", "23:1-10", "25:1-10"};
    // Rows 9 to 15 each have two merges, the seller over columns 2 to 5 and the buyer over 6 to
    // 10.
    for (int row = 9; row <= 15; ++row)
        expectedMerges << QStringLiteral("%1:2-5").arg(row) << QStringLiteral("%1:6-10").arg(row);
    QCOMPARE(merges, expectedMerges);

    const QJsonObject columns = dump.value(QStringLiteral("columns")).toObject();
    // Widths of columns 0 to 10 in the dump's own units, compared exactly.
    const int widths[] = {4608, 4608, 4608, 3840, 3328, 3072, 2304, 3584, 3584, 3840, 2304};
    for (int c = 0; c < 11; ++c)
        QCOMPARE(columns.value(QString::number(c)).toInt(), widths[c]);

    const QJsonObject page = dump.value(QStringLiteral("page")).toObject();
    QCOMPARE(page.value(QStringLiteral("landscape")).toBool(), true);
    QCOMPARE(page.value(QStringLiteral("scale")).toInt(), 83);
    QCOMPARE(page.value(QStringLiteral("copies")).toInt(), 3);
    QCOMPARE(page.value(QStringLiteral("left")).toDouble(), 0.4);
    QCOMPARE(page.value(QStringLiteral("top")).toDouble(), 0.4);
    QCOMPARE(page.value(QStringLiteral("right")).toDouble(), 0.4);
    QCOMPARE(page.value(QStringLiteral("bottom")).toDouble(), 0.04);

    // Rows 4 to 23 get heights of their own, the long texts more than one line; 2 and 25 keep the default.
    const QJsonObject rows = dump.value(QStringLiteral("rows")).toObject();
    // A row without a height of its own counts as 0. The rows listed below must reach 7 × 1.1, and
    // rows 2 and 25 must stay at 0.
    auto height = [&](int row) {
        const QJsonObject r = rows.value(QString::number(row - 1)).toObject();
        return r.value(QStringLiteral("custom")).toBool() ? r.value(QStringLiteral("height")).toDouble()
                                                          : 0.0;
    };
    for (int row : {4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23})
        QVERIFY2(height(row) >= 7 * 1.1, qPrintable(QStringLiteral("row %1").arg(row)));
    QCOMPARE(height(2), 0.0);
    QCOMPARE(height(25), 0.0);
    QVERIFY(height(17) > height(20)); // the headers wrap over several lines
    QVERIFY(height(23) > height(25) + 7);
}

// Each row changes one field of the sample deal and lists cells as "row,column=text", 1-based.
void TestDealDocument::cellVariants_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("cells"); // "row,column=text"

    // A combined lot shows "-" for the price but keeps the VAT amount and cost from SUM_ACT and
    // SUM_DEAL.
    QTest::newRow("combined lot: no price, still VAT and cost")
        << "COMBINED_LOT"
        << "1" << QStringList{"18,6=-", "18,8=11 159.88 BYN", "18,9=66 959.28 BYN"};
    // A VAT rate that is not a number is shown as it is. The VAT amount becomes "-", while the
    // cost still shows SUM_DEAL.
    QTest::newRow("VAT rate that is no number")
        << "ACT"
        << "Без НДС" << QStringList{"18,7=Без НДС", "18,8=-", "18,9=66 959.28 BYN"};
    QTest::newRow("empty VAT rate") << "ACT"
                                    << "" << QStringList{"18,7=", "18,8=-"};
    // RUB has no decimals: 45.2 → "45", 11159.88 → "11 160", 66959.28 → "66 959".
    QTest::newRow("roubles without decimals")
        << "VALUTA"
        << "RUB" << QStringList{"18,6=45 RUB", "18,8=11 160 RUB", "18,9=66 959 RUB"};
    QTest::newRow("seller's client has a number of its own")
        << "sellerClientReg"
        << "790112233" << QStringList{"12,2=790112233 ", "12,6=391876543 "};
    QTest::newRow("buyer's client without number") << "buyerClientReg"
                                                   << "" << QStringList{"12,6=         "};
    // A client named exactly like the buyer participant blanks row 13 on the buyer side to eleven
    // spaces. The seller side keeps its client name.
    QTest::newRow("buyer acts for itself")
        << "buyerClientName"
        << "ООО «ЛесТоргИнвест», 220030, г. Минск, ул. Кирова, 18"
        << QStringList{"13,6=           ", "13,2=ГЛХУ «Борисовский лесхоз»"};
    QTest::newRow("no client on the seller's side") << "sellerClientName"
                                                    << "" << QStringList{"13,2=           "};
    QTest::newRow("one participant on both sides")
        << "buyerParticipant"
        << "ГЛХУ «Борисовский лесхоз», 222120, Минская обл., г. Борисов"
        << QStringList{"23,1=" + RequestSheetText};
    // The sheet name check in cellVariants covers this row. Row 20 is listed only to show that the
    // rest of the layout is untouched.
    QTest::newRow("sheet named after the deal number")
        << "NUM_DEAL"
        << "123"
        << QStringList{
               "20,1=Срок поставки : с 01.02.2025 по 31.12.2025, заготовка и вывозка силами покупателя"};
}

void TestDealDocument::cellVariants()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QStringList, cells);
    DealDocumentData d = sampleDeal();
    // Maps each row's field name to the string in d it changes; an unknown name fails the verify
    // that follows.
    QMap<QString, QString *> fields = {{"COMBINED_LOT", &d.deal.COMBINED_LOT},
                                       {"ACT", &d.deal.ACT},
                                       {"VALUTA", &d.deal.VALUTA},
                                       {"NUM_DEAL", &d.deal.NUM_DEAL},
                                       {"sellerClientReg", &d.firms.sellerClient.regNumber},
                                       {"buyerClientReg", &d.firms.buyerClient.regNumber},
                                       {"sellerClientName", &d.firms.sellerClient.participant},
                                       {"buyerClientName", &d.firms.buyerClient.participant},
                                       {"buyerParticipant", &d.firms.buyer.participant}};
    QVERIFY(fields.contains(field));
    *fields[field] = value;
    const workbook::Workbook book = dealdocs::buildDealWorkbook(d, 12, QDate(2025, 1, 30));
    QCOMPARE(book.sheetName(), d.deal.NUM_DEAL);
    for (const QString &cell : cells) {
        const int eq = int(cell.indexOf(QLatin1Char('=')));
        const QStringList at = cell.left(eq).split(QLatin1Char(','));
        // Workbook::text is 0-based, so "18,6" reads text(17, 5).
        QCOMPARE(book.text(at[0].toInt() - 1, at[1].toInt() - 1), cell.mid(eq + 1));
    }
    // Every case except the shared participant must keep the contract text in row 23.
    if (field != QLatin1String("buyerParticipant"))
        QCOMPARE(book.text(22, 0), ContractText);
}

// LibreOffice opens the file, reads the cells where the layout puts them and prints one page.
void TestDealDocument::libreOfficePrintsOnePage()
{
    DealDocumentData data = sampleDeal();
    // Tripling the additional conditions makes row 21 tall, to show that the page still fits on
    // one sheet.
    data.deal.ADD_INFORMATION = data.deal.ADD_INFORMATION.repeated(3);
    const workbook::Workbook book = dealdocs::buildDealWorkbook(data, 12, QDate(2025, 1, 30));
    QString error;
    QVERIFY2(dealdocs::saveDealDocument(book, m_documents, QStringLiteral("7.xls"), &error),
             qPrintable(error));
    const QString file = QDir(m_documents).filePath(QStringLiteral("7.xls"));
    const QString out = m_dir.filePath(QStringLiteral("lo"));
    QVERIFY(QDir().mkpath(out));

    const QString csv = testsupport::convertWithLibreOffice(file, QStringLiteral("csv"), out, &error);
    QVERIFY2(!csv.isEmpty(), qPrintable(error));
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QString csvText = QString::fromUtf8(csvFile.readAll());
    // Line i holds row i + 1, so lines[3] is row 4, lines[17] row 18 and lines[22] row 23. The
    // contract text has commas, so the CSV quotes it.
    const QStringList lines = csvText.split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 25);
    QCOMPARE(lines[3].section(QLatin1Char(','), 0, 0),
             QStringLiteral("ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ"));
    QVERIFY2(lines[17].startsWith(QStringLiteral("02/30012025-007,")), qPrintable(lines[17]));
    QVERIFY2(lines[17].endsWith(QStringLiteral(",1234.5 м3,45.20 BYN,20%,11 159.88 BYN,66 959.28 BYN,-")),
             qPrintable(lines[17]));
    QVERIFY2(lines[22].startsWith(QLatin1Char('"') + ContractText + QLatin1Char('"')), qPrintable(lines[22]));

    const QString pdf = testsupport::convertWithLibreOffice(file, QStringLiteral("pdf"), out, &error);
    QVERIFY2(!pdf.isEmpty(), qPrintable(error));
    QString size;
    QCOMPARE(testsupport::pdfPageCount(pdf, &size), 1);
    QVERIFY2(size.startsWith(QStringLiteral("841.89 x 595")), qPrintable(size)); // A4 landscape
}

void TestDealDocument::exportsExchangeDeals()
{
    // Row -1 is passed over without stopping the export. Files are written only for the two live
    // deals, in the order given, named after their deal numbers.
    const dealexport::Result r =
        exportAs(QStringLiteral("broker"), 4, {{m_otherDeal, 0}, {-1, 0}, {m_selfDeal, 0}}, true);
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::Saved));
    const QString folder =
        QDir(m_documents).filePath(QStringLiteral("2025.30.01_Лесоматериалы (лес на корню)"));
    QCOMPARE(r.message,
             QStringLiteral("Информация по совершённым биржевым сделкам успешно сохранена в директорию \"") +
                 folder + QLatin1Char('"'));
    // Files land in the dated folder under documentsRoot, named by deal number.
    const QStringList files = {QDir(folder).filePath(m_expected[m_otherDeal].numDeal + ".xls"),
                               QDir(folder).filePath(m_expected[m_selfDeal].numDeal + ".xls")};
    QCOMPARE(r.files, files);
    // open is true, so every written file is handed to the stub in the same order.
    QCOMPARE(m_opened, files);

    for (int i = 0; i < 2; ++i) {
        const Expected &e = m_expected[i == 0 ? m_otherDeal : m_selfDeal];
        const QJsonObject dump = read(files[i]);
        QCOMPARE(dump.value(QStringLiteral("sheets")).toArray(), QJsonArray({e.numDeal}));
        QCOMPARE(cellText(dump, 6, 3), QStringLiteral("Торговая сессия №12"));
        QCOMPARE(cellText(dump, 6, 5), QStringLiteral("30.01.2025"));
        QCOMPARE(cellText(dump, 10, 2), e.sellerReg);
        QCOMPARE(cellText(dump, 10, 6), e.buyerReg);
        QCOMPARE(cellText(dump, 11, 2), e.sellerParticipant);
        QCOMPARE(cellText(dump, 11, 6), e.buyerParticipant);
        // The forestries sell for themselves and the forestry buys for itself: their client is
        // the party, left blank; buyer2 buys for a client of its own, which is named.
        const QString noNumber(9, QLatin1Char(' ')), noName(11, QLatin1Char(' '));
        QCOMPARE(cellText(dump, 12, 2), noNumber);
        QCOMPARE(cellText(dump, 13, 2), noName);
        QCOMPARE(cellText(dump, 12, 6), i == 0 ? QStringLiteral("790112233 ") : noNumber);
        QCOMPARE(cellText(dump, 13, 6), i == 0 ? QStringLiteral("ИП Соколов В. Н.") : noName);
        QCOMPARE(cellText(dump, 14, 2), e.sellerBranch);
        QCOMPARE(cellText(dump, 14, 6), e.buyerBranch);
        QCOMPARE(cellText(dump, 15, 2), e.sellerTrader);
        QCOMPARE(cellText(dump, 15, 6), e.buyerTrader);
        QCOMPARE(cellText(dump, 18, 1), e.regNumber);
        if (!e.nameGood.isEmpty())
            QCOMPARE(cellText(dump, 18, 2), e.nameGood);
        QCOMPARE(cellText(dump, 18, 5), e.lotValue);
        QCOMPARE(cellText(dump, 18, 6), e.price);
        QCOMPARE(cellText(dump, 18, 7), QStringLiteral("20%"));
        QCOMPARE(cellText(dump, 18, 8), e.vat);
        QCOMPARE(cellText(dump, 18, 9), e.cost);
        // Row 23 switches to the request sheet text for the deal whose two participants are the
        // same.
        QCOMPARE(cellText(dump, 23, 1), i == 0 ? ContractText : RequestSheetText);
    }
    // The forestry's own deal: one participant, its client, and its own buying trader.
    QCOMPARE(m_expected[m_selfDeal].sellerParticipant, m_expected[m_selfDeal].buyerParticipant);

    // A successful export shows exactly one box, titled TimberDesk, carrying the result message.
    dealexport::showResult(r);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));
    QCOMPARE(ui::MessageBox::lastBox().text, r.message);
}

void TestDealDocument::traderExportsOwnDealsOnly()
{
    // buyer2 with the whole page: the forestry's deal is skipped without a word.
    dealexport::Result r = exportAs(QStringLiteral("buyer2"), 5, {{m_selfDeal, 0}, {m_otherDeal, 1}});
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::Saved));
    QCOMPARE(r.files.size(), 1);
    QVERIFY(r.files[0].endsWith(QLatin1Char('/') + m_expected[m_otherDeal].numDeal + QStringLiteral(".xls")));
    QVERIFY(m_opened.isEmpty());

    // Only another firm's deal chosen, or a viewer: nothing written, and no success message.
    for (int role : {5, 10}) {
        // A fresh, not yet created path for each role, so its absence afterwards shows that no
        // folder was made.
        m_documents = m_dir.filePath(QStringLiteral("nothing%1").arg(role));
        r = exportAs(role == 5 ? QStringLiteral("buyer2") : QStringLiteral("viewer"), role,
                     {{m_selfDeal, 0}});
        QCOMPARE(int(r.outcome), int(dealexport::Outcome::NothingExported));
        QVERIFY(r.files.isEmpty());
        QVERIFY(!QFileInfo::exists(m_documents));
        QVERIFY(!r.message.contains(QStringLiteral("успешно")));
    }
    dealexport::showResult(r);
    QCOMPARE(ui::MessageBox::lastBox().text, dealexport::NothingExportedText);
}

void TestDealDocument::refusalAndFailureStopTheExport()
{
    // A refused read: its ErrMsg in the status label and a box; the next deal is not read.
    dealexport::Result r = exportAs(QStringLiteral("broker"), 4, {{999999, 1}, {m_otherDeal, 1}});
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::Refused));
    QCOMPARE(r.message, QStringLiteral("Сделка 999999 не найдена"));
    QCOMPARE(m_status.text(), r.message);
    QVERIFY(r.files.isEmpty());
    QVERIFY(!QFileInfo::exists(m_documents));
    dealexport::showResult(r);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, r.message);
    ui::MessageBox::reset();

    // The server gone: ShowException's box only.
    m_server->setBasePath(QStringLiteral("http://127.0.0.1:1/LotHallSrv.dll"));
    r = exportAs(QStringLiteral("broker"), 4, {{m_otherDeal, 1}, {m_selfDeal, 1}});
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::CallFailed));
    QVERIFY(r.files.isEmpty());
    // The failed call has already shown its own box.
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    dealexport::showResult(r);
    // showResult adds no second box for CallFailed.
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
}

void TestDealDocument::unwritableFilesStopTheExport_data()
{
    // documentsIsAFile makes the documents path an empty file, so the dated folder cannot be
    // created under it. Otherwise a folder sits at the path of the first deal's file.
    QTest::addColumn<bool>("documentsIsAFile");
    QTest::addColumn<QString>("expectedStart");
    QTest::newRow("documents folder cannot hold folders") << true << "Не удалось создать папку \"";
    QTest::newRow("the file's place is taken by a folder") << false << "Не удалось записать файл \"";
}

void TestDealDocument::unwritableFilesStopTheExport()
{
    QFETCH(bool, documentsIsAFile);
    QFETCH(QString, expectedStart);
    const QString folder =
        QDir(m_documents).filePath(QStringLiteral("2025.30.01_Лесоматериалы (лес на корню)"));
    if (documentsIsAFile) {
        // Opening for writing creates the empty file; it is closed when f goes out of scope.
        QFile f(m_documents);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(QDir(folder).filePath(m_expected[m_otherDeal].numDeal + ".xls")));
    }
    // Writing stops at the first deal. The second deal's file never appears, and no files are
    // reported.
    const dealexport::Result r = exportAs(QStringLiteral("broker"), 4, {{m_otherDeal, 0}, {m_selfDeal, 0}});
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::WriteFailed));
    QVERIFY2(r.message.startsWith(expectedStart), qPrintable(r.message));
    QVERIFY(r.files.isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(m_expected[m_selfDeal].numDeal + ".xls")));
    dealexport::showResult(r);
    QCOMPARE(ui::MessageBox::lastBox().text, r.message);
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Error);
}

// The second export must replace the junk outright, not keep any of it. The smaller size and a
// clean read by a second reader, freexl, show that it did.
void TestDealDocument::exportingAgainOverwrites()
{
    dealexport::Result r = exportAs(QStringLiteral("staff"), 3, {{m_otherDeal, 0}});
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::Saved));
    const QString file = r.files.value(0);
    QFile junk(file);
    QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write(QByteArray(200000, 'x'));
    junk.close();

    r = exportAs(QStringLiteral("staff"), 3, {{m_otherDeal, 0}});
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::Saved));
    QVERIFY(QFileInfo(file).size() < 200000);
    testsupport::FreexlSheet sheet;
    QString error;
    QVERIFY2(testsupport::readWithFreexl(file, sheet, &error), qPrintable(error));
    QCOMPARE(sheet.name, m_expected[m_otherDeal].numDeal);
    // freexl texts are 0-based, so (17, 0) is row 18, column 1: the registration number.
    QCOMPARE(sheet.texts.value({17, 0}), m_expected[m_otherDeal].regNumber);
}

void TestDealDocument::amountsThatCannotBePrinted_data()
{
    // Every deal read gets NUM_DEAL=7 and VALUTA=BYN followed by these fields. An empty and a
    // missing SUM_DEAL are refused alike.
    QTest::addColumn<QString>("fields");  // what GetDealParamsByID sends beside NUM_DEAL and VALUTA
    QTest::addColumn<QString>("refusal"); // empty: the deal is written
    const QString head = QStringLiteral("Информация по сделке №7 не сформирована: ");
    QTest::newRow("no cost") << "COMBINED_LOT=0|PRICE=45.2|ACT=20|SUM_ACT=10|SUM_DEAL="
                             << head + "биржа не передала «Стоимость (с учётом НДС)».";
    QTest::newRow("cost missing") << "COMBINED_LOT=0|PRICE=45.2|ACT=20|SUM_ACT=10"
                                  << head + "биржа не передала «Стоимость (с учётом НДС)».";
    QTest::newRow("price no number") << "COMBINED_LOT=0|PRICE=н/д|ACT=20|SUM_ACT=10|SUM_DEAL=60"
                                     << head + "«Цена (без НДС)» от биржи не число: «н/д».";
    // At a numeric VAT rate an empty SUM_ACT is refused. With a rate that is not a number, no VAT
    // amount is needed at all.
    QTest::newRow("no VAT amount at 20 %")
        << "COMBINED_LOT=0|PRICE=45.2|ACT=20|SUM_ACT=|SUM_DEAL=60" << head + "биржа не передала «Сумма НДС».";
    QTest::newRow("combined lot: no price needed") << "COMBINED_LOT=1|PRICE=|ACT=20|SUM_ACT=10|SUM_DEAL=60"
                                                   << "";
    QTest::newRow("no VAT: no VAT amount needed") << "COMBINED_LOT=0|PRICE=45.2|ACT=Без НДС|SUM_DEAL=60"
                                                  << "";
}

// An amount the exchange did not send is never printed as 0.00 in the document: that deal stops
// the export with the reason, and the deals after it are not read.
void TestDealDocument::amountsThatCannotBePrinted()
{
    QFETCH(QString, fields);
    QFETCH(QString, refusal);
    testsupport::FakeSoapServer fake;
    using testsupport::FakeReply;
    // Standing replies answer every deal alike, so deals 70 and 71 read identical firms, traders
    // and parameters.
    fake.setStanding(QStringLiteral("GetFirmsParamsByDeal"),
                     FakeReply::result(true, rq(QStringLiteral("PARTICIPANT=A|REG_NUMBER=1#"
                                                               "PARTICIPANT=B|REG_NUMBER=2#"))));
    fake.setStanding(QStringLiteral("GetTradersParamsByDeal"),
                     FakeReply::result(true, rq(QStringLiteral("FIO=C|REG_NUMBER=c#FIO=D|REG_NUMBER=d#"))));
    fake.setStanding(QStringLiteral("GetDealParamsByID"),
                     FakeReply::result(true, rq(QStringLiteral("NUM_DEAL=7|VALUTA=BYN|") + fields + "#")));
    m_server->setBasePath(fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"));

    const dealexport::Result r = exportAs(QStringLiteral("broker"), 4, {{70, 1}, {71, 1}});
    // Counts the deal parameter reads sent to the fake server: 2 when both deals are written, 1
    // when the first deal stops the export.
    const int dealReads = int(std::count_if(fake.requests().cbegin(), fake.requests().cend(),
                                            [](const testsupport::RecordedRequest &q) {
                                                return q.operation == QLatin1String("GetDealParamsByID");
                                            }));
    if (refusal.isEmpty()) {
        QCOMPARE(int(r.outcome), int(dealexport::Outcome::Saved));
        QCOMPARE(r.files.size(), 2);
        QCOMPARE(dealReads, 2);
        return;
    }
    QCOMPARE(int(r.outcome), int(dealexport::Outcome::BadAmount));
    QCOMPARE(r.message, refusal);
    QCOMPARE(m_status.text(), refusal);
    QVERIFY(r.files.isEmpty());
    // A refusal leaves the documents folder uncreated, and the status label carries the same
    // refusal text as the box.
    QVERIFY(!QFileInfo::exists(m_documents));
    QCOMPARE(dealReads, 1);
    dealexport::showResult(r);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, refusal);
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Error);
}

// The QLabel member needs a widgets application, which QTEST_MAIN provides here.
QTEST_MAIN(TestDealDocument)
#include "tst_dealdocument.moc"
