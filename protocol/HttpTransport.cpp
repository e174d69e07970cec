#include "HttpTransport.h"

#include "SystemProxy.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QThread>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

// A small HTTP/1.1 client on blocking sockets. The calling thread waits in the socket's own wait
// functions, so no event loop runs during a call; connections are kept alive per thread. A call that
// may be given up waits in short slices and looks at its cancel flag between them. The head
// and body of a request go out in one write with Nagle's algorithm off: written separately, the body
// would wait for the server's delayed acknowledgement, 40 ms and more a call.
namespace protocol {

namespace {

using Socket = QSslSocket;

struct Endpoint
{
    QString host;
    quint16 port = 0;
    bool tls = false;
};

struct ProxyTarget
{
    bool used = false;
    QString host;
    quint16 port = 0;
    QByteArray authorization; // "Basic ..." or empty
};

// An empty proxy leaves the system's configuration in force; a typed one wins.
ProxySettings effectiveProxy(const ProxySettings &typed, const QUrl &url)
{
    if (!typed.server.trimmed().isEmpty())
        return typed;
    const platform::ProxyChoice system = platform::SystemProxyFor(url);
    ProxySettings p = typed;
    p.server = system.server;
    if (p.user.isEmpty()) {
        p.user = system.user;
        p.password = system.password;
    }
    return p;
}

ProxyTarget proxyOf(const ProxySettings &p)
{
    ProxyTarget t;
    const QString server = p.server.trimmed();
    if (server.isEmpty())
        return t;
    t.used = true;
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    t.host = colon > 0 ? server.left(colon) : server;
    t.port = colon > 0 ? quint16(server.mid(colon + 1).toUShort()) : 8080;
    if (!p.user.isEmpty())
        t.authorization = "Basic " + (p.user + QLatin1Char(':') + p.password).toUtf8().toBase64();
    return t;
}

QByteArray normalisedFingerprint(const QString &text)
{
    QByteArray hex;
    for (QChar c : text) {
        if (c.isLetterOrNumber())
            hex += c.toLower().toLatin1();
    }
    return hex;
}

bool trusted(const TlsPolicy &tls, const QSslCertificate &peer)
{
    if (tls.acceptAnyCertificate)
        return true;
    if (tls.trustedCertificate.isEmpty() || peer.isNull())
        return false;
    QFile file(tls.trustedCertificate);
    if (file.open(QIODevice::ReadOnly))
        return QSslCertificate::fromData(file.readAll(), QSsl::Pem).contains(peer);
    return normalisedFingerprint(tls.trustedCertificate) == peer.digest(QCryptographicHash::Sha256).toHex();
}

// Russian texts of the failures below HTTP. Callers add the address and, where they show codes,
// the code in parentheses.
const QString NoConnectionText = QStringLiteral("Невозможно установить соединение с сервером");
const QString NoProxyConnectionText = QStringLiteral("Невозможно установить соединение с прокси-сервером");
const QString ConnectionResetText = QStringLiteral("Соединение с сервером было сброшено");
const QString ProxyAuthenticationText = QStringLiteral("Необходима авторизация прокси");
const QString NotHttpText = QStringLiteral("Ответ сервера не является ответом HTTP");
const QString DamagedAnswerText = QStringLiteral("Ответ сервера повреждён");

// How soon a call given up lets go of its thread.
constexpr int CancelSliceMs = 50;

QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("Ответ сервера слишком велик (больше %1 МБ)").arg(maxBytes / (1024 * 1024));
}

QString timeoutText(int timeoutMs)
{
    // "таймаут" is what the trading call display looks for.
    return QStringLiteral("Превышено время ожидания ответа от сервера (таймаут %1 с)")
        .arg(QLocale::c().toString(timeoutMs / 1000.0));
}

QString socketErrorText(QAbstractSocket::SocketError e, bool viaProxy, const QString &host,
                        const QString &fallback)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::NetworkError:
        return viaProxy ? NoProxyConnectionText : NoConnectionText;
    case QAbstractSocket::HostNotFoundError:
        return (viaProxy ? NoProxyConnectionText : NoConnectionText) +
               QStringLiteral(": адрес %1 не найден").arg(host);
    case QAbstractSocket::RemoteHostClosedError:
        return ConnectionResetText;
    default:
        return QStringLiteral("Ошибка сети: ") + fallback;
    }
}

