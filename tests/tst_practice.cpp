// Practice mode without a window: the exchange's run and report read from JSON however it comes,
// the report's CSV file, and the local exchange started, found and stopped as a child process.
#include "PracticeExchange.h"
#include "PracticeReport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using practice::PracticeExchange;

namespace {

// A row carrying all thirteen fields the report reader checks, each with the JSON type it expects:
// whole numbers for counts, numbers with fractions for money and seconds. The bad-report cases
// start from it and break one field at a time.
QJsonObject goodRow()
{
    return QJsonObject{{"who", "agent01"},
                       {"strategy", "шаговый"},
                       {"won", 3},
                       {"lost", 1},
                       {"paid", 12345.5},
                       {"startCost", 10000},
                       {"rivalValuation", 11800.25},
                       {"outbid", 4},
                       {"reactionSec", 4.25},
                       {"lostLastSeconds", 0},
                       {"committed", 0},
                       {"deposit", 387654.5},
                       {"bids", 9}};
}

// A good report with two rows, changed as a case says.
QByteArray reportWith(const std::function<void(QJsonObject &report, QJsonArray &rows)> &change = {})
{
    // The second row differs only in "who", which matches the report's "user". Row 0 is the agent
    // and row 1 is the user, and the reader's messages number rows from 1, so a fault in row 1 is
    // reported as «в строке 2».
    QJsonObject user = goodRow();
    user[QStringLiteral("who")] = QStringLiteral("buyer1");
    QJsonArray rows{goodRow(), user};
    QJsonObject report{
        {"scenario", "Короткий аукцион"}, {"session", 12}, {"closed", true}, {"user", "buyer1"}};
    // The change runs before "rows" is filled in, so a case may either edit the rows array or set
    // "rows" itself.
    if (change)
        change(report, rows);
    // Rows are added only when the change left no "rows" key. The "no rows" case sets "rows" to
    // null, and contains() is still true for a null value, so the reader sees a null field rather
    // than two rows.
    if (!report.contains(QStringLiteral("rows")))
        report[QStringLiteral("rows")] = rows;
    // Compact bytes stand for what the reader gets from the exchange.
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

// Changes one field of a row of the report.
QByteArray rowField(int row, const char *name, const QJsonValue &value)
{
    // The lambda captures row, name and value by copy, because the std::function may run after
    // this call's arguments are gone.
    return reportWith([=](QJsonObject &, QJsonArray &rows) {
        QJsonObject r = rows.at(row).toObject();
        // Undefined means "drop the field", as in the "no paid" case. A null value is written as
        // null, and the "nobody" case expects the reader to report that the same way as an absent
        // field.
        if (value.isUndefined())
            r.remove(QLatin1String(name));
        else
            r[QLatin1String(name)] = value;
        // QJsonArray::at returns a copy, so the edited object has to be stored back into the
        // array.
        rows[row] = r;
    });
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives empty bytes, which the reader then rejects with a message
    // the test prints.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An executable shell script standing in for the exchange.
QString script(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    // The script goes inside the temporary folder, so it is deleted along with the folder.
    const QString path = dir.filePath(name);
    QFile f(path);
    // An empty path tells the caller the script could not be written; findsTheExchange checks for
    // this.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    // Only the owner gets read, write and execute, which is enough for QProcess and for the
    // executable search to accept the file.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Each slot named with _data supplies rows that QtTest feeds one by one to the slot of the same
// name.
class TestPractice : public QObject
{
    Q_OBJECT

private slots:
    void readsTheRun_data();
    void readsTheRun();
    void readsTheReport();
    void badReportSaysWhat_data();
    void badReportSaysWhat();
    void csvFile();
    void startsTheExchange_data();
    void startsTheExchange();
    void outputAfterListeningIsNotKept();
    void findsTheExchange_data();
    void findsTheExchange();
};

void TestPractice::readsTheRun_data()
{
    QTest::addColumn<QByteArray>("json");
    // The session column also tells whether the read should succeed: 0 means readPracticeInfo is
    // expected to return nothing.
    QTest::addColumn<int>("session"); // 0: not read
    QTest::addColumn<QString>("seller");
    QTest::addColumn<QString>("error");

    // Every failure message is this prefix followed by the specific reason.
    const QString what = QStringLiteral("Сведения о тренировке не прочитаны: ");
    QTest::newRow("good") << QByteArray(R"({"scenario":"Короткий аукцион","session":12,"buyer":"buyer1",)"
                                        R"("seller":"seller1","password":"x"})")
                          << 12 << "seller1" << QString();
    // Cases cover a missing field, a number sent as text, a session of zero, and a top-level array
    // instead of an object.
    QTest::newRow("no seller") << QByteArray(R"({"scenario":"s","session":12,"buyer":"buyer1"})") << 0 << ""
                               << what + "нет поля «seller»";
    QTest::newRow("session as text") << QByteArray(
                                            R"({"scenario":"s","session":"12","buyer":"b","seller":"s"})")
                                     << 0 << "" << what + "поле «session» — не целое число";
    QTest::newRow("no session yet") << QByteArray(R"({"scenario":"s","session":0,"buyer":"b","seller":"s"})")
                                    << 0 << "" << what + "номер сессии 0 — не номер сессии";
    QTest::newRow("a list") << QByteArray("[12]") << 0 << "" << what + "ответ биржи — не объект JSON";
}

void TestPractice::readsTheRun()
{
    QFETCH(QByteArray, json);
    QFETCH(int, session);
    QFETCH(QString, seller);
    QFETCH(QString, error);
    QString said;
    // The reason comes back through the pointer; in the good case it must stay empty.
    const auto info = practice::readPracticeInfo(json, &said);
    QCOMPARE(said, error);
    QCOMPARE(info.has_value(), session != 0);
    if (info) {
        QCOMPARE(info->session, session);
        // Only the good case reaches these checks, which is why scenario and buyer are fixed here
        // and not given as columns.
        QCOMPARE(info->scenario, QStringLiteral("Короткий аукцион"));
        QCOMPARE(info->buyer, QStringLiteral("buyer1"));
        QCOMPARE(info->seller, seller);
    }
}

void TestPractice::readsTheReport()
{
    QString error;
    // TIMBERDESK_TEST_DATA is a string literal joined to the file name at compile time.
    const auto report =
        practice::readReport(readFile(QStringLiteral(TIMBERDESK_TEST_DATA "/practice-report.json")), &error);
    QVERIFY2(report, qPrintable(error));
    QCOMPARE(report->scenario, QStringLiteral("Короткий аукцион"));
    QCOMPARE(report->session, 12);
    QVERIFY(report->closed);
    QCOMPARE(report->user, QStringLiteral("buyer1"));
    // The file's rows run agent01, buyer1, agent02, so putting the user first gives buyer1,
    // agent01, agent02, with the others keeping their file order.
    QStringList order;
    for (const practice::ReportRow &r : report->rowsUserFirst())
        order << r.who;
    QCOMPARE(order, (QStringList{"buyer1", "agent01", "agent02"}));

    const practice::ReportRow &user = report->rows.at(1);
    QCOMPARE(user.strategy, QStringLiteral("Вы"));
    QCOMPARE(user.won, 1);
    QCOMPARE(user.lost, 2);
    QCOMPARE(user.paid, 3019.5);
    QCOMPARE(user.startCost, 2900.0);
    QCOMPARE(user.rivalValuation, 0.0);
    QCOMPARE(user.outbid, 3);
    QVERIFY(!user.answeredOutbids());
    QCOMPARE(user.lostLastSeconds, 2);
    QCOMPARE(user.committed, 1500.75);
    QVERIFY(!user.hasDeposit());
    QCOMPARE(user.bids, 4);
    const practice::ReportRow &agent = report->rows.at(0);
    // QCOMPARE on doubles uses a fuzzy comparison, so 4.26 read from text still matches.
    QCOMPARE(agent.reactionSec, 4.26);
    QCOMPARE(agent.deposit, 387654.5);
    QCOMPARE(agent.rivalValuation, 11800.25);
}

void TestPractice::badReportSaysWhat_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // When exact is false, the parser's own wording follows the open bracket, so only the prefix
    // is compared, and the message must be longer than that prefix.
    QTest::addColumn<bool>("exact"); // else the message begins so (the parser's own words follow)

    const QString what = QStringLiteral("Итоги тренировки не прочитаны: ");
    // Empty input counts as a parse error, not as a non-object.
    QTest::newRow("empty") << QByteArray() << what + "ответ биржи — не JSON (" << false;
    QTest::newRow("cut short") << QByteArray(R"({"scenario":"s","rows":[)")
                               << what + "ответ биржи — не JSON (" << false;
    QTest::newRow("a list") << QByteArray("[]") << what + "ответ биржи — не объект JSON" << true;
    QTest::newRow("no rows") << reportWith([](QJsonObject &r, QJsonArray &) { r["rows"] = QJsonValue(); })
                             << what + "нет поля «rows»" << true;
    QTest::newRow("rows not a list") << reportWith(
                                            [](QJsonObject &r, QJsonArray &) { r["rows"] = QJsonObject(); })
                                     << what + "поле «rows» — не список" << true;
    QTest::newRow("closed as text") << reportWith([](QJsonObject &r, QJsonArray &) {
        r["closed"] = QStringLiteral("yes");
    }) << what + "поле «closed» — не true или false"
                                    << true;
    QTest::newRow("session as text") << reportWith([](QJsonObject &r, QJsonArray &) {
        r["session"] = QStringLiteral("12");
    }) << what + "поле «session» — не целое число"
                                     << true;
    // Appending 5 after the two good rows makes it the third element, hence «в строке 3».
    QTest::newRow("a row not an object")
        << reportWith([](QJsonObject &, QJsonArray &rows) { rows.append(5); })
        << what + "в строке 3 не объект" << true;
    // 2.5 is a JSON number but not a whole one, so an integer field rejects it. Text such as
    // "12,5" is refused for a money field instead of being parsed.
    QTest::newRow("half a lot won") << rowField(0, "won", 2.5)
                                    << what + "в строке 1 поле «won» — не целое число" << true;
    QTest::newRow("no paid in the second row")
        << rowField(1, "paid", QJsonValue::Undefined) << what + "в строке 2 нет поля «paid»" << true;
    QTest::newRow("paid as text") << rowField(0, "paid", QStringLiteral("12,5"))
                                  << what + "в строке 1 поле «paid» — не число" << true;
    // A null "who" is reported as a missing field, the same as a removed one.
    QTest::newRow("nobody") << rowField(1, "who", QJsonValue()) << what + "в строке 2 нет поля «who»" << true;
    QTest::newRow("bids as a list") << rowField(1, "bids", QJsonArray{1})
                                    << what + "в строке 2 поле «bids» — не целое число" << true;
}

void TestPractice::badReportSaysWhat()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QFETCH(bool, exact);
    QString said;
    QVERIFY(!practice::readReport(json, &said));
    if (exact)
        QCOMPARE(said, error);
    else
        QVERIFY2(said.startsWith(error) && said.size() > error.size(), qPrintable(said));
}

void TestPractice::csvFile()
{
    practice::Report report;
    report.user = QStringLiteral("buyer1");
    // Rows are given as agent, user and formula, but the file must list the user first.
    practice::ReportRow agent;
    agent.who = QStringLiteral("agent;01");
    agent.strategy = QStringLiteral("шаговый");
    agent.won = 12;
    agent.lost = 1;
    agent.paid = 1234567.8;
    agent.startCost = 1000000;
    agent.rivalValuation = 1500.756;
    agent.outbid = 7;
    agent.reactionSec = 4.26;
    agent.lostLastSeconds = 1;
    agent.committed = 0.004;
    agent.deposit = 0;
    agent.bids = 30;
    practice::ReportRow user;
    user.who = QStringLiteral("buyer1");
    user.strategy = QStringLiteral("Вы");
    user.paid = -3.5;
    user.bids = 2;
    // Names come from the exchange: one that looks like a formula is kept as text.
    practice::ReportRow formula;
    // Cells beginning with = or @ are written with a leading apostrophe, so a spreadsheet shows
    // them as text.
    formula.who = QStringLiteral("=cmd|' /C calc'!A0");
    formula.strategy = QStringLiteral("@SUM(A1)");
    report.rows = {agent, user, formula};

    QTemporaryDir dir;
    // The time goes into the name as yyyyMMdd-HHmmss: 14 Dec 2026, 09:05:03 becomes
    // 20261214-090503.
    const QString path =
        dir.filePath(practice::reportFileName(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 3))));
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("practice-report-20261214-090503.csv"));
    // An empty string means the file was written; anything else is the message to show.
    QCOMPARE(practice::writeReportCsv(path, report), QString());
    // The file starts with a UTF-8 byte order mark, separates cells with semicolons, ends lines
    // with CRLF and quotes a name containing a semicolon. Money is written with a decimal comma
    // and two places (1500.756 becomes 1500,76 and 0.004 becomes 0,00), reaction time with one
    // place (4.26 becomes 4,3). The rows left at their defaults leave the reaction and deposit
    // cells empty, while the agent's deposit, set to 0, prints as 0,00.
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") +
        "Участник;Стратегия;Выиграно;Проиграно;Уплачено;Стартовая стоимость;"
        "Лучшая оценка соперника;Перебит раз;Реакция, с;Проиграно в последние секунды;"
        "В лидирующих заявках;Свободный задаток;Заявок\r\n"
        "buyer1;Вы;0;0;-3,50;0,00;0,00;0;;0;0,00;;2\r\n"
        "\"agent;01\";шаговый;12;1;1234567,80;1000000,00;1500,76;7;4,3;1;0,00;0,00;30\r\n"
        "'=cmd|' /C calc'!A0;'@SUM(A1);0;0;0,00;0,00;0,00;0;;0;0,00;;0\r\n";
    QCOMPARE(readFile(path), expected);

    // A folder that is not there is said, not written around.
    QVERIFY(!practice::writeReportCsv(dir.filePath(QStringLiteral("missing/report.csv")), report).isEmpty());
}

