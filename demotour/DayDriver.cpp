/*
 * Drives the real client window through a trading day from a 100 ms timer. Each tick it holds off
 * while a call waits, answers any shown message box, follows the startup answers until the main
 * window shows, and then acts by the window's role. The buyer's and the seller's acts are small
 * state machines over Stage: each step waits for the window to allow the next, and an act is given
 * up after 8 s. Calls and boxes are appended to TSV files. When a state poll reports the session
 * closed, the deals and sale tabs are read once more, final.json is written and the window closed,
 * and finalCode reports the outcome.
 */
#include "DayDriver.h"

#include "BuyDemandPanel.h"
#include "BuyerPlan.h"
#include "CallTrace.h"
#include "CallWait.h"
#include "CorrectionPanels.h"
#include "DealsTab.h"
#include "DeskMonitor.h"
#include "Hands.h"
#include "MessageBox.h"
#include "ModeratorPanel.h"
#include "OwnDemandsTab.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "PlanDesk.h"
#include "PriceSpinBox.h"
#include "ProtocolCodes.h"
#include "ResponseText.h"
#include "SaleDemandsPanel.h"
#include "TraderDesk.h"
#include "TradingState.h"
#include "UMain.h"
#include "UMisc.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <cstdio>

using hands::clickRow;
using hands::pressLater;
namespace period = protocol::period;
namespace periodstate = protocol::periodstate;

namespace {

// The own list's lot column (as the list fills it).
constexpr int OwnLot = 1;

// Keeps a text within one TSV field: tabs become spaces, and line breaks become the literal "\r"
// and "\n", so a box with two lines stays one record of boxes.tsv.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// The flags are tested in order of precedence, so a call that is both abandoned and timed out is
// reported as abandoned, and an unanswered call that is not timed out is "failed".
QString outcomeOf(const desk::CallTrace &call)
{
    if (call.abandoned)
        return QStringLiteral("abandoned");
    if (call.timedOut)
        return QStringLiteral("timeout");
    if (call.connectionFailure || !call.answered)
        return QStringLiteral("failed");
    return call.ok ? QStringLiteral("ok") : QStringLiteral("refused");
}

// Entry r + 1 of marks belongs to grid row r (marks[0] is not used), so the loop stops before r +
// 1 reaches DemandRowEntries. A grid that is not an OwnerDrawnGrid gives an empty string for every
// cell.
QJsonArray gridRows(const QTableWidget &grid, const DemandRowStore *marks)
{
    QJsonArray rows;
    const auto *owner = qobject_cast<const ui::OwnerDrawnGrid *>(&grid);
    for (int r = 0; r < grid.rowCount() && r + 1 < DemandRowEntries; ++r) {
        QJsonArray cells;
        for (int c = 0; c < grid.columnCount(); ++c)
            cells << (owner ? owner->cellText(r, c) : QString());
        QJsonObject row{{QStringLiteral("cells"), cells}};
        if (marks) {
            const DemandRowInfo &m = (*marks)[size_t(r + 1)];
            row.insert(QStringLiteral("demandId"), m.DemandId);
            row.insert(QStringLiteral("buySelf"), m.BuySelf);
            row.insert(QStringLiteral("buying"), m.Buying);
        }
        rows << row;
    }
    return rows;
}

} // namespace

DayDriver::Intentions DayDriver::readIntentions(const QString &file, QString *error)
{
    Intentions in;
    QFile f(file);
    if (!f.exists())
        return in;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(file);
        return in;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(file, parseError.errorString());
        return in;
    }
    const QJsonObject o = doc.object();
    for (const QJsonValue &v : o.value(QLatin1String("planLots")).toArray())
        in.planLots << (v.isDouble() ? QString::number(v.toInt()) : v.toString());
    in.limitFactor = o.value(QLatin1String("limitFactor")).toDouble(in.limitFactor);
    in.corrections = o.value(QLatin1String("corrections")).toInt(in.corrections);
    in.fixDeals = o.value(QLatin1String("fixDeals")).toBool(in.fixDeals);
    return in;
}

