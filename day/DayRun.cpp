/*
 * Runs one unattended trading day from start to end. It starts a fault gate, then the exchange
 * behind it, then three client processes, and polls the event loop until the clients end,
 * restarting the exchange as planned and sampling memory every second. It then stops everything,
 * loads the exchange's SQLite store and each client's leftovers, and runs the day checks on them.
 * Plan times are exchange time; realOf divides them by the clock speed. Clients reach the exchange
 * only through the gate's port, which forwards to the exchange's own port, so a restart must come
 * back on that same port. The DayReport collects problems, latency and memory figures, and counts,
 * and is also written to report.txt.
 */
#include "DayRun.h"

#include "DayChecks.h"
#include "FaultGate.h"
#include "Market.h"
#include "MarketStore.h"
#include "ProcessMemory.h"
#include "Scenario.h"
#include "Stats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>
#include <csignal>
#include <memory>

namespace day {

namespace {

using Kind = faultgate::FaultWindow::Kind;

// The logins of the day and what each intends.
struct Party
{
    QString role;
    QString login;
    QJsonObject intentions;
};

// The intentions are written to each client's intentions.json. The order matters: run() keeps
// m_clients, m_endedAt, m_clientRss and the records in this order, and takes records.first(), the
// buyer, when counting the buyer's bids.
QList<Party> parties(const QStringList &planLots)
{
    return {{QStringLiteral("buyer"), QStringLiteral("buyer1"),
             QJsonObject{{QStringLiteral("planLots"), QJsonArray::fromStringList(planLots)},
                         {QStringLiteral("limitFactor"), 1.3}}},
            {QStringLiteral("seller"), QStringLiteral("seller1"),
             QJsonObject{{QStringLiteral("corrections"), 2}}},
            {QStringLiteral("broker"), QStringLiteral("broker"),
             QJsonObject{{QStringLiteral("fixDeals"), true}}}};
}

// Takes seconds and stores ms. For example, window(120, 210, Kind::Latency, 300, 200) covers
// exchange ms 120000 to 210000.
faultgate::FaultWindow window(qint64 fromS, qint64 toS, Kind kind, int ms = 0, int jitterMs = 0)
{
    faultgate::FaultWindow w;
    w.fromMs = fromS * 1000;
    w.toMs = toS * 1000;
    w.kind = kind;
    w.ms = ms;
    w.jitterMs = jitterMs;
    return w;
}

// Runs the event loop for this long (the gate, the timers and the processes' signals go on).
void pause(int ms)
{
    // Unlike a sleep, the nested loop keeps delivering signals while it waits. This covers the
    // sampler's timer, the clients' finished handlers and the gate's traffic.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns "ok" for a sound file. Otherwise it returns the check's first row or the open or query
// error. It opens the file read-only under a fresh UUID connection name, so it never clashes with
// another connection.
QString integrity(const QString &file)
{
    const QString name = QUuid::createUuid().toString();
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            result = db.lastError().text();
        } else {
            QSqlQuery q(db);
            result = q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                                  : q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// One resident-memory reading: real ms since the day started, and kB.
struct Sample
{
    qint64 realMs;
    qint64 kb;
};

class Day
{
public:
    explicit Day(const DayOptions &o) : m_o(o) {}

    DayReport run();

private:
    QString startExchange();
    void restart(const Restart &r);
    void sample();
    // Maps exchange ms to real ms. At clock speed 5, exchange 450000 ms is real 90000 ms.
    qint64 realOf(qint64 exchangeMs) const { return qint64(double(exchangeMs) / m_o.clockSpeed); }
    bool inFault(qint64 realMs) const;
    ClientFigures figures(const ClientRecord &record, const QList<Sample> &rss,
                          qint64 startedAtEpochMs) const;

    DayOptions m_o;
    DayReport m_report;
    QDir m_work;
    quint16 m_exchangePort = 0;
    faultgate::FaultGate m_gate;
    std::unique_ptr<QProcess> m_exchange;
    QList<std::shared_ptr<QProcess>> m_clients;
    QElapsedTimer m_clock;               // real time since the day started
    qint64 m_startEpochMs = 0;           // the same, on the wall clock
    // Each pair runs from just before the stop to just after the new start reported back, in real
    // ms.
    QList<QPair<qint64, qint64>> m_down; // real windows while the exchange was down
    QList<Sample> m_exchangeRss;
    QList<QList<Sample>> m_clientRss;
    QList<qint64> m_endedAt;          // real ms each client ended at; -1 while it runs
    qint64 m_exchangeFirstEndKb = -1; // the first process's last sample, before any restart
};

QString Day::startExchange()
{
    // The first start takes any free port; a restart the same one, which the gate forwards to.
    const QString logFile = m_work.filePath(QStringLiteral("exchange.log"));
    // Collects every port the log has announced, in order. The log is appended to across restarts,
    // so a new start shows up as the count growing past `before`.
    const auto listened = [&logFile] {
        QFile f(logFile);
        QList<quint16> ports;
        if (!f.open(QIODevice::ReadOnly))
            return ports;
        static const QRegularExpression line(QStringLiteral("listening at http://127\\.0\\.0\\.1:(\\d+)"));
        for (auto it = line.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();)
            ports << quint16(it.next().captured(1).toUInt());
        return ports;
    };
    const int before = listened().size();
    m_exchange = std::make_unique<QProcess>();
    m_exchange->setProgram(m_o.exchangeProgram);
    // The gate's port is passed as the public port, the one clients actually use. On the first
    // start m_exchangePort is still 0.
    m_exchange->setArguments({QStringLiteral("--port"), QString::number(m_exchangePort),
                              QStringLiteral("--scenario"), m_o.scenarioFile, QStringLiteral("--clock-speed"),
                              QString::number(m_o.clockSpeed), QStringLiteral("--store"),
                              m_work.filePath(QStringLiteral("market.sqlite")),
                              QStringLiteral("--public-port"), QString::number(m_gate.port())});
    m_exchange->setStandardOutputFile(logFile, QIODevice::Append);
    m_exchange->setStandardErrorFile(logFile, QIODevice::Append);
    m_exchange->start();
    if (!m_exchange->waitForStarted(10000))
        return QStringLiteral("the exchange did not start: %1").arg(m_exchange->errorString());
    // Polls up to 200 times, 100 ms apart, which gives roughly the 20 s named below. It gives up
    // early if the process has already ended.
    for (int i = 0; i < 200; ++i) {
        const QList<quint16> ports = listened();
        if (ports.size() > before) {
            // A restart that lands on a different port is reported as an error and the gate target
            // is left unchanged.
            if (m_exchangePort != 0 && ports.last() != m_exchangePort)
                return QStringLiteral("the exchange listens on %1, not on %2")
                    .arg(ports.last())
                    .arg(m_exchangePort);
            m_exchangePort = ports.last();
            m_gate.setTarget(QStringLiteral("127.0.0.1"), m_exchangePort);
            return {};
        }
        if (m_exchange->state() == QProcess::NotRunning)
            return QStringLiteral("the exchange ended at start (see exchange.log)");
        pause(100);
    }
    return QStringLiteral("the exchange did not say it listens within 20 s");
}

// Records the first process's last RSS sample, once only, before any stop. It kills or terminates
// the exchange, waits r.downMs, and starts it again. The whole outage is stored in m_down, so
// inFault also counts calls that failed while the exchange was away. A start that fails is only
// reported; the day goes on.
void Day::restart(const Restart &r)
{
    const qint64 from = m_clock.elapsed();
    if (m_exchangeFirstEndKb < 0 && !m_exchangeRss.isEmpty())
        m_exchangeFirstEndKb = m_exchangeRss.last().kb;
    if (r.kill) {
        m_exchange->kill();
        m_exchange->waitForFinished(10000);
    } else {
        m_exchange->terminate();
        if (!m_exchange->waitForFinished(10000) || m_exchange->exitStatus() != QProcess::NormalExit ||
            m_exchange->exitCode() != 0)
            m_report.problems << QStringLiteral(
                                     "the exchange did not end cleanly when stopped (exit code %1)")
                                     .arg(m_exchange->exitCode());
    }
    // Unlike r.atMs, downMs is used as real ms, without realOf.
    pause(int(r.downMs));
    const QString error = startExchange();
    if (!error.isEmpty())
        m_report.problems << QStringLiteral("restart: %1").arg(error);
    m_down << qMakePair(from, m_clock.elapsed());
    ++m_report.restarts;
}

// Called by the one-second sampler. A process that is not running is skipped, so the exchange has
// no samples during a restart's down time.
void Day::sample()
{
    const qint64 now = m_clock.elapsed();
    if (m_exchange && m_exchange->state() == QProcess::Running)
        m_exchangeRss << Sample{now, bench::statusKb("VmRSS", m_exchange->processId())};
    for (int i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i]->state() == QProcess::Running)
            m_clientRss[i] << Sample{now, bench::statusKb("VmRSS", m_clients[i]->processId())};
    }
}

// Fault windows are in exchange time and are converted here; m_down is already in real time. The
// slack is the client time-out plus one second. For example, with clientTimeoutS 10 and a window
// of real 24000 to 42000 ms, calls ending up to 52999 ms count as faulted.
bool Day::inFault(qint64 realMs) const
{
    // A call that ended within a window, or a little after it (its time-out ran into it).
    const qint64 slack = qint64(m_o.clientTimeoutS) * 1000 + 1000;
    for (const faultgate::FaultWindow &w : m_o.faults) {
        if (realMs >= realOf(w.fromMs) && realMs < realOf(w.toMs) + slack)
            return true;
    }
    for (const auto &d : m_down) {
        if (realMs >= d.first && realMs < d.second + slack)
            return true;
    }
    return false;
}

// A call counts as failed unless its outcome is "ok" or "refused". Call times are wall-clock ms,
// so subtracting the day's start epoch places them on the same real clock as the fault windows.
// Clean and faulted latencies get separate p50 and p99 values.
ClientFigures Day::figures(const ClientRecord &record, const QList<Sample> &rss,
                           qint64 startedAtEpochMs) const
{
    ClientFigures f;
    f.login = record.login;
    f.boxes = record.boxes.size();
    f.acts = record.final.value(QLatin1String("acts")).toInt();
    std::vector<double> clean, faulted;
    for (const CallSeen &c : record.calls) {
        ++f.calls;
        if (c.outcome != QLatin1String("ok") && c.outcome != QLatin1String("refused"))
            ++f.failedCalls;
        (inFault(c.atMs - startedAtEpochMs) ? faulted : clean).push_back(double(c.ms));
    }
    f.faultedCalls = int(faulted.size());
    f.p50 = bench::median(clean);
    f.p99 = bench::percentile(clean, 0.99);
    f.p50Faults = bench::median(faulted);
    f.p99Faults = bench::percentile(faulted, 0.99);
    // From the first sample of a window that is open (start-up over) to the last.
    const qint64 warm = realOf(m_o.warmUpMs);
    for (const Sample &s : rss) {
        if (s.kb <= 0)
            continue;
        // The start-up figure is the first positive sample after 5 s real. Samples of 0 kB or less
        // are ignored everywhere.
        if (f.rssStartKb < 0 && s.realMs > 5000)
            f.rssStartKb = s.kb;
        if (f.rssWarmKb < 0 && s.realMs >= warm)
            f.rssWarmKb = s.kb;
        f.rssEndKb = s.kb;
    }
    return f;
}

DayReport Day::run()
{
    QDir().mkpath(m_o.work);
    m_work = QDir(m_o.work);
    // Removing these gives a fresh store, so the checks see only this day's record, and a fresh
    // log, so port detection starts from zero lines.
    QFile::remove(m_work.filePath(QStringLiteral("market.sqlite")));
    QFile::remove(m_work.filePath(QStringLiteral("exchange.log")));
    QString why;
    const auto scenario = agents::readScenario(m_o.scenarioFile, &why);
    if (!scenario) {
        m_report.problems << QStringLiteral("scenario: %1").arg(why);
        return m_report;
    }

    // The program with its settings beside it: discovery through the gate, a short time-out.
    m_work.mkpath(QStringLiteral("program"));
    // The client is copied into program/ so that the timberdesk.ini written beside it applies to
    // it.
    const QString program = m_work.filePath(QStringLiteral("program/timberdesk"));
    QFile::remove(program);
    if (!QFile::copy(m_o.clientProgram, program)) {
        m_report.problems << QStringLiteral("cannot copy %1").arg(m_o.clientProgram);
        return m_report;
    }

    // The gate works in real time, so each window is converted. At speed 5, exchange 120000 to
    // 210000 ms becomes real 24000 to 42000 ms.
    QList<faultgate::FaultWindow> real;
    for (faultgate::FaultWindow w : m_o.faults) {
        w.fromMs = realOf(w.fromMs);
        w.toMs = realOf(w.toMs);
        real << w;
    }
    m_gate.setPlan(real);
    QFile gateLog(m_work.filePath(QStringLiteral("gate.log")));
    gateLog.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Each gate event is written and flushed at once, so gate.log stays complete even if the run
    // stops early.
    const auto logLine = [&gateLog](const QString &line) {
        gateLog.write(line.toUtf8() + '\n');
        gateLog.flush();
    };
    QObject::connect(&m_gate, &faultgate::FaultGate::faultInjected, logLine);
    QObject::connect(&m_gate, &faultgate::FaultGate::upstreamFailed, logLine);
    // Port 0 takes any free port. The gate must start before the ini is written and before the
    // exchange, because both need its port.
    if (!m_gate.start(0)) {
        m_report.problems << QStringLiteral("the gate: %1").arg(m_gate.errorString());
        return m_report;
    }
    QFile ini(m_work.filePath(QStringLiteral("program/timberdesk.ini")));
    ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Clients discover the exchange through the gate's address. Timeout is the client time-out in
    // seconds, the same value inFault uses for its slack.
    ini.write(
        QStringLiteral("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=http://127.0.0.1:%1/PathLoader.dll\n"
                       "AllowSetProxy=1\n[Http]\nTimeout=%2\n")
            .arg(m_gate.port())
            .arg(m_o.clientTimeoutS)
            .toUtf8());
    ini.close();

    // The clock starts before the exchange, so outages, samples and client end times share one
    // origin. The epoch value maps clients' wall-clock call times onto it.
    m_clock.start();
    m_startEpochMs = QDateTime::currentMSecsSinceEpoch();
    if (const QString error = startExchange(); !error.isEmpty()) {
        m_report.problems << error;
        return m_report;
    }

    const QList<Party> all = parties(m_o.planLots);
    // Each client gets a fresh folder with its own XDG data and config directories, so logins and
    // settings from an earlier day or another client cannot leak in.
    for (const Party &p : all) {
        const QString folder = m_work.filePath(p.role);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QFile in(QDir(folder).filePath(QStringLiteral("intentions.json")));
        in.open(QIODevice::WriteOnly);
        in.write(QJsonDocument(p.intentions).toJson());
        in.close();
        auto client = std::make_shared<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), m_o.platform);
        env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(folder).filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(folder).filePath(QStringLiteral("config")));
        client->setProcessEnvironment(env);
        client->setStandardOutputFile(QDir(folder).filePath(QStringLiteral("out.log")));
        client->setStandardErrorFile(QDir(folder).filePath(QStringLiteral("err.log")));
        client->start(program,
                      {QStringLiteral("--day-run"), folder, QStringLiteral("--demo-login"), p.login});
        // The index is captured so the finished handler fills this client's slot. The slot is
        // appended before connecting, and it stays -1 if the process never ends.
        const int index = int(m_clients.size());
        m_endedAt << -1;
        QObject::connect(client.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         [this, index] { m_endedAt[index] = m_clock.elapsed(); });
        m_clients << client;
        m_clientRss << QList<Sample>();
    }

    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [this] { sample(); });
    sampler.start(1000);
    qint64 closeAtMs = 0;
    // The time of the last Close item, or 0 if the schedule has none.
    for (const agents::ScheduleItem &item : scenario->schedule) {
        if (item.kind == agents::ScheduleItem::Close)
            closeAtMs = item.atMs;
    }
    // Sorted so the loop only ever needs to look at the first pending restart.
    QList<Restart> restarts = m_o.restarts;
    std::sort(restarts.begin(), restarts.end(),
              [](const Restart &a, const Restart &b) { return a.atMs < b.atMs; });
    const qint64 giveUp = qint64(m_o.giveUpS) * 1000;
    const auto running = [this] {
        return std::any_of(m_clients.cbegin(), m_clients.cend(),
                           [](const auto &c) { return c->state() != QProcess::NotRunning; });
    };
    // Polls every 200 ms, so a restart fires at the first poll past its real time, up to about 200
    // ms late. The loop ends when every client has ended or the give-up time, in real seconds, has
    // passed.
    while (running() && m_clock.elapsed() < giveUp) {
        if (!restarts.isEmpty() && m_clock.elapsed() >= realOf(restarts.first().atMs))
            restart(restarts.takeFirst());
        pause(200);
    }
    sampler.stop();
    if (!restarts.isEmpty())
        m_report.problems << QStringLiteral("the day ended before %1 planned restart(s) of the exchange")
                                 .arg(restarts.size());
    if (running())
        m_report.problems << QStringLiteral("the day did not end within %1 s").arg(m_o.giveUpS);
    // Clients still running at give-up are killed, so that their exit status can be read below.
    for (auto &c : m_clients) {
        if (c->state() != QProcess::NotRunning) {
            c->kill();
            c->waitForFinished(5000);
        }
    }
    m_gate.stop();
    // Terminating the exchange is expected to end it cleanly with code 0; anything else is
    // reported.
    m_exchange->terminate();
    if (!m_exchange->waitForFinished(15000) || m_exchange->exitStatus() != QProcess::NormalExit ||
        m_exchange->exitCode() != 0)
        m_report.problems
            << QStringLiteral("the exchange did not end cleanly (exit code %1)").arg(m_exchange->exitCode());
    m_report.realMs = m_clock.elapsed();
    m_report.gate = m_gate.counts();
    // Each kind of fault the plan has must have come: a day that ran past them proves nothing.
    const faultgate::FaultGate::Counts &g = m_report.gate;
    // Latency maps to delayed chunks, Cut to cuts and Stall to stalls; any other kind maps to
    // refusals. The first window whose kind injected nothing is reported, then the loop stops, so
    // this adds at most one problem.
    for (const faultgate::FaultWindow &w : m_o.faults) {
        const qint64 injected = w.kind == Kind::Latency ? g.delayedChunks
                                : w.kind == Kind::Cut   ? g.cuts
                                : w.kind == Kind::Stall ? g.stalls
                                                        : g.refusals;
        if (injected == 0) {
            m_report.problems << QStringLiteral("the gate injected no %1").arg(faultgate::describe(w));
            break;
        }
    }

    // Integrity is only reported; the store is still loaded below.
    const QString store = m_work.filePath(QStringLiteral("market.sqlite"));
    if (const QString ok = integrity(store); ok != QLatin1String("ok"))
        m_report.problems << QStringLiteral("the store fails its integrity check: %1").arg(ok);
    Market market;
    // Without a readable record none of the checks can run, so the report ends here.
    if (const QString error = MarketStore::loadInto(store, market); !error.isEmpty()) {
        m_report.problems << QStringLiteral("the exchange's record cannot be read: %1").arg(error);
        return m_report;
    }

    QList<ClientRecord> records;
    // Index i lines up all, m_clients, m_endedAt and m_clientRss, because all were filled in the
    // same order. A crash gives exitCode -1.
    for (int i = 0; i < all.size(); ++i) {
        ClientRecord r = readClient(m_work.filePath(all[i].role), all[i].role, all[i].login);
        r.exitCode = m_clients[i]->exitStatus() == QProcess::NormalExit ? m_clients[i]->exitCode() : -1;
        // Ended with code 0, and within a minute of the session's close.
        r.endedByItself = r.exitCode == 0 && m_endedAt[i] >= 0 && m_endedAt[i] <= realOf(closeAtMs) + 60000;
        if (!r.endedByItself)
            qWarning("%s ended %lld ms into the day, code %d; the session closed at %lld ms",
                     qPrintable(r.login), m_endedAt[i], r.exitCode, realOf(closeAtMs));
        m_report.clients << figures(r, m_clientRss[i], m_startEpochMs);
        records << r;
    }
    m_report.problems << checkDay(market, scenario->sessionId, records);

    // Counts every bid on this session's lots. clientBids counts those whose traderId is the
    // buyer's, which comes from its final.json, or 0 without one.
    for (const Lot &lot : market.lots.items) {
        if (lot.sessionId != scenario->sessionId)
            continue;
        m_report.bids += lot.bids.size();
        for (const BuyDemand &b : lot.bids)
            m_report.clientBids += b.traderId == records.first().traderId();
    }
    for (const Deal &d : market.deals.items)
        m_report.deals += d.sessionId == scenario->sessionId;
    // Samples from all exchange processes are in one list. The start figure is the first process's
    // first positive sample, and the end figure is the last process's last one.
    for (const Sample &s : m_exchangeRss) {
        if (m_report.exchangeRssStartKb < 0 && s.kb > 0)
            m_report.exchangeRssStartKb = s.kb;
        if (s.kb > 0)
            m_report.exchangeRssEndKb = s.kb;
    }
    m_report.exchangeRssBeforeStopKb = m_exchangeFirstEndKb;
    QFile report(m_work.filePath(QStringLiteral("report.txt")));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
        report.write(m_report.text().toUtf8());
    return m_report;
}

} // namespace

