#pragma once

#include "BuyerPlan.h"
#include "OwnerDrawnGrid.h"
#include "PlanArithmetic.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;
class TFMain;

namespace desk {
class DeskMonitor;
struct LotState;
} // namespace desk
namespace history {
class PriceHistory;
}
namespace planui {
class PlanWindow;
}

namespace deskui {

// The buyer's plan on the main window: the limit and the margin of each planned lot in the sale
// list (a lot past the limit dimmed, "only my plan" to hide the rest), the day's arithmetic in a
// bar above the list, an alert when a lot nears the limit, and a question before a bid above the
// limit or past the budget. The plan lives in the local store; nothing of it reaches the exchange.
class PlanDesk : public QObject
{
    Q_OBJECT
public:
    PlanDesk(TFMain &window, desk::DeskMonitor &monitor, std::function<bool()> isBuyer, QObject *parent);

    const plan::BuyerPlan &plan() const { return m_plan; }
    // Replaces the plan and keeps it in the store of the session.
    void setPlan(const plan::BuyerPlan &plan);
    void openPlanWindow();
    // The columns, the rows and the bar as the plan and the last poll say.
    void refresh();
    // The session's results against the plan (won within the limit, overpaid, lost under it), as
    // the practice report shows them; empty without a plan or a history.
    QString outcomeText() const;

    QWidget *pnPlanDay;
    QLabel *lblPlanDay;
    QCheckBox *cbOnlyPlan;
    QPushButton *btnPlan;
    QPointer<planui::PlanWindow> fmPlan;

    static constexpr int ColLocation = 7;
    static constexpr int ColLimit = 10;
    static constexpr int ColMargin = 11;

private:
    void usePlan(const plan::BuyerPlan &plan);
    const plan::PlanLot *plannedLot(const QString &lot) const;
    bool beforeSend(int demandId, double cost);
    void followStore();
    void showColumns(bool shown);
    void fillRows();
    void tellNearLimits();
    plan::LotNow lotNow(const desk::LotState &state) const;
    QList<plan::LotNow> lotsNow() const;
    int precisionOf(const QString &currency) const;
    QString budgetCurrency() const;

    TFMain &m_window;
    desk::DeskMonitor &m_monitor;
    std::function<bool()> m_isBuyer;
    plan::BuyerPlan m_plan;
    QSet<QString> m_planLots; // the lots m_plan names
    plan::Day m_day;
    int m_session = -1;  // whose plan m_plan is
    int m_listCount = 0; // the most lots the sale list said it had
    bool m_columnsShown = false;
    QList<ui::GridColumn> m_listColumns; // the list's own, while the plan's are shown
    QSet<QString> m_nearTold;            // lots whose nearing of the limit was told
    QStringList m_leading;               // lots the history says my bids lead; empty list without history
    bool m_leadingKnown = false;
};

} // namespace deskui
