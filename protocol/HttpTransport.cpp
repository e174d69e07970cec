#include "HttpTransport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <memory>

namespace protocol {

namespace {

struct Job
{
    HttpRequest request;
    HttpResponse response;
    QSemaphore done;
};

QNetworkProxy toProxy(const ProxySettings &p)
{
    const QString server = p.server.trimmed();
    if (server.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    QString host = server;
    quint16 port = 8080;
    if (colon > 0) {
        host = server.left(colon);
        port = quint16(server.mid(colon + 1).toUShort());
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, p.user, p.password);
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
    if (file.open(QIODevice::ReadOnly)) {
        const auto certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        return certs.contains(peer);
    }
    return normalisedFingerprint(tls.trustedCertificate) == peer.digest(QCryptographicHash::Sha256).toHex();
}

// Lives on the network thread; callers from several threads may each have one request under way.
class NetworkWorker : public QObject
{
public:
    void run(const std::shared_ptr<Job> &job)
    {
        if (!m_manager)
            m_manager = std::make_unique<QNetworkAccessManager>();
        const HttpRequest &rq = job->request;
        m_manager->setProxy(toProxy(rq.proxy));

        QNetworkRequest request(rq.url);
        for (const auto &h : rq.headers)
            request.setRawHeader(h.first, h.second);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_manager->post(request, rq.body);

        auto *watchdog = new QTimer(reply);
        watchdog->setSingleShot(true);
        watchdog->setInterval(rq.timeoutMs);
        auto timedOut = std::make_shared<bool>(false);
        connect(watchdog, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        auto keepAlive = [watchdog] { watchdog->start(); };
        connect(reply, &QNetworkReply::downloadProgress, watchdog, keepAlive);
        connect(reply, &QNetworkReply::uploadProgress, watchdog, keepAlive);
        watchdog->start();

        connect(reply, &QNetworkReply::sslErrors, reply,
                [reply, tls = rq.tls](const QList<QSslError> &errors) {
                    const QSslCertificate peer =
                        errors.isEmpty() ? QSslCertificate() : errors.first().certificate();
                    if (trusted(tls, peer.isNull() ? reply->sslConfiguration().peerCertificate() : peer))
                        reply->ignoreSslErrors(errors);
                });
        connect(reply, &QNetworkReply::finished, reply, [reply, job, timedOut] {
            HttpResponse &r = job->response;
            r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r.reason =
                QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
            r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            if (reply->isOpen())
                r.body = reply->readAll();
            r.timedOut = *timedOut || reply->error() == QNetworkReply::TimeoutError;
            const bool httpLevel = reply->error() >= QNetworkReply::ContentAccessDenied &&
                                   reply->error() < QNetworkReply::ProtocolUnknownError;
            if (reply->error() != QNetworkReply::NoError && !(r.status > 0 && httpLevel)) {
                r.networkError = reply->errorString();
                r.networkErrorCode = int(reply->error());
            }
            reply->deleteLater();
            job->done.release();
        });
    }

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

class NetworkThread
{
public:
    static NetworkThread &instance()
    {
        static QMutex mutex;
        QMutexLocker lock(&mutex);
        if (!s_instance) {
            s_instance = new NetworkThread;
            qAddPostRoutine([] {
                delete s_instance;
                s_instance = nullptr;
            });
        }
        return *s_instance;
    }

    void submit(std::shared_ptr<Job> job)
    {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, job = std::move(job)] { worker->run(job); }, Qt::QueuedConnection);
    }

private:
    NetworkThread()
    {
        m_thread.setObjectName(QStringLiteral("network"));
        m_worker = new NetworkWorker;
        m_worker->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread.start();
    }
    ~NetworkThread()
    {
        m_thread.quit();
        m_thread.wait();
    }

    static inline NetworkThread *s_instance = nullptr;
    QThread m_thread;
    NetworkWorker *m_worker = nullptr;
};

} // namespace

HttpResponse HttpTransport::post(const HttpRequest &request)
{
    auto job = std::make_shared<Job>();
    job->request = request;
    NetworkThread::instance().submit(job);
    // The network thread's own watchdog ends every request; this wait only guards against a lost one.
    if (!job->done.tryAcquire(1, request.timeoutMs + 30000)) {
        HttpResponse r;
        r.timedOut = true;
        r.networkError = QStringLiteral("time-out");
        r.networkErrorCode = int(QNetworkReply::TimeoutError);
        return r;
    }
    return job->response;
}

} // namespace protocol
