#pragma once

#include "LoginThreads.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace login {

enum TLoginMode { lmUndefined = 0, lmPassword = 1, lmEDS = 2, lmIDCard = 3 };

// One entry of the certificate list: a key container holding a certificate.
struct TCertificateEntry
{
    QString FContainerName;
    int FProviderType = 0;
    std::shared_ptr<const TContainerInfo> FContainer; // kept by the dialog while a worker signs with it
};

class TfmClientLogin;

// Starts the worker of a signature mode with the dialog's callbacks; returns null when nothing started.
using TLoginThreadStarter = std::function<QPointer<TWorkerThread>(TfmClientLogin &dialog)>;
// Lists the key containers that hold a certificate; may throw.
using TContainerListSource = std::function<QList<TCertificateEntry>()>;

// The login dialog: three ways of logging in, each attempt on a worker thread.
class TfmClientLogin : public QDialog
{
    Q_OBJECT

public:
    // Provider of the local crypto service: the only one whose password is typed here.
    static constexpr int CryptoServiceProviderType = 99999;

    explicit TfmClientLogin(QWidget *parent = nullptr);
    ~TfmClientLogin() override;

    void SetConnection(const QString &softwareID, const QString &version, const QString &loginURL,
                       const QString &proxy, const QString &proxyUserName, const QString &proxyPassword,
                       const protocol::HttpSettings &http = {});

    QString SessionKey() const { return FSessionKey; }
    int TraderID() const { return FTraderID; }
    int FirmID() const { return FFirmID; }
    int Role() const { return FRole; }
    TLoginMode LoginMode() const { return FLoginMode; }
    bool IsLoginInProcess() const { return FIsLoginInProcess; }

    void CorrectInterface();
    void CheckIsEnoughDataToLogin();
    void RefreshCertificatesList();
    void SetLoginInProcess(bool running);

    // The worker callbacks.
    void GetDataForPasswordLogin(TPasswordLoginData &data) const;
    void GetCommonLoginData(TLoginCommonData &data) const;
    void GetDataForEDSLogin(TEDSLoginData &data) const;
    void ApplyLoginResult(const TLoginResult &result);
    void ShowLoginError(const EWorkerError *ErrorObject, int ErrorCode);

    // Used by tests to start other workers for a signature mode; empty restores the real one.
    static void SetLoginThreadStarter(TLoginMode mode, TLoginThreadStarter starter);
    // Used by tests to list other containers; empty restores the signing component's listing.
    static void SetContainerListSource(TContainerListSource source);
    // The signing component's list of the containers holding a certificate.
    static QList<TCertificateEntry> SigningComponentContainers();

    void reject() override;

    QFrame *PanelLoginByEDS = nullptr;
    QRadioButton *RadioButtonLoginByEDS = nullptr;
    QLabel *LabelLoginByEDSCertificateID = nullptr;
    QComboBox *ComboBoxLoginByEDSCertificateID = nullptr;
    QToolButton *ButtonRefreshCertificateList = nullptr;
    QLabel *LabelLoginByEDSCertificatePassword = nullptr;
    QLineEdit *EditLoginByEDSCertificatePassword = nullptr;

    QFrame *PanelLoginByIDCard = nullptr;
    QRadioButton *RadioButtonLoginByIDCard = nullptr;
    QLabel *ImageCardReader = nullptr;
    QLabel *ImageCardReaderDisabled = nullptr;
    QLabel *LabelLoginByIDCardHeader = nullptr;
    QLabel *LabelLoginByIDCardUL1 = nullptr;
    QLabel *LabelLoginByIDCardUL2 = nullptr;
    QLabel *LabelLoginByIDCardUL2Desc = nullptr;

    QFrame *PanelLoginByPassword = nullptr;
    QRadioButton *RadioButtonLoginByPassword = nullptr;
    QLabel *LabelLoginByPasswordUserName = nullptr;
    QLineEdit *EditLoginByPasswordUserName = nullptr;
    QLabel *LabelLoginByPasswordUserPassword = nullptr;
    QLineEdit *EditLoginByPasswordUserPassword = nullptr;

    QFrame *PanelDecision = nullptr;
    QPushButton *ButtonLogin = nullptr;
    QPushButton *ButtonCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BuildControls();
    void FormActivate();
    void ChangeMode(TLoginMode mode);
    void CertificateListChange();
    void ButtonLoginClick();
    bool SelectedContainer(TCertificateEntry *entry = nullptr) const;
    QPointer<TWorkerThread> StartPasswordThread();
    QPointer<TWorkerThread> StartSignatureThread(TLoginMode mode);

    TLoginMode FLoginMode = lmUndefined;
    bool FIsInEditMode = false;
    QList<TCertificateEntry> FCertificatesList;
    QString FSoftwareID;
    QString FVersion;
    QString FLoginURL;
    QString FProxy;
    QString FProxyUserName;
    QString FProxyPassword;
    protocol::HttpSettings FHttp;
    QString FSessionKey;
    int FTraderID = 0;
    int FFirmID = 0;
    int FRole = 0;
    bool FIsLoginInProcess = false;
    QPointer<TWorkerThread> FLoginThread;

    static std::map<TLoginMode, TLoginThreadStarter> &Starters();
    static TContainerListSource &ContainerSource();
};

} // namespace login