// At speed 5, each fault window lasts a fifth as long in real time: the latency window, for
// example, runs from real 24 s to 42 s. giveUpS is real seconds, so the short day may run 420 s
// real, which is 35 minutes of exchange time.
DayOptions DayOptions::shortDay()
{
    DayOptions o;
    o.name = QStringLiteral("short");
    o.scenarioFile = QStringLiteral(TIMBERDESK_DAY_SCENARIOS "/short.json");
    o.clockSpeed = 5;
    // Exchange time, all in the bidding period (0:01:35 to 0:10:35): each kind once.
    o.faults = {window(120, 210, Kind::Latency, 300, 200), window(270, 280, Kind::Cut),
                window(330, 340, Kind::Stall, 6000), window(390, 410, Kind::Refuse)};
    o.restarts = {{450000, true, 2000}};
    // Lots of the other seller: seller1's own stay for its corrections in the third period.
    o.planLots = QStringList{"2", "4", "6", "8", "10", "12"};
    o.warmUpMs = 180000;
    o.giveUpS = 420;
    o.exchangeProgram = QStringLiteral(TIMBERDESK_EXCHANGE_PROGRAM);
    o.clientProgram = QStringLiteral(TIMBERDESK_CLIENT_PROGRAM);
    return o;
}

// Builds one fault round every 1200 exchange seconds from 1200 up to 7200, giving six rounds of
// four windows each. The last window ends at 7800 s. planLots becomes the 30 even lots from 2 to
// 60. At speed 12, the warm-up of one exchange hour is 300 s real.
DayOptions DayOptions::fullDay()
{
    DayOptions o = shortDay();
    o.name = QStringLiteral("full");
    o.scenarioFile = QStringLiteral(TIMBERDESK_DAY_SCENARIOS "/full.json");
    o.clockSpeed = 12;
    o.faults.clear();
    // Every twenty minutes of the bidding (0:15:30 to 2:31:00) a round of faults.
    for (qint64 at = 20 * 60; at < 2 * 3600 + 20 * 60; at += 20 * 60) {
        o.faults << window(at, at + 240, Kind::Latency, 300, 200) << window(at + 300, at + 330, Kind::Cut)
                 << window(at + 420, at + 450, Kind::Stall, 6000) << window(at + 540, at + 600, Kind::Refuse);
    }
    o.restarts = {{qint64(70 * 60 * 1000), false, 3000},
                  {qint64(2 * 3600 * 1000 + 5 * 60 * 1000), true, 3000}};
    o.warmUpMs = 3600 * 1000;
    o.planLots.clear();
    for (int lot = 2; lot <= 60; lot += 2)
        o.planLots << QString::number(lot);
    o.giveUpS = 1800;
    return o;
}

