#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct Market;

// What an unattended day leaves behind, read back for its checks: each client's calls, boxes,
// activity log and the lists it showed last, and the exchange's own record (its store).
namespace day {

struct CallSeen
{
    qint64 atMs = 0; // wall clock, ms since the epoch
    QString operation;
    qint64 ms = 0;
    QString outcome; // ok, refused, failed, timeout, abandoned
};

struct BoxSeen
{
    qint64 atMs = 0;
    int open = 1; // boxes open with it, itself included
    int icon = 0; // ui::Icon
    QString title;
    QString text;
};

// A line of the activity log ("Мои действия"), by its columns.
struct ActivityLine
{
    QString operation;
    QString lot;
    QString price;
    QString answer; // "принято", "отказ", "ответ не получен", ...
    QString message;
    QString details; // "ID_DEMAND=1001 LOT_VALUE=60 ..."
    qint64 demandId() const;
};

struct ClientRecord
{
    QString role; // buyer, seller, broker
    QString login;
    QString folder;
    int exitCode = -1;
    bool endedByItself = false; // ended with code 0 within a minute of the session's close
    QJsonObject final;          // final.json; empty when it never wrote one
    QList<CallSeen> calls;
    QList<BoxSeen> boxes;
    QList<ActivityLine> activity;

    int traderId() const { return final.value(QLatin1String("traderId")).toInt(); }
    int firmId() const { return final.value(QLatin1String("firmId")).toInt(); }
};

// Reads the files the client left in its folder; what is missing stays empty.
ClientRecord readClient(const QString &folder, const QString &role, const QString &login);

// Fields of one CSV text as the activity log writes it (";" between fields, quotes doubled,
// a byte order mark in front).
QList<QStringList> csvRows(const QString &text);

} // namespace day
