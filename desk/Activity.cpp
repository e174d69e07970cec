/*
 * Turns a finished trading call into a log entry of the user's action and appends it as a row to a
 * CSV file for that day. activityOf looks the operation up in Actions and drops calls that are not
 * listed; it then reads the request's fields by name for the demand, price and details and sorts
 * the call into an outcome. activityHeaders and activityFields give the matching columns, and
 * ActivityFile::append writes them. The byte order mark and header row go only into a file that is
 * new or empty.
 */
#include "Activity.h"

#include "CsvText.h"
#include "ProtocolCodes.h"
#include "ResponseText.h"
#include "TableExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace desk {

namespace {

// Pairs a trading server operation name with the caption shown in the log's action column.
struct ActionName
{
    const char *operation;
    const char *action;
};

// Only operations listed here are logged: for any other, activityActionOf returns empty and
// activityOf returns nothing.
const ActionName Actions[] = {
    {"AddEngRootDemand", "Заявка на покупку"},
    {"AddEngAlterRootDemand", "Встречная заявка"},
    {"EditNewEngRootDemand", "Корректировка заявки"},
    {"DelEngLastBuyDemandById", "Снятие заявки на покупку"},
    {"SetSessionStage", "Стадия сессии"},
    {"SetPeriod", "Смена периода"},
    {"SetPeriodState", "Состояние периода"},
    {"SetTradeTime", "Время торгов по лоту"},
    {"SetPriceStep", "Шаг цены"},
    {"FixedDeals", "Фиксация сделок"},
    {"NoDemandForDeal", "Проверка лотов без сделок"},
    {"DelDeal", "Снятие сделки"},
    {"SetNeedControlDeposit", "Контроль депозитов"},
    {"SetExcludedFDC", "Исключение из контроля депозитов"},
};

// Request fields that say what was asked and can hold nothing secret.
const char *const DetailFields[] = {
    "ID_DEMAND",      "LOT_VALUE",   "LEADING_BUYER", "ID_SESSION_STAGE", "ID_TYPE_PERIOD",
    "STATE",          "TIME_LENGTH", "TRADE_TIME",    "PRICE_STEP",       "ID_DEAL",
    "START_CUR_SIGN", "NCD_SIGN",    "ID_FIRM",       "ID_CLIENT",        "EXCLUDED_FDC_SIGN",
};

// The checks run in priority order, so an abandoned call reads as unanswered whatever its other
// flags say. For example, answered with ok false and ConfirmationNeeded gives the confirmation
// text, while answered with a non-empty failure gives the server error text.
QString answerOf(const CallTrace &call)
{
    if (call.abandoned)
        return QStringLiteral("ответ не получен");
    if (call.connectionFailure)
        return QStringLiteral("нет связи");
    if (!call.answered)
        return QStringLiteral("не отправлено");
    if (call.ok)
        return QStringLiteral("принято");
    if (call.errCode == protocol::reply::ConfirmationNeeded)
        return QStringLiteral("запрошено подтверждение (85)");
    if (!call.failure.isEmpty())
        return QStringLiteral("ошибка сервера");
    return QStringLiteral("отказ");
}

} // namespace

// A linear scan with an exact, case-sensitive comparison of names.
QString activityActionOf(const QString &operation)
{
    for (const ActionName &a : Actions) {
        if (operation == QLatin1String(a.operation))
            return QString::fromUtf8(a.action);
    }
    return QString();
}

