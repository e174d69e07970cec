/*
 * Builds the messages tab: a grid of received messages, a traders panel with a firm filter that
 * only the broker sees, and a bottom editor with a send button, a send-to-all box and a length
 * counter. GetAllTradersMsg reads the traders into FTraders and the firms into the combo, and
 * FillTradersGrid shows the traders of the chosen firm. GetMessages asks for messages from
 * FLastMessageID on, re-reads the traders when a party is unknown, stores the batch through
 * AddReceivedMessages, and ShowNewMessages appends only the rows past m_shownMessages. FCurTrader
 * is the recipient and follows the highlight in the traders grid, which SendTextMessage reads when
 * the broker sends. The event filter stops typing at MaxLength and remembers the row a context
 * menu was opened on, for the copy action.
 */
#include "UMessage.h"

#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "WidgetKit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

using readers::messages::MaxLength;

using widgetkit::named;

namespace {

// First entry of the firm combo: index 0 (or an empty combo) means no firm filter in
// FillTradersGrid.
const QString AllFirms = QStringLiteral("ВСЕ");
// Shown when the broker sends with no trader highlighted and «Отправить всем» unchecked.
const QString ChooseRecipient =
    QStringLiteral("Выберите трейдера, которому адресовано сообщение, или отметьте «Отправить всем».");
const QColor FrameColour(0xD4, 0xD4, 0xD4);
// Fixed size of the traders panel; ApplyRoleLayout shrinks it to 0 for every role but the broker.
constexpr int TradersWidth = 400;
constexpr int BottomHeight = 77;

// The picture that marks each trader row.
QIcon traderIcon()
{
    // A small filled circle above a rounded rectangle, painted antialiased in blue on a
    // transparent 16×16 pixmap.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1E, 0x5A, 0xA8));
    p.drawEllipse(QRectF(5, 1, 6, 6));
    p.drawRoundedRect(QRectF(2.5, 8, 11, 7), 3, 3);
    return QIcon(pixmap);
}

ui::GridColumn column(const QString &caption, Qt::Alignment alignment)
{
    ui::GridColumn c;
    c.caption = caption;
    // Vertical centring is always added, so callers pass only the horizontal part of the
    // alignment.
    c.alignment = alignment | Qt::AlignVCenter;
    return c;
}

void setPanelColour(QWidget *w)
{
    // Without auto-fill the palette's Window colour would not be painted behind the panel.
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, FrameColour);
    w->setPalette(palette);
}

// Panel buttons of this frame light up in the header colours.
void frameButtonColours(ui::PanelButton *button)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: #909090; color: white; font-weight: bold;"
                                         " border: none; padding: 4px 8px; }"
                                         "QPushButton:hover, QPushButton:focus { background: #F9D873;"
                                         " color: #363636; }"
                                         "QPushButton:disabled { color: #D4D4D4; }"));
}

} // namespace