void TestPractice::startsTheExchange_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("error");

    // This script saves its arguments one per line next to itself, then prints the listening line.
    // Only the URL from that line becomes baseUrl; the later line with a path is ignored. The exec
    // sleep keeps the process alive so that stop() has something to end.
    QTest::newRow("listens") << QByteArray("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                           "echo '[0:00:00] exchange: сценарий «Короткий аукцион»'\n"
                                           "echo 'timberdesk-exchange listening at http://127.0.0.1:4321'\n"
                                           "echo '  trading server   http://127.0.0.1:4321/LotHallSrv.dll'\n"
                                           "exec sleep 60\n")
                             << 20000 << "http://127.0.0.1:4321" << QString();
    // The script exits with code 2 before listening. The error gives the code and the stderr line,
    // but not the "starting" line from stdout.
    QTest::newRow("ends first") << QByteArray(
                                       "echo 'starting' && echo 'timberdesk-exchange: cannot read scenario "
                                       "\"x\"' >&2\nexit 2\n")
                                << 20000 << QString()
                                << "Локальная биржа завершилась, не начав работу (код 2):\n"
                                   "timberdesk-exchange: cannot read scenario \"x\"";
    // With a 300 ms limit, the message states the wait in seconds: 0.3.
    QTest::newRow("silent") << QByteArray("exec sleep 60\n") << 300 << QString()
                            << "Локальная биржа не начала работу за 0.3 с";
}

