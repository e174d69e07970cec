/*
 * Draws a QTableWidget entirely in its own colours. GridHeader paints the captions, wrapped where
 * a column asks for it. GridDelegate paints the cells with row colours, an icon, a badge and
 * elided text, and paintEvent fills the damaged area first. applyColumnWidths sets column widths
 * from the GridColumn rules, with widths the user dragged taking precedence per column; those
 * widths and the column order are saved after a 300 ms pause under Grids/<objectName> and restored
 * on the first show. m_applyingWidths and m_inResize stop the grid's own width changes from being
 * taken as the user's or from running the rules again. The context menu copies rows as TSV,
 * exports to CSV or XLSX, and resets the layout.
 */
#include "OwnerDrawnGrid.h"

#include "FileChooser.h"
#include "MessageBox.h"
#include "UserSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace ui {

namespace {

// Horizontal padding of cell and header text; it is also subtracted when measuring widths and
// heights, so drawing and measuring agree.
constexpr int TextInset = 2;
constexpr int IconSize = 16;
// Each resize or move during a drag restarts this single-shot timer, so the settings are written
// once, after the drag settles.
constexpr int LayoutSaveDelayMs = 300;
const QColor BadgeColour(0xC8, 0x9B, 0x00);

// E.g. grid "lots" with "widths" gives "Grids/lots/widths".
QString layoutKey(const QString &grid, const char *what)
{
    return QStringLiteral("Grids/%1/%2").arg(grid, QLatin1String(what));
}

int wrappedHeight(const QFontMetrics &fm, int width, const QString &text)
{
    // The 100000 height leaves the rect unbounded in practice, so boundingRect returns the full
    // wrapped height. The width is clamped to 1 so that a collapsed column can still be measured.
    return fm
        .boundingRect(QRect(0, 0, std::max(1, width - 2 * TextInset), 100000),
                      Qt::TextWordWrap | Qt::AlignHCenter, text)
        .height();
}

} // namespace

GridHeader::GridHeader(OwnerDrawnGrid *grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid)
{
    setSectionsClickable(false);
    setHighlightSections(false);
}

int GridHeader::neededHeight() const
{
    const QFontMetrics fm(font());
    int needed = 0;
    // Bounded by both the header's count and the grid's columns, so a header with more sections
    // than GridColumns reads no column out of range.
    for (int c = 0; c < count() && c < m_grid->columns().size(); ++c) {
        const GridColumn &col = m_grid->column(c);
        if (col.wrapHeader)
            needed = std::max(needed, wrappedHeight(fm, sectionSize(c), col.caption));
    }
    return needed;
}

void GridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const GridStyle &style = m_grid->gridStyle();
    painter->save();
    painter->fillRect(rect, style.headerBackground);
    painter->setPen(style.lines);
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    const bool known = logicalIndex < m_grid->columns().size();
    // An invalid colour means the column has none of its own, so the style's header text colour is
    // used.
    const QColor own = known ? m_grid->column(logicalIndex).headerTextColour : QColor();
    painter->setPen(own.isValid() ? own : style.headerText);
    const bool wrap = known && m_grid->column(logicalIndex).wrapHeader;
    // Sections beyond the GridColumns fall back to the model's header text.
    const QString caption = logicalIndex < m_grid->columns().size()
                                ? m_grid->column(logicalIndex).caption
                                : model()->headerData(logicalIndex, orientation()).toString();
    const QRect inner = rect.adjusted(TextInset, TextInset, -TextInset, -TextInset);
    if (wrap)
        painter->drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, caption);
    else
        painter->drawText(inner, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, caption);
    painter->restore();
}

void GridHeader::mousePressEvent(QMouseEvent *event)
{
    // Set before the base handler runs, so any sectionResized or sectionMoved emitted during the
    // drag counts as the user's.
    m_userDragging = true;
    QHeaderView::mousePressEvent(event);
}

