// timberdesk-signing: the local crypto service and ID-card reader a trader's machine runs, with keys
// of their own, for the demo and for trying the signature logins by hand.
#include "IdCardReaderStandIn.h"
#include "QuitOnSignal.h"
#include "SigningStandIns.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timberdesk-signing"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local crypto service (framed XML over TCP) and ID-card reader (JSON over HTTP) "
                       "on 127.0.0.1, signing with the keys of a folder they fill at first start."));
    parser.addHelpOption();
    const QCommandLineOption keys(QStringLiteral("keys"),
                                  QStringLiteral("Key folder (created when missing)."),
                                  QStringLiteral("folder"));
    const QCommandLineOption cryptoPort(QStringLiteral("crypto-port"),
                                        QStringLiteral("Port of the crypto service (default 49018, 0 any)."),
                                        QStringLiteral("port"), QStringLiteral("49018"));
    const QCommandLineOption idCardPort(QStringLiteral("idcard-port"),
                                        QStringLiteral("Port of the ID-card reader (default 8084, 0 any)."),
                                        QStringLiteral("port"), QStringLiteral("8084"));
    const QCommandLineOption idCardError(
        QStringLiteral("idcard-error"),
        QStringLiteral("The ID-card reader answers this result code instead of signing."),
        QStringLiteral("code"));
    const QCommandLineOption errorStatus(QStringLiteral("idcard-error-status"),
                                         QStringLiteral("HTTP status of those answers (default 200)."),
                                         QStringLiteral("status"), QStringLiteral("200"));
    const QCommandLineOption cardAbsent(QStringLiteral("card-absent"),
                                        QStringLiteral("Same as --idcard-error 1."));
    const QCommandLineOption pinRefused(QStringLiteral("pin-refused"),
                                        QStringLiteral("Same as --idcard-error 25538."));
    const QCommandLineOption readerAbsent(QStringLiteral("reader-absent"),
                                          QStringLiteral("Same as --idcard-error 953."));
    const QCommandLineOption cancelled(QStringLiteral("cancelled"),
                                       QStringLiteral("Same as --idcard-error 804."));
    parser.addOptions({keys, cryptoPort, idCardPort, idCardError, errorStatus, cardAbsent, pinRefused,
                       readerAbsent, cancelled});
    parser.process(app);
    if (!parser.isSet(keys)) {
        QTextStream(stderr) << "timberdesk-signing: --keys FOLDER is required\n";
        return 2;
    }

    SigningStandInOptions options;
    options.keyFolder = parser.value(keys);
    options.cryptoPort = quint16(parser.value(cryptoPort).toUInt());
    options.idCardPort = quint16(parser.value(idCardPort).toUInt());
    options.idCardErrorStatus = parser.value(errorStatus).toInt();
    if (parser.isSet(idCardError))
        options.idCardError = parser.value(idCardError).toInt();
    else if (parser.isSet(cardAbsent))
        options.idCardError = IdCardReaderStandIn::CardAbsent;
    else if (parser.isSet(pinRefused))
        options.idCardError = IdCardReaderStandIn::PinRefused;
    else if (parser.isSet(readerAbsent))
        options.idCardError = IdCardReaderStandIn::ReaderAbsent;
    else if (parser.isSet(cancelled))
        options.idCardError = IdCardReaderStandIn::CancelledByUser;

    SigningStandIns standIns(options);
    if (!standIns.started()) {
        QTextStream(stderr) << "timberdesk-signing: " << standIns.error() << '\n';
        return 1;
    }

    QuitOnSignal(app);

    QTextStream out(stdout);
    out << "timberdesk-signing listening\n"
        << "  crypto service   127.0.0.1:" << standIns.cryptoPort() << " (key password "
        << SigningKeys::KeyPassword << ")\n"
        << "  ID-card reader   " << standIns.idCardUrl() << '\n'
        << "  trusted CA       " << standIns.keys().caFile() << '\n';
    for (const auto &c : standIns.keys().serviceCertificates())
        out << "  certificate      " << c.id << ' ' << QFileInfo(c.keyFile).completeBaseName() << '\n';
    out.flush();
    const int rc = app.exec();
    out << "timberdesk-signing stopped\n";
    return rc;
}