// The certificate checks a user meets, in Russian; others keep the TLS library's words.
QString certificateErrorText(const QSslError &e)
{
    switch (e.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("сертификат выдан не доверенным центром");
    case QSslError::CertificateExpired:
        return QStringLiteral("срок действия сертификата истёк");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("срок действия сертификата ещё не начался");
    case QSslError::HostNameMismatch:
        return QStringLiteral("сертификат выдан для другого адреса");
    case QSslError::CertificateRevoked:
        return QStringLiteral("сертификат отозван");
    default:
        return e.errorString();
    }
}

// The failure codes callers know, in the network library's numbering.
int codeOf(QAbstractSocket::SocketError e, bool viaProxy)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return viaProxy ? QNetworkReply::ProxyConnectionRefusedError : QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        return viaProxy ? QNetworkReply::ProxyNotFoundError : QNetworkReply::HostNotFoundError;
    case QAbstractSocket::RemoteHostClosedError:
        return viaProxy ? QNetworkReply::ProxyConnectionClosedError : QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError:
        return QNetworkReply::TemporaryNetworkFailureError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

class Failure
{
public:
    Failure(QString message, int code, bool timedOut = false)
        : message(std::move(message)), code(code), timedOut(timedOut)
    {
    }
    QString message;
    int code;
    bool timedOut;
};

// Where the bytes of a response come from: a connection's socket, or memory.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Appends what arrives next to buffer; throws Failure when nothing more comes.
    virtual void waitForData(QByteArray &buffer) = 0;
    // Appends everything up to the peer's close; throws Failure once buffer holds more than maxBytes.
    virtual void readToClose(QByteArray &buffer, qint64 maxBytes) = 0;
};

// The response side of HTTP/1.1: the head, then a chunked, counted or closed-off body. Bytes of the
// next response stay in the buffer.
class ResponseReader
{
public:
    ResponseReader(ByteSource &source, QByteArray &buffer,
                   qint64 maxBodyBytes = HttpRequest::DefaultMaxBodyBytes)
        : m_source(source), m_buffer(buffer), m_maxBodyBytes(maxBodyBytes)
    {
    }

    // closeAfter: the connection ends after this response.
    HttpResponse read(bool *nothingReceived, bool *closeAfter)
    {
        const QByteArray responseHead = readHead(nothingReceived);
        HttpResponse r;
        QMap<QByteArray, QByteArray> headers;
        parseHead(responseHead, r, headers);
        r.contentType = headers.value("content-type");
        r.location = headers.value("location");
        if (headers.value("transfer-encoding").toLower().contains("chunked")) {
            r.body = readChunked();
        } else if (headers.contains("content-length")) {
            const qint64 length = headers.value("content-length").trimmed().toLongLong();
            checkBodySize(length);
            r.body = readExactly(length);
        } else {
            r.body = readToClose();
        }
        const QByteArray connection = headers.value("connection").toLower();
        *closeAfter = connection.contains("close") || responseHead.startsWith("HTTP/1.0");
        return r;
    }

    QByteArray readHead(bool *nothingReceived)
    {
        int end;
        while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (m_buffer.size() > 64 * 1024)
                throw Failure(NotHttpText, QNetworkReply::ProtocolFailure);
            m_source.waitForData(m_buffer);
            *nothingReceived = false;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        return head;
    }

    static void parseHead(const QByteArray &head, HttpResponse &r, QMap<QByteArray, QByteArray> &headers)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray status = lines.value(0).trimmed();
        const int first = status.indexOf(' ');
        const int second = status.indexOf(' ', first + 1);
        r.status = status.mid(first + 1, second < 0 ? -1 : second - first - 1).toInt();
        r.reason = second < 0 ? QString() : QString::fromLatin1(status.mid(second + 1));
        if (!status.startsWith("HTTP/") || r.status <= 0)
            throw Failure(NotHttpText, QNetworkReply::ProtocolFailure);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }

private:
    // A longer body is refused before it is read whole: a server cannot make us hold what it likes.
    void checkBodySize(qint64 size) const
    {
        if (size > m_maxBodyBytes)
            throw Failure(tooLargeText(m_maxBodyBytes), QNetworkReply::ProtocolFailure);
    }

    // A chunk's size line or the trailers: short lines, not a place to pour data into.
    void waitForLine()
    {
        if (m_buffer.size() > 64 * 1024)
            throw Failure(DamagedAnswerText, QNetworkReply::ProtocolFailure);
        m_source.waitForData(m_buffer);
    }

    QByteArray readExactly(qint64 length)
    {
        if (length < 0)
            throw Failure(DamagedAnswerText, QNetworkReply::ProtocolFailure);
        if (m_buffer.size() < length)
            m_buffer.reserve(int(length)); // the rest comes in pieces: no growing by copies
        while (m_buffer.size() < length)
            m_source.waitForData(m_buffer);
        // Mostly nothing follows: the buffer is the body. Cutting the body off a buffer it shares
        // would copy the whole of it.
        if (m_buffer.size() == length)
            return std::exchange(m_buffer, QByteArray());
        const QByteArray body = m_buffer.left(int(length));
        m_buffer.remove(0, int(length));
        return body;
    }

    QByteArray readChunked()
    {
        QByteArray body;
        while (true) {
            int end;
            while ((end = m_buffer.indexOf("\r\n")) < 0)
                waitForLine();
            bool ok = false;
            const qint64 size = m_buffer.left(end).split(';').value(0).trimmed().toLongLong(&ok, 16);
            m_buffer.remove(0, end + 2);
            if (!ok || size < 0)
                throw Failure(DamagedAnswerText, QNetworkReply::ProtocolFailure);
            if (size == 0) {
                // Trailers end with an empty line.
                while (m_buffer.indexOf("\r\n") < 0)
                    waitForLine();
                m_buffer.remove(0, m_buffer.indexOf("\r\n") + 2);
                return body;
            }
            checkBodySize(body.size() + size);
            body += readExactly(size);
            readExactly(2);
        }
    }

    QByteArray readToClose()
    {
        m_source.readToClose(m_buffer, m_maxBodyBytes);
        checkBodySize(m_buffer.size());
        const QByteArray body = m_buffer;
        m_buffer.clear();
        return body;
    }

    ByteSource &m_source;
    QByteArray &m_buffer;
    qint64 m_maxBodyBytes;
};

