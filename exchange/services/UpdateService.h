#pragma once

#include "ExchangeServer.h"

#include <optional>

// IUpdateSrv at <base>/Update.dll/soap/IUpdateSrv and the package it links to, served under
// <base>/Update.dll/download/.
class UpdateService : public SoapService
{
public:
    explicit UpdateService(const ExchangeServer &server);
    protocol::HttpServerReply handle(const protocol::soap::Message &request) override;
    // GET of the download path.
    protocol::HttpServerReply download(const protocol::HttpServerRequest &request) const;

    static constexpr const char *DownloadPrefix = "/Update.dll/download/";

    // 0 the version may be used, 2 older than current; nothing for a text that is no version.
    static std::optional<int> versionCode(const QString &clientVersion, const QString &currentVersion);

private:
    const ExchangeServer &m_server;
    QString m_packageName;
    QByteArray m_package;
};
