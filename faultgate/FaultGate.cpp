#include "FaultGate.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <limits>

namespace faultgate {

namespace {

// A target that neither accepts nor refuses is given up on after this.
constexpr int ConnectTimeoutMs = 10000;
// A client that does not take the rest of a closing connection is dropped after this.
constexpr int DrainTimeoutMs = 30000;
// Pause between attempts to listen on the same port again while something else holds it.
constexpr int RelistenRetryMs = 250;

// The size of the answer starting in `head` (head and body) when its head is all there and tells
// the body's length; -1 otherwise.
qint64 answerSize(const QByteArray &head)
{
    // Example: "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" has its blank line at 35, so the
    // answer is 35 + 4 + 10 = 49 bytes.
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return -1;
    // Splitting on '\n' leaves a '\r' at each line's end, which trimmed() removes below.
    const QList<QByteArray> lines = head.left(end).split('\n');
    for (const QByteArray &headerLine : lines) {
        const int colon = headerLine.indexOf(':');
        // Only the first Content-Length line counts; a colon at position 0 is not taken as a
        // header.
        if (colon > 0 && headerLine.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qint64 length = headerLine.mid(colon + 1).trimmed().toLongLong(&ok);
            return ok && length >= 0 ? end + 4 + length : -1;
        }
    }
    return -1;
}

} // namespace

// One client connection and its connection to the target. Each direction has a queue of chunks,
// each due at a time, so a held chunk holds the ones behind it too and the order is kept.
class FaultGate::Link : public QObject
{
public:
    // Takes over the client socket and starts connecting to the target at once, under a connect
    // timeout.
    Link(FaultGate *gate, QTcpSocket *client);
    // Closes both sides at once and goes.
    void drop();

private:
    // One piece of data to write, due at a time on the gate's clock.
    struct Chunk
    {
        qint64 due = 0;
        QByteArray data;
        bool close = false; // the client side is closed here, after the chunks before it
    };
    // State of one direction: the socket it writes to, its queue, the timer for the next due chunk
    // and the gate counter it adds written bytes to.
    struct Direction
    {
        QTcpSocket *to = nullptr;
        std::deque<Chunk> queue;
        QTimer *timer = nullptr;
        // Due time of the last chunk queued, so a later chunk is never due before an earlier one.
        qint64 lastDue = 0;
        qint64 *bytes = nullptr;
    };

    void onClientData();
    void onTargetData();
    void onTargetGone();
    void startAnswer(QByteArray data);
    void letCutThrough(QByteArray data);
    void enqueue(Direction &direction, const QByteArray &data, bool close = false);
    void pump(Direction &direction);
    void finish();

