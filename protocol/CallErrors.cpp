#include "CallErrors.h"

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

} // namespace

ErrorDisplay classifyCallError(const QString &message, int sessionStage, int role)
{
    const QString numbers = withoutUrls(message);
    if (numbers.contains(QLatin1String("404")))
        return {QStringLiteral("Сервер не найден")};
    if (message.contains(QStringLiteral("таймаут")) || message.contains(QLatin1String("time-out")) ||
        message.toUpper().contains(QLatin1String("TIMEOUT"))) {
        if (sessionStage == 14 && (role == 3 || role == 4))
            return {QStringLiteral("Процедура активации сессии займет еще некоторое время.\n\r"
                                   "По окончании процедуры вы получите сообщение.")};
        return {QStringLiteral("Превышено время ожидания ответа от сервера")};
    }
    if (numbers.contains(QLatin1String("503")))
        return {QStringLiteral("Сервер временно недоступен")};
    if (message.contains(QLatin1String("LotHallSrv.dll")))
        return {QStringLiteral("Ошибка подключения к серверу")};
    if (message.contains(QLatin1String("text/xml")))
        return {QStringLiteral("Сервер временно перегружен. Пожалуйста, повторите операцию позже"), false};
    if (message.contains(QStringLiteral("зарегистрированы")))
        return {QStringLiteral("Вы не зарегистрированы! Пожалуйста зарегистрируйтесь"), true, true};
    return {message};
}

} // namespace protocol
