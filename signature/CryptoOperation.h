/*
 * Declares the client of the local crypto service and the free entry functions built on it. Each
 * public operation comes as a stream variant and a file variant that share one private path: sign,
 * envelop or createIap, with the nested Input carrying either the bytes or the file name. Every
 * path ends in exchange, which is const and uses only the four stored connection settings. The
 * object keeps no per-call state, so one instance can run several operations one after another.
 */
#pragma once

#include "CryptoServiceTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The operations of the local crypto service. Nothing here throws: each operation returns whether
// it succeeded and, when not, the Russian text why. Every operation opens one connection and closes
// it before returning; blocking, for at most the send and receive time-outs (seconds).
class TCryptoOperation
{
public:
    // The host and port are stored as given and are not checked until an operation connects.
    TCryptoOperation(const QString &hostCriptoservise, int portCryptoservise, int sendTimeout,
                     int reciveTimeout);

    // The list is replaced only by a successful read of the response.
    bool GetCertificateList(TArrayCertificateInfo &ACetificateList, QString &AErrorMessage);
    // ASignature: the service's signature text as 8-bit bytes.
    bool SignStream(const QString &AIDCertificate, const QString &APassword, const QDateTime &ANow,
                    const QByteArray &AContent, QByteArray &ASignature, TCertificateInfo &ACertificateInfo,
                    QString &AErrorMessage);
    // The file named here is read and turned into Base64 before anything is sent, so an unreadable
    // file fails without any connection being made.
    bool SignFile(const QString &AIDCertificate, const QString &APassword, const QDateTime &ANow,
                  const QString &AFileName, QByteArray &ASignature, TCertificateInfo &ACertificateInfo,
                  QString &AErrorMessage);
    // ASignature takes the same 8-bit form that SignStream and SignFile produce. AVerifyInfo and
    // ACertificateInfo are written only when the whole response is read.
    bool VerifySignature(const QByteArray &AContent, const QByteArray &ASignature, TVerifyInfo &AVerifyInfo,
                         TCertificateInfo &ACertificateInfo, QString &AErrorMessage);
    bool EnvelopSubscriberStream(const QString &AIDCertificate, const QString &APassword,
                                 const QDateTime &ANow, const QByteArray &ASubscriber, QByteArray &ASoap,
                                 QString &AErrorMessage);
    bool EnvelopSubscriberFile(const QString &AIDCertificate, const QString &APassword, const QDateTime &ANow,
                               const QString &ASubscriberFileName, QByteArray &ASoap, QString &AErrorMessage);
    // ASoap is the envelope that EnvelopSubscriberStream returns. ACrptPublicKey stays empty when
    // the service answers with a single PublicKey.
    bool CreateIAPFromStream(const QByteArray &ASoap, QByteArray &AIap, QString &ASignPublicKey,
                             QString &ACrptPublicKey, QString &AErrorMessage);
    bool CreateIAPFromFile(const QString &ASoapFileName, QByteArray &AIap, QString &ASignPublicKey,
                           QString &ACrptPublicKey, QString &AErrorMessage);

private:
    // Either a pointer to the caller's bytes or a file name; its definition lives beside the
    // operations that use it.
    struct Input;

    // code is one of the CryptoServiceFrame request codes and frame is the full request frame,
    // header included.
    bool exchange(quint8 code, const QByteArray &frame, QByteArray &document, QString &error) const;
    bool sign(const Input &input, const QString &id, const QString &password, const QDateTime &now,
              QByteArray &signature, TCertificateInfo &certificate, QString &error);
    bool envelop(const QString &prefix, const Input &input, const QString &id, const QString &password,
                 const QDateTime &now, QByteArray &soap, QString &error);
    bool createIap(const QString &prefix, const Input &input, QByteArray &iap, QString &signKey,
                   QString &crptKey, QString &error);

    // The port and host are used to open each connection; the two time-outs, in seconds, bound how
    // long each exchange can block.
    int m_portCS;
    QString m_hostCS;
    int m_reciveTimeout;
    int m_sendTimeout;
};

// The entry functions of the signing component: each makes a TCryptoOperation for the one call.
bool GetCertificateListFromCS(TArrayCertificateInfo &certificates, QString &error, const QString &host,
                              int port, int sendTimeout, int reciveTimeout);
bool SignStreamByCS(const QString &idCertificate, const QString &password, const QByteArray &content,
                    const QDateTime &signingTime, QByteArray &signature, TCertificateInfo &certificate,
                    QString &error, const QString &host, int port, int sendTimeout, int reciveTimeout);
bool VerifySignatureByCS(const QByteArray &content, const QByteArray &signature, TVerifyInfo &verifyInfo,
                         TCertificateInfo &certificate, QString &error, const QString &host, int port,
                         int sendTimeout, int reciveTimeout);
bool CreateIAPByCS(const QByteArray &envelopedSubscriber, QByteArray &certificateRequest,
                   QString &signPublicKey, QString &crptPublicKey, QString &error, const QString &host,
                   int port, int sendTimeout, int reciveTimeout);

// Defaults of the signing component for the service.
inline constexpr int DefaultCryptoPort = 49018;
// In seconds, so an exchange can wait up to five minutes to send and ten minutes to receive.
inline constexpr int DefaultCryptoSendTimeOut = 300;
inline constexpr int DefaultCryptoReciveTimeOut = 600;
// The loopback address, so by default the service is looked for on the same machine.
inline constexpr char DefaultCryptoServer[] = "127.0.0.1";
