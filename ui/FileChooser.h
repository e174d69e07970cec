#pragma once

#include <QString>

class QWidget;

// The file questions of the program, so that tests can answer them like the message boxes.
namespace ui {

class FileChooser
{
public:
    // The chosen path, empty when the user cancels.
    static QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                const QString &filter);
    // The chosen existing file, empty when the user cancels.
    static QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                const QString &filter);

    // Test seams: while answers are queued no dialog is shown and each question takes the next
    // one (an empty answer cancels).
    static void setNextAnswer(const QString &path);
    static int asked();
    static void reset();
};

} // namespace ui
