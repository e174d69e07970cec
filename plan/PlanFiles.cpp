/*
 * Reads a buyer's plan of lots from a CSV or XLSX file and writes a plan back in either format. On
 * import, importPlan checks the file's metadata and passes it to readCsv or readXlsx, which turn
 * it into a Sheet of rows keyed by column number. planOf then applies the plan's rules: the first
 * non-blank row is the header, and each later non-blank row becomes a PlanLot or one or more
 * ImportProblems. A non-empty refused on a Sheet or ImportResult rejects the whole file, while
 * problems only drop single rows. On export, exportPlan picks writeCsv or writeXlsx, which write
 * the same four headings, so an exported plan reads back in.
 */
#include "PlanFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <xlsxwriter.h>
#include <zip.h>

namespace plan {

namespace {

// planOf matches these headings against header cells after trimming and without regard to case,
// and both writers put them in the first row in this order.
const QString LotHeader = QStringLiteral("Лот");
const QString LimitHeader = QStringLiteral("Предел");
const QString PriorityHeader = QStringLiteral("Приоритет");
const QString NoteHeader = QStringLiteral("Заметка");

// One part of a workbook is a sheet or its strings; a plan's are a few hundred kilobytes. The cap
// keeps a small archive that unpacks to gigabytes from filling the memory.
constexpr qint64 MaxXmlPartBytes = 128 * 1024 * 1024;

// Wraps a file name, heading or cell text in guillemets for the messages shown to the user.
QString quoted(const QString &text)
{
    return QStringLiteral("«%1»").arg(text);
}

// text is always filled in. number is set only for numeric XLSX cells, and then text holds
// numberText of it. CSV cells never carry a number.
struct Cell
{
    QString text;
    std::optional<double> number; // a number cell of a workbook
};

// line is the CSV line or the XLSX row number, and it is what problems report.
struct Row
{
    int line = 0;
    QMap<int, Cell> cells; // by column, from 1
};

// A file's rows before the plan's rules look at them.
struct Sheet
{
    // Kept in file order. CSV keeps blank lines as rows, while XLSX has only rows that hold cells,
    // sorted by row number.
    QList<Row> rows;
    QList<ImportProblem> problems; // what the reading itself left out
    // Non-empty means the file is rejected as a whole, and importPlan ignores rows and problems.
    QString refused;
};

// ---- CSV ----------------------------------------------------------------------------------------

// Text a spreadsheet would take for a formula goes out with an apostrophe before it. Text that
// begins with an apostrophe before such text gets one more, so reading strips exactly one.
bool readAsFormula(const QString &text)
{
    // Example: "=1" is a formula, so csvText writes "'=1" and fromCsvText gives back "=1". "'=1"
    // is also caught through the recursive step, so it is written as "''=1" and read back as
    // "'=1". "'abc" passes through unchanged both ways.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (text.isEmpty())
        return false;
    if (formulaStarts.contains(text.at(0)))
        return true;
    return text.at(0) == QLatin1Char('\'') && readAsFormula(text.mid(1));
}

QString csvText(const QString &text)
{
    return readAsFormula(text) ? QLatin1Char('\'') + text : text;
}

QString fromCsvText(const QString &text)
{
    if (text.startsWith(QLatin1Char('\'')) && readAsFormula(text.mid(1)))
        return text.mid(1);
    return text;
}

// Only fields holding the separator, a quote or a line break are quoted, and inner quotes are
// doubled: a"b becomes "a""b". The ";" here matches the separator writeCsv joins with.
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Control bytes other than tab and line ends do not occur in a table saved as text.
bool looksBinary(const QByteArray &bytes)
{
    // Bytes of 0x80 and above pass, so UTF-8 and windows-1251 text are not rejected. A NUL byte,
    // which UTF-16 text or a zip archive contains, makes the file binary.
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F)
            return true;
    }
    return false;
}

// Gives nothing when the codec is unavailable, when any sequence is invalid, or when the bytes end
// inside an unfinished sequence, so text is returned only if every byte decodes.
std::optional<QString> decodeStrict(const char *codecName, const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForName(codecName);
    if (!codec)
        return std::nullopt;
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), int(bytes.size()), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

