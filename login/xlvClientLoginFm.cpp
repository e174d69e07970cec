/*
 * Builds the login dialog with one panel per way of logging in and starts the matching worker when
 * login is pressed. The mode chosen with the radio buttons drives CorrectInterface, which enables,
 * colours and clears each panel's controls. FIsInEditMode mutes CheckIsEnoughDataToLogin while the
 * dialog changes controls itself, and FIsLoginInProcess locks the panels while a worker runs. The
 * certificate list comes from an injected source or the local signing component, and the signature
 * workers can be replaced through registered starters. A worker's result reaches ApplyLoginResult,
 * which accepts the dialog; its error reaches ShowLoginError, which keeps the dialog open.
 */
#include "xlvClientLoginFm.h"

#include "MessageBox.h"
#include "SignerForms.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace login {

namespace {

// The certificate and ID-card panels share one colour and the password panel has another; Silver
// greys out inactive fields and Maroon colours the radio captions.
const QColor PasswordPanelColour(0xF8, 0xEC, 0xD7);
const QColor SignaturePanelColour(0xC0, 0xDC, 0xC0);
const QColor Silver(0xC0, 0xC0, 0xC0);
const QColor Maroon(0x80, 0x00, 0x00);

// Placeholder rows shown in the certificate list while searching, when nothing is found and when
// the search throws. FCertificatesList is empty in each case, so SelectedContainer never treats
// them as a selection.
const QString WaitEntry = QStringLiteral("Подождите, мы выбираем подходящие сертификаты...");
const QString NoContainerEntry =
    QStringLiteral("Запустите криптосервис или вставьте НКИ в USB-порт компьютера --> Обновить ");
const QString ListFailedEntry = QStringLiteral("При поиске сертификатов возникла ошибка :(");

// Certificate names are long: each item is laid out word-wrapped and centred in the list's width.
class CertificateItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The list's own width: the popup would otherwise widen itself to the unwrapped text.
        const auto *list = qobject_cast<const QWidget *>(parent());
        // The width never drops below 1; a 300-pixel list wraps names in 296 pixels. Without a
        // widget parent the option's own width is used.
        const int width = qMax(1, list ? list->width() - 4 : option.rect.width());
        const QRect r = option.fontMetrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                        index.data().toString());
        // One-line name 14 pixels high: max(14, 35) + 5 = 40. Three-line name 45 pixels high: 50.
        return QSize(width, qMax(r.height(), 35) + 5); // 40 by default
    }

    // Drawn by hand so that the text is centred and wrapped; selection swaps both the fill and the
    // text colour.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(option.rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                          index.data().toString());
    }
};

// Works on a copy of the widget's palette, so only the given role changes.
void setBackground(QWidget *w, const QColor &colour, QPalette::ColorRole role)
{
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
}

QFrame *makePanel(QWidget *parent, const QString &name, const QColor &colour)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setAutoFillBackground(true);
    setBackground(panel, colour, QPalette::Window);
    return panel;
}

QRadioButton *makeRadio(QWidget *parent, const QString &name, const QString &text)
{
    auto *radio = new QRadioButton(text, parent);
    radio->setObjectName(name);
    radio->setAutoExclusive(false); // the three sit on different panels; the dialog keeps them exclusive
    setBackground(radio, Maroon, QPalette::WindowText);
    return radio;
}

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QLineEdit *makeEdit(QWidget *parent, const QString &name, bool masked)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (masked)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The style's drive icon in Normal or Disabled mode; the dialog makes both pictures once and swaps
// their visibility.
QPixmap cardReaderPicture(bool coloured)
{
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    return icon.pixmap(QSize(48, 48), coloured ? QIcon::Normal : QIcon::Disabled);
}

} // namespace

// Function-local statics outlive every dialog, so a starter or source set before any dialog exists
// applies to all later dialogs.
std::map<TLoginMode, TLoginThreadStarter> &TfmClientLogin::Starters()
{
    static std::map<TLoginMode, TLoginThreadStarter> starters;
    return starters;
}

TContainerListSource &TfmClientLogin::ContainerSource()
{
    static TContainerListSource source;
    return source;
}

void TfmClientLogin::SetLoginThreadStarter(TLoginMode mode, TLoginThreadStarter starter)
{
    // Only the two signature modes can be replaced; a starter for lmPassword or lmUndefined is
    // dropped without notice.
    if (mode == lmEDS || mode == lmIDCard)
        Starters()[mode] = std::move(starter);
}

