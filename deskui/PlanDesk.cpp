/*
 * Ties a buyer's plan (price limits per lot and an optional budget) to the sale-demands list and
 * the buy form. refresh() runs after each applied page and reloads the plan when the history
 * session changes. It then recomputes the day's standing from the monitor's seen lots and the
 * trader's won, lost and leading lots, writes the summary line, and fills the limit and margin
 * columns. It also raises a one-time alert for each planned lot near or over its limit.
 * beforeSend, installed into the buy form, asks for confirmation before an order above a lot's
 * limit or past the budget. The plan window edits the plan, and setPlan saves it to the history
 * store and refreshes.
 */
#include "PlanDesk.h"

#include "AlertRules.h"
#include "BuyDemandPanel.h"
#include "DeskMonitor.h"
#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PlanOutcome.h"
#include "PlanWindow.h"
#include "PriceHistory.h"
#include "SaleDemandsPanel.h"
#include "SessionSummary.h"
#include "UMain.h"
#include "UMisc.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <vector>

namespace deskui {

namespace {

// Text of a lot over its limit: readable, but clearly out of the plan.
const QColor PastLimitText(150, 150, 150);

// A margin that starts with a minus sign means the cost is past the limit; an empty margin never
// counts as past it.
bool pastLimit(const QString &margin)
{
    return margin.startsWith(QLatin1Char('-'));
}

// Gives a rounded whole percent, for example 950 of 1000 gives "95". A zero or negative whole
// gives "0" instead of dividing by it.
QString percentText(double part, double whole)
{
    return QString::number(qRound(whole > 0 ? 100 * part / whole : 0));
}

} // namespace

PlanDesk::PlanDesk(TFMain &window, desk::DeskMonitor &monitor, std::function<bool()> isBuyer, QObject *parent)
    : QObject(parent), m_window(window), m_monitor(monitor), m_isBuyer(std::move(isBuyer))
{
    SaleDemandsPanel *sale = m_window.saleDemands;
    pnPlanDay = new QWidget;
    pnPlanDay->setObjectName(QStringLiteral("pnPlanDay"));
    lblPlanDay = new QLabel(pnPlanDay);
    lblPlanDay->setObjectName(QStringLiteral("lblPlanDay"));
    lblPlanDay->setTextFormat(Qt::PlainText);
    cbOnlyPlan = new QCheckBox(QStringLiteral("Только мой план"), pnPlanDay);
    cbOnlyPlan->setObjectName(QStringLiteral("cbOnlyPlan"));
    btnPlan = new QPushButton(QStringLiteral("Мой план…"), pnPlanDay);
    btnPlan->setObjectName(QStringLiteral("btnPlan"));
    auto *layout = new QHBoxLayout(pnPlanDay);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(lblPlanDay, 1);
    layout->addWidget(cbOnlyPlan);
    layout->addWidget(btnPlan);
    sale->addAboveList(pnPlanDay);
    pnPlanDay->hide();

    // Lots past the limit are dimmed over whatever colours the list gives them.
    const ui::OwnerDrawnGrid::RowColourProvider listColours = sale->sgSaleDemands->rowColourProvider();
    sale->sgSaleDemands->setRowColourProvider([this, listColours](int row, bool selected) {
        ui::RowColours colours = listColours ? listColours(row, selected) : ui::RowColours{};
        // The margin is read only while the plan columns exist, because ColMargin is one of the
        // columns showColumns adds.
        if (!selected && m_columnsShown &&
            pastLimit(m_window.saleDemands->sgSaleDemands->cellText(row, ColMargin)))
            colours.text = PastLimitText;
        return colours;
    });

    connect(cbOnlyPlan, &QCheckBox::toggled, this, &PlanDesk::fillRows);
    connect(btnPlan, &QPushButton::clicked, this, &PlanDesk::openPlanWindow);
    connect(sale, &SaleDemandsPanel::pageApplied, this, &PlanDesk::refresh);
    connect(sale->sgSaleDemands, &QTableWidget::currentCellChanged, this, &PlanDesk::fillRows);
    // Hooks the plan checks into the buy form; beforeSend returns false when the user declines a
    // confirmation.
    m_window.buyDemand->beforeSend = [this](int demandId, double cost) { return beforeSend(demandId, cost); };
}

int PlanDesk::precisionOf(const QString &currency) const
{
    return CurrencyPrecision(currency);
}

plan::LotNow PlanDesk::lotNow(const desk::LotState &state) const
{
    // Without a history the list's own mark says who leads; with one, a lot whose clock ran out
    // or that went to a deal holds no money any more.
    const bool leading = state.ownLeading && (!m_leadingKnown || m_leading.contains(state.lot));
    return plan::LotNow{state.lot, state.cost, state.currency, leading};
}

QList<plan::LotNow> PlanDesk::lotsNow() const
{
    // In the list's order, so that the budget's currency is the same at every poll; each number
    // read once.
    std::vector<std::pair<int, plan::LotNow>> numbered;
    numbered.reserve(size_t(m_monitor.seenLots().size()));
    for (const desk::LotState &state : m_monitor.seenLots())
        numbered.emplace_back(state.lot.toInt(), lotNow(state));
    // Lots sort by numeric value, then by text, so "12", "9" and "A" (toInt gives 0) come out as
    // "A", "9", "12".
    std::sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.lot < b.second.lot;
    });
    QList<plan::LotNow> lots;
    lots.reserve(int(numbered.size()));
    for (auto &n : numbered)
        lots << std::move(n.second);
    return lots;
}

