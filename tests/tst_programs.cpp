// The programs as a newcomer runs them from a terminal: the client's help without a display, the
// exchange's argument checks, timberdesk-call logging in against the local exchange, and the demo
// script when its port is taken. Every failure must be loud and non-zero.
#include "ExchangeHost.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::ProgramRun;
using testsupport::runProgram;

namespace {

// Runs the built client, exchange and call programs, and the demo script, as child processes
// through runProgram, and checks each run's exit code, standard output and standard error. The
// data-driven slots pair a _data table of arguments, environment and expected text with a body
// that fetches one row and compares it. describe turns any run into the text of a failure message.
// Tests that need a live server start their own through ExchangeHost, and a QTcpServer holds a
// local port wherever a test needs it taken. Refused arguments are expected to end with code 2,
// and a port that cannot be listened on with code 1.
const QString Client = QStringLiteral(TIMBERDESK_PROGRAM);
const QString Exchange = QStringLiteral(TIMBERDESK_EXCHANGE);
const QString Call = QStringLiteral(TIMBERDESK_CALL);

// Builds the failure text of a run: the exit code, then both streams in full, so a failed check
// shows what the program really printed.
QString describe(const ProgramRun &r)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.code).arg(r.out, r.err);
}

} // namespace

// Every slot runs on its own. m_dir is the only state the slots share: a temporary folder that
// holds the seed fixtures made in exchangeRefusesBadArguments_data.
class TestPrograms : public QObject
{
    Q_OBJECT

private slots:
    void clientAnswersWithoutADisplay_data();
    void clientAnswersWithoutADisplay();
    void exchangeRefusesBadArguments_data();
    void exchangeRefusesBadArguments();
    void exchangeSaysWhyItCannotListen();
    void exchangeEndsWithItsInput();
    void callLogsInAndUsesTheKey_data();
    void callLogsInAndUsesTheKey();
    void callRefusals_data();
    void callRefusals();
    void demoStopsWhenItsPortIsTaken();

private:
    // With QTemporaryDir's default settings the folder and its contents go when the test object is
    // destroyed; isValid is checked before its first use.
    QTemporaryDir m_dir;
};

// Columns: the arguments; extra NAME=VALUE environment entries; the expected exit code; a prefix
// standard output must start with; and text standard error must contain. An empty out or err
// column skips that check. The code 0 rows are help and version, and every code 2 row is an
// argument the client must refuse.
void TestPrograms::clientAnswersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Only the start of the usage line is compared, so the rest of the help text can change
    // without touching these rows.
    const QString usage = QStringLiteral("Usage: timberdesk [--demo-tour FOLDER");
    QTest::newRow("--help") << QStringList{"--help"} << QStringList() << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << QStringList() << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{"--version"} << QStringList() << 0
                               << QStringLiteral("TimberDesk 1.146.0.0\n") << QString();
    // The offscreen platform would start the window: help must not get that far.
    QTest::newRow("--help, offscreen")
        << QStringList{"--help"} << QStringList{"QT_QPA_PLATFORM=offscreen"} << 0 << usage << QString();
    // The flag that needs a value is given as the last argument, and it must be refused rather
    // than read past the end of the list.
    QTest::newRow("tour without its folder") << QStringList{"--demo-tour"} << QStringList() << 2 << QString()
                                             << QStringLiteral("--demo-tour needs a value");
    QTest::newRow("login without a tour") << QStringList{"--demo-login", "broker"} << QStringList() << 2
                                          << QString() << QStringLiteral("go with --demo-tour");
    QTest::newRow("practice seed without practice")
        << QStringList{"--practice-seed", "7"} << QStringList() << 2 << QString()
        << QStringLiteral("--practice-seller and --practice-seed go with --practice");
    // The seed must be all digits: a value with a letter in front is refused and quoted back as it
    // was typed.
    QTest::newRow("practice seed not a number")
        << QStringList{"--practice", "day", "--practice-seed", "x7"} << QStringList() << 2 << QString()
        << QStringLiteral("--practice-seed is a number from 0, not \"x7\"");
    QTest::newRow("day in practice") << QStringList{"--practice", "--day-run", "day"} << QStringList() << 2
                                     << QString()
                                     << QStringLiteral(
                                            "--day-run goes with neither --practice nor --demo-tour");
    QTest::newRow("practice on a tour")
        << QStringList{"--practice", "--demo-tour", "shots"} << QStringList() << 2 << QString()
        << QStringLiteral("--practice and --demo-tour do not go together");
    // A misspelt option with the offscreen platform set: the refusal has to come before the
    // platform could open a window.
    QTest::newRow("unknown argument, offscreen")
        << QStringList{"--demo-tuor", "x"} << QStringList{"QT_QPA_PLATFORM=offscreen"} << 2 << QString()
        << QStringLiteral("unknown argument --demo-tuor");
}

