// The messages and deposit tabs: windows of buyers, the broker and staff on the local exchange, and
// the frames' edge cases against a scripted server.
#include "DemandRequests.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "RequestTexts.h"
#include "SideFrames.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UDeposit.h"
#include "UMain.h"
#include "UMessage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTextEdit>
#include <QtTest>
#include <memory>

using testsupport::Del;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;
using testsupport::rq;

namespace {

// Drives the messages and deposit side frames of the trading window against two kinds of server:
// an in-process exchange (ExchangeHost) that the test can edit directly, and a FakeSoapServer that
// answers each operation from a queue or from a standing reply. Desk holds one user's state,
// server client, main window and attached frames. openDesk builds them in a fixed order and stops
// the timers, so tests either tick the list poll by hand with Desk::poll or start ServerInfoTimer
// and wait with QTRY. init gives every test a fresh exchange, and MessageBox runs in test mode, so
// each question is answered from setNextAnswer and each box is recorded for later checks. The
// helpers read grid rows and columns, find a row by its text, check the heights of wrapped rows
// and save screenshots.
const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");

// One user's trading window in session 12 with its side frames.
struct Desk
{
    // Created with the Desk. Members are destroyed in reverse order of declaration, so the state
    // outlives the server and the window, both of which are built from a reference to it.
    std::unique_ptr<TradingState> state = std::make_unique<TradingState>();
    // Built in openDesk from the state. It is declared before window, so the window that holds
    // *server is destroyed first.
    std::unique_ptr<TradingServer> server;
    std::unique_ptr<TFMain> window;
    std::shared_ptr<SideFrames> frames;
    // Filled by login() through open(). It stays 0 for desks that openDesk wires to the fake
    // server directly.
    int traderId = 0;

    // Dereferences the frames attached in openDesk, so this is only valid after openDesk has run.
    TFMessage &messages() { return *frames->messages; }
    TFDeposit &deposit() { return *frames->deposit; }
    // One tick of the list poll, as the timer would run it; the timers stay stopped between.
    void poll()
    {
        // Runs the timer's slot directly, as one tick. StopTimers right after keeps any timer from
        // firing between the test's own steps.
        window->timers->ServerInfoTimerTimer();
        window->StopTimers(true);
    }
    // Switches pages through pageControl, so the frame reacts as it would to a user's click on the
    // tab (for example, the tab's unread count disappears). The timers are stopped again
    // afterwards.
    void openTab(int page)
    {
        // Not a separate comment target; see 58.
        window->pageControl->setCurrentIndex(page);
        window->StopTimers(true);
    }
};

// Fills the state for section 2, session 12, stage 15 and load stage 4 with the given role and
// buyer state. It then builds the server on that state, the window on both, attaches the side
// frames and creates the frames. SetViewByRolePeriod uses period 2, the same period whose
// arrRequestFrequency entry the tests later set to 1.
void openDesk(Desk &desk, const QString &basePath, const QString &key, int role, int buyerState)
{
    TradingState &st = *desk.state;
    // Either a real session key from login() or the literal "key" used with the fake server.
    st.SessionKey = key;
    st.SectionId = 2;
    st.SessionId = 12;
    st.Role = role;
    st.SalerBuyerState = buyerState;
    st.SessionStage = 15;
    st.LoadStage = 4;
    desk.server = std::make_unique<TradingServer>(st);
    // For the exchange this is tradingBasePath(). For the fake server it is its base URL plus
    // "/LotHallSrv.dll".
    desk.server->setBasePath(basePath);
    desk.window = std::make_unique<TFMain>(st, *desk.server);
    desk.frames = attachSideFrames(*desk.window, *desk.server, st, SoftwareId);
    desk.window->CreateFrames();
    desk.window->resize(1400, 900);
    // Timers are stopped before the view is set, so nothing polls until a test asks for it.
    desk.window->StopTimers(true);
    desk.window->SetViewByRolePeriod(role, 2, false);
}

// Collects the text of every column of one row, left to right. Used with mid() to compare just the
// writer and recipient cells.
QStringList rowOf(ui::OwnerDrawnGrid *grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c)
        cells << grid->cellText(row, c);
    return cells;
}

// Collects one column top to bottom in the grid's current order, which the sorting checks rely on.
QStringList columnOf(ui::OwnerDrawnGrid *grid, int column)
{
    QStringList cells;
    for (int r = 0; r < grid->rowCount(); ++r)
        cells << grid->cellText(r, column);
    return cells;
}

// Drops order and duplicates, so a column can be checked to hold a single value, such as "-" in
// every row.
QSet<QString> asSet(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

// Returns the first row whose cell in the given column matches exactly, or -1 when no row does.
int rowWhere(ui::OwnerDrawnGrid *grid, int column, const QString &text)
{
    for (int r = 0; r < grid->rowCount(); ++r) {
        if (grid->cellText(r, column) == text)
            return r;
    }
    return -1;
}

// Every wrapped cell shows its whole text: its row is as high as the text drawn in the grid's font.
bool wrappedTextFits(ui::OwnerDrawnGrid *grid)
{
    // Bold is applied when the grid style asks for it, so the measured text matches what the grid
    // draws.
    QFont font = grid->font();
    font.setBold(grid->gridStyle().boldFont);
    const QFontMetrics metrics(font);
    for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (!grid->column(c).wrapText)
                continue;
            // Measures the wrapped text in the column width less 5 px, with a height of 100000 so
            // the height is never clipped. For example, a 200 px column is measured at 195 px.
            const QRect text = metrics.boundingRect(QRect(0, 0, grid->columnWidth(c) - 5, 100000),
                                                    Qt::TextWordWrap, grid->cellText(r, c));
            // A single row lower than its wrapped text fails the whole check.
            if (text.height() > grid->rowHeight(r))
                return false;
        }
    }
    return true;
}

// The folder comes from TIMBERDESK_TEST_SHOTS or defaults to "shots" beside the executable. mkpath
// creates it when it is missing.
QString shotPath(const QString &name)
{
    const QString folder = qEnvironmentVariable(
        "TIMBERDESK_TEST_SHOTS", QCoreApplication::applicationDirPath() + QStringLiteral("/shots"));
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(name);
}

// Shows the window and waits until it is exposed so grab() captures painted content. It then
// checks that the saved file is not empty and logs its path.
void shoot(QWidget &window, const QString &name)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString path = shotPath(name);
    QVERIFY(window.grab().save(path));
    QVERIFY(QFileInfo(path).size() > 0);
    qInfo("screenshot: %s", qPrintable(path));
}

// Sends each character as a key click with Key_unknown and the character as its text. The input
// passes through the edit's key handling, unlike setPlainText, which is what the length-limit
// check needs.
void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::KeyAction::Click, w, Qt::Key_unknown, c, Qt::NoModifier);
}

} // namespace

// Each private slot is a Qt Test case. The _data slots feed rows to the same-named case, and init
// and cleanup run around every case.
class TestSideFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void messagesBetweenBuyersAndBroker();
    void listPollTimerBringsMessages();
    void copyTakesTheMessageTheMenuWasOpenedOn_data();
    void copyTakesTheMessageTheMenuWasOpenedOn();
    void roleLayout_data();
    void roleLayout();
    void messageEditAndGrids();
    void messagesOnScriptedAnswers();
    void recipientIsTheHighlightedTrader_data();
    void recipientIsTheHighlightedTrader();
    void depositControlInEveryStaffWindow();
    void bidsUnderDepositControl();
    void depositPaging();
    void depositChoiceAcrossThePoll_data();
    void depositChoiceAcrossThePoll();
    void depositQuestionsUnderThePoll();
    void depositRefusals();

private:
    // Opens a session on the exchange for the trader with this login. It stores the trader's id in
    // traderId and returns the session key.
    QString login(const QString &name, int &traderId);
    // A buying trader of the demo firms beside the seeded ones, optionally bound to session 12.
    void addTrader(int id, const QString &login, const QString &name, int firmId, bool inSession);
    // A client of the firm with a BYN deposit account of 10000, in the pairs of deposit control.
    void addDepositPair(int clientId, int firmId, const QString &name);
    // The clients whose pair is out of session 12's deposit control, as the exchange keeps them.
    QList<int> excludedClients();
    // Logs in by name, wires the desk to the exchange and runs one poll.
    void open(Desk &desk, const QString &name, int role, int buyerState);

    // Replaced in init and reset in cleanup, so no market state carries over between cases.
    std::unique_ptr<ExchangeHost> m_host;
};

