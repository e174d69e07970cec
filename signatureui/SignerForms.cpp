/*
 * Builds the two signing dialogs and installs the PIN prompt for the token providers. The
 * certificate chooser keeps its Choose button disabled until the combo box shows non-empty text,
 * and mirrors that text into its tooltip. The password form masks its input and puts the focus on
 * it when shown. InstallTokenPinDialog registers a callback that shows the password form for a
 * container and returns whether the user confirmed it. It opens the dialog directly on the
 * application's thread, or from a worker thread through a blocking queued call.
 */
#include "SignerForms.h"

#include "Pkcs11Tokens.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

TChooseSignerForm::TChooseSignerForm(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("ChooseSignerForm"));
    setWindowTitle(QStringLiteral("Выберите сертификат для подписи:"));
    // CustomizeWindowHint turns off the default title-bar hints, and WindowTitleHint then adds
    // back only the title, so the frame shows no minimize, maximize or close buttons.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    lblCertName = new QLabel(QStringLiteral("Владелец:"), this);
    lblCertName->setObjectName(QStringLiteral("lblCertName"));
    edtCertName = new QComboBox(this);
    edtCertName->setObjectName(QStringLiteral("edtCertName"));
    edtCertName->setEditable(false);
    btnChoose = new QPushButton(QStringLiteral("Выбрать"), this);
    btnChoose->setObjectName(QStringLiteral("btnChoose"));
    btnChoose->setDefault(true);
    // Stays disabled until edtCertNameChange sees text; adding the first item to the empty combo
    // box makes it current and emits currentTextChanged, which enables the button.
    btnChoose->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblCertName);
    layout->addWidget(edtCertName);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnChoose);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Width can change freely while height stays between 119 and 160 pixels.
    resize(428, 119);
    setMinimumHeight(119);
    setMaximumHeight(160);

    connect(edtCertName, &QComboBox::currentTextChanged, this, &TChooseSignerForm::edtCertNameChange);
    connect(btnChoose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChooseSignerForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Set after the base showEvent so keyboard input lands in the combo box each time the dialog
    // appears.
    edtCertName->setFocus();
}

void TChooseSignerForm::edtCertNameChange()
{
    btnChoose->setEnabled(!edtCertName->currentText().isEmpty());
    // Lets a certificate name that the box cuts short still be read in full.
    edtCertName->setToolTip(edtCertName->currentText());
}

TEnterPasswordForm::TEnterPasswordForm(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("EnterPasswordForm"));
    setWindowTitle(QStringLiteral("Введите пароль для доступа к личному ключу"));
    lblPassword = new QLabel(QStringLiteral("Пароль:"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    btnOk = new QPushButton(QStringLiteral("Ввод"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(lblPassword);
    row->addWidget(edtPassword, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Unlike the chooser, this form fixes both width and height.
    setFixedSize(418, 102);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TEnterPasswordForm::CaptionFor(const QString &containerName)
{
    return QStringLiteral("Введите пароль для доступа к контейнеру \"") + containerName + QLatin1Char('"');
}

void TEnterPasswordForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    edtPassword->setFocus();
}

namespace {

bool askPin(const QString &containerName, QString &pin)
{
    // The parent may be null when no window is active; the stack form is destroyed when askPin
    // returns.
    TEnterPasswordForm form(QApplication::activeWindow());
    form.setWindowTitle(TEnterPasswordForm::CaptionFor(containerName));
    // Cancel or closing the window returns false and leaves pin as it was.
    if (form.exec() != QDialog::Accepted)
        return false;
    pin = form.edtPassword->text();
    return true;
}

} // namespace

void InstallTokenPinDialog()
{
    // Function-local flag: a second call returns before registering the prompt again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    platform::SetTokenPinPrompt([](const QString &containerName, QString &pin) {
        QCoreApplication *app = QCoreApplication::instance();
        // With no application object there is no thread to show the dialog on, so the prompt
        // reports no PIN.
        if (!app)
            return false;
        // A blocking queued call to the caller's own thread would deadlock, so the GUI thread
        // shows the dialog directly.
        if (QThread::currentThread() == app->thread())
            return askPin(containerName, pin);
        bool given = false;
        // Runs askPin on the application's thread and blocks the worker until the dialog closes,
        // so the captured references to given, containerName and pin stay valid throughout.
        QMetaObject::invokeMethod(
            app, [&] { given = askPin(containerName, pin); }, Qt::BlockingQueuedConnection);
        return given;
    });
}
