#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A grid's shown rows taken out of the program: tab-separated for the clipboard, CSV and XLSX files.
namespace desk {

struct Table
{
    QString name; // sheet name
    QStringList headers;
    QList<QStringList> rows;
};

// The number a cell shows, when it shows one: "1 234.50", "-7", "0,25"; not "007" (a code),
// "3/00:14:55" or "12.01.2024".
std::optional<double> cellNumber(const QString &text);

// A cell as a CSV file carries it: text a spreadsheet would read as a formula (it begins with
// = + - @, a tab or a carriage return) gets an apostrophe before it; numbers, negative ones
// included, stay as they are. The application itself shows the original.
QString spreadsheetSafe(const QString &text);
QStringList spreadsheetSafe(const QStringList &cells);

// Rows joined by line feeds, cells by tabs; tabs and line breaks inside a cell become blanks.
QString tsvText(const QList<QStringList> &rows);

// UTF-8 with the byte order mark, ";" between fields, the headers first. Empty error on success.
QString writeCsv(const QString &path, const Table &table);
// One sheet: the headers in bold, number cells as numbers. Empty error on success.
QString writeXlsx(const QString &path, const Table &table);

} // namespace desk
