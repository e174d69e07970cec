#include "ExchangeClock.h"

ExchangeClock::ExchangeClock() : m_start(QDateTime::currentDateTime())
{
    m_elapsed.start();
}

qint64 ExchangeClock::nowMs() const
{
    return m_baseMs + qint64(double(m_elapsed.elapsed()) * m_speed) + m_offsetMs;
}

QDateTime ExchangeClock::now() const
{
    return m_start.addMSecs(nowMs());
}

void ExchangeClock::setSpeed(double speed)
{
    m_baseMs += qint64(double(m_elapsed.restart()) * m_speed);
    m_speed = speed > 0 ? speed : 1.0;
}
