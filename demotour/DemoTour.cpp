#include "DemoTour.h"

#include "AlertCenter.h"
#include "CallWait.h"
#include "DealsTab.h"
#include "FileChooser.h"
#include "Hands.h"
#include "OwnDemandsTab.h"
#include "SaleDemandsPanel.h"
#include "TraderDesk.h"
#include "TradingState.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>

using hands::clickRow;
using hands::pressLater;

namespace {

template <typename T = QWidget>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

void say(const QString &text)
{
    std::printf("demo tour: %s\n", qPrintable(text));
    std::fflush(stdout);
}

bool isBuyer(const TradingState &s)
{
    return isTraderRole(s.Role) && s.isBuyer();
}
bool isBroker(const TradingState &s)
{
    return s.Role == protocol::role::Broker;
}
bool isStaff(const TradingState &s)
{
    return isStaffRole(s.Role);
}
bool isSeller(const TradingState &s)
{
    return isTraderRole(s.Role) && !s.isBuyer();
}
bool anyone(const TradingState &)
{
    return true;
}

// What a living market shows a buyer: the own bid taken over, then an own lot's clock running out.
bool outbidSeen(const DemoTour &tour, QWidget *)
{
    return tour.sawAlert(int(desk::AlertKind::Outbid));
}
bool ownDealSeen(const DemoTour &tour, QWidget *)
{
    return tour.sawAlert(int(desk::AlertKind::DealConcluded));
}
// The sale list has lots with bids on them.
bool bidsListed(const DemoTour &, QWidget *main)
{
    const auto *panel = main->findChild<SaleDemandsPanel *>();
    for (int r = 1; panel && r <= panel->sgSaleDemands->rowCount() && r < DemandRowEntries; ++r) {
        if (panel->SaleDemandRows[size_t(r)].Buying || panel->SaleDemandRows[size_t(r)].BuySelf)
            return true;
    }
    return false;
}
// The deals tab lists a deal.
bool dealsListed(const DemoTour &, QWidget *main)
{
    const auto *deals = main->findChild<DealsTab *>();
    return deals && deals->sgDeals->rowCount() > 0 && !deals->sgDeals->cellText(0, 0).trimmed().isEmpty();
}
// The first own demand with counter demands queued on it.
int counteredOwnRow(QWidget *main)
{
    const auto *tab = main->findChild<OwnDemandsTab *>();
    for (int r = 1; tab && r <= tab->sgSelfDemands->rowCount() && r < DemandRowEntries; ++r) {
        if (tab->SelfDemandRows[size_t(r)].AlterDemand)
            return r - 1;
    }
    return -1;
}

// The broker writes to all traders and shows the messages tab with the message, then the deposits.
QVector<DemoTour::Step> brokerMessageSteps()
{
    using A = DemoTour::Act;
    return {{"messages-tab", 0, A::Tab, "tsMessages", false, nullptr},
            {"write-message", 4, A::Write, "mMessage", false, nullptr, 0,
             "Уважаемые участники! Торговый период возобновлён."},
            {"send-to-all", 0, A::Click, "chbSendAll", false, nullptr},
            {"send-message", 1, A::Click, "btnSend", false, nullptr},
            {"messages", 2, A::Look, "sgMessages", true, nullptr},
            {"deposit-tab", 0, A::Tab, "tsDeposit", true, nullptr}};
}

QVector<DemoTour::Leg> withSteps(QVector<DemoTour::Leg> legs, const char *who,
                                 const QVector<DemoTour::Step> &steps)
{
    for (DemoTour::Leg &leg : legs) {
        if (QLatin1String(leg.who) == QLatin1String(who))
            leg.steps += steps;
    }
    return legs;
}

} // namespace

