/*
 * Adds a practice menu to the main window. One action starts this same executable again with
 * --practice, through the replaceable m_starter. The other opens the report window for the run
 * this window belongs to. With a run, the menu follows the window's session stage, and the first
 * Closed or Finished stage opens the report by itself and writes its CSV. Opening waits until no
 * server call is waiting.
 */
#include "PracticeMenu.h"

#include "CallWait.h"
#include "MessageBox.h"
#include "PlanDesk.h"
#include "PracticeReportWindow.h"
#include "ProtocolCodes.h"
#include "TraderDesk.h"
#include "UMain.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>

namespace {

// Pause between checks while another call waits at close.
constexpr int WaitingRetryMs = 100;

} // namespace

PracticeMenu::PracticeMenu(TFMain &window, std::optional<practice::PracticeRun> run)
    : QObject(&window), m_window(window), m_run(std::move(run)),
      m_starter([](const QString &program, const QStringList &arguments) {
          // The default starter detaches the new process, so it lives apart from this one and only
          // the bool tells whether it started.
          return QProcess::startDetached(program, arguments);
      })
{
    setObjectName(QStringLiteral("PracticeMenu"));
    mnuPractice = window.menuBar()->addMenu(QStringLiteral("Тренировка"));
    mnuPractice->setObjectName(QStringLiteral("mnuPractice"));
    actStartPractice = mnuPractice->addAction(QStringLiteral("Начать тренировку"));
    actStartPractice->setObjectName(QStringLiteral("actStartPractice"));
    actPracticeReport = mnuPractice->addAction(QStringLiteral("Итоги тренировки"));
    actPracticeReport->setObjectName(QStringLiteral("actPracticeReport"));
    // Without a run the report action stays disabled; openReport also returns at once in that
    // case.
    actPracticeReport->setEnabled(m_run.has_value());

    connect(actStartPractice, &QAction::triggered, this, &PracticeMenu::startPractice);
    connect(actPracticeReport, &QAction::triggered, this, [this] { openReport(false); });
    // Only a practice window follows stage changes, so the automatic report never opens on the
    // real market.
    if (m_run)
        connect(&window, &TFMain::sessionStageRead, this, &PracticeMenu::followStage);
}

void PracticeMenu::startPractice()
{
    const QString program = QCoreApplication::applicationFilePath();
    // The program started is this window's own executable file, so the practice run uses the same
    // build.
    if (!m_starter(program, {QStringLiteral("--practice")}))
        ui::MessageBox::error(
            QStringLiteral("Тренировка не запускается: %1 не удалось запустить").arg(program));
}

void PracticeMenu::openReport(bool saveCsv)
{
    if (!m_run)
        return;
    // m_report is a QPointer and the window deletes itself on close, so after a close it reads
    // null and a new window is built with the report folder set again.
    if (!m_report) {
        m_report = new TfmPracticeReport(&m_window);
        m_report->setAttribute(Qt::WA_DeleteOnClose);
        m_report->setReportFolder(m_run->reportFolder);
    }
    m_report->show();
    m_report->raise();
    // The report is read again on every open; a failed read leaves loaded false, so no CSV is
    // written at close.
    const bool loaded = m_report->load(m_run->baseUrl, m_run->login);
    // The buyer's plan is the client's own: its comparison comes from this window's history.
    if (const auto *desk = m_window.findChild<deskui::TraderDesk *>(QStringLiteral("TraderDesk")))
        m_report->setPlanOutcome(desk->planDesk->outcomeText());
    if (loaded && saveCsv)
        m_report->saveCsv();
}

void PracticeMenu::followStage(int stage)
{
    // m_openedAtClose is never reset, so only the first closing stage seen opens the report, even
    // if Closed is followed by Finished.
    if (m_openedAtClose || (stage != protocol::stage::Closed && stage != protocol::stage::Finished))
        return;
    m_openedAtClose = true;
    // After the read that found it is done: the report is a call of its own.
    QTimer::singleShot(0, this, &PracticeMenu::openReportAtClose);
}

void PracticeMenu::openReportAtClose()
{
    // No call starts while another waits; the report comes once that one is answered.
    if (protocol::callWaiting()) {
        // Tries again every WaitingRetryMs until the waiting call is answered.
        QTimer::singleShot(WaitingRetryMs, this, &PracticeMenu::openReportAtClose);
        return;
    }
    openReport(true);
}

PracticeMenu *attachPracticeMenu(TFMain &window, std::optional<practice::PracticeRun> run)
{
    window.setPracticeMode(run.has_value());
    return new PracticeMenu(window, std::move(run));
}
