/*
 * Signs a buffer or file for a user in one pass through SignBuffer. Unless SilentMode is set, it
 * lets the user pick a container and enter its password. It then fills in the container's details
 * through SimpleSignVerify and signs with SignByCont. The chosen container's name and a copy of
 * its info stay cached in FContainerNameAsContId and FContainerInfo for the next call.
 * SimpleSignVerify must be set before signing. ESignatureError reports failures, and a false
 * result means the user cancelled.
 */
#include "xlvSEDCore.h"

#include "SignerForms.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

// Starts with an empty container info, so FContainerInfo is non-null until
// SetContainerNameAsContId drops it.
TSignED::TSignED(QObject *owner) : QObject(owner), FContainerInfo(std::make_unique<TContainerInfo>()) {}

TSignED::~TSignED() = default;

void TSignED::SetContainerNameAsContId(const QString &name)
{
    // Drops the cached info only when it belongs to the name being replaced; SignBuffer later
    // makes a fresh empty one and fills it for the new name.
    if (FContainerInfo && FContainerNameAsContId == FContainerInfo->ContainerName)
        FContainerInfo.reset();
    FContainerNameAsContId = name;
}

void TSignED::CheckSigner() const
{
    if (!SimpleSignVerify)
        throw ESignatureError(objectName() + QStringLiteral(": Не заданно свойство SimpleSignVerify "));
}

bool TSignED::ChooseSigner()
{
    TContainerList list;
    SimpleSignVerify->GetContainerList(list, coListWithCert);
    if (list.isEmpty())
        throw ESignatureError(QStringLiteral(
            "Нет ни одного подходящего сертификата.\nЕсли у вас есть носитель ключевой информации, "
            "вставьте его в USB-порт компьютера.\nЕсли носителя нет, убедитесь, что CryptoService "
            "запущен и повторите операцию"));
    int chosen = 0;
    // With exactly one container no dialog is shown and index 0 is taken.
    if (list.size() > 1) {
        TChooseSignerForm form(QApplication::activeWindow());
        for (const TContainerListEntry &e : qAsConst(list)) {
            const TContainerInfo &c = *e.Container;
            // CryptoService containers are shown by container name, others by certificate name, in
            // list order, so the combo index equals the list index.
            form.edtCertName->addItem(c.ProviderType == provider_type::CryptoService ? c.ContainerName
                                                                                     : c.CertData().CertName);
        }
        // Nothing is preselected: accepting without a choice leaves index -1, which the range
        // check below treats as a cancel.
        form.edtCertName->setCurrentIndex(-1);
        if (form.exec() != QDialog::Accepted)
            return false;
        chosen = form.edtCertName->currentIndex();
        if (chosen < 0 || chosen >= list.size())
            return false;
    }
    FContainerNameAsContId = list.at(chosen).Container->ContainerName;
    // The entry is copied, because list goes out of scope on return.
    FContainerInfo = std::make_unique<TContainerInfo>(*list.at(chosen).Container);
    return true;
}

bool TSignED::AskPassword()
{
    TEnterPasswordForm form(QApplication::activeWindow());
    // Needs FContainerInfo set; SignBuffer calls this only after ChooseSigner has filled it.
    form.setWindowTitle(TEnterPasswordForm::CaptionFor(FContainerInfo->ContainerName));
    if (form.exec() != QDialog::Accepted)
        return false;
    // The password stays on the object and is reused by later calls, SilentMode ones included.
    Password = form.edtPassword->text();
    return true;
}

bool TSignED::SignBuffer(const QByteArray &msText, QByteArray &msSignature, TCertInfo *CertificateInfo,
                         const QDateTime &dtSigningTime)
{
    CheckSigner();
    // Counts the whole seconds spent in the dialogs; it ticks through their event loops.
    QTimer timer;
    timer.setInterval(1000);
    int ticks = 0;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    // Without a valid signing time the timer never starts and ticks stays 0.
    if (dtSigningTime.isValid())
        timer.start();

    if (!SilentMode) {
        if (!ChooseSigner())
            return false;
        if (FContainerInfo->IsPasswordSet && !AskPassword())
            return false;
    }
    if (FContainerNameAsContId.trimmed().isEmpty())
        throw ESignatureError(QStringLiteral("Не задано имя контейнера."));
    // Rebuilds the cache after SetContainerNameAsContId dropped it.
    if (!FContainerInfo)
        FContainerInfo = std::make_unique<TContainerInfo>();
    // Details are fetched only when the cache holds another container's name; info for a
    // CryptoService container is used as it stands.
    if (FContainerInfo->ProviderType != provider_type::CryptoService &&
        FContainerNameAsContId != FContainerInfo->ContainerName)
        SimpleSignVerify->GetContainerInfo(FContainerNameAsContId, *FContainerInfo,
                                           FContainerInfo->ProviderType);
    timer.stop();
    // Example: a given time of 10:00:00 with 7.4 s spent in the dialogs gives 7 ticks, so the
    // signature is dated 10:00:07; an invalid time is passed on as invalid.
    const QDateTime signingTime = dtSigningTime.isValid() ? dtSigningTime.addSecs(ticks) : QDateTime();
    SimpleSignVerify->SignByCont(*FContainerInfo, Password, msText, msSignature, CertificateInfo,
                                 signingTime);
    return true;
}

bool TSignED::SignFile(const QString &sFileName, QByteArray &msSignature, TCertInfo *CertificateInfo,
                       const QDateTime &dtSigningTime)
{
    CheckSigner();
    QFile file(sFileName);
    // Any failure to open is reported as the file being used by another process.
    if (!file.open(QIODevice::ReadOnly))
        throw ESignatureError(
            QStringLiteral("Выполнение операции невозможно, т.к. файл %1 используется другим процессом.")
                .arg(sFileName));
    // The whole file is read into memory before signing.
    return SignBuffer(file.readAll(), msSignature, CertificateInfo, dtSigningTime);
}
