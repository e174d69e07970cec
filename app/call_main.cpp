// timberdesk-call: calls one trading server operation and prints what came back.
// Administrators use it to check a server; our scripts use it to talk to the local exchange.
#include "ENGL_SERVIntf.h"
#include "ResponseText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

QString fromTyped(QString text)
{
    // DEL cannot be typed: the visible sign and the escape stand for it.
    text.replace(QChar(0x2421), QChar(0x7F));
    text.replace(QLatin1String("\\x7f"), QString(QChar(0x7F)));
    text.replace(QLatin1String("\\x7F"), QString(QChar(0x7F)));
    return text;
}

void printRows(QTextStream &out, const protocol::ResponseText &rows)
{
    out << "rows: " << rows.rowCount() << '\n';
    for (int i = 0; i < rows.rowCount(); ++i) {
        const auto row = rows.row(i);
        for (int f = 0; f < row.fieldCount(); ++f) {
            out << (f == 0 ? QStringLiteral("[%1] ").arg(i) : QStringLiteral("    "))
                << row.fieldName(f).toString() << " = " << row.fieldValue(f).toString() << '\n';
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timberdesk-call"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Calls an IENGL_SERV operation and prints the result, ErrCode, ErrMsg, the paging counts "
        "and the response as rows and fields. In REQUEST, \\x7f or the sign U+2421 stands for DEL."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("base"),
        QStringLiteral("Trading server base path, e.g. http://127.0.0.1:8080/LotHallSrv.dll"));
    parser.addPositionalArgument(QStringLiteral("operation"),
                                 QStringLiteral("Operation name, e.g. GetSessions"));
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Request text"),
                                 QStringLiteral("[request]"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Session key for TAuthHeader."),
                                 QStringLiteral("key"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Time-out in seconds (default 60)."),
                                     QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QStringLiteral("HTTP proxy host:port."),
                                   QStringLiteral("proxy"));
    const QCommandLineOption insecure(QStringLiteral("accept-any-certificate"),
                                      QStringLiteral("Do not verify the server's TLS certificate."));
    const QCommandLineOption parse(
        QStringLiteral("parse"),
        QStringLiteral("Read a response text from standard input and print its rows."));
    const QCommandLineOption flat(QStringLiteral("flat"),
                                  QStringLiteral("With --parse: one-row (flat) reading."));
    parser.addOptions({key, timeout, proxy, insecure, parse, flat});
    parser.process(app);

    if (parser.isSet(parse)) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 2;
        QString text = fromTyped(QString::fromUtf8(in.readAll()));
        if (text.endsWith(QLatin1Char('\n')) && !parser.isSet(flat))
            text.chop(1); // the shell's closing newline is not a row
        printRows(out, parser.isSet(flat) ? protocol::ResponseText::flat(text)
                                          : protocol::ResponseText::rows(text));
        return 0;
    }

    const QStringList args = parser.positionalArguments();
    if (args.size() < 2) {
        err << "usage: timberdesk-call [options] BASE OPERATION [REQUEST]   (see --help)\n";
        return 2;
    }
    protocol::SoapSettings settings;
    settings.timeoutMs = qMax(1, parser.value(timeout).toInt()) * 1000;
    settings.proxy.server = parser.value(proxy);
    settings.tls.acceptAnyCertificate = parser.isSet(insecure);
    protocol::IENGL_SERV server(args.at(0), settings);
    if (parser.isSet(key))
        server.setAuthHeader(protocol::TAuthHeader{parser.value(key)});

    const QString operation = args.at(1);
    try {
        if (operation == QLatin1String("GetTime")) {
            out << "time: " << server.GetTime().toString(Qt::ISODateWithMs) << '\n';
            return 0;
        }
        const auto shape = protocol::operationShape(operation);
        if (!shape) {
            err << "unknown operation " << operation << '\n';
            return 2;
        }
        protocol::CallArgs call;
        call.Request = fromTyped(args.value(2));
        const bool ok = server.invoke(operation, call);
        out << "result: " << (ok ? "true" : "false") << '\n'
            << "ErrCode: " << call.ErrCode << '\n'
            << "ErrMsg: " << call.ErrMsg << '\n';
        if (*shape == protocol::OperationShape::RPCE)
            out << "AllCount: " << call.AllCount << '\n' << "FindCount: " << call.FindCount << '\n';
        printRows(out, protocol::ResponseText::rows(call.Response));
        return ok ? 0 : 1;
    } catch (const protocol::SoapError &e) {
        err << "error: " << e.message() << '\n';
        return 2;
    }
}
