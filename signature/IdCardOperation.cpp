/*
 * Signs a text through the local ID-card reader service over HTTP and turns its JSON reply into a
 * signature or an error text. TIDCardOperation builds a fresh TIdCardPostRequestManager for each
 * call. The manager sends the request as a one-member JSON object and returns the reply body.
 * ParseIdCardResponse then reads the "error" code and the "sig" member. A reader that does not
 * answer raises EIdCardTransportError. A reply that is unreadable, carries a non-success code or
 * has no signature raises ESignatureError with a text from the code table.
 */
#include "IdCardOperation.h"

#include "HttpTransport.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cmath>
#include <limits>

namespace {

// One row of the table that maps a reader result code to its message.
struct CodeRow
{
    int code;
    const char *message;
};

// clang-format off
const CodeRow resultCodes[] = {
    {-1, "Неверный PIN 2"},
    {1, "Нет карты"},
    {100, "Не удалось инициализировать TLS-соединение"},
    {201, "Ошибка получения структуры EVP_MD"},
    {202, "Ошибка инициализации ctx контекста дайджеста"},
    {203, "Ошибка хеширования cnt байтов данных в d в контекст дайджеста ctx"},
    {204, "Ошибка получения значения дайджеста из ctx и помещения его в md"},
    {205, "Ошибка установки ctx контекста проверки для использования дайджеста с именем «mdname» и открытым ключом «pkey»"},
    {206, "Ошибка хеширования cnt байт данных в d в контекст проверки ctx"},
    {207, "Не удалось собрать сведения о СОК"},
    {208, "Не удалось собрать сведения о cms-структуре"},
    {209, "Не удалось создать структуру X509_STORE"},
    {210, "Не удалось добавить СОК в структуру X509_STORE"},
    {211, "Не удалось добавить CRL в структуру X509_STORE"},
    {212, "Не удалось установить значение по умолчанию для соответствующих значений, используемых при проверке цепочки СОК"},
    {213, "Не удалось установить значение по умолчанию для соответствующих значений, используемых при проверке цепочки СОК"},
    {214, "Не удалось вернуть указатель на указатель ASN1_OCTET_STRING, содержащий встроенный контент"},
    {215, "Не удалось проверить cms-структуру"},
    {216, "Не удалось проверить СОК"},
    {217, "Не удалось вернуть все структуры CMS_SignerInfo, связанные со\u00a0структурой signedData\u00a0CMS"},
    {218, "Не удалось получить структуру CMS_SignerInfo"},
    {219, "Не удалось извлечь ЭЦП, связанную с si, в указателе на структуру ASN1_OCTET_STRING"},
    {801, "Не получена команда на инициализацию"},
    {802, "Пароль заблокирован навсегда"},
    {803, "Не удалось отправить защищенную команду на терминал"},
    {804, "Отменен ввод пароля"},
    {805, "Пароль заблокирован"},
    {806, "Отменен выбор СОК"},
    {807, "Ошибка получения длины закодированной структуры szOID_RSA_signingTime"},
    {808, "Ошибка получения закодированной структуры szOID_RSA_signingTime"},
    {809, "Ошибка получения OID алгоритма хэширования"},
    {900, "Не совпали данные ЭЦП и Scope_ПС"},
    {901, "Нет базовой ЭЦП в cms-структуре"},
    {902, "Не удалось проверить ЭЦП"},
    {903, "ЭЦП вычислена позже, чем 300\u00a0с"},
    {904, "Нет подписанных данных"},
    {905, "Формат ЭЦП некорректен"},
    {906, "Не удалось проверить ЭЦП"},
    {907, "Не удалось проверить базовую ЭЦП"},
    {908, "Не удалось прочитать данные с идентификационной карты (КТА)"},
    {909, "Не удалось прочитать данные с идентификационной карты (КТА)"},
    {910, "Не удалось инициализировать протокол Bauth"},
    {911, "Не удалось проверить СОК терминала"},
    {912, "Не удалось отправить первое сообщение протокола Bauth"},
    {913, "Не удалось отправить третье сообщение протокола Bauth"},
    {914, "Ошибка одного из шагов терминала"},
    {915, "Не удалось отправить защищенную команду на идентификационную карту (КТА)"},
    {916, "Не удалось инициализировать engine"},
    {917, "Не удалось прочитать данные с идентификационной карты (КТА)"},
    {918, "Отменено подтверждение списка запрашиваемых разрешений"},
    {919, "Не удалось загрузить CRL"},
    {920, "Не удалось загрузить CRL"},
    {921, "Не удалось загрузить CRL"},
    {922, "Не удалось загрузить CRL"},
    {923, "Не удалось загрузить CRL"},
    {924, "Не удалось загрузить CRL"},
    {925, "Не удалось загрузить CRL"},
    {926, "Не удалось загрузить CRL"},
    {927, "Отменено подтверждение отсутствия роли в СОК"},
    {928, "Не удалось загрузить открытый ключ"},
    {929, "Не удалось загрузить открытый ключ"},
    {930, "Не удалось создать"},
    {931, "Некорректный пароль"},
    {932, "Не удалось загрузить ключи с usb-токена"},
    {933, "Не удалось получить сертификат из cms-структуры"},
    {934, "Не удалось выработать ЭЦП"},
    {935, "Не удалось загрузить СОК"},
    {936, "Не удалось подписать хэш-значение"},
    {937, "Не удалось инициализировать engine"},
    {938, "Не удалось прочитать СОК терминала eSign с идентификационной карты (КТА)"},
    {939, "Не удалось собрать сведения о cms-структуре"},
    {940, "Не удалось найти роль в СОК"},
    {941, "Не удалось найти роль в СОК"},
    {942, "Не удалось найти роль в СОК"},
    {943, "Не удалось найти роль в СОК"},
    {944, "Не удалось получить СОК при шифровании"},
    {945, "Не удалось расшифровать данные"},
    {946, "Не удалось расшифровать данные через криптопровайдер"},
    {947, "Не удалось расшифровать данные через криптопровайдер"},
    {948, "Не удалось расшифровать данные через КТА"},
    {949, "Не удалось получить СОК с идентификационной карты (КТА)"},
    {950, "Не удалось законвертировать данные"},
    {951, "Не удалось получить список подключенных универсальных считывателей КТА СУ-1"},
    {952, "Не удалось найти подключенный универсальный считыватель КТА СУ-1"},
    {953, "Идентификационная карта (КТА) не подключена"},
    {954, "Универсальный считыватель КТА СУ-1"},
    {955, "Ошибка проверки открытого ключа"},
    {956, "Не удалось установить тип профиля сообщения, используемый в ЭЦП"},
    {957, "Не удалось подписать открытый ключ"},
    {958, "Не удалось получить CTX"},
    {959, "Не удалось инициализировать CTX контекста алгоритма открытого ключа для ЭЦП"},
    {960, "Не удалось получить MD"},
    {961, "Не удалось установить контекст"},
    {962, "Не удалось подписать данные CTX и поместить ЭЦП в sig"},
    {963, "Не удалось хэшировать байт данных в контекст ЭЦП"},
    {25538, "Неверный PIN 1"},
};
// clang-format on

const QString unreadable = QStringLiteral("Не удалось получить выработанную подпись");
// The reader service runs on this computer: the exchange's "no connection" would send the user
// looking at the network.
const QString readerDown =
    QStringLiteral("Служба считывателя ID-карт на этом компьютере не отвечает. Проверьте, запущена ли она.");

// The "error" member as a code: a number or a numeric text; missing or null is -99.
bool readCode(const QJsonObject &answer, int *code)
{
    // A missing or null member counts as "no code", not as an unreadable reply;
    // ParseIdCardResponse then reports it through the code table like any other non-success code.
    const QJsonValue value = answer.value(QStringLiteral("error"));
    if (value.isUndefined() || value.isNull()) {
        *code = IdCardNoCodeValue;
        return true;
    }
    if (value.isDouble()) {
        // A number must be whole and fit an int: 903 is read, while 3.5 or 1e12 make the reply
        // unreadable.
        const double d = value.toDouble();
        if (d != std::trunc(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
            return false;
        *code = int(d);
        return true;
    }
    // Text is trimmed first, so " 903 " reads as 903. A boolean, array or object gives empty text,
    // which is not numeric and so is rejected.
    bool numeric = false;
    *code = value.toString().trimmed().toInt(&numeric);
    return value.isString() && numeric;
}

} // namespace

QString IdCardErrorText(int code)
{
    // The table is copied into a hash once, on the first call. C++ static initialisation makes
    // that first build happen only once when several threads call at the same time.
    static const QHash<int, const char *> byCode = [] {
        QHash<int, const char *> h;
        for (const CodeRow &row : resultCodes)
            h.insert(row.code, row.message);
        return h;
    }();
    const char *message = byCode.value(code, nullptr);
    // Codes not in the table still give a message that carries the number, for example
    // "Неизвестная ошибка, код 12345".
    return message ? QString::fromUtf8(message)
                   : QStringLiteral("Неизвестная ошибка, код ") + QString::number(code);
}

TIdCardAnswer ParseIdCardResponse(const QString &response)
{
    TIdCardAnswer result;
    const QJsonDocument document = QJsonDocument::fromJson(response.toUtf8());
    // An empty response, which is what the transport returns for an unaccepted HTTP status, is not
    // a JSON object and ends here as the unreadable-signature text.
    if (!document.isObject()) {
        result.Error = unreadable;
        return result;
    }
    const QJsonObject answer = document.object();
    int code = 0;
    if (!readCode(answer, &code)) {
        result.Error = unreadable;
        return result;
    }
    // Any code other than the success code ends the call with that code's text, even when a "sig"
    // member is present.
    if (code != IdCardSuccessCode) {
        result.Error = IdCardErrorText(code);
        return result;
    }
    // An empty signature is no signature: passed on, it would only fail later, far from here.
    const QJsonValue signature = answer.value(QStringLiteral("sig"));
    if (!signature.isString() || signature.toString().isEmpty()) {
        result.Error = unreadable;
        return result;
    }
    // Signed is set only here, together with a non-empty signature, so callers can test Signed
    // alone.
    result.Signed = true;
    result.Signature = signature.toString();
    return result;
}

TIdCardPostRequestManager::TIdCardPostRequestManager(const QString &aIdCardReaderUrl, int timeoutMs)
    : fIdCardReaderUrl(aIdCardReaderUrl), m_timeoutMs(timeoutMs)
{
}

QByteArray TIdCardPostRequestManager::RequestBody(const QString &aRequest)
{
    QJsonObject object;
    // The text is split at the first colon only: "data:a:b" gives {"data":"a:b"}. Text with no
    // colon gives an empty object.
    const int colon = aRequest.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        object.insert(aRequest.left(colon), aRequest.mid(colon + 1));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void TIdCardPostRequestManager::SendRequestAndReceiveResponse(const QString &aRequest, QString &aResponse)
{
    protocol::HttpRequest request;
    request.url = QUrl(fIdCardReaderUrl);
    request.body = RequestBody(aRequest);
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    request.timeoutMs = m_timeoutMs;
    const protocol::HttpResponse response = protocol::HttpTransport::send(request);
    // Status 0 means no HTTP reply was received at all. The exception carries the network error
    // code and whether the time-out expired, so callers can tell a stopped service from a slow
    // one.
    if (response.status == 0)
        throw EIdCardTransportError(readerDown, response.networkErrorCode, response.timedOut);
    // A 400 reply still carries the reader's JSON with its error code, so its body is kept. Every
    // other status outside 2xx leaves the response empty.
    const bool answered = (response.status >= 200 && response.status < 300) || response.status == 400;
    aResponse = answered ? QString::fromUtf8(response.body) : QString();
}

TIDCardOperation::TIDCardOperation(const QString &aIdCardReaderUrl, int timeoutMs)
    : fIdCardReaderUrl(aIdCardReaderUrl), m_timeoutMs(timeoutMs)
{
}

void TIDCardOperation::SignStringIdCard(const QString &aData, QString &aSignature)
{
    QString response;
    // A new manager is made for every signing. The request is "data:" plus the text, which becomes
    // the JSON member "data"; a colon inside aData stays in the value.
    TIdCardPostRequestManager(fIdCardReaderUrl, m_timeoutMs)
        .SendRequestAndReceiveResponse(QStringLiteral("data:") + aData, response);
    const TIdCardAnswer answer = ParseIdCardResponse(response);
    // Transport failures have already thrown inside the send. Every other failure leaves this
    // method as ESignatureError with the parsed message.
    if (!answer.Signed)
        throw ESignatureError(answer.Error);
    aSignature = answer.Signature;
}

void SignStringByIdCard(const QString &data, QString &signature, const QString &idCardReaderUrl)
{
    // No time-out argument is passed, so the TIDCardOperation constructor's default time-out
    // applies.
    TIDCardOperation(idCardReaderUrl).SignStringIdCard(data, signature);
}
