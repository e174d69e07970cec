// Practice mode on the screen: the report window against a practice exchange of ours (what it asks,
// what it shows, the CSV file), the "Тренировка" menu on the main window and the report that opens
// once the session closes, the start-up answers choosing the practice session, the marked titles.
#include "FakeSoapServer.h"
#include "FileChooser.h"
#include "MessageBox.h"
#include "PracticeMenu.h"
#include "PracticeReportWindow.h"
#include "PracticeStartup.h"
#include "PracticeTitles.h"
#include "RequestTexts.h"
#include "SessionReaders.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "USessions.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

// QtTest's data columns and QFETCH take only registered metatypes, so FakeReply must be declared
// before failedReadSaysWhy_data can add a column of it.
Q_DECLARE_METATYPE(testsupport::FakeReply)

namespace {

// The recorded report answer that several tests serve. A file that cannot be opened yields an
// empty body rather than an error.
QByteArray cannedReport()
{
    QFile f(QStringLiteral(TIMBERDESK_TEST_DATA "/practice-report.json"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Wraps a body as a raw reply with the JSON content type. It is used for well-formed and broken
// bodies alike, so only the body differs between the cases of failedReadSaysWhy.
FakeReply json(const QByteArray &body)
{
    return FakeReply::raw(body, "application/json; charset=utf-8");
}

// A cell without an item reads "(none)" rather than being dereferenced. A missing cell then shows
// up as a mismatch in the row comparison instead of a crash.
QStringList rowTexts(const QTableWidget *table, int row)
{
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("(none)"));
    return cells;
}

// Matches the same name pattern that reportWindowShowsTheReport checks saveCsv against. Counting
// these files tells whether a report was written, without knowing its timestamp.
QStringList csvFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("practice-report-*.csv")}, QDir::Files);
}

// A missing file reads as empty. Comparing two missing files therefore passes, and comparing a
// missing file with a written one fails.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One GetSessions row: fields as NAME=value joined by testsupport::Del, with the row closed by
// '#'. Rows are simply concatenated, as at the GetSessions reply, to offer several sessions.
QString sessionRow(int id, const QString &name)
{
    using testsupport::Del;
    return QStringLiteral("ID_SESSION=%1").arg(id) + Del + QStringLiteral("NAME_SESSION=") + name + Del +
           QStringLiteral("ID_TYPE_MARKET=1") + Del + QStringLiteral("TYPE_SESSION=3#");
}

} // namespace

// Each slot gets a fresh fake exchange and temporary folder from init. Tests that need a main
// window build it with makeWindow, which fills m_state and m_trading.
class TestPracticeWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before every test function and cleanup after it, including once per data
    // row.
    void init();
    void cleanup();

    void reportWindowShowsTheReport();
    void sellerReadsTheBiddersTable();
    void failedReadSaysWhy_data();
    void failedReadSaysWhy();
    void menuOutsidePractice();
    void reportOpensOnceWhenTheSessionCloses_data();
    void reportOpensOnceWhenTheSessionCloses();
    void startupChoosesThePracticeSession_data();
    void startupChoosesThePracticeSession();
    // Last: the marks stay on the application once installed.
    void titlesSayPractice();

private:
    // A main window whose trading server is nowhere: these tests make no trading calls of their own.
    std::unique_ptr<TFMain> makeWindow();

    // Serves the practice report and session replies; its request count starts at zero for every
    // test function.
    std::unique_ptr<FakeSoapServer> m_exchange;
    // Report folder for CSV files; removed with its contents in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owned here because m_trading and the window keep references to it.
    std::unique_ptr<TradingState> m_state;
    // Built over *m_state, so it must be destroyed before m_state.
    std::unique_ptr<TradingServer> m_trading;
};