void TestPractice::startsTheExchange()
{
    QFETCH(QByteArray, body);
    QFETCH(int, timeoutMs);
    QFETCH(QString, baseUrl);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString program = script(dir, QStringLiteral("exchange.sh"), body);

    PracticeExchange exchange;
    QElapsedTimer clock;
    clock.start();
    const bool started =
        exchange.start(program, PracticeExchange::arguments(QStringLiteral("day"), 42), timeoutMs);
    // The error stays empty exactly when start succeeds.
    QCOMPARE(exchange.error(), error);
    QCOMPARE(started, !baseUrl.isEmpty());
    QCOMPARE(exchange.baseUrl(), baseUrl);
    if (!started) {
        QVERIFY(!exchange.running());
        return;
    }
    // arguments("day", 42) must expand to this exact list, in this order.
    QCOMPARE(QString::fromUtf8(readFile(dir.filePath(QStringLiteral("args"))))
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"--port", "0", "--scenario", "day", "--seed", "42", "--stop-with-input"}));
    QVERIFY(exchange.running());
    exchange.stop();
    QVERIFY(!exchange.running());
    // The script would sleep for 60 s, so ending in under 10 s shows that stop() ended it without
    // waiting out its own timeout.
    QVERIFY2(clock.elapsed() < 10000, "the exchange was not asked to end, only killed after the wait");
}