void GridHeader::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared after the base handler, which may still emit a final move on release.
    QHeaderView::mouseReleaseEvent(event);
    m_userDragging = false;
}

GridDelegate::GridDelegate(OwnerDrawnGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    const int row = index.row();
    const int c = index.column();
    // Selection is asked of the grid by row rather than read from option.state, so every cell of
    // the selected row shares the row's selected colours.
    const bool selected = m_grid->isRowSelected(row);
    const RowColours colours = m_grid->rowColours(row, selected);
    painter->save();
    painter->fillRect(option.rect, colours.background);
    const GridColumn *col = c < m_grid->columns().size() ? &m_grid->column(c) : nullptr;
    if (col && col->iconColumn) {
        const QIcon icon = m_grid->rowIcon(row, selected);
        if (!icon.isNull()) {
            // Centres a 16-pixel icon in the cell, shifted one pixel right and down.
            const QRect target(option.rect.center().x() - IconSize / 2 + 1,
                               option.rect.center().y() - IconSize / 2 + 1, IconSize, IconSize);
            icon.paint(painter, target);
        }
    } else {
        painter->setFont(cellFont(option.font));
        // A cell's own colour (a changed value, say) wins over its row's.
        const QVariant own = index.data(Qt::ForegroundRole);
        // Uses the cell's ForegroundRole only when it converts to a QBrush; otherwise the row's
        // text colour applies.
        painter->setPen(own.canConvert<QBrush>() ? own.value<QBrush>().color() : colours.text);
        const Qt::Alignment align = col ? col->alignment : Qt::AlignLeft;
        QRect inner = option.rect.adjusted(TextInset, 0, -TextInset, 0);
        const QString badge = m_grid->rowBadge(row, c);
        if (!badge.isEmpty()) {
            painter->save();
            painter->setPen(BadgeColour);
            painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, badge);
            painter->restore();
            // The text starts after the badge's width plus one inset, so the badge and the text do
            // not overlap.
            inner.setLeft(inner.left() + painter->fontMetrics().horizontalAdvance(badge) + TextInset);
        }
        if (col && col->wrapText)
            painter->drawText(inner.adjusted(0, TextInset, 0, 0),
                              (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap,
                              index.data(Qt::DisplayRole).toString());
        else
            painter->drawText(inner,
                              (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
                              shownText(painter->font(), index, option.rect.width()));
    }
    painter->restore();
}

QFont GridDelegate::cellFont(const QFont &base) const
{
    QFont font = base;
    font.setBold(m_grid->gridStyle().boldFont);
    return font;
}

QString GridDelegate::shownText(const QFont &font, const QModelIndex &index, int cellWidth) const
{
    // Example: a 100-pixel cell leaves 96 pixels for text, a badge 20 pixels wide leaves 74, and a
    // negative width is clamped to 0.
    int width = cellWidth - 2 * TextInset;
    const QString badge = m_grid->rowBadge(index.row(), index.column());
    if (!badge.isEmpty())
        width -= QFontMetrics(font).horizontalAdvance(badge) + TextInset;
    return elidedText(font, index.data(Qt::DisplayRole).toString(), std::max(0, width));
}

QString GridDelegate::elidedText(const QFont &font, const QString &text, int width) const
{
    // Enough for every cell of a few pages at a few widths; a full cache starts again.
    constexpr int Kept = 4096;
    // Entries are keyed by text and width for one font; a different font, or reaching 4096
    // entries, empties the cache, which bounds its size.
    if (font != m_elidedFont || m_elided.size() >= Kept) {
        m_elided.clear();
        m_elidedFont = font;
    }
    const QPair<QString, int> key(text, width);
    const auto found = m_elided.constFind(key);
    if (found != m_elided.constEnd())
        return *found;
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
    m_elided.insert(key, shown);
    return shown;
}

bool GridDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    // A cut cell tells its whole text under the mouse.
    const int c = index.column();
    const bool oneLine =
        c < m_grid->columns().size() && !m_grid->column(c).wrapText && !m_grid->column(c).iconColumn;
    const QString text = index.data(Qt::DisplayRole).toString();
    // Shows the tooltip only when the cell has no tooltip of its own and the shown text differs
    // from the full text, i.e. the text was elided.
    if (event->type() == QEvent::ToolTip && oneLine && index.data(Qt::ToolTipRole).isNull() &&
        shownText(cellFont(option.font), index, option.rect.width()) != text) {
        QToolTip::showText(event->globalPos(), text, view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QString OwnerDrawnGrid::shownCellText(int row, int column) const
{
    const auto *delegate = qobject_cast<const GridDelegate *>(itemDelegate());
    const QModelIndex index = model()->index(row, column);
    if (!delegate || !index.isValid())
        return QString();
    // Measures with the grid's font and the column width, the same inputs paint uses, so callers
    // get the text the cell shows.
    return delegate->shownText(delegate->cellFont(font()), index, columnWidth(column));
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int c = index.column();
    const int width = m_grid->columnWidth(c);
    // Non-wrapping columns, and columns beyond the GridColumns, keep the default row height.
    if (c >= m_grid->columns().size() || !m_grid->column(c).wrapText)
        return QSize(width, m_grid->defaultRowHeight());
    QFont font = option.font;
    font.setBold(m_grid->gridStyle().boldFont);
    const int h = wrappedHeight(QFontMetrics(font), width, index.data(Qt::DisplayRole).toString());
    // The height adds one inset above and one below the wrapped text.
    return QSize(width, h + 2 * TextInset);
}

OwnerDrawnGrid::OwnerDrawnGrid(QWidget *parent)
    : QTableWidget(parent), m_header(new GridHeader(this)), m_saveLayout(new QTimer(this))
{
    setHorizontalHeader(m_header);
    m_header->setStretchLastSection(false);
    // The width rules apply until the user drags a column; what the user sets is kept.
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setSectionsMovable(true);
    m_saveLayout->setObjectName(QStringLiteral("gridLayoutSaver"));
    m_saveLayout->setSingleShot(true);
    m_saveLayout->setInterval(LayoutSaveDelayMs);
    connect(m_saveLayout, &QTimer::timeout, this, &OwnerDrawnGrid::saveLayout);
    connect(m_header, &QHeaderView::sectionResized, this,
            [this](int column, int, int newSize) { onSectionResized(column, newSize); });
    connect(m_header, &QHeaderView::sectionMoved, this, [this] {
        // Moves made by restoreLayout or resetLayout happen with m_applyingWidths set, so they
        // start no save.
        if (!m_applyingWidths && m_header->userDragging())
            m_saveLayout->start();
    });
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    // The list paints every pixel of what changed (paintEvent): the widgets under it need not be
    // drawn again for a changed cell.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setGridStyle(m_style);
    // The selected row is drawn by its own colours, so the old and new rows must repaint.
    connect(this, &QTableWidget::currentCellChanged, this, [this] { viewport()->update(); });
}

void OwnerDrawnGrid::setColumns(const QList<GridColumn> &columns)
{
    m_columns = columns;
    setColumnCount(columns.size());
    QStringList captions;
    for (const GridColumn &c : columns)
        captions << c.caption;
    setHorizontalHeaderLabels(captions);
    applyColumnWidths();
}

void OwnerDrawnGrid::setGridStyle(const GridStyle &style)
{
    m_style = style;
    // The stylesheet sets the grid lines and the empty background from the style; the cells
    // themselves are painted by the delegate.
    setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; background: %2; }")
                      .arg(style.lines.name(), style.background.name()));
    viewport()->update();
}

RowColours OwnerDrawnGrid::rowColours(int row, bool selected) const
{
    RowColours result{selected ? m_style.selectedText : m_style.text,
                      selected ? m_style.selectedBackground : m_style.background};
    if (m_rowColours) {
        // Invalid colours from the provider leave the style's choice; text and background each
        // override it only when valid.
        const RowColours own = m_rowColours(row, selected);
        if (own.text.isValid())
            result.text = own.text;
        if (own.background.isValid())
            result.background = own.background;
    }
    return result;
}

QIcon OwnerDrawnGrid::rowIcon(int row, bool selected) const
{
    return m_icons ? m_icons(row, selected) : QIcon();
}

QString OwnerDrawnGrid::cellText(int row, int column) const
{
    const QTableWidgetItem *it = item(row, column);
    return it ? it->text() : QString();
}

void OwnerDrawnGrid::setCellText(int row, int column, const QString &text)
{
    // Reuses an existing item so its other roles survive; a cell without one gets a new item owned
    // by the table.
    if (QTableWidgetItem *it = item(row, column))
        it->setText(text);
    else
        setItem(row, column, new QTableWidgetItem(text));
}

void OwnerDrawnGrid::clearRows(int rows)
{
    // clearContents drops the items but keeps the headers and columns; the rows then take the
    // height fitRowHeights gives them.
    clearContents();
    setRowCount(rows);
    fitRowHeights();
}

int OwnerDrawnGrid::defaultRowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void OwnerDrawnGrid::applyColumnWidths()
{
    // Saved and restored rather than cleared, so a call nested inside restoreLayout or another
    // apply keeps the flag set for its caller.
    const bool wasApplying = m_applyingWidths;
    m_applyingWidths = true;
    const int outer = width();
    int sum = 0;
    int fill = -1;
    for (int c = 0; c < m_columns.size(); ++c) {
        const GridColumn &col = m_columns.at(c);
        if (col.fillRest) {
            fill = c;
            continue;
        }
        // Starts from the current width, so a column with no rule keeps the width it had.
        int w = columnWidth(c);
        if (col.widthPercent > 0)
            w = qRound(outer * col.widthPercent / 100.0);
        if (!col.minWidthSample.isEmpty())
            w = std::max(w, fontMetrics().horizontalAdvance(col.minWidthSample) + 4);
        // A width the user dragged wins over every rule for that column.
        w = m_userWidths.value(c, w);
        setColumnWidth(c, w);
        sum += w;
    }
    if (fill >= 0)
        setColumnWidth(fill, std::max(0, viewport()->width() - sum - m_columns.at(fill).fillMargin));
    m_applyingWidths = wasApplying;
    // Header and row heights are fitted after the widths, because wrapped captions and cells
    // depend on them.
    fitHeaderHeight();
    fitRowHeights();
    emit columnsLaidOut();
}

void OwnerDrawnGrid::fitHeaderHeight()
{
    // The least header height is one line of the header font plus the insets and 2 pixels.
    const int base = QFontMetrics(m_header->font()).height() + 2 * TextInset + 2;
    const int needed = m_header->neededHeight();
    // Growing the header must not run the width rules again.
    const bool wasInResize = m_inResize;
    m_inResize = true;
    // needed + 1 is used when it exceeds the base, leaving a pixel for the section border.
    m_header->setFixedHeight(needed + 1 > base ? needed + 1 : base);
    m_inResize = wasInResize;
}

void OwnerDrawnGrid::fitRowHeights()
{
    const int base = defaultRowHeight();
    for (int r = 0; r < rowCount(); ++r) {
        int h = base;
        // Without m_rowsGrow every row gets the default height and no cell is measured.
        if (m_rowsGrow) {
            QStyleOptionViewItem option;
            option.initFrom(this);
            // initFrom leaves the item font at the application's; cells are drawn in the grid's.
            option.font = font();
            for (int c = 0; c < columnCount(); ++c)
                h = std::max(h, itemDelegate()->sizeHint(option, model()->index(r, c)).height());
        }
        setRowHeight(r, h);
    }
}

void OwnerDrawnGrid::setRowBadge(int column, RowBadgeProvider provider)
{
    m_badgeColumn = column;
    m_badges = std::move(provider);
    viewport()->update();
}

QString OwnerDrawnGrid::rowBadge(int row, int column) const
{
    // Badges exist only in m_badgeColumn, and only while a provider is set.
    return column == m_badgeColumn && m_badges ? m_badges(row) : QString();
}

void OwnerDrawnGrid::refreshBadges()
{
    QStringList shown;
    for (int r = 0; r < rowCount(); ++r) {
        shown << rowBadge(r, m_badgeColumn);
        // Compares with the previous pass, so only rows whose badge changed are repainted; on the
        // first pass these are the rows with a non-empty badge.
        if (shown.last() != m_badgesShown.value(r))
            update(model()->index(r, m_badgeColumn));
    }
    m_badgesShown = shown;
}

void OwnerDrawnGrid::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                 const QVector<int> &roles)
{
    QTableWidget::dataChanged(topLeft, bottomRight, roles);
    // A cell's rect leaves out the grid lines at its right and bottom: with them, the cells of a
    // column (or a row) that changed together join into one area to draw, not one each.
    const QRect cell = topLeft == bottomRight ? visualRect(topLeft) : QRect();
    const int line = showGrid() ? 1 : 0;
    if (cell.isValid())
        viewport()->update(cell.adjusted(0, 0, line, line));
}

