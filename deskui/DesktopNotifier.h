#pragma once

#include "AlertCenter.h"

#include <QDBusConnection>
#include <QFrame>
#include <QList>
#include <QPointer>

class QLabel;
class QSystemTrayIcon;
class QTimer;

namespace deskui {

// A note in the corner of the main window, for desktops with neither a notification service nor
// a tray.
class NotificationPopup : public QFrame
{
    Q_OBJECT
public:
    explicit NotificationPopup(QWidget *window);
    void showAlert(const desk::Alert &alert);

    static constexpr int ShownMs = 8000;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();

    QLabel *m_title;
    QLabel *m_text;
    QTimer *m_hide;
};

// Desktop notifications through the freedesktop notification service on D-Bus; when no service
// answers, the tray icon's message, and without a tray the note in the window.
class DesktopNotifier : public QObject, public desk::NotificationSink
{
    Q_OBJECT
public:
    enum class Route { DBus, Tray, Window };
    Q_ENUM(Route)

    DesktopNotifier(const QDBusConnection &bus, QWidget *window, QObject *parent = nullptr);
    void notify(const desk::Alert &alert) override;
    // Only the note in the window: the demo tour photographs it.
    void setWindowOnly(bool windowOnly) { m_windowOnly = windowOnly; }

    static constexpr int ServiceTimeoutMs = 3000;
    static constexpr int ExpireMs = 8000;

signals:
    void delivered(const QString &title, deskui::DesktopNotifier::Route route);

private:
    void fallBack(const desk::Alert &alert);

    QDBusConnection m_bus;
    QPointer<QWidget> m_window;
    QSystemTrayIcon *m_tray = nullptr;
    NotificationPopup *m_popup = nullptr;
    bool m_windowOnly = false;
};

} // namespace deskui
