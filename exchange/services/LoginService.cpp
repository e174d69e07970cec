/*
 * Answers the login interface's SOAP operations: handle dispatches by operation name to password
 * login, temporary-key issue, signature login and two clock queries, and each success is written
 * through answer in the login namespace. A signature login needs an earlier GetTempKey call.
 * getTempKey records each key with its exchange time of issue in m_tempKeys, and loginBySignature
 * consumes that key before it checks the signature. Both logins open a session on the market and
 * return its key in the authorized-user record.
 */
#include "LoginService.h"

#include "Market.h"
#include "TempKeySignature.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTextCodec>

using protocol::HttpServerReply;
using SoapMessage = protocol::soap::Message;
using protocol::soap::Value;

namespace {

const QString LoginNs = QStringLiteral("urn:LoginIntf-ILogin");
const QString LoginClassesNs = QStringLiteral("urn:LoginClasses");
const QString CryptoClassesNs = QStringLiteral("urn:CryptoClasses");
const QString WrongPassword = QStringLiteral("Неверное имя пользователя или пароль");

// Writes a day count as a double leaf with ten fractional digits. That is enough to keep
// milliseconds, since one millisecond is about 1.16e-8 of a day.
Value dayValue(const QString &name, double days)
{
    return Value::leaf(name, QString::number(days, 'f', 10), QStringLiteral("double"));
}

// Builds the array of name entries for a certificate. Each (name, value) pair becomes one item
// record, in the order given, and an empty list gives an empty array.
Value oidArray(const QString &name, const QList<QPair<QString, QString>> &entries)
{
    QList<Value> items;
    for (const auto &e : entries) {
        items << Value::record(QStringLiteral("item"), CryptoClassesNs, QStringLiteral("TCertificateOIDRec"),
                               {Value::string(QStringLiteral("OIDName"), e.first),
                                Value::string(QStringLiteral("OIDValue"), e.second)});
    }
    return Value::record(name, CryptoClassesNs, QStringLiteral("TArrayOfCertificateOIDs"), items);
}

} // namespace

LoginService::LoginService(Market &market, const ExchangeOptions &options)
    : m_market(market), m_options(options)
{
}