// One kept-alive connection and the requests made over it.
class Connection : private ByteSource
{
public:
    Connection(const Endpoint &target, const ProxyTarget &proxy, const TlsPolicy &tls, int timeoutMs,
               const QDeadlineTimer &deadline, int totalTimeoutMs,
               std::shared_ptr<const std::atomic_bool> cancel)
        : m_target(target), m_proxy(proxy)
    {
        setDeadline(deadline, totalTimeoutMs);
        setCancel(std::move(cancel));
        m_socket.setProxy(QNetworkProxy::NoProxy); // a proxy is spoken to by hand below
        const QString host = proxy.used ? proxy.host : target.host;
        const quint16 port = proxy.used ? proxy.port : target.port;
        m_socket.connectToHost(host, port);
        if (!m_socket.waitForConnected(waitMs(timeoutMs)))
            fail(timeoutMs);
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        if (!target.tls)
            return;
        if (proxy.used)
            openTunnel(timeoutMs);
        QList<QSslError> refused;
        // Only for this handshake: the captured references live no longer.
        const auto check =
            QObject::connect(&m_socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors),
                             [this, &tls, &refused](const QList<QSslError> &errors) {
                                 if (trusted(tls, m_socket.peerCertificate()))
                                     m_socket.ignoreSslErrors(errors);
                                 else
                                     refused = errors;
                             });
        m_socket.setPeerVerifyName(target.host);
        m_socket.startClientEncryption();
        const bool encrypted =
            sliced([this](int ms) { return m_socket.waitForEncrypted(ms); }, waitMs(timeoutMs));
        QObject::disconnect(check);
        if (!encrypted) {
            if (m_socket.error() == QAbstractSocket::SocketTimeoutError)
                fail(timeoutMs);
            throw Failure(handshakeFailureText(refused), QNetworkReply::SslHandshakeFailedError);
        }
    }

    // A kept-alive connection the server closed meanwhile is found before a request goes out on it:
    // once a request has gone, it is never sent again, since the server may have acted on it.
    bool usable()
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState || m_closeAfter)
            return false;
        if (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(0))
            return false; // nothing is due on an idle connection
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }

    void setDeadline(const QDeadlineTimer &deadline, int totalTimeoutMs)
    {
        m_deadline = deadline;
        m_totalTimeoutMs = totalTimeoutMs;
    }
    void setCancel(std::shared_ptr<const std::atomic_bool> cancel) { m_cancel = std::move(cancel); }

    HttpResponse post(const HttpRequest &rq)
    {
        QByteArray path = rq.url.path(QUrl::FullyEncoded).toLatin1();
        if (path.isEmpty())
            path = "/";
        if (rq.url.hasQuery())
            path += '?' + rq.url.query(QUrl::FullyEncoded).toLatin1();
        if (m_proxy.used && !m_target.tls)
            path = rq.url.toEncoded(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        QByteArray head = rq.method + ' ' + path + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n";
        for (const auto &h : rq.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (m_proxy.used && !m_target.tls && !m_proxy.authorization.isEmpty())
            head += "Proxy-Authorization: " + m_proxy.authorization + "\r\n";
        if (!rq.body.isEmpty() || rq.method == "POST")
            head += "Content-Length: " + QByteArray::number(rq.body.size()) + "\r\n";
        head += "Connection: keep-alive\r\n\r\n";
        m_buffer.clear();
        write(head + rq.body, rq.timeoutMs);

        bool nothingReceived = true;
        m_timeoutMs = rq.timeoutMs;
        ResponseReader reader(*this, m_buffer, rq.maxBodyBytes);
        HttpResponse r = reader.read(&nothingReceived, &m_closeAfter);
        if (m_proxy.used && r.status == 407) {
            r.status = 0;
            r.networkError = ProxyAuthenticationText;
            r.networkErrorCode = QNetworkReply::ProxyAuthenticationRequiredError;
        }
        return r;
    }

private:
    QString handshakeFailureText(const QList<QSslError> &refused) const
    {
        if (!refused.isEmpty()) {
            QStringList reasons;
            for (const QSslError &e : refused) {
                const QString reason = certificateErrorText(e);
                if (!reasons.contains(reason))
                    reasons << reason;
            }
            return QStringLiteral("Сертификат сервера не прошёл проверку: ") +
                   reasons.join(QStringLiteral("; "));
        }
        // A plain HTTP server answers the greeting with text, which the TLS library reads as a
        // record of an unknown version.
        const QString reason = m_socket.errorString();
        if (reason.contains(QLatin1String("wrong version number"), Qt::CaseInsensitive) ||
            reason.contains(QLatin1String("packet length too long"), Qt::CaseInsensitive))
            return QStringLiteral("Сервер не поддерживает защищённое соединение (HTTPS)");
        if (m_socket.error() == QAbstractSocket::RemoteHostClosedError)
            return QStringLiteral("Сервер закрыл соединение, не установив защищённый канал");
        return QStringLiteral("Не удалось установить защищённое соединение с сервером: ") + reason;
    }

    QByteArray hostHeader() const
    {
        const bool defaultPort = m_target.port == (m_target.tls ? 443 : 80);
        return defaultPort ? m_target.host.toUtf8()
                           : m_target.host.toUtf8() + ':' + QByteArray::number(m_target.port);
    }

    // The idle time-out, shortened to what is left of the whole exchange's.
    int waitMs(int timeoutMs) const
    {
        if (m_deadline.isForever())
            return timeoutMs;
        return int(std::clamp<qint64>(m_deadline.remainingTime(), 0, timeoutMs));
    }

    // A socket wait of up to ms, in slices when the call may be given up meanwhile. False as the
    // socket's own wait would be: on its failure or once ms have passed with nothing.
    template <typename Wait>
    bool sliced(Wait wait, int ms)
    {
        if (!m_cancel)
            return wait(ms);
        const QDeadlineTimer idle(ms);
        while (true) {
            checkCancel();
            if (wait(int(std::min<qint64>(idle.remainingTime(), CancelSliceMs))))
                return true;
            if (m_socket.error() != QAbstractSocket::SocketTimeoutError || idle.hasExpired())
                return false;
        }
    }

    void checkCancel() const
    {
        if (m_cancel && m_cancel->load())
            throw Failure(AbandonedText, QNetworkReply::OperationCanceledError);
    }

    // A server that trickles its answer byte by byte keeps data moving but not the call.
    void checkDeadline()
    {
        checkCancel();
        if (!m_deadline.isForever() && m_deadline.hasExpired())
            throw Failure(timeoutText(m_totalTimeoutMs), QNetworkReply::TimeoutError, true);
    }

    [[noreturn]] void fail(int timeoutMs)
    {
        const auto e = m_socket.error();
        if (e == QAbstractSocket::SocketTimeoutError && !m_deadline.isForever() && m_deadline.hasExpired())
            throw Failure(timeoutText(m_totalTimeoutMs), QNetworkReply::TimeoutError, true);
        if (e == QAbstractSocket::SocketTimeoutError)
            throw Failure(timeoutText(timeoutMs), QNetworkReply::TimeoutError, true);
        throw Failure(socketErrorText(e, m_proxy.used, m_proxy.used ? m_proxy.host : m_target.host,
                                      m_socket.errorString()),
                      codeOf(e, m_proxy.used));
    }

    void openTunnel(int timeoutMs)
    {
        QByteArray connect = "CONNECT " + hostHeader() + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n";
        if (!m_proxy.authorization.isEmpty())
            connect += "Proxy-Authorization: " + m_proxy.authorization + "\r\n";
        write(connect + "\r\n", timeoutMs);
        bool nothing = true;
        m_timeoutMs = timeoutMs;
        ResponseReader reader(*this, m_buffer);
        const QByteArray head = reader.readHead(&nothing);
        HttpResponse r;
        QMap<QByteArray, QByteArray> headers;
        ResponseReader::parseHead(head, r, headers);
        if (r.status == 407)
            throw Failure(ProxyAuthenticationText, QNetworkReply::ProxyAuthenticationRequiredError);
        if (r.status != 200)
            throw Failure(QStringLiteral("Прокси-сервер отказал в соединении с сервером (HTTP %1 %2)")
                              .arg(r.status)
                              .arg(r.reason),
                          QNetworkReply::ProxyConnectionRefusedError);
    }

    void write(const QByteArray &data, int timeoutMs)
    {
        m_socket.write(data);
        while (m_socket.bytesToWrite() > 0) {
            checkDeadline();
            if (!sliced([this](int ms) { return m_socket.waitForBytesWritten(ms); }, waitMs(timeoutMs)))
                fail(timeoutMs);
        }
    }

    void waitForData(QByteArray &buffer) override
    {
        checkDeadline();
        if (!sliced([this](int ms) { return m_socket.waitForReadyRead(ms); }, waitMs(m_timeoutMs)))
            fail(m_timeoutMs);
        // Straight into the buffer, which holds room for a counted body once its length is known.
        const int at = buffer.size();
        buffer.resize(at + int(m_socket.bytesAvailable()));
        const qint64 read = m_socket.read(buffer.data() + at, buffer.size() - at);
        buffer.resize(at + int(std::max<qint64>(read, 0)));
    }

    void readToClose(QByteArray &buffer, qint64 maxBytes) override
    {
        m_closeAfter = true;
        while (m_socket.state() == QAbstractSocket::ConnectedState) {
            checkDeadline();
            if (!sliced([this](int ms) { return m_socket.waitForReadyRead(ms); }, waitMs(m_timeoutMs))) {
                if (m_socket.error() == QAbstractSocket::RemoteHostClosedError)
                    break;
                fail(m_timeoutMs);
            }
            buffer += m_socket.readAll();
            if (buffer.size() > maxBytes)
                throw Failure(tooLargeText(maxBytes), QNetworkReply::ProtocolFailure);
        }
        buffer += m_socket.readAll();
    }

    Endpoint m_target;
    ProxyTarget m_proxy;
    Socket m_socket;
    QByteArray m_buffer;
    bool m_closeAfter = false;
    int m_timeoutMs = 0;
    QDeadlineTimer m_deadline = QDeadlineTimer::Forever;
    int m_totalTimeoutMs = 0;
    std::shared_ptr<const std::atomic_bool> m_cancel;
};

// A response already received, handed out in pieces as a socket would.
class MemorySource : public ByteSource
{
public:
    MemorySource(const QByteArray &bytes, int pieceSize) : m_bytes(bytes), m_pieceSize(qMax(1, pieceSize)) {}

    void waitForData(QByteArray &buffer) override
    {
        if (m_at >= m_bytes.size())
            throw Failure(ConnectionResetText, QNetworkReply::RemoteHostClosedError);
        buffer += m_bytes.mid(m_at, m_pieceSize);
        m_at += m_pieceSize;
    }

    void readToClose(QByteArray &buffer, qint64 maxBytes) override
    {
        if (m_at < m_bytes.size())
            buffer += m_bytes.mid(m_at, std::min<qint64>(m_bytes.size() - m_at, maxBytes + 1));
        m_at = m_bytes.size();
    }

private:
    const QByteArray &m_bytes;
    int m_pieceSize;
    qint64 m_at = 0;
};

using Pool = std::map<QString, std::unique_ptr<Connection>>;

// Each thread keeps its own connections: a socket belongs to the thread that made it.
Pool &pool()
{
    thread_local Pool connections;
    thread_local bool registered = false;
    if (!registered && QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        registered = true;
        // The main thread's sockets go with the application, not after it.
        qAddPostRoutine([] { pool().clear(); });
    }
    return connections;
}

} // namespace