    FaultGate *m_gate;
    QTcpSocket *m_client;
    QTcpSocket *m_target;
    QTimer *m_connectTimer;
    Direction m_up;   // client to target
    Direction m_down; // target to client
    bool m_connected = false;
    bool m_requestSeen = false; // the client sent bytes since the last answer started
    bool m_closing = false;     // a fault or the target ended it: nothing more is carried
    // Set when a stall window takes an answer; nothing is carried either way until the stall's
    // timer drops the link.
    bool m_stalled = false;
    bool m_finished = false;
    qint64 m_cutLeft = 0; // bytes of the answer being cut still to let through
    // Where the current cut falls, kept for the log line.
    qint64 m_cutAt = 0;
};

FaultGate::Link::Link(FaultGate *gate, QTcpSocket *client)
    : QObject(gate), m_gate(gate), m_client(client), m_target(new QTcpSocket(this)),
      m_connectTimer(new QTimer(this))
{
    // With the link as parent, the client socket is deleted together with the link.
    m_client->setParent(this);
    m_up.to = m_target;
    m_up.bytes = &gate->m_counts.bytesToTarget;
    m_down.to = m_client;
    m_down.bytes = &gate->m_counts.bytesToClient;
    for (Direction *direction : {&m_up, &m_down}) {
        direction->timer = new QTimer(this);
        direction->timer->setSingleShot(true);
        direction->timer->setTimerType(Qt::PreciseTimer);
        // The captured pointer is to a member of this link, so it lives as long as the timer does.
        connect(direction->timer, &QTimer::timeout, this, [this, direction] { pump(*direction); });
    }

    connect(m_client, &QTcpSocket::readyRead, this, &Link::onClientData);
    connect(m_client, &QTcpSocket::disconnected, this, &Link::finish);
    connect(m_client, &QTcpSocket::errorOccurred, this, [this] {
        // An error on a socket that is still connected does not end the link.
        if (m_client->state() != QAbstractSocket::ConnectedState)
            finish();
    });

    connect(m_target, &QTcpSocket::connected, this, [this] {
        m_connected = true;
        m_connectTimer->stop();
        // Sends whatever the client queued before the target was reachable.
        pump(m_up);
    });
    connect(m_target, &QTcpSocket::readyRead, this, &Link::onTargetData);
    connect(m_target, &QTcpSocket::disconnected, this, &Link::onTargetGone);
    connect(m_target, &QTcpSocket::errorOccurred, this, [this] {
        // After a connection, an error means the target went away; before one, it is a failed
        // upstream connect.
        if (m_connected) {
            onTargetGone();
            return;
        }
        ++m_gate->m_counts.upstreamFailures;
        emit m_gate->upstreamFailed(m_gate->line(QStringLiteral("no connection to %1:%2: %3")
                                                     .arg(m_gate->m_targetHost)
                                                     .arg(m_gate->m_targetPort)
                                                     .arg(m_target->errorString())));
        drop();
    });
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        m_target->abort();
        ++m_gate->m_counts.upstreamFailures;
        emit m_gate->upstreamFailed(m_gate->line(QStringLiteral("no connection to %1:%2 within %3 s")
                                                     .arg(m_gate->m_targetHost)
                                                     .arg(m_gate->m_targetPort)
                                                     .arg(ConnectTimeoutMs / 1000)));
        drop();
    });
    m_connectTimer->start(ConnectTimeoutMs);
    // Connects straight to the target even when the application has a proxy set.
    m_target->setProxy(QNetworkProxy::NoProxy);
    m_target->connectToHost(m_gate->m_targetHost, m_gate->m_targetPort);
    // Bytes that came with the connection wait for the target like any others.
    if (m_client->bytesAvailable() > 0)
        onClientData();
}

void FaultGate::Link::drop()
{
    // Set first, so data or disconnects raised by the aborts below are ignored.
    m_closing = true;
    m_target->abort();
    m_client->abort();
    finish();
}

void FaultGate::Link::onClientData()
{
    // Reads everything even when it is thrown away below, so the socket's buffer does not grow.
    if (!m_client->isReadable())
        return;
    const QByteArray data = m_client->readAll();
    if (m_closing || m_stalled || data.isEmpty())
        return;
    // A cut was still waiting and the client sent again, so the answer ended before the cut point;
    // the connection closes and nothing more passes.
    if (m_cutLeft > 0) {
        // The answer ended short of the cut (its length was not told) and the next request came.
        m_cutLeft = 0;
        m_closing = true;
        enqueue(m_down, {}, true);
        return;
    }
    m_requestSeen = true;
    enqueue(m_up, data);
}

void FaultGate::Link::onTargetData()
{
    if (!m_target->isReadable())
        return;
    QByteArray data = m_target->readAll();
    if (m_closing || m_stalled || data.isEmpty())
        return;
    // The first target bytes after a request start an answer; bytes inside a pending cut count
    // toward it; anything else continues the current answer.
    if (m_requestSeen) {
        m_requestSeen = false;
        startAnswer(data);
    } else if (m_cutLeft > 0) {
        letCutThrough(data);
    } else {
        enqueue(m_down, data);
    }
}