void TestSideFrames::initTestCase()
{
    // Test mode records boxes for shownBoxes and lastBox and answers questions from setNextAnswer,
    // so no case waits for a user.
    ui::MessageBox::setTestMode(true);
}

void TestSideFrames::init()
{
    // Clears recorded boxes left by earlier cases, so counts such as shownBoxes().size() start
    // from zero.
    ui::MessageBox::reset();
    // Each test on a market of its own: none leans on what another left behind.
    m_host = std::make_unique<ExchangeHost>();
    // Fails the case with the host's error text when the exchange did not start.
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
}

void TestSideFrames::cleanup()
{
    ui::MessageBox::reset();
    // The desks are locals of each case and are already gone here, so the exchange is torn down
    // last.
    m_host.reset();
}

void TestSideFrames::addTrader(int id, const QString &login, const QString &name, int firmId, bool inSession)
{
    // run() executes the lambda against the exchange before returning; excludedClients and login
    // rely on this to read values out.
    m_host->run([&](ExchangeServer &s) {
        Trader t;
        t.id = id;
        t.login = login;
        // The password is the login itself.
        t.password = login;
        // Role 5 is the role the trader desks in these cases open with.
        t.role = 5;
        t.firmId = firmId;
        t.name = name;
        t.buyer = true;
        s.market().accounts.traders.insert(id, t);
        // Binding to session 12 is optional: recipientIsTheHighlightedTrader adds the trader
        // outside the session and binds him later.
        if (inSession)
            s.market().sessions.find(12)->traders.insert(id);
    });
}

void TestSideFrames::addDepositPair(int clientId, int firmId, const QString &name)
{
    // Adds a client record and a BYN deposit account with full set to 10000 for that client and
    // firm. This becomes a new firm–client pair in the deposit list.
    m_host->run([&](ExchangeServer &s) {
        Market &m = s.market();
        Client c;
        c.id = clientId;
        c.firmId = firmId;
        c.name = name;
        m.accounts.clients.insert(c.id, c);
        DepositAccount a;
        a.firmId = firmId;
        a.clientId = clientId;
        a.currency = QStringLiteral("BYN");
        a.full = 10000;
        m.communications.deposits << a;
    });
}

// Reads the exchange's deposit accounts and returns, in list order, the clients whose account has
// session 12 in excludedIn.
QList<int> TestSideFrames::excludedClients()
{
    QList<int> excluded;
    m_host->run([&](ExchangeServer &s) {
        for (const DepositAccount &a : s.market().communications.deposits) {
            if (a.excludedIn.contains(12))
                excluded << a.clientId;
        }
    });
    return excluded;
}

// Looks the trader up by login, records its id and opens a session for it on the exchange. The
// returned key is what the desk's state sends as SessionKey.
QString TestSideFrames::login(const QString &name, int &traderId)
{
    QString key;
    m_host->run([&](ExchangeServer &s) {
        const ::Trader *account = s.market().accounts.byLogin(name);
        traderId = account->id;
        key = s.market().openSession(account->id);
    });
    return key;
}

void TestSideFrames::open(Desk &desk, const QString &name, int role, int buyerState)
{
    // Fills desk.traderId as a side effect, which later checks compare with currentTrader().
    const QString key = login(name, desk.traderId);
    openDesk(desk, m_host->tradingBasePath(), key, role, buyerState);
    // The first state read settles the view; the tabs are the user's from here on.
    desk.poll();
}

// Two buyers and the broker exchange a request, a reply and a broadcast. The case checks what each
// window shows and when.
void TestSideFrames::messagesBetweenBuyersAndBroker()
{
    Desk buyer1, buyer2, broker;
    // Traders open with role 5 and buyer state 1, the broker with role 4 and buyer state 2.
    open(buyer1, QStringLiteral("buyer1"), 5, 1);
    open(buyer2, QStringLiteral("buyer2"), 5, 1);
    open(broker, QStringLiteral("broker"), 4, 2);

    // A trader has no trader list and writes to the broker only.
    QVERIFY(buyer1.messages().pnTraders->isHidden());
    QVERIFY(buyer1.messages().chbSendAll->isHidden());
    QVERIFY(!broker.messages().chbSendAll->isHidden());

    buyer1.openTab(TFMain::pgMessages);
    buyer1.messages().mMessage->setPlainText(QStringLiteral("Прошу продлить\nвремя по лоту 3"));
    buyer1.messages().btnSend->click();
    // A successful send empties the edit.
    QCOMPARE(buyer1.messages().mMessage->toPlainText(), QString());
    ui::OwnerDrawnGrid *own = buyer1.messages().sgMessages;
    QCOMPARE(own->rowCount(), 1);
    const QString buyer1Name = own->cellText(0, 0);
    // The writer cell is the trader's name followed by the firm in parentheses.
    QVERIFY2(buyer1Name.endsWith(QStringLiteral(" (ООО «ЛесТоргИнвест»)")), qPrintable(buyer1Name));
    QCOMPARE(own->cellText(0, 1), QStringLiteral("Маклер"));
    // The line break typed in the message comes back as a space: "продлить\nвремя" reads "продлить
    // время".
    QCOMPARE(own->cellText(0, 3), QStringLiteral("Прошу продлить время по лоту 3"));

    // The broker's poll on another tab marks the messages tab without opening it.
    QCOMPARE(broker.window->pageControl->currentIndex(), int(TFMain::pgDemands));
    broker.poll();
    QTabBar *tabs = broker.window->pageControl->tabBar();
    // The unread count appears in the tab title in red, while the current tab stays the same.
    QCOMPARE(tabs->tabText(TFMain::pgMessages), QStringLiteral("Сообщения (1)"));
    QCOMPARE(tabs->tabTextColor(TFMain::pgMessages), QColor(Qt::red));
    QCOMPARE(broker.window->pageControl->currentIndex(), int(TFMain::pgDemands));
    shoot(*broker.window, QStringLiteral("messages-tab-marked.png"));

    broker.openTab(TFMain::pgMessages);
    // Opening the tab drops the count from its title.
    QCOMPARE(tabs->tabText(TFMain::pgMessages), QStringLiteral("Сообщения"));
    TFMessage &desk = broker.messages();
    QCOMPARE(rowOf(desk.sgMessages, 0).mid(0, 2), (QStringList{buyer1Name, QStringLiteral("Маклер")}));
    // Arrived as one line.
    QVERIFY(!desk.sgMessages->cellText(0, 3).contains(QLatin1Char('\n')));
    // The templates menu is filled, and its actions carry object names miTemplate0, miTemplate1
    // and so on.
    QVERIFY(!desk.pmTemplates->isEmpty());
    QVERIFY(desk.findChild<QAction *>(QStringLiteral("miTemplate0")));

    // A double click on the message picks its writer for the answer.
    desk.sgMessages->setCurrentCell(0, 3);
    emit desk.sgMessages->cellDoubleClicked(0, 3);
    QCOMPARE(desk.currentTrader(), buyer1.traderId);
    desk.mMessage->setPlainText(QStringLiteral("Время продлено до 12:30"));
    desk.btnSend->click();
    // The broker's reply is appended as row 1, from the broker to buyer1.
    QCOMPARE(desk.sgMessages->rowCount(), 2);
    QCOMPARE(rowOf(desk.sgMessages, 1).mid(0, 2), (QStringList{QStringLiteral("Маклер"), buyer1Name}));

    // A template goes to all.
    QAction *item = desk.findChild<QAction *>(QStringLiteral("miTemplate0"));
    // Triggering a template puts its text in the edit and ticks "send to all".
    item->trigger();
    QCOMPARE(desk.mMessage->toPlainText(), item->text());
    QVERIFY(desk.chbSendAll->isChecked());
    desk.btnSend->click();
    // "Send to all" is cleared by the send, so the next message needs a recipient again.
    QVERIFY(!desk.chbSendAll->isChecked());
    QCOMPARE(desk.sgMessages->rowCount(), 3);
    QCOMPARE(rowOf(desk.sgMessages, 2).mid(0, 2),
             (QStringList{QStringLiteral("Маклер"), QStringLiteral("Всем")}));
    // The newest row becomes the current one.
    QCOMPARE(desk.sgMessages->currentRow(), 2);
    shoot(*broker.window, QStringLiteral("messages-tab.png"));
    // Checked after the screenshot, once the window is shown and laid out.
    QVERIFY(wrappedTextFits(desk.sgMessages));

    buyer1.poll();
    // Column 1 is the recipient: buyer1's own request, the broker's reply to him and the
    // broadcast.
    QCOMPARE(columnOf(own, 1), (QStringList{QStringLiteral("Маклер"), buyer1Name, QStringLiteral("Всем")}));
    QCOMPARE(own->cellText(1, 3), QStringLiteral("Время продлено до 12:30"));

    // buyer2 was told of the broadcast only, and sees it alone.
    buyer2.poll();
    // Only the broadcast is counted for buyer2; the exchange between buyer1 and the broker is not
    // his.
    QCOMPARE(buyer2.window->pageControl->tabText(TFMain::pgMessages), QStringLiteral("Сообщения (1)"));
    buyer2.openTab(TFMain::pgMessages);
    QCOMPARE(buyer2.messages().sgMessages->rowCount(), 1);
    QCOMPARE(rowOf(buyer2.messages().sgMessages, 0).mid(0, 2),
             (QStringList{QStringLiteral("Маклер"), QStringLiteral("Всем")}));
    QCOMPARE(buyer2.messages().sgMessages->cellText(0, 3), item->text());
    // After the read, LastMessageID holds the id of the newest message received.
    const quint32 last = buyer2.messages().LastMessageID();
    QVERIFY(last > 0);
    // Nothing new: nothing changes.
    buyer2.poll();
    QCOMPARE(buyer2.messages().sgMessages->rowCount(), 1);
    QCOMPARE(buyer2.messages().LastMessageID(), last);
}