void OwnerDrawnGrid::updateRow(int row)
{
    // The full viewport width covers every column of the row, whatever the scroll position.
    viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

QList<int> OwnerDrawnGrid::exportedColumns() const
{
    QList<int> columns;
    // Walks the visual positions, so the export follows the column order the user sees.
    for (int visual = 0; visual < columnCount(); ++visual) {
        const int c = m_header->logicalIndex(visual);
        // Hidden, zero-width and icon columns are left out, and so is a visual position with no
        // logical index.
        if (c < 0 || isColumnHidden(c) || columnWidth(c) == 0)
            continue;
        if (c < m_columns.size() && m_columns.at(c).iconColumn)
            continue;
        columns << c;
    }
    return columns;
}

desk::Table OwnerDrawnGrid::shownTable() const
{
    desk::Table table;
    table.name = exportName();
    const QList<int> columns = exportedColumns();
    for (int c : columns) {
        const QTableWidgetItem *header = horizontalHeaderItem(c);
        // The caption comes from the GridColumn, else from the header item, else it is empty.
        table.headers << (c < m_columns.size() ? m_columns.at(c).caption
                          : header             ? header->text()
                                               : QString());
    }
    for (int r = 0; r < rowCount(); ++r) {
        if (isRowHidden(r))
            continue;
        QStringList cells;
        bool blank = true;
        for (int c : columns) {
            cells << cellText(r, c);
            // blank stays true only while every cell so far is whitespace.
            blank = blank && cells.last().trimmed().isEmpty();
        }
        // The blank row an emptied list keeps is no data.
        if (!blank)
            table.rows << cells;
    }
    return table;
}

QList<QStringList> OwnerDrawnGrid::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedIndexes()) {
        if (!rows.contains(index.row()))
            rows << index.row();
    }
    // With no selection the current row stands in; with neither, the result is empty, and
    // copySelection then copies nothing.
    if (rows.isEmpty() && currentRow() >= 0)
        rows << currentRow();
    // Rows are sorted so that the copy runs top to bottom, whatever order they were selected in.
    std::sort(rows.begin(), rows.end());
    const QList<int> columns = exportedColumns();
    QList<QStringList> result;
    for (int r : rows) {
        QStringList cells;
        for (int c : columns)
            cells << cellText(r, c);
        result << cells;
    }
    return result;
}

