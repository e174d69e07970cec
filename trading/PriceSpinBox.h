#pragma once

#include <QDoubleSpinBox>

// A cost box whose buttons step the goods' prices: the box's own change of one comes first,
// then the owner reprices the goods (stepped) and the box ends up showing their total.
class TPriceSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit TPriceSpinBox(QWidget *parent = nullptr);
    void stepBy(int steps) override;
    // Amounts are shown as the rest of the panel shows them: blanks between digit groups.
    QString textFromValue(double value) const override;
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &input, int &pos) const override;

signals:
    void stepped(bool up);

protected:
    StepEnabled stepEnabled() const override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
