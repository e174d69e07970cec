#pragma once

#include "CallTrace.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace desk {

// One action this client sent and what the exchange answered.
struct ActivityEntry
{
    enum class Outcome { Accepted, AskedToConfirm, Refused, NotDelivered, NotKnown };

    QDateTime at;
    QString action;    // "Заявка на покупку", "Корректировка", ...
    QString operation; // the trading server operation
    QString lot;
    QString price;
    Outcome outcome = Outcome::Accepted;
    QString answer; // "принято", "отказ", "запрошено подтверждение (85)", ...
    qint32 code = 0;
    QString message; // the exchange's text or the failure
    qint64 roundTripMs = 0;
    QString details; // a few named request fields that say what was asked
};

// The action a trading operation stands for; empty for reads and for what the client does by
// itself (the scheduled deal creation).
QString activityActionOf(const QString &operation);

// The log entry of a call, or nothing when the call is no action of the user. lotOfDemand names
// the lot of a demand id. Only whitelisted request fields are copied, so no key, password or PIN
// can reach the log.
std::optional<ActivityEntry> activityOf(const CallTrace &call,
                                        const std::function<QString(qint32 demandId)> &lotOfDemand);

QStringList activityHeaders();
QStringList activityFields(const ActivityEntry &entry);

// Appends entries to one CSV file per day (activity-yyyy-MM-dd.csv) in a folder of the user's
// data folder; a new file starts with the byte order mark and the header row.
class ActivityFile
{
public:
    explicit ActivityFile(QString folder) : m_folder(std::move(folder)) {}
    const QString &folder() const { return m_folder; }
    QString pathFor(const QDate &day) const;
    bool append(const ActivityEntry &entry);
    const QString &lastError() const { return m_error; }

private:
    QString m_folder;
    QString m_error;
};

} // namespace desk
