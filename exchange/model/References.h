#pragma once

#include "ResponseText.h"

#include <QHash>
#include <QList>
#include <QString>

// Reference lists: currencies, delivery terms, payment moments and conditions, finance sources.
struct Currency
{
    int id = 0;
    QString name;        // Russian name
    QString englishName; // VALUTA of the lots
    int precision = 2;
    bool preferred = false;
    bool national = false;
};

// A delivery (felling) term of a lot; code 32 is "until a date" and carries a date-to.
struct DeliveryTerm
{
    int id = 0;
    QString name;
    bool longTime = false; // SIGN_LONGTIME_DEAL
    int months = 0;        // PERIOD
};

struct PaymentMoment
{
    int id = 0;
    QString name;    // reads after "в течение N дней"
    int dayType = 1; // SIGN_TYPE_DAY: 0 when the moment takes no term in days
};

// An allowed combination of payment type and moments; -1 where the combination has none.
struct PaymentCondition
{
    int id = 0;
    int volumeId = -1;
    int paymentType = 1; // 1 full prepayment, 2 partial, 3 none
    int prepaymentMoment = -1;
    int delayMoment = -1;
};

struct FinanceSource
{
    int id = 0;
    QString name;
};

struct References
{
    QList<Currency> currencies;
    QList<DeliveryTerm> deliveryTerms;
    QList<PaymentMoment> paymentMoments;
    QList<PaymentCondition> paymentConditions;
    QList<FinanceSource> finances;
    // Finance sources a lot admits, by demand id; a lot not listed admits every source.
    QHash<int, QList<int>> lotFinances;

    const Currency *currency(int id) const
    {
        for (const Currency &c : currencies) {
            if (c.id == id)
                return &c;
        }
        return nullptr;
    }
    const Currency *currency(const QString &englishName) const
    {
        for (const Currency &c : currencies) {
            if (c.englishName.compare(englishName, Qt::CaseInsensitive) == 0)
                return &c;
        }
        return nullptr;
    }
    const DeliveryTerm *deliveryTerm(int id) const
    {
        for (const DeliveryTerm &t : deliveryTerms) {
            if (t.id == id)
                return &t;
        }
        return nullptr;
    }
    const PaymentMoment *paymentMoment(int id) const
    {
        for (const PaymentMoment &m : paymentMoments) {
            if (m.id == id)
                return &m;
        }
        return nullptr;
    }
};

// The Russian wording of a bid's payment terms from the fields PREPAYMENT_CUR, PREPAYMENT_TERM_CUR,
// PREPAYMENT_MOMENT_CUR, PREPAYMENT_DAY_CUR, DEFERRED_1_CUR, DEFERRED_TERM_1_CUR, DEFERRED_2_CUR,
// DEFERRED_TERM_2_CUR, DEFERRED_MOMENT_CUR, DEFERRED_DAY_CUR. Terms that no payment condition allows
// give an empty text and a Russian error.
QString paymentConditionText(const References &refs, const protocol::ResponseRow &fields, QString *error);
