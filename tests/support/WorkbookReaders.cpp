/*
 * Checks the .xls files under test with readers that do not share the writer's code. libfreexl is
 * linked and called directly. python3 with xls_dump.py, soffice and pdfinfo run as child processes
 * through run(), which turns a start failure, timeout, crash or nonzero exit into an empty result
 * with the reason in error. readWithFreexl copies the single sheet's text cells into a
 * FreexlSheet. readWithXlrd parses the script's JSON. convertWithLibreOffice judges success by
 * whether the output file exists. pdfPageCount picks fields out of pdfinfo's text with regular
 * expressions.
 */
#include "WorkbookReaders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <freexl.h>

namespace testsupport {

namespace {

// Runs a program to its end; the output, or an empty text with the reason in error.
QByteArray run(const QString &program, const QStringList &args, QString *error, int timeoutMs = 120000)
{
    // error may be null, so every write to it is guarded.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        if (error)
            *error = program + QStringLiteral(": ") + p.errorString();
        // Kills a child that timed out and waits for it, so no process outlives the QProcess.
        p.kill();
        p.waitForFinished();
        return {};
    }
    // A crash counts as failure even if its exit code reads 0. Only a normal exit with code 0
    // returns stdout.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput();
}

} // namespace

bool readWithFreexl(const QString &path, FreexlSheet &sheet, QString *error)
{
    const void *handle = nullptr;
    int rc = freexl_open(QFile::encodeName(path).constData(), &handle);
    // rc is captured by reference, so the message shows whatever rc holds at the failing step.
    // fail closes the handle only if freexl_open set one.
    auto fail = [&](const char *step) {
        if (error)
            *error = QStringLiteral("freexl %1: %2").arg(QLatin1String(step)).arg(rc);
        if (handle)
            freexl_close(handle);
        return false;
    };
    if (rc != FREEXL_OK)
        return fail("open");
    unsigned count = 0;
    // Only a workbook with exactly one sheet passes. A second sheet fails as "sheet count", even
    // when the first would read.
    if ((rc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count)) != FREEXL_OK || count != 1)
        return fail("sheet count");
    const char *name = nullptr;
    if ((rc = freexl_get_worksheet_name(handle, 0, &name)) != FREEXL_OK)
        return fail("sheet name");
    sheet.name = QString::fromUtf8(name);
    if ((rc = freexl_select_active_worksheet(handle, 0)) != FREEXL_OK)
        return fail("select");
    unsigned short columns = 0;
    if ((rc = freexl_worksheet_dimensions(handle, &sheet.rows, &columns)) != FREEXL_OK)
        return fail("dimensions");
    sheet.columns = columns;
    // Visits every cell of the reported rectangle, and one unreadable cell aborts the whole read.
    // Only shared-string and inline text cells are kept, keyed by zero-based (row, column).
    // Numbers and blanks are not stored.
    for (unsigned r = 0; r < sheet.rows; ++r) {
        for (unsigned c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if ((rc = freexl_get_cell_value(handle, r, static_cast<unsigned short>(c), &value)) != FREEXL_OK)
                return fail("cell");
            if (value.type == FREEXL_CELL_SST_TEXT || value.type == FREEXL_CELL_TEXT)
                sheet.texts.insert(qMakePair(int(r), int(c)), QString::fromUtf8(value.value.text_value));
        }
    }
    freexl_close(handle);
    return true;
}

QJsonObject readWithXlrd(const QString &path, QString *error)
{
    const QByteArray out =
        run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TIMBERDESK_XLS_DUMP), path}, error);
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &parse);
    // Empty output means run already failed and wrote error. A parse message is added only when
    // output exists but is not a JSON object, and the caller then gets an empty object.
    if (!out.isEmpty() && !doc.isObject() && error)
        *error = QStringLiteral("xls_dump output: ") + parse.errorString();
    return doc.object();
}

QString convertWithLibreOffice(const QString &path, const QString &format, const QString &outDir,
                               QString *error)
{
    // csv gets a full filter string with options. Any other format, such as "pdf", is passed as
    // its own filter name.
    const QString filter =
        format == QLatin1String("csv") ? QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76") : format;
    // The profile is a file URL inside outDir, so simultaneous soffice runs do not share one user
    // installation.
    const QString profile =
        QUrl::fromLocalFile(QDir(outDir).filePath(QStringLiteral("lo-profile"))).toString();
    // run's output is ignored: the result is judged by the expected file alone.
    run(QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
         QStringLiteral("--norestore"), QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"),
         outDir, path},
        error, 240000);
    // soffice names its output after the input's complete base name. For example, /x/book.v2.xls
    // with "pdf" gives outDir/book.v2.pdf.
    const QString result =
        QDir(outDir).filePath(QFileInfo(path).completeBaseName() + QLatin1Char('.') + format);
    if (!QFileInfo::exists(result)) {
        // A message from run is kept rather than overwritten.
        if (error && error->isEmpty())
            *error = QStringLiteral("soffice wrote no ") + result;
        return {};
    }
    return result;
}

int pdfPageCount(const QString &pdfPath, QString *pageSize)
{
    // A pdfinfo failure leaves info empty, so nothing matches and the result is -1.
    QString error;
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdfPath}, &error));
    // MultilineOption lets ^ match at each line's start. For example, "Pages:          3" yields
    // 3.
    const auto pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(info);
    const auto size =
        QRegularExpression(QStringLiteral("^Page size:\\s+(.*)$"), QRegularExpression::MultilineOption)
            .match(info);
    // Gets the rest of the "Page size:" line trimmed, or an empty text when there is no such line.
    if (pageSize)
        *pageSize = size.captured(1).trimmed();
    return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

} // namespace testsupport