const QVector<DemoTour::Leg> &DemoTour::legs()
{
    using A = Act;
    using M = Market;
    // How long a wait on the market may take: a minute, two for a lot's clock.
    constexpr int Waits = 60 * 1000 / TickMs;
    const Step mainWindow{"main-window", 8, A::Look, nullptr, true, nullptr};
    static const QVector<Leg> all = {
        {"buyer",
         isBuyer,
         {mainWindow,
          // The buyer's plan from a file: limits and priorities beside the lots, the day's bar above.
          {"open-plan", 0, A::Click, "btnPlan", false, nullptr},
          {"plan-window", 0, A::OpenFile, "btnPlanImport", true, nullptr, 0, "plan.csv"},
          {"close-plan", 4, A::Click, "btnPlanClose", false, nullptr},
          {"plan-in-list", 4, A::Look, "pnPlanDay", true, nullptr},
          {"open-bid-panel", 0, A::Click, "btnAddDemand", false, nullptr},
          {"bid-panel", 4, A::StepUp, "seBuyCost", true, "btnOKBuyDemand"},
          {"send-bid", 0, A::Click, "btnOKBuyDemand", false, nullptr},
          // The bid buttons come back a second after a bid.
          {"close-bid-panel", 8, A::Click, "btnCancelBuyDemand", false, nullptr},
          {"sale-list-after-bid", 2, A::Look, nullptr, true, nullptr},
          // A rival answers; the buyer answers back far above what any rival will pay, and the lot's
          // clock runs out into the buyer's deal.
          {"outbid", 0, A::WaitFor, nullptr, true, nullptr, Waits, nullptr, M::Living, outbidSeen},
          {"open-bid-panel-again", 2, A::Click, "btnAddDemand", false, nullptr, 0, nullptr, M::Living},
          {"answer-panel", 4, A::StepUpBy, "seBuyCost", true, "btnOKBuyDemand", 8, nullptr, M::Living},
          {"send-answer", 0, A::Click, "btnOKBuyDemand", false, nullptr, 0, nullptr, M::Living},
          {"close-answer-panel", 8, A::Click, "btnCancelBuyDemand", false, nullptr, 0, nullptr, M::Living},
          // The lot's price path as the client kept it: the rival's bid between the own ones.
          {"open-lot-info", 0, A::Click, "btnInfoDemand", false, nullptr, 0, nullptr, M::Living},
          {"price-path", 8, A::Look, "chPricePath", true, nullptr, 0, nullptr, M::Living},
          {"open-price-path-window", 0, A::Click, "btnPricePathWindow", false, nullptr, 0, nullptr,
           M::Living},
          {"price-path-window", 4, A::Look, "chPricePathBig", true, nullptr, 0, nullptr, M::Living},
          {"close-price-path-window", 0, A::Click, "btnClosePricePath", false, nullptr, 0, nullptr,
           M::Living},
          {"close-lot-info", 0, A::Click, "btnInfoDemand", false, nullptr, 0, nullptr, M::Living},
          {"clock-ran-out", 0, A::WaitFor, nullptr, true, nullptr, 2 * Waits, nullptr, M::Living,
           ownDealSeen},
          {"own-deal", 0, A::Tab, "tsDeals", false, nullptr, 0, nullptr, M::Living},
          {"deals-after-clock", 0, A::WaitFor, nullptr, true, nullptr, Waits, nullptr, M::Living,
           dealsListed},
          {"activity-after-bid", 0, A::Click, "btnActivity", true, nullptr},
          {"open-alert-settings", 0, A::Click, "btnAlertSettings", false, nullptr},
          // Ten minutes: the five-minute clock of the lot just bid on is under it, so the alert comes.
          {"alert-settings", 2, A::Set, "seClockThreshold", true, nullptr, 600},
          {"save-alert-settings", 0, A::Click, "btnAlertSettingsOk", false, nullptr},
          {"notification", 4, A::Look, "notificationPopup", true, nullptr},
          // The lot bid on, its current edition beside its initial one.
          {"comparison-panel", 2, A::Click, "btnCompareDemands", true, "sbPanCompareDemands"},
          // The day so far, from what the client kept.
          {"open-session-overview", 0, A::Click, "btnSessionOverview", false, nullptr},
          {"session-overview", 4, A::Look, "fmSessionOverview", true, nullptr}}},
        {"broker",
         isBroker,
         // The main window shows the moderator panel above the sale list; on a living market the
         // agents' bids come in, and the schedule turns lots whose clocks ran out into deals.
         {mainWindow,
          {"agents-bids", 0, A::WaitFor, nullptr, true, nullptr, Waits, nullptr, M::Living, bidsListed},
          // The market as this window saw it meanwhile: bids per minute, lots with and without bids.
          {"open-session-overview", 40, A::Click, "btnSessionOverview", false, nullptr, 0, nullptr,
           M::Living},
          {"session-overview", 4, A::Look, "fmSessionOverview", true, nullptr, 0, nullptr, M::Living},
          {"deals-tab", 0, A::Tab, "tsDeals", true, nullptr, 0, nullptr, M::Still},
          {"open-deals-tab", 0, A::Tab, "tsDeals", false, nullptr, 0, nullptr, M::Living},
          {"deal-by-schedule", 0, A::WaitFor, nullptr, true, nullptr, 2 * Waits, nullptr, M::Living,
           dealsListed},
          {"open-deal-info", 0, A::Click, "btnInfoDeal", false, nullptr},
          {"deal-info", 2, A::Look, "sbPanelInfoDeal", true, nullptr},
          {"traders-tab", 0, A::Tab, "tsTraders", true, nullptr}}},
        {"staff", isStaff, {mainWindow}},
        {"seller",
         isSeller,
         // In the third period the own demands tab opens by itself.
         {mainWindow,
          {"own-demands-tab", 0, A::Tab, "tsDemands3", true, nullptr},
          // On a living market an agent's counter demand waits on one of the seller's lots: the
          // seller takes its terms over into the correction.
          {"countered-lot", 2, A::ClickRow, "sgSelfDemands", false, nullptr, 0, nullptr, M::Living, nullptr,
           counteredOwnRow},
          {"counter-demands", 2, A::Click, "btnCross3InfoDemand", true, "pnDemandPer3"},
          {"take-over-counter", 4, A::ClickRow, "sgPer3CrossDemands", true, "btnEditDemand3", 0, nullptr,
           M::Living},
          {"price-step-up", 2, A::StepUp, "sePer3Cost", true, "btnEditDemand3", 0, nullptr, M::Still},
          {"send-correction", 0, A::Click, "btnEditDemand3", false, nullptr},
          {"own-demands-after-correction", 4, A::Look, "sgSelfDemands", true, nullptr},
          {"sale-tab", 0, A::Tab, "tsDemands", false, nullptr},
          {"comparison-panel", 4, A::Click, "btnCompareDemands", true, "sbPanCompareDemands"}}},
        {"viewer", anyone, {mainWindow}},
    };
    static const QVector<Leg> withMessages = withSteps(all, "broker", brokerMessageSteps());
    return withMessages;
}

