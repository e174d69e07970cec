/*
 * Owns the desk's timers and their handlers: the one-second clock, the list poll, clock
 * synchronisation, the period-state poll, scheduled deals, bid-button re-enabling and the lot
 * clocks. The list poll, synchronisation, period-state and scheduled-deals handlers first call
 * deferredWhileWaiting. While a server call is waiting, the timer is queued in m_due, and
 * runDueTicks runs each queued timer once after CallWaitLoop reports waitFinished.
 * SynchroTimerTimer sets ClockOffset, and CurTimerTimer shows the local time plus that offset and
 * counts down the remaining-time label. What the polls read and redraw comes from the TimerHost.
 */
#include "TradingTimers.h"

#include "CallWait.h"
#include "CallWaitLoop.h"
#include "MessageBox.h"
#include "ModeratorRequests.h"
#include "ProtocolCodes.h"
#include "QuietCall.h"
#include "RequestText.h"
#include "SoapClient.h"
#include "TradingServer.h"
#include "TradingState.h"

#include <QLabel>
#include <QTimer>
#include <exception>
#include <utility>

namespace stage = protocol::stage;
namespace periodstate = protocol::periodstate;

namespace {

// After its first run, the synchronisation timer fires every five minutes.
constexpr int SynchroPeriodMs = 300000;
// ServerInfoTimerTimer treats an interval at or below this value as not yet switched to the
// period's frequency.
constexpr int StartupPollMs = 1000;
// Compared with the period label's text in upper case.
const QString PeriodActiveText = QStringLiteral("АКТИВЕН");
const QString PeriodFinishedText = QStringLiteral("ЗАВЕРШЕН");

} // namespace

TradingTimers::TradingTimers(TradingState &state, TradingServer &server, TimerHost &host,
                             const Labels &labels, QObject *parent)
    : QObject(parent), m_state(state), m_server(server), m_host(host),
      m_lblExchangeTime(labels.lblExchangeTime), m_lblRemaindTime(labels.lblRemaindTime),
      m_lblPeriodState(labels.lblPeriodState)
{
    setObjectName(QStringLiteral("TradingTimers"));
    CurTimer = makeTimer("CurTimer", 1000, true);
    // Both polls start at one second so the first reads come right after start-up.
    ServerInfoTimer = makeTimer("ServerInfoTimer", StartupPollMs, true);
    SynchroTimer = makeTimer("SynchroTimer", StartupPollMs, true);
    // Created stopped. Its handler stops it on the first timeout, so each start gives a single
    // tick.
    TimerBtnBuyEnable = makeTimer("TimerBtnBuyEnable", 1000, false);
    UpdateTimeDemandTimer = makeTimer("UpdateTimeDemandTimer", 1000, true);
    // Created stopped; StartTimers and ServerInfoTimerTimer start it.
    TimerGetPeriodState = makeTimer("TimerGetPeriodState", 7000, false);
    // Created stopped; StartTimers starts it only for a broker in an active buying period.
    tmCreateDeals = makeTimer("tmCreateDeals", 3000, false);

    connect(CurTimer, &QTimer::timeout, this, &TradingTimers::CurTimerTimer);
    connect(ServerInfoTimer, &QTimer::timeout, this, &TradingTimers::ServerInfoTimerTimer);
    connect(SynchroTimer, &QTimer::timeout, this, &TradingTimers::SynchroTimerTimer);
    connect(TimerBtnBuyEnable, &QTimer::timeout, this, &TradingTimers::TimerBtnBuyEnableTimer);
    connect(UpdateTimeDemandTimer, &QTimer::timeout, this, &TradingTimers::UpdateTimeDemandTimerTimer);
    connect(TimerGetPeriodState, &QTimer::timeout, this, &TradingTimers::TimerGetPeriodStateTimer);
    connect(tmCreateDeals, &QTimer::timeout, this, &TradingTimers::tmCreateDealsTimer);

    // After the handler that made the call has returned, not between two calls of one handler.
    connect(&ui::CallWaitLoop::install(), &ui::CallWaitLoop::waitFinished, this, [this] {
        // singleShot(0) runs after the current event handling has returned, and only when
        // something is waiting to run.
        if (!m_due.isEmpty() || m_listReadWanted)
            QTimer::singleShot(0, this, &TradingTimers::runDueTicks);
    });
}

void TradingTimers::readListSoon()
{
    // ServerInfoTimerTimer then runs from runDueTicks even if its timer is stopped.
    m_listReadWanted = true;
    QTimer::singleShot(0, this, &TradingTimers::runDueTicks);
}

bool TradingTimers::deferredWhileWaiting(QTimer *timer)
{
    if (!protocol::callWaiting())
        return false;
    // A timer is queued only once, however often it fires during one wait.
    if (!m_due.contains(timer))
        m_due.append(timer);
    return true;
}