void TestPractice::outputAfterListeningIsNotKept()
{
    // Agents write a line for each thing they do, all day long: none of it is kept in the client.
    QTemporaryDir dir;
    // The script prints the listening line, then 4000 long lines, then creates "done", so the test
    // knows all of its output has been written.
    const QString program =
        script(dir, QStringLiteral("exchange.sh"),
               "echo 'timberdesk-exchange listening at http://127.0.0.1:4321'\n"
               "i=0\nwhile [ $i -lt 4000 ]; do\n"
               "  echo '[0:00:01] agent01: заявка на лот №1: 3019.50 BYN — принята, и ещё немного "
               "текста для длины строки'\n"
               "  i=$((i+1))\ndone\n"
               "touch \"$(dirname \"$0\")/done\"\nexec sleep 60\n");
    PracticeExchange exchange;
    // An empty argument list is enough here, since the script ignores its arguments.
    QVERIFY2(exchange.start(program, {}), qPrintable(exchange.error()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("done"))), 20000);
    // The client may still be draining the pipe after "done" appears, so the check is retried
    // until no bytes are held.
    QTRY_COMPARE(exchange.heldOutputBytes(), 0);
}

void TestPractice::findsTheExchange_data()
{
    QTest::addColumn<QStringList>("present"); // executable files below the folder
    QTest::addColumn<QString>("named");       // TIMBERDESK_EXCHANGE, below the folder
    QTest::addColumn<QString>("found");
    QTest::addColumn<QStringList>("tried");

    const QString beside = QStringLiteral("app/timberdesk-exchange");
    const QString built = QStringLiteral("exchange/timberdesk-exchange");
    // PATH is set to tools then bin, and only bin holds an exchange, so the search has to try more
    // than the first PATH entry.
    const QString onPath = QStringLiteral("bin/timberdesk-exchange"); // PATH is tools, then bin
    // A named program wins even when one sits beside the app, and nothing is reported as tried.
    QTest::newRow("named") << QStringList{"own/exchange", beside} << "own/exchange"
                           << "own/exchange" << QStringList();
    // A named but missing program is not replaced by the copies beside the app or on PATH; only
    // the named path is reported as tried.
    QTest::newRow("named but missing")
        << QStringList{beside, onPath} << "own/exchange" << QString() << QStringList{"own/exchange"};
    QTest::newRow("beside the program")
        << QStringList{beside, built, onPath} << QString() << beside << QStringList();
    QTest::newRow("build tree") << QStringList{built, onPath} << QString() << built << QStringList();
    QTest::newRow("installed") << QStringList{onPath} << QString() << onPath << QStringList();
    // A file outside the searched places is not found. The list of tried paths holds the two fixed
    // places and no PATH entries.
    QTest::newRow("nowhere") << QStringList{"elsewhere/timberdesk-exchange"} << QString() << QString()
                             << QStringList{beside, built};
}

