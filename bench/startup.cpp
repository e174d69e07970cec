// Start-up of the client beside a bare Qt Widgets program, both started on an Xvfb of the bench's
// own and timed from outside (WindowWatch.h) from the process's start to the first paint of a
// window: for the client its discovery dialog (the first window it shows, waiting ConnectionDelay
// before it connects, as the user may change the proxy meanwhile) and the login dialog after it,
// against the local exchange run by the bench; for the bare program its one window. The runs
// alternate, so that other load on the machine falls on both alike. Then the resident memory of the
// client's main window after login (--day-run as buyer1 with no plan: it logs in and stays idle on a
// still market) against the bare window, each idle for 5 s.
#include "ExchangeHost.h"
#include "ProcessMemory.h"
#include "Stats.h"
#include "WindowWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>

namespace {

// The login dialog's fixed size: the window after discovery's must be it.
const QSize LoginSize(408, 384);

struct Xvfb
{
    QProcess process;
    QByteArray display;

    bool start(QString *error)
    {
        // -displayfd: the server takes a free display number and writes it on stdout once it listens.
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        if (!out.contains('\n')) {
            *error = QStringLiteral("Xvfb did not start: %1").arg(process.errorString());
            return false;
        }
        display = ':' + out.trimmed();
        return true;
    }

    ~Xvfb()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
};

struct Bench
{
    bench::WindowWatch watch;
    QProcessEnvironment env;
    QString client;
    QString bare;
    QString error;

    // Starts the program and reads windows until done() holds: the watch's clock starts with it.
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &args,
                                    const std::function<bool(const QVector<bench::ShownWindow> &)> &done)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watch.restart();
        p->start(program, args);
        if (!p->waitForStarted(10000)) {
            error = QStringLiteral("%1 did not start").arg(program);
            return nullptr;
        }
        if (!watch.waitUntil(done, 60000)) {
            error = QStringLiteral("%1: no window painted in time").arg(QFileInfo(program).fileName());
            stop(*p);
            return nullptr;
        }
        return p;
    }

    static void stop(QProcess &p)
    {
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(5000);
    }

    static bool painted(const QVector<bench::ShownWindow> &w, int index)
    {
        return w.size() > index && w.at(index).painted >= 0;
    }

    // Whether the process has a GL driver mapped (Mesa's or a vendor's GLX/EGL library, a DRI driver).
    static bool glDriverMapped(qint64 pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly))
            return false;
        const QByteArray all = maps.readAll();
        return all.contains("/libGLX_") || all.contains("/libEGL_") || all.contains("_dri.so");
    }
    bool clientMappedGl = false;
    bool bareMappedGl = false;

    // The login dialog: the window of its fixed size (the update check's splash flashes between).
    static const bench::ShownWindow *loginDialog(const QVector<bench::ShownWindow> &w)
    {
        for (const bench::ShownWindow &x : w) {
            if (x.size == LoginSize && x.painted >= 0)
                return &x;
        }
        return nullptr;
    }

    // Client: first window painted, how long it stayed, login dialog painted; -1s on failure.
    struct ClientTimes
    {
        double firstWindow = -1, discoveryShown = -1, login = -1;
    };
    ClientTimes clientRun()
    {
        ClientTimes t;
        auto p = start(client, {}, [](const auto &w) { return loginDialog(w) != nullptr; });
        if (!p)
            return t;
        const bench::ShownWindow &discovery = watch.windows().at(0);
        const bench::ShownWindow &login = *loginDialog(watch.windows());
        if (&discovery == &login || discovery.title != login.title || discovery.unmapped < 0)
            error = QStringLiteral("the first window \"%1\" is not discovery's dialog").arg(discovery.title);
        else {
            t.firstWindow = discovery.painted;
            t.discoveryShown = discovery.unmapped - discovery.painted;
            t.login = login.painted;
        }
        clientMappedGl = clientMappedGl || glDriverMapped(p->processId());
        stop(*p);
        return t;
    }

    double bareRun()
    {
        auto p = start(bare, {}, [](const auto &w) { return painted(w, 0); });
        if (!p)
            return -1;
        const double t = watch.windows().at(0).painted;
        bareMappedGl = bareMappedGl || glDriverMapped(p->processId());
        stop(*p);
        return t;
    }

    // VmRSS in kB of the started program after idleMs more, then stopped; -1 without a program.
    static long idleRss(std::unique_ptr<QProcess> p, int idleMs, bool *glMapped)
    {
        if (!p)
            return -1;
        QThread::msleep(uint(idleMs));
        const long kb = bench::statusKb("VmRSS", p->processId());
        *glMapped = *glMapped || glDriverMapped(p->processId());
        stop(*p);
        return kb;
    }

    long clientIdleRss(const QString &folder, int idleMs)
    {
        QDir().mkpath(folder);
        QFile intentions(QDir(folder).filePath(QStringLiteral("intentions.json")));
        if (!intentions.open(QIODevice::WriteOnly))
            return -1;
        intentions.write("{\"planLots\": []}\n");
        intentions.close();
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(client,
                 {QStringLiteral("--day-run"), folder, QStringLiteral("--demo-login"),
                  QStringLiteral("buyer1"), QStringLiteral("--demo-password"), QStringLiteral("buyer1")});
        QByteArray out;
        while (!out.contains("day: main window:") && p->waitForReadyRead(60000))
            out += p->readAllStandardOutput();
        if (!out.contains("day: main window:")) {
            error =
                QStringLiteral("the day run did not reach the main window:\n%1").arg(QString::fromUtf8(out));
            stop(*p);
            return -1;
        }
        return idleRss(std::move(p), idleMs, &clientMappedGl);
    }

    long bareIdleRss(int idleMs)
    {
        return idleRss(start(bare, {}, [](const auto &w) { return painted(w, 0); }), idleMs, &bareMappedGl);
    }
};

