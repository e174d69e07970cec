// The session choice: which sessions are offered, what choosing one sets, and failures.
#include "CallDisplays.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "RequestTexts.h"
#include "StartupComponents.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "USessions.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

using testsupport::Del;

namespace {

// Builds one session record for a fake GetSessions answer: four KEY=value fields joined by Del and
// closed by '#', with TYPE_SESSION fixed at 3 and the market type defaulting to 1. For example,
// row(12, name) gives ID_SESSION=12, NAME_SESSION=name, ID_TYPE_MARKET=1 and TYPE_SESSION=3#.
// Joining several rows with + gives an answer with several records.
QString row(int id, const QString &name, int market = 1)
{
    return QStringLiteral("ID_SESSION=%1").arg(id) + Del + QStringLiteral("NAME_SESSION=") + name + Del +
           QStringLiteral("ID_TYPE_MARKET=%1").arg(market) + Del + QStringLiteral("TYPE_SESSION=3#");
}

// Collects the combo box captions in item order, so a whole offered list can be checked in one
// QCOMPARE. An empty box gives an empty list.
QStringList captions(const QComboBox &box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

} // namespace

// Each slot gets a fresh fake server, trading server, status label and dialog from init(). The
// global TradingState singleton is reset there too, so no session chosen by one test leaks into
// the next.
class TestSessions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterChoosesTheSession();
    void offeredSessions_data();
    void offeredSessions();
    void onlyOneIsTakenAtOnce();
    void sessionTableKeepsEveryField();
    void chooseWithoutChanging();
    void chooseAnother();
    void cancelTakesNothing();
    void failures_data();
    void failures();
    void noSectionNoCall();
    void localExchangeThroughStartup();

private:
    // Answers queued replies by SOAP method name and records each request, so tests can check both
    // what was sent and how many requests went out.
    std::unique_ptr<FakeSoapServer> m_server;
    // Sends the dialog's calls to m_server and writes its status text into m_status.
    std::unique_ptr<TradingServer> m_trading;
    // Starts as "before", so a test can tell whether any status text was written at all.
    std::unique_ptr<QLabel> m_status;
    // The dialog is only given m_trading by its raw pointer, so it must be destroyed first.
    std::unique_ptr<TFSessions> m_dialog;
};

// The global state is reset before anything is built. SessionKey and SectionId are set last, and
// Init() reads them: offeredSessions checks that the request carries ID_SECTION=2 and the account
// KEY-9.
void TestSessions::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    m_status = std::make_unique<QLabel>(QStringLiteral("before"));
    m_trading = std::make_unique<TradingServer>(TradingState::instance());
    m_trading->setDisplay(statusLabelDisplay(m_status.get()));
    // Every call goes to the fake server's own URL, so no real network is touched.
    m_trading->setBasePath(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    m_trading->setSettings(settings);
    m_dialog = std::make_unique<TFSessions>();
    m_dialog->setServer(m_trading.get());
    TradingState &s = TradingState::instance();
    s.SessionKey = QStringLiteral("KEY-9");
    s.SectionId = 2;
}

// Teardown runs in reverse dependency order: the dialog holds m_trading, and m_trading points at
// m_server's URL.
void TestSessions::cleanup()
{
    ui::MessageBox::reset();
    m_dialog.reset();
    m_trading.reset();
    m_server.reset();
}

// Checks that the widgets exist under the object names the dialog code looks up. It then walks the
// keyboard path: two sessions are offered, the second is picked, and Return accepts it.
void TestSessions::enterChoosesTheSession()
{
    auto *input = m_dialog->findChild<QPushButton *>(QStringLiteral("btnInput"));
    auto *sessions = m_dialog->findChild<QComboBox *>(QStringLiteral("cbSessions"));
    QVERIFY(input && sessions && m_dialog->findChild<QPushButton *>(QStringLiteral("btnExit")) &&
            m_dialog->findChild<QLabel *>(QStringLiteral("RzLabel3")));
    // A non-editable box means only sessions from the server's answer can be picked.
    QVERIFY(!sessions->isEditable());

    m_server->enqueue(QStringLiteral("GetSessions"),
                      FakeReply::result(true, row(12, QStringLiteral("Аукцион леса на корню №12")) +
                                                  row(14, QStringLiteral("Аукцион леса на корню №14"))));
    QCOMPARE(m_dialog->Init(), 2);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    sessions->setCurrentIndex(1);
    // " Выбрать " is the default button: Enter takes the chosen session.
    QVERIFY(input->isDefault());
    // The key goes to the dialog itself, not to a button, so only the default-button handling can
    // accept it.
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(TradingState::instance().SessionId, 14);
}

