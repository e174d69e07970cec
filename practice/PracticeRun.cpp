/*
 * Talks to the practice exchange over HTTP and points the client's path discovery at it. get sends
 * a JSON GET through HttpTransport with a 15-second limit. It turns a network failure, or any
 * status other than 200, into a message the user can read. fetchPracticeInfo and fetchReport add
 * their paths and hand the body to the readers in PracticeReport.
 */
#include "PracticeRun.h"

#include "HttpTransport.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace practice {

namespace {

constexpr int AnswerTimeoutMs = 15000;

// The body of a GET, or nothing with the reason.
std::optional<QByteArray> get(const QUrl &url, QString *error)
{
    protocol::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutMs = AnswerTimeoutMs;
    request.headers << qMakePair(QByteArray("Accept"), QByteArray("application/json"));
    const protocol::HttpResponse response = protocol::HttpTransport::send(request);
    if (!response.networkError.isEmpty()) {
        *error = QStringLiteral("Нет связи с локальной биржей: %1").arg(response.networkError);
        return std::nullopt;
    }
    // Any status but 200, redirects included, counts as failure; the message names the status, its
    // reason and the path that was asked for.
    if (response.status != 200) {
        *error = QStringLiteral("Локальная биржа ответила %1 %2 на %3")
                     .arg(response.status)
                     .arg(response.reason, url.path());
        return std::nullopt;
    }
    return response.body;
}

} // namespace

QString practiceFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("practice"));
}

void pointDiscoveryAt(startup::PathLoader &discovery, const QString &baseUrl)
{
    // The custom URL list holds just this exchange's path, and MenuID is cleared along with it.
    discovery.PathLoaderURLType = startup::plCustom;
    discovery.PathLoaderURL = QStringList{baseUrl + QStringLiteral("/PathLoader.dll")};
    discovery.MenuID.clear();
    // A proxy typed for the real exchange would carry the loopback calls away; none is asked for.
    discovery.AllowSetProxy = false;
    discovery.Proxy.clear();
    discovery.ProxyUserName.clear();
    discovery.ProxyPassword.clear();
}

std::optional<PracticeInfo> fetchPracticeInfo(const QString &baseUrl, QString *error)
{
    QString problem;
    const std::optional<QByteArray> body =
        get(QUrl(baseUrl + QStringLiteral("/Practice.dll/info")), &problem);
    if (!body) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return readPracticeInfo(*body, error);
}

std::optional<Report> fetchReport(const QString &baseUrl, const QString &login, QString *error)
{
    QUrl url(baseUrl + QStringLiteral("/Practice.dll/report"));
    // Every character but the unreserved ones escaped: a "+" must not come back as a blank.
    url.setQuery(QStringLiteral("login=") + QString::fromLatin1(QUrl::toPercentEncoding(login)),
                 QUrl::StrictMode);
    QString problem;
    const std::optional<QByteArray> body = get(url, &problem);
    if (!body) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return readReport(*body, error);
}

} // namespace practice