// Memory figures print as -1 when no sample qualified, and the problems are listed one per
// indented line.
QString DayReport::text() const
{
    QString t;
    t += QStringLiteral("day: %1 s real, %2 bids (%3 the buyer's), %4 deals, %5 restart(s)\n")
             .arg(realMs / 1000)
             .arg(bids)
             .arg(clientBids)
             .arg(deals)
             .arg(restarts);
    t += QStringLiteral("faults: %1\n").arg(faultgate::describe(gate));
    t += QStringLiteral("exchange RSS: %1 kB at start, %2 kB before its first stop, %3 kB at the end (the "
                        "last process)\n")
             .arg(exchangeRssStartKb)
             .arg(exchangeRssBeforeStopKb)
             .arg(exchangeRssEndKb);
    for (const ClientFigures &c : clients)
        t += QStringLiteral(
                 "%1: %2 acts, %3 calls (%4 failed), %5 boxes; calls p50 %6 ms p99 %7 ms, in faults "
                 "(%8 calls) p50 %9 ms p99 %10 ms; RSS %11 kB after start-up, %12 kB after warm-up, "
                 "%13 kB at the end\n")
                 .arg(c.login)
                 .arg(c.acts)
                 .arg(c.calls)
                 .arg(c.failedCalls)
                 .arg(c.boxes)
                 .arg(c.p50)
                 .arg(c.p99)
                 .arg(c.faultedCalls)
                 .arg(c.p50Faults)
                 .arg(c.p99Faults)
                 .arg(c.rssStartKb)
                 .arg(c.rssWarmKb)
                 .arg(c.rssEndKb);
    t += problems.isEmpty() ? QStringLiteral("checks: all passed\n")
                            : QStringLiteral("checks: %1 problem(s)\n  %2\n")
                                  .arg(problems.size())
                                  .arg(problems.join(QStringLiteral("\n  ")));
    return t;
}

// Builds a fresh Day for each run, so no state is carried from one day to the next.
DayReport runDay(const DayOptions &options)
{
    Day d(options);
    return d.run();
}

} // namespace day
