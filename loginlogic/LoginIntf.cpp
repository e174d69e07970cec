/*
 * Converts the login records to and from SOAP values and wraps each operation of the login service
 * as one TLoginProxy call on m_client. Each proxy method builds its request parts with ToSoap
 * under the operation name, sends them, then reads the reply through requiredPart, which throws
 * SoapError when an expected part is absent, and through FromSoap or doubleOf. Parameters passed
 * by non-const reference are both sent and then overwritten from the reply. Numbers are parsed
 * after trimming, so blank or unparsable text becomes zero rather than an error.
 */
#include "LoginIntf.h"

#include "AnsiCodePage.h"
#include "SoapClient.h"
#include "SoapEnvelope.h"

#include <QCryptographicHash>

using protocol::SoapError;
using protocol::soap::Value;

namespace login {

// Trimming first makes " secret " and "secret" give the same digest; the trimmed text is turned
// into ANSI code-page bytes before MD5, so the result is always 32 upper-case hex characters.
QString PasswordDigest(const QString &password)
{
    const QString trimmed = password.trimmed();
    return QString::fromLatin1(
        QCryptographicHash::hash(platform::ToAnsi(trimmed), QCryptographicHash::Md5).toHex().toUpper());
}

// Joins the decimal provider type and the signature with three exclamation marks, e.g. provider 5
// and signature "AbC=" give "5!!!AbC=".
QString SignedTempKeyText(int providerType, const QString &encodedSignature)
{
    return QString::number(providerType) + QStringLiteral("!!!") + encodedSignature;
}

namespace {

// Seventeen significant digits in 'g' format let the text parse back to exactly the same double;
// the leaf is tagged with the type name "double".
Value doubleValue(const QString &name, double value)
{
    return Value::leaf(name, QString::number(value, 'g', 17), QStringLiteral("double"));
}

// Each entry becomes an "item" record of type TCertificateOIDRec; an empty list still yields the
// named array record, just with no members.
Value oidArray(const QString &name, const TArrayOfCertificateOIDs &items)
{
    QList<Value> members;
    for (const TCertificateOIDRec &item : items) {
        members << Value::record(QStringLiteral("item"), CryptoClassesNs,
                                 QStringLiteral("TCertificateOIDRec"),
                                 {Value::string(QStringLiteral("OIDName"), item.OIDName),
                                  Value::string(QStringLiteral("OIDValue"), item.OIDValue)});
    }
    return Value::record(name, CryptoClassesNs, QStringLiteral("TArrayOfCertificateOIDs"), members);
}

// A null pointer, which is what value.member returns for an absent array in FromSoap, gives an
// empty list instead of failing.
TArrayOfCertificateOIDs oidsFrom(const Value *array)
{
    TArrayOfCertificateOIDs items;
    if (!array)
        return items;
    for (const Value &item : array->members)
        items << TCertificateOIDRec{item.memberText(QStringLiteral("OIDName")),
                                    item.memberText(QStringLiteral("OIDValue"))};
    return items;
}

// QString::toInt returns 0 for text that is not an integer, so an absent or malformed member reads
// as 0.
int intOf(const Value &v, const QString &name)
{
    return v.memberText(name).trimmed().toInt();
}

// As with intOf, text that does not parse as a number gives 0.0.
double doubleOf(const QString &text)
{
    return text.trimmed().toDouble();
}

// The returned reference points into reply, so the reply must outlive every use of it; callers
// keep it in a local or read it within the same full expression.
const Value &requiredPart(const protocol::soap::Message &reply, const QString &operation, const QString &name)
{
    const Value *part = reply.part(name);
    if (!part)
        throw SoapError(QStringLiteral("The reply of %1 carries no %2").arg(operation, name));
    return *part;
}

} // namespace

Value ToSoap(const QString &name, const TAuthorisationData &data)
{
    return Value::record(name, LoginClassesNs, QStringLiteral("TAuthorisationData"),
                         {Value::string(QStringLiteral("Login"), data.Login),
                          Value::string(QStringLiteral("Password"), data.Password),
                          Value::string(QStringLiteral("IDApplication"), data.IDApplication),
                          Value::string(QStringLiteral("ApplicationVersion"), data.ApplicationVersion)});
}

Value ToSoap(const QString &name, const TAuthorisationDataEDS &data)
{
    return Value::record(name, LoginClassesNs, QStringLiteral("TAuthorisationDataEDS"),
                         {Value::string(QStringLiteral("TempKey"), data.TempKey),
                          Value::string(QStringLiteral("TempKeySignature"), data.TempKeySignature),
                          Value::string(QStringLiteral("IDApplication"), data.IDApplication),
                          Value::string(QStringLiteral("ApplicationVersion"), data.ApplicationVersion)});
}

// Unlike the password and signature records, this one carries the trader ID and SMS code but no
// ApplicationVersion.
Value ToSoap(const QString &name, const TAuthorisationDataPhone &data)
{
    return Value::record(name, LoginClassesNs, QStringLiteral("TAuthorisationDataPhone"),
                         {Value::integer(QStringLiteral("IDTrader"), data.IDTrader),
                          Value::string(QStringLiteral("SMSCode"), data.SMSCode),
                          Value::string(QStringLiteral("IDApplication"), data.IDApplication)});
}

// Used to send the AuthorizedUserData argument that the login operations take as an in-out part.
Value ToSoap(const QString &name, const TAuthorizedUserData &data)
{
    return Value::record(name, LoginClassesNs, QStringLiteral("TAuthorizedUserData"),
                         {Value::string(QStringLiteral("SessionKey"), data.SessionKey),
                          Value::integer(QStringLiteral("IDTrader"), data.IDTrader),
                          Value::integer(QStringLiteral("IDFirm"), data.IDFirm),
                          Value::integer(QStringLiteral("IDRole"), data.IDRole),
                          Value::integer(QStringLiteral("ErrorCode"), data.ErrorCode),
                          Value::string(QStringLiteral("WarningMessage"), data.WarningMessage),
                          Value::string(QStringLiteral("IDLanguage"), data.IDLanguage)});
}

Value ToSoap(const QString &name, const TSignerCertificateData &data)
{
    return Value::record(name, CryptoClassesNs, QStringLiteral("TSignerCertificateData"),
                         {Value::string(QStringLiteral("SerialNumber"), data.SerialNumber),
                          Value::string(QStringLiteral("PublicKey"), data.PublicKey),
                          doubleValue(QStringLiteral("ValidFrom"), data.ValidFrom),
                          doubleValue(QStringLiteral("ValidTo"), data.ValidTo),
                          Value::integer(QStringLiteral("ProviderType"), data.ProviderType),
                          oidArray(QStringLiteral("SubjectInfo"), data.SubjectInfo),
                          oidArray(QStringLiteral("IssuerInfo"), data.IssuerInfo)});
}

// Every field is overwritten, so values the caller had before are lost; an absent integer member
// becomes 0 through intOf.
void FromSoap(const Value &value, TAuthorizedUserData &data)
{
    data.SessionKey = value.memberText(QStringLiteral("SessionKey"));
    data.IDTrader = intOf(value, QStringLiteral("IDTrader"));
    data.IDFirm = intOf(value, QStringLiteral("IDFirm"));
    data.IDRole = intOf(value, QStringLiteral("IDRole"));
    data.ErrorCode = intOf(value, QStringLiteral("ErrorCode"));
    data.WarningMessage = value.memberText(QStringLiteral("WarningMessage"));
    data.IDLanguage = value.memberText(QStringLiteral("IDLanguage"));
}

void FromSoap(const Value &value, TSignerCertificateData &data)
{
    data.SerialNumber = value.memberText(QStringLiteral("SerialNumber"));
    data.PublicKey = value.memberText(QStringLiteral("PublicKey"));
    data.ValidFrom = doubleOf(value.memberText(QStringLiteral("ValidFrom")));
    data.ValidTo = doubleOf(value.memberText(QStringLiteral("ValidTo")));
    data.ProviderType = intOf(value, QStringLiteral("ProviderType"));
    data.SubjectInfo = oidsFrom(value.member(QStringLiteral("SubjectInfo")));
    data.IssuerInfo = oidsFrom(value.member(QStringLiteral("IssuerInfo")));
}

// The temporary reply lives until the end of the full expression, so the reference from
// requiredPart is still valid when its text is read.
double TLoginProxy::GetServerDateTime()
{
    const QString op = QStringLiteral("GetServerDateTime");
    return doubleOf(requiredPart(m_client.call(op, {}), op, QStringLiteral("return")).text);
}

void TLoginProxy::LoginByPassword(const TAuthorisationData &AuthorisationData,
                                  TAuthorizedUserData &AuthorizedUserData)
{
    const QString op = QStringLiteral("LoginByPassword");
    const auto reply = m_client.call(op, {ToSoap(QStringLiteral("AuthorisationData"), AuthorisationData),
                                          ToSoap(QStringLiteral("AuthorizedUserData"), AuthorizedUserData)});
    // A server-side refusal arrives as ErrorCode or WarningMessage inside this record and is not
    // thrown; only a reply lacking the part raises SoapError.
    FromSoap(requiredPart(reply, op, QStringLiteral("AuthorizedUserData")), AuthorizedUserData);
}

void TLoginProxy::GetTempKey(QString &TempKey)
{
    const QString op = QStringLiteral("GetTempKey");
    const auto reply = m_client.call(op, {Value::string(QStringLiteral("TempKey"), TempKey)});
    // TempKey is in-out: its current text is sent and then replaced by the server's value.
    TempKey = requiredPart(reply, op, QStringLiteral("TempKey")).text;
}

void TLoginProxy::GetServerUTCDateTime(double &ServerDateTime)
{
    const QString op = QStringLiteral("GetServerUTCDateTime");
    const auto reply = m_client.call(op, {doubleValue(QStringLiteral("ServerDateTime"), ServerDateTime)});
    // The value sent is replaced by the parsed reply; unparsable text leaves ServerDateTime at
    // 0.0.
    ServerDateTime = doubleOf(requiredPart(reply, op, QStringLiteral("ServerDateTime")).text);
}

void TLoginProxy::LoginByElectronicSignature(const TAuthorisationDataEDS &AuthorisationData,
                                             TAuthorizedUserData &AuthorizedUserData,
                                             TSignerCertificateData &SignerCertificateData)
{
    const QString op = QStringLiteral("LoginByElectronicSignature");
    const auto reply =
        m_client.call(op, {ToSoap(QStringLiteral("AuthorisationData"), AuthorisationData),
                           ToSoap(QStringLiteral("AuthorizedUserData"), AuthorizedUserData),
                           ToSoap(QStringLiteral("SignerCertificateData"), SignerCertificateData)});
    FromSoap(requiredPart(reply, op, QStringLiteral("AuthorizedUserData")), AuthorizedUserData);
    // The certificate part is optional: when the reply lacks it, SignerCertificateData keeps the
    // values it was sent with, while a missing AuthorizedUserData part still throws.
    if (const Value *certificate = reply.part(QStringLiteral("SignerCertificateData")))
        FromSoap(*certificate, SignerCertificateData);
}

void TLoginProxy::GetTempCode(const QString &ALogin, const QString &APasswordHash, int &AIDTrader)
{
    const QString op = QStringLiteral("GetTempCode");
    const auto reply = m_client.call(op, {Value::string(QStringLiteral("ALogin"), ALogin),
                                          Value::string(QStringLiteral("APasswordHash"), APasswordHash),
                                          Value::integer(QStringLiteral("AIDTrader"), AIDTrader)});
    // Parsed like intOf, so a non-numeric AIDTrader in the reply gives 0.
    AIDTrader = requiredPart(reply, op, QStringLiteral("AIDTrader")).text.trimmed().toInt();
}

void TLoginProxy::LogInBySMSCode(const TAuthorisationDataPhone &AuthorisationData,
                                 TAuthorizedUserData &AuthorizedUserData)
{
    const QString op = QStringLiteral("LogInBySMSCode");
    const auto reply = m_client.call(op, {ToSoap(QStringLiteral("AuthorisationData"), AuthorisationData),
                                          ToSoap(QStringLiteral("AuthorizedUserData"), AuthorizedUserData)});
    // Same sequence as LoginByPassword: the phone record and the current user data go out, and the
    // returned user data overwrites the caller's.
    FromSoap(requiredPart(reply, op, QStringLiteral("AuthorizedUserData")), AuthorizedUserData);
}

} // namespace login
