#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Our stand-in for the Windows certificate stores and chain engine. The stores are folders under
// the user's data folder (<data>/TimberDesk/certificates):
//   personal/      the personal store: the user's own certificates (DER or PEM files)
//   trusted/       roots the current user trusts, beside the system's trust store
//   intermediate/  issuing certificates that help build chains, not trusted by themselves
//   crl/           revocation lists the chain engine checks
namespace platform {

QString CertificateStoreRoot();
// Used by tests to keep the stores in a temporary folder; empty restores the user's folder.
void SetCertificateStoreRoot(const QString &folder);

// Whether the settings file says to check no revocation at all (for machines without the lists);
// otherwise a certificate whose issuer has no list counts as of unknown revocation status.
bool RevocationCheckSkipped();
void SetRevocationCheckSkipped(bool skipped);

QString PersonalStoreFolder();
QString TrustedStoreFolder();
QString IntermediateStoreFolder();
QString CrlStoreFolder();

// The certificates of a folder as DER, in file name order; files that hold none are skipped.
QList<QByteArray> CertificatesInFolder(const QString &folder);

enum class ChainEngine { CurrentUser, LocalMachine };

// Status bits of a built chain, in the numbering of the Windows chain engine.
struct ChainStatus
{
    quint32 ErrorStatus = 0;
    quint32 InfoStatus = 0;
};

// Builds and checks the chain of a certificate (DER) at the given time (invalid: now). The local
// machine's engine trusts the system's trust store, the current user's also the user's trusted
// folder. extraCertificates (DER) help build the chain. With checkStoreRevocation the revocation
// lists of the store folder are checked for every certificate of the chain but a self-signed root;
// a certificate whose issuer has no list there is of unknown revocation status, as when the
// revocation server cannot be reached.
ChainStatus BuildCertificateChain(const QByteArray &certificate, const QList<QByteArray> &extraCertificates,
                                  ChainEngine engine, const QDateTime &time, bool checkStoreRevocation);

} // namespace platform
