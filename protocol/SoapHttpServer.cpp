#include "SoapHttpServer.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace protocol {

namespace {

class TlsTcpServer : public QTcpServer
{
public:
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

SoapHttpServer::SoapHttpServer(const std::optional<TlsIdentity> &tls, QObject *parent)
    : QObject(parent), m_server(tls ? new TlsTcpServer(*tls, this) : new QTcpServer(this)), m_tls(bool(tls))
{
    connect(m_server, &QTcpServer::newConnection, this, &SoapHttpServer::onConnection);
}

SoapHttpServer::~SoapHttpServer() = default;

bool SoapHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

void SoapHttpServer::close()
{
    m_server->close();
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
    m_buffers.clear();
}

QString SoapHttpServer::listenError() const
{
    return ListenErrorText(*m_server);
}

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

QString SoapHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port());
}

void SoapHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

HttpRequestTake TakeHttpRequest(QByteArray &buffer)
{
    HttpRequestTake take;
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
    if (!buffer.isEmpty() && !QChar::isLetter(uchar(buffer.at(0))))
        return refuse({400, "Bad Request", "text/plain", "not an HTTP request", 0});
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > 64 * 1024)
            return refuse({431, "Request Header Fields Too Large", "text/plain", "header too large", 0});
        return take;
    }
    HttpServerRequest &request = take.request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    bool lengthOk = true;
    const qint64 length = request.headers.value("content-length", "0").toLongLong(&lengthOk);
    if (!lengthOk || length < 0 || length > SoapHttpServer::MaxBodyBytes || request.method.isEmpty())
        return refuse({400, "Bad Request", "text/plain", "bad request", 0});
    if (buffer.size() < headEnd + 4 + length)
        return take;
    request.body = buffer.mid(headEnd + 4, int(length));
    buffer.remove(0, headEnd + 4 + int(length));
    take.close =
        request.headers.value("connection").toLower() == "close" || requestLine.value(2) == "HTTP/1.0";
    take.outcome = HttpRequestTake::Request;
    return take;
}

void SoapHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Several requests may be waiting on one kept-alive connection.
    while (true) {
        HttpRequestTake take = TakeHttpRequest(buffer);
        if (take.outcome == HttpRequestTake::NeedMore)
            return;
        if (take.outcome == HttpRequestTake::Refused) {
            respond(socket, take.refusal, true);
            return;
        }
        HttpServerReply reply =
            m_handler ? m_handler(take.request) : HttpServerReply{404, "Not Found", "text/plain", {}, 0};
        if (reply.delayMs > 0) {
            QPointer<QTcpSocket> target(socket);
            QTimer::singleShot(reply.delayMs, this, [this, target, reply] {
                if (target)
                    respond(target, reply, true);
            });
            return; // a delayed answer closes its connection; nothing more is read from it
        }
        respond(socket, reply, take.close);
        if (take.close)
            return;
    }
}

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
    if (close) {
        m_buffers.remove(socket);
        socket->disconnectFromHost();
    }
}

} // namespace protocol
