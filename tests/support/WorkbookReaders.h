#pragma once

#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QString>

// Independent readers of the .xls files we write: libfreexl (linked), Debian's xlrd (through
// xls_dump.py) and LibreOffice headless. Each reports its failure in error.
namespace testsupport {

struct FreexlSheet
{
    QString name;
    unsigned rows = 0;
    unsigned columns = 0;
    QMap<QPair<int, int>, QString> texts; // every text cell by row and column
};

// False with freexl's error code in error when the file or its first sheet cannot be read.
bool readWithFreexl(const QString &path, FreexlSheet &sheet, QString *error);

// xls_dump.py's JSON: sheets, cells with their styles, merges, columns, rows, page.
QJsonObject readWithXlrd(const QString &path, QString *error);

// Converts with soffice into outDir ("csv" as UTF-8 with commas, or "pdf"); returns the new
// file's path or an empty text. A private profile under outDir lets runs go side by side.
QString convertWithLibreOffice(const QString &path, const QString &format, const QString &outDir,
                               QString *error);

// Page count of a PDF by pdfinfo, or -1.
int pdfPageCount(const QString &pdfPath, QString *pageSize = nullptr);

} // namespace testsupport
