/*
 * Shows the traders of the chosen section and session one page at a time in an owner-drawn grid,
 * with previous and next buttons, a range caption, a total and a page-size box. loadTraders asks
 * the server for the page that starts at TraderCurRow with m_state.PageSize rows and writes the
 * total into rpPanNumTrader. It rebuilds the grid only when the rows received differ from m_shown,
 * the rows last drawn. Paging commands move TraderCurRow and the caption through PageControls,
 * measured against the total shown, and then reload. A page size picked here goes into the shared
 * TradingState and is announced through pageSizeChanged.
 */
#include "TradersTab.h"

#include "OwnerDrawnGrid.h"
#include "Paging.h"
#include "PanelButton.h"
#include "ProtocolCodes.h"
#include "TraderReaders.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "WidgetKit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

using widgetkit::named;
using widgetkit::valuePanel;
namespace paging = protocol::paging;

QStringList TradersTab::tradersCaptions()
{
    // Captions in the order of the grid's columns: the number, the registration name, the firm and
    // the full name.
    return {QStringLiteral("№"), QStringLiteral("Регистрационное имя"), QStringLiteral("Фирма"),
            QStringLiteral("ФИО")};
}

TradersTab::TradersTab(TradingServer &server, TradingState &state, QWidget *parent)
    : QWidget(parent), m_server(server), m_state(state)
{
    setObjectName(QStringLiteral("TradersTab"));

    sgTraders = named(new ui::OwnerDrawnGrid(this), "sgTraders");
    const QStringList captions = tradersCaptions();
    using ui::GridColumn;
    sgTraders->setColumns(
        {GridColumn::of(captions[0], Qt::AlignRight, 3), GridColumn::of(captions[1], Qt::AlignLeft, 12),
         GridColumn::of(captions[2], Qt::AlignLeft, 40), GridColumn::of(captions[3], Qt::AlignLeft).fill(8)});
    // The grid always keeps at least one row, even when it is empty; rebuild keeps the same rule
    // with qMax.
    sgTraders->clearRows(1);
    // The tab watches the grid's events so that eventFilter can turn pages at the grid's edges.
    sgTraders->installEventFilter(this);

    btnPreviousTrader = named(new ui::PanelButton(QStringLiteral("<<"), this), "btnPreviousTrader");
    // A list starts on its first page, so there is nothing to go back to; restartAtFirstRow hides
    // this button again.
    btnPreviousTrader->hide();
    btnNextTrader = named(new ui::PanelButton(QStringLiteral(">>"), this), "btnNextTrader");
    rpPanCurTrader = valuePanel(QStringLiteral("1-30"), "rpPanCurTrader", this);
    rpPanNumTrader = valuePanel(QStringLiteral("0"), "rpPanNumTrader", this);
    cbTradersCount = named(new QComboBox(this), "cbTradersCount");
    // Each item carries its size as data: the activated handler reads it with currentData, and
    // followPageSize looks it up with findData.
    for (int size : paging::PageSizes)
        cbTradersCount->addItem(QString::number(size), size);

    auto *pagingBox = new QGroupBox(QStringLiteral("Трейдеры"), this);
    auto *pagingRow = new QHBoxLayout(pagingBox);
    pagingRow->addWidget(btnPreviousTrader);
    pagingRow->addWidget(rpPanCurTrader);
    pagingRow->addWidget(btnNextTrader);
    auto *total = new QGroupBox(QStringLiteral("Всего трейдеров"), this);
    (new QHBoxLayout(total))->addWidget(rpPanNumTrader);
    auto *pageSize = new QGroupBox(QStringLiteral("Выводить по"), this);
    (new QHBoxLayout(pageSize))->addWidget(cbTradersCount);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Список трейдеров в системе"), this));
    top->addStretch(1);
    top->addWidget(pagingBox);
    top->addWidget(total);
    top->addWidget(pageSize);

    auto *page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addWidget(sgTraders, 1);

    connect(btnNextTrader, &QAbstractButton::clicked, this, &TradersTab::nextPage);
    connect(btnPreviousTrader, &QAbstractButton::clicked, this, &TradersTab::previousPage);
    connect(cbTradersCount, qOverload<int>(&QComboBox::activated), this, [this] {
        const int size = cbTradersCount->currentData().toInt();
        // An item without a usable positive size is ignored, and the state is left unchanged.
        if (size <= 0)
            return;
        m_state.PageSize = size;
        emit pageSizeChanged(size);
        // The new size applies at once: the list goes back to row 1 and is reloaded.
        restartAtFirstRow();
        loadTraders();
    });
}

