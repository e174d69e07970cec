#pragma once

#include "DeskMonitor.h"
#include "ShortcutsDialog.h"

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <optional>

class QAction;
class QLabel;
class QPushButton;
class TFMain;
class TradingServer;
struct TradingState;

namespace deskui {

class ActivityPanel;
class DesktopNotifier;
class HealthIndicator;
class MarketPictures;
class PlanDesk;

// The trader's desk on the main window: it listens to every trading call of the window and adds
// the alerts, the connection indicator, the activity panel, watched lots, the shortcuts and the
// remembered window place and page size. It changes no request the window makes.
class TraderDesk : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Where alerts go; the desktop's notifications and our sound when unset.
        desk::NotificationSink *notifications = nullptr;
        desk::SoundSink *sound = nullptr;
        // The bus of the notification service; the session bus when unset.
        std::optional<QDBusConnection> bus;
        // Folder of the daily activity files; none written when empty.
        QString activityFolder;
        // Folder of the price history's stores; none kept when empty.
        QString historyFolder;
    };

    TraderDesk(TFMain &window, TradingServer &server, TradingState &state, const Options &options);
    ~TraderDesk() override;

    desk::DeskMonitor &monitor() { return *m_monitor; }
    DesktopNotifier *notifier() const { return m_notifier; }
    QList<ShortcutHelp> shortcutHelp() const;

    // What the shortcuts do.
    void openBidPanel();
    void stepPrice(int steps);
    void stepPriceUp();
    void stepPriceDown();
    void sendBid();
    void nextPage();
    void previousPage();
    void refreshNow();
    void toggleWatchedLot();
    void toggleActivity();
    void editAlertSettings();
    void showShortcuts();

    QLabel *lblAlertLine;
    HealthIndicator *lblConnectionHealth;
    ActivityPanel *dockActivity;
    QPushButton *btnActivity;
    QPushButton *btnAlertSettings;
    QPushButton *btnShortcuts;
    QAction *actWatchLot;
    MarketPictures *pictures;
    PlanDesk *planDesk;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildStatusBar();
    void addShortcuts();
    void restorePlaces();
    void savePlaces();
    void showAlert(const desk::Alert &alert);
    void followHealth();
    qint32 selectedDemandId() const;
    bool bidPanelOpen() const;
    void say(const QString &text);

    TFMain &m_window;
    TradingServer &m_server;
    TradingState &m_state;
    desk::DeskMonitor *m_monitor;
    std::unique_ptr<desk::SoundSink> m_ownSound;
    DesktopNotifier *m_notifier = nullptr;
    desk::SoundSink *m_sound = nullptr;
    QPalette m_refreshPalette;
    bool m_stale = false;
    QList<ShortcutHelp> m_help;
};

// The desk with the user's own files (XDG config and data folders), as the program attaches it.
TraderDesk *attachTraderDesk(TFMain &window, TradingServer &server, TradingState &state);
// Alerts of desks attached afterwards show only in their window (the demo tour photographs them).
void keepAlertsInWindow(bool inWindow);

} // namespace deskui