void TfmClientLogin::SetContainerListSource(TContainerListSource source)
{
    ContainerSource() = std::move(source);
}

// The default certificate search: a signing component set up like the workers' lists containers
// that have certificates, and entries without a container object are skipped.
QList<TCertificateEntry> TfmClientLogin::SigningComponentContainers()
{
    TSimpleSignVerify signing;
    SetUpLocalSigning(signing);
    TContainerList containers;
    signing.GetContainerList(containers, coListWithCert);
    QList<TCertificateEntry> entries;
    for (const TContainerListEntry &c : qAsConst(containers)) {
        if (c.Container)
            entries.append({c.Container->ContainerName, int(c.Container->ProviderType), c.Container});
    }
    return entries;
}

TfmClientLogin::TfmClientLogin(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmClientLogin"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    BuildControls();
    // The size is fixed after the controls are built; showEvent caps the popup at the resulting
    // combo box width.
    setFixedSize(408, 384);
    // A token's provider asks for its PIN itself; here that is our password dialog.
    InstallTokenPinDialog();

    // clicked, not toggled, so only the user's click changes mode; ChangeMode then sets all three
    // buttons, which keeps them exclusive across panels.
    connect(RadioButtonLoginByEDS, &QRadioButton::clicked, this, [this] { ChangeMode(lmEDS); });
    connect(RadioButtonLoginByIDCard, &QRadioButton::clicked, this, [this] { ChangeMode(lmIDCard); });
    connect(RadioButtonLoginByPassword, &QRadioButton::clicked, this, [this] { ChangeMode(lmPassword); });
    // Typing in any of the three fields rechecks whether login may be pressed.
    for (QLineEdit *edit :
         {EditLoginByPasswordUserName, EditLoginByPasswordUserPassword, EditLoginByEDSCertificatePassword})
        connect(edit, &QLineEdit::textChanged, this, &TfmClientLogin::CheckIsEnoughDataToLogin);
    // Only the user's choice: the dialog runs the handler itself after its own changes of the list.
    connect(ComboBoxLoginByEDSCertificateID, QOverload<int>::of(&QComboBox::activated), this,
            &TfmClientLogin::CertificateListChange);
    connect(ButtonRefreshCertificateList, &QToolButton::clicked, this,
            &TfmClientLogin::RefreshCertificatesList);
    connect(ButtonLogin, &QPushButton::clicked, this, &TfmClientLogin::ButtonLoginClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TfmClientLogin::reject);
}

TfmClientLogin::~TfmClientLogin()
{
    // A worker still running when the dialog is destroyed is abandoned, as in reject, since its
    // callbacks capture this.
    if (FLoginThread)
        FLoginThread->Abandon();
}

