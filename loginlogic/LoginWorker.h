#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <exception>
#include <functional>
#include <utility>

namespace protocol {
class SoapClient;
class SoapError;
struct HttpSettings;
} // namespace protocol

// The worker pattern of the login, path discovery, update and notice services: a thread that
// fetches its inputs, makes its blocking SOAP calls and hands back either its results or its error.
// Every hand-off runs on the user-interface thread while the worker waits, so the component's
// fields are never touched from the worker; each attempt ends with exactly one result or error
// callback, and none at all once the worker has been abandoned.
namespace login {

// What an error callback receives; the message is already the text to show (without the code).
class EWorkerError : public std::exception
{
public:
    explicit EWorkerError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The update worker words two statuses differently; path discovery also names a reset connection.
enum class HttpTextVariant { Login, Update, PathLoader };

// The Russian text for an HTTP status, or for a failure below HTTP given with the transport's
// message; any other message is returned unchanged.
QString HttpStatusText(int status, const QString &message, HttpTextVariant variant = HttpTextVariant::Login);

// A message carrying a numeric code above 0 is shown as "(" + code + ") " + text.
QString MessageWithCode(const QString &text, int code);

// The text of an error callback as a component shows it: the error's message (empty without one),
// preceded by the code when there is one.
QString ErrorDisplayText(const EWorkerError *error, int errorCode);

// A transport failure of the SOAP client (HTTP status or no connection): sets errorCode to the
// status or network error code and returns the text to show. Returns false for anything else
// (a SOAP fault keeps its own message and code 0).
bool TranslateTransportFailure(const protocol::SoapError &error, HttpTextVariant variant, int &errorCode,
                               QString &text);

// Points a worker's SOAP client at trimmed base URL + service path through the given proxy (empty:
// the system's), with the time-out and certificate trust of the settings file.
void SetUpSoapClient(protocol::SoapClient &client, const QString &baseURL, const QString &servicePath,
                     const protocol::HttpSettings &http, const QString &proxy, const QString &proxyUserName,
                     const QString &proxyPassword);

using TSendErrorToComponent = std::function<void(const EWorkerError *error, int errorCode)>;

// The thread part of the pattern; see TWorker for the typed callbacks.
class TWorkerThread : public QThread
{
    Q_OBJECT

public:
    ~TWorkerThread() override;

    // User-interface thread only. No callback of this worker runs after this returns; the worker
    // finishes its current call on its own and frees itself.
    void Abandon();
    bool IsAbandoned() const { return m_abandoned.load(); }

    // Workers created and not yet freed; used by tests to wait until abandoned workers are gone.
    static int LiveWorkers();

protected:
    // receiver: the component the callbacks belong to; once it is destroyed nothing is handed to it.
    TWorkerThread(QObject *receiver, TSendErrorToComponent sendError, HttpTextVariant variant);

    // The worker's body on its own thread: fetch, call, report. May throw.
    virtual void Execute() = 0;
    // Stores nothing beyond the attempt: turns the exception into the error callback.
    virtual void HandleThreadException(std::exception_ptr exception);

    // Runs fn on the user-interface thread and waits for it. False when the worker is abandoned
    // (fn did not run).
    bool SyncHandOff(const std::function<void()> &fn);
    // The one hand-off that ends the attempt successfully.
    bool DeliverResult(const std::function<void()> &fn);

    HttpTextVariant Variant() const { return m_variant; }

    int FErrorCode = 0;

private:
    void run() final;

    QPointer<QObject> m_receiver;
    const bool m_hasReceiver;
    TSendErrorToComponent m_sendError;
    HttpTextVariant m_variant;
    std::atomic<bool> m_abandoned{false};
    bool m_reported = false; // written and read on the worker thread only
};

// A worker with typed inputs and results. Inputs start value-initialised (cleared) and are filled
// by the data callback; Work runs on the worker thread with them and returns the results.
template <typename Inputs, typename Results>
class TWorker : public TWorkerThread
{
public:
    using TGetDataFromComponent = std::function<void(Inputs &inputs)>;
    using TSendDataToComponent = std::function<void(const Results &results)>;

protected:
    TWorker(TGetDataFromComponent getData, TSendDataToComponent sendData, TSendErrorToComponent sendError,
            QObject *receiver, HttpTextVariant variant = HttpTextVariant::Login)
        : TWorkerThread(receiver, std::move(sendError), variant), m_getData(std::move(getData)),
          m_sendData(std::move(sendData))
    {
    }

    virtual Results Work(const Inputs &inputs) = 0;

private:
    void Execute() final
    {
        Inputs inputs{};
        if (!SyncHandOff([&] {
                if (m_getData)
                    m_getData(inputs);
            }))
            return;
        const Results results = Work(inputs);
        DeliverResult([&] {
            if (m_sendData)
                m_sendData(results);
        });
    }

    TGetDataFromComponent m_getData;
    TSendDataToComponent m_sendData;
};

// Creates a worker and starts it at once. Nobody waits for it or frees it: it frees itself when its
// run ends. The pointer is for abandoning it and turns null once it is gone.
template <typename Worker, typename... Args>
QPointer<Worker> StartWorker(Args &&...args)
{
    auto *worker = new Worker(std::forward<Args>(args)...);
    worker->start();
    return QPointer<Worker>(worker);
}

} // namespace login