void FaultGate::Link::onTargetGone()
{
    // A pending close is queued or a stall's drop is timed, so nothing more is done here.
    if (m_stalled || m_finished || m_closing)
        return; // a stall closes when its time is up; a fault that closes has begun to
    // Reads the target's last bytes first, so they are queued ahead of the close chunk.
    onTargetData();
    if (m_closing)
        return;
    m_closing = true;
    // An empty chunk that closes the client once everything before it has been written.
    enqueue(m_down, {}, true);
}

void FaultGate::Link::startAnswer(QByteArray data)
{
    // Cut and stall windows are looked up only here, so they act on answers and not on single
    // chunks.
    const FaultWindow *fault = m_gate->answerFaultNow();
    if (!fault) {
        ++m_gate->m_counts.answers;
        enqueue(m_down, data);
        return;
    }
    if (fault->kind == FaultWindow::Kind::Stall) {
        // The target's data is dropped here and later reads are ignored, so the answer never
        // reaches the client.
        m_stalled = true;
        ++m_gate->m_counts.stalls;
        emit m_gate->faultInjected(
            m_gate->line(QStringLiteral("stall: answer held %1 s, then the connection closed")
                             .arg(fault->ms / 1000.0, 0, 'f', 1)));
        QTimer::singleShot(fault->ms, this, &Link::drop);
        return;
    }
    ++m_gate->m_counts.cuts;
    const int statusLine = data.indexOf("\r\n");
    // Example with no bytes given: a 1000-byte first chunk whose status line ends at index 15
    // gives max(500, 17) = 500.
    qint64 cutAt = fault->bytes > 0 ? fault->bytes : qMax<qint64>(data.size() / 2, statusLine + 2);
    const qint64 size = answerSize(data);
    if (size > 0)
        cutAt = qMin(cutAt, size - 1); // a cut at the end would be no cut
    m_cutAt = qMax<qint64>(cutAt, 1);
    m_cutLeft = m_cutAt;
    letCutThrough(data);
}

void FaultGate::Link::letCutThrough(QByteArray data)
{
    // Example: with 500 bytes left, a 300-byte chunk passes whole and leaves 200; a following
    // 400-byte chunk is cut to 200 and carries the close.
    if (data.size() < m_cutLeft) {
        m_cutLeft -= data.size();
        enqueue(m_down, data);
        return;
    }
    data.truncate(int(m_cutLeft));
    m_cutLeft = 0;
    m_closing = true;
    emit m_gate->faultInjected(m_gate->line(QStringLiteral("cut answer after %1 bytes").arg(m_cutAt)));
    enqueue(m_down, data, true);
}

void FaultGate::Link::enqueue(Direction &direction, const QByteArray &data, bool close)
{
    const qint64 now = m_gate->elapsedMs();
    // Example: a chunk at 1000 ms with a 300 ms hold is due at 1300; one at 1050 with a 100 ms
    // hold would be due at 1150 but is raised to 1300, so it stays behind. Empty close chunks get
    // no hold but still wait their turn.
    const qint64 due = qMax(now + (data.isEmpty() ? 0 : m_gate->holdNow()), direction.lastDue);
    direction.lastDue = due;
    direction.queue.push_back({due, data, close});
    pump(direction);
}

void FaultGate::Link::pump(Direction &direction)
{
    if (m_finished)
        return;
    // What the client sent waits for the target's connection.
    if (&direction == &m_up && !m_connected)
        return;
    const qint64 now = m_gate->elapsedMs();
    // Writes every chunk that is due, in queue order.
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
        Chunk chunk = std::move(direction.queue.front());
        direction.queue.pop_front();
        if (!chunk.data.isEmpty()) {
            const qint64 written = direction.to->write(chunk.data);
            if (written > 0)
                *direction.bytes += written;
        }
        // A close chunk ends both directions: later chunks are discarded and the target is
        // aborted.
        if (chunk.close) {
            m_up.timer->stop();
            m_up.queue.clear();
            m_down.timer->stop();
            m_down.queue.clear();
            m_target->abort();
            // The client still gets what was written to it before the close.
            QTimer::singleShot(DrainTimeoutMs, this, &Link::drop);
            m_client->disconnectFromHost();
            return;
        }
    }
    if (!direction.queue.empty())
        direction.timer->start(int(qMax<qint64>(1, direction.queue.front().due - now)));
}