// Stacks the certificate, ID-card and password panels with the button row at the bottom. The
// stretch before the row keeps the panels at the top of the fixed-size dialog.
void TfmClientLogin::BuildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    PanelLoginByEDS = makePanel(this, QStringLiteral("PanelLoginByEDS"), SignaturePanelColour);
    {
        auto *v = new QVBoxLayout(PanelLoginByEDS);
        RadioButtonLoginByEDS =
            makeRadio(PanelLoginByEDS, QStringLiteral("RadioButtonLoginByEDS"),
                      QStringLiteral("Вход с использованием средств ЭЦП (рекомендовано)"));
        LabelLoginByEDSCertificateID =
            makeLabel(PanelLoginByEDS, QStringLiteral("LabelLoginByEDSCertificateID"),
                      QStringLiteral("Выберите сертификат из списка:"), true);
        ComboBoxLoginByEDSCertificateID = new QComboBox(PanelLoginByEDS);
        ComboBoxLoginByEDSCertificateID->setObjectName(QStringLiteral("ComboBoxLoginByEDSCertificateID"));
        ComboBoxLoginByEDSCertificateID->setMaxVisibleItems(20);
        ComboBoxLoginByEDSCertificateID->setItemDelegate(
            new CertificateItemDelegate(ComboBoxLoginByEDSCertificateID));
        ButtonRefreshCertificateList = new QToolButton(PanelLoginByEDS);
        ButtonRefreshCertificateList->setObjectName(QStringLiteral("ButtonRefreshCertificateList"));
        ButtonRefreshCertificateList->setToolTip(QStringLiteral("Обновить список сертификатов"));
        ButtonRefreshCertificateList->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        LabelLoginByEDSCertificatePassword =
            makeLabel(PanelLoginByEDS, QStringLiteral("LabelLoginByEDSCertificatePassword"),
                      QStringLiteral("Пароль доступа к личному ключу:"), true);
        EditLoginByEDSCertificatePassword =
            makeEdit(PanelLoginByEDS, QStringLiteral("EditLoginByEDSCertificatePassword"), true);
        // The certificate password starts hidden and disabled; CertificateListChange shows it only
        // for a container that needs it.
        LabelLoginByEDSCertificatePassword->setVisible(false);
        EditLoginByEDSCertificatePassword->setVisible(false);
        EditLoginByEDSCertificatePassword->setEnabled(false);

        auto *row = new QHBoxLayout;
        row->addWidget(ComboBoxLoginByEDSCertificateID, 1);
        row->addWidget(ButtonRefreshCertificateList);
        v->addWidget(RadioButtonLoginByEDS);
        v->addWidget(LabelLoginByEDSCertificateID);
        v->addLayout(row);
        v->addWidget(LabelLoginByEDSCertificatePassword);
        v->addWidget(EditLoginByEDSCertificatePassword);
    }

    PanelLoginByIDCard = makePanel(this, QStringLiteral("PanelLoginByIDCard"), SignaturePanelColour);
    {
        auto *v = new QVBoxLayout(PanelLoginByIDCard);
        RadioButtonLoginByIDCard = makeRadio(PanelLoginByIDCard, QStringLiteral("RadioButtonLoginByIDCard"),
                                             QStringLiteral("Вход по ЭЦП ID-карты (рекомендовано)"));
        ImageCardReader = makeLabel(PanelLoginByIDCard, QStringLiteral("ImageCardReader"), {});
        ImageCardReader->setPixmap(cardReaderPicture(true));
        ImageCardReaderDisabled =
            makeLabel(PanelLoginByIDCard, QStringLiteral("ImageCardReaderDisabled"), {});
        ImageCardReaderDisabled->setPixmap(cardReaderPicture(false));
        // Only the grey picture shows at first; CorrectInterface swaps the two for the ID-card
        // mode.
        ImageCardReader->setVisible(false);
        LabelLoginByIDCardHeader = makeLabel(PanelLoginByIDCard, QStringLiteral("LabelLoginByIDCardHeader"),
                                             QStringLiteral("Убедитесь, что:"), true);
        LabelLoginByIDCardUL1 = makeLabel(PanelLoginByIDCard, QStringLiteral("LabelLoginByIDCardUL1"),
                                          QStringLiteral("- считывающее устройство подключено;"));
        LabelLoginByIDCardUL2 =
            makeLabel(PanelLoginByIDCard, QStringLiteral("LabelLoginByIDCardUL2"),
                      QStringLiteral("- ID-карта вставлена или находится рядом со считывателем"));
        LabelLoginByIDCardUL2->setWordWrap(true);
        LabelLoginByIDCardUL2Desc =
            makeLabel(PanelLoginByIDCard, QStringLiteral("LabelLoginByIDCardUL2Desc"),
                      QString(25, QLatin1Char(' ')) +
                          QStringLiteral("(при поддержке бесконтактного способа обмена информацией)"));
        LabelLoginByIDCardUL2Desc->setWordWrap(true);
        QFont italic = LabelLoginByIDCardUL2Desc->font();
        italic.setItalic(true);
        LabelLoginByIDCardUL2Desc->setFont(italic);

        auto *texts = new QVBoxLayout;
        texts->addWidget(LabelLoginByIDCardHeader);
        texts->addWidget(LabelLoginByIDCardUL1);
        texts->addWidget(LabelLoginByIDCardUL2);
        texts->addWidget(LabelLoginByIDCardUL2Desc);
        auto *row = new QHBoxLayout;
        row->addWidget(ImageCardReader, 0, Qt::AlignTop);
        row->addWidget(ImageCardReaderDisabled, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        v->addWidget(RadioButtonLoginByIDCard);
        v->addLayout(row);
    }

    PanelLoginByPassword = makePanel(this, QStringLiteral("PanelLoginByPassword"), PasswordPanelColour);
    {
        auto *v = new QVBoxLayout(PanelLoginByPassword);
        RadioButtonLoginByPassword =
            makeRadio(PanelLoginByPassword, QStringLiteral("RadioButtonLoginByPassword"),
                      QStringLiteral("Вход по логину и паролю (устаревший метод)"));
        LabelLoginByPasswordUserName =
            makeLabel(PanelLoginByPassword, QStringLiteral("LabelLoginByPasswordUserName"),
                      QStringLiteral("Имя пользователя:"));
        EditLoginByPasswordUserName =
            makeEdit(PanelLoginByPassword, QStringLiteral("EditLoginByPasswordUserName"), false);
        LabelLoginByPasswordUserPassword =
            makeLabel(PanelLoginByPassword, QStringLiteral("LabelLoginByPasswordUserPassword"),
                      QStringLiteral("Пароль:"));
        EditLoginByPasswordUserPassword =
            makeEdit(PanelLoginByPassword, QStringLiteral("EditLoginByPasswordUserPassword"), true);
        auto *grid = new QHBoxLayout;
        grid->addWidget(LabelLoginByPasswordUserName);
        grid->addWidget(EditLoginByPasswordUserName, 1);
        grid->addWidget(LabelLoginByPasswordUserPassword);
        grid->addWidget(EditLoginByPasswordUserPassword, 1);
        v->addWidget(RadioButtonLoginByPassword);
        v->addLayout(grid);
    }

    PanelDecision = new QFrame(this);
    PanelDecision->setObjectName(QStringLiteral("PanelDecision"));
    {
        auto *h = new QHBoxLayout(PanelDecision);
        ButtonLogin = new QPushButton(QStringLiteral("Войти в торговую систему"), PanelDecision);
        ButtonLogin->setObjectName(QStringLiteral("ButtonLogin"));
        ButtonLogin->setDefault(true);
        // Off until CheckIsEnoughDataToLogin finds enough input for the current mode.
        ButtonLogin->setEnabled(false);
        ButtonCancel = new QPushButton(QStringLiteral("Отмена"), PanelDecision);
        ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
        h->addStretch(1);
        h->addWidget(ButtonLogin);
        h->addWidget(ButtonCancel);
    }

    layout->addWidget(PanelLoginByEDS);
    layout->addWidget(PanelLoginByIDCard);
    layout->addWidget(PanelLoginByPassword);
    layout->addStretch(1);
    layout->addWidget(PanelDecision);
}

