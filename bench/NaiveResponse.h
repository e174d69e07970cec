#pragma once

#include <QString>
#include <QStringList>

// The response reading done literally: replace the separators by line breaks, then split into lines.
// Slow on purpose; the tests compare the real parser with it and the benchmark measures against it.
namespace naive {

// The line break the separators are replaced by. Being a CR LF pair, a "#" right after a lone CR still
// ends a row of its own.
inline const QString LineBreak = QStringLiteral("\r\n");

// CR, LF and CR LF end a line; an empty piece after the last line break is not a line.
inline QStringList splitLines(const QString &text)
{
    QStringList lines;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        const int begin = i;
        while (i < n && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            ++i;
        lines << text.mid(begin, i - begin);
        if (i < n && text[i] == QLatin1Char('\r'))
            ++i;
        if (i < n && text[i] == QLatin1Char('\n'))
            ++i;
    }
    return lines;
}

inline QStringList rows(QString response)
{
    response.replace(QLatin1Char('#'), LineBreak);
    return splitLines(response);
}

inline QStringList fields(QString row)
{
    row.replace(QChar(0x7F), LineBreak);
    return splitLines(row);
}

// One-row answers: "#" and DEL replaced in one step.
inline QStringList flatFields(QString response)
{
    for (QChar &c : response) {
        if (c == QLatin1Char('#'))
            c = QChar(0x7F);
    }
    response.replace(QChar(0x7F), LineBreak);
    return splitLines(response);
}

// A field without "=" has no name and no value.
inline QString fieldName(const QString &field)
{
    const int eq = field.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : field.left(eq);
}

inline QString fieldValue(const QString &field)
{
    const int eq = field.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : field.mid(eq + 1);
}

// The first field whose name equals the given one without regard to case; empty when there is none.
inline QString lookup(const QStringList &fields, const QString &name)
{
    for (const QString &f : fields) {
        const int eq = f.indexOf(QLatin1Char('='));
        if (eq >= 0 && QString::compare(f.left(eq), name, Qt::CaseInsensitive) == 0)
            return f.mid(eq + 1);
    }
    return QString();
}

} // namespace naive