TFMessage::TFMessage(QWidget *AOwner, const QString &SoftwareID, TradingServer &ITimberIntf,
                     TradingState &state, int ARole)
    : QWidget(AOwner), FTradeIntf(ITimberIntf), m_state(state), FSoftwareID(SoftwareID), FRole(ARole)
{
    setObjectName(QStringLiteral("FMessage"));
    setPanelColour(this);

    pnMessages = named(new QWidget(this), "pnMessages");
    sgMessages = named(new ui::OwnerDrawnGrid(pnMessages), "sgMessages");
    sgMessages->setColumns({column(QStringLiteral("От кого"), Qt::AlignLeft).wrappedText(),
                            column(QStringLiteral("Кому"), Qt::AlignLeft).wrappedText(),
                            column(QStringLiteral("Время"), Qt::AlignHCenter)
                                .wrappedText()
                                .atLeast(QStringLiteral("00:00:00  ")),
                            column(QStringLiteral("Сообщение"), Qt::AlignLeft).wrappedText().fill(5)});
    sgMessages->setRowsGrow(true);
    sgMessages->setColumnsMovable(false);
    sgMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgMessages->setSelectionMode(QAbstractItemView::SingleSelection);
    sgMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid starts with one blank row; ShowNewMessages removes it before the first real message
    // goes in.
    sgMessages->clearRows(1);
    auto *messagesColumn = new QVBoxLayout(pnMessages);
    messagesColumn->setContentsMargins(0, 0, 0, 0);
    messagesColumn->addWidget(sgMessages);

    pmMessages = named(new QMenu(this), "pmMessages");
    miCopyText = named(pmMessages->addAction(QStringLiteral("Скопировать текст сообщения")), "miCopyText");
    sgMessages->addContextAction(miCopyText);

    pnTraders = named(new QWidget(this), "pnTraders");
    pnTraders->setFixedWidth(TradersWidth);
    pnSelect = named(new QLabel(QStringLiteral("Выбор Трейдера"), pnTraders), "pnSelect");
    pnSelect->setAlignment(Qt::AlignCenter);
    pnSelect->setStyleSheet(QStringLiteral("background:#696969;color:#F9D873;font-weight:bold;padding:3px;"));
    pnFirm = named(new QWidget(pnTraders), "pnFirm");
    lblFirm = named(new QLabel(QStringLiteral("Фирма:"), pnFirm), "lblFirm");
    cbFirms = named(new QComboBox(pnFirm), "cbFirms");
    btnRefresh = named(new ui::PanelButton(QStringLiteral("Обновить"), pnFirm), "btnRefresh");
    frameButtonColours(btnRefresh);
    auto *firmRow = new QHBoxLayout(pnFirm);
    firmRow->setContentsMargins(2, 2, 2, 2);
    firmRow->addWidget(lblFirm);
    firmRow->addWidget(cbFirms, 1);
    firmRow->addWidget(btnRefresh);
    sgTraders = named(new ui::OwnerDrawnGrid(pnTraders), "sgTraders");
    sgTraders->setColumns({column(QString(), Qt::AlignHCenter).icon(),
                           column(QStringLiteral("ID"), Qt::AlignLeft),
                           column(QStringLiteral("ФИО Трейдера"), Qt::AlignLeft).fill(5)});
    sgTraders->setColumnsMovable(false);
    sgTraders->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgTraders->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTraders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QIcon icon = traderIcon();
    // Rows with an empty ID cell get no icon, so a blank placeholder row shows nothing.
    sgTraders->setIconProvider(
        [this, icon](int row, bool) { return sgTraders->cellText(row, 1).isEmpty() ? QIcon() : icon; });
    sgTraders->clearRows(1);
    auto *tradersColumn = new QVBoxLayout(pnTraders);
    tradersColumn->setContentsMargins(0, 0, 0, 0);
    tradersColumn->setSpacing(1);
    tradersColumn->addWidget(pnSelect);
    tradersColumn->addWidget(pnFirm);
    tradersColumn->addWidget(sgTraders, 1);

    pnBottom = named(new QWidget(this), "pnBottom");
    pnBottom->setFixedHeight(BottomHeight);
    mMessage = named(new QTextEdit(pnBottom), "mMessage");
    mMessage->setAcceptRichText(false);
    mMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The filter on the editor is what caps typed text at MaxLength.
    mMessage->installEventFilter(this);
    btnSend = named(new ui::PanelButton(QStringLiteral("Отправить"), pnBottom), "btnSend");
    frameButtonColours(btnSend);
    chbSendAll = named(new QCheckBox(QStringLiteral("Отправить всем"), pnBottom), "chbSendAll");
    // The counter is rewritten on every text change by the handler connected below.
    pnMessageSize = named(new QLabel(QStringLiteral("0/400"), pnBottom), "pnMessageSize");
    pnMessageSize->setAlignment(Qt::AlignCenter);
    auto *sendColumn = new QVBoxLayout;
    sendColumn->addWidget(btnSend);
    sendColumn->addWidget(chbSendAll);
    sendColumn->addWidget(pnMessageSize);
    auto *bottomRow = new QHBoxLayout(pnBottom);
    bottomRow->setContentsMargins(2, 2, 2, 2);
    bottomRow->addWidget(mMessage, 1);
    bottomRow->addLayout(sendColumn);

    pmTemplates = named(new QMenu(this), "pmTemplates");

    auto *top = new QHBoxLayout;
    top->setSpacing(2);
    top->addWidget(pnMessages, 1);
    top->addWidget(pnTraders);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(2);
    page->addLayout(top, 1);
    page->addWidget(pnBottom);

    // While GetAllTradersMsg refills the combo this signal is blocked, so the grid is filled once
    // at the end rather than once per item.
    connect(cbFirms, &QComboBox::currentTextChanged, this, [this] { FillTradersGrid(); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { GetAllTradersMsg(true); });
    connect(btnSend, &QPushButton::clicked, this, &TFMessage::SendTextMessage);
    // The recipient is the ID cell of the new current row. A blank row gives 0 from toInt, and row
    // -1 (no current row) gives 0 directly, so both mean nobody is chosen.
    connect(sgTraders, &QTableWidget::currentCellChanged, this,
            [this](int row) { FCurTrader = row >= 0 ? sgTraders->cellText(row, 1).toInt() : 0; });
    // A double click on a message highlights the trader to answer.
    connect(sgMessages, &QTableWidget::cellDoubleClicked, this, [this] { answerSelectedMessage(); });
    // Both grids sort by a click on a column's header.
    sgMessages->horizontalHeader()->setSectionsClickable(true);
    sgTraders->horizontalHeader()->setSectionsClickable(true);
    connect(sgMessages->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortGridByColumn(sgMessages, c); });
    connect(sgTraders->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortGridByColumn(sgTraders, c); });
    connect(miCopyText, &QAction::triggered, this, [this] { copySelectedText(); });
    // Both filters are needed: a mouse context menu arrives at the viewport, the keyboard's menu
    // key at the grid.
    sgMessages->viewport()->installEventFilter(this);
    sgMessages->installEventFilter(this);
    connect(mMessage, &QTextEdit::textChanged, this, [this] {
        pnMessageSize->setText(QString::number(mMessage->toPlainText().size()) + QStringLiteral("/400"));
    });
    // The editor only asks for this menu under CustomContextMenu, which ApplyRoleLayout sets for
    // the broker; pmTemplates is filled by GetTemplates.
    connect(mMessage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmTemplates->popup(mMessage->mapToGlobal(at)); });

    // Called again from resizeEvent, so the role layout and column widths are reapplied on each
    // resize.
    ApplyRoleLayout();
}

