/*
 * Draws 16 by 16 state icons on a transparent, antialiased pixmap. The index divided by 2 picks
 * the shape, and an odd index swaps the normal colour for yellow. For example, index 3 gives the
 * single upward arrow in yellow.
 */
#include "StateIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

const QColor Green(0, 150, 0);
const QColor Blue(30, 80, 220);
const QColor Yellow(255, 230, 0);

void arrowRight(QPainter &p, QColor colour)
{
    QPainterPath path;
    path.moveTo(2, 6);
    path.lineTo(8, 6);
    path.lineTo(8, 2);
    path.lineTo(14, 8);
    path.lineTo(8, 14);
    path.lineTo(8, 10);
    path.lineTo(2, 10);
    path.closeSubpath();
    p.fillPath(path, colour);
}

void arrowUp(QPainter &p, QColor colour, qreal x, qreal width, qreal height)
{
    QPainterPath path;
    const qreal mid = x + width / 2;
    // The tip sits at y 15 - height and the head's base half the width below it; the shaft, two
    // fifths of the width wide, runs down to y 15.
    path.moveTo(mid, 15 - height);
    path.lineTo(x + width, 15 - height + width / 2);
    path.lineTo(mid + width / 5, 15 - height + width / 2);
    path.lineTo(mid + width / 5, 15);
    path.lineTo(mid - width / 5, 15);
    path.lineTo(mid - width / 5, 15 - height + width / 2);
    path.lineTo(x, 15 - height + width / 2);
    path.closeSubpath();
    p.fillPath(path, colour);
}

} // namespace

QPixmap statePixmap(int index)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = index % 2 == 1;
    switch (index / 2) {
    case 0:
        arrowRight(p, selected ? Yellow : Green);
        break;
    case 1:
        arrowUp(p, selected ? Yellow : Blue, 2, 12, 14);
        break;
    case 2:
        // Three narrow arrows 5 wide start at x 0.5, 5.5 and 10.5, so together they span 0.5 to
        // 15.5.
        for (int i = 0; i < 3; ++i)
            arrowUp(p, selected ? Yellow : Blue, 0.5 + i * 5, 5, 12);
        break;
    // Indexes 6 and above return the pixmap blank and transparent.
    default:
        break;
    }
    return pixmap;
}

QIcon stateIcon(int index)
{
    return QIcon(statePixmap(index));
}

} // namespace ui
