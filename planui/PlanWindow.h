#pragma once

#include "BuyerPlan.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace planui {

// The buyer's plan for the session in a table the buyer edits: per lot the limit, the priority and
// a note, and the day's budget. The owner fills it with setPlan and keeps what planSaved gives.
class PlanWindow : public QWidget
{
    Q_OBJECT
public:
    enum Column { LotColumn, LimitColumn, PriorityColumn, NoteColumn };

    explicit PlanWindow(QWidget *parent = nullptr);

    void setPlan(const plan::BuyerPlan &plan);
    // The good rows in table order and the budget (none when 0). *problems gets one line per row
    // that was left out ("строка 3: не указан предел"), rows counted as the table numbers them.
    plan::BuyerPlan editedPlan(QStringList *problems) const;
    // Whether a lot number is on the session's list; rows of other lots are problems. An empty
    // function takes every lot number.
    void setKnownLot(std::function<bool(const QString &lot)> known);
    // Shown beside the budget: the currency of the session's lots.
    void setCurrencyText(const QString &text);
    // The lot "Добавить лот…" starts its row with (the sale list's selected lot); none when empty.
    void setSuggestedLot(std::function<QString()> lot);
    // The table or the budget changed since the plan was set, saved or imported.
    bool isModified() const { return m_modified; }

    void addLot();
    void removeRows();
    void importFromFile();
    void exportToFile();
    // False when the plan has problems: they are shown and nothing is emitted.
    bool savePlan();

    QTableWidget *tblPlan;
    QDoubleSpinBox *seBudget;
    QLabel *lblPlanCurrency;
    QLabel *lblPlanTotals;
    QLabel *lblPlanStatus;
    QPushButton *btnPlanAddLot;
    QPushButton *btnPlanRemove;
    QPushButton *btnPlanImport;
    QPushButton *btnPlanExport;
    QPushButton *btnPlanSave;
    QPushButton *btnPlanClose;

signals:
    void planSaved(const plan::BuyerPlan &plan);

protected:
    // Edits not saved yet: the buyer saves them, drops them (back to the plan last kept) or stays.
    void closeEvent(QCloseEvent *event) override;

private:
    struct RowProblem
    {
        int row;
        int column;
        QString text;
    };
    plan::BuyerPlan readTable(QList<RowProblem> *problems) const;
    void appendRow(const plan::PlanLot &lot, bool withLimit);
    void onCellChanged();
    // Tints the cells that hold a problem, with the problem as their tip; counts the good rows.
    void markProblems();
    void setModified(bool modified);

    std::function<bool(const QString &)> m_knownLot;
    std::function<QString()> m_suggestedLot;
    plan::BuyerPlan m_saved; // as last set, saved or imported
    QString m_folder;
    bool m_filling = false;
    bool m_modified = false;
};

} // namespace planui
