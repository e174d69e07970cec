/*
 * Builds response text row by row: field appends NAME=value, putting the field separator before
 * every field of a row but the first, and endRow closes the row and counts it.
 */
#include "Operation.h"

#include "RequestText.h"

ResponseBuilder &ResponseBuilder::field(QLatin1String name, const QString &value)
{
    return field(QString(name), value);
}

ResponseBuilder &ResponseBuilder::field(const QString &name, const QString &value)
{
    if (m_rowOpen)
        m_text += protocol::FieldSeparator;
    // The format has no escapes: characters that would break it are dropped from values.
    QString clean = value;
    // Example: with "#" closing rows, the value "a#b" is written as "ab". Line breaks become
    // spaces instead of being dropped.
    clean.remove(protocol::FieldSeparator);
    clean.remove(protocol::RowTerminator);
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_text += name;
    m_text += QLatin1Char('=');
    m_text += clean;
    m_rowOpen = true;
    return *this;
}

ResponseBuilder &ResponseBuilder::fraction(QLatin1String name, double value)
{
    return field(name, protocol::formatFraction(value));
}

ResponseBuilder &ResponseBuilder::endRow()
{
    m_text += protocol::RowTerminator;
    m_rowOpen = false;
    ++m_rows;
    return *this;
}
