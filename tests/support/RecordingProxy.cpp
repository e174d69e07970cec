#include "RecordingProxy.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace testsupport {

namespace {

// ProxyEnvironment saves and unsets every one of these, in both spellings, whether or not the
// caller names it.
const char *const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};

// Copies everything that arrives on one socket to the other until either side closes.
void pipe(QTcpSocket *from, QTcpSocket *to)
{
    // Writes only while both ends are usable, so a socket that has gone away is neither read nor
    // written.
    const auto carry = [from, to] {
        if (from->isReadable() && to->isWritable())
            to->write(from->readAll());
    };
    // The receiving socket is the context, so the connection drops when that socket is deleted.
    QObject::connect(from, &QTcpSocket::readyRead, to, carry);
    // Carries what came in with the close before closing the other side, so the last bytes of an
    // answer are not lost.
    QObject::connect(from, &QTcpSocket::disconnected, to, [carry, to] {
        carry();
        to->disconnectFromHost();
    });
}

} // namespace

RecordingProxy::RecordingProxy()
{
    m_thread.setObjectName(QStringLiteral("recording-proxy"));
    m_thread.start();
    // The thread runs before the move, so the blocking call below executes on it; the caller waits
    // until the server listens and address() is set.
    moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, &RecordingProxy::onConnection);
            // Port 0 lets the system pick a free port, which serverPort() then reports.
            m_server->listen(QHostAddress::LocalHost, 0);
            m_address = QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort());
        },
        Qt::BlockingQueuedConnection);
}

RecordingProxy::~RecordingProxy()
{
    // Sockets live on the proxy thread, so they are torn down there; moving back lets the object
    // be destroyed on the caller's thread once the thread has stopped.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const auto sockets = findChildren<QTcpSocket *>();
            for (QTcpSocket *s : sockets)
                s->abort();
            qDeleteAll(sockets);
            delete m_server;
            m_server = nullptr;
            moveToThread(m_thread.thread());
        },
        Qt::BlockingQueuedConnection);
    // The thread must have stopped before the QThread member is destroyed.
    m_thread.quit();
    m_thread.wait();
}

QList<ProxiedRequest> RecordingProxy::requests() const
{
    // Handlers append on the proxy thread, so readers get a copy taken under the lock.
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QStringList RecordingProxy::lines() const
{
    QStringList result;
    for (const ProxiedRequest &r : requests())
        result << r.line;
    return result;
}

void RecordingProxy::onConnection()
{
    // One newConnection signal may stand for several pending clients, so all are taken.
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        // Parented so the destructor's findChildren reaches it.
        client->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        auto started = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, started] {
            // In a tunnel, bytes that arrive before upstream connects stay in the socket, and the
            // connected handler flushes them.
            if (*started)
                return; // the pipe takes it from here
            *buffer += client->readAll();
            const int headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // Splitting on '\n' leaves a '\r' on each line, which trimmed() removes.
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            QByteArray authorization;
            qint64 length = 0;
            QList<QByteArray> kept;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
                const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
                if (name == "proxy-authorization")
                    authorization = value;
                else if (name == "content-length")
                    length = value.toLongLong();
                // Proxy-only and connection headers are dropped; "Connection: close" is added to
                // the forwarded head instead.
                if (name != "proxy-authorization" && name != "connection" && name != "proxy-connection")
                    kept << line;
            }
            const bool tunnel = requestLine.value(0) == "CONNECT";
            // Waits for the whole body: with headEnd 100 and Content-Length 20, 124 bytes are
            // needed.
            if (!tunnel && buffer->size() < headEnd + 4 + length)
                return;
            *started = true;
            {
                QMutexLocker lock(&m_mutex);
                m_requests.append({QString::fromLatin1(lines.value(0).trimmed()), authorization});
            }

            const QByteArray target = requestLine.value(1);
            // A CONNECT target such as "host:443" has no scheme; the leading "//" makes QUrl read
            // it as host and port.
            const QUrl url = tunnel ? QUrl(QStringLiteral("//") + QString::fromLatin1(target))
                                    : QUrl(QString::fromLatin1(target));
            // Parented to the proxy so the destructor aborts it as well.
            auto *upstream = new QTcpSocket(this);
            connect(upstream, &QTcpSocket::disconnected, upstream, &QObject::deleteLater);
            QByteArray forward;
            if (tunnel) {
                forward = buffer->mid(headEnd + 4);
            } else {
                // One request per upstream connection, answered and closed.
                QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
                if (url.hasQuery())
                    path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
                forward = requestLine.value(0) + ' ' + (path.isEmpty() ? "/" : path) + ' ' +
                          requestLine.value(2) + "\r\n" + kept.join("\r\n") +
                          "\r\nConnection: close\r\n\r\n" + buffer->mid(headEnd + 4, int(length));
            }
            // Marks that upstream was reached, so later socket errors are not answered with a 502.
            auto reached = std::make_shared<bool>(false);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, tunnel, forward, reached] {
                *reached = true;
                if (tunnel)
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                upstream->write(forward);
                pipe(upstream, client);
                if (tunnel) {
                    pipe(client, upstream);
                    // Flushes bytes the client sent before the pipe existed.
                    upstream->write(client->readAll());
                }
            });
            // Nothing listens there: the client hears so from the proxy.
            connect(upstream, &QTcpSocket::errorOccurred, client, [client, reached] {
                if (*reached)
                    return;
                client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
            });
            // The URL's host is ignored; every request goes to the local machine.
            upstream->connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        });
    }
}

ProxyEnvironment::ProxyEnvironment(std::initializer_list<std::pair<const char *, QString>> values)
{
    QList<QByteArray> names(std::begin(ProxyVariables), std::end(ProxyVariables));
    for (const auto &value : values) {
        if (!names.contains(value.first))
            names << value.first;
    }
    for (const QByteArray &name : names) {
        m_saved.append({name, {qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())}});
        qunsetenv(name.constData());
    }
    for (const auto &[name, value] : values)
        qputenv(name, value.toUtf8());
}

ProxyEnvironment::~ProxyEnvironment()
{
    // A variable set before, even to an empty value, is set again; one not set before is unset.
    for (const auto &[name, saved] : m_saved) {
        if (saved.first)
            qputenv(name.constData(), saved.second);
        else
            qunsetenv(name.constData());
    }
}

} // namespace testsupport
