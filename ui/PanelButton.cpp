/*
 * Builds a flat, pointing-hand button styled wholly by a style sheet; the constructor applies the
 * default hot colours, and setHotColours can swap them later.
 */
#include "PanelButton.h"

namespace ui {

PanelButton::PanelButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setHotColours(HotFace, HotText);
}

void PanelButton::setHotColours(const QColor &face, const QColor &text)
{
    // Each call replaces the whole sheet, so the normal face, the text colour and the disabled
    // text colour (HotFace) are rewritten from the constants every time.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; font-weight: bold; border: none;"
                                 " padding: 4px 8px; }"
                                 "QPushButton:hover, QPushButton:focus { background: %3; color: %4; }"
                                 "QPushButton:disabled { color: %5; }")
                      .arg(Face.name(), FaceText.name(), face.name(), text.name(), HotFace.name()));
}

} // namespace ui
