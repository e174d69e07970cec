// ID-card signing through the reader service: the request, the answer's codes and their messages,
// HTTP errors and a service that is not there or too slow.
#include "FakeSoapServer.h"
#include "IdCardOperation.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>
#include <thread>

using testsupport::FakeReply;
using testsupport::FakeSoapServer;

namespace {
// The one message expected from EIdCardTransportError in both serviceAbsent and serviceTooSlow,
// whether the connection is refused or the deadline passes. It speaks of the reader service on
// this computer, not of the exchange.
const QString ReaderDown =
    QStringLiteral("Служба считывателя ID-карт на этом компьютере не отвечает. Проверьте, запущена ли она.");
}

class TestIdCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeSoapServer> m_server;

    // Each signing request goes to the fake server under this path, which postsTheData checks
    // arrives as /sign_kta_cms.
    QString url() const { return m_server->baseUrl() + QStringLiteral("/sign_kta_cms"); }

    // The message SignStringIdCard raises for an answer, empty when it signs.
    QString signingError(const FakeReply &reply)
    {
        // Queues the one reply the next request gets. init clears the queue before each test, so a
        // reply left from an earlier row cannot answer this one.
        m_server->enqueue({}, reply);
        try {
            QString signature;
            // A fresh operation built from the URL alone, so it runs with its default timeout.
            // Only the outcome matters here, not the data sent.
            TIDCardOperation(url()).SignStringIdCard(QStringLiteral("ZGF0YQ=="), signature);
            // An empty result means the call signed. Every httpStatuses row expects a message, so
            // an unexpected success fails the comparison.
            return {};
        } catch (const ESignatureError &e) {
            // Only ESignatureError is caught here; exceptions of other types leave this helper.
            return e.Message();
        }
    }

