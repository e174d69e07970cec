// Login, path discovery, update and notice services of the local exchange.
#include "ExchangeServer.h"
#include "LoginService.h"
#include "NoticeService.h"
#include "PathLoaderService.h"
#include "UpdateService.h"

void registerAccessServices(ExchangeServer &server)
{
    const ExchangeOptions &o = server.options();
    server.addService(QStringLiteral("ILoginSRV"), std::make_unique<LoginService>(server.market(), o));
    server.addService(QStringLiteral("IPathLoaderSrv"), std::make_unique<PathLoaderService>(server));
    server.addService(
        QStringLiteral("IXELVOInfo"),
        std::make_unique<NoticeService>(
            o.seedFolder.isEmpty() ? QStringLiteral(":/exchange/data") : o.seedFolder, o.multiRef));
    // The server keeps both for its lifetime, so the download handler may point at the service.
    auto update = std::make_unique<UpdateService>(server);
    const UpdateService *updateService = update.get();
    server.addRawHandler(
        QLatin1String(UpdateService::DownloadPrefix),
        [updateService](const protocol::HttpServerRequest &r) { return updateService->download(r); });
    server.addService(QStringLiteral("IUpdateSrv"), std::move(update));
}