// Same flow as a manual poll, but here Qt's timer runs the broker's list poll while QTRY waits.
void TestSideFrames::listPollTimerBringsMessages()
{
    Desk buyer, broker;
    // buyer3 opens as a firm trader, role 6.
    open(buyer, QStringLiteral("buyer3"), 6, 1);
    open(broker, QStringLiteral("broker"), 4, 2);
    broker.openTab(TFMain::pgMessages);
    // Qt runs the broker's list poll; one second per tick in period 2.
    broker.window->arrRequestFrequency[2] = 1;
    broker.window->timers->ServerInfoTimer->start(200);

    buyer.openTab(TFMain::pgMessages);
    buyer.messages().mMessage->setPlainText(QStringLiteral("Есть вопрос по лоту 7"));
    buyer.messages().btnSend->click();
    ui::OwnerDrawnGrid *grid = broker.messages().sgMessages;
    // QTRY processes events for up to 10000 ms, which lets the timer fire until the message shows
    // up.
    QTRY_COMPARE_WITH_TIMEOUT(columnOf(grid, 3).contains(QStringLiteral("Есть вопрос по лоту 7")), true,
                              10000);
    // The tick has reset the timer to the period's rate: 1 × 1000 ms.
    QCOMPARE(broker.window->timers->ServerInfoTimer->interval(), 1000);
    // Stopped before the desks go out of scope, so no tick runs on a window being destroyed.
    broker.window->StopTimers(true);
}

// The poll brings a new message while the menu is open, which moves the selection to the newest;
// "Скопировать текст сообщения" still copies the message the menu was opened on.
void TestSideFrames::copyTakesTheMessageTheMenuWasOpenedOn_data()
{
    // The context menu is opened both as a right click and as the menu key, since the two reach
    // different widgets.
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("mouse") << false;
    QTest::newRow("menu key") << true;
}

void TestSideFrames::copyTakesTheMessageTheMenuWasOpenedOn()
{
    QFETCH(bool, byKeyboard);
    Desk buyer, broker;
    open(buyer, QStringLiteral("buyer3"), 6, 1);
    open(broker, QStringLiteral("broker"), 4, 2);
    buyer.openTab(TFMain::pgMessages);
    // Three messages from the buyer, in order, so row 1 holds "второе".
    for (const char *text : {"первое", "второе", "третье"}) {
        buyer.messages().mMessage->setPlainText(QString::fromUtf8(text));
        buyer.messages().btnSend->click();
    }
    broker.openTab(TFMain::pgMessages);
    broker.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(broker.window.get()));
    ui::OwnerDrawnGrid *grid = broker.messages().sgMessages;
    QCOMPARE(columnOf(grid, 3), (QStringList{"первое", "второе", "третье"}));
    // Centre of the message cell in row 1, used both for the click and for the menu position.
    const QPoint second = grid->visualItemRect(grid->item(1, 3)).center();
    // The left click makes row 1 current before the menu opens.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second);

    bool chosen = false;
    // The menu runs its own event loop inside sendEvent, so this zero-delay timer fires while the
    // menu is open. If no popup is active, it returns and chosen stays false.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // A fourth message is sent and the broker's timer is started, so the poll brings it in
        // while the menu stays open.
        buyer.messages().mMessage->setPlainText(QStringLiteral("четвёртое"));
        buyer.messages().btnSend->click();
        broker.window->arrRequestFrequency[2] = 1;
        broker.window->timers->ServerInfoTimer->start(200);
        // Parented to the menu, so it is deleted with it. Every 50 ms it checks for a fourth row,
        // then picks the copy action with Return.
        auto *watch = new QTimer(menu);
        QObject::connect(watch, &QTimer::timeout, menu, [&, menu] {
            if (grid->rowCount() < 4)
                return;
            menu->setActiveAction(broker.messages().miCopyText);
            QTest::keyClick(menu, Qt::Key_Return);
            chosen = true;
        });
        watch->start(50);
    });
    // The menu key reaches the grid itself, a right click its viewport.
    QWidget *target = byKeyboard ? static_cast<QWidget *>(grid) : grid->viewport();
    // Both kinds carry row 1's position, local and global, so the menu is opened on "второе".
    QContextMenuEvent click(byKeyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, second,
                            grid->viewport()->mapToGlobal(second));
    QApplication::sendEvent(target, &click);
    // sendEvent has returned, so the menu is closed and the copy is done. The timer is stopped
    // before the checks.
    broker.window->StopTimers(true);
    QVERIFY(chosen);
    // The poll moved the current row to the new fourth message.
    QCOMPARE(grid->currentRow(), 3);
    // The clipboard holds the message under the menu, not the one current when the action ran.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("второе"));
}

// One row per role. It states whether the traders panel and "send to all" are shown, whether the
// edit and Send are enabled, and where a message sent with no trader chosen goes.
void TestSideFrames::roleLayout_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("tradersShown");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<QString>("sentTo"); // ID_TO of a message sent with nothing chosen; empty: none sent
    // Only the broker must choose a recipient; the other writers' messages go to ID_TO=-2, and the
    // viewer (role 10) cannot write.
    QTest::newRow("broker") << 4 << true << true << "";
    QTest::newRow("staff") << 3 << false << true << "-2";
    QTest::newRow("trader") << 5 << false << true << "-2";
    QTest::newRow("firm trader") << 6 << false << true << "-2";
    QTest::newRow("viewer") << 10 << false << false << "";
}

