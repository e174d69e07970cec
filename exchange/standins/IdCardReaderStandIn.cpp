/*
 * Serves one JSON-over-HTTP endpoint on the loopback address. It signs posted Base64 data with the
 * ID card's certificate and key from SigningKeys, or answers a preset error code instead. The
 * server calls handle for each request. setError may run on another thread, so the code and its
 * status live in atomics that handle reads on every request.
 */
#include "IdCardReaderStandIn.h"

#include "OpenSslPieces.h"
#include "SigningKeys.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Result code sent with a signature, in the same error field that the refusals use.
constexpr int signedCode = 36864;
constexpr int noSignedData = 904; // "Нет подписанных данных"

protocol::HttpServerReply json(const QJsonObject &object, int status = 200)
{
    protocol::HttpServerReply reply;
    reply.status = status;
    // Only 200 and 400 get their own reason phrase; any other status, for example 500, goes out as
    // Error.
    reply.reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Error";
    reply.contentType = "application/json; charset=utf-8";
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

} // namespace

IdCardReaderStandIn::IdCardReaderStandIn(const SigningKeys &keys, QObject *parent)
    : QObject(parent), m_keys(keys), m_server(new protocol::SoapHttpServer(std::nullopt, this))
{
    // The handler captures this; the server is a child of this object, so it cannot outlive it.
    m_server->setHandler([this](const protocol::HttpServerRequest &request) { return handle(request); });
}

QString IdCardReaderStandIn::listen(quint16 port)
{
    // Binds to the loopback address only, never to outside interfaces.
    return m_server->listen(QHostAddress::LocalHost, port) ? QString() : m_server->listenError();
}

quint16 IdCardReaderStandIn::port() const
{
    return m_server->port();
}

void IdCardReaderStandIn::setError(int code, int httpStatus)
{
    // The status is stored before the code, so a request that reads the new nonzero code in handle
    // also reads the status set with it.
    m_errorStatus = httpStatus;
    m_error = code;
}

protocol::HttpServerReply IdCardReaderStandIn::handle(const protocol::HttpServerRequest &request) const
{
    // Any other path or method gets 404 before the error setting is even checked.
    if (request.path != Path || request.method != "POST")
        return {404, "Not Found", "text/plain", "no such service", 0};
    if (const int error = m_error.load())
        return json({{QStringLiteral("error"), error}}, m_errorStatus.load());

    // A body that is not a JSON object gives an empty object, so it ends at the no-data answer
    // below.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const auto data = QByteArray::fromBase64Encoding(body.value(QStringLiteral("data")).toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    // A Base64 decoding failure and empty data both get the no-data code with status 400.
    if (!data || data.decoded.isEmpty())
        return json({{QStringLiteral("error"), noSignedData}}, 400);
    // The signature is detached, so sig carries the certificate and signed attributes but not the
    // data, and it is stamped with the current UTC time.
    const QByteArray cms = standin::SignCms(data.decoded, m_keys.idCardCertificate(), m_keys.idCardKey(),
                                            QDateTime::currentDateTimeUtc(), true);
    return json({{QStringLiteral("error"), signedCode},
                 {QStringLiteral("sig"), QString::fromLatin1(cms.toBase64())}});
}