DayDriver::DayDriver(QString folder, QString login, QString password, Intentions intentions, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_intentions(std::move(intentions)),
      m_answers(std::move(login), std::move(password)), m_timer(new QTimer(this))
{
    // The folder is made first, so the two files below can be created in it. Both are truncated,
    // so each run starts its logs afresh.
    QDir().mkpath(m_folder);
    m_calls = std::make_unique<QFile>(QDir(m_folder).filePath(QStringLiteral("calls.tsv")));
    m_boxes = std::make_unique<QFile>(QDir(m_folder).filePath(QStringLiteral("boxes.tsv")));
    m_calls->open(QIODevice::WriteOnly | QIODevice::Truncate);
    m_boxes->open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Every box the application shows is logged from here on. The lambda captures this, which is
    // why the destructor clears the watcher.
    ui::MessageBox::setWatcher(
        [this](const ui::ShownBox &box, int open) { recordBox(box.title, box.text, int(box.icon), open); });
    connect(m_timer, &QTimer::timeout, this, &DayDriver::tick);
    m_timer->start(TickMs);
    // m_since times the act under way, and after the session's close it times the close itself.
    m_since.start();
}

DayDriver::~DayDriver()
{
    ui::MessageBox::setWatcher({});
}

int DayDriver::finalCode()
{
    // closeDay set m_closing and m_code 0, so a window that closed after the final write counts as
    // a success here.
    if (m_closing && !m_ended) {
        m_ended = true;
        say(QStringLiteral("the program ended with its window"));
    }
    if (!m_ended)
        end(1, QStringLiteral("the program ended before the session closed"));
    return m_code;
}

void DayDriver::say(const QString &text) const
{
    std::printf("day: %s\n", qPrintable(text));
    std::fflush(stdout);
}

void DayDriver::end(int code, const QString &reason)
{
    // Only the first end counts: later calls keep the first code and reason.
    if (m_ended)
        return;
    m_ended = true;
    m_code = code;
    if (code == 0)
        say(reason);
    else
        std::fprintf(stderr, "day run failed: %s\n", qPrintable(reason));
    std::fflush(stderr);
    // exit only asks the event loop to return. tick calls it again on every later tick while
    // m_ended is set.
    QCoreApplication::exit(code);
}

void DayDriver::recordCall(const desk::CallTrace &call)
{
    const QString line = QStringLiteral("%1\t%2\t%3\t%4\n")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(call.operation)
                             .arg(call.roundTripMs)
                             .arg(outcomeOf(call));
    m_calls->write(line.toUtf8());
    m_calls->flush();
    // closeDay compares this time with the moment it switched tabs, to tell whether a list was
    // read after the close.
    m_lastRead.insert(call.operation, QDateTime::currentMSecsSinceEpoch());
    // The broker closed the session (stage 25): the lists stop, only the state poll goes on.
    if (call.operation == QLatin1String("GetPeriodState") && call.ok && !m_sessionClosed) {
        // A missing stage field gives -1, which matches neither closing stage.
        const qint64 stage = protocol::ResponseText::flat(call.response)
                                 .fields()
                                 .integer(QLatin1String("ID_SESSION_STAGE"), -1);
        if (stage == protocol::stage::Closed || stage == protocol::stage::Finished) {
            m_sessionClosed = true;
            // Restarted so that the 15 s close limit in closeDay counts from the session's end.
            m_since.restart();
            say(QStringLiteral("the session is closed (stage %1)").arg(stage));
        }
    }
}

void DayDriver::recordBox(const QString &title, const QString &text, int icon, int open)
{
    const QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(open)
                             .arg(icon)
                             .arg(oneLine(title), oneLine(text));
    m_boxes->write(line.toUtf8());
    m_boxes->flush();
    say(QStringLiteral("box (%1 open): %2").arg(open).arg(oneLine(text)));
}

void DayDriver::tick()
{
    if (m_ended) {
        QCoreApplication::exit(m_code);
        return;
    }
    // A user's hands wait with the window: nothing is pressed while a call waits.
    if (protocol::callWaiting())
        return;
    // While a box is shown, no other step is taken on this tick.
    if (answerBoxes())
        return;
    // Looked up again on each tick; it is null until the main window is visible.
    auto *main = qobject_cast<TFMain *>(StartupAnswers::visibleWindow(QStringLiteral("FMain")));
    // After the close only closeDay runs, and the startup answers are no longer asked.
    if (m_sessionClosed) {
        if (main)
            closeDay(*main);
        return;
    }
    // A startup failure ends the run with code 1. A step taken on a startup window uses up the
    // tick.
    const StartupAnswers::Answer answer = m_answers.answerNext();
    if (!answer.failure.isEmpty()) {
        end(1, answer.failure);
        return;
    }
    if (answer.window) {
        say(answer.step);
        return;
    }
    if (!main)
        return;
    // Runs once, on the first tick on which the main window is visible.
    if (!m_setUp)
        setUp(*main);
    const TradingState &s = TradingState::instance();
    // A broker acts as broker, and a trader acts as buyer or seller by isBuyer. Any other role
    // does nothing.
    if (s.Role == protocol::role::Broker)
        actAsBroker(*main);
    else if (isTraderRole(s.Role) && s.isBuyer())
        actAsBuyer(*main);
    else if (isTraderRole(s.Role))
        actAsSeller(*main);
}

bool DayDriver::answerBoxes()
{
    // The active modal widget is preferred when it is a visible QMessageBox. Otherwise the loop
    // keeps replacing the candidate until a visible QMessageBox among the top-level widgets is
    // found.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!box || !box->isVisible())
            box = qobject_cast<QMessageBox *>(w);
    }
    if (!box || !box->isVisible())
        return false;
    // A person reads a box before pressing: held open a while, a second box raised meanwhile would
    // be seen beside it.
    if (box != m_box) {
        m_box = box;
        m_boxShown.restart();
    }
    if (!m_boxShown.hasExpired(BoxHoldMs))
        return true;
    // Cleared so that the next box shown, even at the same address, gets a fresh hold.
    m_box = nullptr;
    const QString text = box->text();
    // A yes/no question is answered Yes, except that it is answered No when the text holds either
    // of the two plan phrases and a No button exists.
    if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
        // The plan's own questions: past the limit or the budget, the buyer keeps to its plan.
        const bool refuse = text.contains(QStringLiteral("выше вашего предела")) ||
                            text.contains(QStringLiteral("за бюджет"));
        QAbstractButton *no = box->button(QMessageBox::No);
        pressLater(refuse && no ? no : yes);
        return true;
    }
    // Otherwise the first of these is pressed: Ok, then the default button, then the first button.
    // A box with no buttons is closed.
    QAbstractButton *button = box->button(QMessageBox::Ok);
    if (!button)
        button = box->defaultButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().constFirst();
    if (button)
        pressLater(button);
    else
        box->close();
    return true;
}