// Only stores the settings. GetCommonLoginData copies them into each worker's inputs when a login
// starts, so this must be called before exec.
void TfmClientLogin::SetConnection(const QString &softwareID, const QString &version, const QString &loginURL,
                                   const QString &proxy, const QString &proxyUserName,
                                   const QString &proxyPassword, const protocol::HttpSettings &http)
{
    FSoftwareID = softwareID;
    FVersion = version;
    FLoginURL = loginURL;
    FProxy = proxy;
    FProxyUserName = proxyUserName;
    FProxyPassword = proxyPassword;
    FHttp = http;
}

void TfmClientLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The open list keeps the list's width, so that long certificate names wrap in it.
    if (QWidget *popup = ComboBoxLoginByEDSCertificateID->view()->window())
        popup->setMaximumWidth(ComboBoxLoginByEDSCertificateID->width());
    // Queued, so that the dialog is painted before the certificates are looked for.
    if (FLoginMode == lmUndefined)
        QMetaObject::invokeMethod(this, &TfmClientLogin::FormActivate, Qt::QueuedConnection);
}

// Runs once: on the first show it makes certificate login the default and searches for
// certificates; later calls find the mode set and return.
void TfmClientLogin::FormActivate()
{
    if (FLoginMode != lmUndefined)
        return;
    FLoginMode = lmEDS;
    RadioButtonLoginByEDS->setChecked(true);
    CorrectInterface();
    RefreshCertificatesList();
}

void TfmClientLogin::ChangeMode(TLoginMode mode)
{
    // Every button is set, so the clicked one stays checked even when clicked again and the others
    // clear, autoExclusive being off.
    const std::pair<TLoginMode, QRadioButton *> radios[] = {{lmEDS, RadioButtonLoginByEDS},
                                                            {lmIDCard, RadioButtonLoginByIDCard},
                                                            {lmPassword, RadioButtonLoginByPassword}};
    for (const auto &[m, radio] : radios)
        radio->setChecked(m == mode);
    // Clicking the current mode again keeps what was typed; only a real change clears the fields
    // through CorrectInterface.
    if (FLoginMode == mode)
        return;
    FLoginMode = mode;
    CorrectInterface();
}

