#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

// A one-sheet workbook in the legacy binary spreadsheet format (BIFF8 records in a compound
// file): text cells with styles, column widths, merged ranges, row heights and page setup.
// Rows and columns count from 0.
namespace workbook {

enum class HAlign { General, Left, Centre, Right };
enum class VAlign { Top, Centre, Bottom };

struct CellStyle
{
    QString fontName = QStringLiteral("Arial");
    double points = 10;
    bool bold = false;
    HAlign horizontal = HAlign::General;
    VAlign vertical = VAlign::Bottom;
    bool wrap = false;
    bool thinBorders = false; // a thin line on all four sides
};

struct PageSetup
{
    bool landscape = false;
    int scalePercent = 100;
    int copies = 1;
    int paperSize = 9; // A4
    double leftInches = 0.75;
    double rightInches = 0.75;
    double topInches = 1;
    double bottomInches = 1;
};

struct Merge
{
    int firstRow = 0;
    int lastRow = 0;
    int firstColumn = 0;
    int lastColumn = 0;
};

class Workbook
{
public:
    static constexpr int MaxRows = 65536;
    static constexpr int MaxColumns = 256;
    static constexpr double MaxRowHeight = 409.5;

    explicit Workbook(const QString &sheetName);

    // Sheet names are at most 31 characters without []:*?/\ ; others are made to fit.
    const QString &sheetName() const { return m_sheetName; }
    static QString validSheetName(const QString &name);

    void setPageSetup(const PageSetup &setup) { m_page = setup; }
    const PageSetup &pageSetup() const { return m_page; }
    // Width in 1/256 of the default font's digit width.
    void setColumnWidth(int column, int width);
    int columnWidth(int column) const;

    // Returns the style's number for the cells.
    int addStyle(const CellStyle &style);
    const CellStyle &style(int id) const { return m_styles.at(id); }

    // A text cell; a cell given a style without text shows the style (borders) only.
    void setText(int row, int column, const QString &text, int style);
    void setStyle(int row, int column, int style);
    QString text(int row, int column) const;
    void merge(int row, int firstColumn, int lastColumn);
    void merge(const Merge &range);
    const QList<Merge> &merges() const { return m_merges; }

    // Height in points; rows without one keep the default height.
    void setRowHeight(int row, double points);
    double rowHeight(int row) const { return m_rowHeights.value(row, 0); }
    // Gives each row of the range that holds text the height its wrapped texts need (a merged
    // text wraps over its columns), times factor. Rows without text are left alone.
    void fitRowHeights(int firstRow, int lastRow, double factor);

    // The workbook stream and the whole file.
    QByteArray workbookStream() const;
    QByteArray fileBytes() const;
    // Writes the file, replacing one of the same name; false with the reason in error.
    bool save(const QString &path, QString *error) const;

private:
    struct Cell
    {
        QString text;
        int style = -1;
        bool hasText = false;
    };
    using CellKey = QPair<int, int>;

    Cell &cell(int row, int column);
    // The worksheet's records after the workbook globals; texts by their shared string numbers.
    void putWorksheet(QByteArray &out, const QHash<QString, int> &stringIndex) const;
    double mergedWidth(int row, int column) const;

    QString m_sheetName;
    PageSetup m_page;
    QMap<int, int> m_columnWidths;
    QList<CellStyle> m_styles;
    QMap<CellKey, Cell> m_cells; // ordered by row, then column, as the records must be
    QList<Merge> m_merges;
    QMap<int, double> m_rowHeights;
};

} // namespace workbook