void TestSideFrames::roleLayout()
{
    QFETCH(int, role);
    QFETCH(bool, tradersShown);
    QFETCH(bool, writes);
    QFETCH(QString, sentTo);
    FakeSoapServer fake;
    // A standing refusal answers any ReceiveMessage the frame sends while the case runs.
    fake.setStanding(QStringLiteral("ReceiveMessage"), FakeReply::result(false, QString(), QString(), 6));
    Desk desk;
    openDesk(desk, fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"), QStringLiteral("key"), role, 2);
    TFMessage &frame = desk.messages();
    // The traders panel and "send to all" are shown together, for the broker only.
    QCOMPARE(!frame.pnTraders->isHidden(), tradersShown);
    QCOMPARE(!frame.chbSendAll->isHidden(), tradersShown);
    QCOMPARE(frame.btnSend->isEnabled(), writes);
    QCOMPARE(frame.mMessage->isEnabled(), writes);
    if (!writes)
        return;
    frame.mMessage->setPlainText(QStringLiteral("вопрос"));
    frame.btnSend->click();
    // With sentTo empty, the writer must choose a recipient first.
    if (sentTo.isEmpty()) {
        // The broker has chosen nobody: asked to choose, the text kept.
        QCOMPARE(fake.requestCount(), 0);
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(frame.mMessage->toPlainText(), QStringLiteral("вопрос"));
        return;
    }
    // The message goes out as SendMessage carrying section 2, session 12, the recipient and the
    // text.
    QCOMPARE(fake.requests().first().operation, QStringLiteral("SendMessage"));
    QCOMPARE(fake.requests().first().request,
             rq(QStringLiteral("ID_SECTION=2|ID_SESSION=12|ID_TO=%1|MSG_TEXT=вопрос#").arg(sentTo)));
}

// Covers the edit's 400-character limit, the firm filter and sorting of both grids, and copying a
// message.
void TestSideFrames::messageEditAndGrids()
{
    // Traders of two firms work in the session; one has a two-digit identifier.
    addTrader(10, QStringLiteral("buyer4"), QStringLiteral("Абрамович Олег Ильич"), 5, true);
    Desk buyer1, buyer2, broker;
    open(buyer1, QStringLiteral("buyer1"), 5, 1);
    open(buyer2, QStringLiteral("buyer2"), 5, 1);
    buyer1.window->SetSessionForTrader();
    buyer2.window->SetSessionForTrader();
    open(broker, QStringLiteral("broker"), 4, 2);
    broker.openTab(TFMain::pgMessages);
    TFMessage &desk = broker.messages();

    // The 401st character cannot be typed; Backspace still shortens a full text.
    desk.mMessage->setPlainText(QString(399, QLatin1Char('a')));
    QCOMPARE(desk.pnMessageSize->text(), QStringLiteral("399/400"));
    desk.mMessage->moveCursor(QTextCursor::End);
    // Of the two typed characters only the first fits, which makes 400.
    typeText(desk.mMessage, QStringLiteral("бв"));
    QCOMPARE(desk.mMessage->toPlainText().size(), 400);
    QCOMPARE(desk.pnMessageSize->text(), QStringLiteral("400/400"));
    // At the limit, Return adds nothing either.
    QTest::keyClick(desk.mMessage, Qt::Key_Return);
    QCOMPARE(desk.mMessage->toPlainText().size(), 400);
    // Backspace still works on a full text and brings the counter back to 399.
    QTest::keyClick(desk.mMessage, Qt::Key_Backspace);
    QCOMPARE(desk.pnMessageSize->text(), QStringLiteral("399/400"));
    desk.mMessage->clear();

    // Firms in order of first appearance after "ВСЕ"; one firm shows its traders only.
    QVERIFY(desk.cbFirms->count() > 2);
    QCOMPARE(desk.cbFirms->itemText(0), QStringLiteral("ВСЕ"));
    const int all = desk.sgTraders->rowCount();
    // Choosing one firm shows a smaller, non-empty set of rows.
    desk.cbFirms->setCurrentText(QStringLiteral("ЗАО «Древпром»"));
    const int firmRows = desk.sgTraders->rowCount();
    QVERIFY(firmRows >= 1 && firmRows < all);
    // Going back to "ВСЕ" restores the full count.
    desk.cbFirms->setCurrentIndex(0);
    QCOMPARE(desk.sgTraders->rowCount(), all);
    // currentTrader() is the id in column 1 of the highlighted row.
    desk.sgTraders->setCurrentCell(firmRows - 1, 1);
    QCOMPARE(desk.currentTrader(), desk.sgTraders->cellText(firmRows - 1, 1).toInt());

    // Identifiers sort as text: "10" before "3".
    desk.SortGridByColumn(desk.sgTraders, 1);
    QCOMPARE(columnOf(desk.sgTraders, 1), (QStringList{"10", "3", "4", "5", "6", "7"}));
    desk.SortGridByColumn(desk.sgTraders, 1);
    QCOMPARE(columnOf(desk.sgTraders, 1), (QStringList{"7", "6", "5", "4", "3", "10"}));

    // Three messages a second apart; "Время" twice reverses the order.
    for (const char *text : {"первое", "второе", "третье"}) {
        desk.chbSendAll->setChecked(true);
        desk.mMessage->setPlainText(QString::fromUtf8(text));
        desk.btnSend->click();
        m_host->run([](ExchangeServer &s) { s.market().clock.advance(1); });
    }
    // The expected order is the times sorted as text, which matches time order since all three
    // share one format.
    QStringList times = columnOf(desk.sgMessages, 2);
    std::sort(times.begin(), times.end());
    desk.SortGridByColumn(desk.sgMessages, 2);
    QCOMPARE(columnOf(desk.sgMessages, 2), times);
    desk.SortGridByColumn(desk.sgMessages, 2);
    std::reverse(times.begin(), times.end());
    QCOMPARE(columnOf(desk.sgMessages, 2), times);
    // In descending order the newest message, "третье", is in row 0.
    QCOMPARE(desk.sgMessages->cellText(0, 3), QStringLiteral("третье"));

    // Row 1 is "второе" in the descending order, and the copy action takes the current row's text.
    desk.sgMessages->setCurrentCell(1, 0);
    desk.miCopyText->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("второе"));
}

