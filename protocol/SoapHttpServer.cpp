/*
 * Serves HTTP/1.1 on one listening socket, plain or TLS, and turns each connection's bytes into
 * requests for a single handler callback. Each accepted socket gets a Connection entry in
 * m_connections. onReadyRead appends the socket's bytes to that entry's buffer and calls
 * TakeHttpRequest repeatedly, passing each complete request to the handler and writing the reply
 * through respond. A reply that ends a connection goes through closeAfterReply, which keeps a
 * plain socket in m_lingering until the client closes or LingerMs passes. One timer, sweep, runs
 * only while either map holds sockets, and it enforces the idle, request and linger limits.
 */
#include "SoapHttpServer.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

namespace protocol {

namespace {

// A listening server whose accepted sockets are QSslSocket objects that start the TLS handshake as
// the server side. The certificate and key are read once here, and every connection uses them.
class TlsTcpServer : public QTcpServer
{
public:
    // A file that cannot be opened leaves its member default-constructed, and nothing is reported
    // here.
    explicit TlsTcpServer(const TlsIdentity &identity, QObject *parent) : QTcpServer(parent)
    {
        QFile cert(identity.certificateFile);
        QFile key(identity.keyFile);
        if (cert.open(QIODevice::ReadOnly))
            m_certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    }

protected:
    // Replaces the default accept path, so nextPendingConnection hands out the QSslSocket. The
    // socket is queued before encryption starts, so onConnection sees it while the handshake goes
    // on without blocking.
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

// With a TlsIdentity the listener is TlsTcpServer, and baseUrl reports https. setTimeouts is
// called with the default 60000 and 30000 ms only to set the sweep interval: the smaller value,
// 30000, divided by 4 is 7500, which is bounded down to 1000 ms.
SoapHttpServer::SoapHttpServer(const std::optional<TlsIdentity> &tls, QObject *parent)
    : QObject(parent), m_server(tls ? new TlsTcpServer(*tls, this) : new QTcpServer(this)), m_tls(bool(tls)),
      m_sweep(new QTimer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &SoapHttpServer::onConnection);
    connect(m_sweep, &QTimer::timeout, this, &SoapHttpServer::sweep);
    setTimeouts(m_idleMs, m_requestMs);
}

SoapHttpServer::~SoapHttpServer() = default;

bool SoapHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

// Accepted sockets are children of m_server, so findChildren reaches lingering and taken-over
// connections too. abort discards unsent replies, so clients see a server that vanished rather
// than one that closed politely.
void SoapHttpServer::close()
{
    m_server->close();
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
    m_connections.clear();
    m_lingering.clear();
    m_sweep->stop();
}

// Worked example: idle 200 ms and request 100 ms give an interval of 100/4 = 25 ms. Limits under
// 40 ms still give 10 ms, and limits over 4000 ms give 1000 ms. This call only sets the interval;
// it does not start the timer.
void SoapHttpServer::setTimeouts(int idleMs, int requestMs)
{
    m_idleMs = idleMs;
    m_requestMs = requestMs;
    // Looked at a few times within the shorter one: a connection lives at most a quarter longer.
    m_sweep->setInterval(qBound(10, qMin(idleMs, requestMs) / 4, 1000));
}

// Iterates over copies of the keys, because respond, closeAfterReply and the disconnected handler
// remove entries from these maps while the loop runs.
void SoapHttpServer::sweep()
{
    const auto sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        const Connection &c = m_connections.value(socket);
        // A connection waiting for a delayed reply is exempt from both limits; the reply's own
        // timer answers and closes it.
        if (c.awaitingReply)
            continue;
        // The request limit is checked before the idle limit. A client that trickles bytes keeps
        // lastByte fresh, but it still gets 408, and is closed, once requestMs has passed since
        // its first byte.
        if (c.requestStarted.isValid() && c.requestStarted.hasExpired(m_requestMs))
            respond(socket, {408, "Request Timeout", "text/plain", "request not received in time", 0}, true);
        else if (c.lastByte.hasExpired(m_idleMs))
            socket->abort();
    }
    const auto lingering = m_lingering.keys();
    for (QTcpSocket *socket : lingering) {
        // An invalid timer means our write side is not shut yet because bytes are still queued, so
        // LingerMs has not begun counting for that socket.
        const QElapsedTimer shut = m_lingering.value(socket);
        if (shut.isValid() && shut.hasExpired(LingerMs))
            socket->abort();
    }
    // Stops the timer when nothing is left to watch; onConnection and closeAfterReply start it
    // again.
    if (m_connections.isEmpty() && m_lingering.isEmpty())
        m_sweep->stop();
}

// Sums the unparsed bytes of every open connection. The cost is linear in the number of
// connections, and it runs on each readyRead.
qint64 SoapHttpServer::bufferedBytes() const
{
    qint64 total = 0;
    for (const Connection &c : m_connections)
        total += c.buffer.size();
    return total;
}

QString SoapHttpServer::listenError() const
{
    return ListenErrorText(*m_server);
}

// Two common failures get wording a user can act on; any other error falls back to Qt's own error
// string.
QString ListenErrorText(const QTcpServer &server)
{
    switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("address already in use (another program holds the port)");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("permission denied (ports below 1024 need privileges)");
    default:
        return server.errorString();
    }
}

