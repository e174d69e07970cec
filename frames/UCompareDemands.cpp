/*
 * Shows a demand's current edition beside its initial one and marks in red the fields and goods
 * prices that differ. CompareDemands drives each comparison. FillCurrentEdition parses the handed
 * response into the current column and the goods rows. LoadInitialEdition fetches the original
 * edition from the server by section, session and demand id and fills the other column and the old
 * price cells. Then the two marking steps colour the differences. Field i of
 * readers::EditionFields pairs with caption i and with entry i of m_new and m_old, so the three
 * columns stay aligned row by row.
 */
#include "UCompareDemands.h"

#include "OwnerDrawnGrid.h"
#include "PanelButton.h"
#include "TradingServer.h"
#include "WidgetKit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

using widgetkit::named;

namespace {

// Red marks a changed value in the current column or grid; the dark grey restores an unmarked
// field.
const QColor Changed(0xFF, 0, 0);
const QColor Unchanged(0x36, 0x36, 0x36);
// The names column: 145 pixels unless a name needs more in the font in use.
const int MinFieldsWidth = 145;

// Indexed by the position of readers::EditionFields in buildWidgets, so these captions must keep
// that list's length and order.
const char *const FieldCaptions[] = {
    "Лот №",
    "Наименование",
    "Объем",
    "Стартовая стоимость",
    "Текущая стоимость",
    "Валюта",
    "Ставка НДС",
    "Сумма НДС",
    "Стоимость (с уч. НДС)",
    "Шаг цены",
    "Состав насаждения",
    "Разряд такс",
    "Площадь делянки,га",
    "Местонахождение товара",
    "Условия заготовки",
    "Условия оплаты",
    "Сроки заготовки",
    "Доп. информация",
};

// Fields whose names begin with "me" get a scrolling read-only text box 44 pixels high; all others
// get a 20-pixel label.
bool isMemo(const QString &field)
{
    return field.startsWith(QLatin1String("me"));
}

QString textOf(const QWidget *w)
{
    if (const auto *memo = qobject_cast<const QPlainTextEdit *>(w))
        return memo->toPlainText();
    // Only QPlainTextEdit and QLabel are created as value controls, so anything not a text box is
    // taken as a label.
    return static_cast<const QLabel *>(w)->text();
}

void setTextOf(QWidget *w, const QString &text)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        memo->setPlainText(text);
    else
        static_cast<QLabel *>(w)->setText(text);
}

void setColourOf(QWidget *w, const QColor &colour)
{
    // Both roles are set so that one call colours a label (WindowText) and a text box (Text)
    // alike.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    w->setPalette(p);
}

} // namespace

TFCompareDemands::TFCompareDemands(QWidget *AOwner, int ASectionID, int ASessionID, int ASalerBuyerState,
                                   TradingServer &ITimberIntf,
                                   TCBExitCompareProcedure ACBExitCompareProcedure)
    : QWidget(AOwner), FSectionID(ASectionID), FSessionID(ASessionID), FSalerBuyerState(ASalerBuyerState),
      FTradeIntf(ITimberIntf), FCBExitCompareProcedure(std::move(ACBExitCompareProcedure))
{
    setObjectName(QStringLiteral("TFCompareDemands"));
    buildWidgets();
}

