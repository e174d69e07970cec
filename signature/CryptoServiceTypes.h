#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The records of the local crypto service and the two small converters its client needs.
// Date-times carry the service's wall-clock fields unchanged; they are kept as UTC only so that
// no daylight-saving rule can move them. A null date-time is the "no date" value.

// A certificate as the service describes it.
struct TCertificateInfo
{
    QString IDCertificate; // sent back as "CertificateId"
    QDateTime ValidFrom;
    QDateTime ValidTo;
    QString SubjectCommonName;
    QString SubjectOrganizationName;
    QString SubjectCountryName;
    QString SubjectRegion;
    QString SubjectDistrict;
    QString SubjectCity;
    QString SubjectStreet;
    QString SubjectZip;
    QString SubjectTitle;
    QString SubjectOrganizationUnit;
    QString SubjectSurName;
    QString SubjectSubjectName; // given name
    QString PassportInfo;
    QString UNP;
    QString PassportSerial;
    QString IncorporationForm;
    QString SubjectCredentialDocum;
    QString SubjectCredentialNum;
    QDateTime SubjectCredentialDate;
    QDateTime SubjectCredentialDateBegin;
    QDateTime SubjectCredentialDateEnd;
    QString IssuerCommonName;
    QString IssuerOrganizationName;
    QString IssuerCountryName;
    QString IssuerRegion;
    QString IssuerCity;
    QString IssuerStreet;
    QString IssuerMail;
    QString IssuerKeyldentifier;
    QString Keyldentifier;
    QString KeyUsage;
    QString SubjectType;
    QString ExtendedKeyUsage;
    bool IsCanBeVisitor = false;
    QString PublicKey;

    // "<CN>[ (<O>)] на период с <from> по <to> <issuer CN>", dates in the program's short format.
    QString CertSubjectName() const;
};

using TArrayCertificateInfo = QVector<TCertificateInfo>;

// The service's verdict on a signature.
struct TVerifyInfo
{
    bool CertificateValid = false;
    QString CertificateValidDescription;
    bool SignatureValid = false;
    QString SignatureValidDescription;
    QDateTime SigningDate;
};

namespace TTimeManager {

// "SigningTime": year-month-dayThour:minute:secondZ without leading zeros, clamped to 2000..2127.
QString FormattedTimeForCS(const QDateTime &time);

// A response's date-time text in the given date order ("yyyy-mm-dd" or "dd-mm-yyyy"). Empty text is
// the null date-time; text that is not a date-time sets *ok to false.
QDateTime ConvertDateTimeStringToTDateTime(const QString &text, const QString &dateFormat, bool *ok);

} // namespace TTimeManager

// Standard Base64 with "=" fill and no line breaks. Each returns false with an error text.
namespace TBase64Converter {

bool EncodeMemoryStreamToBase64(const QByteArray &stream, QString &text, QString &error);
bool EncodeFileToBase64(const QString &fileName, QString &text, QString &error);
bool DecodeMemoryStreamFromBase64(const QByteArray &base64, QByteArray &stream, QString &error);

} // namespace TBase64Converter