std::vector<double> positive(const std::vector<double> &v)
{
    std::vector<double> out;
    for (double x : v) {
        if (x >= 0)
            out.push_back(x);
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // --quick for the test run: the same path, two runs of each and a short idle.
    const bool quick = args.contains(QStringLiteral("--quick"));
    int runs = quick ? 2 : 15;
    if (const int i = args.indexOf(QStringLiteral("--runs")); i > 0 && i + 1 < args.size())
        runs = qMax(1, args.at(i + 1).toInt());
    // --client FILE: another build of the client, to set two builds side by side.
    QString clientProgram = QStringLiteral(TIMBERDESK_PROGRAM);
    if (const int i = args.indexOf(QStringLiteral("--client")); i > 0 && i + 1 < args.size())
        clientProgram = args.at(i + 1);
    const int rssRuns = quick ? 1 : 3;
    const int idleMs = quick ? 1000 : 5000;

    QString error;
    Xvfb xvfb;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    Bench b;
    if (!b.watch.open(xvfb.display, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }

    // The client beside its settings file, as scripts/demo.sh sets it up; every file it writes stays
    // in the bench's folder.
    QTemporaryDir dir;
    b.client = dir.filePath(QStringLiteral("timberdesk"));
    b.bare = QStringLiteral(BARE_WINDOW_PROGRAM);
    QFile ini(dir.filePath(QStringLiteral("timberdesk.ini")));
    if (!QFile::copy(clientProgram, b.client) || !ini.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot set up the client in %s\n", qPrintable(dir.path()));
        return 1;
    }
    ini.write("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=" + host.baseUrl().toUtf8() +
              "/PathLoader.dll\nAllowSetProxy=1\n");
    ini.close();
    b.env = QProcessEnvironment::systemEnvironment();
    b.env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xvfb.display));
    b.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const char *name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = dir.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        b.env.insert(QString::fromLatin1(name), path);
    }

    // One of each first, not counted: the page cache and the font caches fill.
    b.clientRun();
    b.bareRun();
    std::vector<double> first, shown, login, bare;
    for (int i = 0; i < runs && b.error.isEmpty(); ++i) {
        const Bench::ClientTimes t = b.clientRun();
        first.push_back(t.firstWindow);
        shown.push_back(t.discoveryShown);
        login.push_back(t.login);
        bare.push_back(b.bareRun());
    }
    std::vector<long> clientRss, bareRss;
    for (int i = 0; i < rssRuns && b.error.isEmpty(); ++i) {
        clientRss.push_back(b.clientIdleRss(dir.filePath(QStringLiteral("day%1").arg(i)), idleMs));
        bareRss.push_back(b.bareIdleRss(idleMs));
    }
    if (!b.error.isEmpty()) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(b.error));
        return 1;
    }

    std::vector<double> lessStay; // the login dialog less discovery's time on screen
    for (size_t i = 0; i < login.size(); ++i)
        lessStay.push_back(login[i] >= 0 ? login[i] - shown[i] : -1);
    const double bareMs = bench::median(positive(bare));
    const auto line = [bareMs](const char *what, const std::vector<double> &v, const char *note) {
        const double ms = bench::median(positive(v));
        std::printf("  %-40s %7.1f ms  ratio %5.2f%s\n", what, ms, ms / bareMs, note);
    };
    std::printf("start-up, median of %d runs each, alternating, on Xvfb (process start to first paint):\n",
                runs);
    std::printf("  %-40s %7.1f ms\n", "bare Qt window", bareMs);
    line("client's first window", first, "  (discovery's dialog)");
    std::printf("  %-40s %7.1f ms  (its wait before connecting, then the discovery call)\n",
                "discovery's dialog on screen", bench::median(positive(shown)));
    line("client's login dialog", login, "");
    line("login dialog less discovery's time shown", lessStay, "");
    const auto toMb = [](const std::vector<long> &kb) {
        std::vector<double> mb;
        for (long k : kb)
            mb.push_back(double(k) / 1024.0);
        return bench::median(positive(mb));
    };
    const double clientMb = toMb(clientRss);
    const double bareMb = toMb(bareRss);
    std::printf("resident memory idle %.0f s, median of %d runs: main window after login %.1f MB, bare "
                "window %.1f MB, ratio %.2f\n",
                idleMs / 1000.0, rssRuns, clientMb, bareMb, clientMb / bareMb);
    // Nothing of the client draws with OpenGL, at the login dialog nor in the main window: a driver
    // loaded again would cost the start-up and the memory it was kept from (see app/main.cpp).
    std::printf("GL driver mapped: client %s, bare window %s\n", b.clientMappedGl ? "yes" : "no",
                b.bareMappedGl ? "yes" : "no");
    if (b.clientMappedGl) {
        std::fprintf(stderr, "bench_startup: the client loaded a GL driver\n");
        return 1;
    }
    return 0;
}
