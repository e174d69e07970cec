#pragma once

#include "SignatureError.h"

#include <QString>
#include <QtGlobal>

// Russian texts for the error codes of the cryptographic and smart-card services, for the status
// bits of a certificate chain and for revocation reasons. Codes and bits are those of the Windows
// headers; the signing layer on every platform reports its failures with them.

// A failed cryptographic call: Message() is the Russian text, ErrorMessage the constant's name.
class ECryptoError : public ESignatureError
{
public:
    ECryptoError(const QString &message, quint32 errorCode, const QString &errorMessage)
        : ESignatureError(message), ErrorCode(errorCode), ErrorMessage(errorMessage)
    {
    }
    quint32 ErrorCode;
    QString ErrorMessage;
};

// The line break the joined texts use.
inline constexpr QLatin1String CryptoTextLineBreak{"\n", 1};

// Returns on a non-zero flag; otherwise throws ECryptoError for the thread's last error code.
void CryptCheck(bool success);

QString GetCryptoErrorName(quint32 code);
QString GetCryptoErrorText(quint32 code);
QString GetChainErrorText(quint32 errorStatus);
QString GetChainInfoText(quint32 infoStatus);
QString GetRevocationReasonText(int reasonCode);

// The codes the signing layer itself reports.
namespace crypt_code {
inline constexpr quint32 NTE_BAD_SIGNATURE = 0x80090006;
inline constexpr quint32 NTE_BAD_KEYSET = 0x80090016;
inline constexpr quint32 NTE_NO_KEY = 0x8009000D;
inline constexpr quint32 NTE_PERM = 0x80090010;
inline constexpr quint32 CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr quint32 CRYPT_E_BAD_MSG = 0x8009200D;
inline constexpr quint32 CRYPT_E_NO_SIGNER = 0x8009200E;
inline constexpr quint32 CRYPT_E_REVOKED = 0x80092010;
inline constexpr quint32 SCARD_W_WRONG_CHV = 0x8010006B;
} // namespace crypt_code

// Chain error-status bits the signing layer sets.
namespace chain_status {
inline constexpr quint32 CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
inline constexpr quint32 CERT_TRUST_IS_REVOKED = 0x4;
inline constexpr quint32 CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
inline constexpr quint32 CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
inline constexpr quint32 CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
inline constexpr quint32 CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
} // namespace chain_status
