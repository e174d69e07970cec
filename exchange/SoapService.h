#pragma once

#include "SoapEnvelope.h"
#include "SoapHttpServer.h"

// One SOAP interface of the local exchange, served at a path ending in "/soap/<name>".
class SoapService
{
public:
    virtual ~SoapService() = default;
    virtual protocol::HttpServerReply handle(const protocol::soap::Message &request) = 0;

    static protocol::HttpServerReply fault(const QString &text,
                                           const QString &code = QStringLiteral("SOAP-ENV:Server"));
    static protocol::HttpServerReply xml(const QByteArray &body);
};