QString PlanDesk::budgetCurrency() const
{
    // The day's currency is used only once a plan names lots. Otherwise the first national
    // currency in CurrencyList is used, or m_day.currency if none is national.
    if (!m_day.currency.isEmpty() && !m_plan.lots.isEmpty())
        return m_day.currency;
    // Before a plan names its lots, the budget is in the national currency.
    for (const referencelists::Currency &c : CurrencyList)
        if (c.national)
            return c.name;
    return m_day.currency;
}

void PlanDesk::followStore()
{
    // The plan belongs to the session: a store that stops taking writes later keeps it in force.
    const int session = m_monitor.historySession();
    // Only a change of the store's session number reloads the plan (an empty plan when there is no
    // store) and forgets which lots were already warned about.
    if (session == m_session)
        return;
    m_session = session;
    const history::PriceHistory *store = m_monitor.history();
    usePlan(store ? store->loadPlan() : plan::BuyerPlan());
    m_nearTold.clear();
}

void PlanDesk::usePlan(const plan::BuyerPlan &newPlan)
{
    m_plan = newPlan;
    // m_planLots mirrors the plan's lot names for quick membership tests, so every change of
    // m_plan must pass through here to keep the two in step.
    m_planLots.clear();
    for (const plan::PlanLot &l : m_plan.lots)
        m_planLots.insert(l.lot);
}

const plan::PlanLot *PlanDesk::plannedLot(const QString &lot) const
{
    // Most lots of the list are not in the plan: they are passed without a search through it.
    return m_planLots.contains(lot.trimmed()) ? m_plan.find(lot) : nullptr;
}

void PlanDesk::setPlan(const plan::BuyerPlan &newPlan)
{
    // followStore() runs first, so a session change noticed now cannot later replace the plan just
    // set with the stored one.
    followStore();
    usePlan(newPlan);
    // A new plan brings new limits, so every lot may warn again.
    m_nearTold.clear();
    if (history::PriceHistory *store = m_monitor.history(); !store || !store->savePlan(m_plan))
        ui::MessageBox::show(&m_window, ui::Icon::Warning, QStringLiteral("Мой план"),
                             QStringLiteral("План действует до выхода из программы, но не сохранён: %1")
                                 .arg(store ? store->error() : QStringLiteral("история торгов не ведётся")));
    refresh();
}

