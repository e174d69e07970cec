/*
 * Imitates the per-thread Windows last-error value and the system message lookup, using a fixed
 * table of message texts for the codes this program's layers report.
 */
#include "SystemErrors.h"

#include <QHash>

namespace platform {

namespace {

// thread_local gives each thread its own value, as the Windows last error is.
thread_local quint32 lastError = 0;

// The messages of the Russian system for the codes our layers can report.
const QHash<quint32, QString> &systemMessages()
{
    // Built once on first use; a code that is not in the table has no message.
    static const QHash<quint32, QString> messages = {
        {0, QStringLiteral("Операция успешно завершена.")},
        {2, QStringLiteral("Не удается найти указанный файл.")},
        {3, QStringLiteral("Системе не удается найти указанный путь.")},
        {5, QStringLiteral("Отказано в доступе.")},
        {6, QStringLiteral("Неверный дескриптор.")},
        {8, QStringLiteral("Недостаточно памяти для обработки команды.")},
        {13, QStringLiteral("Недопустимые данные.")},
        {32, QStringLiteral("Процесс не может получить доступ к файлу, так как этот файл занят другим "
                            "процессом.")},
        {87, QStringLiteral("Параметр задан неверно.")},
        {122, QStringLiteral("Область данных, переданная системному вызову, слишком мала.")},
        {126, QStringLiteral("Не найден указанный модуль.")},
        {127, QStringLiteral("Не найдена указанная процедура.")},
        {234, QStringLiteral("Имеются дополнительные данные.")},
        {259, QStringLiteral("Дополнительные данные отсутствуют.")},
        {1223, QStringLiteral("Операция была отменена пользователем.")},
    };
    return messages;
}

} // namespace

quint32 GetLastError()
{
    return lastError;
}

void SetLastError(quint32 code)
{
    lastError = code;
}

QString SysErrorMessage(quint32 code)
{
    // value() gives an empty string for an unknown code, which callers take as "no message".
    return systemMessages().value(code);
}

} // namespace platform
