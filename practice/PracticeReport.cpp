/*
 * Turns the practice exchange's JSON answers into PracticeInfo and Report, and turns a Report into
 * a table for the CSV export. Fields reads one JSON object field by field. It records into a
 * shared problem string only the first missing or mistyped field, and still returns a default
 * value. A reader can therefore fill a whole struct and check once at the end. objectOf and failed
 * frame each reader's message as a fixed prefix plus that problem. reportColumns, rowValues and
 * csvCell agree by position: the table formats the c-th value with the c-th column's kind.
 */
#include "PracticeReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace practice {

namespace {

// Takes the fields of one JSON object and keeps the first thing found wrong with them.
class Fields
{
public:
    Fields(QJsonObject object, QString where, QString *problem)
        : m_object(std::move(object)), m_where(std::move(where)), m_problem(problem)
    {
    }

    // On a wrong type the problem is noted and toString gives an empty string, so reading can go
    // on.
    QString text(const char *name)
    {
        const QJsonValue v = take(name);
        if (!v.isUndefined() && !v.isString())
            wrong(name, "не строка");
        return v.toString();
    }

    double number(const char *name)
    {
        const QJsonValue v = take(name);
        if (!v.isUndefined() && !v.isDouble())
            wrong(name, "не число");
        return v.toDouble();
    }

    // Accepts only whole JSON numbers whose magnitude fits an int. 3 gives 3, while 2.5 or 3e10
    // note a problem and give 0.
    int integer(const char *name)
    {
        const QJsonValue v = take(name);
        const double d = v.toDouble();
        if (!v.isUndefined() &&
            (!v.isDouble() || std::floor(d) != d || std::fabs(d) > double(std::numeric_limits<int>::max()))) {
            wrong(name, "не целое число");
            return 0;
        }
        return int(d);
    }

    bool flag(const char *name)
    {
        const QJsonValue v = take(name);
        if (!v.isUndefined() && !v.isBool())
            wrong(name, "не true или false");
        return v.toBool();
    }

    QJsonArray list(const char *name)
    {
        const QJsonValue v = take(name);
        if (!v.isUndefined() && !v.isArray())
            wrong(name, "не список");
        return v.toArray();
    }

private:
    // A JSON null counts as missing: it is noted as absent and handed on as undefined, so the
    // typed readers add no second complaint about its type.
    QJsonValue take(const char *name)
    {
        const QJsonValue v = m_object.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            note(QStringLiteral("%1нет поля «%2»").arg(m_where, QLatin1String(name)));
        return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
    }

    void wrong(const char *name, const char *what)
    {
        note(QStringLiteral("%1поле «%2» — %3").arg(m_where, QLatin1String(name), QString::fromUtf8(what)));
    }

    // Only the first problem is kept; later calls leave it alone, so the message names the
    // earliest fault in reading order.
    void note(const QString &problem)
    {
        if (m_problem->isEmpty())
            *m_problem = problem;
    }

    QJsonObject m_object;
    QString m_where;
    QString *m_problem;
};

// The document's object, or nothing with the reason.
std::optional<QJsonObject> objectOf(const QByteArray &json, QString *problem)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("ответ биржи — не JSON (%1, символ %2)")
                       .arg(parse.errorString())
                       .arg(parse.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *problem = QStringLiteral("ответ биржи — не объект JSON");
        return std::nullopt;
    }
    return doc.object();
}

// error may be null; the caller then learns of the failure only from the empty result.
template <typename T>
std::optional<T> failed(const QString &what, const QString &problem, QString *error)
{
    if (error)
        *error = what + problem;
    return std::nullopt;
}

