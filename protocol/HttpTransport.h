#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

// Blocking HTTP for the SOAP clients and the updater's download. The thread that does the network
// wait runs no event loop, so nothing of its own can start inside a call.
namespace protocol {

struct ProxySettings
{
    QString server; // "host:port"; empty means the system's proxy configuration
    QString user;
    QString password;
};

// How server certificates are checked. Verification is on unless the settings say otherwise.
struct TlsPolicy
{
    // A PEM file with the one certificate to trust, or its SHA-256 fingerprint in hex
    // (colons and blanks allowed).
    QString trustedCertificate;
    bool acceptAnyCertificate = false;
};

struct HttpRequest
{
    QByteArray method = "POST";
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    ProxySettings proxy;
    TlsPolicy tls;
    int timeoutMs = 60000; // a call with no data moving for this long is abandoned
    // The whole exchange, however slowly the bytes come; 0 sets no such limit.
    int totalTimeoutMs = 0;
    // A longer body is refused before it is read whole: a server cannot make us hold what it likes.
    qint64 maxBodyBytes = DefaultMaxBodyBytes;
    // Set by the side that may give up on the call: its waits then end soon after it is raised.
    std::shared_ptr<const std::atomic_bool> cancel;

    static constexpr qint64 DefaultMaxBodyBytes = 16 * 1024 * 1024;
};

// The failure of a call its caller gave up (its cancel flag raised).
inline const QString AbandonedText = QStringLiteral("Запрос прерван пользователем");

struct HttpResponse
{
    int status = 0; // 0 when no HTTP answer came
    QString reason;
    QByteArray contentType;
    QByteArray body;
    QByteArray location; // the Location header of a redirection
    bool timedOut = false;
    QString networkError;     // empty when the exchange itself worked; in Russian, for the user
    int networkErrorCode = 0; // QNetworkReply::NetworkError beside networkError, 0 with none
};

class HttpTransport
{
public:
    // Sends the request through its proxy, or the system's proxy when none is given. On the
    // application's main thread with a main-thread sender set, the request goes to it; elsewhere
    // the calling thread blocks.
    static HttpResponse send(const HttpRequest &request);
    // Always on the calling thread, blocking it.
    static HttpResponse sendHere(const HttpRequest &request);
    // What send() does on the application's main thread instead, when set (the call worker).
    using Sender = HttpResponse (*)(const HttpRequest &request);
    static void setMainThreadSender(Sender sender);
    // Closes the calling thread's kept-alive connections.
    static void closeConnections();
    // Reads a response from bytes already received, handed to the reader pieceSize bytes at a time;
    // bytes that end too early fail as a connection closed at that point. closeAfter: the
    // connection would end after it.
    static HttpResponse readResponse(const QByteArray &bytes, int pieceSize, bool *closeAfter = nullptr);
};

} // namespace protocol
