/*
 * Serves scripted SOAP replies to code under test from its own thread and records every request it
 * receives. Tests script replies per operation with enqueue and setStanding, and read back what
 * arrived with requests, lastRequest or requestCount. handle takes each request, records it, picks
 * a reply with nextReply and renders it with render. A reply that breaks HTTP or SOAP rules is
 * handed to breaking, which takes over the connection. m_mutex guards the queues and the record
 * against the test thread, and m_released lets a test hold a reply until it calls release.
 */
#include "FakeSoapServer.h"

#include "ENGL_SERVIntf.h"

#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

namespace testsupport {

namespace {

QByteArray wire(const protocol::HttpServerReply &reply, qint64 contentLength)
{
    // Content-Length is passed separately, so a cut reply can announce the full body while sending
    // less.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    return head + "Content-Length: " + QByteArray::number(contentLength) + "\r\nConnection: close\r\n\r\n";
}

// Writes a long body as the socket drains, so only a little of it is ever held here.
class StreamedBody : public QObject
{
public:
    StreamedBody(QTcpSocket *socket, QList<QByteArray> pieces, qint64 filler, FakeReply::Framing framing)
        : QObject(socket), m_socket(socket), m_head(std::move(pieces)), m_filler(filler), m_framing(framing)
    {
        // Each drained write refills the socket, so the body goes out in step with the client's
        // reading.
        connect(socket, &QTcpSocket::bytesWritten, this, &StreamedBody::pump);
        pump();
    }

private:
    void pump()
    {
        static const QByteArray block(64 * 1024, 'A');
        // At most about 256 KiB waits in the socket; the rest is made on demand.
        while (m_socket->state() == QAbstractSocket::ConnectedState &&
               m_socket->bytesToWrite() < 256 * 1024) {
            QByteArray piece;
            bool body = true;
            // m_next walks the pieces: 0 the HTTP head, 1 the envelope start, 2 the envelope end
            // still to come, 3 all sent. Only the head is not body, so only it escapes chunk
            // framing.
            if (m_next < 2) {
                piece = m_head.at(m_next++); // the HTTP head, then the start of the envelope
                body = m_next == 2;
            } else if (m_filler > 0) {
                // Example: a filler of 100,000 bytes goes out as 65,536 and then 34,464.
                piece = block.left(int(std::min<qint64>(block.size(), m_filler)));
                m_filler -= piece.size();
            } else if (m_next == 2) {
                piece = m_head.at(2); // the end of the envelope
                ++m_next;
            } else {
                // Chunked replies end with the zero-size chunk; every framing but Length closes
                // the connection to mark the end.
                if (m_framing == FakeReply::Framing::Chunked)
                    m_socket->write("0\r\n\r\n");
                if (m_framing != FakeReply::Framing::Length)
                    m_socket->disconnectFromHost();
                disconnect(m_socket, nullptr, this, nullptr);
                return;
            }
            if (body && m_framing == FakeReply::Framing::Chunked)
                piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            m_socket->write(piece);
        }
    }

