/*
 * Holds one worksheet's cells, styles, merges, column widths, row heights and page setup, and
 * writes them as a BIFF8 stream inside a compound file. Cells live in a map keyed by (row,
 * column), so every pass over them runs row by row, then column by column. workbookStream writes
 * the globals (fonts, XFs, shared strings) and patches the sheet's offset into BOUNDSHEET before
 * putWorksheet appends the sheet itself. fitRowHeights reads styles, widths and merges, so it
 * gives its intended result only once those are set. save goes through fileBytes.
 */
#include "Workbook.h"

#include "CompoundFile.h"
#include "LittleEndian.h"
#include "TextMetrics.h"

#include <QHash>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace workbook {

namespace {

// Record identifiers.
enum : quint16 {
    rtEOF = 0x000A,
    rtCalcMode = 0x000D,
    rtPrintHeaders = 0x002A,
    rtPrintGridlines = 0x002B,
    rtLeftMargin = 0x0026,
    rtRightMargin = 0x0027,
    rtTopMargin = 0x0028,
    rtBottomMargin = 0x0029,
    rtDateMode = 0x0022,
    rtFont = 0x0031,
    rtWindow1 = 0x003D,
    rtCodePage = 0x0042,
    rtDefColWidth = 0x0055,
    rtColInfo = 0x007D,
    rtGridSet = 0x0082,
    rtGuts = 0x0080,
    rtWsBool = 0x0081,
    rtHCenter = 0x0083,
    rtVCenter = 0x0084,
    rtBoundSheet = 0x0085,
    rtSetup = 0x00A1,
    rtXF = 0x00E0,
    rtMergedCells = 0x00E5,
    rtSST = 0x00FC,
    rtLabelSST = 0x00FD,
    rtExtSST = 0x00FF,
    rtContinue = 0x003C,
    rtDimensions = 0x0200,
    rtBlank = 0x0201,
    rtRow = 0x0208,
    rtDefaultRowHeight = 0x0225,
    rtWindow2 = 0x023E,
    rtStyle = 0x0293,
    rtBOF = 0x0809,
};

// The largest data part of one record; the string table carries on in CONTINUE records past it.
constexpr int MaxRecordData = 8224;
constexpr int DefaultFonts = 4; // font 4 is never used: the fifth record is font 5
constexpr int FirstCellXF = 16; // 15 style records and the default cell record come first
constexpr quint16 DefaultCellXF = 15;
constexpr quint16 AutoColour = 0x7FFF;
constexpr quint8 RussianCharset = 204;
constexpr int DefaultRowTwips = 255; // 12.75 points, the height of a row of the default font
// Each merge takes 8 bytes after a 2-byte count, so 1026 merges fill 8210 bytes, just within
// MaxRecordData.
constexpr int MaxMergesPerRecord = 1026;

// Styles with equal name, size in twips and weight share one font record.
struct FontKey
{
    QString name;
    int twips;
    bool bold;
    bool operator==(const FontKey &o) const { return name == o.name && twips == o.twips && bold == o.bold; }
};

// Writes the 4-byte header, the id and then the data length, before the data.
void record(QByteArray &out, quint16 id, const QByteArray &data)
{
    putU16(out, id);
    putU16(out, quint16(data.size()));
    out.append(data);
}

// True when every character is within Latin-1, so one byte per character suffices; empty text
// counts as fitting.
bool fitsOneByte(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// Compressed output keeps only the low byte of each UTF-16 unit, which loses nothing only after
// fitsOneByte returned true.
void putChars(QByteArray &out, const QString &text, bool compressed)
{
    for (QChar c : text) {
        if (compressed)
            putU8(out, quint8(c.unicode()));
        else
            putU16(out, c.unicode());
    }
}

// Length byte, option byte, characters: font and sheet names.
void putShortString(QByteArray &out, const QString &text)
{
    // The length byte counts characters, whether each takes one byte or two.
    const bool compressed = fitsOneByte(text);
    putU8(out, quint8(text.size()));
    putU8(out, compressed ? 0 : 1);
    putChars(out, text, compressed);
}

// The type selects the substream: the callers pass 0x0005 for the workbook globals and 0x0010 for
// the worksheet.
QByteArray bof(quint16 type)
{
    QByteArray d;
    putU16(d, 0x0600); // BIFF8
    putU16(d, type);
    putU16(d, 0x0DBB); // build
    putU16(d, 0x07CC); // year
    putU32(d, 0);      // file history
    putU32(d, 0x0006); // lowest version that can read it
    return d;
}

QByteArray u16Data(quint16 v)
{
    QByteArray d;
    putU16(d, v);
    return d;
}

QByteArray f64Data(double v)
{
    QByteArray d;
    putF64(d, v);
    return d;
}

// The size is in twips, twentieths of a point, and every font is given the Cyrillic charset.
QByteArray fontRecord(const FontKey &font)
{
    QByteArray d;
    putU16(d, quint16(font.twips));
    putU16(d, font.bold ? 0x0001 : 0); // the old bold flag beside the weight; not italic
    putU16(d, AutoColour);
    putU16(d, font.bold ? 700 : 400);
    putU16(d, 0); // no super- or subscript
    putU8(d, 0);  // not underlined
    putU8(d, 0);  // family unknown
    putU8(d, RussianCharset);
    putU8(d, 0);
    putShortString(d, font.name);
    return d;
}

// One of the fifteen identical style XFs that must precede the cell XFs; all of them use font 0.
QByteArray styleXF()
{
    QByteArray d;
    putU16(d, 0);      // font
    putU16(d, 0);      // number format: General
    putU16(d, 0xFFF5); // locked, a style record, no parent
    putU8(d, 0x20);    // aligned at the bottom
    putU8(d, 0);
    putU8(d, 0);
    putU8(d, 0);
    putU32(d, 0);
    putU32(d, 0);      // no fill
    putU16(d, 0x20C0); // fill colours: window text on window background
    return d;
}

// General maps to code 0, as does any value not listed.
quint8 horizontalCode(HAlign a)
{
    switch (a) {
    case HAlign::Left:
        return 1;
    case HAlign::Centre:
        return 2;
    case HAlign::Right:
        return 3;
    case HAlign::General:
        break;
    }
    return 0;
}

quint8 verticalCode(VAlign a)
{
    switch (a) {
    case VAlign::Top:
        return 0;
    case VAlign::Centre:
        return 1;
    case VAlign::Bottom:
        break;
    }
    return 2;
}

// The alignment byte takes the horizontal code in bits 0 to 2, wrap at 0x08 and the vertical code
// from bit 4; for example, centred, wrapped and top gives 2 | 0x08 | 0 = 0x0A.
QByteArray cellXF(const CellStyle &style, int fontIndex, quint16 parent)
{
    constexpr quint32 Thin = 1;
    constexpr quint32 WindowText = 64;
    QByteArray d;
    putU16(d, quint16(fontIndex));
    putU16(d, 0);                        // number format: General
    // The parent XF index goes in the top 12 bits; every caller passes 0.
    putU16(d, quint16(parent << 4 | 1)); // locked cell record
    putU8(d, quint8(horizontalCode(style.horizontal) | (style.wrap ? 0x08 : 0) |
                    verticalCode(style.vertical) << 4));
    putU8(d, 0);    // not rotated
    putU8(d, 0);    // no indent
    putU8(d, 0xFC); // every attribute group is its own
    quint32 lines = 0;
    quint32 colours = 0;
    if (style.thinBorders) {
        // Line styles sit at bits 0, 4, 8 and 12, and colour index 64 at bits 16 and 23; colours
        // places the other two colour indexes at bits 0 and 7.
        lines = Thin | Thin << 4 | Thin << 8 | Thin << 12 | WindowText << 16 | WindowText << 23;
        colours = WindowText | WindowText << 7;
    }
    putU32(d, lines);
    putU32(d, colours); // fill pattern 0: none
    putU16(d, 0x20C0);  // fill colours: window text on window background
    return d;
}

// The shared string table with its CONTINUE records and the EXTSST index after it.
// Record boundaries may fall inside a string (never inside its header or a character); the
// record that continues a string starts with the string's option byte again.
void putStringTable(QByteArray &out, const QStringList &strings, int references)
{
    // Marks where a string starts, both as a position in the stream and as an offset inside its
    // record, for EXTSST.
    struct Bucket
    {
        quint32 streamPos;
        quint16 recordOffset;
    };
    // At least 8 strings per bucket, more from 1024 strings on; for example, 3000 strings give
    // 3000 / 128 + 1 = 24.
    const int perBucket = std::max(8, int(strings.size()) / 128 + 1);
    QList<Bucket> buckets;

    QByteArray data;
    // The first count covers every cell reference and the second covers the distinct strings.
    putU32(data, quint32(references));
    putU32(data, quint32(strings.size()));
    bool first = true;
    // The first flush writes the SST record and each later one writes a CONTINUE record.
    auto flush = [&]() {
        record(out, first ? rtSST : rtContinue, data);
        data.clear();
        first = false;
    };
    for (int i = 0; i < strings.size(); ++i) {
        const QString &s = strings[i];
        const bool compressed = fitsOneByte(s);
        const int charSize = compressed ? 1 : 2;
        // The header and the first character stay together.
        if (data.size() + 3 + charSize > MaxRecordData)
            flush();
        // The bucket is taken after any flush, so it points at the string's header; the 4 skips
        // the header of the record being built.
        if (i % perBucket == 0)
            buckets.append({quint32(out.size() + 4 + data.size()), quint16(4 + data.size())});
        putU16(data, quint16(s.size()));
        putU8(data, compressed ? 0 : 1);
        int done = 0;
        while (done < s.size()) {
            // room counts the whole characters still free in this record; at 0 the string moves to
            // a new record behind a repeated option byte.
            const int room = (MaxRecordData - data.size()) / charSize;
            if (room == 0) {
                flush();
                putU8(data, compressed ? 0 : 1);
                continue;
            }
            // For example, a 5000-character Latin-1 string whose header ends at byte 8003 puts 221
            // characters here and the other 4779 in a CONTINUE record.
            const int n = std::min(room, int(s.size()) - done);
            putChars(data, s.mid(done, n), compressed);
            done += n;
        }
    }
    flush();

    // The bucket size comes first, then 8 bytes per bucket: the stream position, the offset in the
    // record and a zero.
    QByteArray ext;
    putU16(ext, quint16(perBucket));
    for (const Bucket &b : buckets) {
        putU32(ext, b.streamPos);
        putU16(ext, b.recordOffset);
        putU16(ext, 0);
    }
    record(out, rtExtSST, ext);
}

} // namespace

// The name passes through validSheetName, so the stored sheet name is never empty.
Workbook::Workbook(const QString &sheetName) : m_sheetName(validSheetName(sheetName)) {}

QString Workbook::validSheetName(const QString &name)
{
    QString out;
    for (QChar c : name) {
        // Forbidden sheet-name characters and control characters become underscores.
        if (QStringLiteral("[]:*?/\\").contains(c) || c.unicode() < 0x20)
            out += QLatin1Char('_');
        else
            out += c;
    }
    // The cut comes first, so an apostrophe that the cut leaves at the end is also stripped.
    out = out.left(31);
    // A name may not start or end with an apostrophe.
    while (out.startsWith(QLatin1Char('\'')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('\'')))
        out.chop(1);
    // A name left empty, such as "''", takes the default name.
    return out.isEmpty() ? QStringLiteral("Лист1") : out;
}

void Workbook::setColumnWidth(int column, int width)
{
    // Widths are in 1/256 of a digit, capped at 255 digits; a negative width becomes 0.
    Q_ASSERT(column >= 0 && column < MaxColumns);
    m_columnWidths[column] = std::clamp(width, 0, 255 * 256);
}

int Workbook::columnWidth(int column) const
{
    // Columns without a set width count as 8 digits plus 5 pixels: 2048 + 182 = 2230 units, and
    // they get no COLINFO record.
    return m_columnWidths.value(column, 8 * 256 + 256 * 5 / 7); // eight digits and the padding
}

int Workbook::addStyle(const CellStyle &style)
{
    // Style indexes are positions in m_styles, so adding an equal style twice gives two indexes
    // and two XF records.
    m_styles.append(style);
    return int(m_styles.size()) - 1;
}

Workbook::Cell &Workbook::cell(int row, int column)
{
    Q_ASSERT(row >= 0 && row < MaxRows && column >= 0 && column < MaxColumns);
    // operator[] creates the cell on first use, so setStyle alone makes a cell that is later
    // written as BLANK.
    return m_cells[qMakePair(row, column)];
}

void Workbook::setText(int row, int column, const QString &text, int style)
{
    Cell &c = cell(row, column);
    // A cell holds at most 32767 characters.
    c.text = text.left(32767);
    c.hasText = true;
    c.style = style;
}

void Workbook::setStyle(int row, int column, int style)
{
    cell(row, column).style = style;
}

QString Workbook::text(int row, int column) const
{
    // A missing cell gives an empty string without being created.
    return m_cells.value(qMakePair(row, column)).text;
}

void Workbook::merge(int row, int firstColumn, int lastColumn)
{
    merge(Merge{row, row, firstColumn, lastColumn});
}

void Workbook::merge(const Merge &range)
{
    // Ranges are kept as given and written in the same order.
    m_merges.append(range);
}

void Workbook::setRowHeight(int row, double points)
{
    // The height is clamped to 0..MaxRowHeight points, and any row set here is written as a custom
    // height.
    m_rowHeights[row] = std::clamp(points, 0.0, MaxRowHeight);
}

// Sums the widths from this column to the last column of a merge whose top-left cell is here, with
// later matching merges winning; with no merge, only this column's width counts.
double Workbook::mergedWidth(int row, int column) const
{
    int last = column;
    for (const Merge &m : m_merges) {
        if (m.firstRow == row && m.firstColumn == column)
            last = m.lastColumn;
    }
    int width = 0;
    for (int c = column; c <= last; ++c)
        width += columnWidth(c);
    // The padding is taken off once for the whole span; for example, two default columns give 4460
    // units, 121.95 - 6 = 115.95 pixels, about 86.96 points.
    return columnTextWidth(width);
}

void Workbook::fitRowHeights(int firstRow, int lastRow, double factor)
{
    // lowerBound on (firstRow, 0) jumps to the first cell at or after firstRow, and the row-major
    // order lets the loop stop at the first row past lastRow.
    for (auto it = m_cells.lowerBound(qMakePair(firstRow, 0));
         it != m_cells.end() && it.key().first <= lastRow; ++it) {
        const Cell &c = it.value();
        if (c.text.isEmpty())
            continue;
        const CellStyle fallback;
        // A negative style index falls back to a default CellStyle for the metrics.
        const CellStyle &s = c.style >= 0 ? m_styles.at(c.style) : fallback;
        const int row = it.key().first;
        const double width = mergedWidth(row, it.key().second);
        // Unwrapped text counts as one line, even when it holds line breaks.
        const int lines = s.wrap ? wrappedLineCount(c.text, width, s.points, s.bold) : 1;
        const double needed = lines * lineHeight(s.points) * factor;
        // Heights are kept in whole pixels (0.75 point), rounded up.
        const double height = std::ceil(needed / 0.75 - 1e-9) * 0.75;
        // A height is only ever raised, so the tallest cell in a row decides.
        if (height > rowHeight(row))
            setRowHeight(row, height);
    }
}

QByteArray Workbook::workbookStream() const
{
    // Fonts and cell records of the styles.
    QList<FontKey> fonts;
    QList<int> styleFont;
    for (const CellStyle &s : m_styles) {
        // The size in twips, rounded; for example, 10.5 points gives 210.
        const FontKey key{s.fontName, int(std::lround(s.points * 20)), s.bold};
        int index = int(fonts.indexOf(key));
        if (index < 0) {
            fonts.append(key);
            index = int(fonts.size()) - 1;
        }
        // Own fonts follow the four default records, 0 to 3, and are numbered from 5.
        styleFont.append(DefaultFonts + 1 + index);
    }

    // Shared strings in the order of the cells.
    QStringList strings;
    QHash<QString, int> stringIndex;
    int references = 0;
    // Strings are numbered by first appearance in row-major cell order; references counts every
    // cell with text, duplicates included.
    for (const Cell &c : m_cells) {
        if (c.text.isEmpty())
            continue;
        ++references;
        if (!stringIndex.contains(c.text)) {
            stringIndex.insert(c.text, int(strings.size()));
            strings.append(c.text);
        }
    }

    QByteArray out;
    // The globals come in this order: BOF, window, date mode, fonts, XFs, style, sheet entry,
    // strings and EOF.
    record(out, rtBOF, bof(0x0005));
    record(out, rtCodePage, u16Data(1200)); // UTF-16
    {
        QByteArray w;
        putU16(w, 0);
        putU16(w, 0);
        putU16(w, 0x4000); // window size in twips
        putU16(w, 0x2000);
        putU16(w, 0x0038); // scroll bars and sheet tabs shown
        putU16(w, 0);      // active sheet
        putU16(w, 0);      // first visible tab
        putU16(w, 1);      // selected sheets
        putU16(w, 600);    // tab bar width, per mille
        record(out, rtWindow1, w);
    }
    record(out, rtDateMode, u16Data(0));
    const FontKey defaultFont{QStringLiteral("Arial"), 200, false};
    for (int i = 0; i < DefaultFonts; ++i)
        record(out, rtFont, fontRecord(defaultFont));
    for (const FontKey &f : fonts)
        record(out, rtFont, fontRecord(f));
    // Fifteen style XFs, then the default cell XF 15, then one XF per style from 16, which matches
    // FirstCellXF and the XF each cell picks.
    for (int i = 0; i < 15; ++i)
        record(out, rtXF, styleXF());
    record(out, rtXF, cellXF(CellStyle{}, 0, 0));
    for (int i = 0; i < m_styles.size(); ++i)
        record(out, rtXF, cellXF(m_styles[i], styleFont[i], 0));
    {
        QByteArray s;
        putU16(s, 0x8000); // built-in style on record 0
        putU8(s, 0);       // "Normal"
        putU8(s, 0xFF);
        record(out, rtStyle, s);
    }
    // The BOUNDSHEET data starts 4 bytes after this offset, behind the record header.
    const int boundSheetAt = out.size();
    {
        QByteArray b;
        putU32(b, 0); // where the sheet starts, set below
        putU8(b, 0);  // visible
        putU8(b, 0);  // worksheet
        putShortString(b, m_sheetName);
        record(out, rtBoundSheet, b);
    }
    // With no text cells, no SST record is written. Because out starts at the stream's beginning,
    // its size is the stream position that the EXTSST buckets use.
    if (!strings.isEmpty())
        putStringTable(out, strings, references);
    record(out, rtEOF, {});

    // The worksheet's BOF starts right after the globals' EOF, so the current size is its offset
    // in the stream.
    setU32(out, boundSheetAt + 4, quint32(out.size()));

    putWorksheet(out, stringIndex);
    return out;
}

void Workbook::putWorksheet(QByteArray &out, const QHash<QString, int> &stringIndex) const
{
    // The worksheet comes in this order: settings, page setup, column info, dimensions, rows,
    // cells, window, merges and EOF.
    record(out, rtBOF, bof(0x0010));
    record(out, rtCalcMode, u16Data(1));
    record(out, rtPrintHeaders, u16Data(0));
    record(out, rtPrintGridlines, u16Data(0));
    record(out, rtGridSet, u16Data(1));
    {
        QByteArray g(8, '\0');
        record(out, rtGuts, g);
    }
    {
        QByteArray h;
        putU16(h, 0);
        putU16(h, DefaultRowTwips);
        record(out, rtDefaultRowHeight, h);
    }
    record(out, rtWsBool, u16Data(0x04C1));
    record(out, rtHCenter, u16Data(0));
    record(out, rtVCenter, u16Data(0));
    record(out, rtLeftMargin, f64Data(m_page.leftInches));
    record(out, rtRightMargin, f64Data(m_page.rightInches));
    record(out, rtTopMargin, f64Data(m_page.topInches));
    record(out, rtBottomMargin, f64Data(m_page.bottomInches));
    {
        QByteArray s;
        putU16(s, quint16(m_page.paperSize));
        // The scale is clamped to 10..400 percent and the copies to 1..32767 before being cut to
        // 16 bits.
        putU16(s, quint16(std::clamp(m_page.scalePercent, 10, 400)));
        putU16(s, 1); // first page number
        putU16(s, 1); // fit width
        putU16(s, 1); // fit height
        // Bit 0x0002 marks portrait, so landscape writes 0.
        putU16(s, m_page.landscape ? 0x0000 : 0x0002);
        putU16(s, 600); // resolution
        putU16(s, 600);
        putF64(s, 0.5); // header and footer margins: the application's own
        putF64(s, 0.5);
        putU16(s, quint16(std::clamp(m_page.copies, 1, 32767)));
        record(out, rtSetup, s);
    }
    record(out, rtDefColWidth, u16Data(8));
    // One COLINFO record per column with a set width, each covering only that column, in column
    // order.
    for (auto it = m_columnWidths.cbegin(); it != m_columnWidths.cend(); ++it) {
        QByteArray c;
        putU16(c, quint16(it.key()));
        putU16(c, quint16(it.key()));
        putU16(c, quint16(it.value()));
        putU16(c, DefaultCellXF);
        putU16(c, 0x0000); // shown, no outline
        putU16(c, 0);
        record(out, rtColInfo, c);
    }

    // The bounds start past the maximum, so the first cell sets them; rowSpans keeps each row's
    // first and last used column.
    int firstRow = MaxRows, lastRow = -1, firstColumn = MaxColumns, lastColumn = -1;
    QMap<int, QPair<int, int>> rowSpans;
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        const int r = it.key().first, c = it.key().second;
        firstRow = std::min(firstRow, r);
        lastRow = std::max(lastRow, r);
        firstColumn = std::min(firstColumn, c);
        lastColumn = std::max(lastColumn, c);
        auto span = rowSpans.value(r, qMakePair(c, c));
        rowSpans[r] = qMakePair(std::min(span.first, c), std::max(span.second, c));
    }
    // A row with only a height widens the row range but not the column range.
    for (auto it = m_rowHeights.cbegin(); it != m_rowHeights.cend(); ++it) {
        firstRow = std::min(firstRow, it.key());
        lastRow = std::max(lastRow, it.key());
    }
    {
        QByteArray d;
        // The ends are written one past the last row and column; for example, a single cell at (2,
        // 3) gives rows 2..3 and columns 3..4, and an empty sheet gives all zeros.
        putU32(d, lastRow < 0 ? 0 : quint32(firstRow));
        putU32(d, lastRow < 0 ? 0 : quint32(lastRow + 1));
        putU16(d, lastColumn < 0 ? 0 : quint16(firstColumn));
        putU16(d, lastColumn < 0 ? 0 : quint16(lastColumn + 1));
        putU16(d, 0);
        record(out, rtDimensions, d);
    }
    // Rows needing a ROW record: those with a set height and those holding cells, merged and
    // sorted.
    QList<int> rows = m_rowHeights.keys();
    for (int r : rowSpans.keys()) {
        if (!m_rowHeights.contains(r))
            rows.append(r);
    }
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        // A row with only a height gets the span 0 to -1, so both its first column and its
        // one-past-last column are written as 0.
        const auto span = rowSpans.value(r, qMakePair(0, -1));
        const bool custom = m_rowHeights.contains(r);
        QByteArray d;
        putU16(d, quint16(r));
        putU16(d, quint16(span.first));
        putU16(d, quint16(span.second + 1));
        // The height in twips; for example, 30.75 points becomes 615.
        putU16(d, custom ? quint16(std::lround(m_rowHeights.value(r) * 20)) : quint16(DefaultRowTwips));
        putU16(d, 0);
        putU16(d, 0);
        putU16(d, custom ? 0x0140 : 0x0100); // 0x40: the height was set, not fitted by the reader
        putU16(d, DefaultCellXF);
        record(out, rtRow, d);
    }
    // A cell without text, such as one that is only styled, becomes BLANK and keeps its format.
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        const Cell &c = it.value();
        // Style n maps to XF 16 + n, and unstyled cells use the default cell XF 15.
        const quint16 xf = c.style >= 0 ? quint16(FirstCellXF + c.style) : DefaultCellXF;
        QByteArray d;
        putU16(d, quint16(it.key().first));
        putU16(d, quint16(it.key().second));
        putU16(d, xf);
        if (c.text.isEmpty()) {
            record(out, rtBlank, d);
        } else {
            // The index comes from the globals pass over the same cells, so every text is found.
            putU32(d, quint32(stringIndex.value(c.text)));
            record(out, rtLabelSST, d);
        }
    }
    {
        QByteArray w;
        putU16(w, 0x06B6); // grid, headers, zeros, outline symbols; selected and shown
        putU16(w, 0);
        putU16(w, 0);
        putU32(w, 64); // grid line colour: automatic
        putU16(w, 0);
        putU16(w, 0);
        putU32(w, 0);
        record(out, rtWindow2, w);
    }
    // Merges go out in chunks of at most MaxMergesPerRecord; for example, 2100 merges give records
    // of 1026, 1026 and 48.
    for (int i = 0; i < m_merges.size(); i += MaxMergesPerRecord) {
        const int n = std::min(MaxMergesPerRecord, int(m_merges.size()) - i);
        QByteArray m;
        putU16(m, quint16(n));
        for (int k = i; k < i + n; ++k) {
            putU16(m, quint16(m_merges[k].firstRow));
            putU16(m, quint16(m_merges[k].lastRow));
            putU16(m, quint16(m_merges[k].firstColumn));
            putU16(m, quint16(m_merges[k].lastColumn));
        }
        record(out, rtMergedCells, m);
    }
    record(out, rtEOF, {});
}

QByteArray Workbook::fileBytes() const
{
    // The stream is always named Workbook inside the container.
    return compoundFile(QStringLiteral("Workbook"), workbookStream());
}

bool Workbook::save(const QString &path, QString *error) const
{
    // The bytes go to a temporary file, which replaces path only at commit.
    QSaveFile file(path);
    // Windows keeps a file open in another program locked; the rename at commit then fails
    // and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(fileBytes()) < 0 || !file.commit()) {
        // error is optional; on failure it receives the file's error string.
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace workbook