// Feeds the messages frame scripted answers: trader lists, messages from unknown writers, an empty
// read and refused or failed sends.
void TestSideFrames::messagesOnScriptedAnswers()
{
    FakeSoapServer fake;
    Desk broker;
    openDesk(broker, fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"), QStringLiteral("key"), 4, 2);
    TFMessage &desk = broker.messages();
    // traders7 lists one trader, and traders79 adds a second with id 9.
    const QString traders7 = rq("FIO_TRADER=Иванов И.И.|ID_TRADER=7|NAME_FIRM=Древпром#");
    const QString traders79 = traders7 + rq("FIO_TRADER=Петров П.П.|ID_TRADER=9|NAME_FIRM=ЛесТорг#");
    // The two numbers in FakeReply::list are the total and the count of records in this answer, as
    // in the paging case.
    fake.enqueue(QStringLiteral("GetAllTraders"), FakeReply::list(traders7, 1, 1));
    desk.GetAllTradersMsg(false);
    QCOMPARE(desk.sgTraders->rowCount(), 1);

    const QString messages = rq("ID_FROM=7|ID_TO=-2|ID_MSG=5|MSG_TIME=10:00:00|MSG_TEXT=от 7#"
                                "ID_FROM=9|ID_TO=-2|ID_MSG=6|MSG_TIME=10:01:00|MSG_TEXT=от 9#");
    fake.clear();
    // Message 6 comes from trader 9, who is not in the grid yet. The read is followed by a
    // GetAllTraders that names him.
    fake.enqueue(QStringLiteral("ReceiveMessage"), FakeReply::list(messages, 2, 2));
    fake.enqueue(QStringLiteral("GetAllTraders"), FakeReply::list(traders79, 2, 2));
    desk.GetMessages();
    QCOMPARE(desk.sgMessages->rowCount(), 2);
    // After the reload the writer is shown with his name and firm.
    QCOMPARE(desk.sgMessages->cellText(1, 0), QStringLiteral("Петров П.П. (ЛесТорг)"));
    // The highest ID_MSG read, 6, becomes the last id.
    QCOMPARE(desk.LastMessageID(), 6u);
    QCOMPARE(desk.sgTraders->rowCount(), 2);
    QStringList calls;
    for (const auto &r : fake.requests())
        calls << r.operation;
    // Exactly one read and one reload went out, in that order.
    QCOMPARE(calls, (QStringList{QStringLiteral("ReceiveMessage"), QStringLiteral("GetAllTraders")}));
    // The first read asks for messages after ID_MSG=0.
    QCOMPARE(fake.requests().first().request, rq("ID_SECTION=2|ID_SESSION=12|ID_MSG=0#"));

    // A party still unknown after the reload is shown by the identifier; what follows is not held back.
    fake.clear();
    // Writer 11 is missing even from the reloaded list. His row shows "ID 11", and message 8 after
    // it is still added.
    fake.enqueue(QStringLiteral("ReceiveMessage"),
                 FakeReply::list(rq("ID_FROM=11|ID_TO=-2|ID_MSG=7|MSG_TIME=10:02:00|MSG_TEXT=от 11#"
                                    "ID_FROM=9|ID_TO=-2|ID_MSG=8|MSG_TIME=10:03:00|MSG_TEXT=снова от 9#"),
                                 2, 2));
    fake.enqueue(QStringLiteral("GetAllTraders"), FakeReply::list(traders79, 2, 2));
    desk.GetMessages();
    QCOMPARE(columnOf(desk.sgMessages, 0).mid(2), (QStringList{"ID 11", "Петров П.П. (ЛесТорг)"}));
    QCOMPARE(columnOf(desk.sgMessages, 3).mid(2), (QStringList{"от 11", "снова от 9"}));
    // The last id moves to 8, past the unknown writer's message 7.
    QCOMPARE(desk.LastMessageID(), 8u);
    fake.clear();
    // A refusal adds no rows, and the next read still asks from 8.
    fake.enqueue(QStringLiteral("ReceiveMessage"),
                 FakeReply::result(false, QString(), QStringLiteral("Нет данных"), 6));
    desk.GetMessages();
    QCOMPARE(fake.lastRequest().request, rq("ID_SECTION=2|ID_SESSION=12|ID_MSG=8#"));
    QCOMPARE(desk.sgMessages->rowCount(), 4);
    // The window's own lastMessageId follows the frame's value.
    QCOMPARE(broker.window->lastMessageId(), 8);

    // Answering the unknown writer by a double click leaves nobody chosen, not the trader before.
    desk.sgTraders->setCurrentCell(1, 1);
    QCOMPARE(desk.currentTrader(), 9);
    desk.sgMessages->setCurrentCell(2, 3);
    // Row 2 holds the message from unknown writer 11.
    emit desk.sgMessages->cellDoubleClicked(2, 3);
    // No trader and no traders row stays chosen, so a reply cannot reach trader 9 by mistake.
    QCOMPARE(desk.currentTrader(), 0);
    QCOMPARE(desk.sgTraders->currentRow(), -1);

    // A refused message is dropped without a word.
    fake.clear();
    // A refused send with code 1 clears the edit, shows no box and leaves "..." in the status
    // line.
    fake.enqueue(QStringLiteral("SendMessage"),
                 FakeReply::result(false, QString(), QStringLiteral("Отказ"), 1));
    // The standing refusal covers any ReceiveMessage that follows the send.
    fake.setStanding(QStringLiteral("ReceiveMessage"), FakeReply::result(false, QString(), QString(), 6));
    desk.sgTraders->setCurrentCell(1, 1);
    desk.mMessage->setPlainText(QStringLiteral("текст"));
    desk.btnSend->click();
    // Row 1 is trader 9, so ID_TO=9.
    QCOMPARE(fake.requests().first().request, rq("ID_SECTION=2|ID_SESSION=12|ID_TO=9|MSG_TEXT=текст#"));
    QCOMPARE(desk.mMessage->toPlainText(), QString());
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(broker.window->lblCurrentState->text(), QStringLiteral("..."));

    // A failed call is shown and keeps what was typed.
    fake.enqueue(QStringLiteral("SendMessage"), FakeReply::fault(QStringLiteral("Сервер недоступен")));
    desk.mMessage->setPlainText(QStringLiteral("ещё раз"));
    desk.btnSend->click();
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(desk.mMessage->toPlainText(), QStringLiteral("ещё раз"));
}

namespace {
// What rewrites the broker's traders grid while a trader is chosen in it.
enum TradersChange { FirmOfChosen, OtherFirm, SortById, SortByName, RefreshWithNewcomer, PollWithNewcomer };
} // namespace

// The chosen trader stays highlighted in every row except the one where another firm is picked.
void TestSideFrames::recipientIsTheHighlightedTrader_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("chosenShown"); // false: nobody is highlighted afterwards
    QTest::newRow("his firm chosen") << int(FirmOfChosen) << true;
    QTest::newRow("another firm chosen") << int(OtherFirm) << false;
    QTest::newRow("sorted by ID") << int(SortById) << true;
    QTest::newRow("sorted by name") << int(SortByName) << true;
    QTest::newRow("Обновить, a newcomer above him") << int(RefreshWithNewcomer) << true;
    QTest::newRow("list poll, a newcomer writes") << int(PollWithNewcomer) << true;
}

// The broker picks a trader who is not the first, the traders grid is rewritten under the choice,
// and the message goes to the trader highlighted at the moment of sending, or nowhere.
void TestSideFrames::recipientIsTheHighlightedTrader()
{
    QFETCH(int, change);
    QFETCH(bool, chosenShown);
    // Not yet in the session; of buyer2's firm and sorted above buyer2 once he is.
    addTrader(10, QStringLiteral("buyer4"), QStringLiteral("Абрамович Олег Ильич"), 5, false);
    Desk broker;
    open(broker, QStringLiteral("broker"), 4, 2);
    broker.openTab(TFMain::pgMessages);
    broker.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(broker.window.get()));
    TFMessage &desk = broker.messages();
    ui::OwnerDrawnGrid *traders = desk.sgTraders;
    const QString chosen = QStringLiteral("4"); // buyer2, Жук Наталья Викторовна
    // The starting order of ids; row 2 holds "4".
    QCOMPARE(columnOf(traders, 1), (QStringList{"6", "7", "4", "5"}));
    // A real click on row 2 chooses trader 4.
    QTest::mouseClick(traders->viewport(), Qt::LeftButton, {},
                      traders->visualItemRect(traders->item(2, 2)).center());
    QCOMPARE(desk.currentTrader(), 4);

    switch (change) {
    case FirmOfChosen:
        desk.cbFirms->setCurrentText(QStringLiteral("ЗАО «Древпром»"));
        break;
    case OtherFirm:
        desk.cbFirms->setCurrentText(QStringLiteral("ЧУП «Берёзка-Лес»"));
        break;
    case SortById:
    case SortByName: {
        QHeaderView *header = traders->horizontalHeader();
        const int column = change == SortById ? 1 : 2;
        // Clicks 5 px into the header section of the id or name column. Either sort puts trader 4
        // in row 0.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        QCOMPARE(traders->cellText(0, 1), QStringLiteral("4")); // "4" and "Жук" come first
        break;
    }
    case RefreshWithNewcomer:
        // Trader 10 joins the session on the exchange, and Refresh reloads the grid with him above
        // trader 4.
        m_host->run([](ExchangeServer &s) { s.market().sessions.find(12)->traders.insert(10); });
        desk.btnRefresh->click();
        break;
    case PollWithNewcomer: {
        // Qt runs the broker's list poll; the newcomer's message makes it read the traders again.
        broker.window->arrRequestFrequency[2] = 1;
        broker.window->timers->ServerInfoTimer->start(200);
        // The newcomer's desk is local to this case block, so it is gone before the send below.
        Desk newcomer;
        open(newcomer, QStringLiteral("buyer4"), 5, 1);
        newcomer.messages().mMessage->setPlainText(QStringLiteral("Прошу допустить к торгам"));
        newcomer.messages().btnSend->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            columnOf(desk.sgMessages, 3).contains(QStringLiteral("Прошу допустить к торгам")), true, 10000);
        break;
    }
    }
    // In both newcomer variants, id 10 now sits between 7 and 4.
    if (change == RefreshWithNewcomer || change == PollWithNewcomer)
        QCOMPARE(columnOf(traders, 1), (QStringList{"6", "7", "10", "4", "5"}));

    // With no current row the cell reads as empty, which stands for nobody chosen.
    const int row = traders->currentRow();
    QCOMPARE(row >= 0 ? traders->cellText(row, 1) : QString(), chosenShown ? chosen : QString());
    desk.mMessage->setPlainText(QStringLiteral("Ваша заявка принята"));
    desk.btnSend->click();
    broker.window->StopTimers(true);
    QList<int> sentTo;
    // Recipients of every message the broker sent, read from the exchange itself rather than from
    // the window.
    m_host->run([&](ExchangeServer &s) {
        for (const Message &m : s.market().communications.messages) {
            if (m.from == BrokerParty)
                sentTo << m.to;
        }
    });
    if (chosenShown) {
        // Exactly one message, to trader 4, even though his row moved.
        QCOMPARE(sentTo, QList<int>{4});
        QCOMPARE(desk.mMessage->toPlainText(), QString());
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    } else {
        // Nobody to write to: nothing goes out, the text waits and the box says why.
        QVERIFY(sentTo.isEmpty());
        QCOMPARE(desk.mMessage->toPlainText(), QStringLiteral("Ваша заявка принята"));
        QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
        QCOMPARE(ui::MessageBox::lastBox().text,
                 QStringLiteral(
                     "Выберите трейдера, которому адресовано сообщение, или отметьте «Отправить всем»."));
    }
}

