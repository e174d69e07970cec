#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// The signed temp key a client sends for a certificate or ID-card login:
// "<provider type>!!!<base64 of a detached CMS signature of the key's Windows-1251 bytes>"; for the
// crypto service (99999) the Base64 encodes the service's signature text, itself Base64 of the CMS.
struct SignatureCheck
{
    bool valid = false;
    QString error; // why the signature was refused (Russian, shown to the user)
    int providerType = 0;
    QString commonName; // signer's CN, matched against a trader's login
    QString serialNumber;
    QDateTime validFrom;
    QDateTime validTo;
    QList<QPair<QString, QString>> subject; // short OID name, value
    QList<QPair<QString, QString>> issuer;
};

inline constexpr int CryptoServiceProvider = 99999;

// Verifies the signature and the signer's chain against the PEM certificates of trustedFile.
// Without trusted certificates nothing can be verified, so everything is refused.
SignatureCheck verifyTempKeySignature(const QString &tempKey, const QString &signedText,
                                      const QString &trustedFile);
