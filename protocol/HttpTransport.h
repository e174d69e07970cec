#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// Blocking HTTP POST for the SOAP clients. The request runs on a network thread of its own while
// the calling thread waits without an event loop, so a timer tick can never start inside a call.
namespace protocol {

struct ProxySettings
{
    QString server; // "host:port"; empty means no proxy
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
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    ProxySettings proxy;
    TlsPolicy tls;
    int timeoutMs = 60000; // a call with no data moving for this long is abandoned
};

struct HttpResponse
{
    int status = 0; // 0 when no HTTP answer came
    QString reason;
    QByteArray contentType;
    QByteArray body;
    bool timedOut = false;
    QString networkError;     // empty when the exchange itself worked
    int networkErrorCode = 0; // QNetworkReply::NetworkError beside networkError, 0 with none
};

class HttpTransport
{
public:
    static HttpResponse post(const HttpRequest &request);
};

} // namespace protocol
