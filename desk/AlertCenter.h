#pragma once

#include "AlertRules.h"

#include <QObject>
#include <array>

namespace desk {

// Which events are told and which of them sound, and the clock threshold.
struct AlertSettings
{
    std::array<bool, AlertKindCount> shown{{true, true, true, true, true, true, true, true}};
    std::array<bool, AlertKindCount> sound{{true, true, true, true, true, true, true, true}};
    int thresholdSeconds = 60;

    bool isShown(AlertKind kind) const { return shown[size_t(kind)]; }
    bool hasSound(AlertKind kind) const { return sound[size_t(kind)]; }

    static constexpr int MinThreshold = 5;
    static constexpr int MaxThreshold = 3600;

    // From and to the per-user settings (defaults where nothing is kept).
    static AlertSettings load();
    void save() const;
    bool operator==(const AlertSettings &other) const;
};

// Where a raised alert goes besides the status line.
class NotificationSink
{
public:
    virtual ~NotificationSink() = default;
    virtual void notify(const Alert &alert) = 0;
};

class SoundSink
{
public:
    virtual ~SoundSink() = default;
    virtual void play(AlertKind kind) = 0;
};

// Hands each alert that its settings let through to the notification, the sound and the status
// line (the raised signal).
class AlertCenter : public QObject
{
    Q_OBJECT
public:
    explicit AlertCenter(QObject *parent = nullptr) : QObject(parent) {}

    void setNotificationSink(NotificationSink *sink) { m_notifications = sink; }
    void setSoundSink(SoundSink *sink) { m_sound = sink; }
    void setSettings(const AlertSettings &settings) { m_settings = settings; }
    const AlertSettings &settings() const { return m_settings; }

    void raise(const Alert &alert);
    void raise(const QList<Alert> &alerts);

signals:
    void raised(const desk::Alert &alert);

private:
    AlertSettings m_settings;
    NotificationSink *m_notifications = nullptr;
    SoundSink *m_sound = nullptr;
};

} // namespace desk