void TestPractice::findsTheExchange()
{
    QFETCH(QStringList, present);
    QFETCH(QString, named);
    QFETCH(QString, found);
    QFETCH(QStringList, tried);
    QTemporaryDir dir;
    const QDir root(dir.path());
    for (const QString &file : present) {
        // mkpath creates the parent folder of each file before the script is written into it.
        QVERIFY(root.mkpath(QFileInfo(file).path()));
        QVERIFY(!script(dir, file, "exit 0\n").isEmpty());
    }
    // The environment is built from scratch, so the real PATH and TIMBERDESK_EXCHANGE cannot
    // affect the search.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("tools")) + QLatin1Char(':') +
                                           root.filePath(QStringLiteral("bin")));
    if (!named.isEmpty())
        env.insert(QStringLiteral("TIMBERDESK_EXCHANGE"), root.filePath(named));

    QStringList looked;
    const QString program =
        PracticeExchange::findProgram(root.filePath(QStringLiteral("app/timberdesk")), env, &looked);
    QCOMPARE(program, found.isEmpty() ? QString() : root.filePath(found));
    // Tried paths are reported, and checked, only when nothing was found.
    if (found.isEmpty()) {
        QStringList expected;
        for (const QString &t : tried)
            expected << root.filePath(t);
        QCOMPARE(looked, expected);
    }
}

// This creates a QCoreApplication with no GUI; its event loop lets QTRY_* macros and QProcess
// signals run.
QTEST_GUILESS_MAIN(TestPractice)
#include "tst_practice.moc"
