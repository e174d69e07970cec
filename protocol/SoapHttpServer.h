#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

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

    static constexpr int MaxBodyBytes = 16 * 1024 * 1024;

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const HttpServerReply &reply, bool close);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    Handler m_handler;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};

// Why a server could not listen, in the words of listenError().
QString ListenErrorText(const QTcpServer &server);

} // namespace protocol
