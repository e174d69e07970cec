#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The document signer's choice of a certificate.
class TChooseSignerForm : public QDialog
{
    Q_OBJECT

public:
    explicit TChooseSignerForm(QWidget *owner = nullptr);

    QLabel *lblCertName = nullptr;
    QComboBox *edtCertName = nullptr;
    QPushButton *btnChoose = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void edtCertNameChange();
};

// The password (PIN) of a key container.
class TEnterPasswordForm : public QDialog
{
    Q_OBJECT

public:
    explicit TEnterPasswordForm(QWidget *owner = nullptr);

    // "Введите пароль для доступа к контейнеру "<name>""
    static QString CaptionFor(const QString &containerName);

    QLabel *lblPassword = nullptr;
    QLineEdit *edtPassword = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
};

// Lets the token providers ask for their PIN with TEnterPasswordForm on the user-interface thread,
// also when the signing runs on a worker thread. Installed once; later calls change nothing.
void InstallTokenPinDialog();
