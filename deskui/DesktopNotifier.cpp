/*
 * Delivers alerts to the desktop by the first route that works. The first route is an asynchronous
 * Notify call to the freedesktop notification service over D-Bus. Next comes a tray icon message,
 * and last a popup frame in the main window's bottom-right corner. notify() tries D-Bus unless
 * window-only mode is set or the bus is disconnected; a failed or timed-out reply lands in
 * fallBack(). fallBack() creates the tray icon or popup on first use and reuses it. Each delivery
 * emits delivered() with the route used, and Route is registered as a metatype so that signal can
 * cross queued connections.
 */
#include "DesktopNotifier.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace deskui {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

// Urgent kinds get urgency 2 (critical) on D-Bus and the tray's Warning icon. Every other kind
// gets urgency 1 (normal) and the Information icon.
bool urgent(desk::AlertKind kind)
{
    return kind == desk::AlertKind::Outbid || kind == desk::AlertKind::ClockRunningOut ||
           kind == desk::AlertKind::ConnectionLost;
}

// Draws the icon in code as a filled circle on a transparent 32×32 pixmap, so no image resource is
// needed.
QIcon trayIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2E, 0x77, 0x1C));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    return QIcon(pixmap);
}

} // namespace

NotificationPopup::NotificationPopup(QWidget *window)
    : QFrame(window), m_title(new QLabel(this)), m_text(new QLabel(this)), m_hide(new QTimer(this))
{
    setObjectName(QStringLiteral("notificationPopup"));
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("#notificationPopup{background:#363636;border:2px solid #F9D873;}"
                                 "QLabel{color:white;}"));
    m_title->setObjectName(QStringLiteral("lblNotificationTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 1);
    m_title->setFont(bold);
    m_title->setStyleSheet(QStringLiteral("color:#F9D873;"));
    m_text->setObjectName(QStringLiteral("lblNotificationText"));
    // Lot numbers and texts of the exchange, shown as they came.
    m_title->setTextFormat(Qt::PlainText);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 10);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    setFixedWidth(340);
    m_hide->setSingleShot(true);
    // showAlert restarts this single-shot timer, so each new alert stays up for the full ShownMs
    // from its own arrival.
    m_hide->setInterval(ShownMs);
    connect(m_hide, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void NotificationPopup::showAlert(const desk::Alert &alert)
{
    m_title->setText(alert.title);
    m_text->setText(alert.text);
    // The frame takes its size from the new text before place() computes the corner position from
    // that size.
    adjustSize();
    place();
    show();
    raise();
    m_hide->start();
}

void NotificationPopup::place()
{
    QWidget *window = parentWidget();
    // The popup sits 12 px above the window's bottom edge, higher by the status bar's height when
    // that bar is visible, and 16 px in from the right edge.
    int bottom = window->height() - 12;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->statusBar()->isVisible())
        bottom -= main->statusBar()->height();
    move(window->width() - width() - 16, bottom - height());
}

void NotificationPopup::mousePressEvent(QMouseEvent *)
{
    hide();
}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QWidget *window, QObject *parent)
    : QObject(parent), m_bus(bus), m_window(window)
{
    qRegisterMetaType<Route>();
}

void DesktopNotifier::notify(const desk::Alert &alert)
{
    // Window-only mode also skips the tray, because fallBack() checks the same flag.
    if (m_windowOnly || !m_bus.isConnected()) {
        fallBack(alert);
        return;
    }
    // Notify takes, in order: the application name, a replaces-id of 0 (a new notification), no
    // icon, the summary, the body, no actions, the hints and the expiry in milliseconds.
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent(alert.kind) ? 2 : 1)));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // Notification services read markup in the body (never in the summary): escape it.
    call << QCoreApplication::applicationName() << 0u << QString() << alert.title
         << alert.text.toHtmlEscaped() << QStringList() << hints << ExpireMs;
    // Asked without waiting: a notification service that hangs must not hold the window.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, ServiceTimeoutMs), this);
    // The lambda holds its own copy of alert, because the caller's reference may be gone when the
    // reply arrives. A call that runs past ServiceTimeoutMs also reports isError, so it falls back
    // too. deleteLater frees the watcher after this handler returns.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, alert] {
        watcher->deleteLater();
        if (watcher->isError())
            fallBack(alert);
        else
            emit delivered(alert.title, Route::DBus);
    });
}

void DesktopNotifier::fallBack(const desk::Alert &alert)
{
    // In window-only mode the tray is skipped even where one exists.
    if (!m_windowOnly && QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_tray) {
            m_tray = new QSystemTrayIcon(trayIcon(), this);
            m_tray->setToolTip(QCoreApplication::applicationName());
        }
        m_tray->show();
        // The tray hands the message to the same service, or shows it in a label that reads markup.
        m_tray->showMessage(alert.title, alert.text.toHtmlEscaped(),
                            urgent(alert.kind) ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                            ExpireMs);
        emit delivered(alert.title, Route::Tray);
        return;
    }
    // m_window is a QPointer. Once the main window is destroyed there is nowhere to place the
    // popup, so the alert is dropped and delivered() is not emitted.
    if (!m_window)
        return;
    if (!m_popup)
        m_popup = new NotificationPopup(m_window);
    m_popup->showAlert(alert);
    emit delivered(alert.title, Route::Window);
}

} // namespace deskui