// Turns deposit control off for session 12 first. The broker switches it for all and for one pair,
// and a second staff window and a trader then see the result.
void TestSideFrames::depositControlInEveryStaffWindow()
{
    m_host->run([](ExchangeServer &s) { s.market().communications.depositControl.remove(12); });
    Desk broker, staff, buyer;
    open(broker, QStringLiteral("broker"), 4, 2);
    open(staff, QStringLiteral("staff"), 3, 2);
    open(buyer, QStringLiteral("buyer2"), 5, 1);

    broker.openTab(TFMain::pgDeposit);
    TFDeposit &d = broker.deposit();
    QVERIFY(!d.pnDepositActions->isHidden());
    // 0 means control is off.
    QCOMPARE(d.IsNeedControlDeposit(), 0);
    QVERIFY(d.records().size() > 3);
    // The whole list fits on one page, so the total equals the records shown.
    QCOMPARE(d.rpPanNumFirm->text().toInt(), d.records().size());
    // Column 7 holds "-" in every row while control is off.
    QCOMPARE(asSet(columnOf(d.sgFirms, 7)), QSet<QString>{QStringLiteral("-")});
    // The per-pair button stays disabled until a pair is chosen.
    QVERIFY(!d.btnCurFirm->isEnabled());
    QVERIFY(d.btnAllFirm->isEnabled());
    QCOMPARE(d.btnAllFirm->text(), QStringLiteral("Включить контроль всем"));

    // No: nothing is sent.
    ui::MessageBox::setNextAnswer(ui::Button::No);
    d.btnAllFirm->click();
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("Задаток"));
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Включить контроль всем?"));
    bool on = true;
    m_host->run([&](ExchangeServer &s) { on = s.market().communications.needControlDeposit(12); });
    QVERIFY(!on);

    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    d.btnAllFirm->click();
    QCOMPARE(d.IsNeedControlDeposit(), 1);
    // With control on, every pair shows "+".
    QCOMPARE(asSet(columnOf(d.sgFirms, 7)), QSet<QString>{QStringLiteral("+")});
    QCOMPARE(d.btnAllFirm->text(), QStringLiteral("Отключить контроль всем"));
    QCOMPARE(broker.window->lblCurrentState->text(), QStringLiteral("Контроль задатка включен"));

    // buyer2's firm and its first client leave the control.
    const int row = rowWhere(d.sgFirms, 1, QStringLiteral("ЗАО «Древпром»"));
    QVERIFY(row >= 0);
    const QString client = d.sgFirms->cellText(row, 2);
    d.sgFirms->setCurrentCell(row, 1);
    QVERIFY(d.btnCurFirm->isEnabled());
    QCOMPARE(d.btnCurFirm->text(), QStringLiteral("Отключить контроль"));
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    d.btnCurFirm->click();
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Отключить контроль?"));
    // The pair stays selected across the reload, shown out of control.
    QCOMPARE(d.sgFirms->currentRow(), row);
    QCOMPARE(d.sgFirms->cellText(row, 2), client);
    QCOMPARE(d.sgFirms->cellText(row, 7), QStringLiteral("-"));
    QCOMPARE(d.btnCurFirm->text(), QStringLiteral("Включить контроль"));
    // Only that one pair is out of control.
    QCOMPARE(columnOf(d.sgFirms, 7).count(QStringLiteral("-")), 1);
    shoot(*broker.window, QStringLiteral("deposit-tab.png"));

    // The other staff window learns both with its next poll of the tab.
    staff.openTab(TFMain::pgDeposit);
    TFDeposit &other = staff.deposit();
    QCOMPARE(other.IsNeedControlDeposit(), 1);
    QCOMPARE(other.sgFirms->cellText(rowWhere(other.sgFirms, 2, client), 7), QStringLiteral("-"));
    // Every pair but the excluded one shows "+".
    QCOMPARE(columnOf(other.sgFirms, 7).count(QStringLiteral("+")), other.records().size() - 1);
    QCOMPARE(other.btnAllFirm->text(), QStringLiteral("Отключить контроль всем"));

    // A trader sees the own firm's deposits, without the staff's actions.
    buyer.openTab(TFMain::pgDeposit);
    QVERIFY(buyer.deposit().pnDepositActions->isHidden());
    QCOMPARE(asSet(columnOf(buyer.deposit().sgFirms, 1)), QSet<QString>{QStringLiteral("ЗАО «Древпром»")});
}

// Bids go straight through the protocol client while a staff desk watches the locked amounts.
void TestSideFrames::bidsUnderDepositControl()
{
    int buyer1 = 0, buyer2 = 0;
    const QString key1 = login(QStringLiteral("buyer1"), buyer1);
    const QString key2 = login(QStringLiteral("buyer2"), buyer2);
    // Two lots without bids, each of one good: 120 at 25.50 start the lot at 3060.00, and a leading
    // bid holds a tenth of that, 306.00, of its pair's deposit. Control on; buyer1's pairs have 300
    // free at most, buyer2's as little but excluded.
    QList<int> lots;
    // Takes the first two open lots of session 12 that have no bids. Each is cut to one good of
    // 120 at 25.50, so the start is 120 × 25.50 = 3060.00 and a tenth of that is 306.00.
    m_host->run([&](ExchangeServer &s) {
        Market &m = s.market();
        m.communications.depositControl.insert(12);
        for (Lot &lot : m.lots.items) {
            // Stops collecting once two lots are found.
            if (lot.sessionId != 12 || !lot.bids.isEmpty() || lot.closed || lots.size() == 2)
                continue;
            lots << lot.id;
            lot.goods = {lot.goods.first()};
            lot.goods[0].volume = 120;
            lot.original.prices = {25.5};
            lot.current.prices = {25.5};
        }
        for (DepositAccount &a : m.communications.deposits) {
            // Firms 4 and 5 get 300 free (full = locked + 300), which is less than the 306 a bid
            // would hold.
            if (a.firmId == 4 || a.firmId == 5)
                a.full = a.locked + 300;
            // Firm 5's pairs are also out of control for session 12.
            if (a.firmId == 5)
                a.excludedIn.insert(12);
        }
    });
    QCOMPARE(lots.size(), 2);

    // Reads the lot's detail with GetRootDemandInfo, then sends AddEngRootDemand at the start
    // prices for the given client. Returns whether the call succeeded and its error text.
    auto bid = [&](const QString &key, int lot, int client) {
        protocol::IENGL_SERV server(m_host->tradingBasePath());
        server.setAuthHeader(protocol::TAuthHeader{key});
        protocol::CallArgs info;
        info.Request = QStringLiteral("ID_SECTION=2\x7fID_SESSION=12\x7fID_DEMAND=%1#").arg(lot);
        server.invoke(QStringLiteral("GetRootDemandInfo"), info);
        testsupport::Demand d =
            testsupport::Demand::fromDetail(protocol::ResponseText::flat(info.Response).fields());
        d.sessionId = 12;
        // Bidding at the start prices makes the lot's deposit the 306.00 worked out above.
        d.prices = d.start;
        d.client = client;
        protocol::CallArgs args;
        args.Request = d.bid();
        const bool ok = server.invoke(QStringLiteral("AddEngRootDemand"), args);
        return qMakePair(ok, args.ErrMsg);
    };
    // What the staff's deposit tab shows as locked for a client.
    Desk staff;
    open(staff, QStringLiteral("staff"), 3, 2);
    staff.openTab(TFMain::pgDeposit);
    // Polls the staff desk, then reads column 5 of the row whose record has this client. Record
    // index and grid row match. Returns -1 when the client is absent.
    auto lockedOf = [&](const QString &client) {
        staff.poll();
        const readers::deposits::TFirmDepositInfo &records = staff.deposit().records();
        for (int i = 0; i < records.size(); ++i) {
            if (records[i].ClientID == client)
                return staff.deposit().sgFirms->cellText(i, 5).toDouble();
        }
        return -1.0;
    };
    const double locked51 = lockedOf(QStringLiteral("51"));
    QVERIFY(locked51 >= 0);

    // Client 41 has 300 free against 306 needed, so the bid is refused.
    const auto refused = bid(key1, lots[0], 41);
    QVERIFY(!refused.first);
    QVERIFY2(refused.second.startsWith(QStringLiteral("Недостаточно свободного задатка")),
             qPrintable(refused.second));
    // Client 51 is as short of deposit but excluded, so the bid is accepted.
    const auto excluded = bid(key2, lots[0], 51);
    QVERIFY2(excluded.first, qPrintable(excluded.second));
    // The excluded pair's leading bid holds nothing.
    QCOMPARE(lockedOf(QStringLiteral("51")), locked51);

    // Enough free deposit: the leading bid holds the lot's deposit of the pair.
    m_host->run([&](ExchangeServer &s) {
        for (DepositAccount &a : s.market().communications.deposits) {
            if (a.clientId == 41)
                a.full = a.locked + 100000;
        }
    });
    const double before = lockedOf(QStringLiteral("41"));
    QVERIFY(before >= 0);
    const auto accepted = bid(key1, lots[1], 41);
    QVERIFY2(accepted.first, qPrintable(accepted.second));
    // The leading bid locks exactly 306.00 more.
    QCOMPARE(lockedOf(QStringLiteral("41")), before + 306.0);
}

