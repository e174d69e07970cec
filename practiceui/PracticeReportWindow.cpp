/*
 * Shows a practice report as a table with its CSV export. load fetches the report for a login from
 * the exchange, then either showReport or showFailure runs. showReport fills one row per
 * participant, formats each cell by its column's kind and widens the window to the columns.
 * showFailure empties the table and puts the error in the status line. The shown report is kept in
 * m_report, and both saveCsv and the save button write that copy, so nothing is saved until a load
 * succeeds.
 */
#include "PracticeReportWindow.h"

#include "FileChooser.h"
#include "MessageBox.h"
#include "PracticeRun.h"
#include "UMisc.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString NoneText = QStringLiteral("—");
const QColor UserRowColour(255, 224, 178);

// A value as the window shows it: the desk's grouped amounts, a dash for none.
QString shownCell(const QVariant &value, practice::CellKind kind)
{
    // An invalid QVariant is a missing value and shows as a dash, whatever the column kind.
    if (!value.isValid())
        return NoneText;
    switch (kind) {
    case practice::CellKind::Text:
        return value.toString();
    case practice::CellKind::Count:
        return QString::number(value.toLongLong());
    case practice::CellKind::Money:
        return formatFloat(QStringLiteral("# ### ### ##0.00"), value.toDouble());
    case practice::CellKind::Seconds:
        return formatFloat(QStringLiteral("0.0"), value.toDouble());
    }
    // Reached only for a kind outside the enum, which gives an empty cell.
    return QString();
}

template <class W>
W *named(W *widget, const char *name)
{
    // Object names let each widget be found by name with findChild.
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A long caption on two lines at its middle blank: the columns stay as narrow as their figures.
QString twoLines(QString caption)
{
    // A caption of up to 12 characters stays on one line. Otherwise the blank nearest the middle
    // becomes a line break. For 20 characters with blanks at 5 and 11, the middle is 10 and the
    // distances are 5 and 1, so the blank at 11 breaks. On a tie the earlier blank wins, since the
    // test is strict.
    if (caption.size() <= 12)
        return caption;
    int at = -1;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char(' ') &&
            (at < 0 || qAbs(i - caption.size() / 2) < qAbs(at - caption.size() / 2)))
            at = i;
    }
    // A caption with no blank, or whose only blank is its first character, stays on one line.
    if (at > 0)
        caption[at] = QLatin1Char('\n');
    return caption;
}

} // namespace

TfmPracticeReport::TfmPracticeReport(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmPracticeReport"));
    setWindowTitle(QStringLiteral("Итоги тренировки"));
    // Starting size only; showReport may widen it to fit the columns.
    resize(900, 360);

    auto *column = new QVBoxLayout(this);
    lblPracticeSummary = named(new QLabel(this), "lblPracticeSummary");
    lblPracticeSummary->setTextFormat(Qt::PlainText);
    column->addWidget(lblPracticeSummary);

    tblPracticeReport = named(new QTableWidget(this), "tblPracticeReport");
    // Columns come from reportColumns, which is the same list showReport walks by index, so
    // captions and cells line up.
    const QVector<practice::ReportColumn> &columns = practice::reportColumns();
    tblPracticeReport->setColumnCount(columns.size());
    QStringList captions;
    for (const practice::ReportColumn &c : columns)
        captions << twoLines(c.caption);
    tblPracticeReport->setHorizontalHeaderLabels(captions);
    tblPracticeReport->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    tblPracticeReport->verticalHeader()->hide();
    tblPracticeReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPracticeReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    column->addWidget(tblPracticeReport, 1);
    lblPracticePlan = named(new QLabel(this), "lblPracticePlan");
    lblPracticePlan->setTextFormat(Qt::PlainText);
    lblPracticePlan->setWordWrap(true);
    // Hidden until setPlanOutcome gives it some text.
    lblPracticePlan->hide();
    column->addWidget(lblPracticePlan);

    auto *bottom = new QHBoxLayout;
    lblPracticeStatus = named(new QLabel(this), "lblPracticeStatus");
    lblPracticeStatus->setTextFormat(Qt::PlainText);
    lblPracticeStatus->setWordWrap(true);
    bottom->addWidget(lblPracticeStatus, 1);
    btnSaveCsv = named(new QPushButton(QStringLiteral("Сохранить CSV"), this), "btnSaveCsv");
    // Stays disabled until showReport has a report to write.
    btnSaveCsv->setEnabled(false);
    bottom->addWidget(btnSaveCsv);
    column->addLayout(bottom);

    connect(btnSaveCsv, &QPushButton::clicked, this, &TfmPracticeReport::btnSaveCsvClick);
}

bool TfmPracticeReport::load(const QString &baseUrl, const QString &login)
{
    QString error;
    // On failure fetchReport fills error, which becomes the status text.
    const std::optional<practice::Report> report = practice::fetchReport(baseUrl, login, &error);
    if (!report) {
        showFailure(error);
        return false;
    }
    showReport(*report);
    return true;
}

