#include "TextMetrics.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

namespace workbook {

namespace {

struct CharWidths
{
    char16_t code;
    quint16 regular;
    quint16 bold;
};

#include "SerifWidths.inc"

constexpr double DigitPixels = 7;   // digit width of Arial 10 at 96 dpi, the unit of column widths
constexpr double PaddingPixels = 6; // both inner margins and the grid line
constexpr double PointsPerPixel = 0.75;
constexpr double UnknownAdvance = 1479; // a capital Cyrillic letter

double advance(QChar c, bool bold)
{
    const char16_t code = c.unicode();
    const auto *end = std::end(SerifWidths);
    const auto *it = std::lower_bound(std::begin(SerifWidths), end, code,
                                      [](const CharWidths &w, char16_t v) { return w.code < v; });
    if (it != end && it->code == code)
        return bold ? it->bold : it->regular;
    // Characters outside the table count as wide as a capital letter, erring on the tall side.
    return UnknownAdvance;
}

// Breaks one paragraph greedily at blanks.
int paragraphLines(const QString &paragraph, double width, double points, bool bold)
{
    const double space = textWidth(QStringLiteral(" "), points, bold);
    const QStringList words = paragraph.split(QLatin1Char(' '));
    int lines = 1;
    double used = 0;
    bool lineEmpty = true;
    for (const QString &word : words) {
        const double w = textWidth(word, points, bold);
        const double needed = lineEmpty ? w : used + space + w;
        if (needed <= width) {
            used = needed;
            lineEmpty = false;
            continue;
        }
        if (!lineEmpty) {
            ++lines;
            used = 0;
            lineEmpty = true;
        }
        if (w <= width) {
            used = w;
            lineEmpty = word.isEmpty();
            continue;
        }
        // A word longer than a line fills lines character by character.
        for (QChar c : word) {
            const double cw = textWidth(QString(c), points, bold);
            if (!lineEmpty && used + cw > width) {
                ++lines;
                used = 0;
            }
            used += cw;
            lineEmpty = false;
        }
    }
    return lines;
}

} // namespace

double textWidth(const QString &text, double points, bool bold)
{
    double units = 0;
    for (QChar c : text)
        units += advance(c, bold);
    return units * points / SerifUnitsPerEm;
}

double lineHeight(double points)
{
    return points * SerifLineHeight / SerifUnitsPerEm;
}

int wrappedLineCount(const QString &text, double widthPoints, double points, bool bold)
{
    if (text.isEmpty())
        return 0;
    int lines = 0;
    const QStringList paragraphs =
        QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split('\n');
    for (const QString &paragraph : paragraphs)
        lines += paragraphLines(paragraph, widthPoints, points, bold);
    return lines;
}

double columnTextWidth(int width256)
{
    const double pixels = std::max(0.0, width256 / 256.0 * DigitPixels - PaddingPixels);
    return pixels * PointsPerPixel;
}

} // namespace workbook
