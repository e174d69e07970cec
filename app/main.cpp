/*
 * Starts the trading client. The command line is read twice: first from the raw arguments, so
 * help, version and argument errors answer without a display, then after QApplication has taken
 * Qt's own options, so anything left over is rejected. Depending on the options it starts a local
 * practice exchange, sends settings to a throwaway folder for a demo tour, or sends them to the
 * folder of an unattended day run. It then hands the startup factory to the client data module.
 * The event loop runs only when startup reports the main window shown, and the exit code comes
 * from the day driver first, then the tour, then the loop.
 */
#include "CallWaitLoop.h"
#include "ClientDataModule.h"
#include "DayDriver.h"
#include "DemoTour.h"
#include "Formats.h"
#include "MessageBox.h"
#include "PracticeLauncher.h"
#include "ProgramComponents.h"
#include "TraderDesk.h"
#include "UserSettings.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <memory>

namespace {

// Printed as it stands by --help. Every option listed here is one that readOptions recognises.
const char *const Usage =
    "Usage: timberdesk [--demo-tour FOLDER [--demo-login USER] [--demo-password PASSWORD]\n"
    "                  [--demo-login-mode password|certificate] [--demo-living-market]]\n"
    "       timberdesk --practice [SCENARIO] [--practice-seller] [--practice-seed N]\n"
    "       timberdesk --day-run FOLDER [--demo-login USER] [--demo-password PASSWORD]\n"
    "\n"
    "The TimberDesk trading client. It finds the exchange's servers through path discovery, set up in\n"
    "timberdesk.ini beside the program (installed: ~/.config/TimberDesk/timberdesk.ini, then\n"
    "/etc/timberdesk/timberdesk.ini), and needs a display.\n"
    "\n"
    "  -h, --help                 show this text and end\n"
    "  -v, --version              show the version and end\n"
    "  --demo-tour FOLDER         walk through start-up by itself, log in, take the steps of the\n"
    "                             role that logged in, save a screenshot of each step in FOLDER and\n"
    "                             end: 0 when the tour reached its end, 1 otherwise (the reason is\n"
    "                             printed)\n"
    "  --demo-login USER          who the tour logs in as (default buyer1)\n"
    "  --demo-password PASSWORD   the password (default: the same as the user; in certificate mode\n"
    "                             the password of the crypto service's key, 1234 in the demo)\n"
    "  --demo-login-mode MODE     password (default), or certificate: pick the certificate whose\n"
    "                             name starts with USER from the dialog's list and sign in with it\n"
    "  --demo-living-market       the exchange runs a scenario's agents: the tour also waits for the\n"
    "                             market to move (the buyer outbid, a lot's clock running out into a\n"
    "                             deal, a counter demand to take over) and gives up after 5 minutes\n"
    "  --day-run FOLDER           an unattended trading day: log in, act by the role's intentions\n"
    "                             (FOLDER/intentions.json) until the broker closes the session, then\n"
    "                             end; calls, boxes and the lists' last state go to FOLDER\n"
    "  --practice [SCENARIO]      practice on a local exchange of its own, started and stopped by\n"
    "                             the program, against the exchange's bidding agents: SCENARIO is\n"
    "                             short (default), day or a scenario file. The program logs in as\n"
    "                             the practice buyer by itself; nothing goes to the real exchange\n"
    "                             and the user's settings and activity files stay as they are\n"
    "  --practice-seller          log in as the practice seller instead\n"
    "  --practice-seed N          the agents' seed (default: random, printed), to play a run again\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are accepted too.\n";

// The parsed command line; error is empty when the arguments are acceptable.
struct ProgramOptions
{
    bool help = false;
    bool version = false;
    QString tourFolder;
    QString dayFolder;
    QString login;
    QString password;
    QString loginMode;
    bool livingMarket = false;
    // Set by --practice alone; the scenario, seller and seed go into practiceOptions.
    bool practice = false;
    PracticeOptions practiceOptions;
    // Lets the cross-checks reject --practice-seller or --practice-seed given without --practice.
    bool practiceDetail = false; // a --practice-... option was given
    QString error;
};

// Our options only; the rest is left to Qt, which takes its own and leaves what it did not know.
ProgramOptions readOptions(const QStringList &args, QStringList *unknown = nullptr)
{
    ProgramOptions o;
    // Starts at 1 to skip the program's own name.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the next argument as the option's value unless there is none or it starts with
        // '-'. A password beginning with '-' is therefore reported as missing.
        const auto value = [&](QString &into) {
            if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1Char('-')))
                o.error = QStringLiteral("%1 needs a value").arg(a);
            else
                into = args.at(++i);
        };
        if (a == QLatin1String("-h") || a == QLatin1String("--help"))
            o.help = true;
        else if (a == QLatin1String("-v") || a == QLatin1String("--version"))
            o.version = true;
        else if (a == QLatin1String("--demo-tour"))
            value(o.tourFolder);
        else if (a == QLatin1String("--day-run"))
            value(o.dayFolder);
        else if (a == QLatin1String("--demo-login"))
            value(o.login);
        else if (a == QLatin1String("--demo-password"))
            value(o.password);
        else if (a == QLatin1String("--demo-login-mode"))
            value(o.loginMode);
        else if (a == QLatin1String("--demo-living-market"))
            o.livingMarket = true;
        else if (a == QLatin1String("--practice")) {
            // "--practice day" takes day as the scenario, but "--practice --practice-seller"
            // leaves the scenario at its default.
            o.practice = true;
            // The scenario may be left out: then the next argument is an option or nothing.
            if (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-')))
                o.practiceOptions.scenario = args.at(++i);
        } else if (a == QLatin1String("--practice-seller")) {
            o.practiceOptions.seller = true;
            o.practiceDetail = true;
        } else if (a == QLatin1String("--practice-seed")) {
            QString seed;
            // When the value is missing, error is already set and the failed conversion below does
            // not overwrite it.
            value(seed);
            bool ok = false;
            const uint n = seed.toUInt(&ok);
            if (o.error.isEmpty() && !ok)
                o.error = QStringLiteral("--practice-seed is a number from 0, not \"%1\"").arg(seed);
            // Stored even when the conversion failed; the error set above stops the run anyway.
            o.practiceOptions.seed = n;
            o.practiceDetail = true;
        } else if (unknown)
            unknown->append(a);
    }
    // The cross-checks run only while no error is set, so only the first one that fails reports.
    if (o.error.isEmpty() && o.tourFolder.isEmpty() && o.dayFolder.isEmpty() &&
        (!o.login.isEmpty() || !o.password.isEmpty()))
        o.error = QStringLiteral("--demo-login and --demo-password go with --demo-tour or --day-run");
    if (o.error.isEmpty() && o.tourFolder.isEmpty() && (!o.loginMode.isEmpty() || o.livingMarket))
        o.error = QStringLiteral("--demo-login-mode and --demo-living-market go with --demo-tour");
    if (o.error.isEmpty() && !o.dayFolder.isEmpty() && (o.practice || !o.tourFolder.isEmpty()))
        o.error = QStringLiteral("--day-run goes with neither --practice nor --demo-tour");
    if (o.error.isEmpty() && o.practiceDetail && !o.practice)
        o.error = QStringLiteral("--practice-seller and --practice-seed go with --practice");
    if (o.error.isEmpty() && o.practice && !o.tourFolder.isEmpty())
        o.error = QStringLiteral("--practice and --demo-tour do not go together");
    if (o.error.isEmpty() && !o.loginMode.isEmpty() && o.loginMode != QLatin1String("password") &&
        o.loginMode != QLatin1String("certificate"))
        o.error = QStringLiteral("--demo-login-mode is password or certificate");
    // Defaults are filled in after the checks, so they never trigger them. "--demo-tour shots
    // --demo-login seller2" gives the login seller2 and, with no --demo-password, the password
    // seller2 as well.
    if (o.login.isEmpty())
        o.login = QStringLiteral("buyer1");
    if (o.password.isEmpty())
        o.password = o.login;
    return o;
}

