// timberdesk-faultgate: a forwarder on 127.0.0.1 that injects faults into the connections it carries.
#include "FaultGate.h"
#include "QuitOnSignal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

struct Options
{
    quint16 listenPort = 0;
    QString targetHost;
    quint16 targetPort = 0;
    QList<faultgate::FaultWindow> plan;
};

// An error text when an option makes no sense.
QString readOptions(const QCommandLineParser &parser, const QCommandLineOption &listen,
                    const QCommandLineOption &target, const QCommandLineOption &planFile, Options &options)
{
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
    if (!parser.isSet(listen))
        return QStringLiteral("--listen PORT is required (0: any free port)");
    bool ok = false;
    const uint port = parser.value(listen).toUInt(&ok);
    if (!ok || port > 65535)
        return QStringLiteral("--listen must be a port from 0 to 65535, not \"%1\"")
            .arg(parser.value(listen));
    options.listenPort = quint16(port);

    if (!parser.isSet(target))
        return QStringLiteral("--to HOST:PORT is required");
    const QString to = parser.value(target);
    const int colon = to.lastIndexOf(QLatin1Char(':'));
    const uint targetPort = to.mid(colon + 1).toUInt(&ok);
    if (colon <= 0 || !ok || targetPort == 0 || targetPort > 65535)
        return QStringLiteral("--to must be HOST:PORT with a port from 1 to 65535, not \"%1\"").arg(to);
    options.targetHost = to.left(colon);
    options.targetPort = quint16(targetPort);

    if (parser.isSet(planFile)) {
        const QString path = parser.value(planFile);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("--plan \"%1\": %2").arg(path, file.errorString());
        const faultgate::FaultPlan plan = faultgate::parsePlan(file.readAll());
        if (!plan.error.isEmpty())
            return QStringLiteral("--plan \"%1\": %2").arg(path, plan.error);
        options.plan = plan.windows;
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("timberdesk-faultgate"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Forwards connections from 127.0.0.1 to a target and injects the faults of a plan: "
                       "latency, answers cut or stalled, connects refused."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Port to listen on, on 127.0.0.1 (0: any free one)."),
                                    QStringLiteral("port"));
    const QCommandLineOption target(QStringLiteral("to"), QStringLiteral("Where connections go."),
                                    QStringLiteral("host:port"));
    const QCommandLineOption planFile(QStringLiteral("plan"),
                                      QStringLiteral("JSON file of fault windows (without one: no faults)."),
                                      QStringLiteral("file"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seeds the latency's jitter (default: a random seed)."),
                                  QStringLiteral("number"));
    const QCommandLineOption stopWithInput(
        QStringLiteral("stop-with-input"),
        QStringLiteral("Stop when standard input closes, so the program that started it takes it down."));
    parser.addOptions({listen, target, planFile, seed, stopWithInput});

    // Argument errors end with code 2, as the other programs' do.
    if (!parser.parse(app.arguments())) {
        err << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        return 0;
    }
    Options options;
    QString error = readOptions(parser, listen, target, planFile, options);
    bool seedOk = true;
    const quint32 seedValue = parser.isSet(seed) ? parser.value(seed).toUInt(&seedOk) : 0;
    if (error.isEmpty() && !seedOk)
        error = QStringLiteral("--seed must be a whole number, not \"%1\"").arg(parser.value(seed));
    if (!error.isEmpty()) {
        err << error << Qt::endl;
        return 2;
    }

    faultgate::FaultGate gate;
    gate.setTarget(options.targetHost, options.targetPort);
    gate.setPlan(options.plan);
    if (parser.isSet(seed))
        gate.setSeed(seedValue);
    // Lines of windows open from the start follow the line that tells the port.
    bool told = false;
    QStringList early;
    const auto print = [&out, &told, &early](const QString &line) {
        if (told)
            out << line << Qt::endl;
        else
            early << line;
    };
    QObject::connect(&gate, &faultgate::FaultGate::faultInjected, &app, print);
    QObject::connect(&gate, &faultgate::FaultGate::upstreamFailed, &app, print);
    if (!gate.start(options.listenPort)) {
        err << "cannot listen on 127.0.0.1:" << options.listenPort << ": " << gate.errorString() << Qt::endl;
        return 1;
    }
    out << "listening on 127.0.0.1:" << gate.port() << ", forwarding to " << options.targetHost << ':'
        << options.targetPort << Qt::endl;
    for (int i = 0; i < options.plan.size(); ++i) {
        const faultgate::FaultWindow &window = options.plan.at(i);
        out << "  window " << i + 1 << ": " << faultgate::clockText(window.fromMs) << " to "
            << faultgate::clockText(window.toMs) << ", " << faultgate::describe(window) << Qt::endl;
    }
    told = true;
    for (const QString &line : qAsConst(early))
        out << line << Qt::endl;

    QuitOnSignal(app);
    if (parser.isSet(stopWithInput))
        QuitWhenInputCloses(app);
    const int code = app.exec();
    gate.stop();
    out << "counts: " << faultgate::describe(gate.counts()) << Qt::endl;
    return code;
}
