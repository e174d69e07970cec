#include "FakeSoapServer.h"

#include "ENGL_SERVIntf.h"

namespace testsupport {

using protocol::soap::Value;

FakeReply FakeReply::result(bool ok, const QString &response, const QString &errMsg, int errCode)
{
    FakeReply r;
    r.ok = ok;
    r.response = response;
    r.errMsg = errMsg;
    r.errCode = errCode;
    return r;
}

FakeReply FakeReply::list(const QString &response, int allCount, int findCount)
{
    FakeReply r = result(true, response);
    r.allCount = allCount;
    r.findCount = findCount;
    return r;
}

FakeReply FakeReply::fault(const QString &text)
{
    FakeReply r;
    r.kind = Kind::Fault;
    r.faultText = text;
    return r;
}

FakeReply FakeReply::http(int status, const QByteArray &reason, const QByteArray &body,
                          const QByteArray &contentType)
{
    FakeReply r = raw(body, contentType, status);
    r.reason = reason;
    return r;
}

FakeReply FakeReply::raw(const QByteArray &body, const QByteArray &contentType, int status)
{
    FakeReply r;
    r.kind = Kind::Raw;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = body;
    r.contentType = contentType;
    return r;
}

FakeReply FakeReply::serverTime(const QDateTime &time)
{
    FakeReply r;
    r.kind = Kind::Time;
    r.time = time;
    return r;
}

FakeSoapServer::FakeSoapServer(const std::optional<TlsIdentity> &tls)
{
    m_thread.setObjectName(QStringLiteral("fake-soap-server"));
    m_thread.start();
    moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        this,
        [this, tls] {
            m_server = new protocol::SoapHttpServer(tls);
            m_server->setHandler([this](const protocol::HttpServerRequest &r) { return handle(r); });
            m_server->listen(QHostAddress::LocalHost, 0);
            m_baseUrl = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
}

FakeSoapServer::~FakeSoapServer()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete m_server;
            m_server = nullptr;
            moveToThread(m_thread.thread()); // hand back before the thread ends
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The queues go with the members; taking their lock once more shows the thread checker the
    // order that the ended thread already guarantees.
    QMutexLocker lock(&m_mutex);
}

protocol::HttpServerReply FakeSoapServer::handle(const protocol::HttpServerRequest &request)
{
    RecordedRequest rec;
    rec.method = request.method;
    rec.path = request.path;
    rec.headers = request.headers;
    rec.body = request.body;
    rec.soapAction = QString::fromUtf8(rec.headers.value("soapaction"));
    if (auto message = protocol::soap::readMessage(request.body)) {
        rec.message = *message;
        rec.operation = message->operation;
        rec.request = message->partText(QStringLiteral("Request"));
        if (const Value *auth = message->header(QStringLiteral("TAuthHeader")))
            rec.account = auth->memberText(QStringLiteral("Account"));
    }
    const FakeReply reply = nextReply(rec.operation);
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(rec);
    }
    protocol::HttpServerReply out = render(reply, rec.operation);
    out.delayMs = reply.delayMs;
    return out;
}

FakeReply FakeSoapServer::nextReply(const QString &operation)
{
    QMutexLocker lock(&m_mutex);
    for (const QString &key : {operation, QString()}) {
        auto it = m_queued.find(key);
        if (it != m_queued.end() && !it->empty()) {
            FakeReply r = it->front();
            it->pop_front();
            return r;
        }
    }
    if (m_standing.contains(operation))
        return m_standing.value(operation);
    if (m_standing.contains(QString()))
        return m_standing.value(QString());
    return FakeReply::result(false, {}, QStringLiteral("no reply scripted for ") + operation, -1);
}

protocol::HttpServerReply FakeSoapServer::render(const FakeReply &reply, const QString &operation)
{
    using Kind = FakeReply::Kind;
    protocol::HttpServerReply out;
    switch (reply.kind) {
    case Kind::Fault:
        out.status = 500;
        out.reason = "Internal Server Error";
        out.body = protocol::soap::writeFault(QStringLiteral("SOAP-ENV:Server"), reply.faultText);
        return out;
    case Kind::Raw:
        out.status = reply.status;
        out.reason = reply.reason;
        out.contentType = reply.contentType;
        out.body = reply.body;
        return out;
    case Kind::Time:
        out.body = protocol::soap::writeResponse(
            protocol::IENGL_SERVNamespace, operation,
            {Value::leaf(QStringLiteral("return"), reply.time.toString(Qt::ISODateWithMs),
                         QStringLiteral("dateTime"))},
            {reply.multiRef});
        return out;
    case Kind::Result:
        break;
    }
    protocol::CallArgs args{{}, reply.response, reply.allCount, reply.findCount, reply.errMsg, reply.errCode};
    const auto shape = protocol::operationShape(operation).value_or(protocol::OperationShape::RPCE);
    QList<Value> parts{Value::boolean(QStringLiteral("return"), reply.ok)};
    for (const Value &p : protocol::requestParts(shape, args)) {
        if (p.name != QLatin1String("Request"))
            parts << p;
    }
    out.body =
        protocol::soap::writeResponse(protocol::IENGL_SERVNamespace, operation, parts, {reply.multiRef});
    return out;
}

void FakeSoapServer::enqueue(const QString &operation, const FakeReply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_queued[operation].push_back(reply);
}

void FakeSoapServer::setStanding(const QString &operation, const FakeReply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_standing.insert(operation, reply);
}

QList<RecordedRequest> FakeSoapServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

RecordedRequest FakeSoapServer::lastRequest() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

int FakeSoapServer::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

void FakeSoapServer::clear()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_queued.clear();
    m_standing.clear();
}

} // namespace testsupport
