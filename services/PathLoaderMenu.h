#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QGroupBox;
class QPushButton;

namespace services {

// The choice among several connections: one button per menu line.
class TfmPathLoaderMenu : public QDialog
{
    Q_OBJECT
public:
    TfmPathLoaderMenu(const QString &caption, const QStringList &lines, QWidget *parent = nullptr);

    // The tag of the button pressed, or -1.
    int Answer() const { return m_answer; }

    QGroupBox *gbChoice;
    QPushButton *btnDummy1;
    QPushButton *btnDummy2;
    QList<QPushButton *> Buttons; // btnConnection0, btnConnection1, ...

    static constexpr int DesignHeight = 141;
    static constexpr int ButtonStep = 40;

private:
    int m_answer = -1;
};

// Shows the choice modally; the chosen line's index, or -1 when the dialog was closed.
int ChooseConnection(const QString &caption, const QStringList &lines);

} // namespace services
