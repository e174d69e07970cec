// The loads of the reference lists: requests on the wire, what is read, how failures show,
// and one start-up's worth of loads against the local exchange.
#include "CallDisplays.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "ReferenceLists.h"
#include "RequestTexts.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"

#include <QComboBox>
#include <QLabel>
#include <QtTest>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;
using namespace referencelists;

using testsupport::Del;
using testsupport::rq;

namespace {

// Collects the text of each item in order, so one comparison checks the whole visible list of a
// box.
QStringList captions(const QComboBox &box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

// Reads each item's user data as an int; the loaders store the record code there, so this list
// lines up by position with captions.
QList<int> codes(const QComboBox &box)
{
    QList<int> out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemData(i).toInt();
    return out;
}

// The records of the lists, one text per record with "|" between the fields.
QStringList currencyRecords()
{
    // Flattens the global CurrencyList after a load so one comparison covers code, name, precision
    // and both flags; the expected texts show the flags as 1 or 0.
    QStringList out;
    for (const referencelists::Currency &c : CurrencyList)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(c.code)
                   .arg(c.name)
                   .arg(c.precision)
                   .arg(c.national)
                   .arg(c.preferred);
    return out;
}

// Turns an absent value into "-" so present and absent optionals can both be checked with one
// QCOMPARE of text.
QString optionalText(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Canned one-record answers; initialLoadFailures sends them as the successful reply for every list
// that is not the one meant to fail.
const QString MomentsAnswer =
    QStringLiteral("ID_PAYMENT_MOMENT=1|PAYMENT_MOMENT=с даты регистрации|SIGN_TYPE_DAY=1#");
const QString ConditionsAnswer = QStringLiteral("ID_PAYMENT_CONDITION=1|ID_VOLUME=|ID_PAYMENT_TYPE=1|"
                                                "ID_MOMENT_PREPAYMENT=1|ID_MOMENT_DELAY=#");
const QString TermsAnswer =
    QStringLiteral("ID_TERM=1|TERM=в течение 1 месяца|SIGN_LONGTIME_DEAL=0|PERIOD=1#");

} // namespace

// Each private slot is one test; Qt Test calls init before and cleanup after every slot, so each
// starts from empty lists, a fresh fake server and no counted message boxes.
class TestReferenceLists : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void currencies();
    void currencyFailures_data();
    void currencyFailures();
    void initialLoads();
    void initialLoadFailures_data();
    void initialLoadFailures();
    void financeSources();
    void financeSourcesAfterRefusal();
    void clients();
    void clientsRefused();
    void noSessionNoCall();
    void branches();
    void localExchange();

private:
    // Fake SOAP endpoint; it queues replies per operation and records every request so tests can
    // read operation, request text and account.
    std::unique_ptr<FakeSoapServer> m_server;
    // The client under test; init points it at m_server and gives it m_status as its display.
    std::unique_ptr<TradingServer> m_trading;
    // Label the client writes status texts into; tests read it back to see how a failure was
    // reported.
    std::unique_ptr<QLabel> m_status;
};

void TestReferenceLists::init()
{
    // The trading state and the reference lists are shared globals, so both are reset here, or one
    // slot would see lists loaded by another.
    TradingState::resetForTests();
    clearReferenceLists();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    m_status = std::make_unique<QLabel>();
    m_trading = std::make_unique<TradingServer>(TradingState::instance());
    m_trading->setDisplay(statusLabelDisplay(m_status.get()));
    // Every call in these tests goes to the fake server, except in localExchange, which repoints
    // the base path.
    m_trading->setBasePath(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    m_trading->setSettings(settings);
    TradingState &s = TradingState::instance();
    // The key goes out as each request's account and SessionId 57 as ID_SESSION, as currencies and
    // initialLoads check.
    s.SessionKey = QStringLiteral("KEY-5");
    s.SectionId = 2;
    s.SessionId = 57;
}

void TestReferenceLists::cleanup()
{
    ui::MessageBox::reset();
    // The client is destroyed before the server it was pointed at.
    m_trading.reset();
    m_server.reset();
}

void TestReferenceLists::currencies()
{
    // The answer tests reading: "byn" is upper-cased to BYN, RUB lacks IS_NATIONAL_CURRENCY and
    // reads as 0, and two of the three records are preferred.
    m_server->enqueue(
        QStringLiteral("GetSessionCurrency"),
        FakeReply::result(true, rq("CODE_VAL=933|VAL_NAME_ENG=byn|PRECISION=2|IS_NATIONAL_CURRENCY=1|"
                                   "IS_PREFFERED=1#"
                                   "CODE_VAL=643|VAL_NAME_ENG=RUB|PRECISION=0|IS_PREFFERED=0#"
                                   "CODE_VAL=840|VAL_NAME_ENG=usd|PRECISION=2|IS_NATIONAL_CURRENCY=0|"
                                   "IS_PREFFERED=1#")));
    QComboBox cbDealsCurrency;
    // A stale item the load must replace rather than append to.
    cbDealsCurrency.addItem(QStringLiteral("old"));
    QVERIFY(GetCurrencyList(&cbDealsCurrency, *m_trading));

    const auto sent = m_server->lastRequest();
    QCOMPARE(sent.operation, QStringLiteral("GetSessionCurrency"));
    QCOMPARE(sent.request, QStringLiteral("ID_SESSION=57")); // no ending character
    QCOMPARE(sent.account, QStringLiteral("KEY-5"));

    QCOMPARE(currencyRecords(), (QStringList{"933|BYN|2|1|1", "643|RUB|0|0|0", "840|USD|2|0|1"}));
    QCOMPARE(captions(cbDealsCurrency), (QStringList{"BYN", "RUB", "USD"}));
    QCOMPARE(codes(cbDealsCurrency), (QList<int>{933, 643, 840}));
    // BYN at index 0 and USD at index 2 are both preferred and the selection lands on 2, so the
    // last preferred record wins.
    QCOMPARE(cbDealsCurrency.currentIndex(), 2); // the later preferred one
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestReferenceLists::currencyFailures_data()
{
    // Two failure shapes: a refusal (result false, status text, code 6) and a SOAP fault; both put
    // their text on the status label, only the fault adds a message box.
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("boxes");
    QTest::newRow("refused") << false << "Сессия не найдена" << 0;
    QTest::newRow("transport failure") << true << "Access violation" << 1;
}

void TestReferenceLists::currencyFailures()
{
    QFETCH(bool, fault);
    QFETCH(QString, status);
    QFETCH(int, boxes);
    m_server->enqueue(QStringLiteral("GetSessionCurrency"),
                      fault ? FakeReply::fault(status) : FakeReply::result(false, {}, status, 6));
    QComboBox cbDealsCurrency;
    cbDealsCurrency.addItem(QStringLiteral("kept"));
    // On failure the global list stays empty and the box keeps its old item, as the next two
    // checks show.
    QVERIFY(!GetCurrencyList(&cbDealsCurrency, *m_trading));
    QVERIFY(CurrencyList.isEmpty());
    QCOMPARE(captions(cbDealsCurrency), QStringList{"kept"});
    QCOMPARE(m_status->text(), status);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), boxes);
}

void TestReferenceLists::initialLoads()
{
    m_server->enqueue(
        QStringLiteral("GetAllDeliveryPeriod"),
        FakeReply::result(true, rq("ID_TERM=1|TERM=в течение 1 месяца|SIGN_LONGTIME_DEAL=0|PERIOD=1#"
                                   "TERM=до указанной даты|ID_TERM=32#")));
    m_server->enqueue(QStringLiteral("GetPaymentMoments"),
                      FakeReply::result(true, rq("ID_PAYMENT_MOMENT=1|PAYMENT_MOMENT=с даты регистрации|"
                                                 "SIGN_TYPE_DAY=1#"
                                                 "id_payment_moment=2|payment_moment=с даты вывозки#")));
    m_server->enqueue(QStringLiteral("GetPaymentConditions"),
                      FakeReply::result(true, rq("ID_PAYMENT_CONDITION=4|ID_VOLUME=|ID_PAYMENT_TYPE=2|"
                                                 "ID_MOMENT_PREPAYMENT=1|ID_MOMENT_DELAY=3#")));
    // An empty string means all three loads succeeded; otherwise it is the failing list's message,
    // as initialLoadFailures checks.
    QCOMPARE(loadInitialReferenceLists(*m_trading), QString());

    const auto sent = m_server->requests();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(0).operation, QStringLiteral("GetAllDeliveryPeriod"));
    // This request ends with "#", unlike the currency request's bare field.
    QCOMPARE(sent.at(0).request, QStringLiteral("ID_SESSION=57#"));
    QCOMPARE(sent.at(0).account, QStringLiteral("KEY-5"));
    QCOMPARE(sent.at(1).operation, QStringLiteral("GetPaymentMoments"));
    QCOMPARE(sent.at(2).operation, QStringLiteral("GetPaymentConditions"));