// Pins down which names are offered. The stem must follow a plain space; any letter case counts. A
// name is dropped when the stem starts it, is glued to a letter, or follows a tab. Sessions
// without the stem are also dropped.
void TestSessions::offeredSessions_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<QStringList>("offered");

    const QString a = QStringLiteral("Аукцион леса на корню №12");
    const QString b = QStringLiteral("Повторный аукцион леса на корню №14");
    QTest::newRow("sawn timber dropped")
        << row(12, a) + row(14, b) + row(15, QStringLiteral("Торги пиломатериалами")) << QStringList{a, b};
    QTest::newRow("any letter case") << row(12, QStringLiteral("Аукцион На КоРнЮ")) + row(13, a)
                                     << QStringList{"Аукцион На КоРнЮ", a};
    QTest::newRow("stem at the start")
        << row(12, QStringLiteral("Корню аукцион")) + row(13, a) << QStringList{a};
    QTest::newRow("stem after a letter")
        << row(12, QStringLiteral("Аукцион подкорню")) + row(13, a) << QStringList{a};
    QTest::newRow("stem after a tab")
        << row(12, QStringLiteral("Аукцион на\tкорню")) + row(13, a) << QStringList{a};
    QTest::newRow("none") << row(15, QStringLiteral("Торги пиломатериалами")) << QStringList{};
    QTest::newRow("empty answer") << QString() << QStringList{};
}

// The same checks run for every row. Init() returns the offered count. The request carries section
// 2 and market type 1 under the session key. The first item is selected when anything is offered.
void TestSessions::offeredSessions()
{
    QFETCH(QString, response);
    QFETCH(QStringList, offered);
    m_server->enqueue(QStringLiteral("GetSessions"), FakeReply::result(true, response));

    QCOMPARE(m_dialog->Init(), offered.size());
    const auto sent = m_server->lastRequest();
    QCOMPARE(sent.request, QStringLiteral("ID_SECTION=2") + Del + QStringLiteral("ID_TYPE_MARKET=1#"));
    QCOMPARE(sent.account, QStringLiteral("KEY-9"));
    QCOMPARE(captions(*m_dialog->cbSessions), offered);
    // With nothing offered the box has no current item, so currentIndex is -1.
    QCOMPARE(m_dialog->cbSessions->currentIndex(), offered.isEmpty() ? -1 : 0);
    // The session table keeps only offered sessions: in the sawn-timber row, 3 records arrive and
    // 2 are kept.
    QCOMPARE(TFSessions::sessionTable().size(), offered.size());
    // Several sessions: nothing is taken until the user chooses.
    if (offered.size() != 1)
        QCOMPARE(TradingState::instance().SessionId, -1);
}

// Two records arrive but only one is offered, so Init() takes it without the dialog. It copies the
// id, the market type 7 from the record and the name, and sets LoadStage to 2.
void TestSessions::onlyOneIsTakenAtOnce()
{
    m_server->enqueue(QStringLiteral("GetSessions"),
                      FakeReply::result(true, row(15, QStringLiteral("Торги пиломатериалами")) +
                                                  row(13, QStringLiteral("Аукцион леса на корню №13"), 7)));
    QCOMPARE(m_dialog->Init(), 1);
    const TradingState &s = TradingState::instance();
    QCOMPARE(s.SessionId, 13);
    QCOMPARE(s.TypeMarketId, 7);
    QCOMPARE(s.SessionName, QStringLiteral("Аукцион леса на корню №13"));
    QCOMPARE(s.LoadStage, 2);
    // The item data holds the session id, which is how a choice is mapped back to its record.
    QCOMPARE(m_dialog->cbSessions->itemData(0).toInt(), 13);
}

// Fields are read by key, not by position. The first record lists its name before an unreadable ID
// and has no market or type fields. It is still kept, because its name has the stem after a space.
void TestSessions::sessionTableKeepsEveryField()
{
    m_server->enqueue(QStringLiteral("GetSessions"),
                      FakeReply::result(true, QStringLiteral("NAME_SESSION=Лес на корню") + Del +
                                                  QStringLiteral("ID_SESSION=x#") +
                                                  row(21, "Ещё на корню", 2)));
    QCOMPARE(m_dialog->Init(), 2);
    const QVector<TSessionEntry> &table = TFSessions::sessionTable();
    // Missing or unreadable numbers read as 0.
    QCOMPARE(table.at(0).sessionId, 0);
    QCOMPARE(table.at(0).typeMarketId, 0);
    QCOMPARE(table.at(0).typeSession, 0);
    QCOMPARE(table.at(1).sessionId, 21);
    QCOMPARE(table.at(1).typeMarketId, 2);
    QCOMPARE(table.at(1).typeSession, 3);
    QCOMPARE(table.at(1).name, QStringLiteral("Ещё на корню"));
}

// Clicking choose without touching the box takes the pre-selected first session, together with its
// market type and name.
void TestSessions::chooseWithoutChanging()
{
    m_server->enqueue(
        QStringLiteral("GetSessions"),
        FakeReply::result(true, row(12, "Аукцион леса на корню №12") + row(14, "Повтор на корню", 3)));
    QCOMPARE(m_dialog->Init(), 2);
    m_dialog->btnInput->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    const TradingState &s = TradingState::instance();
    QCOMPARE(s.SessionId, 12);
    QCOMPARE(s.TypeMarketId, 1);
    QCOMPARE(s.SessionName, QStringLiteral("Аукцион леса на корню №12"));
    QCOMPARE(s.LoadStage, 2);
}