void TestPracticeWindow::init()
{
    // Test mode records message boxes instead of showing them; reset clears what the previous test
    // recorded so shownBoxes counts only this test's boxes.
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    ui::FileChooser::reset();
    m_exchange = std::make_unique<FakeSoapServer>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPracticeWindow::cleanup()
{
    // The order matters: m_trading refers to *m_state, so it goes first, and the exchange goes
    // before the folder it may be writing into.
    m_trading.reset();
    m_state.reset();
    m_exchange.reset();
    m_dir.reset();
    ui::FileChooser::reset();
    ui::MessageBox::reset();
}

// Sets up the state the window reads: section 2, session 12, and the given role and buyer-side
// values.
std::unique_ptr<TFMain> TestPracticeWindow::makeWindow()
{
    m_state = std::make_unique<TradingState>();
    m_state->SectionId = 2;
    m_state->SessionId = 12;
    m_state->Role = 5;
    m_state->SalerBuyerState = 1;
    m_trading = std::make_unique<TradingServer>(*m_state);
    m_trading->setBasePath(QStringLiteral("http://127.0.0.1:1/LotHallSrv.dll"));
    auto window = std::make_unique<TFMain>(*m_state, *m_trading);
    // The timers are stopped before the window is handed out, as the tests drive its reactions by
    // hand through applyPeriodState.
    window->StopTimers(true);
    return window;
}

void TestPracticeWindow::reportWindowShowsTheReport()
{
    // A standing reply answers every request with the same report, whatever path is asked.
    m_exchange->setStanding(QString(), json(cannedReport()));
    TfmPracticeReport window;
    window.setReportFolder(m_dir->path());
    QVERIFY(window.load(m_exchange->baseUrl(), QStringLiteral("buyer1")));

    // Loading makes exactly one request: a GET with the login in the query string.
    QCOMPARE(m_exchange->requestCount(), 1);
    QCOMPARE(m_exchange->lastRequest().method, QByteArray("GET"));
    QCOMPARE(m_exchange->lastRequest().path, QByteArray("/Practice.dll/report?login=buyer1"));

    auto *table = window.findChild<QTableWidget *>(QStringLiteral("tblPracticeReport"));
    QVERIFY(table);
    QStringList captions;
    // Long captions wrap onto two lines; their words are the CSV's.
    for (int c = 0; c < table->columnCount(); ++c)
        captions << table->horizontalHeaderItem(c)->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
    QCOMPARE(captions, (QStringList{"Участник", "Стратегия", "Выиграно", "Проиграно", "Уплачено",
                                    "Стартовая стоимость", "Лучшая оценка соперника", "Перебит раз",
                                    "Реакция, с", "Проиграно в последние секунды", "В лидирующих заявках",
                                    "Свободный задаток", "Заявок"}));
    // The user's row first though the exchange sent it second, and marked; none is a dash.
    QCOMPARE(table->rowCount(), 3);
    // Row 0 is the user: bold, strategy "Вы", and a dash where a figure is absent. Screen figures
    // use a space between thousands and a point before the decimals.
    QCOMPARE(rowTexts(table, 0), (QStringList{"buyer1", "Вы", "1", "2", "3 019.50", "2 900.00", "0.00", "3",
                                              "—", "2", "1 500.75", "—", "4"}));
    QCOMPARE(rowTexts(table, 1), (QStringList{"agent01", "шаговый", "3", "1", "12 345.50", "10 000.00",
                                              "11 800.25", "4", "4.3", "0", "0.00", "387 654.50", "9"}));
    QCOMPARE(rowTexts(table, 2).mid(0, 2), (QStringList{"agent02", "снайпер"}));
    for (int c = 0; c < table->columnCount(); ++c) {
        QVERIFY(table->item(0, c)->font().bold());
        QVERIFY(!table->item(1, c)->font().bold());
    }
    QVERIFY(window.lblPracticeSummary->text().contains(QStringLiteral("торги завершены")));
    QVERIFY(!window.lblPracticeSummary->text().contains(QStringLiteral("продавец")));

    // Saved beside the activity files under its dated name, the user's row first.
    const QString saved = window.saveCsv();
    // The automatic save goes into the folder given by setReportFolder.
    QCOMPARE(QFileInfo(saved).absolutePath(), QDir(m_dir->path()).absolutePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^practice-report-\\d{8}-\\d{6}\\.csv$"))
                 .match(QFileInfo(saved).fileName())
                 .hasMatch(),
             qPrintable(saved));
    const QList<QByteArray> lines = readFile(saved).split('\n');
    QCOMPARE(lines.size(), 5); // the captions, three rows, nothing after the last line end
    // The same row in the CSV: "3 019.50" becomes "3019,50", each dash becomes an empty field,
    // fields are split by ';', and the line ends in "\r\n", so splitting on '\n' leaves the '\r'.
    QVERIFY2(lines.at(1).startsWith("buyer1;Вы;1;2;3019,50;2900,00;0,00;3;;2;1500,75;;4\r"),
             lines.at(1).constData());
    QVERIFY(window.lblPracticeStatus->text().contains(saved));

    // The button asks where, and writes the same there; a cancelled question writes nothing.
    const QString chosen = m_dir->filePath(QStringLiteral("mine.csv"));
    ui::FileChooser::setNextAnswer(chosen);
    window.btnSaveCsv->click();
    QCOMPARE(readFile(chosen), readFile(saved));
    ui::FileChooser::setNextAnswer(QString());
    window.btnSaveCsv->click();
    // Both clicks asked for a path, yet the folder holds only the dated file and mine.csv, so the
    // cancelled save wrote nothing.
    QCOMPARE(ui::FileChooser::asked(), 2);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

// A practice seller has no row among the bidders: the window says whose the table is.
void TestPracticeWindow::sellerReadsTheBiddersTable()
{
    // Built by hand and shown with showReport, without an exchange. The user is a seller whose
    // login appears in no row.
    practice::Report report;
    report.scenario = QStringLiteral("Короткий аукцион");
    report.session = 12;
    report.closed = true;
    report.user = QStringLiteral("seller1");
    practice::ReportRow agent;
    agent.who = QStringLiteral("agent01");
    agent.strategy = QStringLiteral("шаговый");
    report.rows << agent;
    TfmPracticeReport window;
    window.showReport(report);
    QCOMPARE(window.tblPracticeReport->rowCount(), 1);
    QCOMPARE(window.lblPracticeSummary->text(),
             QStringLiteral(
                 "Сценарий «Короткий аукцион», сессия 12 — торги завершены (вы торговали как продавец: в "
                 "таблице — покупатели)"));
}

void TestPracticeWindow::failedReadSaysWhy_data()
{
    // "second" is the reply to the second load, after a good first load; "exchangeGone" sends that
    // load to an address where nothing listens.
    QTest::addColumn<FakeReply>("second");
    QTest::addColumn<bool>("exchangeGone");
    QTest::addColumn<QString>("said"); // how the window's status begins

    QTest::newRow("no such page") << FakeReply::http(404, "Not Found", "no such practice page") << false
                                  << "Локальная биржа ответила 404 Not Found на /Practice.dll/report";
    QTest::newRow("not JSON") << json("{\"scenario\":") << false
                              << "Итоги тренировки не прочитаны: ответ биржи — не JSON (";
    QTest::newRow("a field missing") << json(R"({"scenario":"s","session":12,"closed":false,"rows":[]})")
                                     << false << "Итоги тренировки не прочитаны: нет поля «user»";
    // The empty reply is never served, since this load goes to port 1 instead of the fake
    // exchange.
    QTest::newRow("exchange gone") << FakeReply() << true << "Нет связи с локальной биржей: ";
}

void TestPracticeWindow::failedReadSaysWhy()
{
    QFETCH(FakeReply, second);
    QFETCH(bool, exchangeGone);
    QFETCH(QString, said);
    // Queued replies are served in order: the canned report to the first load, then the row's
    // reply to the second.
    m_exchange->enqueue(QString(), json(cannedReport()));
    m_exchange->enqueue(QString(), second);
    TfmPracticeReport window;
    QVERIFY(window.load(m_exchange->baseUrl(), QStringLiteral("buyer1")));
    QCOMPARE(window.tblPracticeReport->rowCount(), 3);

    // What was shown before goes: an old report must not pass for the new one.
    const QString base = exchangeGone ? QStringLiteral("http://127.0.0.1:1") : m_exchange->baseUrl();
    QVERIFY(!window.load(base, QStringLiteral("buyer1")));
    QVERIFY2(window.lblPracticeStatus->text().startsWith(said), qPrintable(window.lblPracticeStatus->text()));
    // A failed load clears the table and disables saving; saveCsv returns an empty path instead of
    // writing the stale report.
    QCOMPARE(window.tblPracticeReport->rowCount(), 0);
    QVERIFY(!window.btnSaveCsv->isEnabled());
    QVERIFY(window.saveCsv().isEmpty());
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestPracticeWindow::menuOutsidePractice()
{
    auto window = makeWindow();
    // Without a run the menu is still attached, but the report action stays disabled and the
    // window is not in practice mode.
    PracticeMenu *menu = attachPracticeMenu(*window, std::nullopt);
    QCOMPARE(window->menuBar()->findChild<QMenu *>(QStringLiteral("mnuPractice")), menu->mnuPractice);
    QCOMPARE(menu->mnuPractice->title(), QStringLiteral("Тренировка"));
    QCOMPARE(menu->actStartPractice->text(), QStringLiteral("Начать тренировку"));
    QCOMPARE(menu->actPracticeReport->text(), QStringLiteral("Итоги тренировки"));
    QVERIFY(!menu->actPracticeReport->isEnabled());
    QVERIFY(window->lblPractice->isHidden());
    QVERIFY(!window->practiceMode());

    QList<QStringList> started;
    bool starts = true;
    // The starter replaces launching a process: it records the program and its arguments, and its
    // return value tells the menu whether the start succeeded.
    menu->setStarter([&](const QString &program, const QStringList &arguments) {
        started << (QStringList{program} + arguments);
        return starts;
    });
    menu->actStartPractice->trigger();
    // Starting practice relaunches this same program with "--practice" and shows nothing when the
    // start succeeds.
    QCOMPARE(started, (QList<QStringList>{{QCoreApplication::applicationFilePath(), "--practice"}}));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    starts = false;
    menu->actStartPractice->trigger();
    // A refused start shows one error box whose text begins "Тренировка не запускается".
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QVERIFY(ui::MessageBox::lastBox().text.startsWith(QStringLiteral("Тренировка не запускается")));
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Error);
}

void TestPracticeWindow::reportOpensOnceWhenTheSessionCloses_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("reads"); // a finished session stops every poll after its first read
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("boxes");

    // Only a closed or finished stage opens the report; a finished session also shows its own
    // message box.
    QTest::newRow("active") << int(protocol::stage::Active) << 3 << false << QStringList();
    QTest::newRow("closed by the broker") << int(protocol::stage::Closed) << 3 << true << QStringList();
    QTest::newRow("finished") << int(protocol::stage::Finished) << 1 << true
                              << QStringList{"Торговая сессия завершена."};
}

void TestPracticeWindow::reportOpensOnceWhenTheSessionCloses()
{
    QFETCH(int, stage);
    QFETCH(int, reads);
    QFETCH(bool, opens);
    QFETCH(QStringList, boxes);
    m_exchange->setStanding(QString(), json(cannedReport()));
    auto window = makeWindow();
    practice::PracticeRun run;
    run.baseUrl = m_exchange->baseUrl();
    run.login = QStringLiteral("buyer1");
    run.reportFolder = m_dir->filePath(QStringLiteral("activity"));
    PracticeMenu *menu = attachPracticeMenu(*window, run);
    QVERIFY(window->practiceMode());
    QVERIFY(window->lblPractice->isVisibleTo(window.get()));
    QVERIFY(window->lblPractice->text().startsWith(QStringLiteral("ТРЕНИРОВКА")));
    QVERIFY(menu->actPracticeReport->isEnabled());

    // The period state poll reads the stage again and again once the session is closed.
    readers::PeriodStateSnapshot snapshot;
    // Period type and state stay fixed; only the session stage differs between the rows.
    snapshot.periodType = protocol::period::FinalBidding;
    snapshot.periodState = protocol::periodstate::Finished;
    snapshot.sessionStage = stage;
    for (int read = 0; read < reads; ++read) {
        // Each read is applied by hand; the timers are stopped again and queued events processed
        // so any reaction runs before the next read.
        window->applyPeriodState(snapshot);
        window->StopTimers(true);
        QCoreApplication::processEvents();
    }
    if (opens)
        QTRY_VERIFY(menu->reportWindow() && menu->reportWindow()->isVisible());
    QCoreApplication::processEvents();
    // One request and one CSV file despite up to three reads with the session closed, so the
    // report opens once per session.
    QCOMPARE(m_exchange->requestCount(), opens ? 1 : 0);
    QCOMPARE(csvFiles(run.reportFolder).size(), opens ? 1 : 0);
    QStringList shown;
    for (const ui::ShownBox &box : ui::MessageBox::shownBoxes())
        shown << box.text;
    QCOMPARE(shown, boxes);
    if (!opens)
        return;
    QCOMPARE(menu->reportWindow()->tblPracticeReport->rowCount(), 3);

    // The menu reads it again whenever asked, into the same window, without writing a file.
    menu->actPracticeReport->trigger();
    // A second read goes out, but findChildren still sees one report window and no second CSV
    // appears: the menu reuses the window, and only the automatic opening writes a file.
    QCOMPARE(m_exchange->requestCount(), 2);
    QCOMPARE(window->findChildren<TfmPracticeReport *>().size(), 1);
    QCOMPARE(csvFiles(run.reportFolder).size(), 1);
}

void TestPracticeWindow::startupChoosesThePracticeSession_data()
{
    QTest::addColumn<int>("sessionId");
    // The session id expected in TradingState after the dialog; -1 means none was chosen.
    QTest::addColumn<int>("chosen"); // -1: none
    QTest::addColumn<QString>("failure");

    QTest::newRow("offered third") << 14 << 14 << QString();
    QTest::newRow("not offered") << 99 << -1 << "session 99 is not offered";
}

void TestPracticeWindow::startupChoosesThePracticeSession()
{
    QFETCH(int, sessionId);
    QFETCH(int, chosen);
    QFETCH(QString, failure);
    // TradingState is a shared instance, reset on both sides of the test so the session id it
    // records belongs to this run alone.
    TradingState::resetForTests();
    TradingState::instance().SectionId = 2;
    TradingState::instance().SessionKey = QStringLiteral("KEY-9");
    TradingServer trading(TradingState::instance());
    trading.setBasePath(m_exchange->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    m_exchange->enqueue(
        QStringLiteral("GetSessions"),
        FakeReply::result(true, sessionRow(12, QStringLiteral("Аукцион леса на корню №12")) +
                                    sessionRow(13, QStringLiteral("Аукцион леса на корню №13")) +
                                    sessionRow(14, QStringLiteral("Аукцион леса на корню №14"))));
    TFSessions dialog;
    dialog.setServer(&trading);
    // Init reports the three sessions parsed from the GetSessions reply.
    QCOMPARE(dialog.Init(), 3);

    PracticeStartup answers(QStringLiteral("buyer1"), sessionId);
    // A zero tick interval lets the answers act on the next event-loop pass instead of after a
    // delay.
    answers.setTickInterval(0);
    // Left to the user, the dialog waits: the user here gives up.
    connect(&answers, &PracticeStartup::answerFailed, &dialog, &QDialog::reject, Qt::QueuedConnection);
    QTimer::singleShot(20000, &dialog, &QDialog::reject); // keeps a broken answer from hanging the test
    const int result = dialog.exec();

    // With session 14 offered, the answers choose it and accept the dialog. With 99 absent,
    // failure is set, finished() turns true, and the dialog is rejected.
    QCOMPARE(result, int(chosen > 0 ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(TradingState::instance().SessionId, chosen);
    QCOMPARE(answers.failure(), failure);
    QCOMPARE(answers.finished(), !failure.isEmpty());
    TradingState::resetForTests();
}

void TestPracticeWindow::titlesSayPractice()
{
    QDialog before;
    before.setWindowTitle(QStringLiteral("TimberDesk v1.146.0.0"));
    before.show();
    // install marks windows already shown, such as this dialog, as well as ones shown later.
    PracticeTitles::install();
    QCOMPARE(before.windowTitle(), QStringLiteral("ТРЕНИРОВКА — TimberDesk v1.146.0.0"));

    QDialog later;
    later.setWindowTitle(QStringLiteral("Выбор торговой сессии"));
    QWidget part(&later);
    part.setWindowTitle(QStringLiteral("часть окна"));
    QMenu popup;
    popup.setTitle(QStringLiteral("меню"));
    popup.setWindowTitle(QStringLiteral("меню"));
    later.show();
    popup.popup(QPoint(0, 0));
    QCOMPARE(later.windowTitle(), QStringLiteral("ТРЕНИРОВКА — Выбор торговой сессии"));
    // A title set while shown gets the mark too, once.
    later.setWindowTitle(QStringLiteral("Итоги тренировки"));
    QCOMPARE(later.windowTitle(), QStringLiteral("ТРЕНИРОВКА — Итоги тренировки"));
    // Setting a title that already carries the mark leaves it as it is; the mark is not doubled.
    later.setWindowTitle(QStringLiteral("ТРЕНИРОВКА — Итоги тренировки"));
    QCOMPARE(later.windowTitle(), QStringLiteral("ТРЕНИРОВКА — Итоги тренировки"));
    // Child widgets and popup menus keep their titles; only top-level windows such as dialogs are
    // marked.
    QCOMPARE(part.windowTitle(), QStringLiteral("часть окна"));
    QCOMPARE(popup.windowTitle(), QStringLiteral("меню"));
}

QTEST_MAIN(TestPracticeWindow)
#include "tst_practicewindow.moc"