    // Fields are found by name in any order and case; missing ones take the record's defaults.
    QCOMPARE(DeliveryTermList.size(), 2);
    QCOMPARE(DeliveryTermList.at(0).id, 1);
    QCOMPARE(DeliveryTermList.at(0).period, 1);
    QCOMPARE(DeliveryTermList.at(1).id, 32);
    QCOMPARE(DeliveryTermList.at(1).name, QStringLiteral("до указанной даты"));
    // The second term has ID_TERM after TERM and no PERIOD, so period takes the default 0.
    QCOMPARE(DeliveryTermList.at(1).period, 0);
    QCOMPARE(PaymentMomentList.size(), 2);
    QCOMPARE(PaymentMomentList.at(1).id, 2);
    QCOMPARE(PaymentMomentList.at(1).name, QStringLiteral("с даты вывозки"));
    // The second moment has lower-case names and no SIGN_TYPE_DAY, yet dayType reads 1, so that
    // field's default is 1, not 0.
    QCOMPARE(PaymentMomentList.at(1).dayType, 1);
    // An empty field is absent, which is what the payment conditions dialog asks of a combination.
    QCOMPARE(PaymentConditionList.size(), 1);
    const referencelists::PaymentCondition &c = PaymentConditionList.at(0);
    QCOMPARE(c.id, 4);
    QCOMPARE(optionalText(c.volumeId), QStringLiteral("-"));
    QCOMPARE(c.paymentType, 2);
    QCOMPARE(optionalText(c.prepaymentMoment), QStringLiteral("1"));
    QCOMPARE(optionalText(c.delayMoment), QStringLiteral("3"));
    // The initial loads fetch only terms, moments and conditions, so VolumeList is left empty.
    QVERIFY(VolumeList.isEmpty());
}