// The stored password is trimmed and digested here, and loginByPassword compares the result
// exactly with the client's trimmed text, so the client must send upper-case hex. Without the
// Windows-1251 codec, the Latin-1 fallback turns characters outside Latin-1 into question marks,
// and Cyrillic passwords would then give a different digest.
QString LoginService::passwordDigest(const QString &password)
{
    QTextCodec *cp1251 = QTextCodec::codecForName("windows-1251");
    const QString trimmed = password.trimmed();
    const QByteArray bytes = cp1251 ? cp1251->fromUnicode(trimmed) : trimmed.toLatin1();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// Counts whole days between the two dates and adds the time of day as a fraction, in whatever time
// spec t carries. For example, 1 January 1900 at 12:00 gives 2 + 43200000 / 86400000 = 2.5.
double LoginService::dayCount(const QDateTime &t)
{
    return double(QDate(1899, 12, 30).daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

// Operation names are matched case-sensitively, and any other name gets a client fault naming the
// operation. The two clock queries return the same kind of value under different part names:
// return for local time, and ServerDateTime for UTC, which is converted before the days are
// counted.
HttpServerReply LoginService::handle(const SoapMessage &request)
{
    const QString op = request.operation;
    if (op == QLatin1String("LoginByPassword"))
        return loginByPassword(request);
    if (op == QLatin1String("GetTempKey"))
        return getTempKey();
    if (op == QLatin1String("LoginByElectronicSignature"))
        return loginBySignature(request);
    if (op == QLatin1String("GetServerDateTime"))
        return answer(op, {dayValue(QStringLiteral("return"), dayCount(m_market.clock.now()))});
    if (op == QLatin1String("GetServerUTCDateTime"))
        return answer(op,
                      {dayValue(QStringLiteral("ServerDateTime"), dayCount(m_market.clock.now().toUTC()))});
    return fault(QStringLiteral("Операция %1 не поддерживается сервером входа").arg(op),
                 QStringLiteral("SOAP-ENV:Client"));
}

HttpServerReply LoginService::answer(const QString &operation, const QList<Value> &parts) const
{
    return xml(protocol::soap::writeResponse(LoginNs, operation, parts, {m_options.multiRef}));
}

// ErrorCode, WarningMessage and IDLanguage are fixed, so every successful login reports code 0, no
// warning and language ru.
Value LoginService::authorizedUserData(const Trader &trader, const QString &sessionKey) const
{
    return Value::record(
        QStringLiteral("AuthorizedUserData"), LoginClassesNs, QStringLiteral("TAuthorizedUserData"),
        {Value::string(QStringLiteral("SessionKey"), sessionKey),
         Value::integer(QStringLiteral("IDTrader"), trader.id),
         Value::integer(QStringLiteral("IDFirm"), trader.firmId),
         Value::integer(QStringLiteral("IDRole"), trader.role),
         Value::integer(QStringLiteral("ErrorCode"), 0), Value::string(QStringLiteral("WarningMessage"), {}),
         Value::string(QStringLiteral("IDLanguage"), QStringLiteral("ru"))});
}

// A missing AuthorisationData part is a client fault. Otherwise the trimmed Login selects the
// trader, and a trader with an empty stored password can never log in this way.
HttpServerReply LoginService::loginByPassword(const SoapMessage &request)
{
    const Value *data = request.part(QStringLiteral("AuthorisationData"));
    if (!data)
        return fault(QStringLiteral("Неверный запрос: нет данных авторизации"),
                     QStringLiteral("SOAP-ENV:Client"));
    const Trader *trader = m_market.accounts.byLogin(data->memberText(QStringLiteral("Login")).trimmed());
    // One answer for an unknown login and a wrong password: the reply must not reveal which logins exist.
    if (!trader || trader->password.isEmpty() ||
        passwordDigest(trader->password) != data->memberText(QStringLiteral("Password")).trimmed())
        return fault(WrongPassword);
    // A session is opened only after the digest matches, and its key goes back to the client
    // inside the user record.
    const QString key = m_market.openSession(trader->id);
    return answer(request.operation, {authorizedUserData(*trader, key)});
}

// Each call first drops keys older than the lifetime, so unused keys do not pile up between
// logins.
HttpServerReply LoginService::getTempKey()
{
    const qint64 now = m_market.clock.nowMs();
    for (auto it = m_tempKeys.begin(); it != m_tempKeys.end();) {
        if (now - it.value() > TempKeyLifetimeMs)
            it = m_tempKeys.erase(it);
        else
            ++it;
    }
    // Sixteen random bytes from the system generator become 32 upper-case hex digits. The key is
    // then stored with its issue time and returned as TempKey.
    QByteArray random(16, Qt::Uninitialized);
    for (char &c : random)
        c = char(QRandomGenerator::system()->bounded(256));
    const QString key = QString::fromLatin1(random.toHex().toUpper());
    m_tempKeys.insert(key, now);
    return answer(QStringLiteral("GetTempKey"), {Value::string(QStringLiteral("TempKey"), key)});
}

// Checks, in order, the request part, the temporary key, the signature with its certificate chain,
// and the signer's registration. Each step answers with its own fault.
HttpServerReply LoginService::loginBySignature(const SoapMessage &request)
{
    const Value *data = request.part(QStringLiteral("AuthorisationData"));
    if (!data)
        return fault(QStringLiteral("Неверный запрос: нет данных авторизации"),
                     QStringLiteral("SOAP-ENV:Client"));
    const QString tempKey = data->memberText(QStringLiteral("TempKey"));
    // A key serves one attempt, whatever its outcome, so a captured signature cannot be replayed.
    const auto issued = m_tempKeys.constFind(tempKey);
    if (tempKey.isEmpty() || issued == m_tempKeys.constEnd())
        return fault(
            QStringLiteral("Временный ключ не выдавался сервером или уже использован. Повторите вход."));
    // Age is measured on the exchange clock. Only a greater age is refused, so a key exactly
    // TempKeyLifetimeMs old still passes.
    const qint64 age = m_market.clock.nowMs() - issued.value();
    m_tempKeys.erase(issued);
    if (age > TempKeyLifetimeMs)
        return fault(QStringLiteral("Срок действия временного ключа истёк. Повторите вход."));

    const SignatureCheck check = verifyTempKeySignature(
        tempKey, data->memberText(QStringLiteral("TempKeySignature")), m_options.trustedCertificates);
    if (!check.valid)
        return fault(check.error);
    // The common name of the signer's certificate is used as the login, and an empty name is
    // refused without a lookup.
    const Trader *trader = check.commonName.isEmpty() ? nullptr : m_market.accounts.byLogin(check.commonName);
    if (!trader)
        return fault(QStringLiteral("Сертификат подписанта не зарегистрирован на бирже"));

    const QString key = m_market.openSession(trader->id);
    // The second part describes the signer's certificate: the serial number in hex, an empty
    // public key, the validity dates as day counts in UTC, the provider type from the signed text,
    // and the subject and issuer entries.
    const Value certificate = Value::record(
        QStringLiteral("SignerCertificateData"), CryptoClassesNs, QStringLiteral("TSignerCertificateData"),
        {Value::string(QStringLiteral("SerialNumber"), check.serialNumber),
         Value::string(QStringLiteral("PublicKey"), {}),
         dayValue(QStringLiteral("ValidFrom"), dayCount(check.validFrom)),
         dayValue(QStringLiteral("ValidTo"), dayCount(check.validTo)),
         Value::integer(QStringLiteral("ProviderType"), check.providerType),
         oidArray(QStringLiteral("SubjectInfo"), check.subject),
         oidArray(QStringLiteral("IssuerInfo"), check.issuer)});
    return answer(request.operation, {authorizedUserData(*trader, key), certificate});
}