void DayDriver::setUp(TFMain &main)
{
    m_setUp = true;
    // Without a window manager nothing maximises the window: size it to the screen's work area.
    if (QScreen *screen = main.screen(); screen && main.geometry() != screen->availableGeometry())
        main.setGeometry(screen->availableGeometry());
    // Calls are recorded only when the window holds a TraderDesk. Without one, recordCall never
    // runs, so the session's close is never seen.
    if (auto *desk = main.findChild<deskui::TraderDesk *>())
        connect(&desk->monitor(), &desk::DeskMonitor::callObserved, this, &DayDriver::recordCall);
    const TradingState &s = TradingState::instance();
    say(QStringLiteral("main window: role %1, trader %2, firm %3").arg(s.Role).arg(s.TraderId).arg(s.FirmId));
}

bool DayDriver::biddingOver() const
{
    const TradingState &s = TradingState::instance();
    // The final bidding period is neither active nor paused, so bidding is over.
    return s.CurPeriodType == period::FinalBidding && s.PeriodState != periodstate::Active &&
           s.PeriodState != periodstate::Paused;
}

void DayDriver::showTab(TFMain &main, QWidget *page)
{
    // Returns without acting when the page is null, already current, or on a hidden tab, so
    // calling it on every tick does no harm.
    if (!page || main.pageControl->currentWidget() == page ||
        !main.pageControl->isTabVisible(main.pageControl->indexOf(page)))
        return;
    say(QStringLiteral("opens %1").arg(page->objectName()));
    // From the event loop, like a click: the tab switch reads the page's list at once.
    QMetaObject::invokeMethod(
        main.pageControl, [tabs = main.pageControl, page] { tabs->setCurrentWidget(page); },
        Qt::QueuedConnection);
}