void TFCompareDemands::buildWidgets()
{
    auto *top = named(new QWidget(this), "pnTop");
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(4, 2, 4, 2);
    auto *title = new QLabel(QStringLiteral("Сравнение заявок"), top);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // Width is the largest of 145, the bold title plus 8 and each caption plus 8 in the frame's
    // font; e.g. a bold title 150 pixels wide with shorter captions gives 158.
    m_fieldsWidth = std::max(MinFieldsWidth, QFontMetrics(bold).horizontalAdvance(title->text()) + 8);
    for (const char *caption : FieldCaptions)
        m_fieldsWidth =
            std::max(m_fieldsWidth, QFontMetrics(font()).horizontalAdvance(QString::fromUtf8(caption)) + 8);
    title->setFixedWidth(m_fieldsWidth);
    lblEditionNew = named(new QLabel(top), "lblEditionNew");
    lblEditionOld = named(new QLabel(top), "lblEditionOld");
    pnClose = named(new ui::PanelButton(QStringLiteral(">"), top), "pnClose");
    pnClose->setFixedWidth(24);
    topRow->addWidget(title);
    topRow->addWidget(lblEditionNew, 1);
    topRow->addWidget(lblEditionOld, 1);
    topRow->addWidget(pnClose);
    connect(pnClose, &QPushButton::clicked, this, [this] {
        if (FCBExitCompareProcedure)
            FCBExitCompareProcedure();
    });

    auto *columns = new QWidget(this);
    auto *grid = new QGridLayout(columns);
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setVerticalSpacing(2);
    pnFields = named(new QWidget(columns), "pnFields");
    pnNewDemand = named(new QWidget(columns), "pnNewDemand");
    pnOldDemand = named(new QWidget(columns), "pnOldDemand");
    auto *fields = new QVBoxLayout(pnFields);
    auto *newColumn = new QVBoxLayout(pnNewDemand);
    auto *oldColumn = new QVBoxLayout(pnOldDemand);
    // Zero margins and equal 2-pixel spacing in all three columns, with equal fixed heights per
    // field, keep a caption level with both of its values.
    for (QVBoxLayout *l : {fields, newColumn, oldColumn}) {
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
    }
    pnFields->setFixedWidth(m_fieldsWidth);
    for (int i = 0; i < readers::EditionFields.size(); ++i) {
        const QString field = readers::EditionFields.at(i);
        const bool memo = isMemo(field);
        const int height = memo ? 44 : 20;
        auto *caption = new QLabel(QString::fromUtf8(FieldCaptions[i]), pnFields);
        caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
        caption->setFixedHeight(height);
        fields->addWidget(caption);
        for (bool current : {true, false}) {
            QWidget *parent = current ? pnNewDemand : pnOldDemand;
            QWidget *w;
            if (memo) {
                auto *m = new QPlainTextEdit(parent);
                m->setReadOnly(true);
                m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                w = m;
            } else {
                w = new QLabel(parent);
            }
            // E.g. field "lblInfoCost" gives "lblInfoCostNew" in the current column and
            // "lblInfoCostOld" in the initial one.
            w->setObjectName(field + (current ? QStringLiteral("New") : QStringLiteral("Old")));
            w->setFixedHeight(height);
            (current ? newColumn : oldColumn)->addWidget(w);
            (current ? m_new : m_old) << w;
        }
    }
    // Its design text: the frame is never told the step.
    setTextOf(valueControl(QStringLiteral("lblInfoPriceStep"), true), QStringLiteral("2 %"));
    setTextOf(valueControl(QStringLiteral("lblInfoPriceStep"), false), QStringLiteral("2 %"));
    grid->addWidget(pnFields, 0, 0);
    grid->addWidget(pnNewDemand, 0, 1);
    grid->addWidget(pnOldDemand, 0, 2);

    sgRootGoods = named(new ui::OwnerDrawnGrid(this), "sgRootGoods");
    // Builds one grid column from a UTF-8 caption, an alignment and a width in percent.
    const auto col = [](const char *caption, Qt::Alignment a, double percent) {
        return ui::GridColumn::of(QString::fromUtf8(caption), a, percent);
    };
    // Order must match GoodsColumn: new and old start price at 4 and 5, new and old current price
    // at 6 and 7; the repeated captions gain their dates from setHeader.
    sgRootGoods->setColumns({
        col("№", Qt::AlignRight, 4),
        col("Вид древесины", Qt::AlignLeft, 25).wrappedText(),
        col("Порода", Qt::AlignLeft, 10).wrappedText(),
        col("Количество", Qt::AlignRight, 8),
        col("Стартовая цена", Qt::AlignRight, 13).wrappedHeader(),
        col("Стартовая цена", Qt::AlignRight, 13).wrappedHeader(),
        col("Текущая цена", Qt::AlignRight, 13).wrappedHeader(),
        col("Текущая цена", Qt::AlignRight, 0).wrappedHeader().fill(12),
    });
    sgRootGoods->setRowsGrow(true);
    sgRootGoods->setColumnsMovable(false);
    sgRootGoods->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgRootGoods->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The goods grid is kept at one row at least, here and when the current edition is filled.
    sgRootGoods->clearRows(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(top);
    layout->addWidget(columns);
    layout->addWidget(sgRootGoods, 1);
}

QWidget *TFCompareDemands::valueControl(const QString &field, bool current) const
{
    const int i = readers::EditionFields.indexOf(field);
    // A field not in EditionFields (indexOf gives -1) yields nullptr rather than a control.
    return i < 0 ? nullptr : (current ? m_new : m_old).at(i);
}

void TFCompareDemands::setHeader(int column, const QString &text)
{
    // Reuses an existing header item so repeated comparisons only change its text.
    if (QTableWidgetItem *item = sgRootGoods->horizontalHeaderItem(column))
        item->setText(text);
    else
        sgRootGoods->setHorizontalHeaderItem(column, new QTableWidgetItem(text));
}

void TFCompareDemands::CompareDemands(const QString &ACurrDemandResponse)
{
    // The current edition goes first: it sets the row count that the old price cells are filled
    // over, and both marking steps compare the two.
    FillCurrentEdition(ACurrDemandResponse);
    if (LoadInitialEdition()) {
        MarkDifferences();
    } else {
        // The marks of the demand shown before say nothing of this one.
        for (QWidget *w : m_new)
            setColourOf(w, Unchanged);
    }
    markGoods();
}

void TFCompareDemands::showEdition(const readers::Edition &e, bool current)
{
    const QList<QWidget *> &controls = current ? m_new : m_old;
    for (int i = 0; i < controls.size(); ++i)
        setTextOf(controls.at(i), e.values.value(i));
    (current ? lblEditionNew : lblEditionOld)->setText(QStringLiteral("Заявка от ") + e.dOn);
}

void TFCompareDemands::FillCurrentEdition(const QString &response)
{
    // The second argument tells editionOf that this is the current edition; LoadInitialEdition
    // passes false.
    const readers::Edition e = readers::editionOf(response, true);
    showEdition(e, true);
    setHeader(gcStartNew, QStringLiteral("Стартовая цена на ") + e.dOn);
    setHeader(gcPriceNew, QStringLiteral("Текущая цена на ") + e.dOn);
    // One row per good, or one blank row when the edition has no goods.
    sgRootGoods->clearRows(std::max(1, int(e.goods.size())));
    for (int i = 0; i < e.goods.size(); ++i) {
        const readers::EditionGood &g = e.goods.at(i);
        sgRootGoods->setCellText(i, gcNumber, QString::number(i + 1));
        // The good's id rides in the number cell under Qt::UserRole.
        sgRootGoods->item(i, gcNumber)->setData(Qt::UserRole, g.id);
        sgRootGoods->setCellText(i, gcName, g.name);
        sgRootGoods->setCellText(i, gcWood, g.wood);
        sgRootGoods->setCellText(i, gcVolume, g.volume);
        sgRootGoods->setCellText(i, gcStartNew, g.startPrice);
        sgRootGoods->setCellText(i, gcPriceNew, g.price);
    }
    // Header and row heights are fitted after all texts are in, since wrapped texts decide them.
    sgRootGoods->fitHeaderHeight();
    sgRootGoods->fitRowHeights();
}

bool TFCompareDemands::LoadInitialEdition()
{
    // The call pattern: a refusal's text reaches the status line as every other call's does.
    const TradingServer::Reply reply =
        FTradeIntf.call(QStringLiteral("GetOriginalRootDemandInfo"),
                        readers::originalEditionRequest(FSectionID, FSessionID, FDemandID));
    // A failed call has been shown by the call pattern; either way the column must not keep the
    // initial edition of the demand shown before.
    if (!reply.called || !reply.ok) {
        ClearInitialEdition();
        return false;
    }
    // Only a reply that was both called and ok gets here.
    const readers::Edition e = readers::editionOf(reply.Response, false);
    showEdition(e, false);
    setHeader(gcStartOld, QStringLiteral("Стартовая цена на ") + e.dOn);
    setHeader(gcPriceOld, QStringLiteral("Текущая цена на ") + e.dOn);
    // The rows are the current edition's; an initial edition with fewer goods leaves the rest empty.
    for (int i = 0; i < sgRootGoods->rowCount(); ++i) {
        // E.g. a current edition with 3 goods and an initial one with 2: row 2 gets empty old
        // cells, which markGoods leaves unmarked.
        sgRootGoods->setCellText(i, gcStartOld, i < e.goods.size() ? e.goods.at(i).startPrice : QString());
        sgRootGoods->setCellText(i, gcPriceOld, i < e.goods.size() ? e.goods.at(i).price : QString());
    }
    return true;
}

void TFCompareDemands::ClearInitialEdition()
{
    for (QWidget *w : m_old)
        setTextOf(w, QString());
    // Headers fall back to bare captions without an edition date.
    lblEditionOld->clear();
    setHeader(gcStartOld, QStringLiteral("Стартовая цена"));
    setHeader(gcPriceOld, QStringLiteral("Текущая цена"));
    for (int i = 0; i < sgRootGoods->rowCount(); ++i) {
        sgRootGoods->setCellText(i, gcStartOld, QString());
        sgRootGoods->setCellText(i, gcPriceOld, QString());
    }
}

void TFCompareDemands::MarkDifferences()
{
    // Compares each current value with the initial one at the same index; runs only after the
    // initial edition loaded.
    for (int i = 0; i < m_new.size(); ++i)
        setColourOf(m_new.at(i), textOf(m_new.at(i)) != textOf(m_old.at(i)) ? Changed : Unchanged);
}

void TFCompareDemands::markGoods()
{
    // A current price is red when the initial one is known and differs.
    for (int i = 0; i < sgRootGoods->rowCount(); ++i) {
        for (const auto &pair :
             {std::make_pair(gcStartNew, gcStartOld), std::make_pair(gcPriceNew, gcPriceOld)}) {
            QTableWidgetItem *item = sgRootGoods->item(i, pair.first);
            if (!item)
                continue;
            // Trimmed texts are compared, so "100 " and "100" count as equal; an empty initial
            // cell never marks red.
            const QString old = sgRootGoods->cellText(i, pair.second).trimmed();
            if (!old.isEmpty() && old != item->text().trimmed())
                item->setForeground(Changed);
            else
                item->setData(Qt::ForegroundRole, QVariant());
        }
    }
    // Repaints the viewport so the changed foregrounds show at once.
    sgRootGoods->viewport()->update();
}

void TFCompareDemands::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The current column takes half of the width right of the field names.
    const int half = std::max(0, (width() - m_fieldsWidth - 8) / 2);
    pnNewDemand->setFixedWidth(half);
    for (QWidget *w : m_new) {
        if (qobject_cast<QPlainTextEdit *>(w))
            w->setFixedWidth(std::max(0, half - 20));
    }
}
