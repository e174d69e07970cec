// timberdesk-call: calls one trading server operation and prints what came back.
// Administrators use it to check a server; our scripts use it to talk to the local exchange.
#include "ENGL_SERVIntf.h"
#include "LoginIntf.h"
#include "ResponseText.h"
#include "ServiceSettings.h"
#include "SoapClient.h"
#include "SoftwareId.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QUrl>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// The environment variable is read only when --password is not given; see the option text below.
const char *const PasswordVariable = "TIMBERDESK_PASSWORD";

// Only the lowercase and uppercase escapes are matched. For example, A=1\x7fB=2# becomes A=1, DEL,
// B=2#.
QString fromTyped(QString text)
{
    // DEL cannot be typed: the visible sign and the escape stand for it.
    text.replace(QChar(0x2421), QChar(0x7F));
    text.replace(QLatin1String("\\x7f"), QString(QChar(0x7F)));
    text.replace(QLatin1String("\\x7F"), QString(QChar(0x7F)));
    return text;
}

// Prints the index only on the first field of each row, and indents later fields by four spaces. A
// row with A and B gives "[0] A = 1" and then "    B = 2".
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

// One line from standard input; on a terminal it is asked for and not echoed.
QString readPassword()
{
    // Echo is turned off only on a terminal whose settings could be read. The prompt goes to
    // stderr so stdout carries only the results.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
    }
    QTextStream in(stdin);
    const QString line = in.readLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return line;
}

// The login service beside the trading server, as the local exchange serves them:
// http://host:port/LotHallSrv.dll -> http://host:port/Login.dll. Empty when the base is laid out otherwise.
QString loginUrlBeside(const QString &base)
{
    QUrl url(base.trimmed());
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString trading = QStringLiteral("/LotHallSrv.dll");
    if (!url.isValid() || !path.endsWith(trading, Qt::CaseInsensitive))
        return {};
    path.chop(trading.size());
    url.setPath(path + QStringLiteral("/Login.dll"));
    return url.toString();
}

// Wraps the names into lines of at most 100 columns. The first name on a line gets two leading
// spaces and later ones get one, and a single name longer than the limit still gets its own line.
QString operationList()
{
    QString text;
    int column = 0;
    for (const protocol::OperationInfo &info : protocol::operations()) {
        const QString name = QLatin1String(info.name);
        if (column > 0 && column + name.size() + 1 > 100) {
            text += QLatin1Char('\n');
            column = 0;
        }
        text += (column == 0 ? QStringLiteral("  ") : QStringLiteral(" ")) + name;
        column += name.size() + (column == 0 ? 2 : 1);
    }
    return text;
}

