#pragma once

#include <QLabel>

namespace desk {
class ConnectionHealth;
}

namespace deskui {

// "● На связи · обновлено 3 с назад · 120 мс" in the status bar, its dot green, amber or red.
class HealthIndicator : public QLabel
{
    Q_OBJECT
public:
    explicit HealthIndicator(QWidget *parent = nullptr);
    void showHealth(const desk::ConnectionHealth &health, qint64 nowMs);

    static QString describe(const desk::ConnectionHealth &health, qint64 nowMs);
};

} // namespace deskui
