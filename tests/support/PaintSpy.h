#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>
#include <utility>

namespace testsupport {

// The regions a widget is asked to paint, gathered until taken.
class PaintSpy : public QObject
{
public:
    explicit PaintSpy(QWidget *widget) { widget->installEventFilter(this); }
    // What was painted since the last take, once the pending paints are done.
    QRegion take()
    {
        QCoreApplication::processEvents();
        return std::exchange(m_painted, QRegion());
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }

private:
    QRegion m_painted;
};

// Whether the region holds all of the rectangle.
inline bool covers(const QRegion &region, const QRect &rect)
{
    return (QRegion(rect) - region).isEmpty();
}

} // namespace testsupport