DemoTour::DemoTour(QString folder, QString login, QString password, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_login(std::move(login)),
      m_password(std::move(password)), m_timer(new QTimer(this)), m_answers(m_login, m_password)
{
    QDir().mkpath(m_folder);
    connect(m_timer, &QTimer::timeout, this, &DemoTour::tick);
    m_timer->start(TickMs);
    m_running.start();
}

void DemoTour::setTickInterval(int ms)
{
    m_timer->setInterval(ms);
}

int DemoTour::finalCode()
{
    if (!m_ended)
        end(1, QStringLiteral("the program ended before the tour did (at %1)").arg(m_at));
    return m_code;
}

void DemoTour::shoot(QWidget *w, const QString &name)
{
    // Numbered in the order taken, so the folder lists the walk without gaps.
    const QString file = QStringLiteral("%1-%2.png").arg(++m_shots, 2, 10, QLatin1Char('0')).arg(name);
    const QString path = QDir(m_folder).filePath(file);
    w->grab().save(path);
    say(QStringLiteral("screenshot %1").arg(path));
}

void DemoTour::fail(const QString &reason)
{
    // Keep what was on screen: the box or dialog in front, else any window shown.
    QWidget *front = QApplication::activeModalWidget();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!front && w->isVisible() && w->isWindow())
            front = w;
    }
    if (front)
        shoot(front, QStringLiteral("failed"));
    end(1, reason);
}

