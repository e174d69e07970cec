#pragma once

#include "SoapClient.h"

#include <QString>

// The SOAP interfaces of path discovery, the update service and the notice board. Each wraps one
// protocol::SoapClient; calls block and throw protocol::SoapError on any failure, also on a reply
// that lacks one of its parts.
namespace services {

// IPathLoaderSrv at <discovery endpoint>/soap/IPathLoaderSrv.
class IPathLoaderSrv
{
public:
    static inline const QString Namespace = QStringLiteral("urn:uPathLoaderIntf-IPathLoaderSrv");
    static inline const QString ServicePath = QStringLiteral("/soap/IPathLoaderSrv");

    explicit IPathLoaderSrv(const protocol::SoapSettings &settings = {});
    // Where login::SetUpSoapClient points it.
    protocol::SoapClient &client() { return m_client; }

    bool GetDllPathAndMenu(const QString &SoftwareID, const QString &MenuID, QString &Menu, QString &Paths,
                           QString &Msg);

private:
    protocol::SoapClient m_client;
};

// IUpdateSrv at <update path>/soap/IUpdateSrv.
class IUpdateSrv
{
public:
    static inline const QString Namespace = QStringLiteral("urn:UpdateSrvIntf-IUpdateSrv");
    static inline const QString ServicePath = QStringLiteral("/soap/IUpdateSrv");

    explicit IUpdateSrv(const protocol::SoapSettings &settings = {});
    protocol::SoapClient &client() { return m_client; }

    int CheckVersionNew(const QString &strSoftwareID, const QString &strVersion, QString &strErrMsg,
                        int &iErrCode);
    QString GetDownloadLinkNew(const QString &strSoftwareID, QString &strErrMsg, int &iErrCode);

private:
    protocol::SoapClient m_client;
};

// IXELVOInfo at <notice board path>/soap/IXELVOInfo.
class IXELVOInfo
{
public:
    static inline const QString Namespace = QStringLiteral("urn:XELVOInfoIntf-IXELVOInfo");
    static inline const QString ServicePath = QStringLiteral("/soap/IXELVOInfo");

    explicit IXELVOInfo(const protocol::SoapSettings &settings = {});
    protocol::SoapClient &client() { return m_client; }

    bool GetNotices(const QString &Request, QString &Response);

private:
    protocol::SoapClient m_client;
};

} // namespace services
