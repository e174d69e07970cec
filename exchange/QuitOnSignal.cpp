/*
 * Makes SIGINT, SIGTERM and the end of standard input quit the Qt event loop. The signal handler
 * only writes one byte into a socket pair, and a notifier on the other end calls quit from inside
 * the loop.
 */
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // write is async-signal-safe. The byte's value is ignored; only the socket becoming readable
    // counts.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

void QuitOnSignal(QCoreApplication &app)
{
    // When the pair cannot be made, no handlers are set and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void QuitWhenInputCloses(QCoreApplication &app)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, &app] {
        char buffer[256];
        // read gives 0 at end of input and -1 on error, and both end the loop; the notifier is
        // disabled so a closed input cannot fire it again.
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            return; // what the other side writes means nothing; only the end counts
        notifier->setEnabled(false);
        app.quit();
    });
}
