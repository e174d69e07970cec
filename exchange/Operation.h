#pragma once

#include "ProtocolCodes.h"
#include "ResponseText.h"

#include <QHash>
#include <QString>
#include <functional>
#include <limits>
#include <optional>

struct Market;
struct Trader;

// What one trading operation answers: the result flag, the response text, the paging counts and,
// on refusal, a Russian message with a code.
struct OpResult
{
    bool ok = true;
    QString response;
    qint32 allCount = 0;
    qint32 findCount = 0;
    QString errMsg;
    qint32 errCode = 0;

    static OpResult success(QString response = {}) { return {true, std::move(response), 0, 0, {}, 0}; }
    static OpResult list(QString response, int all, int found)
    {
        return {true, std::move(response), all, found, {}, 0};
    }
    static OpResult refuse(QString message, qint32 code = protocol::reply::Refused)
    {
        return {false, {}, 0, 0, std::move(message), code};
    }
    // No data: the client empties its list.
    static OpResult noData() { return refuse(QStringLiteral("Нет данных"), protocol::reply::NoData); }
    // Nothing changed since this session key last read the list with UPDATE=1.
    static OpResult unchanged()
    {
        return refuse(QStringLiteral("Нет изменений"), protocol::reply::Unchanged);
    }
    // Success that still tells the user what happened: the client shows ErrMsg in its status line.
    static OpResult done(const QString &message)
    {
        OpResult r = success();
        r.errMsg = message;
        return r;
    }
    static OpResult badField(QLatin1String name)
    {
        return refuse(QStringLiteral("Неверное или отсутствующее поле %1").arg(QString(name)));
    }
    static OpResult staffOnly()
    {
        return refuse(QStringLiteral("Операция доступна только сотрудникам биржи"));
    }
};

// Largest page any list hands out.
inline constexpr int MaxPage = 1000;

namespace oplit {
constexpr QLatin1String operator""_L1(const char *s, size_t n)
{
    return QLatin1String(s, int(n));
}
inline QString operator""_s(const char16_t *s, size_t n)
{
    return QString(reinterpret_cast<const QChar *>(s), int(n));
}
} // namespace oplit

struct OpContext
{
    Market &market;
    const Trader &trader; // the caller, found by the session key of the header
    QString sessionKey;
    QString requestText;            // the Request as it came
    protocol::ResponseText request; // flat reading of the Request (a tail after "#" included)

    protocol::ResponseRow fields() const { return request.fields(); }
    bool has(QLatin1String name) const { return fields().contains(name); }
    qint64 integer(QLatin1String name, qint64 fallback = -1) const
    {
        return fields().integer(name, fallback);
    }
    QString text(QLatin1String name) const { return fields().text(name); }
    // The field as a whole number, or nothing when it is missing or not a number.
    std::optional<qint64> number(QLatin1String name) const
    {
        constexpr qint64 missing = std::numeric_limits<qint64>::min();
        const qint64 v = integer(name, missing);
        return v == missing ? std::nullopt : std::optional<qint64>(v);
    }
};

using OpHandler = std::function<OpResult(OpContext &)>;

// Operation name to handler; each domain registers its own.
class OperationTable
{
public:
    void add(const QString &name, OpHandler handler) { m_handlers.insert(name, std::move(handler)); }
    const OpHandler *find(const QString &name) const
    {
        auto it = m_handlers.constFind(name);
        return it == m_handlers.constEnd() ? nullptr : &*it;
    }

private:
    QHash<QString, OpHandler> m_handlers;
};

// Builds response rows: NAME=value fields separated by DEL, rows closed by "#".
class ResponseBuilder
{
public:
    ResponseBuilder &field(QLatin1String name, const QString &value);
    ResponseBuilder &field(QLatin1String name, qint64 value) { return field(name, QString::number(value)); }
    ResponseBuilder &field(QLatin1String name, int value) { return field(name, QString::number(value)); }
    ResponseBuilder &fraction(QLatin1String name, double value);
    ResponseBuilder &field(const QString &name, const QString &value);
    ResponseBuilder &endRow();
    QString text() const { return m_text; }
    int rows() const { return m_rows; }

private:
    QString m_text;
    bool m_rowOpen = false;
    int m_rows = 0;
};

// Registration of each domain's operations (one function per domain file).
void registerSessionOperations(OperationTable &table);
void registerReferenceOperations(OperationTable &table);
void registerDemandOperations(OperationTable &table);
void registerDealOperations(OperationTable &table);
void registerCommunicationOperations(OperationTable &table); // traders, messages, deposits
