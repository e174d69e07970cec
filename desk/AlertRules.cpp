#include "AlertRules.h"

#include <algorithm>

namespace desk {

namespace {

QString clockText(int seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

struct KindNames
{
    const char *key;
    const char *caption;
};

// In the order of AlertKind.
constexpr KindNames KindNameTable[AlertKindCount] = {
    {"outbid", "Мою заявку перебили"},
    {"clock", "Время лота на исходе"},
    {"deal", "Заключена сделка моей фирмы"},
    {"message", "Новое сообщение брокера"},
    {"connectionLost", "Связь с биржей потеряна"},
    {"connectionBack", "Связь с биржей восстановлена"},
    {"planLimit", "Цена лота подошла к моему пределу"},
    {"planBudget", "Заявка выводит за бюджет дня"},
};

} // namespace

QString alertKindCaption(AlertKind kind)
{
    return QString::fromUtf8(KindNameTable[size_t(kind)].caption);
}

QString alertKindKey(AlertKind kind)
{
    return QLatin1String(KindNameTable[size_t(kind)].key);
}

bool AlertRules::toggleWatched(qint32 demandId)
{
    if (m_watched.remove(demandId))
        return false;
    m_watched.insert(demandId);
    return true;
}

QString AlertRules::lotOf(qint32 demandId) const
{
    const auto it = m_lots.constFind(demandId);
    return it == m_lots.constEnd() ? QString() : it->lot;
}

int AlertRules::clockAt(qint32 demandId, qint64 nowMs) const
{
    const auto it = m_lots.constFind(demandId);
    if (it == m_lots.constEnd() || !it->onPage || it->clockSeconds < 0)
        return -1;
    if (!m_clocksRunning)
        return it->clockSeconds;
    return int(std::max(0.0, it->clockSeconds - m_clockRate * double(nowMs - it->readAtMs) / 1000));
}

QList<Alert> AlertRules::salePage(const QList<LotState> &lots, qint64 nowMs, const QString &query)
{
    QList<Alert> alerts;
    QList<double> paces; // lot clock seconds per second of ours since each lot's last read
    QSet<qint32> shown;
    for (const LotState &lot : lots)
        shown.insert(lot.demandId);
    const bool samePage = query == m_saleQuery;
    m_saleQuery = query;
    // A lot the user led leaves the list when its clock has run out: the exchange made its deal.
    for (auto it = m_lots.begin(); samePage && it != m_lots.end(); ++it) {
        if (!it->onPage || shown.contains(it.key()) || !it->ownLeading)
            continue;
        const int left = clockAt(it.key(), nowMs);
        if (left < 0 || left > DealSlackSeconds)
            continue;
        it->ownLeading = false;
        if (m_dealLotsTold.contains(it->lot))
            continue;
        m_dealLotsTold.insert(it->lot);
        alerts << Alert{AlertKind::DealConcluded, alertKindCaption(AlertKind::DealConcluded),
                        QStringLiteral("Лот %1: время вышло, ваша заявка лидировала").arg(it->lot)};
    }
    for (Tracked &t : m_lots)
        t.onPage = false;
    for (const LotState &lot : lots) {
        const auto known = m_lots.constFind(lot.demandId);
        // Lots off the shown page keep their mark, so the loss is told when the lot comes back.
        if (known != m_lots.constEnd() && known->ownLeading && !lot.ownLeading)
            alerts << Alert{AlertKind::Outbid, alertKindCaption(AlertKind::Outbid),
                            QStringLiteral("Лот %1: ваша заявка больше не лидирует").arg(lot.lot)};
        // A lot back on sale (its deal cancelled) may end in a deal again.
        if (lot.ownLeading)
            m_dealLotsTold.remove(lot.lot);
        // How fast the exchange's clocks run against ours: a lot read twice while its clock ran
        // down tells it (a practice exchange may run its clock faster; a bid puts a clock back).
        if (known != m_lots.constEnd() && m_clocksRunning && lot.clockSeconds >= 0 &&
            known->clockSeconds > lot.clockSeconds && nowMs - known->readAtMs >= 1000)
            paces << std::clamp((known->clockSeconds - lot.clockSeconds) /
                                    (double(nowMs - known->readAtMs) / 1000),
                                0.25, 20.0);
        Tracked &t = m_lots[lot.demandId];
        t.lot = lot.lot;
        t.ownLeading = lot.ownLeading;
        t.onPage = true;
        t.clockSeconds = lot.clockSeconds;
        t.readAtMs = nowMs;
    }
    followPace(paces);
    alerts << checkClocks(nowMs);
    return alerts;
}

void AlertRules::followPace(QList<double> paces)
{
    if (paces.isEmpty())
        return;
    std::sort(paces.begin(), paces.end());
    const double pace = paces.at(paces.size() / 2);
    // Taken only when two reads in a row agree: a broker who shortens the clocks once is no pace.
    if (m_seenPace > 0 && qAbs(pace - m_seenPace) <= 0.3 * pace)
        m_clockRate = pace;
    m_seenPace = pace;
}

QList<Alert> AlertRules::periodPoll(const PeriodPoll &poll, qint64 nowMs)
{
    QList<Alert> alerts;
    if (poll.newMessages > m_newMessages)
        alerts << Alert{AlertKind::NewMessage, alertKindCaption(AlertKind::NewMessage),
                        QStringLiteral("Новых сообщений: %1").arg(poll.newMessages)};
    // Read messages lower the count; the next one raises it again.
    m_newMessages = poll.newMessages;
    if (poll.periodType >= 0 && poll.clocksRunning() != m_clocksRunning) {
        rebaseClocks(nowMs);
        m_clocksRunning = poll.clocksRunning();
    }
    return alerts;
}

QList<Alert> AlertRules::deals(const QString &query, const QList<DealState> &deals)
{
    QList<Alert> alerts;
    const bool firstRead = !m_dealsByQuery.contains(query);
    QSet<qint32> &known = m_dealsByQuery[query];
    for (const DealState &d : deals) {
        if (known.contains(d.dealId))
            continue;
        known.insert(d.dealId);
        if (firstRead || !d.own || m_dealLotsTold.contains(d.lot))
            continue;
        m_dealLotsTold.insert(d.lot);
        alerts << Alert{AlertKind::DealConcluded, alertKindCaption(AlertKind::DealConcluded),
                        QStringLiteral("Лот %1, сделка %2").arg(d.lot, d.regNumber)};
    }
    return alerts;
}

QList<Alert> AlertRules::tick(qint64 nowMs)
{
    return checkClocks(nowMs);
}

QList<Alert> AlertRules::connectionLost(const QString &failure)
{
    return {Alert{AlertKind::ConnectionLost, alertKindCaption(AlertKind::ConnectionLost), failure}};
}

QList<Alert> AlertRules::connectionBack()
{
    return {Alert{AlertKind::ConnectionBack, alertKindCaption(AlertKind::ConnectionBack),
                  QStringLiteral("Данные снова обновляются")}};
}

void AlertRules::rebaseClocks(qint64 nowMs)
{
    for (auto it = m_lots.begin(); it != m_lots.end(); ++it) {
        const int left = clockAt(it.key(), nowMs);
        if (left >= 0)
            it->clockSeconds = left;
        it->readAtMs = nowMs;
    }
}

QList<Alert> AlertRules::checkClocks(qint64 nowMs)
{
    QList<Alert> alerts;
    for (auto it = m_lots.begin(); it != m_lots.end(); ++it) {
        const int left = clockAt(it.key(), nowMs);
        if (left < 0)
            continue;
        // A bid restarts the clock: the next fall under the threshold is a new event.
        if (left > m_threshold) {
            it->warned = false;
            continue;
        }
        if (left == 0 || it->warned || !(it->ownLeading || m_watched.contains(it.key())))
            continue;
        it->warned = true;
        alerts << Alert{AlertKind::ClockRunningOut, alertKindCaption(AlertKind::ClockRunningOut),
                        QStringLiteral("Лот %1: до сделки %2").arg(it->lot, clockText(left))};
    }
    return alerts;
}

} // namespace desk
