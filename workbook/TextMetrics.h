#pragma once

#include <QString>

// Measuring wrapped text the way a spreadsheet application lays it out, without a font engine:
// advance widths of the serif face (Times New Roman metrics) are built in, so the result is the
// same on every machine and needs no GUI. Other faces are measured as the serif one.
namespace workbook {

// Width in points of one line of text at a size in points.
double textWidth(const QString &text, double points, bool bold);
// Height in points of one line at a size in points (ascent and descent of the face).
double lineHeight(double points);
// Lines that text takes when wrapped at blanks into widthPoints (a word wider than a line is
// broken between characters; a line break in the text starts a new line). Empty text takes 0.
int wrappedLineCount(const QString &text, double widthPoints, double points, bool bold);

// Width in points of a column of the given width in 1/256 of the default font's digit width
// (Arial 10: 7 pixels at 96 dots per inch), less the cell's inner padding.
double columnTextWidth(int width256);

} // namespace workbook
