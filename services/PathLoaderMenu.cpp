/*
 * Builds a modal dialog with one button per menu line and reports which one was pressed. Two
 * hidden template buttons fix where the first button sits and how far apart buttons are; each real
 * button copies the first template's geometry, shifted down by that distance times its index. A
 * click stores the button's index and accepts the dialog, and ChooseConnection turns any other way
 * of closing into -1.
 */
#include "PathLoaderMenu.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace services {

TfmPathLoaderMenu::TfmPathLoaderMenu(const QString &caption, const QStringList &lines, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fmPathLoaderMenu"));
    setWindowTitle(caption);
    gbChoice = new QGroupBox(QStringLiteral("Выберите подключение:"), this);
    gbChoice->setObjectName(QStringLiteral("gbChoice"));

    // The templates give the place of the first button and the distance between buttons.
    btnDummy1 = new QPushButton(gbChoice);
    btnDummy1->setObjectName(QStringLiteral("btnDummy1"));
    btnDummy1->setGeometry(16, 24, 265, 25);
    btnDummy2 = new QPushButton(gbChoice);
    btnDummy2->setObjectName(QStringLiteral("btnDummy2"));
    btnDummy2->setGeometry(16, 24 + ButtonStep, 265, 25);
    btnDummy1->hide();
    btnDummy2->hide();

    // With the templates at y 24 and 24 + ButtonStep, step is 40.
    const int step = btnDummy2->y() - btnDummy1->y();
    for (int i = 0; i < lines.size(); ++i) {
        auto *b = new QPushButton(lines.at(i), gbChoice);
        b->setObjectName(QStringLiteral("btnConnection%1").arg(i));
        b->setProperty("tag", i);
        b->setGeometry(btnDummy1->x(), btnDummy1->y() + i * step, btnDummy1->width(), btnDummy1->height());
        b->setAutoDefault(false);
        // i is captured by value, so each button reports its own index, not the final loop count.
        connect(b, &QPushButton::clicked, this, [this, i] {
            m_answer = i;
            accept();
        });
        Buttons << b;
    }

    // DesignHeight fits two buttons, and each line more or less moves it by one step: 3 lines give
    // 141 + 40 = 181, 1 line gives 101, and no lines give 61.
    const int height = DesignHeight + step * (int(lines.size()) - 2);
    setFixedSize(313, height);
    gbChoice->setGeometry(8, 8, 297, height - 16);
    // Without a primary screen the dialog keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        move(work.center().x() - width() / 2, work.center().y() - height / 2);
    }
}

int ChooseConnection(const QString &caption, const QStringList &lines)
{
    TfmPathLoaderMenu menu(caption, lines);
    return menu.exec() == QDialog::Accepted ? menu.Answer() : -1;
}

} // namespace services