void TestPrograms::clientAnswersWithoutADisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM go in the list of variables to leave out, so
    // the client sees no display unless a row sets the platform again.
    const ProgramRun r =
        runProgram(Client, args, environment, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}, 20000);
    // finished is checked first, because a run that did not end has no exit code worth comparing.
    QVERIFY2(r.finished, qPrintable(describe(r)));
    QCOMPARE(r.code, code);
    if (!out.isEmpty())
        QVERIFY2(r.out.startsWith(out), qPrintable(describe(r)));
    if (!err.isEmpty())
        QVERIFY2(r.err.contains(err), qPrintable(describe(r)));
}

// Makes two fixtures in m_dir before the rows: an empty folder, for a seed without market.json,
// and an empty file, for a seed that is not a folder. Each row's message is the text standard
// error must start with after the program's prefix.
void TestPrograms::exchangeRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QVERIFY(m_dir.isValid());
    const QString empty = m_dir.filePath(QStringLiteral("empty-seed"));
    QVERIFY(QDir().mkpath(empty));
    const QString file = m_dir.filePath(QStringLiteral("a-file"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // The port and clock-speed messages share a prefix and end with the offending value in quotes,
    // an empty value included, as in the --port= row.
    const QString port = QStringLiteral("--port must be a number from 0 to 65535 (0: any free port), not ");
    const QString speed = QStringLiteral("--clock-speed must be a number above 0, not ");
    QTest::newRow("port abc") << QStringList{"--port", "abc"} << port + "\"abc\"";
    // 65536 is one above the 65535 the message allows, so it is refused just like 70000.
    QTest::newRow("port 70000") << QStringList{"--port", "70000"} << port + "\"70000\"";
    QTest::newRow("port 65536") << QStringList{"--port", "65536"} << port + "\"65536\"";
    QTest::newRow("port -1") << QStringList{"--port=-1"} << port + "\"-1\"";
    QTest::newRow("port empty") << QStringList{"--port="} << port + "\"\"";
    // A missing path and a path to a file give the same start of message, so the check stops after
    // the quoted path.
    QTest::newRow("missing seed folder")
        << QStringList{"--seed", m_dir.filePath("none")} << "--seed: no folder \"" + m_dir.filePath("none");
    QTest::newRow("seed is a file") << QStringList{"--seed", file} << "--seed: no folder \"" + file;
    QTest::newRow("empty seed folder")
        << QStringList{"--seed", empty} << "--seed: folder \"" + empty + "\" has no market.json";
    QTest::newRow("clock speed 0") << QStringList{"--clock-speed", "0"} << speed + "\"0\"";
    QTest::newRow("clock speed negative") << QStringList{"--clock-speed=-2"} << speed + "\"-2\"";
    QTest::newRow("clock speed text") << QStringList{"--clock-speed", "fast"} << speed + "\"fast\"";
    // inf is refused along with zero, negative and text values.
    QTest::newRow("clock speed inf") << QStringList{"--clock-speed", "inf"} << speed + "\"inf\"";
    QTest::newRow("extra argument") << QStringList{"--port", "0", "extra"}
                                    << QStringLiteral("unexpected argument \"extra\"");
    QTest::newRow("unknown option") << QStringList{"--prot", "8090"}
                                    << QStringLiteral("Unknown option 'prot'");
}

void TestPrograms::exchangeRefusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    // The environment, dropped variables and input are all empty, so only the arguments differ
    // from row to row.
    const ProgramRun r = runProgram(Exchange, args, {}, {}, {}, 20000);
    QVERIFY2(r.finished, qPrintable(describe(r)));
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("timberdesk-exchange: ") + message), qPrintable(describe(r)));
    // Standard output must not say listening: a refused argument has to stop the exchange before
    // it announces a port.
    QVERIFY2(!r.out.contains(QStringLiteral("listening")), qPrintable(describe(r)));
}

