#pragma once

#include "CallTrace.h"
#include "ENGL_SERVIntf.h"
#include "ResponseText.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <functional>
#include <memory>

struct TradingState;

// Where the call pattern shows what the user must see. The main window registers one; without
// it nothing is shown.
class CallDisplay
{
public:
    virtual ~CallDisplay() = default;
    // The status label's new text.
    virtual void showStatus(const QString &text) = 0;
    // A failure the user must acknowledge; returns once it is closed.
    virtual void showFailureBox(const QString &text) = 0;
};

// The one way trading calls are made: ServiceProxy, the call pattern, and the display of
// refusals (ShowStatus) and failures (ShowException). No Widgets: what is shown goes to the
// registered CallDisplay.
class TradingServer
{
public:
    enum Needs { NeedsNothing = 0, NeedsSection = 1, NeedsSession = 2, NeedsSectionAndSession = 3 };

    struct Reply
    {
        bool called = false; // the server answered (true or false)
        bool ok = false;     // the operation's result flag
        qint32 ErrCode = 0;
        QString ErrMsg;
        QString Response;
        qint32 AllCount = 0;
        qint32 FindCount = 0;

        bool refused(qint32 code) const { return called && !ok && ErrCode == code; }
        protocol::ResponseText rows() const { return protocol::ResponseText::rows(Response); }
        protocol::ResponseText flat() const { return protocol::ResponseText::flat(Response); }
    };

    explicit TradingServer(TradingState &state);

    // Where the server is and how to reach it: set by start-up from path discovery.
    void setBasePath(const QString &basePath) { m_basePath = basePath; }
    const QString &basePath() const { return m_basePath; }
    void setSettings(const protocol::SoapSettings &settings) { m_settings = settings; }

    // The main window's display and timer stop; absent before the window exists.
    void setDisplay(std::shared_ptr<CallDisplay> display) { m_display = std::move(display); }
    void setStopTimers(std::function<void(bool bStopAll)> stopTimers)
    {
        m_stopTimers = std::move(stopTimers);
    }
    // Runs after a sending call was given up while under way: the window reads its list again.
    void setAfterUnknownOutcome(std::function<void()> reread) { m_afterUnknownOutcome = std::move(reread); }

    // Said when the user gave up waiting for a sending call.
    static inline const QString UnknownOutcomeText =
        QStringLiteral("Ответ биржи не получен: проверьте, принята ли заявка");

    // A proxy with the current endpoint and proxy settings; take it afresh for each call.
    protocol::IENGL_SERV &ServiceProxy();
    void ShowStatus(const QString &text);
    void ShowException(const protocol::SoapError &error);
    void ShowException(const QString &message) { ShowException(protocol::SoapError(message)); }

    // The call pattern: checks the section and session, attaches the session key, calls,
    // shows a failure with ShowException and a refusal's ErrMsg with ShowStatus unless its
    // ErrCode is one the caller handles itself.
    Reply call(const QString &operation, const QString &request, int needs = NeedsNothing,
               const QList<qint32> &handledCodes = {});

    // A list read under the "nothing changed" rule. A 101 says only that the answer to this very
    // request (operation and text) is the one this session got last time, so the grid named here
    // is shown that answer when it holds another request's rows; with none kept the 101 reads as
    // an empty first load. Other outcomes are those of call().
    Reply readList(const QString &grid, const QString &operation, const QString &request,
                   int needs = NeedsNothing, const QList<qint32> &handledCodes = {});
    // The grid was emptied by the program: it holds no answer any more.
    void forgetShownList(const QString &grid) { m_shownLists.remove(grid); }

    // Steps 2 to 4 alone: the call with the session key, a transport failure shown only when asked,
    // and no status text for a refusal (for the callers that answer refusals their own way).
    Reply send(const QString &operation, const QString &request, bool showFailure = true);

    // The server's clock, asked with the session key like every other call; throws SoapError.
    QDateTime GetTime();

    // Told of every call made, answered or failed, with its round-trip time.
    using CallListener = std::function<void(const desk::CallTrace &call)>;
    void setCallListener(CallListener listener) { m_listener = std::move(listener); }

    // Process-wide instance used by the windows; tests make their own.
    static TradingServer &instance();

private:
    TradingState &m_state;
    QString m_basePath;
    protocol::SoapSettings m_settings;
    protocol::IENGL_SERV m_proxy;
    std::shared_ptr<CallDisplay> m_display;
    std::function<void(bool)> m_stopTimers;
    CallListener m_listener;
    std::function<void()> m_afterUnknownOutcome;

    void showBox(const QString &text);
    void keepListAnswer(const QString &key, const Reply &reply);
    // The last answer of each list request of this session key, the latest last; and which request's
    // answer each grid shows.
    QString m_listsSessionKey;
    QHash<QString, Reply> m_listAnswers;
    QStringList m_listAnswerOrder;
    QHash<QString, QString> m_shownLists;
};
