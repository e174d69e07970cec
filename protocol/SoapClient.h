#pragma once

#include "HttpTransport.h"
#include "SoapEnvelope.h"

#include <QString>
#include <exception>

namespace protocol {

// A failed SOAP call: transport failure, HTTP error, unreadable reply or SOAP fault. The message
// keeps what the error display tests for (status number and reason, "таймаут", content type,
// the server's fault text unchanged).
class SoapError : public std::exception
{
public:
    explicit SoapError(QString message, int httpStatus = 0, int networkErrorCode = 0)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_httpStatus(httpStatus),
          m_networkErrorCode(networkErrorCode)
    {
    }
    // A reply that came back with HTTP 200 but is not XML (an error page of a proxy, say).
    static SoapError notXml(QString message)
    {
        SoapError e(std::move(message));
        e.m_notXml = true;
        return e;
    }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    // The HTTP status of a failed exchange that is not a SOAP fault; 0 for none.
    int httpStatus() const { return m_httpStatus; }
    // QNetworkReply::NetworkError of a failure below HTTP (no connection, time-out); 0 for none.
    int networkErrorCode() const { return m_networkErrorCode; }
    bool isTransportFailure() const { return m_httpStatus > 0 || m_networkErrorCode > 0; }
    // The caller gave the call up while it waited (see HttpRequest::cancel).
    bool isAbandoned() const;
    bool isNotXml() const { return m_notXml; }

private:
    QString m_message;
    QByteArray m_utf8;
    int m_httpStatus = 0;
    int m_networkErrorCode = 0;
    bool m_notXml = false;
};

// Connection settings every SOAP client shares.
struct SoapSettings
{
    ProxySettings proxy;
    TlsPolicy tls;
    int timeoutMs = 60000;
};

// One RPC/encoded SOAP service at one endpoint. Calls block the calling thread.
class SoapClient
{
public:
    explicit SoapClient(QString operationNamespace) : m_ns(std::move(operationNamespace)) {}

    void setEndpoint(const QString &url) { m_endpoint = url; }
    const QString &endpoint() const { return m_endpoint; }
    void setSettings(const SoapSettings &settings) { m_settings = settings; }
    const SoapSettings &settings() const { return m_settings; }
    const QString &operationNamespace() const { return m_ns; }

    // Throws SoapError on any failure, including a SOAP fault.
    soap::Message call(const QString &operation, const QList<soap::Value> &parts,
                       const QList<soap::HeaderEntry> &headers = {}) const;

private:
    QString m_ns;
    QString m_endpoint;
    SoapSettings m_settings;
};

} // namespace protocol
