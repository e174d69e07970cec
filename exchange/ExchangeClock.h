#pragma once

#include <QDateTime>
#include <QElapsedTimer>

// The exchange's own clock. It can run faster than real time and be moved forward, so that a
// 15-minute period can be played through in seconds.
class ExchangeClock
{
public:
    ExchangeClock();

    QDateTime now() const;
    // The wall-clock moment exchange time 0 stands for.
    QDateTime startedAt() const { return m_start; }
    // Seconds of exchange time since the clock started; the base of every countdown.
    qint64 nowMs() const;

    void setSpeed(double speed);
    double speed() const { return m_speed; }
    void advance(qint64 seconds) { m_offsetMs += seconds * 1000; }

    // A frozen clock stands still until moved: the market's agents play a stretch of the day through
    // at exact times, the same on every run.
    void freeze();
    void unfreeze();
    bool frozen() const { return m_frozen; }
    // Moves a frozen clock forward to this exchange time (never back).
    void moveTo(qint64 ms);
    // Goes on from a clock kept in the store: the same start, this exchange time now.
    void resume(const QDateTime &start, qint64 nowMs);

private:
    QDateTime m_start;
    QElapsedTimer m_elapsed;
    qint64 m_baseMs = 0; // exchange time already counted at the last speed change
    double m_speed = 1.0;
    qint64 m_offsetMs = 0;
    bool m_frozen = false;
};