// The separator the header row uses: ";" as Russian spreadsheets write, else a tab or a comma.
QChar csvSeparator(const QString &text)
{
    // Only the first line is scanned, with quoted text skipped so that a quoted line break does
    // not end it. The first ";" wins at once, and otherwise a tab beats a comma. "Лот,Предел\n1;2"
    // gives a comma because the scan stops at the line end. A one-column header gets ";".
    bool inQuotes = false;
    bool tab = false;
    bool comma = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        else if (inQuotes)
            continue;
        else if (c == QLatin1Char(';'))
            return c;
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            break;
        else if (c == QLatin1Char('\t'))
            tab = true;
        else if (c == QLatin1Char(','))
            comma = true;
    }
    if (tab)
        return QLatin1Char('\t');
    return comma ? QLatin1Char(',') : QLatin1Char(';');
}

// Fields as spreadsheets write and read them: a quote opens a quoted field only at the field's
// start, "" inside it is one quote; CR LF, LF or CR ends a row. Rows count from 1, blank ones too.
Sheet parseCsv(const QString &text)
{
    // The outer loop reads one row and the inner loop one field at a time. Empty text gives no
    // rows, and a final line break adds no empty row, since the loop needs i < n.
    Sheet sheet;
    const QChar separator = csvSeparator(text);
    const int n = int(text.size());
    int i = 0;
    int line = 1;
    while (i < n) {
        Row row;
        row.line = line;
        int column = 1;
        bool rowEnded = false;
        while (!rowEnded) {
            QString field;
            // A quote opens a quoted field only as the field's first character; a quote later in a
            // field is kept as ordinary text.
            if (i < n && text.at(i) == QLatin1Char('"')) {
                ++i;
                bool closed = false;
                while (i < n) {
                    if (text.at(i) == QLatin1Char('"')) {
                        if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                            field += QLatin1Char('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    field += text.at(i++);
                }
                // Parsing stops here. Rows already read are kept, and planOf reports this problem
                // after the rule problems, or uses it as the refusal when no non-blank row was
                // read.
                if (!closed) {
                    sheet.problems << ImportProblem{
                        line, column,
                        QStringLiteral("кавычка в начале поля не закрыта до конца файла; эта строка и "
                                       "следующие не прочитаны")};
                    return sheet;
                }
            }
            // Unquoted text, or what follows a closing quote, runs to the separator or the line end.
            while (i < n && text.at(i) != separator && text.at(i) != QLatin1Char('\n') &&
                   text.at(i) != QLatin1Char('\r'))
                field += text.at(i++);
            // Every field is inserted, empty ones too, so column numbers follow field positions.
            // "a;" gives column 1 "a" and column 2 "".
            row.cells.insert(column, Cell{field, std::nullopt});
            if (i < n && text.at(i) == separator) {
                ++i;
                ++column;
                continue;
            }
            // A CR LF pair is consumed as one line break, and a lone CR or LF ends a row on its
            // own.
            if (i < n && text.at(i) == QLatin1Char('\r'))
                ++i;
            if (i < n && text.at(i) == QLatin1Char('\n'))
                ++i;
            rowEnded = true;
        }
        sheet.rows << row;
        ++line;
    }
    return sheet;
}

Sheet readCsv(const QString &path, const QString &name)
{
    Sheet sheet;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        sheet.refused =
            QStringLiteral("Не удалось открыть файл %1: %2").arg(quoted(name), file.errorString());
        return sheet;
    }
    // Reads one byte past the limit so that a file that grew after importPlan's size check is
    // still caught without reading all of it.
    QByteArray bytes = file.read(MaxPlanFileBytes + 1);
    if (bytes.size() > MaxPlanFileBytes) {
        sheet.refused =
            QStringLiteral("Файл %1 больше 50 МБ: это не план, файл не прочитан.").arg(quoted(name));
        return sheet;
    }
    // The UTF-8 byte order mark is dropped before the binary test and before decoding.
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    if (bom)
        bytes.remove(0, 3);
    if (looksBinary(bytes)) {
        sheet.refused =
            QStringLiteral("Файл %1 — не таблица CSV: в нём двоичные данные, а не текст.").arg(quoted(name));
        return sheet;
    }
    std::optional<QString> text = decodeStrict("UTF-8", bytes);
    // Excel's plain "CSV" on a Russian Windows writes the ANSI code page, without the mark.
    if (!text && !bom)
        text = decodeStrict("windows-1251", bytes);
    if (!text) {
        sheet.refused = QStringLiteral("Файл %1 начинается с метки UTF-8, но в нём есть байты не в этой "
                                       "кодировке: файл повреждён.")
                            .arg(quoted(name));
        return sheet;
    }
    Sheet parsed = parseCsv(*text);
    // Undoes csvText on every cell, so a lot or note written as '=… comes back as =….
    for (Row &row : parsed.rows) {
        for (Cell &cell : row.cells)
            cell.text = fromCsvText(cell.text);
    }
    return parsed;
}

// ---- XLSX ---------------------------------------------------------------------------------------

struct ZipClose
{
    // Discarding closes the archive without writing anything back, which fits the read-only open.
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileClose
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// Owns the libzip archive opened read-only and unpacks single parts into memory. damaged is public
// so that readXlsx and xmlProblem word their messages the same way.
class Workbook
{
public:
    Workbook(const QString &path, const QString &name) : m_name(name)
    {
        int error = 0;
        // On failure m_zip stays null and isOpen reports false. The error code is not used.
        m_zip.reset(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
    }

    bool isOpen() const { return bool(m_zip); }
    bool has(const QString &part) const
    {
        // Part names are looked up without regard to case, here and in part, so both agree on
        // which parts exist.
        return zip_name_locate(m_zip.get(), part.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
    }

    // The part unpacked, or nothing with *refused set. A missing part is an empty one when optional.
    std::optional<QByteArray> part(const QString &partName, bool optional, QString *refused) const
    {
        const zip_int64_t index = zip_name_locate(m_zip.get(), partName.toUtf8().constData(), ZIP_FL_NOCASE);
        if (index < 0) {
            if (optional)
                return QByteArray();
            *refused = damaged(QStringLiteral("в ней нет части %1").arg(partName));
            return std::nullopt;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size from the archive's directory is checked before unpacking. That size can differ
        // from the data, so the loop below checks again as bytes arrive.
        if (zip_stat_index(m_zip.get(), zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
            stat.size > zip_uint64_t(MaxXmlPartBytes)) {
            *refused = tooBig();
            return std::nullopt;
        }
        std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(m_zip.get(), zip_uint64_t(index), 0));
        if (!file) {
            *refused = damaged(QStringLiteral("не открывается часть %1").arg(partName));
            return std::nullopt;
        }
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
            if (got < 0) {
                *refused = damaged(QStringLiteral("не распаковывается часть %1").arg(partName));
                return std::nullopt;
            }
            if (got == 0)
                break;
            // The running total is checked before each append, so memory never holds more than the
            // cap.
            if (bytes.size() + got > MaxXmlPartBytes) {
                *refused = tooBig();
                return std::nullopt;
            }
            bytes.append(buffer, int(got));
        }
        return bytes;
    }

    QString damaged(const QString &why) const
    {
        return QStringLiteral("Книга %1 повреждена: %2.").arg(quoted(m_name), why);
    }

private:
    QString tooBig() const
    {
        return QStringLiteral("Книга %1 слишком велика: её лист в распакованном виде больше 128 МБ, "
                              "это не план.")
            .arg(quoted(m_name));
    }

    QString m_name;
    std::unique_ptr<zip_t, ZipClose> m_zip;
};

QString xmlProblem(const Workbook &book, const QString &part)
{
    return book.damaged(QStringLiteral("часть %1 не читается как XML").arg(part));
}

// The text of an <si> or <is>: its <t> runs, those inside rich text runs (<r>) too, joined; the
// phonetic hints (<rPh>) left out.
QString richText(QXmlStreamReader &xml)
{
    QString text;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("t"))
            text += xml.readElementText();
        else if (xml.name() == QLatin1String("r"))
            text += richText(xml);
        else
            xml.skipCurrentElement();
    }
    return text;
}

// "C12" as (row 12, column 3).
std::optional<std::pair<int, int>> cellRef(const QStringRef &ref)
{
    // Letters are read as a base-26 number with A=1: "AB7" gives 1×26+2 = 28 and row 7. The limits
    // are Excel's 16384 columns and 1048576 rows. The column is checked inside the loop, so a long
    // run of letters cannot overflow. A reference with no digits fails toInt and gives nothing.
    int column = 0;
    int i = 0;
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        column = column * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        if (column > 16384)
            return std::nullopt;
        ++i;
    }
    bool ok = false;
    const int row = ref.mid(i).toInt(&ok);
    if (column == 0 || !ok || row < 1 || row > 1048576)
        return std::nullopt;
    return std::make_pair(row, column);
}

// The workbook's parts named relative to its folder, or from the archive's root with a "/".
QString partPath(const QString &target)
{
    // "/xl/worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml", and
    // "./worksheets/sheet2.xml" or "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml".
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    QString t = target;
    while (t.startsWith(QLatin1String("./")))
        t = t.mid(2);
    return QStringLiteral("xl/") + t;
}

// The usual part names, kept when workbook.xml or its relationships are absent or do not name
// other parts.
struct BookParts
{
    QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
    QString strings = QStringLiteral("xl/sharedStrings.xml");
};

// Finds the relationship id of the workbook's first <sheet>, then looks in the relationships for
// the target with that Id and for the shared strings target. Both source parts are optional, so a
// bare archive falls back to the defaults.
std::optional<BookParts> bookParts(const Workbook &book, QString *refused)
{
    BookParts parts;
    const QString workbookPart = QStringLiteral("xl/workbook.xml");
    const QString relsPart = QStringLiteral("xl/_rels/workbook.xml.rels");
    const std::optional<QByteArray> workbook = book.part(workbookPart, true, refused);
    const std::optional<QByteArray> rels = book.part(relsPart, true, refused);
    if (!workbook || !rels)
        return std::nullopt;

    QString firstSheetId;
    if (!workbook->isEmpty()) {
        QXmlStreamReader xml(*workbook);
        // Stops at the first <sheet> that carries a namespaced id, so only the first sheet is
        // read.
        while (!xml.atEnd() && firstSheetId.isEmpty()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("sheet"))
                continue;
            for (const QXmlStreamAttribute &a : xml.attributes()) {
                // The namespace test picks the relationship attribute (r:id) and not an "id"
                // without a namespace.
                if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                    firstSheetId = a.value().toString();
            }
        }
        if (xml.hasError()) {
            *refused = xmlProblem(book, workbookPart);
            return std::nullopt;
        }
    }
    if (!rels->isEmpty()) {
        QXmlStreamReader xml(*rels);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement ||
                xml.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            const QString target = partPath(a.value(QLatin1String("Target")).toString());
            // A relationship matching the sheet id is taken as the sheet before its type is looked
            // at.
            if (!firstSheetId.isEmpty() && a.value(QLatin1String("Id")) == firstSheetId)
                parts.sheet = target;
            else if (a.value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings")))
                parts.strings = target;
        }
        if (xml.hasError()) {
            *refused = xmlProblem(book, relsPart);
            return std::nullopt;
        }
    }
    return parts;
}

