/*
 * Keeps the session's reference lists as flat string lists and turns their entries into currency
 * lookups, rounding and display text. The Append functions copy response rows field by field in a
 * fixed order, so an entry's items sit at entry times the item count plus an offset, and every
 * lookup walks a list with that stride. A currency's precision, found by name without regard to
 * case, drives RoundToCurrency and AmountFormat, and through them AmountText and the VAT texts.
 * FormatFloat reads a picture string to choose the decimals and the digit grouping. The lookups
 * only find entries after the lists have been appended to; ClearReferenceLists empties all seven.
 */
#include "UMisc.h"

#include "ResponseText.h"

#include <cmath>
#include <initializer_list>
#include <limits>

QStringList CurrencyList;
QStringList DeliveryTermList;
QStringList BranchList;
QStringList VolumeList;
QStringList PaymentMomentList;
QStringList PaymentConditionList;
QStringList DealUnitList;

namespace {

constexpr int UnknownCurrencyPrecision = 2;
// Beyond this a power of ten no longer scales a double exactly enough to round with.
constexpr int MaxPrecision = 10;

// For each row in order, appends the text of every named field, so one row becomes as many
// consecutive items as there are names; the order of the names fixes the offsets that readers use.
void appendRows(QStringList &list, const protocol::ResponseText &rows,
                std::initializer_list<const char *> names)
{
    for (int i = 0; i < rows.rowCount(); ++i) {
        const protocol::ResponseRow row = rows.row(i);
        for (const char *name : names)
            list.append(row.text(QLatin1String(name)));
    }
}

// A linear search that returns the first entry whose name item matches, or -1 when none does or
// the list is empty.
int currencyEntry(const QString &currency)
{
    for (int e = 0; e < CurrencyCount(); ++e) {
        if (CurrencyList.at(e * CurrencyItems + ciName).compare(currency, Qt::CaseInsensitive) == 0)
            return e;
    }
    return -1;
}

double powerOfTen(int n)
{
    return std::pow(10.0, n);
}

// Rounds half to even at the given number of decimals and returns the scaled integer.
double scaledHalfEven(double x, int decimals)
{
    // nearbyint follows the default rounding mode, which is to nearest, ties to even.
    return std::nearbyint(x * powerOfTen(decimals));
}

// Puts a blank before each digit, except the first, when the count of digits from it to the end is
// a multiple of three: for "1234567" (n 7) the blanks go before i 1 and i 4, giving "1 234 567".
QString groupDigits(const QString &digits)
{
    QString out;
    const int n = digits.size();
    out.reserve(n + n / 3);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out.append(QLatin1Char(' '));
        out.append(digits.at(i));
    }
    return out;
}

} // namespace

void ClearReferenceLists()
{
    // VolumeList and DealUnitList are cleared too, although nothing here appends to them.
    for (QStringList *list : {&CurrencyList, &DeliveryTermList, &BranchList, &VolumeList, &PaymentMomentList,
                              &PaymentConditionList, &DealUnitList})
        list->clear();
}

void AppendCurrencies(const protocol::ResponseText &rows)
{
    for (int i = 0; i < rows.rowCount(); ++i) {
        const protocol::ResponseRow row = rows.row(i);
        // Five items per row, in CurrencyItem order; the name is upper-cased.
        CurrencyList << row.text(QLatin1String("CODE_VAL"))
                     << row.text(QLatin1String("VAL_NAME_ENG")).toUpper()
                     << row.text(QLatin1String("PRECISION"))
                     << row.text(QLatin1String("IS_NATIONAL_CURRENCY"))
                     << row.text(QLatin1String("IS_PREFFERED"));
    }
}

void AppendDeliveryTerms(const protocol::ResponseText &rows)
{
    appendRows(DeliveryTermList, rows, {"ID_TERM", "TERM", "SIGN_LONGTIME_DEAL", "PERIOD"});
}

void AppendBranches(const protocol::ResponseText &rows)
{
    appendRows(BranchList, rows, {"ID_CLIENT", "ID_FIRM_BRANCH", "NAME_SHORT"});
}

