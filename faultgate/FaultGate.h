#pragma once

#include "FaultPlan.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QString>

class QTcpServer;
class QTimer;

// A TCP forwarder on 127.0.0.1 that carries every connection to a target and injects faults on a
// schedule: held chunks, answers cut short or stalled, connects refused. It forwards bytes; of HTTP
// it knows only that an answer starts with the first bytes the target sends after the client sent
// some (so keep-alive connections count each answer), and reads an answer's Content-Length so that
// a cut always falls inside it. One thread, Qt timers.
namespace faultgate {

class FaultGate : public QObject
{
    Q_OBJECT
public:
    struct Counts
    {
        qint64 connections = 0;      // accepted from clients
        qint64 bytesToTarget = 0;    // written to the target
        qint64 bytesToClient = 0;    // written to clients
        qint64 answers = 0;          // answers passed on whole (neither cut nor stalled)
        qint64 cuts = 0;             // answers cut short
        qint64 stalls = 0;           // answers held back, then the connection closed
        qint64 refusals = 0;         // refuse windows entered (the kernel refuses the connects themselves)
        qint64 delayedChunks = 0;    // chunks a latency window held
        qint64 upstreamFailures = 0; // connections to the target that could not be made
    };

    explicit FaultGate(QObject *parent = nullptr);
    ~FaultGate() override;

    void setTarget(const QString &host, quint16 port);
    // Windows count from start(); a plan set while running applies from then on.
    void setPlan(const QList<FaultWindow> &windows);
    // Seeds the latency's jitter, so a day can be played again alike.
    void setSeed(quint32 seed) { m_random.seed(seed); }

    // Listens on 127.0.0.1 (port 0: any free one) and starts the schedule's clock. False, with
    // errorString(), when it cannot listen.
    bool start(quint16 port = 0);
    // Stops listening and closes every connection.
    void stop();

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    bool isListening() const;
    qint64 elapsedMs() const;
    Counts counts() const { return m_counts; }
    int openConnections() const { return m_links.size(); }

signals:
    // "[12.3 s] cut answer after 512 bytes": every fault as it is injected, windows opening and closing.
    void faultInjected(const QString &line);
    // "[40.1 s] no connection to 127.0.0.1:8090: Connection refused"
    void upstreamFailed(const QString &line);

private:
    class Link;

    void onNewConnection();
    void applySchedule();
    void listenAgain();
    void closeLinks();
    // The first window of this kind in force now, if any.
    const FaultWindow *windowNow(FaultWindow::Kind kind) const;
    // The first cut or stall window in force now, if any.
    const FaultWindow *answerFaultNow() const;
    // How long a chunk forwarded now is held; counts it when a latency window holds it.
    qint64 holdNow();
    QString line(const QString &text) const;

    QTcpServer *m_server = nullptr;
    QTimer *m_edges = nullptr; // fires at the schedule's next window edge
    QTimer *m_relisten = nullptr;
    QString m_targetHost = QStringLiteral("127.0.0.1");
    quint16 m_targetPort = 0;
    quint16 m_port = 0;
    QString m_error;
    bool m_running = false;
    bool m_refusing = false;
    QList<FaultWindow> m_windows;
    QList<bool> m_open; // per window: open at the last look
    QElapsedTimer m_clock;
    QRandomGenerator m_random;
    Counts m_counts;
    QSet<Link *> m_links;
};

// "connections 3, bytes to target 1200, to clients 56000, answers 10, cuts 1, ..."
QString describe(const FaultGate::Counts &counts);

} // namespace faultgate
