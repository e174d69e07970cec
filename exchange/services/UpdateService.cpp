/*
 * Answers the updater's two SOAP operations and serves the one package they lead to. The
 * constructor builds that package once: a stored ZIP holding only a readme, named after the
 * trimmed current version. handle compares the client's version with the configured one in
 * CheckVersionNew. In GetDownloadLinkNew it builds a link that download later matches exactly
 * against the request path. Each SOAP reply carries the code and the text the updater reads.
 */
#include "UpdateService.h"

#include <QDateTime>
#include <QVector>
#include <QtEndian>

using protocol::HttpServerReply;
using protocol::soap::Value;

namespace {

const QString UpdateNs = QStringLiteral("urn:UpdateSrvIntf-IUpdateSrv");

// Splits a dotted version of one to four numeric parts and pads missing parts with zero, so "1.2"
// becomes [1,2,0,0]. Five parts, an empty part, a non-number or a part with a leading '+' give
// nothing.
std::optional<QVector<quint32>> parseVersion(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() > 4)
        return std::nullopt;
    QVector<quint32> v(4, 0);
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        v[i] = parts.at(i).toUInt(&ok);
        if (!ok || parts.at(i).startsWith(QLatin1Char('+')))
            return std::nullopt;
    }
    return v;
}

// Bitwise CRC-32 as ZIP stores it: reflected polynomial 0xEDB88320, start value all ones, result
// inverted, so empty data gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only when a 1 bit was shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ZIP fields are little-endian whatever the host order, hence the explicit conversion in both
// writers.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A one-file ZIP archive, stored without compression: enough for an updater to unpack.
QByteArray zipOneFile(const QByteArray &name, const QByteArray &content, const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // DOS time keeps seconds in two-second steps and years counted from 1980: hour 14, minute 30,
    // second 45 gives (14<<11)|(30<<5)|22, and year 1990 is stored as 10 in the top seven bits.
    const quint16 dosTime = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    const quint16 dosDate = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    const quint32 crc = crc32(content);
    const quint32 size = quint32(content.size());

    QByteArray zip;
    // Local file header. Stored data means the compressed size equals the plain size, so size is
    // written twice.
    put32(zip, 0x04034b50);
    for (quint16 v : {quint16(20), quint16(0x0800), quint16(0), dosTime, dosDate})
        put16(zip, v); // version, flags (UTF-8 name), stored, time, date
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    put16(zip, quint16(name.size()));
    // No extra field, so the name and then the raw content follow the header directly.
    put16(zip, 0);
    zip += name + content;

    // The central directory starts where the data ends; this offset and the directory's size go
    // into the end record.
    const quint32 central = quint32(zip.size());
    put32(zip, 0x02014b50);
    // The central entry puts a version-made-by word before the local fields. The following loop
    // writes the name length, then zero extra, comment, disk-start and internal-attribute fields.
    for (quint16 v : {quint16(20), quint16(20), quint16(0x0800), quint16(0), dosTime, dosDate})
        put16(zip, v);
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    for (quint16 v : {quint16(name.size()), quint16(0), quint16(0), quint16(0), quint16(0)})
        put16(zip, v);
    put32(zip, 0); // external attributes
    put32(zip, 0); // offset of the local header
    zip += name;
    const quint32 centralSize = quint32(zip.size()) - central;

    // End record: this disk and the directory's disk are both 0, one entry on this disk and one in
    // all, then the directory's size and offset, and an empty comment.
    put32(zip, 0x06054b50);
    for (quint16 v : {quint16(0), quint16(0), quint16(1), quint16(1)})
        put16(zip, v);
    put32(zip, centralSize);
    put32(zip, central);
    put16(zip, 0);
    return zip;
}

} // namespace