void PlanDesk::refresh()
{
    followStore();
    // m_listCount only grows. It holds the largest count the list has shown, which the plan window
    // uses to judge whether every lot has been seen.
    m_listCount = std::max(m_listCount, m_window.saleDemands->rpPanNumDemand->text().toInt());
    const bool buyer = m_isBuyer && m_isBuyer();
    pnPlanDay->setVisible(buyer);
    if (!buyer)
        return;
    // The extra columns appear only when the plan names lots; a plan with only a budget leaves
    // them hidden.
    showColumns(!m_plan.lots.isEmpty());
    if (m_plan.isEmpty()) {
        lblPlanDay->setText(
            QStringLiteral("Плана на эту сессию нет: «Мой план…» — пределы цен, приоритеты и бюджет"));
        fillRows();
        return;
    }
    QStringList won, lost;
    // The flag is reset first, so without a store lotNow falls back to the list's own leading
    // mark.
    m_leadingKnown = false;
    if (const history::PriceHistory *store = m_monitor.history()) {
        history::TraderSide trader = history::traderSideOf(*store, m_monitor.exchangeNowMs());
        won = std::move(trader.wonLots);
        lost = std::move(trader.lostLots);
        m_leading = std::move(trader.leadingLots);
        m_leadingKnown = true;
    }
    const QList<plan::LotNow> lots = lotsNow();
    // The precision is the budget currency's, which dayOf finds; a first pass names it.
    m_day = plan::dayOf(m_plan, lots, won, lost, 2);
    m_day = plan::dayOf(m_plan, lots, won, lost, precisionOf(m_day.currency));

    const int dayPrecision = precisionOf(m_day.currency);
    QStringList parts;
    parts << QStringLiteral("В лидирующих заявках: %1")
                 .arg(plan::amountWords(m_day.committed, dayPrecision, m_day.currency));
    // The budget part appears only when the plan has a budget and dayOf computed what is left of
    // it.
    if (m_plan.budget && m_day.budgetLeft)
        parts << QStringLiteral("бюджет %1, осталось %2")
                     .arg(plan::amountWords(*m_plan.budget, dayPrecision, m_day.currency),
                          plan::amountWords(*m_day.budgetLeft, dayPrecision, m_day.currency));
    parts << QStringLiteral("лотов плана: в торгах %1, выиграно %2, проиграно %3")
                 .arg(m_day.open)
                 .arg(m_day.won)
                 .arg(m_day.lost);
    if (!m_day.message.isEmpty())
        parts << m_day.message;
    lblPlanDay->setText(parts.join(QStringLiteral(" · ")));
    fillRows();
    // Each lot warns once, until followStore finds a new session or setPlan installs a new plan.
    tellNearLimits();
}

void PlanDesk::showColumns(bool shown)
{
    ui::OwnerDrawnGrid *grid = m_window.saleDemands->sgSaleDemands;
    // A repeated call with the same value returns here, so the saved list columns are never
    // overwritten with the widened set.
    if (shown == m_columnsShown)
        return;
    m_columnsShown = shown;
    if (shown) {
        m_listColumns = grid->columns();
        // The location gives up the room: the list keeps its width and every other column.
        QList<ui::GridColumn> columns = m_listColumns;
        // The location column gives up 14 percentage points but keeps at least 8: a width of 30
        // becomes 16, and 20 becomes 8.
        columns[ColLocation].widthPercent = std::max(8.0, columns[ColLocation].widthPercent - 14);
        columns << ui::GridColumn::of(QStringLiteral("Мой предел"), Qt::AlignRight, 7).wrappedHeader()
                << ui::GridColumn::of(QStringLiteral("Запас"), Qt::AlignRight, 7).wrappedHeader();
        grid->setColumns(columns);
    } else {
        grid->setColumns(m_listColumns);
    }
}

