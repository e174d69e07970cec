#pragma once

#include <QDate>
#include <QString>
#include <optional>

// Request tails shared by the bid and edit operations; each ends with DEL after its last field.
namespace protocol {

// Payment terms of a bid; -1 means "not set" for every integer.
struct TPayConditionData
{
    qint32 DeliveryValue = -1;
    qint32 Prepayment = -1;
    qint32 PrepaymentPeriod = -1;
    qint32 PrepaymentMoment = -1;
    qint32 PrepaymentDays = -1;
    qint32 Delay1 = -1;
    qint32 Delay1Period = -1;
    qint32 Delay2 = -1;
    qint32 Delay2Period = -1;
    qint32 DelayDays = -1;
    qint32 DelayMoment = -1;
    QString PayCondition;
};

struct DeliveryTerms
{
    int statTerm = -1;              // code of the chosen delivery period kind
    int deliveryMethod = -1;        // code of the chosen delivery method
    std::optional<QDate> dateBegin; // only while the date-from picker is visible
    std::optional<QDate> dateEnd;   // only while the date-to picker is visible
};

QString DeliveryTermsFragment(const DeliveryTerms &terms);
QString PayConditionFragment(const TPayConditionData &data);

} // namespace protocol