// A missing part gives an empty list, and an "s" cell then fails the index check in readXlsx.
// Indexes are the order of the <si> elements.
std::optional<QStringList> sharedStrings(const Workbook &book, const QString &part, QString *refused)
{
    const std::optional<QByteArray> bytes = book.part(part, true, refused);
    if (!bytes)
        return std::nullopt;
    QStringList strings;
    if (bytes->isEmpty())
        return strings;
    QXmlStreamReader xml(*bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si"))
            strings << richText(xml);
    }
    if (xml.hasError()) {
        *refused = xmlProblem(book, part);
        return std::nullopt;
    }
    return strings;
}

QString numberText(double value)
{
    // Fifteen significant digits hide binary noise: the double nearest 0.1 prints "0.1", and
    // 1234.5 prints "1234.5".
    return QString::number(value, 'g', 15);
}

// Steps run in a fixed order: open the archive, resolve part names, confirm the sheet exists, load
// shared strings, then unpack and walk the sheet. Each failure sets sheet.refused and returns with
// no rows.
Sheet readXlsx(const QString &path, const QString &name)
{
    Sheet sheet;
    const Workbook book(path, name);
    if (!book.isOpen()) {
        sheet.refused = QStringLiteral("Файл %1 — не книга Excel (XLSX): он не открывается как её архив.")
                            .arg(quoted(name));
        return sheet;
    }
    const std::optional<BookParts> parts = bookParts(book, &sheet.refused);
    if (!parts)
        return sheet;
    // A missing sheet gets the "not an XLSX" message rather than a damaged-book one.
    if (!book.has(parts->sheet)) {
        sheet.refused = QStringLiteral("Файл %1 — не книга Excel (XLSX): в архиве нет листа %2.")
                            .arg(quoted(name), parts->sheet);
        return sheet;
    }
    const std::optional<QStringList> strings = sharedStrings(book, parts->strings, &sheet.refused);
    if (!strings)
        return sheet;
    const std::optional<QByteArray> bytes = book.part(parts->sheet, false, &sheet.refused);
    if (!bytes)
        return sheet;

    // Keyed by row number, so rows come out sorted and cells of a repeated row number merge into
    // one Row.
    QMap<int, Row> rows;
    QXmlStreamReader xml(*bytes);
    int rowAt = 0;
    int columnAt = 0;
    const auto damaged = [&](const QString &why) {
        sheet.refused = book.damaged(QStringLiteral("%1: %2").arg(parts->sheet, why));
    };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("row")) {
            const QStringRef r = xml.attributes().value(QLatin1String("r"));
            // A row without r follows the previous one. Text that is not a number gives 0 and is
            // refused below.
            rowAt = r.isEmpty() ? rowAt + 1 : r.toInt();
            columnAt = 0;
            if (rowAt < 1) {
                damaged(QStringLiteral("номер ряда «%1» не понятен").arg(r.toString()));
                return sheet;
            }
            continue;
        }
        if (xml.name() != QLatin1String("c"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QStringRef ref = a.value(QLatin1String("r"));
        int row = rowAt;
        // A cell without r takes the next column after the previous cell of the same row, since
        // columnAt resets at each <row>.
        int column = columnAt + 1;
        if (!ref.isEmpty()) {
            const auto at = cellRef(ref);
            if (!at) {
                damaged(QStringLiteral("адрес ячейки «%1» не понятен").arg(ref.toString()));
                return sheet;
            }
            row = at->first;
            column = at->second;
        }
        // Only a cell before any <row> and without its own address gets here, because rowAt is
        // still 0.
        if (row < 1) {
            damaged(QStringLiteral("ячейка вне ряда"));
            return sheet;
        }
        columnAt = column;
        const QString type = a.value(QLatin1String("t")).toString();
        QString value;
        QString inlineText;
        // Only the cached value <v> and inline text are kept; a formula's <f> is skipped.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("v"))
                value = xml.readElementText();
            else if (xml.name() == QLatin1String("is"))
                inlineText = richText(xml);
            else
                xml.skipCurrentElement();
        }
        Cell cell;
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.toInt(&ok);
            if (!ok || index < 0 || index >= strings->size()) {
                damaged(QStringLiteral("ячейка %1 ссылается на общую строку %2, которой нет")
                            .arg(ref.toString(), value));
                return sheet;
            }
            cell.text = strings->at(index);
        } else if (type == QLatin1String("inlineStr")) {
            cell.text = inlineText;
        } else if (type.isEmpty() || type == QLatin1String("n")) {
            // An empty numeric cell keeps empty text and no number, so it counts as blank.
            if (!value.trimmed().isEmpty()) {
                bool ok = false;
                const double number = value.trimmed().toDouble(&ok);
                if (!ok) {
                    damaged(QStringLiteral("в числовой ячейке %1 не число «%2»").arg(ref.toString(), value));
                    return sheet;
                }
                cell.number = number;
                cell.text = numberText(number);
            }
        } else {
            cell.text = value; // a formula's text, an error such as #N/A, a boolean, an ISO date
        }
        // A later cell at the same address replaces the earlier one.
        Row &r = rows[row];
        r.line = row;
        r.cells.insert(column, cell);
    }
    if (xml.hasError()) {
        sheet.refused = xmlProblem(book, parts->sheet);
        return sheet;
    }
    sheet.rows = rows.values();
    return sheet;
}

