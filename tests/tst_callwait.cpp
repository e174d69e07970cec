// The main window while a trading call waits on a held answer, with Qt running the real timers: it
// paints, its clock goes on, keys and clicks do nothing but Esc and "Прервать", the server ticks that
// fall due run once after the call, and the server sees the calls in order, one at a time.
#include "CallWait.h"
#include "CallWaitLoop.h"
#include "FakeSoapServer.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PollScript.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpSocket>
#include <QWindow>
#include <QtTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

namespace {

const QString StateAnswer = testsupport::pollStateAnswer();
const QString StateRead = QStringLiteral("GetPeriodState");
const QString ListRead = QStringLiteral("GetSaleDemands");

// What the window showed while the call waited, sampled from inside the wait.
struct Sample
{
    qint64 atMs;
    qint64 waitedMs; // of the call, as the wait loop counts it
    QString clock;
    bool panelShown;
    QString waitText;
    int dueTicks;
};

} // namespace

class TestCallWait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void heldPollKeepsTheWindowAlive();
    void givingUpAReadEndsItAndThePollGoesOn_data();
    void givingUpAReadEndsItAndThePollGoesOn();
    void clickBegunBeforeTheWaitEndsAfterIt();
    void givenUpConnectHoldsNoLaterCall();

private:
    QStringList operations() const;
    // Runs f every 50 ms while a call waits, with the time since the wait began.
    void whileWaiting(const std::function<void(qint64)> &f);

    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TFMain> m_window;
    std::unique_ptr<QTimer> m_sampler;
    QElapsedTimer m_waitClock;
    QList<QPair<qint64, qint64>> m_callSpans; // start and end of each call, in ms since the epoch
};

void TestCallWait::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestCallWait::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    protocol::SoapSettings settings;
    settings.timeoutMs = 20000;
    testsupport::answerThePoll(*m_server, settings);
    testsupport::enterBuyerSession(TradingState::instance());
    m_callSpans.clear();
    TradingServer::instance().setCallListener([this](const desk::CallTrace &call) {
        const qint64 end = call.finishedAt.toMSecsSinceEpoch();
        m_callSpans.append({end - call.roundTripMs, end});
    });
    m_window = std::make_unique<TFMain>();
    m_window->timers->StopTimers(true);
    m_window->timers->SynchroTimer->stop();
    m_window->timers->UpdateTimeDemandTimer->stop();
    // The exchange clock runs from the local one: the label changes every second.
    m_window->timers->ExchangeTime = QDateTime::currentDateTime();
    m_window->timers->ClockSynchronised = true;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestCallWait::cleanup()
{
    m_sampler.reset();
    TradingServer::instance().setCallListener(nullptr);
    m_window.reset();
    if (m_server)
        m_server->release(); // an answer still held lets the server's thread go
    m_server.reset();
    ui::MessageBox::reset();
}

QStringList TestCallWait::operations() const
{
    QStringList ops;
    for (const auto &r : m_server->requests())
        ops << r.operation;
    return ops;
}

void TestCallWait::whileWaiting(const std::function<void(qint64)> &f)
{
    m_sampler = std::make_unique<QTimer>();
    m_sampler->setInterval(50);
    connect(m_sampler.get(), &QTimer::timeout, this, [this, f] {
        if (!protocol::callWaiting())
            return;
        if (!m_waitClock.isValid())
            m_waitClock.start();
        f(m_waitClock.elapsed());
    });
    m_waitClock.invalidate();
    m_sampler->start();
}