void OwnerDrawnGrid::copySelection()
{
    const QList<QStringList> rows = selectedRows();
    if (!rows.isEmpty())
        QApplication::clipboard()->setText(desk::tsvText(rows));
}

QString OwnerDrawnGrid::exportName() const
{
    // Falls back to the objectName, which also names the layout keys.
    return m_exportName.isEmpty() ? objectName() : m_exportName;
}

QString OwnerDrawnGrid::exportTo(const QString &path) const
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix is compared lower-cased, so "report.XLSX" is written as XLSX.
    if (suffix == QLatin1String("xlsx"))
        return desk::writeXlsx(path, shownTable());
    if (suffix == QLatin1String("csv"))
        return desk::writeCsv(path, shownTable());
    // exportAs treats an empty result as success, so an unknown suffix must return a non-empty
    // message.
    return QStringLiteral("Неизвестный формат файла: %1").arg(QFileInfo(path).fileName());
}

void OwnerDrawnGrid::exportAs(ExportFormat format)
{
    const bool xlsx = format == ExportFormat::Xlsx;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(
        QStringLiteral("%1-%2.%3")
            .arg(exportName(), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")),
                 xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv")));
    QString path = FileChooser::saveFileName(this, QStringLiteral("Экспорт таблицы"), suggested,
                                             xlsx ? QStringLiteral("Книга Excel (*.xlsx)")
                                                  : QStringLiteral("Текст CSV (*.csv)"));
    // An empty path means the dialog was cancelled, or a test queued an empty answer: nothing is
    // written.
    if (path.isEmpty())
        return;
    const QString wanted = xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
    if (QFileInfo(path).suffix().toLower() != wanted)
        path += QLatin1Char('.') + wanted;
    const QString error = exportTo(path);
    if (!error.isEmpty()) {
        MessageBox::error(QStringLiteral("Не удалось сохранить %1: %2").arg(path, error));
        return;
    }
    emit exported(path);
}

void OwnerDrawnGrid::addContextAction(QAction *action)
{
    // The actions are kept by pointer and added to each context menu after a separator.
    m_contextActions << action;
}

void OwnerDrawnGrid::setColumnsMovable(bool movable)
{
    // restoreLayout applies a saved column order only while the sections are movable.
    m_header->setSectionsMovable(movable);
}

void OwnerDrawnGrid::onSectionResized(int column, int newSize)
{
    // Widths a panel sets are its own; only a drag on the header is the user's to keep.
    if (m_applyingWidths || column < 0 || !m_header->userDragging())
        return;
    // The column that takes the rest follows the others; it is not the user's to keep.
    if (column < m_columns.size() && m_columns.at(column).fillRest)
        return;
    // The width is kept per logical column and saved after the delay; applyColumnWidths then
    // resizes the fill column to the new remainder.
    m_userWidths[column] = newSize;
    m_saveLayout->start();
    applyColumnWidths();
}

void OwnerDrawnGrid::restoreLayout()
{
    // Set first, so showEvent never restores twice, even when settings are off or the grid has no
    // name.
    m_layoutRestored = true;
    const QString name = objectName();
    if (name.isEmpty() || !desk::UserSettings::enabled())
        return;
    // Old user widths are dropped only once settings can be read.
    m_userWidths.clear();
    const QStringList widths = desk::UserSettings::value(layoutKey(name, "widths")).toStringList();
    for (const QString &pair : widths) {
        bool columnOk = false;
        bool widthOk = false;
        const int c = pair.section(QLatin1Char('='), 0, 0).toInt(&columnOk);
        const int w = pair.section(QLatin1Char('='), 1, 1).toInt(&widthOk);
        // Entries look like "2=150". A malformed pair, an unknown column, a width outside 4 to
        // 4000, or a fillRest column is ignored.
        if (columnOk && widthOk && c >= 0 && c < columnCount() && w >= 4 && w <= 4000 &&
            !(c < m_columns.size() && m_columns.at(c).fillRest))
            m_userWidths[c] = w;
    }
    const QStringList order = desk::UserSettings::value(layoutKey(name, "order")).toStringList();
    QList<int> logical;
    for (const QString &t : order)
        logical << t.toInt();
    QList<int> sorted = logical;
    std::sort(sorted.begin(), sorted.end());
    // The order is applied only if it is a permutation of 0 to columnCount-1, e.g. "2,0,1" for
    // three columns; a saved order with a different column count is dropped.
    bool permutation = sorted.size() == columnCount();
    for (int i = 0; permutation && i < sorted.size(); ++i)
        permutation = sorted.at(i) == i;
    m_applyingWidths = true;
    if (permutation && m_header->sectionsMovable()) {
        for (int visual = 0; visual < logical.size(); ++visual)
            m_header->moveSection(m_header->visualIndex(logical.at(visual)), visual);
    }
    m_applyingWidths = false;
    applyColumnWidths();
}

void OwnerDrawnGrid::resetLayout()
{
    m_userWidths.clear();
    m_applyingWidths = true;
    // Returns each logical column to its own position.
    for (int c = 0; c < columnCount(); ++c)
        m_header->moveSection(m_header->visualIndex(c), c);
    m_applyingWidths = false;
    if (!objectName().isEmpty()) {
        // The saved keys are removed at once, not after the save delay.
        desk::UserSettings::remove(layoutKey(objectName(), "widths"));
        desk::UserSettings::remove(layoutKey(objectName(), "order"));
    }
    applyColumnWidths();
}

void OwnerDrawnGrid::saveLayout()
{
    if (objectName().isEmpty())
        return;
    QStringList widths;
    for (auto it = m_userWidths.cbegin(); it != m_userWidths.cend(); ++it)
        widths << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    // Sorted, so the stored list does not depend on hash order.
    widths.sort();
    QStringList order;
    bool moved = false;
    for (int visual = 0; visual < columnCount(); ++visual) {
        order << QString::number(m_header->logicalIndex(visual));
        moved = moved || m_header->logicalIndex(visual) != visual;
    }
    desk::UserSettings::setValue(layoutKey(objectName(), "widths"), widths);
    // The order key is written only when some column moved, so an untouched order leaves no entry.
    if (moved)
        desk::UserSettings::setValue(layoutKey(objectName(), "order"), order);
    else
        desk::UserSettings::remove(layoutKey(objectName(), "order"));
}

void OwnerDrawnGrid::paintEvent(QPaintEvent *event)
{
    {
        QPainter background(viewport());
        // Fills only the damaged rectangles with the background, which WA_OpaquePaintEvent
        // requires, since nothing under the viewport is drawn first.
        for (const QRect &r : event->region())
            background.fillRect(r, m_style.background);
    }
    QTableWidget::paintEvent(event);
}

void OwnerDrawnGrid::showEvent(QShowEvent *event)
{
    QTableWidget::showEvent(event);
    // The layout is restored once, on the first show after columns exist; a grid shown with no
    // columns tries again on a later show.
    if (!m_layoutRestored && columnCount() > 0)
        restoreLayout();
}

void OwnerDrawnGrid::keyPressEvent(QKeyEvent *event)
{
    // Copy produces the TSV of the selected rows and is accepted here, so it never reaches the
    // base handler.
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void OwnerDrawnGrid::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("Копировать"), this, &OwnerDrawnGrid::copySelection);
    // The shortcut is only displayed in the menu; the key itself is handled in keyPressEvent.
    copy->setShortcut(QKeySequence::Copy);
    menu.addAction(QStringLiteral("Сохранить в CSV…"), this, [this] { exportAs(ExportFormat::Csv); });
    menu.addAction(QStringLiteral("Сохранить в Excel (XLSX)…"), this,
                   [this] { exportAs(ExportFormat::Xlsx); });
    menu.addAction(QStringLiteral("Вернуть столбцы по умолчанию"), this, &OwnerDrawnGrid::resetLayout);
    if (!m_contextActions.isEmpty()) {
        menu.addSeparator();
        for (QAction *action : m_contextActions)
            menu.addAction(action);
    }
    // exec blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

void OwnerDrawnGrid::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    // Stops re-entry: resizes caused by applyColumnWidths, or by fitting the header, do not run
    // the width rules again.
    if (m_inResize)
        return;
    m_inResize = true;
    applyColumnWidths();
    m_inResize = false;
}

} // namespace ui
