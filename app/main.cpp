#include "ClientDataModule.h"
#include "DemoTour.h"
#include "Formats.h"
#include "MessageBox.h"
#include "ProgramComponents.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>

int main(int argc, char *argv[])
{
    platform::applyProcessFormats();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TimberDesk"));

    startup::StartupFactory factory = programComponents();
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
        return 2;
    }

    // --demo-tour FOLDER [--demo-login NAME --demo-password PASSWORD]: the demo's hands-off start-up.
    const QStringList args = QCoreApplication::arguments();
    const int tour = int(args.indexOf(QStringLiteral("--demo-tour")));
    if (tour > 0 && tour + 1 < args.size()) {
        const auto value = [&](const QString &option, const QString &fallback) {
            const int i = int(args.indexOf(option));
            return i > 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
        };
        new DemoTour(args.at(tour + 1), value(QStringLiteral("--demo-login"), QStringLiteral("buyer1")),
                     value(QStringLiteral("--demo-password"), QStringLiteral("buyer1")), &app);
    }

    TClientDataModule dataModule(std::move(factory));
    if (dataModule.DataModuleCreate() != StartupOutcome::MainWindowShown)
        return 0;
    return app.exec();
}