void FaultGate::Link::finish()
{
    // finish can be reached from drop, from the client's disconnect and from its errors; only the
    // first call acts.
    if (m_finished)
        return;
    m_finished = true;
    m_up.timer->stop();
    m_down.timer->stop();
    m_connectTimer->stop();
    m_gate->m_links.remove(this);
    // Signals are cut before the aborts, so those aborts do not re-enter this link.
    disconnect(m_client, nullptr, this, nullptr);
    disconnect(m_target, nullptr, this, nullptr);
    m_target->abort();
    m_client->abort();
    // Deleted later because this can run inside one of the link's own socket signals.
    deleteLater();
}

FaultGate::FaultGate(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_edges(new QTimer(this)),
      m_relisten(new QTimer(this)), m_random(QRandomGenerator::global()->generate())
{
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &FaultGate::onNewConnection);
    m_edges->setSingleShot(true);
    m_edges->setTimerType(Qt::PreciseTimer);
    connect(m_edges, &QTimer::timeout, this, &FaultGate::applySchedule);
    m_relisten->setSingleShot(true);
    connect(m_relisten, &QTimer::timeout, this, &FaultGate::listenAgain);
}

FaultGate::~FaultGate()
{
    stop();
}

void FaultGate::setTarget(const QString &host, quint16 port)
{
    m_targetHost = host;
    m_targetPort = port;
}

void FaultGate::setPlan(const QList<FaultWindow> &windows)
{
    m_windows = windows;
    // Every window starts out closed, so the next applySchedule logs the windows in force then as
    // opening.
    m_open = QList<bool>();
    for (int i = 0; i < m_windows.size(); ++i)
        m_open.append(false);
    if (m_running)
        applySchedule();
}

bool FaultGate::start(quint16 port)
{
    // A restart first closes the old server and all of its links.
    stop();
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    // Gives the actual port when port 0 asked for any free one.
    m_port = m_server->serverPort();
    m_running = true;
    m_refusing = false;
    // Window times count from here.
    m_clock.start();
    for (bool &open : m_open)
        open = false;
    applySchedule();
    return true;
}

void FaultGate::stop()
{
    m_edges->stop();
    m_relisten->stop();
    m_server->close();
    closeLinks();
    m_running = false;
}

bool FaultGate::isListening() const
{
    return m_server->isListening();
}

qint64 FaultGate::elapsedMs() const
{
    // Reads 0 before the first start.
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void FaultGate::onNewConnection()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        // During a refuse window, connections accepted before the server closed are aborted at
        // once.
        if (m_refusing) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++m_counts.connections;
        m_links.insert(new Link(this, client));
    }
}

