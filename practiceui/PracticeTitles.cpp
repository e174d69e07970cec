/*
 * Prefixes the practice mark to every titled window through one application-wide event filter.
 * install makes the filter once, parented to qApp, and marks the windows already open. After that,
 * each Show or title change of a titled window is marked again. marked leaves a marked title
 * alone, so the title change it causes ends without another change.
 */
#include "PracticeTitles.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// Windows with a title bar; menus, tooltips and the like have none.
bool titled(const QWidget *w)
{
    if (!w->isWindow())
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

void mark(QWidget *w)
{
    const QString title = PracticeTitles::marked(w->windowTitle());
    if (title != w->windowTitle())
        w->setWindowTitle(title); // comes back here as a change that is marked already
}

} // namespace

void PracticeTitles::install()
{
    // The static pointer makes every install after the first do nothing.
    static PracticeTitles *titles = nullptr;
    if (titles)
        return;
    titles = new PracticeTitles(qApp);
    qApp->installEventFilter(titles);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (titled(w))
            mark(w);
    }
}

QString PracticeTitles::marked(const QString &title)
{
    if (title.startsWith(Mark))
        return title;
    // An empty title is replaced by the application name before the mark is added.
    const QString shown = title.isEmpty() ? QCoreApplication::applicationName() : title;
    return Mark + QStringLiteral(" — ") + shown;
}

bool PracticeTitles::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::WindowTitleChange || type == QEvent::Show) && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (titled(w))
            mark(w);
    }
    // The event always goes on, so the window still gets its Show or title change.
    return QObject::eventFilter(watched, event);
}