void TestReferenceLists::initialLoadFailures_data()
{
    // Loads run in the order terms, moments, conditions and stop at the first failure, so calls is
    // 1, 2 or 3 by which one fails.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("how"); // 0 refused, 1 empty answer, 2 transport failure
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("boxes");

    const QString terms = QStringLiteral("GetAllDeliveryPeriod");
    const QString moments = QStringLiteral("GetPaymentMoments");
    const QString conditions = QStringLiteral("GetPaymentConditions");
    QTest::newRow("terms refused") << terms << 0 << DeliveryTermsFailedText << 1 << "refused" << 0;
    QTest::newRow("terms empty") << terms << 1 << DeliveryTermsFailedText << 1 << "" << 0;
    // The delivery terms load keeps a transport failure to itself.
    QTest::newRow("terms unreachable") << terms << 2 << DeliveryTermsFailedText << 1 << "" << 0;
    // A refusal shows its status text with no box; a fault from moments or conditions shows
    // "Access violation" and one box.
    QTest::newRow("moments refused") << moments << 0 << PaymentMomentsFailedText << 2 << "refused" << 0;
    QTest::newRow("moments unreachable")
        << moments << 2 << PaymentMomentsFailedText << 2 << "Access violation" << 1;
    // An empty successful answer counts as a failure but leaves the status label blank.
    QTest::newRow("conditions empty") << conditions << 1 << PaymentConditionsFailedText << 3 << "" << 0;
    QTest::newRow("conditions unreachable")
        << conditions << 2 << PaymentConditionsFailedText << 3 << "Access violation" << 1;
}

void TestReferenceLists::initialLoadFailures()
{
    QFETCH(QString, failing);
    QFETCH(int, how);
    QFETCH(QString, message);
    QFETCH(int, calls);
    QFETCH(QString, status);
    QFETCH(int, boxes);
    const QMap<QString, QString> answers{{QStringLiteral("GetAllDeliveryPeriod"), rq(TermsAnswer)},
                                         {QStringLiteral("GetPaymentMoments"), rq(MomentsAnswer)},
                                         {QStringLiteral("GetPaymentConditions"), rq(ConditionsAnswer)}};
    // Each operation gets a reply: the failing one gets the bad reply chosen by how (refusal with
    // code 3, empty answer or fault), the rest get their canned good answer.
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
        if (it.key() != failing)
            m_server->setStanding(it.key(), FakeReply::result(true, it.value()));
        else if (how == 0)
            m_server->setStanding(it.key(), FakeReply::result(false, {}, QStringLiteral("refused"), 3));
        else if (how == 1)
            m_server->setStanding(it.key(), FakeReply::result(true, {}));
        else
            m_server->setStanding(it.key(), FakeReply::fault(QStringLiteral("Access violation")));
    }
    QCOMPARE(loadInitialReferenceLists(*m_trading), message);
    QCOMPARE(m_server->requestCount(), calls); // stops at the first failure
    QCOMPARE(m_status->text(), status);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), boxes);
}