void AppendPaymentMoments(const protocol::ResponseText &rows)
{
    appendRows(PaymentMomentList, rows, {"ID_PAYMENT_MOMENT", "PAYMENT_MOMENT", "SIGN_TYPE_DAY"});
}

void AppendPaymentConditions(const protocol::ResponseText &rows)
{
    appendRows(
        PaymentConditionList, rows,
        {"ID_PAYMENT_CONDITION", "ID_VOLUME", "ID_PAYMENT_TYPE", "ID_MOMENT_PREPAYMENT", "ID_MOMENT_DELAY"});
}

int CurrencyCount()
{
    // Integer division, so a trailing partial entry is not counted.
    return CurrencyList.size() / CurrencyItems;
}

QString CurrencyName(int entry)
{
    return entry >= 0 && entry < CurrencyCount() ? CurrencyList.at(entry * CurrencyItems + ciName)
                                                 : QString();
}

int CurrencyCode(int entry)
{
    if (entry < 0 || entry >= CurrencyCount())
        return 0;
    // An entry out of range, or a code that is not an integer, gives 0.
    return int(protocol::parseInteger(CurrencyList.at(entry * CurrencyItems + ciCode), 0));
}

int CurrencyPrecision(const QString &currency)
{
    const int e = currencyEntry(currency);
    if (e < 0)
        return UnknownCurrencyPrecision;
    // A precision text that does not parse counts as 2, and the result is clamped to 0..10, so
    // "12" becomes 10 and "-1" becomes 0.
    const qint64 p =
        protocol::parseInteger(CurrencyList.at(e * CurrencyItems + ciPrecision), UnknownCurrencyPrecision);
    return int(qBound<qint64>(0, p, MaxPrecision));
}

double CurrencyUnit(const QString &currency)
{
    return 1.0 / powerOfTen(CurrencyPrecision(currency));
}

double RoundToCurrency(const QString &currency, double amount)
{
    // NaN and infinities come back unchanged.
    if (!std::isfinite(amount))
        return amount;
    const int p = CurrencyPrecision(currency);
    // Cleaned at p + 4 digits and kept as an integer count of 10^-(p+4), so the half added below
    // meets an exact value (2.345 / 0.01 in doubles would be 234.4999...).
    const double cleaned = scaledHalfEven(amount, p + 4);
    const double units = cleaned / 1e4;
    // Example for 2.345 at precision 2: cleaned is 2345000, units is 234.5, adding 0.5 and
    // truncating gives 235, and the result is 2.35. For -2.345 it is -235, so halves go away from
    // zero.
    const double whole = std::trunc(units >= 0 ? units + 0.5 : units - 0.5);
    return whole / powerOfTen(p);
}

QString AmountFormat(const QString &currency)
{
    // Any nonzero precision, 3 included, gets two decimals.
    return CurrencyPrecision(currency) != 0 ? QStringLiteral("### ### ### ### ### ##0.00")
                                            : QStringLiteral("### ### ### ### ### ##0");
}

int PreferredCurrencyIndex()
{
    // The loop does not stop at a match, so the last preferred entry wins; 0 is also the result
    // for an empty list.
    int index = 0;
    for (int e = 0; e < CurrencyCount(); ++e) {
        if (protocol::parseInteger(CurrencyList.at(e * CurrencyItems + ciPreferred), 0) == 1)
            index = e;
    }
    return index;
}

namespace {

double baseAmount(const QString &price, const QString &volume, const QString &currency)
{
    // A price or volume that does not parse counts as 0; the product is rounded to the currency.
    return RoundToCurrency(currency, protocol::parseDisplayedNumber(price, 0) *
                                         protocol::parseDisplayedNumber(volume, 0));
}

} // namespace

QString VatAmountText(const QString &price, const QString &volume, const QString &rate,
                      const QString &currency)
{
    // A NaN default lets a missing or bad rate show as "-" instead of a zero VAT.
    const double r = protocol::parseFraction(rate, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(r))
        return QStringLiteral("-");
    const double base = baseAmount(price, volume, currency);
    // Example: price 10, volume 3, rate 20 at precision 2 gives a base of 30 and a VAT of 6, shown
    // as "6.00".
    return AmountText(currency, RoundToCurrency(currency, base * r / 100));
}

