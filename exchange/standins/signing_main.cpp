// timberdesk-signing: the local crypto service and ID-card reader a trader's machine runs, with keys
// of their own, for the demo and for trying the signature logins by hand.
#include "IdCardReaderStandIn.h"
#include "QuitOnSignal.h"
#include "SigningStandIns.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

// All command-line options kept together, so readOptions and main share the same objects.
struct Switches
{
    QCommandLineOption keys{QStringLiteral("keys"), QStringLiteral("Key folder (created when missing)."),
                            QStringLiteral("folder")};
    QCommandLineOption cryptoPort{QStringLiteral("crypto-port"),
                                  QStringLiteral("Port of the crypto service (default 49018, 0 any)."),
                                  QStringLiteral("port"), QStringLiteral("49018")};
    QCommandLineOption idCardPort{QStringLiteral("idcard-port"),
                                  QStringLiteral("Port of the ID-card reader (default 8084, 0 any)."),
                                  QStringLiteral("port"), QStringLiteral("8084")};
    // Defaults to the same holder that SigningKeys uses when none is given.
    QCommandLineOption idCardHolder{
        QStringLiteral("idcard-holder"),
        QStringLiteral(
            "Login of the ID card's holder (default buyer2); the card is issued anew for another."),
        QStringLiteral("login"), QLatin1String(SigningKeys::DefaultCardHolder)};
    // Without a default value, so readOptions uses isSet to tell whether it was given.
    QCommandLineOption idCardError{
        QStringLiteral("idcard-error"),
        QStringLiteral("The ID-card reader answers this result code instead of signing."),
        QStringLiteral("code")};
    QCommandLineOption errorStatus{QStringLiteral("idcard-error-status"),
                                   QStringLiteral("HTTP status of those answers (default 200)."),
                                   QStringLiteral("status"), QStringLiteral("200")};
    // The usual refusals by name, each the same as --idcard-error with its code.
    QList<QPair<QCommandLineOption, int>> named{
        {{QStringLiteral("card-absent"), QStringLiteral("Same as --idcard-error 1.")},
         IdCardReaderStandIn::CardAbsent},
        {{QStringLiteral("pin-refused"), QStringLiteral("Same as --idcard-error 25538.")},
         IdCardReaderStandIn::PinRefused},
        {{QStringLiteral("reader-absent"), QStringLiteral("Same as --idcard-error 953.")},
         IdCardReaderStandIn::ReaderAbsent},
        {{QStringLiteral("cancelled"), QStringLiteral("Same as --idcard-error 804.")},
         IdCardReaderStandIn::CancelledByUser}};
};

QString readPort(const QCommandLineParser &parser, const QCommandLineOption &option, quint16 &port)
{
    bool ok = false;
    const QString text = parser.value(option);
    const uint number = text.toUInt(&ok);
    // toUInt rejects a sign and non-digits, so "-1" fails here and "70000" fails the range check.
    if (!ok || number > 65535)
        return QStringLiteral("--%1 must be a number from 0 to 65535 (0: any free port), not \"%2\"")
            .arg(option.names().constFirst(), text);
    port = quint16(number);
    return {};
}

// Reads the options; an error text when one makes no sense.
QString readOptions(const QCommandLineParser &parser, const Switches &s, SigningStandInOptions &options)
{
    // An option given with an empty value counts as missing.
    if (!parser.isSet(s.keys) || parser.value(s.keys).isEmpty())
        return QStringLiteral("--keys FOLDER is required");
    options.keyFolder = parser.value(s.keys);
    options.idCardHolder = parser.value(s.idCardHolder).trimmed();
    if (options.idCardHolder.isEmpty())
        return QStringLiteral("--idcard-holder must name a login");
    // The second port is checked only when the first one parsed.
    QString bad = readPort(parser, s.cryptoPort, options.cryptoPort);
    if (bad.isEmpty())
        bad = readPort(parser, s.idCardPort, options.idCardPort);
    if (!bad.isEmpty())
        return bad;

    bool ok = false;
    options.idCardErrorStatus = parser.value(s.errorStatus).toInt(&ok);
    // Only statuses from 200 to 599 are accepted.
    if (!ok || options.idCardErrorStatus < 200 || options.idCardErrorStatus > 599)
        return QStringLiteral("--idcard-error-status must be an HTTP status from 200 to 599, not \"%1\"")
            .arg(parser.value(s.errorStatus));
    // Counts every refusal given. For example, --idcard-error 5 together with --cancelled makes 2,
    // which is an error.
    int chosen = 0;
    if (parser.isSet(s.idCardError)) {
        ++chosen;
        options.idCardError = parser.value(s.idCardError).toInt(&ok);
        // 0 means signing normally, so it cannot be a refusal code.
        if (!ok || options.idCardError == 0)
            return QStringLiteral("--idcard-error must be a result code other than 0, not \"%1\"")
                .arg(parser.value(s.idCardError));
    }
    // Each named refusal sets its code; the count check below rejects combinations.
    for (const auto &n : s.named) {
        if (parser.isSet(n.first)) {
            ++chosen;
            options.idCardError = n.second;
        }
    }
    if (chosen > 1)
        return QStringLiteral("give one ID-card refusal at most");
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timberdesk-signing"));
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local crypto service (framed XML over TCP) and ID-card reader (JSON over HTTP) "
                       "on 127.0.0.1, signing with the keys of a folder they fill at first start."));
    // The help option is kept so it can be tested after parsing.
    const QCommandLineOption help = parser.addHelpOption();
    const Switches switches;
    parser.addOptions({switches.keys, switches.cryptoPort, switches.idCardPort, switches.idCardHolder,
                       switches.idCardError, switches.errorStatus});
    for (const auto &n : switches.named)
        parser.addOption(n.first);

    // Argument errors end with code 2, as the other programs' do.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "timberdesk-signing: " << parser.errorText() << " (see --help)\n";
        return 2;
    }
    // showHelp prints the usage and exits the process with 0.
    if (parser.isSet(help))
        parser.showHelp(0);
    SigningStandInOptions options;
    const QString bad = readOptions(parser, switches, options);
    if (!bad.isEmpty()) {
        err << "timberdesk-signing: " << bad << '\n';
        return 2;
    }

    // Created after the application object and destroyed before it, so its thread stops while
    // QCoreApplication still exists.
    SigningStandIns standIns(options);
    if (!standIns.started()) {
        err << "timberdesk-signing: " << standIns.error() << '\n';
        // Startup failures end with 1, which sets them apart from argument errors.
        return 1;
    }
    QuitOnSignal(app);

    QTextStream out(stdout);
    out << "timberdesk-signing listening\n"
        << "  crypto service   127.0.0.1:" << standIns.cryptoPort() << " (key password "
        << SigningKeys::KeyPassword << ")\n"
        << "  ID-card reader   " << standIns.idCardUrl() << " (card of " << options.idCardHolder << ")\n"
        << "  trusted CA       " << standIns.keys().caFile() << '\n';
    // Each service certificate is listed with its identifier and the login taken from its key file
    // name.
    for (const auto &c : standIns.keys().serviceCertificates())
        out << "  certificate      " << c.id << ' ' << QFileInfo(c.keyFile).completeBaseName() << '\n';
    out.flush();
    // Runs until the application is told to quit.
    const int rc = app.exec();
    out << "timberdesk-signing stopped\n";
    return rc;
}