// Works out which windows cover now, whether any refuse window is among them, and the nearest
// future edge. Example: with windows [30000, 45000) and [60000, 90000) at 40000 ms, the edge timer
// fires in 5000 ms.
void FaultGate::applySchedule()
{
    if (!m_running)
        return;
    const qint64 now = elapsedMs();
    bool refuse = false;
    qint64 nextEdge = -1;
    for (int i = 0; i < m_windows.size(); ++i) {
        const FaultWindow &window = m_windows.at(i);
        const bool open = window.covers(now);
        refuse = refuse || (open && window.kind == FaultWindow::Kind::Refuse);
        for (const qint64 edge : {window.fromMs, window.toMs}) {
            if (edge > now && (nextEdge < 0 || edge < nextEdge))
                nextEdge = edge;
        }
        if (open == m_open.at(i))
            continue;
        m_open[i] = open;
        if (open) {
            emit faultInjected(line(QStringLiteral("window %1 opens: %2 until %3")
                                        .arg(i + 1)
                                        .arg(describe(window), clockText(window.toMs))));
        } else {
            emit faultInjected(line(QStringLiteral("window %1 closes: %2").arg(i + 1).arg(describe(window))));
        }
    }

    if (refuse && !m_refusing) {
        m_refusing = true;
        ++m_counts.refusals;
        // Counted before closeLinks empties the set.
        const int open = m_links.size();
        m_relisten->stop();
        m_server->close();
        closeLinks();
        emit faultInjected(line(QStringLiteral("refusing connections on port %1; open connections closed: %2")
                                    .arg(m_port)
                                    .arg(open)));
    } else if (!refuse && m_refusing) {
        m_refusing = false;
        // Leaving a refuse window listens again on the same port, so clients can keep the address.
        listenAgain();
    }
    if (nextEdge >= 0)
        m_edges->start(int(qMin<qint64>(nextEdge - now, std::numeric_limits<int>::max())));
}

void FaultGate::listenAgain()
{
    // A retry that is no longer wanted, or no longer needed, does nothing.
    if (!m_running || m_refusing || m_server->isListening())
        return;
    if (m_server->listen(QHostAddress::LocalHost, m_port)) {
        emit faultInjected(line(QStringLiteral("listening again on port %1").arg(m_port)));
        return;
    }
    // Someone else took the port meanwhile; keep trying so the day goes on once it is free.
    emit faultInjected(
        line(QStringLiteral("cannot listen on port %1 again: %2").arg(m_port).arg(m_server->errorString())));
    m_relisten->start(RelistenRetryMs);
}

void FaultGate::closeLinks()
{
    // Copied because each drop removes its link from m_links during the loop.
    const QSet<Link *> links = m_links;
    for (Link *link : links)
        link->drop();
}

const FaultWindow *FaultGate::windowNow(FaultWindow::Kind kind) const
{
    const qint64 now = elapsedMs();
    // Windows are searched in plan order, so the first one that matches wins when windows overlap.
    for (const FaultWindow &window : m_windows) {
        if (window.kind == kind && window.covers(now))
            return &window;
    }
    return nullptr;
}

const FaultWindow *FaultGate::answerFaultNow() const
{
    const qint64 now = elapsedMs();
    for (const FaultWindow &window : m_windows) {
        if ((window.kind == FaultWindow::Kind::Cut || window.kind == FaultWindow::Kind::Stall) &&
            window.covers(now))
            return &window;
    }
    return nullptr;
}

qint64 FaultGate::holdNow()
{
    const FaultWindow *latency = windowNow(FaultWindow::Kind::Latency);
    if (!latency)
        return 0;
    ++m_counts.delayedChunks;
    const int jitter =
        latency->jitterMs > 0 ? m_random.bounded(-latency->jitterMs, latency->jitterMs + 1) : 0;
    return qMax(0, latency->ms + jitter);
}

QString FaultGate::line(const QString &text) const
{
    // Prefixes the elapsed time in seconds with one decimal, as in "[12.3 s]".
    return QStringLiteral("[%1 s] %2").arg(elapsedMs() / 1000.0, 0, 'f', 1).arg(text);
}

QString describe(const FaultGate::Counts &counts)
{
    return QStringLiteral(
               "connections %1, bytes to target %2, to clients %3, answers %4, cuts %5, stalls %6, "
               "refusals %7, delayed chunks %8, upstream failures %9")
        .arg(counts.connections)
        .arg(counts.bytesToTarget)
        .arg(counts.bytesToClient)
        .arg(counts.answers)
        .arg(counts.cuts)
        .arg(counts.stalls)
        .arg(counts.refusals)
        .arg(counts.delayedChunks)
        .arg(counts.upstreamFailures);
}

} // namespace faultgate
