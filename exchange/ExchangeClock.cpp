/*
 * Exchange time in ms is a base, plus the real time since the timer's last restart times the speed
 * unless frozen, plus a hand-set offset; freezes and speed changes fold the running part into the
 * base.
 */
#include "ExchangeClock.h"

ExchangeClock::ExchangeClock() : m_start(QDateTime::currentDateTime())
{
    m_elapsed.start();
}

qint64 ExchangeClock::nowMs() const
{
    if (m_frozen)
        return m_baseMs + m_offsetMs;
    return m_baseMs + qint64(double(m_elapsed.elapsed()) * m_speed) + m_offsetMs;
}

void ExchangeClock::freeze()
{
    if (m_frozen)
        return;
    m_baseMs += qint64(double(m_elapsed.elapsed()) * m_speed);
    m_frozen = true;
}

void ExchangeClock::unfreeze()
{
    if (!m_frozen)
        return;
    m_elapsed.restart();
    m_frozen = false;
}

void ExchangeClock::moveTo(qint64 ms)
{
    if (m_frozen && ms > nowMs())
        m_offsetMs += ms - nowMs();
}

void ExchangeClock::resume(const QDateTime &start, qint64 nowMs)
{
    m_start = start;
    m_baseMs = nowMs;
    m_offsetMs = 0;
    m_elapsed.restart();
}

QDateTime ExchangeClock::now() const
{
    return m_start.addMSecs(nowMs());
}

void ExchangeClock::setSpeed(double speed)
{
    // Restarting here closes the stretch run at the old speed, e.g. 4000 real ms at speed 3 adds
    // 12000 to the base.
    const qint64 elapsed = m_elapsed.restart();
    if (!m_frozen)
        m_baseMs += qint64(double(elapsed) * m_speed);
    m_speed = speed > 0 ? speed : 1.0;
}
