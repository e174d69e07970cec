/*
 * Turns typed values into request text and builds one request row from them. RequestWriter keeps
 * the text built so far and a flag, so that DEL goes before every field except the first. Each add
 * method formats its value and passes it to the string form of add. Fragments are appended without
 * their final separator, since the next field adds its own. The caller picks how the row ends.
 */
#include "RequestText.h"

#include <cmath>

namespace protocol {

QString formatInteger(qint64 value)
{
    return QString::number(value);
}

QString formatFraction(double value)
{
    // Infinity and NaN are written as "0" rather than as text the server could not read as a
    // number.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    if (value == 0)
        return QStringLiteral("0"); // also folds -0
    // QString::number ignores the locale, so the decimal separator is always ".": 1234.5 gives
    // "1234.5", 0.1 gives "0.1" and 1e20 gives "1e+20".
    return QString::number(value, 'g', 15);
}

QString formatDate(const QDate &date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString formatTime(const QTime &time)
{
    return time.toString(QStringLiteral("H:mm:ss"));
}

QString withoutSeparators(QString text)
{
    text.remove(RowTerminator);
    text.remove(FieldSeparator);
    return text;
}

QString cleanFreeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            // A CR LF pair counts as one break, so "a\r\nb" becomes "a b" and not "a  b".
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1Char(' ');
        } else if (c == QLatin1Char('\n')) {
            // Our editors break lines with LF alone; a value must never carry one.
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    // Trimming also drops the blanks that came from breaks at either end.
    return out.trimmed();
}

void RequestWriter::separate()
{
    // The first field only sets the flag, so a row never starts with DEL; every later field is
    // preceded by exactly one.
    if (m_pendingSeparator)
        m_text += FieldSeparator;
    m_pendingSeparator = true;
}

RequestWriter &RequestWriter::add(QLatin1String name, const QString &value)
{
    separate();
    m_text += name;
    m_text += QLatin1Char('=');
    m_text += value;
    return *this;
}

RequestWriter &RequestWriter::add(QLatin1String name, qint64 value)
{
    return add(name, formatInteger(value));
}

RequestWriter &RequestWriter::addFraction(QLatin1String name, double value)
{
    return add(name, formatFraction(value));
}

RequestWriter &RequestWriter::addDate(QLatin1String name, const QDate &value)
{
    return add(name, formatDate(value));
}

RequestWriter &RequestWriter::addTime(QLatin1String name, const QTime &value)
{
    return add(name, formatTime(value));
}

RequestWriter &RequestWriter::addFreeText(QLatin1String name, const QString &value)
{
    return add(name, cleanFreeText(value));
}

RequestWriter &RequestWriter::addFragment(const QString &fragment)
{
    // An empty fragment adds nothing, not even a separator.
    if (fragment.isEmpty())
        return *this;
    separate();
    // Fragments end with their own separator; the next field follows directly.
    QString body = fragment;
    // Only one trailing DEL is removed: "X=1␡Y=2␡" is stored as "X=1␡Y=2", and a following add
    // gives "…Y=2␡Z=3".
    if (body.endsWith(FieldSeparator))
        body.chop(1);
    m_text += body;
    return *this;
}

} // namespace protocol
