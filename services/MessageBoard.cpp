/*
 * Fetches one application's notices from a SOAP service and shows them. TMessageBoard::Execute
 * checks its settings and runs the frameless TfmBackground dialog, whose first showEvent starts a
 * TMessageBoardThread worker. The worker's Work calls GetNotices, and its success or error
 * callback accepts or rejects the waiting dialog. Execute then shows any non-blank response in
 * TfmMessageBoard.
 */
#include "MessageBoard.h"

#include "MessageBox.h"
#include "ServiceIntf.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace services {

namespace {

// Puts the widget's centre on the centre of the primary screen's full geometry, and does nothing
// when there is no primary screen.
void centreOnScreen(QWidget *w)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        w->move(screen->geometry().center() - w->rect().center());
}

} // namespace

TMessageBoardThread::TMessageBoardThread(TGetDataFromComponent getData, TSendDataToComponent sendData,
                                         login::TSendErrorToComponent sendError, QObject *receiver)
    : TWorker(std::move(getData), std::move(sendData), std::move(sendError), receiver)
{
}

// On failure, response carries the service's text, which becomes the thrown error with FErrorCode
// set to -1.
QString TMessageBoardThread::Work(const TMessageBoardInputs &inputs)
{
    IXELVOInfo srv;
    login::SetUpSoapClient(srv.client(), inputs.URL, IXELVOInfo::ServicePath, inputs.Http, inputs.Proxy,
                           inputs.ProxyUserName, inputs.ProxyPassword);
    QString response;
    if (!srv.GetNotices(inputs.SoftwareID, response)) {
        FErrorCode = -1;
        throw login::EWorkerError(response);
    }
    return response;
}

TfmBackground::TfmBackground(const TMessageBoardInputs &inputs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_inputs(inputs)
{
    setObjectName(QStringLiteral("fmBackground"));
    setFixedSize(413, 98);
    lbBackgroundMessage = new QLabel(QStringLiteral("Ожидайте, идет получение данных..."), this);
    lbBackgroundMessage->setObjectName(QStringLiteral("lbBackgroundMessage"));
    lbBackgroundMessage->setAlignment(Qt::AlignCenter);
    // The label covers the whole fixed-size dialog, so its centre alignment centres the text in
    // the window.
    lbBackgroundMessage->setGeometry(rect());
    centreOnScreen(this);
}

// Abandons a worker that is still alive when the dialog goes away; the QPointer is null once the
// worker object is gone.
TfmBackground::~TfmBackground()
{
    if (m_worker)
        m_worker->Abandon();
}

void TfmBackground::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // showEvent can run again if the dialog is hidden and shown, and the guard keeps it to one
    // worker per dialog.
    if (FInProcess || m_worker)
        return;
    FInProcess = true;
    // The input callback hands over the settings copied in the constructor. The success callback
    // stores the response before accept, so Execute can read it after exec returns. Both callbacks
    // clear FInProcess first, because reject does nothing while it is set.
    m_worker = login::StartWorker<TMessageBoardThread>(
        [this](TMessageBoardInputs &in) { in = m_inputs; },
        [this](const QString &response) {
            FInProcess = false;
            FResponse = response;
            accept();
        },
        [this](const login::EWorkerError *e, int code) {
            FInProcess = false;
            ui::MessageBox::show(this, ui::Icon::NoIcon, windowTitle(), login::ErrorDisplayText(e, code));
            reject();
        },
        this);
}

// Escape and the close box call reject. While FInProcess is set they are ignored, so during a
// fetch the dialog closes only through the worker's callbacks.
void TfmBackground::reject()
{
    if (!FInProcess)
        QDialog::reject();
}

TfmMessageBoard::TfmMessageBoard(const QString &caption, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fmMessageBoard"));
    setWindowTitle(caption);
    setFixedSize(480, 360);
    auto *layout = new QVBoxLayout(this);
    memNotices = new QPlainTextEdit(this);
    memNotices->setObjectName(QStringLiteral("memNotices"));
    memNotices->setReadOnly(true);
    memNotices->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memNotices->setPlainText(text);
    layout->addWidget(memNotices);
    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(btnClose, 0, Qt::AlignHCenter);
    centreOnScreen(this);
}

// Drops every CR and doubles every LF; for example "a\r\nb" becomes "a\n\nb".
QString NoticesText(const QString &response)
{
    QString text = response;
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1String("\n\n"));
    return text;
}

// FErrorMessage is set only for the two missing settings. A failed fetch returns false with an
// empty message, its text already shown in TfmBackground's message box.
bool TMessageBoard::Execute()
{
    FErrorMessage.clear();
    if (URL.isEmpty()) {
        FErrorMessage = QStringLiteral("Не задан путь подключения");
        return false;
    }
    if (SoftwareID.isEmpty()) {
        FErrorMessage = QStringLiteral("Не задан идентификатор приложения");
        return false;
    }

    QString response;
    {
        // The waiting dialog lives only in this block, so it and its worker are gone before the
        // notice window opens.
        TfmBackground background({SoftwareID, URL, Proxy, ProxyUserName, ProxyPassword, Http});
        if (background.exec() != QDialog::Accepted)
            return false;
        response = background.Response();
    }
    // A blank response still counts as success, with nothing shown.
    if (!response.trimmed().isEmpty()) {
        TfmMessageBoard board(Caption, NoticesText(response));
        board.exec();
    }
    return true;
}

} // namespace services
