#pragma once

#include "LoginWorker.h"
#include "ServiceSettings.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace services {

struct TMessageBoardInputs
{
    QString SoftwareID;
    QString URL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http;
};

// Fetches the notices (GetNotices); a refusal fails with the service's text and code -1.
class TMessageBoardThread : public login::TWorker<TMessageBoardInputs, QString>
{
public:
    TMessageBoardThread(TGetDataFromComponent getData, TSendDataToComponent sendData,
                        login::TSendErrorToComponent sendError, QObject *receiver);

protected:
    QString Work(const TMessageBoardInputs &inputs) override;
};

// The waiting window: runs the worker while shown, keeps the response.
class TfmBackground : public QDialog
{
    Q_OBJECT
public:
    TfmBackground(const TMessageBoardInputs &inputs, QWidget *parent = nullptr);
    ~TfmBackground() override;

    const QString &Response() const { return FResponse; }
    bool InProcess() const { return FInProcess; }

    QLabel *lbBackgroundMessage;

    // Escape and the close box: ignored while the notices are fetched.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    TMessageBoardInputs m_inputs;
    QString FResponse;
    bool FInProcess = false;
    QPointer<TMessageBoardThread> m_worker;
};

// The notices, read only.
class TfmMessageBoard : public QDialog
{
    Q_OBJECT
public:
    TfmMessageBoard(const QString &caption, const QString &text, QWidget *parent = nullptr);

    QPlainTextEdit *memNotices;
    QPushButton *btnClose;
};

// The notices text as the window shows it: a blank line between notices.
QString NoticesText(const QString &response);

// The notice board shown to traders after login.
class TMessageBoard
{
public:
    QString About() const { return QStringLiteral("XELVO MessageBoard v1.01"); }

    QString Caption = QStringLiteral("Доска объявлений");
    QString SoftwareID;
    QString URL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    protocol::HttpSettings Http; // time-out and certificate trust of the settings file

    const QString &ErrorMessage() const { return FErrorMessage; }

    // True when the service gave its notices (shown when there are any).
    bool Execute();

private:
    QString FErrorMessage;
};

} // namespace services
