/*
 * Builds the main window's header strip and reveals its parts later. A fixed-width left block
 * places its labels by hand with setGeometry: the title with a grey shadow copy under it, then the
 * session, the version and the role captions, all hidden or empty at first. A row layout puts the
 * period name and state, the time left, the exchange clock and the minimise and close buttons to
 * the right of that block. showExchangeAndVersion, showSessionName and showRoleCaption fill in and
 * show the left-block labels once start-up knows the values.
 */
#include "HeaderPanel.h"

#include "WidgetKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using widgetkit::named;

namespace {

const QString SessionNameCaption = QStringLiteral("С е с с и я: ");
const QString VersionCaption = QStringLiteral("В е р с и я - ");
const QString ExchangeName = QStringLiteral("Эльвобиржа");

// Every header label is named through widgetkit::named and set in bold. The size is 10 points by
// default; the title and both clocks pass 14 and the version passes 8.
QLabel *headerLabel(const QString &caption, const char *name, QWidget *parent, int pointSize = 10)
{
    auto *label = named(new QLabel(caption, parent), name);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

// Header buttons: bare text that lights up under the mouse.
QPushButton *headerButton(const QString &caption, const char *name, QWidget *parent)
{
    // The fixed 28×24 size gives "_" and "X" the same footprint. The style sheet takes away the
    // frame and changes the text colour on hover.
    auto *button = named(new QPushButton(caption, parent), name);
    button->setFlat(true);
    button->setFixedSize(28, 24);
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:#454545;border:none;font-weight:bold;font-size:14px;}"
                       "QPushButton:hover{color:#F9D873;}"));
    return button;
}

} // namespace

HeaderPanel::HeaderPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("panHeader"));
    // The left block's lowest row, the role captions at y 70 with height 20, ends at 90, inside
    // this height of 96.
    setFixedHeight(96);
    // Without auto-fill the Window colour set in the palette below would not be painted behind the
    // panel.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xC8, 0xC8, 0xC8));
    setPalette(palette);

    // The left block is placed by pixel rows: name, session, version and role.
    auto *brand = new QWidget(this);
    // The block has no layout, so its size cannot come from its children; this fixed width keeps
    // the hand-placed 400-pixel labels visible.
    brand->setFixedWidth(420);
    // The shadow sits one pixel right of and below XELVOLabel (13,3 against 12,2). It is created
    // first, so the later sibling is stacked above it.
    XELVOLabelShade = headerLabel(QString(), "XELVOLabelShade", brand, 14);
    XELVOLabelShade->setStyleSheet(QStringLiteral("color:#808080;"));
    XELVOLabelShade->setGeometry(13, 3, 400, 26);
    XELVOLabel = headerLabel(QString(), "XELVOLabel", brand, 14);
    XELVOLabel->setStyleSheet(QStringLiteral("color:#363636;"));
    XELVOLabel->setGeometry(12, 2, 400, 26);
    lblSessionName = headerLabel(SessionNameCaption, "lblSessionName", brand);
    lblSessionName->setGeometry(12, 30, 400, 18);
    // Stays hidden until showSessionName gives it a caption.
    lblSessionName->hide();
    lblPVersion = headerLabel(VersionCaption, "lblPVersion", brand, 8);
    lblPVersion->setGeometry(12, 50, 400, 18);
    // Stays hidden until showExchangeAndVersion adds the version text.
    lblPVersion->hide();
    lblCaptionSaler = headerLabel(QStringLiteral("П р о д а в е ц"), "lblCaptionSaler", brand);
    lblCaptionBuyer = headerLabel(QStringLiteral("П о к у п а т е л ь"), "lblCaptionBuyer", brand);
    lblCaptionViewer = headerLabel(QStringLiteral("Н а б л ю д а т е л ь"), "lblCaptionViewer", brand);
    // All three role captions share one slot at y 70, so showRoleCaption shows at most one of
    // them.
    for (QLabel *caption : {lblCaptionSaler, lblCaptionBuyer, lblCaptionViewer}) {
        caption->setGeometry(12, 70, 400, 20);
        caption->setStyleSheet(QStringLiteral("color:#1E5AA8;"));
        caption->hide();
    }

    lblExchangeTime = headerLabel(QStringLiteral("00:00:00"), "lblExchangeTime", this, 14);
    lblNamePeriod = headerLabel(QString(), "lblNamePeriod", this);
    lblPeriodState = headerLabel(QString(), "lblPeriodState", this);
    lblRemaindTime = headerLabel(QStringLiteral("00:00:00"), "lblRemaindTime", this, 14);
    btnMinimize = headerButton(QStringLiteral("_"), "btnMinimize", this);
    RzPanel2 = headerButton(QStringLiteral("X"), "RzPanel2", this);

    auto *clock = new QVBoxLayout;
    clock->addWidget(new QLabel(QStringLiteral("Время биржи"), this));
    clock->addWidget(lblExchangeTime);
    auto *period = new QVBoxLayout;
    period->addWidget(lblNamePeriod);
    period->addWidget(lblPeriodState);
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("До конца периода"), this));
    left->addWidget(lblRemaindTime);
    auto *frame = new QVBoxLayout;
    auto *frameButtons = new QHBoxLayout;
    frameButtons->addWidget(btnMinimize);
    frameButtons->addWidget(RzPanel2);
    frame->addLayout(frameButtons);
    // The stretch keeps the two frame buttons at the top of the header.
    frame->addStretch(1);

    // The stretch after the brand block pushes the period, time-left, clock and button groups to
    // the right edge.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->addWidget(brand);
    row->addStretch(1);
    row->addLayout(period);
    row->addSpacing(24);
    row->addLayout(left);
    row->addSpacing(24);
    row->addLayout(clock);
    row->addSpacing(12);
    row->addLayout(frame);
}

void HeaderPanel::showExchangeAndVersion(const QString &fileVersion)
{
    XELVOLabel->setText(ExchangeName);
    XELVOLabelShade->setText(ExchangeName);
    // Puts the version label and the role captions back at the rows the constructor gave them,
    // keeping each one's x.
    lblPVersion->move(lblPVersion->x(), 50);
    lblPVersion->setText(VersionCaption + fileVersion);
    lblPVersion->show();
    for (QLabel *caption : {lblCaptionSaler, lblCaptionBuyer, lblCaptionViewer})
        caption->move(caption->x(), 70);
}

void HeaderPanel::showSessionName(const QString &caption)
{
    lblSessionName->setText(caption);
    lblSessionName->move(lblSessionName->x(), 30);
    lblSessionName->show();
}

void HeaderPanel::showRoleCaption(bool staff, bool trader, bool buyer)
{
    lblCaptionSaler->hide();
    lblCaptionBuyer->hide();
    lblCaptionViewer->hide();
    // Staff see no role caption; all three have just been hidden.
    if (staff)
        return;
    // A trader sees the buyer caption when buyer is true and the seller caption otherwise; anyone
    // who is not a trader sees the viewer caption.
    if (trader)
        (buyer ? lblCaptionBuyer : lblCaptionSaler)->show();
    else
        lblCaptionViewer->show();
}
