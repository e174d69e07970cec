#pragma once

#include "ExchangeServer.h"

#include <QStringList>

// IXELVOInfo at <base>/Info.dll/soap/IXELVOInfo: the notice board, read from notices.json.
class NoticeService : public SoapService
{
public:
    // folder: where notices.json lies (the seed folder); a missing file means no notices.
    NoticeService(const QString &folder, bool multiRef);
    protocol::HttpServerReply handle(const protocol::soap::Message &request) override;

    const QStringList &notices() const { return m_notices; }

private:
    QStringList m_notices;
    bool m_multiRef;
};
