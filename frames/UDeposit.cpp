/*
 * Lists the deposits of firms and their clients for one session, a page at a time, with filter
 * fields and two staff-only switches for deposit control. LoadDepositPage sends GetFirmDepositInfo
 * with the filter texts, the first record number FRecordNumber and the page size. It rebuilds the
 * grid from the reply and reselects the pair chosen before by its firm and client ids. The
 * switches ask for confirmation, send SetNeedControlDeposit or SetExcludedFDC, and reload through
 * showActionResult. Paging depends on FRecordNumber, FPageCount, the range caption in rpPanCurFirm
 * (which previousPage reads back) and the total in rpPanNumFirm.
 */
#include "UDeposit.h"

#include "MessageBox.h"
#include "OwnerDrawnGrid.h"
#include "Paging.h"
#include "PanelButton.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace paging = protocol::paging;

using widgetkit::named;
using widgetkit::valuePanel;

namespace {

const QString DepositTitle = QStringLiteral("Задаток");

// Every deposit column is vertically centred and wraps its text.
ui::GridColumn column(const QString &caption, Qt::Alignment alignment, double percent)
{
    ui::GridColumn c;
    c.caption = caption;
    c.alignment = alignment | Qt::AlignVCenter;
    c.widthPercent = percent;
    c.wrapText = true;
    return c;
}

// The number before the "-" of a range caption ("31-60" gives 31).
int firstFromCaption(const QString &caption)
{
    // Text without "-" is read whole, and text that is not a number gives 0 from toInt.
    return caption.section(QLatin1Char('-'), 0, 0).trimmed().toInt();
}

} // namespace

