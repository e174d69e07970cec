// The main window keeps painting while a trading call waits, seen from outside the program: on a real
// X server (Xvfb) whose framebuffer file another thread reads while the main thread is inside the
// wait. The wait text appears in the status row and the exchange clock goes on ticking; once the
// answer comes the panel goes away again.
#include "CallWait.h"
#include "CallWaitLoop.h"
#include "FakeSoapServer.h"
#include "MessageBox.h"
#include "PollScript.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

namespace {

const QString StateAnswer = testsupport::pollStateAnswer();

// How long the state read's answer is held once the wait is under way: three ticks of the clock.
constexpr int HoldMs = 3500;
// How often the outside reader looks at the screen.
constexpr int SampleMs = 100;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An X server of the test's own, writing its screen into a file.
class Xvfb
{
public:
    ~Xvfb() { stop(); }

    // Empty when it runs; otherwise why not. missing() tells a machine without Xvfb.
    QString start()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (exe.isEmpty()) {
            m_missing = true;
            return QStringLiteral("Xvfb is not installed (scripts/setup-deps.sh installs it)");
        }
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder for the framebuffer");
        const QByteArray log = QDir(m_dir.path()).filePath(QStringLiteral("xvfb.log")).toLocal8Bit();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QStringLiteral("pipe failed");
        const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const QByteArray exeBytes = exe.toLocal8Bit();
        const QByteArray fdText = QByteArray::number(fds[1]);
        const QByteArray dir = m_dir.path().toLocal8Bit();
        const char *argv[] = {"Xvfb",      "-displayfd", fdText.constData(), "-fbdir",    dir.constData(),
                              "-screen",   "0",          "1280x1024x24",     "-nolisten", "tcp",
                              "-nocursor", nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::fcntl(fds[1], F_SETFD, 0);
            if (logFd >= 0) {
                ::dup2(logFd, STDOUT_FILENO);
                ::dup2(logFd, STDERR_FILENO);
            }
            ::execv(exeBytes.constData(), const_cast<char **>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (logFd >= 0)
            ::close(logFd);
        if (m_pid < 0) {
            ::close(fds[0]);
            return QStringLiteral("fork failed");
        }
        // The server writes its display number once it accepts connections.
        QByteArray number;
        pollfd readable{fds[0], POLLIN, 0};
        const qint64 deadline = nowMs() + 30000;
        while (!number.endsWith('\n') && nowMs() < deadline) {
            if (::poll(&readable, 1, int(deadline - nowMs())) <= 0)
                break;
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.endsWith('\n')) {
            stop();
            QFile f(QString::fromLocal8Bit(log));
            f.open(QIODevice::ReadOnly);
            return QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(f.readAll()));
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return {};
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            ::usleep(100 * 1000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    bool missing() const { return m_missing; }
    QString display() const { return m_display; }
    QString framebuffer() const { return QDir(m_dir.path()).filePath(QStringLiteral("Xvfb_screen0")); }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    QString m_display;
    bool m_missing = false;
};

// What main() found out about the display, for the test to report.
struct ScreenHost
{
    QString failure; // set: no X server to test on
    bool missing = false;
    QString framebuffer;
};
ScreenHost host;

// The server's framebuffer file in XWD layout: a header of 32-bit fields, the colour map, the pixels.
// Xvfb maps the file, so reading it shows the screen as it stands; any thread may read crops.
class Framebuffer
{
public:
    ~Framebuffer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    QString open(const QString &path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return QStringLiteral("cannot open %1").arg(path);
        quint32 raw[20];
        if (::pread(m_fd, raw, sizeof raw, 0) != qint64(sizeof raw))
            return QStringLiteral("the XWD header is short");
        // The header's byte order is the writer's choice: the one in which its own size makes sense.
        const bool big = qFromBigEndian(raw[0]) >= 100 && qFromBigEndian(raw[0]) < 4096;
        const auto field = [&](int i) { return big ? qFromBigEndian(raw[i]) : qFromLittleEndian(raw[i]); };
        const quint32 headerSize = field(0), format = field(2), width = field(4), height = field(5);
        const quint32 byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
        const quint32 red = field(14), green = field(15), blue = field(16), ncolors = field(19);
        if (format != 2 || bitsPerPixel != 32 || red != 0xff0000 || green != 0xff00 || blue != 0xff)
            return QStringLiteral("unexpected XWD layout: format %1, %2 bits a pixel, masks %3 %4 %5")
                .arg(format)
                .arg(bitsPerPixel)
                .arg(red, 0, 16)
                .arg(green, 0, 16)
                .arg(blue, 0, 16);
        m_size = QSize(int(width), int(height));
        m_bytesPerLine = bytesPerLine;
        m_msbPixels = byteOrder == 1;
        m_pixels = qint64(headerSize) + qint64(ncolors) * 12;
        return {};
    }

    QRect rect() const { return QRect(QPoint(0, 0), m_size); }

    QImage crop(const QRect &area) const
    {
        const QRect r = area & rect();
        QImage image(r.size(), QImage::Format_RGB32);
        std::vector<quint32> row(size_t(r.width()));
        const size_t bytes = row.size() * sizeof(quint32);
        for (int y = 0; y < r.height(); ++y) {
            const qint64 at = m_pixels + qint64(r.top() + y) * m_bytesPerLine + qint64(r.left()) * 4;
            if (::pread(m_fd, row.data(), bytes, at) != qint64(bytes))
                return {};
            auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < r.width(); ++x) {
                const quint32 v =
                    m_msbPixels ? qFromBigEndian(row[size_t(x)]) : qFromLittleEndian(row[size_t(x)]);
                out[x] = 0xff000000u | (v & 0xffffffu);
            }
        }
        return image;
    }

private:
    int m_fd = -1;
    QSize m_size;
    qint64 m_pixels = 0;
    quint32 m_bytesPerLine = 0;
    bool m_msbPixels = false;
};

// The share of pixels that differ; 1 when the pictures cannot be compared.
double changed(const QImage &a, const QImage &b)
{
    if (a.isNull() || a.size() != b.size())
        return 1.0;
    qint64 n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const quint32 *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const quint32 *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            n += p[x] != q[x] ? 1 : 0;
    }
    return double(n) / (qint64(a.width()) * a.height());
}

bool uniform(const QImage &image)
{
    if (image.isNull())
        return true;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

// Pictures of the framebuffer, for a person to look at, into TIMBERDESK_TEST_SCREENSHOTS only.
bool saveFrame(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("TIMBERDESK_TEST_SCREENSHOTS");
    if (folder.isEmpty())
        return true;
    const QString path = QDir(folder).filePath(name);
    if (!QDir().mkpath(folder) || !image.save(path))
        return false;
    qInfo("screenshot: %s", qPrintable(path));
    return true;
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The reader on its own thread: every SampleMs the clock's and the wait panel's areas, with the time.
class ScreenWatcher
{
public:
    struct Sample
    {
        qint64 ms;
        QImage clock;
        QImage panel; // null until the panel's place is known
    };

    ScreenWatcher(const Framebuffer &fb, const QRect &clock) : m_fb(fb), m_clock(clock)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenWatcher() { stop(); }

    void setPanel(const QRect &panel)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_panel = panel;
    }

    std::vector<Sample> stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        return std::move(m_samples);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const QRect panel = m_panel;
            lock.unlock();
            Sample s{nowMs(), m_fb.crop(m_clock), panel.isValid() ? m_fb.crop(panel) : QImage()};
            lock.lock();
            m_samples.push_back(std::move(s));
            m_wake.wait_for(lock, std::chrono::milliseconds(SampleMs), [this] { return m_stopping; });
        }
    }

