/*
 * Moves a grid's shown cells out as tab-separated text for the clipboard and as CSV or XLSX files.
 * cellNumber decides which cell texts are numbers. spreadsheetSafe uses it to leave numbers alone
 * while prefixing text that looks like a formula, and writeXlsx uses it to store numbers as
 * numeric cells. Both file writers return an error text, empty on success, and write through a
 * temporary file so that the target is replaced only by a complete file.
 */
#include "TableExport.h"

#include "CsvText.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <xlsxwriter.h>

namespace desk {

std::optional<double> cellNumber(const QString &text)
{
    // The grouped form needs a leading digit from 1 to 9, then groups of exactly three digits
    // after a space or a no-break space, so "1 234.50" passes but "12 34" does not. The plain form
    // forbids leading zeros except a lone 0, so "0,25" passes and "007" fails. A date such as
    // "12.01.2024" has two separators and fails both.
    static const QRegularExpression grouped(
        QStringLiteral("^-?[1-9]\\d{0,2}(?:[ \\x{00A0}]\\d{3})+(?:[.,]\\d+)?$"));
    static const QRegularExpression plain(QStringLiteral("^-?(?:0|[1-9]\\d*)(?:[.,]\\d+)?$"));
    const QString t = text.trimmed();
    if (t.isEmpty() || !(plain.match(t).hasMatch() || grouped.match(t).hasMatch()))
        return std::nullopt;
    QString digits = t;
    // The group blanks are removed and a decimal comma becomes a point before conversion: "1
    // 234,50" becomes "1234.50".
    digits.remove(QLatin1Char(' ')).remove(QChar(0x00A0)).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString spreadsheetSafe(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // A leading minus on a number such as "-7" stays, since cellNumber accepts it; "-x" or
    // "=SUM(A1)" gets the apostrophe.
    if (text.isEmpty() || !formulaStarts.contains(text.at(0)) || cellNumber(text))
        return text;
    return QLatin1Char('\'') + text;
}

QStringList spreadsheetSafe(const QStringList &cells)
{
    QStringList safe;
    safe.reserve(cells.size());
    for (const QString &cell : cells)
        safe << spreadsheetSafe(cell);
    return safe;
}

QString tsvText(const QList<QStringList> &rows)
{
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]+"));
    QStringList lines;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (const QString &cell : row)
            cells << QString(cell).replace(breaks, QStringLiteral(" "));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString writeCsv(const QString &path, const Table &table)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QByteArray bytes = utf8Bom() + csvLine(spreadsheetSafe(table.headers)).toUtf8();
    for (const QStringList &row : table.rows)
        bytes += csvLine(spreadsheetSafe(row)).toUtf8();
    file.write(bytes);
    // commit replaces the target only now; when it fails, the target is left as it was.
    if (!file.commit())
        return file.errorString();
    return QString();
}

namespace {

// Excel refuses sheet names over 31 characters or with []:*?/\ in them.
QString sheetName(const QString &name)
{
    QString s = name;
    // Each forbidden character becomes "_", then the name is cut to 31 characters and trimmed; if
    // nothing remains, a fixed default sheet name is used.
    s.replace(QRegularExpression(QStringLiteral("[\\[\\]:*?/\\\\]")), QStringLiteral("_"));
    s = s.left(31).trimmed();
    return s.isEmpty() ? QStringLiteral("Лист1") : s;
}

} // namespace

QString writeXlsx(const QString &path, const Table &table)
{
    // The writer builds the file in place: a failed write must not leave half a workbook behind.
    const QString partial = path + QStringLiteral(".part");
    const QByteArray partialName = QFile::encodeName(partial);
    // The workbook is created under the ".part" name, so the target path is untouched until the
    // final rename.
    lxw_workbook *book = workbook_new(partialName.constData());
    if (!book)
        return QStringLiteral("cannot create %1").arg(partial);
    const QByteArray sheetTitle = sheetName(table.name).toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(book, sheetTitle.constData());
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    format_set_text_wrap(bold);

    QList<int> widths;
    const auto widen = [&widths](int column, int chars) {
        while (widths.size() <= column)
            widths << 8;
        // Widths start at 8 and only grow: a text of n characters asks for n + 2, capped at 60, so
        // 10 characters widen a column to 12. Headers count at most 24 characters, since their
        // format wraps.
        widths[column] = std::clamp(chars + 2, widths[column], 60);
    };
    for (int c = 0; c < table.headers.size(); ++c) {
        worksheet_write_string(sheet, 0, lxw_col_t(c), table.headers.at(c).toUtf8().constData(), bold);
        widen(c, std::min<int>(int(table.headers.at(c).size()), 24));
    }
    for (int r = 0; r < table.rows.size(); ++r) {
        const QStringList &row = table.rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const QString &cell = row.at(c);
            const lxw_row_t at = lxw_row_t(r + 1);
            // Number cells are written as numbers so the spreadsheet can sort and sum them; empty
            // cells that are not numbers are not written at all.
            if (const std::optional<double> number = cellNumber(cell))
                worksheet_write_number(sheet, at, lxw_col_t(c), *number, nullptr);
            else if (!cell.isEmpty())
                worksheet_write_string(sheet, at, lxw_col_t(c), cell.toUtf8().constData(), nullptr);
            widen(c, int(cell.size()));
        }
    }
    for (int c = 0; c < widths.size(); ++c)
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths.at(c), nullptr);
    // Freezing the first row keeps the headers in view while scrolling.
    worksheet_freeze_panes(sheet, 1, 0);

    // workbook_close writes the file; on error the partial file is removed and the library's
    // message returned.
    const lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR) {
        QFile::remove(partial);
        return QString::fromUtf8(lxw_strerror(error));
    }
    // The old file is removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        return QStringLiteral("cannot write %1").arg(path);
    }
    return QString();
}

} // namespace desk
