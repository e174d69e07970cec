/*
 * A QLineEdit for whole numbers from 0 to a maximum that may stay blank. The validator refuses
 * anything else, onTextChanged tracks the last number and the blank flag, and leaving the field
 * rewrites the text with spaces between groups of three digits.
 */
#include "NumberEdit.h"

#include <QValidator>

namespace ui {

namespace {

// Strips both plain and no-break spaces, so grouped text such as "12 345" reads as "12345".
QString digitsOf(QString text)
{
    text.remove(QLatin1Char(' '));
    text.remove(QChar(0xA0));
    return text;
}

class NumberValidator : public QValidator
{
public:
    NumberValidator(int maximum, QObject *parent) : QValidator(parent), m_maximum(maximum) {}

    State validate(QString &input, int &) const override
    {
        const QString digits = digitsOf(input);
        if (digits.isEmpty())
            return Acceptable;
        for (QChar c : digits) {
            // Only 0 to 9 pass: isDigit also accepts digits of other scripts, and their code
            // points all lie above '9'.
            if (!c.isDigit() || c.unicode() > '9')
                return Invalid;
        }
        bool ok = false;
        const qlonglong value = digits.toLongLong(&ok);
        // A value too long for qlonglong fails ok and is Invalid, like one above the maximum.
        return ok && value <= m_maximum ? Acceptable : Invalid;
    }

private:
    int m_maximum;
};

} // namespace

NumberEdit::NumberEdit(int maximum, QWidget *parent)
    : QLineEdit(QStringLiteral("0"), parent), m_maximum(maximum)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setValidator(new NumberValidator(maximum, this));
    connect(this, &QLineEdit::textChanged, this, &NumberEdit::onTextChanged);
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (!m_blank)
            setText(groupedText(m_value));
    });
}

bool NumberEdit::isBlank() const
{
    return m_blank;
}

int NumberEdit::value() const
{
    return m_blank ? 0 : m_value;
}

void NumberEdit::setValue(int value)
{
    setText(groupedText(qBound(0, value, m_maximum)));
}

QString NumberEdit::groupedText(int value)
{
    QString digits = QString::number(value);
    // Inserts from the right: for "1234567", i=4 gives "1234 567", then i=1 gives "1 234 567".
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}

void NumberEdit::onTextChanged()
{
    const QString digits = digitsOf(text());
    const bool blank = digits.isEmpty();
    // A blank keeps the old m_value, so clearing the field and typing the same number again emits
    // no valueChanged.
    const int value = blank ? m_value : digits.toInt();
    if (blank == m_blank && value == m_value)
        return;
    const bool numberChanged = !blank && value != m_value;
    m_blank = blank;
    m_value = value;
    if (numberChanged)
        emit valueChanged(value);
    emit contentChanged();
}

} // namespace ui
