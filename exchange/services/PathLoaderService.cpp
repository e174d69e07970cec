/*
 * Answers GetDllPathAndMenu with the connections the exchange offers: one menu line per connection
 * caption and, on the matching line of Paths, that connection's four service paths separated by
 * tabs. Captions come from the server's options and paths from its public URL, and both are read
 * on each request.
 */
#include "PathLoaderService.h"

using protocol::soap::Value;

namespace {

const QString PathLoaderNs = QStringLiteral("urn:uPathLoaderIntf-IPathLoaderSrv");

// Menu and path texts are line and tab separated: a caption must stay on one line.
QString oneLine(const QString &text)
{
    // Tabs and both line-break characters become spaces before trimming, so a caption of only
    // whitespace comes out empty and is then dropped.
    QString s = text;
    s.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s.trimmed();
}

} // namespace

QStringList PathLoaderService::connectionPaths(const QString &baseUrl, int connection)
{
    // Connection 0 uses the base as it is, and any other connection i adds /c(i+1). With base B,
    // connection 2 gives B/c3/LotHallSrv.dll, B/c3/Update.dll, B/c3/Login.dll and B/c3/Info.dll.
    const QString root = connection == 0 ? baseUrl : baseUrl + QStringLiteral("/c%1").arg(connection + 1);
    return {root + QStringLiteral("/LotHallSrv.dll"), root + QStringLiteral("/Update.dll"),
            root + QStringLiteral("/Login.dll"), root + QStringLiteral("/Info.dll")};
}

protocol::HttpServerReply PathLoaderService::handle(const protocol::soap::Message &request)
{
    if (request.operation != QLatin1String("GetDllPathAndMenu"))
        return fault(QStringLiteral("Операция %1 не поддерживается сервером путей").arg(request.operation),
                     QStringLiteral("SOAP-ENV:Client"));
    const ExchangeOptions &o = m_server.options();
    QString msg;
    // A configured refusal takes precedence over a missing SoftwareID. Either message sets return
    // to false and leaves Menu and Paths empty.
    if (!o.discoveryRefusal.isEmpty())
        msg = o.discoveryRefusal;
    else if (request.partText(QStringLiteral("SoftwareID")).trimmed().isEmpty())
        msg = QStringLiteral("Не задан идентификатор приложения");

    QStringList menu;
    QStringList paths;
    if (msg.isEmpty()) {
        QStringList captions;
        for (const QString &c : o.connectionCaptions) {
            if (!oneLine(c).isEmpty())
                captions << oneLine(c);
        }
        // With no usable captions a single default connection is offered, so a successful answer
        // always lists at least one connection.
        if (captions.isEmpty())
            captions << QStringLiteral("Локальная биржа TimberDesk");
        for (int i = 0; i < captions.size(); ++i) {
            menu << captions.at(i);
            paths << connectionPaths(m_server.publicUrl(), i).join(QLatin1Char('\t'));
        }
    }
    return xml(
        protocol::soap::writeResponse(PathLoaderNs, request.operation,
                                      {Value::boolean(QStringLiteral("return"), msg.isEmpty()),
                                       Value::string(QStringLiteral("Menu"), menu.join(QLatin1Char('\n'))),
                                       Value::string(QStringLiteral("Paths"), paths.join(QLatin1Char('\n'))),
                                       Value::string(QStringLiteral("Msg"), msg)},
                                      {o.multiRef}));
}