namespace {

HttpTransport::Sender mainThreadSender = nullptr;

} // namespace

void HttpTransport::setMainThreadSender(Sender sender)
{
    mainThreadSender = sender;
}

HttpResponse HttpTransport::send(const HttpRequest &request)
{
    if (mainThreadSender && QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        return mainThreadSender(request);
    return sendHere(request);
}

void HttpTransport::closeConnections()
{
    pool().clear();
}

HttpResponse HttpTransport::sendHere(const HttpRequest &request)
{
    HttpResponse failed;
    const QString scheme = request.url.scheme().toLower();
    Endpoint target{request.url.host(),
                    quint16(request.url.port(scheme == QLatin1String("https") ? 443 : 80)),
                    scheme == QLatin1String("https")};
    if (target.host.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The address comes from the settings file; a password typed into it stays out of the status line.
        failed.networkError =
            QStringLiteral("Неверный адрес сервера \"%1\"").arg(request.url.toString(QUrl::RemoveUserInfo));
        failed.networkErrorCode = QNetworkReply::ProtocolUnknownError;
        return failed;
    }
    const ProxySettings proxySettings = effectiveProxy(request.proxy, request.url);
    const ProxyTarget proxy = proxyOf(proxySettings);
    const QString key = scheme + QLatin1Char('|') + target.host + QLatin1Char('|') +
                        QString::number(target.port) + QLatin1Char('|') + proxySettings.server +
                        QLatin1Char('|') + proxySettings.user + QLatin1Char('|') +
                        request.tls.trustedCertificate +
                        (request.tls.acceptAnyCertificate ? QLatin1String("|any") : QLatin1String());
    const QDeadlineTimer deadline = request.totalTimeoutMs > 0 ? QDeadlineTimer(request.totalTimeoutMs)
                                                               : QDeadlineTimer(QDeadlineTimer::Forever);
    Pool &connections = pool();
    try {
        auto it = connections.find(key);
        if (it == connections.end() || !it->second->usable()) {
            connections.erase(key);
            it = connections
                     .emplace(key,
                              std::make_unique<Connection>(target, proxy, request.tls, request.timeoutMs,
                                                           deadline, request.totalTimeoutMs, request.cancel))
                     .first;
        }
        it->second->setDeadline(deadline, request.totalTimeoutMs);
        it->second->setCancel(request.cancel);
        const HttpResponse r = it->second->post(request);
        if (!it->second->usable())
            connections.erase(key);
        return r;
    } catch (const Failure &f) {
        connections.erase(key);
        failed.networkError = f.message;
        failed.networkErrorCode = f.code;
        failed.timedOut = f.timedOut;
        return failed;
    }
}

HttpResponse HttpTransport::readResponse(const QByteArray &bytes, int pieceSize, bool *closeAfter)
{
    MemorySource source(bytes, pieceSize);
    QByteArray buffer;
    ResponseReader reader(source, buffer);
    bool nothingReceived = true;
    bool close = true;
    HttpResponse r;
    try {
        r = reader.read(&nothingReceived, &close);
    } catch (const Failure &f) {
        r = HttpResponse();
        r.networkError = f.message;
        r.networkErrorCode = f.code;
    }
    if (closeAfter)
        *closeAfter = close;
    return r;
}

} // namespace protocol
