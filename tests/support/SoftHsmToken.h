#pragma once

#include "OpenSslPieces.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A real PKCS#11 token for tests: SoftHSM2 with its token folder in a temporary folder, one
// initialised token, keys imported with softhsm2-util and certificates stored through libp11.
class SoftHsmToken
{
public:
    static constexpr char Pin[] = "1234";
    static constexpr char Module[] = "/usr/lib/softhsm/libsofthsm2.so";

    // Empty on success, else why the token could not be made.
    QString create(const QString &label);
    QString importKey(EVP_PKEY *key, const QString &label, const QByteArray &id);
    QString storeCertificate(X509 *certificate, const QString &label, const QByteArray &id);
    // A second token beside the first, set up by its security officer alone: no user PIN is set on
    // it yet. It holds the certificate, readable without logging in.
    QString addTokenWithoutUserPin(const QString &label, X509 *certificate, const QByteArray &id);
    // Takes the token away, as pulling it out of the port would.
    void remove();

    QString folder() const { return m_dir.path(); }
    QString label() const { return m_label; }

private:
    QTemporaryDir m_dir;
    QString m_label;
};

// A small PKI for signing tests.
namespace testpki {

standin::KeyPtr RsaKey();
standin::CertPtr Authority(EVP_PKEY *key, const QString &name);
standin::CertPtr Holder(const standin::NameFields &subject, EVP_PKEY *key, X509 *ca, EVP_PKEY *caKey,
                        qint64 notBeforeDays = -1, qint64 notAfterDays = 365);
// A revocation list of the CA naming the given certificates, revoked a day ago with the reason.
QByteArray RevocationList(X509 *ca, EVP_PKEY *caKey, const QList<X509 *> &revoked, int reason,
                          qint64 nextUpdateDays = 30);
QByteArray Der(X509 *certificate);
bool WriteFile(const QString &file, const QByteArray &bytes);

} // namespace testpki