private slots:
    // One fake server serves the whole class; it is created once here rather than for each test.
    void initTestCase() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanupTestCase() { m_server.reset(); }
    // Drops queued replies and recorded requests so each test starts with an empty server.
    void init() { m_server->clear(); }

    // The response text goes straight to ParseIdCardResponse, with no HTTP. signedOk picks whether
    // text is compared with Signature or with Error.
    void answers_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<bool>("signedOk");
        QTest::addColumn<QString>("text"); // the signature, or the message
        // In this table, only a numeric code of 36864 together with a non-empty string sig signs.
        // The signature comes back as given, padding included.
        QTest::newRow("signed, numeric code") << R"({"error":36864,"sig":"MIAG+/=="})" << true << "MIAG+/==";
        // Blanks and line breaks inside sig are kept, so the parser does no trimming.
        QTest::newRow("signature unchanged")
            << R"({"sig":"  a\r\nb  ","error":36864})" << true << "  a\r\nb  ";
        // A code written as a string still counts as that code. Without a signature, though, the
        // result is the generic no-signature message and not an unknown-code text.
        QTest::newRow("code as text, no signature")
            << R"({"error":"36864"})" << false << "Не удалось получить выработанную подпись";
        QTest::newRow("empty signature")
            << R"({"error":36864,"sig":""})" << false << "Не удалось получить выработанную подпись";
        QTest::newRow("signature not a text")
            << R"({"error":36864,"sig":12})" << false << "Не удалось получить выработанную подпись";
        QTest::newRow("PIN 1") << R"({"error":25538})" << false << "Неверный PIN 1";
        QTest::newRow("PIN 2") << R"({"error":-1})" << false << "Неверный PIN 2";
        // The string "1" is read like the number 1.
        QTest::newRow("no card, code as text") << R"({"error":"1"})" << false << "Нет карты";
        QTest::newRow("shared CRL message") << R"({"error":920})" << false << "Не удалось загрузить CRL";
        QTest::newRow("late signature, no-break space")
            << R"({"error":903})" << false << QStringLiteral("ЭЦП вычислена позже, чем 300\u00a0с");
        // An unknown code gets the generic text with the number appended: 7 gives "..., код 7".
        QTest::newRow("unknown code") << R"({"error":7})" << false << "Неизвестная ошибка, код 7";
        // A missing or null error field is reported as code -99.
        QTest::newRow("no code") << "{}" << false << "Неизвестная ошибка, код -99";
        QTest::newRow("null code") << R"({"error":null})" << false << "Неизвестная ошибка, код -99";
        // A fractional number, or text that is not a number, counts as an unreadable answer rather
        // than an unknown code.
        QTest::newRow("fractional code")
            << R"({"error":1.5})" << false << "Не удалось получить выработанную подпись";
        QTest::newRow("code not a number")
            << R"({"error":"нет"})" << false << "Не удалось получить выработанную подпись";
        // Empty text, a JSON array, HTML, and an object followed by extra text all fail parsing
        // the same way.
        QTest::newRow("empty response") << "" << false << "Не удалось получить выработанную подпись";
        QTest::newRow("array") << "[36864]" << false << "Не удалось получить выработанную подпись";
        QTest::newRow("not JSON") << "<html>Error</html>" << false
                                  << "Не удалось получить выработанную подпись";
        QTest::newRow("trailing garbage")
            << R"({"error":36864,"sig":"x"} tail)" << false << "Не удалось получить выработанную подпись";
    }

    void answers()
    {
        QFETCH(QString, response);
        QFETCH(bool, signedOk);
        QFETCH(QString, text);
        const TIdCardAnswer answer = ParseIdCardResponse(response);
        QCOMPARE(answer.Signed, signedOk);
        QCOMPARE(signedOk ? answer.Signature : answer.Error, text);
    }

    // Every code of the service has its own message; those beside the ranges have none.
    void codeTable()
    {
        // Codes outside the ranges that still have messages. The loops below add the ranges
        // 201–219, 801–809 and 900–963.
        QList<int> codes = {1, -1, 25538, 100};
        for (int c = 201; c <= 219; ++c)
            codes << c;
        for (int c = 801; c <= 809; ++c)
            codes << c;
        for (int c = 900; c <= 963; ++c)
            codes << c;
        // QVERIFY2 names the failing code, since one loop covers about a hundred of them.
        for (int code : codes)
            QVERIFY2(!IdCardErrorText(code).startsWith(QStringLiteral("Неизвестная ошибка")),
                     qPrintable(QString::number(code)));
        // Neighbours of each range fall through to the unknown text with the number. So does
        // 36864, which means IdCardErrorText has no entry for the code that signs in answers.
        for (int code : {0, 2, 200, 220, 800, 810, 899, 964, 36864})
            QCOMPARE(IdCardErrorText(code),
                     QStringLiteral("Неизвестная ошибка, код ") + QString::number(code));

        // Some codes share one message: 919 and 926, 940 and 943, 908 and 917.
        QCOMPARE(IdCardErrorText(919), IdCardErrorText(926));
        QCOMPARE(IdCardErrorText(940), QStringLiteral("Не удалось найти роль в СОК"));
        QCOMPARE(IdCardErrorText(943), IdCardErrorText(940));
        QCOMPARE(IdCardErrorText(908), IdCardErrorText(917));
        QCOMPARE(IdCardErrorText(953), QStringLiteral("Идентификационная карта (КТА) не подключена"));
        QCOMPARE(IdCardErrorText(804), QStringLiteral("Отменен ввод пароля"));
        // This message holds two no-break spaces.
        QCOMPARE(IdCardErrorText(217),
                 QStringLiteral("Не удалось вернуть все структуры CMS_SignerInfo, связанные "
                                "со\u00a0структурой signedData\u00a0CMS"));
    }

    // RequestBody splits its input at the first colon into the key and value of a one-member JSON
    // object.
    void requestBody_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("data") << "data:QUJD" << QByteArray(R"({"data":"QUJD"})");
        QTest::newRow("split at the first colon") << "data:a:b" << QByteArray(R"({"data":"a:b"})");
        // Without a colon there is no member at all, only an empty object.
        QTest::newRow("no colon") << "data" << QByteArray("{}");
        // A quote in the value comes out escaped with a backslash.
        QTest::newRow("quote escaped") << "n:\"" << QByteArray("{\"n\":\"\\\"\"}");
    }

    void requestBody()
    {
        QFETCH(QString, request);
        QFETCH(QByteArray, body);
        // RequestBody is static and is checked here without any server or network.
        QCOMPARE(TIdCardPostRequestManager::RequestBody(request), body);
    }

    // Goes through the free function SignStringByIdCard and then checks what the fake server
    // recorded.
    void postsTheData()
    {
        m_server->enqueue({}, FakeReply::raw(R"({"error":36864,"sig":"U0lH"})", "application/json"));
        QString signature;
        SignStringByIdCard(QStringLiteral("ZGF0YQ=="), signature, url());
        QCOMPARE(signature, QStringLiteral("U0lH"));
        const auto request = m_server->lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/sign_kta_cms"));
        // The header is looked up under its lowercase name.
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        // The data is sent in the same {"data": ...} form that RequestBody builds from "data:...".
        QCOMPARE(request.body, QByteArray(R"({"data":"ZGF0YQ=="})"));
    }

    // The login worker signs on a thread that runs no event loop.
    void fromThreadWithoutEventLoop()
    {
        m_server->enqueue({}, FakeReply::raw(R"({"error":36864,"sig":"U0lH"})", "application/json"));
        QString signature;
        // join waits for the call to finish, so signature is only read after the thread is done
        // writing it.
        std::thread([&] { SignStringByIdCard(QStringLiteral("ZGF0YQ=="), signature, url()); }).join();
        QCOMPARE(signature, QStringLiteral("U0lH"));
    }

    // Which HTTP statuses still have their JSON body read for a code.
    void httpStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // On 400 the body's code is read and mapped to its message. A body that is not JSON gives
        // the generic text.
        QTest::newRow("400 carries the code") << 400 << QByteArray(R"({"error":1})") << "Нет карты";
        QTest::newRow("400 without JSON")
            << 400 << QByteArray("bad") << "Не удалось получить выработанную подпись";
        // On 500 the body is ignored even when it holds a valid code.
        QTest::newRow("500 body ignored")
            << 500 << QByteArray(R"({"error":1})") << "Не удалось получить выработанную подпись";
        QTest::newRow("404") << 404 << QByteArray() << "Не удалось получить выработанную подпись";
        // A 200 answer with only a code, given as a string, reports that code's message.
        QTest::newRow("200 with a code") << 200 << QByteArray(R"({"error":"805"})") << "Пароль заблокирован";
    }

    void httpStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The reason phrase "Status" is arbitrary; only the status, body and content type vary
        // between rows.
        QCOMPARE(signingError(FakeReply::http(status, "Status", body, "application/json")), message);
    }

    void serviceAbsent()
    {
        QTcpServer probe; // a port just freed, so nobody listens on it
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString deadUrl = QStringLiteral("http://127.0.0.1:%1/sign_kta_cms").arg(probe.serverPort());
        // Closing the probe leaves the port with no listener, so the connection attempt is
        // refused.
        probe.close();
        QString signature;
        try {
            SignStringByIdCard(QStringLiteral("ZGF0YQ=="), signature, deadUrl);
            QFAIL("no exception");
        } catch (const EIdCardTransportError &e) {
            // Not the exchange's "no connection": the service on this computer is what is missing.
            QCOMPARE(e.Message(), ReaderDown);
            // A refused connection is not a timeout, and it carries a non-zero network error code.
            QVERIFY(!e.TimedOut);
            QVERIFY(e.NetworkErrorCode != 0);
        }
        // On failure the output signature is left empty.
        QVERIFY(signature.isEmpty());
    }

    void serviceTooSlow()
    {
        // The reply is held back for 3000 ms, well past the 300 given to the operation below.
        m_server->enqueue(
            {}, FakeReply::raw(R"({"error":36864,"sig":"U0lH"})", "application/json").delayed(3000));
        QElapsedTimer clock;
        clock.start();
        try {
            QString signature;
            TIDCardOperation(url(), 300).SignStringIdCard(QStringLiteral("ZGF0YQ=="), signature);
            QFAIL("no exception");
        } catch (const EIdCardTransportError &e) {
            QVERIFY(e.TimedOut);
            QCOMPARE(e.Message(), ReaderDown);
        }
        // Finishing under 2500 ms shows the call gave up before the 3000 ms reply arrived. The
        // elapsed time is printed on failure.
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    }
};

// Starts the tests without a GUI application, since no widgets are involved.
QTEST_GUILESS_MAIN(TestIdCard)
#include "tst_idcard.moc"