    const Framebuffer &m_fb;
    const QRect m_clock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QRect m_panel;
    bool m_stopping = false;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

} // namespace

class TestCallWaitScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowPaintsWhileACallWaits();

private:
    int requestsFor(const QString &operation) const;

    Framebuffer m_fb;
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TFMain> m_window;
};

void TestCallWaitScreen::initTestCase()
{
    if (host.missing)
        QSKIP(qPrintable(host.failure));
    QVERIFY2(host.failure.isEmpty(), qPrintable(host.failure));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString error = m_fb.open(host.framebuffer);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(m_fb.rect().size(), QSize(1280, 1024));
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestCallWaitScreen::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    protocol::SoapSettings settings;
    settings.timeoutMs = 20000; // longer than any hold below
    testsupport::answerThePoll(*m_server, settings);
    testsupport::enterBuyerSession(TradingState::instance());
    m_window = std::make_unique<TFMain>();
    // Only the clock runs by itself; the poll is started by the test.
    TradingTimers *timers = m_window->timers;
    timers->StopTimers(true);
    timers->UpdateTimeDemandTimer->stop();
    timers->ExchangeTime = QDateTime::currentDateTime().addSecs(-3600);
    timers->ClockOffset = -3600 * 1000;
    timers->ClockSynchronised = true;
    QVERIFY(timers->CurTimer->isActive());
}