void TestPrograms::exchangeSaysWhyItCannotListen()
{
    // The holder keeps a free local port bound for the whole test, so the exchange is started on a
    // port known to be taken.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    const QString port = QString::number(holder.serverPort());

    const ProgramRun r = runProgram(Exchange, {QStringLiteral("--port"), port}, {}, {}, {}, 20000);
    QVERIFY2(r.finished, qPrintable(describe(r)));
    // Code 1 sets a port that cannot be opened apart from the code 2 of a bad argument. The whole
    // of standard error is compared, final newline included.
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("timberdesk-exchange: cannot listen on 127.0.0.1:%1: address already in "
                                   "use (another program holds the port)\n")
                        .arg(port));
}

// The practice client starts its exchange with --stop-with-input: however the client ends, the pipe
// closes and the exchange with its agents ends too.
void TestPrograms::exchangeEndsWithItsInput()
{
    // QProcess is used directly, not runProgram, because the test must keep the exchange running
    // while it decides when to close its input.
    QProcess exchange;
    // Port 0 lets the exchange take any free port, so the test needs no fixed port.
    exchange.start(Exchange, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"),
                              QStringLiteral("short"), QStringLiteral("--stop-with-input")});
    QVERIFY(exchange.waitForStarted(10000));
    QByteArray out;
    // Reads until the listening line arrives, or until ten seconds pass with no new output. Only
    // after that line is the exchange known to be up.
    while (!out.contains("listening") && exchange.waitForReadyRead(10000))
        out += exchange.readAllStandardOutput();
    QVERIFY2(out.contains("listening"), out.constData());
    QVERIFY(!exchange.waitForFinished(300)); // it goes on while the pipe is open
    // Closing the write channel ends the exchange's standard input. With --stop-with-input, that
    // alone must bring a normal exit with code 0 within ten seconds.
    exchange.closeWriteChannel();
    QVERIFY(exchange.waitForFinished(10000));
    QCOMPARE(exchange.exitStatus(), QProcess::NormalExit);
    QCOMPARE(exchange.exitCode(), 0);
    QVERIFY(exchange.readAllStandardOutput().contains("timberdesk-exchange stopped"));
}

// Three ways of giving the password for the login buyer1, plus one row that also names the login
// service. input is what the call program reads on standard input.
void TestPrograms::callLogsInAndUsesTheKey_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("explicitLoginUrl");

    QTest::newRow("password option") << QStringList{"--password", "buyer1"} << QStringList() << QByteArray()
                                     << false;
    QTest::newRow("password from the environment")
        << QStringList() << QStringList{"TIMBERDESK_PASSWORD=buyer1"} << QByteArray() << false;
    QTest::newRow("password from standard input")
        << QStringList() << QStringList() << QByteArray("buyer1\n") << false;
    QTest::newRow("login service named")
        << QStringList{"--password", "buyer1"} << QStringList() << QByteArray() << true;
}

