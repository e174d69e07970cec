// The yardstick of bench_startup: a Qt Widgets program that shows one empty window of the login
// dialog's size and waits.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(408, 384);
    window.show();
    return app.exec();
}