void TestReferenceLists::financeSources()
{
    m_server->enqueue(QStringLiteral("GetAllFinance"),
                      FakeReply::result(true, rq("ID_FINANCE=1|NAME_FINANCE=Собственные средства#"
                                                 "ID_FINANCE=2|NAME_FINANCE=Кредитные средства банка#"
                                                 "ID_FINANCE=5|NAME_FINANCE=Бюджет#")));
    QComboBox cbBuyFinance;
    cbBuyFinance.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    cbBuyFinance.setCurrentIndex(1);
    // 901 goes out as ID_DEMAND, and the request ends with the field separator rather than "#".
    loadFinanceSources(&cbBuyFinance, 901, *m_trading);

    QCOMPARE(m_server->lastRequest().request, QStringLiteral("ID_DEMAND=901") + Del);
    QCOMPARE(captions(cbBuyFinance),
             (QStringList{"Собственные средства", "Кредитные средства банка", "Бюджет"}));
    QCOMPARE(codes(cbBuyFinance), (QList<int>{1, 2, 5}));
    // The three items are replaced, yet index 1 selected before the load is still selected after
    // it.
    QCOMPARE(cbBuyFinance.currentIndex(), 1);
}

void TestReferenceLists::financeSourcesAfterRefusal()
{
    m_server->enqueue(QStringLiteral("GetAllFinance"),
                      FakeReply::result(false, {}, QStringLiteral("Нет данных"), 6));
    QComboBox cbBuyFinance;
    cbBuyFinance.addItems({QStringLiteral("a"), QStringLiteral("b")});
    cbBuyFinance.setCurrentIndex(1);
    loadFinanceSources(&cbBuyFinance, 902, *m_trading);
    // After a refusal the box is emptied and has no selection, unlike the currency load, which
    // keeps the old items.
    QCOMPARE(cbBuyFinance.count(), 0);
    QCOMPARE(cbBuyFinance.currentIndex(), -1);
    QCOMPARE(m_status->text(), QStringLiteral("Нет данных"));
}

void TestReferenceLists::clients()
{
    // SalerBuyerState goes out as ID_NAPRAV: 2 here, 1 in branches and localExchange.
    TradingState::instance().SalerBuyerState = 2;
    m_server->enqueue(QStringLiteral("GetBuyerClients"),
                      FakeReply::result(true, rq("ID_CLIENT=41|NAME_CLIENT=ООО «ЛесТоргИнвест»#"
                                                 "NAME_CLIENT=ООО «Северный пиломатериал»|ID_CLIENT=42#")));
    const auto clients = readBuyerClients(*m_trading);
    QCOMPARE(m_server->lastRequest().request, rq(QStringLiteral("ID_SESSION=57|ID_NAPRAV=2#")));
    QVERIFY(clients);
    QCOMPARE(clients->size(), 2);
    QCOMPARE(clients->at(1).id, QStringLiteral("42"));
    QCOMPARE(clients->at(1).name, QStringLiteral("ООО «Северный пиломатериал»"));

    QComboBox cbBuyClientCode;
    cbBuyClientCode.addItem(QStringLiteral("stale"));
    // The stale item is replaced; the text ids 41 and 42 become int item data and the first client
    // is selected.
    fillClientBox(&cbBuyClientCode, *clients);
    QCOMPARE(captions(cbBuyClientCode), (QStringList{"ООО «ЛесТоргИнвест»", "ООО «Северный пиломатериал»"}));
    QCOMPARE(codes(cbBuyClientCode), (QList<int>{41, 42}));
    QCOMPARE(cbBuyClientCode.currentIndex(), 0);
}

void TestReferenceLists::clientsRefused()
{
    m_server->enqueue(QStringLiteral("GetBuyerClients"),
                      FakeReply::result(false, {}, QStringLiteral("Нет клиентов"), 6));
    // A refusal gives a false result and leaves the server's status text on the label.
    QVERIFY(!readBuyerClients(*m_trading));
    QCOMPARE(m_status->text(), QStringLiteral("Нет клиентов"));
}

void TestReferenceLists::noSessionNoCall()
{
    // With SessionId -1 both loads stop before any request and report the no-session text;
    // requestCount 0 shows nothing went out.
    TradingState::instance().SessionId = -1;
    QVERIFY(!readBuyerClients(*m_trading));
    QCOMPARE(m_status->text(), QStringLiteral("Не выбрана сессия"));
    // Clearing in between proves the second text comes from GetClientBranches itself.
    m_status->clear();
    GetClientBranches(*m_trading);
    QCOMPARE(m_status->text(), QStringLiteral("Не выбрана сессия"));
    QCOMPARE(m_server->requestCount(), 0);
}