void DemoTour::end(int code, const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_code = code;
    m_reason = reason;
    if (code == 0) {
        say(reason);
    } else {
        std::fprintf(stderr, "demo tour failed: %s\n", qPrintable(reason));
        std::fflush(stderr);
    }
    emit finished(code);
    windDown();
}

void DemoTour::windDown()
{
    // Whatever start-up or the window has open is closed, so every loop it runs comes back; a loop
    // started after the first exit is ended by the next tick.
    if (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
    else if (!m_endsProgram)
        m_timer->stop();
    if (m_endsProgram)
        QCoreApplication::exit(m_code);
}

void DemoTour::tick()
{
    if (m_ended) {
        windDown();
        return;
    }
    // By the clock, not by ticks: how often the tour ticks is not how long it has been going.
    if (m_running.hasExpired(qint64(m_giveUpSeconds) * 1000)) {
        fail(QStringLiteral("gave up after %1 s at %2").arg(m_giveUpSeconds).arg(m_at));
        return;
    }
    // A user's hands wait with the window: nothing is pressed while a call waits.
    if (protocol::callWaiting())
        return;
    if (answerBoxes() || answerStartupWindows())
        return;
    if (QWidget *main = StartupAnswers::visibleWindow(QStringLiteral("FMain")))
        walkLeg(main);
}

bool DemoTour::answerBoxes()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        // A bid may ask to confirm a leading bid; every other box means something went wrong.
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        // A file the tour opened tells what it read.
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        if (m_leg && m_fileOpened && ok && box->icon() == QMessageBox::Information) {
            say(QStringLiteral("told \"%1\"").arg(box->text()));
            m_fileOpened = false;
            pressLater(ok);
            return true;
        }
        if (m_leg && yes) {
            say(QStringLiteral("question \"%1\": yes").arg(box->text()));
            shoot(box, m_at + QStringLiteral("-question"));
            pressLater(yes);
            return true;
        }
        fail(QStringLiteral("message at %1: \"%2\"").arg(m_at, box->text()));
        return true;
    }
    return false;
}

bool DemoTour::answerStartupWindows()
{
    if (m_certificateLogin) {
        QWidget *w = StartupAnswers::visibleWindow(QStringLiteral("fmClientLogin"));
        if (w && !m_answers.answered(w))
            return answerCertificateLogin(w);
    }
    const StartupAnswers::Answer answer = m_answers.answerNext();
    if (!answer.failure.isEmpty()) {
        fail(answer.failure);
        return true;
    }
    if (!answer.window)
        return false;
    // The step's name then says where the tour is; the window is photographed before its press.
    m_at = answer.step;
    shoot(answer.window, m_at);
    return true;
}

