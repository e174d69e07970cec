#pragma once

#include "TradingServer.h"

#include <QDate>
#include <QList>
#include <QStringList>
#include <functional>

struct TradingState;

// The deal information workbooks of the deals tab: the reads, the files, the opening and the
// message the export ends with. The deals tab asks the two questions, passes the chosen rows and
// stops the list poll around the call.
namespace dealexport {

inline const QString DealsTitle = QStringLiteral("Сделки");
inline const QString AllDealsQuestion =
    QStringLiteral("Сформировать информацию по всем совершённым биржевым сделкам?");
inline const QString OpenFilesQuestion = QStringLiteral("Загружать Microsoft Excel?");
inline const QString SavedText =
    QStringLiteral("Информация по совершённым биржевым сделкам успешно сохранена в директорию ");
inline const QString NothingExportedText =
    QStringLiteral("Информация по совершённым биржевым сделкам не сохранена: среди выбранных нет сделок, "
                   "по которым она доступна.");

// A row of the deals grid as its row table keeps it.
struct DealRow
{
    int dealId = -1;
    int selfDeal = 0;
};

enum class Outcome {
    Saved,           // every qualifying row written
    NothingExported, // no chosen row qualified
    Refused,         // a read returned false: message is its ErrMsg
    CallFailed,      // transport failure, already shown by ShowException
    WriteFailed,     // the folder or a file could not be written: message says why
    BadAmount,       // a deal's amount came empty or no number: message says which; no file for it
};

struct Options
{
    bool openFiles = false; // the answer to OpenFilesQuestion
    QString documentsRoot;  // empty: the user's documents folder
    QDate today;            // invalid: the computer's date
    // The shell's open action; empty: the desktop's default application. Tests record here.
    std::function<bool(const QString &path)> openFile;
};

struct Result
{
    Outcome outcome = Outcome::NothingExported;
    QString folder;    // the dated folder, native separators
    QStringList files; // written before the export ended, in grid order
    QString message;   // the text of the box that ends the export; empty for CallFailed
};

// A row is exported when it is the firm's own deal or the user is exchange staff (roles 3, 4).
// Rows without a deal (the blank row of an empty page) never are.
bool rowQualifies(const DealRow &row, int role);

// For each qualifying row in order: GetFirmsParamsByDeal, GetTradersParamsByDeal and
// GetDealParamsByID, then the workbook, written and opened when asked. Stops at the first
// refusal, failure, deal with an amount it cannot print or file that cannot be written. A refusal's ErrMsg
// also goes to the status label and a transport failure to ShowException, through the call pattern.
Result exportDealDocuments(TradingServer &server, const TradingState &state, const QList<DealRow> &rows,
                           const Options &options);

// The box that ends the export: the success message, nothing exported, a refusal's ErrMsg, a
// missing amount or a write error. A transport failure has had its box already.
void showResult(const Result &result);

} // namespace dealexport