void TFMessage::ApplyRoleLayout()
{
    // The broker picks recipients. Other roles lose the traders panel and the send-to-all box, and
    // can write only as staff or trader. SendTextMessage uses the hidden send-to-all box to
    // recognise these roles.
    const bool broker = isBrokerRole(FRole);
    if (broker) {
        chbSendAll->show();
        sgTraders->setColumnWidth(0, 20);
        sgTraders->setColumnWidth(1, 40);
        mMessage->setContextMenuPolicy(Qt::CustomContextMenu);
    } else {
        // Width 0 as well as hide, so the fixed 400 pixels are not reserved in the layout.
        pnTraders->setFixedWidth(0);
        pnTraders->hide();
        const bool writes = isStaffRole(FRole) || isTraderRole(FRole);
        btnSend->setEnabled(writes);
        mMessage->setEnabled(writes);
        chbSendAll->hide();
    }
    // The first three message columns get fixed widths; the message text column takes the rest.
    sgMessages->setColumnWidth(0, 200);
    sgMessages->setColumnWidth(1, 200);
    sgMessages->setColumnWidth(2, 60);
    sgMessages->applyColumnWidths();
    sgTraders->applyColumnWidths();
}

void TFMessage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    ApplyRoleLayout();
}

bool TFMessage::eventFilter(QObject *watched, QEvent *event)
{
    // The message the menu was opened on: a poll while it is open moves the selection to the newest.
    // A right click opens it on the viewport, the menu key on the grid itself.
    if ((watched == sgMessages->viewport() || watched == sgMessages) && event->type() == QEvent::ContextMenu)
        m_menuMessageRow = sgMessages->currentRow();
    if (watched == mMessage && event->type() == QEvent::KeyPress) {
        // Enter arrives as '\r' and counts as a character. Keys with no text and control
        // characters such as Backspace pass through.
        const QString typed = static_cast<QKeyEvent *>(event)->text();
        // Backspace stays allowed at the limit, or a full text could not be shortened.
        const bool producesCharacter =
            !typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == QLatin1Char('\r'));
        // Example: with MaxLength characters already present, typing "a" is consumed here and
        // never reaches the editor, while Backspace still works.
        if (producesCharacter && mMessage->toPlainText().size() >= MaxLength)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFMessage::GetAllTradersMsg(bool ARefreshLists)
{
    // The request is sent on every call. Its reply replaces the lists only when asked to, or on
    // the first read, when FTraders is still empty.
    const TradingServer::Reply reply =
        FTradeIntf.send(QStringLiteral("GetAllTraders"),
                        readers::messages::tradersRequest(m_state.SectionId, m_state.SessionId));
    if (!reply.ok || !(ARefreshLists || FTraders.isEmpty()))
        return;
    FTraders = readers::messages::tradersOf(reply.Response);
    FFirms = readers::messages::firmsOf(FTraders);
    {
        // The blocker keeps the combo's text signal from running FillTradersGrid for each clear
        // and add; it is called once below.
        const QSignalBlocker quiet(cbFirms);
        cbFirms->clear();
        cbFirms->addItem(AllFirms);
        cbFirms->addItems(FFirms);
        cbFirms->setCurrentIndex(0);
    }
    FillTradersGrid();
}

void TFMessage::FillTradersGrid()
{
    // currentIndex -1 (empty combo) is also treated as all firms.
    const bool all = cbFirms->currentIndex() <= 0;
    QList<const readers::messages::TraderEntry *> shown;
    for (const readers::messages::TraderEntry &t : FTraders) {
        if (all || t.firm == cbFirms->currentText())
            shown << &t;
    }
    {
        // Blocked so that rebuilding the rows does not fire currentCellChanged and overwrite
        // FCurTrader before highlightTrader restores it.
        const QSignalBlocker quiet(sgTraders);
        // At least one row is kept, so a firm with no traders shows a single blank row.
        sgTraders->clearRows(qMax(1, int(shown.size())));
        for (int i = 0; i < shown.size(); ++i) {
            sgTraders->setCellText(i, 1, shown[i]->id);
            sgTraders->setCellText(i, 2, shown[i]->name);
        }
    }
    // The rows under the highlight are new: it goes back to the chosen trader or to nobody.
    highlightTrader(FCurTrader);
}

void TFMessage::highlightTrader(int id)
{
    int row = -1;
    // Id 0 skips the search. Otherwise the first row whose ID cell matches wins.
    for (int r = 0; id != 0 && r < sgTraders->rowCount() && row < 0; ++r) {
        if (sgTraders->cellText(r, 1).toInt() == id)
            row = r;
    }
    {
        // The highlight is moved with signals blocked, and FCurTrader is set explicitly below. If
        // the chosen trader is not in the grid, for example after filtering to another firm, the
        // recipient falls back to 0.
        const QSignalBlocker quiet(sgTraders);
        if (row >= 0)
            sgTraders->setCurrentCell(row, 1);
        else
            sgTraders->selectionModel()->clear();
    }
    FCurTrader = row >= 0 ? id : 0;
    sgTraders->viewport()->update();
}

void TFMessage::AddReceivedMessages(const QList<readers::messages::ReceivedMessage> &messages)
{
    for (const readers::messages::ReceivedMessage &m : messages) {
        // FLastMessageID ends as the id of the last message in the batch, and GetMessages passes
        // it in the next request.
        FMessages << StoredMessage{m.id, readers::messages::shownPartyName(m.from, FTraders),
                                   readers::messages::shownPartyName(m.to, FTraders), m.time, m.text};
        FLastMessageID = m.id;
    }
}

void TFMessage::GetMessages()
{
    // The request carries the last stored message id, so a poll with FLastMessageID 0 starts from
    // the beginning.
    const TradingServer::Reply reply = FTradeIntf.send(
        QStringLiteral("ReceiveMessage"),
        readers::messages::receiveRequest(m_state.SectionId, m_state.SessionId, FLastMessageID));
    if (!reply.ok)
        return;
    const QList<readers::messages::ReceivedMessage> messages = readers::messages::messagesOf(reply.Response);
    if (messages.isEmpty())
        return;
    const bool unknownParty =
        std::any_of(messages.begin(), messages.end(), [this](const readers::messages::ReceivedMessage &m) {
            return readers::messages::partyName(m.from, FTraders).isEmpty() ||
                   readers::messages::partyName(m.to, FTraders).isEmpty();
        });
    // A party who joined after the traders were read: read them once more. One who stays unknown
    // is shown by the identifier, so that no later message is held back behind it.
    if (unknownParty)
        GetAllTradersMsg(true);
    AddReceivedMessages(messages);
    ShowNewMessages();
}

void TFMessage::ShowNewMessages()
{
    // Nothing arrived since the last display.
    if (m_shownMessages >= FMessages.size())
        return;
    // The first batch clears the blank row the grid was built with.
    if (m_shownMessages == 0)
        sgMessages->setRowCount(0);
    // Only unseen messages are appended. Example: 5 shown and 8 stored gives rows for entries 5, 6
    // and 7.
    for (int i = m_shownMessages; i < FMessages.size(); ++i) {
        const StoredMessage &m = FMessages[i];
        const int row = sgMessages->rowCount();
        sgMessages->insertRow(row);
        sgMessages->setCellText(row, 0, m.sender);
        sgMessages->setCellText(row, 1, m.recipient);
        sgMessages->setCellText(row, 2, m.time);
        sgMessages->setCellText(row, 3, m.text);
    }
    m_shownMessages = int(FMessages.size());
    sgMessages->fitRowHeights();
    // The newest message becomes the current row.
    sgMessages->setCurrentCell(sgMessages->rowCount() - 1, 0);
}

void TFMessage::SendTextMessage()
{
    // Roles without the send-to-all box always write to the broker.
    int to = readers::messages::Broker;
    if (!chbSendAll->isHidden()) {
        to = chbSendAll->isChecked() ? readers::messages::AllTraders : FCurTrader;
        // Nobody highlighted: the exchange would refuse ID_TO=0 and the text would be lost.
        if (to == 0) {
            ui::MessageBox::info(ChooseRecipient);
            return;
        }
    }
    const TradingServer::Reply reply = FTradeIntf.send(
        QStringLiteral("SendMessage"),
        readers::messages::sendRequest(m_state.SectionId, m_state.SessionId, to, mMessage->toPlainText()));
    // A failed call keeps the typed text; a refused message is simply not sent.
    if (!reply.called)
        return;
    // After any completed call the text and the send-to-all tick are cleared. Polling at once
    // shows new messages without waiting for the next list poll.
    mMessage->clear();
    chbSendAll->setChecked(false);
    GetMessages();
}

void TFMessage::GetTemplates()
{
    // A non-empty menu means the templates were already read. A reply with no lines leaves the
    // menu empty, so the next call asks again.
    if (!pmTemplates->isEmpty())
        return;
    const TradingServer::Reply reply =
        FTradeIntf.send(QStringLiteral("GetMessageTempl"), readers::messages::TemplatesRequest);
    if (!reply.ok)
        return;
    const QStringList lines = readers::messages::templatesOf(reply.Response);
    for (int i = 0; i < lines.size(); ++i) {
        QAction *item = pmTemplates->addAction(lines[i]);
        // Actions are named miTemplate0, miTemplate1 and so on, by position.
        item->setObjectName(QStringLiteral("miTemplate") + QString::number(i));
        const QString text = lines[i];
        // The captured text is the template itself. Choosing it replaces the editor's contents and
        // ticks send-to-all, so a template goes to every trader unless the tick is removed.
        connect(item, &QAction::triggered, this, [this, text] {
            mMessage->setPlainText(text);
            chbSendAll->setChecked(true);
        });
    }
}

void TFMessage::SortGridByColumn(ui::OwnerDrawnGrid *grid, int column)
{
    // References to the per-grid sort state let one routine serve both grids.
    int &lastColumn = grid == sgMessages ? FOrderColMsg : FOrderColTr;
    int &direction = grid == sgMessages ? FOrderDivisionMsg : FOrderDivisionTr;
    // A repeat click on the same column flips the order; a new column starts ascending. Example:
    // column 2 gives 1, column 2 again gives -1, then column 0 gives 1.
    direction = column == lastColumn ? -direction : 1;
    lastColumn = column;

    // All cell texts are copied out first, so rows can be reordered as a whole.
    QList<QStringList> rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << grid->cellText(r, c);
        rows << cells;
    }
    // Where each row came from, so that the highlight moves with its row.
    QList<int> from;
    for (int r = 0; r < rows.size(); ++r)
        from << r;
    // Whole rows are exchanged as the later one belongs before; texts compare by character codes.
    for (int i = 0; i < rows.size(); ++i) {
        for (int j = i + 1; j < rows.size(); ++j) {
            // value() gives an empty string for a missing cell. Example ascending: row i "b" and
            // row j "a" compare below 0, so they swap.
            const int order =
                QString::compare(rows[j].value(column), rows[i].value(column), Qt::CaseSensitive);
            if (direction * order < 0) {
                rows.swapItemsAt(i, j);
                from.swapItemsAt(i, j);
            }
        }
    }
    // The current row is read before the rewrite. from.indexOf(current) is its new position; if
    // old row 0 lands at position 3, then from[3] is 0 and 3 is returned.
    const int current = grid->currentRow();
    // The blocker lasts to the end of the function, so neither the rewrite nor the re-highlight
    // fires currentCellChanged; the recipient stays the same trader.
    const QSignalBlocker quiet(grid);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c)
            grid->setCellText(r, c, rows[r][c]);
    }
    if (current >= 0)
        grid->setCurrentCell(int(from.indexOf(current)), grid->currentColumn());
    grid->fitRowHeights();
    grid->viewport()->update();
}