// ---- The plan's rules over the rows -------------------------------------------------------------

bool blank(const Row &row)
{
    // A row with no cells, or only whitespace cells, is blank. Blank rows are skipped before the
    // header and among the lots.
    for (const Cell &c : row.cells) {
        if (!c.text.trimmed().isEmpty())
            return false;
    }
    return true;
}

enum class LimitError { None, Empty, NotANumber, NotPositive };

// A limit as a person types it: "1 234,50", "1234.5", "1 234" with a no-break space.
std::pair<double, LimitError> limitOf(const Cell &cell)
{
    // A numeric cell is taken as it is; NaN, infinity, zero and negatives count as not positive.
    if (cell.number)
        return {*cell.number,
                std::isfinite(*cell.number) && *cell.number > 0 ? LimitError::None : LimitError::NotPositive};
    // Optional sign, then digits either grouped by threes with a space, no-break space or narrow
    // no-break space, or run together, then an optional fraction after "." or ",". Since "," is
    // always decimal, "1,234" reads as 1.234, not 1234.
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)(\\d{1,3}(?:[ \\x{00A0}\\x{202F}]\\d{3})+|\\d+)(?:[.,](\\d+))?$"));
    const QString t = cell.text.trimmed();
    if (t.isEmpty())
        return {0, LimitError::Empty};
    const QRegularExpressionMatch m = number.match(t);
    if (!m.hasMatch())
        return {0, LimitError::NotANumber};
    // "1 234,50" gives sign "", "1 234" and "50", which become "1234.50" and 1234.5. "1 23" fails
    // the pattern as NotANumber, and "-5" passes here but ends as NotPositive.
    QString digits = m.captured(1) + m.captured(2);
    digits.remove(QRegularExpression(QStringLiteral("[ \\x{00A0}\\x{202F}]")));
    if (!m.captured(3).isEmpty())
        digits += QLatin1Char('.') + m.captured(3);
    bool ok = false;
    const double value = digits.toDouble(&ok);
    if (!ok)
        return {0, LimitError::NotANumber};
    return {value, std::isfinite(value) && value > 0 ? LimitError::None : LimitError::NotPositive};
}

