/*
 * Builds CSV text: fields quoted only when needed, lines ending in CRLF, and a UTF-8 byte order
 * mark.
 */
#include "CsvText.h"

namespace desk {

QString csvField(const QString &text, QChar separator)
{
    // A field is quoted only when it holds the separator, a quote, CR or LF. Inner quotes are
    // doubled, so a"b is written as "a""b".
    const bool quote = text.contains(separator) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvLine(const QStringList &fields, QChar separator)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString &f : fields)
        out << csvField(f, separator);
    return out.join(separator) + QLatin1String("\r\n");
}

QByteArray utf8Bom()
{
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

} // namespace desk
