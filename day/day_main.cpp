// timberdesk-day: an unattended trading day against the local exchange, checked against its record.
#include "DayRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Parses the command line, starts from the short or full day's preset, and then overrides two
// fields with the run folder (made absolute) and the clients' platform. It runs the whole day in
// one blocking call to runDay and prints the report's text. The exit code is 0 only when the
// report lists no problems.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "An unattended trading day: the local exchange with a scenario on a compressed clock behind a "
        "fault gate, a buyer, a seller and the broker in real clients, one restart of the exchange; the "
        "clients' record is checked against the exchange's at the end. Exit code 0 when every check "
        "passed."));
    parser.addHelpOption();
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("The whole day's scenario (about 20 minutes) instead of the "
                                                 "short one (about 4)."));
    const QCommandLineOption work(QStringLiteral("work"),
                                  QStringLiteral("Folder of the run (default day-run)."),
                                  QStringLiteral("folder"), QStringLiteral("day-run"));
    const QCommandLineOption platform(QStringLiteral("platform"),
                                      QStringLiteral("QT_QPA_PLATFORM of the clients (default offscreen; xcb "
                                                     "under Xvfb)."),
                                      QStringLiteral("name"), QStringLiteral("offscreen"));
    parser.addOptions({full, work, platform});
    parser.process(app);

    // The preset is taken first and the two flag values are set after it, so the command line wins
    // over whatever the preset holds for work and platform.
    day::DayOptions options = parser.isSet(full) ? day::DayOptions::fullDay() : day::DayOptions::shortDay();
    // A relative folder is resolved from the current directory, so the default "day-run" becomes
    // <cwd>/day-run.
    options.work = QDir(parser.value(work)).absolutePath();
    options.platform = parser.value(platform);
    std::printf("timberdesk-day: the %s day in %s\n", qPrintable(options.name), qPrintable(options.work));
    // Flushed so that this line shows before a day that can run for minutes.
    std::fflush(stdout);
    const day::DayReport report = day::runDay(options);
    std::fputs(report.text().toUtf8().constData(), stdout);
    return report.problems.isEmpty() ? 0 : 1;
}