void DayDriver::actAsBuyer(TFMain &main)
{
    const TradingState &s = TradingState::instance();
    if (biddingOver()) {
        showTab(main, main.tsDeals);
        return;
    }
    const bool bidding = period::isBuying(s.CurPeriodType) && s.PeriodState == periodstate::Active;
    // Outside an active buying period the stage is reset, so a half-done act does not carry into
    // the next period.
    if (!bidding) {
        m_stage = Stage::Idle;
        return;
    }
    if (main.pageControl->currentWidget() != main.tsDemands) {
        showTab(main, main.tsDemands);
        return;
    }
    SaleDemandsPanel &sale = *main.saleDemands;
    BuyDemandPanel &buy = *main.buyDemand;
    // An act that the window never let through (the lot gone, the exchange away) is given up.
    if (m_stage != Stage::Idle && m_since.hasExpired(8000)) {
        say(QStringLiteral("gives up lot %1").arg(m_lot));
        m_stage = Stage::Idle;
    }
    auto *desk = main.findChild<deskui::TraderDesk *>();
    switch (m_stage) {
    case Stage::Idle: {
        const int rows = sale.sgSaleDemands->rowCount();
        bool planChanged = false;
        // Grid row r - 1 matches SaleDemandRows[r].
        for (int r = 1; r <= rows && r < DemandRowEntries; ++r) {
            const DemandRowInfo &row = sale.SaleDemandRows[size_t(r)];
            const QString lot = sale.sgSaleDemands->cellText(r - 1, SaleDemandsPanel::ColLot).trimmed();
            if (row.DemandId <= 0 || !m_intentions.planLots.contains(lot))
                continue;
            // A cost that cannot be read counts as 0.
            const double cost =
                amountOf(sale.sgSaleDemands->cellText(r - 1, SaleDemandsPanel::ColCost)).value_or(0);
            if (!m_limits.contains(lot)) {
                // The limit is fixed when the lot is first seen and never raised: a cost of 1000
                // with limitFactor 1.3 gives a limit of 1300.
                m_limits.insert(lot, std::round(cost * m_intentions.limitFactor));
                planChanged = true;
            }
            // The next step must stay under the limit; a lot bid from this cost is not bid again.
            const double next = cost * (1 + main.FPriceStep / 100.0);
            // A lot is skipped when the buyer already leads it, when the next step passes its
            // limit, or when a bid was already made from this same cost. Once a limit has been
            // added on this tick, every later row is skipped too, so the plan is pushed before any
            // bid is made.
            if (row.BuySelf || next > m_limits.value(lot) || m_tried.value(row.DemandId, -1) == cost ||
                planChanged)
                continue;
            m_stage = Stage::Selecting;
            m_demandId = row.DemandId;
            m_lot = lot;
            m_cost = cost;
            m_since.restart();
            say(QStringLiteral("bids on lot %1 from %2 (limit %3, clock %4)")
                    .arg(lot)
                    .arg(cost, 0, 'f', 2)
                    .arg(m_limits.value(lot), 0, 'f', 2)
                    .arg(sale.sgSaleDemands->cellText(r - 1, SaleDemandsPanel::ColTime)));
            clickRow(sale.sgSaleDemands, r - 1);
            break;
        }
        if (planChanged && desk && desk->planDesk) {
            plan::BuyerPlan plan;
            for (auto it = m_limits.cbegin(); it != m_limits.cend(); ++it)
                plan.lots << plan::PlanLot{it.key(), double(it.value()), plan::Priority::Want, {}};
            desk->planDesk->setPlan(plan);
        }
        break;
    }
    case Stage::Selecting:
        // Waits until the row click has selected this demand.
        if (sale.SelectedDemandId != m_demandId)
            break;
        // Moves to Opening even when nothing is pressed, so a panel that is already open is simply
        // waited for.
        if (!SaleDemandsPanel::isSidePanelOpen(sale.sbPanelBuyDemand) && sale.btnAddDemand->isEnabled())
            pressLater(sale.btnAddDemand);
        m_stage = Stage::Opening;
        break;
    case Stage::Opening:
        // Goes on only when the panel shows the chosen lot and its OK button is enabled.
        if (SaleDemandsPanel::isSidePanelOpen(sale.sbPanelBuyDemand) &&
            buy.lblBuyNumLot->text().trimmed() == m_lot && buy.btnOKBuyDemand->isEnabled()) {
            // On a lot with bids the panel proposes one step above its price already; on one without,
            // its start price: the hand raises that one by a step.
            const int row = sale.sgSaleDemands->currentRow() + 1;
            const bool hasBids =
                row >= 1 && row < DemandRowEntries &&
                (sale.SaleDemandRows[size_t(row)].Buying || sale.SaleDemandRows[size_t(row)].BuySelf);
            if (!hasBids)
                QMetaObject::invokeMethod(
                    buy.seBuyCost, [spin = buy.seBuyCost] { spin->stepBy(1); }, Qt::QueuedConnection);
            m_stage = Stage::Stepped;
        }
        break;
    case Stage::Stepped:
        // If the panel has switched lots meanwhile, the act starts over without recording a try.
        if (buy.lblBuyNumLot->text().trimmed() != m_lot) {
            m_stage = Stage::Idle;
            break;
        }
        // The try is recorded before the press, so the same cost is never bid twice, even when the
        // bid fails.
        m_tried.insert(m_demandId, m_cost);
        ++m_acts;
        pressLater(buy.btnOKBuyDemand);
        m_stage = Stage::Sent;
        break;
    case Stage::Sent:
        // The bid buttons come back a second after a bid.
        if (buy.btnOKBuyDemand->isEnabled() || !SaleDemandsPanel::isSidePanelOpen(sale.sbPanelBuyDemand))
            m_stage = Stage::Idle;
        break;
    }
}

