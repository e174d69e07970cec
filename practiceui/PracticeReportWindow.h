#pragma once

#include "PracticeReport.h"

#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

// The results of a practice run, one row per participant with the user's first and marked, and
// their CSV file.
class TfmPracticeReport : public QWidget
{
    Q_OBJECT
public:
    explicit TfmPracticeReport(QWidget *parent = nullptr);

    // Reads the login's report from the practice exchange and shows it. False when it could not
    // be read; the window then says why.
    bool load(const QString &baseUrl, const QString &login);
    void showReport(const practice::Report &report);
    void showFailure(const QString &text);
    // The user's results against the buyer's plan, under the table; hidden when empty.
    void setPlanOutcome(const QString &text);
    const std::optional<practice::Report> &report() const { return m_report; }

    // Where the CSV files go and the save question starts.
    void setReportFolder(const QString &folder) { m_folder = folder; }
    // Writes the shown report into the report folder under its dated name: the file's path, or
    // empty when there is no report or it could not be written (the window says why).
    QString saveCsv();
    void btnSaveCsvClick();

    QLabel *lblPracticeSummary;
    QTableWidget *tblPracticeReport;
    QLabel *lblPracticeStatus;
    QLabel *lblPracticePlan;
    QPushButton *btnSaveCsv;

private:
    QString suggestedPath() const;
    QString write(const QString &path);

    std::optional<practice::Report> m_report;
    QString m_folder;
};
