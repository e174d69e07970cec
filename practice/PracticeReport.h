#pragma once

#include "TableExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <optional>

// What the practice exchange tells of a practice run (Practice.dll/info) and how each participant
// did (Practice.dll/report), read from its JSON into plain structs; the report as a table and a CSV
// file. No Widgets.
namespace practice {

// The practice session and its logins; the password of a practice login is the login.
struct PracticeInfo
{
    QString scenario;
    int session = 0;
    QString buyer;
    QString seller;
};

// One participant: the user or an agent of the exchange.
struct ReportRow
{
    QString who;
    QString strategy; // "Вы" for the user
    int won = 0;
    int lost = 0;
    double paid = 0;           // final costs of the lots won
    double startCost = 0;      // start costs of those lots
    double rivalValuation = 0; // over the lots won, the best rival's valuation; 0 with no rival
    int outbid = 0;
    double reactionSec = -1; // mean reaction to being outbid, exchange seconds; -1 never answered
    int lostLastSeconds = 0;
    double committed = 0; // money in leading bids now
    double deposit = -1;  // free deposit; -1 without one
    int bids = 0;

    bool answeredOutbids() const { return reactionSec >= 0; }
    bool hasDeposit() const { return deposit >= 0; }
};

struct Report
{
    QString scenario;
    int session = 0;
    bool closed = false;
    QString user;
    QList<ReportRow> rows;

    // The rows to show: the user's first, the others in the exchange's order.
    QList<ReportRow> rowsUserFirst() const;
};

// Each reader gives the struct, or nothing with a message that names what is wrong (not JSON, a
// field missing or of the wrong type).
std::optional<PracticeInfo> readPracticeInfo(const QByteArray &json, QString *error);
std::optional<Report> readReport(const QByteArray &json, QString *error);

// How a column's values are written.
enum class CellKind {
    Text,
    Count,
    Money,   // two decimals
    Seconds, // one decimal
};

struct ReportColumn
{
    QString caption;
    CellKind kind;
};

const QVector<ReportColumn> &reportColumns();
// A row's values in column order; an invalid value where the exchange says there is none (no
// reaction to an outbid, no deposit).
QVariantList rowValues(const ReportRow &row);

// A value as the CSV file carries it: decimal comma, no digit groups, empty for none.
QString csvCell(const QVariant &value, CellKind kind);
// The report as the CSV file holds it: the column captions, then the rows, the user's first.
desk::Table reportTable(const Report &report);
// UTF-8 with the byte order mark, ";" between fields. Empty error on success.
QString writeReportCsv(const QString &path, const Report &report);
// practice-report-<yyyyMMdd-HHmmss>.csv
QString reportFileName(const QDateTime &at);

} // namespace practice