ImportResult planOf(const Sheet &sheet, const QString &name,
                    const std::function<bool(const QString &lot)> &knownLot)
{
    ImportResult result;
    int headerAt = 0;
    // Leading blank rows are skipped, so the header is the first non-blank row.
    while (headerAt < sheet.rows.size() && blank(sheet.rows.at(headerAt)))
        ++headerAt;
    if (headerAt == sheet.rows.size()) {
        if (sheet.problems.isEmpty())
            result.refused =
                QStringLiteral("Файл %1 пуст: в нём нет ни заголовка, ни лотов.").arg(quoted(name));
        else
            result.refused = QStringLiteral("Файл %1 не прочитан: %2")
                                 .arg(quoted(name), problemText(sheet.problems.first()));
        return result;
    }

    const Row &header = sheet.rows.at(headerAt);
    QHash<QString, int> columns;
    for (auto c = header.cells.cbegin(); c != header.cells.cend(); ++c) {
        // Every header cell is compared with every known heading. Unknown headings are ignored,
        // and a known one found twice refuses the file, naming both columns.
        for (const QString &h : {LotHeader, LimitHeader, PriorityHeader, NoteHeader}) {
            if (c.value().text.trimmed().compare(h, Qt::CaseInsensitive) != 0)
                continue;
            if (columns.contains(h)) {
                result.refused =
                    QStringLiteral("В заголовке файла %1 столбец %2 назван дважды: в столбцах %3 и %4.")
                        .arg(quoted(name), quoted(h))
                        .arg(columns.value(h))
                        .arg(c.key());
                return result;
            }
            columns.insert(h, c.key());
        }
    }
    QStringList missing;
    for (const QString &h : {LotHeader, LimitHeader}) {
        if (!columns.contains(h))
            missing << quoted(h);
    }
    if (!missing.isEmpty()) {
        result.refused =
            QStringLiteral("В заголовке файла %1 нет %2 %3. Первая строка должна называть столбцы "
                           "«Лот» и «Предел», к ним можно добавить «Приоритет» и «Заметка».")
                .arg(quoted(name),
                     missing.size() == 1 ? QStringLiteral("столбца") : QStringLiteral("столбцов"),
                     missing.join(QStringLiteral(" и ")));
        return result;
    }

    const int lotColumn = columns.value(LotHeader);
    const int limitColumn = columns.value(LimitHeader);
    // Zero means the optional column is absent, since columns count from 1.
    const int priorityColumn = columns.value(PriorityHeader, 0);
    const int noteColumn = columns.value(NoteHeader, 0);
    QHash<QString, int> taken; // lot -> its row
    bool anyRow = false;
    for (int i = headerAt + 1; i < sheet.rows.size(); ++i) {
        const Row &row = sheet.rows.at(i);
        if (blank(row))
            continue;
        anyRow = true;
        // All checks of a row run before it is judged, so one row can report several problems. Any
        // new problem keeps the row out of the plan.
        const int problemsBefore = int(result.problems.size());
        const auto problem = [&](int column, const QString &text) {
            result.problems << ImportProblem{row.line, column, text};
        };

        PlanLot lot;
        // A row without a cell in that column gets a default Cell with empty text.
        lot.lot = row.cells.value(lotColumn).text.trimmed();
        if (lot.lot.isEmpty())
            problem(lotColumn, QStringLiteral("не указан номер лота"));
        else if (knownLot && !knownLot(lot.lot))
            problem(lotColumn, QStringLiteral("лота %1 нет на этих торгах").arg(quoted(lot.lot)));

        const Cell limitCell = row.cells.value(limitColumn);
        const LimitRead limit = readLimit(limitCell.text, limitCell.number);
        if (limit.problem.isEmpty())
            lot.limit = limit.limit;
        else
            problem(limitColumn, limit.problem);

        if (priorityColumn > 0) {
            const QString text = row.cells.value(priorityColumn).text.trimmed();
            if (!text.isEmpty()) {
                if (const std::optional<Priority> p = priorityOf(text))
                    lot.priority = *p;
                else
                    problem(priorityColumn,
                            QStringLiteral("приоритет %1 не понятен: нужно «обязательно», «хочу», «возможно» "
                                           "или число от 1 до 3")
                                .arg(quoted(text)));
            }
        }
        // The note is kept untrimmed and may be empty.
        if (noteColumn > 0)
            lot.note = row.cells.value(noteColumn).text;

        if (result.problems.size() != problemsBefore)
            continue;
        // Lots are compared exactly after trimming. The first valid row keeps the lot, and each
        // later one is reported with the line of the first.
        if (taken.contains(lot.lot)) {
            problem(lotColumn, QStringLiteral("лот %1 уже есть в строке %2, эта строка не взята")
                                   .arg(quoted(lot.lot))
                                   .arg(taken.value(lot.lot)));
            continue;
        }
        taken.insert(lot.lot, row.line);
        result.lots << lot;
    }
    // Read problems go after the rule problems.
    result.problems << sheet.problems;
    if (!anyRow && sheet.problems.isEmpty())
        result.refused = QStringLiteral("В файле %1 под заголовком нет ни одного лота.").arg(quoted(name));
    // A refusal never comes with lots or problems, so a caller cannot take a partial plan from a
    // refused file.
    if (!result.refused.isEmpty()) {
        result.lots.clear();
        result.problems.clear();
    }
    return result;
}

