/*
 * Serves IENGL_SERV calls. handle takes the operation and the session key from the SOAP header,
 * answers the time operation itself and hands every other operation to run. run checks the key,
 * advances the market and calls the handler that the domain files registered in the table. The
 * OpResult is shaped into response parts by the operation's shape. Any std::exception thrown on
 * the way, an unknown session key included, becomes a SOAP fault carrying its text.
 */
#include "TradingService.h"

#include "ENGL_SERVIntf.h"
#include "Market.h"

#include <exception>

using protocol::soap::Value;

namespace {

const QString NotRegistered = QStringLiteral("Вы не зарегистрированы в системе. Войдите заново.");

} // namespace

protocol::HttpServerReply SoapService::fault(const QString &text, const QString &code)
{
    protocol::HttpServerReply reply;
    // A fault is answered with HTTP status 500, as SOAP over HTTP expects.
    reply.status = 500;
    reply.reason = "Internal Server Error";
    reply.body = protocol::soap::writeFault(code, text);
    return reply;
}

protocol::HttpServerReply SoapService::xml(const QByteArray &body)
{
    protocol::HttpServerReply reply;
    reply.body = body;
    return reply;
}

TradingService::TradingService(Market &market) : m_market(market)
{
    registerSessionOperations(m_table);
    registerReferenceOperations(m_table);
    registerDemandOperations(m_table);
    registerDealOperations(m_table);
    registerCommunicationOperations(m_table);
}

OpResult TradingService::run(const QString &operation, const QString &sessionKey, const QString &request)
{
    const Trader *trader = m_market.traderByKey(sessionKey);
    if (!trader)
        throw std::runtime_error(NotRegistered.toStdString());
    // The market is advanced before the handler, so the handler sees it at the current clock. An
    // unknown key throws first and advances nothing.
    m_market.advance();
    const OpHandler *handler = m_table.find(operation);
    if (!handler)
        return OpResult::refuse(QStringLiteral("Операция %1 не поддерживается сервером").arg(operation));
    OpContext context{m_market, *trader, sessionKey, request, protocol::ResponseText::flat(request)};
    return (*handler)(context);
}

protocol::HttpServerReply TradingService::handle(const protocol::soap::Message &request)
{
    const QString operation = request.operation;
    // The recorder sees every call before any check, so unknown operations and unknown keys are
    // recorded too.
    if (m_recorder)
        m_recorder(operation, request.partText(QStringLiteral("Request")));
    const auto shape = protocol::operationShape(operation);
    if (!shape)
        return fault(QStringLiteral("Неизвестная операция %1").arg(operation),
                     QStringLiteral("SOAP-ENV:Client"));
    const Value *auth = request.header(QStringLiteral("TAuthHeader"));
    const QString key = auth ? auth->memberText(QStringLiteral("Account")) : QString();
    try {
        // The time operation bypasses run: the market is not advanced and no handler is looked up.
        if (*shape == protocol::OperationShape::Time) {
            if (!m_market.traderByKey(key))
                return fault(NotRegistered);
            return xml(protocol::soap::writeResponse(
                protocol::IENGL_SERVNamespace, operation,
                {Value::leaf(QStringLiteral("return"), m_market.clock.now().toString(Qt::ISODateWithMs),
                             QStringLiteral("dateTime"))},
                {m_multiRef}));
        }
        const OpResult r = run(operation, key, request.partText(QStringLiteral("Request")));
        const protocol::CallArgs out{{}, r.response, r.allCount, r.findCount, r.errMsg, r.errCode};
        return xml(protocol::soap::writeResponse(protocol::IENGL_SERVNamespace, operation,
                                                 protocol::responseParts(*shape, r.ok, out), {m_multiRef}));
    } catch (const std::exception &e) {
        return fault(QString::fromStdString(e.what()));
    }
}