void TfmClientLogin::CorrectInterface()
{
    const bool password = FLoginMode == lmPassword;
    const bool eds = FLoginMode == lmEDS;
    const bool idCard = FLoginMode == lmIDCard;
    EditLoginByPasswordUserName->setEnabled(password);
    EditLoginByPasswordUserPassword->setEnabled(password);
    EditLoginByEDSCertificatePassword->setEnabled(eds);
    ButtonRefreshCertificateList->setEnabled(eds);
    ComboBoxLoginByEDSCertificateID->setEnabled(eds);

    // Clearing and deselecting below fire textChanged and CertificateListChange. The flag holds
    // back the check until all are done, and one check follows.
    FIsInEditMode = true;
    EditLoginByPasswordUserName->clear();
    EditLoginByPasswordUserPassword->clear();
    // Deselecting runs CertificateListChange's early branch, which hides the certificate password,
    // so certificate mode asks for a new choice each time it is entered.
    ComboBoxLoginByEDSCertificateID->setCurrentIndex(-1);
    CertificateListChange();
    FIsInEditMode = false;
    CheckIsEnoughDataToLogin();

    // Active fields take the application's Base colour and inactive ones Silver; for the
    // certificate controls both Base and Button are set.
    const QColor window = QApplication::palette().color(QPalette::Base);
    const QColor windowText = QApplication::palette().color(QPalette::WindowText);
    for (QWidget *w : {static_cast<QWidget *>(EditLoginByPasswordUserName),
                       static_cast<QWidget *>(EditLoginByPasswordUserPassword)})
        setBackground(w, password ? window : Silver, QPalette::Base);
    for (QWidget *w : {static_cast<QWidget *>(EditLoginByEDSCertificatePassword),
                       static_cast<QWidget *>(ComboBoxLoginByEDSCertificateID)}) {
        setBackground(w, eds ? window : Silver, QPalette::Base);
        setBackground(w, eds ? window : Silver, QPalette::Button);
    }
    for (QLabel *label :
         {LabelLoginByIDCardHeader, LabelLoginByIDCardUL1, LabelLoginByIDCardUL2, LabelLoginByIDCardUL2Desc})
        setBackground(label, idCard ? windowText : Silver, QPalette::WindowText);
    ImageCardReader->setVisible(idCard);
    ImageCardReaderDisabled->setVisible(!idCard);

    // Only the current panel gets a raised frame.
    const std::pair<QFrame *, bool> panels[] = {
        {PanelLoginByPassword, password}, {PanelLoginByEDS, eds}, {PanelLoginByIDCard, idCard}};
    for (const auto &[panel, current] : panels)
        panel->setFrameStyle(current ? QFrame::StyledPanel | QFrame::Raised : QFrame::NoFrame);
    if (password)
        EditLoginByPasswordUserName->setFocus();
}

// The index is checked against FCertificatesList, not the combo box, so a placeholder at index 0
// over an empty list counts as no selection. A null entry only tests.
bool TfmClientLogin::SelectedContainer(TCertificateEntry *entry) const
{
    const int index = ComboBoxLoginByEDSCertificateID->currentIndex();
    if (index < 0 || index >= FCertificatesList.size())
        return false;
    if (entry)
        *entry = FCertificatesList.at(index);
    return true;
}

// Password mode needs both fields non-blank after trimming. Certificate mode needs a real
// selection and, when the password field is shown, a non-blank password. ID-card mode needs no
// input.
void TfmClientLogin::CheckIsEnoughDataToLogin()
{
    if (FIsInEditMode)
        return;
    bool enough = false;
    switch (FLoginMode) {
    case lmPassword:
        enough = !FIsLoginInProcess && !EditLoginByPasswordUserName->text().trimmed().isEmpty() &&
                 !EditLoginByPasswordUserPassword->text().trimmed().isEmpty();
        break;
    case lmEDS:
        enough = !FIsLoginInProcess && SelectedContainer() &&
                 (EditLoginByEDSCertificatePassword->isHidden() ||
                  !EditLoginByEDSCertificatePassword->text().trimmed().isEmpty());
        break;
    case lmIDCard:
        enough = true;
        break;
    case lmUndefined:
        break;
    }
    ButtonLogin->setEnabled(enough);
}

