#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The server side of our SOAP binding: a small HTTP/1.1 server with keep-alive, used by the local
// exchange and the test servers. It runs in the thread that owns it and never blocks.
namespace protocol {

struct HttpServerRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct HttpServerReply
{
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "text/xml; charset=utf-8";
    QByteArray body;
    int delayMs = 0; // answer later (tests use it for time-outs)
};

// One request taken off the front of a connection's bytes.
struct HttpRequestTake
{
    enum Outcome { NeedMore, Request, Refused } outcome = NeedMore;
    HttpServerRequest request;
    bool close = false;      // Request: the connection ends after the answer
    HttpServerReply refusal; // Refused: the answer, after which the connection ends
};
HttpRequestTake TakeHttpRequest(QByteArray &buffer);

// A certificate and key in PEM files; the server then speaks HTTPS.
struct TlsIdentity
{
    QString certificateFile;
    QString keyFile;
};

class SoapHttpServer : public QObject
{
public:
    using Handler = std::function<HttpServerReply(const HttpServerRequest &)>;

    explicit SoapHttpServer(const std::optional<TlsIdentity> &tls = std::nullopt, QObject *parent = nullptr);
    ~SoapHttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    // Stops listening and drops the open connections, as a server that went away.
    void close();
    // Why the last listen failed, in words a user acts on ("address already in use", ...).
    QString listenError() const;
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>" (https with TLS)
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Called by the handler: its request is answered by f on the connection itself, in ways a sound
    // server does not (tests use it for cut bodies and resets), and nothing more is read from it.
    using TakeOver = std::function<void(QTcpSocket *)>;
    void takeOverConnection(TakeOver f) { m_takeOver = std::move(f); }

    // What one client may cost: a head larger than MaxHeadBytes is refused with 431, a body
    // larger than MaxBodyBytes with 413, a body sent in chunks with 501 (none of our clients
    // does). All connections together hold at most MaxBufferedBytes of unread requests; the one
    // that would pass it gets 503.
    static constexpr int MaxHeadBytes = 64 * 1024;
    static constexpr int MaxBodyBytes = 16 * 1024 * 1024;
    static constexpr qint64 MaxBufferedBytes = 64 * 1024 * 1024;
    // A connection that sends nothing for idleMs is closed; a request not whole requestMs after
    // its first byte gets 408, so a client trickling bytes cannot hold a connection for ever.
    // Defaults 60 s and 30 s; tests shorten them.
    void setTimeouts(int idleMs, int requestMs);
    // How long a closing connection's late bytes are still taken (and dropped).
    static constexpr int LingerMs = 2000;

private:
    struct Connection
    {
        QByteArray buffer;
        QElapsedTimer lastByte;
        QElapsedTimer requestStarted; // invalid while no request is begun
        bool awaitingReply = false;   // a delayed answer is on its way
    };

    void onConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const HttpServerReply &reply, bool close);
    void closeAfterReply(QTcpSocket *socket);
    void sweep();
    qint64 bufferedBytes() const;

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    Handler m_handler;
    QMap<QTcpSocket *, Connection> m_connections;
    QMap<QTcpSocket *, QElapsedTimer> m_lingering; // started when our side is shut
    QTimer *m_sweep = nullptr;
    int m_idleMs = 60000;
    int m_requestMs = 30000;
    TakeOver m_takeOver;
};

// Why a server could not listen, in the words of listenError().
QString ListenErrorText(const QTcpServer &server);

} // namespace protocol
