#pragma once

#include <QPushButton>

// A clickable panel that serves as a button: white bold text on grey, lighter under the
// mouse or with the focus.
namespace ui {

class PanelButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PanelButton(const QString &caption, QWidget *parent = nullptr);

    // The face and text under the mouse or with the focus (the moderator's buttons light up gold).
    void setHotColours(const QColor &face, const QColor &text);

    static inline const QColor Face = QColor(0x90, 0x90, 0x90);
    static inline const QColor FaceText = QColor(255, 255, 255);
    static inline const QColor HotFace = QColor(212, 212, 212);
    static inline const QColor HotText = QColor(69, 69, 69);
    static inline const QColor GoldFace = QColor(0xF9, 0xD8, 0x73);
    static inline const QColor GoldText = QColor(0x36, 0x36, 0x36);
};

} // namespace ui
