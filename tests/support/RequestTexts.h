#pragma once

// Request and response texts in tests: "|" stands for the field separator DEL, which is hard to
// read in a literal.
#include "RequestText.h"

#include <QString>
#include <QStringList>

namespace testsupport {

inline const QChar Del = protocol::FieldSeparator;

// "A=1|B=2#C=3#" with DEL in place of every "|".
inline QString rq(QString text)
{
    return text.replace(QLatin1Char('|'), Del);
}

// One row: the fields ("A=1|B=2") with DEL in place of "|", closed by "#".
inline QString rqRow(const QString &fields)
{
    return rq(fields) + QLatin1Char('#');
}

// One row of whole fields ("A=1", "B=2"), each followed by DEL, closed by "#".
inline QString row(const QStringList &fields)
{
    QString text;
    for (const QString &field : fields)
        text += field + Del;
    return text + QLatin1Char('#');
}

} // namespace testsupport
