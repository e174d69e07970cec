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

// The table's texts, each a failure the user is shown.
const QString NotFound = QStringLiteral("Сервер не найден");
const QString StillActivating = QStringLiteral("Процедура активации сессии займет еще некоторое время.\n\r"
                                               "По окончании процедуры вы получите сообщение.");
const QString TimedOut = QStringLiteral("Превышено время ожидания ответа от сервера");
const QString Unavailable = QStringLiteral("Сервер временно недоступен");
const QString NoConnection = QStringLiteral("Ошибка подключения к серверу");
const QString Overloaded = QStringLiteral("Сервер временно перегружен. Пожалуйста, повторите операцию позже");
const QString NotRegistered = QStringLiteral("Вы не зарегистрированы! Пожалуйста зарегистрируйтесь");

} // namespace

ErrorDisplay classifyCallError(const SoapError &error, int sessionStage, int role)
{
    const QString &message = error.message();
    // The user gave up waiting: it is said where the status is, no box to close.
    if (error.isAbandoned())
        return {message, false};
    const QString numbers = withoutUrls(message);
    if (error.httpStatus() == 404 || numbers.contains(QLatin1String("404")))
        return {NotFound};
    if (timedOut(error)) {
        if (sessionStage == stage::NotActivated && role::isStaff(role))
            return {StillActivating};
        return {TimedOut};
    }
    if (error.httpStatus() == 503 || numbers.contains(QLatin1String("503")))
        return {Unavailable};
    if (notConnected(error))
        return {NoConnection};
    if (error.isNotXml() || message.contains(QLatin1String("text/xml")))
        return {Overloaded, false};
    if (message.contains(QStringLiteral("зарегистрированы")))
        return {NotRegistered, true, true};
    return {message};
}

QStringList callErrorTexts()
{
    return {NotFound, StillActivating, TimedOut, Unavailable, NoConnection, Overloaded, NotRegistered};
}

} // namespace protocol
