#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QLabel;
class QTimer;
class TradingServer;
struct TradingState;

// What the timers need of the main window: the state reads, the view, and the lists of the tabs.
class TimerHost
{
public:
    virtual ~TimerHost() = default;

    virtual void GetPeriods() = 0;
    virtual bool GetCurPeriodState() = 0;
    virtual int GetSessionStage(int &iCanLogin, QString &strErrMsg) = 0;
    virtual void ApplySessionStage(int stage) = 0;
    virtual void SetViewByRolePeriod(int iCurRole, int iCurPeriod, bool AChangeTab) = 0;

    // Poll period in seconds of a period type 1 to 4.
    virtual int requestFrequency(int periodType) const = 0;
    virtual int activePage() const = 0;
    // Reads the list of a tab afresh; may throw std::exception, whose text goes to the status label.
    virtual void refreshPage(int page) = 0;
    virtual void clearPage(int page) = 0;
    // One second of the lot clocks of the sale list; with another tab active the lot labels empty.
    virtual void updateTimeDemand(bool saleTabActive) = 0;
    virtual void enableBidButtons() = 0;
};

// The seven timers of the main window and what each tick does. The exchange clock is kept as an
// offset from the local clock, synchronised every five minutes.
class TradingTimers : public QObject
{
    Q_OBJECT
public:
    struct Labels
    {
        QLabel *lblExchangeTime = nullptr;
        QLabel *lblRemaindTime = nullptr;
        QLabel *lblPeriodState = nullptr;
    };

    TradingTimers(TradingState &state, TradingServer &server, TimerHost &host, const Labels &labels,
                  QObject *parent = nullptr);

    void StartTimers();
    void StopTimers(bool bStopAll);

    // The list poll's period follows the period type (1 to 4); other types leave it as it is.
    void followPeriodType(int periodType);

    void CurTimerTimer();
    void ServerInfoTimerTimer();
    void SynchroTimerTimer();
    void TimerBtnBuyEnableTimer();
    void UpdateTimeDemandTimerTimer();
    void TimerGetPeriodStateTimer();
    void tmCreateDealsTimer();

    // The server ticks that fell due while a call waited, run once each after it, in the order they
    // fell due; those stopped meanwhile are dropped.
    void runDueTicks();
    // The list poll once the handler under way is done and no call waits, whether its timer runs or not.
    void readListSoon();
    const QList<QTimer *> &dueTicks() const { return m_due; }

    QTimer *CurTimer = nullptr;
    QTimer *ServerInfoTimer = nullptr;
    QTimer *SynchroTimer = nullptr;
    QTimer *TimerBtnBuyEnable = nullptr;
    QTimer *UpdateTimeDemandTimer = nullptr;
    QTimer *TimerGetPeriodState = nullptr;
    QTimer *tmCreateDeals = nullptr;

    // Clock values; all zero until the first synchronisation.
    QDateTime ExchangeTime;
    QDateTime LocalSyncTime;
    qint64 ClockOffset = 0; // milliseconds, ExchangeTime - LocalSyncTime
    bool ClockSynchronised = false;
    void resetClock();

    // Used by tests to stand in for the local clock.
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Qt restarts a running timer on start() and on setInterval(), even with the interval it already
    // has. Switching a running timer on again or giving it its own interval again must keep its
    // schedule, or a timer that is set more often than it fires never fires.
    static void enable(QTimer *timer);
    static void setInterval(QTimer *timer, int ms);

    // "hh:mm:ss" of a time of day or a duration in seconds (a "0" in front of a one-digit hour).
    static QString longTimeText(const QTime &time);
    // Seconds of an "h:mm:ss" text; 0 when it is not a time.
    static int secondsOfTimeText(const QString &text);

private:
    QTimer *makeTimer(const char *name, int interval, bool enabled);
    // A tick that would call the server while a call waits only notes that it is due.
    bool deferredWhileWaiting(QTimer *timer);
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }

    TradingState &m_state;
    TradingServer &m_server;
    TimerHost &m_host;
    QPointer<QLabel> m_lblExchangeTime;
    QPointer<QLabel> m_lblRemaindTime;
    QPointer<QLabel> m_lblPeriodState;
    std::function<QDateTime()> m_now;
    QList<QTimer *> m_due;
    bool m_listReadWanted = false;
};
