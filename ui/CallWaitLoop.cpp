#include "CallWaitLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace ui {

namespace {

CallWaitLoop::Indicator buildIndicator(QWidget *panel)
{
    panel->setObjectName(QStringLiteral("pnlCallWait"));
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 0, 4, 0);
    auto *text = new QLabel(panel);
    text->setObjectName(QStringLiteral("lblCallWait"));
    text->setTextFormat(Qt::PlainText);
    auto *abort = new QPushButton(QStringLiteral("Прервать"), panel);
    abort->setObjectName(QStringLiteral("btnAbortCall"));
    abort->setToolTip(QStringLiteral("Esc"));
    abort->setFocusPolicy(Qt::NoFocus);
    auto *key = new QLabel(QStringLiteral("(Esc)"), panel);
    row->addWidget(text, 1);
    row->addWidget(abort);
    row->addWidget(key);
    panel->hide();
    return {panel, text, abort};
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool isMouse(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

int pendingReleases = 0;

// The release of a press made before the wait, handed to its receiver after it: the gesture ends
// as it would have, with its click, but not inside the call. Counted until delivered.
class DeferredRelease : public QMouseEvent
{
public:
    explicit DeferredRelease(const QMouseEvent &release) : QMouseEvent(release) { ++pendingReleases; }
    ~DeferredRelease() override { --pendingReleases; }
};

} // namespace

CallWaitLoop::CallWaitLoop(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("CallWaitLoop"));
    protocol::setCallWaiter(this);
}

CallWaitLoop::~CallWaitLoop()
{
    if (protocol::callWaiter() == this)
        protocol::setCallWaiter(nullptr);
}

CallWaitLoop &CallWaitLoop::install()
{
    static QPointer<CallWaitLoop> loop;
    if (!loop)
        loop = new CallWaitLoop(QCoreApplication::instance());
    return *loop;
}

QWidget *CallWaitLoop::makeIndicator(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    m_indicator = buildIndicator(panel);
    connect(m_indicator.abort, &QAbstractButton::clicked, this, &CallWaitLoop::abandon);
    return panel;
}

QString CallWaitLoop::waitText(const QString &what, qint64 elapsedMs)
{
    // Rounded: shown from half a second on, the wait never reads "0 с".
    const qint64 seconds = (elapsedMs + 500) / 1000;
    if (what.isEmpty())
        return QStringLiteral("Ожидание ответа сервера — %1 с").arg(seconds);
    return QStringLiteral("Ожидание ответа биржи: %1 — %2 с").arg(what).arg(seconds);
}

void CallWaitLoop::wait(protocol::PendingCall &call)
{
    // A short blocking wait first: the window cannot tell it from a call that never left it.
    // No event ran meanwhile, so no tick fell due.
    if (call.finishesWithin(BlockingStartMs))
        return;
    protocol::PendingCall *outer = m_call;
    m_call = &call;
    const Qt::MouseButtons heldBefore = m_heldAtStart;
    m_heldAtStart = QGuiApplication::mouseButtons();
    qApp->installEventFilter(this);
    QTimer progress;
    progress.setInterval(100);
    connect(&progress, &QTimer::timeout, this, [this, &call] { showProgress(call); });
    progress.start();
    while (!call.finished() && !call.abandoned())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    progress.stop();
    qApp->removeEventFilter(this);
    m_call = outer;
    m_heldAtStart = heldBefore;
    if (outer) {
        // A call made inside another's wait: the outer one keeps filtering.
        qApp->installEventFilter(this);
        return;
    }
    // Posted, so that they come once the handler that made the call is done.
    for (auto &[receiver, release] : std::exchange(m_deferred, {})) {
        if (receiver)
            QCoreApplication::postEvent(receiver, release.release());
    }
    if (m_shown.panel)
        m_shown.panel->hide();
    m_shown = {};
    delete m_ownWindow.data();
    emit waitFinished();
}

void CallWaitLoop::abandon()
{
    if (m_call)
        m_call->abandon();
}

void CallWaitLoop::showProgress(const protocol::PendingCall &call)
{
    if (call.elapsedMs() < ShowAfterMs)
        return;
    if (!m_shown.panel) {
        QWidget *modal = QApplication::activeModalWidget();
        const bool windowsOwn = m_indicator.panel && m_indicator.panel->window()->isVisible() &&
                                (!modal || modal == m_indicator.panel->window());
        if (windowsOwn) {
            m_shown = m_indicator;
        } else {
            // No window of ours shows a status bar yet (the update check at start-up), or a dialog
            // holds the window: a small window of its own, over that dialog so it can be clicked.
            m_ownWindow = new QWidget(modal, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            m_ownWindow->setObjectName(QStringLiteral("fmCallWait"));
            auto *frame = new QHBoxLayout(m_ownWindow);
            auto *panel = new QWidget(m_ownWindow);
            frame->addWidget(panel);
            m_shown = buildIndicator(panel);
            connect(m_shown.abort, &QAbstractButton::clicked, this, &CallWaitLoop::abandon);
            m_ownWindow->resize(420, 48);
            const QScreen *screen = QGuiApplication::primaryScreen();
            const QRect over = modal ? modal->frameGeometry() : screen ? screen->geometry() : QRect();
            m_ownWindow->move(over.center() - m_ownWindow->rect().center());
            m_ownWindow->show();
        }
    }
    m_shown.text->setText(waitText(call.subject().what, call.elapsedMs()));
    m_shown.panel->show();
}

bool CallWaitLoop::isAbortButton(QObject *object) const
{
    return object && (object == m_shown.abort.data());
}

bool CallWaitLoop::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && event->spontaneous() && watched->isWidgetType()) {
        // The window stays while a call waits: Esc first.
        event->ignore();
        return true;
    }
    if (type == QEvent::Timer && watched->isWidgetType() && (m_heldAtStart || pendingReleases > 0)) {
        // A press made before the wait is not over for its widget yet: no auto-repeat of a spin box
        // arrow or a scroll bar, no auto-scroll of a list, until its release comes.
        return true;
    }
    if (isMouse(type)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Judged where it lands: a window's events are judged before it hands them on, so that a
        // swallowed press moves no focus either.
        QObject *target = watched->isWindowType() ? QApplication::widgetAt(mouse->globalPos()) : watched;
        if (isAbortButton(target) || isAbortButton(watched))
            return false;
        if (type == QEvent::MouseMove)
            return mouse->buttons() != Qt::NoButton; // no drag; hovering is harmless
        if (type == QEvent::MouseButtonRelease &&
            ((m_heldAtStart & mouse->button()) || dynamic_cast<DeferredRelease *>(mouse))) {
            m_deferred.emplace_back(QPointer<QObject>(watched), std::make_unique<DeferredRelease>(*mouse));
            m_heldAtStart &= ~mouse->button();
        }
        return true;
    }
    if (!isUserInput(type))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Taken as a plain key press, which is swallowed below: no shortcut runs.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        abandon();
    return true;
}

} // namespace ui
