#pragma once

#include "PathLoaderThread.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTextBrowser>
#include <QTimer>
#include <functional>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace services {

// Where the dialog takes the system's proxy, the default browser and that browser's proxy from.
// The program uses the platform's; tests give their own.
struct ProxySources
{
    std::function<QString()> systemProxy;
    std::function<int()> defaultBrowser;
    std::function<QString(int browser)> browserProxy;

    static ProxySources platform();
};

// The tips box: links are detected in the text and a left click reports the link instead of
// following it.
class TRichEditURL : public QTextBrowser
{
    Q_OBJECT
public:
    explicit TRichEditURL(QWidget *parent = nullptr);
    // Plain text lines; bold lines are marked by the caller. Links become clickable.
    void appendLine(const QString &text, bool bold = false);

signals:
    void OnURLClick(const QString &url);
};

// The connection dialog of path discovery: waits ConnectionDelay, runs the worker, shows failures
// with advice, lets the user change the proxy, stop and try again.
class TfmPathLoaderConnection : public QDialog
{
    Q_OBJECT
public:
    enum ShowMode { smConnecting = 0, smStopped = 1, smFailed = 2 };

    struct Settings
    {
        QString Caption;
        QStringList PathLoaderURL; // endpoint lines
        int ConnectionDelay = 3;
        bool AllowSetProxy = true;
        QString SoftwareID;
        QString MenuID;
        QString Proxy;
        QString ProxyUserName;
        QString ProxyPassword;
        protocol::HttpSettings Http;
        QString SupportMail;
    };

    TfmPathLoaderConnection(const Settings &settings, const ProxySources &sources, QWidget *parent = nullptr);
    ~TfmPathLoaderConnection() override;

    // Starts the delay timer; exec() then shows the dialog.
    void Start();

    // Timer tick and buttons, callable as methods.
    void tmrDelayTimer();
    void btnAbortClick();
    void btnTryAgainClick();
    void ChooseProxy(int tag);

    void SetShowMode(int mode);
    void FillTips();
    // The link as opened: a mailto link gets the subject and the error report as its body.
    QString LinkToOpen(const QString &url) const;

    int ShowMode() const { return FShowMode; }
    bool InProcess() const { return FInProcess; }
    int ErrorCode() const { return FErrorCode; }
    const QString &ErrorMessage() const { return FErrorMessage; }
    const QString &MenuList() const { return FMenuList; }
    const QString &PathList() const { return FPathList; }
    const QString &SystemProxy() const { return FSystemProxy; }
    const QString &DefaultProxy() const { return FDefaultProxy; }
    int DelayInterval() const { return tmrDelay->interval(); }
    bool DelayRunning() const { return tmrDelay->isActive(); }
    // The proxy as handed on: empty while the field shows the system's proxy.
    QString ProxyForRequest() const;
    QString ProxyUserName() const;
    QString ProxyPassword() const;
    // The running worker, for tests that wait for an abandoned one to end.
    QPointer<TPathLoaderThread> Worker() const { return m_worker; }

    // Opens a link with the system's handler; tests replace it to see the link.
    std::function<bool(const QString &link)> OpenURL;

signals:
    void showModeChanged(int mode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void done(int result) override;

private:
    void StartConnection();
    void AbortConnection();
    void redtTipsURLClick(const QString &url);
    void GetData(TPathLoaderInputs &inputs) const;
    void SendData(const TPathLoaderResults &results);
    void SendError(const login::EWorkerError *error, int errorCode);
    void buildProxyMenu(const ProxySources &sources);

    Settings m_settings;
    bool FInProcess = false;
    int FShowMode = smConnecting;
    QString FStatusMessage;
    int FErrorCode = 0;
    QString FErrorMessage;
    QString FSystemProxy;
    QString FDefaultProxy;
    int FDefaultBrowser = 5;
    QString FMenuList;
    QString FPathList;
    QPointer<TPathLoaderThread> m_worker;

public:
    QWidget *pnlStatus;
    QLabel *imgConnection;
    QLabel *imgAbort;
    QLabel *imgError;
    QLabel *lblStatus;
    QWidget *pnlTips;
    TRichEditURL *redtTips;
    QWidget *pnlAction;
    QPushButton *btnAbort;
    QPushButton *btnTryAgain;
    QWidget *pnlProxy;
    QGroupBox *gbProxy;
    QLabel *lblProxyServer;
    QLineEdit *edtProxyServer;
    QLabel *lblProxyUser;
    QLineEdit *edtProxyUser;
    QLabel *lblProxyPassword;
    QLineEdit *edtProxyPassword;
    QToolButton *btnImportProxy;
    QMenu *pmnuProxy;
    QAction *miIE;
    QAction *miFirefox;
    QAction *miOpera;
    QAction *miChrome;
    QAction *miSafari;
    QTimer *tmrDelay;

    static constexpr int StatusHeight = 64;
    static constexpr int TipsHeight = 228;
    static constexpr int ActionHeight = 49;
    static constexpr int ProxyHeight = 127;
};

} // namespace services