QString CostWithVatText(const QString &price, const QString &volume, const QString &rate,
                        const QString &currency)
{
    // With an unparsable rate of 0, the cost equals the rounded base.
    const double r = protocol::parseFraction(rate, 0);
    const double base = baseAmount(price, volume, currency);
    return AmountText(currency, RoundToCurrency(currency, base + base * r / 100));
}

int DeliveryTermIndex(const QString &termCode)
{
    // Steps over whole entries, skipping a partial tail, and returns the item position, not the
    // entry number.
    for (int i = 0; i + DeliveryTermItems <= DeliveryTermList.size(); i += DeliveryTermItems) {
        if (DeliveryTermList.at(i) == termCode)
            return i;
    }
    return -1;
}

QString FormatFloat(const QString &picture, double value)
{
    const int dot = picture.indexOf(QLatin1Char('.'));
    const QStringView integerPart = dot < 0 ? QStringView(picture) : QStringView(picture).left(dot);
    const QStringView decimalPart = dot < 0 ? QStringView() : QStringView(picture).mid(dot + 1);
    // "##0.00" yields 2 and 2 decimals, while VolumeFormat yields 0 minimum and 4 maximum.
    const int minDecimals = int(decimalPart.count(QLatin1Char('0')));
    const int maxDecimals = minDecimals + int(decimalPart.count(QLatin1Char('#')));
    const bool grouped = integerPart.contains(QLatin1Char(' '));

    if (!std::isfinite(value))
        return QString();
    // The sign is stripped here and put back below; QString::number rounds to maxDecimals.
    QString digits = QString::number(std::fabs(value), 'f', maxDecimals);
    QString decimals;
    const int point = digits.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        decimals = digits.mid(point + 1);
        digits.truncate(point);
        // Trailing zeros beyond the minimum are dropped: 1.5 in VolumeFormat gives "1.5", and 2
        // gives "2" with no point.
        while (decimals.size() > minDecimals && decimals.endsWith(QLatin1Char('0')))
            decimals.chop(1);
    }
    // This stops "-0": -0.00001 at four decimals prints "0.0000", which is all zeros, so no minus
    // sign is added.
    const bool zero = digits.count(QLatin1Char('0')) == digits.size() &&
                      decimals.count(QLatin1Char('0')) == decimals.size();
    QString out = value < 0 && !zero ? QStringLiteral("-") : QString();
    out += grouped ? groupDigits(digits) : digits;
    if (!decimals.isEmpty())
        out += QLatin1Char('.') + decimals;
    return out;
}

QString AmountText(const QString &currency, double amount)
{
    // Rounds half to even at four decimals before the picture applies its own decimals.
    return FormatFloat(AmountFormat(currency), scaledHalfEven(amount, 4) / 1e4).trimmed();
}

QString VolumeText(double volume)
{
    return FormatFloat(VolumeFormat, volume).trimmed();
}

QList<BranchItem> BranchesOfClient(int clientCode)
{
    QList<BranchItem> branches;
    // An entry holds the client id at i, the branch code at i + 1 and the short name at i + 2.
    for (int i = 0; i + BranchItems <= BranchList.size(); i += BranchItems) {
        if (protocol::parseInteger(BranchList.at(i), -1) != clientCode)
            continue;
        // A branch code that does not parse becomes 0.
        branches.append({BranchList.at(i + 2), int(protocol::parseInteger(BranchList.at(i + 1), 0))});
    }
    return branches;
}

int ClientIdByName(const QStringList &FClients, const QString &name, int fallback)
{
    // The first entry whose name matches exactly wins; an id that does not parse gives the
    // fallback.
    for (int i = 0; i + ClientItems <= FClients.size(); i += ClientItems) {
        if (FClients.at(i + 1) == name)
            return int(protocol::parseInteger(FClients.at(i), fallback));
    }
    return fallback;
}

QString ClientNameById(const QStringList &FClients, const QString &clientId)
{
    for (int i = 0; i + ClientItems <= FClients.size(); i += ClientItems) {
        if (FClients.at(i) == clientId)
            return FClients.at(i + 1);
    }
    return QString();
}