void TestReferenceLists::branches()
{
    TradingState::instance().SalerBuyerState = 1;
    m_server->enqueue(QStringLiteral("GetBranchesList"),
                      FakeReply::result(true, rq("ID_CLIENT=41|ID_FIRM_BRANCH=411|NAME_SHORT=Головной офис#"
                                                 "ID_CLIENT=42|ID_FIRM_BRANCH=421|NAME_SHORT=Склад#"
                                                 "ID_CLIENT=41|ID_FIRM_BRANCH=412|NAME_SHORT=Цех#")));
    // GetClientBranches keeps all three records in BranchList whatever their client;
    // fillClientBranches then filters by client id.
    GetClientBranches(*m_trading);
    QCOMPARE(m_server->lastRequest().request, rq(QStringLiteral("ID_SESSION=57|ID_NAPRAV=1#")));
    QCOMPARE(BranchList.size(), 3);

    QComboBox cbBuyBranch;
    // Client 41 has branches 411 and 412, kept in answer order; with two choices the box is
    // enabled.
    fillClientBranches(&cbBuyBranch, 41);
    QCOMPARE(captions(cbBuyBranch), (QStringList{"Головной офис", "Цех"}));
    QCOMPARE(codes(cbBuyBranch), (QList<int>{411, 412}));
    QCOMPARE(cbBuyBranch.currentIndex(), 0);
    QVERIFY(cbBuyBranch.isEnabled());
    // With one branch for client 42 the box is disabled.
    fillClientBranches(&cbBuyBranch, 42);
    QCOMPARE(captions(cbBuyBranch), QStringList{"Склад"});
    QVERIFY(!cbBuyBranch.isEnabled());
    // An id with no branches leaves the box empty.
    fillClientBranches(&cbBuyBranch, 99);
    QCOMPARE(cbBuyBranch.count(), 0);
}

void TestReferenceLists::localExchange()
{
    // Runs against a local exchange instead of the fake server: a session is opened in its market
    // for login "buyer1" and its key is used as the account.
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    QString key;
    host.run(
        [&](ExchangeServer &s) { key = s.market().openSession(s.market().accounts.byLogin("buyer1")->id); });
    TradingState &state = TradingState::instance();
    state.SessionKey = key;
    state.SessionId = 12;
    state.SalerBuyerState = 1;
    m_trading->setBasePath(host.tradingBasePath());

    QComboBox cbDealsCurrency;
    QVERIFY(GetCurrencyList(&cbDealsCurrency, *m_trading));
    QCOMPARE(captions(cbDealsCurrency), (QStringList{"BYN", "RUB", "USD"}));
    QCOMPARE(cbDealsCurrency.currentIndex(), 0);
    // The lookup ignores case: "rub" finds RUB, whose precision is 0.
    QCOMPARE(CurrencyPrecision(QStringLiteral("rub")), 0);

    QCOMPARE(loadInitialReferenceLists(*m_trading), QString());
    QCOMPARE(DeliveryTermList.size(), 5);
    // DeliveryTermIndex turns the text "12" into a position in DeliveryTermList, here that of the
    // term "в течение 12 месяцев".
    QCOMPARE(DeliveryTermList.at(DeliveryTermIndex(QStringLiteral("12"))).name,
             QStringLiteral("в течение 12 месяцев"));
    QVERIFY(!PaymentMomentList.isEmpty());
    QVERIFY(!PaymentConditionList.isEmpty());

    const auto clients = readBuyerClients(*m_trading);
    QVERIFY(clients);
    QComboBox cbBuyClientCode;
    fillClientBox(&cbBuyClientCode, *clients);
    GetClientBranches(*m_trading);
    QCOMPARE(captions(cbBuyClientCode), (QStringList{"ООО «ЛесТоргИнвест»", "ООО «Северный пиломатериал»"}));
    QComboBox cbBuyBranch;
    // clientIdByName maps the selected caption back to its id; for the first client that gives
    // branches 411 and 412.
    fillClientBranches(&cbBuyBranch, clientIdByName(*clients, cbBuyClientCode.currentText()));
    QCOMPARE(codes(cbBuyBranch), (QList<int>{411, 412}));
    // A blank status label shows that no load in the sequence reported a failure.
    QCOMPARE(m_status->text(), QString());
}

QTEST_MAIN(TestReferenceLists)
#include "tst_referencelists.moc"