void TradingTimers::runDueTicks()
{
    if (protocol::callWaiting())
        return; // that wait's end brings us back
    // The queue is taken out before anything runs, so ticks deferred during these calls land in a
    // fresh m_due.
    const QList<QTimer *> due = std::exchange(m_due, {});
    const bool listWanted = std::exchange(m_listReadWanted, false);
    // When ServerInfoTimer is queued anyway, it runs once, from the loop.
    if (listWanted && !due.contains(ServerInfoTimer))
        ServerInfoTimerTimer();
    for (QTimer *timer : due) {
        // Due again during an earlier one's calls: it runs after that wait, once.
        if (m_due.contains(timer))
            continue;
        // A timer stopped since it was queued, for example by StopTimers, is skipped.
        // ServerInfoTimer still runs when a list read was asked for.
        if (!timer->isActive() && !(listWanted && timer == ServerInfoTimer))
            continue;
        if (timer == ServerInfoTimer)
            ServerInfoTimerTimer();
        else if (timer == SynchroTimer)
            SynchroTimerTimer();
        else if (timer == TimerGetPeriodState)
            TimerGetPeriodStateTimer();
        else if (timer == tmCreateDeals)
            tmCreateDealsTimer();
    }
}

QTimer *TradingTimers::makeTimer(const char *name, int interval, bool enabled)
{
    auto *timer = new QTimer(this);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(interval);
    if (enabled)
        timer->start();
    return timer;
}

void TradingTimers::resetClock()
{
    ExchangeTime = QDateTime();
    LocalSyncTime = QDateTime();
    ClockOffset = 0;
    ClockSynchronised = false;
}

QString TradingTimers::longTimeText(const QTime &time)
{
    // "H" gives one-digit hours: 9:05:07 has 7 characters and becomes 09:05:07, while 12:05:07
    // already has 8.
    QString text = time.toString(QStringLiteral("H:mm:ss"));
    if (text.size() < 8)
        text.prepend(QLatin1Char('0'));
    return text;
}

int TradingTimers::secondsOfTimeText(const QString &text)
{
    const QTime time = QTime::fromString(text.trimmed(), QStringLiteral("H:mm:ss"));
    // Text that does not parse counts as 0 seconds, so the countdown rests at 00:00:00.
    return time.isValid() ? QTime(0, 0).secsTo(time) : 0;
}

void TradingTimers::enable(QTimer *timer)
{
    // start() on a running QTimer restarts its countdown; this only starts a stopped one.
    if (!timer->isActive())
        timer->start();
}

void TradingTimers::setInterval(QTimer *timer, int ms)
{
    // Setting the interval of a running QTimer restarts it, so an equal value is left alone.
    if (timer->interval() != ms)
        timer->setInterval(ms);
}

void TradingTimers::StartTimers()
{
    enable(ServerInfoTimer);
    enable(SynchroTimer);
    enable(TimerGetPeriodState);
    if (m_state.Role == protocol::role::Broker && protocol::period::isBuying(m_state.CurPeriodType) &&
        m_state.PeriodState == periodstate::Active)
        enable(tmCreateDeals);
}

void TradingTimers::StopTimers(bool bStopAll)
{
    // CurTimer, UpdateTimeDemandTimer and TimerBtnBuyEnable keep running. Only bStopAll stops the
    // period-state poll as well.
    ServerInfoTimer->stop();
    SynchroTimer->stop();
    tmCreateDeals->stop();
    if (bStopAll)
        TimerGetPeriodState->stop();
}

void TradingTimers::followPeriodType(int periodType)
{
    if (!protocol::period::isValid(periodType))
        return;
    int seconds = m_host.requestFrequency(periodType);
    // A zero or negative frequency would make the poll fire without pause and block the window.
    if (seconds <= 0)
        seconds = 15;
    // For example, a frequency of 20 gives a poll every 20000 ms.
    setInterval(ServerInfoTimer, seconds * 1000);
}

void TradingTimers::CurTimerTimer()
{
    const QDateTime local = now();
    if (ClockSynchronised && m_lblExchangeTime) {
        // ClockOffset is the exchange time minus the local time at the last synchronisation. With
        // an offset of 90000, the label shows local time plus a minute and a half.
        const QDateTime exchange = ExchangeTime.isNull() ? local : local.addMSecs(ClockOffset);
        m_lblExchangeTime->setText(longTimeText(exchange.time()));
    }
    // While the period is paused, the countdown stays frozen.
    if (m_state.PeriodState == periodstate::Paused || !m_lblRemaindTime)
        return;
    // For example, "00:00:05" becomes "00:00:04". The count stops at zero, and reaching zero while
    // the label reads active changes it to finished.
    const int left = qMax(0, secondsOfTimeText(m_lblRemaindTime->text()) - 1);
    m_lblRemaindTime->setText(longTimeText(QTime(0, 0).addSecs(left)));
    if (left == 0 && m_lblPeriodState && m_lblPeriodState->text().toUpper() == PeriodActiveText)
        m_lblPeriodState->setText(PeriodFinishedText);
}

