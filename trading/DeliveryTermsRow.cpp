/*
 * Places a period box, a date-to picker, a method box and a date-from picker by hand at fixed
 * coordinates, with no layout manager. Choosing a period refills the method box, whose first entry
 * depends on whether the period is FixedTermCode. layOut then shows the date-to picker only for
 * that period and the date-from picker only for FromStartMethod. The m_filling flag keeps
 * changed() for user edits, since fill and refillMethods raise it while they set values
 * themselves.
 */
#include "DeliveryTermsRow.h"

#include "UMisc.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <algorithm>

using widgetkit::named;

namespace {

constexpr int PeriodBoxWidth = 170;
constexpr int PickerWidth = 100;
constexpr int FixedTermCode = 32;  // "до даты": the date-to picker
constexpr int FromStartMethod = 3; // "с даты начала поставки": the date-from picker

int codeOf(const QComboBox *box)
{
    // Returns -1 when nothing is selected; otherwise the item's data as an int, which fill and
    // refillMethods look up with findData.
    return box->currentIndex() < 0 ? -1 : box->currentData().toInt();
}

} // namespace

DeliveryTermsRow::DeliveryTermsRow(const char *periodName, const char *dateToName, const char *methodName,
                                   const char *dateFromName, QWidget *parent)
    : QWidget(parent)
{
    period = named(new QComboBox(this), periodName);
    auto picker = [this](const char *name) {
        auto *p = named(new QDateEdit(QDate::currentDate(), this), name);
        p->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        p->setCalendarPopup(true);
        // Lets eventFilter below swallow this picker's key and context-menu events.
        p->installEventFilter(this);
        p->resize(PickerWidth, p->sizeHint().height());
        p->hide();
        return p;
    };
    pickerTo = picker(dateToName);
    method = named(new QComboBox(this), methodName);
    pickerFrom = picker(dateFromName);
    period->resize(PeriodBoxWidth, period->sizeHint().height());
    setMinimumHeight(std::max(period->sizeHint().height(), pickerTo->sizeHint().height()));

    // Refills the methods before laying out so layOut reads the new period's method list. The
    // method box's own index change inside refillMethods emits nothing, so one period change gives
    // one changed().
    connect(period, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        refillMethods();
        layOut();
        if (!m_filling)
            emit changed();
    });
    connect(method, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        layOut();
        if (!m_filling)
            emit changed();
    });
    for (QDateEdit *p : {pickerTo, pickerFrom}) {
        connect(p, &QDateEdit::dateChanged, this, [this] {
            if (!m_filling)
                emit changed();
        });
    }
    // With no period chosen yet, the list holds method 1 and FromStartMethod. The selection is
    // then cleared, so a new row shows no method and layOut stops before sizing the method box.
    refillMethods();
    method->setCurrentIndex(-1);
}

void DeliveryTermsRow::fill(const QStringList &termIds, int statTerm, int deliveryMethod,
                            const QDate &dateBegin, const QDate &dateEnd)
{
    // Held for the whole fill, so the index changes fired by clear, addItem and setCurrentIndex
    // emit no changed().
    m_filling = true;
    // Both pickers return to today first, so an invalid date in the detail leaves today rather
    // than the previous row's date.
    pickerTo->setDate(QDate::currentDate());
    pickerFrom->setDate(QDate::currentDate());
    period->clear();
    for (const QString &code : termIds) {
        const int at = DeliveryTermIndex(code);
        if (at >= 0)
            period->addItem(DeliveryTermList.at(at).name, code.toInt());
    }
    period->setCurrentIndex(period->findData(statTerm));
    refillMethods();
    method->setCurrentIndex(method->findData(deliveryMethod));
    if (dateBegin.isValid())
        pickerFrom->setDate(dateBegin);
    if (dateEnd.isValid())
        pickerTo->setDate(dateEnd);
    layOut();
    m_filling = false;
}

void DeliveryTermsRow::refillMethods()
{
    // The current method's code is kept so a period change keeps the same method when the new list
    // has it; FromStartMethod is in both lists.
    const int kept = codeOf(method);
    // fill calls this with m_filling already raised, so the old value is restored instead of
    // cleared.
    const bool wasFilling = m_filling;
    m_filling = true;
    method->clear();
    if (codeOf(period) == FixedTermCode)
        method->addItem(QStringLiteral("-"), 99);
    else
        method->addItem(QStringLiteral("с даты регистрации договора на Бирже"), 1);
    method->addItem(QStringLiteral("с даты начала поставки"), FromStartMethod);
    // A kept code missing from the new list, or -1 from an empty box, selects the first entry:
    // method 1 followed by a switch to FixedTermCode gives the "-" entry.
    const int index = method->findData(kept);
    method->setCurrentIndex(index >= 0 ? index : 0);
    m_filling = wasFilling;
}

void DeliveryTermsRow::layOut()
{
    const int w = width();
    const int h = period->height();
    period->move(0, 0);
    auto commonEnd = [&] {
        if (pickerFrom->date().isNull())
            pickerFrom->setDate(QDate::currentDate());
        pickerFrom->show();
        pickerFrom->move(w - pickerFrom->width() - 20, 0);
        method->resize(std::max(20, pickerFrom->x() - 10 - method->x()), h);
    };
    // Example with width 600, period 170 and pickers 100 wide: pickerTo at 180, method at 290 and
    // 290 wide, or with FromStartMethod 180 wide, ending 10 px before pickerFrom at 480.
    if (codeOf(period) == FixedTermCode) {
        if (pickerTo->date().isNull())
            pickerTo->setDate(QDate::currentDate());
        pickerTo->show();
        pickerFrom->hide();
        pickerTo->move(period->x() + period->width() + 10, 0);
        method->move(pickerTo->x() + pickerTo->width() + 10, 0);
        if (codeOf(method) != FromStartMethod) {
            method->resize(std::max(20, w - method->x() - 20), h);
            return;
        }
        commonEnd();
        return;
    }
    pickerTo->hide();
    pickerFrom->hide();
    method->move(period->x() + period->width() + 10, 0);
    // With no method chosen both pickers stay hidden and the method box keeps its previous size.
    if (method->currentIndex() < 0)
        return;
    if (codeOf(method) != FromStartMethod) {
        method->resize(std::max(20, w - period->x() - period->width() - 30), h);
        return;
    }
    commonEnd();
}

int DeliveryTermsRow::periodCode() const
{
    return codeOf(period);
}

int DeliveryTermsRow::methodCode() const
{
    return codeOf(method);
}

QDate DeliveryTermsRow::dateFrom() const
{
    return pickerFrom->isHidden() ? QDate() : pickerFrom->date();
}

QDate DeliveryTermsRow::dateTo() const
{
    return pickerTo->isHidden() ? QDate() : pickerTo->date();
}

void DeliveryTermsRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

bool DeliveryTermsRow::eventFilter(QObject *watched, QEvent *event)
{
    // Dates are chosen in the calendar only: not by keys, nor by the context menu's steps.
    if ((watched == pickerTo || watched == pickerFrom) &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::ContextMenu))
        return true;
    return QWidget::eventFilter(watched, event);
}
