#include "OwnerDrawnGrid.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace ui {

namespace {

constexpr int TextInset = 2;
constexpr int IconSize = 16;

int wrappedHeight(const QFontMetrics &fm, int width, const QString &text)
{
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
    painter->setPen(style.headerText);
    const bool wrap = logicalIndex < m_grid->columns().size() && m_grid->column(logicalIndex).wrapHeader;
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

GridDelegate::GridDelegate(OwnerDrawnGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    const int row = index.row();
    const int c = index.column();
    const bool selected = m_grid->isRowSelected(row);
    const RowColours colours = m_grid->rowColours(row, selected);
    painter->save();
    painter->fillRect(option.rect, colours.background);
    const GridColumn *col = c < m_grid->columns().size() ? &m_grid->column(c) : nullptr;
    if (col && col->iconColumn) {
        const QIcon icon = m_grid->rowIcon(row, selected);
        if (!icon.isNull()) {
            const QRect target(option.rect.center().x() - IconSize / 2 + 1,
                               option.rect.center().y() - IconSize / 2 + 1, IconSize, IconSize);
            icon.paint(painter, target);
        }
    } else {
        QFont font = option.font;
        font.setBold(m_grid->gridStyle().boldFont);
        painter->setFont(font);
        painter->setPen(colours.text);
        const Qt::Alignment align = col ? col->alignment : Qt::AlignLeft;
        const QRect inner = option.rect.adjusted(TextInset, 0, -TextInset, 0);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (col && col->wrapText)
            painter->drawText(inner.adjusted(0, TextInset, 0, 0),
                              (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap, text);
        else
            painter->drawText(
                inner, (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    painter->restore();
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int c = index.column();
    const int width = m_grid->columnWidth(c);
    if (c >= m_grid->columns().size() || !m_grid->column(c).wrapText)
        return QSize(width, m_grid->defaultRowHeight());
    QFont font = option.font;
    font.setBold(m_grid->gridStyle().boldFont);
    const int h = wrappedHeight(QFontMetrics(font), width, index.data(Qt::DisplayRole).toString());
    return QSize(width, h + 2 * TextInset);
}

OwnerDrawnGrid::OwnerDrawnGrid(QWidget *parent) : QTableWidget(parent), m_header(new GridHeader(this))
{
    setHorizontalHeader(m_header);
    m_header->setStretchLastSection(false);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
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
    setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; background: %2; }")
                      .arg(style.lines.name(), style.background.name()));
    viewport()->update();
}

RowColours OwnerDrawnGrid::rowColours(int row, bool selected) const
{
    RowColours result{selected ? m_style.selectedText : m_style.text,
                      selected ? m_style.selectedBackground : m_style.background};
    if (m_rowColours) {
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
    if (QTableWidgetItem *it = item(row, column))
        it->setText(text);
    else
        setItem(row, column, new QTableWidgetItem(text));
}

void OwnerDrawnGrid::clearRows(int rows)
{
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
    const int outer = width();
    int sum = 0;
    int fill = -1;
    for (int c = 0; c < m_columns.size(); ++c) {
        const GridColumn &col = m_columns.at(c);
        if (col.fillRest) {
            fill = c;
            continue;
        }
        int w = columnWidth(c);
        if (col.widthPercent > 0)
            w = qRound(outer * col.widthPercent / 100.0);
        if (!col.minWidthSample.isEmpty())
            w = std::max(w, fontMetrics().horizontalAdvance(col.minWidthSample) + 4);
        setColumnWidth(c, w);
        sum += w;
    }
    if (fill >= 0)
        setColumnWidth(fill, std::max(0, viewport()->width() - sum - m_columns.at(fill).fillMargin));
    fitHeaderHeight();
    fitRowHeights();
    emit columnsLaidOut();
}

void OwnerDrawnGrid::fitHeaderHeight()
{
    const int base = QFontMetrics(m_header->font()).height() + 2 * TextInset + 2;
    const int needed = m_header->neededHeight();
    // Growing the header must not run the width rules again.
    const bool wasInResize = m_inResize;
    m_inResize = true;
    m_header->setFixedHeight(needed + 1 > base ? needed + 1 : base);
    m_inResize = wasInResize;
}

void OwnerDrawnGrid::fitRowHeights()
{
    const int base = defaultRowHeight();
    for (int r = 0; r < rowCount(); ++r) {
        int h = base;
        if (m_rowsGrow) {
            QStyleOptionViewItem option;
            option.initFrom(this);
            for (int c = 0; c < columnCount(); ++c)
                h = std::max(h, itemDelegate()->sizeHint(option, model()->index(r, c)).height());
        }
        setRowHeight(r, h);
    }
}

void OwnerDrawnGrid::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    if (m_inResize)
        return;
    m_inResize = true;
    applyColumnWidths();
    m_inResize = false;
}

} // namespace ui