void TestPrograms::callLogsInAndUsesTheKey()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, input);
    QFETCH(bool, explicitLoginUrl);

    // Each row starts its own exchange through ExchangeHost; started and error report whether it
    // came up.
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    // --login buyer1 comes first and the row's arguments follow. The trading base is appended
    // later, before any operation.
    QStringList login = QStringList{QStringLiteral("--login"), QStringLiteral("buyer1")} + args;
    QString base = host.tradingBasePath();
    // The exchange serves trading under any prefix, so this row swaps the derived path for an
    // address under Trading.dll.
    if (explicitLoginUrl) {
        // A base the login service cannot be told from (the exchange serves trading under any
        // prefix): only the option finds it.
        login << QStringLiteral("--login-url") << host.baseUrl() + QStringLiteral("/Login.dll");
        base = host.baseUrl() + QStringLiteral("/Trading.dll");
    }
    // TIMBERDESK_PASSWORD is left out of the inherited environment, so only the row that sets it
    // gives the password that way.
    const QStringList unset{QStringLiteral("TIMBERDESK_PASSWORD")};

    // Without an operation the key is all that is printed.
    const ProgramRun key = runProgram(Call, login + QStringList{base}, environment, unset, input);
    QVERIFY2(key.finished && key.code == 0, qPrintable(describe(key)));
    // The output must be at least 16 upper-case hexadecimal characters and one newline, with
    // nothing else around them.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{16,}\n$")).match(key.out).hasMatch(),
             qPrintable(describe(key)));
    // The password must not be echoed to standard error, whichever way it was given.
    QVERIFY2(!key.err.contains(QStringLiteral("buyer1")), qPrintable(describe(key)));

    // With one, the call carries the key: the sessions are only listed to a logged-in trader.
    const ProgramRun call =
        runProgram(Call,
                   login + QStringList{base, QStringLiteral("GetSessions"),
                                       QStringLiteral("ID_SECTION=2\\x7fID_TYPE_MARKET=1#")},
                   environment, unset, input);
    QVERIFY2(call.finished && call.code == 0, qPrintable(describe(call)));
    QVERIFY2(call.out.startsWith(QStringLiteral("result: true\nErrCode: 0\n")), qPrintable(describe(call)));
    // Session 12 appearing in the listing shows that the logged-in call reached the sessions.
    QVERIFY2(call.out.contains(QStringLiteral("ID_SESSION = 12\n")), qPrintable(describe(call)));
    // The same request with no login and no key must not list session 12, so the listing depends
    // on the key and not on the request alone.
    const ProgramRun anonymous = runProgram(
        Call, {base, QStringLiteral("GetSessions"), QStringLiteral("ID_SECTION=2\\x7fID_TYPE_MARKET=1#")});
    QVERIFY2(!anonymous.out.contains(QStringLiteral("ID_SESSION = 12\n")), qPrintable(describe(anonymous)));
}

// err is a piece of text standard error must contain, and code is the expected exit. The wrong
// password is a refusal that exits 1; every other row exits 2.
void TestPrograms::callRefusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");

    // Placeholders: BASE is the running exchange's trading server, DEAD a port nobody listens on.
    QTest::newRow("wrong password") << QStringList{"--login", "buyer1", "--password", "nope", "BASE"} << 1
                                    << QStringLiteral(
                                           "login refused: Неверное имя пользователя или пароль\n");
    // A trading address whose form gives no login service: the row expects the program to ask for
    // --login-url instead.
    QTest::newRow("login service not derivable")
        << QStringList{"--login", "buyer1", "--password", "buyer1", "http://127.0.0.1:1/Trading.dll"} << 2
        << QStringLiteral("cannot tell the login service from http://127.0.0.1:1/Trading.dll; give it with "
                          "--login-url\n");
    QTest::newRow("key and login") << QStringList{"--key", "K", "--login", "buyer1", "BASE"} << 2
                                   << QStringLiteral("give either --key or --login, not both\n");
    QTest::newRow("timeout text") << QStringList{"--timeout", "ten", "BASE", "GetTime"} << 2
                                  << QStringLiteral("--timeout must be a whole number of seconds above 0, "
                                                    "not \"ten\"\n");
    // Only the end of the message is checked here; its start is the same as in the row for ten.
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0", "BASE", "GetTime"} << 2
                               << QStringLiteral("not \"0\"\n");
    // Operation names are matched with case. The lower-case name is refused with a suggestion of
    // the matching name, followed by the start of the operation list.
    QTest::newRow("operation in the wrong case")
        << QStringList{"BASE", "getsessions"} << 2
        << QStringLiteral("unknown operation getsessions (names are case-sensitive); did you mean "
                          "GetSessions?\nThe trading server's operations:\n  ResetInterface GetTime");
    QTest::newRow("unknown operation")
        << QStringList{"BASE", "Frobnicate"} << 2
        << QStringLiteral("unknown operation Frobnicate (names are "
                          "case-sensitive)\nThe trading server's operations:\n");
    // DEAD is replaced with an address on port 1, so the connection fails. The expected text is
    // the connection error followed by that address.
    QTest::newRow("GetTime without a server")
        << QStringList{"DEAD", "GetTime"} << 2
        << QStringLiteral("error: Невозможно установить соединение с сервером (http://127.0.0.1:1/");
}