void TFMessage::answerSelectedMessage()
{
    // No current message, nobody to answer.
    const int row = sgMessages->currentRow();
    if (row < 0)
        return;
    const QString name =
        readers::messages::answeredTraderName(sgMessages->cellText(row, 0), sgMessages->cellText(row, 1));
    if (!name.isEmpty())
        SelectTraderByName(name);
}

void TFMessage::SelectTraderByName(const QString &name)
{
    {
        // The firm filter is reset to all firms without a signal, and the grid is filled once, so
        // the trader can be found whatever firm was chosen.
        const QSignalBlocker quiet(cbFirms);
        cbFirms->setCurrentIndex(0);
    }
    FillTradersGrid();
    // Matched by the name column, first match only; this highlight is not blocked, so the
    // recipient follows it through currentCellChanged.
    for (int r = 0; r < sgTraders->rowCount(); ++r) {
        if (sgTraders->cellText(r, 2) == name) {
            sgTraders->setCurrentCell(r, 1);
            return;
        }
    }
    // A writer the list does not name: answering must not go to whoever was highlighted before.
    highlightTrader(0);
}

void TFMessage::copySelectedText()
{
    // The remembered menu row is used once and then reset, so a later copy falls back to the
    // current row. Column 3 holds the message text.
    const int row = m_menuMessageRow >= 0 ? m_menuMessageRow : sgMessages->currentRow();
    m_menuMessageRow = -1;
    if (row >= 0)
        QApplication::clipboard()->setText(sgMessages->cellText(row, 3));
}
