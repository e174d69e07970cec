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

    static inline const QColor Face = QColor(0x90, 0x90, 0x90);
    static inline const QColor FaceText = QColor(255, 255, 255);
    static inline const QColor HotFace = QColor(212, 212, 212);
    static inline const QColor HotText = QColor(69, 69, 69);
};

} // namespace ui