// The market type comes from the chosen record (3), not from the first one (1).
void TestSessions::chooseAnother()
{
    m_server->enqueue(
        QStringLiteral("GetSessions"),
        FakeReply::result(true, row(12, "Аукцион леса на корню №12") + row(14, "Повтор на корню", 3)));
    QCOMPARE(m_dialog->Init(), 2);
    m_dialog->cbSessions->setCurrentIndex(1);
    m_dialog->btnInput->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(TradingState::instance().SessionId, 14);
    QCOMPARE(TradingState::instance().TypeMarketId, 3);
    QCOMPARE(TradingState::instance().SessionName, QStringLiteral("Повтор на корню"));
}

// The result is preset to Accepted, so a Rejected result proves that the exit button set it.
// SessionId and LoadStage keep their reset values of -1 and 0.
void TestSessions::cancelTakesNothing()
{
    m_server->enqueue(
        QStringLiteral("GetSessions"),
        FakeReply::result(true, row(12, "Аукцион леса на корню №12") + row(14, "Повтор на корню")));
    QCOMPARE(m_dialog->Init(), 2);
    m_dialog->setResult(QDialog::Accepted);
    m_dialog->btnExit->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(TradingState::instance().SessionId, -1);
    QCOMPARE(TradingState::instance().LoadStage, 0);
}

// A SOAP fault reaches both the status label and one message box. The second row is a refusal: a
// false result with a message and code 6.
void TestSessions::failures_data()
{
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("boxes");
    QTest::newRow("server failure shown") << true << "Access violation" << 1;
    // A refusal leaves even the status label alone; start-up says there are no sessions.
    QTest::newRow("refusal silent") << false << "before" << 0;
}

// Both failures yield zero sessions, an empty box and no chosen session. The refusal's answer
// carries a valid row, but that row is not read.
void TestSessions::failures()
{
    QFETCH(bool, fault);
    QFETCH(QString, status);
    QFETCH(int, boxes);
    m_server->enqueue(
        QStringLiteral("GetSessions"),
        fault ? FakeReply::fault(QStringLiteral("Access violation"))
              : FakeReply::result(false, row(12, "Аукцион на корню"), QStringLiteral("Нет сессий"), 6));
    QCOMPARE(m_dialog->Init(), 0);
    QCOMPARE(m_status->text(), status);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), boxes);
    if (boxes)
        QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Access violation"));
    QCOMPARE(m_dialog->cbSessions->count(), 0);
    QCOMPARE(TradingState::instance().SessionId, -1);
}

// Without a section (-1), Init() returns 0 before sending any request.
void TestSessions::noSectionNoCall()
{
    TradingState::instance().SectionId = -1;
    QCOMPARE(m_dialog->Init(), 0);
    QCOMPARE(m_server->requestCount(), 0);
}

// Runs the real local exchange instead of the fake server. A session is opened for the account
// with login buyer2, its key becomes the session key, and the singleton trading server is pointed
// at the host.
void TestSessions::localExchangeThroughStartup()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    QString key;
    host.run(
        [&](ExchangeServer &s) { key = s.market().openSession(s.market().accounts.byLogin("buyer2")->id); });
    TradingState::instance().SessionKey = key;
    TradingServer::instance().setBasePath(host.tradingBasePath());

    std::unique_ptr<startup::SessionChoice> choice = createSessionChoice();
    // Four sessions exist in the exchange, and three are offered.
    QCOMPARE(choice->Init(), 3); // the sawn-timber session 15 is not offered
    QCOMPARE(TFSessions::sessionTable().size(), 3);
    QCOMPARE(TFSessions::sessionTable().at(0).sessionId, 12);
    QCOMPARE(TFSessions::sessionTable().at(2).sessionId, 14);

    // The user picks the third session in the modal dialog.
    QTimer::singleShot(0, [] {
        // The zero-delay timer fires only once ExecModal's event loop is running, so the active
        // modal widget is the dialog by then.
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<TFSessions *>(modal);
        if (!dialog)
            return;
        dialog->cbSessions->setCurrentIndex(2);
        dialog->btnInput->click();
    });
    // ExecModal returns true here because the timer accepted the dialog.
    QVERIFY(choice->ExecModal());
    QCOMPARE(TradingState::instance().SessionId, 14);
    QCOMPARE(TradingState::instance().SessionName, QStringLiteral("Повторный аукцион леса на корню №14"));
    // The singleton outlives this test, while the host is destroyed at the end of the scope.
    // Clearing the path keeps later code from calling a stopped host.
    TradingServer::instance().setBasePath(QString());
}

QTEST_MAIN(TestSessions)
#include "tst_sessions.moc"