// ---- Writing ------------------------------------------------------------------------------------

QString limitText(double limit)
{
    // Two decimals with a comma and no grouping: 1234.5 becomes "1234,50", which limitOf reads
    // back as 1234.5.
    return QString::number(limit, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString writeCsv(const QString &path, const QString &name, const BuyerPlan &plan)
{
    // Starts with the UTF-8 mark, which readCsv removes before decoding the rest as UTF-8.
    QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF");
    const auto line = [&bytes](const QStringList &fields) {
        QStringList out;
        for (const QString &f : fields)
            out << csvField(f);
        // Fields are joined with ";", which csvSeparator picks first, and rows end with CR LF.
        bytes += (out.join(QLatin1Char(';')) + QLatin1String("\r\n")).toUtf8();
    };
    line({LotHeader, LimitHeader, PriorityHeader, NoteHeader});
    for (const PlanLot &lot : plan.lots)
        line({csvText(lot.lot), limitText(lot.limit), priorityText(lot.priority), csvText(lot.note)});

    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only when commit succeeds, so a
    // failed write leaves the old file whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Не удалось записать файл %1: %2").arg(quoted(name), file.errorString());
    return QString();
}

QString writeXlsx(const QString &path, const QString &name, const BuyerPlan &plan)
{
    const auto failed = [&name](const QString &why) {
        return QStringLiteral("Не удалось записать файл %1: %2").arg(quoted(name), why);
    };
    // The writer builds the file in place: a failed write must not leave half a workbook behind.
    const QString partial = path + QStringLiteral(".part");
    // The workbook is created under the ".part" name, and the data goes to disk at workbook_close.
    lxw_workbook *book = workbook_new(QFile::encodeName(partial).constData());
    if (!book)
        return failed(QStringLiteral("не создаётся книга"));
    lxw_worksheet *sheet = workbook_add_worksheet(book, "План");
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format *money = workbook_add_format(book);
    // The limit stays a number and is only shown with grouping and two decimals, so reading back
    // takes cell.number and not the shown text.
    format_set_num_format(money, "#,##0.00");

    lxw_error error = LXW_NO_ERROR;
    // Keeps only the first error, which is the one reported.
    const auto keep = [&error](lxw_error e) {
        if (error == LXW_NO_ERROR)
            error = e;
    };
    const QStringList headers{LotHeader, LimitHeader, PriorityHeader, NoteHeader};
    // Headings go in row 0 and lots from row 1 on, so planOf finds the header as the first
    // non-blank row.
    for (int c = 0; c < headers.size(); ++c)
        keep(worksheet_write_string(sheet, 0, lxw_col_t(c), headers.at(c).toUtf8().constData(), bold));
    for (int i = 0; i < plan.lots.size(); ++i) {
        const PlanLot &lot = plan.lots.at(i);
        const auto row = lxw_row_t(i + 1);
        keep(worksheet_write_string(sheet, row, 0, lot.lot.toUtf8().constData(), nullptr));
        keep(worksheet_write_number(sheet, row, 1, lot.limit, money));
        keep(worksheet_write_string(sheet, row, 2, priorityText(lot.priority).toUtf8().constData(), nullptr));
        // An empty note leaves the cell out, and planOf reads a missing cell as empty text.
        if (!lot.note.isEmpty())
            keep(worksheet_write_string(sheet, row, 3, lot.note.toUtf8().constData(), nullptr));
    }
    // Column widths and the frozen header row only affect how the sheet looks; reading ignores
    // them.
    worksheet_set_column(sheet, 0, 0, 12, nullptr);
    worksheet_set_column(sheet, 1, 1, 14, nullptr);
    worksheet_set_column(sheet, 2, 2, 14, nullptr);
    worksheet_set_column(sheet, 3, 3, 50, nullptr);
    worksheet_freeze_panes(sheet, 1, 0);

    // workbook_close runs even after an earlier error, since it writes the file and frees the
    // book. Its own error counts only when none came before.
    const lxw_error closed = workbook_close(book);
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR) {
        QFile::remove(partial);
        return failed(QString::fromUtf8(lxw_strerror(error)));
    }
    // One step: the old file stays whole until the new one takes its name.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        return failed(QStringLiteral("не удаётся заменить файл"));
    }
    return QString();
}

} // namespace