void TradingTimers::ServerInfoTimerTimer()
{
    if (deferredWhileWaiting(ServerInfoTimer))
        return;
    if (m_state.RegistrationLost) {
        StopTimers(true);
        return;
    }
    // At the startup interval, or after a quicker read, the first run moves the poll to the
    // period's frequency.
    if (ServerInfoTimer->interval() <= StartupPollMs) {
        followPeriodType(m_state.CurPeriodType);
        // The quick read after a tab switch must not become the poll period.
        if (ServerInfoTimer->interval() < StartupPollMs)
            setInterval(ServerInfoTimer, StartupPollMs);
    }
    enable(TimerGetPeriodState);
    try {
        m_server.ShowStatus(QString());
        // At SessionChosen the periods are read; past it, the period state is read and, when that
        // succeeds, the view is set up again.
        if (m_state.LoadStage == loadstage::SessionChosen)
            m_host.GetPeriods();
        if (m_state.LoadStage > loadstage::SessionChosen && m_host.GetCurPeriodState())
            m_host.SetViewByRolePeriod(m_state.Role, m_state.CurPeriodType, true);
        const int page = m_host.activePage();
        // Before the state has been read, the active page is cleared instead of refreshed.
        if (m_state.LoadStage < loadstage::StateRead)
            m_host.clearPage(page);
        else
            m_host.refreshPage(page);
    } catch (const std::exception &e) {
        // Host errors reach only the status label; the timer keeps running.
        m_server.ShowStatus(QString::fromUtf8(e.what()));
    }
}

void TradingTimers::SynchroTimerTimer()
{
    if (deferredWhileWaiting(SynchroTimer))
        return;
    if (m_state.RegistrationLost) {
        StopTimers(true);
        return;
    }
    // The first run moves from one second to five minutes; an interval already longer is kept.
    if (SynchroTimer->interval() <= SynchroPeriodMs)
        setInterval(SynchroTimer, SynchroPeriodMs);
    QDateTime server;
    try {
        server = m_server.GetTime();
    } catch (const protocol::SoapError &e) {
        // On failure the previous offset and ClockSynchronised stay as they were.
        m_server.ShowException(e);
        return;
    }
    // The fields as written: the server's time zone is not applied.
    ExchangeTime = QDateTime(server.date(), server.time());
    LocalSyncTime = now();
    // For example, server 12:00:30 against local 12:00:00 gives an offset of 30000 ms.
    ClockOffset = LocalSyncTime.msecsTo(ExchangeTime);
    ClockSynchronised = true;
}

void TradingTimers::TimerBtnBuyEnableTimer()
{
    TimerBtnBuyEnable->stop();
    m_host.enableBidButtons();
}

void TradingTimers::UpdateTimeDemandTimerTimer()
{
    // Page 0 is passed as the sale tab being active.
    m_host.updateTimeDemand(m_host.activePage() == 0);
}

void TradingTimers::TimerGetPeriodStateTimer()
{
    if (deferredWhileWaiting(TimerGetPeriodState))
        return;
    if (m_state.RegistrationLost) {
        StopTimers(true);
        return;
    }
    if (stage::waitsForActivation(m_state.SessionStage)) {
        int canLogin = 0;
        QString errMsg;
        if (m_host.GetSessionStage(canLogin, errMsg) == stage::Active) {
            // SessionStage is set to Active before ApplySessionStage runs, and the message box is
            // shown only to staff roles.
            m_state.SessionStage = stage::Active;
            m_host.ApplySessionStage(stage::Active);
            if (isStaffRole(m_state.Role))
                ui::MessageBox::info(QStringLiteral("Сессия активирована"));
        }
    }
    if (m_state.LoadStage > loadstage::SessionChosen && m_host.GetCurPeriodState())
        m_host.SetViewByRolePeriod(m_state.Role, m_state.CurPeriodType, true);
}

void TradingTimers::tmCreateDealsTimer()
{
    if (deferredWhileWaiting(tmCreateDeals))
        return;
    // The result and its message are not looked at.
    quietCall(m_server, QStringLiteral("Create_Deals_For_Sched"),
              moderator::scheduledDealsRequest(m_state.SectionId, m_state.SessionId),
              QuietFailure::ShowException);
}
