// The worker pattern, the status texts and the password worker against a scripted login service.
#include "FakeSoapServer.h"
#include "LoginIntf.h"
#include "LoginThreads.h"
#include "LoginWorker.h"
#include "SoapEnvelope.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <stdexcept>

using namespace login;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;

// Registers FakeReply with Qt's meta-type system, so QTest data rows can carry it as a column
// value that addColumn and QFETCH accept.
Q_DECLARE_METATYPE(testsupport::FakeReply)

namespace {

// What reached the component, and on which thread.
struct Recorder
{
    // Callback names in the order they arrived. Tests compare the whole list, so a repeated,
    // missing or extra callback fails the comparison.
    QStringList calls;
    // Set once any callback runs on a thread other than qApp's, and never cleared. A single stray
    // call is therefore enough to fail the check.
    bool offMainThread = false;
    // Shared with ScriptedWorker, whose result callback stores its plain string output in
    // SessionKey.
    TLoginResult result;
    bool hadError = false;
    QString errorText;
    // -1 means no error callback has run yet. It is kept apart from 0, which faults, a missing
    // session key and thrown exceptions are all expected to report.
    int errorCode = -1;
    // Whether the error callback received a non-null EWorkerError. The throw-42 case expects
    // false; every other failure expects true.
    bool errorObject = false;

    // Every callback calls this first, so both the order and the thread of each call are recorded
    // at one point.
    void note(const QString &call)
    {
        calls << call;
        if (QThread::currentThread() != qApp->thread())
            offMainThread = true;
    }
};

// Builds the raw SOAP body of a LoginByPassword answer carrying one AuthorizedUserData. The last
// argument is handed to writeResponse as its option: the success test passes true, and the failure
// rows keep false. An empty sessionKey gives the reply that the "no session key" row expects to
// fail.
QByteArray loginReply(const QString &sessionKey, int trader, int firm, int role, bool multiRef = false)
{
    TAuthorizedUserData user;
    user.SessionKey = sessionKey;
    user.IDTrader = trader;
    user.IDFirm = firm;
    user.IDRole = role;
    return protocol::soap::writeResponse(ILoginNs, QStringLiteral("LoginByPassword"),
                                         {ToSoap(QStringLiteral("AuthorizedUserData"), user)}, {multiRef});
}

// A worker whose Work the test scripts, to reach the pattern without a service.
struct Plain
{
    QString value;
};
// A TWorker over Plain whose three callbacks feed a Recorder. The data callback always sets
// "input", so a Work that appends "!" yields "input!". The lambdas hold the Recorder by reference,
// so the Recorder has to outlive every callback.
class ScriptedWorker : public TWorker<Plain, Plain>
{
public:
    ScriptedWorker(std::function<Plain(const Plain &)> work, Recorder &rec, QObject *receiver)
        : TWorker(
              [&rec](Plain &in) {
                  rec.note(QStringLiteral("data"));
                  in.value = QStringLiteral("input");
              },
              [&rec](const Plain &out) {
                  rec.note(QStringLiteral("result"));
                  rec.result.SessionKey = out.value;
              },
              [&rec](const EWorkerError *e, int code) {
                  rec.note(QStringLiteral("error"));
                  rec.errorObject = e != nullptr;
                  rec.errorText = ErrorDisplayText(e, code);
                  rec.errorCode = code;
              },
              receiver),
          m_work(std::move(work))
    {
    }

protected:
    // Runs the scripted function on the worker's thread. Whatever it throws is what the exception
    // test expects to reach the error callback on the main thread.
    Plain Work(const Plain &inputs) override { return m_work(inputs); }

private:
    std::function<Plain(const Plain &)> m_work;
};

// Binds an ephemeral localhost port, reads its number and closes the listener. A connection to
// that port right afterwards is then expected to be refused.
int refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestLoginWorker : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup, so each test function gets a fresh queue of scripted
    // replies and a fresh request log.
    FakeSoapServer *m_server = nullptr;
    // The receiver handed to every worker. The abandonment test resets it early to see what a
    // worker does when its receiver is gone.
    std::unique_ptr<QObject> m_receiver;

