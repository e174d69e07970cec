#pragma once

#include "OpenSslPieces.h"

#include <QString>
#include <vector>

// The key folder of the signing stand-ins. At first start it is filled with a CA, the crypto
// service's certificates (keys encrypted with their password) and the ID card's certificate;
// later starts load them. Trusting ca.pem trusts every signature the stand-ins make.
//
//   ca.pem ca.key                   the issuing CA
//   crypto/<login>.pem <login>.key  the crypto service's certificates, one per trader login
//   idcard.pem idcard.key           the ID card's certificate
class SigningKeys
{
public:
    static constexpr char KeyPassword[] = "1234"; // of every crypto-service key

    struct ServiceCertificate
    {
        QString id; // subject key identifier in hex, the service's certificate identifier
        standin::CertPtr certificate;
        QString keyFile;
    };

    static constexpr char DefaultCardHolder[] = "buyer2";

    // Empty on success, else why the folder could not be used. A card of another holder in the
    // folder is replaced by one issued to cardHolder (a trader's login).
    QString open(const QString &folder, const QString &cardHolder = QLatin1String(DefaultCardHolder));
    // Issues one more crypto-service certificate of login by the folder's CA, its key under its own
    // password (as UTF-8); the services list it from their next start. Used by tests.
    QString addServiceCertificate(const QString &login, const standin::NameFields &subject,
                                  const QString &password);

    QString caFile() const;
    X509 *ca() const { return m_ca.get(); }
    const std::vector<ServiceCertificate> &serviceCertificates() const { return m_service; }
    const ServiceCertificate *serviceCertificate(const QString &id) const;
    X509 *idCardCertificate() const { return m_idCard.get(); }
    EVP_PKEY *idCardKey() const { return m_idCardKey.get(); }

private:
    QString create();
    QString load();
    QString issueCard(X509 *ca, EVP_PKEY *caKey);

    QString m_folder;
    QString m_cardHolder;
    standin::CertPtr m_ca;
    std::vector<ServiceCertificate> m_service;
    standin::CertPtr m_idCard;
    standin::KeyPtr m_idCardKey;
};
