/*
 * Reads back the files one client left in its folder into a ClientRecord: tab-separated calls and
 * boxes, every activity CSV in file-name order, and final.json. Each reader skips a line or row
 * with too few fields, and a file that cannot be opened adds nothing, so whatever is missing
 * leaves its part of the record empty.
 */
#include "DayRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

namespace day {

namespace {

// Gives no lines when the file cannot be opened, and drops empty lines, including the one after a
// closing newline.
QStringList lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Turns the two-character sequences \n and \r back into real line breaks, so a box text can span
// lines in the file while still sitting on one tab-separated line.
QString unescaped(QString text)
{
    return text.replace(QLatin1String("\\n"), QLatin1String("\n"))
        .replace(QLatin1String("\\r"), QLatin1String("\r"));
}

} // namespace

// Matches ID_DEMAND= only at the start of the details or after a space, so a longer key that
// merely ends in ID_DEMAND does not count. For "ID_DEMAND=1001 LOT_VALUE=60" it returns 1001, and
// with no such key it returns -1.
qint64 ActivityLine::demandId() const
{
    static const QRegularExpression id(QStringLiteral("(?:^| )ID_DEMAND=(\\d+)"));
    const QRegularExpressionMatch m = id.match(details);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A small state machine. Inside quotes, a doubled quote adds one quote and a single quote closes
// the field. Outside quotes, ";" ends a field, a newline ends a row and "\r" is dropped. A leading
// byte order mark is skipped.
QList<QStringList> csvRows(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    int i = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    // Keeps a last row that has no closing newline; text ending in a newline adds no empty row.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

ClientRecord readClient(const QString &folder, const QString &role, const QString &login)
{
    ClientRecord r;
    r.role = role;
    r.login = login;
    r.folder = folder;
    const QDir dir(folder);
    // The columns are: wall-clock ms, operation, duration ms, outcome.
    for (const QString &line : lines(dir.filePath(QStringLiteral("calls.tsv")))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() >= 4)
            r.calls << CallSeen{f[0].toLongLong(), f[1], f[2].toLongLong(), f[3]};
    }
    for (const QString &line : lines(dir.filePath(QStringLiteral("boxes.tsv")))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() >= 5)
            r.boxes << BoxSeen{f[0].toLongLong(), f[1].toInt(), f[2].toInt(), unescaped(f[3]),
                               unescaped(f[4])};
    }
    const QDir activity(dir.filePath(QStringLiteral("activity")));
    // Files are sorted by name, so lines from several activity files are appended in name order.
    for (const QString &name :
         activity.entryList({QStringLiteral("activity-*.csv")}, QDir::Files, QDir::Name)) {
        QFile f(activity.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QStringList> rows = csvRows(QString::fromUtf8(f.readAll()));
        // Columns: time, action, operation, lot, price, answer, code, message, round trip, request.
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList &c = rows.at(i);
            if (c.size() >= 10)
                r.activity << ActivityLine{c[2], c[3], c[4], c[5], c[7], c[9]};
        }
    }
    QFile final(dir.filePath(QStringLiteral("final.json")));
    // A missing or unparsable final.json leaves final empty, so traderId() and firmId() read 0.
    if (final.open(QIODevice::ReadOnly))
        r.final = QJsonDocument::fromJson(final.readAll()).object();
    return r;
}

} // namespace day