    // Starts a TClienLoginThread through StartWorker. The three callbacks record into rec on the
    // calling side. Strings and settings are captured by value and rec by reference. The returned
    // QPointer goes null once the worker frees itself, which the abandonment test waits on.
    QPointer<TWorkerThread> startPasswordWorker(Recorder &rec, const QString &url, const QString &login,
                                                const QString &password,
                                                const protocol::HttpSettings &http = {})
    {
        return StartWorker<TClienLoginThread>(
                   [&rec, url, login, password, http](TPasswordLoginData &d) {
                       rec.note(QStringLiteral("data"));
                       // Checks that the data callback gets a cleared input struct, not one left
                       // over from earlier. QVERIFY returns from the lambda on failure.
                       QVERIFY(d.Login.isEmpty() && d.Common.LoginURL.isEmpty()); // inputs start cleared
                       d.Login = login;
                       d.Password = password;
                       // A fixed application id and version. The success test expects both back,
                       // unchanged, in the IDApplication and ApplicationVersion members of the
                       // request.
                       d.Common.SoftwareID = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
                       d.Common.Version = QStringLiteral("1.146.0.0");
                       d.Common.LoginURL = url;
                       // Default HttpSettings unless a test passes its own. The transport test
                       // uses this to set a 1-second timeout.
                       d.Common.Http = http;
                   },
                   [&rec](const TLoginResult &r) {
                       rec.note(QStringLiteral("result"));
                       rec.result = r;
                   },
                   [&rec](const EWorkerError *e, int code) {
                       rec.note(QStringLiteral("error"));
                       rec.hadError = true;
                       rec.errorObject = e != nullptr;
                       rec.errorText = ErrorDisplayText(e, code);
                       rec.errorCode = code;
                   },
                   m_receiver.get())
            .data();
    }

private slots:
    void init()
    {
        m_server = new FakeSoapServer;
        m_receiver = std::make_unique<QObject>();
    }
    void cleanup()
    {
        // Waits until every worker thread has finished before the receiver and the fake server are
        // destroyed, so no late callback or request reaches a freed object.
        QTRY_COMPARE(TWorkerThread::LiveWorkers(), 0);
        m_receiver.reset();
        delete m_server;
        m_server = nullptr;
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("text");
        // The HttpTextVariant values travel through int columns and are cast back in statusTexts.
        const int L = int(HttpTextVariant::Login), U = int(HttpTextVariant::Update),
                  P = int(HttpTextVariant::PathLoader);
        // For 400 and 502 the Login and Update variants expect different wording. The other codes
        // expect one text whatever the variant.
        QTest::newRow("400") << 400 << "x" << L << "Плохой запрос";
        QTest::newRow("400 update") << 400 << "x" << U << "Некорректный запрос";
        QTest::newRow("401") << 401 << "x" << U << "Не авторизован";
        QTest::newRow("403") << 403 << "x" << L << "Запрещено";
        QTest::newRow("404") << 404 << "x" << P << "Ресурс не найден";
        QTest::newRow("407") << 407 << "x" << L << "Необходима авторизация прокси";
        QTest::newRow("408") << 408 << "x" << L << "Время ожидания истекло";
        QTest::newRow("500") << 500 << "x" << L << "Внутренняя ошибка сервера";
        QTest::newRow("502") << 502 << "x" << L << "Плохой шлюз";
        QTest::newRow("502 update") << 502 << "x" << U << "Некорректный шлюз";
        QTest::newRow("503") << 503 << "x" << U << "Сервис недоступен";
        // A status missing from the table returns the message unchanged. Here 418 gives back "HTTP
        // 418 teapot" verbatim.
        QTest::newRow("other status keeps the message") << 418 << "HTTP 418 teapot" << L << "HTTP 418 teapot";
        // Status 1 with the message in mixed case still maps to the Russian text, so the message
        // match is expected to ignore case.
        QTest::newRow("no connection, any case")
            << 1 << "Error: A CONNECTION with the server could not be established" << U
            << "Невозможно установить соединение с сервером";
        // The same reset message is translated for the PathLoader variant but kept as is for
        // Login, as the next row checks.
        QTest::newRow("reset, path discovery")
            << 2 << "The connection with the server was reset" << P << "Соединение с сервером было сброшено";
        QTest::newRow("reset, login keeps it") << 2 << "The connection with the server was reset" << L
                                               << "The connection with the server was reset";
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, variant);
        QFETCH(QString, text);
        QCOMPARE(HttpStatusText(status, message, HttpTextVariant(variant)), text);
    }

    void messageWithCode()
    {
        // A positive code is put in parentheses before the text, e.g. 503 gives "(503) …". A code
        // of 0 or below leaves the text alone.
        QCOMPARE(MessageWithCode(QStringLiteral("Сервис недоступен"), 503),
                 QStringLiteral("(503) Сервис недоступен"));
        QCOMPARE(MessageWithCode(QStringLiteral("Отказ"), 0), QStringLiteral("Отказ"));
        QCOMPARE(MessageWithCode(QStringLiteral("Отказ"), -5), QStringLiteral("Отказ"));
        // With no error object and code 407, the display text is just the prefix over an empty
        // message.
        QCOMPARE(ErrorDisplayText(nullptr, 407), QStringLiteral("(407) "));
    }

    // The server's day count becomes the signing time; a value no clock gives is no time at all
    // instead of an overflow in the conversion.
    void signingTimeFromServer()
    {
        // Day zero is 1899-12-30 00:00 UTC, and the fraction is the time of day. For example,
        // 46000.5 is 46000 days plus 12 hours, and -1.25 is 30 hours before day zero.
        const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
        QCOMPARE(SigningTimeFromServer(0), base);
        QCOMPARE(SigningTimeFromServer(46000.5), base.addDays(46000).addSecs(12 * 3600));
        QCOMPARE(SigningTimeFromServer(-1.25), base.addSecs(-30 * 3600));
        // Values far outside any date, the infinities and NaN must all give an invalid QDateTime.
        // The number goes into the failure message so the failing value can be seen.
        for (double wild : {1e300, -1e19, qInf(), -qInf(), qQNaN()})
            QVERIFY2(!SigningTimeFromServer(wild).isValid(), qPrintable(QString::number(wild)));
    }

    // The request that goes out and the callbacks that come back, in order, on the main thread.
    void passwordLoginSendsDigestAndReportsResult()
    {
        // Only the LoginByPassword operation is answered. The true flag makes this the one reply
        // built with writeResponse's option set.
        m_server->enqueue(QStringLiteral("LoginByPassword"),
                          FakeReply::raw(loginReply(QStringLiteral("KEY-1"), 3, 4, 5, true), "text/xml"));
        Recorder rec;
        // The URL has spaces before and after it. The request path checked below shows they are
        // trimmed and "/soap/ILoginSRV" is appended after "/Login.dll".
        startPasswordWorker(rec, QStringLiteral("  ") + m_server->baseUrl() + QStringLiteral("/Login.dll "),
                            QStringLiteral("buyer1"), QStringLiteral("buyer1"));
        // Polls until exactly "data" and then "result" have arrived. A second result or an error
        // would make the lists differ.
        QTRY_COMPARE(rec.calls, (QStringList{"data", "result"}));
        QVERIFY(!rec.offMainThread);
        QCOMPARE(rec.result.SessionKey, QStringLiteral("KEY-1"));
        QCOMPARE(rec.result.TraderID, 3);
        QCOMPARE(rec.result.FirmID, 4);
        QCOMPARE(rec.result.Role, 5);

        const auto sent = m_server->lastRequest();
        QCOMPARE(sent.path, QByteArray("/Login.dll/soap/ILoginSRV"));
        // The SOAPAction header is sent with its own double quotes around the namespace#operation
        // value.
        QCOMPARE(sent.soapAction, QStringLiteral("\"urn:LoginIntf-ILogin#LoginByPassword\""));
        QCOMPARE(sent.message.operationNs, ILoginNs);
        const auto *data = sent.message.part(QStringLiteral("AuthorisationData"));
        QVERIFY(data);
        // Checked on the raw body because the parsed part would not show the prefix. The struct
        // must be typed through an NS2 prefix bound to urn:LoginClasses.
        QVERIFY(sent.body.contains(R"(xmlns:NS2="urn:LoginClasses" xsi:type="NS2:TAuthorisationData")"));
        QCOMPARE(data->memberText(QStringLiteral("Login")), QStringLiteral("buyer1"));
        // The password is not sent as typed: the member carries the 32-character hex digest the
        // test expects for this login and password pair.
        QCOMPARE(data->memberText(QStringLiteral("Password")),
                 QStringLiteral("5CBD9D629096842872FDC665D2D03BA3"));
        QCOMPARE(data->memberText(QStringLiteral("IDApplication")),
                 QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}"));
        QCOMPARE(data->memberText(QStringLiteral("ApplicationVersion")), QStringLiteral("1.146.0.0"));
    }

    void failuresEndWithOneErrorCallback_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("503") << FakeReply::http(503, "Service Unavailable") << 503
                             << "(503) Сервис недоступен";
        QTest::newRow("407") << FakeReply::http(407, "Proxy Authentication Required") << 407
                             << "(407) Необходима авторизация прокси";
        QTest::newRow("500 page") << FakeReply::http(500, "Internal Server Error", "<html>oops</html>") << 500
                                  << "(500) Внутренняя ошибка сервера";
        // A SOAP fault keeps its own text and reports code 0, so no "(code)" prefix is added.
        QTest::newRow("fault keeps its text, no code")
            << FakeReply::fault(QStringLiteral("Неверное имя пользователя или пароль")) << 0
            << "Неверное имя пользователя или пароль";
        // A well-formed answer whose SessionKey is empty still counts as a failure, with its own
        // message and code 0.
        QTest::newRow("reply without a session key") << FakeReply::raw(loginReply({}, 3, 4, 5), "text/xml")
                                                     << 0 << "Сервер входа не вернул ключ сессии";
    }
    void failuresEndWithOneErrorCallback()
    {
        QFETCH(FakeReply, reply);
        QFETCH(int, code);
        QFETCH(QString, text);
        m_server->enqueue({}, reply);
        Recorder rec;
        startPasswordWorker(rec, m_server->baseUrl(), QStringLiteral("buyer1"), QStringLiteral("x"));
        // Waits for the worker to be gone, not for the first callback. A duplicate callback that
        // arrives late is then still caught by the list comparison.
        QTRY_COMPARE(TWorkerThread::LiveWorkers(), 0);
        QCOMPARE(rec.calls, (QStringList{"data", "error"}));
        QVERIFY(!rec.offMainThread);
        QVERIFY(rec.errorObject);
        QCOMPARE(rec.errorCode, code);
        QCOMPARE(rec.errorText, text);
    }

    void refusedConnectionShowsItsCode()
    {
        Recorder rec;
        startPasswordWorker(rec, QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()),
                            QStringLiteral("a"), QStringLiteral("b"));
        QTRY_COMPARE(rec.calls, (QStringList{"data", "error"}));
        // The code is the QNetworkReply error value. The same number appears in the parentheses of
        // the display text.
        QCOMPARE(rec.errorCode, int(QNetworkReply::ConnectionRefusedError));
        QCOMPARE(rec.errorText, QStringLiteral("(%1) Невозможно установить соединение с сервером")
                                    .arg(int(QNetworkReply::ConnectionRefusedError)));
    }

    // Failures below HTTP reach the user in Russian with their code; the [Http] values apply.
    void transportFailuresInRussian_data()
    {
        QTest::addColumn<bool>("tlsServer");
        QTest::addColumn<bool>("httpsUrl");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The reply is held back 3 s against a 1 s timeout, so the time-out row fails on the
        // clock, not on the answer.
        QTest::newRow("time-out") << false << false << int(QNetworkReply::TimeoutError)
                                  << "Превышено время ожидания ответа от сервера (таймаут 1 с)";
        // A TLS server whose certificate the client does not trust. The handshake fails with the
        // untrusted-issuer wording.
        QTest::newRow("certificate not trusted")
            << true << true << int(QNetworkReply::SslHandshakeFailedError)
            << "Сертификат сервера не прошёл проверку: сертификат выдан не доверенным центром";
        // An https URL aimed at the plain HTTP fake. It gives the same handshake error code with
        // different wording.
        QTest::newRow("https to a plain port") << false << true << int(QNetworkReply::SslHandshakeFailedError)
                                               << "Сервер не поддерживает защищённое соединение (HTTPS)";
    }
    void transportFailuresInRussian()
    {
        QFETCH(bool, tlsServer);
        QFETCH(bool, httpsUrl);
        QFETCH(int, code);
        QFETCH(QString, text);
        // The TLS server exists only for its row and is destroyed when the function returns. The
        // other rows use the plain fake from init.
        std::unique_ptr<FakeSoapServer> tls;
        if (tlsServer)
            tls = std::make_unique<FakeSoapServer>(
                testsupport::TlsIdentity{QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.crt"),
                                         QStringLiteral(TIMBERDESK_TEST_DATA "/exchange-test.key")});
        FakeSoapServer *server = tls ? tls.get() : m_server;
        // Every row gets the same slow, valid answer, so any failure here comes from the transport
        // and not from the reply.
        server->enqueue({},
                        FakeReply::raw(loginReply(QStringLiteral("K"), 3, 4, 5), "text/xml").delayed(3000));
        QString url = server->baseUrl();
        // Only the scheme changes; host and port stay those of the chosen server.
        if (httpsUrl)
            url.replace(QLatin1String("http:"), QLatin1String("https:"));
        protocol::HttpSettings http;
        http.TimeoutSeconds = 1;
        Recorder rec;
        startPasswordWorker(rec, url, QStringLiteral("a"), QStringLiteral("b"), http);
        QTRY_COMPARE(rec.calls, (QStringList{"data", "error"}));
        QCOMPARE(rec.errorCode, code);
        // Transport failures append the full service URL in parentheses after the text.
        // HTTP-status failures in failuresEndWithOneErrorCallback do not.
        QCOMPARE(rec.errorText, QStringLiteral("(%1) %2 (%3/soap/ILoginSRV)").arg(code).arg(text, url));
    }

    // Abandoned while the service is still answering: the late answer reaches nobody.
    void abandonedWorkerHandsNothingOver_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("destroyReceiver");
        const auto ok = FakeReply::raw(loginReply(QStringLiteral("LATE"), 3, 4, 5), "text/xml");
        // held() keeps the answer on the server until release(), so the test decides that it
        // leaves only after the worker was abandoned.
        QTest::newRow("result, abandoned") << FakeReply(ok).held() << false;
        QTest::newRow("fault, abandoned") << FakeReply::fault(QStringLiteral("late")).held() << false;
        // Here the receiver is destroyed instead of calling Abandon. The late answer must be
        // dropped just the same.
        QTest::newRow("result, receiver gone") << FakeReply(ok).held() << true;
    }
    void abandonedWorkerHandsNothingOver()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, destroyReceiver);
        m_server->enqueue({}, reply);
        Recorder rec;
        QPointer<TWorkerThread> worker =
            startPasswordWorker(rec, m_server->baseUrl(), QStringLiteral("buyer1"), QStringLiteral("buyer1"));
        // Waits until the request has arrived, so the worker is in the middle of its call when it
        // is left.
        QTRY_COMPARE(m_server->requestCount(), 1);
        if (destroyReceiver)
            m_receiver.reset();
        else
            worker->Abandon();
        m_server->release();          // the answer comes only after the worker was left
        QTRY_VERIFY(worker.isNull()); // it frees itself
        // Only the data callback ran: neither result nor error reached the Recorder.
        QCOMPARE(rec.calls, QStringList{"data"});
        QVERIFY(rec.result.SessionKey.isEmpty());
    }

    void exceptionsOfWorkReachTheErrorCallback()
    {
        Recorder plain;
        // A std::runtime_error's message becomes the error text, with code 0 and so no prefix.
        StartWorker<ScriptedWorker>([](const Plain &) -> Plain { throw std::runtime_error("Сбой подписи"); },
                                    plain, m_receiver.get());
        QTRY_COMPARE(plain.calls, (QStringList{"data", "error"}));
        QCOMPARE(plain.errorText, QStringLiteral("Сбой подписи"));
        QCOMPARE(plain.errorCode, 0);

        Recorder unknown;
        // A thrown value that is not a std::exception still reaches the error callback, but with a
        // null error object.
        StartWorker<ScriptedWorker>([](const Plain &) -> Plain { throw 42; }, unknown, m_receiver.get());
        QTRY_COMPARE(unknown.calls, (QStringList{"data", "error"}));
        QVERIFY(!unknown.errorObject);

        Recorder fine;
        // With a null receiver the callbacks still arrive, as the expected data/result list shows.
        StartWorker<ScriptedWorker>([](const Plain &in) { return Plain{in.value + QStringLiteral("!")}; },
                                    fine, nullptr);
        QTRY_COMPARE(fine.calls, (QStringList{"data", "result"}));
        QCOMPARE(fine.result.SessionKey, QStringLiteral("input!"));
    }

    // Abandoned with the result already on its way to the user-interface thread: still not delivered.
    void abandonedWhileResultIsQueued()
    {
        Recorder rec;
        QPointer<ScriptedWorker> worker;
        int handOffs = 0;
        // Counts meta-call events posted to qApp. The test relies on the first being the input
        // fetch and the second the result hand-off. Abandon runs inside the filter, before that
        // second event is delivered, so the result is already queued when the worker is left.
        struct AbandonOnSecondHandOff : QObject
        {
            std::function<void()> onEvent;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (watched == qApp && event->type() == QEvent::MetaCall)
                    onEvent();
                // Returning false lets the event go on to be delivered normally. The filter only
                // watches it.
                return false;
            }
        } filter;
        filter.onEvent = [&] {
            // The QPointer check skips the call if the worker has already been freed.
            if (++handOffs == 2 && worker)
                worker->Abandon();
        };
        // Installed only around this one worker and removed once it has freed itself, so no other
        // test counts events.
        qApp->installEventFilter(&filter);
        worker = StartWorker<ScriptedWorker>([](const Plain &in) { return in; }, rec, m_receiver.get());
        QTRY_VERIFY(worker.isNull());
        qApp->removeEventFilter(&filter);
        // Exactly two hand-offs: the input fetch and the queued result that was then dropped.
        QCOMPARE(handOffs, 2);
        QCOMPARE(rec.calls, QStringList{"data"});
    }

    // Abandoned before its inputs are fetched, a worker makes no call at all.
    void abandonedBeforeStartMakesNoCall()
    {
        Recorder rec;
        // Built directly rather than through StartWorker, so Abandon can come before start(). The
        // result and error callbacks are left empty because neither may run.
        auto *worker = new TClienLoginThread(
            [&rec](TPasswordLoginData &) { rec.note(QStringLiteral("data")); }, {}, {}, m_receiver.get());
        QPointer<TWorkerThread> guard(worker);
        worker->Abandon();
        worker->start();
        QTRY_VERIFY(guard.isNull());
        // Not even the data callback ran, and no request reached the server.
        QVERIFY(rec.calls.isEmpty());
        QCOMPARE(m_server->requestCount(), 0);
    }
};

QTEST_MAIN(TestLoginWorker)
#include "tst_loginworker.moc"
