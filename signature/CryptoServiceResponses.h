#pragma once

#include "CryptoServiceTypes.h"

#include <QByteArray>
#include <QString>

// Reads the crypto service's response documents. Each reader is a pure function of the received
// bytes: it returns false with the Russian error text, or true with its outputs filled.
namespace TResponseManager {

bool XmlBufWithCertificatesToCertificateList(const QByteArray &xml, TArrayCertificateInfo &certificates,
                                             QString &error);
// signature: the 8-bit bytes of the service's signature text.
bool GetSignatureAndCertificateInfoFromXmlBuff(const QByteArray &xml, QByteArray &signature,
                                               TCertificateInfo &certificate, QString &error);
bool GetVerifyInfoAndCertificateInfoFromXmlBuff(const QByteArray &xml, TVerifyInfo &verifyInfo,
                                                TCertificateInfo &certificate, QString &error);
// soapBase64 / iapBase64: the Base64 text of the element, not decoded.
bool GetSoapFromXmlBuff(const QByteArray &xml, QString &soapBase64, QString &error);
bool GetIapFromXmlBuff(const QByteArray &xml, QString &iapBase64, QString &signPublicKey,
                       QString &crptPublicKey, QString &error);

} // namespace TResponseManager
