// timberdesk-exchange: the local exchange, every service the client talks to on 127.0.0.1.
#include "ExchangeServer.h"
#include "Market.h"
#include "MarketAgents.h"
#include "QuitOnSignal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QtMath>

namespace {

// Reads the options into ExchangeOptions; an error text when one makes no sense. A bad value is
// refused rather than read as 0 (a random port, a stopped clock) or as an empty market.
QString readOptions(const QCommandLineParser &parser, const QCommandLineOption &portOption,
                    const QCommandLineOption &seedOption, const QCommandLineOption &speedOption,
                    ExchangeOptions &options)
{
    // Accepts a port only when it reads as an unsigned number no larger than 65535, so "70000"
    // passes toUInt but is refused here, and "-1" or "abc" fail the conversion itself; 0 stays
    // allowed and means any free port.
    bool ok = false;
    const QString port = parser.value(portOption);
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535)
        return QStringLiteral("--port must be a number from 0 to 65535 (0: any free port), not \"%1\"")
            .arg(port);
    options.port = quint16(number);

    // A number seeds the agents' choices; anything else, or a folder that happens to be named by
    // digits, is a folder of seed files.
    bool seedIsNumber = false;
    // When --seed is not given, the value is empty and fails the conversion, and both branches
    // below are skipped, so the options keep their defaults.
    const quint64 randomSeed = parser.value(seedOption).toULongLong(&seedIsNumber);
    // A digit-only value counts as a random seed unless a folder of that name exists: "42" seeds
    // the agents, but if a folder "42" is present it is read as seed files instead.
    if (parser.isSet(seedOption) && seedIsNumber && !QFileInfo(parser.value(seedOption)).isDir()) {
        options.randomSeed = randomSeed;
    } else if (parser.isSet(seedOption)) {
        const QString folder = parser.value(seedOption);
        const QFileInfo info(folder);
        // Reached for any value that is not a plain number, or a number that names a folder; a
        // name that is neither ends here with an error.
        if (!info.isDir())
            return QStringLiteral("--seed: no folder \"%1\"").arg(folder);
        // Without market.json there are no accounts: every login would fail.
        if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("market.json"))))
            return QStringLiteral("--seed: folder \"%1\" has no market.json (firms, accounts and sessions)")
                .arg(folder);
        options.seedFolder = folder;
    }

    // The default is "1", so an unset option still parses to real time.
    const QString speed = parser.value(speedOption);
    options.clockSpeed = speed.toDouble(&ok);
    // The negated test also refuses NaN, which compares false with 0, alongside 0 and negative
    // factors; qIsFinite refuses an infinite factor.
    if (!ok || !(options.clockSpeed > 0) || !qIsFinite(options.clockSpeed))
        return QStringLiteral("--clock-speed must be a number above 0, not \"%1\"").arg(speed);

    // No positional arguments are declared, so any leftover word is an error, and the message
    // names the first one.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
    // An empty text means every option read well; main only checks isEmpty.
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    // Startup runs in a fixed order: parse and check every argument, exiting with code 2 on the
    // first bad one; then start the server, exiting with 1 if it fails; then install the quit
    // handlers, print the addresses and run the event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timberdesk-exchange"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local exchange: trading, login, path discovery, update and "
                       "notice services on 127.0.0.1."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (default 8090, 0 any)."),
                                  QStringLiteral("port"), QStringLiteral("8090"));
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Folder of seed files (default: built in); a number instead seeds the agents of "
                       "--scenario (default 1)."),
        QStringLiteral("folder|number"));
    const QCommandLineOption scenario(
        QStringLiteral("scenario"),
        QStringLiteral("A living market: agents bid, sell and run the day by this scenario, \"short\" "
                       "(a quarter of an hour), \"day\" (a whole trading day) or a scenario file."),
        QStringLiteral("name|file"));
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
    const QCommandLineOption period(
        QStringLiteral("period"),
        QStringLiteral("Active sessions start in the period of this type (1 to 4), the ones before "
                       "finished; with --scenario the day is played through up to that period's start."),
        QStringLiteral("type"));
    const QCommandLineOption delay(
        QStringLiteral("reply-delay"),
        QStringLiteral("Every answer waits this many milliseconds, as over a slow link (default 0)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption store(
        QStringLiteral("store"),
        QStringLiteral("Keep the market in this file (SQLite) before every answer; started again with it, "
                       "the exchange goes on where it stopped (the store wins over --period)."),
        QStringLiteral("file"));
    const QCommandLineOption publicPort(
        QStringLiteral("public-port"),
        QStringLiteral("Port that path discovery and download links give instead of the one listened on "
                       "(a forwarder's)."),
        QStringLiteral("port"));
    const QCommandLineOption stopWithInput(
        QStringLiteral("stop-with-input"),
        QStringLiteral("Stop when standard input closes: started by a client through a pipe, the exchange "
                       "ends with that client however it ends."));
    // Options declared above stay unknown to the parser until they are added here, so parse would
    // reject them.
    parser.addOptions({port, seed, scenario, speed, version, plain, connection, refusal, trusted, period,
                       delay, store, publicPort, stopWithInput});

    // Argument errors end with code 2, as the other programs' do; the parser's own exit would give 1.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "timberdesk-exchange: " << parser.errorText() << " (see --help)\n";
        return 2;
    }
    // showHelp prints the help and ends the process, so nothing below runs.
    if (parser.isSet(help))
        parser.showHelp(0);

    ExchangeOptions options;
    // Only the port, seed and clock speed are checked inside readOptions; the options after it are
    // checked inline here, each also ending with code 2.
    const QString bad = readOptions(parser, port, seed, speed, options);
    if (!bad.isEmpty()) {
        err << "timberdesk-exchange: " << bad << '\n';
        return 2;
    }
    options.scenario = parser.value(scenario);
    // The callback holds a reference to out, which is declared before server and so is destroyed
    // after it. Each line is flushed at once so agent output appears immediately even when stdout
    // is a pipe.
    options.agentEcho = [&out](const QString &line) {
        out << line << '\n';
        out.flush();
    };
    options.currentVersion = parser.value(version);
    // Multi-reference answers are the default; --no-multiref turns them off.
    options.multiRef = !parser.isSet(plain);
    options.connectionCaptions = parser.values(connection);
    options.discoveryRefusal = parser.value(refusal);
    options.trustedCertificates = parser.value(trusted);
    if (parser.isSet(period)) {
        bool ok = false;
        // An empty or non-numeric value fails toInt, and numbers outside 1 to 4, such as 0 or 5,
        // fail the range test.
        options.startPeriod = parser.value(period).toInt(&ok);
        if (!ok || options.startPeriod < 1 || options.startPeriod > 4) {
            err << "timberdesk-exchange: --period must be a period type from 1 to 4, not \""
                << parser.value(period) << "\"\n";
            return 2;
        }
    }

    options.storeFile = parser.value(store);
    // Covers "--store=" given with nothing after it: the option counts as set but names no file.
    if (parser.isSet(store) && options.storeFile.isEmpty()) {
        err << "timberdesk-exchange: --store needs a file name\n";
        return 2;
    }
    if (parser.isSet(publicPort)) {
        bool ok = false;
        const uint number = parser.value(publicPort).toUInt(&ok);
        // Unlike --port, 0 is refused here, because the value is handed out as an address to
        // connect to rather than one to listen on.
        if (!ok || number < 1 || number > 65535) {
            err << "timberdesk-exchange: --public-port must be a port from 1 to 65535, not \""
                << parser.value(publicPort) << "\"\n";
            return 2;
        }
        options.publicPort = quint16(number);
    }

    bool delayOk = false;
    // The option defaults to "0"; a negative count or a non-number is refused.
    const int replyDelayMs = parser.value(delay).toInt(&delayOk);
    if (!delayOk || replyDelayMs < 0) {
        err << "timberdesk-exchange: --reply-delay must be milliseconds from 0, not \"" << parser.value(delay)
            << "\"\n";
        return 2;
    }

    ExchangeServer server(options);
    server.setReplyDelayMs(replyDelayMs);
    // start returns an error text, empty on success. A failure here exits with code 1, which keeps
    // it apart from the argument errors that exit with 2.
    const QString error = server.start();
    if (!error.isEmpty()) {
        err << "timberdesk-exchange: " << error << '\n';
        return 1;
    }

    // After resuming from the store, the exchange clock's current time is printed; when agents are
    // running, the time elapsed in the scenario is added too.
    if (server.resumed()) {
        const ExchangeClock &clock = server.market().clock;
        out << "timberdesk-exchange resumed from " << options.storeFile << " at exchange time "
            << clock.now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (server.agents())
            out << " (" << durationText(server.agents()->nowFromStart()) << " into the scenario)";
        out << '\n';
    }

    // The quit handlers are installed only once the server is listening, so a failed start never
    // reaches them.
    QuitOnSignal(app);
    if (parser.isSet(stopWithInput))
        QuitWhenInputCloses(app);

    // The trading and path discovery addresses come from their own accessors, tradingBasePath and
    // discoveryEndpoint, while login, update and notice board hang off baseUrl.
    out << "timberdesk-exchange listening at " << server.baseUrl() << '\n'
        << "  trading server   " << server.tradingBasePath() << "/soap/IENGL_SERV\n"
        << "  path discovery   " << server.discoveryEndpoint() << "/soap/IPathLoaderSrv\n"
        << "  login            " << server.baseUrl() << "/Login.dll/soap/ILoginSRV\n"
        << "  update           " << server.baseUrl() << "/Update.dll/soap/IUpdateSrv\n"
        << "  notice board     " << server.baseUrl() << "/Info.dll/soap/IXELVOInfo\n";
    // The flush lets a process reading this output through a pipe see the addresses before exec
    // blocks.
    out.flush();
    // exec's return value becomes the process exit code once "stopped" has been printed.
    const int rc = app.exec();
    out << "timberdesk-exchange stopped\n";
    return rc;
}
