#pragma once

#include "PracticeReportWindow.h"
#include "PracticeRun.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class TFMain;

// The "Тренировка" menu of the main window: a new practice run in a program of its own, and in a
// practice run its report, which also opens by itself once the session closes (and its CSV file
// is written then).
class PracticeMenu : public QObject
{
    Q_OBJECT
public:
    // run: the practice run this window belongs to; none for the real market.
    PracticeMenu(TFMain &window, std::optional<practice::PracticeRun> run);

    // Starts `timberdesk --practice` beside this one.
    void startPractice();
    // Reads the report and shows its window; saveCsv also writes the CSV file.
    void openReport(bool saveCsv);
    TfmPracticeReport *reportWindow() const { return m_report; }

    // Used by tests: how a new program is started, in place of a detached process.
    using Starter = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setStarter(Starter starter) { m_starter = std::move(starter); }

    QMenu *mnuPractice;
    QAction *actStartPractice;
    QAction *actPracticeReport;

private:
    void followStage(int stage);
    void openReportAtClose();

    TFMain &m_window;
    std::optional<practice::PracticeRun> m_run;
    QPointer<TfmPracticeReport> m_report;
    bool m_openedAtClose = false;
    Starter m_starter;
};

// The menu on the window; in a practice run the window also shows that it is one.
PracticeMenu *attachPracticeMenu(TFMain &window, std::optional<practice::PracticeRun> run);