TFDeposit::TFDeposit(QWidget *AOwner, int ASessionID, TradingServer &ITimberIntf, TradingState &state,
                     TCBSendCurrentStateProcedure ACBSendCurrentStateProcedure)
    : QWidget(AOwner), FSessionID(ASessionID), FTradeIntf(ITimberIntf), m_state(state),
      FFormCaption(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()),
      FCBSendCurrentStateProcedure(std::move(ACBSendCurrentStateProcedure))
{
    setObjectName(QStringLiteral("FDeposit"));
    setStyleSheet(QStringLiteral("#FDeposit, #pnDepositFilter, #pnDepositActions { background: silver; }"
                                 "QGroupBox { border: 1px solid #F9D873; margin-top: 8px; padding-top: 4px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; left: 6px; }"
                                 "QLineEdit { background: #D7D7D7; }"));
    // Without this attribute a plain QWidget would not paint the style sheet's silver background.
    setAttribute(Qt::WA_StyledBackground);

    pnDepositFilter = named(new QWidget(this), "pnDepositFilter");
    pnDepositFilter->setAttribute(Qt::WA_StyledBackground);
    pnDepositFilter->setFixedHeight(65);
    gbCurFirm = named(new QGroupBox(QStringLiteral("Клиенты"), pnDepositFilter), "gbCurFirm");
    btnPreviousPage = named(new ui::PanelButton(QStringLiteral("<<"), gbCurFirm), "btnPreviousPage");
    // The first page has no previous page, so its button starts hidden.
    btnPreviousPage->hide();
    btnNextPage = named(new ui::PanelButton(QStringLiteral(">>"), gbCurFirm), "btnNextPage");
    rpPanCurFirm = valuePanel(QStringLiteral("1-30"), "rpPanCurFirm", gbCurFirm);
    auto *pagingRow = new QHBoxLayout(gbCurFirm);
    pagingRow->addWidget(btnPreviousPage);
    pagingRow->addWidget(rpPanCurFirm);
    pagingRow->addWidget(btnNextPage);
    gbNumFirm = named(new QGroupBox(QStringLiteral("Всего клиентов"), pnDepositFilter), "gbNumFirm");
    rpPanNumFirm = valuePanel(QStringLiteral("0"), "rpPanNumFirm", gbNumFirm);
    (new QHBoxLayout(gbNumFirm))->addWidget(rpPanNumFirm);
    gbNumberFirms = named(new QGroupBox(QStringLiteral("Выводить по"), pnDepositFilter), "gbNumberFirms");
    cbFirmsCount = named(new QComboBox(gbNumberFirms), "cbFirmsCount");
    for (int size : paging::PageSizes)
        cbFirmsCount->addItem(QString::number(size));
    // The page-size signal is connected later, so this selection starts no load.
    cbFirmsCount->setCurrentIndex(0);
    (new QHBoxLayout(gbNumberFirms))->addWidget(cbFirmsCount);
    lblFilter = named(new QLabel(QStringLiteral("Поиск"), pnDepositFilter), "lblFilter");
    edFirmName = named(new QLineEdit(pnDepositFilter), "edFirmName");
    edFirmName->setPlaceholderText(QStringLiteral("Участник"));
    edClientName = named(new QLineEdit(pnDepositFilter), "edClientName");
    edClientName->setPlaceholderText(QStringLiteral("Клиент"));
    btnFirmsSetFilter =
        named(new ui::PanelButton(QStringLiteral("Применить"), pnDepositFilter), "btnFirmsSetFilter");
    btnFirmsClearFilter =
        named(new ui::PanelButton(QStringLiteral("Очистить"), pnDepositFilter), "btnFirmsClearFilter");
    auto *filterRow = new QHBoxLayout(pnDepositFilter);
    filterRow->setContentsMargins(4, 0, 4, 2);
    filterRow->addWidget(gbCurFirm);
    filterRow->addWidget(gbNumFirm);
    filterRow->addWidget(gbNumberFirms);
    filterRow->addSpacing(12);
    filterRow->addWidget(lblFilter);
    filterRow->addWidget(edFirmName, 2);
    filterRow->addWidget(edClientName, 2);
    filterRow->addWidget(btnFirmsSetFilter);
    filterRow->addWidget(btnFirmsClearFilter);
    filterRow->addStretch(1);

    pnDepositActions = named(new QWidget(this), "pnDepositActions");
    pnDepositActions->setAttribute(Qt::WA_StyledBackground);
    btnCurFirm =
        named(new ui::PanelButton(QStringLiteral("Включить контроль"), pnDepositActions), "btnCurFirm");
    btnAllFirm =
        named(new ui::PanelButton(QStringLiteral("Включить контроль всем"), pnDepositActions), "btnAllFirm");
    btnCurFirm->setEnabled(false);
    btnAllFirm->setEnabled(false);
    // Narrows the horizontal padding by text replacement; it takes effect only if the button's
    // sheet holds exactly "padding: 4px 8px".
    for (ui::PanelButton *button : {btnCurFirm, btnAllFirm})
        button->setStyleSheet(button->styleSheet().replace(QStringLiteral("padding: 4px 8px"),
                                                           QStringLiteral("padding: 4px 2px")));
    auto *actions = new QVBoxLayout(pnDepositActions);
    actions->setContentsMargins(4, 4, 4, 4);
    // At least 180 pixels, and wide enough for the longest caption on one line.
    QFont bold = btnAllFirm->font();
    bold.setBold(true);
    // Measured on the disabling caption, longer than the enabling one the button starts with, so
    // the panel keeps its width when the caption changes.
    const int longest =
        QFontMetrics(bold).horizontalAdvance(QStringLiteral("Отключить контроль всем")) + 4 + 8 + 8;
    pnDepositActions->setFixedWidth(std::max(180, longest));
    actions->addWidget(btnCurFirm);
    actions->addWidget(btnAllFirm);
    actions->addStretch(1);
    // Hidden until setActionsShown(true), so the buttons stay unseen for non-staff.
    pnDepositActions->hide();

    sgFirms = named(new ui::OwnerDrawnGrid(this), "sgFirms");
    QList<ui::GridColumn> columns = {
        column(QStringLiteral("№ п\\п"), Qt::AlignHCenter, 0).atLeast(QStringLiteral("№ п\\п  ")),
        column(QStringLiteral("Участник"), Qt::AlignLeft, 22),
        column(QStringLiteral("Клиент"), Qt::AlignLeft, 22),
        column(QStringLiteral("Свободный задаток"), Qt::AlignHCenter, 10).wrappedHeader(),
        column(QStringLiteral("Текущий свободный задаток"), Qt::AlignHCenter, 10).wrappedHeader(),
        column(QStringLiteral("Текущий заблокированный задаток"), Qt::AlignHCenter, 12)
            .wrappedHeader()
            .atLeast(QStringLiteral("заблокированный  ")),
        column(QStringLiteral("Валюта"), Qt::AlignHCenter, 6),
        column(QStringLiteral("Контроль задатка"), Qt::AlignHCenter, 0).wrappedHeader().fill(8)};
    // The two name columns give up a little so that the wider number column and the control mark fit.
    sgFirms->setColumns(columns);
    // The number column is set to 40 pixels after the columns are laid out by percent.
    sgFirms->setColumnWidth(0, 40);
    sgFirms->setRowsGrow(true);
    sgFirms->setColumnsMovable(false);
    sgFirms->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgFirms->setSelectionMode(QAbstractItemView::SingleSelection);
    sgFirms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgFirms->clearRows(1);

    auto *body = new QHBoxLayout;
    body->setSpacing(2);
    body->addWidget(sgFirms, 1);
    body->addWidget(pnDepositActions);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(2);
    page->addWidget(pnDepositFilter);
    page->addLayout(body, 1);

    // The slot uses only the new current row from the signal.
    connect(sgFirms, &QTableWidget::currentCellChanged, this, [this](int row) { UpdateControlButtons(row); });
    connect(btnAllFirm, &QPushButton::clicked, this, &TFDeposit::ToggleSessionDepositControl);
    connect(btnCurFirm, &QPushButton::clicked, this, &TFDeposit::ToggleClientExclusion);
    connect(btnNextPage, &QPushButton::clicked, this, &TFDeposit::nextPage);
    connect(btnPreviousPage, &QPushButton::clicked, this, &TFDeposit::previousPage);
    // A new page size restarts at record 1 and reloads through GetFirmsDeposit, which also
    // refreshes the buttons.
    connect(cbFirmsCount, &QComboBox::currentTextChanged, this, [this](const QString &size) {
        FPageCount = size.toInt();
        restartPaging();
        GetFirmsDeposit(FIsNeedControlDeposit);
    });
    // Applying or clearing the filter always starts again from the first page.
    connect(btnFirmsSetFilter, &QPushButton::clicked, this, [this] {
        restartPaging();
        LoadDepositPage();
    });
    connect(btnFirmsClearFilter, &QPushButton::clicked, this, [this] {
        edFirmName->clear();
        edClientName->clear();
        restartPaging();
        LoadDepositPage();
    });
}