// Paging, filtering and page size of the deposit list against scripted pages of 75 records.
void TestSideFrames::depositPaging()
{
    FakeSoapServer fake;
    Desk staff;
    openDesk(staff, fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"), QStringLiteral("key"), 3, 2);
    TFDeposit &d = staff.deposit();
    // Builds records first through min(first + count - 1, total), with firm i/10 and client i. The
    // count passed on is min(count, total - first + 1). For example, page(61, 30, 75) yields 61–75
    // and a count of 15.
    auto page = [](int first, int count, int total) {
        QString text;
        for (int i = first; i < first + count && i <= total; ++i)
            text +=
                rq(QStringLiteral("ID_FIRM=%1|FIRM_NAME_SH=Фирма %1|ID_CLIENT=%2|CLIENT_NAME_SH=Клиент %2|"
                                  "IS_EXCLUDED_FROM_DEPOSIT_CTRL=0#")
                       .arg(i / 10)
                       .arg(i));
        return FakeReply::list(text, total, qMin(count, total - first + 1));
    };
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), page(1, 30, 75));
    // The first read asks from record 1, with the default page size of 30 and empty name filters.
    d.GetFirmsDeposit(0);
    QCOMPARE(fake.lastRequest().request,
             rq("ID_SESSION=12|FIRM_NAME_SH=|CLIENT_NAME_SH=|CUR_RECORD=1|COUNT_RECORDS=30#"));
    QCOMPARE(d.rpPanNumFirm->text(), QStringLiteral("75"));
    QCOMPARE(d.sgFirms->rowCount(), 30);
    // Column 0 holds the record number, so row 29 shows 30.
    QCOMPARE(d.sgFirms->cellText(29, 0), QStringLiteral("30"));

    // Select a pair; the reload of the same page keeps it selected.
    d.sgFirms->setCurrentCell(12, 1);
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), page(1, 30, 75));
    d.GetFirmsDeposit(0);
    QCOMPARE(d.sgFirms->currentRow(), 12);
    QCOMPARE(d.sgFirms->cellText(12, 2), QStringLiteral("Клиент 13"));

    // Each range is paired with whether "next" stays visible. After 61–75 there is no further
    // page.
    const QList<std::pair<QString, bool>> ranges = {{"31-60", true}, {"61-75", false}};
    for (const auto &range : ranges) {
        // The first record number comes from the start of the range text, for example 31 from
        // "31-60".
        const int first = range.first.section(QLatin1Char('-'), 0, 0).toInt();
        fake.enqueue(QStringLiteral("GetFirmDepositInfo"), page(first, 30, 75));
        d.btnNextPage->click();
        QCOMPARE(d.rpPanCurFirm->text(), range.first);
        QCOMPARE(!d.btnNextPage->isHidden(), range.second);
        QVERIFY(!d.btnPreviousPage->isHidden());
        QVERIFY(fake.lastRequest().request.contains(rq("|CUR_RECORD=%1|").arg(first)));
        QCOMPARE(d.sgFirms->cellText(0, 0), QString::number(first));
    }
    const int requests = fake.requestCount();
    // On the last range, "next" sends no request.
    d.btnNextPage->click(); // on the last range: nothing to read
    QCOMPARE(fake.requestCount(), requests);

    // "Previous" from 61–75 returns to 31–60, and "next" shows again.
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), page(31, 30, 75));
    d.btnPreviousPage->click();
    QCOMPARE(d.rpPanCurFirm->text(), QStringLiteral("31-60"));
    QVERIFY(!d.btnNextPage->isHidden());

    // A search from the second page starts again at the first record; "#" and DEL cannot travel.
    d.edFirmName->setText(QStringLiteral("Фирма #3") + Del + QLatin1Char(' '));
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), page(1, 30, 10));
    d.btnFirmsSetFilter->click();
    // A new search restarts at 1–30, so "previous" is hidden.
    QCOMPARE(d.rpPanCurFirm->text(), QStringLiteral("1-30"));
    QVERIFY(d.btnPreviousPage->isHidden());
    QCOMPARE(fake.lastRequest().request,
             rq("ID_SESSION=12|FIRM_NAME_SH=Фирма 3 |CLIENT_NAME_SH=|CUR_RECORD=1|COUNT_RECORDS=30#"));

    // Another page size restarts the list with it.
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), page(1, 50, 75));
    // Choosing 50 reloads from record 1 with COUNT_RECORDS=50.
    d.cbFirmsCount->setCurrentText(QStringLiteral("50"));
    QCOMPARE(d.rpPanCurFirm->text(), QStringLiteral("1-50"));
    QVERIFY(fake.lastRequest().request.endsWith(rq("|CUR_RECORD=1|COUNT_RECORDS=50#")));
    QCOMPARE(d.sgFirms->rowCount(), 50);
}

// A chosen row either shifts down with its pair or is pushed off the 30-row page by the newcomer.
void TestSideFrames::depositChoiceAcrossThePoll_data()
{
    QTest::addColumn<int>("chosenRow");
    QTest::addColumn<QString>("chosenClient"); // empty: pushed to the next page, nobody chosen
    // Row 2 holds client 41, which moves to row 3. Row 29 moves to row 30, past the page, so
    // nobody stays chosen.
    QTest::newRow("a pair arrives above") << 2 << "41";
    QTest::newRow("pushed off the page") << 29 << "";
}

