#pragma once

#include <QObject>
#include <QString>

// Every window of a practice run carries "ТРЕНИРОВКА" in its title, whoever made it and whatever
// title it sets later: the dialogs of start-up, the main window, message boxes.
class PracticeTitles : public QObject
{
    Q_OBJECT
public:
    static inline const QString Mark = QStringLiteral("ТРЕНИРОВКА");

    // Watches the windows of the application from now on, the ones already there included.
    static void install();
    // "ТРЕНИРОВКА — title"; a title that has the mark stays as it is.
    static QString marked(const QString &title);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