void TFDeposit::setActionsShown(bool shown)
{
    pnDepositActions->setVisible(shown);
}

void TFDeposit::GetFirmsDeposit(int AIsNeedControlDeposit)
{
    // The flag is kept for the control marks, the button states and the session switch.
    FIsNeedControlDeposit = AIsNeedControlDeposit;
    LoadDepositPage();
    UpdateControlButtons(sgFirms->currentRow());
}

void TFDeposit::LoadDepositPage()
{
    const TradingServer::Reply reply =
        FTradeIntf.send(QStringLiteral("GetFirmDepositInfo"),
                        readers::deposits::pageRequest(FSessionID, edFirmName->text(), edClientName->text(),
                                                       FRecordNumber, cbFirmsCount->currentText()));
    // A call that was not made leaves the grid and counters as they were.
    if (!reply.called)
        return;
    // Blocks currentCellChanged while rows are rebuilt; the buttons are updated once at the end
    // instead.
    const QSignalBlocker quiet(sgFirms);
    if (!reply.ok) {
        if (FCBSendCurrentStateProcedure)
            FCBSendCurrentStateProcedure(reply.ErrMsg);
        rpPanNumFirm->setText(QStringLiteral("0"));
        FFirmsDepositInfo.clear();
        sgFirms->clearRows(1);
        return;
    }
    // The chosen pair is read from the old records before they are replaced.
    if (const readers::deposits::FirmDeposit *selected = selectedRecord()) {
        FFirmID = selected->FirmID;
        FClientID = selected->ClientID;
    }
    // The rows that came are the records; a FindCount that disagrees would leave blank or lost rows.
    FFirmsDepositInfo = readers::deposits::recordsOf(reply.Response);
    // The server's total drives paging, read back later by totalRecords.
    rpPanNumFirm->setText(QString::number(reply.AllCount));
    sgFirms->clearRows(qMax(1, int(FFirmsDepositInfo.size())));
    // A pair once chosen stays chosen by its identifiers; off this page, no row is, so that the
    // buttons cannot act on a pair that merely took its place.
    const bool chosenBefore = !FFirmID.isEmpty() || !FClientID.isEmpty();
    // With nothing chosen yet the first row is selected; once a pair was chosen, no row is unless
    // that pair is found below.
    int selectRow = FFirmsDepositInfo.isEmpty() || chosenBefore ? -1 : 0;
    for (int i = 0; i < FFirmsDepositInfo.size(); ++i) {
        const readers::deposits::FirmDeposit &r = FFirmsDepositInfo[i];
        // The number column counts from FRecordNumber: on a page starting at 31 the rows read 31,
        // 32 and so on.
        const QStringList cells = {QString::number(FRecordNumber + i),
                                   r.FirmName,
                                   r.ClientName,
                                   r.FullDeposit,
                                   r.FreeDeposit,
                                   r.LockDeposit,
                                   r.Currency,
                                   readers::deposits::controlMark(FIsNeedControlDeposit, r)};
        for (int c = 0; c < cells.size(); ++c)
            sgFirms->setCellText(i, c, cells[c]);
        // Both ids must match; a later duplicate pair would win.
        if (r.FirmID == FFirmID && r.ClientID == FClientID)
            selectRow = i;
    }
    sgFirms->fitRowHeights();
    if (selectRow >= 0)
        sgFirms->setCurrentCell(selectRow, 0);
    else
        sgFirms->selectionModel()->clear();
    UpdateControlButtons(selectRow);
}

const readers::deposits::FirmDeposit *TFDeposit::selectedRecord() const
{
    const int row = sgFirms->currentRow();
    // The one blank row of an empty list has no record, so it gives null.
    return row >= 0 && row < FFirmsDepositInfo.size() ? &FFirmsDepositInfo[row] : nullptr;
}

