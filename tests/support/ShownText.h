#pragma once

#include <QLabel>
#include <QTextDocument>

// What a label puts on the screen for its text: the text itself when the label shows plain text,
// else the text of the markup as Qt lays it out (QLabel takes AutoText for markup when
// Qt::mightBeRichText says so).
namespace testsupport {

inline QString shownText(const QLabel *label)
{
    if (!label)
        return QStringLiteral("<no label>");
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace testsupport
