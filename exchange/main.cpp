// timberdesk-exchange: the local exchange, every service the client talks to on 127.0.0.1.
#include "ExchangeServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timberdesk-exchange"));
    QTextStream out(stdout);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local exchange: trading, login, path discovery, update and "
                       "notice services on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (default 8090, 0 any)."),
                                  QStringLiteral("port"), QStringLiteral("8090"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Folder of seed files (default: built in)."),
                                  QStringLiteral("folder"));
    const QCommandLineOption speed(
        QStringLiteral("clock-speed"),
        QStringLiteral("How much faster than real time the exchange's clock runs."), QStringLiteral("factor"),
        QStringLiteral("1"));
    const QCommandLineOption version(QStringLiteral("current-version"),
                                     QStringLiteral("Client version the update service offers."),
                                     QStringLiteral("version"), QStringLiteral("1.146.0.0"));
    const QCommandLineOption plain(
        QStringLiteral("no-multiref"),
        QStringLiteral("Answer with plain values instead of multi-reference ones."));
    const QCommandLineOption connection(
        QStringLiteral("connection"),
        QStringLiteral("Caption of a connection path discovery offers; repeat for several."),
        QStringLiteral("caption"));
    const QCommandLineOption refusal(QStringLiteral("discovery-refusal"),
                                     QStringLiteral("Path discovery refuses every request with this text."),
                                     QStringLiteral("text"));
    const QCommandLineOption trusted(
        QStringLiteral("trusted-certs"),
        QStringLiteral("PEM file of certificates trusted for signature login (none: it is refused)."),
        QStringLiteral("file"));
    parser.addOptions({port, seed, speed, version, plain, connection, refusal, trusted});
    parser.process(app);

    ExchangeOptions options;
    options.port = quint16(parser.value(port).toUInt());
    options.seedFolder = parser.value(seed);
    options.clockSpeed = parser.value(speed).toDouble();
    options.currentVersion = parser.value(version);
    options.multiRef = !parser.isSet(plain);
    options.connectionCaptions = parser.values(connection);
    options.discoveryRefusal = parser.value(refusal);
    options.trustedCertificates = parser.value(trusted);

    ExchangeServer server(options);
    const QString error = server.start();
    if (!error.isEmpty()) {
        QTextStream(stderr) << "timberdesk-exchange: " << error << '\n';
        return 1;
    }

    // SIGINT and SIGTERM end the event loop, so everything is torn down in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    out << "timberdesk-exchange listening at " << server.baseUrl() << '\n'
        << "  trading server   " << server.tradingBasePath() << "/soap/IENGL_SERV\n"
        << "  path discovery   " << server.discoveryEndpoint() << "/soap/IPathLoaderSrv\n"
        << "  login            " << server.baseUrl() << "/Login.dll/soap/ILoginSRV\n"
        << "  update           " << server.baseUrl() << "/Update.dll/soap/IUpdateSrv\n"
        << "  notice board     " << server.baseUrl() << "/Info.dll/soap/IXELVOInfo\n";
    out.flush();
    const int rc = app.exec();
    out << "timberdesk-exchange stopped\n";
    return rc;
}
