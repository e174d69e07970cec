/*
 * Wires a DeskMonitor into the main window and adds the desk's own controls around the window's
 * existing panels. The constructor hands the monitor the session id, the saved alert settings, the
 * folders and the exchange clock. It picks the given notification and sound sinks or makes its
 * own, builds the status bar, the activity dock and the watched-lot action, and connects the
 * monitor's signals to the status line and the health indicator. It registers a call listener on
 * the server so the monitor observes each trading call. The shortcut slots act only through the
 * window's own panels and buttons. Window geometry and page size are restored at construction and
 * saved when the window hides.
 */
#include "TraderDesk.h"

#include "ActivityPanel.h"
#include "AlertSettingsDialog.h"
#include "AlertSound.h"
#include "BuyDemandPanel.h"
#include "DesktopNotifier.h"
#include "HealthIndicator.h"
#include "MarketPictures.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "PlanDesk.h"
#include "SaleDemandsPanel.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "TradingTimers.h"
#include "UMain.h"
#include "UMisc.h"
#include "UserSettings.h"

#include <QAction>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTime>
#include <QUrl>

namespace deskui {

namespace {

const QString GeometryKey = QStringLiteral("MainWindow/geometry");
const QString PageSizeKey = QStringLiteral("Lists/pageSize");
// Drawn as a row badge before the lot number of each watched lot.
const QString WatchedMark = QStringLiteral("★");
// The activity dock's first height, in pixels, when it is docked at the bottom.
constexpr int ActivityHeight = 170;

// Flat buttons that never take focus, so a click leaves the keyboard focus in the list or the bid
// panel where the shortcuts act.
QPushButton *statusButton(const QString &caption, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A function-local static holds the flag that keepAlertsInWindow sets and attachTraderDesk reads.
// It starts false.
bool &alertsInWindow()
{
    static bool inWindow = false;
    return inWindow;
}

// Only these four sizes are accepted. Any other stored value, including the 0 read when the key is
// absent, is ignored on restore and never saved.
bool validPageSize(int size)
{
    return size == 30 || size == 40 || size == 50 || size == 60;
}

} // namespace

TraderDesk::TraderDesk(TFMain &window, TradingServer &server, TradingState &state, const Options &options)
    : QObject(&window), m_window(window), m_server(server), m_state(state),
      m_monitor(new desk::DeskMonitor(this))
{
    setObjectName(QStringLiteral("TraderDesk"));
    ui::keepLabelsPlain(&m_window);
    // The lambda reads the state at each call, so a later change of session is seen without new
    // wiring.
    m_monitor->setSessionId([this] { return m_state.SessionId; });
    m_monitor->applySettings(desk::AlertSettings::load());
    m_monitor->setActivityFolder(options.activityFolder);
    // One history per exchange, session and login: the trader's id names the login whatever way
    // the user logged in.
    m_monitor->setHistoryPlace(options.historyFolder, QUrl(m_server.basePath()).authority(),
                               QStringLiteral("trader%1").arg(m_state.TraderId));
    m_monitor->setCurrencyPrecision([](const QString &currency) { return CurrencyPrecision(currency); });
    // Gives -1 while there are no timers or the clock is not synchronised. Otherwise, with an
    // offset of 1500 ms, a local 1000000 ms gives 1001500 ms.
    m_monitor->setExchangeNow([this] {
        const TradingTimers *timers = m_window.timers;
        if (!timers || !timers->ClockSynchronised)
            return qint64(-1);
        // The local clock's instant moved by the offset: no time zone to look up at every call.
        return QDateTime::currentMSecsSinceEpoch() + timers->ClockOffset;
    });

    // A given sink wins and m_notifier stays null, so notifier() is null and attachTraderDesk
    // skips setWindowOnly. Otherwise a DesktopNotifier on the given bus, or on the session bus, is
    // made as a child of this desk.
    if (options.notifications) {
        m_monitor->center().setNotificationSink(options.notifications);
    } else {
        m_notifier =
            new DesktopNotifier(options.bus ? *options.bus : QDBusConnection::sessionBus(), &m_window, this);
        m_monitor->center().setNotificationSink(m_notifier);
    }
    // After this, m_sound is never null: the given sink, or an AlertSound owned by m_ownSound.
    m_sound = options.sound;
    if (!m_sound) {
        m_ownSound = std::make_unique<AlertSound>();
        m_sound = m_ownSound.get();
    }
    m_monitor->center().setSoundSink(m_sound);

    // The status bar comes first: say() writes lblAlertLine, and the signal handlers connected
    // below call say().
    buildStatusBar();
    dockActivity = new ActivityPanel(&m_window);
    m_window.addDockWidget(Qt::BottomDockWidgetArea, dockActivity);
    // The height is set while the dock is shown; it is then hidden until F9 or the status button.
    m_window.resizeDocks({dockActivity}, {ActivityHeight}, Qt::Vertical);
    dockActivity->hide();

    // Watched lots: the context menu and Insert on the sale list, a star before the lot number.
    ui::OwnerDrawnGrid *sale = m_window.saleDemands->sgSaleDemands;
    actWatchLot = new QAction(QStringLiteral("Следить за лотом"), this);
    actWatchLot->setObjectName(QStringLiteral("actWatchLot"));
    actWatchLot->setCheckable(true);
    connect(actWatchLot, &QAction::triggered, this, &TraderDesk::toggleWatchedLot);
    sale->addContextAction(actWatchLot);
    // The action's check mark follows the current row, so the context menu shows whether that lot
    // is already watched.
    connect(sale, &QTableWidget::currentCellChanged, this,
            [this] { actWatchLot->setChecked(m_monitor->rules().isWatched(selectedDemandId())); });
    sale->setRowBadge(1, [this](int row) {
        // Grid row r shows entry r + 1 of SaleDemandRows; for example, row 4 is entry 5. Entries
        // outside 1 to DemandRowEntries - 1 get no mark.
        const int entry = row + 1;
        if (entry < 1 || entry >= DemandRowEntries)
            return QString();
        const qint32 id = m_window.saleDemands->SaleDemandRows[entry].DemandId;
        // An id of 0 or below is a row without a lot and gets no star.
        return id > 0 && m_monitor->rules().isWatched(id) ? WatchedMark : QString();
    });
    // A page puts other lots on the rows: their marks are drawn where they changed.
    for (auto rowsChanged : {&SaleDemandsPanel::pageApplied, &SaleDemandsPanel::listCleared})
        connect(m_window.saleDemands, rowsChanged, sale, &ui::OwnerDrawnGrid::refreshBadges);

    connect(&m_monitor->center(), &desk::AlertCenter::raised, this, &TraderDesk::showAlert);
    connect(m_monitor, &desk::DeskMonitor::healthChanged, this, &TraderDesk::followHealth);
    connect(m_monitor, &desk::DeskMonitor::activityLogged, dockActivity, &ActivityPanel::add);
    connect(m_monitor, &desk::DeskMonitor::activityFileFailed, this, [this](const QString &error) {
        say(QStringLiteral("«Мои действия» не записываются в файл: %1").arg(error));
    });
    // Only the grids that exist at this moment are connected; a grid made later reports no export
    // here.
    for (ui::OwnerDrawnGrid *grid : m_window.findChildren<ui::OwnerDrawnGrid *>())
        connect(grid, &ui::OwnerDrawnGrid::exported, this,
                [this](const QString &path) { say(QStringLiteral("Таблица сохранена: %1").arg(path)); });

    pictures = new MarketPictures(
        m_window, *m_monitor, [this] { return selectedDemandId(); },
        [this] { return isBrokerRole(m_state.Role); }, this);
    // The plan desk treats the user as a buyer only when the state says buyer and the role is a
    // trader role.
    planDesk = new PlanDesk(
        m_window, *m_monitor, [this] { return m_state.isBuyer() && isTraderRole(m_state.Role); }, this);
    connect(m_monitor, &desk::DeskMonitor::historyFailed, this,
            [this](const QString &error) { say(error + QStringLiteral(". Торговля идёт без неё.")); });

    // Kept before any greying, so followHealth can put the original colours back.
    m_refreshPalette = m_window.saleDemands->lblRefreshTime->palette();
    m_server.setCallListener([this](const desk::CallTrace &call) { m_monitor->observe(call); });
    addShortcuts();
    restorePlaces();
    // Installed last, once the places are restored, so a hide can only save places that were
    // already set up.
    m_window.installEventFilter(this);
}

TraderDesk::~TraderDesk()
{
    // Removing the listener stops the server from calling into a desk that is being destroyed.
    m_server.setCallListener(nullptr);
}

void TraderDesk::buildStatusBar()
{
    QStatusBar *bar = m_window.statusBar();
    bar->setObjectName(QStringLiteral("sbTraderDesk"));
    bar->setSizeGripEnabled(false);
    lblAlertLine = new QLabel(bar);
    lblAlertLine->setObjectName(QStringLiteral("lblAlertLine"));
    // Alerts carry lot numbers and texts of the exchange: shown as they came, never as markup.
    lblAlertLine->setTextFormat(Qt::PlainText);
    // The stretch of 1 lets the alert line take the free width; the permanent widgets keep to the
    // right.
    bar->addWidget(lblAlertLine, 1);
    lblConnectionHealth = new HealthIndicator(bar);
    bar->addPermanentWidget(lblConnectionHealth);
    btnActivity = statusButton(QStringLiteral("Мои действия (F9)"), "btnActivity", bar);
    btnAlertSettings = statusButton(QStringLiteral("Оповещения"), "btnAlertSettings", bar);
    btnShortcuts = statusButton(QStringLiteral("Клавиши (F1)"), "btnShortcuts", bar);
    for (QPushButton *b : {btnActivity, btnAlertSettings, btnShortcuts})
        bar->addPermanentWidget(b);
    connect(btnActivity, &QPushButton::clicked, this, &TraderDesk::toggleActivity);
    connect(btnAlertSettings, &QPushButton::clicked, this, &TraderDesk::editAlertSettings);
    connect(btnShortcuts, &QPushButton::clicked, this, &TraderDesk::showShortcuts);
    // Shows the starting health before the monitor's first healthChanged.
    lblConnectionHealth->showHealth(m_monitor->health(), m_monitor->nowMs());
}

void TraderDesk::addShortcuts()
{
    // With a widget given, the shortcut fires only while focus is in that widget or its children;
    // otherwise anywhere in the window. Each shortcut added here is listed in m_help in the order
    // of registration.
    const auto add = [this](const QKeySequence &keys, const QString &meaning, void (TraderDesk::*slot)(),
                            QWidget *on = nullptr) {
        auto *shortcut = new QShortcut(keys, on ? on : &m_window);
        shortcut->setContext(on ? Qt::WidgetWithChildrenShortcut : Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
        m_help << ShortcutHelp{keys, meaning};
        return shortcut;
    };
    add(QKeySequence(Qt::Key_F2), QStringLiteral("Заявка на покупку по выбранному лоту (открыть панель)"),
        &TraderDesk::openBidPanel);
    add(QKeySequence(Qt::CTRL | Qt::Key_Up), QStringLiteral("Цена заявки на шаг выше"),
        &TraderDesk::stepPriceUp);
    add(QKeySequence(Qt::CTRL | Qt::Key_Down), QStringLiteral("Цена заявки на шаг ниже"),
        &TraderDesk::stepPriceDown);
    QShortcut *send = add(QKeySequence(Qt::CTRL | Qt::Key_Return),
                          QStringLiteral("Отправить заявку (после подтверждения)"), &TraderDesk::sendBid);
    // Enter of the number pad sends too.
    auto *keypadSend = new QShortcut(QKeySequence(Qt::CTRL | Qt::KeypadModifier | Qt::Key_Enter), &m_window);
    // This second send shortcut is not added to m_help, so the help lists Ctrl+Return only.
    connect(keypadSend, &QShortcut::activated, this, &TraderDesk::sendBid);
    // A held key asks once: its repeats are no new wish to bid.
    send->setAutoRepeat(false);
    keypadSend->setAutoRepeat(false);
    add(QKeySequence(Qt::ALT | Qt::Key_PageDown), QStringLiteral("Следующая страница лотов"),
        &TraderDesk::nextPage);
    add(QKeySequence(Qt::ALT | Qt::Key_PageUp), QStringLiteral("Предыдущая страница лотов"),
        &TraderDesk::previousPage);
    add(QKeySequence(Qt::Key_F5), QStringLiteral("Обновить сейчас"), &TraderDesk::refreshNow);
    add(QKeySequence(Qt::Key_Insert), QStringLiteral("Следить за лотом / перестать (список лотов)"),
        &TraderDesk::toggleWatchedLot, m_window.saleDemands->sgSaleDemands);
    add(QKeySequence(Qt::Key_F9), QStringLiteral("Показать или скрыть «Мои действия»"),
        &TraderDesk::toggleActivity);
    add(QKeySequence(Qt::SHIFT | Qt::Key_F9), QStringLiteral("Настройки оповещений"),
        &TraderDesk::editAlertSettings);
    add(QKeySequence(Qt::Key_F1), QStringLiteral("Эта справка"), &TraderDesk::showShortcuts);
    // These two entries only describe behaviour; no shortcut is made for them here, and the empty
    // sequence leaves the keys cell blank.
    m_help << ShortcutHelp{QKeySequence(QKeySequence::Copy),
                           QStringLiteral("Копировать выбранные строки таблицы (для Excel)")};
    m_help << ShortcutHelp{QKeySequence(), QStringLiteral("Правая кнопка мыши на таблице: сохранить её в CSV "
                                                          "или Excel, вернуть столбцы по умолчанию")};
}

QList<ShortcutHelp> TraderDesk::shortcutHelp() const
{
    return m_help;
}

void TraderDesk::say(const QString &text)
{
    // Prefixes the local time, for example "14:03:07 ", and replaces whatever the line showed
    // before.
    lblAlertLine->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + text);
}

void TraderDesk::showAlert(const desk::Alert &alert)
{
    say(alert.title + QStringLiteral(": ") + alert.text);
}

void TraderDesk::followHealth()
{
    // The indicator is refreshed on every change; the refresh label changes only when the stale
    // flag flips. m_stale starts false, so a first healthy report changes nothing.
    const desk::ConnectionHealth &health = m_monitor->health();
    lblConnectionHealth->showHealth(health, m_monitor->nowMs());
    if (health.stale() == m_stale)
        return;
    m_stale = health.stale();
    QLabel *refreshed = m_window.saleDemands->lblRefreshTime;
    if (m_stale) {
        QPalette grey = m_refreshPalette;
        grey.setColor(QPalette::WindowText, QColor(0x90, 0x90, 0x90));
        refreshed->setPalette(grey);
        refreshed->setToolTip(QStringLiteral("Нет связи с биржей: списки показывают данные на это время"));
    } else {
        refreshed->setPalette(m_refreshPalette);
        refreshed->setToolTip(QString());
    }
}

qint32 TraderDesk::selectedDemandId() const
{
    // currentRow() is -1 with no current row, giving entry 0 and so -1.
    const int entry = m_window.saleDemands->sgSaleDemands->currentRow() + 1;
    if (entry < 1 || entry >= DemandRowEntries)
        return -1;
    return m_window.saleDemands->SaleDemandRows[entry].DemandId;
}

bool TraderDesk::bidPanelOpen() const
{
    return SaleDemandsPanel::isSidePanelOpen(m_window.saleDemands->sbPanelBuyDemand);
}

void TraderDesk::openBidPanel()
{
    ui::PanelButton *add = m_window.saleDemands->btnAddDemand;
    // Bidding goes only through the add button on the demands page. A hidden or disabled button
    // means the window itself would not open the panel now.
    if (m_window.pageControl->currentIndex() != TFMain::pgDemands || add->isHidden() || !add->isEnabled()) {
        say(QStringLiteral("Заявку на покупку по этому лоту сейчас подать нельзя"));
        return;
    }
    // Clicking the button opens the panel exactly as a mouse click would; a panel already open is
    // left as it is.
    if (!bidPanelOpen())
        add->click();
}

void TraderDesk::stepPrice(int steps)
{
    // With the panel closed the keys do nothing.
    if (!bidPanelOpen())
        return;
    // As a click on the box's arrow: the panel moves the goods' prices and its sums.
    m_window.buyDemand->seBuyCost->stepBy(steps);
}

void TraderDesk::stepPriceUp()
{
    stepPrice(1);
}

void TraderDesk::stepPriceDown()
{
    stepPrice(-1);
}

void TraderDesk::sendBid()
{
    BuyDemandPanel *panel = m_window.buyDemand;
    // Nothing happens unless the panel is open and its OK button is enabled, so the key can send
    // only when the button could.
    if (!bidPanelOpen() || !panel->btnOKBuyDemand->isEnabled())
        return;
    // A key is easier to press by mistake than the button: ask first; the panel checks and asks
    // what it always does.
    const QString question =
        QStringLiteral("Отправить заявку на лот %1 по цене %2?")
            .arg(panel->lblBuyNumLot->text().trimmed(), panel->seBuyCost->text().trimmed());
    // The OK button is clicked only when the question returns true; otherwise the bid stays in the
    // panel.
    if (ui::MessageBox::question(QStringLiteral("Отправка заявки"), question, ui::Button::No))
        panel->btnOKBuyDemand->click();
}

void TraderDesk::nextPage()
{
    // Paging keys act only on the demands page.
    if (m_window.pageControl->currentIndex() == TFMain::pgDemands)
        m_window.saleDemands->nextPage();
}

void TraderDesk::previousPage()
{
    if (m_window.pageControl->currentIndex() == TFMain::pgDemands)
        m_window.saleDemands->previousPage();
}

void TraderDesk::refreshNow()
{
    // Runs the timer's handler now instead of waiting for its next tick.
    m_window.timers->ServerInfoTimerTimer();
}

void TraderDesk::toggleWatchedLot()
{
    const qint32 id = selectedDemandId();
    // Without a lot on the current row the action is just unchecked.
    if (id <= 0) {
        actWatchLot->setChecked(false);
        return;
    }
    // toggleWatched gives the new state, which the check mark and the message follow.
    const bool watched = m_monitor->toggleWatched(id);
    actWatchLot->setChecked(watched);
    const int entry = m_window.saleDemands->sgSaleDemands->currentRow();
    // Column 1 of the current row gives the lot number shown in the message.
    const QString lot = m_window.saleDemands->sgSaleDemands->cellText(entry, 1);
    say(watched ? QStringLiteral("Лот %1 отмечен: время до сделки будет отслеживаться").arg(lot)
                : QStringLiteral("Лот %1 больше не отслеживается").arg(lot));
    // Redraws the badges so the star appears or goes at once.
    m_window.saleDemands->sgSaleDemands->refreshBadges();
}

void TraderDesk::toggleActivity()
{
    dockActivity->setVisible(!dockActivity->isVisible());
}

void TraderDesk::editAlertSettings()
{
    // The dialog starts from the settings now in use; its test button plays the outbid sound
    // through the chosen sink.
    AlertSettingsDialog dialog(m_monitor->center().settings(), &m_window);
    dialog.setSoundTest([this] { m_sound->play(desk::AlertKind::Outbid); });
    // A cancel keeps the current settings and saves nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const desk::AlertSettings chosen = dialog.settings();
    // Saved before being applied, so the next start uses the same settings.
    chosen.save();
    m_monitor->applySettings(chosen);
    // A lower threshold may already be passed: tell it now rather than at the next tick.
    m_monitor->tick();
}

void TraderDesk::showShortcuts()
{
    ShortcutsDialog dialog(m_help, &m_window);
    dialog.exec();
}

void TraderDesk::restorePlaces()
{
    const QByteArray geometry = desk::UserSettings::value(GeometryKey).toByteArray();
    // Geometry is restored only when some was stored.
    if (!geometry.isEmpty())
        m_window.restoreGeometry(geometry);
    const int pageSize = desk::UserSettings::value(PageSizeKey, 0).toInt();
    // For example, a stored 40 with the state at 30 sets the state to 40 and makes the list
    // follow. An equal or invalid value leaves both alone.
    if (validPageSize(pageSize) && pageSize != m_state.PageSize) {
        m_state.PageSize = pageSize;
        m_window.saleDemands->followPageSize(pageSize);
    }
}

void TraderDesk::savePlaces()
{
    desk::UserSettings::setValue(GeometryKey, m_window.saveGeometry());
    // An invalid page size in the state is not stored, so the last valid one stays.
    if (validPageSize(m_state.PageSize))
        desk::UserSettings::setValue(PageSizeKey, m_state.PageSize);
}

bool TraderDesk::eventFilter(QObject *watched, QEvent *event)
{
    // A minimised window keeps its place; one that closes leaves it for the next start.
    if (watched == &m_window && event->type() == QEvent::Hide && !m_window.isMinimized())
        savePlaces();
    // The event always goes on; the filter only watches.
    return QObject::eventFilter(watched, event);
}

TraderDesk *attachTraderDesk(TFMain &window, TradingServer &server, TradingState &state)
{
    // Without a settings file the default one is set first, so the folders below are read from it.
    if (!desk::UserSettings::enabled())
        desk::UserSettings::setFile(desk::UserSettings::defaultFile());
    // No sinks are given, so the desk makes its own notifier and sound and notifier() is not null.
    TraderDesk::Options options;
    options.activityFolder = desk::UserSettings::activityFolder();
    options.historyFolder = desk::UserSettings::historyFolder();
    auto *desk = new TraderDesk(window, server, state, options);
    if (desk->notifier())
        desk->notifier()->setWindowOnly(alertsInWindow());
    return desk;
}

void keepAlertsInWindow(bool inWindow)
{
    // The flag is read only in attachTraderDesk, so desks attached earlier keep their setting.
    alertsInWindow() = inWindow;
}

} // namespace deskui