void TFDeposit::UpdateControlButtons(int index)
{
    // With the panel hidden the buttons are left as they are; they are refreshed at the next load
    // or row change.
    if (pnDepositActions->isHidden())
        return;
    const readers::deposits::FirmDeposit *record =
        index >= 0 && index < FFirmsDepositInfo.size() ? &FFirmsDepositInfo[index] : nullptr;
    const readers::deposits::ActionButtons b =
        readers::deposits::actionButtons(FIsNeedControlDeposit, record);
    btnCurFirm->setEnabled(b.curEnabled);
    // An empty caption keeps the button's current text.
    if (!b.curCaption.isEmpty())
        btnCurFirm->setText(b.curCaption);
    btnAllFirm->setEnabled(b.allEnabled);
    btnAllFirm->setText(b.allCaption);
}

void TFDeposit::ToggleSessionDepositControl()
{
    // The switch the question names: a poll while it is open may bring the other state.
    const int newValue = FIsNeedControlDeposit == 0 ? 1 : 0;
    // The question is the button's caption followed by "?".
    if (!ui::MessageBox::question(DepositTitle, btnAllFirm->text() + QLatin1Char('?'), ui::Button::Yes,
                                  ui::Icon::Information))
        return;
    const TradingServer::Reply reply =
        FTradeIntf.send(QStringLiteral("SetNeedControlDeposit"),
                        readers::deposits::needControlRequest(m_state.SessionId, newValue == 1));
    if (!reply.called)
        return;
    // The flag changes only when the server accepted with error code 0; otherwise the reload shows
    // the server's state.
    if (reply.ok && reply.ErrCode == 0)
        FIsNeedControlDeposit = newValue;
    showActionResult(reply.ok, reply.ErrMsg);
}

// Both switches reload the list either way and tell the server's text in the status line, and a
// refusal in a box too.
void TFDeposit::showActionResult(bool ok, const QString &message)
{
    // Reloads first, then reports the server's text, boxes a refusal, and refreshes the buttons
    // for the row the reload selected.
    LoadDepositPage();
    if (FCBSendCurrentStateProcedure)
        FCBSendCurrentStateProcedure(message);
    if (!ok)
        ui::MessageBox::info(message, FFormCaption);
    UpdateControlButtons(sgFirms->currentRow());
}

void TFDeposit::ToggleClientExclusion()
{
    // Nothing is done when no row with a record is current.
    const readers::deposits::FirmDeposit *selected = selectedRecord();
    if (!selected)
        return;
    // A copy of the pair asked about: a poll while the question is open replaces the records.
    const readers::deposits::FirmDeposit chosen = *selected;
    if (!ui::MessageBox::question(DepositTitle, btnCurFirm->text() + QLatin1Char('?'), ui::Button::Yes,
                                  ui::Icon::Information))
        return;
    // The record keeps its state: the reload shows what the server made of it.
    const TradingServer::Reply reply =
        FTradeIntf.send(QStringLiteral("SetExcludedFDC"),
                        readers::deposits::excludedRequest(m_state.SessionId, chosen, !chosen.excluded()));
    if (!reply.called)
        return;
    showActionResult(reply.ok, reply.ErrMsg);
}

int TFDeposit::totalRecords() const
{
    // The total comes back from the panel text, which a failed load sets to "0".
    return rpPanNumFirm->text().toInt();
}

void TFDeposit::restartPaging()
{
    // Record numbers start at 1.
    FRecordNumber = 1;
    rpPanCurFirm->setText(paging::initialCaption(FPageCount));
    btnPreviousPage->hide();
    btnNextPage->show();
}

ui::PageControls TFDeposit::pageControls() const
{
    return {rpPanCurFirm, btnPreviousPage, btnNextPage};
}

void TFDeposit::nextPage()
{
    const int total = totalRecords();
    // The page loads only when forward reports a move.
    if (total == 0 || !pageControls().forward(FRecordNumber, FPageCount, total))
        return;
    LoadDepositPage();
}

void TFDeposit::previousPage()
{
    const int total = totalRecords();
    if (total == 0)
        return;
    // The previous start is derived from the caption's first number, not from FRecordNumber.
    FRecordNumber = paging::previousFirst(firstFromCaption(rpPanCurFirm->text()), FPageCount);
    // E.g. a first record of 31 with pages of 30 gives the caption "31-60".
    rpPanCurFirm->setText(QString::number(FRecordNumber) + QLatin1Char('-') +
                          QString::number(FRecordNumber + FPageCount - 1));
    // showButtons decides which paging buttons remain visible for the new start.
    pageControls().showButtons(FRecordNumber, FPageCount, total);
    LoadDepositPage();
}
