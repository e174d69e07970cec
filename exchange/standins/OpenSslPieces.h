#pragma once

#include "OpenSslPtr.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// The OpenSSL work of the signing stand-ins: keys, certificates of a small CA, CMS signatures.
namespace standin {

using openssl::BioPtr;
using openssl::CertPtr;
using openssl::CmsPtr;
using openssl::KeyPtr;
using openssl::StorePtr;

using NameFields = QList<QPair<QString, QString>>; // short name or OID, value

struct CertificateRequest
{
    NameFields subject;
    QList<QPair<QString, QString>> textExtensions; // OID, UTF-8 text
    qint64 notBeforeDays = -1;                     // relative to now
    qint64 notAfterDays = 3 * 365;
    bool authority = false;
};

KeyPtr NewKey(); // EC P-256: quick to make, accepted everywhere

// Issues a certificate for key; without an issuer it is self-signed.
CertPtr Issue(const CertificateRequest &request, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey);

// PEM files; a password encrypts the key. Keys are written readable by the user alone (0600).
bool WriteCertificate(const QString &file, X509 *certificate);
bool WriteKey(const QString &file, EVP_PKEY *key, const QByteArray &password = {});
CertPtr ReadCertificate(const QString &file);
KeyPtr ReadKey(const QString &file, const QByteArray &password = {}); // null on a wrong password

// A CMS SignedData (DER) over data with the signer's certificate and a signing-time attribute.
QByteArray SignCms(const QByteArray &data, X509 *certificate, EVP_PKEY *key, const QDateTime &signingTime,
                   bool detached);

QString Hex(const unsigned char *data, int size);
QString SubjectKeyId(const X509 *certificate);
QString PublicKeyHex(const X509 *certificate);
// "yyyy-MM-ddTHH:mm:ssZ"
QString TimeText(const ASN1_TIME *time);
QString ExtensionText(X509_EXTENSION *extension);

} // namespace standin