void TfmClientLogin::CertificateListChange()
{
    TCertificateEntry entry;
    if (!SelectedContainer(&entry)) {
        EditLoginByEDSCertificatePassword->setVisible(false);
        EditLoginByEDSCertificatePassword->setEnabled(false);
        LabelLoginByEDSCertificatePassword->setVisible(false);
        LabelLoginByEDSCertificatePassword->setEnabled(false);
        return;
    }
    // The flag mutes the check while visibility and text change; the single call at the end
    // decides the button.
    FIsInEditMode = true;
    // Other providers ask for their PIN themselves.
    const bool needsPassword = entry.FProviderType == CryptoServiceProviderType;
    // A password typed for an earlier container is cleared when the new one needs none, so it
    // never reaches the worker.
    if (!needsPassword && !EditLoginByEDSCertificatePassword->isHidden())
        EditLoginByEDSCertificatePassword->clear();
    EditLoginByEDSCertificatePassword->setVisible(needsPassword);
    EditLoginByEDSCertificatePassword->setEnabled(needsPassword);
    LabelLoginByEDSCertificatePassword->setVisible(needsPassword);
    LabelLoginByEDSCertificatePassword->setEnabled(needsPassword);
    if (needsPassword)
        EditLoginByEDSCertificatePassword->setFocus();
    FIsInEditMode = false;
    CheckIsEnoughDataToLogin();
}

// Rebuilds the list on the GUI thread: wait row first, then the search, then the results or a
// hint.
void TfmClientLogin::RefreshCertificatesList()
{
    QComboBox *list = ComboBoxLoginByEDSCertificateID;
    try {
        FCertificatesList.clear();
        FIsInEditMode = true;
        EditLoginByEDSCertificatePassword->clear();
        list->clear();
        // Each processEvents lets the cleared list, the wait row and the disabled state paint
        // before the search blocks the thread.
        QCoreApplication::processEvents();
        list->addItem(WaitEntry);
        list->setCurrentIndex(0);
        QCoreApplication::processEvents();
        list->setEnabled(false);
        QCoreApplication::processEvents();

        const TContainerListSource &source = ContainerSource();
        // An injected source takes precedence over the local signing component.
        FCertificatesList = source ? source() : SigningComponentContainers();

        list->clear();
        for (const TCertificateEntry &entry : qAsConst(FCertificatesList))
            list->addItem(entry.FContainerName);
        FIsInEditMode = false;

        if (!FCertificatesList.isEmpty()) {
            list->setEnabled(true);
            // A single certificate is selected at once. With several none is selected, so login
            // stays off until the user chooses.
            list->setCurrentIndex(FCertificatesList.size() == 1 ? 0 : -1);
            CertificateListChange();
        } else {
            list->addItem(NoContainerEntry);
            list->setCurrentIndex(0);
            ButtonRefreshCertificateList->setFocus();
        }
    } catch (const std::exception &) {
        // Any std::exception from the search leaves an empty list showing the failure row, still
        // disabled as it was before the search.
        FCertificatesList.clear();
        FIsInEditMode = false;
        list->clear();
        list->addItem(ListFailedEntry);
        list->setCurrentIndex(0);
    }
}

void TfmClientLogin::SetLoginInProcess(bool running)
{
    // Disabling the panels also disables every control on them. Ending a run turns the button back
    // on without checking the input again.
    FIsLoginInProcess = running;
    for (QFrame *panel : {PanelLoginByEDS, PanelLoginByIDCard, PanelLoginByPassword})
        panel->setEnabled(!running);
    ButtonLogin->setEnabled(!running);
}

void TfmClientLogin::GetCommonLoginData(TLoginCommonData &data) const
{
    data.SoftwareID = FSoftwareID;
    data.Version = FVersion;
    data.LoginURL = FLoginURL;
    data.Proxy = FProxy;
    data.ProxyUserName = FProxyUserName;
    data.ProxyPassword = FProxyPassword;
    data.Http = FHttp;
}

void TfmClientLogin::GetDataForPasswordLogin(TPasswordLoginData &data) const
{
    // Trimmed as in the enable check, so the spaces around the text never reach the server.
    data.Login = EditLoginByPasswordUserName->text().trimmed();
    data.Password = EditLoginByPasswordUserPassword->text().trimmed();
    GetCommonLoginData(data.Common);
}