int argumentError(const QString &text)
{
    // Exit code 2 keeps argument mistakes apart from the 0 and 1 that a tour or day run reports.
    std::fprintf(stderr, "timberdesk: %s (see --help)\n", text.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Help and version answer on the terminal: no display is needed, none is opened.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    // No unknown list is passed here: Qt's options are still among the raw arguments and must not
    // count as errors.
    const ProgramOptions early = readOptions(raw);
    if (early.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (early.version) {
        std::printf("TimberDesk %s\n", TIMBERDESK_VERSION);
        return 0;
    }
    // Reaches this point only when neither --help nor --version was given.
    if (!early.error.isEmpty())
        return argumentError(early.error);

    // The process formats are applied before QApplication is built.
    platform::applyProcessFormats();
    // No window of ours draws with OpenGL. Left able to, the first window loads the GL driver (on a
    // machine without a GPU Mesa's software renderer and LLVM): some 35 ms of start-up and 50 MB resident.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    // Qt's application attributes take effect only when set before this object is constructed.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TimberDesk"));
    ui::keepLabelsPlain();
    // Calls made on this thread wait off it: the windows paint and the clocks run meanwhile.
    ui::CallWaitLoop::install();
    QStringList unknown;
    // QApplication has removed the options it handled, so whatever is still unknown here was meant
    // for no one.
    const ProgramOptions options = readOptions(QCoreApplication::arguments(), &unknown);
    if (!unknown.isEmpty())
        return argumentError(QStringLiteral("unknown argument %1").arg(unknown.constFirst()));

    // The practice exchange lives as long as the program: the launcher stops it on the way out.
    std::unique_ptr<PracticeLauncher> practice;
    if (options.practice) {
        // Declared before the data module, so it is destroyed after it when main returns.
        practice = std::make_unique<PracticeLauncher>();
        // On failure the reason goes both to stderr and to a message box, because the program may
        // have been started without a terminal.
        if (!practice->begin(options.practiceOptions, QCoreApplication::applicationFilePath())) {
            std::fprintf(stderr, "timberdesk: %s\n", practice->error().toLocal8Bit().constData());
            ui::MessageBox::error(practice->error());
            return 1;
        }
        // The seed is printed so that the same run can be replayed with --practice-seed.
        std::printf("Practice: scenario \"%s\", seed %u, exchange %s, login %s\n",
                    practice->run().scenario.toLocal8Bit().constData(), practice->seed(),
                    practice->run().baseUrl.toLocal8Bit().constData(),
                    practice->run().login.toLocal8Bit().constData());
        // Stdout may be a pipe, where it is fully buffered; flushing makes the line appear before
        // the windows open.
        std::fflush(stdout);
    }

    // The practice run's details are passed in only with --practice; otherwise null.
    startup::StartupFactory factory = programComponents(practice ? &practice->run() : nullptr);
    const QStringList missing = factory.missingComponents();
    if (!missing.isEmpty()) {
        // Say plainly that this build cannot start a session, rather than pretend to.
        QString what = missing.last();
        if (missing.size() > 1)
            what = missing.mid(0, missing.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
                   what;
        const QString text =
            QStringLiteral("TimberDesk: %1 %2 not built yet; nothing to connect to.")
                .arg(what, missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        ui::MessageBox::info(text);
        // Returns 2, the same code as an argument error, before any window opens.
        return 2;
    }

    std::unique_ptr<DemoTour> tour;
    // The tour changes alert settings and sends bids: none of that belongs in the user's own files.
    std::unique_ptr<QTemporaryDir> tourHome;
    if (!options.tourFolder.isEmpty()) {
        // The temporary folder and its settings are removed when this object is destroyed at the
        // end of main.
        tourHome = std::make_unique<QTemporaryDir>();
        desk::UserSettings::setFile(tourHome->filePath(QStringLiteral("trader.ini")));
        desk::UserSettings::setActivityFolder(tourHome->filePath(QStringLiteral("activity")));
        deskui::keepAlertsInWindow(true);
        tour = std::make_unique<DemoTour>(options.tourFolder, options.login, options.password);
        tour->setCertificateLogin(options.loginMode == QLatin1String("certificate"));
        tour->setLivingMarket(options.livingMarket);
        if (options.livingMarket)
            tour->setGiveUpSeconds(300);
    }

    // The day keeps its files in its own folder, where the run that started it checks them.
    std::unique_ptr<DayDriver> day;
    if (!options.dayFolder.isEmpty()) {
        QString why;
        // readIntentions reports a problem through why. A non-empty reason ends the run with exit
        // code 2 before any setting is redirected.
        const DayDriver::Intentions intentions = DayDriver::readIntentions(
            QDir(options.dayFolder).filePath(QStringLiteral("intentions.json")), &why);
        if (!why.isEmpty())
            return argumentError(why);
        // Unlike the tour's temporary folder, the day folder outlives the run, so the settings and
        // activity written there can be inspected afterwards.
        desk::UserSettings::setFile(QDir(options.dayFolder).filePath(QStringLiteral("trader.ini")));
        desk::UserSettings::setActivityFolder(QDir(options.dayFolder).filePath(QStringLiteral("activity")));
        deskui::keepAlertsInWindow(true);
        day = std::make_unique<DayDriver>(options.dayFolder, options.login, options.password, intentions);
    }

    // The factory is moved in and must not be used after this line.
    TClientDataModule dataModule(std::move(factory));
    int code = 0;
    // The event loop runs only when startup shows the main window. Any other outcome leaves code
    // at 0.
    if (dataModule.DataModuleCreate() == StartupOutcome::MainWindowShown)
        code = app.exec();
    // A day run's own verdict takes precedence over the loop's exit code, as does a tour's below.
    if (day)
        return day->finalCode();
    return tour ? tour->finalCode() : code;
}
