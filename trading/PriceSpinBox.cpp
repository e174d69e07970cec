#include "PriceSpinBox.h"

#include "Formats.h"
#include "GoodsTable.h"
#include "UMisc.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

TPriceSpinBox::TPriceSpinBox(QWidget *parent) : QDoubleSpinBox(parent)
{
    setLocale(platform::NumberLocale());
    // No typing, and no Paste, Cut or Delete from the context menu either: the cost is the goods'
    // total. The arrows step the goods.
    lineEdit()->setReadOnly(true);
    setSingleStep(1);
    setMaximum(1000000000000.0);
    setKeyboardTracking(false);
}

QString TPriceSpinBox::textFromValue(double value) const
{
    QString picture = QStringLiteral("### ### ### ### ### ##0");
    if (decimals() > 0)
        picture += QLatin1Char('.') + QString(decimals(), QLatin1Char('0'));
    return formatFloat(picture, value);
}

double TPriceSpinBox::valueFromText(const QString &text) const
{
    return screenNumber(text, value());
}

QValidator::State TPriceSpinBox::validate(QString &, int &) const
{
    return QValidator::Acceptable;
}

void TPriceSpinBox::stepBy(int steps)
{
    QDoubleSpinBox::stepBy(steps);
    emit stepped(steps > 0);
}

QAbstractSpinBox::StepEnabled TPriceSpinBox::stepEnabled() const
{
    // The goods decide whether a step is possible, not the box's own range.
    return StepUpEnabled | StepDownEnabled;
}

void TPriceSpinBox::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void TPriceSpinBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        QDoubleSpinBox::keyPressEvent(event);
    else
        event->accept();
}
