#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

// Drives a modal dialog that code under test opens with exec(): once a dialog of type T is the
// active modal widget, fn runs with it (inside the dialog's own event loop). Gives up after 20 s,
// so that a dialog which never comes fails the test instead of hanging it.
namespace testsupport {

template <typename T>
void whenModal(std::function<void(T &)> fn)
{
    auto *timer = new QTimer;
    timer->setInterval(0);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, fn = std::move(fn)] {
        if (waited.hasExpired(20000)) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fn(*dialog);
        }
    });
    timer->start();
}

} // namespace testsupport