std::optional<ActivityEntry> activityOf(const CallTrace &call,
                                        const std::function<QString(qint32 demandId)> &lotOfDemand)
{
    const QString action = activityActionOf(call.operation);
    if (action.isEmpty())
        return std::nullopt;
    const protocol::ResponseText request = protocol::ResponseText::flat(call.request);
    const protocol::ResponseRow fields = request.fields();
    ActivityEntry e;
    // A call without a finish time is stamped now, and that stamp also picks the day file.
    e.at = call.finishedAt.isValid() ? call.finishedAt : QDateTime::currentDateTime();
    e.action = action;
    e.operation = call.operation;
    // The -1 default covers a missing field. A zero or negative id, or an empty lotOfDemand,
    // leaves the lot empty.
    const qint64 demand = fields.integer(QLatin1String("ID_DEMAND"), -1);
    if (demand > 0 && lotOfDemand)
        e.lot = lotOfDemand(qint32(demand));
    e.price = fields.text(QLatin1String("PRICE")).trimmed();
    e.answer = answerOf(call);
    // Follows answerOf's order, but no connection and not sent both become NotDelivered.
    if (call.abandoned)
        e.outcome = ActivityEntry::Outcome::NotKnown;
    else if (!call.answered || call.connectionFailure)
        e.outcome = ActivityEntry::Outcome::NotDelivered;
    else if (call.ok)
        e.outcome = ActivityEntry::Outcome::Accepted;
    else if (call.errCode == protocol::reply::ConfirmationNeeded)
        e.outcome = ActivityEntry::Outcome::AskedToConfirm;
    else
        e.outcome = ActivityEntry::Outcome::Refused;
    e.code = call.errCode;
    // The failure text wins when the connection failed or any failure was recorded; otherwise the
    // exchange's errMsg is kept.
    e.message = call.connectionFailure || !call.failure.isEmpty() ? call.failure : call.errMsg;
    e.roundTripMs = call.roundTripMs;
    QStringList details;
    // Details follow DetailFields order, not the request's, and only present fields appear, e.g.
    // "ID_DEMAND=17 PRICE_STEP=5".
    for (const char *name : DetailFields) {
        const QLatin1String key(name);
        if (fields.contains(key))
            details << key + QLatin1Char('=') + fields.text(key).trimmed();
    }
    e.details = details.join(QLatin1Char(' '));
    return e;
}

// Must keep the same ten columns in the same order as activityFields, since append writes both
// under one header.
QStringList activityHeaders()
{
    return {QStringLiteral("Время"), QStringLiteral("Действие"),  QStringLiteral("Операция"),
            QStringLiteral("Лот"),   QStringLiteral("Цена"),      QStringLiteral("Ответ биржи"),
            QStringLiteral("Код"),   QStringLiteral("Сообщение"), QStringLiteral("Время ответа, мс"),
            QStringLiteral("Запрос")};
}

QStringList activityFields(const ActivityEntry &e)
{
    // A zero code leaves its column empty; the round trip is always printed, even 0.
    return {e.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
            e.action,
            e.operation,
            e.lot,
            e.price,
            e.answer,
            e.code ? QString::number(e.code) : QString(),
            e.message,
            QString::number(e.roundTripMs),
            e.details};
}

// The ISO date makes file names sort by day.
QString ActivityFile::pathFor(const QDate &day) const
{
    return QDir(m_folder).filePath(QStringLiteral("activity-%1.csv").arg(day.toString(Qt::ISODate)));
}

// The folder is created and limited to its owner before each write. m_error is cleared only after
// a full success.
bool ActivityFile::append(const ActivityEntry &entry)
{
    // What the user did and what the exchange answered is nobody else's business on this computer.
    if (!QDir().mkpath(m_folder) ||
        !QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("cannot create %1").arg(m_folder);
        return false;
    }
    QFile file(pathFor(entry.at.date()));
    // Judged before opening, because opening in append mode creates the file.
    const bool fresh = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_error = file.errorString();
        return false;
    }
    // Not through a link: that would change the mode of whatever it points at.
    if (fresh && !QFileInfo(file.fileName()).isSymLink())
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QByteArray bytes;
    if (fresh)
        bytes = utf8Bom() + csvLine(activityHeaders()).toUtf8();
    // csvLine ends each row with CRLF, so rows from separate appends stay on separate lines.
    bytes += csvLine(spreadsheetSafe(activityFields(entry))).toUtf8();
    // A full disk refuses the bytes only when they leave the buffer.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        m_error = file.errorString();
        return false;
    }
    m_error.clear();
    return true;
}

} // namespace desk
