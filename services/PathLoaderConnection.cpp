/*
 * A dialog that runs one discovery request in a background worker and shows its progress, failure
 * advice and proxy settings. Start shows the connecting mode and arms tmrDelay. When the timer
 * fires, StartConnection launches a TPathLoaderThread; its GetData reads the endpoints and the
 * current proxy fields. SendData accepts the dialog with the menu and path lists, while SendError
 * switches it to the failed mode. SetShowMode sets the pictures, buttons, status text, visible
 * panels and dialog height for each mode. Links in the failure tips open through OpenURL, and
 * mailto links get a body describing the error.
 */
#include "PathLoaderConnection.h"

#include "DefaultBrowser.h"
#include "SystemProxy.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace services {

namespace {

// Long enough that a hint stays while it is read.
constexpr int HintDisplayMs = 999999;

// Shown by eventFilter only while the pointer is over the caption word it explains.
const QString ProxyGroupHint =
    QStringLiteral("Прокси – промежуточный компьютер, который является посредником между\n"
                   "Вашим компьютером и Интернетом. Через него проходят все Ваши обращения\n"
                   "в Интернет. Прокси их обрабатывает, и результаты передает Вам.");

QString linkified(const QString &text)
{
    static const QRegularExpression link(QStringLiteral(R"re((?:https?://|mailto:)[^\s<>()"]+)re"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString html;
    int at = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        html += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        const QString url = m.captured().toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%1</a>").arg(url);
        at = m.capturedEnd();
    }
    return html + text.mid(at).toHtmlEscaped();
}

// Values put into a mailto body: blanks and the characters that would end the value are escaped.
QString bodyValue(const QString &text)
{
    // "%" is replaced first; replacing it later would escape again the "%" of %26, %23 and %0D%0A.
    // Worked example: "a&b\r\nc" becomes "a%26b%0D%0Ac". Spaces are left for LinkToOpen, which
    // replaces them over the whole body.
    QString s = text;
    s.replace(QLatin1Char('%'), QLatin1String("%25"));
    s.replace(QLatin1Char('&'), QLatin1String("%26"));
    s.replace(QLatin1Char('#'), QLatin1String("%23"));
    s.replace(QLatin1Char('\n'), QLatin1String("%0D%0A"));
    s.remove(QLatin1Char('\r'));
    return s;
}

// All three status pictures share one 32x32 spot at the panel's top left; SetShowMode makes at
// most one of them visible.
QLabel *picture(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(16, 16, 32, 32);
    return label;
}

// A status picture is taken from the style when it is first shown: each look-up searches the icon
// theme's folders, and two of the three pictures are seldom shown at all.
void showPicture(QLabel *label, QStyle::StandardPixmap which, bool shown)
{
    // A null pixmap means the picture is not loaded yet; once it is set, later calls only change
    // visibility.
    if (shown && label->pixmap(Qt::ReturnByValue).isNull())
        label->setPixmap(label->style()->standardIcon(which).pixmap(32, 32));
    label->setVisible(shown);
}

} // namespace

// The platform's proxy and browser look-ups; tests pass their own ProxySources instead.
ProxySources ProxySources::platform()
{
    return {&platform::GetSystemProxy, &platform::GetDefaultBrowser, &platform::GetDefaultBrowserProxy};
}

// The browser follows no link by itself; a click is only reported as decoded text through
// OnURLClick, and the dialog decides how to open it.
TRichEditURL::TRichEditURL(QWidget *parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { emit OnURLClick(url.toString(QUrl::FullyDecoded)); });
}

// Each call adds one paragraph, and an empty text adds an empty line.
void TRichEditURL::appendLine(const QString &text, bool bold)
{
    const QString html = linkified(text);
    append(bold ? QStringLiteral("<b>%1</b>").arg(html) : html);
}