quint16 SoapHttpServer::port() const
{
    return m_server->serverPort();
}

// Always names the loopback address, whatever address listen was given; the port is 0 until a
// listen succeeds.
QString SoapHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port());
}

// Drains every pending socket, since one newConnection signal can cover several. Indexing
// m_connections creates the entry, so a client that never sends anything is still held to the idle
// limit from the moment it was accepted.
void SoapHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections[socket].lastByte.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Removing the socket from both maps keeps sweep from ever touching it after deletion.
        // deleteLater is used because this very socket is emitting the signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            m_lingering.remove(socket);
            socket->deleteLater();
        });
    }
    if (!m_connections.isEmpty() && !m_sweep->isActive())
        m_sweep->start();
}

// Parses at most one request from the front of buffer and removes its bytes only when head and
// body are both present. NeedMore and Refused leave buffer as it was, apart from stripped leading
// CRLF pairs.
HttpRequestTake TakeHttpRequest(QByteArray &buffer)
{
    HttpRequestTake take;
    // Returns a copy of take with the refusal filled in, so each refusal site can return it
    // directly.
    const auto refuse = [&take](const HttpServerReply &reply) {
        take.outcome = HttpRequestTake::Refused;
        take.refusal = reply;
        return take;
    };
    // A request starts with its method (after empty lines, which are skipped). Anything else, such
    // as the greeting of a client that takes this port for HTTPS, is answered at once rather than
    // waited on for a head that never comes.
    while (buffer.startsWith("\r\n"))
        buffer.remove(0, 2);
    if (buffer.isEmpty())
        return take;
    // Only the first byte is checked. A binary greeting such as a TLS handshake does not start
    // with a letter, so it is refused on the first read.
    if (!QChar::isLetter(uchar(buffer.at(0))))
        return refuse({400, "Bad Request", "text/plain", "not an HTTP request", 0});
    const int headEnd = buffer.indexOf("\r\n\r\n");
    // A terminator found beyond MaxHeadBytes counts as missing. Without a terminator the 431 comes
    // only once the buffer exceeds MaxHeadBytes, so a head may keep arriving until then.
    if (headEnd < 0 || headEnd > SoapHttpServer::MaxHeadBytes) {
        if (buffer.size() > SoapHttpServer::MaxHeadBytes)
            return refuse({431, "Request Header Fields Too Large", "text/plain", "header too large", 0});
        return take;
    }
    HttpServerRequest &request = take.request;
    // Splits on LF alone; the CR before it is removed by trimmed, so heads with bare LF lines
    // parse too.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    // A repeated header keeps its last value, because QMap::insert replaces. Lines without a
    // colon, or starting with one, are skipped.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A body without a length would otherwise be read as the next request.
    if (request.headers.contains("transfer-encoding"))
        return refuse({501, "Not Implemented", "text/plain", "Transfer-Encoding is not supported", 0});
    bool lengthOk = true;
    // A missing Content-Length means an empty body. A value that is not a number fails toLongLong
    // and gets 400.
    const qint64 length = request.headers.value("content-length", "0").toLongLong(&lengthOk);
    if (!lengthOk || length < 0 || request.method.isEmpty())
        return refuse({400, "Bad Request", "text/plain", "bad request", 0});
    if (length > SoapHttpServer::MaxBodyBytes)
        return refuse({413, "Payload Too Large", "text/plain", "request body too large", 0});
    // Worked example: "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" has headEnd 33 and needs 33
    // + 4 + 3 = 40 bytes. With 39 bytes buffered it returns NeedMore and removes nothing. The int
    // casts hold because length is at most MaxBodyBytes.
    if (buffer.size() < headEnd + 4 + length)
        return take;
    request.body = buffer.mid(headEnd + 4, int(length));
    buffer.remove(0, headEnd + 4 + int(length));
    // HTTP/1.0 closes even when the client sends Connection: keep-alive; header values are
    // compared case-insensitively, the version is not.
    take.close =
        request.headers.value("connection").toLower() == "close" || requestLine.value(2) == "HTTP/1.0";
    take.outcome = HttpRequestTake::Request;
    return take;
}