// Cheap checks on the file's metadata run before any byte is read. The format is chosen by the
// suffix, compared without case, and not by the content.
ImportResult importPlan(const QString &path, const std::function<bool(const QString &lot)> &knownLot)
{
    ImportResult result;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString suffix = info.suffix().toLower();
    if (!info.exists()) {
        result.refused = QStringLiteral("Файл %1 не найден.").arg(quoted(path));
        return result;
    }
    if (!info.isFile()) {
        result.refused = QStringLiteral("%1 — не файл.").arg(quoted(path));
        return result;
    }
    // An old .xls file gets its own refusal that tells the user to save as XLSX or CSV.
    if (suffix == QLatin1String("xls")) {
        result.refused =
            QStringLiteral("Файл %1 в старом формате Excel (XLS): сохраните план как XLSX или CSV.")
                .arg(quoted(name));
        return result;
    }
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("xlsx")) {
        result.refused =
            QStringLiteral("Файл %1 не прочитан: план читается из файлов CSV и XLSX.").arg(quoted(name));
        return result;
    }
    // By the size the file system tells, before a byte is read.
    if (info.size() > MaxPlanFileBytes) {
        result.refused =
            QStringLiteral("Файл %1 больше 50 МБ: это не план, файл не прочитан.").arg(quoted(name));
        return result;
    }
    // An empty file is refused here, so the readers never see zero bytes from a file of this size.
    if (info.size() == 0) {
        result.refused = QStringLiteral("Файл %1 пуст: в нём нет ни заголовка, ни лотов.").arg(quoted(name));
        return result;
    }
    const Sheet sheet = suffix == QLatin1String("csv") ? readCsv(path, name) : readXlsx(path, name);
    if (!sheet.refused.isEmpty()) {
        result.refused = sheet.refused;
        return result;
    }
    return planOf(sheet, name, knownLot);
}