QString decimalComma(double value, int decimals)
{
    // Fixed notation without digit groups: 1234.5 with two decimals gives "1234,50".
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

// Only the first row whose who equals user moves to the front. The rest, including any later
// duplicate, keep the exchange's order. Rows A, U, B with user U give U, A, B; with no such row
// the order is unchanged.
QList<ReportRow> Report::rowsUserFirst() const
{
    QList<ReportRow> ordered;
    bool userFound = false;
    for (const ReportRow &row : rows) {
        if (row.who == user && !userFound) {
            ordered.prepend(row);
            userFound = true;
        } else {
            ordered.append(row);
        }
    }
    return ordered;
}

std::optional<PracticeInfo> readPracticeInfo(const QByteArray &json, QString *error)
{
    const QString what = QStringLiteral("Сведения о тренировке не прочитаны: ");
    QString problem;
    const std::optional<QJsonObject> object = objectOf(json, &problem);
    if (!object)
        return failed<PracticeInfo>(what, problem, error);
    Fields f(*object, QString(), &problem);
    PracticeInfo info;
    info.scenario = f.text("scenario");
    info.session = f.integer("session");
    info.buyer = f.text("buyer");
    info.seller = f.text("seller");
    // Checked only after the fields read well, so a missing session is reported as missing rather
    // than as session 0.
    if (problem.isEmpty() && info.session <= 0)
        problem = QStringLiteral("номер сессии %1 — не номер сессии").arg(info.session);
    if (!problem.isEmpty())
        return failed<PracticeInfo>(what, problem, error);
    return info;
}

std::optional<Report> readReport(const QByteArray &json, QString *error)
{
    const QString what = QStringLiteral("Итоги тренировки не прочитаны: ");
    QString problem;
    const std::optional<QJsonObject> object = objectOf(json, &problem);
    if (!object)
        return failed<Report>(what, problem, error);
    Fields f(*object, QString(), &problem);
    Report report;
    report.scenario = f.text("scenario");
    report.session = f.integer("session");
    report.closed = f.flag("closed");
    report.user = f.text("user");
    const QJsonArray rows = f.list("rows");
    // Rows are read until the first problem; a row that is not an object stops the loop at once.
    for (int i = 0; i < rows.size() && problem.isEmpty(); ++i) {
        // Rows are numbered from 1 in messages, so the third row reads "в строке 3 ".
        const QString where = QStringLiteral("в строке %1 ").arg(i + 1);
        if (!rows.at(i).isObject()) {
            problem = where + QStringLiteral("не объект");
            break;
        }
        Fields r(rows.at(i).toObject(), where, &problem);
        ReportRow row;
        row.who = r.text("who");
        row.strategy = r.text("strategy");
        row.won = r.integer("won");
        row.lost = r.integer("lost");
        row.paid = r.number("paid");
        row.startCost = r.number("startCost");
        row.rivalValuation = r.number("rivalValuation");
        row.outbid = r.integer("outbid");
        row.reactionSec = r.number("reactionSec");
        row.lostLastSeconds = r.integer("lostLastSeconds");
        row.committed = r.number("committed");
        row.deposit = r.number("deposit");
        row.bids = r.integer("bids");
        report.rows << row;
    }
    if (!problem.isEmpty())
        return failed<Report>(what, problem, error);
    return report;
}

const QVector<ReportColumn> &reportColumns()
{
    static const QVector<ReportColumn> columns = {
        {QStringLiteral("Участник"), CellKind::Text},
        {QStringLiteral("Стратегия"), CellKind::Text},
        {QStringLiteral("Выиграно"), CellKind::Count},
        {QStringLiteral("Проиграно"), CellKind::Count},
        {QStringLiteral("Уплачено"), CellKind::Money},
        {QStringLiteral("Стартовая стоимость"), CellKind::Money},
        {QStringLiteral("Лучшая оценка соперника"), CellKind::Money},
        {QStringLiteral("Перебит раз"), CellKind::Count},
        {QStringLiteral("Реакция, с"), CellKind::Seconds},
        {QStringLiteral("Проиграно в последние секунды"), CellKind::Count},
        {QStringLiteral("В лидирующих заявках"), CellKind::Money},
        {QStringLiteral("Свободный задаток"), CellKind::Money},
        {QStringLiteral("Заявок"), CellKind::Count},
    };
    return columns;
}

// The entries must keep the order and number of reportColumns, because reportTable reads both
// lists with the same index.
QVariantList rowValues(const ReportRow &row)
{
    return {row.who,
            row.strategy,
            row.won,
            row.lost,
            row.paid,
            row.startCost,
            row.rivalValuation,
            row.outbid,
            row.answeredOutbids() ? QVariant(row.reactionSec) : QVariant(),
            row.lostLastSeconds,
            row.committed,
            row.hasDeposit() ? QVariant(row.deposit) : QVariant(),
            row.bids};
}

// An invalid value gives an empty cell whatever the kind; a Count goes through toLongLong and so
// carries no decimals.
QString csvCell(const QVariant &value, CellKind kind)
{
    if (!value.isValid())
        return QString();
    switch (kind) {
    case CellKind::Text:
        return value.toString();
    case CellKind::Count:
        return QString::number(value.toLongLong());
    case CellKind::Money:
        return decimalComma(value.toDouble(), 2);
    case CellKind::Seconds:
        return decimalComma(value.toDouble(), 1);
    }
    // Reached only for a value outside the four kinds.
    return QString();
}

desk::Table reportTable(const Report &report)
{
    desk::Table table;
    table.name = QStringLiteral("Итоги тренировки");
    const QVector<ReportColumn> &columns = reportColumns();
    for (const ReportColumn &c : columns)
        table.headers << c.caption;
    // Rows come user first; each cell is formatted by the kind of the column at the same index.
    for (const ReportRow &row : report.rowsUserFirst()) {
        const QVariantList values = rowValues(row);
        QStringList cells;
        for (int c = 0; c < columns.size(); ++c)
            cells << csvCell(values.at(c), columns.at(c).kind);
        table.rows << cells;
    }
    return table;
}

QString writeReportCsv(const QString &path, const Report &report)
{
    return desk::writeCsv(path, reportTable(report));
}

QString reportFileName(const QDateTime &at)
{
    return QStringLiteral("practice-report-%1.csv").arg(at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

} // namespace practice
