#pragma once

#include "AlertCenter.h"

#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace deskui {

// Which events are told, which of them sound, and how many seconds before the deal a lot clock
// warns.
class AlertSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    AlertSettingsDialog(const desk::AlertSettings &settings, QWidget *parent = nullptr);

    desk::AlertSettings settings() const;
    // What the test button plays.
    void setSoundTest(std::function<void()> test) { m_soundTest = std::move(test); }

    std::array<QCheckBox *, desk::AlertKindCount> shown{};
    std::array<QCheckBox *, desk::AlertKindCount> sound{};
    QSpinBox *seClockThreshold;
    QPushButton *btnTestSound;
    QPushButton *btnAlertSettingsOk;
    QPushButton *btnAlertSettingsCancel;

private:
    std::function<void()> m_soundTest;
};

} // namespace deskui