// The format follows the suffix, without regard to case. An empty string means the plan was
// written, and any other text is the message for the user.
QString exportPlan(const QString &path, const BuyerPlan &plan)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return writeCsv(path, info.fileName(), plan);
    if (suffix == QLatin1String("xlsx"))
        return writeXlsx(path, info.fileName(), plan);
    return QStringLiteral("План сохраняется в файлы CSV и XLSX, а не в %1.").arg(quoted(info.fileName()));
}

QString problemText(const ImportProblem &problem)
{
    // The column is named only when it is positive. Every problem made in this file carries a
    // column of 1 or more.
    if (problem.column > 0)
        return QStringLiteral("строка %1, столбец %2: %3")
            .arg(problem.line)
            .arg(problem.column)
            .arg(problem.text);
    return QStringLiteral("строка %1: %2").arg(problem.line).arg(problem.text);
}

// Turns limitOf's result into a value and a message: an empty message means the limit is valid,
// and any problem gives a limit of 0. For a numeric XLSX cell the text shown is its numberText, so
// "-5" or "0" appears as the sheet holds it.
LimitRead readLimit(const QString &text, std::optional<double> number)
{
    const auto [limit, error] = limitOf(Cell{text, number});
    const QString shown = quoted(text.trimmed());
    switch (error) {
    case LimitError::None:
        return {limit, QString()};
    case LimitError::Empty:
        return {0, QStringLiteral("не указан предел")};
    case LimitError::NotANumber:
        return {0, QStringLiteral("в пределе не число %1").arg(shown)};
    case LimitError::NotPositive:
        break;
    }
    return {0, QStringLiteral("предел должен быть больше нуля, а не %1").arg(shown)};
}

} // namespace plan
