#pragma once

#include "LoginWorker.h"
#include "ServiceSettings.h"

#include <QString>

namespace services {

struct TPathLoaderInputs
{
    QString APathLoaderURL; // endpoint lines as one text
    QString AProxy;
    QString AProxyUserName;
    QString AProxyPassword;
    QString SoftwareID;
    QString MenuID;
    protocol::HttpSettings Http;
};

struct TPathLoaderResults
{
    QString MenuList;
    QString PathList;
};

using TGetDataFromPLComponent = std::function<void(TPathLoaderInputs &)>;
using TSendDataToPLComponent = std::function<void(const TPathLoaderResults &)>;
using TSendErrorToPLComponent = login::TSendErrorToComponent;

// Asks the discovery endpoints in order for the menu and paths of this application; blank lines
// are skipped, and only the failure of the last endpoint tried is reported.
class TPathLoaderThread : public login::TWorker<TPathLoaderInputs, TPathLoaderResults>
{
public:
    TPathLoaderThread(TGetDataFromPLComponent getData, TSendDataToPLComponent sendData,
                      TSendErrorToPLComponent sendError, QObject *receiver);

protected:
    TPathLoaderResults Work(const TPathLoaderInputs &inputs) override;
};

// The menu and path texts as lines: "\r\n" or "\n" separated; a final line break adds no line.
QStringList SplitLines(const QString &text);

} // namespace services