void TradersTab::clearTraders()
{
    sgTraders->clearRows(1);
    // Emptying m_shown as well means the next non-empty page always counts as different and is
    // drawn.
    m_shown.clear();
}

void TradersTab::restartAtFirstRow()
{
    TraderCurRow = 1;
    rpPanCurTrader->setText(paging::initialCaption(m_state.PageSize));
    btnPreviousTrader->hide();
    btnNextTrader->show();
}

void TradersTab::followPageSize(int pageSize)
{
    // The blocker keeps the index change from emitting signals. If the size is not among the
    // items, the box keeps its old choice, but keepFirst still uses the new size.
    const QSignalBlocker quiet(cbTradersCount);
    const int index = cbTradersCount->findData(pageSize);
    if (index >= 0)
        cbTradersCount->setCurrentIndex(index);
    pageControls().keepFirst(TraderCurRow, pageSize, rpPanNumTrader->text().toInt());
}

void TradersTab::loadTraders()
{
    // NeedsNothing skips the section and session checks. NoData is listed as handled, so call does
    // not put its message in the status label.
    const TradingServer::Reply reply = m_server.call(
        QStringLiteral("GetInfoTraders"),
        readers::tradersRequest(m_state.SectionId, m_state.SessionId, TraderCurRow, m_state.PageSize),
        TradingServer::NeedsNothing, {protocol::reply::NoData});
    // Nothing was answered: the grid and the total keep their old values.
    if (!reply.called)
        return;
    // NoData means there are no traders: the total becomes 0 and the grid goes back to a single
    // empty row.
    if (reply.refused(protocol::reply::NoData)) {
        rpPanNumTrader->setText(QStringLiteral("0"));
        clearTraders();
        return;
    }
    if (!reply.ok)
        return;
    const readers::TradersPage page = readers::tradersPageOf(reply.Response, reply.AllCount, reply.FindCount);
    rpPanNumTrader->setText(QString::number(page.allCount));
    // A poll that returns the same rows leaves both the grid and m_rebuilds untouched.
    if (differs(page))
        rebuild(page);
}

bool TradersTab::differs(const readers::TradersPage &page) const
{
    // Compared with the texts as they came, not as they are drawn.
    return page.rows != m_shown;
}

void TradersTab::rebuild(const readers::TradersPage &page)
{
    ++m_rebuilds;
    m_shown = page.rows;
    // The numbers shown count from the page's own start. A page that begins at row 31 is numbered
    // 1, 2 and so on, not 31.
    sgTraders->clearRows(qMax(1, int(page.rows.size())));
    for (int i = 0; i < page.rows.size(); ++i) {
        const readers::TraderRow &r = page.rows.at(i);
        sgTraders->setCellText(i, 0, QString::number(i + 1));
        // Only the drawn text is trimmed. m_shown keeps the rows as they came, so a change in
        // padding alone still causes a rebuild.
        sgTraders->setCellText(i, 1, r.currentName.trimmed());
        sgTraders->setCellText(i, 2, r.firm.trimmed());
        sgTraders->setCellText(i, 3, r.fio.trimmed());
    }
}

ui::PageControls TradersTab::pageControls() const
{
    return {rpPanCurTrader, btnPreviousTrader, btnNextTrader};
}

void TradersTab::nextPage()
{
    // With a total of "0" nothing pages. When forward reports no further page, nothing is loaded.
    if (rpPanNumTrader->text() != QLatin1String("0") &&
        pageControls().forward(TraderCurRow, m_state.PageSize, rpPanNumTrader->text().toInt()))
        loadTraders();
}

void TradersTab::previousPage()
{
    if (rpPanNumTrader->text() == QLatin1String("0"))
        return;
    // back's result, if it has one, is not used here: the page is read again after every press.
    pageControls().back(TraderCurRow, m_state.PageSize, rpPanNumTrader->text().toInt());
    loadTraders();
}

bool TradersTab::eventFilter(QObject *watched, QEvent *event)
{
    // When turnPageAtEdge has handled the event, it is consumed here and not passed on.
    if (watched == sgTraders && ui::turnPageAtEdge(
                                    sgTraders, event, [this] { nextPage(); }, [this] { previousPage(); }))
        return true;
    return QWidget::eventFilter(watched, event);
}
