#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QTimer;
class QWidget;

// A hands-off walk through start-up for the demo: it answers each window as a user would
// (logs in, closes the notices, picks the session), bids one price step on the first lot, saves a
// screenshot of each step and ends the program.
class DemoTour : public QObject
{
public:
    DemoTour(QString folder, QString login, QString password, QObject *parent = nullptr);

private:
    void step();
    void shoot(QWidget *w, const QString &name);
    void finish(int code);

    QString m_folder;
    QString m_login;
    QString m_password;
    QTimer *m_timer;
    QSet<QString> m_done;
    int m_ticks = 0;
    int m_mainTicks = 0;
};