// Name and package are fixed here, stamped with the current local time. CheckVersionNew reads
// currentVersion live, but the link and download keep the version this object was built with.
UpdateService::UpdateService(const ExchangeServer &server) : m_server(server)
{
    const QString version = server.options().currentVersion.trimmed();
    m_packageName = QStringLiteral("TimberDesk-%1.zip").arg(version);
    const QByteArray readme =
        QStringLiteral("TimberDesk %1\r\nПакет обновления локальной биржи.\r\n").arg(version).toUtf8();
    m_package = zipOneFile("readme.txt", readme, QDateTime::currentDateTime());
}

// Compares the padded parts lexicographically, so "1.2" against "1.10" is [1,2,0,0] < [1,10,0,0]
// and gives 2; an equal or newer client gives 0.
std::optional<int> UpdateService::versionCode(const QString &clientVersion, const QString &currentVersion)
{
    const auto client = parseVersion(clientVersion);
    const auto current = parseVersion(currentVersion);
    if (!client || !current)
        return std::nullopt;
    return *client < *current ? 2 : 0;
}

HttpServerReply UpdateService::handle(const protocol::soap::Message &request)
{
    const ExchangeOptions &o = m_server.options();
    const QString softwareId = request.partText(QStringLiteral("strSoftwareID")).trimmed();
    QString msg;
    // Code 1 marks a refused request, with msg as its reason; CheckVersionNew sends the same code
    // both as return and as iErrCode.
    int code = 0;
    if (request.operation == QLatin1String("CheckVersionNew")) {
        const QString version = request.partText(QStringLiteral("strVersion")).trimmed();
        if (softwareId.isEmpty()) {
            code = 1;
            msg = QStringLiteral("Не задан идентификатор приложения");
        } else if (!parseVersion(o.currentVersion)) {
            code = 1;
            msg = QStringLiteral("На сервере обновлений неверно задана текущая версия программы");
        } else if (const auto c = versionCode(version, o.currentVersion)) {
            code = *c;
            if (code == 2)
                msg = o.currentVersion.trimmed(); // the updater is told which version to fetch
        } else {
            code = 1;
            msg = QStringLiteral("Неверный номер версии программы: \"%1\"").arg(version);
        }
        return xml(protocol::soap::writeResponse(UpdateNs, request.operation,
                                                 {Value::integer(QStringLiteral("return"), code),
                                                  Value::string(QStringLiteral("strErrMsg"), msg),
                                                  Value::integer(QStringLiteral("iErrCode"), code)},
                                                 {o.multiRef}));
    }
    // The link is given without any version check; an empty application id yields an empty link
    // and code 1.
    if (request.operation == QLatin1String("GetDownloadLinkNew")) {
        QString link;
        if (softwareId.isEmpty()) {
            code = 1;
            msg = QStringLiteral("Не задан идентификатор приложения");
        } else {
            link = m_server.publicUrl() + QLatin1String(DownloadPrefix) + m_packageName;
        }
        return xml(protocol::soap::writeResponse(UpdateNs, request.operation,
                                                 {Value::string(QStringLiteral("return"), link),
                                                  Value::string(QStringLiteral("strErrMsg"), msg),
                                                  Value::integer(QStringLiteral("iErrCode"), code)},
                                                 {o.multiRef}));
    }
    // Any other operation is answered with a Client fault naming it.
    return fault(QStringLiteral("Операция %1 не поддерживается сервером обновлений").arg(request.operation),
                 QStringLiteral("SOAP-ENV:Client"));
}

HttpServerReply UpdateService::download(const protocol::HttpServerRequest &request) const
{
    // The query string is cut off before matching. The path is checked before the method, so a
    // wrong path gives 404 whatever the method.
    const QString path = QString::fromUtf8(request.path).section(QLatin1Char('?'), 0, 0);
    if (path != QLatin1String(DownloadPrefix) + m_packageName)
        return {404, "Not Found", "text/plain; charset=utf-8", "no such package", 0};
    if (request.method != "GET")
        return {405, "Method Not Allowed", "text/plain; charset=utf-8", "GET the package", 0};
    return {200, "OK", "application/zip", m_package, 0};
}