bool DemoTour::answerCertificateLogin(QWidget *dialog)
{
    m_at = QStringLiteral("login");
    auto *list = child<QComboBox>(dialog, "ComboBoxLoginByEDSCertificateID");
    if (!list)
        return false;
    // The dialog fills the list once it is painted, letting events (and this tick) run on the way:
    // until it chose its mode and the wait entry is gone, an enabled list only means not yet filled.
    const auto *edsMode = child<QRadioButton>(dialog, "RadioButtonLoginByEDS");
    if (!edsMode || !edsMode->isChecked() || list->count() == 0 ||
        list->itemText(0).startsWith(QStringLiteral("Подождите")))
        return true;
    if (!list->isEnabled()) {
        if (list->currentText().startsWith(QStringLiteral("Запустите")) ||
            list->currentText().startsWith(QStringLiteral("При поиске")))
            fail(QStringLiteral("no certificate at login: \"%1\"").arg(list->currentText()));
        return true;
    }
    m_answers.markAnswered(dialog);
    int index = -1;
    for (int i = 0; i < list->count() && index < 0; ++i) {
        if (list->itemText(i).startsWith(m_login + QLatin1Char(' ')))
            index = i;
    }
    if (index < 0) {
        fail(QStringLiteral("no certificate of %1 at login").arg(m_login));
        return true;
    }
    list->showPopup();
    if (QWidget *popup = list->view()->window(); popup && popup->isVisible()) {
        // The dialog with its open list, as one picture.
        QPixmap picture = dialog->grab();
        QPainter painter(&picture);
        painter.drawPixmap(popup->mapToGlobal(QPoint()) - dialog->mapToGlobal(QPoint()), popup->grab());
        painter.end();
        const QString file = QStringLiteral("%1-%2.png")
                                 .arg(++m_shots, 2, 10, QLatin1Char('0'))
                                 .arg(QStringLiteral("certificates"));
        picture.save(QDir(m_folder).filePath(file));
        say(QStringLiteral("screenshot %1").arg(QDir(m_folder).filePath(file)));
    }
    list->hidePopup();
    list->setCurrentIndex(index);
    emit list->activated(index); // as the user's choice: the dialog shows the password field
    if (auto *e = child<QLineEdit>(dialog, "EditLoginByEDSCertificatePassword"); e && e->isVisible())
        e->setText(m_password);
    shoot(dialog, m_at);
    if (auto *b = child<QAbstractButton>(dialog, "ButtonLogin"))
        pressLater(b);
    return true;
}

void DemoTour::walkLeg(QWidget *main)
{
    if (!m_leg) {
        // Without a window manager nothing maximises the window: size it to the screen's work area.
        if (QScreen *screen = main->screen(); screen && main->geometry() != screen->availableGeometry())
            main->setGeometry(screen->availableGeometry());
        const TradingState &state = TradingState::instance();
        for (const Leg &leg : legs()) {
            if (leg.fits(state)) {
                m_leg = &leg;
                break;
            }
        }
        say(QStringLiteral("%1 leg (role %2)").arg(QLatin1String(m_leg->who)).arg(state.Role));
        m_settle = m_leg->steps.first().settleTicks;
        // The alerts the desk raises from here on: the waits of a living market look for them.
        if (auto *traderDesk = main->findChild<deskui::TraderDesk *>())
            connect(&traderDesk->monitor().center(), &desk::AlertCenter::raised, this,
                    [this](const desk::Alert &alert) { m_alertKinds.insert(int(alert.kind)); });
        return;
    }
    if (!m_pendingShot.isEmpty()) {
        shoot(m_shotWindow ? m_shotWindow.data() : main, m_pendingShot);
        m_pendingShot.clear();
        if (m_stepIndex == m_leg->steps.size())
            end(0, QStringLiteral("done (%1 leg)").arg(QLatin1String(m_leg->who)));
        return;
    }
    if (m_settle > 0) {
        --m_settle;
        return;
    }
    const Step &step = m_leg->steps.at(m_stepIndex);
    m_at = QLatin1String(step.name);
    if ((step.market == Market::Living && !m_living) || (step.market == Market::Still && m_living)) {
        say(QStringLiteral("%1 skipped: not on a %2 market")
                .arg(QLatin1String(step.name),
                     m_living ? QStringLiteral("living") : QStringLiteral("still")));
        if (++m_stepIndex == m_leg->steps.size())
            end(0, QStringLiteral("done (%1 leg)").arg(QLatin1String(m_leg->who)));
        return;
    }
    if (step.act == Act::WaitFor && !(step.until && step.until(*this, main))) {
        if (m_waited++ == 0)
            say(QStringLiteral("%1: waiting").arg(QLatin1String(step.name)));
        if (m_waited > step.value)
            fail(QStringLiteral("%1 not seen within %2 s")
                     .arg(QLatin1String(step.name))
                     .arg(step.value * TickMs / 1000));
        return;
    }
    m_waited = 0;
    ++m_stepIndex;
    const bool done = perform(step, main);
    if (!done && m_ended)
        return;
    if (done && step.shoot) {
        m_pendingShot = QLatin1String(step.name); // taken next tick, once the act has been drawn
        QWidget *target = step.widget ? child(main, step.widget) : nullptr;
        m_shotWindow = target ? target->window() : main;
    } else if (m_stepIndex == m_leg->steps.size())
        end(0, QStringLiteral("done (%1 leg)").arg(QLatin1String(m_leg->who)));
    if (m_stepIndex < m_leg->steps.size())
        m_settle = m_leg->steps.at(m_stepIndex).settleTicks;
}

