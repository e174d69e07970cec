// Refresher: the updater the update check starts. It downloads the package from the link, unpacks
// it into the program folder and starts the client again. Errors go to stderr.
#include "HttpTransport.h"
#include "IniFile.h"
#include "Refresher.h"
#include "ServiceSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <cstdio>

namespace {

void fail(const QString &text)
{
    std::fprintf(stderr, "Refresher: %s\n", text.toLocal8Bit().constData());
}

// Through the proxy it was given (none: the system's), with the time-out and certificate trust
// of the client's settings, as the client's own calls.
QByteArray download(const refresher::Arguments &args, QString *error)
{
    const QString client = refresher::clientProgram(args);
    const protocol::HttpSettings http = protocol::ReadHttpSettings(
        platform::ProgramSettings(client.isEmpty() ? QDir(args.folder).filePath(args.moduleName) : client));
    protocol::ProxySettings proxy;
    if (!args.proxyHost.isEmpty())
        proxy.server = args.proxyHost + QLatin1Char(':') + QString::number(args.proxyPort);
    proxy.user = args.proxyUser;
    proxy.password = args.proxyPassword;
    const protocol::SoapSettings settings = protocol::ServiceSettings(http, proxy);

    protocol::HttpRequest request;
    request.method = "GET";
    request.url = QUrl(args.downloadUrl);
    request.proxy = settings.proxy;
    request.tls = settings.tls;
    request.timeoutMs = settings.timeoutMs;
    // A program package, not a SOAP answer: larger, but still not whatever the server sends.
    request.maxBodyBytes = qint64(512) * 1024 * 1024;
    for (int redirects = 0;; ++redirects) {
        const protocol::HttpResponse r = protocol::HttpTransport::send(request);
        const bool redirected =
            r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
        if (redirected && !r.location.isEmpty() && redirects < 5) {
            const QUrl next = request.url.resolved(QUrl::fromEncoded(r.location));
            // The package is not fetched over a less safe connection than the link promised.
            if (request.url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
                *error = QStringLiteral("cannot download %1: redirected to %2, which is not https")
                             .arg(args.downloadUrl, next.toString());
                return {};
            }
            request.url = next;
            continue;
        }
        if (r.status != 200) {
            const QString reason =
                r.status == 0 ? r.networkError : QStringLiteral("HTTP %1 %2").arg(r.status).arg(r.reason);
            *error = QStringLiteral("cannot download %1: %2").arg(args.downloadUrl, reason);
            return {};
        }
        return r.body;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    const auto args = refresher::parseArguments(QCoreApplication::arguments().mid(1), &error);
    if (!args) {
        fail(error);
        std::fprintf(stderr, "%s\n", refresher::usage().toLocal8Bit().constData());
        return 1;
    }
    std::fprintf(stderr, "Refresher: updating %s %s to %s\n", qPrintable(args->moduleName),
                 qPrintable(args->currentVersion), qPrintable(args->newVersion));

    const QByteArray package = download(*args, &error);
    if (!error.isEmpty()) {
        fail(error);
        return 2;
    }
    if (!refresher::unpackPackage(package, args->folder, &error)) {
        fail(QStringLiteral("package %1 not installed: %2")
                 .arg(refresher::packageFileName(args->downloadUrl), error));
        return 3;
    }

    const QString program = refresher::clientProgram(*args);
    if (program.isEmpty()) {
        fail(QStringLiteral("no program \"%1\" in %2 to start again").arg(args->moduleName, args->folder));
        return 4;
    }
    if (!QProcess::startDetached(program, {}, args->folder)) {
        fail(QStringLiteral("cannot start %1").arg(program));
        return 4;
    }
    return 0;
}
