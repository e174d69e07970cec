/*
 * Turns worker failures into the texts components show and runs the worker thread's life. Each
 * TWorkerThread counts itself live from construction to destruction and deletes itself once its
 * run finishes. run calls Execute and turns any escaping exception into one error callback. Every
 * hand-off posts a lambda to the application object and blocks the worker until the last copy of
 * that lambda is destroyed, whether it ran or was dropped. m_reported keeps a result and an error
 * from both being reported, and m_abandoned stops any callback that has not started yet.
 */
#include "LoginWorker.h"

#include "ServiceSettings.h"
#include "SoapClient.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace login {

QString HttpStatusText(int status, const QString &message, HttpTextVariant variant)
{
    const bool update = variant == HttpTextVariant::Update;
    // The status is matched first, so 404 gives "Ресурс не найден" whatever the message says. The
    // variant changes only 400 and 502 for Update, and the reset text is used only for PathLoader.
    switch (status) {
    case 400:
        return update ? QStringLiteral("Некорректный запрос") : QStringLiteral("Плохой запрос");
    case 401:
        return QStringLiteral("Не авторизован");
    case 403:
        return QStringLiteral("Запрещено");
    case 404:
        return QStringLiteral("Ресурс не найден");
    case 407:
        return QStringLiteral("Необходима авторизация прокси");
    case 408:
        return QStringLiteral("Время ожидания истекло");
    case 500:
        return QStringLiteral("Внутренняя ошибка сервера");
    case 502:
        return update ? QStringLiteral("Некорректный шлюз") : QStringLiteral("Плохой шлюз");
    case 503:
        return QStringLiteral("Сервис недоступен");
    default:
        break;
    }
    // Lower-cased, so the English phrases from TransportMessage match whatever their case.
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("a connection with the server could not be established")))
        return QStringLiteral("Невозможно установить соединение с сервером");
    if (variant == HttpTextVariant::PathLoader &&
        lower.contains(QLatin1String("the connection with the server was reset")))
        return QStringLiteral("Соединение с сервером было сброшено");
    return message;
}

QString MessageWithCode(const QString &text, int code)
{
    // A code of 0 or below leaves the text bare. Code 404 with "X" gives "(404) X".
    if (code <= 0)
        return text;
    return QLatin1Char('(') + QString::number(code) + QStringLiteral(") ") + text;
}

QString ErrorDisplayText(const EWorkerError *error, int errorCode)
{
    // A null error still gets its code, so code 503 gives "(503) " with nothing after it.
    return MessageWithCode(error ? error->message() : QString(), errorCode);
}

namespace {

// Raised by each constructor and lowered by each destructor, and read by LiveWorkers from another
// thread, so it is atomic.
std::atomic<int> liveWorkers{0};

// Our network library words its failures differently from the platform transport whose messages
// the status texts look for; the connection failures are given in the platform's words.
QString TransportMessage(const protocol::SoapError &error)
{
    // Only these network codes are reworded into the phrases HttpStatusText looks for. Every other
    // code keeps the library's own message.
    switch (QNetworkReply::NetworkError(error.networkErrorCode())) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("A connection with the server could not be established");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("The connection with the server was reset");
    default:
        return error.message();
    }
}

} // namespace

bool TranslateTransportFailure(const protocol::SoapError &error, HttpTextVariant variant, int &errorCode,
                               QString &text)
{
    if (!error.isTransportFailure())
        return false;
    // An HTTP status wins. Next, a proxy-authentication error is counted as 407. Otherwise the raw
    // network error code is used, and its text then comes from the message checks in
    // HttpStatusText.
    if (error.httpStatus() > 0) {
        errorCode = error.httpStatus();
    } else if (error.networkErrorCode() == QNetworkReply::ProxyAuthenticationRequiredError) {
        errorCode = 407; // the proxy's refusal arrives without its status
    } else {
        errorCode = error.networkErrorCode();
    }
    text = HttpStatusText(errorCode, TransportMessage(error), variant);
    return true;
}