void TestCallWait::heldPollKeepsTheWindowAlive()
{
    m_server->enqueue(StateRead, FakeReply::result(true, StateAnswer).held());
    auto *wait = m_window->findChild<QWidget *>(QStringLiteral("pnlCallWait"));
    auto *waitText = m_window->findChild<QLabel *>(QStringLiteral("lblCallWait"));
    QVERIFY(wait && waitText);
    QVERIFY(!wait->isVisible());
    const int page = m_window->pageControl->currentIndex();

    // A tab the user could switch to: a click on it works outside a wait (checked at the end).
    QTabBar *tabs = m_window->pageControl->tabBar();
    int otherTab = -1;
    for (int i = 0; i < tabs->count() && otherTab < 0; ++i)
        if (i != page && tabs->isTabEnabled(i) && !tabs->tabRect(i).isEmpty())
            otherTab = i;
    QVERIFY(otherTab >= 0);

    QList<Sample> samples;
    bool touched = false, released = false;
    whileWaiting([&](qint64 ms) {
        if (samples.isEmpty()) // the first tick made the poll period its own; the test's is quicker
            m_window->timers->ServerInfoTimer->setInterval(200);
        samples.append({ms, ui::CallWaitLoop::install().waitedMs(), m_window->lblExchangeTime->text(),
                        wait->isVisible(), waitText->text(), int(m_window->timers->dueTicks().size())});
        if (ms >= 1200 && !touched) {
            touched = true;
            // The user's hands: a click on another tab, Ctrl+Enter in the list, a letter.
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(otherTab).center());
            QTest::keyClick(m_window->saleDemands->sgSaleDemands, Qt::Key_Return, Qt::ControlModifier);
            QTest::keyClick(m_window.get(), Qt::Key_A);
        }
        if (ms >= 2600 && !released) {
            released = true;
            // No more regular ticks: what runs after the answer is only what fell due meanwhile.
            m_window->timers->ServerInfoTimer->setInterval(60000);
            m_server->release();
        }
    });
    // The poll as Qt's timer fires it, every 200 ms.
    m_window->timers->ServerInfoTimer->setInterval(200);
    m_window->timers->ServerInfoTimer->start();

    const QStringList expected{StateRead, ListRead, StateRead, ListRead};
    QTRY_COMPARE_WITH_TIMEOUT(operations(), expected, 15000);
    QTest::qWait(400);
    QCOMPARE(operations(), expected);

    QVERIFY(touched && released);
    QVERIFY(!wait->isVisible());
    QVERIFY(!protocol::callWaiting());
    QCOMPARE(protocol::nestedCalls(), 0);
    // The clock went on: at least two seconds shown while the answer was held.
    QSet<QString> clockTexts;
    for (const Sample &s : samples)
        clockTexts.insert(s.clock);
    QVERIFY2(clockTexts.size() >= 2, qPrintable(QStringList(clockTexts.values()).join(QLatin1Char(' '))));
    // The wait shows itself after half a second, with what it is for and the seconds so far.
    bool early = false, saidSeconds = false;
    for (const Sample &s : samples) {
        early |= s.panelShown && s.waitedMs < ui::CallWaitLoop::ShowAfterMs;
        saidSeconds |=
            s.panelShown && s.waitText == QStringLiteral("Ожидание ответа биржи: состояние торгов — 2 с");
    }
    QVERIFY(!early);
    QVERIFY(saidSeconds);
    // Many ticks of the poll fell due, noted once.
    int mostDue = 0;
    for (const Sample &s : samples)
        mostDue = qMax(mostDue, s.dueTicks);
    QCOMPARE(mostDue, 1);
    // Nothing the user did got through.
    QCOMPARE(m_window->pageControl->currentIndex(), page);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    // One call at a time.
    QCOMPARE(m_callSpans.size(), expected.size());
    for (int i = 1; i < m_callSpans.size(); ++i)
        QVERIFY2(m_callSpans[i].first >= m_callSpans[i - 1].second, "two calls were under way at once");
    QCOMPARE(m_window->saleDemands->sgSaleDemands->cellText(0, 1), QStringLiteral("77"));

    // The same click outside a wait switches the tab: the one above was swallowed, not missed.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(otherTab).center());
    QCOMPARE(m_window->pageControl->currentIndex(), otherTab);
}

void TestCallWait::givingUpAReadEndsItAndThePollGoesOn_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Esc") << false;
    QTest::newRow("Прервать") << true;
}

void TestCallWait::givingUpAReadEndsItAndThePollGoesOn()
{
    QFETCH(bool, byButton);
    m_server->enqueue(StateRead, FakeReply::result(true, StateAnswer).held());
    bool gaveUp = false;
    auto *abort = m_window->findChild<QAbstractButton *>(QStringLiteral("btnAbortCall"));
    QVERIFY(abort);
    QCOMPARE(abort->text(), QStringLiteral("Прервать"));
    whileWaiting([&](qint64) {
        if (gaveUp || !abort->isVisible())
            return;
        gaveUp = true;
        if (byButton)
            QTest::mouseClick(abort, Qt::LeftButton);
        else
            QTest::keyClick(m_window->saleDemands->sgSaleDemands, Qt::Key_Escape);
        // The fake server answers one request at a time: the held one goes, to a client that left.
        m_server->release();
    });
    QTimer::singleShot(0, m_window->timers, &TradingTimers::ServerInfoTimerTimer);
    // The rest of that poll reads the list, as after a time-out.
    QTRY_COMPARE_WITH_TIMEOUT(operations(), QStringList({StateRead, ListRead}), 10000);
    QVERIFY(gaveUp);
    QTRY_VERIFY(!protocol::callWaiting());
    QCOMPARE(m_window->lblCurrentState->text(), protocol::AbandonedText);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QVERIFY(!m_window->pnlCallWait->isVisible());

    // The next poll runs as usual, and the call given up is not sent again.
    m_window->timers->ServerInfoTimerTimer();
    QCOMPARE(operations(), QStringList({StateRead, ListRead, StateRead, ListRead}));
    QCOMPARE(m_window->lblCurrentState->text(), QString());
    QCOMPARE(m_window->saleDemands->sgSaleDemands->cellText(0, 1), QStringLiteral("77"));
}

