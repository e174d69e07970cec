/*
 * Carries out a practice start in a fixed order. It finds the exchange program, starts it with a
 * seed and reads the run's info from it. Only then does it switch the user settings file and
 * activity folder to the practice folder and start the start-up answers. A failure in an earlier
 * step returns false with m_error set, before any settings are switched.
 */
#include "PracticeLauncher.h"

#include "PracticeStartup.h"
#include "PracticeTitles.h"
#include "UserSettings.h"

#include <QDir>
#include <QRandomGenerator>
#include <cstdio>

PracticeLauncher::PracticeLauncher(QObject *parent) : QObject(parent) {}

PracticeLauncher::~PracticeLauncher() = default;

bool PracticeLauncher::begin(const PracticeOptions &options, const QString &programFile)
{
    QStringList tried;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString program = practice::PracticeExchange::findProgram(programFile, env, &tried);
    if (program.isEmpty()) {
        const bool named = !env.value(QStringLiteral("TIMBERDESK_EXCHANGE")).isEmpty();
        m_error = QStringLiteral("Локальная биржа для тренировки не найдена (искали: %1%2)")
                      .arg(tried.join(QStringLiteral(", ")), named ? QString() : QStringLiteral(" и в PATH"));
        return false;
    }
    // A random seed lies in 1..999999, because bounded excludes its upper bound.
    m_seed = options.seed ? *options.seed : QRandomGenerator::global()->bounded(1u, 1000000u);
    if (!m_exchange.start(program, practice::PracticeExchange::arguments(options.scenario, m_seed))) {
        m_error = m_exchange.error();
        return false;
    }
    const std::optional<practice::PracticeInfo> info =
        practice::fetchPracticeInfo(m_exchange.baseUrl(), &m_error);
    if (!info)
        return false;

    // The practice trader's alerts, watched lots and activity are no part of the user's own.
    const QDir folder(practice::practiceFolder());
    desk::UserSettings::setFile(folder.filePath(QStringLiteral("trader.ini")));
    desk::UserSettings::setActivityFolder(folder.filePath(QStringLiteral("activity")));

    m_run.baseUrl = m_exchange.baseUrl();
    m_run.scenario = info->scenario;
    m_run.sessionId = info->session;
    m_run.login = options.seller ? info->seller : info->buyer;
    // Read back after setActivityFolder, so report files go into the practice activity folder.
    m_run.reportFolder = desk::UserSettings::activityFolder();

    PracticeTitles::install();
    // Parented to the launcher, which therefore deletes it.
    m_startup = new PracticeStartup(m_run.login, m_run.sessionId, this);
    connect(m_startup, &PracticeStartup::answerFailed, this, [](const QString &failure) {
        std::fprintf(stderr, "timberdesk: practice start-up left to the user: %s\n", qPrintable(failure));
    });
    return true;
}
