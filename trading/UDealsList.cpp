/*
 * Exports the chosen deal rows as workbook files into a dated folder under the documents root, and
 * turns the outcome into one message box. Rows are filtered by rowQualifies. Each qualifying row
 * gets three server reads that share one request, is parsed into a DealDocumentData, built into a
 * workbook and saved. The first failure returns the Result as it stands, so files already written
 * stay listed. showResult maps the outcome to an info box, an error box, or nothing for a call
 * failure.
 */
#include "UDealsList.h"

#include "DealDocument.h"
#include "DocumentOpener.h"
#include "MessageBox.h"
#include "TradingState.h"

#include <QDir>
#include <QStandardPaths>

namespace dealexport {

bool rowQualifies(const DealRow &row, int role)
{
    // A dealId of 0 or below marks a row with no deal, so it is skipped even for staff; otherwise
    // selfDeal must be exactly 1 unless isStaffRole(role) holds.
    return row.dealId > 0 && (row.selfDeal == 1 || isStaffRole(role));
}

Result exportDealDocuments(TradingServer &server, const TradingState &state, const QList<DealRow> &rows,
                           const Options &options)
{
    // An invalid date or an empty root in the options falls back to the current date and the
    // user's documents location.
    const QDate today = options.today.isValid() ? options.today : QDate::currentDate();
    const QString root = options.documentsRoot.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                             : options.documentsRoot;
    const QString folder = dealdocs::dealDocumentsFolder(root, today);

    Result result;
    // The folder is reported absolute and with native separators, even when no file ends up in it.
    result.folder = QDir::toNativeSeparators(QDir(folder).absolutePath());
    // Separates a selection with no qualifying row (NothingExported) from one in which every
    // qualifying row was saved.
    bool any = false;
    for (const DealRow &row : rows) {
        if (!rowQualifies(row, state.Role))
            continue;
        any = true;
        const QString request = dealdocs::dealRequest(state.SectionId, state.SessionId, row.dealId);
        // Each read either answers or ends the export with its outcome.
        auto read = [&](const char *operation, TradingServer::Reply &reply) {
            reply = server.call(QLatin1String(operation), request);
            // A call that never reached the server leaves message empty; showResult shows nothing
            // for CallFailed.
            if (!reply.called) {
                result.outcome = Outcome::CallFailed;
                return false;
            }
            if (!reply.ok) {
                result.outcome = Outcome::Refused;
                result.message = reply.ErrMsg;
                return false;
            }
            return true;
        };
        TradingServer::Reply firms, traders, params;
        // The reads short-circuit, so a refused firms read skips the traders and deal reads;
        // result already holds the outcome that read set.
        if (!read("GetFirmsParamsByDeal", firms) || !read("GetTradersParamsByDeal", traders) ||
            !read("GetDealParamsByID", params))
            return result;
        dealdocs::DealDocumentData data;
        data.firms = dealdocs::parseDealFirms(firms.rows());
        data.traders = dealdocs::parseDealTraders(traders.rows());
        data.deal = dealdocs::parseDealParams(params.flat());
        // A non-empty text means the deal's amount cannot be printed; the export stops before this
        // deal's workbook is built, and the text also goes to the status label.
        result.message = dealdocs::unprintableAmount(data.deal);
        if (!result.message.isEmpty()) {
            result.outcome = Outcome::BadAmount;
            server.ShowStatus(result.message);
            return result;
        }
        const workbook::Workbook book = dealdocs::buildDealWorkbook(data, state.SessionId, today);
        const QString fileName = dealdocs::dealDocumentFileName(data.deal);
        QString error;
        if (!dealdocs::saveDealDocument(book, folder, fileName, &error)) {
            result.outcome = Outcome::WriteFailed;
            result.message = error;
            return result;
        }
        const QString path = QDir(folder).filePath(fileName);
        // A path is listed only after its save succeeded, so files stay in grid order.
        result.files.append(QDir::toNativeSeparators(path));
        // The shell's open action reports nothing back to the user when it fails.
        if (options.openFiles) {
            // An injected openFile takes precedence over the desktop default, and its bool result
            // is ignored.
            if (options.openFile)
                options.openFile(path);
            else
                platform::openWithDefaultApplication(path);
        }
    }
    if (!any) {
        result.outcome = Outcome::NothingExported;
        result.message = NothingExportedText;
        return result;
    }
    result.outcome = Outcome::Saved;
    result.message = SavedText + QLatin1Char('"') + result.folder + QLatin1Char('"');
    return result;
}

void showResult(const Result &result)
{
    switch (result.outcome) {
    case Outcome::Saved:
    case Outcome::NothingExported:
    case Outcome::Refused:
        ui::MessageBox::info(result.message);
        break;
    case Outcome::WriteFailed:
    case Outcome::BadAmount:
        ui::MessageBox::error(result.message);
        break;
    case Outcome::CallFailed:
        // No box here, because a transport failure was reported during the call itself.
        break;
    }
}

} // namespace dealexport
