#pragma once

#include <QStringList>

// Comma-separated text as Russian spreadsheets read it: ";" between fields, CR LF after a row,
// a field quoted when it holds the separator, a quote or a line break.
namespace desk {

inline constexpr QChar CsvSeparator = QLatin1Char(';');

QString csvField(const QString &text, QChar separator = CsvSeparator);
QString csvLine(const QStringList &fields, QChar separator = CsvSeparator);
// The UTF-8 byte order mark spreadsheets look for to read the file as UTF-8.
QByteArray utf8Bom();

} // namespace desk
