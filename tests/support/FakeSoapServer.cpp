#include "FakeSoapServer.h"

#include "ENGL_SERVIntf.h"

#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace testsupport {

using protocol::soap::Value;

namespace {

class TlsTcpServer : public QTcpServer
{
public:
    explicit TlsTcpServer(const TlsIdentity &identity)
    {
        QFile cert(identity.certificateFile);
        QFile key(identity.keyFile);
        if (cert.open(QIODevice::ReadOnly))
            m_certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace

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

FakeReply FakeReply::http(int status, const QByteArray &reason, const QByteArray &body, const QByteArray &contentType)
{
    FakeReply r;
    r.kind = Kind::Http;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.contentType = contentType;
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

FakeSoapServer::FakeSoapServer(const std::optional<TlsIdentity> &tls) : m_tls(tls)
{
    m_thread.setObjectName(QStringLiteral("fake-soap-server"));
    m_thread.start();
    moveToThread(&m_thread);
    QMetaObject::invokeMethod(this, [this] { startListening(); }, Qt::BlockingQueuedConnection);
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
}

void FakeSoapServer::startListening()
{
    m_server = m_tls ? new TlsTcpServer(*m_tls) : new QTcpServer;
    m_server->listen(QHostAddress::LocalHost, 0);
    m_baseUrl = QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_server->serverPort());
    connect(m_server, &QTcpServer::newConnection, this, &FakeSoapServer::onConnection);
}

void FakeSoapServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(m_server);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeSoapServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QByteArray head = buffer.left(headEnd);
    int length = 0;
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toInt();
    }
    if (buffer.size() < headEnd + 4 + length)
        return;
    const QByteArray body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    handle(socket, head, body);
}

void FakeSoapServer::handle(QTcpSocket *socket, const QByteArray &head, const QByteArray &body)
{
    RecordedRequest rec;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    rec.method = requestLine.value(0);
    rec.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            rec.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    rec.body = body;
    rec.soapAction = QString::fromUtf8(rec.headers.value("soapaction"));
    if (auto message = protocol::soap::readMessage(body)) {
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

    int status = 200;
    QByteArray reason, contentType;
    const QByteArray payload = render(reply, rec.operation, &status, &reason, &contentType);
    QPointer<QTcpSocket> target(socket);
    auto send = [target, status, reason, contentType, payload] {
        if (!target || target->state() != QAbstractSocket::ConnectedState)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        if (!contentType.isEmpty())
            out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(payload.size()) + "\r\nConnection: close\r\n\r\n";
        out += payload;
        target->write(out);
        target->disconnectFromHost();
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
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

QByteArray FakeSoapServer::render(const FakeReply &reply, const QString &operation, int *status, QByteArray *reason,
                                  QByteArray *contentType)
{
    using Kind = FakeReply::Kind;
    *status = 200;
    *reason = "OK";
    *contentType = "text/xml; charset=utf-8";
    switch (reply.kind) {
    case Kind::Fault:
        *status = 500;
        *reason = "Internal Server Error";
        return protocol::soap::writeFault(QStringLiteral("SOAP-ENV:Server"), reply.faultText);
    case Kind::Http:
    case Kind::Raw:
        *status = reply.status;
        *reason = reply.reason;
        *contentType = reply.contentType;
        return reply.body;
    case Kind::Time:
        return protocol::soap::writeResponse(
            protocol::IENGL_SERVNamespace, operation,
            {Value::leaf(QStringLiteral("return"), reply.time.toString(Qt::ISODateWithMs), QStringLiteral("dateTime"))},
            {reply.multiRef});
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
    return protocol::soap::writeResponse(protocol::IENGL_SERVNamespace, operation, parts, {reply.multiRef});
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
