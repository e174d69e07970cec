/*
 * Drives the start-up windows from a timer that fires every TickMs. On each tick it finds a
 * visible top-level window by object name and answers it once, recording its name in m_done so a
 * window that stays up for several ticks is not filled in twice. Message boxes are checked first
 * on every tick: before the main window appears they mean failure, and after it they are answered.
 * Once the main window is visible, m_mainTicks counts ticks on it and triggers the bid at fixed
 * counts. finish exits with 0 on success, or with 1 on an early box or after GiveUpTicks.
 */
#include "DemoTour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int TickMs = 250;
// 240 ticks of 250 ms each make 60 s.
constexpr int GiveUpTicks = 240; // a minute

// Returns the first match among the visible windows. A hidden window with the same name, for
// example one closed but not yet destroyed, is skipped.
QWidget *visibleWindow(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName)
            return w;
    }
    return nullptr;
}

// Does nothing when the window has no button of that name, so a renamed button leaves that step
// waiting until the give-up limit.
void click(QWidget *window, const char *name)
{
    if (auto *b = window->findChild<QAbstractButton *>(QLatin1String(name)))
        b->click();
}

} // namespace

// mkpath also succeeds when the folder already exists. The timer is parented to the tour, so it is
// deleted with it, and the first tick comes one TickMs after construction.
DemoTour::DemoTour(QString folder, QString login, QString password, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_login(std::move(login)),
      m_password(std::move(password)), m_timer(new QTimer(this))
{
    QDir().mkpath(m_folder);
    connect(m_timer, &QTimer::timeout, this, &DemoTour::step);
    m_timer->start(TickMs);
}

// Saves the grab as folder/name.png and prints the path. The flush makes a process reading the
// pipe see each line at once.
void DemoTour::shoot(QWidget *w, const QString &name)
{
    const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
    w->grab().save(path);
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

// Stopping the timer first keeps step from running again while the event loops wind down.
void DemoTour::finish(int code)
{
    m_timer->stop();
    QCoreApplication::exit(code);
    // Start-up may still be inside a dialog's own loop: leave that too.
    if (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
}

void DemoTour::step()
{
    // m_ticks counts every tick, including those on the main window, so the whole tour, bid
    // included, must end within GiveUpTicks.
    if (++m_ticks > GiveUpTicks) {
        std::fprintf(stderr, "demo tour: start-up did not reach the main window in time\n");
        if (QWidget *w = QApplication::activeWindow())
            shoot(w, QStringLiteral("stuck"));
        finish(1);
        return;
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        // After the bid a box reports the result (or asks to confirm a leading bid): answer it.
        if (m_mainTicks > 0) {
            std::printf("demo tour: message \"%s\"\n", qPrintable(box->text()));
            shoot(box, QStringLiteral("7-bid-message"));
            // Yes is preferred, then the default button. With neither, nothing is clicked, and the
            // same box is seen and shot again on the next tick.
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click();
            else if (QAbstractButton *def = box->defaultButton())
                def->click();
            return;
        }
        // Before it, a box means start-up went wrong: keep it in a picture and stop.
        std::fprintf(stderr, "demo tour: message \"%s\"\n", qPrintable(box->text()));
        shoot(box, QStringLiteral("message"));
        finish(1);
        return;
    }
    // The discovery window is only photographed, not answered, and the tick goes on to look for
    // the next window.
    if (QWidget *w = visibleWindow(QStringLiteral("fmPathLoaderConnection"));
        w && !m_done.contains(w->objectName())) {
        m_done.insert(w->objectName());
        shoot(w, QStringLiteral("1-discovery"));
    }
    // Switches to password login, fills both fields, shoots and presses login. Returning ends the
    // tick, so the next window is looked for only on a later tick.
    if (QWidget *w = visibleWindow(QStringLiteral("fmClientLogin")); w && !m_done.contains(w->objectName())) {
        m_done.insert(w->objectName());
        if (auto *radio = w->findChild<QRadioButton *>(QStringLiteral("RadioButtonLoginByPassword")))
            radio->click();
        if (auto *e = w->findChild<QLineEdit *>(QStringLiteral("EditLoginByPasswordUserName")))
            e->setText(m_login);
        if (auto *e = w->findChild<QLineEdit *>(QStringLiteral("EditLoginByPasswordUserPassword")))
            e->setText(m_password);
        shoot(w, QStringLiteral("2-login"));
        click(w, "ButtonLogin");
        return;
    }
    if (QWidget *w = visibleWindow(QStringLiteral("fmMessageBoard"));
        w && !m_done.contains(w->objectName())) {
        m_done.insert(w->objectName());
        shoot(w, QStringLiteral("3-notices"));
        click(w, "btnClose");
        return;
    }
    if (QWidget *w = visibleWindow(QStringLiteral("FSessions")); w && !m_done.contains(w->objectName())) {
        m_done.insert(w->objectName());
        shoot(w, QStringLiteral("4-session-choice"));
        click(w, "btnInput");
        return;
    }
    // While a message box is open, the loop above returns first, so m_mainTicks does not advance.
    // Tick 8 is about 2 s after the window first appears, tick 12 about 3 s and tick 20 about 5 s.
    if (QWidget *w = visibleWindow(QStringLiteral("FMain"))) {
        // Give the window a moment to lay out its first page, then bid one step up on the first lot.
        switch (++m_mainTicks) {
        case 8:
            shoot(w, QStringLiteral("5-main-window"));
            click(w, "btnAddDemand");
            break;
        case 12:
            if (auto *cost = w->findChild<QDoubleSpinBox *>(QStringLiteral("seBuyCost")))
                cost->stepBy(1);
            shoot(w, QStringLiteral("6-bid-panel"));
            click(w, "btnOKBuyDemand");
            break;
        case 20:
            shoot(w, QStringLiteral("8-sale-list-after-bid"));
            finish(0);
            break;
        default:
            break;
        }
    }
}
