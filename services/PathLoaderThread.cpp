/*
 * Tries the discovery endpoints one after another and returns the first complete menu and path
 * answer. The endpoint text is cut into lines by SplitLines, and blank lines are dropped. An
 * earlier endpoint's failure is swallowed and the next one is tried; only the last endpoint's
 * exception leaves Work. FErrorCode is set to -1 only when the server itself answered with a
 * refusal.
 */
#include "PathLoaderThread.h"

#include "ServiceIntf.h"

namespace services {

QStringList SplitLines(const QString &text)
{
    // An empty text gives no lines at all rather than one empty line.
    if (text.isEmpty())
        return {};
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // "a\r\nb\n" becomes "a\nb\n", splits into a, b and an empty line, and the trailing empty line
    // is dropped; "\n" alone leaves one empty line.
    QStringList lines = normal.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TPathLoaderThread::TPathLoaderThread(TGetDataFromPLComponent getData, TSendDataToPLComponent sendData,
                                     TSendErrorToPLComponent sendError, QObject *receiver)
    : TWorker(std::move(getData), std::move(sendData), std::move(sendError), receiver,
              login::HttpTextVariant::PathLoader)
{
}

TPathLoaderResults TPathLoaderThread::Work(const TPathLoaderInputs &inputs)
{
    QStringList endpoints;
    // Lines are trimmed, so a line holding only spaces counts as blank.
    for (const QString &line : SplitLines(inputs.APathLoaderURL)) {
        if (!line.trimmed().isEmpty())
            endpoints << line.trimmed();
    }
    // Thrown before any connection is tried when every line is blank.
    if (endpoints.isEmpty())
        throw login::EWorkerError(QStringLiteral("Не задан путь подключения"));

    IPathLoaderSrv srv;
    for (int i = 0; i < endpoints.size(); ++i) {
        const bool last = i == endpoints.size() - 1;
        // Each endpoint's failure stands alone: an earlier status must not label a later message.
        FErrorCode = 0;
        try {
            login::SetUpSoapClient(srv.client(), endpoints.at(i), IPathLoaderSrv::ServicePath, inputs.Http,
                                   inputs.AProxy, inputs.AProxyUserName, inputs.AProxyPassword);
            TPathLoaderResults results;
            QString msg;
            if (!srv.GetDllPathAndMenu(inputs.SoftwareID, inputs.MenuID, results.MenuList, results.PathList,
                                       msg)) {
                // -1 marks a refusal reported by the server; transport and parsing failures leave
                // the 0 set above.
                FErrorCode = -1;
                throw login::EWorkerError(msg);
            }
            // A connection without its path line would be chosen and then have no paths.
            if (SplitLines(results.PathList).size() < SplitLines(results.MenuList).size())
                throw login::EWorkerError(QStringLiteral("Сервер путей вернул неполный список путей"));
            return results;
        } catch (...) {
            // The catch takes every exception type, so the last endpoint's original error is the
            // one rethrown.
            if (last)
                throw;
        }
    }
    return {}; // not reached: the last endpoint returns or throws
}

} // namespace services