void TestCallWait::clickBegunBeforeTheWaitEndsAfterIt()
{
    // A button of the window, pressed as the poll starts and let go while it waits; then pressed
    // and let go again inside the wait.
    auto *probe = new QPushButton(QStringLiteral("probe"), m_window->centralWidget());
    probe->setGeometry(20, 20, 80, 24);
    probe->show();
    probe->raise();
    int clicks = 0;
    bool clickedInWait = false;
    connect(probe, &QPushButton::clicked, [&] {
        ++clicks;
        clickedInWait |= protocol::callWaiting();
    });
    QWindow *window = m_window->windowHandle();
    const QPoint local = probe->mapTo(m_window.get(), probe->rect().center());
    // Through the window, as the desktop sends them: what the application knows of held buttons
    // follows.
    const auto mouse = [&](QEvent::Type type) {
        if (type == QEvent::MouseButtonPress)
            QTest::mousePress(window, Qt::LeftButton, {}, local);
        else
            QTest::mouseRelease(window, Qt::LeftButton, {}, local);
    };

    m_server->enqueue(StateRead, FakeReply::result(true, StateAnswer).held());
    mouse(QEvent::MouseButtonPress);
    QVERIFY(probe->isDown());
    bool letGo = false;
    whileWaiting([&](qint64) {
        if (letGo || ui::CallWaitLoop::install().waitedMs() < 300)
            return;
        letGo = true;
        mouse(QEvent::MouseButtonRelease);
        mouse(QEvent::MouseButtonPress);
        mouse(QEvent::MouseButtonRelease);
        QCOMPARE(clicks, 0);
        m_server->release();
    });
    QTimer::singleShot(0, m_window->timers, &TradingTimers::ServerInfoTimerTimer);
    QTRY_VERIFY_WITH_TIMEOUT(letGo && !protocol::callWaiting(), 10000);
    // The first click ends after the poll, the one made inside the wait never happens.
    QTRY_COMPARE(clicks, 1);
    QVERIFY(!clickedInWait);
    QVERIFY(!probe->isDown());
    QTest::qWait(100);
    QCOMPARE(clicks, 1);
}

namespace {

// A port whose accept queue is full: a connect to it hangs, as to a host whose link drops everything.
class FullBacklog
{
public:
    FullBacklog()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Connections nobody accepts, until one no longer gets through.
        for (int i = 0; i < 16 && !m_full; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            m_full = !socket->waitForConnected(300);
            m_fillers.push_back(std::move(socket));
        }
    }
    ~FullBacklog()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool full() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

} // namespace

void TestCallWait::givenUpConnectHoldsNoLaterCall()
{
    FullBacklog silent;
    if (!silent.full())
        QSKIP("this system accepts every connection: no connect hangs here");
    const QString scripted = TradingServer::instance().basePath();
    TradingServer::instance().setBasePath(
        QStringLiteral("http://127.0.0.1:%1/LotHallSrv.dll").arg(silent.port()));
    bool gaveUp = false;
    QElapsedTimer sinceGivingUp;
    whileWaiting([&](qint64) {
        if (gaveUp || ui::CallWaitLoop::install().waitedMs() < 600)
            return;
        gaveUp = true;
        // The link comes back as the trader gives up: the rest of the poll goes to a server that answers.
        TradingServer::instance().setBasePath(scripted);
        sinceGivingUp.start();
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
    });
    QTimer::singleShot(0, m_window->timers, &TradingTimers::ServerInfoTimerTimer);
    // The list read does not wait behind the connect given up (20 s of time-out here).
    QTRY_COMPARE_WITH_TIMEOUT(operations(), QStringList({ListRead}), 10000);
    QVERIFY(gaveUp);
    qInfo("list read %lld ms after giving up", sinceGivingUp.elapsed());
    QVERIFY(sinceGivingUp.elapsed() < 5000);
    QTRY_COMPARE(m_window->saleDemands->sgSaleDemands->cellText(0, 1), QStringLiteral("77"));
}

QTEST_MAIN(TestCallWait)
#include "tst_callwait.moc"