void DayDriver::actAsSeller(TFMain &main)
{
    const TradingState &s = TradingState::instance();
    if (biddingOver()) {
        showTab(main, main.tsDeals);
        return;
    }
    // The seller acts only in an active SellerReview period, and only until it has made the set
    // number of corrections.
    if (s.CurPeriodType != period::SellerReview || s.PeriodState != periodstate::Active ||
        int(m_corrected.size()) >= m_intentions.corrections) {
        m_stage = Stage::Idle;
        return;
    }
    if (main.pageControl->currentWidget() != main.tsDemands3) {
        showTab(main, main.tsDemands3);
        return;
    }
    OwnDemandsTab &own = *main.ownDemands;
    if (!m_reviewSeen) {
        m_reviewSeen = true;
        say(QStringLiteral("third period: %1 own lots listed").arg(own.sgSelfDemands->rowCount()));
    }
    auto *panel = main.findChild<Per3DemandPanel *>();
    if (!panel)
        return;
    if (m_stage != Stage::Idle && m_since.hasExpired(8000)) {
        say(QStringLiteral("gives up the correction of lot %1").arg(m_lot));
        // A lot given up counts as corrected, so it is not tried again.
        m_corrected.insert(m_demandId);
        m_stage = Stage::Idle;
    }
    switch (m_stage) {
    case Stage::Idle:
        // Takes the first own lot with a positive id that is not yet corrected. Grid row r - 1
        // matches SelfDemandRows[r].
        for (int r = 1; r <= own.sgSelfDemands->rowCount() && r < DemandRowEntries; ++r) {
            const int id = own.SelfDemandRows[size_t(r)].DemandId;
            if (id <= 0 || m_corrected.contains(id))
                continue;
            m_stage = Stage::Selecting;
            m_demandId = id;
            m_lot = own.sgSelfDemands->cellText(r - 1, OwnLot).trimmed();
            m_since.restart();
            say(QStringLiteral("corrects lot %1").arg(m_lot));
            clickRow(own.sgSelfDemands, r - 1);
            break;
        }
        break;
    case Stage::Selecting:
    case Stage::Opening:
        // Selecting and Opening share one step, which waits for the panel to show the chosen lot
        // with its edit button enabled and then raises the price by one step.
        if (own.SelectedDemandId == m_demandId && panel->lblPer3NumLot->text().trimmed() == m_lot &&
            panel->btnEditDemand3->isEnabled()) {
            QMetaObject::invokeMethod(
                panel->sePer3Cost, [spin = panel->sePer3Cost] { spin->stepBy(1); }, Qt::QueuedConnection);
            m_stage = Stage::Stepped;
        }
        break;
    case Stage::Stepped:
        // A refresh of the own list may have refilled the panel meanwhile: then the step starts over.
        if (own.SelectedDemandId != m_demandId || panel->lblPer3NumLot->text().trimmed() != m_lot) {
            m_stage = Stage::Idle;
            break;
        }
        // Marked before the press, so a correction that fails is not repeated.
        m_corrected.insert(m_demandId);
        ++m_acts;
        pressLater(panel->btnEditDemand3);
        m_stage = Stage::Sent;
        break;
    case Stage::Sent:
        // The act ends once the edit button is enabled again.
        if (panel->btnEditDemand3->isEnabled())
            m_stage = Stage::Idle;
        break;
    }
}

void DayDriver::actAsBroker(TFMain &main)
{
    if (biddingOver()) {
        showTab(main, main.tsDeals);
        return;
    }
    // The schedule runs the periods; the broker's own hand fixes the deals once, when the bidding
    // pauses (the only time the button is open).
    QAbstractButton *fix = main.panForMacler ? main.panForMacler->btnFixDeals : nullptr;
    // m_dealsFixed is set before the press, so the fix is pressed at most once in the run.
    if (m_intentions.fixDeals && !m_dealsFixed && fix && fix->isVisible() && fix->isEnabled()) {
        m_dealsFixed = true;
        ++m_acts;
        say(QStringLiteral("fixes the deals"));
        pressLater(fix);
    }
}