void PlanDesk::fillRows()
{
    SaleDemandsPanel *sale = m_window.saleDemands;
    ui::OwnerDrawnGrid *grid = sale->sgSaleDemands;
    // The "only my plan" filter applies only while the plan line is shown, that is, for a buyer.
    const bool onlyPlan = cbOnlyPlan->isChecked() && !pnPlanDay->isHidden();
    QString selectedLimit;
    for (int row = 0; row < grid->rowCount(); ++row) {
        // Grid row r is entry r+1 of SaleDemandRows. Entries at or past DemandRowEntries get
        // demand -1, and such rows are never hidden by the filter.
        const int entry = row + 1;
        const qint32 demand = entry < DemandRowEntries ? sale->SaleDemandRows[entry].DemandId : -1;
        const auto seen = m_monitor.seenLots().constFind(demand);
        const plan::PlanLot *planned =
            seen == m_monitor.seenLots().constEnd() ? nullptr : plannedLot(seen->lot);
        if (m_columnsShown) {
            QString limit, margin;
            if (planned) {
                const int precision = precisionOf(seen->currency);
                if (const std::optional<plan::LotStanding> s =
                        plan::standingOf(m_plan, lotNow(*seen), precision)) {
                    limit = amountText(seen->currency, s->limit).trimmed();
                    margin = amountText(seen->currency, s->margin).trimmed();
                    // Only the current row fills the limit line under the buy form; with no limit
                    // for that row, the line is emptied and hidden.
                    if (row == grid->currentRow())
                        selectedLimit = QStringLiteral("Мой предел: %1")
                                            .arg(plan::amountWords(s->limit, precision, seen->currency));
                }
            }
            grid->setCellText(row, ColLimit, limit);
            // The margin's sign dims the whole row; the cells draw their own new text.
            if (pastLimit(grid->cellText(row, ColMargin)) != pastLimit(margin))
                grid->updateRow(row);
            grid->setCellText(row, ColMargin, margin);
        }
        grid->setRowHidden(row, onlyPlan && demand > 0 && !planned);
    }
    QLabel *line = m_window.buyDemand->lblBuyPlanLimit;
    line->setText(selectedLimit);
    line->setVisible(!selectedLimit.isEmpty());
}

void PlanDesk::tellNearLimits()
{
    for (const desk::LotState &state : m_monitor.seenLots()) {
        // m_nearTold is keyed by lot text, so each planned lot raises PlanLimitNear at most once,
        // whether it is near the limit or already over it.
        if (m_nearTold.contains(state.lot) || !plannedLot(state.lot))
            continue;
        const int precision = precisionOf(state.currency);
        const std::optional<plan::LotStanding> s = plan::standingOf(m_plan, lotNow(state), precision);
        if (!s || (!s->nearLimit && !s->overLimit))
            continue;
        m_nearTold.insert(state.lot);
        m_monitor.center().raise({desk::Alert{
            desk::AlertKind::PlanLimitNear, desk::alertKindCaption(desk::AlertKind::PlanLimitNear),
            QStringLiteral("Лот %1: стоимость %2 — %3 % моего предела %4")
                .arg(state.lot, plan::amountWords(state.cost, precision, state.currency),
                     percentText(state.cost, s->limit),
                     plan::amountWords(s->limit, precision, state.currency))}});
    }
}

