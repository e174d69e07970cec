#include "CallErrors.h"

#include "ProtocolCodes.h"
#include "SoapClient.h"

#include <QNetworkReply>
#include <QRegularExpression>

namespace protocol {

namespace {

// Status numbers are looked for outside URLs: a port or an identifier in a URL must not read
// as "404" or "503".
QString withoutUrls(const QString &message)
{
    static const QRegularExpression url(QStringLiteral("[a-zA-Z][a-zA-Z0-9+.-]*://\\S+"));
    QString m = message;
    m.replace(url, QStringLiteral("<url>"));
    return m;
}

bool timedOut(const SoapError &error)
{
    const QString &message = error.message();
    return error.networkErrorCode() == QNetworkReply::TimeoutError ||
           message.contains(QStringLiteral("таймаут")) || message.contains(QLatin1String("time-out")) ||
           message.toUpper().contains(QLatin1String("TIMEOUT"));
}

// No connection, a dropped one, an unknown host. Certificate and protocol failures keep their own
// words, which say what to fix.
bool notConnected(const SoapError &error)
{
    switch (QNetworkReply::NetworkError(error.networkErrorCode())) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return error.message().contains(QLatin1String("LotHallSrv.dll"));
    }
}

} // namespace

ErrorDisplay classifyCallError(const SoapError &error, int sessionStage, int role)
{
    const QString &message = error.message();
    // The user gave up waiting: it is said where the status is, no box to close.
    if (error.isAbandoned())
        return {message, false};
    const QString numbers = withoutUrls(message);
    if (error.httpStatus() == 404 || numbers.contains(QLatin1String("404")))
        return {QStringLiteral("Сервер не найден")};
    if (timedOut(error)) {
        if (sessionStage == stage::NotActivated && role::isStaff(role))
            return {QStringLiteral("Процедура активации сессии займет еще некоторое время.\n\r"
                                   "По окончании процедуры вы получите сообщение.")};
        return {QStringLiteral("Превышено время ожидания ответа от сервера")};
    }
    if (error.httpStatus() == 503 || numbers.contains(QLatin1String("503")))
        return {QStringLiteral("Сервер временно недоступен")};
    if (notConnected(error))
        return {QStringLiteral("Ошибка подключения к серверу")};
    if (error.isNotXml() || message.contains(QLatin1String("text/xml")))
        return {QStringLiteral("Сервер временно перегружен. Пожалуйста, повторите операцию позже"), false};
    if (message.contains(QStringLiteral("зарегистрированы")))
        return {QStringLiteral("Вы не зарегистрированы! Пожалуйста зарегистрируйтесь"), true, true};
    return {message};
}

} // namespace protocol
