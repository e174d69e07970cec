/*
 * Keeps alert settings in the per-user settings and sends raised alerts on to their outlets. load
 * reads, for every kind, a shown flag and a sound flag, both defaulting to true, plus the clock
 * threshold. raise drops alerts of hidden kinds, then notifies, plays the sound and emits raised.
 */
#include "AlertCenter.h"

#include "UserSettings.h"

#include <algorithm>

namespace desk {

namespace {

QString shownKey(AlertKind kind)
{
    return QStringLiteral("Alerts/%1").arg(alertKindKey(kind));
}

QString soundKey(AlertKind kind)
{
    return QStringLiteral("Alerts/%1Sound").arg(alertKindKey(kind));
}

} // namespace

AlertSettings AlertSettings::load()
{
    AlertSettings s;
    for (AlertKind kind : AllAlertKinds) {
        // Keys come from alertKindKey, e.g. "Alerts/outbid" and "Alerts/outbidSound".
        s.shown[size_t(kind)] = UserSettings::value(shownKey(kind), true).toBool();
        s.sound[size_t(kind)] = UserSettings::value(soundKey(kind), true).toBool();
    }
    bool ok = false;
    const int threshold = UserSettings::value(QStringLiteral("Alerts/clockThreshold"), 60).toInt(&ok);
    // A stored value that is not a number falls back to 60. An out-of-range one is clamped: 2
    // becomes 5 and 7200 becomes 3600.
    s.thresholdSeconds = ok ? std::clamp(threshold, MinThreshold, MaxThreshold) : 60;
    return s;
}

void AlertSettings::save() const
{
    for (AlertKind kind : AllAlertKinds) {
        UserSettings::setValue(shownKey(kind), isShown(kind));
        UserSettings::setValue(soundKey(kind), hasSound(kind));
    }
    UserSettings::setValue(QStringLiteral("Alerts/clockThreshold"), thresholdSeconds);
}

bool AlertSettings::operator==(const AlertSettings &other) const
{
    return shown == other.shown && sound == other.sound && thresholdSeconds == other.thresholdSeconds;
}

void AlertCenter::raise(const Alert &alert)
{
    // A hidden kind reaches no sink and no raised signal. A sound plays only when the kind is
    // shown and its sound flag is set; null sinks are skipped.
    if (!m_settings.isShown(alert.kind))
        return;
    if (m_notifications)
        m_notifications->notify(alert);
    if (m_sound && m_settings.hasSound(alert.kind))
        m_sound->play(alert.kind);
    emit raised(alert);
}

void AlertCenter::raise(const QList<Alert> &alerts)
{
    for (const Alert &a : alerts)
        raise(a);
}

} // namespace desk
