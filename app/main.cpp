#include "ClientDataModule.h"
#include "Formats.h"
#include "MessageBox.h"

#include <QApplication>
#include <cstdio>

namespace {

// The real start-up components are wired in here as they are built.
startup::StartupFactory programComponents()
{
    return {};
}

} // namespace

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

    TClientDataModule dataModule(std::move(factory));
    if (dataModule.DataModuleCreate() != StartupOutcome::MainWindowShown)
        return 0;
    return app.exec();
}
