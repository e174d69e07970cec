// Refresher: the updater the update check starts. It downloads the package from the link, unpacks
// it into the program folder and starts the client again. Errors go to stderr.
#include "Refresher.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <cstdio>

namespace {

void fail(const QString &text)
{
    std::fprintf(stderr, "Refresher: %s\n", text.toLocal8Bit().constData());
}

QByteArray download(const refresher::Arguments &args, QString *error)
{
    // A proxy is set only when a host was given; parseArguments then guarantees a non-zero port.
    QNetworkAccessManager manager;
    if (!args.proxyHost.isEmpty())
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, args.proxyHost, quint16(args.proxyPort),
                                       args.proxyUser, args.proxyPassword));
    QNetworkRequest request{QUrl(args.downloadUrl)};
    // Redirects are followed unless they would go from https to http. A transfer that stalls for
    // 120 s is aborted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(120000);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks in a local event loop until the reply finishes, with or without success.
    loop.exec();
    reply->deleteLater();
    // Any status other than 200 fails, not only a network error; main tells failure from success
    // by the error text, not by the empty result.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        *error = QStringLiteral("cannot download %1: %2").arg(args.downloadUrl, reply->errorString());
        return {};
    }
    return reply->readAll();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    // The program's own path is dropped, and the rest must be exactly the positional arguments.
    const auto args = refresher::parseArguments(QCoreApplication::arguments().mid(1), &error);
    if (!args) {
        fail(error);
        std::fprintf(stderr, "%s\n", refresher::usage().toLocal8Bit().constData());
        return 1;
    }
    std::fprintf(stderr, "Refresher: updating %s %s to %s\n", qPrintable(args->moduleName),
                 qPrintable(args->currentVersion), qPrintable(args->newVersion));

    // The exit codes tell the stages apart: 1 for arguments, 2 for download, 3 for unpacking and 4
    // for restarting the client.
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
    // The client restarts from its own folder with no arguments; this process then ends.
    if (!QProcess::startDetached(program, {}, args->folder)) {
        fail(QStringLiteral("cannot start %1").arg(program));
        return 4;
    }
    return 0;
}
