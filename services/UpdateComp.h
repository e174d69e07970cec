#pragma once

#include "LoginWorker.h"
#include "ServiceIntf.h"
#include "ServiceSettings.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

class QLabel;

namespace services {

struct TUpdateInputs
{
    QString SoftwareID;
    QString Version;
    QString URL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http;
};

struct TUpdateResults
{
    QString ErrMsg;
    int ErrCode = 0;
};

// Asks the update service whether this version may be used (CheckVersionNew).
class TUpdateThread : public login::TWorker<TUpdateInputs, TUpdateResults>
{
public:
    TUpdateThread(TGetDataFromComponent getData, TSendDataToComponent sendData,
                  login::TSendErrorToComponent sendError, QObject *receiver);

protected:
    TUpdateResults Work(const TUpdateInputs &inputs) override;
};

// The waiting window of the version check; it runs the worker while it is shown.
class TFormSplashRefresher : public QDialog
{
    Q_OBJECT
public:
    TFormSplashRefresher(const TUpdateInputs &inputs, QWidget *parent = nullptr);
    ~TFormSplashRefresher() override;

    int Code() const { return m_code; }
    const QString &Text() const { return m_text; }

    QLabel *lblMessage;

    // Escape and the close box: ignored while the check runs, whose answer alone ends the window.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    TUpdateInputs m_inputs;
    int m_code = 1;
    QString m_text;
    bool m_answered = false;
    QPointer<TUpdateThread> m_worker;
};

// A failure that leaves Execute: the download link could not be obtained.
class EUpdateError : public std::exception
{
public:
    explicit EUpdateError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

enum class TLanguage { en, ru };

// The update check: prepares the per-user folder of the updater, tells where its settings file
// lies, asks the update service about this version and starts the updater when the user agrees.
class TUpdateComp
{
public:
    TUpdateComp();
    ~TUpdateComp();
    TUpdateComp(TUpdateComp &&) = default;

    QString SoftwareID;
    QString ServerPath;
    QString ProxyServer;
    QString ProxyUser;
    QString ProxyPass;
    protocol::HttpSettings Http; // time-out and certificate trust of the settings file
    TLanguage Language = TLanguage::ru;

    // The program file whose version is checked and whose folder is updated; default this program.
    QString ProgramFile;
    // Starts the updater detached; tests replace it to see the program and its arguments.
    std::function<bool(const QString &program, const QStringList &arguments, const QString &folder)>
        StartUpdater;
    // Whether the updater could replace the files in the program's folder; tests replace it, since
    // root may write anywhere.
    std::function<bool(const QString &folder)> ProgramFolderWritable;

    static bool IsXELVOTrader(const QString &strAppPath);
    QString GetIniPath(const QString &strAppPath) const;
    int PrepareFiles(const QString &strAppPath);
    static QString GetUserAppDir();
    // The per-user folder of a program: <data folder>/XELVO/<program name>.
    static QString UserFolder(const QString &strAppPath);
    // The updater started for an update of the program file.
    QString UpdaterPath() const;

    // 0 go on, 1 the updater was started, 2 stop. Throws EUpdateError when the download link
    // cannot be obtained.
    int Execute();

    const QString &ActVersion() const { return FActVersion; }

private:
    void ReadVersionInfo();
    QString CheckParameters() const;
    void RunVersionCheck(int &code, QString &text);

    QString FModuleName;
    QString FCurVersion;
    QString FActVersion;
    int FProxyPort = 0;
    QString FInitialDir;
    QString FDownloadURL;
    std::unique_ptr<IUpdateSrv> m_dmUpdate; // TDMUpdate: the client of the user-interface thread
};

} // namespace services