void TfmPracticeReport::showFailure(const QString &text)
{
    // Dropping the report makes a later saveCsv return empty instead of writing figures from an
    // earlier load.
    m_report.reset();
    tblPracticeReport->setRowCount(0);
    lblPracticeSummary->clear();
    lblPracticeStatus->setText(text);
    btnSaveCsv->setEnabled(false);
}

void TfmPracticeReport::showReport(const practice::Report &report)
{
    m_report = report;
    lblPracticeSummary->setText(QStringLiteral("Сценарий «%1», сессия %2 — %3")
                                    .arg(report.scenario)
                                    .arg(report.session)
                                    .arg(report.closed ? QStringLiteral("торги завершены")
                                                       : QStringLiteral("торги идут, итоги на эту минуту")));
    const QVector<practice::ReportColumn> &columns = practice::reportColumns();
    // The user's row comes first; it is also bold and coloured below.
    const QList<practice::ReportRow> rows = report.rowsUserFirst();
    // The table is the bidders': a practice seller finds how its lots went among their figures.
    if (std::none_of(rows.cbegin(), rows.cend(),
                     [&](const practice::ReportRow &r) { return r.who == report.user; }))
        lblPracticeSummary->setText(lblPracticeSummary->text() +
                                    QStringLiteral(" (вы торговали как продавец: в таблице — покупатели)"));
    tblPracticeReport->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QVariantList values = practice::rowValues(rows.at(r));
        // The user's row is found by comparing who with report.user, the same test used for the
        // seller note above.
        const bool user = rows.at(r).who == report.user;
        for (int c = 0; c < columns.size(); ++c) {
            const practice::CellKind kind = columns.at(c).kind;
            auto *item = new QTableWidgetItem(shownCell(values.at(c), kind));
            // Text columns are aligned left and all figures right.
            item->setTextAlignment(kind == practice::CellKind::Text ? Qt::AlignLeft | Qt::AlignVCenter
                                                                    : Qt::AlignRight | Qt::AlignVCenter);
            if (user) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
                item->setBackground(UserRowColour);
            }
            tblPracticeReport->setItem(r, c, item);
        }
    }
    // Columns are fitted to their contents first, because the window width below is summed from
    // them.
    tblPracticeReport->resizeColumnsToContents();
    // The window as wide as the table, within the screen: every column in sight without scrolling.
    int width =
        2 * tblPracticeReport->frameWidth() + tblPracticeReport->verticalScrollBar()->sizeHint().width();
    // The width is two frame widths, plus the scroll bar's hint, plus every column, plus the
    // layout's side margins. For example, with a frame of 1, a scroll bar of 16, columns of 800
    // and margins of 11 each, the width is 2 + 16 + 800 + 22 = 840.
    for (int c = 0; c < tblPracticeReport->columnCount(); ++c)
        width += tblPracticeReport->columnWidth(c);
    const QMargins margins = layout()->contentsMargins();
    width += margins.left() + margins.right();
    if (const QScreen *screen = this->screen())
        width = std::min(width, screen->availableGeometry().width() * 19 / 20);
    // The window is never made narrower than it is, and its height is kept.
    resize(std::max(width, this->width()), height());
    lblPracticeStatus->clear();
    // The only place that enables saving, reached only when a report is held.
    btnSaveCsv->setEnabled(true);
}

void TfmPracticeReport::setPlanOutcome(const QString &text)
{
    lblPracticePlan->setText(text);
    // Empty text hides the line, so a desk with no plan outcome leaves no blank row.
    lblPracticePlan->setVisible(!text.isEmpty());
}

QString TfmPracticeReport::suggestedPath() const
{
    // The file name comes from the current date and time, so each save gets its own name.
    return QDir(m_folder).filePath(practice::reportFileName(QDateTime::currentDateTime()));
}

QString TfmPracticeReport::write(const QString &path)
{
    // With no report nothing is written and the status line is left as it was.
    if (!m_report)
        return QString();
    // Makes the target folder if it is missing. If that fails, the failure surfaces as
    // writeReportCsv's error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString error = practice::writeReportCsv(path, *m_report);
    // A non-empty error string means the file was not written.
    if (!error.isEmpty()) {
        lblPracticeStatus->setText(QStringLiteral("Итоги не сохранены в %1: %2").arg(path, error));
        return QString();
    }
    lblPracticeStatus->setText(QStringLiteral("Итоги сохранены: %1").arg(QDir::toNativeSeparators(path)));
    return path;
}

QString TfmPracticeReport::saveCsv()
{
    // Saves with no dialog, straight into the report folder; the menu uses this when the session
    // closes.
    return write(suggestedPath());
}

void TfmPracticeReport::btnSaveCsvClick()
{
    // The chooser starts at the dated path; an empty answer means the user cancelled.
    const QString path = ui::FileChooser::saveFileName(this, QStringLiteral("Сохранить итоги тренировки"),
                                                       suggestedPath(), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // write has already put the reason in the status line, and the box repeats that same text.
    if (write(path).isEmpty())
        ui::MessageBox::error(lblPracticeStatus->text());
}
