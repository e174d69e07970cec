#pragma once

#include "BuyerPlan.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The buyer's plan in files the buyer edits in a spreadsheet: CSV (";", UTF-8 with the byte order
// mark, CR LF) and XLSX. Four columns under a header row, found by their names in any order:
// "Лот", "Предел", "Приоритет", "Заметка"; the first two must be there. The session's budget is
// not part of these files. A limit is written with two decimals after a comma and read with a comma
// or a point, blanks between thousands allowed. In CSV, text a spreadsheet would take for a formula
// (= + - @ first) goes out after an apostrophe, which reading takes off again. No Widgets.
namespace plan {

// The file's limit: a plan is a few hundred rows, so a bigger file is not a plan and is not read.
inline constexpr qint64 MaxPlanFileBytes = 50 * 1024 * 1024;

// A row or a cell of the file that was not taken. Rows and columns count as a spreadsheet shows
// them, from 1, the header row being row 1; column 0 means the row as a whole.
struct ImportProblem
{
    int line = 0;
    int column = 0;
    QString text;

    bool operator==(const ImportProblem &o) const
    {
        return line == o.line && column == o.column && text == o.text;
    }
};

// What a file gave. When `refused` is not empty the file was not taken at all and `lots` and
// `problems` are empty. Otherwise `lots` holds every good row in file order and `problems` every
// row left out and why. Reading never touches any plan: the caller replaces its plan with `lots`
// only when `refused` is empty (and, as it sees fit, asks first when there are problems).
struct ImportResult
{
    QList<PlanLot> lots;
    QList<ImportProblem> problems;
    QString refused;
};

// Reads a plan from a .csv or .xlsx file (by the name's suffix). `knownLot` says whether a lot
// number is on the session's list; a row of a lot it does not know is a problem of that row. An
// empty function takes every lot number.
ImportResult importPlan(const QString &path, const std::function<bool(const QString &lot)> &knownLot);

// Writes the plan's lots to a .csv or .xlsx file (by the name's suffix) in the format importPlan
// reads. Returns an error text, empty on success; a failed write leaves no partial file.
QString exportPlan(const QString &path, const BuyerPlan &plan);

// "строка 4, столбец 2: в пределе не число «abc»"; "строка 4: ..." for a whole row.
QString problemText(const ImportProblem &problem);

// A limit as a cell holds it ("1 234,50", "1234.5", blanks between thousands), or a workbook's number:
// the limit, or the problem with it in the words a file's rows and the plan's editor both use.
struct LimitRead
{
    double limit = 0;
    QString problem; // empty when the limit is good
};
LimitRead readLimit(const QString &text, std::optional<double> number = std::nullopt);

} // namespace plan
