#pragma once

#include <QLineEdit>

// A whole-number edit that may be left blank, showing blanks between digit groups. A spin box
// cannot stay blank: it takes its last value back when the focus leaves it.
namespace ui {

class NumberEdit : public QLineEdit
{
    Q_OBJECT
public:
    // Numbers from 0 to maximum; anything else cannot be typed.
    explicit NumberEdit(int maximum, QWidget *parent = nullptr);

    bool isBlank() const;
    // 0 when blank.
    int value() const;
    void setValue(int value);
    int maximum() const { return m_maximum; }

    // "12345" -> "12 345".
    static QString groupedText(int value);

signals:
    // A number other than the last one was typed or set (not emitted for a blank).
    void valueChanged(int value);
    // The number or its blankness changed; a new grouping of the same number is no change.
    void contentChanged();

private:
    void onTextChanged();

    int m_maximum;
    bool m_blank = false;
    int m_value = 0;
};

} // namespace ui
