// The notice board against the local exchange and a scripted server: the notices window with a
// blank line between notices, nothing for blank notices, one box for a failure.
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "MessageBoard.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "SoapEnvelope.h"
#include "StartupAdapters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using services::TfmMessageBoard;
using services::TMessageBoard;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;

namespace {

const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");

// Builds a GetNotices SOAP reply carrying a boolean return flag and a Response string. With ok
// false the server refuses, and failureShowsOneBox expects the refusal text itself to become the
// box's message.
FakeReply notices(bool ok, const QString &response)
{
    using protocol::soap::Value;
    return FakeReply::raw(protocol::soap::writeResponse(
                              QStringLiteral("urn:XELVOInfoIntf-IXELVOInfo"), QStringLiteral("GetNotices"),
                              {Value::boolean(QStringLiteral("return"), ok),
                               Value::string(QStringLiteral("Response"), response)}),
                          "text/xml; charset=utf-8");
}

// Records what the notices window showed. shown stays false when no TfmMessageBoard became modal,
// which is how blank notices and failures are told apart from a displayed board.
struct Board
{
    bool shown = false;
    QString title;
    QString text;
    bool readOnly = false;
};

// Executes the board; a notices window is read and closed with its button.
bool execute(TMessageBoard &mb, Board *board)
{
    // The handler is registered before Execute because the window runs modally inside it. Clicking
    // btnClose ends that modal loop so Execute can return its result.
    testsupport::whenModal<TfmMessageBoard>([board](TfmMessageBoard &w) {
        board->shown = true;
        board->title = w.windowTitle();
        board->text = w.memNotices->toPlainText();
        board->readOnly = w.memNotices->isReadOnly();
        w.btnClose->click();
    });
    return mb.Execute();
}

// SoftwareID and URL are the two inputs whose absence missingInputsShowNothing checks.
TMessageBoard boardFor(const QString &url)
{
    TMessageBoard mb;
    mb.SoftwareID = SoftwareId;
    mb.URL = url;
    return mb;
}

} // namespace

class TestNotices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exchangeNoticesAreShown();
    void noticesText_data();
    void noticesText();
    void failureShowsOneBox_data();
    void failureShowsOneBox();
    void waitingWindowCannotBeClosed();
    void missingInputsShowNothing_data();
    void missingInputsShowNothing();
};

void TestNotices::initTestCase()
{
    // In test mode boxes are recorded rather than shown, so shownBoxes can be counted. Resetting
    // in both init and cleanup keeps one data row's boxes out of the next row's count.
    ui::MessageBox::setTestMode(true);
}

void TestNotices::init()
{
    ui::MessageBox::reset();
}

void TestNotices::cleanup()
{
    ui::MessageBox::reset();
}

void TestNotices::exchangeNoticesAreShown()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    QStringList seeded;
    {
        // Each seeded notice is simplified, so the expected text matches the board once the
        // notices are joined with a blank line between them.
        QFile seed(QStringLiteral(":/exchange/data/notices.json"));
        QVERIFY(seed.open(QIODevice::ReadOnly));
        for (const QJsonValue &v :
             QJsonDocument::fromJson(seed.readAll()).object().value("notices").toArray())
            seeded << v.toString().simplified();
    }
    // At least two notices are needed for the blank-line separator to be exercised at all.
    QVERIFY(seeded.size() >= 2);

    // Through the start-up adapter, as the chain runs it.
    services::NoticeBoardAdapter adapter;
    QCOMPARE(adapter.Caption, QStringLiteral("Доска объявлений"));
    adapter.SoftwareID = SoftwareId;
    // The URL is padded with spaces on both sides, so the adapter must trim it before connecting
    // for the fetch to succeed.
    adapter.URL = QStringLiteral(" ") + host.baseUrl() + QStringLiteral("/Info.dll ");
    Board board;
    testsupport::whenModal<TfmMessageBoard>([&board](TfmMessageBoard &w) {
        board.shown = true;
        board.title = w.windowTitle();
        board.text = w.memNotices->toPlainText();
        w.btnClose->click();
    });
    QVERIFY(adapter.Execute());
    QVERIFY(board.shown);
    QCOMPARE(board.title, QStringLiteral("Доска объявлений"));
    // For example, seeds "A" and "B" give the expected text "A\n\nB".
    QCOMPARE(board.text, seeded.join(QStringLiteral("\n\n")));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestNotices::noticesText_data()
{
    QTest::addColumn<QString>("response");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::newRow("two notices") << "Торги 12 марта\nНовый регламент" << true
                                 << "Торги 12 марта\n\nНовый регламент";
    // CR LF counts as one line break, so two lines ending in CR LF give two notices, each followed
    // by a blank line.
    QTest::newRow("CR LF lines") << "Первое\r\nВторое\r\n" << true << "Первое\n\nВторое\n\n";
    QTest::newRow("one notice") << "Только одно" << true << "Только одно";
    // An empty or whitespace-only response still makes Execute return true, but no window opens.
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("blanks and line breaks") << "  \n \r\n\t\n" << false << "";
}