// OpenURL defaults to the desktop's URL handler and can be replaced. Widgets sit at fixed
// positions inside fixed-height panels stacked with no spacing; SetShowMode hides panels and
// resizes the dialog to the visible stack.
TfmPathLoaderConnection::TfmPathLoaderConnection(const Settings &settings, const ProxySources &sources,
                                                 QWidget *parent)
    : QDialog(parent), OpenURL([](const QString &link) { return QDesktopServices::openUrl(QUrl(link)); }),
      m_settings(settings)
{
    setObjectName(QStringLiteral("fmPathLoaderConnection"));
    setWindowTitle(settings.Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlStatus = new QWidget(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFixedHeight(StatusHeight);
    imgConnection = picture(pnlStatus, "imgConnection");
    imgAbort = picture(pnlStatus, "imgAbort");
    imgError = picture(pnlStatus, "imgError");
    lblStatus = new QLabel(pnlStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(64, 8, 340, 48);
    lblStatus->setWordWrap(true);
    layout->addWidget(pnlStatus);

    pnlTips = new QWidget(this);
    pnlTips->setObjectName(QStringLiteral("pnlTips"));
    pnlTips->setFixedHeight(TipsHeight);
    redtTips = new TRichEditURL(pnlTips);
    redtTips->setObjectName(QStringLiteral("redtTips"));
    redtTips->setGeometry(8, 0, 404, TipsHeight - 8);
    connect(redtTips, &TRichEditURL::OnURLClick, this, &TfmPathLoaderConnection::redtTipsURLClick);
    layout->addWidget(pnlTips);

    pnlAction = new QWidget(this);
    pnlAction->setObjectName(QStringLiteral("pnlAction"));
    pnlAction->setFixedHeight(ActionHeight);
    btnAbort = new QPushButton(QStringLiteral("Прервать"), pnlAction);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnTryAgain = new QPushButton(QStringLiteral("Попробовать снова"), pnlAction);
    btnTryAgain->setObjectName(QStringLiteral("btnTryAgain"));
    for (QPushButton *b : {btnAbort, btnTryAgain}) {
        b->setGeometry(130, 12, 160, 25);
        b->setAutoDefault(false);
    }
    connect(btnAbort, &QPushButton::clicked, this, &TfmPathLoaderConnection::btnAbortClick);
    connect(btnTryAgain, &QPushButton::clicked, this, &TfmPathLoaderConnection::btnTryAgainClick);
    layout->addWidget(pnlAction);

    pnlProxy = new QWidget(this);
    pnlProxy->setObjectName(QStringLiteral("pnlProxy"));
    pnlProxy->setFixedHeight(ProxyHeight);
    gbProxy = new QGroupBox(QStringLiteral("Настройка прокси для доступа в Интернет"), pnlProxy);
    gbProxy->setObjectName(QStringLiteral("gbProxy"));
    gbProxy->setGeometry(8, 0, 404, ProxyHeight - 8);
    // Creates a caption and edit pair on the row at y; the label sits 3 pixels lower so it lines
    // up with the 21-pixel-high edit.
    const auto addRow = [this](QLabel *&label, const char *labelName, const QString &caption,
                               QLineEdit *&edit, const char *editName, int y, int width) {
        label = new QLabel(caption, gbProxy);
        label->setObjectName(QLatin1String(labelName));
        label->setGeometry(12, y + 3, 96, 17);
        edit = new QLineEdit(gbProxy);
        edit->setObjectName(QLatin1String(editName));
        edit->setGeometry(110, y, width, 21);
    };
    addRow(lblProxyServer, "lblProxyServer", QStringLiteral("Сервер:порт"), edtProxyServer, "edtProxyServer",
           22, 250);
    addRow(lblProxyUser, "lblProxyUser", QStringLiteral("Пользователь"), edtProxyUser, "edtProxyUser", 52,
           280);
    addRow(lblProxyPassword, "lblProxyPassword", QStringLiteral("Пароль"), edtProxyPassword,
           "edtProxyPassword", 82, 280);
    edtProxyPassword->setEchoMode(QLineEdit::Password);
    edtProxyServer->setToolTip(
        QStringLiteral("Если не заполнено, берется системный прокси (из Internet Explorer)"));
    btnImportProxy = new QToolButton(gbProxy);
    btnImportProxy->setObjectName(QStringLiteral("btnImportProxy"));
    btnImportProxy->setText(QStringLiteral("..."));
    btnImportProxy->setGeometry(364, 22, 30, 21);
    btnImportProxy->setToolTip(QStringLiteral("Импорт настроек прокси из браузера"));
    gbProxy->setToolTip(ProxyGroupHint);
    // These three widgets' tool tips go through eventFilter, which keeps them up for
    // HintDisplayMs.
    for (QWidget *w : {static_cast<QWidget *>(gbProxy), static_cast<QWidget *>(edtProxyServer),
                       static_cast<QWidget *>(btnImportProxy)})
        w->installEventFilter(this);
    layout->addWidget(pnlProxy);
    layout->addStretch();

    tmrDelay = new QTimer(this);
    tmrDelay->setObjectName(QStringLiteral("tmrDelay"));
    // The timer repeats, but tmrDelayTimer stops it at its first timeout, so each Start fires it
    // once; Start sets the real interval.
    tmrDelay->setSingleShot(false);
    tmrDelay->setInterval(100);
    connect(tmrDelay, &QTimer::timeout, this, &TfmPathLoaderConnection::tmrDelayTimer);

    // Must run before the proxy edit is filled, because it sets the FSystemProxy used as the
    // fallback below.
    buildProxyMenu(sources);
    connect(btnImportProxy, &QToolButton::clicked, this, [this] { pmnuProxy->popup(QCursor::pos()); });

    // Without a proxy in the settings the edit shows the system proxy, and ProxyForRequest turns
    // that same text back into an empty proxy.
    edtProxyServer->setText(settings.Proxy.isEmpty() ? FSystemProxy : settings.Proxy);
    edtProxyUser->setText(settings.ProxyUserName);
    edtProxyPassword->setText(settings.ProxyPassword);
    // Sets the first look and size; no request starts until Start is called.
    SetShowMode(smConnecting);
}

// A worker still running when the dialog is destroyed is abandoned.
TfmPathLoaderConnection::~TfmPathLoaderConnection()
{
    AbortConnection();
}

void TfmPathLoaderConnection::buildProxyMenu(const ProxySources &sources)
{
    // Missing look-ups fall back: the browser to dbOther, the system proxy to empty, and the
    // browser proxy to the system proxy.
    FDefaultBrowser = sources.defaultBrowser ? sources.defaultBrowser() : int(platform::dbOther);
    FSystemProxy = sources.systemProxy ? sources.systemProxy() : QString();
    FDefaultProxy = sources.browserProxy ? sources.browserProxy(FDefaultBrowser) : FSystemProxy;

    pmnuProxy = new QMenu(this);
    pmnuProxy->setObjectName(QStringLiteral("pmnuProxy"));
    const struct
    {
        QAction **action;
        const char *name;
        const char *browser;
        QStyle::StandardPixmap icon;
    } items[] = {{&miIE, "miIE", "Internet Explorer", QStyle::SP_ComputerIcon},
                 {&miFirefox, "miFirefox", "Mozilla Firefox", QStyle::SP_DriveNetIcon},
                 {&miOpera, "miOpera", "Opera", QStyle::SP_DriveNetIcon},
                 {&miChrome, "miChrome", "Google Chrome", QStyle::SP_DriveNetIcon},
                 {&miSafari, "miSafari", "Apple Safari", QStyle::SP_DriveNetIcon}};
    // The tag is each item's index and its data. Item 0, the system proxy, is always visible; of
    // the others, only the one whose index equals FDefaultBrowser is. Each visible text is
    // replaced by the proxy it would set, or a no-proxy text when that proxy is empty.
    for (int tag = 0; tag < 5; ++tag) {
        QAction *a =
            pmnuProxy->addAction(style()->standardIcon(items[tag].icon), QLatin1String(items[tag].browser));
        a->setObjectName(QLatin1String(items[tag].name));
        a->setData(tag);
        a->setVisible(tag == 0 || tag == FDefaultBrowser);
        const QString proxy = tag == 0 ? FSystemProxy : FDefaultProxy;
        a->setText(proxy.isEmpty() ? QStringLiteral("без прокси") : proxy);
        connect(a, &QAction::triggered, this, [this, tag] { ChooseProxy(tag); });
        *items[tag].action = a;
    }
}

// Tag 0 picks the system proxy; every other tag picks the default browser's proxy, the only
// browser item shown.
void TfmPathLoaderConnection::ChooseProxy(int tag)
{
    edtProxyServer->setText(tag == 0 ? FSystemProxy : FDefaultProxy);
}

// Waits ConnectionDelay seconds only when the proxy may be edited and the delay is positive; for
// example, 3 gives 3000 ms. Otherwise the request starts after 100 ms. The dialog is centred on
// the work area before the wait.
void TfmPathLoaderConnection::Start()
{
    SetShowMode(smConnecting);
    const bool delayed = m_settings.AllowSetProxy && m_settings.ConnectionDelay > 0;
    tmrDelay->setInterval(delayed ? m_settings.ConnectionDelay * 1000 : 100);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        move(work.center().x() - width() / 2, work.center().y() - height() / 2);
    }
    tmrDelay->start();
}

// Stops the repeating timer so it starts only one request.
void TfmPathLoaderConnection::tmrDelayTimer()
{
    tmrDelay->stop();
    StartConnection();
}

// Abandons any earlier worker and clears the previous results and error, so a retry never reports
// values from the failed attempt.
void TfmPathLoaderConnection::StartConnection()
{
    AbortConnection();
    FMenuList.clear();
    FPathList.clear();
    FErrorCode = 0;
    FErrorMessage.clear();
    FInProcess = true;
    m_worker = login::StartWorker<TPathLoaderThread>(
        [this](TPathLoaderInputs &in) { GetData(in); }, [this](const TPathLoaderResults &r) { SendData(r); },
        [this](const login::EWorkerError *e, int code) { SendError(e, code); }, this);
}

// With no worker, only FInProcess is cleared; the pointer is dropped so later calls leave the
// abandoned worker alone.
void TfmPathLoaderConnection::AbortConnection()
{
    if (m_worker)
        m_worker->Abandon();
    m_worker = nullptr;
    FInProcess = false;
}

// The dialog stays open in the stopped mode, where the proxy panel and the try-again button
// appear.
void TfmPathLoaderConnection::btnAbortClick()
{
    tmrDelay->stop();
    if (FInProcess)
        AbortConnection();
    SetShowMode(smStopped);
}

void TfmPathLoaderConnection::btnTryAgainClick()
{
    SetShowMode(smConnecting);
    StartConnection();
}

// Text equal to the system proxy is sent as empty, meaning the system setting; any other text,
// including a proxy picked from the browser menu, is sent as typed.
QString TfmPathLoaderConnection::ProxyForRequest() const
{
    const QString proxy = edtProxyServer->text();
    return proxy == FSystemProxy ? QString() : proxy;
}

QString TfmPathLoaderConnection::ProxyUserName() const
{
    return edtProxyUser->text();
}

QString TfmPathLoaderConnection::ProxyPassword() const
{
    return edtProxyPassword->text();
}

void TfmPathLoaderConnection::GetData(TPathLoaderInputs &inputs) const
{
    // The endpoints are passed as one string, one endpoint per line.
    inputs.APathLoaderURL = m_settings.PathLoaderURL.join(QLatin1Char('\n'));
    inputs.AProxy = ProxyForRequest();
    inputs.AProxyUserName = ProxyUserName();
    inputs.AProxyPassword = ProxyPassword();
    inputs.SoftwareID = m_settings.SoftwareID;
    inputs.MenuID = m_settings.MenuID;
    inputs.Http = m_settings.Http;
}

// The worker has finished, so the pointer is dropped before accept, and done's AbortConnection has
// nothing left to abandon.
void TfmPathLoaderConnection::SendData(const TPathLoaderResults &results)
{
    FInProcess = false;
    m_worker = nullptr;
    FMenuList = results.MenuList;
    FPathList = results.PathList;
    accept();
}

// The code and text are stored before SetShowMode, which reads FErrorCode for the tips, the status
// line and the proxy fields.
void TfmPathLoaderConnection::SendError(const login::EWorkerError *error, int errorCode)
{
    FInProcess = false;
    m_worker = nullptr;
    FErrorCode = errorCode;
    FErrorMessage = login::ErrorDisplayText(error, errorCode);
    SetShowMode(smFailed);
}

void TfmPathLoaderConnection::SetShowMode(int mode)
{
    FShowMode = mode;
    showPicture(imgConnection, QStyle::SP_BrowserReload, mode == smConnecting);
    showPicture(imgAbort, QStyle::SP_MediaStop, mode == smStopped);
    showPicture(imgError, QStyle::SP_MessageBoxCritical, mode == smFailed);
    btnAbort->setVisible(mode == smConnecting);
    btnTryAgain->setVisible(mode != smConnecting);

    // The proxy fields are locked while connecting, when the settings forbid a proxy, and after
    // error -1.
    const bool proxyEditable = mode != smConnecting && m_settings.AllowSetProxy && FErrorCode != -1;
    for (QWidget *w : {static_cast<QWidget *>(edtProxyServer), static_cast<QWidget *>(edtProxyUser),
                       static_cast<QWidget *>(edtProxyPassword), static_cast<QWidget *>(btnImportProxy),
                       static_cast<QWidget *>(lblProxyServer), static_cast<QWidget *>(lblProxyUser),
                       static_cast<QWidget *>(lblProxyPassword)})
        w->setEnabled(proxyEditable);

    // Every mode other than connecting and stopped, that is the failed mode, fills the tips and
    // picks its status line by FErrorCode.
    switch (mode) {
    case smConnecting:
        FStatusMessage = QStringLiteral("Идет соединение с ЭЛВО");
        break;
    case smStopped:
        FStatusMessage = QStringLiteral("Соединение прервано пользователем");
        break;
    default:
        FillTips();
        FStatusMessage = FErrorCode == -1 ? QStringLiteral("Ошибка обработки запроса на подключение")
                                          : QStringLiteral("Ошибка соединения");
        break;
    }
    lblStatus->setText(FStatusMessage);

    const bool showTips = mode == smFailed;
    const bool showProxy = mode != smConnecting && m_settings.AllowSetProxy;
    pnlTips->setVisible(showTips);
    pnlProxy->setVisible(showProxy);
    // The height is the sum of the fixed heights of the panels now visible.
    const int newHeight =
        StatusHeight + ActionHeight + (showTips ? TipsHeight : 0) + (showProxy ? ProxyHeight : 0);

    // Grows and shrinks about its centre, kept inside the work area.
    int top = y();
    // Before the dialog is shown only its size changes, and Start later centres it. When visible,
    // the top moves by half the height change; shrinking by 200 pixels moves it down 100. It is
    // then clamped so the whole dialog stays in the work area, using bottom() + 1 because QRect's
    // bottom is inclusive.
    if (isVisible()) {
        top += (height() - newHeight) / 2;
        if (const QScreen *s = screen()) {
            const QRect work = s->availableGeometry();
            if (top < work.top())
                top = work.top();
            else if (top + newHeight > work.bottom() + 1)
                top = work.bottom() + 1 - newHeight;
        }
    }
    setFixedSize(420, newHeight);
    move(x(), top);
    // Lets observers follow mode changes without polling ShowMode.
    emit showModeChanged(mode);
}

// %URL% becomes the first non-blank endpoint, or empty when there is none, and %MAIL% becomes the
// support mailto link. Request and server codes (400, 403, 404, 500) and -1 advise support with
// the mail link, 407 advises checking the proxy, 503 advises a later retry, and any other code
// gives the network checks. Without proxy settings, only the plain support line is given.
void TfmPathLoaderConnection::FillTips()
{
    QString firstEndpoint;
    for (const QString &line : m_settings.PathLoaderURL) {
        if (!line.trimmed().isEmpty()) {
            firstEndpoint = line.trimmed();
            break;
        }
    }
    const QString mail = QStringLiteral("mailto:") + m_settings.SupportMail;

    QStringList advice;
    const QString support = QStringLiteral("* Свяжитесь со службой технической поддержки.");
    if (!m_settings.AllowSetProxy) {
        advice << support;
    } else {
        switch (FErrorCode) {
        case 400:
        case 403:
        case 404:
        case 500:
        case -1:
            advice << support + QStringLiteral(" (%MAIL%)");
            break;
        case 407:
            advice << QStringLiteral("* Проверьте настройки прокси-сервера");
            break;
        case 503:
            advice << QStringLiteral("* Повторите попытку через несколько минут");
            break;
        default:
            advice << QStringLiteral("* Проверьте Ваше соединение с Интернет")
                   << QStringLiteral(
                          "* Если соединение с Интернет осуществляется через прокси-сервер, проверьте "
                          "настройки прокси-сервера (обратитесь к Вашему техническому специалисту)")
                   << QStringLiteral("* Проверьте из браузера доступность адреса %URL%")
                   << QStringLiteral("* Если у Вас включен файрвол(брандмауэр) или установлен антивирус, "
                                     "проверьте, не блокируют ли они соединение данного приложения с адресом "
                                     "%URL% (обратитесь к Вашему техническому специалисту)");
            break;
        }
    }

    redtTips->clear();
    redtTips->appendLine(QStringLiteral("Ошибка:"), true);
    redtTips->appendLine(FErrorMessage);
    redtTips->appendLine(QString());
    redtTips->appendLine(QStringLiteral("Рекомендации по устранению:"), true);
    for (QString line : advice) {
        line.replace(QLatin1String("%URL%"), firstEndpoint);
        line.replace(QLatin1String("%MAIL%"), mail);
        redtTips->appendLine(line);
    }
    // Appending leaves the box scrolled to its end; the error line at the top is what the user needs.
    redtTips->moveCursor(QTextCursor::Start);
    redtTips->verticalScrollBar()->setValue(0);
}

// Non-mailto links are returned as they are. A mailto link gets a subject and a body listing the
// error, local time, executable base name, window title, IDs and every endpoint. Spaces, including
// those of the fixed texts, become %20 at the end. Worked example: SoftwareID "A" with MenuID "M"
// gives "ID%20=%20A%20:%20M%0D%0A".
QString TfmPathLoaderConnection::LinkToOpen(const QString &url) const
{
    if (!url.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return url;
    const QString lineEnd = QStringLiteral("%0D%0A");
    QString body =
        QStringLiteral("?subject=PathLoader Error&Body=Error message: ") + bodyValue(FErrorMessage) + lineEnd;
    body += QStringLiteral("Time = ") +
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + lineEnd;
    body += QStringLiteral("Application = ") +
            bodyValue(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()) + lineEnd;
    body += QStringLiteral("Title = ") + bodyValue(windowTitle()) + lineEnd;
    QString id = QStringLiteral("ID = ") + bodyValue(m_settings.SoftwareID);
    if (!m_settings.MenuID.isEmpty())
        id += QStringLiteral(" : ") + bodyValue(m_settings.MenuID);
    body += id + lineEnd;
    for (int i = 0; i < m_settings.PathLoaderURL.size(); ++i)
        body += QStringLiteral("URL[%1] = ").arg(i) + bodyValue(m_settings.PathLoaderURL.at(i)) + lineEnd;
    body.replace(QLatin1Char(' '), QLatin1String("%20"));
    return url + body;
}

// With OpenURL cleared, clicks on links do nothing.
void TfmPathLoaderConnection::redtTipsURLClick(const QString &url)
{
    if (OpenURL)
        OpenURL(LinkToOpen(url));
}

// Handles only tool-tip events, showing the widget's hint for HintDisplayMs instead of the usual
// short time. Returning true stops Qt's own tool tip.
bool TfmPathLoaderConnection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QDialog::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    const auto *help = static_cast<QHelpEvent *>(event);
    // The group's hint belongs to the word "прокси" of its caption only.
    if (widget == gbProxy && !QRect(64, 4, 37, 9).contains(help->pos())) {
        // Outside that rectangle, in group-box coordinates, any hint already shown is hidden.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, HintDisplayMs);
    return true;
}

// Every ending of the dialog passes here, whether accept, reject or the close box. Stopping the
// timer keeps a pending delay from starting a request, and a running worker is abandoned.
void TfmPathLoaderConnection::done(int result)
{
    tmrDelay->stop();
    AbortConnection();
    QDialog::done(result);
}

} // namespace services