void TestCallWaitScreen::cleanup()
{
    m_window.reset();
    m_server.reset();
    ui::MessageBox::reset();
}

int TestCallWaitScreen::requestsFor(const QString &operation) const
{
    int n = 0;
    for (const auto &r : m_server->requests())
        n += r.operation == operation ? 1 : 0;
    return n;
}

void TestCallWaitScreen::windowPaintsWhileACallWaits()
{
    TFMain &w = *m_window;
    w.move(0, 0);
    w.resize(1100, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect window = globalRect(&w);
    const QRect clockRect = globalRect(w.lblExchangeTime);
    QVERIFY2(m_fb.rect().contains(window), "the window is not wholly on the screen");
    // The screen before the call, once the server has drawn the status row.
    QTRY_VERIFY_WITH_TIMEOUT(!uniform(m_fb.crop(globalRect(w.lblCurrentState))), 10000);
    // The clock ticks on screen before the call too: the reader sees what the server shows.
    const QImage clockFirst = m_fb.crop(clockRect);
    QTRY_VERIFY_WITH_TIMEOUT(changed(m_fb.crop(clockRect), clockFirst) > 0, 10000);
    const QImage before = m_fb.crop(window);
    const int nestedBefore = protocol::nestedCalls();

    auto *waitText = w.pnlCallWait->findChild<QLabel *>(QStringLiteral("lblCallWait"));
    QVERIFY(waitText);
    QVERIFY(w.pnlCallWait->isHidden());
    m_server->enqueue(QStringLiteral("GetPeriodState"), FakeReply::result(true, StateAnswer).held());

    ScreenWatcher watcher(m_fb, clockRect);
    const qint64 started = nowMs();
    qint64 waitSeen = -1;
    qint64 released = -1;
    QRect panel;
    QString shownText;
    // Runs inside the wait, as the window's own timers do.
    QTimer probe;
    probe.setInterval(SampleMs);
    connect(&probe, &QTimer::timeout, this, [&] {
        if (released >= 0)
            return;
        if (protocol::callWaiting() && waitSeen < 0)
            waitSeen = nowMs();
        if (waitSeen >= 0 && !panel.isValid() && w.pnlCallWait->isVisible()) {
            panel = globalRect(w.pnlCallWait);
            shownText = waitText->text();
            watcher.setPanel(panel);
        }
        const bool held = waitSeen >= 0 && nowMs() - waitSeen >= HoldMs;
        if (held || nowMs() - started > 15000) {
            released = nowMs();
            m_server->release();
        }
    });
    probe.start();
    QTimer::singleShot(0, w.timers, &TradingTimers::ServerInfoTimerTimer);
    QTRY_VERIFY_WITH_TIMEOUT(released >= 0 && !protocol::callWaiting() && requestsFor("GetSaleDemands") > 0,
                             30000);
    probe.stop();
    const std::vector<ScreenWatcher::Sample> samples = watcher.stop();

    QVERIFY2(waitSeen >= 0, "the poll never waited in the window's loop");
    QVERIFY2(panel.isValid(), "the wait panel never showed");
    QVERIFY2(shownText.startsWith(QStringLiteral("Ожидание ответа биржи: состояние торгов — ")),
             qPrintable(shownText));
    QVERIFY2(window.contains(panel), "the wait panel is outside the window");
    // Only what the outside reader saw while the main thread was surely inside the wait.
    std::vector<const ScreenWatcher::Sample *> during;
    for (const auto &s : samples)
        if (s.ms > waitSeen && s.ms < released)
            during.push_back(&s);
    QVERIFY2(during.size() >= 10, qPrintable(QStringLiteral("%1 reads during the wait").arg(during.size())));

    // (a) The wait text and its button were painted where the status row had nothing, and the
    // seconds went on counting.
    const QImage panelBefore = before.copy(panel.translated(-window.topLeft()));
    double panelChange = 0;
    int panelUpdates = 0;
    const QImage *lastPanel = nullptr;
    for (const auto *s : during) {
        if (s->panel.isNull())
            continue;
        panelChange = std::max(panelChange, changed(s->panel, panelBefore));
        if (lastPanel && changed(s->panel, *lastPanel) > 0)
            ++panelUpdates;
        lastPanel = &s->panel;
    }
    QVERIFY2(lastPanel, "no read of the panel's place during the wait");
    QVERIFY2(
        panelChange >= 0.02,
        qPrintable(
            QStringLiteral("the status row changed in %1% of the panel's place").arg(panelChange * 100)));
    QVERIFY2(panelUpdates >= 1, "the seconds of the wait text were never repainted");

    // (b) The exchange clock ticked on screen all through the wait: it changed at least twice and
    // never stood still much longer than its one-second tick.
    int clockChanges = 0;
    qint64 longestStill = 0;
    qint64 stillSince = during.front()->ms;
    for (size_t i = 1; i < during.size(); ++i) {
        if (changed(during[i]->clock, during[i - 1]->clock) > 0) {
            ++clockChanges;
            stillSince = during[i]->ms;
        }
        longestStill = std::max(longestStill, during[i]->ms - stillSince);
    }
    QVERIFY2(clockChanges >= 2, qPrintable(QStringLiteral("the clock changed %1 times in %2 ms of waiting")
                                               .arg(clockChanges)
                                               .arg(released - waitSeen)));
    QVERIFY2(longestStill < 2500,
             qPrintable(QStringLiteral("the clock stood still for %1 ms").arg(longestStill)));
    QVERIFY(saveFrame(before, QStringLiteral("callwait-before.png")));
    QVERIFY(saveFrame(*lastPanel, QStringLiteral("callwait-panel.png")));

    // Answered: the panel is gone, on screen too, and no timer called a server inside the wait.
    QTRY_VERIFY(w.pnlCallWait->isHidden());
    QVERIFY(!protocol::callWaiting());
    QCOMPARE(protocol::nestedCalls(), nestedBefore);
    QTRY_VERIFY_WITH_TIMEOUT(changed(m_fb.crop(panel), *lastPanel) >= 0.02, 10000);
    QVERIFY(saveFrame(m_fb.crop(window), QStringLiteral("callwait-after.png")));
}

// Xvfb comes up before the application so that Qt connects to it, and goes after the application.
int main(int argc, char **argv)
{
    Xvfb xvfb;
    host.failure = xvfb.start();
    host.missing = xvfb.missing();
    if (host.failure.isEmpty()) {
        qputenv("DISPLAY", xvfb.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        host.framebuffer = xvfb.framebuffer();
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestCallWaitScreen test;
        rc = QTest::qExec(&test, argc, argv);
    }
    xvfb.stop();
    return rc;
}

#include "tst_callwait_screen.moc"
