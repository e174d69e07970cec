#pragma once

// The request and response texts of the demand operations: reading and checking request fields,
// writing lot rows and details.
#include "DemandRules.h"
#include "Operation.h"

#include <QDate>
#include <QString>
#include <cmath>
#include <limits>

namespace demandtexts {

inline constexpr qint64 NotANumber = std::numeric_limits<qint64>::min();

// Reads request fields; the first problem becomes the refusal text.
class Fields
{
public:
    explicit Fields(const OpContext &c) : m_c(c) {}

    bool has(const QString &name) const { return !value(name).trimmed().isEmpty(); }
    QString text(const QString &name) const { return value(name).toString().trimmed(); }

    bool integer(const QString &name, qint64 &out)
    {
        if (!has(name))
            return fail(QStringLiteral("В запросе нет поля %1").arg(name));
        return optionalInteger(name, out, 0);
    }
    bool optionalInteger(const QString &name, qint64 &out, qint64 fallback)
    {
        if (!has(name)) {
            out = fallback;
            return true;
        }
        out = protocol::parseInteger(value(name), NotANumber);
        if (out == NotANumber)
            return fail(QStringLiteral("Поле %1 должно быть целым числом").arg(name));
        return true;
    }
    bool fraction(const QString &name, double &out)
    {
        if (!has(name))
            return fail(QStringLiteral("В запросе нет поля %1").arg(name));
        out = protocol::parseFraction(value(name), std::nan(""));
        if (std::isnan(out))
            return fail(QStringLiteral("Поле %1 должно быть числом").arg(name));
        return true;
    }
    bool date(const QString &name, QDate &out)
    {
        out = {};
        if (!has(name))
            return true;
        out = QDate::fromString(text(name), QStringLiteral("dd.MM.yyyy"));
        if (!out.isValid())
            return fail(QStringLiteral("Поле %1 должно быть датой вида ДД.ММ.ГГГГ").arg(name));
        return true;
    }
    bool fail(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }
    const QString &error() const { return m_error; }
    OpResult refusal() const { return OpResult::refuse(m_error); }

private:
    QStringView value(const QString &name) const { return m_c.fields().value(QStringView(name)); }

    const OpContext &m_c;
    QString m_error;
};

// NAME_GOOD1, CUR_PRICE2, ...
QString num(const char *base, int n);

// The session and, when asked, the lot of a request; syncs the session's lot clocks.
struct Target
{
    TradingSession *session = nullptr;
    Lot *lot = nullptr;
};
// Finds the session (and the lot) of a request and brings the session's lot clocks up to now.
bool findTarget(OpContext &c, Fields &f, Target &t, bool withLot);

// CUR_DEMAND and COUNT_DEMANDS.
bool readPaging(Fields &f, int &cur, int &count);
bool readDelivery(Fields &f, const Lot &lot, DeliveryTerms &d);
bool readPay(Fields &f, PayTerms &p);
// ID_GOODn with CUR_PRICEn (and CUR_LOT_VALUEn when asked) for every good of the lot.
bool readGoods(Fields &f, const Lot &lot, QList<double> &prices, QList<double> *volumes);
// The buyer's client and branch: they must belong to the buyer's firm when the firm has clients.
bool readClient(Fields &f, const Market &m, const Trader &t, BuyDemand &d);

// The search and filters of the sale demands list.
struct ListQuery
{
    QString numLot, nameGood, marka, sort, location;
    double minVolume = -1, minPrice = -1;
    bool alter = false, buying = false, self = false, selfBuy = false, correctedOnly = false;
    int certificate = 0;
    int cur = 1, count = 30;
    bool update = false;
};
bool readListQuery(Fields &f, ListQuery &q);
bool matches(const Market &m, const Lot &lot, const Trader &t, const ListQuery &q);

void writeLotHeader(ResponseBuilder &b, const Market &m, const Lot &lot);
void writeTerms(ResponseBuilder &b, const Lots &lots, const DeliveryTerms &d, const PayTerms &p,
                const QString &addInformation);
void writeGoods(ResponseBuilder &b, const Lot &lot, const QList<double> &start, const QList<double> &cur,
                const QList<double> &volumes, bool comparePrice);
// TIME_LIFE: the lot clock, empty while it does not run.
QString timeLife(const Lot &lot);
// Detail of a sale demand: the current edition, or the original one for the comparison.
QString lotDetail(const Market &m, const Lot &lot, const Trader &caller, bool original);
void writeSaleRow(ResponseBuilder &b, const Market &m, const Lot &lot, const Trader &t);

} // namespace demandtexts