void SetUpSoapClient(protocol::SoapClient &client, const QString &baseURL, const QString &servicePath,
                     const protocol::HttpSettings &http, const QString &proxy, const QString &proxyUserName,
                     const QString &proxyPassword)
{
    client.setEndpoint(baseURL.trimmed() + servicePath);
    client.setSettings(protocol::ServiceSettings(http, {proxy, proxyUserName, proxyPassword}));
}

TWorkerThread::TWorkerThread(QObject *receiver, TSendErrorToComponent sendError, HttpTextVariant variant)
    : m_receiver(receiver), m_hasReceiver(receiver != nullptr), m_sendError(std::move(sendError)),
      m_variant(variant)
{
    // deleteLater runs in the event loop of the thread the object lives in, after run has
    // returned.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    ++liveWorkers;
}

TWorkerThread::~TWorkerThread()
{
    --liveWorkers;
}

int TWorkerThread::LiveWorkers()
{
    return liveWorkers.load();
}

void TWorkerThread::Abandon()
{
    m_abandoned.store(true);
}

bool TWorkerThread::SyncHandOff(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Nothing is posted without an application, or once abandoned, and false is returned at once.
    if (m_abandoned.load() || !app)
        return false;

    // A queued call whose last copy, run or dropped with the application, wakes the worker: the
    // same as a blocking queued connection, but with waits the thread checkers understand.
    struct State
    {
        std::mutex mutex;
        std::condition_variable woken;
        bool done = false;
        bool ran = false;
    };
    struct Waker
    {
        std::shared_ptr<State> state;
        ~Waker()
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->woken.notify_all();
        }
    };
    auto state = std::make_shared<State>();
    // The Waker's destructor marks done. It runs when the last copy of the lambda is destroyed,
    // whether the lambda ran, returned early or was dropped unrun with the event queue.
    std::shared_ptr<Waker> waker(new Waker{state});
    QMetaObject::invokeMethod(
        app,
        [this, &fn, waker] {
            // Checked again on the user-interface thread. An abandon after posting, or a receiver
            // destroyed since, skips fn and leaves ran false.
            if (m_abandoned.load() || (m_hasReceiver && !m_receiver))
                return;
            fn();
            std::lock_guard<std::mutex> lock(waker->state->mutex);
            waker->state->ran = true;
        },
        Qt::QueuedConnection);
    // The worker drops its own copy here. If it kept it, the Waker would outlive the lambda and
    // the wait below would never end.
    waker.reset();

    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers a wake-up that fired before the wait began, as well as spurious
    // wake-ups.
    state->woken.wait(lock, [&] { return state->done; });
    return state->ran;
}

bool TWorkerThread::DeliverResult(const std::function<void()> &fn)
{
    // Marked first: whatever happens in the hand-off, no error callback follows a result.
    m_reported = true;
    return SyncHandOff(fn);
}

void TWorkerThread::HandleThreadException(std::exception_ptr exception)
{
    // An exception that comes after a result or an error has been handed off gets no second
    // callback.
    if (m_reported)
        return;
    std::unique_ptr<EWorkerError> error;
    try {
        std::rethrow_exception(exception);
    } catch (const protocol::SoapError &e) {
        QString text = e.message();
        TranslateTransportFailure(e, m_variant, FErrorCode, text);
        error = std::make_unique<EWorkerError>(text);
    } catch (const EWorkerError &e) {
        error = std::make_unique<EWorkerError>(e.message());
    } catch (const std::exception &e) {
        // what() is read as UTF-8.
        error = std::make_unique<EWorkerError>(QString::fromUtf8(e.what()));
    } catch (...) {
        // Unknown exceptions reach the component without an error object.
    }
    // Marked before the hand-off, like DeliverResult. If this worker is abandoned or its receiver
    // is gone, the callback is skipped and error is freed after the wait.
    m_reported = true;
    const int code = FErrorCode;
    SyncHandOff([&] {
        if (m_sendError)
            m_sendError(error.get(), code);
    });
}

void TWorkerThread::run()
{
    try {
        Execute();
    } catch (...) {
        // Exceptions of any type are caught, including those not derived from std::exception.
        HandleThreadException(std::current_exception());
    }
    // Cleared once the run ends, by result or by error.
    FErrorCode = 0;
}

} // namespace login
