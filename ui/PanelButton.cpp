#include "PanelButton.h"

namespace ui {

PanelButton::PanelButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; font-weight: bold; border: none;"
                                 " padding: 4px 8px; }"
                                 "QPushButton:hover, QPushButton:focus { background: %3; color: %4; }"
                                 "QPushButton:disabled { color: %3; }")
                      .arg(Face.name(), FaceText.name(), HotFace.name(), HotText.name()));
}

} // namespace ui
