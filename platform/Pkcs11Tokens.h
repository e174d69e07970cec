#pragma once

#include "IniFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <functional>

// Our stand-in for the cryptographic providers of the Windows crypto interface: each provider is a
// PKCS#11 module named in the settings file with the provider type and name it stands for. A key
// container is a private key object of a token, with the certificate of the same id when the
// token holds one. Failures carry the Windows error code the signing layer turns into its texts.
namespace platform {

struct CryptoProviderDesc
{
    int Type = 0;   // provider type number; only types above 24 take part in enumeration
    QString Name;   // provider name
    QString Module; // path of the PKCS#11 module
};

// The installed providers, in the order the system lists them.
QList<CryptoProviderDesc> InstalledCryptoProviders();
void SetInstalledCryptoProviders(const QList<CryptoProviderDesc> &providers);
// Reads the section [CryptoProviders] of a settings file: keys Provider1, Provider2, ... each
// "type;name;module path". Malformed lines are skipped. Its key AvestLibrary names the Avest
// message library (default "AvCryptMail.dll", found on the library path).
QList<CryptoProviderDesc> ReadCryptoProviders(const QString &iniFile, QString *avestLibrary = nullptr);
QList<CryptoProviderDesc> ReadCryptoProviders(const IniFile &ini, QString *avestLibrary = nullptr);

// The file name the signing component loads the Avest message library by.
QString AvestLibraryName();
void SetAvestLibraryName(const QString &name);

// A failed provider call: Code is the Windows error code (NTE_, SCARD_ numbering). A token's
// refusal that no Windows code tells comes as NTE_FAIL with Text saying what the token said.
class CryptoProviderFailure : public std::exception
{
public:
    explicit CryptoProviderFailure(quint32 code, QString text = {}) : Code(code), Text(std::move(text)) {}
    const char *what() const noexcept override { return "crypto provider failure"; }
    quint32 Code;
    QString Text;
};

// The failure a PKCS#11 return code stands for: the Windows code whose text tells the same, else
// NTE_FAIL with a text that names the code.
CryptoProviderFailure TokenFailure(unsigned long ckr);

struct TokenContainer
{
    QString Fqcn;          // "module=<path>;token=<serial>;id=<hex>": opens the key again
    QString ContainerName; // the key's label, or its id when it has none
    QString ProviderName;
    int ProviderType = 0;
    QByteArray Certificate; // DER of the certificate stored with the key; empty when none
    QByteArray PublicKey;   // DER of the key's public key info, to match store certificates
};

// The containers of one provider's tokens. Throws CryptoProviderFailure when the module cannot
// be loaded or its slots cannot be read.
QList<TokenContainer> EnumerateTokenContainers(const CryptoProviderDesc &provider);
// The container of a fully qualified name within a provider of the given type.
TokenContainer OpenTokenContainer(const QString &fqcn, int providerType);

// Asks the user for the PIN of a token when the caller gave none, the way a provider shows its own
// dialog; false when the user cancelled. May be called on any thread.
using TokenPinPrompt = std::function<bool(const QString &containerName, QString &pin)>;
void SetTokenPinPrompt(TokenPinPrompt prompt);

// A detached CMS SignedData (DER) over content with the container's key and certificate, the
// signing-time attribute set to signingTime (taken as UTC) and the digest that belongs to the
// certificate's signature algorithm. The token's refusals: TokenFailure of its code (a wrong PIN:
// SCARD_W_WRONG_CHV); the token gone: SCARD_W_REMOVED_CARD; the key gone: NTE_BAD_KEYSET; PIN prompt
// cancelled: SCARD_W_CANCELLED_BY_USER.
// certificate: DER of the signer's certificate (from the token or the personal store).
QByteArray SignWithTokenContainer(const QString &fqcn, int providerType, const QString &pin,
                                  const QByteArray &certificate, const QByteArray &content,
                                  const QDateTime &signingTime);

} // namespace platform