// Staff choose a pair that is not the first, the real list poll brings a new pair above it, and
// "Отключить контроль" reaches the chosen pair, or nothing when it has left the page.
void TestSideFrames::depositChoiceAcrossThePoll()
{
    QFETCH(int, chosenRow);
    QFETCH(QString, chosenClient);
    // A full first page: 0-1 the pairs of ЗАО «Древпром», 2-3 of ООО «ЛесТоргИнвест», then 25
    // clients of ЧУП «Берёзка-Лес» and the firm on its own account last.
    m_host->run([](ExchangeServer &s) { s.market().communications.depositControl.insert(12); });
    // Clients 601–625 of firm 6, named with two-digit numbers ("Клиент 01" to "Клиент 25") so text
    // order matches number order.
    for (int i = 1; i <= 25; ++i)
        addDepositPair(600 + i, 6, QStringLiteral("Клиент %1").arg(i, 2, 10, QLatin1Char('0')));
    Desk staff;
    open(staff, QStringLiteral("staff"), 3, 2);
    staff.openTab(TFMain::pgDeposit);
    staff.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(staff.window.get()));
    TFDeposit &d = staff.deposit();
    // 30 pairs exactly fill the first page.
    QCOMPARE(d.rpPanNumFirm->text(), QStringLiteral("30"));
    QCOMPARE(d.records().value(2).ClientID, QStringLiteral("41"));
    QCOMPARE(d.records().value(29).ClientID, QStringLiteral("61"));
    QTest::mouseClick(d.sgFirms->viewport(), Qt::LeftButton, {},
                      d.sgFirms->visualItemRect(d.sgFirms->item(chosenRow, 2)).center());
    QCOMPARE(d.btnCurFirm->text(), QStringLiteral("Отключить контроль"));

    // Qt runs the list poll; a client of ЗАО «Древпром» sorted first arrives meanwhile.
    staff.window->arrRequestFrequency[2] = 1;
    staff.window->timers->ServerInfoTimer->start(200);
    // Client 59 sorts first and raises the total to 31.
    addDepositPair(59, 5, QStringLiteral("Агроторг"));
    QTRY_COMPARE_WITH_TIMEOUT(d.rpPanNumFirm->text(), QStringLiteral("31"), 10000);
    QCOMPARE(d.records().value(0).ClientID, QStringLiteral("59"));

    // The question is answered Yes in both rows of data.
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    d.btnCurFirm->click();
    staff.window->StopTimers(true);
    const QList<int> excluded = excludedClients();
    // Pushed off the page: no current row, the button is disabled, no question is asked and nobody
    // is excluded.
    if (chosenClient.isEmpty()) {
        QCOMPARE(d.sgFirms->currentRow(), -1);
        QVERIFY(!d.btnCurFirm->isEnabled());
        QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
        QVERIFY(excluded.isEmpty());
    } else {
        // The current row still points at client 41, and only 41 was excluded.
        QCOMPARE(d.records().value(d.sgFirms->currentRow()).ClientID, chosenClient);
        QCOMPARE(excluded, QList<int>{chosenClient.toInt()});
    }
}

// The real list poll runs while staff read a question: the answer acts on the pair and the switch
// the question named, whatever the poll brought meanwhile.
void TestSideFrames::depositQuestionsUnderThePoll()
{
    m_host->run([](ExchangeServer &s) { s.market().communications.depositControl.insert(12); });
    Desk staff;
    open(staff, QStringLiteral("staff"), 3, 2);
    staff.openTab(TFMain::pgDeposit);
    staff.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(staff.window.get()));
    TFDeposit &d = staff.deposit();
    // The total before the poll; the new pair raises it by one.
    const int pairs = d.rpPanNumFirm->text().toInt();
    QCOMPARE(d.records().value(2).ClientID, QStringLiteral("41"));
    // Chooses row 2, client 41.
    QTest::mouseClick(d.sgFirms->viewport(), Qt::LeftButton, {},
                      d.sgFirms->visualItemRect(d.sgFirms->item(2, 2)).center());
    staff.window->arrRequestFrequency[2] = 1;
    staff.window->timers->ServerInfoTimer->start(200);

    // A pair sorted first arrives while "Отключить контроль?" is open.
    ui::MessageBox::setNextAnswer(ui::Button::Yes, [&] {
        addDepositPair(59, 5, QStringLiteral("Агроторг"));
        QTRY_COMPARE_WITH_TIMEOUT(d.rpPanNumFirm->text(), QString::number(pairs + 1), 10000);
    });
    d.btnCurFirm->click();
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Отключить контроль?"));
    const QList<int> excluded = excludedClients();
    // Only client 41 was excluded, although a different pair now sits in the row that was clicked.
    QCOMPARE(excluded, QList<int>{41});

    // Another staff window turns the control off while "Отключить контроль всем?" is open: Yes
    // leaves it off, it does not turn it on again.
    ui::MessageBox::setNextAnswer(ui::Button::Yes, [&] {
        m_host->run([](ExchangeServer &s) { s.market().communications.depositControl.remove(12); });
        QTRY_COMPARE_WITH_TIMEOUT(d.IsNeedControlDeposit(), 0, 10000);
    });
    d.btnAllFirm->click();
    staff.window->StopTimers(true);
    // The second recorded box is the "for all" question, so Yes referred to turning control off.
    QCOMPARE(ui::MessageBox::shownBoxes().value(1).text, QStringLiteral("Отключить контроль всем?"));
    bool on = true;
    m_host->run([&](ExchangeServer &s) { on = s.market().communications.needControlDeposit(12); });
    // Control stays off; the answer did not turn it on again.
    QVERIFY(!on);
}

// Refused switches and a refused read against the fake server, with the staff desk opened as role
// 4.
void TestSideFrames::depositRefusals()
{
    FakeSoapServer fake;
    Desk staff;
    openDesk(staff, fake.baseUrl() + QStringLiteral("/LotHallSrv.dll"), QStringLiteral("key"), 4, 2);
    TFDeposit &d = staff.deposit();
    // Client 51 is excluded (flag 1), and client 52 carries no flag and shows "+".
    const FakeReply two = FakeReply::list(
        rq("ID_FIRM=4|FIRM_NAME_SH=Древпром|ID_CLIENT=51|CLIENT_NAME_SH=Клён|IS_EXCLUDED_FROM_DEPOSIT_CTRL=1#"
           "ID_FIRM=4|FIRM_NAME_SH=Древпром|ID_CLIENT=52|CLIENT_NAME_SH=Ясень#"),
        2, 2);
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), two);
    d.GetFirmsDeposit(1);
    QCOMPARE(columnOf(d.sgFirms, 7), (QStringList{QStringLiteral("-"), QStringLiteral("+")}));
    // The first row becomes current after the read.
    QCOMPARE(d.sgFirms->currentRow(), 0);
    // Pair 51 is excluded, so the button offers turning control on.
    QCOMPARE(d.btnCurFirm->text(), QStringLiteral("Включить контроль"));

    // A refused switch: the server's text in the status line and in a box; the list is read anyway.
    fake.clear();
    // A refused SetExcludedFDC for pair 51 with EXCLUDED_FDC_SIGN=0. The list is still read
    // afterwards.
    fake.enqueue(QStringLiteral("SetExcludedFDC"),
                 FakeReply::result(false, QString(), QStringLiteral("Сессия закрыта"), 1));
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), two);
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    d.btnCurFirm->click();
    QCOMPARE(fake.requests().first().request,
             rq("ID_SESSION=12|ID_FIRM=4|ID_CLIENT=51|EXCLUDED_FDC_SIGN=0#"));
    // The reload is the last request.
    QCOMPARE(fake.requests().last().operation, QStringLiteral("GetFirmDepositInfo"));
    QCOMPARE(staff.window->lblCurrentState->text(), QStringLiteral("Сессия закрыта"));
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Сессия закрыта"));
    // The box title is the executable's base name, and the text is the server's message.
    QCOMPARE(ui::MessageBox::lastBox().title,
             QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());

    fake.clear();
    // A refused SetNeedControlDeposit: NCD_SIGN=0 is sent, and the frame keeps control on with its
    // button text unchanged.
    fake.enqueue(QStringLiteral("SetNeedControlDeposit"),
                 FakeReply::result(false, QString(), QStringLiteral("Нет прав"), 3));
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"), two);
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    d.btnAllFirm->click();
    QCOMPARE(fake.requests().first().request, rq("ID_SESSION=12|NCD_SIGN=0#"));
    QCOMPARE(d.IsNeedControlDeposit(), 1);
    QCOMPARE(d.btnAllFirm->text(), QStringLiteral("Отключить контроль всем"));

    // A refused read empties the list and says why.
    fake.enqueue(QStringLiteral("GetFirmDepositInfo"),
                 FakeReply::result(false, QString(), QStringLiteral("Нет данных"), 6));
    d.GetFirmsDeposit(1);
    QCOMPARE(d.rpPanNumFirm->text(), QStringLiteral("0"));
    QCOMPARE(d.sgFirms->rowCount(), 1);
    QCOMPARE(d.sgFirms->cellText(0, 1), QString());
    QVERIFY(d.records().isEmpty());
    QVERIFY(!d.btnCurFirm->isEnabled());
    QCOMPARE(staff.window->lblCurrentState->text(), QStringLiteral("Нет данных"));
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestSideFrames)
#include "tst_sideframes.moc"