void TestNotices::noticesText()
{
    QFETCH(QString, response);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    FakeSoapServer fake;
    fake.setStanding(QStringLiteral("GetNotices"), notices(true, response));
    TMessageBoard mb = boardFor(fake.baseUrl());
    mb.Caption = QStringLiteral("Объявления");
    Board board;
    QVERIFY(execute(mb, &board));
    QCOMPARE(board.shown, shown);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    const auto request = fake.lastRequest();
    // The request goes to /soap/IXELVOInfo with the quoted namespace#operation SOAPAction, and its
    // body is the software id itself.
    QCOMPARE(request.path, QByteArray("/soap/IXELVOInfo"));
    QCOMPARE(request.soapAction, QStringLiteral("\"urn:XELVOInfoIntf-IXELVOInfo#GetNotices\""));
    QCOMPARE(request.request, SoftwareId);
    // With no window there is no title, text or read-only state to compare.
    if (!shown)
        return;
    QCOMPARE(board.title, QStringLiteral("Объявления"));
    QCOMPARE(board.text, text);
    QVERIFY(board.readOnly);
}

void TestNotices::failureShowsOneBox_data()
{
    QTest::addColumn<int>("status"); // 200: a refusal; 0: no server
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << 200 << "Доска объявлений временно недоступна";
    QTest::newRow("503") << 503 << "(503) Сервис недоступен";
    QTest::newRow("no server") << 0 << "(1) Невозможно установить соединение с сервером";
}

void TestNotices::failureShowsOneBox()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    FakeSoapServer fake;
    fake.setStanding(QStringLiteral("GetNotices"),
                     status == 200 ? notices(false, QStringLiteral("Доска объявлений временно недоступна"))
                                   : FakeReply::http(status, "Failed"));
    // The no-server row points at port 1 on the local host, where the connection fails before any
    // reply arrives.
    TMessageBoard mb = boardFor(status == 0 ? QStringLiteral("http://127.0.0.1:1/Info.dll") : fake.baseUrl());
    Board board;
    QVERIFY(!execute(mb, &board));
    QVERIFY(!board.shown);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, text);
    QCOMPARE(ui::MessageBox::lastBox().title, QString()); // the waiting window has no caption
    QCOMPARE(ui::MessageBox::lastBox().buttons, ui::Buttons{ui::Button::Ok});
    // A failure is reported by the single box alone, so ErrorMessage stays empty. This differs
    // from missing inputs, which keep a message and show no box.
    QCOMPARE(mb.ErrorMessage(), QString());
}

void TestNotices::waitingWindowCannotBeClosed()
{
    FakeSoapServer fake;
    // No notices: the fetch alone decides the result.
    fake.setStanding(QStringLiteral("GetNotices"), notices(true, QString()).delayed(1000));
    TMessageBoard mb = boardFor(fake.baseUrl());
    bool stayed = false;
    testsupport::whenModal<services::TfmBackground>([&stayed](services::TfmBackground &waiting) {
        QTest::keyClick(&waiting, Qt::Key_Escape);
        waiting.close();
        // stayed is read right after both attempts; true means neither of them hid the
        // TfmBackground window.
        stayed = waiting.isVisible();
    });
    QVERIFY(mb.Execute());
    QVERIFY(stayed);
    // Exactly one request shows that the close attempts neither cancelled nor repeated the fetch.
    QCOMPARE(fake.requestCount(), 1);
}

void TestNotices::missingInputsShowNothing_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("softwareId");
    QTest::addColumn<QString>("error");
    QTest::newRow("no URL") << "" << SoftwareId << "Не задан путь подключения";
    QTest::newRow("no application id") << "http://x"
                                       << ""
                                       << "Не задан идентификатор приложения";
}

void TestNotices::missingInputsShowNothing()
{
    QFETCH(QString, url);
    QFETCH(QString, softwareId);
    QFETCH(QString, error);
    FakeSoapServer fake;
    // The no-URL row keeps its empty url; the other row uses the fake's address, so only the
    // missing id can fail it.
    TMessageBoard mb = boardFor(url.isEmpty() ? url : fake.baseUrl());
    mb.SoftwareID = softwareId;
    QVERIFY(!mb.Execute());
    QCOMPARE(mb.ErrorMessage(), error);
    // Inputs are checked before anything is sent, so the fake server records no request.
    QCOMPARE(fake.requestCount(), 0);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    // About returns this fixed text even after a failed Execute.
    QCOMPARE(mb.About(), QStringLiteral("XELVO MessageBoard v1.01"));
}

QTEST_MAIN(TestNotices)
#include "tst_notices.moc"
