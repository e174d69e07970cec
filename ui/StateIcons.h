#pragma once

#include <QIcon>
#include <QPixmap>

// The six 16 x 16 state icons of the demand lists, in three pairs: the icon of a normal row,
// then its yellow variant for the selected row.
//   0, 1  green right arrow: the own buy demand leads
//   2, 3  blue upward arrow: buy demands of others
//   4, 5  three blue arrows: counter demands queued
namespace ui {

enum StateIcon { siOwnLeading = 0, siOthersBuying = 2, siCounterQueue = 4 };

QPixmap statePixmap(int index);
QIcon stateIcon(int index);

} // namespace ui