// Adds a suggestion for every operation that matches the name when case is ignored, then lists all
// the operations.
QString unknownOperationText(const QString &operation)
{
    QString text = QStringLiteral("unknown operation %1 (names are case-sensitive)").arg(operation);
    for (const protocol::OperationInfo &info : protocol::operations()) {
        if (operation.compare(QLatin1String(info.name), Qt::CaseInsensitive) == 0)
            text += QStringLiteral("; did you mean %1?").arg(QLatin1String(info.name));
    }
    return text + QStringLiteral("\nThe trading server's operations:\n") + operationList();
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
        "and the response as rows and fields. In REQUEST, \\x7f or the sign U+2421 stands for DEL.\n"
        "Exit code: 0 done, 1 refused by the server (result false, login refused), 2 usage or "
        "connection error.\n\n"
        "Examples against the local exchange (scripts/demo.sh starts it on port 8090):\n"
        "  timberdesk-call --login buyer1 http://127.0.0.1:8090/LotHallSrv.dll\n"
        "      logs in (the password is asked for) and prints the session key\n"
        "  TIMBERDESK_PASSWORD=buyer1 timberdesk-call --login buyer1 "
        "http://127.0.0.1:8090/LotHallSrv.dll GetSessions 'ID_SECTION=2\\x7fID_TYPE_MARKET=1#'\n"
        "  timberdesk-call --key KEY http://127.0.0.1:8090/LotHallSrv.dll GetTime\n"
        "  printf 'A=1\\x7fB=2#C=3#' | timberdesk-call --parse"));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("base"),
        QStringLiteral("Trading server base path, e.g. http://127.0.0.1:8090/LotHallSrv.dll"));
    parser.addPositionalArgument(
        QStringLiteral("operation"),
        QStringLiteral(
            "Operation name, e.g. GetSessions (case-sensitive); without it --login prints the key"),
        QStringLiteral("[operation]"));
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Request text"),
                                 QStringLiteral("[request]"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Session key for TAuthHeader."),
                                 QStringLiteral("key"));
    const QCommandLineOption user(
        QStringLiteral("login"),
        QStringLiteral("Log in as this user first and use the session key it gives. The password comes "
                       "from --password, else the environment variable %1, else standard input.")
            .arg(QLatin1String(PasswordVariable)),
        QStringLiteral("user"));
    const QCommandLineOption password(
        QStringLiteral("password"),
        QStringLiteral("Password for --login (other users of the machine can see it in the process list)."),
        QStringLiteral("password"));
    const QCommandLineOption loginUrl(
        QStringLiteral("login-url"),
        QStringLiteral("Login service base path, e.g. http://127.0.0.1:8090/Login.dll (default: beside a "
                       "base ending in /LotHallSrv.dll, as on the local exchange)."),
        QStringLiteral("url"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Time-out in seconds (default 60)."),
                                     QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption proxy(QStringLiteral("proxy"),
                                   QStringLiteral("HTTP proxy host:port (default: the system's proxy)."),
                                   QStringLiteral("proxy"));
    const QCommandLineOption insecure(QStringLiteral("accept-any-certificate"),
                                      QStringLiteral("Do not verify the server's TLS certificate."));
    const QCommandLineOption parse(
        QStringLiteral("parse"),
        QStringLiteral("Read a response text from standard input and print its rows."));
    const QCommandLineOption flat(QStringLiteral("flat"),
                                  QStringLiteral("With --parse: one-row (flat) reading."));
    parser.addOptions({key, user, password, loginUrl, timeout, proxy, insecure, parse, flat});
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "timberdesk-call: " << parser.errorText() << " (see --help)\n";
        return 2;
    }
    // showHelp exits the process itself, so nothing below runs.
    if (parser.isSet(help))
        parser.showHelp(0);

    // Parse mode needs no server, and the positional arguments are not used.
    if (parser.isSet(parse)) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 2;
        QString text = fromTyped(QString::fromUtf8(in.readAll()));
        // Flat reading keeps the whole input, including the final newline.
        if (text.endsWith(QLatin1Char('\n')) && !parser.isSet(flat))
            text.chop(1); // the shell's closing newline is not a row
        printRows(out, parser.isSet(flat) ? protocol::ResponseText::flat(text)
                                          : protocol::ResponseText::rows(text));
        return 0;
    }

    const QStringList args = parser.positionalArguments();
    const bool loggingIn = parser.isSet(user);
    // Without --login both a base and an operation are required. With --login the base alone is
    // enough, and only the key is printed.
    if (args.isEmpty() || (args.size() < 2 && !loggingIn)) {
        err << "usage: timberdesk-call [options] BASE OPERATION [REQUEST]\n"
               "       timberdesk-call --login USER [options] BASE [OPERATION [REQUEST]]   (see --help)\n";
        return 2;
    }
    if (loggingIn && parser.isSet(key)) {
        err << "timberdesk-call: give either --key or --login, not both\n";
        return 2;
    }
    bool numeric = false;
    // The default is 60. Values such as abc, 0 or -5 are rejected before any connection.
    const int seconds = parser.value(timeout).toInt(&numeric);
    if (!numeric || seconds < 1) {
        err << "timberdesk-call: --timeout must be a whole number of seconds above 0, not \""
            << parser.value(timeout) << "\"\n";
        return 2;
    }
    const QString operation = args.value(1);
    // An empty operation passes only on the --login path, where the key alone is printed. GetTime
    // passes without a shape because it is called through its own method below.
    if (!operation.isEmpty() && operation != QLatin1String("GetTime") &&
        !protocol::operationShape(operation)) {
        err << unknownOperationText(operation) << '\n';
        return 2;
    }

    // As the client's own: without --proxy the system's proxy applies.
    protocol::HttpSettings http;
    http.TimeoutSeconds = seconds;
    http.AcceptAnyCertificate = parser.isSet(insecure);
    const protocol::SoapSettings settings = protocol::ServiceSettings(http, {parser.value(proxy), {}, {}});

    QString sessionKey = parser.value(key);
    if (loggingIn) {
        const QString loginBase =
            parser.isSet(loginUrl) ? parser.value(loginUrl) : loginUrlBeside(args.at(0));
        if (loginBase.isEmpty()) {
            err << "timberdesk-call: cannot tell the login service from " << args.at(0)
                << "; give it with --login-url\n";
            return 2;
        }
        QString secret = parser.value(password);
        // Order: --password first, then the environment variable (even when set to empty), then
        // standard input.
        if (!parser.isSet(password))
            secret = qEnvironmentVariableIsSet(PasswordVariable) ? qEnvironmentVariable(PasswordVariable)
                                                                 : readPassword();
        protocol::SoapClient client(login::ILoginNs);
        client.setEndpoint(loginBase.trimmed() + login::LoginServicePath);
        client.setSettings(settings);
        login::TAuthorisationData data;
        data.Login = parser.value(user);
        // The password goes out as PasswordDigest of the text, together with the program's
        // identifier and version.
        data.Password = login::PasswordDigest(secret);
        data.IDApplication = timberdesk::SoftwareID;
        data.ApplicationVersion = QStringLiteral(TIMBERDESK_VERSION);
        login::TAuthorizedUserData session;
        try {
            login::TLoginProxy(client).LoginByPassword(data, session);
        } catch (const protocol::SoapError &e) {
            // Transport failures exit with 2 and refusals by the service exit with 1, matching the
            // exit codes in the help text.
            err << (e.isTransportFailure() ? "error: " : "login refused: ") << e.message() << '\n';
            return e.isTransportFailure() ? 2 : 1;
        }
        // An empty key is treated as a refusal, since later calls would have nothing to
        // authenticate with.
        if (session.SessionKey.isEmpty()) {
            err << "login refused: the login service gave no session key\n";
            return 1;
        }
        sessionKey = session.SessionKey;
        if (operation.isEmpty()) {
            out << sessionKey << '\n';
            return 0;
        }
    }

    protocol::IENGL_SERV server(args.at(0), settings);
    // Without a key, no auth header is sent, so only operations the server allows without a
    // session can succeed.
    if (!sessionKey.isEmpty())
        server.setAuthHeader(protocol::TAuthHeader{sessionKey});
    try {
        if (operation == QLatin1String("GetTime")) {
            // Read first: a failure must not leave a half-written "time:" line.
            const QString time = server.GetTime().toString(Qt::ISODateWithMs);
            out << "time: " << time << '\n';
            return 0;
        }
        // The shape was found when the operation was checked above.
        const auto shape = protocol::operationShape(operation);
        protocol::CallArgs call;
        call.Request = fromTyped(args.value(2));
        // invoke fills ErrCode, ErrMsg, the paging counts and Response into call.
        const bool ok = server.invoke(operation, call);
        out << "result: " << (ok ? "true" : "false") << '\n'
            << "ErrCode: " << call.ErrCode << '\n'
            << "ErrMsg: " << call.ErrMsg << '\n';
        // The paging counts are printed only for RPCE-shaped operations.
        if (*shape == protocol::OperationShape::RPCE)
            out << "AllCount: " << call.AllCount << '\n' << "FindCount: " << call.FindCount << '\n';
        printRows(out, protocol::ResponseText::rows(call.Response));
        return ok ? 0 : 1;
    } catch (const protocol::SoapError &e) {
        err << "error: " << e.message() << '\n';
        return 2;
    }
}
