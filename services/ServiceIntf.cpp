/*
 * Implements the three SOAP wrappers. Each method sends its arguments as named string or integer
 * parts, makes one blocking call, copies the reply's out parts back into the reference arguments
 * and then reads the result. Message texts are read with partText with no presence check. The
 * parts that carry a flag or an error code go through part(), which throws protocol::SoapError
 * when the part is absent.
 */
#include "ServiceIntf.h"

using protocol::soap::Value;

namespace services {

namespace {

bool isTrue(const QString &text)
{
    const QString t = text.trimmed();
    // " True " and "1" count as true; "yes", "2" and "" count as false.
    return t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1");
}

// A missing part must not read as an empty text or a code 0, which would mean success.
QString part(const protocol::soap::Message &reply, const QString &name)
{
    if (!reply.part(name))
        throw protocol::SoapError(QStringLiteral("В ответе сервера нет поля %1").arg(name));
    return reply.partText(name);
}

protocol::SoapClient makeClient(const QString &ns, const protocol::SoapSettings &settings)
{
    // Each wrapper gets its own client, with the interface's namespace and the given settings.
    protocol::SoapClient c(ns);
    c.setSettings(settings);
    return c;
}

} // namespace

IPathLoaderSrv::IPathLoaderSrv(const protocol::SoapSettings &settings)
    : m_client(makeClient(Namespace, settings))
{
}

bool IPathLoaderSrv::GetDllPathAndMenu(const QString &SoftwareID, const QString &MenuID, QString &Menu,
                                       QString &Paths, QString &Msg)
{
    const auto reply = m_client.call(QStringLiteral("GetDllPathAndMenu"),
                                     {Value::string(QStringLiteral("SoftwareID"), SoftwareID),
                                      Value::string(QStringLiteral("MenuID"), MenuID)});
    // The out arguments are filled before the flag is checked, so on a false result Msg carries
    // the server's reason, which the path worker throws on.
    Menu = reply.partText(QStringLiteral("Menu"));
    Paths = reply.partText(QStringLiteral("Paths"));
    Msg = reply.partText(QStringLiteral("Msg"));
    // A reply without its return part throws instead of reading as false.
    return isTrue(part(reply, QStringLiteral("return")));
}

IUpdateSrv::IUpdateSrv(const protocol::SoapSettings &settings) : m_client(makeClient(Namespace, settings)) {}

int IUpdateSrv::CheckVersionNew(const QString &strSoftwareID, const QString &strVersion, QString &strErrMsg,
                                int &iErrCode)
{
    // strErrMsg and iErrCode go out with the request and come back from the reply, so they work as
    // in-out parameters.
    const auto reply = m_client.call(QStringLiteral("CheckVersionNew"),
                                     {Value::string(QStringLiteral("strSoftwareID"), strSoftwareID),
                                      Value::string(QStringLiteral("strVersion"), strVersion),
                                      Value::string(QStringLiteral("strErrMsg"), strErrMsg),
                                      Value::integer(QStringLiteral("iErrCode"), iErrCode)});
    strErrMsg = reply.partText(QStringLiteral("strErrMsg"));
    // part() only checks that the code is present; a text that is not a number still converts to
    // 0.
    iErrCode = part(reply, QStringLiteral("iErrCode")).trimmed().toInt();
    // The return part is read without a presence check, and toInt gives 0 for non-numeric text.
    return reply.partText(QStringLiteral("return")).trimmed().toInt();
}

QString IUpdateSrv::GetDownloadLinkNew(const QString &strSoftwareID, QString &strErrMsg, int &iErrCode)
{
    const auto reply = m_client.call(QStringLiteral("GetDownloadLinkNew"),
                                     {Value::string(QStringLiteral("strSoftwareID"), strSoftwareID),
                                      Value::string(QStringLiteral("strErrMsg"), strErrMsg),
                                      Value::integer(QStringLiteral("iErrCode"), iErrCode)});
    strErrMsg = reply.partText(QStringLiteral("strErrMsg"));
    iErrCode = part(reply, QStringLiteral("iErrCode")).trimmed().toInt();
    // The link text is returned untrimmed, as the server sent it.
    return reply.partText(QStringLiteral("return"));
}

IXELVOInfo::IXELVOInfo(const protocol::SoapSettings &settings) : m_client(makeClient(Namespace, settings)) {}

bool IXELVOInfo::GetNotices(const QString &Request, QString &Response)
{
    const auto reply =
        m_client.call(QStringLiteral("GetNotices"), {Value::string(QStringLiteral("Request"), Request)});
    Response = reply.partText(QStringLiteral("Response"));
    // Response is assigned before the return flag is checked, so it holds the reply's text
    // whatever the flag says.
    return isTrue(part(reply, QStringLiteral("return")));
}

} // namespace services
