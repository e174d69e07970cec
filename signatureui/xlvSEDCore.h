#pragma once

#include "xlvSSVCore.h"

#include <QObject>
#include <memory>

class QWidget;

// Signs a buffer or a file for an interactive user: the choice of a certificate, the container's
// password, then the linked signing component. The seconds spent in the dialogs are added to the
// signing time the caller gives.
class TSignED : public QObject
{
    Q_OBJECT

public:
    explicit TSignED(QObject *owner = nullptr);
    ~TSignED() override;

    QString About() const { return QStringLiteral("XELVO ClientDSLogin v0.8"); }
    void SetAbout(const QString &) {}
    QString Password;
    QString ContainerNameAsContId() const { return FContainerNameAsContId; }
    void SetContainerNameAsContId(const QString &name);
    bool SilentMode = false;
    TSimpleSignVerify *SimpleSignVerify = nullptr;

    // False when the user cancelled; failures throw ESignatureError.
    bool SignBuffer(const QByteArray &msText, QByteArray &msSignature, TCertInfo *CertificateInfo,
                    const QDateTime &dtSigningTime);
    bool SignFile(const QString &sFileName, QByteArray &msSignature, TCertInfo *CertificateInfo,
                  const QDateTime &dtSigningTime);

    const TContainerInfo *ContainerInfo() const { return FContainerInfo.get(); }

private:
    void CheckSigner() const;
    bool ChooseSigner();
    bool AskPassword();

    QString FContainerNameAsContId;
    std::unique_ptr<TContainerInfo> FContainerInfo;
};
