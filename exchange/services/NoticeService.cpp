/*
 * Serves the notice board. The constructor reads the notices array from notices.json in the given
 * folder once, and handle answers GetNotices from that list for the life of the service. A missing
 * file gives no notices, and a file that fails to parse is logged and also gives none.
 */
#include "NoticeService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using protocol::soap::Value;

namespace {

const QString InfoNs = QStringLiteral("urn:XELVOInfoIntf-IXELVOInfo");

} // namespace

NoticeService::NoticeService(const QString &folder, bool multiRef) : m_multiRef(multiRef)
{
    QFile file(folder + QStringLiteral("/notices.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull())
        qWarning("%s: %s", qPrintable(file.fileName()), qPrintable(error.errorString()));
    // Entries that are not strings read as empty and are skipped, as are strings that are blank
    // once whitespace is collapsed.
    for (const QJsonValue &v : doc.object().value(QStringLiteral("notices")).toArray()) {
        // One notice per line on the wire: line breaks inside a notice would split it.
        const QString text = v.toString().simplified();
        if (!text.isEmpty())
            m_notices << text;
    }
}

protocol::HttpServerReply NoticeService::handle(const protocol::soap::Message &request)
{
    if (request.operation != QLatin1String("GetNotices"))
        return fault(QStringLiteral("Операция %1 не поддерживается доской объявлений").arg(request.operation),
                     QStringLiteral("SOAP-ENV:Client"));
    // A blank Request part gets return false and an error text instead of the notices. Otherwise
    // the notices go back joined by line breaks, which is empty when there are none.
    const bool known = !request.partText(QStringLiteral("Request")).trimmed().isEmpty();
    const QString response =
        known ? m_notices.join(QLatin1Char('\n')) : QStringLiteral("Не задан идентификатор приложения");
    return xml(protocol::soap::writeResponse(InfoNs, request.operation,
                                             {Value::boolean(QStringLiteral("return"), known),
                                              Value::string(QStringLiteral("Response"), response)},
                                             {m_multiRef}));
}