bool PlanDesk::beforeSend(int demandId, double cost)
{
    const auto seen = m_monitor.seenLots().constFind(demandId);
    // Demands the monitor has not seen, and every order from a non-buyer, pass without checks.
    if (seen == m_monitor.seenLots().constEnd() || !(m_isBuyer && m_isBuyer()))
        return true;
    const int precision = precisionOf(seen->currency);
    // Only a cost strictly above the limit asks first; a cost equal to the limit passes.
    if (const plan::PlanLot *planned = m_plan.find(seen->lot); planned && cost > planned->limit) {
        const QString text = QStringLiteral("Заявка на лот %1 — %2 — выше вашего предела %3.\nОтправить её?")
                                 .arg(seen->lot, plan::amountWords(cost, precision, seen->currency),
                                      plan::amountWords(planned->limit, precision, seen->currency));
        if (!ui::MessageBox::question(QStringLiteral("Мой план"), text, ui::Button::No))
            return false;
    }
    plan::LotNow lot = lotNow(*seen);
    // The budget check runs even after the user agreed to pass the limit, so one order can ask
    // twice. A failed check also raises a PlanBudget alert before asking.
    const plan::BudgetCheck check = plan::budgetCheck(m_plan, m_day, lot, cost, precision);
    if (!check.passes) {
        m_monitor.center().raise(
            {desk::Alert{desk::AlertKind::PlanBudget, desk::alertKindCaption(desk::AlertKind::PlanBudget),
                         check.message}});
        if (!ui::MessageBox::question(QStringLiteral("Мой план"),
                                      check.message + QStringLiteral("\nОтправить заявку?"), ui::Button::No))
            return false;
    }
    return true;
}

QString PlanDesk::outcomeText() const
{
    const history::PriceHistory *store = m_monitor.history();
    if (m_plan.lots.isEmpty() || !store)
        return QString();
    const history::SessionSummary summary = history::summaryOf(*store, m_monitor.exchangeNowMs());
    QList<plan::LotResult> results;
    // Each own deal counts as a won result at its deal sum.
    for (const history::SessionSummary::Deal &deal : summary.ownDeals)
        results << plan::LotResult{deal.lot, deal.sum, true};
    // A lost lot ended at the last cost the list showed.
    QHash<QString, double> lastCost;
    // Later points overwrite earlier ones for the same lot number, so each lot keeps the cost of
    // its last point in allPoints order. A lost lot with no point gets 0.
    for (const history::LotPoint &p : store->allPoints())
        lastCost.insert(QString::number(p.numLot), p.cost);
    for (const QString &lot : summary.lostLots)
        results << plan::LotResult{lot, lastCost.value(lot), false};
    // The whole outcome uses one currency and precision: the budget's.
    const QString currency = budgetCurrency();
    return plan::outcomeText(plan::compareWithPlan(m_plan, results), precisionOf(currency), currency);
}

void PlanDesk::openPlanWindow()
{
    followStore();
    if (!fmPlan) {
        fmPlan = new planui::PlanWindow(&m_window);
        // This callback is installed once, when the window is created, and reads seenLots and
        // m_listCount at call time, so it follows pages read later.
        fmPlan->setKnownLot([this](const QString &lot) {
            // For example, with a list count of 120 and 80 lots seen, an unknown lot is accepted
            // because pages remain; with all 120 seen, it is rejected.
            for (const desk::LotState &s : m_monitor.seenLots())
                if (s.lot == lot)
                    return true;
            // Lots on pages not read yet are the session's too: only a list seen in full can say no.
            // The largest count the list gave is the unfiltered one; before a list, nothing is known.
            return m_monitor.seenLots().isEmpty() || m_monitor.seenLots().size() < m_listCount;
        });
        connect(fmPlan, &planui::PlanWindow::planSaved, this, &PlanDesk::setPlan);
    }
    fmPlan->setCurrencyText(budgetCurrency());
    // Installed on each opening. The current row is read when the window asks, using entry = row +
    // 1 as in fillRows. A demand the monitor has not seen gives the lot of a default LotState.
    fmPlan->setSuggestedLot([this] {
        const int entry = m_window.saleDemands->sgSaleDemands->currentRow() + 1;
        const qint32 demand = entry >= 1 && entry < DemandRowEntries
                                  ? m_window.saleDemands->SaleDemandRows[entry].DemandId
                                  : -1;
        return m_monitor.seenLots().value(demand).lot;
    });
    // Edits not saved yet stay in the editor.
    if (!fmPlan->isVisible() || !fmPlan->isModified())
        fmPlan->setPlan(m_plan);
    fmPlan->show();
    fmPlan->raise();
}

} // namespace deskui