QPointer<TWorkerThread> TfmClientLogin::StartPasswordThread()
{
    // The returned guarded pointer becomes null if the worker object is destroyed.
    return StartWorker<TClienLoginThread>(
               [this](TPasswordLoginData &data) { GetDataForPasswordLogin(data); },
               [this](const TLoginResult &result) { ApplyLoginResult(result); },
               [this](const EWorkerError *error, int code) { ShowLoginError(error, code); }, this)
        .data();
}

void TfmClientLogin::GetDataForEDSLogin(TEDSLoginData &data) const
{
    TCertificateEntry entry;
    // Without a valid selection ContainerInfo stays empty, and the certificate worker then fails
    // with its own message.
    if (SelectedContainer(&entry))
        data.ContainerInfo = entry.FContainer;
    data.Password = EditLoginByEDSCertificatePassword->text().trimmed();
    GetCommonLoginData(data.Common);
}

QPointer<TWorkerThread> TfmClientLogin::StartSignatureThread(TLoginMode mode)
{
    // A registered starter replaces the built-in worker for its mode; an empty function falls
    // through to the built-in one.
    const auto it = Starters().find(mode);
    if (it != Starters().end() && it->second)
        return it->second(*this);
    auto apply = [this](const TLoginResult &result) { ApplyLoginResult(result); };
    auto fail = [this](const EWorkerError *error, int code) { ShowLoginError(error, code); };
    if (mode == lmEDS)
        return StartWorker<TClienLoginThreadDS>([this](TEDSLoginData &data) { GetDataForEDSLogin(data); },
                                                apply, fail, this)
            .data();
    // Any mode other than lmEDS gets the ID-card worker; ButtonLoginClick sends only lmEDS and
    // lmIDCard here.
    return StartWorker<TClienLoginThreadIDCard>([this](TLoginCommonData &data) { GetCommonLoginData(data); },
                                                apply, fail, this)
        .data();
}

void TfmClientLogin::ButtonLoginClick()
{
    // Ignores a second click or Enter while a worker runs, and a click before any mode is set.
    if (FIsLoginInProcess || FLoginMode == lmUndefined)
        return;
    SetLoginInProcess(true);
    // Earlier results are cleared before starting, so a failed run leaves none behind.
    FSessionKey.clear();
    FTraderID = 0;
    FFirmID = 0;
    FRole = 0;
    FLoginThread = FLoginMode == lmPassword ? StartPasswordThread() : StartSignatureThread(FLoginMode);
    // If no worker could be started, the dialog unlocks at once without a message.
    if (!FLoginThread)
        SetLoginInProcess(false);
}

void TfmClientLogin::ApplyLoginResult(const TLoginResult &result)
{
    SetLoginInProcess(false);
    // The pointer is dropped before accept, so neither reject nor the destructor abandons the
    // finished worker.
    FLoginThread = nullptr;
    FSessionKey = result.SessionKey;
    FTraderID = result.TraderID;
    FFirmID = result.FirmID;
    FRole = result.Role;
    accept();
}

void TfmClientLogin::ShowLoginError(const EWorkerError *ErrorObject, int ErrorCode)
{
    SetLoginInProcess(false);
    FLoginThread = nullptr;
    // For password mode and a shown certificate password, the password is cleared so a retry needs
    // it typed again; the user name and the chosen certificate are kept.
    const QString text = ErrorDisplayText(ErrorObject, ErrorCode);
    if (FLoginMode == lmPassword) {
        EditLoginByPasswordUserPassword->clear();
        EditLoginByPasswordUserPassword->setFocus();
    } else if (FLoginMode == lmEDS && !EditLoginByEDSCertificatePassword->isHidden()) {
        EditLoginByEDSCertificatePassword->clear();
        EditLoginByEDSCertificatePassword->setFocus();
    }
    // The dialog stays open for another attempt.
    ui::MessageBox::show(this, ui::Icon::Error, windowTitle(), text);
}

void TfmClientLogin::reject()
{
    // The running worker is left to finish on its own; nothing it produces reaches the dialog.
    if (FIsLoginInProcess) {
        if (FLoginThread)
            FLoginThread->Abandon();
        FLoginThread = nullptr;
        SetLoginInProcess(false);
    }
    QDialog::reject();
}

} // namespace login