    QTcpSocket *m_socket;
    QList<QByteArray> m_head;
    int m_next = 0;
    qint64 m_filler;
    FakeReply::Framing m_framing;
};

// How a reply that breaks the rules goes out on the connection; empty for one that keeps them.
std::function<void(QTcpSocket *)> breaking(const FakeReply &reply, const protocol::HttpServerReply &out,
                                           const QString &operation)
{
    using Kind = FakeReply::Kind;
    if (reply.kind == Kind::Reset) {
        return [](QTcpSocket *socket) {
            // Without lingering, closing sends a reset instead of an orderly end.
            const linger hard{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->abort();
        };
    }
    if (reply.kind == Kind::Huge) {
        const QByteArray start =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><NS1:" +
            operation.toUtf8() + "Response xmlns:NS1=\"" + protocol::IENGL_SERVNamespace.toUtf8() +
            "\"><return>true</return><Response>";
        const QByteArray end =
            "</Response></NS1:" + operation.toUtf8() + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        // Example: 1,000,000 huge bytes with a 300-byte start and 100-byte end give 999,600 filler
        // bytes, so the body totals exactly the requested size; a size below the envelope gives no
        // filler.
        const qint64 filler = std::max<qint64>(0, reply.hugeBytes - start.size() - end.size());
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
        if (reply.framing == FakeReply::Framing::Length)
            head += "Content-Length: " + QByteArray::number(start.size() + filler + end.size()) + "\r\n";
        else if (reply.framing == FakeReply::Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        const FakeReply::Framing framing = reply.framing;
        return [head, start, end, filler, framing](QTcpSocket *socket) {
            // Parented to the socket, so it is deleted along with it.
            new StreamedBody(socket, {head, start, end}, filler, framing);
        };
    }
    if (reply.cutAt >= 0) {
        // Example: a 200-byte body with cutAt 10 announces 200 bytes, sends 10, and closes.
        const QByteArray sent = wire(out, out.body.size()) + out.body.left(reply.cutAt);
        return [sent](QTcpSocket *socket) {
            socket->write(sent);
            socket->disconnectFromHost();
        };
    }
    if (reply.trickleMs > 0) {
        const QByteArray all = wire(out, out.body.size()) + out.body;
        const int interval = reply.trickleMs;
        return [all, interval](QTcpSocket *socket) {
            auto *timer = new QTimer(socket);
            // Shared so every copy of the timer's lambda advances the same offset.
            const auto sent = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, all, sent] {
                // Eight bytes per tick: a 100-byte reply at 50 ms takes 13 ticks, the last sending
                // 4 bytes.
                socket->write(all.mid(*sent, 8));
                *sent += 8;
                if (*sent >= all.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(interval);
        };
    }
    // An empty function means the rendered reply goes out normally.
    return {};
}

} // namespace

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
    // A list reply is a successful result that also carries the total and found counts.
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
    // Builds the raw reply, then replaces its default reason with the given one.
    FakeReply r = raw(body, contentType, status);
    r.reason = reason;
    return r;
}

FakeReply FakeReply::raw(const QByteArray &body, const QByteArray &contentType, int status)
{
    FakeReply r;
    r.kind = Kind::Raw;
    r.status = status;
    // Default reason for raw replies: "OK" for 200, "Error" for any other status.
    r.reason = status == 200 ? "OK" : "Error";
    r.body = body;
    r.contentType = contentType;
    return r;
}

FakeReply FakeReply::reset()
{
    FakeReply r;
    r.kind = Kind::Reset;
    return r;
}

FakeReply FakeReply::huge(qint64 bytes, Framing framing)
{
    FakeReply r;
    r.kind = Kind::Huge;
    r.hugeBytes = bytes;
    r.framing = framing;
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
    // The thread is started first so the object can move onto it, and the server below is then
    // created and listens on that thread.
    m_thread.start();
    moveToThread(&m_thread);
    // BlockingQueuedConnection makes the constructor wait until the server listens, so m_baseUrl
    // is ready when it returns. Port 0 lets the system pick a free port.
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
    // Frees any handler waiting on a held reply; 1000 permits cover more holds than a test is
    // expected to leave.
    m_released.release(1000); // answers still held go out, so the thread can stop
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The server is deleted on the thread that created it.
            delete m_server;
            m_server = nullptr;
            // Moving an object must happen on its current thread, so it is done here before that
            // thread quits.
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
    // Header names are looked up in lower case.
    rec.soapAction = QString::fromUtf8(rec.headers.value("soapaction"));
    // An unreadable body leaves the operation empty, so only replies scripted for any operation
    // can answer it.
    if (auto message = protocol::soap::readMessage(request.body)) {
        rec.message = *message;
        rec.operation = message->operation;
        rec.request = message->partText(QStringLiteral("Request"));
        if (const Value *auth = message->header(QStringLiteral("TAuthHeader")))
            rec.account = auth->memberText(QStringLiteral("Account"));
    }
    // Picked before the request is recorded.
    const FakeReply reply = nextReply(rec.operation);
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before any hold, so a test can see the request while its reply is held back.
        m_requests.append(rec);
    }
    // The server's own thread waits; a test that never releases still ends within the bound.
    if (reply.hold)
        m_released.tryAcquire(1, 30000);
    protocol::HttpServerReply out = render(reply, rec.operation);
    out.delayMs = reply.delayMs;
    // For a breaking reply the server hands the connection to the returned function.
    if (auto answer = breaking(reply, out, rec.operation))
        m_server->takeOverConnection(std::move(answer));
    return out;
}

void FakeSoapServer::release()
{
    m_released.release();
}

FakeReply FakeSoapServer::nextReply(const QString &operation)
{
    QMutexLocker lock(&m_mutex);
    // Search order: the queue for this operation, the queue for any operation (empty key), the
    // standing reply for this operation, the standing reply for any operation. Queued replies are
    // used once, standing ones every time.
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
    // With nothing scripted the client gets a failed result naming the operation, with code -1.
    return FakeReply::result(false, {}, QStringLiteral("no reply scripted for ") + operation, -1);
}

protocol::HttpServerReply FakeSoapServer::render(const FakeReply &reply, const QString &operation)
{
    using Kind = FakeReply::Kind;
    protocol::HttpServerReply out;
    switch (reply.kind) {
    // A fault is sent as HTTP 500 with a SOAP server fault.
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
        // The server time is sent as the return value, typed dateTime, in ISO form with
        // milliseconds.
        out.body = protocol::soap::writeResponse(
            protocol::IENGL_SERVNamespace, operation,
            {Value::leaf(QStringLiteral("return"), reply.time.toString(Qt::ISODateWithMs),
                         QStringLiteral("dateTime"))},
            {reply.multiRef});
        return out;
    case Kind::Result:
    // These kinds fall through to the normal result body.
    case Kind::Reset:
    case Kind::Huge:
        break;
    }
    protocol::CallArgs args{{}, reply.response, reply.allCount, reply.findCount, reply.errMsg, reply.errCode};
    // Operations of unknown shape are answered as RPCE.
    const auto shape = protocol::operationShape(operation).value_or(protocol::OperationShape::RPCE);
    QList<Value> parts{Value::boolean(QStringLiteral("return"), reply.ok)};
    // After the boolean return come the parts the operation's shape lays out for these arguments,
    // except any named Request.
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
    // Replies for one operation are used first in, first out; an empty operation matches any.
    m_queued[operation].push_back(reply);
}

void FakeSoapServer::setStanding(const QString &operation, const FakeReply &reply)
{
    QMutexLocker lock(&m_mutex);
    // A later standing reply for the same operation replaces the earlier one.
    m_standing.insert(operation, reply);
}

QList<RecordedRequest> FakeSoapServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    // A copy, so the test can read it while the server keeps recording.
    return m_requests;
}

RecordedRequest FakeSoapServer::lastRequest() const
{
    QMutexLocker lock(&m_mutex);
    // Without any request a default RecordedRequest is returned.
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
    // Held replies are not released; only release() or the destructor frees them.
    m_requests.clear();
    m_queued.clear();
    m_standing.clear();
}

} // namespace testsupport
