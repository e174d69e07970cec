/*
 * Holds the session's reference lists as global typed lists, turns list responses into those
 * records, and provides money and number helpers that read CurrencyList for each currency's
 * precision. The readers walk every response row with a fallback per field. The money helpers
 * chain RoundToCurrency, amountText and formatFloat, so an amount is cleaned, rounded and then
 * laid out with digit groups, and amountOf reads such display text back into a number. Most
 * lookups are linear scans that take the first match.
 */
#include "UMisc.h"

#include "ResponseText.h"

#include <cmath>
#include <limits>

using namespace referencelists;

// They start empty; clearReferenceLists empties them again.
QList<Currency> CurrencyList;
QList<DeliveryTerm> DeliveryTermList;
QList<Branch> BranchList;
QStringList VolumeList;
QList<PaymentMoment> PaymentMomentList;
QList<PaymentCondition> PaymentConditionList;
QList<DealUnit> DealUnitList;

namespace {

constexpr int UnknownCurrencyPrecision = 2;
// Beyond this a power of ten no longer scales a double exactly enough to round with.
constexpr int MaxPrecision = 10;

// The first entry whose name matches ignoring case; -1 when none matches, an empty list included.
int currencyEntry(const QString &currency)
{
    for (int e = 0; e < CurrencyList.size(); ++e) {
        if (CurrencyList.at(e).name.compare(currency, Qt::CaseInsensitive) == 0)
            return e;
    }
    return -1;
}

// Each row of a list response as one record.
template <typename Record, typename Read>
QList<Record> recordsOf(const QString &response, Read read)
{
    const protocol::ResponseText rows = protocol::ResponseText::rows(response);
    QList<Record> records;
    records.reserve(rows.rowCount());
    for (int i = 0; i < rows.rowCount(); ++i)
        records << read(rows.row(i));
    return records;
}

int integerOf(const protocol::ResponseRow &row, const char *name, int fallback)
{
    return int(row.integer(QLatin1String(name), fallback));
}

// Present (not blank) or not; present but not a number reads as -1.
std::optional<int> optionalOf(const protocol::ResponseRow &row, const char *name)
{
    // Example: " 7 " gives 7, a blank field gives nothing, "x" gives -1.
    const QStringView text = row.value(QLatin1String(name)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return int(protocol::parseInteger(text, -1));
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

// Puts a space before each group of three counted from the right: "1234567" (n 7) gets spaces
// before index 1 and index 4, giving "1 234 567"; three digits or fewer get none.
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

void clearReferenceLists()
{
    CurrencyList.clear();
    DeliveryTermList.clear();
    BranchList.clear();
    VolumeList.clear();
    PaymentMomentList.clear();
    PaymentConditionList.clear();
    DealUnitList.clear();
}

namespace referencelists {

QList<Currency> currenciesOf(const QString &response)
{
    return recordsOf<Currency>(response, [](const protocol::ResponseRow &row) {
        Currency c;
        // Each field falls back on its own: CODE_VAL to 0, PRECISION to 2 and then clamped to
        // 0..10, and each flag is true only for exactly 1.
        c.code = integerOf(row, "CODE_VAL", 0);
        c.name = row.text(QLatin1String("VAL_NAME_ENG")).toUpper();
        c.precision = qBound(0, integerOf(row, "PRECISION", UnknownCurrencyPrecision), MaxPrecision);
        c.national = integerOf(row, "IS_NATIONAL_CURRENCY", 0) == 1;
        c.preferred = integerOf(row, "IS_PREFFERED", 0) == 1;
        return c;
    });
}

QList<DeliveryTerm> deliveryTermsOf(const QString &response)
{
    return recordsOf<DeliveryTerm>(response, [](const protocol::ResponseRow &row) {
        DeliveryTerm t;
        t.id = integerOf(row, "ID_TERM", -1);
        t.name = row.text(QLatin1String("TERM"));
        t.longTimeDeal = integerOf(row, "SIGN_LONGTIME_DEAL", 0) == 1;
        t.period = integerOf(row, "PERIOD", 0);
        return t;
    });
}

QList<Branch> branchesOf(const QString &response)
{
    return recordsOf<Branch>(response, [](const protocol::ResponseRow &row) {
        Branch b;
        // A branch with no readable ID_CLIENT gets -1, so branchesOfClient gives it only for a
        // client code of -1.
        b.clientId = integerOf(row, "ID_CLIENT", -1);
        b.branchId = integerOf(row, "ID_FIRM_BRANCH", 0);
        b.name = row.text(QLatin1String("NAME_SHORT"));
        return b;
    });
}

QList<PaymentMoment> paymentMomentsOf(const QString &response)
{
    return recordsOf<PaymentMoment>(response, [](const protocol::ResponseRow &row) {
        PaymentMoment m;
        m.id = integerOf(row, "ID_PAYMENT_MOMENT", -1);
        m.name = row.text(QLatin1String("PAYMENT_MOMENT"));
        m.dayType = integerOf(row, "SIGN_TYPE_DAY", 1);
        return m;
    });
}

QList<PaymentCondition> paymentConditionsOf(const QString &response)
{
    return recordsOf<PaymentCondition>(response, [](const protocol::ResponseRow &row) {
        PaymentCondition c;
        c.id = integerOf(row, "ID_PAYMENT_CONDITION", -1);
        // Optional fields keep absence apart from a bad value: a blank field gives nothing, a
        // non-number gives -1.
        c.volumeId = optionalOf(row, "ID_VOLUME");
        c.paymentType = integerOf(row, "ID_PAYMENT_TYPE", -1);
        c.prepaymentMoment = optionalOf(row, "ID_MOMENT_PREPAYMENT");
        c.delayMoment = optionalOf(row, "ID_MOMENT_DELAY");
        return c;
    });
}

QList<ClientEntry> clientsOf(const QString &response)
{
    return recordsOf<ClientEntry>(response, [](const protocol::ResponseRow &row) {
        // The id is kept as the server's text; clientIdByName parses it when needed.
        return ClientEntry{row.text(QLatin1String("ID_CLIENT")), row.text(QLatin1String("NAME_CLIENT"))};
    });
}

} // namespace referencelists

int CurrencyPrecision(const QString &currency)
{
    const int e = currencyEntry(currency);
    // An unknown or empty name, or an empty CurrencyList, gives precision 2.
    return e < 0 ? UnknownCurrencyPrecision : CurrencyList.at(e).precision;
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
    // Example at precision 2: 2.345 scaled at 6 digits is 2345000, divided by 1e4 it is exactly
    // 234.5, adding 0.5 truncates to 235, and the result is 2.35; -2.345 gives -2.35 because the
    // half is subtracted.
    const double units = cleaned / 1e4;
    const double whole = std::trunc(units >= 0 ? units + 0.5 : units - 0.5);
    return whole / powerOfTen(p);
}

QString AmountFormat(const QString &currency)
{
    // Any non-zero precision gives two decimals, so precision 3 is still laid out with 0.00.
    return CurrencyPrecision(currency) != 0 ? QStringLiteral("### ### ### ### ### ##0.00")
                                            : QStringLiteral("### ### ### ### ### ##0");
}

int PreferredCurrencyIndex()
{
    // Starts at 0 and the last preferred entry wins, so 0 is also the answer with no preferred
    // entry and with an empty list.
    int index = 0;
    for (int e = 0; e < CurrencyList.size(); ++e) {
        if (CurrencyList.at(e).preferred)
            index = e;
    }
    return index;
}

namespace {

double baseAmount(const QString &price, const QString &volume, const QString &currency)
{
    // A price or volume that does not parse counts as 0; the base is rounded to the currency
    // before any VAT is applied.
    return RoundToCurrency(currency, protocol::parseDisplayedNumber(price, 0) *
                                         protocol::parseDisplayedNumber(volume, 0));
}

} // namespace

QString VatAmountText(const QString &price, const QString &volume, const QString &rate,
                      const QString &currency)
{
    // NaN as the fallback tells a rate that does not parse apart from a real 0 percent.
    const double r = protocol::parseFraction(rate, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(r))
        return QStringLiteral("-");
    const double base = baseAmount(price, volume, currency);
    // Rounded to the currency here; amountText then rounds again at four decimals before
    // formatting.
    return amountText(currency, RoundToCurrency(currency, base * r / 100));
}

QString CostWithVatText(const QString &price, const QString &volume, const QString &rate,
                        const QString &currency)
{
    // Here a rate that does not parse is 0, so the cost equals the rounded base.
    const double r = protocol::parseFraction(rate, 0);
    const double base = baseAmount(price, volume, currency);
    return amountText(currency, RoundToCurrency(currency, base + base * r / 100));
}

int DeliveryTermIndex(const QString &termCode)
{
    // A negative or unparseable code returns -1 before any search, so an entry whose id is -1 is
    // never found.
    const qint64 code = protocol::parseInteger(termCode, -1);
    if (code < 0)
        return -1;
    for (int i = 0; i < DeliveryTermList.size(); ++i) {
        if (DeliveryTermList.at(i).id == code)
            return i;
    }
    return -1;
}

QString formatFloat(const QString &picture, double value)
{
    // The picture is read only for counts: zeros after the dot set the minimum decimals, zeros
    // plus hashes the maximum, and a space before the dot turns on grouping. For VolumeFormat that
    // means 0 to 4 decimals, grouped.
    const int dot = picture.indexOf(QLatin1Char('.'));
    const QStringView integerPart = dot < 0 ? QStringView(picture) : QStringView(picture).left(dot);
    const QStringView decimalPart = dot < 0 ? QStringView() : QStringView(picture).mid(dot + 1);
    const int minDecimals = int(decimalPart.count(QLatin1Char('0')));
    const int maxDecimals = minDecimals + int(decimalPart.count(QLatin1Char('#')));
    const bool grouped = integerPart.contains(QLatin1Char(' '));

    // NaN and infinities give an empty string.
    if (!std::isfinite(value))
        return QString();
    // Rounding to the maximum decimals is left to QString::number; the sign is taken off here and
    // put back after.
    QString digits = QString::number(std::fabs(value), 'f', maxDecimals);
    QString decimals;
    const int point = digits.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        decimals = digits.mid(point + 1);
        digits.truncate(point);
        // Example with VolumeFormat: 1234.5 prints as 1234.5000, its trailing zeros chop down to
        // 5, and the result is "1 234.5".
        while (decimals.size() > minDecimals && decimals.endsWith(QLatin1Char('0')))
            decimals.chop(1);
    }
    // A value that prints as all zeros gets no minus, so -0.001 with two decimals gives 0.00.
    const bool zero = digits.count(QLatin1Char('0')) == digits.size() &&
                      decimals.count(QLatin1Char('0')) == decimals.size();
    QString out = value < 0 && !zero ? QStringLiteral("-") : QString();
    out += grouped ? groupDigits(digits) : digits;
    if (!decimals.isEmpty())
        out += QLatin1Char('.') + decimals;
    return out;
}

std::optional<double> amountOf(const QString &shown, int *decimals)
{
    QString digits;
    int places = -1;
    // Text before the first digit is skipped and so are spaces within the number; the first comma
    // or dot becomes the decimal point, and any other character after a digit, a second separator
    // included, ends the number.
    for (const QChar c : shown) {
        if (c.isDigit()) {
            digits += c;
            if (places >= 0)
                ++places;
        } else if ((c == QLatin1Char(',') || c == QLatin1Char('.')) && places < 0) {
            digits += QLatin1Char('.');
            places = 0;
        } else if (!c.isSpace() && !digits.isEmpty()) {
            break;
        }
    }
    bool ok = false;
    const double value = digits.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    if (decimals)
        *decimals = std::max(places, 0);
    return value;
}

QString amountText(const QString &currency, double amount)
{
    // Ties at the fifth decimal go to even before formatFloat rounds to the picture's decimals;
    // the trim takes off any surrounding blanks.
    return formatFloat(AmountFormat(currency), scaledHalfEven(amount, 4) / 1e4).trimmed();
}

QString volumeText(double volume)
{
    return formatFloat(VolumeFormat, volume).trimmed();
}

QList<Branch> branchesOfClient(int clientCode)
{
    QList<Branch> branches;
    for (const Branch &branch : BranchList) {
        // BranchList order is kept; a client with no branches gets an empty list.
        if (branch.clientId == clientCode)
            branches << branch;
    }
    return branches;
}

int clientIdByName(const QList<ClientEntry> &FClients, const QString &name, int fallback)
{
    for (const ClientEntry &client : FClients) {
        // Names compare exactly, case included, and the first match wins; a matched id that is not
        // an integer also yields fallback.
        if (client.name == name)
            return int(protocol::parseInteger(client.id, fallback));
    }
    return fallback;
}

QString clientNameById(const QList<ClientEntry> &FClients, const QString &clientId)
{
    for (const ClientEntry &client : FClients) {
        // Ids compare as text, so "07" does not match "7".
        if (client.id == clientId)
            return client.name;
    }
    return QString();
}