void TestPrograms::callRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, err);

    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    // replaceInStrings swaps the placeholders in every argument. The trading path is only known
    // once this row's exchange has started.
    args.replaceInStrings(QStringLiteral("BASE"), host.tradingBasePath());
    args.replaceInStrings(QStringLiteral("DEAD"), QStringLiteral("http://127.0.0.1:1/LotHallSrv.dll"));

    // Only TIMBERDESK_PASSWORD is left out, so a password in the caller's environment cannot
    // change the outcome.
    const ProgramRun r = runProgram(Call, args, {}, {QStringLiteral("TIMBERDESK_PASSWORD")});
    QVERIFY2(r.finished, qPrintable(describe(r)));
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(err), qPrintable(describe(r)));
    // A failure prints its error only: no half result on standard output.
    QCOMPARE(r.out, QString());
    // Rows whose message lists the operations must also name three more of them, so the whole list
    // is printed and not only its start.
    if (err.contains(QLatin1String("operations:"))) {
        for (const char *name : {"GetSaleDemands", "AddEngRootDemand", "GetPaymentCondTxt"})
            QVERIFY2(r.err.contains(QLatin1String(name)), name);
    }
}

// The demo script is run with bash while its port is held. It must fail with a non-zero code,
// repeat the exchange's listen error, and stop before announcing anything or taking screenshots.
void TestPrograms::demoStopsWhenItsPortIsTaken()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    const QString port = QString::number(holder.serverPort());

    // A build folder of the exchange alone: the script must stop before it needs anything else.
    QTemporaryDir build;
    QVERIFY(build.isValid());
    // The build folder holds only a link to the real exchange at exchange/timberdesk-exchange.
    // TIMBERDESK_BUILD points the script at this folder.
    QVERIFY(QDir(build.path()).mkpath(QStringLiteral("exchange")));
    QVERIFY(QFile::link(Exchange, build.filePath(QStringLiteral("exchange/timberdesk-exchange"))));
    const QString shots = build.filePath(QStringLiteral("shots"));

    // The clock covers the whole run: the script has to give up within ten seconds rather than
    // wait on the taken port.
    QElapsedTimer clock;
    clock.start();
    // TIMBERDESK_PORT points the script at the held port, and TIMBERDESK_SCREENSHOTS at a folder
    // that must not appear. DISPLAY is left out.
    const ProgramRun r = runProgram(
        QStringLiteral("bash"), {QStringLiteral(TIMBERDESK_SOURCE_DIR "/scripts/demo.sh")},
        {"TIMBERDESK_PORT=" + port, "TIMBERDESK_BUILD=" + build.path(), "TIMBERDESK_SCREENSHOTS=" + shots},
        {QStringLiteral("DISPLAY")}, {}, 30000);
    QVERIFY2(r.finished, qPrintable(describe(r)));
    QVERIFY2(r.code != 0, qPrintable(describe(r)));
    QVERIFY2(
        r.err.contains(QStringLiteral("timberdesk-exchange: cannot listen on 127.0.0.1:%1: address already "
                                      "in use")
                           .arg(port)),
        qPrintable(describe(r)));
    // There must be no Local exchange at line, since the exchange never started.
    QVERIFY2(!r.out.contains(QStringLiteral("Local exchange at")), qPrintable(describe(r)));
    // The screenshots folder does not exist, so the script stopped before making it.
    QVERIFY(!QFileInfo::exists(shots));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(TestPrograms)
#include "tst_programs.moc"
