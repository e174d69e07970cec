#pragma once

#include <QDate>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QDateEdit;

// The "Сроки заготовки" row of the correction panels: the delivery period box, the date-to picker,
// the method box and the date-from picker, laid out for the row's width as the bid panel lays
// out its own.
class DeliveryTermsRow : public QWidget
{
    Q_OBJECT
public:
    // The object names of the four controls, in the order period, date to, method, date from.
    DeliveryTermsRow(const char *periodName, const char *dateToName, const char *methodName,
                     const char *dateFromName, QWidget *parent = nullptr);

    // Both pickers today, the period box from TERM_ID with STAT_TERM chosen, the method box
    // refilled and DELIVERY_METHOD chosen, the dates of the detail. Emits nothing.
    void fill(const QStringList &termIds, int statTerm, int deliveryMethod, const QDate &dateBegin,
              const QDate &dateEnd);
    void refillMethods();
    void layOut();

    int periodCode() const;
    int methodCode() const;
    // The picker's date while the picker is shown; invalid (0) otherwise.
    QDate dateFrom() const;
    QDate dateTo() const;

    QComboBox *period;
    QDateEdit *pickerTo;
    QComboBox *method;
    QDateEdit *pickerFrom;

signals:
    // The user changed the period, the method or a date.
    void changed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_filling = false;
};
