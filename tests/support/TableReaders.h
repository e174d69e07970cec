#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// Exported CSV and XLSX files read back by Python's csv module and openpyxl.
namespace testsupport {

// The JSON table_dump.py prints for the file, or an empty object with *error set.
inline QJsonObject dumpTable(const QString &kind, const QString &path, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TIMBERDESK_TABLE_DUMP), kind, path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &parse);
    if (parse.error != QJsonParseError::NoError)
        *error = parse.errorString();
    return doc.object();
}

} // namespace testsupport