void DayDriver::closeDay(TFMain &main)
{
    if (m_closing) {
        // Once closing, only the 15 s limit is watched. m_since was restarted when the window's
        // close was queued.
        if (m_since.hasExpired(15000))
            end(1, QStringLiteral("the window did not close within 15 s of the session's end"));
        return;
    }
    // The polls have stopped: the user turns to the deals and to the sale list once more (each tab
    // reads its list as it opens), so that what the window shows last is read after the close.
    if (m_closeReads.isEmpty() && m_closeStep == 0) {
        // The first tab in the list is never the deals tab while the deals tab is current, so the
        // first switch always changes tab and causes a read.
        m_closeReads = main.pageControl->currentWidget() == main.tsDeals
                           ? QList<QWidget *>{main.tsDemands, main.tsDeals}
                           : QList<QWidget *>{main.tsDeals, main.tsDemands};
    }
    if (m_closeStep < m_closeReads.size()) {
        QWidget *page = m_closeReads.at(m_closeStep);
        const QString read =
            page == main.tsDeals ? QStringLiteral("GetDeals") : QStringLiteral("GetSaleDemands");
        // On the first visit of each step, the request time is noted and the tab switched.
        if (m_readAsked < 0) {
            m_readAsked = QDateTime::currentMSecsSinceEpoch();
            m_readWait.restart();
            showTab(main, page);
            return;
        }
        // Waits up to 6 s for a call of that operation that ended after the request, then moves on
        // either way and logs a miss.
        if (m_lastRead.value(read, 0) < m_readAsked && !m_readWait.hasExpired(6000))
            return;
        if (m_lastRead.value(read, 0) < m_readAsked)
            say(QStringLiteral("no read of %1 after the close").arg(read));
        ++m_closeStep;
        m_readAsked = -1;
        return;
    }
    // final.json is written before the window is asked to close, and m_code 0 makes finalCode
    // report success once it has closed.
    writeFinal(main);
    m_closing = true;
    m_code = 0;
    m_since.restart();
    say(QStringLiteral("closes the window after %1 acts").arg(m_acts));
    // Queued, so the close runs from the event loop after this tick has returned.
    QMetaObject::invokeMethod(&main, &QWidget::close, Qt::QueuedConnection);
}

void DayDriver::writeFinal(TFMain &main)
{
    const TradingState &s = TradingState::instance();
    // A snapshot of the session's identity and of what each list shows.
    QJsonObject o{{QStringLiteral("traderId"), s.TraderId},
                  {QStringLiteral("firmId"), s.FirmId},
                  {QStringLiteral("role"), s.Role},
                  {QStringLiteral("acts"), m_acts}};
    o.insert(QStringLiteral("sale"),
             QJsonObject{{QStringLiteral("rows"),
                          gridRows(*main.saleDemands->sgSaleDemands, &main.saleDemands->SaleDemandRows)},
                         {QStringLiteral("refreshed"), main.saleDemands->lblRefreshTime->text()},
                         {QStringLiteral("operation"), main.saleDemands->saleDemandsOperation()},
                         {QStringLiteral("request"), main.saleDemands->saleDemandsRequest()}});
    QJsonArray dealIds;
    // Deal ids come from DealRows, one entry above each grid row, and ids that are not positive
    // are skipped.
    for (int r = 1; r <= main.deals->sgDeals->rowCount() && r < DealRowEntries; ++r) {
        if (const int id = main.deals->DealRows[size_t(r)].DealId; id > 0)
            dealIds << id;
    }
    o.insert(QStringLiteral("deals"),
             QJsonObject{{QStringLiteral("ids"), dealIds},
                         {QStringLiteral("rows"), gridRows(*main.deals->sgDeals, nullptr)},
                         {QStringLiteral("count"), main.deals->rpPanNumDeal->text()},
                         {QStringLiteral("pageSize"), s.PageSize}});
    // The own list is written only when the window has one.
    if (main.ownDemands)
        o.insert(QStringLiteral("own"),
                 QJsonObject{{QStringLiteral("rows"),
                              gridRows(*main.ownDemands->sgSelfDemands, &main.ownDemands->SelfDemandRows)}});
    // QSaveFile replaces final.json only on commit, so a reader never sees half a file. When open
    // fails, nothing is written and no error is raised.
    QSaveFile f(QDir(m_folder).filePath(QStringLiteral("final.json")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson());
        f.commit();
    }
}
