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

    // Empty on success, else why the folder could not be used.
    QString open(const QString &folder);

    QString caFile() const;
    X509 *ca() const { return m_ca.get(); }
    const std::vector<ServiceCertificate> &serviceCertificates() const { return m_service; }
    const ServiceCertificate *serviceCertificate(const QString &id) const;
    X509 *idCardCertificate() const { return m_idCard.get(); }
    EVP_PKEY *idCardKey() const { return m_idCardKey.get(); }

private:
    QString create();
    QString load();

    QString m_folder;
    standin::CertPtr m_ca;
    std::vector<ServiceCertificate> m_service;
    standin::CertPtr m_idCard;
    standin::KeyPtr m_idCardKey;
};
