#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// The field-and-row text every trading operation takes as its Request.
namespace protocol {

inline constexpr QChar FieldSeparator = QChar(0x7F);
inline constexpr QChar RowTerminator = QLatin1Char('#');

// Value writers shared by every request.
QString formatInteger(qint64 value);
// Shortest general form, up to 15 significant digits, "." as decimal separator.
QString formatFraction(double value);
QString formatDate(const QDate &date);
// Long time format of the Russian locale: hours without a leading zero.
QString formatTime(const QTime &time);
// Line breaks become one blank each, then surrounding blanks are removed.
QString cleanFreeText(const QString &text);
// A typed value less "#" and DEL: the one would end the request's row, the other start a field of
// the user's making.
QString withoutSeparators(QString text);

// Builds one request row. Fields are separated by DEL; the caller chooses how the row ends,
// since that is part of each operation's contract.
class RequestWriter
{
public:
    RequestWriter &add(QLatin1String name, qint64 value);
    RequestWriter &add(QLatin1String name, int value) { return add(name, qint64(value)); }
    RequestWriter &add(QLatin1String name, const QString &value);
    RequestWriter &addFraction(QLatin1String name, double value);
    RequestWriter &addDate(QLatin1String name, const QDate &value);
    RequestWriter &addTime(QLatin1String name, const QTime &value);
    RequestWriter &addFreeText(QLatin1String name, const QString &value);
    // A fragment that already carries its own separators (the delivery and payment tails).
    RequestWriter &addFragment(const QString &fragment);

    // "A=1␡B=2#"
    QString endRow() const { return m_text + RowTerminator; }
    // "A=1␡B=2␡"
    QString endWithSeparator() const { return m_text + FieldSeparator; }
    // "A=1␡B=2"
    QString unterminated() const { return m_text; }

private:
    void separate();

    QString m_text;
    bool m_pendingSeparator = false;
};

} // namespace protocol