// A socket missing from m_connections has already been answered and is closing, or was refused.
void SoapHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end()) {
        socket->readAll(); // answered and closing: what it still sends is dropped, not kept
        return;
    }
    Connection &connection = found.value();
    QByteArray &buffer = connection.buffer;
    const qint64 arrived = socket->bytesAvailable();
    if (arrived <= 0)
        return;
    connection.lastByte.start();
    // Counts the bytes every connection still holds plus what just arrived, before reading
    // anything. The connection that would pass the limit gets 503 and is closed, and its bytes are
    // never added.
    if (bufferedBytes() + arrived > MaxBufferedBytes) {
        respond(socket, {503, "Service Unavailable", "text/plain", "server busy", 0}, true);
        return;
    }
    buffer += socket->readAll();
    // Several requests may be waiting on one kept-alive connection.
    while (true) {
        HttpRequestTake take = TakeHttpRequest(buffer);
        if (take.outcome == HttpRequestTake::NeedMore) {
            // The time a request may take to arrive whole counts from its first byte.
            if (buffer.isEmpty())
                connection.requestStarted.invalidate();
            else if (!connection.requestStarted.isValid())
                connection.requestStarted.start();
            return;
        }
        if (take.outcome == HttpRequestTake::Refused) {
            respond(socket, take.refusal, true);
            return;
        }
        // The request is whole, so its time limit no longer applies while the handler runs; the
        // next request's clock starts with its own first byte.
        connection.requestStarted.invalidate();
        // Without a handler, every request gets 404 with an empty body.
        HttpServerReply reply =
            m_handler ? m_handler(take.request) : HttpServerReply{404, "Not Found", "text/plain", {}, 0};
        // The handler sets m_takeOver during the call above. It is moved out and cleared first, so
        // a handler later called for another connection does not inherit it. Removing the entry
        // also takes the socket out of sweep's limits.
        if (m_takeOver) {
            // Nothing more is read from a connection the handler answers by hand.
            const TakeOver answer = std::move(m_takeOver);
            m_takeOver = nullptr;
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            m_connections.remove(socket);
            answer(socket);
            return;
        }
        // awaitingReply makes sweep skip this connection. The timer holds a QPointer, so a socket
        // deleted before the delay ends is not touched.
        if (reply.delayMs > 0) {
            connection.awaitingReply = true;
            QPointer<QTcpSocket> target(socket);
            QTimer::singleShot(reply.delayMs, this, [this, target, reply] {
                if (target)
                    respond(target, reply, true);
            });
            return; // a delayed answer closes its connection; nothing more is read from it
        }
        // On keep-alive the loop goes on with whatever remains in buffer, so pipelined requests
        // are answered in the order they arrived.
        respond(socket, reply, take.close);
        if (take.close)
            return;
    }
}

// Skips a socket that is no longer connected, such as one the client dropped before a delayed
// reply fired. Content-Length is always sent, even for an empty body, so a kept-alive client knows
// where the reply ends.
void SoapHttpServer::respond(QTcpSocket *socket, const HttpServerReply &reply, bool close)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    out += reply.body;
    socket->write(out);
    if (close)
        closeAfterReply(socket);
}

// Removing the entry first makes later readyRead calls discard input. With TLS, disconnectFromHost
// closes once queued data is written; the raw half-close below would bypass the TLS layer, so it
// is used only on plain sockets.
void SoapHttpServer::closeAfterReply(QTcpSocket *socket)
{
    m_connections.remove(socket);
    if (m_tls) {
        socket->disconnectFromHost();
        return;
    }
    // Closing with the client's bytes still unread would reset the connection, and the client could
    // lose the answer that says why: end our side, drop what still comes, close when the client
    // does or after LingerMs.
    m_lingering.insert(socket, QElapsedTimer());
    const auto shutWriting = [this, socket] {
        auto it = m_lingering.find(socket);
        // Runs on each bytesWritten and once directly, but acts only once, when Qt's write buffer
        // is empty, so the shutdown never cuts off the reply.
        if (it == m_lingering.end() || it->isValid() || socket->bytesToWrite() > 0)
            return;
        socket->flush();
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        // Starts the LingerMs wait that sweep checks; the socket ends when the client disconnects
        // or sweep aborts it.
        it->start();
    };
    connect(socket, &QTcpSocket::bytesWritten, this, shutWriting);
    socket->flush();
    // Called directly in case flush above already wrote everything and no bytesWritten signal
    // follows.
    shutWriting();
    if (!m_sweep->isActive())
        m_sweep->start();
}

} // namespace protocol