bool DemoTour::perform(const Step &step, QWidget *main)
{
    QWidget *target = step.widget ? child(main, step.widget) : nullptr;
    // A tab page is hidden until it is opened; its tab tells whether the role has it.
    auto *tabs = step.act == Act::Tab && target
                     ? qobject_cast<QTabWidget *>(target->parentWidget()->parentWidget())
                     : nullptr;
    const bool usable = tabs ? tabs->isTabVisible(tabs->indexOf(target))
                             : target && target->isVisible() && target->isEnabled();
    if (step.widget && !usable) {
        // Not on this window for this role, or not available now: go on without it.
        say(QStringLiteral("%1 skipped: %2 is not there to use")
                .arg(QLatin1String(step.name), QLatin1String(step.widget)));
        return false;
    }
    say(QLatin1String(step.name));
    switch (step.act) {
    case Act::Look:
        break;
    case Act::Click:
        if (auto *button = qobject_cast<QAbstractButton *>(target))
            pressLater(button);
        break;
    case Act::OpenFile:
        m_fileOpened = true;
        ui::FileChooser::setNextAnswer(
            QDir(QStringLiteral(TIMBERDESK_EXAMPLES)).filePath(QLatin1String(step.text)));
        if (auto *button = qobject_cast<QAbstractButton *>(target))
            pressLater(button);
        break;
    case Act::StepUp:
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(target))
            QMetaObject::invokeMethod(
                spin, [spin] { spin->stepBy(1); }, Qt::QueuedConnection);
        break;
    case Act::Set:
        if (auto *spin = qobject_cast<QSpinBox *>(target))
            spin->setValue(step.value);
        break;
    case Act::Tab:
        // From the event loop, like a click: the tab switch reads the page's list at once.
        QMetaObject::invokeMethod(
            tabs, [tabs, target] { tabs->setCurrentWidget(target); }, Qt::QueuedConnection);
        break;
    case Act::Write:
        if (auto *edit = qobject_cast<QTextEdit *>(target))
            edit->setPlainText(QString::fromUtf8(step.text));
        break;
    case Act::StepUpBy:
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(target))
            // One step a press, as the arrow key gives it.
            QMetaObject::invokeMethod(
                spin,
                [spin, steps = step.value] {
                    for (int i = 0; i < steps; ++i)
                        spin->stepBy(1);
                },
                Qt::QueuedConnection);
        break;
    case Act::ClickRow: {
        auto *grid = qobject_cast<QTableWidget *>(target);
        const int row = step.pickRow ? step.pickRow(main) : step.value;
        if (!grid || row < 0 || row >= grid->rowCount()) {
            fail(QStringLiteral("%1: no row to click in %2")
                     .arg(QLatin1String(step.name), QLatin1String(step.widget)));
            return false;
        }
        clickRow(grid, row);
        break;
    }
    case Act::WaitFor:
        break;
    }
    // A side panel scrolls so that the screenshot shows the widget and its companion.
    for (QWidget *w = target ? target->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            if (QWidget *other = step.showToo ? child(main, step.showToo) : nullptr)
                area->ensureWidgetVisible(other);
            area->ensureWidgetVisible(target);
            break;
        }
    }
    return true;
}
